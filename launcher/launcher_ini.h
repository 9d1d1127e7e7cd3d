// The INI key writer: the one writer for files that users and other parts of
// the program also edit (config.ini, keybinds.ini, ...). It sets one key of one
// section and keeps every other line of the file as it was.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Sets `key` in `[section]` of the INI file at `path` to `value` (NULL writes
// an empty value). All texts are NUL-terminated bytes; the section is given
// without brackets.
//
// Matching:
// - A header is a line whose first character other than space or tab is '[';
//   its name runs to the first ']' (or the end of the line) and is compared
//   with `section` over its exact length, ignoring ASCII case and trimming
//   nothing. The first matching header is used; its body runs to the next
//   header. Lines before the first header never match.
// - In the body, the first line that (after leading blanks) starts with `key`
//   (ignoring ASCII case), then optional blanks, then '=' is replaced by
//   "key = value". Lines whose first non-blank character is '#' are skipped
//   in that pass; when none
//   matches, the first commented-out line "# key = ..." (one '#', optional
//   blanks) is replaced instead, activating the setting in its place.
// - A missing key goes after the section's last non-blank line (right after
//   the header when the body is blank); a missing section is appended at the
//   end, after one empty line unless the file already ends with one.
//
// The key line is cut to 767 characters and an appended header to 95. Every
// line is written back ending in a single LF (CR LF line ends become LF).
//
// The file is replaced durably: the new text goes to "<path>.tmp", is synced,
// then renamed over the file (the file a symbolic link names, for a link), so
// a crash leaves the old or the new file, never a torn one. Only a missing
// file is started from empty; a file that exists but cannot be read whole (a
// folder, no permission, larger than 64 MiB) is left alone.
//
// Returns 1 when the file was written; 0 when nothing was written: a NULL
// path, section or key, a section, key or value containing CR or LF (which
// would add lines of their own), a section containing ']' (its header could
// never be found again) or a key containing '=', an unreadable file, or a
// failed write (errno then tells why). The file keeps its old contents and
// its permissions whenever 0 is returned; a rewrite keeps its permissions.
//
// Each call is one whole read-modify-write; callers write only keys whose
// values changed. Not synchronised with other writers of the same file.
int launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

#ifdef __cplusplus
}
#endif
