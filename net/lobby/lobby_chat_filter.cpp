// The chat word filter: every received chat line is matched, code point by code
// point, against a word list folded to lower-case base letters, so that
// capitals, accents, full-width forms and common look-alike digits and signs do
// not slip a listed word past it. A match becomes one '*' per code point of the
// text it covered. The filter never fails loudly: text it cannot decode passes
// as it is.
//
// Main thread only; the word table and the scratch arrays are process-wide.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "net/lobby/lobby_internal.h"

namespace {

constexpr int kMaxWords = 1024;
constexpr int kMaxWordLen = 32;
constexpr int kMaxText = 1023;  // code points; longer lines pass unfiltered

struct Word {
  int32_t cp[kMaxWordLen];
  int32_t len;
  int32_t substring;  // matches inside longer words too
};

Word g_words[kMaxWords];
int32_t g_word_count = 0;
int32_t g_disabled = 0;
int32_t g_loaded = 0;
// Word indices ordered by first code point, so each position is tried only
// against the words that can start there.
int16_t g_by_first[kMaxWords];
const char* g_words_override = nullptr;  // a test's list instead of the built-in one

#include "net/lobby/lobby_chat_words.inc"

bool separator(uint32_t c) {
  return c <= 96 || (c >= 123 && c <= 127) || c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF ||
         (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

bool filler(uint32_t c) {
  return c == ' ' || c == '\'' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_' || c == 0x2019 ||
         c == 0xA0;
}

void load_words(void) {
  if (g_loaded) return;
  g_loaded = 1;
  const char* env = getenv("VORN_CHAT_FILTER");
  g_disabled = env && strchr("0FNfn", env[0]) && env[0] ? 1 : 0;
  g_word_count = 0;
  const char* text = g_words_override ? g_words_override : k_words_text;
  const unsigned char* p = (const unsigned char*)text;
  while (*p && g_word_count < kMaxWords) {
    const unsigned char* end = (const unsigned char*)strchr((const char*)p, '\n');
    if (!end) end = p + strlen((const char*)p);
    Word& w = g_words[g_word_count];
    memset(&w, 0, sizeof w);
    if (p < end && *p == '~') {
      w.substring = 1;
      p++;
    }
    while (p < end) {
      uint32_t cp = 0;
      size_t n = plat_utf8_decode(p, (size_t)(end - p), &cp);
      if (n == 0) {
        p++;
        continue;
      }
      p += n;
      if (cp == '\r' || cp == ' ') continue;
      if (w.len < kMaxWordLen) w.cp[w.len++] = (int32_t)fold(cp);
    }
    if (w.len > 0) g_word_count++;
    p = *end ? end + 1 : end;
  }
  for (int i = 0; i < g_word_count; i++) g_by_first[i] = (int16_t)i;
  std::stable_sort(g_by_first, g_by_first + g_word_count,
                   [](int16_t a, int16_t b) { return g_words[a].cp[0] < g_words[b].cp[0]; });
}

uint32_t s_orig[kMaxText + 1];
uint32_t s_folded[kMaxText + 1];

// Where a match of w starting at r ends, or -1.
int match_at(const Word& w, int r, int len) {
  if (!w.substring && r > 0 && !separator(s_orig[r - 1])) return -1;
  int i = r;
  for (int k = 0; k < w.len; k++) {
    if (k > 0 && w.len >= 4) {
      while (i < len && filler(s_folded[i])) i++;
      if (i >= len) return -1;
    }
    if (i >= len || s_folded[i] != (uint32_t)w.cp[k]) return -1;
    i++;
    // Stretched letters ("baaad") still match, unless the word itself doubles
    // the letter: then each of its letters takes one.
    if (k + 1 < w.len && w.cp[k + 1] == w.cp[k]) continue;
    while (i < len && s_folded[i] == (uint32_t)w.cp[k]) i++;
  }
  if (!w.substring && i < len && !separator(s_orig[i])) return -1;
  return i;
}

size_t encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (cp >> 18));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

void chat_filter_use_words(const char* words_text) {
  g_words_override = words_text;
  g_loaded = 0;
  load_words();
}

uint32_t fold(uint32_t c) {
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    switch (c) {
      case '!': case '1': return 'i';
      case '$': case '5': return 's';
      case '+': case '7': return 't';
      case '0': return 'o';
      case '3': return 'e';
      case '4': case '@': return 'a';
      case '|': return 'l';
      default: return c;
    }
  }
  if (c >= 0xC0 && c <= 0xFF) {
    // Upper and lower case share the layout 0x20 apart; × and ÷ are no letters.
    static const char kLatin1[33] = "aaaaaaaceeeeiiiidnooooo\0ouuuuyts";
    if (c == 0xD7 || c == 0xF7) return c;
    if (c == 0xFF) return 'y';
    const uint32_t i = (c >= 0xE0 ? c - 0x20 : c) - 0xC0;
    return (uint32_t)kLatin1[i];
  }
  if (c >= 0x100 && c <= 0x17F) {
    struct Range {
      uint16_t last;
      char base;
    };
    static const Range kExtA[] = {{0x105, 'a'}, {0x10D, 'c'}, {0x111, 'd'}, {0x11B, 'e'}, {0x123, 'g'},
                                  {0x127, 'h'}, {0x131, 'i'}, {0x135, 'j'}, {0x138, 'k'}, {0x142, 'l'},
                                  {0x14B, 'n'}, {0x153, 'o'}, {0x159, 'r'}, {0x161, 's'}, {0x167, 't'},
                                  {0x173, 'u'}, {0x175, 'w'}, {0x178, 'y'}, {0x17E, 'z'}, {0x17F, 's'}};
    for (const Range& r : kExtA)
      if (c <= r.last) return (uint32_t)r.base;
    return c;
  }
  if (c >= 0x386 && c <= 0x3CE) {
    if (c >= 0x391 && c <= 0x3A9) return c + 32;
    switch (c) {
      case 0x386: case 0x3AC: return 0x3B1;
      case 0x388: case 0x3AD: return 0x3B5;
      case 0x389: case 0x3AE: return 0x3B7;
      case 0x38A: case 0x3AF: return 0x3B9;
      case 0x38C: case 0x3CC: return 0x3BF;
      case 0x38E: case 0x3CD: return 0x3C5;
      case 0x38F: case 0x3CE: return 0x3C9;
      case 0x3C2: return 0x3C3;
      default: return c;
    }
  }
  if (c >= 0x400 && c <= 0x491) {
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    switch (c) {
      case 0x401: case 0x451: return 0x435;
      case 0x404: return 0x454;
      case 0x406: return 0x456;
      case 0x407: return 0x457;
      case 0x490: return 0x491;
      default: return c;
    }
  }
  if (c >= 0xFF21 && c <= 0xFF3A) return c - 0xFF21 + 'a';
  if ((c >= 0xFF01 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF5E)) return fold(c - 0xFEE0);
  if (c == 0x20AC) return 'e';
  return c;
}

extern "C" {

int vorn_chat_filter_apply(char* text, size_t capacity) {
  load_words();
  if (g_word_count == 0 || g_disabled || !text || capacity == 0) return 0;
  const size_t bytes = strnlen(text, capacity);
  if (bytes == 0) return 0;
  const unsigned char* s = (const unsigned char*)text;
  int len = 0;
  for (size_t i = 0; i < bytes;) {
    uint32_t cp = 0;
    size_t n = plat_utf8_decode(s + i, bytes - i, &cp);
    if (n == 0 || len >= kMaxText) return 0;
    s_orig[len] = cp;
    s_folded[len] = fold(cp);
    len++;
    i += n;
  }
  int masked = 0;
  for (int r = 0; r < len;) {
    if (separator(s_folded[r])) {
      r++;
      continue;
    }
    const int16_t* first = std::lower_bound(g_by_first, g_by_first + g_word_count, s_folded[r],
                                            [](int16_t w, uint32_t cp) { return (uint32_t)g_words[w].cp[0] < cp; });
    int best = -1;
    for (const int16_t* w = first; w < g_by_first + g_word_count && (uint32_t)g_words[*w].cp[0] == s_folded[r]; w++) {
      const int u = match_at(g_words[*w], r, len);
      if (u > best) best = u;
    }
    if (best < 0) {
      r++;
      continue;
    }
    for (int k = r; k < best; k++) s_orig[k] = '*';
    masked++;
    r = best;
  }
  if (masked == 0) return 0;
  size_t n = 0;
  for (int k = 0; k < len; k++) {
    char buf[4];
    const size_t m = encode(s_orig[k], buf);
    if (n + m + 1 > capacity) break;
    memcpy(text + n, buf, m);
    n += m;
  }
  text[n] = 0;
  return masked;
}

int vorn_chat_filter_copy(const char* source, char* destination, size_t capacity) {
  if (!destination || capacity == 0) return 0;
  destination[0] = 0;
  if (!source) return 0;
  lobby_copy(destination, capacity, source);
  return vorn_chat_filter_apply(destination, capacity);
}

int vorn_chat_filter_enabled(void) {
  load_words();
  return !g_disabled && g_word_count > 0 ? 1 : 0;
}

int vorn_chat_filter_word_count(void) {
  load_words();
  return g_word_count;
}

}  // extern "C"
