// The small text readers of the host: key lookups in the generator's JSON
// lines and the release document, version comparison and shell quoting.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/codegen/codegen_internal.h"

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first place where "key" stands as a key: quoted, outside any string
// value, followed by a colon. A key spelled inside another string is not it.
const char* find_key(const char* json, const char* key) {
  const size_t klen = strlen(key);
  bool in_string = false;
  for (const char* p = json; *p; ++p) {
    if (in_string) {
      if (*p == '\\' && p[1]) ++p;
      else if (*p == '"') in_string = false;
      continue;
    }
    if (*p != '"') continue;
    if (strncmp(p + 1, key, klen) == 0 && p[1 + klen] == '"') {
      const char* q = p + 2 + klen;
      while (*q == ' ' || *q == '\t') ++q;
      if (*q == ':') return q + 1;
    }
    // Skip this string (a key or a value) whole.
    in_string = true;
  }
  return nullptr;
}

}  // namespace

int json_get_string(const char* json, const char* key, char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (!json || !key || !*key) return 0;
  const char* p = find_key(json, key);
  if (!p) return 0;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '"') return 0;
  ++p;
  size_t n = 0;
  while (*p && *p != '"' && n + 1 < cap) {
    char c = *p++;
    if (c == '\\' && *p) {
      char e = *p++;
      switch (e) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
          int v = 0, digits = 0;
          while (digits < 4 && hexval(*p) >= 0) {
            v = v * 16 + hexval(*p++);
            digits++;
          }
          c = (digits == 4 && v >= 32 && v <= 126) ? (char)v : '?';
          break;
        }
        default: c = e; break;
      }
    }
    out[n++] = c;
  }
  out[n] = 0;
  return n > 0;
}

const char* cg_version_core(const char* v) {
  if (!v) return "";
  return (*v == 'v' || *v == 'V') ? v + 1 : v;
}

int cg_version_newer(const char* installed, const char* latest) {
  const char* a = cg_version_core(installed);
  const char* b = cg_version_core(latest);
  if (!*a && !*b) return 0;
  for (;;) {
    // A component that is not a number ends the comparison with no update.
    if ((*a && !isdigit((unsigned char)*a)) || (*b && !isdigit((unsigned char)*b))) return 0;
    if (!*a) return *b ? 1 : 0;
    if (!*b) return 0;
    unsigned long long x = 0, y = 0;
    while (isdigit((unsigned char)*a)) {
      if (x < 1000000000ULL) x = x * 10 + (unsigned)(*a - '0');
      ++a;
    }
    while (isdigit((unsigned char)*b)) {
      if (y < 1000000000ULL) y = y * 10 + (unsigned)(*b - '0');
      ++b;
    }
    if (x != y) return x < y ? 1 : 0;
    if (*a == '.') ++a;
    if (*b == '.') ++b;
  }
}

float cg_json_pct(const char* line) {
  if (!line) return -1.0f;
  const char* p = find_key(line, "pct");
  if (!p) return -1.0f;
  while (*p == ' ' || *p == '\t') ++p;
  if (!(isdigit((unsigned char)*p) || *p == '-' || *p == '+' || *p == '.')) return -1.0f;
  char* end = nullptr;
  double v = strtod(p, &end);
  if (end == p) return -1.0f;
  return (float)v;
}

std::string cg_sh_quote(const char* value) {
  std::string out = "'";
  for (const char* p = value ? value : ""; *p; ++p) {
    if (*p == '\'') out += "'\\''";
    else out += *p;
  }
  out += "'";
  return out;
}
