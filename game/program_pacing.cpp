// Pacing of the frame loop: the limiter on the console's 60.0988 Hz frame when
// vsync is off, the pacer to the display's refresh when it is on, and the two
// small formulas start-up uses (pacing period, mix-block size).
#include <SDL3/SDL.h>
#include <stdlib.h>

#include "game/kesh/kesh_diag.h"
#include "game/program.h"

extern "C" {
double g_last_pump_ms = 0, g_last_head_ms = -1, g_last_emulate_ms = 0, g_last_emulate_cpu_ms = 0,
       g_last_limit_ms = -1;
double g_last_pace_want_ms = 0, g_last_pace_slept_ms = 0;
double g_pace_period_ms = 0;
int g_pace_enabled = -1;
}

namespace {

constexpr double kResetMs = 100.0;
constexpr double kSleepFloorMs = 1.5;
constexpr double kWakeEarlyMs = 0.3;

uint64_t sdl_ticks() { return SDL_GetTicks(); }
void sdl_delay(uint32_t ms) { SDL_Delay(ms); }
uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }
void sdl_delay_precise(uint64_t ns) { SDL_DelayPrecise(ns); }

const GameClock kSdlClock = {sdl_ticks, sdl_delay, sdl_counter, sdl_frequency, sdl_delay_precise};
GameClock s_clock = kSdlClock;

double s_next_ms = 0;     // the limiter's next frame time (SDL ticks), 0 = unset
uint64_t s_deadline = 0;  // the pacer's next deadline (counter ticks), 0 = unset

}  // namespace

extern "C" {

int game_frames_per_block(int rate) { return (int)(((int64_t)rate * 534 + 16020) / 32040); }

double game_pace_period_for_refresh(float hz) {
  if (!(hz > 20.0f && hz < 400.0f)) return 0;
  const double period = 1000.0 / (double)hz;
  return period < GAME_FRAME_PERIOD_MS ? GAME_FRAME_PERIOD_MS : period;
}

int game_pace_enabled(void) {
  if (g_pace_enabled < 0) {
    const char* v = getenv("KESH_PACE");
    g_pace_enabled = (!v || !*v) ? 1 : (atoi(v) != 0);
  }
  return g_pace_enabled;
}

void game_set_clock_for_tests(const GameClock* clock) { s_clock = clock ? *clock : kSdlClock; }

void game_pacing_reset(void) {
  s_next_ms = 0;
  s_deadline = 0;
}

void game_frame_limit(void) {
  const double now = (double)s_clock.ticks_ms();
  double next = (s_next_ms == 0 ? now : s_next_ms) + GAME_FRAME_PERIOD_MS;
  // A schedule far off (a stall, a clock jump) starts again from now instead
  // of sleeping long or racing to catch up.
  if (next - now > kResetMs) next = now;
  else if (next > now) s_clock.delay_ms((uint32_t)(next - now));
  if (now - next > kResetMs) next = now;
  s_next_ms = next;
  g_last_limit_ms = (double)s_clock.ticks_ms() - now;
}

void game_pace_to_display(void) {
  if (!game_pace_enabled() || g_pace_period_ms <= 0) return;
  const uint64_t frequency = s_clock.frequency();
  if (frequency == 0) return;
  const uint64_t now = s_clock.counter();
  if (s_deadline == 0) s_deadline = now;
  s_deadline += (uint64_t)(g_pace_period_ms * (double)frequency / 1000.0);
  const int64_t wait = (int64_t)(s_deadline - now);
  const double want = (double)wait * 1000.0 / (double)frequency;
  if (wait <= 0 || want > kResetMs) {
    s_deadline = now;
    g_last_limit_ms = 0;
    KeshDiag_NotePaceMs(g_last_pace_want_ms, g_last_pace_slept_ms);
    return;
  }
  double slept = 0;
  if (want > kSleepFloorMs) {
    const uint64_t t0 = s_clock.counter();
    s_clock.delay_precise_ns((uint64_t)((want - kWakeEarlyMs) * 1e6));
    slept = (double)(s_clock.counter() - t0) * 1000.0 / (double)frequency;
  }
  g_last_pace_want_ms = want;
  g_last_pace_slept_ms = slept;
  g_last_limit_ms = want;
  KeshDiag_NotePaceMs(want, slept);
}

}  // extern "C"
