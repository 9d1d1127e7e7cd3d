// Small text helpers of the configuration readers: line splitting with "#"
// comments, key = value splitting, token cutting, path joining and ASCII case
// folding. They work in place on writable NUL-terminated text: cutting writes
// NUL bytes into the caller's buffer.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The next line of [*cursor, end): cut at its line feed, everything from its
// first '#' dropped, trailing blanks, tabs, CRs and LFs and leading blanks and
// tabs removed. Returns the (possibly empty) line, or null once *cursor has
// reached end. A NUL byte inside a line ends that line's text.
char* NextLineStripComments(char** cursor, char* end);

// Splits a line at its first '=': blanks and tabs before and after the '=' are
// dropped. Returns false (outputs untouched) when the line has no '='.
bool SplitKeyValue(char* line, char** key, char** value);

// The next token up to `delim` with leading blanks and tabs skipped, cut in
// place. After the last token *cursor becomes null; with a null *cursor the
// result is null.
char* NextDelim(char** cursor, int delim);

// The next word (up to a blank or tab) or double-quoted string (which may hold
// blanks; the quotes are dropped) after leading blanks and tabs, cut in place.
// *cursor moves past it. An unterminated quote runs to the end of the text.
char* NextPossiblyQuotedString(char** cursor);

// A new malloc'd string: the part of `path` through its last '/' or '\', then
// `name`; `name` alone when `path` has neither. The caller frees it.
char* ReplaceFilenameWithNewPath(const char* path, const char* name);

// `s` past `prefix` (case-sensitive), or null when it does not begin with it.
const char* SkipPrefix(const char* s, const char* prefix);
// ASCII case folding only.
bool StringEqualsNoCase(const char* a, const char* b);
bool StringStartsWithNoCase(const char* s, const char* prefix);

// "0", "1", "false", "true", "no", "yes", "off", "on" ignoring ASCII case, each as
// the whole text. Stores 0 or 1 into *out when out is given and the text is one
// of them; returns whether it was.
bool ParseBool(const char* text, uint8_t* out);

// Replaces the owned string in *slot by a malloc'd copy of text (null text
// leaves null), freeing the old one.
void StrSet(char** slot, const char* text);

#ifdef __cplusplus
}
#endif
