// Listing the entries of a folder (the POSIX side of a FindFirstFile-style walk).
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Calls fn(name, context) for each entry of the folder except "." and "..", in
// byte order of the names so that every platform lists the same way; fn returns
// 0 to stop early. Returns 1 when the folder could be read, 0 otherwise.
typedef int (*PlatDirEntryFn)(const char* name, void* context);
int plat_list_dir(const char* dir, PlatDirEntryFn fn, void* context);

#ifdef __cplusplus
}
#endif
