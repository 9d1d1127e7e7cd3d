// The mesh builder: deduplication of textures and materials, display lists,
// limbs and poses, the refusals of each append, the messages of finish, the
// back-to-back layout (equal byte for byte to the independent Python writer's
// blob of the same model) and a build -> load -> draw round trip.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/host_mesh.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns one builder and frees it even when an ASSERT leaves the test early. The conversion lets it
// be passed straight to the C functions. It must not be copied, as both copies would destroy the
// same builder.
struct Builder {
  HostMeshBuilder* b = host_mesh_builder_create();
  ~Builder() { host_mesh_builder_destroy(b); }
  operator HostMeshBuilder*() const { return b; }
};

// The error starts as "unset" so that a finish which never writes it can be told from one that
// sets it to null.
struct Finished {
  int ok = 0;
  const char* error = "unset";
  Bytes blob;
};

// Runs finish with outputs that start as junk (pointer 1, size 99), so the checks on failure prove
// that both were cleared and not merely left alone. On success the caller owns the blob, so the
// bytes are copied into a vector and the original is released with free.
Finished finish(HostMeshBuilder* b) {
  Finished f;
  uint8_t* blob = (uint8_t*)1;
  uint64_t size = 99;
  f.ok = host_mesh_builder_finish(b, &blob, &size, &f.error);
  if (f.ok) {
    EXPECT_EQ(f.error, nullptr);
    f.blob.assign(blob, blob + size);
    free(blob);
  } else {
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(size, 0u);
  }
  return f;
}

// Assembles the value from single bytes, lowest first, so neither the host's byte order nor the
// alignment of the offset matters. The caller must keep at + 3 inside the blob, as the vector's
// index is not checked.
uint32_t u32_at(const Bytes& b, size_t at) {
  return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// The empty braces zero what is not set here, including the first two normal components. The third
// is 127, a value the layout test looks for in the blob.
HostMeshVertex vtx(float x, float y, float z, float s, float t, const uint8_t colour[4]) {
  HostMeshVertex v{};
  v.x = x;
  v.y = y;
  v.z = z;
  v.s = s;
  v.t = t;
  v.normal[2] = 127;
  memcpy(v.colour, colour, 4);
  return v;
}

// The model mesh_blob_writer.py calls "minimal".
void add_minimal(HostMeshBuilder* b) {
  const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255}, blue[4] = {0, 0, 255, 255};
  // The expected index 0 in each step means that no material, display list or limb may have been
  // added before; textures may. The order matters too: a triangle needs a material and an open
  // display list, and the limb refers to list 0.
  ASSERT_EQ(host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr), 0);
  ASSERT_EQ(host_mesh_builder_begin_display_list(b, "body"), 0);
  const HostMeshVertex v[3] = {vtx(0, 0, 0, 0, 0, red), vtx(1, 0, 0, 1, 0, green), vtx(0, 1, 0, 0, 1, blue)};
  ASSERT_EQ(host_mesh_builder_add_triangle(b, 0, v), 1);
  ASSERT_EQ(host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr), 0);
}

// Follows the returned indices: an exact repeat gives back the old index, while a change in a mode
// byte, a texel or the shape gives a new one. Refused calls return -1 and must leave the count
// alone.
TEST(MeshBuilder, TexturesAreDeduplicatedByShapeModesAndTexels) {
  Builder b;
  const uint32_t texels[4] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
  EXPECT_EQ(host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 0, texels), 0);
  EXPECT_EQ(host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 0, texels), 0);
  EXPECT_EQ(host_mesh_builder_texture_count(b), 1u);
  EXPECT_EQ(host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 1, texels), 1);  // one mode byte changed
  const uint32_t other[4] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000005};
  EXPECT_EQ(host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 0, other), 2);
  EXPECT_EQ(host_mesh_builder_add_texture(b, 4, 1, 0, 0, 0, 0, texels), 3);  // same words, another shape
  EXPECT_EQ(host_mesh_builder_add_texture(b, 0, 2, 0, 0, 0, 0, texels), -1);
  EXPECT_EQ(host_mesh_builder_add_texture(b, 2, 0, 0, 0, 0, 0, texels), -1);
  // The refusal has to come from the width alone, because the array holds just four texels.
  EXPECT_EQ(host_mesh_builder_add_texture(b, 1025, 1, 0, 0, 0, 0, texels), -1);
  EXPECT_EQ(host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_texture(nullptr, 2, 2, 0, 0, 0, 0, texels), -1);
  EXPECT_EQ(host_mesh_builder_texture_count(b), 4u);

  // Textures alone do not make a mesh that finish accepts, so the smallest complete model is
  // added.
  add_minimal(b);
  Finished f = finish(b);
  ASSERT_EQ(f.ok, 1) << f.error;
  // The first texture's texels are stored once: 4 + 4 (mode change) + 4 + 4 words.
  EXPECT_EQ(u32_at(f.blob, 68), 16u * 4);
  // Byte 12 of the header holds the texture count.
  EXPECT_EQ(u32_at(f.blob, 12), 4u);
  HostMesh* m = host_mesh_load(f.blob.data(), f.blob.size(), nullptr);
  ASSERT_NE(m, nullptr);
  // Textures 0 and 1 have equal texels but differ in a mode byte. Only whole textures are merged,
  // so the second has its own copy, starting four words after the first.
  EXPECT_EQ(m->textures[1].texels, m->textures[0].texels + 4);
  // The last mode argument of the add call arrives as mask_t.
  EXPECT_EQ(m->textures[1].mask_t, 1);
  EXPECT_EQ(m->textures[2].texels[3], 0xFF000005u);
  host_mesh_free(m);
}

TEST(MeshBuilder, MaterialsKeepTheirTextureOnlyWhenTexturing) {
  Builder b;
  EXPECT_EQ(host_mesh_builder_add_material(b, 0, 5, nullptr, nullptr), 0);  // no textures at all: still fine
  // With the texture flag set, the index must name a texture already added; there are none yet, so
  // 5 is refused as well as -1.
  EXPECT_EQ(host_mesh_builder_add_material(b, HOST_MESH_MAT_TEXTURE, 5, nullptr, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_material(b, HOST_MESH_MAT_TEXTURE, -1, nullptr, nullptr), -1);
  const uint8_t white[4] = {255, 255, 255, 255}, grey[4] = {9, 9, 9, 255};
  // Null colours stand for opaque white and the unused texture index was stored as -1, so this
  // call matches material 0 even though its arguments look different.
  EXPECT_EQ(host_mesh_builder_add_material(b, 0, -1, white, white), 0);  // same as the first: texture -1, white
  EXPECT_EQ(host_mesh_builder_add_material(b, 0, -1, grey, nullptr), 1);
  // Grey as the second colour is not the same material as grey as the first, so the position
  // counts in the comparison.
  EXPECT_EQ(host_mesh_builder_add_material(b, 0, -1, nullptr, grey), 2);
  EXPECT_EQ(host_mesh_builder_add_material(b, HOST_MESH_MAT_BLEND, -1, grey, nullptr), 3);
  const uint32_t texel = 0xFFFFFFFF;
  ASSERT_EQ(host_mesh_builder_add_texture(b, 1, 1, 0, 0, 0, 0, &texel), 0);
  EXPECT_EQ(host_mesh_builder_add_material(b, HOST_MESH_MAT_TEXTURE, 0, nullptr, nullptr), 4);
  EXPECT_EQ(host_mesh_builder_add_material(b, HOST_MESH_MAT_TEXTURE, 0, nullptr, nullptr), 4);
  // Indices 0 to 4 were handed out; neither refusals nor repeats added a record.
  EXPECT_EQ(host_mesh_builder_material_count(b), 5u);

  // A triangle and a limb are needed before finish produces a blob to inspect.
  ASSERT_EQ(host_mesh_builder_begin_display_list(b, "body"), 0);
  const uint8_t c[4] = {1, 2, 3, 4};
  const HostMeshVertex v[3] = {vtx(0, 0, 0, 0, 0, c), vtx(1, 0, 0, 0, 0, c), vtx(0, 1, 0, 0, 0, c)};
  ASSERT_EQ(host_mesh_builder_add_triangle(b, 0, v), 1);
  ASSERT_EQ(host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr), 0);
  Finished f = finish(b);
  ASSERT_EQ(f.ok, 1);
  // Byte 44 holds the offset of the material section. Its records are 16 bytes long, with the
  // texture index at 4 and the first colour at 8, so material 1's colour is read at 16 + 8.
  const size_t materials = u32_at(f.blob, 44);
  EXPECT_EQ((int32_t)u32_at(f.blob, materials + 4), -1);  // texture 5 was not kept
  EXPECT_EQ(u32_at(f.blob, materials + 16 + 8), 0xFF090909u);
}

TEST(MeshBuilder, DisplayListsTrianglesAndNames) {
  Builder b;
  const uint8_t c[4] = {1, 2, 3, 4};
  const HostMeshVertex v[3] = {vtx(0, 0, 0, 0, 0, c), vtx(1, 0, 0, 0, 0, c), vtx(0, 1, 0, 0, 0, c)};
  ASSERT_EQ(host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr), 0);
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 0, v), 0);  // no display list begun yet
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, "head"), 0);
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 1, v), 0);  // material out of range
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 0, nullptr), 0);
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 0, v), 1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, "head"), -1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, ""), -1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, nullptr), -1);
  // Both names start with 32 equal characters and differ only after that, beyond the 31 that are
  // kept. Uniqueness is judged on the shortened name, so the second is refused.
  const std::string long_a = std::string(32, 'n') + "AAAAAAAA", long_b = std::string(32, 'n') + "BBBBBBBB";
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, long_a.c_str()), 1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, long_b.c_str()), -1);  // the same once cut to 31
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, (std::string(31, 'n') + "x").c_str()), -1);
  // The refused begins in between did not close or replace the current list: both triangles land
  // in list 1, as its count of 2 shows after loading.
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 0, v), 1);
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 0, v), 1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, "empty"), 2);
  EXPECT_EQ(host_mesh_builder_display_list_count(b), 3u);
  EXPECT_EQ(host_mesh_builder_triangle_count(b), 3u);
  // Three lists exist, so 3 is one past the end. For a limb -1 means no list, and anything lower
  // is refused.
  EXPECT_EQ(host_mesh_builder_add_limb(b, -1, 3, nullptr, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_limb(b, -1, -2, nullptr, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_limb(b, -1, 1, nullptr, nullptr), 0);
  // The parent index is not checked against the limbs present at this point, which allows a child
  // to come before its parent; finish checks it once all limbs are known.
  EXPECT_EQ(host_mesh_builder_add_limb(b, 2, -1, nullptr, nullptr), 1);  // a parent added later
  EXPECT_EQ(host_mesh_builder_add_limb(b, -1, 2, nullptr, nullptr), 2);
  EXPECT_EQ(host_mesh_builder_limb_count(b), 3u);

  Finished f = finish(b);
  ASSERT_EQ(f.ok, 1) << f.error;
  HostMesh* m = host_mesh_load(f.blob.data(), f.blob.size(), nullptr);
  ASSERT_NE(m, nullptr);
  // Each list is a range in one shared triangle array, and first is the sum of the counts before
  // it: 0, then 0 + 1 = 1, then 1 + 2 = 3. The empty list still gets a position.
  EXPECT_EQ(m->display_lists[0].first, 0u);
  EXPECT_EQ(m->display_lists[0].count, 1u);
  EXPECT_EQ(m->display_lists[1].first, 1u);
  EXPECT_EQ(m->display_lists[1].count, 2u);
  EXPECT_EQ(m->display_lists[2].first, 3u);
  EXPECT_EQ(m->display_lists[2].count, 0u);
  EXPECT_EQ(std::string(m->display_lists[1].name), std::string(31, 'n'));
  EXPECT_EQ(host_mesh_find_display_list(m, std::string(31, 'n').c_str()), 1);
  EXPECT_EQ(host_mesh_find_display_list(m, long_a.c_str()), -1);  // the loader compares the raw query
  // The loader orders limbs so that a parent comes before its children. Limb 1 hangs from limb 2,
  // which gives the order 0, 2, 1.
  EXPECT_EQ(m->limb_order[0], 0u);
  EXPECT_EQ(m->limb_order[1], 2u);
  EXPECT_EQ(m->limb_order[2], 1u);
  host_mesh_free(m);
}

TEST(MeshBuilder, PosesAndTheMessagesOfFinish) {
  // Nine angles cover three limbs, at three per limb.
  const float rot3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  {
    Builder b;
    add_minimal(b);
    EXPECT_EQ(host_mesh_builder_add_pose(b, "", nullptr, rot3, 1), 0);  // an empty name is a name
    EXPECT_EQ(host_mesh_builder_add_pose(b, "", nullptr, rot3, 1), -1);
    EXPECT_EQ(host_mesh_builder_add_pose(b, nullptr, nullptr, rot3, 1), -1);
    EXPECT_EQ(host_mesh_builder_add_pose(b, "wave", nullptr, nullptr, 1), -1);
    EXPECT_EQ(host_mesh_builder_add_pose(b, "wave", nullptr, rot3, 0), -1);
    const float vec[3] = {0.5f, 1.5f, 2.5f};
    // Starting three floats in makes this pose begin at 4, so the loaded rotations show that each
    // pose refers to its own angles.
    EXPECT_EQ(host_mesh_builder_add_pose(b, "wave", vec, rot3 + 3, 1), 1);
    Finished f = finish(b);
    ASSERT_EQ(f.ok, 1) << f.error;
    HostMesh* m = host_mesh_load(f.blob.data(), f.blob.size(), nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->pose_count, 2u);
    EXPECT_EQ(m->poses[0].rotations[0], 1.0f);
    EXPECT_EQ(m->poses[1].rotations[0], 4.0f);
    EXPECT_EQ(m->poses[1].vector[2], 2.5f);
    EXPECT_EQ(host_mesh_find_pose(m, ""), 0);
    EXPECT_EQ(host_mesh_find_pose(m, "wave"), 1);
    host_mesh_free(m);
  }
  {
    Builder b;  // a limb that is its own parent: every append succeeded
    add_minimal(b);
    // The new limb gets index 1 and names 1 as its parent. That is below the count of 2, yet
    // finish refuses it with the same message as an index outside the range.
    EXPECT_EQ(host_mesh_builder_add_limb(b, 1, 0, nullptr, nullptr), 1);
    Finished f = finish(b);
    EXPECT_EQ(f.ok, 0);
    EXPECT_STREQ(f.error, "builder: limb parent out of range");
  }
  struct Row {
    const char* what;
    // With two limbs in the model, limb 1 could hang from limb 0 or be a root with -1. The values
    // -2 and 2 lie just outside.
    int32_t parent;
  } parents[] = {{"below -1", -2}, {"past the end", 2}};
  for (const Row& r : parents) {
    Builder b;
    add_minimal(b);
    ASSERT_EQ(host_mesh_builder_add_limb(b, r.parent, -1, nullptr, nullptr), 1);
    EXPECT_STREQ(finish(b).error, "builder: limb parent out of range") << r.what;
  }
  {
    Builder b;  // a pose covering 2 limbs of 3
    add_minimal(b);
    ASSERT_EQ(host_mesh_builder_add_limb(b, 0, 0, nullptr, nullptr), 1);
    ASSERT_EQ(host_mesh_builder_add_limb(b, 0, 0, nullptr, nullptr), 2);
    // The append accepts a count that differs from the number of limbs, because limbs may still be
    // added later; the comparison is left to finish.
    ASSERT_EQ(host_mesh_builder_add_pose(b, "short", nullptr, rot3, 2), 0);
    EXPECT_STREQ(finish(b).error, "builder: pose limb count mismatch");
    ASSERT_EQ(host_mesh_builder_add_pose(b, "whole", nullptr, rot3, 3), 1);
    EXPECT_STREQ(finish(b).error, "builder: pose limb count mismatch");  // the short one is still there
  }
  {
    Builder b;
    uint8_t* blob = nullptr;
    uint64_t size = 0;
    const char* error = nullptr;
    EXPECT_EQ(host_mesh_builder_finish(nullptr, &blob, &size, &error), 0);
    EXPECT_STREQ(error, "builder: bad arguments");
    EXPECT_EQ(host_mesh_builder_finish(b, nullptr, &size, &error), 0);
    EXPECT_STREQ(error, "builder: bad arguments");
    EXPECT_EQ(host_mesh_builder_finish(b, &blob, nullptr, &error), 0);
    EXPECT_STREQ(error, "builder: bad arguments");
    // The arguments are valid here except for the optional error output, so this fails because the
    // mesh is empty and must not write through the null pointer.
    EXPECT_EQ(host_mesh_builder_finish(b, &blob, &size, nullptr), 0);  // no error output: fine
    EXPECT_STREQ(finish(b).error, "builder: empty mesh");
    ASSERT_EQ(host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr), 0);
    ASSERT_EQ(host_mesh_builder_begin_display_list(b, "body"), 0);
    ASSERT_EQ(host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr), 0);
    EXPECT_STREQ(finish(b).error, "builder: empty mesh");  // still no triangles
  }
  // Null builders everywhere.
  EXPECT_EQ(host_mesh_builder_add_material(nullptr, 0, -1, nullptr, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(nullptr, "x"), -1);
  EXPECT_EQ(host_mesh_builder_add_limb(nullptr, -1, -1, nullptr, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_pose(nullptr, "x", nullptr, rot3, 1), -1);
  EXPECT_EQ(host_mesh_builder_triangle_count(nullptr), 0u);
  EXPECT_EQ(host_mesh_builder_limb_count(nullptr), 0u);
  // These two return nothing, so the check is just that a null builder does not crash them.
  host_mesh_builder_set_model_scale(nullptr, 2.0f);
  host_mesh_builder_destroy(nullptr);
}

TEST(MeshBuilder, MinimalModelEqualsThePythonWritersBlob) {
  Builder b;
  add_minimal(b);
  Finished f = finish(b);
  ASSERT_EQ(f.ok, 1) << f.error;
  // An 84-byte header, then one material of 16 bytes, one triangle of 88, one display list of 40
  // and one limb of 32, 260 in all. The model has no textures or poses, so those sections take no
  // space.
  ASSERT_EQ(f.blob.size(), 84u + 16 + 88 + 40 + 32);
  HostMesh* m = host_mesh_load(f.blob.data(), f.blob.size(), nullptr);
  EXPECT_NE(m, nullptr);
  host_mesh_free(m);

  vtest::TempDir dir;
  std::string out;
  // The script gets the directory as its argument and leaves minimal.bin there. Both paths are
  // quoted for the shell, and the command's output is kept to explain a failure.
  ASSERT_EQ(vtest::run_command("/usr/bin/python3 " +
                                   vtest::shell_quote(std::string(VANTARIS_SOURCE_DIR) +
                                                      "/tests/tools/mesh_blob_writer.py") +
                                   " " + vtest::shell_quote(dir.path()),
                               &out),
            0)
      << out;
  EXPECT_EQ(vtest::read_file(dir.file("minimal.bin")), f.blob);

  // finish leaves the builder as it was: a second call gives the same bytes.
  EXPECT_EQ(finish(b).blob, f.blob);
}

TEST(MeshBuilder, ModelScaleAndTheBackToBackLayout) {
  Builder b;
  const uint32_t texels[6] = {1, 2, 3, 4, 5, 6};
  // Four different mode values are used so that a swapped pair would show up in the record.
  ASSERT_EQ(host_mesh_builder_add_texture(b, 3, 2, 1, 2, 3, 4, texels), 0);
  add_minimal(b);
  const float rot[3] = {10, 20, 30};
  ASSERT_EQ(host_mesh_builder_add_pose(b, "p", nullptr, rot, 1), 0);
  host_mesh_builder_set_model_scale(b, 2.5f);
  // Zero, negative and NaN scales are ignored, so the 2.5 set before them must survive into the
  // blob.
  host_mesh_builder_set_model_scale(b, 0.0f);
  host_mesh_builder_set_model_scale(b, -1.0f);
  host_mesh_builder_set_model_scale(b, NAN);
  Finished f = finish(b);
  ASSERT_EQ(f.ok, 1);
  float scale;
  // Copies the bytes instead of casting the pointer, since the blob is a plain byte array.
  memcpy(&scale, f.blob.data() + 36, 4);
  EXPECT_EQ(scale, 2.5f);
  // Each offset is the previous one plus the size of its section: 84 + 12 for the texture, 96 + 16
  // for the material, then 88, 40, 32 and 48 for triangle, display list, limb and pose give 320.
  // Six texels take 24 bytes, so the rotations start at 344, and their 12 bytes end the blob at
  // 356.
  const uint32_t want_offsets[8] = {84, 96, 112, 200, 240, 272, 320, 344};  // six record sections, texels, rotations
  for (int i = 0; i < 6; i++) EXPECT_EQ(u32_at(f.blob, 40 + 4 * i), want_offsets[i]) << i;
  EXPECT_EQ(u32_at(f.blob, 64), want_offsets[6]);
  EXPECT_EQ(u32_at(f.blob, 68), 24u);
  EXPECT_EQ(u32_at(f.blob, 72), want_offsets[7]);
  EXPECT_EQ(u32_at(f.blob, 76), 12u);
  // The last header field repeats the total size of the blob.
  EXPECT_EQ(u32_at(f.blob, 80), 356u);
  EXPECT_EQ(f.blob.size(), 356u);
  EXPECT_EQ(memcmp(f.blob.data(), "N64MESHB", 8), 0);
  EXPECT_EQ(u32_at(f.blob, 8), 1u);
  // The texture record: width, height, the four mode bytes unchanged, texel index.
  EXPECT_EQ(u32_at(f.blob, 84), 3u | 2u << 16);
  // The modes 1, 2, 3, 4 lie in argument order, and reading them lowest byte first gives this
  // number.
  EXPECT_EQ(u32_at(f.blob, 88), 0x04030201u);
  // The vertex's pad byte is 0 between normal and colour.
  const size_t v0 = 112 + 4;
  EXPECT_EQ(f.blob[v0 + 22], 127);
  EXPECT_EQ(f.blob[v0 + 23], 0);
  EXPECT_EQ(f.blob[v0 + 24], 255);
}

TEST(MeshBuilder, BuildLoadDrawRoundTrip) {
  Builder b;
  // Four distinct colours, row by row, let a single pixel tell which texel was drawn.
  const uint32_t tex[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  const int32_t t = host_mesh_builder_add_texture(b, 2, 2, HOST_MESH_WRAP_CLAMP, HOST_MESH_WRAP_CLAMP, 0, 0, tex);
  const int32_t mat = host_mesh_builder_add_material(b, HOST_MESH_MAT_TEXTURE, t, nullptr, nullptr);
  const uint8_t w[4] = {255, 255, 255, 255};
  ASSERT_EQ(host_mesh_builder_begin_display_list(b, "quad"), 0);
  // The two triangles form a 4 by 4 square whose texture coordinates run from 0 to 2, so each
  // texel covers 2 by 2 pixels.
  const HostMeshVertex a[3] = {vtx(0, 0, 0, 0, 0, w), vtx(4, 0, 0, 2, 0, w), vtx(4, 4, 0, 2, 2, w)};
  const HostMeshVertex c[3] = {vtx(0, 0, 0, 0, 0, w), vtx(4, 4, 0, 2, 2, w), vtx(0, 4, 0, 0, 2, w)};
  ASSERT_EQ(host_mesh_builder_add_triangle(b, mat, a), 1);
  ASSERT_EQ(host_mesh_builder_add_triangle(b, mat, c), 1);
  // The child's position is relative to its parent: the root's square spans x 2 to 6 and the
  // child's starts at 2 + 10 = 12, ending at 16. The bounds checked below are these two extremes.
  const float root_t[3] = {2, 2, 5}, child_t[3] = {10, 0, 0};
  ASSERT_EQ(host_mesh_builder_add_limb(b, -1, 0, root_t, nullptr), 0);
  ASSERT_EQ(host_mesh_builder_add_limb(b, 0, 0, child_t, nullptr), 1);
  // Three angles per limb in degrees: the root stays unturned, and the child gets 90 about z.
  const float pose[6] = {0, 0, 0, 0, 0, 90};
  ASSERT_EQ(host_mesh_builder_add_pose(b, "turned", nullptr, pose, 2), 0);
  Finished f = finish(b);
  ASSERT_EQ(f.ok, 1) << f.error;
  const char* error = "unset";
  HostMesh* m = host_mesh_load(f.blob.data(), f.blob.size(), &error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_EQ(m->bounds_min[0], 2.0f);
  EXPECT_EQ(m->bounds_max[0], 16.0f);

  std::vector<uint32_t> img(16 * 8, 0);
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = m;
  // Drops the depth and uses model units as pixels, so the expected positions can be worked out by
  // hand.
  p.project = [](void*, float x, float y, float, float* sx, float* sy) {
    *sx = x;
    *sy = y;
  };
  p.pixels = img.data();
  p.width = 16;
  p.height = 8;
  // The stride is given in bytes, four for each pixel.
  p.stride = 16 * 4;
  // The result counts drawn pixels: two squares of 16 each, with the shared diagonal counted once.
  EXPECT_EQ(host_mesh_draw(&p), 32);
  // The pixel's centre is at 3.5, which is 1.5 inside the root's square; halved, that gives
  // texture coordinates of 0.75 and so texel (0, 0).
  EXPECT_EQ(img[3 * 16 + 3], 0xFFFF0000u);  // texel (0, 0) at pixel (3, 3)
  EXPECT_EQ(img[5 * 16 + 5], 0xFFFFFF00u);  // texel (1, 1)
  EXPECT_EQ(img[3 * 16 + 13], 0xFFFF0000u);  // the child, 10 to the right
  // The pose turns the child a quarter about z: its quad now covers x 8..12, y 2..6,
  // local x running down the screen and local y to the left.
  std::vector<uint32_t> posed(16 * 8, 0);
  p.pixels = posed.data();
  p.pose = host_mesh_find_pose(m, "turned");
  // A quarter turn keeps the area, and the turned square does not overlap the root's, so the count
  // stays at 32.
  EXPECT_EQ(host_mesh_draw(&p), 32);
  // This pixel was red in the first image; the turned child has moved off it.
  EXPECT_EQ(posed[3 * 16 + 13], 0u);
  // The centre (9.5, 3.5) lies 2.5 left of the child's origin at (12, 2) and 1.5 below it, which
  // gives local (1.5, 2.5). Halved, the texture coordinates are 0.75 and 1.25, hence column 0 of
  // row 1.
  EXPECT_EQ(posed[3 * 16 + 9], 0xFF0000FFu);  // local (1.5, 2.5): texel (0, 1)
  host_mesh_free(m);
}

}  // namespace
