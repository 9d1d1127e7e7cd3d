// The mesh rasterizer: near clipping, vertex shading, perspective-correct
// rasterization into private supersampled buffers that cover only the
// model's screen footprint, and a coverage-weighted resolve over the image.
//
// All working state is local to the call. Arithmetic is single precision; every
// float that becomes an integer index goes through a clamping conversion, so
// wild projections or coordinates cannot overflow an integer.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "game/host_mesh.h"
#include "game/host_mesh_internal.h"

namespace host_mesh_internal {
namespace {

// Sample buffers above this many samples (9 bytes each) are refused like a
// failed allocation: the region comes from caller parameters, and a large
// image at 4 x 4 supersampling would otherwise ask for gigabytes.
constexpr uint64_t kMaxSamples = (uint64_t)16 << 20;

constexpr float kMinNear = 0.001f;

// Four lanes of single precision (and their comparison masks).
typedef float V4f __attribute__((vector_size(16)));
typedef int32_t V4i __attribute__((vector_size(16)));

// floor or ceil of a float as an integer within +-2^30 (NaN counts as 0).
int64_t to_index(float v) {
  if (!(v == v)) return 0;
  if (v < -1073741824.0f) return -1073741824;
  if (v > 1073741824.0f) return 1073741824;
  return (int64_t)v;
}
// The same as to_index(floorf(v)) and to_index(ceilf(v)), without the calls.
int64_t floor_index(float v) {
  if (!(v > -1073741824.0f && v < 1073741824.0f)) return to_index(v);
  const int64_t i = (int64_t)v;
  return (float)i > v ? i - 1 : i;
}
int64_t ceil_index(float v) {
  if (!(v > -1073741824.0f && v < 1073741824.0f)) return to_index(v);
  const int64_t i = (int64_t)v;
  return (float)i < v ? i + 1 : i;
}
float floor_float(float v) { return (v > -1073741824.0f && v < 1073741824.0f) ? (float)floor_index(v) : floorf(v); }

// 0..1, a NaN counting as 0. Written as two selections that compile to
// branch-free minimum and maximum instructions with the same NaN rule.
inline float clamp01(float v) {
  const float low = v > 0.0f ? v : 0.0f;
  return low < 1.0f ? low : 1.0f;
}

inline uint32_t to_byte(float v) { return (uint32_t)(clamp01(v) * 255.0f + 0.5f); }

inline uint32_t pack(float r, float g, float b, uint32_t alpha) {
  return alpha << 24 | to_byte(r) << 16 | to_byte(g) << 8 | to_byte(b);
}

// One texture axis prepared for addressing: its size, mode and period
// (2^mask when the mask is set, else the size), and the coordinates below
// which the index is the coordinate itself whatever the mode.
struct TexAxis {
  uint32_t size;
  int32_t period;
  uint32_t identity;
  uint8_t mode;
  bool pow2;  // the period is a power of two
};

TexAxis tex_axis(uint32_t size, uint8_t mode, uint8_t mask) {
  TexAxis a;
  a.size = size;
  a.mode = mode;
  a.period = mask > 0 ? (int32_t)1 << (mask > 29 ? 29 : mask) : (int32_t)size;
  a.pow2 = (a.period & (a.period - 1)) == 0;
  a.identity = mode == HOST_MESH_WRAP_CLAMP || (uint32_t)a.period >= size ? size : (uint32_t)a.period;
  return a;
}

// Non-negative remainder of v by m; the in-range and power-of-two cases
// avoid the division.
inline int32_t modulo(int32_t v, int32_t m, bool power_of_two) {
  if ((uint32_t)v < (uint32_t)m) return v;
  if (power_of_two) return v & (m - 1);
  const int32_t r = v % m;
  return r < 0 ? r + m : r;
}

inline __attribute__((always_inline)) uint32_t wrap(const TexAxis& a, int32_t s) {
  if ((uint32_t)s < a.identity) return (uint32_t)s;
  if (a.mode == HOST_MESH_WRAP_CLAMP) return s < 0 ? 0 : (uint32_t)s >= a.size ? a.size - 1 : (uint32_t)s;
  int32_t index;
  if (a.mode == HOST_MESH_WRAP_MIRROR) {
    const int32_t twice = 2 * a.period;
    const int32_t m = modulo(s, twice, a.pow2);
    index = m < a.period ? m : twice - 1 - m;
  } else {
    index = modulo(s, a.period, a.pow2);
  }
  return (uint32_t)index > a.size - 1 ? a.size - 1 : (uint32_t)index;
}

inline __attribute__((always_inline)) uint32_t fetch(const HostMeshTexture* texture, const TexAxis& s_axis,
                                                     const TexAxis& t_axis, int32_t s, int32_t t) {
  return texture->texels[(uint64_t)wrap(t_axis, t) * texture->width + wrap(s_axis, s)];
}

uint32_t load_pixel(const HostMeshDrawParams* p, int x, int y) {
  uint32_t word;
  memcpy(&word, (const uint8_t*)p->pixels + (uint64_t)y * p->stride + (uint64_t)x * 4, 4);
  return word;
}
void store_pixel(const HostMeshDrawParams* p, int x, int y, uint32_t word) {
  memcpy((uint8_t*)p->pixels + (uint64_t)y * p->stride + (uint64_t)x * 4, &word, 4);
}

void transform(const float m[12], float x, float y, float z, float out[3]) {
  out[0] = m[0] * x + m[1] * y + m[2] * z + m[3];
  out[1] = m[4] * x + m[5] * y + m[6] * z + m[7];
  out[2] = m[8] * x + m[9] * y + m[10] * z + m[11];
}

// byte / 255 for every byte value: the same correctly rounded quotients as
// dividing each time, looked up instead.
struct UnitTable {
  float v[256];
};
constexpr UnitTable kUnit = [] {
  UnitTable t{};
  for (int i = 0; i < 256; i++) t.v[i] = (float)i / 255.0f;
  return t;
}();

float channel(uint32_t word, int shift) { return kUnit.v[(word >> shift) & 0xFF]; }

// One mesh triangle with matrix m under parameters p (the instance pass hands
// a copy with its own tint).
void draw_triangle(const RasterContext* ctx, const HostMesh* mesh, const HostMeshTriangle& tri, const float m[12],
                   float near, HostMeshStats* stats) {
  const HostMeshDrawParams* p = ctx->params;
  const HostMeshMaterial* material = &mesh->materials[tri.material];
  ShadedVertex shaded[3];
  for (int k = 0; k < 3; k++) {
    const HostMeshVertex& v = tri.v[k];
    float pos[3];
    transform(m, v.x, v.y, v.z, pos);
    ShadedVertex& s = shaded[k];
    s.x = pos[0];
    s.y = pos[1];
    s.z = pos[2];
    s.s = v.s;
    s.t = v.t;
    vertex_shade(p, material->flags, m, &v, &s.r, &s.g, &s.b, &s.a);
  }
  ShadedVertex clipped[4];
  const int n = clip_near(shaded, near, clipped);
  if (n < 3) return;
  ProjectedVertex proj[4];
  for (int k = 0; k < n; k++) {
    const ShadedVertex& s = clipped[k];
    float sx = 0.0f, sy = 0.0f;
    p->project(p->project_user, s.x, s.y, s.z, &sx, &sy);
    ProjectedVertex& o = proj[k];
    o.x = s.x;
    o.y = s.y;
    o.z = s.z;
    o.gx = (sx - (float)ctx->lo_x) * (float)ctx->q;
    o.gy = (sy - (float)ctx->lo_y) * (float)ctx->q;
    o.w = 1.0f / s.z;
    o.s = s.s * o.w;
    o.t = s.t * o.w;
    o.r = s.r * o.w;
    o.g = s.g * o.w;
    o.b = s.b * o.w;
    o.a = s.a * o.w;
  }
  raster_triangle(ctx, material, &proj[0], &proj[1], &proj[2], stats);
  if (n == 4) raster_triangle(ctx, material, &proj[0], &proj[2], &proj[3], stats);
}

// A word's red, green, blue and alpha in 0..255, one lane each.
inline V4f texel_lanes(uint32_t c) {
  return V4f{(float)((c >> 16) & 0xFF), (float)((c >> 8) & 0xFF), (float)(c & 0xFF), (float)(c >> 24)};
}

// Four channels as bytes, each clamped to 0..1 and stored as trunc(v x 255 + 0.5).
inline V4i to_bytes(V4f v) {
  const V4f low = v > 0.0f ? v : V4f{};
  const V4f clamped = low < 1.0f ? low : V4f{} + 1.0f;
  return __builtin_convertvector(clamped * 255.0f + 0.5f, V4i);
}

// The resolve for one supersampling factor (a constant, so the sample loops
// unroll), four output pixels at a time: lane k holds pixel x + k, and each
// lane adds its covered samples in the same order as one pixel at a time
// (an uncovered sample adds +0, which changes no sum of non-negative terms).
template <int q>
void resolve_q(const RasterContext* ctx, int hi_x, int hi_y, HostMeshStats* stats, int32_t* written) {
  const HostMeshDrawParams* p = ctx->params;
  const int64_t W = ctx->W;
  const int lo_x = ctx->lo_x, lo_y = ctx->lo_y;
  const uint32_t* const colour = ctx->colour;
  const uint8_t* const coverage = ctx->coverage;
  const bool black_is_transparent = p->black_is_transparent != 0;
  const float inv_q2 = 1.0f / (float)(q * q);
  int32_t count = 0;
  int32_t min_x = stats->min_x, min_y = stats->min_y, max_x = stats->max_x, max_y = stats->max_y;
  for (int y = lo_y; y < hi_y; y++) {
    const int64_t row0 = (int64_t)(y - lo_y) * q;
    for (int x = lo_x; x < hi_x; x += 4) {
      const int lanes = hi_x - x < 4 ? hi_x - x : 4;
      V4f sum_a{}, sum_r{}, sum_g{}, sum_b{};
      V4i any{};
      for (int j = 0; j < q; j++) {
        const int64_t base = (row0 + j) * W + (int64_t)(x - lo_x) * q;
        for (int i = 0; i < q; i++) {
          // Separate scalars, not an array: a vector built from lane stores in
          // memory would stall on its load.
          const int64_t at = base + i;
          const bool k0 = coverage[at] == 1;
          const bool k1 = lanes > 1 && coverage[at + q] == 1;
          const bool k2 = lanes > 2 && coverage[at + 2 * q] == 1;
          const bool k3 = lanes > 3 && coverage[at + 3 * q] == 1;
          const uint32_t c0 = k0 ? colour[at] : 0, c1 = k1 ? colour[at + q] : 0;
          const uint32_t c2 = k2 ? colour[at + 2 * q] : 0, c3 = k3 ? colour[at + 3 * q] : 0;
          any |= V4i{-(int32_t)k0, -(int32_t)k1, -(int32_t)k2, -(int32_t)k3};
          const V4f a{channel(c0, 24), channel(c1, 24), channel(c2, 24), channel(c3, 24)};
          const V4f r{channel(c0, 16), channel(c1, 16), channel(c2, 16), channel(c3, 16)};
          const V4f g{channel(c0, 8), channel(c1, 8), channel(c2, 8), channel(c3, 8)};
          const V4f b{channel(c0, 0), channel(c1, 0), channel(c2, 0), channel(c3, 0)};
          // Uncovered lanes hold word 0: they add 0 x 0.
          sum_a += a;
          sum_r += r * a;
          sum_g += g * a;
          sum_b += b * a;
        }
      }
      if (!(any[0] | any[1] | any[2] | any[3])) continue;
      const V4f R = sum_r / sum_a, G = sum_g / sum_a, B = sum_b / sum_a;
      const V4f cov = sum_a * inv_q2;
      const uint32_t o0 = load_pixel(p, x, y), o1 = lanes > 1 ? load_pixel(p, x + 1, y) : 0;
      const uint32_t o2 = lanes > 2 ? load_pixel(p, x + 2, y) : 0, o3 = lanes > 3 ? load_pixel(p, x + 3, y) : 0;
      const uint32_t old[4] = {o0, o1, o2, o3};
      const V4f dr{channel(o0, 16), channel(o1, 16), channel(o2, 16), channel(o3, 16)};
      const V4f dg{channel(o0, 8), channel(o1, 8), channel(o2, 8), channel(o3, 8)};
      const V4f db{channel(o0, 0), channel(o1, 0), channel(o2, 0), channel(o3, 0)};
      const V4i blended = to_bytes((R - dr) * cov + dr) << 16 | to_bytes((G - dg) * cov + dg) << 8 |
                          to_bytes((B - db) * cov + db);
      const V4i plain = to_bytes(R) << 16 | to_bytes(G) << 8 | to_bytes(B);
      for (int k = 0; k < lanes; k++) {
        if (!any[k] || !(sum_a[k] > 0.0f)) continue;
        uint32_t word;
        if (black_is_transparent && old[k] == 0) {
          if (cov[k] < 0.5f) continue;
          word = 0xFF000000u | (uint32_t)plain[k];
        } else {
          word = 0xFF000000u | (uint32_t)blended[k];
        }
        const int px = x + k;
        store_pixel(p, px, y, word);
        count++;
        if (px < min_x) min_x = px;
        if (y < min_y) min_y = y;
        if (px > max_x) max_x = px;
        if (y > max_y) max_y = y;
      }
    }
  }
  stats->min_x = min_x;
  stats->min_y = min_y;
  stats->max_x = max_x;
  stats->max_y = max_y;
  *written = count;
}

void resolve(const RasterContext* ctx, int hi_x, int hi_y, HostMeshStats* stats, int32_t* written) {
  switch (ctx->q) {
    case 1: resolve_q<1>(ctx, hi_x, hi_y, stats, written); break;
    case 2: resolve_q<2>(ctx, hi_x, hi_y, stats, written); break;
    case 3: resolve_q<3>(ctx, hi_x, hi_y, stats, written); break;
    default: resolve_q<4>(ctx, hi_x, hi_y, stats, written); break;
  }
}

// Narrows [lo, hi] to the columns i whose sample centre i + 0.5 can satisfy
// r - (cx - gx) x dy >= 0 (inv_dy = 1 / dy in double precision). The crossing
// is found in double precision and widened by more than the rounding of the
// single-precision test can move it, so no sample that passes the exact test
// is left out. False when the row is empty.
//
// The test's product (cx - gx) x dy carries a relative error below 2^-23,
// which moves its crossing by less than 2^-23 x |cx - gx| columns; the margin,
// 1e-6 of the magnitudes involved plus a small constant (`base` holds the
// part fixed per edge: 1e-3 + 1e-6 x (|gx| + width + 1)), stays above that.
inline bool edge_span(float r, float gx, float dy, double inv_dy, double base, int64_t* lo, int64_t* hi) {
  if (dy == 0.0f) return !(r < 0.0f);
  const double offset = (double)r * inv_dy;
  const double cross = (double)gx + offset - 0.5;
  const double margin = base + 1e-6 * (offset < 0 ? -offset : offset);
  if (dy > 0.0f) {
    const double limit = cross + margin;
    if (limit < (double)*hi) {
      if (limit < (double)*lo) return false;
      const int64_t i = (int64_t)limit;  // limit >= lo >= 0: truncation is the floor
      *hi = i;
    }
  } else {
    const double limit = cross - margin;
    if (limit > (double)*lo) {
      if (limit > (double)*hi) return false;
      const int64_t i = (int64_t)limit;  // 0 <= limit: the ceiling is i or i + 1
      *lo = (double)i < limit ? i + 1 : i;
    }
  }
  return *lo <= *hi;
}

// floor_index of four lanes (lanes outside +-2^30 or NaN take the scalar path).
inline V4i floor4(V4f v) {
  const V4i in_range = (v > -1073741824.0f) & (v < 1073741824.0f);
  if (in_range[0] & in_range[1] & in_range[2] & in_range[3]) {
    const V4i i = __builtin_convertvector(v, V4i);
    return i + (__builtin_convertvector(i, V4f) > v);  // a true lane is -1
  }
  return V4i{(int32_t)floor_index(v[0]), (int32_t)floor_index(v[1]), (int32_t)floor_index(v[2]),
             (int32_t)floor_index(v[3])};
}

inline V4f clamp01v(V4f v) {
  const V4f low = v > 0.0f ? v : V4f{};
  return low < 1.0f ? low : V4f{} + 1.0f;
}

// The bilinear texel at (s, t): red, green, blue and alpha in 0..1.
inline V4f bilinear_sample(const HostMeshTexture* texture, const TexAxis& axis_s, const TexAxis& axis_t, float s,
                           float t) {
  const float sp = s - 0.5f, tp = t - 0.5f;
  const float fi = floor_float(sp), fj = floor_float(tp);
  const float fs = sp - fi, ft = tp - fj;
  const int32_t i0 = (int32_t)to_index(fi), j0 = (int32_t)to_index(fj);
  const uint32_t c00 = fetch(texture, axis_s, axis_t, i0, j0);
  const uint32_t c10 = fetch(texture, axis_s, axis_t, i0 + 1, j0);
  const uint32_t c01 = fetch(texture, axis_s, axis_t, i0, j0 + 1);
  const uint32_t c11 = fetch(texture, axis_s, axis_t, i0 + 1, j0 + 1);
  // Per channel in 0..255, one lane each.
  const V4f f00 = texel_lanes(c00), f10 = texel_lanes(c10), f01 = texel_lanes(c01), f11 = texel_lanes(c11);
  const V4f top = f00 + (f10 - f00) * fs, bottom = f01 + (f11 - f01) * fs;
  return (top + (bottom - top) * ft) / 255.0f;
}

// One triangle set up for its sample loop.
struct TriSetup {
  const RasterContext* ctx;
  uint32_t flags;
  ProjectedVertex v0, v1, v2;  // copies: sample stores could otherwise alias them
  float abs_area;
  int64_t bx0, bx1, by0, by1;  // sample box, inclusive
  const HostMeshTexture* texture;
  TexAxis axis_s, axis_t;
  float c1[4], c2[4], tint[4];
};

float min3(float a, float b, float c) {
  const float m = a < b ? a : b;
  return m < c ? m : c;
}
float max3(float a, float b, float c) {
  const float m = a > b ? a : b;
  return m > c ? m : c;
}

// The samples of one triangle. The template flags only remove tests that the
// material makes constant; every sample goes through the same operations as
// in a plain per-sample loop.
// The material's colour stage, the same for one pixel (float) and for four
// lanes (V4f): a blend from colour 2 to colour 1, or a multiply by either, the
// alpha by either, then the tint. Alpha is left unclamped.
struct ColourStage {
  bool lerp, mul1, mul2, alpha1, alpha2;
  const float* c1;
  const float* c2;
  const float* tint;

  template <typename T>
  inline __attribute__((always_inline)) void apply(T& cr, T& cg, T& cb, T& ca) const {
    if (lerp) {
      cr = c2[0] + (c1[0] - c2[0]) * cr;
      cg = c2[1] + (c1[1] - c2[1]) * cg;
      cb = c2[2] + (c1[2] - c2[2]) * cb;
    } else {
      if (mul1) {
        cr *= c1[0];
        cg *= c1[1];
        cb *= c1[2];
      }
      if (mul2) {
        cr *= c2[0];
        cg *= c2[1];
        cb *= c2[2];
      }
    }
    if (alpha1) ca *= c1[3];
    if (alpha2) ca *= c2[3];
    cr *= tint[0];
    cg *= tint[1];
    cb *= tint[2];
    ca *= tint[3];
  }
};

template <bool kTexture, bool kBilinear, bool kVertexColour, bool kBlendAny>
void raster_rows(const TriSetup& t) {
  const RasterContext* ctx = t.ctx;
  float* const depth = ctx->depth;
  uint32_t* const colour = ctx->colour;
  uint8_t* const coverage = ctx->coverage;
  const int64_t W = ctx->W;
  const uint32_t flags = t.flags;
  const ProjectedVertex v0 = t.v0, v1 = t.v1, v2 = t.v2;
  const float abs_area = t.abs_area;
  const bool depth_test = !(flags & HOST_MESH_MAT_NO_DEPTH_TEST);
  const bool depth_write = !(flags & HOST_MESH_MAT_NO_DEPTH_WRITE);
  const bool blend = (flags & HOST_MESH_MAT_BLEND) != 0, additive = (flags & HOST_MESH_MAT_ADDITIVE) != 0;
  const bool lerp = (flags & HOST_MESH_MAT_LERP) != 0;
  const bool mul1 = (flags & HOST_MESH_MAT_MUL_COLOUR1) != 0, mul2 = (flags & HOST_MESH_MAT_MUL_COLOUR2) != 0;
  const bool alpha1 = (flags & HOST_MESH_MAT_MUL_ALPHA1) != 0, alpha2 = (flags & HOST_MESH_MAT_MUL_ALPHA2) != 0;
  const bool alpha_test = (flags & HOST_MESH_MAT_ALPHA_TEST) != 0;
  const float c1[4] = {t.c1[0], t.c1[1], t.c1[2], t.c1[3]}, c2[4] = {t.c2[0], t.c2[1], t.c2[2], t.c2[3]};
  const float tint[4] = {t.tint[0], t.tint[1], t.tint[2], t.tint[3]};
  const ColourStage stage{lerp, mul1, mul2, alpha1, alpha2, c1, c2, tint};
  const HostMeshTexture* const texture = t.texture;
  const TexAxis axis_s = t.axis_s, axis_t = t.axis_t;

  // Edge-function terms that do not change along a row or a column; the
  // per-sample products are the same operations in the same order.
  const float dx12 = v2.gx - v1.gx, dy12 = v2.gy - v1.gy;
  const float dx20 = v0.gx - v2.gx, dy20 = v0.gy - v2.gy;
  const float dx01 = v1.gx - v0.gx, dy01 = v1.gy - v0.gy;
  const double inv12 = 1.0 / (double)dy12, inv20 = 1.0 / (double)dy20, inv01 = 1.0 / (double)dy01;
  const double span_base = 1e-3 + 1e-6 * ((double)W + 1.0);
  const double base12 = span_base + 1e-6 * fabs((double)v1.gx), base20 = span_base + 1e-6 * fabs((double)v2.gx),
               base01 = span_base + 1e-6 * fabs((double)v0.gx);

  for (int64_t j = t.by0; j <= t.by1; j++) {
    const float cy = (float)j + 0.5f;
    const float r0 = (cy - v1.gy) * dx12, r1 = (cy - v2.gy) * dx20, r2 = (cy - v0.gy) * dx01;
    // Columns that can pass all three edge tests; the exact per-sample test
    // below still decides, so the span only saves the samples outside it.
    int64_t lo = t.bx0, hi = t.bx1;
    if (!edge_span(r0, v1.gx, dy12, inv12, base12, &lo, &hi) || !edge_span(r1, v2.gx, dy20, inv20, base20, &lo, &hi) ||
        !edge_span(r2, v0.gx, dy01, inv01, base01, &lo, &hi))
      continue;
    const int64_t row = j * W;
    for (int64_t group = lo; group <= hi; group += 4) {
      // Four samples at a time: the same single-precision operations in the
      // same order as one sample at a time, lane by lane.
      // Below 2^23 every column and centre is exact in single precision, so
      // (float)group + (k + 0.5) equals (float)(group + k) + 0.5.
      const V4f cx = group + 3 < (1 << 23)
                         ? (float)group + V4f{0.5f, 1.5f, 2.5f, 3.5f}
                         : V4f{(float)group, (float)(group + 1), (float)(group + 2), (float)(group + 3)} + 0.5f;
      const V4f e0 = r0 - (cx - v1.gx) * dy12;
      const V4f e1 = r1 - (cx - v2.gx) * dy20;
      const V4f e2 = r2 - (cx - v0.gx) * dy01;
      const V4i inside = ~(e0 < 0.0f) & ~(e1 < 0.0f) & ~(e2 < 0.0f);
      if (!(inside[0] | inside[1] | inside[2] | inside[3])) continue;
      // Barycentric weights e / |A|, w, and depth z = 1 / w.
      const V4f b0 = e0 / abs_area, b1 = e1 / abs_area, b2 = e2 / abs_area;
      const V4f w = b0 * v0.w + b1 * v1.w + b2 * v2.w;
      const V4i pass = inside & (w > 0.0f);
      const V4f z = 1.0f / w;
      // Perspective-correct attributes: (b0 a0 + b1 a1 + b2 a2) x z.
      V4f s{}, tt{}, vr{}, vg{}, vb{}, va{};
      if constexpr (kTexture) {
        s = (b0 * v0.s + b1 * v1.s + b2 * v2.s) * z;
        tt = (b0 * v0.t + b1 * v1.t + b2 * v2.t) * z;
      }
      if constexpr (kVertexColour) {
        vr = (b0 * v0.r + b1 * v1.r + b2 * v2.r) * z;
        vg = (b0 * v0.g + b1 * v1.g + b2 * v2.g) * z;
        vb = (b0 * v0.b + b1 * v1.b + b2 * v2.b) * z;
        va = (b0 * v0.a + b1 * v1.a + b2 * v2.a) * z;
      }
      const int lanes = hi - group + 1 < 4 ? (int)(hi - group + 1) : 4;
      if constexpr (!kBlendAny) {
        // Opaque materials: the combine runs on all four lanes at once, each
        // lane taking the steps of the per-sample loop below in its order.
        V4i live = pass & (V4i{0, 1, 2, 3} < lanes);
        // Groups whose four samples lie inside the row are read and written
        // as a whole (lanes past the span are not live and keep their values).
        const bool whole = group + 3 < W;
        if (depth_test) {
          V4f stored;
          if (whole) {
            memcpy(&stored, depth + row + group, sizeof stored);
          } else {
            const float* d = depth + row + group;
            stored = V4f{d[0], lanes > 1 ? d[1] : 0.0f, lanes > 2 ? d[2] : 0.0f, 0.0f};
          }
          live &= ~(z > stored);
        }
        if (!(live[0] | live[1] | live[2] | live[3])) continue;
        V4f cr = V4f{} + 1.0f, cg = cr, cb = cr, ca = cr;
        if constexpr (kTexture) {
          if constexpr (!kBilinear) {
            const V4i si = floor4(s), ti = floor4(tt);
            // Built from four scalars (lane stores into a vector in memory would
            // stall the vector load that follows).
            const uint32_t w0 = live[0] ? fetch(texture, axis_s, axis_t, si[0], ti[0]) : 0;
            const uint32_t w1 = live[1] ? fetch(texture, axis_s, axis_t, si[1], ti[1]) : 0;
            const uint32_t w2 = live[2] ? fetch(texture, axis_s, axis_t, si[2], ti[2]) : 0;
            const uint32_t w3 = live[3] ? fetch(texture, axis_s, axis_t, si[3], ti[3]) : 0;
            cr = V4f{channel(w0, 16), channel(w1, 16), channel(w2, 16), channel(w3, 16)};
            cg = V4f{channel(w0, 8), channel(w1, 8), channel(w2, 8), channel(w3, 8)};
            cb = V4f{channel(w0, 0), channel(w1, 0), channel(w2, 0), channel(w3, 0)};
            ca = V4f{channel(w0, 24), channel(w1, 24), channel(w2, 24), channel(w3, 24)};
          } else {
            // One texel colour per lane, then turned into one vector per channel
            // (from registers: lane stores into a vector in memory would stall).
            const V4f t0 = live[0] ? bilinear_sample(texture, axis_s, axis_t, s[0], tt[0]) : V4f{};
            const V4f t1 = live[1] ? bilinear_sample(texture, axis_s, axis_t, s[1], tt[1]) : V4f{};
            const V4f t2 = live[2] ? bilinear_sample(texture, axis_s, axis_t, s[2], tt[2]) : V4f{};
            const V4f t3 = live[3] ? bilinear_sample(texture, axis_s, axis_t, s[3], tt[3]) : V4f{};
            cr = V4f{t0[0], t1[0], t2[0], t3[0]};
            cg = V4f{t0[1], t1[1], t2[1], t3[1]};
            cb = V4f{t0[2], t1[2], t2[2], t3[2]};
            ca = V4f{t0[3], t1[3], t2[3], t3[3]};
          }
        }
        if constexpr (kVertexColour) {
          cr *= vr;
          cg *= vg;
          cb *= vb;
          ca *= va;
        }
        stage.apply(cr, cg, cb, ca);
        ca = clamp01v(ca);
        if (alpha_test) live &= ~(ca < 0.5f);
        live &= ~(ca <= 0.0f);
        const V4i words = (V4i{} + (int32_t)0xFF000000) | to_bytes(cr) << 16 | to_bytes(cg) << 8 | to_bytes(cb);
        if (whole) {
          // Blend the new values into the old ones.
          const int64_t at = row + group;
          V4i old_words;
          memcpy(&old_words, colour + at, sizeof old_words);
          old_words = live ? words : old_words;
          memcpy(colour + at, &old_words, sizeof old_words);
          uint32_t cover;
          memcpy(&cover, coverage + at, 4);
          const uint32_t live_bytes = (uint32_t)(live[0] & 0xFF) | (uint32_t)(live[1] & 0xFF) << 8 |
                                      (uint32_t)(live[2] & 0xFF) << 16 | (uint32_t)(live[3] & 0xFF) << 24;
          cover = (cover & ~live_bytes) | (0x01010101u & live_bytes);
          memcpy(coverage + at, &cover, 4);
          if (depth_write) {
            V4f old_depth;
            memcpy(&old_depth, depth + at, sizeof old_depth);
            old_depth = live ? z : old_depth;
            memcpy(depth + at, &old_depth, sizeof old_depth);
          }
          continue;
        }
        for (int k = 0; k < lanes; k++) {
          if (!live[k]) continue;
          const int64_t at = row + group + k;
          colour[at] = (uint32_t)words[k];
          coverage[at] = 1;
          if (depth_write) depth[at] = z[k];
        }
        continue;
      }
      for (int k = 0; k < lanes; k++) {
        if (!pass[k]) continue;
        const int64_t at = row + group + k;
        const float zk = z[k];
        if (depth_test && zk > depth[at]) continue;

        float cr = 1.0f, cg = 1.0f, cb = 1.0f, ca = 1.0f;
        if constexpr (kTexture) {
          if constexpr (!kBilinear) {
            const uint32_t c = fetch(texture, axis_s, axis_t, (int32_t)floor_index(s[k]), (int32_t)floor_index(tt[k]));
            cr = channel(c, 16);
            cg = channel(c, 8);
            cb = channel(c, 0);
            ca = channel(c, 24);
          } else {
            const V4f value = bilinear_sample(texture, axis_s, axis_t, s[k], tt[k]);
            cr = value[0];
            cg = value[1];
            cb = value[2];
            ca = value[3];
          }
        }
        if constexpr (kVertexColour) {
          cr *= vr[k];
          cg *= vg[k];
          cb *= vb[k];
          ca *= va[k];
        }
        stage.apply(cr, cg, cb, ca);
        ca = clamp01(ca);
        if (alpha_test && ca < 0.5f) continue;
        if (!kBlendAny && ca <= 0.0f) continue;
        cr = clamp01(cr);
        cg = clamp01(cg);
        cb = clamp01(cb);

        bool store = true;
        uint32_t alpha = 255;
        if constexpr (kBlendAny) {
          const bool covered = coverage[at] != 0;
          if (additive && covered) {
            const uint32_t d = colour[at];
            cr = clamp01(cr * ca + channel(d, 16));
            cg = clamp01(cg * ca + channel(d, 8));
            cb = clamp01(cb * ca + channel(d, 0));
          } else if (blend && covered) {
            const uint32_t d = colour[at];
            const float dr = channel(d, 16), dg = channel(d, 8), db = channel(d, 0);
            cr = dr + (cr - dr) * ca;
            cg = dg + (cg - dg) * ca;
            cb = db + (cb - db) * ca;
          } else {
            alpha = to_byte(ca);
            store = alpha != 0;
          }
        }
        if (store) {
          colour[at] = pack(cr, cg, cb, alpha);
          coverage[at] = 1;
        }
        if (depth_write) depth[at] = zk;
      }
    }
  }
}

int32_t clamp_count(int64_t v) { return v > INT32_MAX ? INT32_MAX : (int32_t)v; }

}  // namespace

uint32_t texel(const HostMeshTexture* texture, int32_t s, int32_t t) {
  if (!texture || !texture->texels || texture->width == 0 || texture->height == 0) return 0;
  return fetch(texture, tex_axis(texture->width, texture->wrap_s, texture->mask_s),
               tex_axis(texture->height, texture->wrap_t, texture->mask_t), s, t);
}

void vertex_shade(const HostMeshDrawParams* params, uint32_t flags, const float m[12], const HostMeshVertex* v,
                  float* r, float* g, float* b, float* a) {
  if (!(flags & HOST_MESH_MAT_LIT)) {
    *r = kUnit.v[v->colour[0]];
    *g = kUnit.v[v->colour[1]];
    *b = kUnit.v[v->colour[2]];
  } else {
    const float nx = (float)v->normal[0] / 127.0f, ny = (float)v->normal[1] / 127.0f, nz = (float)v->normal[2] / 127.0f;
    const float tx = m[0] * nx + m[1] * ny + m[2] * nz;
    const float ty = m[4] * nx + m[5] * ny + m[6] * nz;
    const float tz = m[8] * nx + m[9] * ny + m[10] * nz;
    const float len = sqrtf(tx * tx + ty * ty + tz * tz);
    const float* l = params->light_dir;
    const float d = len > 1e-6f ? (tx * l[0] + ty * l[1] + tz * l[2]) / len : 0.0f;
    float value = (d > 0.0f ? d : 0.0f) * params->diffuse + params->ambient;
    if (value < 0.0f) value = 0.0f;
    if (value > 1.0f) value = 1.0f;
    *r = *g = *b = value;
  }
  *a = kUnit.v[v->colour[3]];
}

int clip_near(const ShadedVertex in[3], float near, ShadedVertex out[4]) {
  int n = 0;
  for (int k = 0; k < 3; k++) {
    const ShadedVertex& s = in[k];
    const ShadedVertex& e = in[(k + 1) % 3];
    const bool s_in = s.z >= near, e_in = e.z >= near;
    if (s_in) out[n++] = s;
    if (s_in != e_in) {
      const float u = (near - s.z) / (e.z - s.z);
      const float* sv = &s.x;
      const float* ev = &e.x;
      float* ov = &out[n].x;
      for (int c = 0; c < 9; c++) ov[c] = sv[c] + (ev[c] - sv[c]) * u;
      n++;
    }
  }
  return n;
}

void raster_triangle(const RasterContext* ctx, const HostMeshMaterial* material, const ProjectedVertex* p0,
                     const ProjectedVertex* p1, const ProjectedVertex* p2, HostMeshStats* stats) {
  const HostMeshDrawParams* params = ctx->params;
  const uint32_t flags = material->flags;
  const float area = (p1->gx - p0->gx) * (p2->gy - p0->gy) - (p2->gx - p0->gx) * (p1->gy - p0->gy);
  if (area == 0.0f || !finite_bits(area)) return;
  const bool reversed = (area < 0.0f) != (params->flip_winding != 0);
  if ((flags & HOST_MESH_MAT_CULL_CW) && !reversed) return;
  if ((flags & HOST_MESH_MAT_CULL_CCW) && reversed) return;
  if (area < 0.0f) {
    const ProjectedVertex* tmp = p1;
    p1 = p2;
    p2 = tmp;
  }

  const int64_t x0 = floor_index(min3(p0->gx, p1->gx, p2->gx));
  const int64_t x1 = ceil_index(max3(p0->gx, p1->gx, p2->gx));
  const int64_t y0 = floor_index(min3(p0->gy, p1->gy, p2->gy));
  const int64_t y1 = ceil_index(max3(p0->gy, p1->gy, p2->gy));
  TriSetup t;
  t.bx0 = x0 < 0 ? 0 : x0;
  t.bx1 = x1 > ctx->W - 1 ? ctx->W - 1 : x1;
  t.by0 = y0 < 0 ? 0 : y0;
  t.by1 = y1 > ctx->H - 1 ? ctx->H - 1 : y1;
  if (t.bx0 > t.bx1 || t.by0 > t.by1) return;
  stats->triangles_rasterized++;

  t.ctx = ctx;
  t.flags = flags;
  t.v0 = *p0;
  t.v1 = *p1;
  t.v2 = *p2;
  t.abs_area = fabsf(area);
  t.texture = nullptr;
  if ((flags & HOST_MESH_MAT_TEXTURE) && material->texture >= 0 &&
      (uint32_t)material->texture < params->mesh->texture_count) {
    t.texture = &params->mesh->textures[material->texture];
    t.axis_s = tex_axis(t.texture->width, t.texture->wrap_s, t.texture->mask_s);
    t.axis_t = tex_axis(t.texture->height, t.texture->wrap_t, t.texture->mask_t);
  }
  for (int c = 0; c < 4; c++) {
    t.c1[c] = kUnit.v[material->colour1[c]];
    t.c2[c] = kUnit.v[material->colour2[c]];
    t.tint[c] = params->tint[c];
  }
  const bool tex = t.texture != nullptr;
  const bool bilinear = tex && (flags & HOST_MESH_MAT_BILINEAR);
  const bool vertex_colour = (flags & HOST_MESH_MAT_VERTEX_COLOUR) != 0;
  const bool blend_any = (flags & (HOST_MESH_MAT_BLEND | HOST_MESH_MAT_ADDITIVE)) != 0;
  // One specialised loop per combination of the flags that shape it most.
  static void (*const kLoops[16])(const TriSetup&) = {
      raster_rows<false, false, false, false>, raster_rows<true, false, false, false>,
      raster_rows<false, true, false, false>,  raster_rows<true, true, false, false>,
      raster_rows<false, false, true, false>,  raster_rows<true, false, true, false>,
      raster_rows<false, true, true, false>,   raster_rows<true, true, true, false>,
      raster_rows<false, false, false, true>,  raster_rows<true, false, false, true>,
      raster_rows<false, true, false, true>,   raster_rows<true, true, false, true>,
      raster_rows<false, false, true, true>,   raster_rows<true, false, true, true>,
      raster_rows<false, true, true, true>,    raster_rows<true, true, true, true>,
  };
  kLoops[(tex ? 1 : 0) | (bilinear ? 2 : 0) | (vertex_colour ? 4 : 0) | (blend_any ? 8 : 0)](t);
}

}  // namespace host_mesh_internal

using namespace host_mesh_internal;

extern "C" int32_t host_mesh_draw(const HostMeshDrawParams* params) {
  if (!params || !params->mesh || !params->pixels || !params->project || params->width < 1 || params->height < 1 ||
      params->stride < (uint64_t)params->width * 4)
    return 0;
  const HostMesh* mesh = params->mesh;
  const int q = params->quality < 1 ? 1 : params->quality > 4 ? 4 : params->quality;

  HostMeshStats local_stats;
  HostMeshStats* stats = params->stats ? params->stats : &local_stats;
  memset(stats, 0, sizeof *stats);
  stats->min_x = stats->min_y = INT32_MAX;
  stats->max_x = stats->max_y = INT32_MIN;

  const uint64_t n_place = mesh->limb_count ? mesh->limb_count : 1;
  HostMeshLimbPlacement* placements = (HostMeshLimbPlacement*)calloc((size_t)n_place, sizeof(HostMeshLimbPlacement));
  if (!placements) return 0;
  place_limbs(params, placements);

  HostMeshDrawParams work = *params;
  const float* l = params->light_dir;
  const float light_len = sqrtf(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
  if (light_len > 1e-6f)
    for (float& c : work.light_dir) c /= light_len;

  int64_t clip_l = 0, clip_t = 0, clip_r = params->width, clip_b = params->height;
  if (params->clip_w > 0 && params->clip_h > 0) {
    clip_l = params->clip_x > 0 ? params->clip_x : 0;
    clip_t = params->clip_y > 0 ? params->clip_y : 0;
    const int64_t right = (int64_t)params->clip_x + params->clip_w, bottom = (int64_t)params->clip_y + params->clip_h;
    clip_r = right < params->width ? right : params->width;
    clip_b = bottom < params->height ? bottom : params->height;
  }
  if (clip_l >= clip_r || clip_t >= clip_b) {
    free(placements);
    return 0;
  }
  const float near = params->near > kMinNear ? params->near : kMinNear;

  // Screen extent of everything that will be drawn.
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  int64_t total = 0;
  auto widen = [&](const HostMeshDisplayList& dl, const float m[12]) {
    total += dl.count;
    for (uint32_t i = 0; i < dl.count; i++) {
      for (const HostMeshVertex& v : mesh->triangles[dl.first + i].v) {
        float pos[3];
        transform(m, v.x, v.y, v.z, pos);
        if (pos[2] < near) pos[2] = near;
        float sx = NAN, sy = NAN;
        params->project(params->project_user, pos[0], pos[1], pos[2], &sx, &sy);
        if (finite_bits(sx) && finite_bits(sy)) {
          min_x = fminf(min_x, sx);
          max_x = fmaxf(max_x, sx);
          min_y = fminf(min_y, sy);
          max_y = fmaxf(max_y, sy);
        }
      }
    }
  };
  for (uint32_t b = 0; b < mesh->limb_count; b++)
    if (placements[b].visible) widen(mesh->display_lists[placements[b].display_list], placements[b].matrix);
  const int n_instances =
      params->instances && params->instance_count >= 1
          ? (params->instance_count < HOST_MESH_MAX_INSTANCES ? params->instance_count : HOST_MESH_MAX_INSTANCES)
          : 0;
  auto instance_valid = [&](const HostMeshInstance& in) {
    return in.display_list >= 0 && (uint32_t)in.display_list < mesh->display_list_count;
  };
  for (int k = 0; k < n_instances; k++)
    if (instance_valid(params->instances[k]))
      widen(mesh->display_lists[params->instances[k].display_list], params->instances[k].matrix);
  stats->triangles_submitted = clamp_count(total);
  if (total == 0 || !finite_bits(min_x) || !finite_bits(min_y) || !finite_bits(max_x) || !finite_bits(max_y)) {
    free(placements);
    return 0;
  }

  // Work region: the extent plus one pixel before and two after, inside the clip.
  int64_t lo_x = floor_index(min_x) - 1, lo_y = floor_index(min_y) - 1;
  int64_t hi_x = ceil_index(max_x) + 2, hi_y = ceil_index(max_y) + 2;
  if (lo_x < clip_l) lo_x = clip_l;
  if (lo_y < clip_t) lo_y = clip_t;
  if (hi_x > clip_r) hi_x = clip_r;
  if (hi_y > clip_b) hi_y = clip_b;
  if (lo_x >= hi_x || lo_y >= hi_y) {
    free(placements);
    return 0;
  }
  const uint64_t grid_w = (uint64_t)(hi_x - lo_x) * q, grid_h = (uint64_t)(hi_y - lo_y) * q;
  if (grid_w > kMaxSamples || grid_h > kMaxSamples || grid_w * grid_h > kMaxSamples) {
    free(placements);
    return 0;
  }
  const size_t samples = (size_t)(grid_w * grid_h);
  // One block for the three buffers: depth, colour, coverage. One block of
  // the same size each draw is also what the allocator keeps ready best.
  uint8_t* block = (uint8_t*)malloc(samples * (sizeof(float) + sizeof(uint32_t) + 1));
  if (!block) {
    free(placements);
    return 0;
  }
  float* depth = (float*)(void*)block;
  uint32_t* colour = (uint32_t*)(void*)(block + samples * sizeof(float));
  uint8_t* coverage = block + samples * (sizeof(float) + sizeof(uint32_t));
  {
    const V4f far = V4f{} + INFINITY;
    size_t i = 0;
    for (; i + 4 <= samples; i += 4) memcpy(depth + i, &far, sizeof far);
    for (; i < samples; i++) depth[i] = INFINITY;
  }
  memset(colour, 0, samples * sizeof(uint32_t));
  memset(coverage, 0, samples);

  RasterContext ctx;
  ctx.params = &work;
  ctx.q = q;
  ctx.lo_x = (int)lo_x;
  ctx.lo_y = (int)lo_y;
  ctx.W = (int)grid_w;
  ctx.H = (int)grid_h;
  ctx.depth = depth;
  ctx.colour = colour;
  ctx.coverage = coverage;

  for (uint32_t b = 0; b < mesh->limb_count; b++) {
    const HostMeshLimbPlacement& p = placements[b];
    if (!p.visible) continue;
    stats->limbs_drawn++;
    const HostMeshDisplayList& dl = mesh->display_lists[p.display_list];
    for (uint32_t i = 0; i < dl.count; i++) draw_triangle(&ctx, mesh, mesh->triangles[dl.first + i], p.matrix, near, stats);
  }
  for (int k = 0; k < n_instances; k++) {
    const HostMeshInstance& in = params->instances[k];
    if (!instance_valid(in)) continue;
    HostMeshDrawParams instance_params = work;
    instance_params.tint[3] *= in.alpha;
    RasterContext instance_ctx = ctx;
    instance_ctx.params = &instance_params;
    const HostMeshDisplayList& dl = mesh->display_lists[in.display_list];
    for (uint32_t i = 0; i < dl.count; i++)
      draw_triangle(&instance_ctx, mesh, mesh->triangles[dl.first + i], in.matrix, near, stats);
  }

  int32_t written = 0;
  resolve(&ctx, (int)hi_x, (int)hi_y, stats, &written);
  stats->pixels_written = written;
  free(block);
  free(placements);
  return written;
}
