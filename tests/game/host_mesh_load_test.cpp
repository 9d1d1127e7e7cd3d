// The mesh blob loader on blobs from an independent Python writer
// (tests/tools/mesh_blob_writer.py): one blob per message in check order and
// the edge rows around each limit; then what a loaded mesh holds, the
// queries, limb order and limb placement.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "game/host_mesh.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the mesh blob loader from outside by running a Python script once to write the case
// blobs, then loading them by name and comparing messages, fields and query results. The temporary
// directory is shared by the whole suite, while each test has its own current mesh. Loading
// another case frees that mesh first, so pointers into it, including the mesh pointer held in draw
// parameters, must be set again after every load. The later tests go past loading to limb order,
// name lookup, bounds, limb placement with poses and a callback, and matrix composition.
class MeshLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vtest::TempDir();
    std::string out;
    const std::string cmd = "/usr/bin/python3 " +
                            vtest::shell_quote(std::string(VANTARIS_SOURCE_DIR) + "/tests/tools/mesh_blob_writer.py") +
                            " " + vtest::shell_quote(dir_->path());
    // The script's captured output becomes the failure message, so a broken writer shows its own
    // error instead of a string of confusing load failures.
    ASSERT_EQ(vtest::run_command(cmd, &out), 0) << out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Bytes blob(const std::string& name) { return vtest::read_file(dir_->file(name + ".bin")); }

  // Loads a case; the message, or "" on success (the mesh then stays in mesh_).
  std::string load(const std::string& name) {
    // Frees the mesh of the previous case, which lets one test load several cases in turn. The
    // first call passes null, which host_mesh_free accepts.
    host_mesh_free(mesh_);
    // Cleared at once, so that leaving before the assignment below could not make TearDown free
    // the same mesh twice.
    mesh_ = nullptr;
    const Bytes b = blob(name);
    // Names the case whose blob came back empty, so that a file that was not written is not
    // mistaken for a rejection by the loader. The check does not stop the load.
    EXPECT_FALSE(b.empty()) << name;
    // A marker that neither outcome may leave in place: success must overwrite it with null, and
    // after a failure "unset" would match no expected message.
    const char* error = "unset";
    mesh_ = host_mesh_load(b.data(), b.size(), &error);
    if (mesh_) {
      EXPECT_EQ(error, nullptr);
      return "";
    }
    // Building a std::string from a null pointer is undefined, so a failure without a message is
    // turned into text that no row expects.
    return error ? error : "(null message)";
  }
  // Frees only the last mesh loaded, since load() has already released the earlier ones.
  void TearDown() override { host_mesh_free(mesh_); }

  static vtest::TempDir* dir_;
  HostMesh* mesh_ = nullptr;
};
vtest::TempDir* MeshLoad::dir_ = nullptr;

// Rows on either side of a limit belong together: a texture dimension of 1024 loads and 1025
// fails, and a vertex at one million loads while the next float fails. Keep both halves when a
// limit changes, or the boundary is no longer pinned.
TEST_F(MeshLoad, EveryMessageInCheckOrderAndTheEdgesAroundEachLimit) {
  struct Row {
    const char* name;
    const char* message;  // "" loads
  } rows[] = {
      {"minimal", ""},
      {"short", "host_mesh: blob missing or implausible size"},
      {"bad_magic", "host_mesh: bad magic"},
      {"bad_version", "host_mesh: unsupported version"},
      {"count_range", "host_mesh: count out of range"},
      {"count_limit", "host_mesh: section out of bounds"},
      {"trailing_byte", "host_mesh: total_size mismatch"},
      {"total_small", "host_mesh: total_size mismatch"},
      {"scale_zero", "host_mesh: bad model_scale"},
      {"scale_negative", "host_mesh: bad model_scale"},
      {"scale_nan", "host_mesh: bad model_scale"},
      {"scale_inf", "host_mesh: bad model_scale"},
      {"section_86", "host_mesh: section out of bounds"},
      {"section_past_end", "host_mesh: section out of bounds"},
      {"section_texels_odd", "host_mesh: section out of bounds"},
      {"section_texels_past", "host_mesh: section out of bounds"},
      {"section_rotations_past", "host_mesh: section out of bounds"},
      {"section_wrap", "host_mesh: section out of bounds"},
      {"overlapping_sections", ""},
      {"empty_84", "host_mesh: empty mesh"},
      {"empty_no_limbs", "host_mesh: empty mesh"},
      {"no_limbs", "host_mesh: empty mesh"},
      {"texture_1024", ""},
      {"texture_1025", "host_mesh: invalid texture record"},
      {"texture_height_0", "host_mesh: invalid texture record"},
      {"texture_at_end", ""},
      {"texture_past_end", "host_mesh: invalid texture record"},
      {"texture_index_wrap", "host_mesh: invalid texture record"},
      {"texture_wrap_3", "host_mesh: invalid texture record"},
      {"texture_mask_11", "host_mesh: invalid texture record"},
      {"texture_mask_10", ""},
      {"material_texture_5", "host_mesh: invalid material texture"},
      {"material_texture_none", "host_mesh: invalid material texture"},
      {"material_texture_minus_2", "host_mesh: invalid material texture"},
      {"triangle_material", "host_mesh: triangle material out of range"},
      {"vertex_million", ""},
      {"vertex_minus_million", ""},
      {"vertex_next_float", "host_mesh: non-finite vertex"},
      {"vertex_inf", "host_mesh: non-finite vertex"},
      {"vertex_nan", "host_mesh: non-finite vertex"},
      {"vertex_t_nan", "host_mesh: non-finite vertex"},
      {"vertex_t_big", "host_mesh: non-finite vertex"},
      {"display_list_range", "host_mesh: display list range out of bounds"},
      {"display_list_wrap", "host_mesh: display list range out of bounds"},
      {"display_list_empty_at_end", ""},
      {"limb_self_parent", "host_mesh: invalid limb record"},
      {"limb_parent_minus_2", "host_mesh: invalid limb record"},
      {"limb_parent_past", "host_mesh: invalid limb record"},
      {"limb_display_list_past", "host_mesh: invalid limb record"},
      {"limb_display_list_minus_2", "host_mesh: invalid limb record"},
      {"limb_translation_nan", "host_mesh: invalid limb record"},
      {"limb_rotation_inf", "host_mesh: invalid limb record"},
      {"limb_children_first", ""},
      {"limb_cycle", "host_mesh: limb parent cycle"},
      {"limb_cycle_below", "host_mesh: limb parent cycle"},
      {"limb_tree", ""},
      {"pose_at_end", ""},
      {"pose_past_end", "host_mesh: invalid pose record"},
      {"pose_index_wrap", "host_mesh: invalid pose record"},
      {"pose_misaligned", "host_mesh: invalid pose record"},
      {"pose_vector_nan", "host_mesh: invalid pose record"},
      {"pose_short_section", "host_mesh: invalid pose record"},
      {"pose_rotation_nan", "host_mesh: non-finite pose rotation"},
      {"pose_rotation_outside", ""},
      {"shared_texels", ""},
      {"unterminated_name", ""},
      {"placed_over_limit", "host_mesh: count out of range"},
  };
  // The non-fatal check lets every row run after a mismatch, and the case name tells which one
  // failed. The returned std::string is compared by content, not by pointer.
  for (const Row& r : rows) EXPECT_EQ(load(r.name), r.message) << r.name;
}

TEST_F(MeshLoad, SizeLimitsNullBlobAndTheCallersBuffer) {
  const char* error = "unset";
  // 260 is the size of the minimal blob, which loads, so the null pointer alone must cause this
  // rejection.
  EXPECT_EQ(host_mesh_load(nullptr, 260, &error), nullptr);
  EXPECT_STREQ(error, "host_mesh: blob missing or implausible size");
  // One byte more than 64 MiB, that is 67,108,865 bytes.
  Bytes huge((64u << 20) + 1, 0);
  // The previous call left the very text expected next. Without this reset, a call that wrote no
  // message would still pass.
  error = "unset";
  EXPECT_EQ(host_mesh_load(huge.data(), huge.size(), &error), nullptr);
  EXPECT_STREQ(error, "host_mesh: blob missing or implausible size");
  EXPECT_EQ(host_mesh_load(nullptr, 0, nullptr), nullptr);  // no error output: still no crash

  // The mesh keeps its own copy: the caller's buffer may go at once.
  Bytes b = blob("minimal");
  // Held in a local instead of mesh_, so this test must free it itself.
  HostMesh* mesh = host_mesh_load(b.data(), b.size(), nullptr);
  ASSERT_NE(mesh, nullptr);
  memset(b.data(), 0xAA, b.size());
  // Had the mesh kept pointing into the caller's buffer, the 0xAA fill would read here as a tiny
  // negative float, not 1.
  EXPECT_EQ(mesh->triangles[0].v[1].x, 1.0f);
  EXPECT_EQ(mesh->blob_size, 260u);
  host_mesh_free(mesh);
  host_mesh_free(nullptr);
}

TEST_F(MeshLoad, RecordsAreCopiedFieldByField) {
  ASSERT_EQ(load("minimal"), "");
  EXPECT_EQ(mesh_->material_count, 1u);
  EXPECT_EQ(mesh_->triangle_count, 1u);
  EXPECT_EQ(mesh_->display_list_count, 1u);
  EXPECT_EQ(mesh_->limb_count, 1u);
  EXPECT_EQ(mesh_->texture_count, 0u);
  EXPECT_EQ(mesh_->pose_count, 0u);
  EXPECT_EQ(mesh_->model_scale, 1.0f);
  const HostMeshVertex& v = mesh_->triangles[0].v[1];
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.s, 1.0f);
  EXPECT_EQ(v.normal[2], 127);
  // The blob's pad byte sits between normal and colour; in memory colour follows directly.
  EXPECT_EQ(v.colour[0], 0);
  // A copy that began on the pad byte would find the 0 of colour[0] here instead of 255.
  EXPECT_EQ(v.colour[1], 255);
  EXPECT_EQ(v.colour[3], 255);
  EXPECT_EQ(mesh_->materials[0].texture, -1);
  EXPECT_STREQ(mesh_->display_lists[0].name, "body");
  EXPECT_EQ(mesh_->limbs[0].parent, -1);
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(mesh_->bounds_min[c], 0.0f);
    // The triangle lies flat in the plane z = 0, so its maximum is 1 in x and y but 0 in z.
    EXPECT_EQ(mesh_->bounds_max[c], c < 2 ? 1.0f : 0.0f);
  }

  ASSERT_EQ(load("shared_texels"), "");
  EXPECT_EQ(mesh_->model_scale, 2.5f);
  ASSERT_EQ(mesh_->texture_count, 2u);
  EXPECT_EQ(mesh_->textures[0].texels[1], 0xFF405060u);
  // Texel pointers may overlap inside one array: the second texture starts one texel into the
  // first. They belong to the mesh and can't be freed one by one.
  EXPECT_EQ(mesh_->textures[1].texels, mesh_->textures[0].texels + 1);
  EXPECT_EQ(mesh_->textures[1].wrap_s, 1);
  EXPECT_EQ(mesh_->textures[1].wrap_t, 2);
  ASSERT_EQ(mesh_->pose_count, 1u);
  EXPECT_EQ(mesh_->poses[0].vector[2], 0.125f);
  EXPECT_EQ(mesh_->poses[0].rotations[2], 45.0f);

  ASSERT_EQ(load("unterminated_name"), "");
  // The stored name has no terminator in the blob, so the loader must end it itself, leaving 31
  // characters plus the final zero.
  EXPECT_EQ(strlen(mesh_->display_lists[0].name), 31u);
  EXPECT_EQ(host_mesh_find_display_list(mesh_, std::string(31, 'x').c_str()), 0);

  ASSERT_EQ(load("pose_at_end"), "");
  // The pose's rotations are a view into the mesh's shared float array, here starting three floats
  // in, not a separate copy.
  EXPECT_EQ(mesh_->poses[0].rotations, mesh_->rotation_floats + 3);
}

// limb_order as the loader's passes over the limbs define it, done plainly.
std::vector<uint32_t> passes_order(const HostMesh* m) {
  std::vector<uint32_t> order;
  std::vector<bool> placed(m->limb_count, false);
  // Stops when all limbs are placed or when a whole pass places none. Without the progress test, a
  // parent cycle would loop forever.
  for (bool progress = true; progress && order.size() < m->limb_count;) {
    progress = false;
    for (uint32_t b = 0; b < m->limb_count; b++) {
      if (placed[b]) continue;
      const int32_t p = m->limbs[b].parent;
      // Parents placed earlier in the same pass count, so a child with a higher index than its
      // parent follows at once, while one with a lower index waits for a later pass. The index is
      // not range-checked here; this relies on the loader rejecting parents past the end.
      if (p < 0 || placed[p]) {
        placed[b] = true;
        order.push_back(b);
        progress = true;
      }
    }
  }
  return order;
}

TEST_F(MeshLoad, LimbOrderPutsParentsFirstAsThePassesWould) {
  ASSERT_EQ(load("limb_children_first"), "");
  ASSERT_EQ(mesh_->limb_count, 2u);
  // Limb 0 is the child of limb 1. The first pass skips 0 and places 1, and the second places 0,
  // giving 1, 0.
  EXPECT_EQ(mesh_->limb_order[0], 1u);
  EXPECT_EQ(mesh_->limb_order[1], 0u);

  ASSERT_EQ(load("limb_tree"), "");
  const std::vector<uint32_t> want = passes_order(mesh_);
  // A short result would mean some limbs never found a placed parent, so the size is settled
  // before the contents are compared.
  ASSERT_EQ(want.size(), mesh_->limb_count);
  EXPECT_EQ(std::vector<uint32_t>(mesh_->limb_order, mesh_->limb_order + mesh_->limb_count), want);
}

TEST_F(MeshLoad, FindComparesTheRawQueryOverThirtyTwoCharacters) {
  ASSERT_EQ(load("long_names"), "");
  EXPECT_EQ(host_mesh_find_display_list(mesh_, std::string(31, 'a').c_str()), 0);
  EXPECT_EQ(host_mesh_find_display_list(mesh_, "second"), 1);
  EXPECT_EQ(host_mesh_find_display_list(mesh_, std::string(40, 'a').c_str()), -1);
  // The query has an 'a' at index 31 where the stored name has its terminator. Cutting the query
  // to 31 characters first would wrongly return 0.
  EXPECT_EQ(host_mesh_find_display_list(mesh_, std::string(32, 'a').c_str()), -1);
  EXPECT_EQ(host_mesh_find_display_list(mesh_, "secon"), -1);
  EXPECT_EQ(host_mesh_find_display_list(mesh_, nullptr), -1);
  EXPECT_EQ(host_mesh_find_display_list(nullptr, "second"), -1);
  EXPECT_EQ(host_mesh_find_pose(mesh_, std::string(31, 'b').c_str()), 0);
  EXPECT_EQ(host_mesh_find_pose(mesh_, std::string(40, 'b').c_str()), -1);
  // This is a display list's name, so the pose lookup must not find it.
  EXPECT_EQ(host_mesh_find_pose(mesh_, "second"), -1);
  ASSERT_EQ(load("minimal"), "");
  EXPECT_EQ(host_mesh_find_pose(mesh_, ""), -1);  // no poses at all
}

TEST_F(MeshLoad, BoundsQueriesAndTheBoundsStep) {
  ASSERT_EQ(load("no_display_lists_drawn"), "");
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(mesh_->bounds_min[c], 0.0f);
    EXPECT_EQ(mesh_->bounds_max[c], 0.0f);
  }
  float lo[3], hi[3];
  // A result of 0 means that no placed limb contributed a vertex, and the mesh's own bounds are
  // then all zero.
  EXPECT_EQ(host_mesh_internal_bind_bounds(mesh_, lo, hi), 0);
  // The display list itself still has its own-space bounds.
  ASSERT_EQ(host_mesh_display_list_bounds(mesh_, 0, lo, hi), 1);
  EXPECT_EQ(lo[0], 0.0f);
  EXPECT_EQ(hi[0], 1.0f);
  EXPECT_EQ(hi[1], 1.0f);
  // Both outputs are optional; the return value alone tells whether the list has bounds.
  EXPECT_EQ(host_mesh_display_list_bounds(mesh_, 0, nullptr, nullptr), 1);
  EXPECT_EQ(host_mesh_display_list_bounds(mesh_, 1, lo, hi), 0);
  EXPECT_EQ(host_mesh_display_list_bounds(mesh_, -1, lo, hi), 0);
  EXPECT_EQ(host_mesh_display_list_bounds(nullptr, 0, lo, hi), 0);

  ASSERT_EQ(load("display_list_empty_at_end"), "");
  // The index is valid, but a list without triangles has no extent, so the answer is 0 as for a
  // bad index.
  EXPECT_EQ(host_mesh_display_list_bounds(mesh_, 0, lo, hi), 0);
  EXPECT_EQ(mesh_->bounds_max[0], 0.0f);

  // Placed bounds: the root limb moved to (1, 2, 3) and turned 90 degrees about z.
  ASSERT_EQ(load("root_rotated"), "");
  // A quarter turn sends (x, y) to (-y, x). With x and y running from 0 to 1, the placed x is 1 -
  // y, or 0 to 1, and the placed y is 2 + x, or 2 to 3. The tolerance covers the rounding of sine
  // and cosine; z is not turned and must be exactly 3.
  EXPECT_NEAR(mesh_->bounds_min[0], 0.0f, 1e-6);
  EXPECT_NEAR(mesh_->bounds_max[0], 1.0f, 1e-6);
  EXPECT_NEAR(mesh_->bounds_min[1], 2.0f, 1e-6);
  EXPECT_NEAR(mesh_->bounds_max[1], 3.0f, 1e-6);
  EXPECT_EQ(mesh_->bounds_min[2], 3.0f);
}

TEST_F(MeshLoad, LimbPlacementAndOrigin) {
  ASSERT_EQ(load("root_rotated"), "");
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh_;
  float o[3];
  ASSERT_EQ(host_mesh_limb_origin(&p, 0, o), 1);
  EXPECT_EQ(o[0], 1.0f);
  EXPECT_EQ(o[1], 2.0f);
  EXPECT_EQ(o[2], 3.0f);
  // One element is enough only because this mesh has a single limb; place_limbs fills one entry
  // per limb.
  HostMeshLimbPlacement place[1];
  place_limbs(&p, place);
  const float* m = place[0].matrix;
  // Applies the matrix to the point (1, 0, 0). Rows are four floats with the translation last, so
  // the turn gives (0, 1, 0) and the translation (1, 2, 3) moves it to (1, 3, 3).
  EXPECT_NEAR(m[0] * 1 + m[3], 1.0f, 1e-5);
  EXPECT_NEAR(m[4] * 1 + m[7], 3.0f, 1e-5);
  EXPECT_NEAR(m[8] * 1 + m[11], 3.0f, 1e-5);
  EXPECT_EQ(place[0].display_list, 0);
  EXPECT_EQ(place[0].visible, 1);

  EXPECT_EQ(host_mesh_limb_origin(&p, 1, o), 0);
  EXPECT_EQ(host_mesh_limb_origin(&p, -1, o), 0);
  EXPECT_EQ(host_mesh_limb_origin(nullptr, 0, o), 0);
  p.mesh = nullptr;
  EXPECT_EQ(host_mesh_limb_origin(&p, 0, o), 0);

  // root carries the whole model; a child's origin is its parent's placement of its translation.
  ASSERT_EQ(load("limb_tree"), "");
  host_mesh_draw_params_init(&p);
  // The load above freed the mesh that the parameters pointed to earlier, so the new one must be
  // set before any query.
  p.mesh = mesh_;
  p.root[3] = 100.0f;
  ASSERT_EQ(host_mesh_limb_origin(&p, 3, o), 1);  // 3 -> 5 -> 1: translations 3 + 5 + 1
  // 100 from root plus 3 + 5 + 1 along the parent chain.
  EXPECT_EQ(o[0], 109.0f);
  ASSERT_EQ(host_mesh_limb_origin(&p, 8, o), 1);
  EXPECT_EQ(o[0], 108.0f);
}

// State handed to the callback through limb_user. The default hide value of 99 matches no limb of
// the one-limb mesh, so nothing is hidden until a test sets it.
struct Override {
  int calls = 0;
  uint32_t hide = 99;
  int32_t set_list = 0;
};

// Edits the limb's translation, rotation and display list in place before its matrix is built.
// Returning 0 hides the limb, which happens only when its index equals hide.
int limb_override(void* user, uint32_t limb, int32_t* display_list, float translation[3], float rotation[3]) {
  Override* o = (Override*)user;
  o->calls++;
  translation[1] += 10.0f;
  rotation[2] = 0.0f;
  *display_list = o->set_list;
  return limb != o->hide;
}

TEST_F(MeshLoad, PosesAndTheLimbCallback) {
  ASSERT_EQ(load("shared_texels"), "");  // one limb, one pose turning it 45 degrees about z
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh_;
  HostMeshLimbPlacement rest, posed;
  place_limbs(&p, &rest);
  p.pose = 0;
  place_limbs(&p, &posed);
  EXPECT_EQ(rest.matrix[0], 1.0f);
  // Entries 0 and 4 are the cosine and sine of 45 degrees, both about 0.7071.
  EXPECT_NEAR(posed.matrix[0], sqrtf(0.5f), 1e-6);
  EXPECT_NEAR(posed.matrix[4], sqrtf(0.5f), 1e-6);
  // A pose index equal to pose_count uses the rest rotations, like -1.
  p.pose = 1;
  HostMeshLimbPlacement past;
  place_limbs(&p, &past);
  // A bytewise comparison, so the display list and visibility must agree too, not just the matrix.
  EXPECT_EQ(memcmp(&past, &rest, sizeof rest), 0);

  Override o;
  // Back to the turned pose, so that the callback has a rotation to cancel. With the rest pose,
  // the 1.0 expected below would prove nothing.
  p.pose = 0;
  p.limb_fn = limb_override;
  p.limb_user = &o;
  HostMeshLimbPlacement cb;
  place_limbs(&p, &cb);
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(cb.matrix[0], 1.0f);  // rotation replaced by the callback
  EXPECT_EQ(cb.matrix[7], 10.0f);
  EXPECT_EQ(cb.visible, 1);
  EXPECT_EQ(mesh_->limbs[0].translation[1], 0.0f);  // copies only, never the mesh
  o.set_list = 7;  // out of range: becomes -1 and hides the limb
  place_limbs(&p, &cb);
  EXPECT_EQ(cb.display_list, -1);
  EXPECT_EQ(cb.visible, 0);
  o.set_list = 0;
  // The list is valid again, so only the callback's return of 0 can hide limb 0 now.
  o.hide = 0;
  place_limbs(&p, &cb);
  // A limb hidden by the callback keeps its valid display list, so users of a placement must test
  // visible and not rely on the list being -1.
  EXPECT_EQ(cb.display_list, 0);
  EXPECT_EQ(cb.visible, 0);
}

TEST_F(MeshLoad, DrawParamsDefaultsAndMatrixCompose) {
  HostMeshDrawParams p;
  // Fills the struct with a non-zero pattern first, so a field that the init call failed to set
  // would not pass as zero by luck.
  memset(&p, 0x5A, sizeof p);
  host_mesh_draw_params_init(&p);
  EXPECT_EQ(p.mesh, nullptr);
  EXPECT_EQ(p.pose, -1);
  const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(memcmp(p.root, identity, sizeof identity), 0);
  EXPECT_EQ(p.project, nullptr);
  EXPECT_EQ(p.near, 1.0f);
  EXPECT_EQ(p.pixels, nullptr);
  EXPECT_EQ(p.stride, 0u);
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.clip_w, 0);
  EXPECT_EQ(p.quality, 1);
  EXPECT_EQ(p.flip_winding, 0);
  EXPECT_EQ(p.light_dir[0], 0.0f);
  EXPECT_EQ(p.light_dir[2], -1.0f);
  EXPECT_EQ(p.ambient, 1.0f);
  EXPECT_EQ(p.diffuse, 0.0f);
  for (float t : p.tint) EXPECT_EQ(t, 1.0f);
  EXPECT_EQ(p.black_is_transparent, 0);
  EXPECT_EQ(p.instances, nullptr);
  EXPECT_EQ(p.instance_count, 0);
  EXPECT_EQ(p.stats, nullptr);
  host_mesh_draw_params_init(nullptr);

  const float rot[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const float tr[3] = {10, 11, 12};
  float out[12];
  host_mesh_matrix_compose(out, rot, 2.0f, tr);
  // Each rotation entry is doubled but the translation is not: the first row 1, 2, 3 becomes 2, 4,
  // 6 followed by 10. These small whole numbers are exact in float, so comparing bytes is sound.
  const float want[12] = {2, 4, 6, 10, 8, 10, 12, 11, 14, 16, 18, 12};
  EXPECT_EQ(memcmp(out, want, sizeof want), 0);
  // A null translation stands for zero, which fills the last column with zeros.
  host_mesh_matrix_compose(out, rot, 1.0f, nullptr);
  EXPECT_EQ(out[3], 0.0f);
  EXPECT_EQ(out[11], 0.0f);
  EXPECT_EQ(out[10], 9.0f);
}

}  // namespace
