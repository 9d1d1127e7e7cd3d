#include "platform/random.h"

#include <errno.h>
#include <stdint.h>
#include <sys/random.h>

extern "C" int plat_random_bytes(void* buf, size_t count) {
  if (count == 0) return 1;
  if (!buf) return 0;
  uint8_t* p = (uint8_t*)buf;
  while (count > 0) {
    // getrandom hands out at most 32 MiB per call; ask in chunks well below that.
    size_t want = count > (1u << 20) ? (1u << 20) : count;
    ssize_t got = getrandom(p, want, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    p += got;
    count -= (size_t)got;
  }
  return 1;
}
