// The rollback determinism probe. Rollback only works when a saved snapshot
// restores the machine completely and re-running the same inputs gives the
// same frames. With CORVANE_RB_PROBE set to N (optionally ":depth"), every Nth
// frame this checks exactly that on the one machine: save, restore and save
// again must give the same bytes; restoring must keep every digest; and the
// next frames run, restored and run again must match digest for digest. What
// it finds goes to stderr as "rb_probe:" lines; afterwards the machine stands
// on the snapshot it took, so play goes on as if the probe never ran.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "net/game/netplay_services.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snapshot.h"
#include "snes/snes.h"

namespace {

constexpr int kDefaultDepth = 3;
constexpr int kMaxDepth = 16;
constexpr size_t kHostResidueTail = 1200;  // the snapshot's last bytes: the host-side residue

int s_period = -1;  // -1 until the environment was read; 0 off
int s_depth = kDefaultDepth;
int s_active = 0;  // a probe runs: its own frames are not probed
int s_runs = 0;
int s_fails = 0;
bool s_verbose = false;
bool s_no_symmetry = false;

bool set(const char* name) { return getenv(name) != nullptr; }

void probe_read_env() {
  s_period = 0;
  s_depth = kDefaultDepth;
  s_verbose = set("CORVANE_RB_PROBE_VERBOSE");
  s_no_symmetry = set("CORVANE_RB_PROBE_NO_SYMMETRY");
  const char* v = getenv("CORVANE_RB_PROBE");
  if (!v || !*v) return;
  const long period = strtol(v, nullptr, 10);
  if (period <= 0) return;
  s_period = period > 0x7FFFFFFF ? 0x7FFFFFFF : (int)period;
  const char* colon = strchr(v, ':');
  if (colon && colon[1]) {
    const long depth = strtol(colon + 1, nullptr, 10);
    s_depth = depth < 1 ? 1 : depth > kMaxDepth ? kMaxDepth : (int)depth;
  }
  fprintf(stderr, "rb_probe: armed — every %d frames, replay depth %d (CORVANE_RB_PROBE)\n", s_period,
          s_depth);
}

const char* first_diff_part(const SnesStateDigest& a, const SnesStateDigest& b) {
  if (a.wram != b.wram) return "wram";
  if (a.apu != b.apu) return "apu";
  if (a.ppu != b.ppu) return "ppu";
  return "other";
}

SnesStateDigest digests() {
  SnesStateDigest d;
  snes_state_digest_parts(&d);
  return d;
}

bool load(const std::vector<uint8_t>& blob, uint64_t size) { return RtlRollbackLoadFromMemory(blob.data(), size); }

// Step 3: save, restore and save again give the same bytes, but for those two
// saves in a row already differ in (volatile bytes).
void symmetry_check(int frame, const std::vector<uint8_t>& a, uint64_t a_size, std::vector<uint8_t>& scratch) {
  std::vector<uint8_t> b(a.size());
  const uint64_t b_size = RtlRollbackSaveToMemory(b.data(), b.size());
  if (!load(a, a_size)) return;  // the restore check reports a refused load
  const uint64_t r_size = RtlRollbackSaveToMemory(scratch.data(), scratch.size());
  if (r_size != a_size) {
    fprintf(stderr, "rb_probe: ASYMMETRIC frame=%d — re-save is %zu bytes, original %zu\n", frame,
            (size_t)r_size, (size_t)a_size);
    return;
  }
  const bool same_size = b_size == a_size;
  size_t volatile_bytes = 0;
  if (same_size)
    for (uint64_t i = 0; i < a_size; i++) volatile_bytes += a[i] != b[i];
  for (uint64_t i = 0; i < a_size; i++) {
    if (scratch[i] == a[i] || (same_size && a[i] != b[i])) continue;
    fprintf(stderr,
            "rb_probe: ASYMMETRIC frame=%d — byte +%zu of %zu differs after restore (%02X->%02X, %s) and "
            "is NOT volatile (%zu volatile bytes were excluded). A field is captured but not applied; see the resync "
            "contract in common_rtl\n",
            frame, (size_t)i, (size_t)a_size, a[i], scratch[i],
            i + kHostResidueTail >= a_size ? "host residue tail" : "guest blob", volatile_bytes);
    return;
  }
  if (s_verbose)
    fprintf(stderr, "rb_probe: symmetric frame=%d (%zu volatile bytes excluded)\n", frame, volatile_bytes);
}

void report_wram(int step, int depth, const std::vector<uint8_t>& run_wram) {
  if (step != depth) {
    fprintf(stderr, "rb_probe:   (re-run with depth=%d to dump the differing WRAM bytes)\n", step);
    return;
  }
  if (!g_ram || run_wram.empty()) return;
  unsigned count = 0;
  size_t first = 0;
  for (size_t i = 0; i < run_wram.size(); i++) {
    if (run_wram[i] == g_ram[i]) continue;
    if (count++ == 0) first = i;
  }
  fprintf(stderr, "rb_probe:   wram bytes differ=%u first=$7E:%04X (bank %u) run=%02X replay=%02X\n", count,
          (unsigned)(first & 0xFFFF), (unsigned)(first >> 16), count ? run_wram[first] : 0,
          count ? g_ram[first] : 0);
}

void report_timing(const uint8_t (&run)[kSnesTimingRecordSize]) {
  if (!g_snes) return;
  const uint8_t* live = reinterpret_cast<const uint8_t*>(&g_snes->timing);
  unsigned count = 0;
  size_t first = 0;
  for (size_t i = 0; i < sizeof run; i++) {
    if (run[i] == live[i]) continue;
    if (count++ == 0) first = i;
  }
  fprintf(stderr, "rb_probe:   Snes tail bytes differ=%u/%u first=+0x%zx (offsetof=0x%zx) run=%02X replay=%02X\n",
          count, (unsigned)sizeof run, count ? first : 0, count ? offsetof(Snes, timing) + first : 0,
          count ? run[first] : 0, count ? live[first] : 0);
  if (!count) return;
  fprintf(stderr, "rb_probe:   tail offsets:");
  for (size_t i = 0; i < sizeof run; i++)
    if (run[i] != live[i]) fprintf(stderr, " +%zu(%02X/%02X)", i, run[i], live[i]);
  fprintf(stderr, "\n");
}

void probe(uint32_t input) {
  const int frame = (int)snes_frame_counter;
  const int depth = s_depth;
  const uint64_t bound = RtlRollbackSnapshotBound();
  std::vector<uint8_t> a(bound), scratch(bound);
  const uint64_t a_size = RtlRollbackSaveToMemory(a.data(), a.size());
  if (a_size == 0) {
    fprintf(stderr, "rb_probe: FAIL frame=%d — snapshot save returned 0\n", frame);
    return;
  }
  if (!s_no_symmetry) symmetry_check(frame, a, a_size, scratch);

  // Step 4: a restore keeps every digest.
  const SnesStateDigest saved = digests();
  if (!load(a, a_size)) {
    fprintf(stderr, "rb_probe: FAIL frame=%d — round-trip restore refused\n", frame);
    return;
  }
  const SnesStateDigest restored = digests();
  if (saved.master != restored.master)
    fprintf(stderr,
            "rb_probe: LOSSY SNAPSHOT frame=%d partition=%s saved=%08x restored=%08x (wram %08x/%08x apu %08x/%08x "
            "ppu %08x/%08x)\n",
            frame, first_diff_part(saved, restored), saved.master, restored.master, saved.wram, restored.wram,
            saved.apu, restored.apu, saved.ppu, restored.ppu);

  // Pass 1, the run.
  s_active = 1;
  std::vector<SnesStateDigest> run(depth), replay(depth);
  for (int i = 0; i < depth; i++) {
    RtlRunFrame(input);
    run[i] = digests();
  }
  std::vector<uint8_t> run_wram;
  if (g_ram) run_wram.assign(g_ram, g_ram + kSnesWramSize);
  uint8_t run_timing[kSnesTimingRecordSize] = {};
  if (g_snes) memcpy(run_timing, &g_snes->timing, sizeof run_timing);

  // Pass 2, the replay.
  if (!load(a, a_size)) {
    fprintf(stderr, "rb_probe: FAIL frame=%d — snapshot restore refused\n", frame);
    s_active = 0;
    return;
  }
  int diverged = 0;  // the 1-based step, 0 for none
  for (int i = 0; i < depth; i++) {
    RtlRunFrame(input);
    replay[i] = digests();
    if (!diverged && replay[i].master != run[i].master) diverged = i + 1;
  }

  // Pass 3: a second replay, and what it charged to the host's counters.
  const bool third = load(a, a_size);
  uint64_t master0 = 0, pace0 = 0, blocks0 = 0;
  double owed0 = 0, owed1 = 0;
  unsigned dot0 = 0, dot1 = 0;
  bool same = true;
  if (third) {
    master0 = g_cpu ? g_cpu->master_clock : 0;
    pace0 = g_apu_pace_cycles_estimate;
    blocks0 = g_main_cpu_cycles_estimate;
    if (g_snes) {
      owed0 = g_snes->timing.apuCyclesOwed;
      dot0 = g_snes->timing.dot;
    }
    for (int i = 0; i < depth; i++) {
      RtlRunFrame(input);
      if (digests().master != replay[i].master) same = false;
    }
    if (g_snes) {
      owed1 = g_snes->timing.apuCyclesOwed;
      dot1 = g_snes->timing.dot;
    }
  }
  s_active = 0;

  s_runs++;
  if (!diverged) {
    load(a, a_size);
    return;
  }
  if (third) {
    fprintf(stderr, "rb_probe:   pass3 charged: master+%llu pace+%llu blocks+%llu catchup %.3f->%.3f hPos %u->%u\n",
            (unsigned long long)((g_cpu ? g_cpu->master_clock : 0) - master0),
            (unsigned long long)(g_apu_pace_cycles_estimate - pace0),
            (unsigned long long)(g_main_cpu_cycles_estimate - blocks0), owed0, owed1, dot0, dot1);
    fprintf(stderr, "rb_probe:   pass2==pass3: %s\n",
            same ? "YES (carrier predates the probe)" : "NO (a replayed frame mutates unrestored host state)");
  }
  s_fails++;
  const SnesStateDigest& first = run[diverged - 1];
  const SnesStateDigest& again = replay[diverged - 1];
  fprintf(stderr, "rb_probe: DIVERGED frame=%d step=%d/%d partition=%s first=%08x replay=%08x (fail %d of %d probes)\n",
          frame, diverged, depth, first_diff_part(first, again), first.master, again.master, s_fails, s_runs);
  if (first.wram != again.wram) report_wram(diverged, depth, run_wram);
  if (diverged == depth) report_timing(run_timing);
  load(a, a_size);
}

}  // namespace

extern "C" {

int snes_rb_probe_armed(void) {
  if (s_period < 0) probe_read_env();
  return s_period != 0 ? 1 : 0;
}

void snes_rb_probe_after_frame(uint32_t input_word) {
  if (s_active) return;
  if (s_period < 0) probe_read_env();
  if (s_period == 0) return;
  const int frame = (int)snes_frame_counter;
  if (frame <= 0 || frame % s_period != 0) return;
  probe(input_word);
}

void snes_rb_probe_reread_env_for_tests(void) {
  s_period = -1;
  s_runs = s_fails = 0;
}

void snes_rb_probe_counts(int* runs, int* fails, int* depth) {
  if (runs) *runs = s_runs;
  if (fails) *fails = s_fails;
  if (depth) *depth = s_depth;
}

}  // extern "C"
