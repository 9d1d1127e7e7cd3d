/*
 * Cuts configuration text into pieces in the caller's own buffer: a buffer into lines, a line into
 * key and value, a value into tokens or words. The returned pointers point into that buffer, so
 * they last only as long as it does, and progress lives in the caller's cursor. Only the path
 * joining and StrSet allocate, and both end in Die when memory runs out.
 */
#include "game/config_text.h"

#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

}  // namespace

extern "C" {

char* NextLineStripComments(char** cursor, char* end) {
  char* p = *cursor;
  if (!p || p >= end) return nullptr;
  char* nl = (char*)memchr(p, '\n', (size_t)(end - p));
  char* line_end = nl ? nl : end;
  *cursor = nl ? nl + 1 : end;
  *line_end = 0;  // the buffer always has one byte past the text for this
  // A NUL inside the line ends it here, so the searches below stay on this line.
  char* hash = strchr(p, '#');
  if (hash) *hash = 0;
  size_t n = strlen(p);
  while (n > 0 && (is_blank(p[n - 1]) || p[n - 1] == '\r' || p[n - 1] == '\n')) p[--n] = 0;
  while (is_blank(*p)) p++;
  return p;
}

bool SplitKeyValue(char* line, char** key, char** value) {
  // Only the first '=' splits, so a value may hold more of them. Blanks after the value stay, as
  // NextLineStripComments has already trimmed the line's end.
  char* eq = strchr(line, '=');
  if (!eq) return false;
  char* k_end = eq;
  while (k_end > line && is_blank(k_end[-1])) k_end--;
  *k_end = 0;
  char* v = eq + 1;
  while (is_blank(*v)) v++;
  *key = line;
  *value = v;
  return true;
}

char* NextDelim(char** cursor, int delim) {
  // With ',' the text "a, b" gives "a", then "b", then null; "a," gives "a", then an empty token.
  char* p = *cursor;
  if (!p) return nullptr;
  while (is_blank(*p)) p++;
  char* d = strchr(p, delim);
  if (d) {
    *d = 0;
    *cursor = d + 1;
  } else {
    *cursor = nullptr;
  }
  return p;
}

char* NextPossiblyQuotedString(char** cursor) {
  char* p = *cursor;
  while (is_blank(*p)) p++;
  char* start;
  if (*p == '"') {
    start = ++p;
    while (*p && *p != '"') p++;
  } else {
    start = p;
    while (*p && !is_blank(*p)) p++;
  }
  if (*p) *p++ = 0;
  *cursor = p;
  return start;
}

char* ReplaceFilenameWithNewPath(const char* path, const char* name) {
  size_t keep = 0;
  for (size_t i = 0; path && path[i]; i++)
    if (path[i] == '/' || path[i] == '\\') keep = i + 1;
  size_t n = strlen(name);
  char* out = (char*)malloc(keep + n + 1);
  if (!out) Die("malloc failed");
  if (keep) memcpy(out, path, keep);
  memcpy(out + keep, name, n + 1);
  return out;
}

const char* SkipPrefix(const char* s, const char* prefix) {
  size_t n = strlen(prefix);
  return strncmp(s, prefix, n) == 0 ? s + n : nullptr;
}

bool StringEqualsNoCase(const char* a, const char* b) {
  for (;; a++, b++) {
    if (lower(*a) != lower(*b)) return false;
    if (!*a) return true;
  }
}

bool StringStartsWithNoCase(const char* s, const char* prefix) {
  for (; *prefix; s++, prefix++)
    if (lower(*s) != lower(*prefix)) return false;
  return true;
}

bool ParseBool(const char* text, uint8_t* out) {
  static const char* const kWords[] = {"0", "1", "false", "true", "no", "yes", "off", "on"};
  // False words sit at even indexes and true words at odd ones, so the low bit is the value: "yes"
  // is index 5 and gives 1.
  for (int i = 0; i < 8; i++) {
    if (StringEqualsNoCase(text, kWords[i])) {
      if (out) *out = (uint8_t)(i & 1);
      return true;
    }
  }
  return false;
}

void StrSet(char** slot, const char* text) {
  char* copy = nullptr;
  // The copy is made before the old string is freed, so text may point into *slot itself.
  if (text) {
    copy = strdup(text);
    if (!copy) Die("malloc failed");
  }
  free(*slot);
  *slot = copy;
}

}  // extern "C"
