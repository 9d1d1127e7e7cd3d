// The flash guard, an accessibility filter against sudden full-screen
// brightness changes: it measures the mean red, green and blue of every frame
// on a sparse grid and, when a frame is further than a step limit from what was
// last shown, shows it only part of the way there. It never holds back more
// than two frames in a row, so motion still comes through, except while the
// picture keeps flipping between brighter and darker, when a hold of 45 frames
// keeps limiting. Applied after the frame blend.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RecompFlashGuard RecompFlashGuard;

typedef struct RecompFlashGuardStats {
  uint64_t frames;
  uint64_t limited;
  uint64_t reversals;
  uint32_t largest_change;
  uint32_t hold_active;  // 1 while a reversal hold runs
} RecompFlashGuardStats;

enum { kRecompFlashGuardDefaultLimit = 12, kRecompFlashGuardHoldFrames = 45 };

// A new state with the limit 12, or null when memory runs out.
RecompFlashGuard* recomp_flash_guard_create(void);
void recomp_flash_guard_destroy(RecompFlashGuard* state);
// The largest allowed step of a mean channel (0-255, clamped); 0 switches it off.
void recomp_flash_guard_set_limit(RecompFlashGuard* state, int limit);
int recomp_flash_guard_get_limit(const RecompFlashGuard* state);
// Starts over (the next frame is only stored); the statistics stay.
void recomp_flash_guard_reset(RecompFlashGuard* state);
// 1 when the frame (0xAARRGGBB pixels, modified in place) was limited. Does
// nothing and returns 0 without a state or pixels, for a width or height that is
// not positive, a pitch below 4 x width, or the limit 0.
int recomp_flash_guard_apply(RecompFlashGuard* state, uint32_t* pixels, int width, int height, int pitch_bytes);
// Zeroes *out, then fills it from the state when there is one; a null out is ignored.
void recomp_flash_guard_get_stats(const RecompFlashGuard* state, RecompFlashGuardStats* out);

#ifdef __cplusplus
}
#endif
