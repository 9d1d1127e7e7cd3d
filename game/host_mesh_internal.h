// What the mesh files share between them and their tests reach: the
// finiteness test and the rasterizer's stages.
#pragma once
#include <stdint.h>
#include <string.h>

#include "game/host_mesh.h"

namespace host_mesh_internal {

// Finite when the exponent bits are not all ones. Tested on the bits so that
// the answer holds under any floating-point compiler options.
inline bool finite_bits(float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7F800000u) != 0x7F800000u;
}

// A vertex after shading: view-space position, texture coordinates and colour
// in 0..1.
struct ShadedVertex {
  float x, y, z, s, t, r, g, b, a;
};

// A vertex after projection: view-space position, grid coordinates, w = 1 / z
// and the attributes multiplied by w.
struct ProjectedVertex {
  float x, y, z, gx, gy, w, s, t, r, g, b, a;
};

// Everything raster_triangle writes into: the working parameters and the
// supersampled buffers of the work region.
struct RasterContext {
  const HostMeshDrawParams* params;
  int q;
  int lo_x, lo_y;
  int W, H;
  float* depth;
  uint32_t* colour;
  uint8_t* coverage;
};

// Colour of one vertex (lighting with HOST_MESH_MAT_LIT).
void vertex_shade(const HostMeshDrawParams* params, uint32_t flags, const float m[12], const HostMeshVertex* v,
                  float* r, float* g, float* b, float* a);
// Clips a triangle against z = near; returns 0, 3 or 4 vertices.
int clip_near(const ShadedVertex in[3], float near, ShadedVertex out[4]);
// Rasterizes one projected triangle into the context's sample buffers.
void raster_triangle(const RasterContext* ctx, const HostMeshMaterial* material, const ProjectedVertex* p0,
                     const ProjectedVertex* p1, const ProjectedVertex* p2, HostMeshStats* stats);
// The texel at integer coordinates after wrapping and masking.
uint32_t texel(const HostMeshTexture* texture, int32_t s, int32_t t);

}  // namespace host_mesh_internal
