// Shared routines of the package archive format: whole-file reading with the
// archive size limit, the entry-name rule and little-endian output.
#include "mods/archive_format.h"

#include <fstream>
#include <system_error>

namespace Corvane {

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  // Only regular files: a FIFO or device would block or never end.
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return fail("cannot open " + path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  if (end < 0 || static_cast<uint64_t>(end) > kArchiveSizeLimit) return fail("archive is too large");
  in.seekg(0, std::ios::beg);
  bytes.resize(static_cast<size_t>(end));
  if (end != 0) {
    in.read(reinterpret_cast<char*>(bytes.data()), end);
    if (in.gcount() != end) {
      bytes.clear();
      return fail("cannot read " + path.string());
    }
  }
  return true;
}

bool normalize_archive_name(const std::string& name, std::string* normalized) {
  if (name.empty() || name.size() > kArchiveMaxNameBytes) return false;
  for (unsigned char c : name) {
    if (c < 0x20) return false;
  }
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;
  // A trailing separator leaves a final empty component.
  if (name.back() == '/') return false;

  // Split at runs of '/', drop "." components and cancel "x/.." pairs; a final
  // "." or ".." leaves a trailing separator (or nothing) behind, so it fails.
  std::vector<std::string> parts;
  size_t start = 0;
  bool last_was_dot = false;
  while (start < name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    start = end;
    while (start < name.size() && name[start] == '/') ++start;
    if (part.empty()) continue;
    last_was_dot = part == "." || part == "..";
    if (part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  if (last_was_dot || parts.empty()) return false;
  std::string out;
  for (const auto& p : parts) {
    if (p == "..") return false;
    if (!out.empty()) out += '/';
    out += p;
  }
  if (normalized) *normalized = std::move(out);
  return true;
}

bool safe_archive_name(const std::string& name) { return normalize_archive_name(name, nullptr); }

void put32(std::vector<uint8_t>& bytes, uint32_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
  bytes.push_back(static_cast<uint8_t>(value >> 16));
  bytes.push_back(static_cast<uint8_t>(value >> 24));
}

}  // namespace Corvane
