/*
 * Applies IPS and BPS patches to a ROM image in memory, and holds helpers for growable byte arrays
 * and packed lookup tables. The main entry point clears the caller's outputs, picks the format
 * from the leading bytes and passes the work to that format's applier. Each applier builds its
 * result in a buffer of its own and hands it over only on success, so an early return frees it. A
 * second, simpler BPS entry point shares the header parser and command runner but makes its own
 * checks. Both BPS paths verify checksums of patch, source and result.
 */
#include "game/rom_patch.h"

#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "platform/byte_order.h"
#include "platform/digest.h"

// Every cursor, length and offset below is 64-bit: patch fields can name sizes
// up to 2^63, and a 32-bit sum could wrap past a bounds check.

namespace {

constexpr uint64_t kInitialCapacity = 32768;

// Reads the big-endian numbers of IPS: bytes 01 02 03 give 0x010203.
uint32_t be24(const uint8_t* p) { return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]; }
uint32_t be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }

// Output buffer: capacity from 32 KiB doubling until it holds `need`, never
// beyond the limit; bytes not yet written are zero.
struct OutBuf {
  uint8_t* data = nullptr;
  uint64_t capacity = 0;
  uint64_t limit = 0;

  // Frees the buffer on every early return; after release the pointer is null and this does
  // nothing.
  ~OutBuf() { free(data); }
  uint8_t* release() {
    uint8_t* d = data;
    data = nullptr;
    return d;
  }
  // A need of 100,000 goes 32,768, 65,536, 131,072. The limit caps the result, which can therefore
  // be smaller than the need: grow checks for that, while callers of init compare with the limit
  // first.
  static uint64_t capacity_for(uint64_t need, uint64_t limit) {
    uint64_t cap = kInitialCapacity;
    while (cap < need && cap < limit) cap *= 2;
    return cap < limit ? cap : limit;
  }
  bool init(uint64_t need, uint64_t lim) {
    limit = lim;
    capacity = capacity_for(need, lim);
    if (capacity == 0) capacity = 1;
    if (capacity > SIZE_MAX) return false;
    data = (uint8_t*)calloc(1, (size_t)capacity);
    return data != nullptr;
  }
  bool grow(uint64_t need) {
    if (need <= capacity) return true;
    uint64_t cap = capacity_for(need, limit);
    // On failure the old buffer stays owned here and is still freed by the destructor.
    if (cap < need || cap > SIZE_MAX) return false;
    uint8_t* p = (uint8_t*)realloc(data, (size_t)cap);
    if (!p) return false;
    // realloc leaves the added bytes undefined. A record that starts beyond the current end relies
    // on them being zero: after a 32,768-byte source, one at offset 40,000 leaves a gap of zeros.
    memset(p + capacity, 0, (size_t)(cap - capacity));
    data = p;
    capacity = cap;
    return true;
  }
};

// BPS number: 7 data bits a byte, low group first, a set bit 7 ends it; at most
// nine bytes (63 bits, so the sum cannot overflow 64 bits).
bool read_varint(const uint8_t* p, uint64_t end, uint64_t& pos, uint64_t& value) {
  uint64_t data = 0, shift = 1;
  for (int i = 0; i < 9; i++) {
    if (pos >= end) return false;
    uint8_t x = p[pos++];
    data += (uint64_t)(x & 0x7F) * shift;
    if (x & 0x80) {
      value = data;
      return true;
    }
    shift <<= 7;
    // Adding the shift gives each value a single encoding. 0xFF is 127, and 00 80 is 128: the
    // first byte adds 0, this line adds 128, and the second byte adds 0 and ends the number.
    data += shift;
  }
  return false;
}

int apply_ips(const uint8_t* src, uint64_t slen, const uint8_t* patch, uint64_t plen, uint64_t limit, uint8_t** out,
              size_t* out_length) {
  // The result starts as a full copy of the source, so the source itself has to fit, even if the
  // patch would later cut it shorter.
  if (limit < (slen ? slen : 1)) return SNES_ROM_PATCH_TOO_LARGE;
  OutBuf buf;
  if (!buf.init(slen, limit)) return SNES_ROM_PATCH_NO_MEMORY;
  if (slen) memcpy(buf.data, src, (size_t)slen);
  uint64_t size = slen;
  // Skips "PATCH". Each later advance is checked first, so pos never passes plen and plen - pos
  // cannot wrap.
  uint64_t pos = 5;
  for (;;) {
    // Tested before a record is read, so the three bytes "EOF" always end the list and never act
    // as an offset.
    if (plen - pos >= 3 && memcmp(patch + pos, "EOF", 3) == 0) {
      pos += 3;
      break;
    }
    if (plen - pos < 5) return SNES_ROM_PATCH_INVALID;  // a record, or "EOF", cut short
    uint64_t offset = be24(patch + pos);
    uint64_t length = be16(patch + pos + 3);
    pos += 5;
    const uint8_t* data = nullptr;
    int fill = -1;
    if (length) {
      if (plen - pos < length) return SNES_ROM_PATCH_INVALID;
      data = patch + pos;
      pos += length;
    } else {
      // Length zero marks a run: a two-byte count and one fill byte follow. 00 01 00 00 00 00 10
      // FF writes sixteen FF bytes at offset 0x100.
      if (plen - pos < 3) return SNES_ROM_PATCH_INVALID;
      length = be16(patch + pos);
      fill = patch[pos + 2];
      pos += 3;
      if (length == 0) return SNES_ROM_PATCH_INVALID;
    }
    uint64_t end = offset + length;
    // The largest offset plus the largest length is 16,842,750, which is above a 16 MiB limit, so
    // the sum needs this check before the buffer grows.
    if (end > limit) return SNES_ROM_PATCH_TOO_LARGE;
    if (!buf.grow(end)) return SNES_ROM_PATCH_NO_MEMORY;
    if (data) memcpy(buf.data + offset, data, (size_t)length);
    else memset(buf.data + offset, fill, (size_t)length);
    // Tracks the furthest byte written; a record inside the image leaves the size alone.
    if (end > size) size = end;
  }
  // After "EOF" there may be nothing or exactly a three-byte final size.
  uint64_t rest = plen - pos;
  if (rest == 3) {
    uint64_t cut = be24(patch + pos);
    if (cut < size) size = cut;  // truncation only ever shrinks
  } else if (rest != 0) {
    return SNES_ROM_PATCH_INVALID;
  }
  *out_length = (size_t)size;
  *out = buf.release();
  return SNES_ROM_PATCH_OK;
}

// The header of a BPS patch, read from offset 4 up to the footer.
struct BpsHeader {
  uint64_t source_size = 0, target_size = 0;
  uint64_t commands = 0;  // offset of the first command
  uint64_t area_end = 0;  // offset of the footer
  uint32_t source_crc = 0, target_crc = 0, patch_crc = 0;
};

bool read_bps_header(const uint8_t* patch, uint64_t plen, BpsHeader& h) {
  // Needs at least 16 bytes of patch, or the subtraction would wrap or reach into the magic. The
  // last 12 bytes are three CRCs: source, target, patch.
  h.area_end = plen - 12;
  h.source_crc = le_get32(patch + plen - 12);
  h.target_crc = le_get32(patch + plen - 8);
  h.patch_crc = le_get32(patch + plen - 4);
  uint64_t pos = 4, meta = 0;
  if (!read_varint(patch, h.area_end, pos, h.source_size) || !read_varint(patch, h.area_end, pos, h.target_size) ||
      !read_varint(patch, h.area_end, pos, meta))
    return false;
  // Compared by subtraction because meta can be close to 2^63; the metadata itself is skipped
  // unread.
  if (meta > h.area_end - pos) return false;
  h.commands = pos + meta;
  return true;
}

// Runs the commands into out (room for target_size bytes); false on any
// malformed command.
bool run_bps_commands(const uint8_t* src, uint64_t slen, const uint8_t* patch, const BpsHeader& h, uint8_t* out) {
  const uint64_t tsize = h.target_size;
  // The two copy cursors keep their place from one command to the next, each for its own kind of
  // copy.
  uint64_t pos = h.commands, outpos = 0, src_cursor = 0, tgt_cursor = 0;
  while (pos < h.area_end) {
    uint64_t c = 0;
    if (!read_varint(patch, h.area_end, pos, c)) return false;
    // The low two bits choose the action and the rest is the length minus one: 13 is a TargetRead
    // of 4 bytes.
    uint64_t length = (c >> 2) + 1;
    // Keeps outpos within the target size, so none of the writes below can pass the end of out.
    if (length > tsize - outpos) return false;
    switch (c & 3) {
      case 0:  // SourceRead
        if (outpos > slen || length > slen - outpos) return false;
        memcpy(out + outpos, src + outpos, (size_t)length);
        break;
      case 1:  // TargetRead
        if (length > h.area_end - pos) return false;
        memcpy(out + outpos, patch + pos, (size_t)length);
        pos += length;
        break;
      case 2:
      case 3: {  // SourceCopy, TargetCopy
        uint64_t d = 0;
        if (!read_varint(patch, h.area_end, pos, d)) return false;
        // The low bit is the sign and the rest the distance: 6 moves forward by 3, 7 moves back by
        // 3.
        uint64_t step = d >> 1;
        bool target = (c & 3) == 3;
        uint64_t& cursor = target ? tgt_cursor : src_cursor;
        uint64_t bound = target ? outpos : slen;
        if (d & 1) {
          if (step > cursor) return false;
          cursor -= step;
        } else {
          // Written as a subtraction so that a huge step cannot wrap the sum.
          if (step > bound || cursor > bound - step) return false;
          cursor += step;
        }
        if (target) {
          // The copy has to start at a byte already produced. With outpos 1, cursor 0 and length 4
          // the first byte is repeated four times, which memcpy would not guarantee.
          if (cursor >= outpos) return false;
          // One byte at a time: the copy may read bytes it has just written.
          for (uint64_t i = 0; i < length; i++) out[outpos + i] = out[cursor + i];
        } else {
          if (cursor > slen || length > slen - cursor) return false;
          memcpy(out + outpos, src + cursor, (size_t)length);
        }
        // The cursor is a reference, so this stores the end of the copy as the start for the next
        // one of the same kind.
        cursor += length;
        break;
      }
    }
    outpos += length;
  }
  // Commands that stop short of the promised size are an error as well.
  return outpos == tsize;
}

int apply_bps(const uint8_t* src, uint64_t slen, const uint8_t* patch, uint64_t plen, uint64_t limit, uint8_t** out,
              size_t* out_length) {
  // The patch's own checksum, over everything but its last four bytes, comes first: a damaged
  // patch is reported as invalid and not as made for another source.
  if (crc32_compute(patch, (size_t)(plen - 4)) != le_get32(patch + plen - 4)) return SNES_ROM_PATCH_INVALID;
  BpsHeader h;
  if (!read_bps_header(patch, plen, h)) return SNES_ROM_PATCH_INVALID;
  if (h.source_size != slen || crc32_compute(src, (size_t)slen) != h.source_crc) return SNES_ROM_PATCH_WRONG_SOURCE;
  // Checked before allocating, because the size comes from the patch.
  if (h.target_size > limit) return SNES_ROM_PATCH_TOO_LARGE;
  OutBuf buf;
  if (!buf.init(h.target_size, limit)) return SNES_ROM_PATCH_NO_MEMORY;
  if (!run_bps_commands(src, slen, patch, h, buf.data)) return SNES_ROM_PATCH_INVALID;
  if (crc32_compute(buf.data, (size_t)h.target_size) != h.target_crc) return SNES_ROM_PATCH_BAD_RESULT;
  *out_length = (size_t)h.target_size;
  *out = buf.release();
  return SNES_ROM_PATCH_OK;
}

}  // namespace

uint32_t crc32(const void* data, size_t length) {
  if (!data || length == 0) return 0;
  const uint8_t* p = (const uint8_t*)data;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; i++) {
    crc ^= p[i];
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is mixed
    // in without a branch. The text "123456789" gives 0xCBF43926.
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

extern "C" {

int snes_rom_patch_detect(const uint8_t* data, size_t length) {
  if (!data) return 0;
  // 8 bytes hold "PATCH" and "EOF"; the 16 below hold "BPS1" and the 12-byte footer, which the BPS
  // code relies on when it subtracts from the length.
  if (length >= 8 && memcmp(data, "PATCH", 5) == 0) return 1;
  if (length >= 16 && memcmp(data, "BPS1", 4) == 0) return 2;
  return 0;
}

int snes_rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                         size_t output_limit, uint8_t** out, size_t* out_length) {
  // Cleared before the other checks, so a caller that ignores the status does not find old values.
  if (out) *out = nullptr;
  if (out_length) *out_length = 0;
  if (!source || !patch || !out || !out_length || output_limit == 0 || patch_length <= 7)
    return SNES_ROM_PATCH_INVALID;
  switch (snes_rom_patch_detect(patch, patch_length)) {
    case 1:
      return apply_ips(source, source_length, patch, patch_length, output_limit, out, out_length);
    case 2:
      return apply_bps(source, source_length, patch, patch_length, output_limit, out, out_length);
    default:
      return SNES_ROM_PATCH_INVALID;
  }
}

const char* snes_rom_patch_status_text(int status) {
  switch (status) {
    case 0: return "ok";
    case 1: return "patch is not a valid IPS or BPS file";
    case 2: return "patch was made for a different source ROM";
    case 3: return "patched result failed its own checksum";
    case 4: return "patched result exceeds the size limit";
    case 5: return "out of memory";
    default: return "unknown patch error";
  }
}

uint8_t* ApplyBps(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                  size_t* out_size) {
  if (out_size) *out_size = 0;
  if (!source || !patch || !out_size || patch_length < 16 || memcmp(patch, "BPS1", 4) != 0) return nullptr;
  const uint64_t plen = patch_length;
  // The source checksum is tested before the patch's, unlike in apply_bps; the order makes no
  // difference to callers, who get null either way.
  if (crc32_compute(source, source_length) != le_get32(patch + plen - 12)) return nullptr;
  if (crc32_compute(patch, (size_t)(plen - 4)) != le_get32(patch + plen - 4)) return nullptr;
  BpsHeader h;
  if (!read_bps_header(patch, plen, h) || h.source_size != source_length) return nullptr;
  if (h.target_size > SNES_ROM_PATCH_LIMIT) return nullptr;
  // An empty target still gets one byte, so that null can only mean failure.
  uint8_t* out = (uint8_t*)calloc(1, h.target_size ? (size_t)h.target_size : 1);
  if (!out) return nullptr;
  if (!run_bps_commands(source, source_length, patch, h, out) ||
      crc32_compute(out, (size_t)h.target_size) != h.target_crc) {
    free(out);
    return nullptr;
  }
  *out_size = (size_t)h.target_size;
  return out;
}

void ByteArray_Resize(ByteArray* array, size_t size) {
  if (!array) return;
  if (size > array->capacity) {
    // From capacity 0 a request for 1 byte allocates 8; from 8 a request for 9 allocates 8 + 4 + 8
    // = 20.
    size_t grown = array->capacity + array->capacity / 2 + 8;
    if (grown < array->capacity) grown = SIZE_MAX;  // overflow: fall back to the needed size
    size_t cap = size > grown ? size : grown;
    uint8_t* p = (uint8_t*)realloc(array->data, cap);
    if (!p) Die("memory allocation failed");
    array->data = p;
    array->capacity = cap;
  }
  // Shrinking keeps the capacity and the old bytes, so growing again must clear from the current
  // size, even without a new allocation.
  if (size > array->size) memset(array->data + array->size, 0, size - array->size);
  array->size = size;
}

void ByteArray_AppendData(ByteArray* array, const uint8_t* data, size_t length) {
  if (!array || length == 0) return;
  if (length > SIZE_MAX - array->size) Die("memory allocation failed");
  size_t at = array->size;
  ByteArray_Resize(array, at + length);
  // Null data leaves the added bytes zero. The data must not lie inside the array itself, since
  // the resize may have moved the buffer.
  if (data) memcpy(array->data + at, data, length);
}

void ByteArray_Destroy(ByteArray* array) {
  if (!array) return;
  free(array->data);
  // The reset makes the array usable again and a second destroy harmless; the struct itself stays
  // with the caller.
  array->data = nullptr;
  array->size = 0;
  array->capacity = 0;
}

// The block holds an offset table, the entries' bytes, an optional index map and a descriptor.
// Count is the number of stored offsets, one less than the number of entries, since the first
// entry starts right after the table. With two 2-byte offsets 3 and 5 and 8 data bytes, the
// entries cover bytes 4 to 6, 7 to 8 and 9 to 11.
MemBlk FindIndexInMemblk(MemBlk block, size_t index) {
  const MemBlk none = {nullptr, 0};
  if (!block.ptr || block.size < 2) return none;
  const uint8_t* p = block.ptr;
  const uint64_t len = block.size;
  const uint32_t desc = (uint32_t)p[len - 2] | (uint32_t)p[len - 1] << 8;
  const uint64_t width = (desc & 0x8000) ? 2 : 4;
  uint64_t count = desc & 0x0FFF;
  uint64_t data_end = len - 2;
  uint64_t idx = index;
  if (desc & 0x4000) {
    if (len < 4) return none;
    // With a map the low 12 bits give the highest outside index, and the count moves to the two
    // bytes before the descriptor.
    const uint64_t highest = desc & 0x0FFF;
    count = (uint64_t)p[len - 4] | (uint64_t)p[len - 3] << 8;
    // One byte is enough below 256, because the largest entry number equals the count.
    const uint64_t map_width = count < 256 ? 1 : 2;
    const uint64_t map_bytes = (highest + 1) * map_width;
    if (map_bytes > len - 4) return none;
    data_end = len - 4 - map_bytes;
    if (idx > highest) return none;
    const uint8_t* map = p + data_end;
    // Replaces the outside index with an entry number, which is checked against the count below;
    // several indices may share one entry.
    idx = map_width == 1 ? map[idx] : ((uint64_t)map[2 * idx] | (uint64_t)map[2 * idx + 1] << 8);
  }
  if (idx > count) return none;
  const uint64_t table = count * width;
  if (table > data_end) return none;
  auto offset = [&](uint64_t i) -> uint64_t {
    const uint8_t* q = p + i * width;
    return width == 2 ? ((uint64_t)q[0] | (uint64_t)q[1] << 8)
                      : ((uint64_t)q[0] | (uint64_t)q[1] << 8 | (uint64_t)q[2] << 16 | (uint64_t)q[3] << 24);
  };
  // Offset i marks the end of entry i and the start of the next. The last entry has no offset and
  // runs to the end of the data.
  const uint64_t start = table + (idx == 0 ? 0 : offset(idx - 1));
  const uint64_t end = idx == count ? data_end : table + offset(idx);
  // Rejects offsets that descend or leave the data. An empty entry is valid and returns size 0
  // with a non-null pointer.
  if (start > end || end > data_end) return none;
  MemBlk r = {p + start, (size_t)(end - start)};
  return r;
}

const uint8_t* FindAddrInMemblk(MemBlk block, uint32_t address) {
  if (!block.ptr || block.size < 2) return nullptr;
  const uint8_t* p = block.ptr;
  const uint64_t n = (uint64_t)p[0] | (uint64_t)p[1] << 8;
  // Two bytes of count, then n addresses and n offsets of three bytes each, little-endian: 2 + 6n
  // bytes in total.
  if (n == 0 || 2 + 6 * n > block.size) return nullptr;
  auto u24 = [&](uint64_t at) -> uint64_t {
    return (uint64_t)p[at] | (uint64_t)p[at + 1] << 8 | (uint64_t)p[at + 2] << 16;
  };
  const uint64_t addr = address;
  if (addr < u24(2)) return nullptr;
  // Last entry whose address is not above the one asked for (addresses ascend).
  uint64_t lo = 0, hi = n - 1;
  while (lo < hi) {
    // Rounds up so that lo = mid makes progress: with lo 0 and hi 1, rounding down would give 0
    // for ever.
    uint64_t mid = lo + (hi - lo + 1) / 2;
    if (u24(2 + 3 * mid) <= addr) lo = mid;
    else hi = mid - 1;
  }
  // The entry's offset plus the distance from its address. With addresses 0x100 and 0x200 and
  // offsets 14 and 40, address 0x205 gives 45. Entries store no length, so an address far past its
  // entry is refused only at the block's end.
  const uint64_t position = addr + u24(2 + 3 * n + 3 * lo) - u24(2 + 3 * lo);
  if (position >= block.size) return nullptr;
  return p + position;
}

}  // extern "C"
