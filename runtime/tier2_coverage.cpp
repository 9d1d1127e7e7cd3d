// Coverage manifests and journal rows: the interpreter tier's discovery table
// turned into files a later code generation reads to cover the missing sites.
// The journal gains one line per new discovery or outcome as it happens; the
// manifest is rewritten whole, through a temporary file and a replace, so a
// failed write always leaves the previous manifest in place.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "runtime/common_rtl.h"
#include "runtime/tier2.h"
#include "runtime/tier_dispatch.h"
#include "platform/file_commit.h"

extern "C" {
// Writes the tier-2 discovery table as JSON in three forms: a journal line for one row, a whole
// manifest, and a section inside a larger dump. One row writer serves all three, so their fields
// stay alike. The tick calls the capture flush when the second changes and writes the default
// manifest after five seconds; a reset and the capture's checkpoint hook write it too. Rows and
// hit counters belong to the dispatch code and are only read here, until a reset clears them after
// its last manifest.
uint64_t g_tier2_journal_failures = 0;
}

namespace {

int64_t s_flushed = 0;       // wall-clock second of the last journal flush
int64_t s_checkpointed = 0;  // wall-clock second of the last manifest, 0 before the first tick
int64_t (*s_clock)(void) = nullptr;

int64_t now_seconds(void) { return s_clock ? s_clock() : (int64_t)time(nullptr); }

// The environment is read once and the answer kept, so later changes to the variable have no
// effect. An empty value or one starting with 0 means off, so 01 is off as well.
bool verbose(void) {
  static int s_verbose = -1;
  if (s_verbose < 0) {
    const char* v = getenv("CORVANE_TIER2_VERBOSE");
    s_verbose = v && *v && v[0] != '0' ? 1 : 0;
  }
  return s_verbose == 1;
}

// Bit 1 picks the M digit and bit 0 the X digit: flags 6 mask to 2 and give M1X0. Bit 2 is written
// separately as emulation.
const char* entry_mx_text(uint8_t flags) {
  static const char* const kNames[] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  return kNames[flags & 3];
}

// Writes the bare object without separator or newline, because the journal wraps it in a line of
// its own and the array writer puts the commas between rows.
void write_discovery(FILE* f, const Tier2CovRow& r) {
  fprintf(f,
          "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
          "\"site_kind\":\"%s\",\"fallback_reason\":\"%s\",\"observed_hits\":%llu,\"completed_hits\":%llu,"
          "\"yielded_hits\":%llu,\"pending_hits\":%llu,\"bail_hits\":%llu,\"sequence\":%llu,\"first_frame\":%d,"
          "\"last_frame\":%d}",
          r.site_pc & 0xFFFFFF, r.target_pc & 0xFFFFFF, entry_mx_text(r.entry_flags), (unsigned)((r.entry_flags >> 2) & 1),
          tier2_site_kind_name(r.site_kind), r.fallback_reason ? r.fallback_reason : "exact_entry_unavailable",
          (unsigned long long)r.observed_hits, (unsigned long long)r.completed_hits,
          (unsigned long long)r.yielded_hits, (unsigned long long)r.pending_hits, (unsigned long long)r.bail_hits,
          (unsigned long long)r.sequence, r.first_frame, r.last_frame);
}

void write_ram_routines(FILE* f) {
  for (int i = 0; i < g_ram_routine_count && i < kRamRoutineCapacity; i++) {
    const RamRoutineRecord& r = g_ram_routines[i];
    // A likely_length of 0 means no end is known: all 512 bytes are written with terminated false,
    // and likely_len is then just the sample size.
    unsigned length = r.likely_length ? r.likely_length : (unsigned)kRamRoutineBytes;
    if (length > kRamRoutineBytes) length = kRamRoutineBytes;  // only 512 bytes are kept
    fprintf(f,
            "%s%s{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%llu,"
            "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
            "\"nondeterministic\":%s,\"bytes\":",
            i == 0 ? "\n" : ",\n", "  ", r.entry_pc & 0xFFFFFF, length, r.likely_length ? "true" : "false", r.hash,
            (unsigned long long)r.hits, r.first_frame, r.first_caller & 0xFFFFFF, entry_mx_text(r.entry_flags),
            (unsigned)((r.entry_flags >> 2) & 1), r.nondeterministic ? "true" : "false");
    fputc('"', f);
    for (unsigned k = 0; k < length; k++) fprintf(f, "%02X", r.bytes[k]);
    fputs("\"}", f);
  }
}

void checkpoint_hook(void) { Tier2CoverageWriteDefaultManifest(rtl_game_title()); }

// Capture that switches off writes its last manifest first.
struct CheckpointHookRegistration {
  CheckpointHookRegistration() { tier2_capture_set_checkpoint_hook(checkpoint_hook); }
};
// The constructor installs the hook during static initialisation. Nothing refers to the object by
// name, so the attribute tells the compiler to keep it.
__attribute__((used)) const CheckpointHookRegistration s_checkpoint_hook_registration;

}  // namespace

extern "C" {

// A null row or an absent journal answers 0, though the absent journal still raises the failure
// count. A stream error answers the running failure total, held at 0x7FFFFFFF so that it cannot
// turn negative as an int.
int tier2_journal_row(const Tier2CovRow* row) {
  if (!row) return 0;
  FILE* f = tier2_capture_journal(rtl_game_title());
  if (!f) {
    g_tier2_journal_failures++;
    return 0;
  }
  // The header leaves its JSON object open; the brace written after the row closes it.
  tier2_capture_write_header(f, rtl_game_title(), 1);
  fputs("\"row\":", f);
  write_discovery(f, *row);
  fputs("}\n", f);
  if (ferror(f)) {
    g_tier2_journal_failures++;
    tier2_capture_mark_failed();
    return g_tier2_journal_failures > 0x7FFFFFFF ? 0x7FFFFFFF : (int)g_tier2_journal_failures;
  }
  return 0;
}

// The separator goes before each row, so no comma follows the last one. An empty table writes
// nothing, which leaves the caller's brackets as a valid empty array.
void tier2_emit_discoveries(FILE* file, const char* indent) {
  if (!file || g_tier2_cov_count <= 0 || !g_tier2_cov) return;
  if (!indent) indent = "";
  for (int i = 0; i < g_tier2_cov_count; i++) {
    fputs(i == 0 ? "\n" : ",\n", file);
    fputs(indent, file);
    write_discovery(file, g_tier2_cov[i]);
  }
}

void Tier2CoverageWriteManifest(const char* path, const char* title) {
  if (!tier2_capture_enabled() || !path || !*path) return;
  char tmp[1100];
  const int w = snprintf(tmp, sizeof tmp, "%s.tmp", path);
  // A name that would be cut is given up here, since the shortened path could belong to another
  // file.
  if (w < 0 || (size_t)w >= sizeof tmp) return;
  FILE* f = fopen(tmp, "wb");
  if (!f) {
    fprintf(stderr, "[coverage] cannot write checkpoint: %s\n", tmp);
    tier2_capture_mark_failed();
    return;
  }
  tier2_capture_next_sequence();
  tier2_capture_write_header(f, title, 0);
  fprintf(f,
          "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,\"journal_write_failures\":%llu,"
          "\"discoveries\":[",
          (long)interp_tier_hit_count(), g_tier2_cov_count, (unsigned long long)g_tier2_cov_overflow,
          (unsigned long long)(g_tier2_journal_failures + (tier2_capture_journal_failed() ? 1 : 0)));
  tier2_emit_discoveries(f, "  ");
  fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[", (unsigned long long)g_ram_routine_overflow);
  write_ram_routines(f);
  fputs("],", f);
  tier2_capture_write_costs(f);
  fputs("\"checkpoint_complete\":true}\n", f);
  // Stream error, commit and close are each checked, because buffered data may fail only at the
  // last of them. The close runs even after an earlier failure, and the short circuit below keeps
  // a bad temporary file from replacing the manifest.
  bool ok = !ferror(f);
  if (plat_commit_stream(f) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  if (!ok || !tier2_capture_replace(tmp, path)) {
    remove(tmp);
    fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s\n", path);
    tier2_capture_mark_failed();
  }
  tier2_capture_flush();
}

void Tier2CoverageWriteDefaultManifest(const char* title) {
  if (!tier2_capture_enabled() || !tier2_capture_has_identity()) return;
  const char* path = tier2_capture_manifest_path(title);
  Tier2CoverageWriteManifest(path, title);
  if (verbose()) fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

// With the first tick at second 100, ticks at 101 to 104 only flush, and the one at 105 also
// writes a manifest and restarts the count. More ticks within second 105 do neither.
void Tier2CoverageTick(void) {
  // The environment alone may turn capture on: resolve the switch on first use.
  if (!g_tier2_capture_active && !tier2_capture_enabled()) return;
  const int64_t now = now_seconds();
  // Starting the interval at the first tick keeps it from being measured from zero, which would
  // write a manifest at once.
  if (s_checkpointed == 0) s_checkpointed = now;
  if (now != s_flushed) {
    tier2_capture_flush();
    s_flushed = now;
    if (now - s_checkpointed > 4) {
      Tier2CoverageWriteDefaultManifest(rtl_game_title());
      s_checkpointed = now;
    }
  } else if (now - s_checkpointed >= 5) {
    // Stamps set from outside can lead here: flushed 200 and checkpointed 195 at second 200 write
    // the manifest without the flush above.
    Tier2CoverageWriteDefaultManifest(rtl_game_title());
    s_checkpointed = now;
  }
}

void Tier2CoverageReset(void) {
  // This has to come before the clear, which frees the rows the manifest lists.
  if (tier2_capture_has_identity()) Tier2CoverageWriteDefaultManifest(rtl_game_title());
  tier2_discovery_clear();
  g_tier2_journal_failures = 0;
}

// Writes one member of an enclosing object, trailing comma included, so the caller must open that
// object and follow with another member.
void Tier2CoverageDumpJson(FILE* file) {
  if (!file) return;
  fputs("  \"tier2_coverage\": {\n", file);
  fprintf(file, "    \"total_tier_hits\": %ld,\n", (long)interp_tier_hit_count());
  fprintf(file, "    \"distinct_sites\": %d,\n", g_tier2_cov_count);
  fprintf(file, "    \"overflowed_tuples\": %llu,\n", (unsigned long long)g_tier2_cov_overflow);
  fprintf(file, "    \"journal_write_failures\": %llu,\n", (unsigned long long)g_tier2_journal_failures);
  fputs("    \"discoveries\": [", file);
  tier2_emit_discoveries(file, "      ");
  fputs("\n    ]\n  },\n", file);
}

void tier2_coverage_set_clock_for_tests(int64_t (*now)(void)) { s_clock = now; }

void tier2_coverage_set_tick_stamps_for_tests(int64_t flushed, int64_t checkpointed) {
  s_flushed = flushed;
  s_checkpointed = checkpointed;
}

}  // extern "C"
