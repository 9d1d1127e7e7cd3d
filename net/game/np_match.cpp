// Match start and shutdown: seats and ports, the transport (plain UDP, the UDP
// hub, one ICE agent, or the lobby's per-guest ICE agents), STUN and TURN for
// ICE, the session with its three hooks, a guest's own save root, and the
// rollback driver with its fall-back to delay-sync; the shutdown undoes it in
// the reverse order. Also the soft exit every ending path of a match takes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/game/np_state.h"
#include "net/lobby/vorn_lobby.h"
#include "net/transport/ice_agent.h"
#include "net/transport/ice_host_check.h"
#include "net/transport/vorn_build_settings.h"
#include "net/transport/vorn_os.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snapshot.h"

namespace {

// Starts and ends a netplay match around the single global g_np. snes_netplay_start settles seats
// and transport before it changes g_np, then creates the session, connects it, fills in the match
// and starts rollback last, since the driver is bound to fields of g_np. While the match runs, the
// session calls host_sample_local for this player's input and host_publish with the inputs of all
// seats. snes_netplay_shutdown takes things down from the rollback driver to the save root and
// leaves g_np zeroed for the next start.
constexpr int kMaxSeats = VORN_SESSION_MAX_SLOTS;
// The same upper bound that snes_host_app_apply_launch accepts from the launch block.
constexpr int kMaxInputDelay = 20;
// 3478 is the registered port for STUN and TURN.
constexpr uint16_t kDefaultIcePort = 3478;
// With the wait below this bounds the sleeping at 50 x 10 ms, half a second, before the start goes
// on without lobby credentials.
constexpr int kCredentialTries = 50;
constexpr uint64_t kCredentialWaitMicros = 10000;
constexpr const char* kGuestSaveRoot = "saves/netplay";

const char* env_text(const char* name) {
  // An empty variable counts as unset, so callers need only one test.
  const char* v = getenv(name);
  return v && *v ? v : nullptr;
}

// A switch: set, not empty and not beginning with "0".
bool env_on(const char* name) {
  const char* v = env_text(name);
  return v && v[0] != '0';
}

uint16_t env_port(const char* name, uint16_t fallback) {
  const char* v = env_text(name);
  return v ? (uint16_t)strtoul(v, nullptr, 10) : fallback;
}

// The array size is deduced, so the copy always fits: longer text is cut, the result is terminated
// and null becomes an empty string.
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
  snprintf(out, N, "%s", text ? text : "");
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The single-agent ICE path's STUN and TURN servers, chosen from the built-in
// server, the lobby's credentials and the environment; the texts live in g_np
// for the whole match. 0 on success, else the start's result.
int configure_ice(VornIceConfig* ic, int local_slot, int spectator, int force_turn) {
  const char* env_turn_host = env_text("SNES_NET_TURN_HOST");
  const char* env_turn_user = env_text("SNES_NET_TURN_USER");
  const char* env_turn_pass = env_text("SNES_NET_TURN_PASS");
  const char* env_stun_host = env_text("SNES_NET_STUN_HOST");
  g_np.turn_configured = 0;
  g_np.stun_host[0] = g_np.turn_host[0] = g_np.turn_user[0] = g_np.turn_credential[0] = g_np.ice_bind[0] = 0;

  memset(ic, 0, sizeof *ic);
  // The lowest of three layers: the built-in server gives way to the lobby's, and that to the
  // environment's.
  ic->stun_host = VORN_DEFAULT_STUN_HOST;
  ic->stun_port = VORN_DEFAULT_STUN_PORT;
  ic->gather_at_start = local_slot == 0 && !spectator ? 1 : 0;

  VornIpv4Interface nics[8];
  const int found = vorn_ipv4_enumerate(nics, 8);
  if (found >= 1 && nics[0].address[0]) {
    // The address is copied because nics ends with this function while ic keeps a pointer.
    // g_np.ice_bind lasts for the match.
    copy_text(g_np.ice_bind, nics[0].address);
    ic->bind_address = g_np.ice_bind;
  }

  if (vorn_lobby_connected()) {
    vorn_lobby_request_turn_credentials();
    // The reply can only arrive while the lobby is pumped, so each round pumps and then sleeps.
    // Testing first means credentials already held cost no wait.
    for (int i = 0; i < kCredentialTries; i++) {
      const VornLobbyTurnCredentials* c = vorn_lobby_turn_credentials();
      if (c && c->valid) break;
      vorn_lobby_pump();
      vorn_os_sleep_micros(kCredentialWaitMicros);
    }
    // Asked again because the loop ends the same way on success and on running out of tries, and
    // the last pump may have brought the reply.
    const VornLobbyTurnCredentials* c = vorn_lobby_turn_credentials();
    if (c && c->valid) {
      if (c->stun_host[0]) {
        copy_text(g_np.stun_host, c->stun_host);
        ic->stun_host = g_np.stun_host;
        // A port of zero or below counts as not given and becomes 3478.
        ic->stun_port = c->stun_port > 0 ? (uint16_t)c->stun_port : kDefaultIcePort;
      }
      copy_text(g_np.turn_host, c->turn_host);
      copy_text(g_np.turn_user, c->user);
      copy_text(g_np.turn_credential, c->credential);
      ic->turn_port = c->turn_port > 0 ? (uint16_t)c->turn_port : kDefaultIcePort;
      g_np.turn_configured = 1;
    }
  }
  if (env_stun_host) {
    copy_text(g_np.stun_host, env_stun_host);
    ic->stun_host = g_np.stun_host;
    // Without SNES_NET_STUN_PORT the port chosen so far stays, whether it is the built-in one or
    // the lobby's.
    ic->stun_port = env_port("SNES_NET_STUN_PORT", ic->stun_port ? ic->stun_port : kDefaultIcePort);
  }
  // The three belong together: with only host and user set, the environment is ignored as a whole
  // and the lobby's TURN server, if any, stays.
  if (env_turn_host && env_turn_user && env_turn_pass) {
    copy_text(g_np.turn_host, env_turn_host);
    copy_text(g_np.turn_user, env_turn_user);
    copy_text(g_np.turn_credential, env_turn_pass);
    ic->turn_port = env_port("SNES_NET_TURN_PORT", kDefaultIcePort);
    g_np.turn_configured = 1;
  }
  // Until here ic has had no TURN pointers; they remain null in a STUN-only setup. They point into
  // g_np, so those texts must not be changed or cleared while the agent uses them.
  if (g_np.turn_configured) {
    ic->turn_host = g_np.turn_host;
    ic->turn_user = g_np.turn_user;
    ic->turn_pass = g_np.turn_credential;
  }
  // Records the built-in server's name too, so that g_np names the STUN server in use whichever
  // layer supplied it.
  if (!g_np.stun_host[0]) copy_text(g_np.stun_host, ic->stun_host);
  g_np.stun_port = ic->stun_port ? ic->stun_port : VORN_DEFAULT_STUN_PORT;
  g_np.turn_port = ic->turn_port;

  const char* stun = g_np.stun_host[0] ? g_np.stun_host : "(default)";
  const char* bind = ic->bind_address ? ic->bind_address : "(any)";
  // The TURN user name and credential are the server's short-lived secrets:
  // the line says only whether a user name is there.
  if (g_np.turn_configured) {
    fprintf(stderr, "snes_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n", stun, (unsigned)g_np.stun_port,
            g_np.turn_host, (unsigned)g_np.turn_port, g_np.turn_user[0] ? "(given)" : "(none)", bind);
  } else {
    fprintf(stderr,
            "snes_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s \xE2\x80\x94 remote NAT may hang after a few "
            "frames; configure Coturn on the lobby or SNES_NET_TURN_*\n",
            stun, (unsigned)g_np.stun_port, bind);
  }
  // Either this peer's environment or the room can demand relaying. A relay candidate can only
  // come from a TURN server, so without one the start is refused instead of producing an agent
  // with nothing to offer.
  if (env_on("SNES_NET_FORCE_TURN") || force_turn) {
    if (!g_np.turn_configured) {
      fprintf(stderr,
              "snes_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or "
              "SNES_NET_TURN_*)\n");
      return -4;
    }
    ic->force_relay = 1;
    fprintf(stderr,
            "snes_netplay: FORCE_TURN \xE2\x80\x94 ICE will use relay-only candidates (host match_caps / all peers)\n");
  }
  return 0;
}

// The lobby's per-guest ICE agents. 0, or the reason the session cannot use them.
const char* start_ice_hub(VornSession* s, int local_slot, int seats) {
  const char* reason = nullptr;
  if (local_slot == 0) {
    VornIceHubSeat taken[kMaxSeats];
    // Zeroed first so that entries the lobby does not fill hold null agents.
    memset(taken, 0, sizeof taken);
    const int n = vorn_lobby_ice_take_hub(taken, kMaxSeats);
    // The host needs exactly one agent per other seat: three seats need two. Fewer would leave a
    // guest unreachable, and more would not match the seating.
    if (n != seats - 1) {
      reason = "ice_hub: no connected agents to take";
    } else {
      VornSessionHubAgent agents[kMaxSeats];
      for (int i = 0; i < n; i++) agents[i] = VornSessionHubAgent{taken[i].slot, taken[i].agent};
      if (vorn_session_start_ice_hub_adopt(s, agents, n) != 0) reason = "ice_hub: the agents do not match the seated guests";
    }
    // Agents the session did not take are ours to end.
    if (reason)
      for (int i = 0; i < n && i < kMaxSeats; i++) vorn_host_ice_destroy_agent(taken[i].agent);
  } else {
    // A guest has a single link, to the host. Once taken from the lobby the agent belongs to this
    // function, so it must be destroyed if the session does not adopt it.
    VornIceAgent* agent = vorn_lobby_ice_take_guest_agent();
    if (!agent || vorn_session_adopt_ice_agent(s, agent) != 0) {
      if (agent) vorn_host_ice_destroy_agent(agent);
      reason = "ice_hub: no connected agent to the host";
    }
  }
  if (reason) {
    // The lobby's own explanation, where there is one, replaces the general text, as it knows why
    // the agents are absent.
    const char* lobby_reason = vorn_lobby_ice_launch_error();
    if (lobby_reason && *lobby_reason) reason = lobby_reason;
  }
  return reason;
}

// One line when a match ends: how much was played, how fast, and what the
// rollback driver had to redo.
void log_summary() {
  const uint64_t now = np_mono_ms();
  // The difference is unsigned, so a clock reading not past the start counts as 0 instead of
  // wrapping to an enormous duration.
  const uint64_t ms = now > g_np.session_start_ms ? now - g_np.session_start_ms : 0;
  uint32_t resyncs = 0, episodes = 0, desyncs = 0;
  uint64_t resim = 0;
  np_resync_counts(&resyncs, &episodes, &resim, &desyncs);
  // The driver's own counts are added to those of np_resync_counts, which is why this must run
  // before snes_netplay_rb_shutdown.
  if (g_np_rollback) {
    episodes += snes_netplay_rb_episode_count();
    resim += snes_netplay_rb_resim_ticks();
    desyncs += snes_netplay_rb_desync_count();
  }
  // Zero elapsed time gives a rate of 0 instead of a division by zero; 3600 frames in 60000 ms
  // give 60.0.
  fprintf(stderr,
          "snes_netplay: match summary mode=%s frames=%u seconds=%.1f frames_per_s=%.1f episodes=%u "
          "replayed_ticks=%llu desyncs=%u resyncs=%u\n",
          g_np_rollback ? "rollback" : "delay_sync", g_np.frames_finished, (double)ms / 1000.0,
          ms ? (double)g_np.frames_finished * 1000.0 / (double)ms : 0.0, episodes, (unsigned long long)resim, desyncs,
          resyncs);
}

// Passes the ICE agent's signals to the other peer through the lobby. It is installed only for the
// single-agent transport.
void host_on_signal(const VornIceSignal* signal, void*) {
  if (signal) vorn_lobby_send_signal((int)signal->type, signal->flag, signal->text);
}

void reset_diagnostics() {
  // Takes the start time that log_summary measures from; the other counters begin at zero.
  g_np.session_start_ms = np_mono_ms();
  g_np.pump_start_ms = g_np.pump_end_ms = g_np.pump_gap_ms = g_np.pump_gap_max_ms = 0;
  g_np.last_slow_pump_gap_ms = g_np.pump_duration_ms = g_np.pump_duration_max_ms = 0;
  g_np.slow_op_ms = g_np.slow_op_max_ms = 0;
  g_np.gap_logged_ms = g_np.duration_logged_ms = g_np.slow_op_logged_ms = 0;
  g_np.log_flags = 0;
  g_np.pumped = 0;
  g_np.slow_op_name[0] = g_np.slow_op_max_name[0] = 0;
}

}  // namespace

extern "C" {

// ---- Session hooks ----

void host_sample_local(uint32_t tick, VornInputRecord* out, void*) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->tick = tick;
  // Four bytes travel per tick: two for the pad, low byte first, and two sync bytes from the game.
  // host_publish unpacks the same layout, so both must change together.
  out->length = 4;
  // Only the low 12 bits, the SNES pad's buttons, are sent. If nothing is staged the tick carries
  // released buttons, not an old pad.
  const uint16_t pad = g_np.staged ? (uint16_t)(g_np.staged_pad & 0x0FFF) : 0;
  out->data[0] = (uint8_t)(pad & 0xFF);
  out->data[1] = (uint8_t)(pad >> 8);
  // Without the game's hook the two sync bytes stay zero from the memset above.
  if (g_capture_sync_bytes) g_capture_sync_bytes(&out->data[2]);
  out->valid = 1;
}

void host_publish(uint32_t, const VornInputRecord* rows, uint8_t count, void*) {
  // Cleared first so that sync bytes from an earlier tick are not taken for this one's when seat 0
  // has no usable row.
  g_np.host_sync_valid = 0;
  if (!rows || count == 0) {
    memset(g_np.published_pads, 0, sizeof g_np.published_pads);
    return;
  }
  const int n = count < 8 ? count : 8;
  for (int slot = 0; slot < n; slot++) {
    const VornInputRecord& r = rows[slot];
    // Rebuilds what host_sample_local split: bytes 0x12 and 0x08 give 0x0812. A missing or too
    // short row counts as released buttons.
    const uint16_t pad = r.valid && r.length >= 2 ? (uint16_t)((r.data[0] | r.data[1] << 8) & 0x0FFF) : 0;
    g_np.published_pads[slot] = pad;
    // Pads 1 and 2 travel in the frame's input word; the others go to the machine.
    if (slot >= 2) RtlSetPadState(slot, pad);
  }
  // Seat 0 is the host, and its sync bytes are the ones every peer takes over, so that all
  // machines work from the same values. A record of only two bytes has a pad but no sync bytes.
  if (rows[0].valid && rows[0].length >= 4) {
    g_np.host_sync_bytes[0] = rows[0].data[2];
    g_np.host_sync_bytes[1] = rows[0].data[3];
    g_np.host_sync_valid = 1;
  }
}

void np_rollback_try_start(void) {
  // Set to 0 up front, so each early way out leaves the match in delay-sync.
  g_np_rollback = 0;
  if (!snes_netplay_rb_enabled()) return;
  // The driver gets the addresses of fields in g_np, not copies, so those must be filled before
  // this runs and the driver unbound before they are cleared.
  const SnesRbBinding binding = {&g_np.session, &g_np.local_slot, &g_np.slot_count, &g_np.input_delay,
                                 &g_np.prediction, 0, np_rb_publish, np_rb_apply_sync};
  snes_netplay_rb_bind(&binding);
  if (snes_netplay_rb_start()) {
    g_np_rollback = 1;
    return;
  }
  fprintf(stderr,
          "snes_netplay: rollback host failed to start \xE2\x80\x94 falling back to delay-sync for this session\n");
  // Takes the binding away again, so the failed driver keeps no pointers into g_np while
  // delay-sync runs.
  snes_netplay_rb_bind(nullptr);
}

// ---- Start ----

int snes_netplay_start(const SnesNetplayConfig* config) {
  // Returns 0 on success. -1 is an unusable configuration, -2 a session that could not be created,
  // -3 a failed LAN or ICE hub start, -4 ICE that is unavailable or refused, and -5 a spectator in
  // a peer-to-peer match.
  if (!config || !config->enabled) return -1;
  // A match still running is ended properly first; the memset further down would lose its session
  // and its saved-root mark.
  if (g_np.session) snes_netplay_shutdown();
  snes_netplay_connect_wait_reset();
  snes_netplay_rb_set_default(config->rollback);

  // Seats, and the ports that must reach them.
  const int seats = config->slots <= 2 ? 2 : (config->slots > kMaxSeats ? kMaxSeats : config->slots);
  // Two players need no more than the console's two ports. From three seats on, the inputs of the
  // further pads would not reach the game without a multitap, so the start is refused before
  // anything is changed.
  if (seats >= 3) {
    const int ports = RtlPlayerCount();
    if (ports < seats) {
      fprintf(stderr,
              "snes_netplay: %d seats requested but the port configuration reaches only %d \xE2\x80\x94 enable a "
              "multitap (SNES_MULTITAP / RtlSetMultitap) on every peer\n",
              seats, ports);
      return -1;
    }
  }
  const int spectator = config->spectator ? 1 : 0;
  int local_slot = 0, relay_slot = 0;
  if (spectator) {
    // The slot must fit the byte it is sent in and lie past the players' seats: with 2 seats, slot
    // 2 is accepted and slot 1 refused.
    if (config->relay_slot < 1 || config->relay_slot > 255 || config->relay_slot < seats) {
      fprintf(stderr, "snes_netplay: spectator without a usable relay slot (%d, seats=%d) \xE2\x80\x94 refusing to start\n",
              config->relay_slot, seats);
      return -1;
    }
    // One past the last seat, so the observer matches no player's row and is also treated as a
    // guest below.
    local_slot = seats;  // an observer
    relay_slot = config->relay_slot;
  } else {
    // Out-of-range slots are pulled to the nearest seat: slot 5 in a two-seat match becomes 1.
    local_slot = clamp(config->slot, 0, seats - 1);
  }
  const int delay = clamp(config->input_delay, 0, kMaxInputDelay);
  const uint32_t session_id = config->session_id ? config->session_id : 1;

  // The transport, decided before the session exists.
  const bool own_transport = config->transport == 2 || config->force_input_relay || config->lan_hub || config->ice_hub;
  bool single_ice = false;
  if (!own_transport) {
    // Outside a lobby the match falls through to the plain UDP branch, unless ICE was asked for by
    // name: its signals travel through the lobby.
    if (!vorn_lobby_connected() || !vorn_lobby_in_lobby()) {
      if (config->transport == 1) {
        fprintf(stderr, "snes_netplay: ICE requested but Ostrel lobby not connected\n");
        return -4;
      }
    } else if (spectator) {
      fprintf(stderr,
              "snes_netplay: spectating needs the lobby server's UDP input relay, but this match was launched "
              "peer-to-peer (no relay_endpoint) \xE2\x80\x94 refusing to start rather than showing a black screen\n");
      return -5;
    } else if (seats >= 3) {
      // One agent links this peer to one other: a room of three or more needs
      // the lobby's per-guest agents.
      fprintf(stderr,
              "snes_netplay: %d seats need the lobby's ICE hub; one ICE agent serves only one peer \xE2\x80\x94 "
              "refusing to start\n",
              seats);
      return -4;
    } else {
      single_ice = true;
    }
  }

  // The count of matches is the one value carried across the clearing of g_np.
  const uint32_t match_count = g_np.match_count;
  // Freed before the memset, which would erase the only pointer to it here.
  free(g_np.pause_blob);
  memset(&g_np, 0, sizeof g_np);
  np_resync_reset();

  VornSessionConfig sc;
  memset(&sc, 0, sizeof sc);
  sc.slot_count = (uint8_t)seats;
  sc.local_slot = (uint8_t)local_slot;
  sc.observer_relay_slot = (uint8_t)relay_slot;
  sc.input_delay = (uint8_t)delay;
  sc.resend_depth = VORN_SESSION_DEFAULT_RESEND_DEPTH;
  sc.session_id = session_id;
  sc.magic = VORN_PROTO_MAGIC;
  sc.expected_mask = 0;
  VornSessionHooks hooks;
  memset(&hooks, 0, sizeof hooks);
  hooks.sample_local = host_sample_local;
  hooks.publish = host_publish;
  // The other transports exchange no signals through this hook, so it stays null for them.
  hooks.on_signal = single_ice ? host_on_signal : nullptr;
  hooks.user = &g_np;
  VornSession* s = vorn_session_create(&sc, &hooks);
  // g_np.session is still null at this point. It is set only after the transport is up, so until
  // then each failing branch has to destroy s itself; snes_netplay_shutdown would not find it.
  if (!s) return -2;
  reset_diagnostics();

  if (single_ice) {
    VornIceConfig ic;
    // Must follow the clearing of g_np, because the server texts are written there and ic points
    // to them.
    const int refused = configure_ice(&ic, local_slot, spectator, config->force_turn);
    if (refused != 0) {
      vorn_session_destroy(s);
      return refused;
    }
    if (vorn_session_start_ice(s, &ic) != 0) {
      fprintf(stderr, "snes_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
      vorn_session_destroy(s);
      return -4;
    }
  } else if (config->ice_hub) {
    if (const char* reason = start_ice_hub(s, local_slot, seats)) {
      fprintf(stderr, "snes_netplay: %s (slot %u of %u)\n", reason, (unsigned)local_slot, (unsigned)seats);
      vorn_session_destroy(s);
      return -3;
    }
  } else {
    // The hub is for a host with at least two guests and no fixed peer. A two-seat match marked
    // lan_hub still uses the plain link.
    const bool hub = config->lan_hub && local_slot == 0 && seats >= 3 && !config->peer[0];
    const int r = hub ? vorn_session_start_lan_hub(s, config->bind) : vorn_session_start_lan(s, config->bind, config->peer);
    if (r != 0) {
      vorn_session_destroy(s);
      return -3;
    }
  }

  // The match exists.
  g_np.session = s;
  g_np.active = 1;
  g_np.slot_count = seats;
  g_np.local_slot = local_slot;
  g_np.spectator = spectator;
  // The -1 that np_host.cpp uses for "no choice" ends up as player 0 here.
  g_np.input_player = config->input_player == 1 ? 1 : 0;
  g_np.ice = single_ice ? 1 : 0;
  g_np.ice_hub = config->ice_hub ? 1 : 0;
  g_np.input_delay = delay;
  // Zero is kept as it is, not raised; other values are held within 2 to 32, so 1 becomes 2 and 40
  // becomes 32.
  g_np.prediction = config->prediction == 0 ? 0 : clamp(config->prediction, 2, 32);
  g_np.force_input_relay = config->force_input_relay ? 1 : 0;
  g_np.session_id = session_id;
  g_np.is_host = local_slot == 0 ? 1 : 0;
  copy_text(g_np.bind_text, config->bind);
  copy_text(g_np.peer_text, config->peer);
  if (single_ice && vorn_lobby_connected() && vorn_lobby_in_lobby()) {
    copy_text(g_np.match_kind, "hosted_lobby");
    const char* url = vorn_lobby_url();
    copy_text(g_np.lobby_url, url && *url ? url : snes_lobby_default_url());
    const VornLobbyJoinInfo* join = vorn_lobby_join_info();
    if (join && join->lobby_id[0]) copy_text(g_np.lobby_id, join->lobby_id);
    // In a lobby the host role comes from the room and replaces the guess made from the seat
    // number.
    g_np.is_host = vorn_lobby_is_host() ? 1 : 0;
  } else {
    copy_text(g_np.match_kind, "direct_ip");
  }
  g_np.match_count = match_count + 1;
  snes_netplay_diag_reset();

  if (spectator)
    fprintf(stderr, "snes_netplay: SPECTATING - simulating %d seat(s) from the wire, relay slot %u, contributing no input\n",
            seats, (unsigned)relay_slot);

  // A guest's battery save during the match is the host's: it lives apart
  // from the player's own.
  if (local_slot != 0) {
    // Applies to spectators too, as their slot is never 0. The mark set below is what makes
    // snes_netplay_shutdown bring the personal save back.
    RtlSetSaveRoot(kGuestSaveRoot);
    RtlEnsureSaveDir();
    g_np.guest_save_root = 1;
    fprintf(stderr, "snes_netplay: guest save root -> %s\n", RtlSaveRoot());
  } else {
    RtlSetSaveRoot(nullptr);
    g_np.guest_save_root = 0;
  }

  RtlNetplayAudioReset();
  // Comes after the session, seat, delay and prediction are in g_np, because the binding points at
  // them. A failure here does not fail the start.
  np_rollback_try_start();
  fprintf(stderr,
          "snes_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u force_input_relay=%d "
          "bind=%s peer=%s\n",
          snes_netplay_transport_name(), local_slot, g_np.input_player, session_id, (unsigned)delay,
          g_np.force_input_relay, config->bind, single_ice ? "(ice)" : config->peer);
  return 0;
}

// ---- Shutdown ----

void snes_netplay_shutdown(void) {
  // First, while both the rollback counts and g_np still hold the match.
  if (g_np.active) log_summary();
  // The driver is stopped and unbound before the session goes, since its binding leads to that
  // session.
  snes_netplay_rb_shutdown();
  snes_netplay_rb_bind(nullptr);
  g_np_rollback = 0;
  snes_netplay_diag_reset();
  if (g_np.session) {
    // The goodbye needs a live session, so it precedes the destroy.
    vorn_session_send_bye(g_np.session);
    vorn_session_destroy(g_np.session);
    g_np.session = nullptr;
  }
  if (g_np.guest_save_root) {
    // The match's battery save stays in the match's folder; the player's own
    // comes back.
    RtlWriteSram();
    RtlSetSaveRoot(nullptr);
    // Wiped between switching the root and reading, so that no byte of the host's save remains if
    // the player has no battery file of their own to load.
    if (g_sram && g_sram_size) memset(g_sram, 0, g_sram_size);
    RtlReadSram();
    fprintf(stderr, "snes_netplay: guest restored personal save root -> %s\n", RtlSaveRoot());
  }
  free(g_np.pause_blob);
  // Also clears the session pointer and active flag, so a second shutdown finds nothing left to
  // end.
  memset(&g_np, 0, sizeof g_np);
  np_resync_reset();
  g_connect_wait_started_ms = 0;
}

// ---- Soft exit ----

void snes_netplay_soft_exit_to_lobby(const char* reason, int from_lobby) {
  // The match ends whether or not it came from a lobby; from_lobby only decides if the program is
  // then asked to return there.
  snes_netplay_shutdown();
  if (!from_lobby) return;
  fprintf(stderr, "snes_netplay: ended (%s) \xE2\x80\x94 returning to lobby\n", reason && *reason ? reason : "?");
  snes_netplay_request_return_to_lobby();
}

}  // extern "C"
