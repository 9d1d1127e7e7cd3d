// UTF-8 read strictly: no overlong forms, no surrogates, nothing past U+10FFFF.
#include "platform/utf8.h"

#include <string.h>

size_t plat_utf8_decode(const unsigned char* s, size_t avail, uint32_t* cp) {
  if (avail == 0) return 0;
  unsigned char c = s[0];
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  uint32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0Fu;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07u;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (avail < len || s[1] < lo || s[1] > hi) return 0;
  v = (v << 6) | (s[1] & 0x3Fu);
  for (size_t i = 2; i < len; i++) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    v = (v << 6) | (s[i] & 0x3Fu);
  }
  if (cp) *cp = v;
  return len;
}

size_t plat_utf8_whole(const char* text, size_t len) {
  const unsigned char* s = (const unsigned char*)text;
  size_t i = 0;
  while (i < len) {
    size_t n = plat_utf8_decode(s + i, len - i, nullptr);
    if (n == 0) {
      // A lead byte whose character runs past the cut ends the text there; any
      // other bad byte is left for the reader to judge.
      const size_t need = s[i] >= 0xF0 ? 4 : s[i] >= 0xE0 ? 3 : s[i] >= 0xC2 ? 2 : 0;
      if (need && len - i < need) {
        bool tail = true;
        for (size_t k = i + 1; k < len; k++) tail = tail && (s[k] & 0xC0) == 0x80;
        if (tail) return i;
      }
      n = 1;
    }
    i += n;
  }
  return len;
}

size_t plat_utf8_clean(char* dst, size_t cap, const char* src) {
  if (!dst || cap == 0) return 0;
  size_t n = 0;
  if (src) {
    const unsigned char* s = (const unsigned char*)src;
    const size_t len = strlen(src);
    for (size_t i = 0; i < len;) {
      const size_t k = plat_utf8_decode(s + i, len - i, nullptr);
      if (k == 0) {  // no character starts here: the byte is left out
        i++;
        continue;
      }
      if (n + k > cap - 1) break;
      memcpy(dst + n, s + i, k);
      n += k;
      i += k;
    }
  }
  dst[n] = 0;
  return n;
}
