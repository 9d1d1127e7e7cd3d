// The INI key writer (launcher_ini_kv_write) and the whole-file read it shares
// with the settings bridge.
#include "launcher/launcher_ini.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "launcher/ini_text.h"
#include "platform/platform.h"

namespace launcher_ini {

namespace fs = std::filesystem;

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

ReadResult read_file(const char* path, std::string* out, std::string* resolved) {
  out->clear();
  if (resolved) resolved->clear();
  if (!path || !*path) return ReadResult::Unreadable;
  std::error_code ec;
  fs::path p(path);
  fs::file_status self = fs::symlink_status(p, ec);
  if (self.type() == fs::file_type::not_found) {
    if (resolved) *resolved = path;
    return ReadResult::Missing;
  }
  if (self.type() == fs::file_type::none || self.type() == fs::file_type::unknown) return ReadResult::Unreadable;
  std::string file = path;
  if (self.type() == fs::file_type::symlink) {
    // Writing must go to the file the link names: replacing the link itself
    // would leave the user's real file behind, no longer updated.
    fs::path target = fs::canonical(p, ec);
    if (ec) return ReadResult::Unreadable;  // dangling or looping link
    file = target.string();
  }
  // Only regular files are opened: a folder cannot be read, and opening a FIFO
  // or device could block or never end.
  if (fs::status(fs::path(file), ec).type() != fs::file_type::regular) return ReadResult::Unreadable;
  size_t size = 0;
  int err = 0;
  uint8_t* data = plat_read_file(file.c_str(), kMaxFileSize, &size, &err);
  if (!data) return ReadResult::Unreadable;
  out->assign(reinterpret_cast<const char*>(data), size);
  free(data);
  if (resolved) *resolved = file;
  return ReadResult::Ok;
}

}  // namespace launcher_ini

namespace {

using launcher_ini::ascii_lower;

constexpr size_t kKeyLineMax = 767;  // characters of "key = value"
constexpr size_t kHeaderMax = 95;    // characters of "[section]"

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool has_line_break(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

size_t skip_blanks(std::string_view line, size_t i) {
  while (i < line.size() && is_blank(line[i])) i++;
  return i;
}

// A header line: first non-blank character '['. Its name runs from after the
// '[' to the first ']' of the line, or to the end of the line.
bool header_name(std::string_view line, std::string_view* name) {
  size_t i = skip_blanks(line, 0);
  if (i >= line.size() || line[i] != '[') return false;
  size_t start = i + 1;
  size_t end = line.find(']', start);
  if (end == std::string_view::npos) end = line.size();
  *name = line.substr(start, end - start);
  return true;
}

bool starts_with_nocase(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (ascii_lower(text[at + i]) != ascii_lower(prefix[i])) return false;
  return true;
}

// After leading blanks (and, when `commented`, one '#' and the blanks after
// it) the line holds the key, optional blanks, then '='.
bool key_line_matches(std::string_view line, std::string_view key, bool commented) {
  size_t i = skip_blanks(line, 0);
  if (commented) {
    if (i >= line.size() || line[i] != '#') return false;
    i = skip_blanks(line, i + 1);
  } else if (i < line.size() && line[i] == '#') {
    return false;
  }
  if (!starts_with_nocase(line, i, key)) return false;
  i = skip_blanks(line, i + key.size());
  return i < line.size() && line[i] == '=';
}

bool holds_text(std::string_view line) { return skip_blanks(line, 0) < line.size(); }

// Lines split at LF; a CR right before an LF goes with it; text after the last
// LF is a last line; a final LF adds no empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      lines.emplace_back(text, pos, std::string::npos);
      break;
    }
    size_t end = nl;
    if (end > pos && text[end - 1] == '\r') end--;
    lines.emplace_back(text, pos, end - pos);
    pos = nl + 1;
  }
  return lines;
}

void set_key(std::vector<std::string>& lines, std::string_view section, std::string_view key,
             const std::string& key_line) {
  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); i++) {
    std::string_view name;
    if (header_name(lines[i], &name) && launcher_ini::equal_nocase(name, section)) {
      header = i;
      break;
    }
  }
  if (header == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    std::string head = "[" + std::string(section) + "]";
    if (head.size() > kHeaderMax) head.resize(kHeaderMax);
    lines.push_back(std::move(head));
    lines.push_back(key_line);
    return;
  }
  size_t body_end = header + 1;
  std::string_view ignored;
  while (body_end < lines.size() && !header_name(lines[body_end], &ignored)) body_end++;

  for (bool commented : {false, true}) {
    for (size_t i = header + 1; i < body_end; i++) {
      if (key_line_matches(lines[i], key, commented)) {
        lines[i] = key_line;
        return;
      }
    }
  }
  size_t insert_at = header + 1;
  for (size_t i = header + 1; i < body_end; i++)
    if (holds_text(lines[i])) insert_at = i + 1;
  lines.insert(lines.begin() + (std::ptrdiff_t)insert_at, key_line);
}

}  // namespace

extern "C" int launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
  if (!path || !*path || !section || !key) return 0;
  // A line break inside any of them would write extra lines the caller never
  // meant: a value could add keys or whole sections to the user's file.
  if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return 0;
  // A section name holding ']' ends its header early, so the header written
  // for it would never be found again and every call would append another
  // copy; a key holding '=' would be read back as a shorter key.
  if (std::strchr(section, ']') || std::strchr(key, '=')) return 0;

  std::string text, target;
  launcher_ini::ReadResult read = launcher_ini::read_file(path, &text, &target);
  if (read == launcher_ini::ReadResult::Unreadable) return 0;

  std::vector<std::string> lines = split_lines(text);
  std::string key_line = std::string(key) + " = " + (value ? value : "");
  if (key_line.size() > kKeyLineMax) key_line.resize(kKeyLineMax);
  set_key(lines, section, key, key_line);

  std::string out;
  size_t total = 0;
  for (const std::string& line : lines) total += line.size() + 1;
  out.reserve(total);
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  // The durable replace keeps the old file's permissions.
  return plat_write_file_durable(target.c_str(), out.data(), out.size()) ? 1 : 0;
}
