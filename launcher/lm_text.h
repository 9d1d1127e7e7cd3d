// Text helpers of the launcher core: bounded copies into fixed fields (cut to
// the capacity, always terminated, NULL as the empty text) and path parts.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace lm {

inline void copy(char* dst, size_t cap, const char* src) {
  if (!dst || cap == 0) return;
  if (!src) src = "";
  size_t n = std::strlen(src);
  if (n >= cap) n = cap - 1;
  std::memmove(dst, src, n);
  dst[n] = 0;
}

template <size_t N>
inline void copy(char (&dst)[N], const char* src) {
  copy(dst, N, src);
}

// Copies with at most max_chars characters (and a terminator) into dst.
template <size_t N>
inline void copy_max(char (&dst)[N], const char* src, size_t max_chars) {
  copy(dst, max_chars + 1 < N ? max_chars + 1 : N, src);
}

inline bool empty(const char* s) { return !s || !*s; }
inline const char* or_empty(const char* s) { return s ? s : ""; }
inline const char* or_default(const char* s, const char* fallback) { return empty(s) ? fallback : s; }

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// The part after the last '/' or '\\'.
inline const char* file_part(const char* path) {
  if (!path) return "";
  const char* out = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') out = p + 1;
  return out;
}

// Ends with the suffix, ASCII letters compared without case.
inline bool ends_with_nocase(const char* s, const char* suffix) {
  if (!s || !suffix) return false;
  size_t n = std::strlen(s), m = std::strlen(suffix);
  if (m > n) return false;
  for (size_t i = 0; i < m; i++)
    if (lower(s[n - m + i]) != lower(suffix[i])) return false;
  return true;
}

}  // namespace lm
