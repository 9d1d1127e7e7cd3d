// The mesh builder driven by arbitrary bytes: each step takes an operation
// byte and its arguments from the input (textures of up to 8 x 8 texels, any
// material flags and texture index, names of up to 40 characters, raw float
// bit patterns for vertices, limbs, poses and the model scale), and finish
// runs at every finish operation and at the end. Every finished blob is
// loaded. Checked: no crash; the builder's counts never go down; a blob that
// loads has the builder's counts; a blob that does not load fails only for
// what the builder leaves to the loader (mode bytes, cycles, non-finite or
// oversized values), never for its own layout.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "game/host_mesh.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= (uint32_t)byte() << (8 * i);
    return v;
  }
  // Mostly small exact values, sometimes a raw bit pattern.
  float f32() {
    const uint8_t b = byte();
    if (b < 0xF0) return (float)((int)b - 120) / 8.0f;
    const uint32_t bits = u32();
    float f;
    memcpy(&f, &bits, 4);
    return f;
  }
  std::string name() {
    const size_t len = byte() % 41;
    std::string s;
    for (size_t i = 0; i < len; i++) s += (char)('a' + byte() % 4);
    return s;
  }
};

const char* const kLoaderOnly[] = {
    "host_mesh: invalid texture record", "host_mesh: non-finite vertex", "host_mesh: invalid limb record",
    "host_mesh: limb parent cycle",      "host_mesh: invalid pose record", "host_mesh: non-finite pose rotation",
    "host_mesh: bad model_scale",
};

void finish_and_load(HostMeshBuilder* b) {
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  const char* error = nullptr;
  if (!host_mesh_builder_finish(b, &blob, &size, &error)) {
    check(error != nullptr && blob == nullptr);
    return;
  }
  check(size >= HOST_MESH_HEADER_SIZE);
  const char* load_error = nullptr;
  HostMesh* m = host_mesh_load(blob, size, &load_error);
  if (m) {
    check(m->texture_count == host_mesh_builder_texture_count(b));
    check(m->material_count == host_mesh_builder_material_count(b));
    check(m->triangle_count == host_mesh_builder_triangle_count(b));
    check(m->display_list_count == host_mesh_builder_display_list_count(b));
    check(m->limb_count == host_mesh_builder_limb_count(b));
    host_mesh_free(m);
  } else {
    bool allowed = false;
    for (const char* e : kLoaderOnly) allowed = allowed || strcmp(e, load_error) == 0;
    check(allowed);
  }
  free(blob);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostMeshBuilder* b = host_mesh_builder_create();
  if (!b) return 0;
  Input in{data, size};
  uint32_t texels[64];
  float rotations[3 * 16];
  for (int steps = 0; in.n > 0 && steps < 256; steps++) {
    const uint32_t before = host_mesh_builder_triangle_count(b) + host_mesh_builder_limb_count(b);
    switch (in.byte() % 9) {
      case 0: {
        const uint16_t w = (uint16_t)(in.byte() % 9), h = (uint16_t)(in.byte() % 9);
        const uint8_t modes = in.byte();
        const uint32_t seed = in.u32();
        for (int i = 0; i < 64; i++) texels[i] = seed * (uint32_t)(i + 1);
        host_mesh_builder_add_texture(b, w, h, modes & 3, (modes >> 2) & 3, (modes >> 4) % 12, modes >> 6, texels);
        break;
      }
      case 1: {
        const uint32_t flags = in.byte() | (uint32_t)in.byte() << 8;
        const int32_t texture = (int8_t)in.byte();
        uint8_t c1[4], c2[4];
        for (int i = 0; i < 4; i++) c1[i] = in.byte();
        for (int i = 0; i < 4; i++) c2[i] = in.byte();
        host_mesh_builder_add_material(b, flags, texture, c1, in.byte() & 1 ? c2 : nullptr);
        break;
      }
      case 2:
        host_mesh_builder_begin_display_list(b, in.name().c_str());
        break;
      case 3: {
        HostMeshVertex v[3];
        memset(v, 0, sizeof v);
        const uint32_t material = in.byte() % 4;
        for (HostMeshVertex& x : v) {
          x.x = in.f32();
          x.y = in.f32();
          x.z = in.f32();
          x.s = in.f32();
          x.t = in.f32();
          x.normal[0] = (int8_t)in.byte();
          x.colour[3] = in.byte();
        }
        host_mesh_builder_add_triangle(b, material, v);
        break;
      }
      case 4: {
        const int32_t parent = (int8_t)in.byte() % 8, list = (int8_t)in.byte() % 6;
        const float t[3] = {in.f32(), in.f32(), in.f32()}, r[3] = {in.f32(), in.f32(), in.f32()};
        host_mesh_builder_add_limb(b, parent, list, t, r);
        break;
      }
      case 5: {
        const std::string name = in.name();
        const uint32_t limbs = in.byte() % 17;
        for (uint32_t i = 0; i < 3 * limbs; i++) rotations[i] = in.f32();
        const float vec[3] = {in.f32(), in.f32(), in.f32()};
        host_mesh_builder_add_pose(b, name.c_str(), vec, rotations, limbs);
        break;
      }
      case 6: {
        const uint32_t bits = in.u32();
        float scale;
        memcpy(&scale, &bits, 4);
        host_mesh_builder_set_model_scale(b, scale);
        break;
      }
      case 7:
        finish_and_load(b);
        break;
      default:
        break;
    }
    check(host_mesh_builder_triangle_count(b) + host_mesh_builder_limb_count(b) >= before);
  }
  finish_and_load(b);
  host_mesh_builder_destroy(b);
  return 0;
}
