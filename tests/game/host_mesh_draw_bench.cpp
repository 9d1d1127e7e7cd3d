// One draw of a 2,000-triangle textured, lit sphere (50 segments x 20 rings,
// about 20,800 pixels) into a 256 x 224 image at 2 x 2 supersampling,
// point-sampled and bilinear, with back faces culled (as a closed model is
// drawn) and without culling (every back face rasterized and then hidden).
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "game/host_mesh.h"

namespace {

// Times host_mesh_draw on a unit sphere built in memory. The four benchmarks hand run() their
// material flags; run() gets the mesh from sphere(), which builds, serializes and reloads it
// before timing starts, fills one parameter block and repeats the same draw into one image. This
// projection has the eye at the origin looking along +z, so the sphere, moved to z = 3, has an
// outline of radius 230 / sqrt(8), about 81 pixels, around (128, 112).
void project(void*, float x, float y, float z, float* sx, float* sy) {
  *sx = 128.0f + 230.0f * x / z;
  *sy = 112.0f - 230.0f * y / z;
}

HostMesh* sphere(uint32_t flags) {
  HostMeshBuilder* b = host_mesh_builder_create();
  std::vector<uint32_t> tex(64 * 64);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) tex[y * 64 + x] = 0xFF000000u | (uint32_t)(x * 4) << 16 | (uint32_t)(y * 4) << 8 | ((x ^ y) & 8 ? 255u : 40u);
  const int32_t t = host_mesh_builder_add_texture(b, 64, 64, HOST_MESH_WRAP_REPEAT, HOST_MESH_WRAP_CLAMP, 0, 0, tex.data());
  const int32_t m = host_mesh_builder_add_material(b, HOST_MESH_MAT_TEXTURE | HOST_MESH_MAT_LIT | flags, t, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "sphere");
  // 50 x 20 cells of two triangles give the 2,000 that run() checks for. Cells at the poles
  // include triangles without area, which must be kept for the count to hold.
  const int seg = 50, rings = 20;
  auto vertex = [&](int i, int j) {
    const float u = (float)i / seg * 6.2831853f, v = (float)j / rings * 3.1415927f;
    HostMeshVertex out{};
    out.x = sinf(v) * cosf(u);
    out.y = cosf(v);
    out.z = sinf(v) * sinf(u);
    // At i = 50 this is 128, not 0, so the last column runs from 125.44 to 128 instead of
    // backwards across the texture.
    out.s = (float)i / seg * 128.0f;
    out.t = (float)j / rings * 64.0f;
    out.normal[0] = (int8_t)lrintf(out.x * 127);
    out.normal[1] = (int8_t)lrintf(out.y * 127);
    out.normal[2] = (int8_t)lrintf(out.z * 127);
    out.colour[0] = out.colour[1] = out.colour[2] = out.colour[3] = 255;
    return out;
  };
  for (int j = 0; j < rings; j++)
    for (int i = 0; i < seg; i++) {
      // On the side facing the eye, i grows to the right and j downward, so both triangles are
      // clockwise on screen and HOST_MESH_MAT_CULL_CCW drops the far half.
      const HostMeshVertex a[3] = {vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1)};
      const HostMeshVertex c[3] = {vertex(i, j), vertex(i + 1, j + 1), vertex(i, j + 1)};
      host_mesh_builder_add_triangle(b, m, a);
      host_mesh_builder_add_triangle(b, m, c);
    }
  host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  host_mesh_builder_finish(b, &blob, &size, nullptr);
  host_mesh_builder_destroy(b);
  HostMesh* mesh = host_mesh_load(blob, size, nullptr);
  // The mesh is drawn after this, so loading must leave no pointers into the blob.
  free(blob);
  return mesh;
}

void run(benchmark::State& state, uint32_t flags) {
  HostMesh* mesh = sphere(flags);
  if (!mesh || mesh->triangle_count != 2000) {
    state.SkipWithError("model");
    return;
  }
  std::vector<uint32_t> pixels(256 * 224, 0xFF102030);
  HostMeshStats stats;
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  p.root[11] = 3.0f;
  p.project = project;
  p.pixels = pixels.data();
  p.width = 256;
  p.height = 224;
  p.stride = 256 * 4;
  p.quality = 2;
  p.ambient = 0.3f;
  p.diffuse = 0.7f;
  p.stats = &stats;
  for (auto _ : state) benchmark::DoNotOptimize(host_mesh_draw(&p));
  // The stats are those of the last draw, not a sum over the iterations.
  state.counters["pixels"] = stats.pixels_written;
  state.counters["rasterized"] = stats.triangles_rasterized;
  host_mesh_free(mesh);
}

void BM_MeshDrawPoint(benchmark::State& state) { run(state, 0); }
void BM_MeshDrawBilinear(benchmark::State& state) { run(state, HOST_MESH_MAT_BILINEAR); }
void BM_MeshDrawPointCulled(benchmark::State& state) { run(state, HOST_MESH_MAT_CULL_CCW); }
void BM_MeshDrawBilinearCulled(benchmark::State& state) { run(state, HOST_MESH_MAT_BILINEAR | HOST_MESH_MAT_CULL_CCW); }
BENCHMARK(BM_MeshDrawPoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshDrawBilinear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshDrawPointCulled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshDrawBilinearCulled)->Unit(benchmark::kMicrosecond);

}  // namespace
