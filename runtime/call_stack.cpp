// The recompiled call stack, its two searches, the tail-call and interrupt
// return contexts and the log of abandoned dispatches.
#include "runtime/call_stack.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/common_rtl.h"
#include "runtime/write_log.h"

extern "C" {

// Keeps one slot per entered routine in parallel arrays: its name, the guest S at entry, the
// return-frame size and two flags. A push fills a slot and a pop drops the innermost one. The two
// searches walk the slots outward from the innermost entry's caller, look for a recorded S that
// fits the given one, and turn the matching slot into a count of native frames. A pending
// tail-call context is stored once and consumed once; taking it flags the innermost entry, so the
// routine's own push has to come first. Abandoned dispatches are tallied per site while S is put
// back.
int32_t g_recomp_stack_top = 0;
const char* g_recomp_stack[kRecompStackCapacity];
uint16_t g_cpu_entry_s[kRecompStackCapacity];
uint8_t g_cpu_entry_s_valid[kRecompStackCapacity];
uint8_t g_cpu_entry_return_frame[kRecompStackCapacity];
uint8_t g_cpu_entry_tailcall[kRecompStackCapacity];
const char* g_last_recomp_func = "(none)";
uint32_t g_recomp_stack_refused = 0;
uint64_t g_recomp_stack_refused_total = 0;

// One pending context at most: a later inherit overwrites an untaken one, and taking it clears all
// three fields.
uint8_t g_tailcall_context_valid = 0;
uint16_t g_tailcall_entry_s = 0;
uint8_t g_tailcall_hrv = 0;

uint32_t g_interrupt_context_depth = 0;

UnresolvedAbandonSite g_unresolved_abandons[kUnresolvedAbandonSites];
int32_t g_unresolved_abandon_count = 0;
uint64_t g_unresolved_abandon_total = 0;
uint64_t g_unresolved_abandon_overflow = 0;

}  // extern "C"

namespace {

// Routine-name prefix that opens a write-log scope. The built-in prefix names a
// routine of the original game, so it applies only to that game's ROM.
const char kGameScopePrefix[] = "vram_payload_handler_M";
bool s_prefix_resolved = false;
const char* s_env_prefix = nullptr;  // CORVANE_WLOG_FUNC_PREFIX

// The environment setting wins over the built-in prefix, and an empty value counts as unset. Only
// the environment is cached; the ROM check runs on each call that gets that far.
const char* scope_prefix() {
  if (!s_prefix_resolved) {
    s_prefix_resolved = true;
    const char* v = getenv("CORVANE_WLOG_FUNC_PREFIX");
    s_env_prefix = (v && *v) ? v : nullptr;
  }
  if (s_env_prefix) return s_env_prefix;
  return rtl_rom_is_game() ? kGameScopePrefix : nullptr;
}

// Ancestor trap diagnostic settings, read at the first search.
bool s_trap_resolved = false;
// An item keeps at most 63 characters plus its terminator; a longer one is cut and then matches on
// that shorter text. Items after the sixteenth are ignored.
enum { kTrapItems = 16, kTrapItemLen = 63 };
char s_trap_items[kTrapItems][kTrapItemLen + 1];
int s_trap_item_count = 0;
bool s_trap_limited = false;
int s_trap_lo = 0, s_trap_hi = 0;

// Splits the list at commas, skipping empty pieces, so "abc,,def" gives two items. A frame setting
// such as "100-200" limits the trap to those frames, both ends included; if two numbers cannot be
// read from it, the trap applies to every frame.
void resolve_trap() {
  if (s_trap_resolved) return;
  s_trap_resolved = true;
  s_trap_item_count = 0;
  const char* list = getenv("CORVANE_TRAP_ANCESTOR");
  if (list) {
    const char* p = list;
    while (*p && s_trap_item_count < kTrapItems) {
      const char* comma = strchr(p, ',');
      size_t len = comma ? (size_t)(comma - p) : strlen(p);
      if (len > 0) {
        size_t n = len > (size_t)kTrapItemLen ? (size_t)kTrapItemLen : len;
        memcpy(s_trap_items[s_trap_item_count], p, n);
        s_trap_items[s_trap_item_count][n] = 0;
        s_trap_item_count++;
      }
      if (!comma) break;
      p = comma + 1;
    }
  }
  s_trap_limited = false;
  const char* frames = getenv("CORVANE_TRAP_ANCESTOR_FRAMES");
  int lo = 0, hi = 0;
  if (frames && sscanf(frames, "%d-%d", &lo, &hi) == 2) {
    s_trap_limited = true;
    s_trap_lo = lo;
    s_trap_hi = hi;
  }
}

// An item matches anywhere inside a name, and one match on any live entry is enough.
bool trap_matches_stack(int depth) {
  for (int k = 0; k < depth; k++) {
    const char* name = g_recomp_stack[k];
    if (!name) continue;
    for (int i = 0; i < s_trap_item_count; i++)
      if (strstr(name, s_trap_items[i])) return true;
  }
  return false;
}

// Frames between the matched entry k and the innermost entry: entry k + 1
// always counts, each later one unless it was entered through a tail call.
int frames_above(int k, int depth) {
  // With depth 5 and a match at k = 1, entries 2, 3 and 4 lie above it, giving 3. If entry 3 came
  // through a tail call the result is 2, since it shares the native frame count of the entry
  // before it.
  int n = 1;
  for (int j = k + 2; j < depth; j++)
    if (!g_cpu_entry_tailcall[j]) n++;
  return n;
}

bool s_legacy_hrv_warned = false;
uint32_t s_refused_reports = 0;

// Fills every per-entry array for the new slot, so nothing left by an earlier occupant can reach
// the searches. A full stack changes no slot and only counts the refusal.
void push_entry(const char* name, bool interpreter) {
  int32_t depth = g_recomp_stack_top;
  if (depth < 0) depth = g_recomp_stack_top = 0;
  // The frame reset empties the stack without knowing of refused pushes; a
  // stack with room again has none outstanding.
  if (depth < kRecompStackCapacity) g_recomp_stack_refused = 0;
  if (depth >= kRecompStackCapacity) {
    if (getenv("CORVANE_STACK_CAP_ABORT")) {
      fprintf(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)", (int)depth);
      RecompStackDump();
      fflush(stderr);
      abort();
    }
    // Refused, not dropped: the matching pop is absorbed so that it cannot
    // remove an outer frame.
    g_recomp_stack_refused++;
    g_recomp_stack_refused_total++;
    // True when the total is a power of two (1, 2, 4, 8 and so on), so a runaway recursion logs
    // ever more rarely, with 32 reports at most.
    if ((g_recomp_stack_refused_total & (g_recomp_stack_refused_total - 1)) == 0 && s_refused_reports < 32) {
      s_refused_reports++;
      fprintf(stderr,
              "[recomp-stack-cap] push of %s refused at depth %d (%u outstanding, total %llu); its pop will "
              "be absorbed\n",
              name ? name : "(null)", (int)depth, g_recomp_stack_refused,
              (unsigned long long)g_recomp_stack_refused_total);
      fflush(stderr);
    }
    // The refused routine is still named as the last one entered, although it has no slot; its
    // absorbed pop puts the name of the top slot back.
    g_last_recomp_func = name;
    return;
  }
  g_recomp_stack[depth] = name;
  g_recomp_stack_top = depth + 1;
  // Only the outermost matching routine opens a scope. Its slot is remembered only if the scope
  // really opened, so that the pop of exactly this entry closes it.
  if (!g_wlog_scope_open && name && wlog_scope_available()) {
    const char* prefix = scope_prefix();
    if (prefix && strncmp(name, prefix, strlen(prefix)) == 0) {
      wlog_scope_enter(name);
      if (g_wlog_scope_open) g_wlog_aot_slot = depth;
    }
  }
  // Only 2 and 3 are kept as return-frame sizes; any other value is stored as 0, which makes the
  // post-return search compare the bare entry S.
  const uint8_t hrv = g_cpu ? g_cpu->host_return_valid : 0;
  g_cpu_entry_return_frame[depth] = (hrv == 2 || hrv == 3) ? hrv : 0;
  g_cpu_entry_s[depth] = g_cpu ? g_cpu->S : 0;
  // An interpreter entry still takes a slot and counts as a frame to unwind, but neither search
  // can stop at it.
  g_cpu_entry_s_valid[depth] = interpreter ? 0 : 1;
  g_cpu_entry_tailcall[depth] = 0;
  g_last_recomp_func = name;
}

// Undoes the latest push, whether it was stored or refused. A pop on an empty stack leaves it
// empty.
void pop_entry() {
  int32_t depth = g_recomp_stack_top;
  if (depth > kRecompStackCapacity) depth = g_recomp_stack_top = kRecompStackCapacity;
  // With 64 entries and three refused pushes, the next three pops only bring this count to 0; the
  // fourth removes entry 63.
  if (depth == kRecompStackCapacity && g_recomp_stack_refused > 0) {
    g_recomp_stack_refused--;
    g_last_recomp_func = g_recomp_stack[depth - 1];
    return;
  }
  if (depth <= 0) {
    g_recomp_stack_top = 0;
    g_last_recomp_func = "(none)";
    return;
  }
  // Must run before the depth drops, while depth - 1 still names the entry being removed.
  if (g_wlog_aot_slot == depth - 1) {
    wlog_scope_exit();
    g_wlog_aot_slot = -1;
  }
  depth--;
  g_recomp_stack_top = depth;
  g_last_recomp_func = depth > 0 ? g_recomp_stack[depth - 1] : "(none)";
}

}  // namespace

extern "C" {

void RecompStackPush(const char* name) { push_entry(name, false); }
void RecompStackPushInterpreter(const char* name) { push_entry(name, true); }
void RecompStackPop(void) { pop_entry(); }
void RecompStackPopYield(void) { pop_entry(); }

// Prints the innermost entry as [0], the reverse of the array index that the frame-array dump
// shows.
void RecompStackDump(void) {
  int depth = g_recomp_stack_top;
  if (depth < 0) depth = 0;
  if (depth > kRecompStackCapacity) depth = kRecompStackCapacity;
  fprintf(stderr, "Recomp call stack (%d deep):\n", depth);
  for (int i = 0; i < depth; i++) {
    const char* name = g_recomp_stack[depth - 1 - i];
    fprintf(stderr, "  [%d] %s\n", i, name ? name : "(null)");
  }
}

// Prints real array indices, innermost first. A match_s of 0 marks nothing; otherwise the mark
// compares the entry S alone and ignores the valid flag, so it can also appear on an entry the
// searches pass over.
void recomp_dump_frame_array(FILE* file, uint16_t match_s) {
  if (!file) return;
  int depth = g_recomp_stack_top;
  if (depth < 0) depth = 0;
  if (depth > kRecompStackCapacity) depth = kRecompStackCapacity;
  for (int k = depth - 1; k >= 0; k--) {
    const char* name = g_recomp_stack[k];
    fprintf(file, "    [%2d] entry_s=$%04X hrv=%u %s%s%s%s\n", k, g_cpu_entry_s[k], g_cpu_entry_return_frame[k],
            name ? name : "?", g_cpu_entry_tailcall[k] ? " (tail)" : "", k == depth - 1 ? "   <- innermost" : "",
            (match_s != 0 && g_cpu_entry_s[k] == match_s) ? "   <== MATCH" : "");
  }
  fflush(file);
}

// Finds the nearest outer entry whose entry S equals ret_s exactly. The search starts at depth - 2
// because the innermost entry is the one being left, so a hit is at least 1. The trap afterwards
// only reports and never alters the result.
int cpu_resolve_ancestor_skip(uint16_t ret_s) {
  const int depth = g_recomp_stack_top;
  int result = -1;
  if (depth >= 2 && depth <= kRecompStackCapacity) {
    for (int k = depth - 2; k >= 0; k--) {
      if (g_cpu_entry_s_valid[k] && g_cpu_entry_s[k] == ret_s) {
        result = frames_above(k, depth);
        break;
      }
    }
  }
  resolve_trap();
  if (s_trap_item_count > 0 && depth > 0 && depth <= kRecompStackCapacity) {
    const int frame = (int)snes_frame_counter;
    if ((!s_trap_limited || (s_trap_lo <= frame && frame <= s_trap_hi)) && trap_matches_stack(depth)) {
      fprintf(stderr, "[trap-anc] f%d ret_s=$%04X top=%d -> skip=%d\n", frame, ret_s, depth, result);
      recomp_dump_frame_array(stderr, ret_s);
    }
  }
  return result;
}

// Matches S as it stands after a return has popped its frame: an entry at $01F0 with a 2-byte
// frame matches $01F2. The cast keeps the sum in 16 bits, so $FFFF plus 2 matches $0001.
int cpu_resolve_post_return_skip(uint16_t s_after) {
  const int depth = g_recomp_stack_top;
  if (depth < 2 || depth > kRecompStackCapacity) return -1;
  for (int k = depth - 2; k >= 0; k--) {
    if (g_cpu_entry_s_valid[k] && (uint16_t)(g_cpu_entry_s[k] + g_cpu_entry_return_frame[k]) == s_after)
      return frames_above(k, depth);
  }
  return -1;
}

void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t hrv) {
  g_tailcall_entry_s = entry_s;
  g_tailcall_hrv = hrv;
  g_tailcall_context_valid = 1;
}

// Returns 1 and consumes the pending context, or returns 0 and leaves the outputs untouched. Call
// it after the routine's own push, because it changes the innermost slot's flags and a push resets
// them.
int cpu_take_tailcall_return_context(uint16_t* out_entry_s, uint8_t* out_hrv) {
  const int depth = g_recomp_stack_top;
  const bool have_top = depth > 0 && depth <= kRecompStackCapacity;
  // A null out_entry_s takes the innermost entry out of both searches, even when no context is
  // pending.
  if (!out_entry_s && have_top) g_cpu_entry_s_valid[depth - 1] = 0;
  if (!g_tailcall_context_valid) return 0;
  if (out_entry_s) *out_entry_s = g_tailcall_entry_s;
  if (out_hrv) *out_hrv = g_tailcall_hrv;
  g_tailcall_context_valid = 0;
  g_tailcall_entry_s = 0;
  g_tailcall_hrv = 0;
  // This flag makes frames_above leave the entry out of its count.
  if (out_entry_s && have_top) g_cpu_entry_tailcall[depth - 1] = 1;
  return 1;
}

void cpu_tailcall_context_save(TailcallReturnContext* out) {
  if (!out) return;
  out->valid = g_tailcall_context_valid;
  out->entry_s = g_tailcall_entry_s;
  out->hrv = g_tailcall_hrv;
}

void cpu_tailcall_context_restore(const TailcallReturnContext* in) {
  if (!in) return;
  g_tailcall_context_valid = in->valid;
  g_tailcall_entry_s = in->entry_s;
  g_tailcall_hrv = in->hrv;
}

void cpu_interrupt_context_enter(void) { g_interrupt_context_depth++; }

// Returns the depth still open, and stays at 0 when there is nothing to leave.
uint32_t cpu_interrupt_context_leave(void) {
  if (g_interrupt_context_depth > 0) g_interrupt_context_depth--;
  return g_interrupt_context_depth;
}

int cpu_interrupt_context_active(void) { return g_interrupt_context_depth != 0; }

// Logs the hit under its 24-bit site, then sets S as if the routine had returned: entry_s $01F0
// with hrv 2 gives $01F2. The result is always 0.
int cpu_unresolved_abandon_balanced(CpuState* cpu, uint32_t site, uint16_t entry_s, uint8_t hrv) {
  site &= 0xFFFFFF;
  if (hrv == 1) {
    if (!s_legacy_hrv_warned) {
      s_legacy_hrv_warned = true;
      fprintf(stderr,
              "[abandon_balanced] LEGACY hrv==1 seen at $%06X (S=$%04X entry_s=$%04X) \xE2\x80\x94 a "
              "host_return_valid setter still writes boolean 1; frame size unknown, restoring entry baseline "
              "only\n",
              site, cpu ? cpu->S : 0, entry_s);
    }
    // From here a 1 counts as 0, so S goes back to entry_s itself and the log row records 0.
    hrv = 0;
  }
  g_unresolved_abandon_total++;
  const int32_t frame = (int32_t)snes_frame_counter;
  UnresolvedAbandonSite* row = nullptr;
  for (int32_t i = 0; i < g_unresolved_abandon_count; i++) {
    if (g_unresolved_abandons[i].site == site) {
      row = &g_unresolved_abandons[i];
      break;
    }
  }
  if (!row) {
    if (g_unresolved_abandon_count < kUnresolvedAbandonSites) {
      row = &g_unresolved_abandons[g_unresolved_abandon_count++];
      memset(row, 0, sizeof *row);
      row->site = site;
      row->first_frame = frame;
      fprintf(stderr,
              "[unresolved-abandon] first hit site=$%06X frame=%d entry_s=$%04X hrv=%u (handler side effects "
              "SKIPPED \xE2\x80\x94 authorize this dispatch)\n",
              site, (int)frame, entry_s, hrv);
    } else {
      // The table is full and this site has no row: the hit still counts in the total and S is
      // still restored.
      g_unresolved_abandon_overflow++;
    }
  }
  if (row) {
    row->hits++;
    row->last_frame = frame;
    row->last_hrv = hrv;
  }
  if (cpu) cpu->S = (uint16_t)(entry_s + hrv);
  return 0;
}

// Writes one member of a larger JSON object, indented and ending in a comma, so the caller must
// open the object and write another member after it.
void CpuUnresolvedAbandonDumpJson(FILE* file) {
  if (!file) return;
  fprintf(file, "  \"unresolved_abandons\": {\n");
  fprintf(file, "    \"total_hits\": %llu,\n", (unsigned long long)g_unresolved_abandon_total);
  fprintf(file, "    \"distinct_sites\": %d,\n", (int)g_unresolved_abandon_count);
  fprintf(file, "    \"overflowed_hits\": %llu,\n", (unsigned long long)g_unresolved_abandon_overflow);
  fprintf(file, "    \"sites\": [\n");
  for (int32_t i = 0; i < g_unresolved_abandon_count; i++) {
    const UnresolvedAbandonSite* r = &g_unresolved_abandons[i];
    fprintf(file,
            "      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, \"last_hrv\": "
            "%u}%s\n",
            r->site, (unsigned long long)r->hits, (int)r->first_frame, (int)r->last_frame, r->last_hrv,
            i + 1 < g_unresolved_abandon_count ? "," : "");
  }
  fprintf(file, "    ]\n");
  fprintf(file, "  },\n");
}

void RecompStackBalDumpStderr(void) {
  fprintf(stderr, "=== stack-balance auditor: disabled ===\n");
  fflush(stderr);
}

void RecompStackBalDumpJson(FILE* file) {
  if (!file) return;
  fprintf(file, "  \"stack_balance\": [],\n");
  fprintf(file, "  \"stack_balance_disabled\": true,\n");
}

int recomp_snap_lookup(uint32_t) { return 0; }

// The per-entry arrays can keep their old contents, since a push rewrites its whole slot. Clearing
// the two resolved flags makes the next use read the environment again.
void recomp_stack_reset_for_tests(void) {
  g_recomp_stack_top = 0;
  g_recomp_stack_refused = 0;
  g_recomp_stack_refused_total = 0;
  s_refused_reports = 0;
  g_last_recomp_func = "(none)";
  g_tailcall_context_valid = 0;
  g_tailcall_entry_s = 0;
  g_tailcall_hrv = 0;
  g_interrupt_context_depth = 0;
  memset(g_unresolved_abandons, 0, sizeof g_unresolved_abandons);
  g_unresolved_abandon_count = 0;
  g_unresolved_abandon_total = 0;
  g_unresolved_abandon_overflow = 0;
  s_legacy_hrv_warned = false;
  s_prefix_resolved = false;
  s_trap_resolved = false;
}

}  // extern "C"
