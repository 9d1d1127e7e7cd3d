// Text routines of the LAN formats.
#include "net/lobby/vorn_lan_text.h"

#include <string.h>

#include "platform/utf8.h"

namespace vorn_lan {

bool next_line(LineCursor* c, std::string_view* line) {
  *line = {};
  // Only a used-up cursor gives false; a blank line gives true with an empty text. "a\n" is
  // therefore one line, not two.
  if (c->p >= c->end) return false;
  const char* start = c->p;
  const char* nl = static_cast<const char*>(memchr(start, '\n', size_t(c->end - start)));
  const char* stop = nl ? nl : c->end;
  // Moves past the "\n" before stripping; a last line without one is still returned.
  c->p = nl ? nl + 1 : c->end;
  while (stop > start && (stop[-1] == '\r' || stop[-1] == '\n')) stop--;
  *line = std::string_view(start, size_t(stop - start));
  return true;
}

std::string_view next_line(LineCursor* c) {
  std::string_view line;
  next_line(c, &line);
  return line;
}

void copy_cut(char* dst, size_t cap, std::string_view src) {
  if (!dst || cap == 0) return;
  size_t n = 0;
  while (n < src.size() && n + 1 < cap && src[n] != '\0') n++;
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n) memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

std::string one_line(std::string_view src) {
  std::string out(src);
  for (char& ch : out)
    if (ch == '\r' || ch == '\n') ch = ' ';
  return out;
}

std::string clean_chat(std::string_view src) {
  std::string out;
  for (char ch : src) {
    if (out.size() >= 255) break;
    // Where char is signed, UTF-8 bytes from 128 up are negative and would be dropped as control
    // characters without this cast.
    unsigned char u = static_cast<unsigned char>(ch);
    if (ch == '\r' || ch == '\n') out.push_back(' ');
    else if (u >= 32) out.push_back(ch);
  }
  // A cut through a multi-byte character would leave a broken one at the end.
  if (out.size() == 255) out.resize(plat_utf8_whole(out.data(), out.size()));
  return out;
}

bool entirely_decimal(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  return true;
}

namespace {

// Digits from i on, saturated at limit; stores how many were read.
uint64_t read_digits(std::string_view text, size_t i, uint64_t limit, size_t* count) {
  uint64_t v = 0;
  size_t n = 0;
  // Capping v after each digit keeps the next multiplication far from overflowing 64 bits, while
  // the remaining digits are still consumed and counted.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++, n++) {
    v = v * 10 + uint64_t(text[i] - '0');
    if (v > limit) v = limit;
  }
  *count = n;
  return v;
}

size_t skip_blanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
  return i;
}

}  // namespace

int32_t leading_int(std::string_view text) {
  size_t i = skip_blanks(text);
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  size_t n;
  // The negative limit is one larger so that "-2147483648" is reached exactly; "-9999999999"
  // saturates to it.
  uint64_t v = read_digits(text, i, neg ? 2147483648ull : 2147483647ull, &n);
  if (n == 0) return 0;
  // Negated in 64 bits because int32 cannot hold 2147483648.
  return neg ? int32_t(-int64_t(v)) : int32_t(v);
}

uint32_t leading_uint(std::string_view text) {
  size_t i = skip_blanks(text);
  // A minus sign is not skipped, so "-5" has no leading digits and gives 0.
  if (i < text.size() && text[i] == '+') i++;
  size_t n;
  return uint32_t(read_digits(text, i, 4294967295ull, &n));
}

bool decimal_value(std::string_view text, int32_t* out) {
  // A refused text leaves *out untouched; signs and blanks are refused too.
  if (!entirely_decimal(text)) return false;
  size_t n;
  *out = int32_t(read_digits(text, 0, 2147483647ull, &n));
  return true;
}

int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace vorn_lan
