// The mesh loader on arbitrary blobs. The seeds are the blobs of
// tests/tools/mesh_blob_writer.py. Every mesh that loads is queried and drawn
// at 64 x 64 with 2 x 2 supersampling through a fixed perspective projection,
// posed and with an instance of its first display list. Checked: no crash; a
// failure always carries a message; what loads keeps its counts within the
// limits, a limb order that lists every limb once with parents first, and a
// draw that writes no more pixels than the image holds.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/host_mesh.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void project(void*, float x, float y, float z, float* sx, float* sy) {
  *sx = 32.0f + 40.0f * x / z;
  *sy = 32.0f - 40.0f * y / z;
}

void check_order(const HostMesh* m) {
  std::vector<int> position(m->limb_count, -1);
  for (uint32_t k = 0; k < m->limb_count; k++) {
    const uint32_t b = m->limb_order[k];
    check(b < m->limb_count && position[b] < 0);
    position[b] = (int)k;
  }
  for (uint32_t b = 0; b < m->limb_count; b++) {
    const int32_t parent = m->limbs[b].parent;
    check(parent < 0 || position[parent] < position[b]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* error = nullptr;
  HostMesh* mesh = host_mesh_load(data, size, &error);
  if (!mesh) {
    check(error != nullptr && strncmp(error, "host_mesh: ", 11) == 0);
    return 0;
  }
  check(error == nullptr);
  check(mesh->material_count > 0 && mesh->triangle_count > 0 && mesh->display_list_count > 0 &&
        mesh->limb_count > 0);
  check_order(mesh);
  for (uint32_t i = 0; i < mesh->display_list_count; i++) {
    check(mesh->display_lists[i].name[31] == 0);
    check(host_mesh_find_display_list(mesh, mesh->display_lists[i].name) <= (int32_t)i);
    float lo[3], hi[3];
    host_mesh_display_list_bounds(mesh, (int32_t)i, lo, hi);
  }
  for (uint32_t i = 0; i < mesh->pose_count; i++) check(host_mesh_find_pose(mesh, mesh->poses[i].name) <= (int32_t)i);

  std::vector<uint32_t> pixels(64 * 64, 0);
  HostMeshStats stats;
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  p.root[11] = 8.0f;
  p.project = project;
  p.pixels = pixels.data();
  p.width = 64;
  p.height = 64;
  p.stride = 64 * 4;
  p.quality = 2;
  p.stats = &stats;
  p.diffuse = 0.5f;
  p.ambient = 0.5f;
  HostMeshInstance instance;
  memset(&instance, 0, sizeof instance);
  instance.display_list = 0;
  instance.matrix[0] = instance.matrix[5] = instance.matrix[10] = 0.5f;
  instance.matrix[11] = 6.0f;
  instance.alpha = 0.5f;
  p.instances = &instance;
  p.instance_count = 1;
  for (int32_t pose = -1; pose < (mesh->pose_count ? 1 : 0); pose++) {
    p.pose = pose;
    const int32_t written = host_mesh_draw(&p);
    check(written >= 0 && written <= 64 * 64);
    float origin[3];
    check(host_mesh_limb_origin(&p, 0, origin) == 1);
  }
  host_mesh_free(mesh);
  return 0;
}
