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

// floor or ceil of a float as an integer within +-2^30 (NaN counts as 0).
int64_t to_index(float v) {
  if (!(v == v)) return 0;
  if (v < -1073741824.0f) return -1073741824;
  if (v > 1073741824.0f) return 1073741824;
  return (int64_t)v;
}
int64_t floor_index(float v) { return to_index(floorf(v)); }
int64_t ceil_index(float v) { return to_index(ceilf(v)); }

// 0..1, a NaN counting as 0.
float clamp01(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

uint32_t to_byte(float v) { return (uint32_t)(clamp01(v) * 255.0f + 0.5f); }

uint32_t pack(float r, float g, float b, uint32_t alpha) {
  return alpha << 24 | to_byte(r) << 16 | to_byte(g) << 8 | to_byte(b);
}

uint32_t wrap_index(int32_t s, uint32_t size, uint8_t mode, uint8_t mask) {
  if (mode == HOST_MESH_WRAP_CLAMP) return s < 0 ? 0 : (uint32_t)s >= size ? size - 1 : (uint32_t)s;
  const int64_t period = mask > 0 ? (int64_t)1 << (mask > 30 ? 30 : mask) : (int64_t)size;
  int64_t index;
  if (mode == HOST_MESH_WRAP_MIRROR) {
    const int64_t twice = 2 * period;
    const int64_t m = ((int64_t)s % twice + twice) % twice;
    index = m < period ? m : twice - 1 - m;
  } else {
    index = ((int64_t)s % period + period) % period;
  }
  return index > (int64_t)size - 1 ? size - 1 : (uint32_t)index;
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

float channel(uint32_t word, int shift) { return (float)((word >> shift) & 0xFF) / 255.0f; }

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

void resolve(const RasterContext* ctx, int hi_x, int hi_y, HostMeshStats* stats, int32_t* written) {
  const HostMeshDrawParams* p = ctx->params;
  const int q = ctx->q;
  const float inv_q2 = 1.0f / (float)(q * q);
  for (int y = ctx->lo_y; y < hi_y; y++) {
    for (int x = ctx->lo_x; x < hi_x; x++) {
      float sum_a = 0.0f, sum_r = 0.0f, sum_g = 0.0f, sum_b = 0.0f;
      bool any = false;
      const int64_t row0 = (int64_t)(y - ctx->lo_y) * q, col0 = (int64_t)(x - ctx->lo_x) * q;
      for (int j = 0; j < q; j++) {
        const int64_t base = (row0 + j) * ctx->W + col0;
        for (int i = 0; i < q; i++) {
          if (ctx->coverage[base + i] != 1) continue;
          const uint32_t c = ctx->colour[base + i];
          const float a = (float)(c >> 24) / 255.0f;
          any = true;
          sum_a += a;
          sum_r += channel(c, 16) * a;
          sum_g += channel(c, 8) * a;
          sum_b += channel(c, 0) * a;
        }
      }
      if (!any || sum_a <= 0.0f) continue;
      const float r = sum_r / sum_a, g = sum_g / sum_a, b = sum_b / sum_a;
      const float cov = sum_a * inv_q2;
      const uint32_t old = load_pixel(p, x, y);
      uint32_t word;
      if (p->black_is_transparent && old == 0) {
        if (cov < 0.5f) continue;
        word = pack(r, g, b, 255);
      } else {
        const float dr = channel(old, 16), dg = channel(old, 8), db = channel(old, 0);
        word = pack((r - dr) * cov + dr, (g - dg) * cov + dg, (b - db) * cov + db, 255);
      }
      store_pixel(p, x, y, word);
      (*written)++;
      if (x < stats->min_x) stats->min_x = x;
      if (y < stats->min_y) stats->min_y = y;
      if (x > stats->max_x) stats->max_x = x;
      if (y > stats->max_y) stats->max_y = y;
    }
  }
}

int32_t clamp_count(int64_t v) { return v > INT32_MAX ? INT32_MAX : (int32_t)v; }

}  // namespace

uint32_t texel(const HostMeshTexture* texture, int32_t s, int32_t t) {
  if (!texture || !texture->texels || texture->width == 0 || texture->height == 0) return 0;
  const uint32_t si = wrap_index(s, texture->width, texture->wrap_s, texture->mask_s);
  const uint32_t ti = wrap_index(t, texture->height, texture->wrap_t, texture->mask_t);
  return texture->texels[(uint64_t)ti * texture->width + si];
}

void vertex_shade(const HostMeshDrawParams* params, uint32_t flags, const float m[12], const HostMeshVertex* v,
                  float* r, float* g, float* b, float* a) {
  if (!(flags & HOST_MESH_MAT_LIT)) {
    *r = (float)v->colour[0] / 255.0f;
    *g = (float)v->colour[1] / 255.0f;
    *b = (float)v->colour[2] / 255.0f;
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
  *a = (float)v->colour[3] / 255.0f;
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
  const float abs_area = fabsf(area);

  const int64_t x0 = floor_index(fminf(p0->gx, fminf(p1->gx, p2->gx)));
  const int64_t x1 = ceil_index(fmaxf(p0->gx, fmaxf(p1->gx, p2->gx)));
  const int64_t y0 = floor_index(fminf(p0->gy, fminf(p1->gy, p2->gy)));
  const int64_t y1 = ceil_index(fmaxf(p0->gy, fmaxf(p1->gy, p2->gy)));
  const int64_t bx0 = x0 < 0 ? 0 : x0, bx1 = x1 > ctx->W - 1 ? ctx->W - 1 : x1;
  const int64_t by0 = y0 < 0 ? 0 : y0, by1 = y1 > ctx->H - 1 ? ctx->H - 1 : y1;
  if (bx0 > bx1 || by0 > by1) return;
  stats->triangles_rasterized++;

  const HostMeshTexture* texture = nullptr;
  if ((flags & HOST_MESH_MAT_TEXTURE) && material->texture >= 0 &&
      (uint32_t)material->texture < params->mesh->texture_count)
    texture = &params->mesh->textures[material->texture];
  const bool bilinear = (flags & HOST_MESH_MAT_BILINEAR) != 0;
  const bool vertex_colour = (flags & HOST_MESH_MAT_VERTEX_COLOUR) != 0;
  const bool blend = (flags & HOST_MESH_MAT_BLEND) != 0, additive = (flags & HOST_MESH_MAT_ADDITIVE) != 0;
  const float c1[4] = {material->colour1[0] / 255.0f, material->colour1[1] / 255.0f, material->colour1[2] / 255.0f,
                       material->colour1[3] / 255.0f};
  const float c2[4] = {material->colour2[0] / 255.0f, material->colour2[1] / 255.0f, material->colour2[2] / 255.0f,
                       material->colour2[3] / 255.0f};
  const float* tint = params->tint;

  // Edge-function terms that do not change along a row or a column; the
  // per-sample products are the same operations in the same order.
  const float dx12 = p2->gx - p1->gx, dy12 = p2->gy - p1->gy;
  const float dx20 = p0->gx - p2->gx, dy20 = p0->gy - p2->gy;
  const float dx01 = p1->gx - p0->gx, dy01 = p1->gy - p0->gy;

  for (int64_t j = by0; j <= by1; j++) {
    const float cy = (float)j + 0.5f;
    const float r0 = (cy - p1->gy) * dx12, r1 = (cy - p2->gy) * dx20, r2 = (cy - p0->gy) * dx01;
    const int64_t row = j * ctx->W;
    for (int64_t i = bx0; i <= bx1; i++) {
      const float cx = (float)i + 0.5f;
      const float e0 = r0 - (cx - p1->gx) * dy12;
      if (e0 < 0.0f) continue;
      const float e1 = r1 - (cx - p2->gx) * dy20;
      if (e1 < 0.0f) continue;
      const float e2 = r2 - (cx - p0->gx) * dy01;
      if (e2 < 0.0f) continue;
      const float b0 = e0 / abs_area, b1 = e1 / abs_area, b2 = e2 / abs_area;
      const float w = b0 * p0->w + b1 * p1->w + b2 * p2->w;
      if (!(w > 0.0f)) continue;
      const float z = 1.0f / w;
      const int64_t at = row + i;
      if (!(flags & HOST_MESH_MAT_NO_DEPTH_TEST) && z > ctx->depth[at]) continue;

      float cr = 1.0f, cg = 1.0f, cb = 1.0f, ca = 1.0f;
      if (texture) {
        const float s = (b0 * p0->s + b1 * p1->s + b2 * p2->s) * z;
        const float t = (b0 * p0->t + b1 * p1->t + b2 * p2->t) * z;
        if (!bilinear) {
          const uint32_t c = texel(texture, (int32_t)floor_index(s), (int32_t)floor_index(t));
          cr = channel(c, 16);
          cg = channel(c, 8);
          cb = channel(c, 0);
          ca = channel(c, 24);
        } else {
          const float sp = s - 0.5f, tp = t - 0.5f;
          const float fi = floorf(sp), fj = floorf(tp);
          const float fs = sp - fi, ft = tp - fj;
          const int32_t i0 = (int32_t)to_index(fi), j0 = (int32_t)to_index(fj);
          const uint32_t c00 = texel(texture, i0, j0), c10 = texel(texture, i0 + 1, j0);
          const uint32_t c01 = texel(texture, i0, j0 + 1), c11 = texel(texture, i0 + 1, j0 + 1);
          float out[4];
          const int shifts[4] = {16, 8, 0, 24};
          for (int c = 0; c < 4; c++) {
            const float v00 = (float)((c00 >> shifts[c]) & 0xFF), v10 = (float)((c10 >> shifts[c]) & 0xFF);
            const float v01 = (float)((c01 >> shifts[c]) & 0xFF), v11 = (float)((c11 >> shifts[c]) & 0xFF);
            const float top = v00 + (v10 - v00) * fs, bottom = v01 + (v11 - v01) * fs;
            out[c] = (top + (bottom - top) * ft) / 255.0f;
          }
          cr = out[0];
          cg = out[1];
          cb = out[2];
          ca = out[3];
        }
      }
      if (vertex_colour) {
        cr *= (b0 * p0->r + b1 * p1->r + b2 * p2->r) * z;
        cg *= (b0 * p0->g + b1 * p1->g + b2 * p2->g) * z;
        cb *= (b0 * p0->b + b1 * p1->b + b2 * p2->b) * z;
        ca *= (b0 * p0->a + b1 * p1->a + b2 * p2->a) * z;
      }
      if (flags & HOST_MESH_MAT_LERP) {
        cr = c2[0] + (c1[0] - c2[0]) * cr;
        cg = c2[1] + (c1[1] - c2[1]) * cg;
        cb = c2[2] + (c1[2] - c2[2]) * cb;
      } else {
        if (flags & HOST_MESH_MAT_MUL_COLOUR1) {
          cr *= c1[0];
          cg *= c1[1];
          cb *= c1[2];
        }
        if (flags & HOST_MESH_MAT_MUL_COLOUR2) {
          cr *= c2[0];
          cg *= c2[1];
          cb *= c2[2];
        }
      }
      if (flags & HOST_MESH_MAT_MUL_ALPHA1) ca *= c1[3];
      if (flags & HOST_MESH_MAT_MUL_ALPHA2) ca *= c2[3];
      cr *= tint[0];
      cg *= tint[1];
      cb *= tint[2];
      ca = clamp01(ca * tint[3]);
      if ((flags & HOST_MESH_MAT_ALPHA_TEST) && ca < 0.5f) continue;
      if (!blend && !additive && ca <= 0.0f) continue;
      cr = clamp01(cr);
      cg = clamp01(cg);
      cb = clamp01(cb);

      const bool covered = ctx->coverage[at] != 0;
      bool store = true;
      uint32_t alpha = 255;
      if (additive && covered) {
        const uint32_t d = ctx->colour[at];
        cr = clamp01(cr * ca + channel(d, 16));
        cg = clamp01(cg * ca + channel(d, 8));
        cb = clamp01(cb * ca + channel(d, 0));
      } else if (blend && covered) {
        const uint32_t d = ctx->colour[at];
        const float dr = channel(d, 16), dg = channel(d, 8), db = channel(d, 0);
        cr = dr + (cr - dr) * ca;
        cg = dg + (cg - dg) * ca;
        cb = db + (cb - db) * ca;
      } else if (blend || additive) {
        alpha = to_byte(ca);
        store = alpha != 0;
      }
      if (store) {
        ctx->colour[at] = pack(cr, cg, cb, alpha);
        ctx->coverage[at] = 1;
      }
      if (!(flags & HOST_MESH_MAT_NO_DEPTH_WRITE)) ctx->depth[at] = z;
    }
  }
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
  float* depth = (float*)malloc(samples * sizeof(float));
  uint32_t* colour = (uint32_t*)calloc(samples, sizeof(uint32_t));
  uint8_t* coverage = (uint8_t*)calloc(samples, 1);
  if (!depth || !colour || !coverage) {
    free(depth);
    free(colour);
    free(coverage);
    free(placements);
    return 0;
  }
  for (size_t i = 0; i < samples; i++) depth[i] = INFINITY;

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
  free(depth);
  free(colour);
  free(coverage);
  free(placements);
  return written;
}
