// IPS, IPS32 and BPS appliers and the patched-ROM cache.
#include "launcher/launcher_rom_patch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_game_file.h"
#include "launcher/lm_text.h"
#include "platform/digest.h"
#include "platform/file_commit.h"
#include "platform/platform.h"

namespace {

// Each byte is widened before its shift; otherwise a top byte of 0x80 or more would be shifted
// into the sign bit of an int. The bytes 78 56 34 12 give 0x12345678.
uint32_t read_le32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// A growing output buffer with a hard cap.
struct Output {
  // Owned by this struct and freed by the destructor, so the appliers can return false at any
  // point without cleaning up. Only release() lets the memory outlive it.
  uint8_t* data = nullptr;
  size_t cap = 0;
  // Bytes written so far, never above cap. The appliers advance it themselves; reserve() does not.
  size_t len = 0;
  ~Output() { std::free(data); }
  // Makes room for need bytes in total, not need more. Capacity starts at 4096 and doubles, so a
  // need of 10000 gives 16384, unless the cap cuts it short. New bytes are uninitialised, and a
  // need of 0 on a fresh buffer succeeds with data still null.
  bool reserve(uint64_t need) {
    if (need > kRomPatchMaxOutput) return false;
    if (need <= cap) return true;
    uint64_t next = cap ? cap : 4096;
    while (next < need) next *= 2;
    // Clamping still leaves enough room, because need was checked against the same cap above.
    if (next > kRomPatchMaxOutput) next = kRomPatchMaxOutput;
    // Kept in a separate pointer, since a failed realloc leaves the old block alive and the
    // destructor must still free it.
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(data, (size_t)next));
    if (!grown) return false;
    data = grown;
    cap = (size_t)next;
    return true;
  }
  // The caller takes over the block and frees it with std::free. Clearing data keeps the
  // destructor from freeing it too.
  void release(uint8_t** out, size_t* out_len) {
    *out = data;
    *out_len = len;
    data = nullptr;
  }
};

}  // namespace

// Looks at the leading magic alone, so a recognised format may still be rejected by its applier.
// The five-byte magics are compared only when five bytes are there.
int ips_detect_format(const uint8_t* patch, size_t len) {
  if (!patch || len < 4) return ROM_PATCH_UNKNOWN;
  if (len > 4 && std::memcmp(patch, "PATCH", 5) == 0) return ROM_PATCH_IPS;
  if (len > 4 && std::memcmp(patch, "IPS32", 5) == 0) return ROM_PATCH_IPS32;
  if (std::memcmp(patch, "BPS1", 4) == 0) return ROM_PATCH_BPS;
  return ROM_PATCH_UNKNOWN;
}

// Copies the ROM, then lets each record overwrite or extend the copy. A record is a big-endian
// offset, a two-byte size and its data. The out parameters are written only on success.
bool ips_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, uint8_t** out,
               size_t* out_len) {
  if (!out || !out_len || (!rom && rom_len) || !patch || patch_len <= 4) return false;
  size_t width;
  const char* marker;
  // The smallest patch is the five-byte magic plus the end marker: 8 bytes with 3-byte offsets, 9
  // with 4-byte ones.
  if (patch_len >= 8 && std::memcmp(patch, "PATCH", 5) == 0) {
    width = 3;
    marker = "EOF";
  } else if (patch_len >= 9 && std::memcmp(patch, "IPS32", 5) == 0) {
    width = 4;
    marker = "EEOF";
  } else {
    return false;
  }
  size_t marker_len = std::strlen(marker);
  if (rom_len > kRomPatchMaxOutput) return false;
  Output o;
  // An empty ROM still gets a buffer, so a successful result never hands out a null pointer.
  if (!o.reserve(rom_len ? rom_len : 4096)) return false;
  if (rom_len) std::memcpy(o.data, rom, rom_len);
  o.len = rom_len;
  size_t pos = 5;
  // pos never passes patch_len, because each advance is checked first; the unsigned subtractions
  // in this loop would wrap otherwise.
  while (patch_len - pos >= width) {
    // The marker stands where an offset would, so it is tested first; read as a number, "EOF"
    // would be offset 0x454F46.
    if (patch_len - pos >= marker_len && std::memcmp(patch + pos, marker, marker_len) == 0) break;
    uint64_t offset = 0;
    for (size_t i = 0; i < width; i++) offset = offset << 8 | patch[pos + i];
    pos += width;
    if (patch_len - pos < 2) return false;
    size_t size = (size_t)patch[pos] << 8 | patch[pos + 1];
    pos += 2;
    size_t length;
    const uint8_t* data = nullptr;
    uint8_t fill = 0;
    // Size 0 marks a run: two bytes of length and one fill byte follow. After a zero size, 01 00
    // FF writes 256 bytes of 0xFF.
    if (size) {
      if (patch_len - pos < size) return false;
      data = patch + pos;
      length = size;
      pos += size;
    } else {
      if (patch_len - pos < 3) return false;
      length = (size_t)patch[pos] << 8 | patch[pos + 1];
      fill = patch[pos + 2];
      pos += 3;
    }
    // Summed in 64 bits, so a 4-byte offset near its maximum cannot wrap before reserve() compares
    // it with the cap.
    uint64_t end = offset + length;
    if (!o.reserve(end)) return false;
    // A record may start beyond the current end, and the gap must not expose uninitialised memory.
    // With 100 bytes written, offset 150 and length 10, bytes 100 to 159 are zeroed and the record
    // then fills the last ten.
    if (o.len < end) {
      std::memset(o.data + o.len, 0, (size_t)(end - o.len));
      o.len = (size_t)end;
    }
    if (data) std::memcpy(o.data + offset, data, length);
    else std::memset(o.data + offset, fill, length);
  }
  o.release(out, out_len);
  return true;
}

// Reads seven bits per byte, lowest group first; a set high bit marks the last byte. 0x85 is 5,
// and 00 81 is 128 + 128 = 256. Fails at limit or on 64-bit overflow, leaving *value alone
// although *pos has moved.
bool bps_read_number(const uint8_t* patch, size_t limit, size_t* pos, uint64_t* value) {
  uint64_t data = 0, shift = 1;
  for (int n = 1;; n++) {
    if (*pos >= limit) return false;
    uint8_t x = patch[(*pos)++];
    // The tenth byte is the last one that fits 64 bits, and only as 0x80.
    if (n == 10 && x != 0x80) return false;
    uint64_t add;
    if (__builtin_mul_overflow((uint64_t)(x & 0x7F), shift, &add) || __builtin_add_overflow(data, add, &data))
      return false;
    if (x & 0x80) break;
    // Adding the new shift gives each length its own range: one byte covers 0 to 127 and two bytes
    // start at 128, so no number has two encodings.
    if (__builtin_mul_overflow(shift, (uint64_t)128, &shift) || __builtin_add_overflow(data, shift, &data))
      return false;
  }
  *value = data;
  return true;
}

// Checks the checksums and sizes first, then builds the target from four kinds of command until it
// has exactly the declared size. As in ips_apply(), the out parameters change only on success.
bool bps_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, uint8_t** out,
               size_t* out_len) {
  if (!out || !out_len || !patch || patch_len <= 18 || std::memcmp(patch, "BPS1", 4) != 0 || (!rom && rom_len))
    return false;
  // The last 12 bytes hold three little-endian CRC-32 values: source, target, and the patch
  // without its own last four bytes. Commands must end where this footer starts.
  size_t footer = patch_len - 12;
  if (larkspur_crc32_compute(patch, patch_len - 4) != read_le32(patch + patch_len - 4)) return false;
  if (larkspur_crc32_compute(rom, rom_len) != read_le32(patch + footer)) return false;
  uint32_t target_crc = read_le32(patch + footer + 4);
  size_t pos = 4;
  uint64_t source_size, target_size, meta_size;
  if (!bps_read_number(patch, footer, &pos, &source_size) || !bps_read_number(patch, footer, &pos, &target_size) ||
      !bps_read_number(patch, footer, &pos, &meta_size))
    return false;
  // bps_read_number() never moves pos past footer, so the subtraction cannot wrap.
  if (source_size != rom_len || meta_size > footer - pos || target_size > kRomPatchMaxOutput) return false;
  pos += (size_t)meta_size;
  Output o;
  // The whole target is reserved once, at least one byte so the pointer is not null. The commands
  // then write without reserving, relying on the length check at the top of the loop.
  if (!o.reserve(target_size ? target_size : 1)) return false;
  size_t target = (size_t)target_size;
  // The two copy positions are separate and carry over from one command to the next; each copy
  // moves its own by a signed distance.
  int64_t source_rel = 0, target_rel = 0;
  while (o.len < target) {
    uint64_t number;
    if (!bps_read_number(patch, footer, &pos, &number)) return false;
    // The low two bits select the command and the rest is the length less one: 14 is binary 1110,
    // so command 2 with 3 + 1 = 4 bytes.
    uint64_t length = (number >> 2) + 1;
    if (length > target - o.len) return false;
    size_t n = (size_t)length;
    switch (number & 3) {
      case 0:  // SourceRead
        // This command copies from the same position in the source as the output has reached, so
        // that position must lie inside the ROM.
        if (o.len > rom_len || n > rom_len - o.len) return false;
        std::memcpy(o.data + o.len, rom + o.len, n);
        o.len += n;
        break;
      case 1:  // TargetRead
        if (n > footer - pos) return false;
        std::memcpy(o.data + o.len, patch + pos, n);
        pos += n;
        o.len += n;
        break;
      default: {  // SourceCopy, TargetCopy
        uint64_t delta;
        if (!bps_read_number(patch, footer, &pos, &delta)) return false;
        uint64_t distance = delta >> 1;
        if (distance > (uint64_t)INT64_MAX) return false;
        int64_t& rel = (number & 3) == 2 ? source_rel : target_rel;
        // The lowest bit of delta is the sign and the rest the distance: 7 moves back by 3, 6
        // moves forward by 3.
        if ((delta & 1) ? __builtin_sub_overflow(rel, (int64_t)distance, &rel)
                        : __builtin_add_overflow(rel, (int64_t)distance, &rel))
          return false;
        if ((number & 3) == 2) {
          if (rel < 0 || (uint64_t)rel > rom_len || n > rom_len - (size_t)rel) return false;
          std::memcpy(o.data + o.len, rom + rel, n);
          o.len += n;
        } else {
          // Byte by byte from what is written so far, so a run that overlaps
          // its own output repeats it.
          for (size_t i = 0; i < n; i++) {
            // Checked for each byte because o.len grows during the copy. With "AB" written,
            // position 0 and length 4, the copy appends "ABAB".
            if (rel < 0 || (uint64_t)rel >= o.len) return false;
            o.data[o.len++] = o.data[rel++];
          }
          // Leaves the switch early: the loop has already advanced target_rel by n, and the
          // addition below would count it twice.
          break;
        }
        rel += (int64_t)n;
        break;
      }
    }
  }
  if (pos != footer || larkspur_crc32_compute(o.data, o.len) != target_crc) return false;
  o.release(out, out_len);
  return true;
}

// Anything without the BPS magic goes to ips_apply(), which rejects what it does not recognise.
bool rom_patch_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, uint8_t** out,
                     size_t* out_len) {
  if (patch && patch_len >= 4 && std::memcmp(patch, "BPS1", 4) == 0)
    return bps_apply(rom, rom_len, patch, patch_len, out, out_len);
  return ips_apply(rom, rom_len, patch, patch_len, out, out_len);
}

// Files above kRomPatchMaxOutput bytes are not accepted. On success the caller owns the buffer and
// releases it with std::free, as Buffer does.
bool lm_read_whole_file(const char* path, uint8_t** buf, size_t* len) {
  if (!path || !buf || !len) return false;
  size_t size = 0;
  uint8_t* data = plat_read_file(path, kRomPatchMaxOutput, &size, nullptr);  // size + 1 bytes allocated
  if (!data) return false;
  *buf = data;
  *len = size;
  return true;
}

// The result includes the dot and points into path or at a literal, so it must not outlive path.
// "game.sfc" gives ".sfc"; no dot, or 13 characters and more, gives ".rom".
const char* lm_path_extension(const char* path) {
  const char* name = lm::file_part(path);
  const char* dot = std::strrchr(name, '.');
  if (!dot || std::strlen(dot) >= 13) return ".rom";
  return dot;
}

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
  if (!m || !m->rom_patch_offered) return;
  lm::copy(m->settings.rom_patch_path, path);
  m->settings.rom_patch_enabled = !lm::empty(path);
  // A result prepared from the previous patch no longer applies, so the model must be prepared
  // again.
  m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = m->rom_patch_status[0] = 0;
}

// Works even when patching is not offered, so settings left from before can still be emptied.
void launcher_model_clear_rom_patch(LauncherModel* m) {
  if (!m) return;
  RecompLauncherCSettings& s = m->settings;
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = 0;
  m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = m->rom_patch_status[0] = 0;
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (!m || !m->rom_patch_offered) return;
  if (m->settings.rom_patch_path[0]) {
    m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
    // Dropped in both directions, so switching the patch back on needs a new
    // launcher_model_prepare_rom_patch() call.
    m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = 0;
  } else {
    m->settings.rom_patch_enabled = 0;
    lm::copy(m->rom_patch_status, "Select a patch file first.");
  }
}

namespace {

// Returns 0 so that the preparation can record its message and fail in one statement.
int patch_fail(LauncherModel* m, const char* message) {
  lm::copy(m->rom_patch_status, message);
  return 0;
}

struct Buffer {
  uint8_t* data = nullptr;
  size_t len = 0;
  ~Buffer() { std::free(data); }
};

// Writes the temporary file whole and committed; false (and nothing left
// behind) on any failure.
bool write_temp(const std::string& tmp, const uint8_t* data, size_t len) {
  // The "x" in the open mode refuses an existing file, so a leftover from an interrupted run has
  // to go first.
  std::remove(tmp.c_str());
  FILE* f = std::fopen(tmp.c_str(), "wbx");
  if (!f) return false;
  bool ok = (len == 0 || std::fwrite(data, 1, len, f) == len) && plat_commit_stream(f) == 0;
  // fclose stands first in the condition so that the file is closed even after a failed write.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

}  // namespace

// Returns 1 when the launch can go on, either with no patch in use or with a patched copy in the
// cache, and 0 with a message in rom_patch_status.
int launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (!m) return 0;
  RecompLauncherCSettings& s = m->settings;
  if (!m->rom_patch_offered || !s.rom_patch_enabled) {
    m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = 0;
    lm::copy(s.rom_patch_source, m->game_path);
    s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = 0;
    return 1;
  }
  // The hash becomes part of the cache file name, so it must be a full 40 digits.
  if (!launcher_model_rom_verified(m) || std::strlen(m->game_sha1_hex) != 40)
    return patch_fail(m, "The source ROM must verify before applying a patch.");
  if (!s.rom_patch_path[0] || lm::empty(m->rom_patch_cache_dir))
    return patch_fail(m, "Patch file or cache directory is unavailable.");
  Buffer rom, patch, output;
  if (!lm_read_whole_file(m->game_path, &rom.data, &rom.len) ||
      !lm_read_whole_file(s.rom_patch_path, &patch.data, &patch.len))
    return patch_fail(m, "Could not read the source ROM or patch file.");
  if (!rom_patch_apply(rom.data, rom.len, patch.data, patch.len, &output.data, &output.len))
    return patch_fail(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
  // One digest buffer serves both hashes, so each is turned into hex before the next is computed.
  uint8_t digest[20];
  char patch_sha1[41], out_sha1[41];
  larkspur_sha1_compute(patch.data, patch.len, digest);
  larkspur_sha1_hex(digest, patch_sha1);
  larkspur_sha1_compute(output.data, output.len, digest);
  larkspur_sha1_hex(digest, out_sha1);
  // The expected hash is that of the patched output, not of the patch file. An empty one accepts
  // any output.
  if (!lm::empty(m->rom_patch_expected_sha1) && !lps_streq_ci(m->rom_patch_expected_sha1, out_sha1))
    return patch_fail(m, "This executable was built for a different patch release.");
  std::snprintf(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "%08x", larkspur_crc32_compute(output.data, output.len));
  std::string dir = m->rom_patch_cache_dir;
  std::string path = dir;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  // Source hash and patch hash together name the file, so another ROM or another patch gets its
  // own cache entry. With ".sfc" the name is 40 + 1 + 40 + 4 = 85 characters.
  path += std::string(m->game_sha1_hex) + "-" + patch_sha1 + lm_path_extension(m->game_path);
  if (path.size() > 511) return patch_fail(m, "The patched-ROM cache path is too long.");
  // Placed beside the final file, so the rename stays within one directory.
  std::string tmp = path + ".tmp";
  plat_mkdirs(dir.c_str());
  if (!write_temp(tmp, output.data, output.len)) return patch_fail(m, "Could not write the patched-ROM cache.");
  // The rename replaces an older copy of the same name in one step.
  if (!plat_rename_durable(tmp.c_str(), path.c_str())) {
    std::remove(tmp.c_str());
    return patch_fail(m, "Could not publish the patched-ROM cache.");
  }
  // Set only after the rename, so a newly recorded path names a finished file.
  lm::copy(m->prepared_rom_path, path.c_str());
  lm::copy(m->prepared_rom_sha1, out_sha1);
  lm::copy(s.rom_patch_source, m->game_path);
  lm::copy(s.rom_patch_sha1, out_sha1);
  lm::copy(m->rom_patch_status, "Patch prepared and checksum-verified.");
  return 1;
}
