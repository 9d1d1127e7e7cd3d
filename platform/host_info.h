// Facts about the machine the program runs on, for logs and reports.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Short lower-case name of the operating system ("linux", "windows", ...).
const char* plat_os_name(void);
// Logical processors online; at least 1.
int plat_logical_cpu_count(void);
// Physical memory in MiB; 0 when unknown.
int64_t plat_system_ram_mb(void);

#ifdef __cplusplus
}
#endif
