// Cryptographically strong random bytes from the operating system.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fills buf with count random bytes. 1 on success (also for count 0), 0 for a
// null buffer with a nonzero count or when the system source fails.
int plat_random_bytes(void* buf, size_t count);

#ifdef __cplusplus
}
#endif
