// The host services the rest of the program uses: clocks, the executable's own
// path, directories and files. POSIX implementation in platform_posix.cpp; the
// interface keeps to what a Windows implementation could provide beside it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Monotonic time in nanoseconds since an arbitrary start; never goes backwards.
uint64_t plat_monotonic_ns(void);
// Wall-clock time in microseconds since 1970-01-01 UTC.
uint64_t plat_wall_us(void);
// Sleep for at least the given number of microseconds.
void plat_sleep_us(uint64_t us);

// The executable's full path and its folder (no trailing separator). Return 1 on
// success; on failure or when cap is too small, 0 and an empty string.
int plat_exe_path(char* out, size_t cap);
int plat_exe_dir(char* out, size_t cap);

// Creates a folder and every missing parent. 1 when the folder exists afterwards.
int plat_mkdirs(const char* path);
int plat_is_dir(const char* path);
int plat_file_exists(const char* path);
// Size of a regular file, or -1.
int64_t plat_file_size(const char* path);
// Last modification of a regular file in seconds since 1970-01-01 UTC, or -1.
int64_t plat_file_mtime(const char* path);
// Seconds since 1970-01-01 UTC broken down in local time; 1 on success.
struct tm;
int plat_local_time(int64_t seconds, struct tm* out);

// Reads a whole file. Returns a malloc'd buffer with one extra NUL byte after the
// data (the caller frees it) and stores the size; null when the file cannot be
// opened, is not a regular file, is larger than max_size, or a read fails.
// *err (optional) gets 0, or PLAT_ERR_OPEN / PLAT_ERR_TOO_LARGE / PLAT_ERR_READ / PLAT_ERR_NOMEM.
enum { PLAT_OK = 0, PLAT_ERR_OPEN = 1, PLAT_ERR_TOO_LARGE = 2, PLAT_ERR_READ = 3, PLAT_ERR_NOMEM = 4 };
enum { PLAT_ERR_WRITE = 5 };  // a write, sync or rename failed (plat_write_file_durable_err)
uint8_t* plat_read_file(const char* path, size_t max_size, size_t* out_size, int* err);
// Reads at most cap bytes from the start of a regular file into buf and stores
// how many were read (fewer when the file is shorter). Returns 1, or 0 when the
// file cannot be opened or is not a regular file, or a read fails.
int plat_read_file_head(const char* path, uint8_t* buf, size_t cap, size_t* out_got);

// Durable replace: writes "<path>.tmp", flushes and syncs it, renames it over the
// target and syncs the folder, so a crash leaves either the old or the new file.
// A file that is replaced keeps its permission bits (and its owner and group
// where this user may set them); a new file is created 0666 less the umask.
// Returns 1 on success; on failure the target is untouched, the .tmp removed
// and errno tells why (for a message to the user).
int plat_write_file_durable(const char* path, const void* data, size_t size);
// The same; *err (optional) tells a failure to create "<path>.tmp" (PLAT_ERR_OPEN)
// from a failed write, sync or rename (PLAT_ERR_WRITE).
int plat_write_file_durable_err(const char* path, const void* data, size_t size, int* err);
// The same for a copy of another file: a target that does not exist yet gets
// the permission bits of `mode_from` (a backup of a private file is private).
int plat_write_file_durable_like(const char* path, const void* data, size_t size, const char* mode_from);
// The same for a file only the current user may read or write (mode 0600 here):
// the new file is created that way, so its contents are never readable by others,
// not even for a moment. For secrets kept on disk.
int plat_write_file_durable_private(const char* path, const void* data, size_t size);
// The same for a file that holds something private but may be shared on
// purpose: a file that is replaced keeps its permission bits (and owner), as
// plat_write_file_durable does, while a new file is created 0600.
int plat_write_file_durable_new_private(const char* path, const void* data, size_t size);
// 1 when the regular file exists and only its owner may read or write it; 0 when
// others may reach it; -1 when there is no such file.
int plat_file_is_private(const char* path);
// Rename over an existing target, then sync the target's folder. 1 on success.
int plat_rename_durable(const char* from, const char* to);
// Sync a folder's entry list (after a rename or create inside it).
int plat_sync_dir(const char* dir);
int plat_remove_file(const char* path);

// Joins two path parts with one '/' between them. Returns 1, or 0 (and an empty
// string) when the result would not fit.
int plat_path_join(char* out, size_t cap, const char* a, const char* b);

#ifdef __cplusplus
}
#endif
