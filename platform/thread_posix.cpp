/*
 * Names the calling thread through pthreads and reads its CPU time from the per-thread clock.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <string.h>
#include <time.h>

namespace {
constexpr size_t kNameLimit = 15;  // pthread_setname_np refuses longer names with ERANGE
}

extern "C" {

size_t plat_thread_name_limit(void) { return kNameLimit; }

void plat_thread_set_name(const char* name) {
  if (!name) return;
  char cut[kNameLimit + 1];
  // Reads at most 15 bytes of name, leaving room for the terminator in cut.
  size_t n = strnlen(name, kNameLimit);
  memcpy(cut, name, n);
  cut[n] = 0;
  (void)pthread_setname_np(pthread_self(), cut);
}

double plat_thread_cpu_ms(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return -1.0;
  // 2 s and 500000000 ns give 2500.0.
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

}  // extern "C"
