// The glue's clocks: monotonic milliseconds from SDL's high-resolution counter,
// SDL's millisecond tick count for the timers that were always measured in it,
// and the rollback driver's clock from the snapshot ring's module. A test may
// put one function in front of all three.
#include <SDL3/SDL.h>

#include "net/game/np_state.h"
#include "net/rollback/rbe_snap_ring.h"

namespace {

uint64_t (*s_override)(void) = nullptr;

}  // namespace

extern "C" {

uint64_t np_mono_ms(void) {
  if (s_override) return s_override();
  const uint64_t frequency = SDL_GetPerformanceFrequency();
  if (frequency == 0) return SDL_GetTicks();
  // Whole seconds and the remainder apart, so the product never overflows.
  const uint64_t counter = SDL_GetPerformanceCounter();
  return counter / frequency * 1000u + counter % frequency * 1000u / frequency;
}

uint32_t np_ticks_ms(void) { return s_override ? (uint32_t)s_override() : (uint32_t)SDL_GetTicks(); }

uint32_t np_driver_ms(void) { return (uint32_t)(s_override ? s_override() : rbe_mono_ms()); }

void np_clock_override(uint64_t (*now_ms)(void)) { s_override = now_ms; }

}  // extern "C"
