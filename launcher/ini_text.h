// Small helpers shared by the launcher's INI readers and its key writer:
// ASCII case folding, reading a whole INI file while telling a missing file
// apart from one that exists but cannot be read, and walking its lines.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace launcher_ini {

// Largest INI file read whole; a bigger one counts as unreadable.
inline constexpr size_t kMaxFileSize = 64u << 20;

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Without leading and trailing white space (space, tab, CR, LF, VT, FF).
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The name of a section header line "[name]" (the text after '[' up to ']',
// or to the end when the bracket is missing).
inline std::string_view section_name(std::string_view line) {
  std::string_view name = line.substr(line.empty() ? 0 : 1);
  size_t close = name.find(']');
  return close == std::string_view::npos ? name : name.substr(0, close);
}

// Lower-cased ASCII copy.
inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Equal over their whole length ignoring ASCII case.
bool equal_nocase(std::string_view a, std::string_view b);

enum class ReadResult { Ok, Missing, Unreadable };

// Reads the file at `path` into `out`. Missing: nothing exists at the path (a
// dangling symbolic link is not missing). Unreadable: anything else that keeps
// the whole file from being read (a folder or other non-regular file, no
// permission, larger than kMaxFileSize, a failed read). When `resolved` is
// given it receives the path of the file itself: the target of a symbolic
// link, else `path`.
ReadResult read_file(const char* path, std::string* out, std::string* resolved = nullptr);

// Calls fn(std::string_view line) for each line of `text`: lines end at LF
// (a CR right before it is not part of the line), text after the last LF is a
// last line, and a line ends early at a NUL byte. A line holding more than
// `max_chars` characters is skipped whole, so that a reader with a fixed line
// length never takes the tail of a long line for a line of its own; 0 means
// no limit.
template <typename Fn>
void for_each_line(std::string_view text, size_t max_chars, Fn&& fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (max_chars && line.size() > max_chars) continue;
    size_t nul = line.find('\0');
    if (nul != std::string_view::npos) line = line.substr(0, nul);
    fn(line);
  }
}

}  // namespace launcher_ini
