// Small helpers shared by the launcher's INI readers and its key writer:
// ASCII case folding and reading a whole INI file while telling a missing file
// apart from one that exists but cannot be read.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace launcher_ini {

// Largest INI file read whole; a bigger one counts as unreadable.
inline constexpr size_t kMaxFileSize = 64u << 20;

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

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

}  // namespace launcher_ini
