// Tier dispatch: the entries generated code calls when a guest PC has no
// usable compiled entry. Each runs the target in the interpreter bridge,
// records the site in the tier-2 discovery table, and turns the run's result
// (0 gave up, 1 done, n + 2 a non-local return of n frames) into a tier code.
#include "runtime/tier_dispatch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/digest.h"
#include "runtime/call_stack.h"
#include "runtime/common_rtl.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/tier2.h"
#include "runtime/write_log.h"

extern "C" {
// Runs guest code in the interpreter for compiled callers and counts where that happened. A
// typical dispatch takes the entry flags, notes a start in the discovery table, runs the target,
// records the outcome under the same key, and turns the result and the stack pointer into a tier
// code. Rows live in one growing array found through an open-addressed hash table; routines in RAM
// have a fixed table of their own. Tail and rewritten-return dispatches may skip the run and arm
// an unwind for an interpreter run further out.
Tier2CovRow* g_tier2_cov = nullptr;
int g_tier2_cov_count = 0;
// Doubles from 256 up to 65,536 rows. Growth may move the array, so a pointer to a row does not
// survive a call that can add one.
int g_tier2_cov_capacity = 0;
// A slot holds a row index plus one, so the zeros from calloc mean empty.
int* g_tier2_lookup = nullptr;
uint64_t g_tier2_cov_overflow = 0;
RamRoutineRecord g_ram_routines[kRamRoutineCapacity];
int g_ram_routine_count = 0;
uint64_t g_ram_routine_overflow = 0;
}

namespace {

uint32_t s_tier_hits = 0;
int s_force_discovery = 0;

bool discovery_on() { return s_force_discovery || g_tier2_capture_active || tier2_capture_enabled(); }

// Packs X in bit 0, M in bit 1 and E in bit 2: m 1, x 0, e 1 gives 6. Callers take it before the
// run, since the guest can change these flags and the start and outcome must share one key.
uint8_t entry_flags(const CpuState* cpu) {
  return (uint8_t)(((cpu->flag_m & 1) << 1) | (cpu->flag_x & 1) | ((cpu->flag_e & 1) << 2));
}

bool unwind_armed() { return s_lle_unwind_active != 0; }

uint8_t outcome_of(int result) {
  // A yield outranks the result, so a run that stopped for one is not counted as a bail even when
  // it returned 0.
  if (unwind_armed() || s_lle_wai_yield) return kTierOutcomeYielded;
  return result != 0 ? kTierOutcomeCompleted : kTierOutcomeBail;
}

int run(CpuState* cpu, uint32_t pc, uint16_t exit_s, uint32_t* first_pc, uint32_t* return_pc, int interrupt) {
  return interp_bridge_run_ex2(cpu, pc & 0xFFFFFF, exit_s, first_pc, return_pc, 0, 0, 0, 0, nullptr, 0, interrupt);
}

// One journal line for the row's new state; only a real capture has a journal
// (the tests' forced discovery keeps the table alone).
void journal_row(int index) {
  if (g_tier2_capture_active) tier2_journal_row(&g_tier2_cov[index]);
}

uint32_t hash_bytes(const uint8_t* p, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

void read_routine_bytes(uint32_t pc, uint8_t* out) {
  const uint8_t bank = (uint8_t)(pc >> 16);
  // The address wraps inside its bank: from 0x7EFFF0, byte 16 is read at 0x7E0000 and not at
  // 0x7F0000.
  for (int i = 0; i < kRamRoutineBytes; i++) out[i] = cpu_read8(g_cpu, bank, (uint16_t)(pc + i));
}

void note_ram_routine(uint32_t site, uint32_t target, uint8_t flags) {
  // Only targets in banks 7E and 7F are kept, one record for each pair of target and entry flags.
  // Another site reaching the same routine just adds a hit; first_caller stays.
  if (target < 0x7E0000 || target > 0x7FFFFF || !g_cpu || !g_cpu->ram) return;
  for (int i = 0; i < g_ram_routine_count; i++) {
    RamRoutineRecord& r = g_ram_routines[i];
    if (r.entry_pc != target || r.entry_flags != flags) continue;
    // The bytes are compared while hits is below 64 and after that only at multiples of 256, so
    // counts 64 to 255 skip the check. A record once marked is not compared again, and its first
    // sample is kept.
    if (!r.nondeterministic && (r.hits < 64 || (r.hits & 0xFF) == 0)) {
      uint8_t now[kRamRoutineBytes];
      read_routine_bytes(target, now);
      if (hash_bytes(now, sizeof now) != r.hash || r.likely_length != 0) r.nondeterministic = 1;
    }
    r.hits++;
    return;
  }
  if (g_ram_routine_count >= kRamRoutineCapacity) {
    // Counts each turned-away call, so one routine can raise it many times.
    g_ram_routine_overflow++;
    return;
  }
  RamRoutineRecord& r = g_ram_routines[g_ram_routine_count++];
  memset(&r, 0, sizeof r);
  r.entry_pc = target;
  r.first_caller = site;
  r.entry_flags = flags;
  r.hits = 1;
  r.first_frame = (int32_t)snes_frame_counter;
  read_routine_bytes(target, r.bytes);
  r.hash = hash_bytes(r.bytes, sizeof r.bytes);
}

// The common frame: count the hit, note the fallback as starting.
void begin(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind, bool discover) {
  // Hits are counted even with capture off; only the table depends on the switch.
  s_tier_hits++;
  if (discover) tier2_discover(site, target, flags, kind, -1);
}

}  // namespace

extern "C" {

const char* tier2_site_kind_name(int kind) {
  switch (kind) {
    case kTierSiteIndirectGoto: return "indirect_goto";
    case kTierSiteBankMiss: return "bank_miss";
    case kTierSiteCallGap: return "call_gap";
    case kTierSiteGotoGap: return "goto_gap";
    default: return "indirect_dispatch";
  }
}

// Finds or creates the row for this site, target, flags and kind. A negative mode also counts a
// pending start; other modes leave the hit counters to tier2_record.
int tier2_discover(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind, int mode) {
  if (!discovery_on()) return -1;
  if (!g_tier2_lookup) {
    g_tier2_lookup = (int*)calloc(kTier2LookupSlots, sizeof(int));
    if (!g_tier2_lookup) {
      g_tier2_cov_overflow++;
      return -1;
    }
  }
  site &= 0xFFFFFF;
  target &= 0xFFFFFF;
  // For site and target 0x008000, flags 3 and kind 2, the two addresses cancel in the low 17 bits
  // and leave 0x300; the kind then makes it 0x302.
  uint32_t slot = ((site ^ ((uint32_t)flags << 8) ^ (target * 96689u)) % kTier2LookupSlots) ^ kind;
  slot %= kTier2LookupSlots;
  int index = -1;
  // Probing may stop at the first empty slot because rows are never removed one by one. The loop
  // leaves slot on that place, where a new row is entered. At most 65,536 rows share 131,072
  // slots, so free ones remain.
  for (int probes = 0; probes < kTier2LookupSlots; probes++) {
    const int v = g_tier2_lookup[slot];
    if (v == 0) break;
    const Tier2CovRow& r = g_tier2_cov[v - 1];
    if (r.site_pc == site && r.target_pc == target && r.entry_flags == flags && r.site_kind == kind) {
      index = v - 1;
      break;
    }
    slot = (slot + 1) % kTier2LookupSlots;
  }
  if (index < 0) {
    if (g_tier2_lookup[slot] != 0) {  // every slot taken (cannot happen below 65,536 rows)
      g_tier2_cov_overflow++;
      return -1;
    }
    if (g_tier2_cov_count >= g_tier2_cov_capacity) {
      if (g_tier2_cov_capacity >= kTier2MaxRows) {
        g_tier2_cov_overflow++;
        return -1;
      }
      const int cap = g_tier2_cov_capacity ? g_tier2_cov_capacity * 2 : 256;
      // A failed realloc leaves the old array valid, so the table stays as it was and only the
      // overflow count rises.
      Tier2CovRow* grown = (Tier2CovRow*)realloc(g_tier2_cov, (size_t)cap * sizeof(Tier2CovRow));
      if (!grown) {
        g_tier2_cov_overflow++;
        return -1;
      }
      g_tier2_cov = grown;
      g_tier2_cov_capacity = cap;
    }
    index = g_tier2_cov_count++;
    Tier2CovRow& r = g_tier2_cov[index];
    memset(&r, 0, sizeof r);
    r.site_pc = site;
    r.target_pc = target;
    r.entry_flags = flags;
    r.site_kind = kind;
    // Asked for once, when the row is made, and not renewed on later hits.
    r.fallback_reason = tier2_capture_entry_reason(site, target);
    r.first_frame = r.last_frame = (int32_t)snes_frame_counter;
    g_tier2_lookup[slot] = index + 1;
  }
  if (mode < 0) {
    Tier2CovRow& r = g_tier2_cov[index];
    r.pending_hits++;
    r.sequence = tier2_capture_next_sequence();
    // Only the first start writes a line, and it does so before the target runs. Later starts
    // change just the counters.
    if (!(r.journal_bits & 1)) {
      r.journal_bits |= 1;
      journal_row(index);
    }
  }
  return index;
}

int tier2_record(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind, uint8_t outcome) {
  // A mode of 0 or 1 finds the row without counting another start.
  const int index = tier2_discover(site, target, flags, kind, outcome != 0 ? 1 : 0);
  if (index < 0) return -1;
  Tier2CovRow& r = g_tier2_cov[index];
  // An observation ends no run, so it leaves the pending count alone. The zero test keeps the
  // unsigned count from wrapping when no start was noted.
  if (outcome != kTierOutcomeObserved && r.pending_hits) r.pending_hits--;
  switch (outcome) {
    case kTierOutcomeBail: r.bail_hits++; break;
    case kTierOutcomeCompleted: r.completed_hits++; break;
    case kTierOutcomeObserved: r.observed_hits++; break;
    default: r.yielded_hits++; break;
  }
  r.sequence = tier2_capture_next_sequence();
  r.last_frame = (int32_t)snes_frame_counter;
  note_ram_routine(site & 0xFFFFFF, target & 0xFFFFFF, flags);
  // Completed, 1, gives the value 4 and yielded, 3, gives 16, so a row gets at most one line for
  // each outcome.
  const uint32_t bit = 1u << (1 + (outcome & 3));
  if (!(r.journal_bits & bit)) {
    r.journal_bits |= bit;
    journal_row(index);
  }
  return index;
}

// Rows and lookup must go together, as the lookup's numbers are positions in the rows. The next
// discovery allocates both afresh.
void tier2_discovery_clear(void) {
  free(g_tier2_cov);
  free(g_tier2_lookup);
  g_tier2_cov = nullptr;
  g_tier2_lookup = nullptr;
  g_tier2_cov_count = g_tier2_cov_capacity = 0;
  g_tier2_cov_overflow = 0;
  memset(g_ram_routines, 0, sizeof g_ram_routines);
  g_ram_routine_count = 0;
  g_ram_routine_overflow = 0;
  s_tier_hits = 0;
}

void tier2_discovery_force_for_tests(int on) { s_force_discovery = on; }

uint32_t interp_tier_hit_count(void) { return s_tier_hits; }

int interp_tier2_stats(uint64_t* out_count, uint64_t* out_completed, uint64_t* out_bail) {
  uint64_t completed = 0, bail = 0;
  for (int i = 0; i < g_tier2_cov_count; i++) {
    completed += g_tier2_cov[i].completed_hits;
    bail += g_tier2_cov[i].bail_hits;
  }
  if (out_count) *out_count = (uint64_t)g_tier2_cov_count;
  if (out_completed) *out_completed = completed;
  if (out_bail) *out_bail = bail;
  return g_tier2_cov_count;
}

// The PC serves as both site and target. A result of 5 unwinds 3 frames; 0, 1 and 2 all answer 0,
// so the caller cannot tell a bail from a finished run.
int32_t interp_tier_dispatch(CpuState* cpu, uint32_t pc) {
  pc &= 0xFFFFFF;
  const uint8_t flags = entry_flags(cpu);
  begin(pc, pc, flags, kTierSiteIndirectDispatch, true);
  const int result = run(cpu, pc, cpu->S, nullptr, nullptr, 0);
  tier2_record(pc, pc, flags, kTierSiteIndirectDispatch, outcome_of(result));
  if (unwind_armed()) return kTierUnwindArmed;
  return result >= 3 ? result - 2 : 0;
}

int32_t interp_tier_dispatch_interrupt(CpuState* cpu, uint32_t handler_pc) {
  handler_pc &= 0xFFFFFF;
  cpu_interrupt_context_enter();
  const uint8_t flags = entry_flags(cpu);
  begin(handler_pc, handler_pc, flags, kTierSiteIndirectDispatch, true);
  const int result = run(cpu, handler_pc, cpu->S, nullptr, nullptr, 1);
  tier2_record(handler_pc, handler_pc, flags, kTierSiteIndirectDispatch, outcome_of(result));
  // The code is held until the interrupt context has been left, so every result goes through the
  // leave. Here a non-local return is looked at before an armed unwind: result 4 answers 2 even if
  // one is armed.
  int32_t code;
  if (result >= 2) code = result - 2;
  else code = unwind_armed() ? kTierUnwindArmed : 0;
  cpu_interrupt_context_leave();
  return code;
}

int32_t interp_tier_dispatch_balanced(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t entry_s, uint8_t hrv,
                                      uint8_t kind) {
  pc &= 0xFFFFFF;
  site &= 0xFFFFFF;
  const uint8_t flags = entry_flags(cpu);
  // Other kinds are not noted yet, because their row is keyed by the observed PC, which is known
  // only after the run.
  begin(site, pc, flags, kind, kind == kTierSiteIndirectDispatch);
  // Starting as pc gives a usable key even if the run writes nothing here.
  uint32_t observed = pc;

  static int s_watch_read = 0;
  static uint32_t s_watched = 0xBB8CB5;
  if (!s_watch_read) {
    s_watch_read = 1;
    const char* v = getenv("CORVANE_WLOG_INTERP_TARGET");
    if (v && *v) s_watched = (uint32_t)strtoul(v, nullptr, 16) & 0xFFFFFF;
  }
  // The default watched target is an address of the original game's program.
  const bool watched = pc == s_watched && (s_watched != 0xBB8CB5 || rtl_rom_is_game());
  if (watched) wlog_scope_enter("interp:scoped_target");
  const int result = run(cpu, pc, entry_s, &observed, nullptr, 0);
  if (watched) wlog_scope_exit();

  uint32_t rec_site = site, rec_target = pc;
  if (kind != kTierSiteIndirectDispatch) {
    rec_site = pc;
    rec_target = observed & 0xFFFFFF;
    // Start and outcome are noted back to back, so pending_hits ends where it began and the row
    // still gets its first journal line.
    tier2_discover(rec_site, rec_target, flags, kind, -1);
  }
  tier2_record(rec_site, rec_target, flags, kind, outcome_of(result));
  if (unwind_armed()) return kTierUnwindArmed;
  if (result >= 2) return result - 2;
  if (result == 0) return cpu_unresolved_abandon_balanced(cpu, rec_site, entry_s, hrv);
  // A plain return leaves S hrv bytes above entry_s: 0x01F0 with hrv 2 gives 0x01F2, and the sum
  // wraps at 16 bits as S does. Any other S is resolved to a frame count, with a negative answer
  // taken as 0.
  if (cpu->S == (uint16_t)(entry_s + (hrv & 0xFF))) return 0;
  const int k = cpu_resolve_post_return_skip(cpu->S);
  return k > 0 ? k : 0;
}

int32_t interp_tier_dispatch_tail_ex(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t entry_s, uint8_t hrv,
                                     uint8_t kind) {
  // Tested first, so in interrupt context the target is run on the spot even when a bounce owner
  // exists.
  if (cpu_interrupt_context_active()) return interp_tier_dispatch_interrupt(cpu, pc);
  // With an owner present the target is not run here: the hit is counted and the yield unwind
  // armed, but no discovery row is made.
  if (s_interp_bounce_owner_depth > 0) {
    s_tier_hits++;
    interp_bridge_lle_yield_unwind(cpu, pc & 0xFFFFFF);
    return kTierUnwindArmed;
  }
  return interp_tier_dispatch_balanced(cpu, pc, site, entry_s, hrv, kind);
}

int32_t interp_tier_dispatch_tail(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t entry_s, uint8_t hrv) {
  return interp_tier_dispatch_tail_ex(cpu, pc, site, entry_s, hrv, kTierSiteIndirectDispatch);
}

int32_t interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t saved_s) {
  pc &= 0xFFFFFF;
  site &= 0xFFFFFF;
  const uint8_t flags = entry_flags(cpu);
  begin(site, pc, flags, kTierSiteIndirectDispatch, true);
  uint32_t observed = pc;
  const int result = run(cpu, pc, cpu->S, &observed, nullptr, 0);
  tier2_record(site, pc, flags, kTierSiteIndirectDispatch, outcome_of(result));
  if (unwind_armed()) return kTierUnwindArmed;
  if (result >= 2) return result - 2;
  // Only a bail puts S back; after a finished run the guest's own S stands.
  if (result == 0) cpu->S = saved_s;
  return 0;
}

int32_t interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t pc, uint32_t site) {
  pc &= 0xFFFFFF;
  site &= 0xFFFFFF;
  if (s_interp_bounce_owner_depth > 0) {
    // A negative base hands the target straight to the owner. Otherwise the recompiled frames
    // above the base must all have entered with the base frame's S, and S must pass the owner-side
    // test.
    const int base = s_interp_bounce_recomp_base;
    bool owned = base < 0;
    if (!owned) {
      bool frames_flat = true;
      if (base < g_recomp_stack_top && base < kRecompStackCapacity) {
        const uint16_t base_s = g_cpu_entry_s[base];
        for (int i = base + 1; i < g_recomp_stack_top && i < kRecompStackCapacity; i++)
          if (g_cpu_entry_s[i] != base_s) frames_flat = false;
      }
      // The signed 16-bit difference accepts S at or below the owner's exit: 0x01F0 against 0x01F4
      // gives -4 and passes, while 0x01F6 gives 2 and fails unless an earlier condition holds.
      const bool owner_side = base == 0 || !s_interp_owner_exit_valid || s_interp_owner_is_scheduler ||
                              (int16_t)(cpu->S - (uint16_t)s_interp_owner_exit_s) <= 0;
      owned = frames_flat && owner_side;
    }
    if (owned) {
      s_tier_hits++;
      interp_bridge_lle_yield_unwind(cpu, pc);
      return kTierUnwindArmed;
    }
  }
  const uint8_t flags = entry_flags(cpu);
  begin(site, pc, flags, kTierSiteIndirectDispatch, true);
  const uint16_t saved_s = cpu->S;
  const int result = run(cpu, pc, saved_s, nullptr, nullptr, 0);
  tier2_record(site, pc, flags, kTierSiteIndirectDispatch, outcome_of(result));
  if (unwind_armed()) return kTierUnwindArmed;
  if (result >= 2) return result - 2;
  if (result == 1) {
    const int k = cpu_resolve_post_return_skip(cpu->S);
    // A resolved 0 becomes 1 while 3 stays 3. Answering 0 would let the compiled caller carry on
    // after its dispatch point.
    return k > 1 ? k : 1;
  }
  cpu->S = saved_s;
  return 0;
}

int32_t interp_tier_run_call_frame(CpuState* cpu, uint32_t target, uint32_t call_pc, uint8_t frame_size,
                                   uint32_t* return_pc_out) {
  target &= 0xFFFFFF;
  call_pc &= 0xFFFFFF;
  const uint8_t flags = entry_flags(cpu);
  begin(call_pc, target, flags, kTierSiteIndirectDispatch, true);
  const uint16_t entry_s = cpu->S;
  uint32_t observed = target;
  const int result = run(cpu, target, entry_s, &observed, return_pc_out, 0);
  tier2_record(call_pc, target, flags, kTierSiteIndirectDispatch, outcome_of(result));
  if (unwind_armed()) return kTierUnwindArmed;
  if (result >= 2) return result - 2;
  // The frame was pushed before entry, so a plain return ends frame_size above it: 0x01F0 and 3
  // give 0x01F3.
  const uint16_t balanced = (uint16_t)(entry_s + frame_size);
  if (result == 1) {
    if (cpu->S == balanced) return 0;
    const int k = cpu_resolve_post_return_skip(cpu->S);
    return k > 1 ? k : 1;
  }
  // A bail drops the pushed frame as a return would, so the caller goes on with a level stack.
  cpu->S = balanced;
  return 0;
}

int32_t interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t call_pc) {
  return interp_tier_run_call_frame(cpu, target, call_pc, 2, nullptr);
}

int32_t interp_tier_dispatch_bank_miss(CpuState* cpu, uint32_t site, uint16_t entry_s, uint8_t hrv) {
  site &= 0xFFFFFF;
  const uint8_t flags = entry_flags(cpu);
  begin(site, site, flags, kTierSiteBankMiss, true);
  uint32_t observed = site;
  const int result = run(cpu, site, entry_s, &observed, nullptr, 0);
  tier2_record(site, site, flags, kTierSiteBankMiss, outcome_of(result));
  if (unwind_armed()) return kTierUnwindArmed;
  if (result >= 2) return result - 2;
  // A finished run answers 0 without a look at S, unlike the call and balanced entries.
  if (result == 1) return 0;
  return cpu_unresolved_abandon_balanced(cpu, site, entry_s, hrv);
}

}  // extern "C"
