// ZIP reading and package installation. The central directory governs: the
// local header is only used to find where an entry's data starts, so the data
// descriptor flag (sizes after the data) needs no handling.
#include "mods/archive_reader.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "mods/archive_format.h"
#include "mods/inflate.h"
#include "platform/digest.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace Corvane {
namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kEndSearchSpan = 22 + 65535;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Names go into messages shown to the player and written to logs: control bytes
// are shown as '?' so a hostile name cannot forge lines.
std::string printable(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// A name for a private folder in the mods root, unique within this process run.
fs::path unique_private_path(const fs::path& root, const std::string& prefix, const std::string& suffix) {
  uint64_t n = plat_monotonic_ns();
  for (;;) {
    fs::path p = root / (prefix + std::to_string(n) + suffix);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
    ++n;
  }
}

bool write_whole(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  if (size != 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

bool zip_read_directory(const uint8_t* archive, size_t size, std::vector<ZipEntry>& entries, std::string* error) {
  entries.clear();
  const uint64_t file_size = size;
  if (archive == nullptr || file_size < kEndRecordSize) return fail(error, "not a ZIP archive");

  // The end record: at the very end, or else the match closest to the end within
  // the span a maximal comment allows.
  uint64_t end_pos = file_size - kEndRecordSize;
  if (rd32(archive + end_pos) != kEndSignature) {
    bool found = false;
    uint64_t lowest = file_size > kEndSearchSpan ? file_size - kEndSearchSpan : 0;
    if (file_size >= kEndRecordSize + 1) {
      for (uint64_t p = file_size - kEndRecordSize - 1;; --p) {
        if (rd32(archive + p) == kEndSignature) {
          end_pos = p;
          found = true;
          break;
        }
        if (p == lowest) break;
      }
    }
    if (!found) return fail(error, "ZIP end record is missing");
  }
  const uint8_t* end = archive + end_pos;
  const uint64_t count = rd16(end + 10);
  const uint64_t cd_size = rd32(end + 12);
  const uint64_t cd_offset = rd32(end + 16);
  if (count > kArchiveMaxEntries || cd_offset + cd_size > file_size) return fail(error, "ZIP central directory is invalid");
  if (count == 0) return fail(error, "archive has no root manifest.toml");

  uint64_t pos = cd_offset;
  uint64_t expanded = 0;
  bool root_manifest = false;
  entries.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    if (pos > file_size || file_size - pos < kCentralHeaderSize || rd32(archive + pos) != kCentralSignature)
      return fail(error, "ZIP entry record is invalid");
    const uint8_t* h = archive + pos;
    const uint16_t flags = rd16(h + 8);
    const uint16_t method = rd16(h + 10);
    if (flags & 1u) return fail(error, "encrypted ZIP entries are not supported");
    if (method != 0 && method != 8) return fail(error, "ZIP compression method is not supported");
    const uint64_t name_len = rd16(h + 28);
    const uint64_t next = pos + kCentralHeaderSize + name_len + rd16(h + 30) + rd16(h + 32);
    if (next > file_size) return fail(error, "ZIP entry name is truncated");

    ZipEntry e;
    e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), static_cast<size_t>(name_len));
    for (char& c : e.name) {
      if (c == '\\') c = '/';
    }
    e.method = method;
    e.crc = rd32(h + 16);
    e.compressed_size = rd32(h + 20);
    e.uncompressed_size = rd32(h + 24);
    e.local_header_offset = rd32(h + 42);
    e.is_directory = !e.name.empty() && e.name.back() == '/';
    std::string rule_name = e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name;
    if (!normalize_archive_name(rule_name, &e.path)) return fail(error, "unsafe ZIP path: " + printable(e.name));

    expanded += e.uncompressed_size;
    if (expanded > kArchiveSizeLimit) return fail(error, "expanded archive exceeds the size limit");
    if (!e.is_directory && e.name == "manifest.toml") root_manifest = true;
    entries.push_back(std::move(e));
    pos = next;
  }
  if (!root_manifest) {
    entries.clear();
    return fail(error, "archive has no root manifest.toml");
  }
  return true;
}

bool zip_entry_data(const uint8_t* archive, size_t size, const ZipEntry& entry, std::vector<uint8_t>& scratch,
                    const uint8_t** data, size_t* length, std::string* error) {
  *data = nullptr;
  *length = 0;
  const uint64_t file_size = size;
  const uint64_t at = entry.local_header_offset;
  if (at > file_size || file_size - at < kLocalHeaderSize || rd32(archive + at) != kLocalSignature)
    return fail(error, "ZIP local entry is invalid");
  const uint64_t start = at + kLocalHeaderSize + rd16(archive + at + 26) + rd16(archive + at + 28);
  if (start > file_size || file_size - start < entry.compressed_size) return fail(error, "ZIP entry payload is invalid");

  const uint8_t* bytes;
  size_t n;
  if (entry.method == 0) {
    if (entry.compressed_size != entry.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
    bytes = archive + start;
    n = entry.uncompressed_size;
  } else {
    if (!inflate_deflate(archive + start, entry.compressed_size, entry.uncompressed_size, scratch))
      return fail(error, "cannot inflate ZIP entry: " + printable(entry.name));
    bytes = scratch.data();
    n = scratch.size();
  }
  if (crc32_compute(bytes, n) != entry.crc) return fail(error, "ZIP entry checksum failed: " + printable(entry.name));
  *data = bytes;
  *length = n;
  return true;
}

}  // namespace Corvane
