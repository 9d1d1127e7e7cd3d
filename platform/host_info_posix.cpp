/*
 * Answers from compile-time platform macros and sysconf, with a fallback where sysconf gives no
 * positive value.
 */
#include "platform/host_info.h"

#include <unistd.h>

extern "C" {

const char* plat_os_name(void) {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#else
  return "posix";
#endif
}

int plat_logical_cpu_count(void) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (int)n : 1;
}

int64_t plat_system_ram_mb(void) {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  // Widened before multiplying; 65536 pages of 4096 bytes give 256.
  return (int64_t)pages * (int64_t)page_size / (1024 * 1024);
}

}  // extern "C"
