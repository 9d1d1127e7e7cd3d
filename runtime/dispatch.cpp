// Program-counter dispatch, RAM-routine guards and the program-module registry.
#include "runtime/dispatch.h"

#include <string.h>

#include "platform/digest.h"
#include "runtime/tier_dispatch.h"
#include "snes/cart.h"
#include "snes/snes.h"

extern "C" {
// Maps a 24-bit guest pc to a recompiled host function and runs it, or falls back to the
// interpreter tier. The lookup is a binary search in the selected table, followed by a choice
// among four variants from the m and x flags. A body for work RAM must also match a hash of the
// live bytes, and a ROM pc without a usable body may borrow the row of its mirror bank. The entry
// points differ in who pushes the return frame and in what happens on a miss. The module registry
// matches a ROM image by digest and switches the tables that these lookups share.
uint64_t g_dispatch_found1 = 0;
uint64_t g_dispatch_found0 = 0;
}

namespace {

// The selected program; null means the generated defaults for both tables.
const CpuDispatchEntry* s_program_dispatch = nullptr;
uint32_t s_program_dispatch_count = 0;
const RamRoutineGuard* s_program_guards = nullptr;
uint32_t s_program_guard_count = 0;

// The interpreted program: a table of zero rows (one unreachable row behind a
// count of 0) and no guards.
const CpuDispatchEntry kNoRows[1] = {{0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}, 0}};

// Modules are held by pointer, so they must stay alive as long as the registry is in use.
const SnesProgramModule* s_modules[kProgramModuleCapacity];
uint32_t s_module_count = 0;
const SnesProgramModule* s_active = nullptr;

// Refusals are counted per pc, which lets the report thin out for a routine that is refused again
// and again.
struct GuardReportSite {
  uint32_t pc;
  uint64_t hits;
};
GuardReportSite s_guard_reports[kRamGuardReportSites];
uint32_t s_guard_report_count = 0;

inline const CpuDispatchEntry* table_rows() { return s_program_dispatch ? s_program_dispatch : g_dispatch_table; }
inline uint32_t table_count() { return s_program_dispatch ? s_program_dispatch_count : g_dispatch_table_count; }
// Guards follow the dispatch table: the test is on s_program_dispatch, not on the guard pointer,
// so a selected program without guards does not pick up the default ones.
inline const RamRoutineGuard* guard_rows() { return s_program_dispatch ? s_program_guards : g_ram_routine_guards; }
inline uint32_t guard_count() { return s_program_dispatch ? s_program_guard_count : g_ram_routine_guard_count; }

// Rows must be sorted by ascending pc, or the halving misses entries that exist. A count of 0
// returns null without reading a row.
template <typename Row>
const Row* search(const Row* rows, uint32_t count, uint32_t pc) {
  if (!rows) return nullptr;
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (rows[mid].pc < pc) lo = mid + 1;
    else if (rows[mid].pc == pc) return &rows[mid];
    else hi = mid;
  }
  return nullptr;
}

inline const CpuDispatchEntry* find_row(uint32_t pc) { return search(table_rows(), table_count(), pc); }

// Gives the index into entry[]: m = 1 with x = 0 is variant 2, and both set is variant 3.
inline int variant_of(const CpuState* cpu) { return (cpu->flag_m & 1) << 1 | (cpu->flag_x & 1); }
inline bool in_wram(uint32_t pc) { return (pc >> 16) == 0x7E || (pc >> 16) == 0x7F; }

// FNV-1a 32 of a work-RAM routine's live bytes (the address wraps in the bank).
uint32_t live_hash(CpuState* cpu, uint32_t pc, uint32_t length) {
  const uint8_t bank = (uint8_t)(pc >> 16);
  const uint16_t addr = (uint16_t)pc;
  uint32_t h = FNV1A32_OFFSET;
  for (uint32_t i = 0; i < length; i++) {
    // Goes through the bus, so hashing changes open_bus and reaches the cartridge's access note.
    // guard_matches_quietly gives the same answer without those effects.
    const uint8_t b = cpu_read8(cpu, bank, (uint16_t)(addr + i));
    h = fnv1a32_update(h, &b, 1);
  }
  return h;
}

// Whether a guard row matches the live bytes, read straight from work RAM: for
// the questions that must not touch the bus (not even the open-bus byte).
bool guard_matches_quietly(const CpuState* cpu, const RamRoutineGuard* g) {
  // A missing guard counts as a mismatch, in line with guard_passes.
  if (!cpu || !cpu->ram || !g) return false;
  // Bank $7E gives base 0 and $7F gives 0x10000. The 16-bit cast below wraps the address inside
  // that bank, as live_hash does.
  const uint32_t base = (g->pc >> 16 & 1) << 16;
  const uint16_t addr = (uint16_t)g->pc;
  uint32_t h = FNV1A32_OFFSET;
  for (uint32_t i = 0; i < g->length; i++) h = fnv1a32_update(h, &cpu->ram[base | (uint16_t)(addr + i)], 1);
  return h == g->hash;
}

uint64_t note_guard_refusal(uint32_t pc) {
  GuardReportSite* site = nullptr;
  for (uint32_t i = 0; i < s_guard_report_count; i++) {
    if (s_guard_reports[i].pc == pc) {
      site = &s_guard_reports[i];
      break;
    }
  }
  if (!site) {
    if (s_guard_report_count < kRamGuardReportSites) {
      site = &s_guard_reports[s_guard_report_count++];
      site->pc = pc;
      site->hits = 0;
    } else {
      // With the table full, refusals for further addresses are added to the first slot's count.
      site = &s_guard_reports[0];
    }
  }
  return ++site->hits;
}

inline bool power_of_two(uint64_t n) { return n && (n & (n - 1)) == 0; }

// True when a work-RAM routine may run recompiled; reports a refusal.
bool guard_passes(CpuState* cpu, uint32_t pc) {
  // ROM addresses need no guard; the hash exists because work RAM can be overwritten after the
  // body was generated.
  if (!in_wram(pc)) return true;
  const RamRoutineGuard* g = search(guard_rows(), guard_count(), pc);
  uint32_t live = 0;
  if (g) {
    // The hash is taken on each attempt and not cached, so a routine that is replaced in RAM is
    // refused at the next dispatch, and accepted again once its bytes return.
    live = live_hash(cpu, pc, g->length);
    if (live == g->hash) return true;
  }
  const uint64_t n = note_guard_refusal(pc);
  // Reports at refusals 1, 2, 4, 8 and so on, which keeps a routine refused every frame from
  // filling the log.
  if (power_of_two(n)) {
    if (!g)
      fprintf(stderr,
              "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running interpreter "
              "floor [x%llu]\n",
              pc, (unsigned long long)n);
    else
      fprintf(stderr,
              "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, got "
              "%08X); running interpreter floor [x%llu]\n",
              pc, g->hash, live, (unsigned long long)n);
    fflush(stderr);
  }
  return false;
}

inline CpuDispatchFn usable_body(CpuState* cpu, const CpuDispatchEntry* row, int variant, uint32_t pc) {
  if (!row) return nullptr;
  // The variant is checked before the guard, so a missing variant is not counted or reported as a
  // guard refusal.
  CpuDispatchFn fn = row->entry[variant];
  if (!fn) return nullptr;
  return guard_passes(cpu, pc) ? fn : nullptr;
}

// Requires bit 22 clear and bit 15 set, which means banks $00-$3F and $80-$BF from address $8000
// up. Work RAM has bit 22 set and so cannot take the mirror path.
inline bool mirror_rule_applies(uint32_t pc) { return (pc & 0x408000) == 0x8000; }

// Whether the pc and its mirror pc ^ $800000 reach the same ROM byte.
bool mirror_mapping_ok(uint32_t pc) {
  // Without a cartridge there is no map to compare, and the mirror is accepted on the rule alone.
  if (!g_snes || !g_snes->cart) return true;
  const uint8_t bank = (uint8_t)(pc >> 16);
  const uint16_t addr = (uint16_t)pc;
  const uint8_t* a = cart_getRomPtr(g_snes->cart, bank, addr);
  // The null test matters: two unmapped addresses would otherwise compare equal and pass as
  // mirrors.
  return a && a == cart_getRomPtr(g_snes->cart, (uint8_t)(bank ^ 0x80), addr);
}

// The mirror row of a pc when the rule applies and the mapping matches.
const CpuDispatchEntry* mirror_row(uint32_t pc) {
  if (!mirror_rule_applies(pc) || !mirror_mapping_ok(pc)) return nullptr;
  // Flipping bit 23 pairs $00:8123 with $80:8123, in either direction.
  return find_row(pc ^ 0x800000);
}

// The body a paired or call dispatch would run: own row, else mirror row.
CpuDispatchFn call_body(CpuState* cpu, uint32_t pc) {
  const int variant = variant_of(cpu);
  if (CpuDispatchFn fn = usable_body(cpu, find_row(pc), variant, pc)) return fn;
  const CpuDispatchEntry* m = mirror_row(pc);
  // No guard check is needed here, since the mirror rule admits ROM addresses only.
  return m ? m->entry[variant] : nullptr;
}

// Same decision as call_body without reporting or counting guard refusals.
bool has_call_body(CpuState* cpu, uint32_t pc) {
  const int variant = variant_of(cpu);
  const CpuDispatchEntry* row = find_row(pc);
  if (row && row->entry[variant]) {
    if (!in_wram(pc)) return true;
    const RamRoutineGuard* g = search(guard_rows(), guard_count(), pc);
    if (guard_matches_quietly(cpu, g)) return true;
  }
  const CpuDispatchEntry* m = mirror_row(pc);
  return m && m->entry[variant];
}

}  // namespace

extern "C" {

// Dispatches a jump, so no frame is pushed and host_return_valid is 0. The own row is tried first,
// then the mirror row. If either row exists but has no body that may run, the interpreter takes
// over.
int32_t cpu_dispatch_pc_from(CpuState* cpu, uint32_t pc24, uint16_t fallback_s, uint32_t site) {
  const uint32_t pc = pc24 & 0xFFFFFF;
  const uint8_t bank = (uint8_t)(pc >> 16);
  const int variant = variant_of(cpu);
  // Kept apart from the usable body, because a row that exists but cannot run still leads to the
  // interpreter further down, while an unknown pc does not.
  const CpuDispatchEntry* own = find_row(pc);
  if (CpuDispatchFn fn = usable_body(cpu, own, variant, pc)) {
    g_dispatch_found1++;
    cpu->host_return_valid = 0;
    cpu->PB = bank;
    return fn(cpu);
  }
  if (const CpuDispatchEntry* m = mirror_row(pc)) {
    cpu->host_return_valid = 0;
    cpu->PB = bank;  // the requested pc's bank, not the mirror's
    if (CpuDispatchFn fn = m->entry[variant]) {
      g_dispatch_found1++;
      return fn(cpu);
    }
    // The mirror row is known but lacks this variant, so the requested pc is interpreted.
    g_dispatch_found0++;
    return interp_tier_dispatch_popped_return(cpu, pc, site, fallback_s);
  }
  g_dispatch_found0++;
  if (own) {
    cpu->host_return_valid = 0;
    cpu->PB = bank;
    return interp_tier_dispatch_popped_return(cpu, pc, site, fallback_s);
  }
  // Neither table row exists: nothing is run, the stack pointer goes back to the caller's fallback
  // and 0 is returned.
  cpu->S = fallback_s;
  cpu->PB = bank;
  return 0;
}

int32_t cpu_dispatch_pc(CpuState* cpu, uint32_t pc24, uint16_t fallback_s) {
  return cpu_dispatch_pc_from(cpu, pc24, fallback_s, 0xFFFFFF);
}

int32_t cpu_dispatch_call_pc(CpuState* cpu, uint32_t target24, uint32_t call_pc) {
  // JSR is three bytes long and pushes the address of its last byte, so a call at $8000 pushes
  // $8002 and RTS adds the missing 1. The high byte goes first, which leaves the low byte at the
  // lower address.
  const uint16_t r = (uint16_t)(call_pc + 2);
  cpu_write8(cpu, 0, cpu->S, (uint8_t)(r >> 8));
  cpu->S = (uint16_t)(cpu->S - 1);
  cpu_write8(cpu, 0, cpu->S, (uint8_t)r);
  cpu->S = (uint16_t)(cpu->S - 1);
  const uint32_t target = target24 & 0xFFFFFF;
  // Looked up after the push, so that the compiled body and the interpreter both start with the
  // frame on the guest stack.
  if (CpuDispatchFn fn = call_body(cpu, target)) {
    g_dispatch_found1++;
    // Matches the two bytes pushed above.
    cpu->host_return_valid = 2;
    return fn(cpu);
  }
  g_dispatch_found0++;
  return interp_tier_run_call(cpu, target, call_pc & 0xFFFFFF);
}

// For callers that have already pushed the frame; frame_size tells the callee how large it is. out
// goes to the interpreter only, so this function leaves it unwritten when a compiled body runs.
int32_t cpu_dispatch_call_pc_pushed(CpuState* cpu, uint32_t target24, uint32_t call_pc, uint8_t frame_size,
                                    uint32_t* out) {
  const uint32_t target = target24 & 0xFFFFFF;
  if (CpuDispatchFn fn = call_body(cpu, target)) {
    g_dispatch_found1++;
    cpu->host_return_valid = frame_size;
    return fn(cpu);
  }
  g_dispatch_found0++;
  return interp_tier_run_call_frame(cpu, target, call_pc & 0xFFFFFF, frame_size, out);
}

// On a miss this returns 0 without starting the interpreter, unlike the two call forms above.
int32_t cpu_dispatch_pc_paired(CpuState* cpu, uint32_t pc24, uint8_t frame_size) {
  if (CpuDispatchFn fn = call_body(cpu, pc24 & 0xFFFFFF)) {
    g_dispatch_found1++;
    cpu->host_return_valid = frame_size;
    return fn(cpu);
  }
  g_dispatch_found0++;
  return 0;
}

int cpu_dispatch_has_entry(CpuState* cpu, uint32_t pc24) { return has_call_body(cpu, pc24 & 0xFFFFFF) ? 1 : 0; }

uint8_t cpu_dispatch_inline_arg_bytes(uint32_t pc24) {
  const uint32_t pc = pc24 & 0xFFFFFF;
  // An own row wins even if it lacks the variant needed now, since the argument size belongs to
  // the row and not to a variant.
  if (const CpuDispatchEntry* row = find_row(pc)) return row->inline_arg_bytes;
  if (const CpuDispatchEntry* m = mirror_row(pc)) return m->inline_arg_bytes;
  return 0;
}

const char* cpu_dispatch_entry_reason(uint32_t pc24, int mx) {
  const uint32_t pc = pc24 & 0xFFFFFF;
  const CpuDispatchEntry* row = find_row(pc);
  if (!row) row = mirror_row(pc);
  if (!row) return "missing_entry";
  // mx is numbered as in variant_of: m in bit 1, x in bit 0.
  if (!row->entry[mx & 3]) return "missing_exact_variant";
  if (!in_wram(pc)) return "compiled_entry_available_check_policy";
  const RamRoutineGuard* g = search(guard_rows(), guard_count(), pc);
  if (!g) return "ram_guard_missing";
  // Hashes the RAM of the global g_cpu, as this query receives no record of its own.
  if (!guard_matches_quietly(g_cpu, g)) return "ram_guard_mismatch";
  return "compiled_entry_available_check_policy";
}

int cpu_aot_rom_mapping_matches(uint32_t pc24, uint32_t rom_offset, uint32_t count) {
  if (count < 1 || count > 4) return 0;
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || !cart->rom || cart->romSize == 0) return 0;
  // Subtracting avoids the overflow that rom_offset + count could cause. With a 0x8000-byte image
  // and offset 0x7FFE, two bytes remain, so a count of 4 is refused.
  if (rom_offset >= cart->romSize || count > cart->romSize - rom_offset) return 0;
  const uint8_t bank = (uint8_t)(pc24 >> 16);
  const uint16_t addr = (uint16_t)pc24;
  // Each byte is looked up separately, because the address can wrap in the bank or cross into
  // another mapping within the run.
  for (uint32_t i = 0; i < count; i++)
    if (cart_getRomPtr(cart, bank, (uint16_t)(addr + i)) != cart->rom + rom_offset + i) return 0;
  return 1;
}

// Keeps the pointers without copying, so the tables must outlive the selection. A null table
// brings back the generated defaults for both rows and guards.
void cpu_select_program(const CpuDispatchEntry* table, uint32_t count, const RamRoutineGuard* guards,
                        uint32_t guard_count) {
  s_program_dispatch = table;
  s_program_dispatch_count = count;
  s_program_guards = guards;
  s_program_guard_count = guard_count;
}

// The placeholder row gives a non-null table pointer; passing null would select the generated
// defaults instead of an empty table.
void cpu_select_interpreted_program(void) { cpu_select_program(kNoRows, 0, nullptr, 0); }

void cpu_dispatch_found_totals(uint64_t* out_found, uint64_t* out_fallback) {
  if (out_found) *out_found = g_dispatch_found1;
  if (out_fallback) *out_fallback = g_dispatch_found0;
}

int cpu_dispatch_log_count(void) { return 0; }
const void* cpu_dispatch_log_at(int) { return nullptr; }

void CpuDispatchLogDumpJson(FILE* file) {
  if (!file) return;
  // Ends in a comma because it is one member of a larger JSON object, so the caller has to write
  // another member after it.
  fprintf(file, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

int snes_program_module_register(const SnesProgramModule* m) {
  // The id is checked before the duplicate search, which compares it with strcmp.
  if (!m || !m->id || !m->id[0]) {
    fprintf(stderr, "[program-module] refusing a module with no id\n");
    return 0;
  }
  if (snes_program_module_find(m->id)) {
    fprintf(stderr,
            "[program-module] duplicate module id '%s' -- two generated trees claim the same identity; the second "
            "is ignored\n",
            m->id);
    return 0;
  }
  if (s_module_count >= kProgramModuleCapacity) {
    fprintf(stderr, "[program-module] registry full (%u); module '%s' dropped\n", (unsigned)kProgramModuleCapacity,
            m->id);
    return 0;
  }
  // Registration order matters later: select_for_rom takes the first module that matches.
  s_modules[s_module_count++] = m;
  return 1;
}

const SnesProgramModule* snes_program_module_find(const char* id) {
  if (!id) return nullptr;
  for (uint32_t i = 0; i < s_module_count; i++)
    if (strcmp(s_modules[i]->id, id) == 0) return s_modules[i];
  return nullptr;
}

uint32_t snes_program_module_count(void) { return s_module_count; }

const SnesProgramModule* snes_program_module_at(uint32_t index) {
  return index < s_module_count ? s_modules[index] : nullptr;
}

int snes_program_module_rom_matches(const SnesProgramModule* m, const uint8_t* data, uint64_t size) {
  if (!m || !data || size == 0) return 0;
  // A rom_size of 0 accepts images of any size. Comparing sizes first also spares hashing an image
  // that cannot match.
  if (m->rom_size != 0 && m->rom_size != size) return 0;
  uint8_t digest[32];
  vorn_sha256_compute(data, (size_t)size, digest);
  return memcmp(digest, m->rom_sha256, sizeof digest) == 0 ? 1 : 0;
}

// Accepts a module that was not registered, and null, which drops the active module and returns to
// the default tables.
void snes_program_module_select(const SnesProgramModule* m) {
  s_active = m;
  if (m) cpu_select_program(m->dispatch, m->dispatch_count, m->guards, m->guard_count);
  else cpu_select_program(nullptr, 0, nullptr, 0);
}

const SnesProgramModule* snes_program_module_active(void) { return s_active; }

const SnesProgramModule* snes_program_module_select_for_rom(const uint8_t* data, uint64_t size) {
  const SnesProgramModule* chosen = nullptr;
  for (uint32_t i = 0; i < s_module_count && !chosen; i++)
    if (snes_program_module_rom_matches(s_modules[i], data, size)) chosen = s_modules[i];
  // Called even when nothing matched, so an earlier selection does not stay in force for an
  // unknown image.
  snes_program_module_select(chosen);
  return chosen;
}

void cpu_dispatch_reset_for_tests(void) {
  memset(s_modules, 0, sizeof s_modules);
  s_module_count = 0;
  // Clears the active module and the selected tables together, so that no pointer to a dropped
  // module remains.
  snes_program_module_select(nullptr);
  g_dispatch_found1 = g_dispatch_found0 = 0;
  memset(s_guard_reports, 0, sizeof s_guard_reports);
  s_guard_report_count = 0;
}

}  // extern "C"
