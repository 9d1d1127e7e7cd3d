// Per-thread services: naming the calling thread for debuggers and process
// listings, and the calling thread's own CPU time.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Names the calling thread. Names longer than the system allows (15 bytes on
// Linux) are cut. A name is a debugging aid only: failing to set it is ignored.
void plat_thread_set_name(const char* name);
// The longest thread name the system keeps, in bytes (without the terminator).
size_t plat_thread_name_limit(void);
// CPU time (user plus system) the calling thread has used, in milliseconds;
// -1 when the system cannot say.
double plat_thread_cpu_ms(void);

#ifdef __cplusplus
}
#endif
