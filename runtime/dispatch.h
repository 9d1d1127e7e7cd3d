// Program-counter dispatch: the recompiled entry for a 24-bit guest PC under
// the current accumulator and index widths, with bank mirrors and the guards
// of work-RAM routines; and program modules, several generated programs in one
// executable, each identified by the SHA-256 of the ROM it was generated from.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "runtime/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// A recompiled body: returns the tier code (0 continue, n >= 1 unwind n
// recompiled frames, kTierUnwindArmed an unwind is in progress).
typedef int32_t (*CpuDispatchFn)(CpuState* cpu);

enum { kCpuDispatchVariants = 4 };

// One row of a dispatch table. Rows are sorted by pc, each pc at most once.
typedef struct CpuDispatchEntry {
  uint32_t pc;  // 24-bit guest address
  // Indexed by (M << 1) | X; null when the generator made no body for it.
  CpuDispatchFn entry[kCpuDispatchVariants];
  uint8_t inline_arg_bytes;  // inline argument bytes after a call (0 = none)
} CpuDispatchEntry;

// A work-RAM routine the generator saw, with the FNV-1a 32 of its bytes.
typedef struct RamRoutineGuard {
  uint32_t pc;  // $7E0000-$7FFFFF
  uint32_t length;
  uint32_t hash;
} RamRoutineGuard;

typedef struct SnesProgramModule {
  const char* id;     // required, unique
  const char* label;  // the generator's; not read by the runtime
  const CpuDispatchEntry* dispatch;
  uint32_t dispatch_count;
  const RamRoutineGuard* guards;
  uint32_t guard_count;
  uint32_t rom_size;  // 0 = any size
  uint8_t rom_sha256[32];
} SnesProgramModule;

// The default program, supplied by generated code. A build without generated
// code gets one sentinel row of each (pc $FFFFFFFF) with counts 0 and 1, so
// nothing dispatches and no work-RAM routine passes its guard.
extern const CpuDispatchEntry g_dispatch_table[];
extern const uint32_t g_dispatch_table_count;
extern const RamRoutineGuard g_ram_routine_guards[];
extern const uint32_t g_ram_routine_guard_count;

extern uint64_t g_dispatch_found1;  // dispatches that ran a recompiled body
extern uint64_t g_dispatch_found0;  // dispatches that did not

enum { kProgramModuleCapacity = 16, kRamGuardReportSites = 32 };

int32_t cpu_dispatch_pc_from(CpuState* cpu, uint32_t pc24, uint16_t fallback_s, uint32_t site);
int32_t cpu_dispatch_pc(CpuState* cpu, uint32_t pc24, uint16_t fallback_s);
int32_t cpu_dispatch_call_pc(CpuState* cpu, uint32_t target24, uint32_t call_pc);
int32_t cpu_dispatch_call_pc_pushed(CpuState* cpu, uint32_t target24, uint32_t call_pc, uint8_t frame_size,
                                    uint32_t* out);
int32_t cpu_dispatch_pc_paired(CpuState* cpu, uint32_t pc24, uint8_t frame_size);
int cpu_dispatch_has_entry(CpuState* cpu, uint32_t pc24);
uint8_t cpu_dispatch_inline_arg_bytes(uint32_t pc24);
const char* cpu_dispatch_entry_reason(uint32_t pc24, int mx);
int cpu_aot_rom_mapping_matches(uint32_t pc24, uint32_t rom_offset, uint32_t count);

void cpu_select_program(const CpuDispatchEntry* table, uint32_t count, const RamRoutineGuard* guards,
                        uint32_t guard_count);
void cpu_select_interpreted_program(void);
void cpu_dispatch_found_totals(uint64_t* out_found, uint64_t* out_fallback);

// There is no dispatch event log in this build.
int cpu_dispatch_log_count(void);
const void* cpu_dispatch_log_at(int index);
void CpuDispatchLogDumpJson(FILE* file);

int snes_program_module_register(const SnesProgramModule* module);
const SnesProgramModule* snes_program_module_find(const char* id);
uint32_t snes_program_module_count(void);
const SnesProgramModule* snes_program_module_at(uint32_t index);
int snes_program_module_rom_matches(const SnesProgramModule* module, const uint8_t* data, uint64_t size);
void snes_program_module_select(const SnesProgramModule* module);
const SnesProgramModule* snes_program_module_active(void);
// Selects the first registered module generated from this ROM image (by size
// and SHA-256), or the default program when none was; returns the selection.
const SnesProgramModule* snes_program_module_select_for_rom(const uint8_t* data, uint64_t size);

// Tests: empty the registry, select the defaults, zero counters and reports.
void cpu_dispatch_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
