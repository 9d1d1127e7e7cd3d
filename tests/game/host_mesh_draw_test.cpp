// The mesh rasterizer: parameter checks, near clipping, the coverage rules on
// shared edges, depth and alpha tests, the resolve with black-is-transparent,
// texel addressing, instances and hidden limbs, and golden images of a
// textured, lit, blended two-limb model. Models are made with the builder and
// loaded like any blob.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/host_mesh.h"
#include "game/host_mesh_internal.h"
#include "platform/image_codec.h"
#include "tests/support/test_support.h"

namespace {

// Tests build a small model with Maker, keep it in a MeshHolder, let params_for aim a draw at an
// Image, and check the returned pixel count, the stats and single pixels. Under project_identity a
// vertex's x and y are image coordinates, so expected pixels follow from the centres at .5, and z
// matters for depth and near clipping. Clipping and texel lookup are also called directly. For
// pictures too complex to work out by hand, reference_triangle recomputes coverage and
// check_golden compares with stored PNGs. A default vertex is white, with its normal towards the
// viewer at -z.
HostMeshVertex vtx(float x, float y, float z, float s = 0, float t = 0, const uint8_t* colour = nullptr,
                   int8_t nx = 0, int8_t ny = 0, int8_t nz = -127) {
  HostMeshVertex v{};
  v.x = x;
  v.y = y;
  v.z = z;
  v.s = s;
  v.t = t;
  v.normal[0] = nx;
  v.normal[1] = ny;
  v.normal[2] = nz;
  static const uint8_t kWhite[4] = {255, 255, 255, 255};
  memcpy(v.colour, colour ? colour : kWhite, 4);
  return v;
}

// Builds a model through the builder and loads it.
struct Maker {
  // Destroyed with the Maker. rect_model and golden_model return meshes that outlive theirs, so a
  // loaded mesh must not depend on the builder.
  HostMeshBuilder* b = host_mesh_builder_create();
  ~Maker() { host_mesh_builder_destroy(b); }
  int32_t material(uint32_t flags, int32_t texture = -1, const uint8_t* c1 = nullptr, const uint8_t* c2 = nullptr) {
    return host_mesh_builder_add_material(b, flags, texture, c1, c2);
  }
  // Opens a list; the triangles added next go into it until another list is opened. Lists are
  // numbered from 0 in call order, and limb() refers to them by that number.
  int32_t list(const char* name) { return host_mesh_builder_begin_display_list(b, name); }
  void tri(uint32_t material, HostMeshVertex a, HostMeshVertex c, HostMeshVertex d) {
    const HostMeshVertex v[3] = {a, c, d};
    EXPECT_EQ(host_mesh_builder_add_triangle(b, material, v), 1);
  }
  // An axis-aligned rectangle at depth z as two triangles sharing a diagonal.
  void rect(uint32_t material, float x0, float y0, float x1, float y1, float z, const uint8_t* colour = nullptr) {
    // Both halves are clockwise when y is counted downward. Samples exactly on the diagonal belong
    // to both: an opaque material stores the same value twice there, a blended one blends twice.
    tri(material, vtx(x0, y0, z, 0, 0, colour), vtx(x1, y0, z, 1, 0, colour), vtx(x1, y1, z, 1, 1, colour));
    tri(material, vtx(x0, y0, z, 0, 0, colour), vtx(x1, y1, z, 1, 1, colour), vtx(x0, y1, z, 0, 1, colour));
  }
  int32_t limb(int32_t parent, int32_t list_index, const float* t = nullptr, const float* r = nullptr) {
    return host_mesh_builder_add_limb(b, parent, list_index, t, r);
  }
  HostMesh* load() {
    uint8_t* blob = nullptr;
    uint64_t size = 0;
    const char* error = nullptr;
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // need a void function. After a failure the caller still gets what host_mesh_load returned,
    // null included.
    EXPECT_EQ(host_mesh_builder_finish(b, &blob, &size, &error), 1) << (error ? error : "");
    const char* load_error = nullptr;
    HostMesh* m = host_mesh_load(blob, size, &load_error);
    EXPECT_NE(m, nullptr) << (load_error ? load_error : "");
    // The blob belongs to the caller once the builder has finished, and the mesh stays in use
    // after it is gone.
    free(blob);
    return m;
  }
};

// Screen = view x, y as they are (y counted downward).
void project_identity(void*, float x, float y, float, float* sx, float* sy) {
  *sx = x;
  *sy = y;
}

// Image centre and focal length in pixels. The projection divides by z, so it relies on near
// clipping to keep z away from zero. With {16, 16, 16}, a point at x = 1, z = 1 lands on sx = 32.
struct Perspective {
  float cx, cy, f;
};
void project_perspective(void* user, float x, float y, float z, float* sx, float* sy) {
  const Perspective* p = (const Perspective*)user;
  *sx = p->cx + p->f * x / z;
  *sy = p->cy - p->f * y / z;
}

// Image centre and pixels per unit, without foreshortening. Like the perspective version, the
// projection subtracts y to turn a y-up view into rows that grow downward, which reverses the
// winding on screen compared with project_identity.
struct Ortho {
  float cx, cy, scale;
};
void project_ortho(void* user, float x, float y, float, float* sx, float* sy) {
  const Ortho* p = (const Ortho*)user;
  *sx = p->cx + p->scale * x;
  *sy = p->cy - p->scale * y;
}

// A 0xAARRGGBB image stored row by row without padding, so its stride is w x 4 bytes.
// count_not(fill) counts the pixels a draw has changed; one written with the fill value itself
// goes uncounted.
struct Image {
  int w, h;
  std::vector<uint32_t> px;
  Image(int w_, int h_, uint32_t fill = 0) : w(w_), h(h_), px((size_t)w_ * h_, fill) {}
  uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
  int count_not(uint32_t value) const {
    int n = 0;
    for (uint32_t p : px) n += p != value;
    return n;
  }
};

// The block points to the mesh, the image and the stats without owning them, so they must outlive
// the draw. The root left by the init call does not move the model; tests then override single
// fields.
HostMeshDrawParams params_for(const HostMesh* mesh, Image& img, HostMeshStats* stats = nullptr) {
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  p.project = project_identity;
  p.pixels = img.px.data();
  p.width = img.w;
  p.height = img.h;
  p.stride = (uint64_t)img.w * 4;
  p.stats = stats;
  return p;
}

// The bytes run red, green, blue, alpha, unlike the image words: kRed shows up as 0xFFFF0000 and
// kBlue as 0xFF0000FF.
const uint8_t kRed[4] = {255, 0, 0, 255};
const uint8_t kGreen[4] = {0, 255, 0, 255};
const uint8_t kBlue[4] = {0, 0, 255, 255};

// Frees the mesh at the end of the scope, also when a failed ASSERT leaves the test early. Keep
// one holder per mesh, since the destructor frees the pointer it holds.
struct MeshHolder {
  HostMesh* m;
  explicit MeshHolder(HostMesh* mesh) : m(mesh) {}
  ~MeshHolder() { host_mesh_free(m); }
};

// A one-limb model whose list "body" holds one rectangle of a plain material.
HostMesh* rect_model(float x0, float y0, float x1, float y1, float z) {
  Maker mk;
  // Flags 0 ask for no texture, light, vertex colour or culling; the rectangle comes out opaque
  // white.
  const int32_t mat = mk.material(0);
  mk.list("body");
  mk.rect(mat, x0, y0, x1, y1, z);
  mk.limb(-1, 0);
  return mk.load();
}

TEST(MeshDraw, QualityIsClampedToOneThroughFour) {
  Maker mk;
  const int32_t mat = mk.material(HOST_MESH_MAT_VERTEX_COLOUR);
  mk.list("body");
  // The corners lie off the pixel grid and the sides slant, so edge pixels are partly covered and
  // depend on the number of samples. Upright and level edges on whole pixels would look alike at
  // all four qualities.
  mk.tri(mat, vtx(3.2f, 2.1f, 5, 0, 0, kRed), vtx(28.7f, 9.4f, 5, 0, 0, kGreen), vtx(11.3f, 27.9f, 5, 0, 0, kBlue));
  mk.limb(-1, 0);
  MeshHolder mesh(mk.load());
  auto draw = [&](int quality) {
    Image img(32, 32, 0xFF404040);
    HostMeshDrawParams p = params_for(mesh.m, img);
    p.quality = quality;
    // Guards the comparisons below: two images that were both left untouched would be equal as
    // well.
    EXPECT_GT(host_mesh_draw(&p), 0);
    return img.px;
  };
  EXPECT_EQ(draw(0), draw(1));
  EXPECT_EQ(draw(-5), draw(1));
  EXPECT_EQ(draw(9), draw(4));
  EXPECT_NE(draw(4), draw(1));  // the edges show that quality matters at all
  EXPECT_NE(draw(2), draw(4));
}

TEST(MeshDraw, UnusableParametersLeaveEverythingUntouched) {
  MeshHolder mesh(rect_model(2, 2, 6, 6, 5));
  Image img(8, 8, 0x12345678);
  HostMeshStats stats;
  // A pattern instead of zeros, so that a refused draw that merely cleared the stats would be
  // noticed.
  memset(&stats, 0x77, sizeof stats);
  HostMeshStats sentinel = stats;
  HostMeshDrawParams p = params_for(mesh.m, img, &stats);
  struct Case {
    const char* what;
    // Spoils one field. Each case works on its own copy of a good block, so a refusal can be put
    // down to that field; the first case offers 8 x 4 - 1 = 31 bytes for a row of 32.
    void (*spoil)(HostMeshDrawParams*);
  } cases[] = {
      {"stride one short", [](HostMeshDrawParams* q) { q->stride = (uint64_t)q->width * 4 - 1; }},
      {"no mesh", [](HostMeshDrawParams* q) { q->mesh = nullptr; }},
      {"no pixels", [](HostMeshDrawParams* q) { q->pixels = nullptr; }},
      {"no projection", [](HostMeshDrawParams* q) { q->project = nullptr; }},
      {"zero width", [](HostMeshDrawParams* q) { q->width = 0; }},
      {"negative height", [](HostMeshDrawParams* q) { q->height = -3; }},
  };
  for (const Case& c : cases) {
    HostMeshDrawParams bad = p;
    c.spoil(&bad);
    EXPECT_EQ(host_mesh_draw(&bad), 0) << c.what;
    EXPECT_EQ(memcmp(&stats, &sentinel, sizeof stats), 0) << c.what;
    EXPECT_EQ(img.count_not(0x12345678), 0) << c.what;
  }
  EXPECT_EQ(host_mesh_draw(nullptr), 0);
  // A stride wider than a row is fine (and need not be a multiple of 4).
  std::vector<uint8_t> wide(8 * 35 + 4, 0);
  // Row 1 starts at byte 35, off a 4-byte boundary, so the draw has to store its words unaligned.
  // The last row ends at 7 x 35 + 32 = 277, within the 284 bytes.
  p.pixels = (uint32_t*)(void*)wide.data();
  p.stride = 35;
  EXPECT_EQ(host_mesh_draw(&p), 16);
}

TEST(MeshDraw, NearPlaneClipping) {
  Perspective persp{16, 16, 16};
  struct Row {
    const char* what;
    HostMeshVertex a, b, c;
    int rasterized;  // 0: nothing drawn at all
  } rows[] = {
      {"a triangle wholly in front of the near plane (z 0.5 < 1)", vtx(-0.2f, -0.2f, 0.5f), vtx(0.2f, -0.2f, 0.5f),
       vtx(0, 0.2f, 0.5f), 0},
      {"one vertex in front of the plane: a quadrilateral, drawn as two triangles", vtx(-1, -1, 0.5f),
       vtx(1, -1, 3), vtx(0, 1, 3), 2},
  };
  for (const Row& r : rows) {
    Maker mk;
    const int32_t mat = mk.material(0);
    mk.list("body");
    mk.tri(mat, r.a, r.b, r.c);
    mk.limb(-1, 0);
    MeshHolder mesh(mk.load());
    Image img(32, 32);
    HostMeshStats st;
    HostMeshDrawParams p = params_for(mesh.m, img, &st);
    p.project = project_perspective;
    p.project_user = &persp;
    const int32_t drawn = host_mesh_draw(&p);
    // Submitted triangles are counted before clipping and rasterized ones after it, so the
    // quadrilateral adds 1 to the first count and 2 to the second.
    EXPECT_EQ(st.triangles_submitted, 1) << r.what;
    EXPECT_EQ(st.triangles_rasterized, r.rasterized) << r.what;
    if (r.rasterized == 0) {
      EXPECT_EQ(drawn, 0) << r.what;
      EXPECT_EQ(st.pixels_written, 0) << r.what;
      EXPECT_EQ(img.count_not(0), 0) << r.what;
    } else {
      EXPECT_GT(drawn, 0) << r.what;
    }
  }
  // The clipper itself: 0, 3 or 4 vertices, the cut on the plane.
  using host_mesh_internal::ShadedVertex;
  // The fields start with x, y, z, s, t. The first vertex has z = 0.5 and the others 2, so a plane
  // at 1 cuts its edges (1 - 0.5) / (2 - 0.5) = 1/3 of the way along. On the edge to the second
  // vertex that gives x = 1/3 and s = 4/3.
  const ShadedVertex in[3] = {{0, 0, 0.5f, 0, 0, 0, 0, 0, 0}, {1, 0, 2, 4, 0, 1, 0, 0, 1}, {0, 1, 2, 0, 4, 0, 1, 0, 1}};
  // Cutting off one corner leaves four vertices, so the output needs room for one more than the
  // input.
  ShadedVertex out[4];
  ASSERT_EQ(host_mesh_internal::clip_near(in, 1.0f, out), 4);
  // Compared exactly: a cut vertex has to lie on the plane itself, without a rounding error in z.
  EXPECT_EQ(out[0].z, 1.0f);  // intersection on the edge from the first vertex
  EXPECT_NEAR(out[0].x, 1.0f / 3.0f, 1e-6);
  EXPECT_NEAR(out[0].s, 4.0f / 3.0f, 1e-6);
  // The kept vertices follow in input order, and the cut on the edge back to the first vertex
  // closes the outline.
  EXPECT_EQ(out[1].x, 1.0f);
  EXPECT_EQ(out[2].y, 1.0f);
  EXPECT_EQ(out[3].z, 1.0f);
  // A plane nearer than the three vertices leaves the triangle whole; one beyond them removes it.
  EXPECT_EQ(host_mesh_internal::clip_near(in, 0.25f, out), 3);
  EXPECT_EQ(host_mesh_internal::clip_near(in, 5.0f, out), 0);
}

TEST(MeshDraw, SharedEdgeSamplesBelongToBothAndTheLaterWins) {
  // Both orders are needed to show that column 5 follows the drawing order and not the side of the
  // edge. Two rules work together here: an edge value of exactly zero counts as inside, and equal
  // depth passes the depth test.
  for (int order = 0; order < 2; order++) {
    Maker mk;
    const int32_t mat = mk.material(HOST_MESH_MAT_VERTEX_COLOUR);
    mk.list("body");
    // Two triangles sharing the edge x = 5.5, on which the centres of column 5 lie.
    auto left = [&] { mk.tri(mat, vtx(2, 2, 5, 0, 0, kRed), vtx(5.5f, 2, 5, 0, 0, kRed), vtx(5.5f, 8, 5, 0, 0, kRed)); };
    auto right = [&] {
      mk.tri(mat, vtx(5.5f, 2, 5, 0, 0, kBlue), vtx(9, 2, 5, 0, 0, kBlue), vtx(5.5f, 8, 5, 0, 0, kBlue));
    };
    if (order == 0) {
      left();
      right();
    } else {
      right();
      left();
    }
    mk.limb(-1, 0);
    MeshHolder mesh(mk.load());
    Image img(12, 12);
    HostMeshDrawParams p = params_for(mesh.m, img);
    ASSERT_GT(host_mesh_draw(&p), 0);
    EXPECT_EQ(img.at(5, 4), order == 0 ? 0xFF0000FFu : 0xFFFF0000u) << order;
    // Columns 4 and 6 are reached by one triangle each, so the order must not affect them.
    EXPECT_EQ(img.at(4, 3), 0xFFFF0000u);
    EXPECT_EQ(img.at(6, 3), 0xFF0000FFu);
  }
}

TEST(MeshDraw, DepthTestPassesOnEqualDepthAndHonoursItsFlags) {
  struct Row {
    const char* what;
    uint32_t first_flags;
    float first_z, second_z;
    uint32_t second_flags;
    // The colour where the two rectangles overlap: blue if the second one passed, red if it was
    // rejected. Smaller z is nearer.
    uint32_t want;
  } rows[] = {
      {"equal depth: the later one passes", 0, 5, 5, 0, 0xFF0000FF},
      {"farther: rejected", 0, 5, 6, 0, 0xFFFF0000},
      {"nearer: drawn", 0, 5, 4, 0, 0xFF0000FF},
      {"no depth test: drawn though farther", 0, 5, 6, HOST_MESH_MAT_NO_DEPTH_TEST, 0xFF0000FF},
      {"first left no depth: farther drawn", HOST_MESH_MAT_NO_DEPTH_WRITE, 5, 6, 0, 0xFF0000FF},
  };
  for (const Row& r : rows) {
    Maker mk;
    const int32_t m1 = mk.material(HOST_MESH_MAT_VERTEX_COLOUR | r.first_flags);
    const int32_t m2 = mk.material(HOST_MESH_MAT_VERTEX_COLOUR | r.second_flags);
    mk.list("body");
    mk.rect(m1, 1, 1, 7, 7, r.first_z, kRed);
    mk.rect(m2, 1, 1, 7, 7, r.second_z, kBlue);
    mk.limb(-1, 0);
    MeshHolder mesh(mk.load());
    Image img(8, 8);
    HostMeshDrawParams p = params_for(mesh.m, img);
    // Pixels are counted once, not per write: two rectangles covering the same 6 x 6 pixels still
    // return 36.
    ASSERT_EQ(host_mesh_draw(&p), 36) << r.what;
    EXPECT_EQ(img.at(3, 3), r.want) << r.what;
  }
}

TEST(MeshDraw, AlphaTestPassesAtExactlyOneHalf) {
  Maker mk;
  // There is no texture and the colour's own alpha is 255, so the tint alpha set below reaches the
  // test unscaled.
  const int32_t mat = mk.material(HOST_MESH_MAT_ALPHA_TEST | HOST_MESH_MAT_MUL_COLOUR1, -1, kGreen);
  mk.list("body");
  mk.rect(mat, 1, 1, 5, 5, 5);
  mk.limb(-1, 0);
  MeshHolder mesh(mk.load());
  // 0.49999997 is the largest float below 0.5, so these rows pin the comparison to >= 0.5 and rule
  // out both > and a tolerance. The 4 x 4 rectangle gives 16 pixels or none.
  struct Row {
    float alpha;
    int written;
  } rows[] = {{0.5f, 16}, {0.49999997f, 0}, {1.0f, 16}};
  for (const Row& r : rows) {
    Image img(6, 6, 0xFF000000);
    HostMeshDrawParams p = params_for(mesh.m, img);
    p.tint[3] = r.alpha;
    EXPECT_EQ(host_mesh_draw(&p), r.written) << r.alpha;
    if (r.written) {
      EXPECT_EQ(img.at(2, 2), 0xFF00FF00u) << "an opaque material stores full alpha";
    }
  }
}

TEST(MeshDraw, BlackIsTransparentTakesTheColourUnblendedFromHalfCoverage) {
  Maker mk;
  const int32_t opaque = mk.material(HOST_MESH_MAT_MUL_COLOUR1, -1, kRed);
  const int32_t blended = mk.material(HOST_MESH_MAT_MUL_COLOUR1 | HOST_MESH_MAT_BLEND, -1, kRed);
  mk.list("half");  // q = 2: covers the left column of samples of pixel 2 (centres 2.25 and 2.75)
  mk.rect(opaque, 2, 2, 2.5f, 3, 5);
  mk.list("full");  // one triangle: no second write on a shared diagonal
  mk.tri(blended, vtx(1, 1, 5), vtx(5, 1, 5), vtx(1, 5, 5));
  mk.limb(-1, 0);
  mk.limb(-1, 1);
  MeshHolder mesh(mk.load());

  // Names the limb to draw. Both limbs cover pixel (2, 2), so a row has to hide the other one to
  // get its own coverage there.
  struct Hide {
    uint32_t limb;
  };
  // A nonzero return draws the limb, zero hides it.
  auto only = [](void* user, uint32_t limb, int32_t*, float*, float*) { return (int)(limb == ((Hide*)user)->limb); };
  struct Row {
    const char* what;
    uint32_t limb;
    int quality;
    float alpha;
    // A pixel that is 0 beforehand counts as transparent: below one half it is left alone, from
    // one half on it takes the full colour. The rows place the cut between 127 / 255 = 0.498 and
    // 128 / 255 = 0.502. Over 0xFF000000 the usual blend applies: 0.5 gives red 127.5, rounded to
    // 0x80, and 125 / 255 gives 125 = 0x7D.
    uint32_t before, after;
  } rows[] = {
      {"coverage 0.5 over 0: unblended", 0, 2, 1.0f, 0x00000000, 0xFFFF0000},
      {"coverage 0.49 over 0: left alone", 1, 1, 125.0f / 255.0f, 0x00000000, 0x00000000},
      {"coverage 0.498 over 0: left alone", 1, 1, 127.0f / 255.0f, 0x00000000, 0x00000000},
      {"coverage 0.502 over 0: unblended", 1, 1, 128.0f / 255.0f, 0x00000000, 0xFFFF0000},
      {"coverage 0.5 over opaque black: blended", 0, 2, 1.0f, 0xFF000000, 0xFF800000},
      {"coverage 0.49 over opaque black: blended", 1, 1, 125.0f / 255.0f, 0xFF000000, 0xFF7D0000},
  };
  for (const Row& r : rows) {
    Image img(6, 6, r.before);
    Hide h{r.limb};
    HostMeshDrawParams p = params_for(mesh.m, img);
    p.black_is_transparent = 1;
    p.limb_fn = only;
    p.limb_user = &h;
    p.quality = r.quality;
    // At quality 1 the blended triangle covers the pixel's single sample, so this alpha alone sets
    // the coverage; the opaque limb ignores it.
    p.tint[3] = r.alpha;
    host_mesh_draw(&p);
    EXPECT_EQ(img.at(2, 2), r.after) << r.what;
  }
}

TEST(MeshDraw, TexelAddressing) {
  // The first four words serve as a 4 x 1 texture and the 16 together as a 4 x 4 one, where a
  // value reads as row, then column: 32 is row 3, column 2.
  const uint32_t words[16] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
  // With mask 0 the period is the texture's width, otherwise 2 to the power of mask, and what
  // still lies past the width is clamped. Repeat with mask 3 takes s = 5 to 5, clamped to 3, and s
  // = 9 to 1. Mirror runs backwards through the second half of a doubled period: with mask 3, s =
  // 12 gives 15 - 12 = 3. INT32_MIN has no positive counterpart, so code that negated s would
  // overflow on it.
  struct Row {
    uint8_t wrap, mask;
    int32_t s;
    uint32_t want;
  } rows[] = {
      {HOST_MESH_WRAP_REPEAT, 0, -1, 3},  {HOST_MESH_WRAP_REPEAT, 0, 5, 1},   {HOST_MESH_WRAP_REPEAT, 0, -8, 0},
      {HOST_MESH_WRAP_MIRROR, 0, 4, 3},   {HOST_MESH_WRAP_MIRROR, 0, -1, 0},  {HOST_MESH_WRAP_MIRROR, 0, 5, 2},
      {HOST_MESH_WRAP_MIRROR, 0, 8, 0},   {HOST_MESH_WRAP_CLAMP, 0, 7, 3},    {HOST_MESH_WRAP_CLAMP, 0, -7, 0},
      {HOST_MESH_WRAP_CLAMP, 3, 2, 2},    {HOST_MESH_WRAP_REPEAT, 3, 5, 3},   {HOST_MESH_WRAP_REPEAT, 3, 9, 1},
      {HOST_MESH_WRAP_REPEAT, 1, 3, 1},   {HOST_MESH_WRAP_MIRROR, 3, 12, 3},  {HOST_MESH_WRAP_MIRROR, 1, 2, 1},
      {HOST_MESH_WRAP_REPEAT, 0, INT32_MIN, 0},
  };
  for (const Row& r : rows) {
    HostMeshTexture t{};
    t.width = 4;
    t.height = 1;
    t.wrap_s = r.wrap;
    t.mask_s = r.mask;
    t.texels = words;
    EXPECT_EQ(host_mesh_internal::texel(&t, r.s, 0), r.want) << (int)r.wrap << " mask " << (int)r.mask << " s " << r.s;
    // The same along t, on a texture one texel wide.
    HostMeshTexture column{};
    // wrap_s and mask_s stay zero here, so a lookup that used them for t would fail on the clamp
    // and mirror rows.
    column.width = 1;
    column.height = 4;
    column.wrap_t = r.wrap;
    column.mask_t = r.mask;
    uint32_t col[4] = {0, 1, 2, 3};
    column.texels = col;
    EXPECT_EQ(host_mesh_internal::texel(&column, 0, r.s), r.want);
  }
  HostMeshTexture square{};
  square.width = 4;
  square.height = 4;
  square.texels = words;
  EXPECT_EQ(host_mesh_internal::texel(&square, 2, 3), 32u);  // word t x width + s
  // Zeroed wrap fields act as repeat: -1 becomes 3 on both axes, which is the last word.
  EXPECT_EQ(host_mesh_internal::texel(&square, -1, -1), 33u);
}

TEST(MeshDraw, PointSampledTexelsLandOnTheirPixels) {
  Maker mk;
  uint32_t tex[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  const int32_t t = host_mesh_builder_add_texture(mk.b, 2, 2, HOST_MESH_WRAP_REPEAT, HOST_MESH_WRAP_REPEAT, 0, 0, tex);
  const int32_t mat = mk.material(HOST_MESH_MAT_TEXTURE, t);
  mk.list("body");
  // Screen 0..8 maps to texels 0..4: two repeats, 2 x 2 pixels per texel.
  mk.tri(mat, vtx(0, 0, 5, 0, 0), vtx(8, 0, 5, 4, 0), vtx(8, 8, 5, 4, 4));
  mk.tri(mat, vtx(0, 0, 5, 0, 0), vtx(8, 8, 5, 4, 4), vtx(0, 8, 5, 0, 4));
  mk.limb(-1, 0);
  MeshHolder mesh(mk.load());
  Image img(8, 8);
  HostMeshDrawParams p = params_for(mesh.m, img);
  ASSERT_EQ(host_mesh_draw(&p), 64);
  // Pixel centres keep clear of texel borders: x = 1 samples s = 1.5 / 2 = 0.75, texel 0, and x =
  // 4 samples 2.25, texel 2, which repeats to 0. The result therefore does not hang on how a
  // coordinate exactly on a border is rounded.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(img.at(x, y), tex[((y / 2) % 2) * 2 + (x / 2) % 2]) << x << "," << y;
}

TEST(MeshDraw, InstancesUpToEightAndHiddenLimbs) {
  Maker mk;
  const int32_t mat = mk.material(0);
  mk.list("dot");
  // Modelled at z = 0, in front of the near plane; the instance matrices carry it to z = 5.
  mk.rect(mat, 0, 0, 2, 2, 0);
  mk.list("body");
  mk.rect(mat, 0, 0, 4, 4, 5);
  mk.limb(-1, 1);
  const float t[3] = {10, 0, 0};
  mk.limb(0, 1, t);
  MeshHolder mesh(mk.load());

  HostMeshInstance inst[9];
  for (int k = 0; k < 9; k++) {
    // Three rows of four with the translation in the last column: instance k goes to x = 3k, y =
    // 10, z = 5, apart from its neighbours and below the limbs in rows 0 to 3.
    const float m[12] = {1, 0, 0, 3.0f * k, 0, 1, 0, 10, 0, 0, 1, 5};
    inst[k].display_list = 0;
    memcpy(inst[k].matrix, m, sizeof m);
    inst[k].alpha = 1.0f;
  }
  Image img(32, 16);
  HostMeshStats st;
  HostMeshDrawParams p = params_for(mesh.m, img, &st);
  p.instances = inst;
  // One more than the limit. The ninth, at x = 24, has to be dropped while the first eight are
  // still drawn.
  p.instance_count = 9;
  ASSERT_GT(host_mesh_draw(&p), 0);
  EXPECT_EQ(st.limbs_drawn, 2);
  // Two limbs of two triangles, then eight dots of two.
  EXPECT_EQ(st.triangles_submitted, 4 + 8 * 2);
  for (int k = 0; k < 9; k++) EXPECT_EQ(img.at(3 * k, 10) != 0, k < 8) << k;

  // An instance with a bad display list is skipped; a hidden limb counts nothing.
  inst[0].display_list = 7;
  p.instance_count = 1;
  auto hide_first = [](void*, uint32_t limb, int32_t*, float*, float*) { return (int)(limb != 0); };
  p.limb_fn = hide_first;
  Image img2(32, 16);
  p.pixels = img2.px.data();
  ASSERT_EQ(host_mesh_draw(&p), 16);
  // The stats start afresh with a draw; added to the earlier one, this would read 3.
  EXPECT_EQ(st.limbs_drawn, 1);
  EXPECT_EQ(st.triangles_submitted, 2);
  EXPECT_EQ(st.min_x, 10);  // only the child: the hidden root still places it
  EXPECT_EQ(img2.at(1, 1), 0u);
}

TEST(MeshDraw, OpaqueTenByTenSquareWritesExactlyOneHundredPixels) {
  MeshHolder mesh(rect_model(10, 10, 20, 20, 5));
  Image img(32, 32, 0xFF000000);
  HostMeshStats st;
  HostMeshDrawParams p = params_for(mesh.m, img, &st);
  // Centres from 10.5 to 19.5 lie inside on both axes, hence 100 pixels and an inclusive maximum
  // of 19. The ten centres on the diagonal lie in both triangles and must still count once.
  EXPECT_EQ(host_mesh_draw(&p), 100);
  EXPECT_EQ(img.count_not(0xFF000000), 100);
  EXPECT_EQ(st.pixels_written, 100);
  EXPECT_EQ(st.min_x, 10);
  EXPECT_EQ(st.min_y, 10);
  EXPECT_EQ(st.max_x, 19);
  EXPECT_EQ(st.max_y, 19);
  EXPECT_EQ(st.triangles_rasterized, 2);
  EXPECT_EQ(img.at(10, 10), 0xFFFFFFFFu);

  // A clip rectangle limits the writes; an empty one draws nothing.
  Image clipped(32, 32, 0xFF000000);
  p.pixels = clipped.px.data();
  p.clip_x = 15;
  p.clip_y = 0;
  // The width reaches past the right border, so the clip has to be cut to the image. Columns 15 to
  // 19 and rows 10 and 11 of the square remain.
  p.clip_w = 100;
  p.clip_h = 12;
  EXPECT_EQ(host_mesh_draw(&p), 5 * 2);
  // Starts beyond the 32 columns, so no part of the image is left.
  p.clip_x = 40;
  EXPECT_EQ(host_mesh_draw(&p), 0);
}

TEST(MeshDraw, CullingFollowsWindingAndItsFlip) {
  Maker mk;
  const int32_t cw = mk.material(HOST_MESH_MAT_CULL_CW);
  const int32_t ccw = mk.material(HOST_MESH_MAT_CULL_CCW);
  mk.list("cw");  // clockwise on screen (rows grow downward): positive area
  // Its doubled area is 6 x 6 - 0 x 0 = 36. Both lists hold this same triangle, so the material
  // alone decides: without a flip CULL_CW drops it and CULL_CCW keeps it, and flip_winding swaps
  // the two.
  mk.tri(cw, vtx(1, 1, 5), vtx(7, 1, 5), vtx(1, 7, 5));
  mk.list("ccw");
  mk.tri(ccw, vtx(1, 1, 5), vtx(7, 1, 5), vtx(1, 7, 5));
  mk.limb(-1, 0);
  mk.limb(-1, 1);
  MeshHolder mesh(mk.load());
  struct Row {
    uint32_t limb;
    int flip;
    bool drawn;
  } rows[] = {{0, 0, false}, {0, 1, true}, {1, 0, true}, {1, 1, false}};
  for (const Row& r : rows) {
    Image img(8, 8);
    HostMeshDrawParams p = params_for(mesh.m, img);
    // limb_user is a non-const pointer and r is const, so the index is copied to a local that
    // lives until the draw is done.
    uint32_t keep = r.limb;
    p.limb_fn = [](void* user, uint32_t limb, int32_t*, float*, float*) { return (int)(limb == *(uint32_t*)user); };
    p.limb_user = &keep;
    p.flip_winding = r.flip;
    EXPECT_EQ(host_mesh_draw(&p) > 0, r.drawn) << r.limb << " flip " << r.flip;
  }
}

TEST(MeshDraw, BlendAdditiveLerpAndLighting) {
  const uint8_t half_grey[4] = {128, 128, 128, 255};
  const uint8_t dark[4] = {64, 0, 0, 255};
  const uint8_t quarter_alpha[4] = {255, 255, 255, 64};
  Maker mk;
  const int32_t base = mk.material(HOST_MESH_MAT_MUL_COLOUR1, -1, kRed);
  const int32_t blend = mk.material(HOST_MESH_MAT_BLEND | HOST_MESH_MAT_MUL_COLOUR1, -1, kBlue);
  const int32_t add = mk.material(HOST_MESH_MAT_ADDITIVE | HOST_MESH_MAT_MUL_COLOUR1, -1, kGreen);
  const int32_t lerp = mk.material(HOST_MESH_MAT_LERP | HOST_MESH_MAT_MUL_ALPHA2, -1, half_grey, dark);
  const int32_t lit = mk.material(HOST_MESH_MAT_LIT | HOST_MESH_MAT_VERTEX_COLOUR);
  const int32_t fade = mk.material(HOST_MESH_MAT_BLEND | HOST_MESH_MAT_MUL_ALPHA1, -1, quarter_alpha);
  mk.list("blend");  // base then blended at alpha 0.5 (tint) over it
  mk.rect(base, 0, 0, 2, 2, 5);
  mk.rect(blend, 0, 0, 2, 2, 5);
  mk.list("add");
  mk.rect(base, 2, 0, 4, 2, 5);
  mk.rect(add, 2, 0, 4, 2, 5);
  mk.list("lerp");
  mk.rect(lerp, 4, 0, 6, 2, 5);
  mk.list("lit");  // normal turned 60 degrees from the light: cos = 0.5
  const uint8_t white[4] = {255, 255, 255, 255};
  // The normal rounds to (0, 110, -64). 127 x 0.5 = 63.5 has no exact byte, so the cosine comes
  // out slightly above 0.5, and the check below allows 1 either way.
  const int8_t ny = (int8_t)lrintf(127 * sinf(60.0f * 0.017453292f)), nz = (int8_t)-lrintf(127 * 0.5f);
  mk.tri(lit, vtx(6, 0, 5, 0, 0, white, 0, ny, nz), vtx(8, 0, 5, 0, 0, white, 0, ny, nz),
         vtx(8, 2, 5, 0, 0, white, 0, ny, nz));
  mk.tri(lit, vtx(6, 0, 5, 0, 0, white, 0, ny, nz), vtx(8, 2, 5, 0, 0, white, 0, ny, nz),
         vtx(6, 2, 5, 0, 0, white, 0, ny, nz));
  mk.list("fade");  // a lone blended first write at alpha 0.25 over the image
  mk.rect(fade, 8, 0, 10, 2, 5);
  // Five root limbs, one for each list. Their rectangles sit side by side, so the modes do not
  // affect one another.
  for (int i = 0; i < 5; i++) mk.limb(-1, i);
  MeshHolder mesh(mk.load());
  Image img(10, 2, 0xFF000000);
  HostMeshDrawParams p = params_for(mesh.m, img);
  p.ambient = 0.25f;
  p.diffuse = 0.5f;
  p.light_dir[2] = -2.0f;  // normalised by the draw
  p.tint[3] = 0.5f;        // the opaque ones ignore alpha
  // The five 2 x 2 areas fill the 10 x 2 image.
  ASSERT_EQ(host_mesh_draw(&p), 20);
  // Pixels right of each rectangle's diagonal: only its first triangle reaches them
  // (samples on the diagonal get a second, blended write from the other one).
  EXPECT_EQ(img.at(1, 0), 0xFF800080u);  // red + (blue - red) x 0.5 = 127.5 -> 128
  // The second blend starts from the stored bytes (128, 0, 128): red becomes 64 and blue 128 + 127
  // x 0.5 = 191.5, rounded to 192. From unrounded values blue would end at 191.
  EXPECT_EQ(img.at(0, 0), 0xFF4000C0u);  // on the diagonal: blended twice
  EXPECT_EQ(img.at(3, 0), 0xFFFF8000u);  // red + green x 0.5
  // lerp: dark + (grey - dark) x white = grey, alpha 255 x dark alpha; times tint alpha 0.5 is still opaque
  EXPECT_EQ(img.at(5, 0), 0xFF808080u);
  const uint32_t lit_px = img.at(7, 0) & 0xFF;  // 0.25 + 0.5 x cos(60 deg)
  EXPECT_NEAR((double)lit_px, 127.5, 1.0);
  EXPECT_EQ(img.at(7, 0), 0xFF000000u | lit_px << 16 | lit_px << 8 | lit_px);
  // alpha 64/255 x 0.5 -> alpha byte 32; the resolve blends white over black by 32/255
  EXPECT_EQ(img.at(9, 0), 0xFF202020u);
}

TEST(MeshDraw, OversizedSampleBuffersAreRefused) {
  MeshHolder mesh(rect_model(0, 0, 1100, 1000, 5));
  Image img(1100, 1000);
  HostMeshStats st;
  HostMeshDrawParams p = params_for(mesh.m, img, &st);
  p.quality = 4;  // 1100 x 1000 x 16 samples: above the 16 Mi cap
  // That is 17,600,000 samples against 16,777,216. The triangles have been counted by the time the
  // draw is refused, but no pixel is touched.
  EXPECT_EQ(host_mesh_draw(&p), 0);
  EXPECT_EQ(st.triangles_submitted, 2);
  EXPECT_EQ(img.count_not(0), 0);
  // One sample per pixel comes to 1,100,000, so the same model and image go through.
  p.quality = 1;
  EXPECT_EQ(host_mesh_draw(&p), 1100 * 1000);
}

TEST(MeshDraw, WildProjectionsAreDroppedOrBounded) {
  MeshHolder mesh(rect_model(1, 1, 5, 5, 5));
  Image img(8, 8);
  HostMeshStats st;
  HostMeshDrawParams p = params_for(mesh.m, img, &st);
  p.project = [](void*, float, float, float, float* sx, float* sy) {
    *sx = NAN;
    *sy = 1.0f;
  };
  EXPECT_EQ(host_mesh_draw(&p), 0);  // no finite extent
  EXPECT_EQ(st.triangles_submitted, 2);
  // The corners land at plus and minus 2e30, so the doubled area would be 4e30 x 4e30 = 1.6e61,
  // far past the largest float of about 3.4e38.
  p.project = [](void*, float x, float y, float, float* sx, float* sy) {
    *sx = (x - 3) * 1e30f;
    *sy = (y - 3) * 1e30f;
  };
  EXPECT_EQ(host_mesh_draw(&p), 0);  // finite, but the area overflows: the triangles are dropped
  EXPECT_EQ(st.triangles_rasterized, 0);
  // Corners at plus and minus 2e6 give products near 1.6e13, which a float can hold, and the
  // rectangle spans the whole 8 x 8 image.
  p.project = [](void*, float x, float y, float, float* sx, float* sy) {
    *sx = (x - 3) * 1e6f;
    *sy = (y - 3) * 1e6f;
  };
  EXPECT_EQ(host_mesh_draw(&p), 64);  // huge but finite: clamped to the image
}

// A plain model of coverage and resolve for one opaque white triangle over
// opaque black, sample by sample with the same single-precision formulas:
// the rasterizer's spans and four-lane groups must find exactly its samples.
std::vector<uint32_t> reference_triangle(const float sx[3], const float sy[3], int w, int h, int q) {
  std::vector<uint32_t> img((size_t)w * h, 0xFF000000u);
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (int k = 0; k < 3; k++) {
    min_x = fminf(min_x, sx[k]);
    max_x = fmaxf(max_x, sx[k]);
    min_y = fminf(min_y, sy[k]);
    max_y = fmaxf(max_y, sy[k]);
  }
  // Bounds with at least a pixel of margin, cut to the image. (lo_x, lo_y) becomes the origin of
  // the sample grid and has to agree with the rasterizer's: another origin would round the edge
  // values differently and could move a sample that lies on an edge.
  const int lo_x = std::max((int)floorf(min_x) - 1, 0), lo_y = std::max((int)floorf(min_y) - 1, 0);
  const int hi_x = std::min((int)ceilf(max_x) + 2, w), hi_y = std::min((int)ceilf(max_y) + 2, h);
  if (lo_x >= hi_x || lo_y >= hi_y) return img;
  float gx[3], gy[3];
  for (int k = 0; k < 3; k++) {
    // In sample units a pixel is q wide, and sample i has its centre at i + 0.5.
    gx[k] = (sx[k] - (float)lo_x) * (float)q;
    gy[k] = (sy[k] - (float)lo_y) * (float)q;
  }
  // Twice the signed area; positive means clockwise with y counted downward.
  const float area = (gx[1] - gx[0]) * (gy[2] - gy[0]) - (gx[2] - gx[0]) * (gy[1] - gy[0]);
  if (area == 0.0f) return img;
  int a = 0, b = 1, c = 2;
  // Exchanging two corners reverses a counterclockwise triangle, so that the edge values below are
  // non-negative inside for either winding.
  if (area < 0.0f) std::swap(b, c);
  // wv is 1 / z of the three vertices, which the test puts at z = 5.
  const float wv = 1.0f / 5.0f, abs_area = fabsf(area);
  const int W = (hi_x - lo_x) * q, H = (hi_y - lo_y) * q;
  std::vector<int> covered((size_t)W * H, 0);
  for (int j = 0; j < H; j++)
    for (int i = 0; i < W; i++) {
      const float cx = (float)i + 0.5f, cy = (float)j + 0.5f;
      // Each edge value belongs to the corner opposite. For (0, 0), (6, 0), (0, 6) and the point
      // (1, 1) they are 24, 6 and 6, which add up to the doubled area 36. Keep the order of
      // operations: a regrouped formula rounds differently and can flip samples on an edge.
      const float e0 = (cy - gy[b]) * (gx[c] - gx[b]) - (cx - gx[b]) * (gy[c] - gy[b]);
      const float e1 = (cy - gy[c]) * (gx[a] - gx[c]) - (cx - gx[c]) * (gy[a] - gy[c]);
      const float e2 = (cy - gy[a]) * (gx[b] - gx[a]) - (cx - gx[a]) * (gy[b] - gy[a]);
      // Zero is kept, which gives a shared edge to both of its triangles.
      if (e0 < 0.0f || e1 < 0.0f || e2 < 0.0f) continue;
      // 1 / z interpolated over the triangle, about 0.2 here. The check that follows is written as
      // !(wi > 0) so that it drops a NaN too.
      const float wi = e0 / abs_area * wv + e1 / abs_area * wv + e2 / abs_area * wv;
      if (!(wi > 0.0f)) continue;
      covered[(size_t)j * W + i] = 1;
    }
  for (int y = lo_y; y < hi_y; y++)
    for (int x = lo_x; x < hi_x; x++) {
      float n = 0.0f;
      for (int j = 0; j < q; j++)
        for (int i = 0; i < q; i++) n += (float)covered[(size_t)((y - lo_y) * q + j) * W + (x - lo_x) * q + i];
      if (n == 0.0f) continue;
      // The share of covered samples weights white over black: one of four gives 0.25 x 255 + 0.5
      // = 64.25, stored as 64.
      const float cov = n * (1.0f / (float)(q * q));
      const uint32_t v = (uint32_t)(((1.0f - 0.0f) * cov + 0.0f) * 255.0f + 0.5f);
      img[(size_t)y * w + x] = 0xFF000000u | v << 16 | v << 8 | v;
    }
  return img;
}

TEST(MeshDraw, RandomTrianglesCoverExactlyThePlainModelsSamples) {
  // A fixed seed yields the same 300 triangles in each run, so the number in a failure message
  // identifies the triangle.
  uint32_t seed = 12345;
  auto next = [&] {
    // Unsigned arithmetic wraps modulo 2^32. The upper 24 bits fit a float exactly, and dividing
    // by 2^24 gives a value from 0 up to, but not including, 1.
    seed = seed * 1664525u + 1013904223u;
    return (float)(seed >> 8) / 16777216.0f;
  };
  const int w = 48, h = 40;
  int checked = 0;
  for (int n = 0; n < 300; n++) {
    // Corners lie up to 2, 15 or 60 pixels from the image centre (24, 20) on each axis.
    const float scale = n % 3 == 0 ? 4.0f : n % 3 == 1 ? 30.0f : 120.0f;  // small, medium, past the image
    float sx[3], sy[3];
    for (int k = 0; k < 3; k++) {
      sx[k] = 24.0f + (next() - 0.5f) * scale;
      sy[k] = 20.0f + (next() - 0.5f) * scale;
    }
    if (n % 7 == 0) {  // a sliver: the third vertex almost on the first edge
      // A point 0.37 of the way along the first edge, moved 0.01 pixels to the right. The area is
      // then tiny, and rounding in the edge values weighs most.
      sx[2] = sx[0] + (sx[1] - sx[0]) * 0.37f + 0.01f;
      sy[2] = sy[0] + (sy[1] - sy[0]) * 0.37f;
    }
    // The cycles of 3, 7 and 4 share no factor, so sizes, slivers and qualities meet in every
    // combination within 84 triangles.
    const int q = 1 + n % 4;
    Maker mk;
    // No culling, since random corners come in either winding.
    const int32_t mat = mk.material(0);
    mk.list("t");
    mk.tri(mat, vtx(sx[0], sy[0], 5), vtx(sx[1], sy[1], 5), vtx(sx[2], sy[2], 5));
    mk.limb(-1, 0);
    MeshHolder mesh(mk.load());
    Image img(w, h, 0xFF000000u);
    HostMeshDrawParams p = params_for(mesh.m, img);
    p.quality = q;
    // The count is left unchecked: a small triangle can miss the sample centres and draw nothing.
    host_mesh_draw(&p);
    const std::vector<uint32_t> want = reference_triangle(sx, sy, w, h, q);
    ASSERT_EQ(img.px, want) << "triangle " << n << " q " << q;
    checked += img.count_not(0xFF000000u) > 0;
  }
  // Keeps the test from passing on empty pictures: more than 200 of the 300 triangles have to
  // leave a mark.
  EXPECT_GT(checked, 200);
}

// ---- golden images --------------------------------------------------------------

// A lit, textured cube as the body and a blended, vertex-coloured, bilinear
// textured wing as its child limb.
HostMesh* golden_model() {
  Maker mk;
  uint32_t checker[64];
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) checker[y * 8 + x] = ((x + y) & 1) ? 0xFFE8C060u : 0xFF3060A0u;
  checker[0] = 0xFFFF0000u;  // one marked corner shows orientation
  uint32_t stripes[16];
  // The width is even, so the parity of i is that of the column: upright stripes, half transparent
  // and opaque in turn.
  for (int i = 0; i < 16; i++) stripes[i] = (i & 1) ? 0xFFFFFFFFu : 0x80FF40C0u;
  static const uint8_t kWingAlpha[4] = {255, 255, 255, 180};
  const int32_t t_checker =
      host_mesh_builder_add_texture(mk.b, 8, 8, HOST_MESH_WRAP_REPEAT, HOST_MESH_WRAP_REPEAT, 0, 0, checker);
  const int32_t t_stripes =
      host_mesh_builder_add_texture(mk.b, 4, 4, HOST_MESH_WRAP_MIRROR, HOST_MESH_WRAP_CLAMP, 0, 0, stripes);
  const int32_t cube = mk.material(HOST_MESH_MAT_TEXTURE | HOST_MESH_MAT_LIT | HOST_MESH_MAT_VERTEX_COLOUR |
                                       HOST_MESH_MAT_CULL_CCW,
                                   t_checker);
  // No culling flag, so the wing is drawn whichever side it shows.
  const int32_t wing = mk.material(HOST_MESH_MAT_TEXTURE | HOST_MESH_MAT_BILINEAR | HOST_MESH_MAT_VERTEX_COLOUR |
                                       HOST_MESH_MAT_BLEND | HOST_MESH_MAT_MUL_ALPHA1,
                                   t_stripes, kWingAlpha);
  mk.list("cube");
  // Six faces, each two triangles, wound clockwise seen from outside (under a y-up view).
  struct Face {
    // o is a corner, u and v are the edges leading from it, and n is the outward normal scaled to
    // 127.
    float o[3], u[3], v[3];
    int8_t n[3];
  } faces[] = {
      {{-1, -1, -1}, {2, 0, 0}, {0, 2, 0}, {0, 0, -127}}, {{1, -1, 1}, {-2, 0, 0}, {0, 2, 0}, {0, 0, 127}},
      {{-1, -1, 1}, {0, 0, -2}, {0, 2, 0}, {-127, 0, 0}}, {{1, -1, -1}, {0, 0, 2}, {0, 2, 0}, {127, 0, 0}},
      {{-1, 1, -1}, {2, 0, 0}, {0, 0, 2}, {0, 127, 0}},   {{-1, -1, 1}, {2, 0, 0}, {0, 0, -2}, {0, -127, 0}},
  };
  const uint8_t white[4] = {255, 255, 255, 255};
  for (const Face& f : faces) {
    // a runs along u and b along v. t is turned round so that its zero lies at the far end of v:
    // on the front face corner(0, 1) is (-1, 1, -1) with s = t = 0, which puts the red texel in
    // the upper left.
    auto corner = [&](float a, float b) {
      return vtx(f.o[0] + f.u[0] * a + f.v[0] * b, f.o[1] + f.u[1] * a + f.v[1] * b, f.o[2] + f.u[2] * a + f.v[2] * b,
                 a * 8, (1 - b) * 8, white, f.n[0], f.n[1], f.n[2]);
    };
    mk.tri(cube, corner(0, 0), corner(0, 1), corner(1, 1));
    mk.tri(cube, corner(0, 0), corner(1, 1), corner(1, 0));
  }
  mk.list("wing");
  const uint8_t c0[4] = {255, 80, 80, 255}, c1[4] = {80, 255, 80, 200}, c2[4] = {80, 80, 255, 120};
  // s and t reach 4.5 on a 4 x 4 texture, so the mirror and clamp modes come into play.
  mk.tri(wing, vtx(0, -0.6f, 0, 0, 0, c0), vtx(2.2f, 0, 0, 4.5f, 0, c1), vtx(0, 0.6f, 0, 0, 4, c2));
  mk.tri(wing, vtx(0, 0.6f, 0, 0, 4, c2), vtx(2.2f, 0, 0, 4.5f, 0, c1), vtx(1.4f, 0.9f, 0, 3, 4.5f, c0));
  const float body_t[3] = {-0.4f, 0, 0}, body_r[3] = {0, 0, 0};
  const float wing_t[3] = {0.6f, 0.2f, -1.5f}, wing_r[3] = {-10, 10, 20};
  // The cube is limb 0 and the wing's parent. It also has to be drawn first, because the blended
  // wing mixes with the samples already there.
  mk.limb(-1, 0, body_t, body_r);
  mk.limb(0, 1, wing_t, wing_r);
  return mk.load();
}

// The view: turned about y then x, pushed to z = 5.
void golden_root(float out[12]) {
  const float ay = 35 * 0.017453292f, ax = -25 * 0.017453292f;
  const float ry[9] = {cosf(ay), 0, sinf(ay), 0, 1, 0, -sinf(ay), 0, cosf(ay)};
  const float rx[9] = {1, 0, 0, 0, cosf(ax), -sinf(ax), 0, sinf(ax), cosf(ax)};
  float r[9];
  // Rotations do not commute: with rx on the left of the product, the turn about y acts on the
  // model first.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r[i * 3 + j] = rx[i * 3] * ry[j] + rx[i * 3 + 1] * ry[3 + j] + rx[i * 3 + 2] * ry[6 + j];
  const float t[3] = {0, 0, 5};
  host_mesh_matrix_compose(out, r, 1.0f, t);
}

// Writes this run's picture before opening the golden one, so that it is at hand after a failure.
// In update mode the golden is rewritten and then checked by the same path. A failed ASSERT
// returns from this function and not from the test, so the caller goes on to its next picture.
void check_golden(const std::string& name, const Image& img) {
  const std::string golden = std::string(VANTARIS_SOURCE_DIR) + "/tests/game/golden/mesh_" + name + ".png";
  std::vector<uint8_t> rgba((size_t)img.w * img.h * 4);
  for (size_t i = 0; i < img.px.size(); i++) {
    const uint32_t p = img.px[i];
    // From 0xAARRGGBB words to bytes in the order red, green, blue, alpha. Shifting makes this
    // independent of the machine's byte order.
    rgba[i * 4] = (uint8_t)(p >> 16);
    rgba[i * 4 + 1] = (uint8_t)(p >> 8);
    rgba[i * 4 + 2] = (uint8_t)p;
    rgba[i * 4 + 3] = (uint8_t)(p >> 24);
  }
  const std::string actual = std::string(VANTARIS_BINARY_DIR) + "/mesh_" + name + ".png";
  ASSERT_EQ(plat_png_write_file(actual.c_str(), rgba.data(), img.w, img.h, 4, img.w * 4), 1);
  if (vtest::update_goldens()) {
    ASSERT_EQ(plat_png_write_file(golden.c_str(), rgba.data(), img.w, img.h, 4, img.w * 4), 1);
  }
  const std::vector<uint8_t> file = vtest::read_file(golden);
  ASSERT_FALSE(file.empty()) << golden;
  int w = 0, h = 0;
  uint8_t* want = plat_image_decode_rgba(file.data(), file.size(), 4096, &w, &h);
  ASSERT_NE(want, nullptr);
  EXPECT_EQ(w, img.w);
  EXPECT_EQ(h, img.h);
  // The loop indexes want by this image's size and would run past a smaller picture, so sizes are
  // compared first.
  if (w == img.w && h == img.h) {
    size_t diff = 0;
    // Counts differing bytes without a tolerance: a change of 1 in a single channel fails.
    for (size_t i = 0; i < rgba.size(); i++) diff += want[i] != rgba[i];
    EXPECT_EQ(diff, 0u) << name << ": the picture differs from " << golden << "; this run's is " << actual;
  }
  plat_image_free(want);
}

TEST(MeshDraw, GoldenImagesOfATexturedLitBlendedTwoLimbModel) {
  MeshHolder mesh(golden_model());
  ASSERT_NE(mesh.m, nullptr);
  // 26 pixels per unit, against 110 / 5 = 22 at z = 5 in the perspective view.
  Ortho ortho{80, 60, 26};
  Perspective persp{80, 60, 110};
  struct Row {
    const char* name;
    bool perspective;
    int quality;
  } rows[] = {{"ortho_q1", false, 1}, {"ortho_q4", false, 4}, {"persp_q1", true, 1}, {"persp_q4", true, 4}};
  for (const Row& r : rows) {
    // A backdrop with a gradient, so the blended wing shows what lies behind it.
    Image img(160, 120);
    for (int y = 0; y < img.h; y++)
      for (int x = 0; x < img.w; x++)
        img.px[(size_t)y * img.w + x] = 0xFF000000u | (uint32_t)(20 + y) << 16 | (uint32_t)(30 + x / 2) << 8 | 60u;
    HostMeshStats st;
    HostMeshDrawParams p = params_for(mesh.m, img, &st);
    golden_root(p.root);
    p.project = r.perspective ? project_perspective : project_ortho;
    p.project_user = r.perspective ? (void*)&persp : (void*)&ortho;
    p.quality = r.quality;
    p.light_dir[0] = -0.5f;
    p.light_dir[1] = 0.6f;
    p.light_dir[2] = -0.8f;
    p.ambient = 0.3f;
    p.diffuse = 0.75f;
    // Leaves the test before a nearly empty picture is compared or, in update mode, stored as the
    // golden.
    ASSERT_GT(host_mesh_draw(&p), 500) << r.name;
    EXPECT_EQ(st.limbs_drawn, 2);
    // Twelve for the cube and two for the wing; the cube's back faces are included, since culling
    // comes after this count.
    EXPECT_EQ(st.triangles_submitted, 14);
    check_golden(r.name, img);
  }
}

}  // namespace
