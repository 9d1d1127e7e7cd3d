// The mesh blob loader, the model's queries and limb placement.
//
// Every bound is computed in 64 bits from 32-bit fields, so no sum of an
// offset and a size can wrap past a check. All reads go to the mesh's own copy
// of the blob.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "game/host_mesh.h"
#include "game/host_mesh_internal.h"

using host_mesh_internal::finite_bits;

namespace {

// Placed triangles (the display-list lengths summed over every limb that has
// one) the bounds step may transform. Limbs may share one long display list,
// so without a limit a blob within the size limits could ask for about 10^12
// vertex transforms; a real model stays far below this.
constexpr uint64_t kMaxPlacedTriangles = (uint64_t)16 << 20;

// pi / 180. Limb and pose rotations are stored in degrees, so local_matrix multiplies by this
// before calling sinf and cosf.
constexpr float kDegToRad = 0.017453292f;

// The messages have static storage, so the pointer that host_mesh_load hands out stays valid after
// the mesh is freed and must not be freed itself.
const char kErrSize[] = "host_mesh: blob missing or implausible size";
const char kErrMemory[] = "host_mesh: out of memory";
const char kErrMagic[] = "host_mesh: bad magic";
const char kErrVersion[] = "host_mesh: unsupported version";
const char kErrCount[] = "host_mesh: count out of range";
const char kErrTotal[] = "host_mesh: total_size mismatch";
const char kErrScale[] = "host_mesh: bad model_scale";
const char kErrSection[] = "host_mesh: section out of bounds";
const char kErrEmpty[] = "host_mesh: empty mesh";
const char kErrTexture[] = "host_mesh: invalid texture record";
const char kErrMaterial[] = "host_mesh: invalid material texture";
const char kErrTriMaterial[] = "host_mesh: triangle material out of range";
const char kErrVertex[] = "host_mesh: non-finite vertex";
const char kErrDisplayList[] = "host_mesh: display list range out of bounds";
const char kErrLimb[] = "host_mesh: invalid limb record";
const char kErrCycle[] = "host_mesh: limb parent cycle";
const char kErrPose[] = "host_mesh: invalid pose record";
const char kErrPoseRotation[] = "host_mesh: non-finite pose rotation";

// The readers assemble little-endian values byte by byte, so neither the host's byte order nor the
// alignment of p matters: bytes 34 12 give 0x1234.
uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
// Each byte is widened to uint32_t before shifting; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t rd32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
int32_t rdi32(const uint8_t* p) { return (int32_t)rd32(p); }
// Reinterprets the bits without converting them, so NaN and infinity pass through. Callers have to
// test the result with finite_bits where it matters.
float rdf32(const uint8_t* p) {
  uint32_t bits = rd32(p);
  float v;
  memcpy(&v, &bits, sizeof v);
  return v;
}

// Header fields by byte offset.
enum : uint32_t {
  kHdrVersion = 8,
  // Order: textures, materials, triangles, display lists, limbs, poses. The section offsets and
  // kRecordSizes use the same order, since the loader indexes all three with one i.
  kHdrCounts = 12,  // six u32 counts
  kHdrScale = 36,
  kHdrOffsets = 40,  // six u32 record-section offsets
  kHdrTexelsOffset = 64,
  kHdrTexelsSize = 68,
  kHdrRotationsOffset = 72,
  kHdrRotationsSize = 76,
  kHdrTotalSize = 80,
};

const uint32_t kRecordSizes[6] = {HOST_MESH_TEXTURE_RECORD,       HOST_MESH_MATERIAL_RECORD,
                                  HOST_MESH_TRIANGLE_RECORD,      HOST_MESH_DISPLAY_LIST_RECORD,
                                  HOST_MESH_LIMB_RECORD,          HOST_MESH_POSE_RECORD};

// Returns zeroed memory that the caller releases with free. A count of 0 still allocates one
// element, so nullptr can only mean failure and empty sections need no special case. The division
// keeps the byte size from overflowing size_t.
template <typename T>
T* alloc_array(uint64_t count) {
  if (count == 0) count = 1;
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return (T*)calloc((size_t)count, sizeof(T));
}

// Reads the full fixed-size field and forces a terminator, so a name that fills the field loses
// its last byte. The result can then be used as an ordinary C string.
void copy_name(char out[HOST_MESH_NAME_SIZE], const uint8_t* p) {
  memcpy(out, p, HOST_MESH_NAME_SIZE);
  out[HOST_MESH_NAME_SIZE - 1] = 0;
}

// Normals and colours are bytes and need no check here. A coordinate of exactly
// HOST_MESH_MAX_COORD, positive or negative, is accepted.
bool vertex_ok(const HostMeshVertex& v) {
  const float values[5] = {v.x, v.y, v.z, v.s, v.t};
  for (float f : values)
    if (!finite_bits(f) || fabsf(f) > HOST_MESH_MAX_COORD) return false;
  return true;
}

// limb_order as repeated passes over the limbs in index order would build it,
// found in linear time: a limb lands in the pass of its parent when the parent
// comes earlier in index order (it was placed earlier in the same pass), else
// one pass later; within a pass limbs keep index order. Roots are in pass 1.
// kCycle when a limb lies on or below a cycle.
enum class OrderResult { kOk, kCycle, kNoMemory };
// Requires every parent to be negative or below n. Example with parents {2, 0, -1}: limb 2 is a
// root in pass 1; limb 0 has a later parent, so pass 2; limb 1 has an earlier parent and shares
// its pass 2. The order is 2, 0, 1. On a cycle or failed allocation, order is left unwritten.
OrderResult build_limb_order(const HostMeshLimb* limbs, uint32_t n, uint32_t* order) {
  // kUnknown has to be 0 because alloc_array's zeroed memory is the initial state; real pass
  // numbers start at 1.
  const uint32_t kUnknown = 0, kBusy = UINT32_MAX, kCycle = UINT32_MAX - 1;
  uint32_t* pass = alloc_array<uint32_t>(n);
  uint32_t* stack = alloc_array<uint32_t>(n);
  // The sort indexes slots 0 to n. The sum is done in 64 bits so that it cannot wrap.
  uint32_t* bucket = alloc_array<uint32_t>((uint64_t)n + 2);
  OrderResult result = (pass && stack && bucket) ? OrderResult::kOk : OrderResult::kNoMemory;
  if (result == OrderResult::kOk) {
    for (uint32_t b = 0; b < n && result == OrderResult::kOk; b++) {
      uint32_t depth = 0, cur = b;
      // Climbs towards the root until it meets a limb that is already marked. Marking a limb busy
      // as it is pushed means it is pushed once in the whole run, which bounds the stack by n and
      // keeps the total work linear.
      while (pass[cur] == kUnknown) {
        pass[cur] = kBusy;
        stack[depth++] = cur;
        if (limbs[cur].parent < 0) break;
        cur = (uint32_t)limbs[cur].parent;
      }
      // The top of the stack is a root, or its parent is known, busy (a cycle
      // through the stack) or already on a cycle.
      while (depth > 0) {
        // Popping goes from the highest ancestor down, so a parent's pass is settled before its
        // child reads it.
        const uint32_t limb = stack[--depth];
        const int32_t parent = limbs[limb].parent;
        uint32_t value;
        if (parent < 0) {
          value = 1;
        } else {
          const uint32_t pp = pass[parent];
          // With parents {1, 0} the stack holds 0 then 1. Limb 1 sees its parent 0 still busy and
          // becomes kCycle; limb 0 then sees kCycle and inherits it. Limbs hanging below a cycle
          // are caught the same way.
          value = (pp == kBusy || pp == kCycle) ? kCycle : pp + ((uint32_t)parent > limb ? 1 : 0);
        }
        pass[limb] = value;
      }
      if (pass[b] == kCycle) result = OrderResult::kCycle;
    }
  }
  if (result == OrderResult::kOk) {
    // Counting sort by pass (passes are at most n), stable in index order.
    for (uint32_t b = 0; b < n; b++) bucket[pass[b]]++;
    uint32_t at = 0;
    // Turns the counts into start positions: for the passes {2, 2, 1}, counts {0, 1, 2, 0} become
    // {0, 0, 1, 3}. The 64-bit counter lets p <= n end for any n.
    for (uint64_t p = 0; p <= n; p++) {
      const uint32_t c = bucket[p];
      bucket[p] = at;
      at += c;
    }
    // Visiting limbs in index order and advancing the bucket after each write is what keeps the
    // sort stable.
    for (uint32_t b = 0; b < n; b++) order[bucket[pass[b]]++] = b;
  }
  free(pass);
  free(stack);
  free(bucket);
  return result;
}

// Builds a row-major 3x4 matrix for column vectors, with rotation Rz * Ry * Rx: x is applied
// first, z last. The translation fills the fourth column (3, 7, 11). For r = {0, 0, 90}, out[0] is
// about 0 and out[4] about 1, so the x axis turns onto y.
void local_matrix(const float t[3], const float r[3], float out[12]) {
  const float ax = r[0] * kDegToRad, ay = r[1] * kDegToRad, az = r[2] * kDegToRad;
  const float cx = cosf(ax), sx = sinf(ax), cy = cosf(ay), sy = sinf(ay), cz = cosf(az), sz = sinf(az);
  out[0] = cz * cy;
  out[1] = cz * sy * sx - sz * cx;
  out[2] = cz * sy * cx + sz * sx;
  out[3] = t[0];
  out[4] = sz * cy;
  out[5] = sz * sy * sx + cz * cx;
  out[6] = sz * sy * cx - cz * sx;
  out[7] = t[1];
  out[8] = -sy;
  out[9] = cy * sx;
  out[10] = cy * cx;
  out[11] = t[2];
}

// W = P x L as affine 3x4 matrices.
void affine_mul(const float p[12], const float l[12], float w[12]) {
  // The missing fourth row counts as 0 0 0 1, so only the last column picks up the parent's
  // translation. w is written while p and l are still being read, so it must not overlap either.
  for (int i = 0; i < 3; i++) {
    const float* pr = p + i * 4;
    for (int j = 0; j < 3; j++) w[i * 4 + j] = pr[0] * l[j] + pr[1] * l[4 + j] + pr[2] * l[8 + j];
    w[i * 4 + 3] = pr[0] * l[3] + pr[1] * l[7] + pr[2] * l[11] + pr[3];
  }
}

// Works at any stage of loading: the mesh comes from calloc, so members not yet set are null and
// host_mesh_free accepts them. It returns nullptr so that callers can leave in one statement.
HostMesh* fail(HostMesh* mesh, const char** error, const char* message) {
  host_mesh_free(mesh);
  if (error) *error = message;
  return nullptr;
}

}  // namespace

extern "C" {

// Copies the blob, checks the header and section ranges, then decodes each section into its own
// array, checking indices as it goes. Later stages rely on earlier ones: the limb order needs
// valid parents, and the bounds need the order, the display lists and the final counts. The caller
// owns the result and releases it with host_mesh_free.
HostMesh* host_mesh_load(const void* blob_in, uint64_t size, const char** error) {
  if (error) *error = nullptr;
  // The lower limit has to be checked before any header field is read.
  if (!blob_in || size < HOST_MESH_HEADER_SIZE || size > (uint64_t)HOST_MESH_MAX_BLOB)
    return fail(nullptr, error, kErrSize);
  HostMesh* mesh = (HostMesh*)calloc(1, sizeof(HostMesh));
  if (!mesh) return fail(nullptr, error, kErrMemory);
  mesh->blob = (uint8_t*)malloc((size_t)size);
  if (!mesh->blob) return fail(mesh, error, kErrMemory);
  memcpy(mesh->blob, blob_in, (size_t)size);
  mesh->blob_size = size;
  const uint8_t* b = mesh->blob;

  // Header.
  if (memcmp(b, HOST_MESH_MAGIC, 8) != 0) return fail(mesh, error, kErrMagic);
  if (rd32(b + kHdrVersion) != HOST_MESH_VERSION) return fail(mesh, error, kErrVersion);
  uint32_t counts[6];
  for (int i = 0; i < 6; i++) {
    counts[i] = rd32(b + kHdrCounts + 4 * i);
    if (counts[i] > HOST_MESH_MAX_COUNT) return fail(mesh, error, kErrCount);
  }
  // The sizes must match exactly, so a blob with trailing bytes is rejected as well as a truncated
  // one.
  if (rd32(b + kHdrTotalSize) != size) return fail(mesh, error, kErrTotal);
  const float scale = rdf32(b + kHdrScale);
  // Written as !(scale > 0) so that zero and negative values both fail; infinity and NaN are
  // caught by the bit test.
  if (!finite_bits(scale) || !(scale > 0.0f)) return fail(mesh, error, kErrScale);

  // Sections.
  uint32_t offsets[6];
  for (int i = 0; i < 6; i++) {
    offsets[i] = rd32(b + kHdrOffsets + 4 * i);
    // The end may equal size, so an empty section may start right at the end of the blob.
    if (offsets[i] % 4 != 0 || (uint64_t)offsets[i] + (uint64_t)counts[i] * kRecordSizes[i] > size)
      return fail(mesh, error, kErrSection);
  }
  const uint32_t texels_offset = rd32(b + kHdrTexelsOffset), texels_size = rd32(b + kHdrTexelsSize);
  const uint32_t rot_offset = rd32(b + kHdrRotationsOffset), rot_size = rd32(b + kHdrRotationsSize);
  if (texels_offset % 4 != 0 || (uint64_t)texels_offset + texels_size > size || texels_size % 4 != 0)
    return fail(mesh, error, kErrSection);
  if (rot_offset % 4 != 0 || (uint64_t)rot_offset + rot_size > size || rot_size % 4 != 0)
    return fail(mesh, error, kErrSection);

  const uint32_t n_tex = counts[0], n_mat = counts[1], n_tri = counts[2], n_dl = counts[3], n_limb = counts[4],
                 n_pose = counts[5];
  // Textures and poses are optional; a mesh without them still loads.
  if (n_mat == 0 || n_tri == 0 || n_dl == 0 || n_limb == 0) return fail(mesh, error, kErrEmpty);

  // Storage.
  HostMeshTexture* textures = alloc_array<HostMeshTexture>(n_tex);
  HostMeshMaterial* materials = alloc_array<HostMeshMaterial>(n_mat);
  HostMeshTriangle* triangles = alloc_array<HostMeshTriangle>(n_tri);
  HostMeshDisplayList* lists = alloc_array<HostMeshDisplayList>(n_dl);
  HostMeshLimb* limbs = alloc_array<HostMeshLimb>(n_limb);
  HostMeshPose* poses = alloc_array<HostMeshPose>(n_pose);
  // The pointers go into the mesh before the null test below, so that fail releases whichever
  // allocations succeeded.
  mesh->textures = textures;
  mesh->materials = materials;
  mesh->triangles = triangles;
  mesh->display_lists = lists;
  mesh->limbs = limbs;
  mesh->poses = poses;
  mesh->texel_word_count = texels_size / 4;
  mesh->texel_words = alloc_array<uint32_t>(mesh->texel_word_count);
  // rot_size is only known to be a multiple of 4, so words left over after the last full triple
  // are dropped: 40 bytes give 3 triples, and the tenth float is not stored.
  mesh->rotation_triple_count = rot_size / 12;
  mesh->rotation_floats = alloc_array<float>(mesh->rotation_triple_count * 3);
  if (!textures || !materials || !triangles || !lists || !limbs || !poses || !mesh->texel_words ||
      !mesh->rotation_floats)
    return fail(mesh, error, kErrMemory);
  for (uint64_t i = 0; i < mesh->texel_word_count; i++) mesh->texel_words[i] = rd32(b + texels_offset + 4 * i);
  for (uint64_t i = 0; i < mesh->rotation_triple_count * 3; i++)
    mesh->rotation_floats[i] = rdf32(b + rot_offset + 4 * i);

  // Textures.
  for (uint32_t i = 0; i < n_tex; i++) {
    const uint8_t* r = b + offsets[0] + (uint64_t)i * HOST_MESH_TEXTURE_RECORD;
    HostMeshTexture& t = textures[i];
    t.width = rd16(r);
    t.height = rd16(r + 2);
    t.wrap_s = r[4];
    t.wrap_t = r[5];
    t.mask_s = r[6];
    t.mask_t = r[7];
    // Counted in 32-bit texels from the start of the texel section, not in bytes.
    const uint32_t index = rd32(r + 8);
    if (t.width < 1 || t.width > HOST_MESH_MAX_TEXTURE_SIDE || t.height < 1 || t.height > HOST_MESH_MAX_TEXTURE_SIDE ||
        t.wrap_s > HOST_MESH_WRAP_CLAMP || t.wrap_t > HOST_MESH_WRAP_CLAMP || t.mask_s > HOST_MESH_MAX_MASK ||
        t.mask_t > HOST_MESH_MAX_MASK || (uint64_t)index + (uint64_t)t.width * t.height > mesh->texel_word_count)
      return fail(mesh, error, kErrTexture);
    // Borrowed from the mesh's shared texel array, so it is not freed per texture.
    t.texels = mesh->texel_words + index;
  }

  // Materials.
  for (uint32_t i = 0; i < n_mat; i++) {
    const uint8_t* r = b + offsets[1] + (uint64_t)i * HOST_MESH_MATERIAL_RECORD;
    HostMeshMaterial& m = materials[i];
    m.flags = rd32(r);
    m.texture = rdi32(r + 4);
    memcpy(m.colour1, r + 8, 4);
    memcpy(m.colour2, r + 12, 4);
    // -1 means no texture and is allowed only while HOST_MESH_MAT_TEXTURE is clear. Both sides are
    // widened to signed 64 bits because comparing with the unsigned n_tex directly would turn -1
    // into a huge value.
    if (m.texture < -1 || (int64_t)m.texture >= (int64_t)n_tex || ((m.flags & HOST_MESH_MAT_TEXTURE) && m.texture == -1))
      return fail(mesh, error, kErrMaterial);
  }

  // Triangles.
  for (uint32_t i = 0; i < n_tri; i++) {
    const uint8_t* r = b + offsets[2] + (uint64_t)i * HOST_MESH_TRIANGLE_RECORD;
    HostMeshTriangle& tri = triangles[i];
    tri.material = rd32(r);
    if (tri.material >= n_mat) return fail(mesh, error, kErrTriMaterial);
    for (int k = 0; k < 3; k++) {
      // The three vertices follow the 4-byte material index.
      const uint8_t* v = r + 4 + k * HOST_MESH_VERTEX_RECORD;
      HostMeshVertex& out = tri.v[k];
      out.x = rdf32(v);
      out.y = rdf32(v + 4);
      out.z = rdf32(v + 8);
      out.s = rdf32(v + 12);
      out.t = rdf32(v + 16);
      // Normal components are signed bytes: 0xFF becomes -1.
      for (int c = 0; c < 3; c++) out.normal[c] = (int8_t)v[20 + c];
      memcpy(out.colour, v + 24, 4);
      if (!vertex_ok(out)) return fail(mesh, error, kErrVertex);
    }
  }

  // Display lists.
  for (uint32_t i = 0; i < n_dl; i++) {
    const uint8_t* r = b + offsets[3] + (uint64_t)i * HOST_MESH_DISPLAY_LIST_RECORD;
    HostMeshDisplayList& dl = lists[i];
    copy_name(dl.name, r);
    dl.first = rd32(r + 32);
    dl.count = rd32(r + 36);
    // An empty list passes even when first equals n_tri. Code that walks a list relies on this
    // check and does not test triangle indices again.
    if ((uint64_t)dl.first + dl.count > n_tri) return fail(mesh, error, kErrDisplayList);
  }

  // Limbs.
  for (uint32_t i = 0; i < n_limb; i++) {
    const uint8_t* r = b + offsets[4] + (uint64_t)i * HOST_MESH_LIMB_RECORD;
    HostMeshLimb& l = limbs[i];
    l.parent = rdi32(r);
    l.display_list = rdi32(r + 4);
    // A parent may come later in index order than its child. Only a limb that is its own parent is
    // rejected here; longer cycles are left to build_limb_order.
    bool ok = l.parent != (int64_t)i && l.parent >= -1 && (int64_t)l.parent < (int64_t)n_limb &&
              l.display_list >= -1 && (int64_t)l.display_list < (int64_t)n_dl;
    for (int c = 0; c < 3; c++) {
      l.translation[c] = rdf32(r + 8 + 4 * c);
      l.rotation[c] = rdf32(r + 20 + 4 * c);
      ok = ok && finite_bits(l.translation[c]) && finite_bits(l.rotation[c]);
    }
    if (!ok) return fail(mesh, error, kErrLimb);
  }

  // Limb order.
  uint32_t* order = alloc_array<uint32_t>(n_limb);
  mesh->limb_order = order;
  if (!order) return fail(mesh, error, kErrMemory);
  const OrderResult ordered = build_limb_order(limbs, n_limb, order);
  if (ordered != OrderResult::kOk) return fail(mesh, error, ordered == OrderResult::kCycle ? kErrCycle : kErrMemory);

  // Poses. Non-finite rotation triples are counted as a running sum first so
  // that each pose's range is checked in constant time, however many poses
  // share the same rotations.
  if (n_pose > 0) {
    const uint64_t triples = mesh->rotation_triple_count;
    // Entry k holds the number of bad triples among the first k, hence one extra entry. With four
    // triples and only triple 2 bad, the entries are 0, 0, 0, 1, 1.
    uint32_t* bad_before = alloc_array<uint32_t>(triples + 1);
    if (!bad_before) return fail(mesh, error, kErrMemory);
    bad_before[0] = 0;
    for (uint64_t i = 0; i < triples; i++) {
      const float* f = mesh->rotation_floats + 3 * i;
      const bool good = finite_bits(f[0]) && finite_bits(f[1]) && finite_bits(f[2]);
      bad_before[i + 1] = bad_before[i] + (good ? 0 : 1);
    }
    // Errors are recorded rather than returned from inside the loop, so that bad_before is freed
    // on a single path.
    const char* message = nullptr;
    for (uint32_t i = 0; i < n_pose && !message; i++) {
      const uint8_t* r = b + offsets[5] + (uint64_t)i * HOST_MESH_POSE_RECORD;
      HostMeshPose& p = poses[i];
      copy_name(p.name, r);
      for (int c = 0; c < 3; c++) p.vector[c] = rdf32(r + 32 + 4 * c);
      const uint32_t index = rd32(r + 44);
      // index counts floats, and a pose needs one triple per limb. Words dropped from an
      // incomplete last triple cannot be reached: index and 3 * n_limb are both multiples of 3, so
      // with 10 words the end is at most 9.
      if (index % 3 != 0 || (uint64_t)index + 3ull * n_limb > rot_size / 4 || !finite_bits(p.vector[0]) ||
          !finite_bits(p.vector[1]) || !finite_bits(p.vector[2])) {
        message = kErrPose;
        break;
      }
      const uint64_t first = index / 3;
      // The counts differ exactly when a bad triple lies in the pose's range. With entries 0, 0,
      // 0, 1, 1 and two limbs, first = 1 compares 1 with 0 and fails, while first = 0 compares 0
      // with 0 and passes.
      if (bad_before[first + n_limb] != bad_before[first]) {
        message = kErrPoseRotation;
        break;
      }
      // Poses may share rotations, so this points into the mesh's array and is not owned by the
      // pose.
      p.rotations = mesh->rotation_floats + index;
    }
    free(bad_before);
    if (message) return fail(mesh, error, message);
  }

  // The counts must be set before the bounds step below, because place_limbs and
  // host_mesh_internal_bind_bounds read them from the mesh.
  mesh->texture_count = n_tex;
  mesh->material_count = n_mat;
  mesh->triangle_count = n_tri;
  mesh->display_list_count = n_dl;
  mesh->limb_count = n_limb;
  mesh->pose_count = n_pose;
  mesh->model_scale = scale;

  // A shared list counts once for each limb using it: three limbs with one 100-triangle list add
  // 300.
  uint64_t placed = 0;
  for (uint32_t i = 0; i < n_limb; i++)
    if (limbs[i].display_list >= 0) placed += lists[limbs[i].display_list].count;
  if (placed > kMaxPlacedTriangles) return fail(mesh, error, kErrCount);
  float lo[3], hi[3];
  // When no bounds are produced, the mesh keeps the zeros from calloc and the load still succeeds.
  if (host_mesh_internal_bind_bounds(mesh, lo, hi)) {
    memcpy(mesh->bounds_min, lo, sizeof lo);
    memcpy(mesh->bounds_max, hi, sizeof hi);
  }
  return mesh;
}

// Accepts null and partly loaded meshes. Texture texels and pose rotations point into texel_words
// and rotation_floats, so they become invalid here without a free of their own.
void host_mesh_free(HostMesh* mesh) {
  if (!mesh) return;
  free((void*)mesh->textures);
  free((void*)mesh->materials);
  free((void*)mesh->triangles);
  free((void*)mesh->display_lists);
  free((void*)mesh->limbs);
  free((void*)mesh->poses);
  free((void*)mesh->limb_order);
  free(mesh->blob);
  free(mesh->texel_words);
  free(mesh->rotation_floats);
  free(mesh);
}

// Returns the first match when names repeat, or -1 when there is none.
int32_t host_mesh_find_display_list(const HostMesh* mesh, const char* name) {
  if (!mesh || !name) return -1;
  for (uint32_t i = 0; i < mesh->display_list_count; i++)
    if (strncmp(mesh->display_lists[i].name, name, HOST_MESH_NAME_SIZE) == 0) return (int32_t)i;
  return -1;
}

// The index can be stored in HostMeshDrawParams::pose, and the -1 for an unknown name then selects
// the limbs' own rotations.
int32_t host_mesh_find_pose(const HostMesh* mesh, const char* name) {
  if (!mesh || !name) return -1;
  for (uint32_t i = 0; i < mesh->pose_count; i++)
    if (strncmp(mesh->poses[i].name, name, HOST_MESH_NAME_SIZE) == 0) return (int32_t)i;
  return -1;
}

// The box is in the list's own coordinates, without limb placement or model_scale. On a bad index
// or an empty list it returns 0 and leaves the outputs untouched; either output may be null.
int host_mesh_display_list_bounds(const HostMesh* mesh, int32_t index, float out_min[3], float out_max[3]) {
  if (!mesh || index < 0 || (uint32_t)index >= mesh->display_list_count) return 0;
  const HostMeshDisplayList& dl = mesh->display_lists[index];
  if (dl.count == 0) return 0;
  // Starting from inverted infinities lets the first vertex set both ends of the box.
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (uint32_t i = 0; i < dl.count; i++) {
    const HostMeshTriangle& tri = mesh->triangles[dl.first + i];
    for (const HostMeshVertex& v : tri.v) {
      const float p[3] = {v.x, v.y, v.z};
      for (int c = 0; c < 3; c++) {
        lo[c] = fminf(lo[c], p[c]);
        hi[c] = fmaxf(hi[c], p[c]);
      }
    }
  }
  if (out_min) memcpy(out_min, lo, sizeof lo);
  if (out_max) memcpy(out_max, hi, sizeof hi);
  return 1;
}

// The scale applies to the 3x3 part only, not to the translation, and a null translation means
// zero. out must not overlap rotation: writing out[3] would overwrite rotation[3] before it is
// read.
void host_mesh_matrix_compose(float out[12], const float rotation[9], float scale, const float translation[3]) {
  if (!out || !rotation) return;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) out[i * 4 + j] = rotation[i * 3 + j] * scale;
    out[i * 4 + 3] = translation ? translation[i] : 0.0f;
  }
}

// The caller still has to set mesh, which the memset leaves null. limb_fn is cleared too, so
// place_limbs makes no callback by default.
void host_mesh_draw_params_init(HostMeshDrawParams* params) {
  if (!params) return;
  memset(params, 0, sizeof *params);
  params->pose = -1;
  // These are the diagonal entries of a 3x4 matrix, which with the zeros around them make an
  // identity root.
  params->root[0] = params->root[5] = params->root[10] = 1.0f;
  params->near = 1.0f;
  params->quality = 1;
  params->light_dir[2] = -1.0f;
  params->ambient = 1.0f;
  params->diffuse = 0.0f;
  for (float& t : params->tint) t = 1.0f;
}

// Computes the matrix of each limb as parent times local. It walks limb_order so that a parent's
// matrix is finished before a child reads it, but writes each result at the limb's own index. out
// needs room for limb_count entries.
void place_limbs(const HostMeshDrawParams* params, HostMeshLimbPlacement* out) {
  if (!params || !params->mesh || !out) return;
  const HostMesh* mesh = params->mesh;
  // An out-of-range pose falls back to the limbs' own rotations instead of failing.
  const bool use_pose = params->pose >= 0 && (uint32_t)params->pose < mesh->pose_count;
  for (uint32_t k = 0; k < mesh->limb_count; k++) {
    const uint32_t b = mesh->limb_order[k];
    const HostMeshLimb& limb = mesh->limbs[b];
    float t[3], r[3];
    memcpy(t, limb.translation, sizeof t);
    // A pose replaces only the rotation; the translation stays the limb's. Pose triples are stored
    // by limb index, so limb 2 reads floats 6 to 8.
    memcpy(r, use_pose ? mesh->poses[params->pose].rotations + 3 * (uint64_t)b : limb.rotation, sizeof r);
    int32_t d = limb.display_list;
    int verdict = 1;
    if (params->limb_fn) {
      // The callback receives local copies, so what it writes through them changes this placement
      // and not the mesh. It is called in limb_order, not index order.
      verdict = params->limb_fn(params->limb_user, b, &d, t, r);
      // A list index changed to something out of range becomes -1, so a visible placement always
      // has a valid index.
      if (d < -1 || (int64_t)d >= (int64_t)mesh->display_list_count) d = -1;
    }
    float local[12];
    local_matrix(t, r, local);
    // Hidden limbs get a matrix as well, so their children stay in place.
    const float* parent = limb.parent < 0 ? params->root : out[limb.parent].matrix;
    HostMeshLimbPlacement& p = out[b];
    affine_mul(parent, local, p.matrix);
    p.display_list = d;
    p.visible = (d >= 0 && verdict != 0) ? 1 : 0;
  }
}

// Places the whole skeleton for one limb, running limb_fn for each limb if it is set. Callers
// wanting many origins pay that cost on each call.
int host_mesh_limb_origin(const HostMeshDrawParams* params, int32_t limb, float out[3]) {
  if (!params || !params->mesh || !out || limb < 0 || (uint32_t)limb >= params->mesh->limb_count) return 0;
  HostMeshLimbPlacement* placements = alloc_array<HostMeshLimbPlacement>(params->mesh->limb_count);
  if (!placements) return 0;
  place_limbs(params, placements);
  // A limb's origin is the transformed point (0, 0, 0), which is just the translation column.
  const float* m = placements[limb].matrix;
  out[0] = m[3];
  out[1] = m[7];
  out[2] = m[11];
  free(placements);
  return 1;
}

// Measures the mesh with default parameters: own limb rotations, identity root, no callback, and
// no model_scale. It returns 0 without touching the outputs if nothing is drawn or memory runs
// out.
int host_mesh_internal_bind_bounds(const HostMesh* mesh, float out_min[3], float out_max[3]) {
  if (!mesh || mesh->limb_count == 0) return 0;
  HostMeshLimbPlacement* placements = alloc_array<HostMeshLimbPlacement>(mesh->limb_count);
  if (!placements) return 0;
  HostMeshDrawParams params;
  host_mesh_draw_params_init(&params);
  params.mesh = mesh;
  place_limbs(&params, placements);
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  int processed = 0;
  for (uint32_t b = 0; b < mesh->limb_count; b++) {
    const HostMeshLimbPlacement& p = placements[b];
    if (!p.visible) continue;
    const HostMeshDisplayList& dl = mesh->display_lists[p.display_list];
    if (dl.count == 0) continue;
    // Set only once a list with triangles is found, so the infinite starting values are never
    // returned.
    processed = 1;
    const float* m = p.matrix;
    for (uint32_t i = 0; i < dl.count; i++) {
      for (const HostMeshVertex& v : mesh->triangles[dl.first + i].v) {
        for (int c = 0; c < 3; c++) {
          // Row c of the matrix times (x, y, z, 1).
          const float w = m[c * 4] * v.x + m[c * 4 + 1] * v.y + m[c * 4 + 2] * v.z + m[c * 4 + 3];
          lo[c] = fminf(lo[c], w);
          hi[c] = fmaxf(hi[c], w);
        }
      }
    }
  }
  free(placements);
  if (!processed) return 0;
  if (out_min) memcpy(out_min, lo, sizeof lo);
  if (out_max) memcpy(out_max, hi, sizeof hi);
  return 1;
}

}  // extern "C"
