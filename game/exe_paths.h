// Paths next to the executable (rom.cfg, the mods root, the netplay identity,
// the diagnostics log ...) and the cache of the last chosen ROM. Every function
// returns 1 on success and 0 on failure.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The executable's directory (ending with '/') followed by rel (which may be
// "."). Fails without writing for a null argument, a size of 0, or when there is
// no executable directory: its path is unreadable, 1,024 characters or longer,
// has no separator, or starts with "./". When the result does not fit, out holds
// the cut text and the result is 0.
int corvane_exe_dir_path(const char* rel, char* out, size_t size);
// The executable's full path; 1 when it fit.
int corvane_exe_path(char* out, size_t size);
// The executable's file name without its directory and without a final ".exe"
// (any case; only for names longer than 4 characters). 0 and an empty output
// when it does not fit.
int corvane_exe_basename(char* out, size_t size);
// The full path of a relative or absolute path (resolved against the working
// directory and normalised lexically, at most 1,023 characters). Fails for a
// null or empty path and when the result does not fit; out is untouched then.
int corvane_abspath(const char* path, char* out, size_t size);
// Makes the executable directory the working directory when a probe file can be
// created in it, with a "[Launcher]" line either way; 0 silently when there is
// no usable executable directory.
int corvane_anchor_to_exe_dir(void);

// First line of "rom.cfg" (beside the executable, else in the working folder)
// without trailing CR/LF; 1 when a non-empty path remains, else empty output.
int corvane_rom_cache_read(char* out, size_t size);
// Replaces "rom.cfg" with the path and a line feed; an empty path writes nothing
// and returns 0.
int corvane_rom_cache_write(const char* path);

// Test seam: when path is not null, the executable's path reads as this text
// (even a relative or over-long one); null restores the real path.
void corvane_exe_path_set_override(const char* path);

#ifdef __cplusplus
}
#endif
