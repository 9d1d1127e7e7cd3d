// The interpreter tier as generated code reaches it: guest code without a
// usable recompiled entry runs through these functions, which answer a tier
// code telling the compiled caller what to do next:
//   0                 the routine ran; continue after the dispatch point
//   n >= 1            the guest stack now lies above the caller's frame: unwind
//                     n recompiled frames (a non-local return)
//   kTierUnwindArmed  a yield unwind is armed: return it at once from every
//                     compiled frame until the owning interpreter run takes it
// Every dispatch also feeds the tier-2 discovery table while coverage capture
// is on, so that a later code generation can cover the site.
#pragma once
#include <stdint.h>

#include "runtime/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kTierUnwindArmed = 0x40000000 };

// Site kinds of the discovery table, as the manifests name them.
enum {
  kTierSiteIndirectDispatch = 0,
  kTierSiteIndirectGoto = 1,
  kTierSiteBankMiss = 2,
  kTierSiteCallGap = 3,
  kTierSiteGotoGap = 4,
};
// Outcomes of a fallback.
enum { kTierOutcomeBail = 0, kTierOutcomeCompleted = 1, kTierOutcomeObserved = 2, kTierOutcomeYielded = 3 };

int32_t interp_tier_dispatch(CpuState* cpu, uint32_t pc);
int32_t interp_tier_dispatch_interrupt(CpuState* cpu, uint32_t handler_pc);
int32_t interp_tier_dispatch_tail(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t entry_s, uint8_t hrv);
int32_t interp_tier_dispatch_tail_ex(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t entry_s, uint8_t hrv,
                                     uint8_t kind);
int32_t interp_tier_dispatch_balanced(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t entry_s, uint8_t hrv,
                                      uint8_t kind);
// A return address popped by generated code has no usable entry; saved_s is
// the S to restore when the run gives up.
int32_t interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t saved_s);
int32_t interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t pc, uint32_t site);
// A called routine whose return frame (frame_size bytes) is already pushed.
int32_t interp_tier_run_call_frame(CpuState* cpu, uint32_t target, uint32_t call_pc, uint8_t frame_size,
                                   uint32_t* return_pc_out);
// The same with a 2-byte frame and no output.
int32_t interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t call_pc);
// A long jump or call into a bank the recompiler did not cover.
int32_t interp_tier_dispatch_bank_miss(CpuState* cpu, uint32_t site, uint16_t entry_s, uint8_t hrv);

// Calls of every tier function.
uint32_t interp_tier_hit_count(void);
// Discovery rows; each non-null output gets the row count, the sum of
// completed hits and the sum of bail hits.
int interp_tier2_stats(uint64_t* out_count, uint64_t* out_completed, uint64_t* out_bail);

// The discovery table. tier2_discover answers the row index, or -1 when
// capture is off or the row cannot be stored; mode < 0 marks a fallback that
// is starting. tier2_record counts an outcome (creating the row if needed).
int tier2_discover(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind, int mode);
int tier2_record(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind, uint8_t outcome);

typedef struct Tier2CovRow {
  uint32_t site_pc;
  uint32_t target_pc;
  uint8_t entry_flags;
  uint8_t site_kind;
  uint64_t completed_hits;
  uint64_t observed_hits;
  uint64_t yielded_hits;
  uint64_t pending_hits;
  uint64_t sequence;
  uint32_t journal_bits;  // bit 0 journaled as discovered, bit 1 + outcome journaled with it
  const char* fallback_reason;
  uint64_t bail_hits;
  int32_t first_frame;
  int32_t last_frame;
} Tier2CovRow;

enum { kTier2LookupSlots = 0x20000, kTier2MaxRows = 65536, kRamRoutineCapacity = 64, kRamRoutineBytes = 512 };

typedef struct RamRoutineRecord {
  uint32_t entry_pc;
  uint32_t first_caller;
  uint8_t entry_flags;
  uint8_t nondeterministic;
  uint16_t likely_length;
  uint32_t hash;  // FNV-1a 32 of the bytes
  uint64_t hits;
  int32_t first_frame;
  uint8_t bytes[kRamRoutineBytes];
} RamRoutineRecord;

extern Tier2CovRow* g_tier2_cov;
extern int g_tier2_cov_count;
extern int g_tier2_cov_capacity;
extern int* g_tier2_lookup;
extern uint64_t g_tier2_cov_overflow;
extern RamRoutineRecord g_ram_routines[kRamRoutineCapacity];
extern int g_ram_routine_count;
extern uint64_t g_ram_routine_overflow;

// The name of a site kind as the manifests write it.
const char* tier2_site_kind_name(int kind);
// Frees and zeroes the discovery rows, lookup table, RAM routines and counters
// (Tier2CoverageReset writes a last manifest first).
void tier2_discovery_clear(void);
void Tier2CoverageReset(void);
// Tests: switch discovery on without the capture machinery.
void tier2_discovery_force_for_tests(int on);

#ifdef __cplusplus
}
#endif
