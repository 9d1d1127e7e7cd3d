// The default program of a build without generated code: one sentinel row per
// table that no PC can reach. The rebuilt game's generated tables replace these.
#include "runtime/dispatch.h"

extern "C" {

extern __attribute__((weak))
const CpuDispatchEntry g_dispatch_table[] = {{0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}, 0}};
extern __attribute__((weak)) const uint32_t g_dispatch_table_count = 0;
extern __attribute__((weak)) const RamRoutineGuard g_ram_routine_guards[] = {{0xFFFFFFFFu, 0, 0}};
extern __attribute__((weak)) const uint32_t g_ram_routine_guard_count = 1;

}  // extern "C"
