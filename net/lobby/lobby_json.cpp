// The JSON texts of the lobby: escaping client strings, the small writer the
// message builders use, and the first-occurrence readers of server messages.
// Server messages are never parsed into a tree; a key is looked up as its
// quoted text wherever it occurs first.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "platform/utf8.h"

namespace {

constexpr size_t kMaxKey = 77;

// The length of the valid UTF-8 sequence starting at s (2..4), or 0 when the
// byte there starts none (a stray continuation, an overlong or surrogate form).
// The text is NUL-terminated, which no continuation byte matches.
size_t utf8_sequence(const unsigned char* s) {
  const size_t n = plat_utf8_decode(s, 4, nullptr);
  return n > 1 ? n : 0;
}

const char* skip_space(const char* p) {
  while (json_space(*p)) p++;
  return p;
}

}  // namespace

const char* json_key_value(const char* json, const char* key) {
  if (!json || !key) return nullptr;
  size_t klen = strlen(key);
  if (klen > kMaxKey) return nullptr;
  char quoted[kMaxKey + 3];
  quoted[0] = '"';
  memcpy(quoted + 1, key, klen);
  quoted[klen + 1] = '"';
  quoted[klen + 2] = 0;
  const char* at = strstr(json, quoted);
  if (!at) return nullptr;
  const char* colon = strchr(at + klen + 2, ':');
  return colon ? colon + 1 : nullptr;
}

const char* json_object_end(const char* p) {
  if (!p || *p != '{') return nullptr;
  int depth = 0;
  bool in_str = false;
  for (; *p; p++) {
    char c = *p;
    if (in_str) {
      if (c == '\\') {
        if (!p[1]) return nullptr;
        p++;
      } else if (c == '"') {
        in_str = false;
      }
    } else if (c == '"') {
      in_str = true;
    } else if (c == '{') {
      depth++;
    } else if (c == '}' && --depth == 0) {
      return p + 1;
    }
  }
  return nullptr;
}

void lobby_copy(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  snprintf(dst, size, "%s", src ? src : "");
}

int json_next_object(const char** cursor, char* out, size_t cap, int* cut) {
  if (cut) *cut = 0;
  if (!cursor || !*cursor || !out || cap == 0) return 0;
  const char* p = *cursor;
  while (*p && *p != '{' && *p != ']') p++;
  if (*p != '{') {
    *cursor = p;
    out[0] = 0;
    return 0;
  }
  const char* end = json_object_end(p);
  if (!end) end = p + strlen(p);  // the text ends inside it: take what there is
  size_t len = (size_t)(end - p);
  size_t n = len < cap ? len : cap - 1;
  memcpy(out, p, n);
  out[n] = 0;
  if (cut && n < len) *cut = 1;
  *cursor = end;
  return 1;
}

const char* json_get_str(const char* json, const char* key, char* dst, size_t cap) {
  if (!dst || cap == 0) return nullptr;
  const char* p = json_key_value(json, key);
  if (!p) {
    dst[0] = 0;
    return nullptr;
  }
  p = skip_space(p);
  if (*p != '"') return nullptr;
  p++;
  size_t n = 0;
  while (*p && *p != '"' && n + 1 < cap) {
    char c = *p++;
    if (c == '\\') {
      if (!*p) {
        dst[n++] = c;  // a backslash at the very end stays
        break;
      }
      char e = *p++;
      c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
    dst[n++] = c;
  }
  dst[n] = 0;
  return dst;
}

int json_get_int(const char* json, const char* key, int def) {
  const char* p = json_key_value(json, key);
  if (!p) return def;
  p = skip_space(p);
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  long long v = 0;
  // Saturates instead of overflowing: a server can send any digits.
  for (; *p >= '0' && *p <= '9'; p++) {
    if (v < 2147483648LL) v = v * 10 + (*p - '0');
  }
  if (neg) v = -v;
  if (v > 2147483647LL) v = 2147483647LL;
  if (v < -2147483648LL) v = -2147483648LL;
  return (int)v;
}

int json_get_bool(const char* json, const char* key, int def) {
  const char* p = json_key_value(json, key);
  if (!p) return def;
  p = skip_space(p);
  if (strncmp(p, "true", 4) == 0) return 1;
  if (strncmp(p, "false", 5) == 0) return 0;
  return def;
}

// ---- Writing -----------------------------------------------------------------------

JsonWriter::JsonWriter(char* out, size_t cap) : out_(out), cap_(cap), ok_(out && cap > 0) {
  if (ok_) out_[0] = 0;
}

void JsonWriter::raw(const char* text, size_t len) {
  if (!ok_) return;
  if (n_ + len + 1 > cap_) {
    ok_ = false;
    return;
  }
  memcpy(out_ + n_, text, len);
  n_ += len;
  out_[n_] = 0;
}

void JsonWriter::raw(const char* text) { raw(text ? text : "", text ? strlen(text) : 0); }

void JsonWriter::str(const char* text, size_t esc_cap) {
  // The largest capacity of the catalogue is 4,096; anything wider is cut there.
  char esc[4096];
  if (esc_cap > sizeof esc) esc_cap = sizeof esc;
  esc[0] = 0;
  vorn_lobby_json_escape(text ? text : "", esc, esc_cap);
  raw("\"", 1);
  raw(esc);
  raw("\"", 1);
}

void JsonWriter::key_str(const char* key, const char* value, size_t esc_cap, bool first) {
  if (!first) raw(",", 1);
  raw("\"", 1);
  raw(key);
  raw("\":", 2);
  str(value, esc_cap);
}

void JsonWriter::key_int(const char* key, long long value) {
  char num[32];
  snprintf(num, sizeof num, "%lld", value);
  raw(",\"", 2);
  raw(key);
  raw("\":", 2);
  raw(num);
}

void JsonWriter::key_bool(const char* key, bool value) {
  raw(",\"", 2);
  raw(key);
  raw("\":", 2);
  raw(value ? "true" : "false");
}

int JsonWriter::result(size_t limit) const {
  if (!ok_ || n_ > limit) return -1;
  return (int)n_;
}


extern "C" {

int vorn_lobby_json_escape(const char* src, char* dst, size_t cap) {
  if (!src || !dst || cap == 0) return 0;
  size_t n = 0;
  const unsigned char* s = (const unsigned char*)src;
  // A piece of k bytes fits while n + k + 1 < cap: the output never holds more
  // than cap - 2 bytes, and neither an escape pair nor a UTF-8 character is cut.
  while (*s && n + 2 < cap) {
    unsigned char c = *s;
    char pair = 0;
    size_t take = 1;
    if (c == '\t') pair = 't';
    else if (c == '\n') pair = 'n';
    else if (c == '\r') pair = 'r';
    else if (c == '"' || c == '\\') pair = (char)c;
    if (pair) {
      if (n + 3 >= cap) break;
      dst[n++] = '\\';
      dst[n++] = pair;
      s++;
      continue;
    }
    if (c < 0x20) {  // other control characters are dropped
      s++;
      continue;
    }
    if (c >= 0x80) {
      take = utf8_sequence(s);
      if (take == 0) {  // not text: the server would refuse the whole frame
        s++;
        continue;
      }
      if (n + take + 1 >= cap) break;
    }
    memcpy(dst + n, s, take);
    n += take;
    s += take;
  }
  dst[n] = 0;
  return (int)n;
}

const char* vorn_lobby_json_get_str(const char* json, const char* key, char* dst, size_t cap) {
  if (dst && cap) dst[0] = 0;
  if (!json || !key) return nullptr;
  return json_get_str(json, key, dst, cap);
}

int vorn_lobby_json_get_int(const char* json, const char* key, int def) {
  if (!json || !key) return def;
  return json_get_int(json, key, def);
}

int vorn_lobby_json_get_bool(const char* json, const char* key, int def) {
  if (!json || !key) return def;
  return json_get_bool(json, key, def);
}

}  // extern "C"
