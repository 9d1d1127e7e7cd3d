// Resynchronisation after the peers' machines were found to differ for good
// (rollback only). Playing on would show each player a different game, so the
// host sends its whole machine to every guest as one state transfer; each
// guest loads it, both sides restart input exchange and the rollback driver
// on that state, and play goes on. Only when that cannot be done does the
// match end, for every seat, as a desync.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/game/np_state.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"

namespace {

enum Phase { kIdle = 0, kSending, kWaiting, kSettling, kFailed };

constexpr uint64_t kResyncTimeoutMs = 20000;  // a whole machine over a poor link, with room to spare
constexpr uint32_t kPeerTimeoutMs = 1500;

struct Resync {
  int phase;
  uint32_t tick;       // the first tick the machines differed on
  uint64_t since_ms;   // when the phase began
  uint8_t* blob;       // host: the state being sent
  uint64_t size;
  // What the driver had counted before it was restarted on a resync.
  uint32_t resyncs;
  uint32_t episodes;
  uint64_t resim_ticks;
  uint32_t desyncs;
};
Resync s_rs;

void drop_blob() {
  free(s_rs.blob);
  s_rs.blob = nullptr;
  s_rs.size = 0;
}

void fail(const char* why) {
  drop_blob();
  s_rs.phase = kFailed;
  fprintf(stderr, "snes_netplay: resync failed (%s)\n", why);
}

// Both sides stand on the same machine: input exchange and the driver start
// again from it.
void restart_on_state(uint64_t bytes) {
  g_np.staged = 0;
  g_np.admitted = 0;
  g_np.staged_tick_valid = 0;
  g_np.host_sync_valid = 0;
  memset(g_np.published_pads, 0, sizeof g_np.published_pads);
  s_rs.resyncs++;
  s_rs.episodes += snes_netplay_rb_episode_count();
  s_rs.resim_ticks += snes_netplay_rb_resim_ticks();
  s_rs.desyncs += snes_netplay_rb_desync_count();
  if (!snes_netplay_rb_start()) {
    fail("rollback restart");
    return;
  }
  uint8_t neutral[4] = {0, 0, 0, 0};
  if (g_capture_sync_bytes) g_capture_sync_bytes(&neutral[2]);
  vorn_session_prime_delay_inputs(g_np.session, neutral, sizeof neutral);
  RtlNetplayAudioReset();
  s_rs.phase = kSettling;
  s_rs.since_ms = np_mono_ms();
  fprintf(stderr, "snes_netplay: resynchronised on the host's state at frame %u (%llu bytes); play goes on\n",
          snes_frame_counter, (unsigned long long)bytes);
}

void host_send() {
  VornSession* s = g_np.session;
  if (vorn_session_state_busy(s)) return;  // another transfer first; tried again next pump
  const uint64_t bound = RtlRollbackSnapshotBound();
  s_rs.blob = static_cast<uint8_t*>(malloc(bound));
  s_rs.size = s_rs.blob ? RtlNetplaySnapshotToMemory(s_rs.blob, bound) : 0;
  if (s_rs.size == 0) {
    fail("snapshot");
    return;
  }
  if (vorn_session_state_begin(s, SNES_NP_RESYNC_OP, SNES_NP_RESYNC_TAG, s_rs.blob, s_rs.size) != 0) {
    fail("state transfer");
    return;
  }
  fprintf(stderr, "snes_netplay: resync sending the host's state at frame %u (%llu bytes)\n", snes_frame_counter,
          (unsigned long long)s_rs.size);
}

}  // namespace

extern "C" {

void np_resync_reset(void) {
  drop_blob();
  memset(&s_rs, 0, sizeof s_rs);
}

void np_resync_counts(uint32_t* resyncs, uint32_t* episodes, uint64_t* resim_ticks, uint32_t* desyncs) {
  *resyncs = s_rs.resyncs;
  *episodes = s_rs.episodes;
  *resim_ticks = s_rs.resim_ticks;
  *desyncs = s_rs.desyncs;
}

int np_resync_holds(void) { return s_rs.phase == kSending || s_rs.phase == kWaiting ? 1 : 0; }

int np_resync_failed(uint32_t* tick) {
  // A peer that leaves while the machines are being made equal leaves them
  // different: that is the end of the match for this seat too.
  if (s_rs.phase != kIdle && s_rs.phase != kFailed && np_peer_gone(kPeerTimeoutMs)) fail("a peer left");
  if (s_rs.phase != kFailed) return 0;
  if (tick) *tick = s_rs.tick;
  return 1;
}

void np_resync_step(void) {
  if (!g_np.session || !g_np_rollback) return;
  const uint64_t now = np_mono_ms();
  switch (s_rs.phase) {
    case kIdle: {
      uint32_t tick = 0;
      if (!snes_netplay_rb_peers_diverged(&tick)) return;
      s_rs.tick = tick;
      s_rs.since_ms = now;
      fprintf(stderr, "snes_netplay: peers diverged from tick %u \xE2\x80\x94 resynchronising from the host's state\n",
              tick);
      s_rs.phase = g_np.local_slot == 0 ? kSending : kWaiting;
      if (s_rs.phase == kSending) host_send();
      return;
    }
    case kSending:
      if (!s_rs.blob) host_send();
      if (s_rs.phase == kSending && now - s_rs.since_ms > kResyncTimeoutMs) fail("time-out");
      return;
    case kWaiting:
      if (now - s_rs.since_ms > kResyncTimeoutMs) fail("time-out");
      return;
    case kSettling:
      // Settled once the restarted driver ran a tick of its own.
      if (snes_netplay_rb_sim_tick() > 0) s_rs.phase = kIdle;
      return;
    default: return;
  }
}

void np_resync_take(int slot, const uint8_t* data, size_t size) {
  VornSession* s = g_np.session;
  if (g_np.local_slot == 0) {
    // The host's own state reached every guest.
    if (slot != 0 || s_rs.phase != kSending || !s_rs.blob) {
      vorn_session_state_finish(s, 0);
      return;
    }
    vorn_session_state_finish(s, 1);
    // Stand on exactly the state that was sent.
    const bool loaded = RtlRollbackLoadFromMemory(s_rs.blob, s_rs.size);
    const uint64_t bytes = s_rs.size;
    drop_blob();
    if (!loaded) {
      fail("host could not load its own state");
      return;
    }
    restart_on_state(bytes);
    return;
  }
  // Only the host's machine is the one to take, and only under rollback.
  if (slot != 0 || !g_np_rollback) {
    vorn_session_state_finish(s, 0);
    return;
  }
  const bool loaded = RtlRollbackLoadFromMemory(data, size);
  if (!loaded) {
    vorn_session_state_finish(s, 0);
    fail("invalid state");
    return;
  }
  if (s_rs.phase == kIdle) s_rs.tick = snes_netplay_rb_sim_tick();
  vorn_session_state_finish(s, 1);
  restart_on_state(size);
}

}  // extern "C"
