// Committing an open file's written data to the disk (the C runtime's _commit on
// Windows, fsync on POSIX).
#pragma once
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Commits everything written through the descriptor to the disk: 0 on success, -1 on failure.
int plat_commit(int fd);
// Flushes the stream's buffer and commits the file: 0 on success, -1 on failure.
int plat_commit_stream(FILE* file);

#ifdef __cplusplus
}
#endif
