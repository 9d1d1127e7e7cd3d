// The per-frame contract: input, pads, the game's frame under the watchdog, the
// audio processor caught up to the frame boundary under the APU lock, and the
// per-frame services. Also DRAM refresh charging, the APU frame timeline and
// the APU port observer lists.
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "game/host_services.h"
#include "mods/mod_services.h"
#include "net/game/netplay_services.h"
#include "platform/platform.h"
#include "runtime/audio_output.h"
#include "runtime/call_stack.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl_regs.h"
#include "runtime/tier2.h"
#include "runtime/write_log.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/joypad.h"
#include "snes/snes.h"

namespace {

// Carries one emulated frame from raw input to its boundary on two clocks: the CPU's master clock
// and the audio processor's cycle count. RtlRunFrame stamps the frame start, lets the game run,
// then raises snes_frame_counter and drives the processor to the frame's end. g_apu_frame_clock
// hands one frame's end to the next as its start, so the order of those steps matters. While the
// game runs, WatchdogCheck both charges refresh time to the master clock and looks for a frame
// that has run too long, which it leaves by jumping back into run_game_frame.
constexpr uint64_t kSpcCyclesPerFrame = 17088;
// 262 lines of 1364 clocks. Its ratio to kSpcCyclesPerFrame converts master clocks to audio
// processor cycles in frame_boundary_target.
constexpr uint64_t kMasterClocksPerFrame = 357368;
constexpr uint64_t kRefreshLine = 1364;
constexpr uint64_t kRefreshClocksPerLine = 40;
constexpr uint64_t kRefreshForgiveClocks = 5588308;  // 4,097 lines
// The host clock is read once per this many WatchdogCheck calls, so a stuck loop that makes no
// such calls is not noticed.
constexpr int kWatchdogCheckEvery = 10000;
constexpr double kWatchdogDefaultSeconds = 5.0;

// Watchdog time: milliseconds on a monotonic clock (wall time, not processor
// time, so a frame waiting on nothing still counts), replaceable for tests.
uint64_t platform_now_ms() { return plat_monotonic_ns() / 1000000u; }
uint64_t (*s_watchdog_now_ms)(void) = platform_now_ms;
double s_watchdog_limit_s = kWatchdogDefaultSeconds;
uint64_t g_frame_start_clock = 0;
int s_watchdog_frame_calls = 0;  // every call of this frame, for the report

// Observer lists (main thread only).
constexpr int kMaxObservers = 8;
RtlApuPortReadObserver s_apu_read_observers[kMaxObservers];
int s_apu_read_observer_count = 0;
RtlApuPortWriteObserver s_apu_port_observers[kMaxObservers];
int s_apu_port_observer_count = 0;

// Returns 1 when fn is in the list afterwards and 0 for a null fn or a full list. A duplicate is
// not added again, so one removal undoes any number of registrations.
template <typename Fn>
int add_observer(Fn* list, int* count, Fn fn) {
  if (!fn) return 0;
  for (int i = 0; i < *count; i++)
    if (list[i] == fn) return 1;
  if (*count >= kMaxObservers) return 0;
  list[(*count)++] = fn;
  return 1;
}

// Closes the gap by shifting later entries down, which keeps registration order; the read
// observers depend on it, because the first to claim a read ends the search.
template <typename Fn>
void remove_observer(Fn* list, int* count, Fn fn) {
  for (int i = 0; i < *count; i++) {
    if (list[i] != fn) continue;
    for (int j = i + 1; j < *count; j++) list[j - 1] = list[j];
    list[--*count] = nullptr;
    return;
  }
}

// SNES_MULTITAP, applied once per process.
bool s_multitap_applied = false;

// One memory capture: a file of changed bytes, one JSON line per byte.
struct Capture {
  const char* variable;
  int state = -1;  // -1 not yet read, 0 off, 1 on
  FILE* file = nullptr;
  uint32_t frames = 0;
  bool primed = false;
  // The bytes as last written to the file; owned here and as large as the size first given to
  // capture_open.
  uint8_t* copy = nullptr;
};

Capture s_wram_capture{"CORVANE_WRAM_TRACE_FILE"};
Capture s_apuram_capture{"CORVANE_APURAM_TRACE_FILE"};
Capture s_dspreg_capture{"CORVANE_DSPREG_TRACE_FILE"};

// Reads the variable on the first call and remembers the outcome. State becomes 0 before anything
// is tried, so a path that cannot be opened is not retried every frame.
bool capture_open(Capture* c, uint32_t size, const char* mode) {
  if (c->state < 0) {
    c->state = 0;
    const char* path = getenv(c->variable);
    if (path && path[0]) {
      c->file = fopen(path, mode);
      c->copy = c->file ? (uint8_t*)calloc(size ? size : 1, 1) : nullptr;
      if (c->file && c->copy) {
        c->state = 1;
      } else if (c->file) {
        fclose(c->file);
        c->file = nullptr;
      }
    }
  }
  return c->state == 1;
}

// Writes the bytes that differ from the previous capture. If byte 0x10 goes from 0x00 to 0x05 in
// the third captured frame, the line has f 3, adr 0x00010, old 0x00 and val 0x05. The frame number
// counts this capture's own calls from 1, not snes_frame_counter.
void capture_frame(Capture* c, const uint8_t* now, uint32_t size) {
  if (!now || !capture_open(c, size, "a")) return;
  c->frames++;
  // The first capture lists every byte, zeros included, so a reader can rebuild the memory from
  // the file alone.
  if (!c->primed) {
    for (uint32_t i = 0; i < size; i++)
      fprintf(c->file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x00\",\"val\":\"0x%02x\"}\n", c->frames, i, now[i]);
    memcpy(c->copy, now, size);
    c->primed = true;
    return;
  }
  for (uint32_t i = 0; i < size; i++) {
    if (now[i] == c->copy[i]) continue;
    fprintf(c->file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", c->frames, i,
            c->copy[i], now[i]);
    c->copy[i] = now[i];
  }
  if (c->frames % 30 == 0) fflush(c->file);
}

// CORVANE_DSPOUT: raw little-endian stereo 16-bit output.
int s_dspout_state = -1;
FILE* s_dspout_file = nullptr;
bool s_dspout_started = false;
uint32_t s_dspout_cursor = 0;

// The first active call only notes where the output stands, so the file starts with sound produced
// after it. Later calls drain what has been added, up to 512 stereo frames at a time.
void capture_dsp_output() {
  if (s_dspout_state < 0) {
    s_dspout_state = 0;
    const char* path = getenv("CORVANE_DSPOUT");
    if (path && path[0]) {
      s_dspout_file = fopen(path, "wb");
      s_dspout_state = s_dspout_file ? 1 : 0;
    }
  }
  if (s_dspout_state != 1) return;
  if (!s_dspout_started) {
    s_dspout_cursor = rtl_dsp_output_write_cursor();
    s_dspout_started = true;
    return;
  }
  int16_t frames[2 * 512];
  uint32_t n;
  while ((n = rtl_dsp_output_take(&s_dspout_cursor, frames, 512)) > 0) {
    uint8_t bytes[4 * 512];
    for (uint32_t i = 0; i < 2 * n; i++) {
      bytes[2 * i] = (uint8_t)frames[i];
      // The cast to unsigned comes before the shift so that negative samples split cleanly: -2 is
      // 0xFFFE and is stored as FE, FF on any host.
      bytes[2 * i + 1] = (uint8_t)((uint16_t)frames[i] >> 8);
    }
    fwrite(bytes, 4, n, s_dspout_file);
  }
}

void run_captures() {
  if (g_cpu->ram) capture_frame(&s_wram_capture, g_cpu->ram, 8192);
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (apu) {
    // Held across all three audio captures, so RAM, registers and output are taken under one lock.
    RtlApuLock();
    capture_frame(&s_apuram_capture, apu->ram, 65536);
    // State -1 must pass here too, since capture_frame is what reads the variable; once it is
    // known to be off, the 128 register reads are skipped.
    if (s_dspreg_capture.state != 0 && apu->dsp) {
      uint8_t regs[128];
      for (int i = 0; i < 128; i++) regs[i] = dsp_read(apu->dsp, (uint8_t)i);
      capture_frame(&s_dspreg_capture, regs, 128);
    }
    capture_dsp_output();
    RtlApuUnlock();
  }
}

// CORVANE_FPS.
int s_fps_state = -1;
int s_fps_frames = 0;
long long s_fps_second = -1;

// Reports when the wall-clock second changes. The frame that crosses over is counted in the second
// just ended, and after a stall one report covers the whole gap.
void fps_tick() {
  if (s_fps_state < 0) s_fps_state = getenv("CORVANE_FPS") ? 1 : 0;
  if (!s_fps_state) return;
  long long now = (long long)time(nullptr);
  s_fps_frames++;
  if (s_fps_second >= 0 && now != s_fps_second) {
    fprintf(stderr, "[fps] %d fps (frame=%d)\n", s_fps_frames, (int)snes_frame_counter);
    s_fps_frames = 0;
  }
  s_fps_second = now;
}

// The frame's SPC700 target; with extended timing also records the period.
uint64_t frame_boundary_target(bool commit) {
  // RtlRunFrame has already raised the counter when it syncs, so the first frame after a reset
  // gets 1 * 17088, its end.
  if (!g_extended_frame_timing) return (uint64_t)snes_frame_counter * kSpcCyclesPerFrame;
  const uint64_t m = g_cpu->master_clock;
  const uint64_t elapsed = m > g_apu_frame_clock[0] ? m - g_apu_frame_clock[0] : 0;
  // Scales master clocks to processor cycles: 714736 elapsed clocks are two frames and give 34176.
  // The 128-bit product keeps a long elapsed time from overflowing.
  uint64_t span = (uint64_t)((unsigned __int128)elapsed * kSpcCyclesPerFrame / kMasterClocksPerFrame);
  // A short frame still advances a full period: 178684 clocks would give 8544 and are raised to
  // 17088.
  if (span < kSpcCyclesPerFrame) span = kSpcCyclesPerFrame;
  const uint64_t target = g_apu_frame_clock[1] + span;
  // Only the real sync records the result; slot 2 becomes the next frame's base, so a mere query
  // must leave it alone.
  if (commit) {
    g_apu_frame_clock[3] = span;
    g_apu_frame_clock[2] = target;
  }
  return target;
}

// The frame's first guest cycle.
uint64_t frame_base_guest() {
  // Called before the counter is raised, so the same product that later gives the frame's end
  // gives its start here.
  return g_extended_frame_timing ? g_apu_frame_clock[1] : (uint64_t)snes_frame_counter * kSpcCyclesPerFrame;
}

// Ties the audio processor's clock to the guest timeline at the frame start
// when nothing ties it yet (after a reset or an upload cleared the queue).
// Without this the processor would only start running at the first port write
// and stay behind the guest clock by that write's offset in its frame.
void anchor_apu_at_frame_start() {
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (!apu) return;
  RtlApuLock();
  // Equal queue indexes mean no port write is waiting. An existing tie or a queued write is left
  // to set the timeline itself.
  if (!apu->mappingValid && apu->queueWrite == apu->queueRead) {
    const uint64_t g = frame_base_guest();
    // Pairs the guest's frame start with the cycle count the processor has now, so later guest
    // times are measured from this point.
    apu->anchorGuest = g;
    apu->anchorApu = apu->apuCycles;
    apu->lastGuest = g;
    apu->lastStamp = apu->apuCycles;
    apu->mappingValid = 1;
  }
  RtlApuUnlock();
}

void sync_apu_to_frame_boundary() {
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  static int s_phase_ms = -1;
  if (s_phase_ms < 0) s_phase_ms = getenv("CORVANE_PHASE_MS") ? 1 : 0;
  const uint64_t t0 = s_phase_ms ? plat_monotonic_ns() : 0;
  RtlApuLock();
  audio_trace_set_producer(1);
  // Committed even without an audio processor, so the extended timeline keeps moving.
  const uint64_t target = frame_boundary_target(true);
  bool reached = true;
  if (apu) {
    const uint64_t before = apu->apuCycles;
    reached = apu_runToGuestCycle(apu, target, 1048576);
    audio_trace_on_guest_sync(1, apu->apuCycles - before);
  }
  audio_trace_set_producer(0);
  // A timeout is reported and the frame carries on; the processor is then still short of the
  // target.
  if (!reached) fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
  RtlApuUnlock();
  if (s_phase_ms) {
    // The start time was taken before the lock, so waiting for the lock is included.
    s_apu_boundary_ns += plat_monotonic_ns() - t0;
    s_apu_boundary_calls++;
  }
}

// Adds 40 clocks for each full 1364 that have passed and keeps the remainder for next time. With
// phase 0, a mark at 1000 and the clock at 4000, 3000 clocks make 2 lines, leave phase 272 and
// move the clock to 4080.
void refresh_charge() {
  uint64_t m = g_cpu->master_clock;
  // A zero mark means there is no starting point yet, and a mark ahead of the clock cannot be
  // measured from; both just set a new mark.
  if (g_refresh_charged_upto != 0 && g_refresh_charged_upto <= m) {
    s_refresh_phase += m - g_refresh_charged_upto;
    if (s_refresh_phase >= kRefreshForgiveClocks) {
      s_refresh_phase = 0;  // a backlog that long is forgiven, not charged
    } else if (s_refresh_phase >= kRefreshLine) {
      const uint64_t lines = s_refresh_phase / kRefreshLine;
      s_refresh_phase %= kRefreshLine;
      m += kRefreshClocksPerLine * lines;
      g_cpu->master_clock = m;
    }
  }
  // The mark includes the clocks just added, so refresh time is not itself charged for refresh.
  g_refresh_charged_upto = m;
}

// Prints the report, then jumps to the setjmp in run_game_frame, which must still be on the stack.
// g_watchdog_tripped stays 1 until the next WatchdogFrameStart.
[[noreturn]] void watchdog_trip(double elapsed_s) {
  fprintf(stderr,
          "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\nCall stack (most "
          "recent first):\n",
          (int)snes_frame_counter, elapsed_s, g_cpu->ram ? g_cpu->ram[0x100] : 0, s_watchdog_frame_calls);
  int top = g_recomp_stack_top;
  // The depth can exceed the array, so it is clamped before being used as an index.
  if (top > kRecompStackCapacity) top = kRecompStackCapacity;
  if (top <= 0) {
    fprintf(stderr, "  (empty \xE2\x80\x94 last was %s)\n", g_last_recomp_func ? g_last_recomp_func : "(none)");
  } else {
    for (int i = 0; i < top; i++) {
      const char* name = g_recomp_stack[top - 1 - i];
      fprintf(stderr, "  [%d] %s\n", i, name ? name : "(null)");
    }
  }
  fprintf(stderr, "\n");
  RecompStackBalDumpStderr();
  fflush(stderr);
  g_watchdog_enabled = 0;
  g_watchdog_tripped = 1;
  longjmp(g_watchdog_jmp, 1);
}

void reset_abandoned_frame();

// The game's frame under the watchdog. Kept apart from RtlRunFrame so that no
// local of the caller lives across the jump.
void run_game_frame(void (*run_frame)(void)) {
  WatchdogFrameStart();
  // setjmp gives 0 when the buffer is armed and 1 when watchdog_trip jumps back; after either path
  // the rest of RtlRunFrame goes on as usual.
  if (setjmp(g_watchdog_jmp) == 0) {
    if (run_frame) run_frame();
  } else {
    reset_abandoned_frame();
  }
  // The jump buffer belongs to this call: nothing may jump to it once it returns.
  g_watchdog_enabled = 0;
}

void reset_abandoned_frame() { rtl_watchdog_reset_abandoned_frame(); }

}  // namespace

extern "C" {

uint32_t snes_frame_counter = 0;
uint64_t g_apu_frame_clock[4] = {0, 0, 0, 0};
uint64_t g_apu_frame_start_master = 0;
uint8_t g_apu_frame_time_valid = 0;
uint8_t g_extended_frame_timing = 0;
uint8_t g_watchdog_enabled = 0;
int g_watchdog_counter = 0;
int g_watchdog_tripped = 0;
jmp_buf g_watchdog_jmp;
uint64_t g_refresh_charged_upto = 0;
uint64_t s_refresh_phase = 0;

void RtlApplyMultitapEnv(void) {
  if (s_multitap_applied) return;
  // Set before parsing, so a value that is not understood is reported once and the multitap
  // settings stay as they were.
  s_multitap_applied = true;
  const char* v = getenv("SNES_MULTITAP");
  if (!v || !v[0]) return;
  int p1, p2;
  if (!strcmp(v, "off") || !strcmp(v, "none") || !strcmp(v, "0")) {
    p1 = p2 = 0;
  } else if (!strcmp(v, "port1") || !strcmp(v, "1")) {
    p1 = 1, p2 = 0;
  } else if (!strcmp(v, "port2") || !strcmp(v, "2")) {
    p1 = 0, p2 = 1;
  } else if (!strcmp(v, "both") || !strcmp(v, "8")) {
    p1 = p2 = 1;
  } else {
    fprintf(stderr, "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) \xE2\x80\x94 ignoring\n", v);
    return;
  }
  joypad_set_multitap(0, p1);
  joypad_set_multitap(1, p2);
  fprintf(stderr, "corvane: multitap port1=%d port2=%d (%d seats)\n", joypad_get_multitap(0), joypad_get_multitap(1),
          joypad_player_count());
}

void rtl_multitap_env_reread_for_tests(void) { s_multitap_applied = false; }

// Returns each capture to its unread state; the next frame reads the variables again and writes a
// full first listing.
void rtl_frame_captures_reread_for_tests(void) {
  for (Capture* c : {&s_wram_capture, &s_apuram_capture, &s_dspreg_capture}) {
    if (c->file) fclose(c->file);
    free(c->copy);
    const char* variable = c->variable;
    *c = Capture{variable};
  }
  if (s_dspout_file) fclose(s_dspout_file);
  s_dspout_file = nullptr;
  s_dspout_state = -1;
  s_dspout_started = false;
}

int RtlRunFrame(uint32_t input) {
  const RtlGameInfo* info = g_rtl_game_info;
  // The filter may change the input in place. If it returns false the frame does not happen at
  // all: no counter step, no clock stamp, no services.
  if (info && info->input_filter && !info->input_filter(&input)) return 0;

  uint32_t word = input;
  // Opposite directions pressed together cancel each other, so 0x31 becomes 0x01. The second pad's
  // bits sit 12 higher, hence the two wider masks.
  if ((word & 0x30) == 0x30) word &= ~0x30u;
  if ((word & 0xC0) == 0xC0) word &= ~0xC0u;
  if ((word & 0x30000) == 0x30000) word &= ~0x30000u;
  if ((word & 0xC0000) == 0xC0000) word &= ~0xC0000u;
  if (word != input) input = word;

  RtlApplyMultitapEnv();

  // Twelve bits per pad: input 0x801004 gives pad1 0x004 and pad2 0x801.
  const uint16_t pad1 = (uint16_t)(input & 0xFFF), pad2 = (uint16_t)((input >> 12) & 0xFFF);
  if (g_snes) {
    g_snes->input1 = pad1;
    g_snes->input2 = pad2;
  }
  joypad_set_pad(0, pad1);
  joypad_set_pad(1, pad2);

  const uint64_t m = g_cpu->master_clock;
  g_apu_frame_start_master = m;
  g_apu_frame_time_valid = 1;
  g_apu_frame_clock[0] = m;
  // The last committed boundary becomes this frame's base, so frames join without a gap. It must
  // precede the anchoring, which reads it under extended timing.
  g_apu_frame_clock[1] = g_apu_frame_clock[2];
  anchor_apu_at_frame_start();

  run_game_frame(info ? info->run_frame : nullptr);

  // This callback, the DMA snapshot and the captures run before the counter is raised, so they
  // belong to the frame just run.
  if (g_framedump_callback) g_framedump_callback(snes_frame_counter, g_cpu->ram);
  ppudma_frame_snapshot(snes_frame_counter);
  run_captures();

  snes_frame_counter++;
  Tier2CoverageTick();

  // A speculative frame neither advances the audio processor nor commits a boundary, and the mod
  // tick is skipped with it.
  if (!g_rtl_speculative_frame) {
    sync_apu_to_frame_boundary();
    snes_mod_runtime_frame_tick_c();
  }
  fps_tick();
  snes_rb_probe_after_frame(input);
  if (info && info->after_frame) info->after_frame();
  return 0;
}

void WatchdogFrameStart(void) {
  g_frame_start_clock = s_watchdog_now_ms();
  g_watchdog_enabled = 1;
  g_watchdog_counter = 0;
  g_watchdog_tripped = 0;
  s_watchdog_frame_calls = 0;
  // The previous frame's call depth and contexts are dropped, so each frame starts at depth zero.
  g_recomp_stack_top = 0;
  g_tailcall_context_valid = 0;
  g_interrupt_context_depth = 0;
}

void WatchdogCheck(void) {
  refresh_charge();
  // Refresh is charged above even when the watchdog is off. Frame 0 is exempt from the time limit.
  if (snes_frame_counter == 0 || !g_watchdog_enabled) return;
  s_watchdog_frame_calls++;
  if (++g_watchdog_counter < kWatchdogCheckEvery) return;
  g_watchdog_counter = 0;
  const uint64_t now = s_watchdog_now_ms();
  // A clock reading behind the start counts as zero; the unsigned subtraction would otherwise wrap
  // to a huge time.
  const double elapsed = now > g_frame_start_clock ? (double)(now - g_frame_start_clock) / 1000.0 : 0.0;
  if (elapsed > s_watchdog_limit_s) watchdog_trip(elapsed);
}

void rtl_watchdog_set_clock(uint64_t (*now_ms)(void)) { s_watchdog_now_ms = now_ms ? now_ms : platform_now_ms; }

void rtl_watchdog_set_limit_seconds(double seconds) {
  s_watchdog_limit_s = seconds > 0 ? seconds : kWatchdogDefaultSeconds;
}

// The jump skipped the returns of every function in progress, so the depths they would have
// lowered are cleared here and an active write-log scope is closed.
void rtl_watchdog_reset_abandoned_frame(void) {
  g_recomp_stack_top = 0;
  g_last_recomp_func = "(none)";
  g_tailcall_context_valid = 0;
  g_interrupt_context_depth = 0;
  if (g_wlog_active) wlog_scope_exit();
  interp_bridge_reset_nested_state();
}

// Moves the mark to now without charging, so the clocks since the last charge are not billed; the
// partial line in the phase is kept.
void snes_refresh_exempt(void) { g_refresh_charged_upto = g_cpu->master_clock; }
void snes_refresh_charge(void) { refresh_charge(); }

void snes_refresh_state_get(uint64_t* out_phase, uint64_t* out_upto) {
  if (out_phase) *out_phase = s_refresh_phase;
  if (out_upto) *out_upto = g_refresh_charged_upto;
}

void snes_refresh_state_set(uint64_t phase, uint64_t upto) {
  s_refresh_phase = phase;
  g_refresh_charged_upto = upto;
}

int RtlAddApuPortReadObserver(RtlApuPortReadObserver fn) {
  return add_observer(s_apu_read_observers, &s_apu_read_observer_count, fn);
}
int RtlAddApuPortObserver(RtlApuPortWriteObserver fn) {
  return add_observer(s_apu_port_observers, &s_apu_port_observer_count, fn);
}
void RtlRemoveApuPortReadObserver(RtlApuPortReadObserver fn) {
  remove_observer(s_apu_read_observers, &s_apu_read_observer_count, fn);
}
void RtlRemoveApuPortObserver(RtlApuPortWriteObserver fn) {
  remove_observer(s_apu_port_observers, &s_apu_port_observer_count, fn);
}

// Asks observers in registration order until one returns true. They share one value, so a change
// made by an observer that returns false is still passed on.
uint8_t rtl_apu_port_observers_read(uint32_t addr, uint8_t value) {
  for (int i = 0; i < s_apu_read_observer_count; i++) {
    RtlApuPortReadObserver fn = s_apu_read_observers[i];
    if (fn && fn(addr, &value)) break;
  }
  return value;
}

// Unlike reads, every observer sees the write, even after an earlier one has swallowed it.
int rtl_apu_port_observers_filter(uint32_t addr, uint32_t value) {
  int swallowed = 0;
  for (int i = 0; i < s_apu_port_observer_count; i++) {
    RtlApuPortWriteObserver fn = s_apu_port_observers[i];
    if (fn && fn(addr, value)) swallowed = 1;
  }
  return swallowed;
}

uint8_t rtl_apu_frame_timeline_active(void) { return g_apu_frame_time_valid; }
void RtlEnableExtendedFrameTiming(void) { g_extended_frame_timing = 1; }
uint8_t rtl_apu_extended_frame_timing(void) { return g_extended_frame_timing; }

// Length of the last frame in standard periods: a span of 34176 gives 2.0. Fixed timing, or no
// span recorded yet, gives 1.0.
double RtlLastFramePeriods(void) {
  if (g_extended_frame_timing && g_apu_frame_clock[3]) return (double)g_apu_frame_clock[3] / 17088.0;
  return 1.0;
}

void rtl_apu_snapshot_pacing(uint64_t* out_master, uint8_t* out_valid) {
  if (out_master) *out_master = g_apu_frame_start_master;
  if (out_valid) *out_valid = g_apu_frame_time_valid;
}

void rtl_apu_restore_pacing(uint64_t master, uint8_t valid) {
  g_apu_frame_start_master = master;
  g_apu_frame_time_valid = valid ? 1 : 0;
}

void RtlNetplayAudioReset(void) {}

uint64_t rtl_apu_frame_boundary_target(void) { return frame_boundary_target(false); }

}  // extern "C"
