// The mesh builder: an append-only model in memory, written out as a blob that
// host_mesh_load reads. Textures and materials are deduplicated; triangles go
// to the current display list; finish lays the sections out back to back.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "game/host_mesh.h"

namespace {

// Static storage: a caller may keep the pointer from *error and must not free it.
const char kErrArgs[] = "builder: bad arguments";
const char kErrConstruction[] = "builder: out of memory during construction";
const char kErrEmpty[] = "builder: empty mesh";
const char kErrParent[] = "builder: limb parent out of range";
const char kErrPose[] = "builder: pose limb count mismatch";
const char kErrMemory[] = "builder: out of memory";
const char kErrSize[] = "builder: size";

// Counted in elements for the model arrays, while the next constant is in bytes.
constexpr uint64_t kInitialCapacity = 16;
constexpr uint64_t kInitialOutput = 4096;

// The record types hold indexes instead of pointers, so they stay valid when an array moves.
// finish writes them field by field, so their memory layout and padding never reach the blob.
struct TextureRec {
  uint16_t width, height;
  uint8_t wrap_s, wrap_t, mask_s, mask_t;
  // Position of the first texel in the shared texel array, in 32-bit words, not bytes.
  uint32_t texel_index;
};
struct MaterialRec {
  uint32_t flags;
  int32_t texture;
  uint8_t colour1[4], colour2[4];
};
struct TriangleRec {
  uint32_t material;
  HostMeshVertex v[3];
};
struct DisplayListRec {
  char name[HOST_MESH_NAME_SIZE];
  // The list owns triangles first to first + count - 1.
  uint32_t first, count;
};
struct LimbRec {
  // The parent may name a limb that has not been added yet; the display list must already exist.
  int32_t parent, display_list;
  float translation[3], rotation[3];
};
struct PoseRec {
  char name[HOST_MESH_NAME_SIZE];
  float vector[3];
  // Counted in floats, not in triples.
  uint32_t rotation_index;
  uint32_t limb_count;  // only for finish's check
};

// Elements are moved by realloc and never constructed or destroyed, so T must be trivially
// copyable. Nothing is released automatically; host_mesh_builder_destroy frees each block.
template <typename T>
struct Array {
  T* data = nullptr;
  uint32_t count = 0;
  uint64_t capacity = 0;
};

// Makes room for `need` elements: capacity 16 on first use, doubling until it
// fits. Counts stay within 32 bits, as the blob stores them.
template <typename T>
bool reserve(Array<T>& a, uint64_t need, int32_t* oom) {
  // Growing may move the block, so take references to elements only after this returns. A first
  // request for 40 elements goes 16, 32, 64.
  if (need <= a.capacity) return true;
  uint64_t cap = a.capacity ? a.capacity : kInitialCapacity;
  while (cap < need) cap *= 2;
  T* p = nullptr;
  // The result goes to p first because a failed realloc leaves the old block allocated; a.data
  // must keep pointing at it so that it can still be used and freed.
  if (need <= UINT32_MAX && cap <= SIZE_MAX / sizeof(T)) p = (T*)realloc(a.data, (size_t)(cap * sizeof(T)));
  if (!p) {
    *oom = 1;
    return false;
  }
  a.data = p;
  a.capacity = cap;
  return true;
}

// The name cut to 31 characters in a NUL-filled field.
void cut_name(char out[HOST_MESH_NAME_SIZE], const char* name) {
  // Clearing the whole field keeps byte 31 NUL and stops leftover stack bytes from being written
  // into the blob.
  memset(out, 0, HOST_MESH_NAME_SIZE);
  for (int i = 0; i < HOST_MESH_NAME_SIZE - 1 && name[i]; i++) out[i] = name[i];
}

// The output buffer of finish.
struct Out {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;
  // Once set it stays set.
  bool failed = false;
};

// Does nothing after a failure, which lets finish issue its writes without testing each one and
// check the flag once at the end.
void out_bytes(Out* out, const void* bytes, uint64_t n) {
  if (out->failed) return;
  if (out->size + n > out->capacity) {
    uint64_t cap = out->capacity ? out->capacity : kInitialOutput;
    while (cap < out->size + n) cap *= 2;
    // On failure out->data still holds the old block, which finish then frees.
    uint8_t* p = cap <= SIZE_MAX ? (uint8_t*)realloc(out->data, (size_t)cap) : nullptr;
    if (!p) {
      out->failed = true;
      return;
    }
    out->data = p;
    out->capacity = cap;
  }
  memcpy(out->data + out->size, bytes, (size_t)n);
  out->size += n;
}

void out_u32(Out* out, uint32_t v) {
  // Shifts fix the byte order as little-endian on any host: 0x01020304 is stored as 04 03 02 01.
  const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  out_bytes(out, b, 4);
}

void out_f32(Out* out, float v) {
  uint32_t bits;
  // Copies the bit pattern unchanged, so 1.0f becomes 0x3F800000 and is stored as 00 00 80 3F.
  memcpy(&bits, &v, 4);
  out_u32(out, bits);
}

void out_u16(Out* out, uint16_t v) {
  const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
  out_bytes(out, b, 2);
}

}  // namespace

// Everything is append-only: an index handed out by an add function stays valid for the builder's
// life. texels and rotations are pools shared by all textures and all poses.
struct HostMeshBuilder {
  Array<TextureRec> textures;
  Array<MaterialRec> materials;
  Array<TriangleRec> triangles;
  Array<DisplayListRec> display_lists;
  Array<LimbRec> limbs;
  Array<PoseRec> poses;
  Array<uint32_t> texels;
  Array<float> rotations;
  // -1 until the first list begins; triangles are refused until then.
  int32_t current_list = -1;
  float model_scale = 1.0f;
  // Set by reserve and never cleared, so one failed allocation makes every later finish fail
  // instead of writing a model with pieces missing.
  int32_t out_of_memory = 0;
};

extern "C" {

HostMeshBuilder* host_mesh_builder_create(void) {
  // The nothrow form returns null when memory runs out, so no exception crosses the C interface.
  return new (std::nothrow) HostMeshBuilder();
}

void host_mesh_builder_destroy(HostMeshBuilder* b) {
  if (!b) return;
  free(b->textures.data);
  free(b->materials.data);
  free(b->triangles.data);
  free(b->display_lists.data);
  free(b->limbs.data);
  free(b->poses.data);
  free(b->texels.data);
  free(b->rotations.data);
  delete b;
}

int32_t host_mesh_builder_add_texture(HostMeshBuilder* b, uint16_t width, uint16_t height, uint8_t wrap_s,
                                      uint8_t wrap_t, uint8_t mask_s, uint8_t mask_t, const uint32_t* texels) {
  if (!b || width == 0 || height == 0 || width > HOST_MESH_MAX_TEXTURE_SIDE || height > HOST_MESH_MAX_TEXTURE_SIDE ||
      !texels)
    return -1;
  const uint64_t words = (uint64_t)width * height;
  // Addressing modes are part of the identity: the same image with another wrap or mask becomes a
  // second texture. Sizes are compared first, so memcmp never reads past the stored texels.
  for (uint32_t i = 0; i < b->textures.count; i++) {
    const TextureRec& t = b->textures.data[i];
    if (t.width == width && t.height == height && t.wrap_s == wrap_s && t.wrap_t == wrap_t && t.mask_s == mask_s &&
        t.mask_t == mask_t && memcmp(b->texels.data + t.texel_index, texels, (size_t)words * 4) == 0)
      return (int32_t)i;
  }
  // Both arrays are enlarged before either is written; if the second request fails, the counts are
  // unchanged and the existing textures stay intact.
  if (!reserve(b->texels, b->texels.count + words, &b->out_of_memory) ||
      !reserve(b->textures, (uint64_t)b->textures.count + 1, &b->out_of_memory))
    return -1;
  TextureRec& t = b->textures.data[b->textures.count];
  // The texel index is the pool size before this texture is added: a 32x32 texture followed by a
  // 16x16 one get 0 and 1024.
  t = TextureRec{width, height, wrap_s, wrap_t, mask_s, mask_t, b->texels.count};
  memcpy(b->texels.data + b->texels.count, texels, (size_t)words * 4);
  // The cast loses nothing, because reserve refuses totals above 32 bits.
  b->texels.count += (uint32_t)words;
  return (int32_t)b->textures.count++;
}

int32_t host_mesh_builder_add_material(HostMeshBuilder* b, uint32_t flags, int32_t texture, const uint8_t colour1[4],
                                       const uint8_t colour2[4]) {
  if (!b) return -1;
  MaterialRec m;
  m.flags = flags;
  // Without the flag the argument is ignored, so materials that differ only in an unused texture
  // are merged.
  if (flags & HOST_MESH_MAT_TEXTURE) {
    // The texture must have been added before the material that uses it.
    if (texture < 0 || (uint32_t)texture >= b->textures.count) return -1;
    m.texture = texture;
  } else {
    m.texture = -1;
  }
  static const uint8_t kWhite[4] = {255, 255, 255, 255};
  // Defaults are filled in before the search, so a null colour matches an explicit opaque white.
  memcpy(m.colour1, colour1 ? colour1 : kWhite, 4);
  memcpy(m.colour2, colour2 ? colour2 : kWhite, 4);
  for (uint32_t i = 0; i < b->materials.count; i++) {
    const MaterialRec& o = b->materials.data[i];
    if (o.flags == m.flags && o.texture == m.texture && memcmp(o.colour1, m.colour1, 4) == 0 &&
        memcmp(o.colour2, m.colour2, 4) == 0)
      return (int32_t)i;
  }
  if (!reserve(b->materials, (uint64_t)b->materials.count + 1, &b->out_of_memory)) return -1;
  b->materials.data[b->materials.count] = m;
  return (int32_t)b->materials.count++;
}

int32_t host_mesh_builder_begin_display_list(HostMeshBuilder* b, const char* name) {
  if (!b || !name || !name[0]) return -1;
  DisplayListRec d;
  // Cut before comparing: two names that share their first 31 characters count as the same, and
  // the second is refused.
  cut_name(d.name, name);
  for (uint32_t i = 0; i < b->display_lists.count; i++)
    if (strncmp(b->display_lists.data[i].name, d.name, HOST_MESH_NAME_SIZE) == 0) return -1;
  if (!reserve(b->display_lists, (uint64_t)b->display_lists.count + 1, &b->out_of_memory)) return -1;
  // Triangles are only ever appended to the newest list, so each list is one unbroken run. If the
  // first list received 12 triangles, the second starts at 12 and the first can no longer grow.
  d.first = b->triangles.count;
  d.count = 0;
  b->display_lists.data[b->display_lists.count] = d;
  // Changed only on success. After a refused name the previous list stays current, so a caller
  // that ignores the -1 would add triangles to that one.
  b->current_list = (int32_t)b->display_lists.count;
  return (int32_t)b->display_lists.count++;
}

int host_mesh_builder_add_triangle(HostMeshBuilder* b, uint32_t material, const HostMeshVertex vertices[3]) {
  if (!b || !vertices || b->current_list < 0 || material >= b->materials.count) return 0;
  if (!reserve(b->triangles, (uint64_t)b->triangles.count + 1, &b->out_of_memory)) return 0;
  // The count is raised only after reserve succeeded, and the list's own count follows below; the
  // two must move together or the runs no longer match the triangle array.
  TriangleRec& t = b->triangles.data[b->triangles.count++];
  t.material = material;
  memcpy(t.v, vertices, sizeof t.v);
  b->display_lists.data[b->current_list].count++;
  return 1;
}

int32_t host_mesh_builder_add_limb(HostMeshBuilder* b, int32_t parent, int32_t display_list,
                                   const float translation[3], const float rotation[3]) {
  // The 64-bit comparison keeps -1, meaning no list, from turning into a large unsigned number.
  if (!b || display_list < -1 || (int64_t)display_list >= (int64_t)b->display_lists.count) return -1;
  if (!reserve(b->limbs, (uint64_t)b->limbs.count + 1, &b->out_of_memory)) return -1;
  LimbRec& l = b->limbs.data[b->limbs.count];
  l.parent = parent;
  l.display_list = display_list;
  for (int c = 0; c < 3; c++) {
    l.translation[c] = translation ? translation[c] : 0.0f;
    l.rotation[c] = rotation ? rotation[c] : 0.0f;
  }
  return (int32_t)b->limbs.count++;
}

int32_t host_mesh_builder_add_pose(HostMeshBuilder* b, const char* name, const float vector[3], const float* rotations,
                                   uint32_t limb_count) {
  // The limb count is only stored here; finish compares it with the final number of limbs, so
  // poses may be added before the limbs.
  if (!b || !name || !rotations || limb_count == 0) return -1;
  PoseRec p;
  cut_name(p.name, name);
  for (uint32_t i = 0; i < b->poses.count; i++)
    if (strncmp(b->poses.data[i].name, p.name, HOST_MESH_NAME_SIZE) == 0) return -1;
  // Widened first because three times a 32-bit count can exceed 32 bits; reserve then rejects such
  // a size.
  const uint64_t floats = (uint64_t)limb_count * 3;
  // As with textures, both requests come before any write, so a failure adds neither a pose nor
  // its rotations.
  if (!reserve(b->rotations, b->rotations.count + floats, &b->out_of_memory) ||
      !reserve(b->poses, (uint64_t)b->poses.count + 1, &b->out_of_memory))
    return -1;
  for (int c = 0; c < 3; c++) p.vector[c] = vector ? vector[c] : 0.0f;
  // For ten limbs the poses start at 0, 30, 60 and so on.
  p.rotation_index = b->rotations.count;
  p.limb_count = limb_count;
  memcpy(b->rotations.data + b->rotations.count, rotations, (size_t)floats * sizeof(float));
  b->rotations.count += (uint32_t)floats;
  b->poses.data[b->poses.count] = p;
  return (int32_t)b->poses.count++;
}

void host_mesh_builder_set_model_scale(HostMeshBuilder* b, float scale) {
  // Zero, negative and NaN scales fail the comparison and leave the previous value, initially 1.
  if (b && scale > 0.0f) b->model_scale = scale;
}

uint32_t host_mesh_builder_texture_count(const HostMeshBuilder* b) { return b ? b->textures.count : 0; }
uint32_t host_mesh_builder_material_count(const HostMeshBuilder* b) { return b ? b->materials.count : 0; }
uint32_t host_mesh_builder_triangle_count(const HostMeshBuilder* b) { return b ? b->triangles.count : 0; }
uint32_t host_mesh_builder_display_list_count(const HostMeshBuilder* b) { return b ? b->display_lists.count : 0; }
uint32_t host_mesh_builder_limb_count(const HostMeshBuilder* b) { return b ? b->limbs.count : 0; }

// Reads the builder without changing it, so a caller may go on adding and finish again. All checks
// and the layout come before the first byte is written.
int host_mesh_builder_finish(const HostMeshBuilder* b, uint8_t** out_blob, uint64_t* out_size, const char** error) {
  // Outputs are cleared first, so each failure below leaves a null blob and size 0.
  if (error) *error = nullptr;
  if (out_blob) *out_blob = nullptr;
  if (out_size) *out_size = 0;
  auto fail = [&](const char* message) {
    if (error) *error = message;
    return 0;
  };
  if (!b || !out_blob || !out_size) return fail(kErrArgs);
  if (b->out_of_memory) return fail(kErrConstruction);
  // Textures and poses are optional, so their counts are not tested.
  if (b->triangles.count == 0 || b->display_lists.count == 0 || b->limbs.count == 0 || b->materials.count == 0)
    return fail(kErrEmpty);
  for (uint32_t i = 0; i < b->limbs.count; i++) {
    const int32_t parent = b->limbs.data[i].parent;
    // A parent with a higher index is accepted. It can be checked only now, when the number of
    // limbs is final.
    if (parent < -1 || (int64_t)parent >= (int64_t)b->limbs.count || parent == (int64_t)i) return fail(kErrParent);
  }
  for (uint32_t i = 0; i < b->poses.count; i++)
    if (b->poses.data[i].limb_count != b->limbs.count) return fail(kErrPose);

  // Layout: back to back from the header on.
  const uint64_t counts[6] = {b->textures.count, b->materials.count, b->triangles.count,
                              b->display_lists.count, b->limbs.count, b->poses.count};
  // The order must agree with counts above and with the writing loops below, or the offsets in the
  // header point at the wrong sections.
  const uint64_t sizes[6] = {HOST_MESH_TEXTURE_RECORD,      HOST_MESH_MATERIAL_RECORD, HOST_MESH_TRIANGLE_RECORD,
                             HOST_MESH_DISPLAY_LIST_RECORD, HOST_MESH_LIMB_RECORD,     HOST_MESH_POSE_RECORD};
  uint64_t offsets[6];
  uint64_t at = HOST_MESH_HEADER_SIZE;
  // With one texture, one material and two triangles the sections start at 84, 96 and 112, and the
  // display lists at 112 + 2 * 88 = 288. An empty section gets the same offset as the next one.
  for (int i = 0; i < 6; i++) {
    offsets[i] = at;
    at += counts[i] * sizes[i];
  }
  const uint64_t texels_offset = at, texels_size = (uint64_t)b->texels.count * 4;
  at += texels_size;
  const uint64_t rotations_offset = at, rotations_size = (uint64_t)b->rotations.count * 4;
  at += rotations_size;
  const uint64_t total = at;
  // Every header field is 32 bits wide; a larger model cannot be described.
  if (total > UINT32_MAX) return fail(kErrSize);

  Out out;
  // The header writes add up to HOST_MESH_HEADER_SIZE: 8 magic, 4 version, 24 counts, 4 scale, 24
  // offsets and 20 for the pools and the total, 84 bytes together.
  out_bytes(&out, HOST_MESH_MAGIC, 8);
  out_u32(&out, HOST_MESH_VERSION);
  for (uint64_t c : counts) out_u32(&out, (uint32_t)c);
  out_f32(&out, b->model_scale);
  for (uint64_t o : offsets) out_u32(&out, (uint32_t)o);
  out_u32(&out, (uint32_t)texels_offset);
  out_u32(&out, (uint32_t)texels_size);
  out_u32(&out, (uint32_t)rotations_offset);
  out_u32(&out, (uint32_t)rotations_size);
  out_u32(&out, (uint32_t)total);

  // 2 + 2 + 4 + 4 = 12 bytes for each texture, matching its record constant.
  for (uint32_t i = 0; i < b->textures.count; i++) {
    const TextureRec& t = b->textures.data[i];
    out_u16(&out, t.width);
    out_u16(&out, t.height);
    const uint8_t modes[4] = {t.wrap_s, t.wrap_t, t.mask_s, t.mask_t};
    out_bytes(&out, modes, 4);
    out_u32(&out, t.texel_index);
  }
  for (uint32_t i = 0; i < b->materials.count; i++) {
    const MaterialRec& m = b->materials.data[i];
    out_u32(&out, m.flags);
    // A missing texture, -1, is stored as 0xFFFFFFFF.
    out_u32(&out, (uint32_t)m.texture);
    out_bytes(&out, m.colour1, 4);
    out_bytes(&out, m.colour2, 4);
  }
  // 4 bytes of material index plus three vertices of 28 bytes give the 88 of the record constant.
  for (uint32_t i = 0; i < b->triangles.count; i++) {
    const TriangleRec& t = b->triangles.data[i];
    out_u32(&out, t.material);
    for (const HostMeshVertex& v : t.v) {
      out_f32(&out, v.x);
      out_f32(&out, v.y);
      out_f32(&out, v.z);
      out_f32(&out, v.s);
      out_f32(&out, v.t);
      // The casts keep the two's-complement bits, so a normal of -127 is stored as 129. The zero
      // is the pad byte that aligns the colour to four bytes.
      const uint8_t tail[8] = {(uint8_t)v.normal[0], (uint8_t)v.normal[1], (uint8_t)v.normal[2], 0,
                               v.colour[0],          v.colour[1],          v.colour[2],          v.colour[3]};
      out_bytes(&out, tail, 8);
    }
  }
  for (uint32_t i = 0; i < b->display_lists.count; i++) {
    const DisplayListRec& d = b->display_lists.data[i];
    out_bytes(&out, d.name, HOST_MESH_NAME_SIZE);
    out_u32(&out, d.first);
    out_u32(&out, d.count);
  }
  for (uint32_t i = 0; i < b->limbs.count; i++) {
    const LimbRec& l = b->limbs.data[i];
    // A root's parent and an absent display list are both -1 and are stored as 0xFFFFFFFF.
    out_u32(&out, (uint32_t)l.parent);
    out_u32(&out, (uint32_t)l.display_list);
    for (float f : l.translation) out_f32(&out, f);
    for (float f : l.rotation) out_f32(&out, f);
  }
  // The limb count is left out because it was checked against the header's count. The record is 32
  // + 12 + 4 = 48 bytes.
  for (uint32_t i = 0; i < b->poses.count; i++) {
    const PoseRec& p = b->poses.data[i];
    out_bytes(&out, p.name, HOST_MESH_NAME_SIZE);
    for (float f : p.vector) out_f32(&out, f);
    out_u32(&out, p.rotation_index);
  }
  // Both pools are written from their first element in order, so the indexes in the texture and
  // pose records hold relative to the start of each pool.
  for (uint32_t i = 0; i < b->texels.count; i++) out_u32(&out, b->texels.data[i]);
  for (uint32_t i = 0; i < b->rotations.count; i++) out_f32(&out, b->rotations.data[i]);

  // Tested before the size, since a failed write also leaves the output short and would otherwise
  // be reported as a size error.
  if (out.failed) {
    free(out.data);
    return fail(kErrMemory);
  }
  // Ties the layout to the writes: a field added to a loop without changing its record constant
  // ends here instead of producing a blob with wrong offsets.
  if (out.size != total) {
    free(out.data);
    return fail(kErrSize);
  }
  *out_blob = out.data;
  *out_size = out.size;
  return 1;
}

}  // extern "C"
