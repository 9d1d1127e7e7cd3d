// Text routines shared by the LAN rooms, beacons and lobby file: cutting lines
// out of a datagram or file, bounded copies, one-line fields and the decimal
// readers and value ranges of their text formats.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace vorn_lan {

// Walks a byte range line by line.
struct LineCursor {
  const char* p;
  const char* end;
};

inline LineCursor line_cursor(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  return LineCursor{p, p + size};
}

// Cuts the next line (up to "\n") and strips its trailing "\r" and "\n"; false
// (and an empty line) once the text is used up, so a missing line reads empty.
bool next_line(LineCursor* c, std::string_view* line);
// The same, for callers that only want the text.
std::string_view next_line(LineCursor* c);

// Copies src up to its first NUL, cut to cap - 1 bytes, and terminates.
void copy_cut(char* dst, size_t cap, std::string_view src);
template <size_t N>
void copy_cut(char (&dst)[N], std::string_view src) {
  copy_cut(dst, N, src);
}
// A fixed field's text, which stops at its size even without a NUL.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') n++;
  return std::string_view(field, n);
}
// True when the fixed field holds exactly the text.
template <size_t N>
bool field_equals(const char (&field)[N], std::string_view text) {
  return field_text(field) == text;
}
// A C text, null counting as empty.
inline std::string_view text_of(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// A field that must stay on one line: "\r" and "\n" become spaces.
std::string one_line(std::string_view src);
// Chat text: "\r" and "\n" become spaces, other control characters below 32
// are dropped, and the result is cut to 255 bytes without splitting a UTF-8
// character. Empty when nothing is left.
std::string clean_chat(std::string_view src);

// One or more decimal digits and nothing else.
bool entirely_decimal(std::string_view text);
// The leading decimal number after optional blanks and sign, saturated to the
// type; 0 when there is none.
int32_t leading_int(std::string_view text);
uint32_t leading_uint(std::string_view text);
// An entirely decimal text's value saturated to int32; false otherwise.
bool decimal_value(std::string_view text, int32_t* out);

int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi);
// Input delay as written and read: 2..20.
inline int32_t clamp_input_delay(int32_t v) { return clamp_i32(v, 2, 20); }
// Prediction as written: 4 when unset (below 2), else 2..16.
inline int32_t wire_prediction(int32_t v) { return v < 2 ? 4 : clamp_i32(v, 2, 16); }

}  // namespace vorn_lan
