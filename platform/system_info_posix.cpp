/*
 * Collects machine and process facts from uname, sysconf, cpuid, sysinfo and the dynamic loader,
 * keeping nothing between calls. For modules, plat_enumerate_modules puts a ModuleWalk on its
 * stack and dl_iterate_phdr hands it to visit_module once per loaded object, which works out the
 * address range and calls the caller's function. The link time stamp and minidump queries have
 * fixed answers.
 */
#include "platform/system_info.h"

#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/platform.h"

namespace {

// Reads a leading decimal number and moves past it and one following '.'.
unsigned long take_number(const char*& p) {
  // Without a digit the result is 0, so "6.8-rc1" read three times gives 6, 8, 0.
  unsigned long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (unsigned long)(*p - '0');
    p++;
  }
  if (*p == '.') p++;
  return v;
}

struct ModuleWalk {
  PlatModuleFn fn;
  void* user;
  // Also tells visit_module whether a nameless object can still be the executable.
  int count;
  bool stopped;
  char exe_path[4096];
};

int visit_module(struct dl_phdr_info* info, size_t, void* data) {
  ModuleWalk* walk = (ModuleWalk*)data;
  if (walk->stopped) return 1;
  // The range spans the lowest segment start to the highest end, gaps included: segments at
  // offsets 0 (size 0x500) and 0x2000 (size 0x300) give size 0x2300.
  uint64_t lo = UINT64_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uint64_t start = (uint64_t)info->dlpi_addr + ph.p_vaddr;
    uint64_t end = start + ph.p_memsz;
    if (start < lo) lo = start;
    if (end > hi) hi = end;
  }
  if (lo == UINT64_MAX) return 0;  // nothing mapped: no usable facts
  // The executable itself comes first and has no name of its own here.
  const char* path = info->dlpi_name;
  if ((!path || !*path) && walk->count == 0) path = walk->exe_path;
  if (!path || !*path) return 0;
  // Counted before the call, so the module at which fn stops is included.
  walk->count++;
  if (!walk->fn(lo, hi - lo, path, walk->user)) {
    walk->stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" {

int plat_os_version(unsigned long* major, unsigned long* minor, unsigned long* build) {
  unsigned long a = 0, b = 0, c = 0;
  struct utsname u;
  int ok = uname(&u) == 0;
  if (ok) {
    const char* p = u.release;
    a = take_number(p);
    b = take_number(p);
    c = take_number(p);
  }
  if (major) *major = a;
  if (minor) *minor = b;
  if (build) *build = c;
  return ok;
}

unsigned plat_cpu_arch_code(void) {
#if defined(__x86_64__)
  return 9;
#elif defined(__aarch64__)
  return 12;
#elif defined(__i386__)
  return 0;
#else
  return 0xFFFF;
#endif
}

unsigned long plat_cpu_count(void) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf reports failure as -1.
  return n > 0 ? (unsigned long)n : 1;
}

void plat_cpu_brand(char* out, size_t cap) {
  if (!out || cap == 0) return;
  out[0] = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned regs[12] = {0};
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 0x80000000 returns the highest extended leaf in a; the brand string needs all leaves up
  // to 0x80000004.
  if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u) return;
  for (unsigned leaf = 0; leaf < 3; leaf++)
    __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]);
  // Three leaves of four 4-byte registers give 48 bytes, which may hold no terminator.
  char brand[49];
  memcpy(brand, regs, 48);
  brand[48] = 0;
  const char* p = brand;
  while (*p == ' ') p++;
  size_t n = strlen(p);
  if (n >= cap) n = cap - 1;
  memcpy(out, p, n);
  out[n] = 0;
#endif
}

int plat_memory_status(uint64_t* total, uint64_t* available) {
  struct sysinfo si;
  int ok = sysinfo(&si) == 0;
  // The kernel counts in units of mem_unit bytes: 4194304 units of 4096 are 16 GiB. The 64-bit
  // type keeps the product from overflowing where long has 32 bits.
  uint64_t unit = ok && si.mem_unit ? si.mem_unit : 1;
  // Free plus buffer memory is what the kernel hands out without paging first,
  // the nearest this query has to the native "available physical memory".
  if (total) *total = ok ? (uint64_t)si.totalram * unit : 0;
  if (available) *available = ok ? ((uint64_t)si.freeram + (uint64_t)si.bufferram) * unit : 0;
  return ok;
}

int plat_enumerate_modules(PlatModuleFn fn, void* user) {
  if (!fn) return -1;
  ModuleWalk walk;
  walk.fn = fn;
  walk.user = user;
  walk.count = 0;
  walk.stopped = false;
  // With an empty path visit_module leaves the executable out.
  if (!plat_exe_path(walk.exe_path, sizeof walk.exe_path)) walk.exe_path[0] = 0;
  dl_iterate_phdr(visit_module, &walk);
  return walk.count;
}

uint32_t plat_exe_link_timestamp(void) { return 0; }  // ELF files carry no link time

int plat_minidump_supported(void) { return 0; }

}  // extern "C"
