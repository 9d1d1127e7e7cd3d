// Run-ahead (see runahead.h).
#include "runtime/runahead.h"

#include <stdio.h>
#include <stdlib.h>

#include "net/game/netplay_services.h"
#include "runtime/common_rtl.h"
#include "runtime/rtl_regs.h"
#include "runtime/snapshot.h"
#include "snes/snes.h"

namespace {

// Upper limit clamp_frames puts on any requested depth: 6 becomes 4, -2 becomes 0, which is off.
constexpr int kMaxFrames = 4;
// Compared before the increment, so 119 unrewindable frames in a row are tolerated and the 120th
// turns run-ahead off.
constexpr int kUnrewindableLimit = 119;

int s_frames = 0;
SnesRunaheadCaptureFn s_capture = nullptr;
void* s_capture_ctx = nullptr;
uint8_t* s_blob = nullptr;
uint64_t s_cap = 0;
// One flag for both warn_once messages: after either has been printed, the other stays silent.
bool s_warned = false;
int s_unrewindable = 0;

int clamp_frames(int n) { return n < 0 ? 0 : n > kMaxFrames ? kMaxFrames : n; }

// A request that leaves the clamped depth unchanged returns early, so repeated calls don't log
// again.
void set_depth(int n) {
  n = clamp_frames(n);
  if (n == s_frames) return;
  s_frames = n;
  fprintf(stderr, "[runahead] %d frame(s)%s\n", n, n == 0 ? " (off)" : "");
}

void warn_once(const char* message) {
  if (s_warned) return;
  s_warned = true;
  fputs(message, stderr);
}

// A buffer of at least bound bytes, or false.
bool ensure_buffer(uint64_t bound) {
  // A bound of 0 means there is nothing to size the buffer by. The buffer only grows, and when
  // realloc fails the old block and its capacity stay valid for a later call.
  if (bound == 0) return false;
  if (s_blob && s_cap >= bound) return true;
  uint8_t* grown = (uint8_t*)realloc(s_blob, (size_t)bound);
  if (!grown) return false;
  s_blob = grown;
  s_cap = bound;
  fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", (size_t)bound);
  return true;
}

}  // namespace

extern "C" {

void snes_runahead_set_frames(int n) { set_depth(n); }

void snes_runahead_configure(void) {
  const char* v = getenv("CORVANE_RUNAHEAD");
  // An unset or empty variable keeps the current depth. Text without a leading number reads as 0
  // and switches run-ahead off.
  if (v && v[0]) set_depth(atoi(v));
}

int snes_runahead_frames(void) { return s_frames; }

void snes_runahead_set_capture(SnesRunaheadCaptureFn hook, void* context) {
  s_capture = hook;
  s_capture_ctx = context;
}

bool snes_runahead_active(void) { return s_frames > 0 && g_snes && !snes_netplay_active(); }

// Clears the capacity along with the pointer, so a later frame can allocate afresh. Depth and
// capture hook are kept.
void snes_runahead_shutdown(void) {
  free(s_blob);
  s_blob = nullptr;
  s_cap = 0;
}

bool snes_runahead_run_frame(uint32_t input) {
  if (s_frames == 0 || !g_snes || snes_netplay_active()) return false;
  if (!s_capture) {
    warn_once("[runahead] host provided no frame capture; disabling run-ahead\n");
    s_frames = 0;
    return false;
  }
  // The real frame, run once whatever follows. From here on each path returns true, or the host
  // would run the frame twice.
  RtlRunFrame(input);

  const RtlGameInfo* info = g_rtl_game_info;
  bool speculate = true;
  if (info && info->rollback_extra_bound && info->rollback_extra_bound() == 0) {
    // The game cannot be rolled back this frame.
    if (s_unrewindable++ >= kUnrewindableLimit) {
      fprintf(stderr, "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
      s_frames = 0;
    }
    speculate = false;
  } else {
    // One rewindable frame restarts the count, so only an unbroken run reaches the limit.
    s_unrewindable = 0;
  }
  if (speculate && !ensure_buffer(RtlRollbackSnapshotBound())) {
    warn_once("[runahead] no snapshot buffer; running normally\n");
    speculate = false;
  }
  if (!speculate) {
    s_capture(s_capture_ctx, 1);
    return true;
  }

  s_capture(s_capture_ctx, 0);
  // Saved after the real frame, so the rollback lands just behind it and keeps its result.
  const uint64_t size = RtlRollbackSaveToMemory(s_blob, s_cap);
  if (size == 0) {
    s_capture(s_capture_ctx, 1);
    return true;
  }
  const uint8_t picture_not_needed = g_snes->pictureNotNeeded;
  const uint32_t frame_counter = snes_frame_counter;
  // Taken after the real frame, so rewinding to it drops the speculative sound and keeps the real
  // frame's.
  const uint32_t cursor = RtlAudioProducerCursor();
  const int depth = s_frames;
  RtlSetSpeculativeFrame(1);
  for (int i = 1; i <= depth; i++) {
    // Only the last picture is shown, so the others are marked as not needed: at depth 3, frames 1
    // and 2 get 1 and frame 3 gets 0.
    g_snes->pictureNotNeeded = i < depth ? 1 : 0;
    RtlRunFrame(input);
  }
  g_snes->pictureNotNeeded = picture_not_needed;
  // Must come before the rollback, while the last speculative frame's picture is still the current
  // one.
  s_capture(s_capture_ctx, 1);
  RtlSetSpeculativeFrame(0);
  RtlAudioRewindProducer(cursor);
  // A refused load changes nothing, so the machine stays depth frames ahead. The frame counter is
  // set back below either way.
  if (!RtlRollbackLoadFromMemory(s_blob, size)) {
    fprintf(stderr,
            "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
            depth);
    s_frames = 0;
  }
  snes_frame_counter = frame_counter;
  g_snes->pictureNotNeeded = picture_not_needed;
  return true;
}

}  // extern "C"
