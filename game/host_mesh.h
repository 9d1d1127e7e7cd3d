// A small software 3D model facility: articulated, textured models shipped as
// one self-contained blob (magic "N64MESHB"), loaded and validated into an
// immutable HostMesh, posed through a hierarchy of limbs and drawn by a
// supersampling software rasterizer into 32-bit 0xAARRGGBB pixels. The builder
// assembles a model in memory and writes the same blob format.
//
// The facility has no global state, takes no locks and never prints: the
// loader and the builder report failures through static message texts. A
// loaded mesh is never modified, so any number of threads may place and draw
// it at once, each with its own parameters.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- blob format -------------------------------------------------------------

#define HOST_MESH_MAGIC "N64MESHB"
enum {
  HOST_MESH_VERSION = 1,
  HOST_MESH_HEADER_SIZE = 84,
  HOST_MESH_TEXTURE_RECORD = 12,
  HOST_MESH_MATERIAL_RECORD = 16,
  HOST_MESH_TRIANGLE_RECORD = 88,
  HOST_MESH_DISPLAY_LIST_RECORD = 40,
  HOST_MESH_LIMB_RECORD = 32,
  HOST_MESH_POSE_RECORD = 48,
  HOST_MESH_VERTEX_RECORD = 28,
  HOST_MESH_MAX_BLOB = 64 << 20,      // 67,108,864 bytes
  HOST_MESH_MAX_COUNT = 0x100000,     // per record kind
  HOST_MESH_MAX_TEXTURE_SIDE = 1024,
  HOST_MESH_MAX_MASK = 10,
  HOST_MESH_NAME_SIZE = 32,           // NUL-padded, at most 31 characters
};
#define HOST_MESH_MAX_COORD 1000000.0f

// Texture addressing along s or t.
enum { HOST_MESH_WRAP_REPEAT = 0, HOST_MESH_WRAP_MIRROR = 1, HOST_MESH_WRAP_CLAMP = 2 };

// Material flags; other bits are ignored.
enum {
  HOST_MESH_MAT_TEXTURE = 0x0001,        // sample the material's texture
  HOST_MESH_MAT_VERTEX_COLOUR = 0x0002,  // multiply by the interpolated vertex colour
  HOST_MESH_MAT_LIT = 0x0004,            // vertex RGB replaced by directional lighting of the normal
  HOST_MESH_MAT_MUL_COLOUR1 = 0x0008,
  HOST_MESH_MAT_MUL_ALPHA1 = 0x0010,
  HOST_MESH_MAT_MUL_COLOUR2 = 0x0020,
  HOST_MESH_MAT_MUL_ALPHA2 = 0x0040,
  HOST_MESH_MAT_BLEND = 0x0080,          // alpha-blend over what the sample holds
  HOST_MESH_MAT_ALPHA_TEST = 0x0100,     // discard samples with alpha below 0.5
  HOST_MESH_MAT_CULL_CW = 0x0200,        // discard triangles that are not reversed
  HOST_MESH_MAT_CULL_CCW = 0x0400,       // discard reversed triangles
  HOST_MESH_MAT_BILINEAR = 0x0800,
  HOST_MESH_MAT_NO_DEPTH_WRITE = 0x1000,
  HOST_MESH_MAT_NO_DEPTH_TEST = 0x2000,
  HOST_MESH_MAT_ADDITIVE = 0x4000,       // add to what the sample holds
  HOST_MESH_MAT_LERP = 0x8000,           // RGB = colour2 + (colour1 - colour2) x RGB
};

// ---- in-memory model -----------------------------------------------------------

typedef struct HostMeshTexture {
  uint16_t width;
  uint16_t height;
  uint8_t wrap_s;
  uint8_t wrap_t;
  uint8_t mask_s;  // 0: period = width; n > 0: period 2^n
  uint8_t mask_t;
  const uint32_t* texels;  // width x height words 0xAARRGGBB, rows top to bottom
} HostMeshTexture;

typedef struct HostMeshMaterial {
  uint32_t flags;
  int32_t texture;  // -1 for none
  uint8_t colour1[4];  // r, g, b, a
  uint8_t colour2[4];
} HostMeshMaterial;

// Natural alignment: colour follows normal directly (the blob has a pad byte
// between them).
typedef struct HostMeshVertex {
  float x, y, z;  // position in the limb's space
  float s, t;     // texture coordinates in texels
  int8_t normal[3];  // each divided by 127 when used
  uint8_t colour[4];  // r, g, b, a
} HostMeshVertex;

typedef struct HostMeshTriangle {
  uint32_t material;
  HostMeshVertex v[3];
} HostMeshTriangle;

typedef struct HostMeshDisplayList {
  char name[HOST_MESH_NAME_SIZE];  // byte 31 is always NUL
  uint32_t first;
  uint32_t count;
} HostMeshDisplayList;

typedef struct HostMeshLimb {
  int32_t parent;        // -1 for a root limb
  int32_t display_list;  // -1 for none
  float translation[3];  // relative to the parent
  float rotation[3];     // Euler angles in degrees, the rest rotation
} HostMeshLimb;

typedef struct HostMeshPose {
  char name[HOST_MESH_NAME_SIZE];
  float vector[3];         // kept with the pose; placement and drawing do not read it
  const float* rotations;  // limb_count x, y, z triples in degrees, in limb index order
} HostMeshPose;

typedef struct HostMesh {
  uint32_t texture_count;
  uint32_t material_count;
  uint32_t triangle_count;
  uint32_t display_list_count;
  uint32_t limb_count;
  uint32_t pose_count;
  const HostMeshTexture* textures;
  const HostMeshMaterial* materials;
  const HostMeshTriangle* triangles;
  const HostMeshDisplayList* display_lists;
  const HostMeshLimb* limbs;
  const HostMeshPose* poses;
  const uint32_t* limb_order;  // every parent before its children
  float model_scale;           // kept for callers; placement, bounds and drawing ignore it
  float bounds_min[3];         // axis-aligned bounds at rest in the model's space
  float bounds_max[3];
  // Owned storage behind the arrays above; released by host_mesh_free.
  uint8_t* blob;
  uint64_t blob_size;
  uint32_t* texel_words;
  uint64_t texel_word_count;
  float* rotation_floats;  // complete triples only
  uint64_t rotation_triple_count;
} HostMesh;

// ---- draw parameters --------------------------------------------------------------

// Maps a view-space point to continuous output-pixel coordinates: pixel (i, j)
// covers [i, i+1) x [j, j+1), rows counted downward.
typedef void (*HostMeshProjectFn)(void* user, float x, float y, float z, float* out_sx, float* out_sy);
// Per-limb override of one placement: may change the display list, translation
// and rotation (degrees) copies; returns 0 to hide the limb.
typedef int (*HostMeshLimbFn)(void* user, uint32_t limb, int32_t* display_list, float translation[3],
                              float rotation[3]);

typedef struct HostMeshInstance {
  int32_t display_list;
  float matrix[12];  // row-major 3x4, model to view space
  float alpha;       // multiplies the tint alpha for this instance
} HostMeshInstance;

typedef struct HostMeshStats {
  int32_t limbs_drawn;
  int32_t triangles_submitted;
  int32_t triangles_rasterized;
  int32_t pixels_written;
  int32_t min_x;
  int32_t min_y;
  int32_t max_x;
  int32_t max_y;
} HostMeshStats;

enum { HOST_MESH_MAX_INSTANCES = 8 };

typedef struct HostMeshDrawParams {
  const HostMesh* mesh;
  int32_t pose;    // outside 0..pose_count-1 the limbs' rest rotations are used
  float root[12];  // row-major 3x4, model space to view space (z = depth, larger is farther)
  HostMeshProjectFn project;
  void* project_user;
  float near;  // near-plane distance; drawing uses max(near, 0.001)
  HostMeshLimbFn limb_fn;
  void* limb_user;
  uint32_t* pixels;  // 0xAARRGGBB
  uint64_t stride;   // row pitch in bytes, at least width x 4
  int32_t width;
  int32_t height;
  int32_t clip_x;  // used only when clip_w and clip_h are both positive
  int32_t clip_y;
  int32_t clip_w;
  int32_t clip_h;
  int32_t quality;  // samples per pixel along each axis, clamped to 1..4
  int32_t flip_winding;
  float light_dir[3];  // view space
  float ambient;
  float diffuse;
  float tint[4];  // r, g, b, a multipliers
  int32_t black_is_transparent;  // pixels whose word is exactly 0 take the model's colour unblended
  const HostMeshInstance* instances;
  int32_t instance_count;  // at most 8 are used
  HostMeshStats* stats;    // optional
} HostMeshDrawParams;

// One limb's placement, indexed by limb index.
typedef struct HostMeshLimbPlacement {
  float matrix[12];  // row-major 3x4, limb space to view space
  int32_t display_list;  // after the limb callback; -1 for none
  int32_t visible;
} HostMeshLimbPlacement;

// ---- loader and queries -----------------------------------------------------------

// Validates and copies a blob (the caller may release its buffer at once). On
// success *error (when given) is null; on failure it is one of the static
// "host_mesh: ..." messages and null is returned.
HostMesh* host_mesh_load(const void* blob, uint64_t size, const char** error);
void host_mesh_free(HostMesh* mesh);
// Index of the first display list (pose) whose name equals `name` over at most
// 32 characters; -1 when none matches or either argument is null.
int32_t host_mesh_find_display_list(const HostMesh* mesh, const char* name);
int32_t host_mesh_find_pose(const HostMesh* mesh, const char* name);
// 1 and the per-axis extremes of the list's vertices in the limb's own space;
// 0 for a null mesh, a bad index or an empty list. Null outputs are skipped.
int host_mesh_display_list_bounds(const HostMesh* mesh, int32_t index, float out_min[3], float out_max[3]);
// out row i = rotation row i x scale followed by translation[i] (0 without one).
void host_mesh_matrix_compose(float out[12], const float rotation[9], float scale, const float translation[3]);
void host_mesh_draw_params_init(HostMeshDrawParams* params);
// 1 and the view-space origin of a limb placed exactly as drawing would; 0 for
// bad arguments or a failed allocation.
int host_mesh_limb_origin(const HostMeshDrawParams* params, int32_t limb, float out[3]);
// Places every limb of params->mesh into `out` (limb_count entries).
void place_limbs(const HostMeshDrawParams* params, HostMeshLimbPlacement* out);
// The loader's bounds step: 1 with the rest bounds when some visible limb has
// triangles, else 0.
int host_mesh_internal_bind_bounds(const HostMesh* mesh, float out_min[3], float out_max[3]);

// ---- rasterizer -------------------------------------------------------------------

// Draws the posed mesh and its instances into params->pixels, compositing over
// what the image holds. Returns the number of output pixels written; 0 when
// the parameters are unusable, nothing is visible or memory runs out.
int32_t host_mesh_draw(const HostMeshDrawParams* params);

// ---- builder ----------------------------------------------------------------------

typedef struct HostMeshBuilder HostMeshBuilder;

HostMeshBuilder* host_mesh_builder_create(void);
void host_mesh_builder_destroy(HostMeshBuilder* builder);
// Index of the texture, reusing an identical one; -1 for a size of 0 or above
// 1024, or null texels.
int32_t host_mesh_builder_add_texture(HostMeshBuilder* builder, uint16_t width, uint16_t height, uint8_t wrap_s,
                                      uint8_t wrap_t, uint8_t mask_s, uint8_t mask_t, const uint32_t* texels);
// Index of the material, reusing an identical one; a missing colour is opaque
// white. Without HOST_MESH_MAT_TEXTURE the texture is stored as -1.
int32_t host_mesh_builder_add_material(HostMeshBuilder* builder, uint32_t flags, int32_t texture,
                                       const uint8_t colour1[4], const uint8_t colour2[4]);
// Starts a new current display list; -1 for a null, empty or taken name.
int32_t host_mesh_builder_begin_display_list(HostMeshBuilder* builder, const char* name);
// Appends one triangle to the current display list; 1 or 0.
int host_mesh_builder_add_triangle(HostMeshBuilder* builder, uint32_t material, const HostMeshVertex vertices[3]);
// Null translation or rotation counts as (0, 0, 0). The parent is checked by finish.
int32_t host_mesh_builder_add_limb(HostMeshBuilder* builder, int32_t parent, int32_t display_list,
                                   const float translation[3], const float rotation[3]);
// Appends limb_count x, y, z rotation triples; a null vector counts as (0, 0, 0).
int32_t host_mesh_builder_add_pose(HostMeshBuilder* builder, const char* name, const float vector[3],
                                   const float* rotations, uint32_t limb_count);
void host_mesh_builder_set_model_scale(HostMeshBuilder* builder, float scale);
uint32_t host_mesh_builder_texture_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_material_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_triangle_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_display_list_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_limb_count(const HostMeshBuilder* builder);
// Writes the blob (malloc'd; the caller frees it). 1 on success; on failure 0
// and *error (when given) one of the static "builder: ..." messages.
int host_mesh_builder_finish(const HostMeshBuilder* builder, uint8_t** out_blob, uint64_t* out_size,
                             const char** error);

#ifdef __cplusplus
}
#endif
