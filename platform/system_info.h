// Facts about the machine and the process for crash reports: operating-system
// version, processor, memory, the loaded modules and the executable's own build
// stamp. The interface keeps the shape of the native queries a Windows build
// makes (architecture codes, module base and image size, minidumps).
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Operating-system version as major.minor.build. 1 when it could be read; else
// 0 and zeros.
int plat_os_version(unsigned long* major, unsigned long* minor, unsigned long* build);

// The native processor architecture in the Windows numbering: 9 x86-64, 12 ARM64,
// 0 x86, 0xFFFF unknown.
unsigned plat_cpu_arch_code(void);
// Number of logical processors online (at least 1).
unsigned long plat_cpu_count(void);
// The processor's brand string from the extended identification leaves, without
// leading blanks; empty when the leaves are missing. Always terminated.
void plat_cpu_brand(char* out, size_t cap);

// Total and available physical memory in bytes. 1 on success, else 0 and zeros.
int plat_memory_status(uint64_t* total, uint64_t* available);

// Calls fn for each module mapped into the process (the executable first), with
// its load address, image size and file path; fn returns 0 to stop. Returns the
// number of modules passed to fn, or -1 when modules cannot be enumerated here.
typedef int (*PlatModuleFn)(uint64_t base, uint64_t size, const char* path, void* user);
int plat_enumerate_modules(PlatModuleFn fn, void* user);

// The link time stamp stored in the executable's own file header; 0 when the
// format has none or it cannot be read.
uint32_t plat_exe_link_timestamp(void);

// 1 when this platform can write a minidump of the process.
int plat_minidump_supported(void);

#ifdef __cplusplus
}
#endif
