// The frame barrier: once per iteration of the frame loop it decides whether
// the next frame runs now, and whether the match must end (a refusal, a
// drained rollback, machines that differ for good, a lost peer, a connect
// time-out, a quit). Under delay-sync it carries the starvation latch: after a
// run of failed admissions the match waits until the remote side is far
// enough ahead again, and may then run a burst of catch-up frames.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/game/np_state.h"

SnesStarvation g_starv;

namespace {

constexpr uint32_t kDefaultPeerTimeoutMs = 1500;
constexpr uint32_t kStarvationFreeTicks = 59;  // the start of a match fills the input buffer first
constexpr int kStarvationSettingMax = 64;

uint8_t s_desync_logged = 0;
uint8_t s_wait_logged = 0;
uint8_t s_ice_fail_logged = 0;

// A starvation or catch-up setting: a whole decimal number from 0 to 64,
// read at every use; anything else is the fallback.
int setting(const char* name, int fallback) {
  const char* v = getenv(name);
  if (!v || !*v) return fallback;
  int n = 0;
  for (const char* p = v; *p; p++) {
    if (*p < '0' || *p > '9') return fallback;
    n = n * 10 + (*p - '0');
    if (n > kStarvationSettingMax) return fallback;
  }
  return n;
}

void clear_latches() {
  snes_netplay_connect_wait_reset();
  s_desync_logged = 0;
  s_wait_logged = 0;
}

// Every way out of a match.
void end_match(const char* reason, int from_lobby, int* running) {
  memset(&g_starv, 0, sizeof g_starv);
  snes_netplay_soft_exit_to_lobby(reason, from_lobby);
  clear_latches();
  if (running) *running = 0;
}

bool refusal_fires(int from_lobby, int* running) {
  if (!snes_netplay_return_to_lobby_requested()) return false;
  const char* reason = snes_netplay_refusal();
  if (!reason || !*reason) reason = "refused";
  fprintf(stderr, "snes_netplay: match refused (%s) at sim=%u \xE2\x80\x94 leaving the match%s\n", reason,
          snes_netplay_sim_tick(), from_lobby ? "; returning both players to the lobby" : "");
  // The reason may live in the driver the soft exit stops.
  char kept[96];
  snprintf(kept, sizeof kept, "%s", reason);
  if (from_lobby) snes_host_lobby_set_runtime_error(kept);
  end_match(kept, from_lobby, running);
  return true;
}

bool runway_ok() {
  const int delay = snes_netplay_input_delay();
  return snes_netplay_remote_lead() >= setting("SNES_NET_STARVATION_EXIT_HR_LEAD", 0) + (delay > 0 ? delay : 0);
}

int starvation_admission(int enter) {
  if (!snes_netplay_poll_admit()) {
    g_starv.just_cleared = 0;
    if (snes_netplay_state_barrier()) {
      g_starv.fail_streak = 0;
      return 0;
    }
    if (++g_starv.fail_streak < enter) return 0;
    g_starv.latched = 1;
    g_starv.fail_streak = 0;
    if (!g_starv.latch_logged) {
      fprintf(stderr, "snes_netplay: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n",
              snes_netplay_sim_tick(), snes_netplay_remote_lead(), snes_netplay_input_delay(), enter);
      g_starv.latch_logged = 1;
    }
    return 0;
  }
  g_starv.fail_streak = 0;
  if (!g_starv.just_cleared) return 1;
  g_starv.just_cleared = 0;
  const int burst = setting("SNES_NET_STARVATION_RECOVERY_BURST", -1);
  const uint32_t sim = snes_netplay_sim_tick();
  const int lead = snes_netplay_remote_lead(), delay = snes_netplay_input_delay();
  if (burst > 0) {
    g_starv.burst = burst;
    g_starv.burst_active = 1;
    fprintf(stderr, "snes_netplay: delay_sync_starvation cleared sim=%u lead=%d D=%d \xE2\x80\x94 recovery burst %d\n", sim,
            lead, delay, burst);
  } else {
    g_starv.burst = 0;
    g_starv.burst_active = 0;
    fprintf(stderr,
            "snes_netplay: delay_sync_starvation cleared sim=%u lead=%d D=%d \xE2\x80\x94 resume 1:1 (rebuild input "
            "buffer)\n",
            sim, lead, delay);
  }
  return 1;
}

}  // namespace

extern "C" {

int snes_host_barrier_admit(int from_lobby, int* running, const SnesHostBarrierIo* io) {
  if (!snes_netplay_active()) {
    memset(&g_starv, 0, sizeof g_starv);
    return 0;
  }
  if (!io || !io->sample_local) return 0;
  const uint32_t timeout = io->peer_timeout_ms ? io->peer_timeout_ms : kDefaultPeerTimeoutMs;

  if (refusal_fires(from_lobby, running)) return 0;
  if (snes_netplay_rollback_active() && snes_netplay_peer_disconnected(timeout)) {
    // Let the driver see the loss before the match is judged.
    (void)snes_netplay_poll_admit();
    if (refusal_fires(from_lobby, running)) return 0;
  }
  if (snes_netplay_quiesced()) {
    fprintf(stderr, "snes_netplay: rollback drained \xE2\x80\x94 exiting\n");
    end_match("quiesced", from_lobby, running);
    return 0;
  }
  uint32_t differ_tick = 0;
  if (np_resync_failed(&differ_tick)) {
    fprintf(stderr, "netplay: the games differ from tick %u; the match ends\n", differ_tick);
    end_match("desync", from_lobby, running);
    return 0;
  }
  if (snes_netplay_peer_disconnected(timeout)) {
    snes_netplay_log_peer_disconnect(timeout);
    end_match("peer_disconnect", from_lobby, running);
    s_ice_fail_logged = 0;
    return 0;
  }
  if (io->connect_timeout_ms != 0 && !snes_netplay_is_running()) {
    if (!s_wait_logged) {
      fprintf(stderr, "snes_netplay: waiting for peer transport=%s timeout=%ums\n", snes_netplay_transport_name(),
              io->connect_timeout_ms);
      s_wait_logged = 1;
    }
    if (!s_ice_fail_logged && snes_netplay_ice_failed()) {
      fprintf(stderr,
              "snes_netplay: ICE FAILED while waiting for peer \xE2\x80\x94 STUN/TURN path unusable (check Coturn / "
              "firewall)\n");
      s_ice_fail_logged = 1;
    }
    // A guest that could not connect refused the launch and said so: waiting
    // out the budget for it would only keep this player from the room.
    const char* refused = from_lobby ? vorn_lobby_launch_refusal() : nullptr;
    if (refused && refused[0]) {
      fprintf(stderr, "snes_netplay: %s \xE2\x80\x94 returning to the lobby\n", refused);
      snes_host_lobby_set_runtime_error("ice_not_connected");
      end_match("peer_refused_launch", from_lobby, running);
      s_ice_fail_logged = 0;
      return 0;
    }
    if (snes_netplay_connect_timed_out(io->connect_timeout_ms)) {
      if (io->on_connect_timeout) io->on_connect_timeout(io->user);
      end_match("connect_timeout", from_lobby, running);
      s_ice_fail_logged = 0;
      return 0;
    }
  } else {
    s_wait_logged = 0;
    s_ice_fail_logged = 0;
  }

  int quit = 0;
  uint32_t tick = 0, local = 0, remote = 0;
  if (snes_netplay_input_desync(&tick, &local, &remote)) {
    if (!s_desync_logged) {
      fprintf(stderr, "snes_netplay: INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 stalled\n", tick, local,
              remote);
      s_desync_logged = 1;
    }
    if (io->poll_quit) io->poll_quit(io->user, &quit);
    if (quit == 0) return 0;
  } else {
    s_desync_logged = 0;
    snes_netplay_stage_local(io->sample_local(io->user));
    if (io->poll_quit) io->poll_quit(io->user, &quit);
    if (quit == 0) {
      if (g_starv.burst_active) {
        // A recovery burst is offered to one catch-up budget only.
        g_starv.burst = 0;
        g_starv.burst_active = 0;
      }
      if (snes_netplay_rollback_active()) {
        const int admitted = snes_netplay_poll_admit();
        return refusal_fires(from_lobby, running) ? 0 : admitted;
      }
      const int enter = setting("SNES_NET_STARVATION_ENTER_FRAMES", 4);
      const int exit_count = setting("SNES_NET_STARVATION_EXIT_FRAMES", 3);
      if (snes_netplay_sim_tick() <= kStarvationFreeTicks) return snes_netplay_poll_admit() ? 1 : 0;
      if (g_starv.latched) {
        snes_netplay_pump();
        if (snes_netplay_state_barrier()) {
          g_starv.latched = g_starv.fail_streak = g_starv.exit_streak = 0;
          g_starv.latch_logged = g_starv.just_cleared = 0;
          return 0;
        }
        if (!runway_ok()) {
          g_starv.exit_streak = 0;
          return 0;
        }
        if (++g_starv.exit_streak < exit_count) return 0;
        g_starv.latched = 0;
        g_starv.exit_streak = 0;
        g_starv.latch_logged = 0;
        g_starv.just_cleared = 1;
      }
      return starvation_admission(enter) ? 1 : 0;
    }
  }
  end_match(quit == 2 ? "sdl_quit" : "escape", from_lobby, running);
  return 0;
}

int snes_host_catchup_budget(void) {
  if (!snes_netplay_active() || snes_netplay_rollback_active()) return 0;
  const int cap = setting("SNES_NET_CATCHUP_CAP", 0);
  if (cap == 0 && g_starv.burst <= 0) return 0;
  const int delay = snes_netplay_input_delay();
  int budget = snes_netplay_remote_lead() - (delay > 0 ? delay : 0);
  if (g_starv.burst > budget) budget = g_starv.burst;
  if (budget < 0) budget = 0;
  if (budget > cap) budget = cap;
  return budget;
}

}  // extern "C"
