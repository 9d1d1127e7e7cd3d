/*
 * Maps a regular file read-only and unmaps it again, with PlatFileMap carrying the address and
 * length between the two calls.
 */
#include "platform/file_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int plat_map_file(const char* path, uint64_t max_size, PlatFileMap* out) {
  if (!out) return 0;
  out->data = nullptr;
  out->size = 0;
  if (!path) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || (uint64_t)st.st_size > max_size) {
    close(fd);
    return 0;
  }
  // mmap rejects a zero length, so an empty file succeeds with null data.
  if (st.st_size == 0) {
    close(fd);
    return 1;
  }
  void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (p == MAP_FAILED) return 0;
  out->data = static_cast<const uint8_t*>(p);
  out->size = (size_t)st.st_size;
  return 1;
}

extern "C" void plat_unmap_file(PlatFileMap* map) {
  if (!map) return;
  if (map->data) munmap(const_cast<uint8_t*>(map->data), map->size);
  map->data = nullptr;
  map->size = 0;
}
