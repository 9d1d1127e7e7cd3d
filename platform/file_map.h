// Read-only mapping of a whole regular file into memory.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlatFileMap {
  const uint8_t* data;  // NULL for an empty file
  size_t size;
} PlatFileMap;

// 1 with the mapping; 0 when the file cannot be opened, is not a regular file,
// is larger than max_size or cannot be mapped.
int plat_map_file(const char* path, uint64_t max_size, PlatFileMap* out);
void plat_unmap_file(PlatFileMap* map);

#ifdef __cplusplus
}
#endif
