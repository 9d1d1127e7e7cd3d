// The netplay host bridge: its state, initialisation and shutdown, leaving a
// room, the LAN lobby file's path, the rematch with the Direct IP re-listen of
// a LAN host and the re-join of a LAN guest, the soft return to the lobby, and
// the self-test that drives the table as the launcher would.
#include <stdio.h>
#include <string.h>

#include "net/lobby/netplay_bridge_internal.h"
#include "net/lobby/vorn_account.h"
#include "net/lobby/vorn_lobby.h"
#include "net/transport/ice_host_check.h"
#include "net/transport/vorn_os.h"

// Holds the state that the LAN, Direct IP and online sides of the bridge share, and carries it
// from init through a room and a match to the rematch. Init has to succeed before the callback
// table is handed out. Leaving a room tells the other side first, then closes the transports and
// wipes the room record. The rematch call only starts a re-listen or a re-join; the two step
// functions carry it on, one try or poll per call, until it succeeds or is given up. All waiting
// is measured on the monotonic clock.
RecompNetplayHostConfig g_h;
uint8_t g_inited;
int32_t g_session_variant;
const RecompNetplayModOps* g_mods;
uint8_t g_hosting_lan, g_joined_lan, g_joined_direct;
VornLanRoom g_lan_room;
RecompLauncherCNetplayLaunch g_lan_launch;
// Address, password and local bind of the Direct IP join outlive the match, because the rematch
// joins again with them. An empty address means there is no host to go back to.
char g_direct_peer_endpoint[64];
char g_direct_password[64];
char g_direct_bind[64];
uint8_t g_direct_rejoin;
uint64_t g_direct_rejoin_deadline_ms;
uint8_t g_direct_reopen;
// 0 means that no re-listen has failed yet: the next try is due at once and its failure is logged.
// After a failure it holds the time of the next try, and further failures stay silent.
uint64_t g_direct_reopen_next_ms;
int32_t g_lan_session_last;
char g_lobby_url[256];
char g_resume_endpoint[64];
char g_runtime_error[64];
char g_external_ip[16];
int32_t g_local_address_count;
int32_t g_lobby_input_delay = 6, g_lobby_rollback = 1, g_lobby_input_prediction, g_lobby_force_turn,
        g_lobby_force_input_relay, g_lobby_max_slots = 2;
VornLanDirectHost* g_direct_host;
VornLanDirectGuest* g_direct_guest;
VornLanBeacon* g_beacon_pub;
VornLanBeacon* g_beacon_listen;
VornLanBeaconRoom g_beacon_last;
uint8_t g_lan_start_seen;
int32_t g_lan_guest_rtt_ms = -1;
int32_t g_lan_swap_incoming, g_lan_swap_outgoing;
VornLobbyChatLine g_lan_chat[kLanChatLines];
int32_t g_lan_chat_head, g_lan_chat_count, g_lan_chat_seq;
int32_t g_list_scope;
char g_published_set[1024];
char g_adopted_set[512];

namespace {

// Holds the resolved LAN file path once the resolver has succeeded; empty means not resolved yet.
char s_lan_path[1024];

void copy_text(char* dst, size_t cap, const char* src) { snprintf(dst, cap, "%s", src ? src : ""); }

// Only a leading '/' makes a path absolute here: a "C:" or '\' text is an
// ordinary relative name on this platform.
bool path_is_absolute(const char* path) { return path && path[0] == '/'; }

// The lobby's transfer hooks speak in void blobs and fixed capacities; the
// game's table takes its capacities and its user pointer explicitly.
int export_hook(const char* id, const char* version, void** blob, uint32_t* length, char* sha256_hex, char* error,
                void*) {
  if (!g_mods || !g_mods->export_package) return 0;
  uint8_t* bytes = nullptr;
  // The table reports a signed size while the lobby wants an unsigned one, so a negative size is
  // passed on as 0 instead of wrapping to a huge length.
  int32_t size = 0;
  // The capacities are a contract with the lobby's buffers: 65 bytes for the 64 hex digits of a
  // SHA-256 and its terminating zero, and 192 for the error text.
  int ok = g_mods->export_package(id, version, &bytes, &size, sha256_hex, 65, error, 192, g_mods->user);
  if (blob) *blob = bytes;
  if (length) *length = size > 0 ? (uint32_t)size : 0;
  return ok;
}

// The blob was made by the game's table, so it goes back to that table and not to this module's
// own allocator.
void free_hook(void* blob) {
  if (g_mods && g_mods->free_blob) g_mods->free_blob((uint8_t*)blob);
}

int install_hook(const void* blob, uint32_t length, const char* sha256_hex, const char* want_id,
                 const char* want_version, char* mod_id, char* version, char* error, void*) {
  if (!g_mods || !g_mods->install) return 0;
  // The caller's buffers must hold at least 96 bytes for the mod id, 32 for the version and 192
  // for the error, since the hook's signature carries no sizes.
  return g_mods->install((const uint8_t*)blob, length, sha256_hex, want_id, want_version, mod_id, 96, version, 32,
                         error, 192, g_mods->user);
}

// An empty peer endpoint also keeps a later rematch from re-joining the room just left. The
// password and the bind stay, but are not used without it.
void zero_lan_state_after_drop(void) {
  g_direct_peer_endpoint[0] = 0;
  memset(&g_lan_room, 0, sizeof g_lan_room);
  memset(&g_lan_launch, 0, sizeof g_lan_launch);
}

void auto_log(const char* role, const char* stage) {
  const char* err = g_callbacks.cb_last_error ? g_callbacks.cb_last_error(nullptr) : "";
  fprintf(stderr, "[netplay selftest] role=%s stage=%s members=%d ready=%d in_lobby=%d error=%s\n", role, stage,
          vorn_lobby_member_count(), vorn_lobby_all_ready(), vorn_lobby_in_lobby(), err ? err : "");
}

constexpr uint64_t kAutoIceWaitMs = 20000;
constexpr uint64_t kAutoStartRetryMs = 2000;

// True while the self-test's host should hold its start: the room's launch
// takes the checker's ICE agents, some seated guest's agent is not connected
// yet, and everyone has been ready for less than the bounded wait.
bool ice_launch_waits(uint64_t ready_ms) {
  // A ready time of 0 means the room has not been all ready yet, so there is no wait to measure.
  if (!ready_ms || !g_callbacks.cb_relay_via_ice_get || !g_callbacks.cb_relay_via_ice_get(nullptr)) return false;
  // With everyone ready at 5000 ms the hold ends at 25000 ms, connected or not.
  if (bridge_now_ms() - ready_ms >= kAutoIceWaitMs) return false;
  VornHostIceStatus ice;
  if (!vorn_lobby_host_ice_status(&ice)) return false;
  // No rows counts as waiting, since no guest is being connected yet. One of two completed still
  // waits; two of two does not.
  return ice.rows == 0 || ice.completed < ice.rows;
}

// The server's last launch was refused here: a guest's agent was not connected.
bool ice_launch_refused() {
  const char* err = g_callbacks.cb_last_error ? g_callbacks.cb_last_error(nullptr) : "";
  return err && strcmp(err, "ice_not_connected") == 0;
}

}  // namespace

uint64_t bridge_now_ms(void) { return vorn_os_monotonic_ms(); }

// Init refuses an empty title, so the fallback serves only calls made before it.
const char* bridge_title(void) { return g_h.title && g_h.title[0] ? g_h.title : "Game"; }
const char* bridge_version(void) { return g_h.version && g_h.version[0] ? g_h.version : "0.0.0"; }

// The online count goes before max_players, and 2 stands in when neither is set. The result is
// held to 2..8: a max_players of 1 gives 2, and 12 gives 8.
int bridge_online_cap(void) {
  int c = g_h.max_online_slots > 0 ? g_h.max_online_slots : g_h.max_players >= 1 ? g_h.max_players : 2;
  if (c < 3) c = 2;
  return c > 8 ? 8 : c;
}

const char* lan_path(void) {
  const char* name = g_h.lan_lobby_file && g_h.lan_lobby_file[0] ? g_h.lan_lobby_file : VORN_LAN_LOBBY_FILE_NAME;
  if (path_is_absolute(name)) return name;
  // The first path resolved is returned from then on; the resolver is asked again only while it
  // has failed or left the buffer empty.
  if (s_lan_path[0]) return s_lan_path;
  if (g_h.resolve_path && g_h.resolve_path(g_h.user, name, s_lan_path, (int)sizeof s_lan_path) != 0) {
    s_lan_path[sizeof s_lan_path - 1] = 0;
    if (s_lan_path[0]) return s_lan_path;
  }
  // A failed resolver may have left part of a path behind. Without this the next call would take
  // it for the cached path; the plain name is used meanwhile.
  s_lan_path[0] = 0;
  return name;
}

void bridge_lan_path_reset_for_tests(void) { s_lan_path[0] = 0; }

// The role flags and the room record stay, so a caller that ends the room has to clear them
// itself. The listening beacon stays open too; shutdown closes that one.
void reset_lan_transports(void) {
  vorn_lan_direct_host_close(&g_direct_host);
  vorn_lan_direct_guest_close(&g_direct_guest);
  vorn_lan_beacon_close(&g_beacon_pub);
  memset(&g_beacon_last, 0, sizeof g_beacon_last);
  g_lan_swap_incoming = g_lan_swap_outgoing = 0;
}

// The room's chat lasts as long as the room: a match closes the transports and
// the rematch opens them again, the chat said before it stays.
void clear_lan_chat(void) { g_lan_chat_head = g_lan_chat_count = 0; }

// Ends the guest's side only: g_hosting_lan and the online lobby are left as they are.
void drop_lan_room(void) {
  // The host can be told only while the guest handle is open, so this comes before the transports
  // are closed.
  if (g_joined_direct && g_direct_guest) vorn_lan_direct_guest_leave(g_direct_guest);
  reset_lan_transports();
  clear_lan_chat();
  g_joined_lan = g_joined_direct = 0;
  g_direct_rejoin = 0;
  g_lan_guest_rtt_ms = -1;
  zero_lan_state_after_drop();
}

// A guest on the direct link is told through the host handle, and the lobby file is written in
// either case. The result speaks for the file alone.
int publish_lan_room(void) {
  if (g_direct_host) {
    vorn_lan_direct_host_notify_room(g_direct_host, &g_lan_room);
    vorn_lan_direct_host_notify_caps(g_direct_host, &g_lan_room);
  }
  return vorn_lan_lobby_publish(lan_path(), &g_lan_room) == 0 ? 1 : 0;
}

void direct_reopen_step(void) {
  if (!g_direct_reopen) return;
  // Nothing to reopen: the room is no longer hosted, a listener is already up, or there is no
  // endpoint to take the port from.
  if (!g_hosting_lan || g_direct_host || !g_lan_room.host_endpoint[0]) {
    g_direct_reopen = 0;
    return;
  }
  if (bridge_now_ms() < g_direct_reopen_next_ms) return;
  const char* colon = strrchr(g_lan_room.host_endpoint, ':');
  char listen[80];
  // Only the port of the room's endpoint is used, and the listener opens on all interfaces. An
  // endpoint without a colon falls back to port 7777.
  snprintf(listen, sizeof listen, "0.0.0.0:%s", colon ? colon + 1 : "7777");
  if (vorn_lan_direct_host_open(&g_direct_host, listen, &g_lan_room) != 0) {
    if (g_direct_reopen_next_ms == 0)
      fprintf(stderr, "vurida_zazplay: LAN rematch: Direct IP re-listen on %s failed (port still held?) -- retrying\n",
              listen);
    g_direct_reopen_next_ms = bridge_now_ms() + kReopenRetryMs;
    return;
  }
  g_direct_reopen = 0;
  g_direct_reopen_next_ms = 0;
  // Published only after the listener is up, so the notices reach the new host handle and the file
  // shows the open seat.
  publish_lan_room();
  fprintf(stderr, "vurida_zazplay: LAN rematch: listening on %s again; the guest's seat is open for it to re-join\n",
          listen);
}

void direct_rejoin_step(void) {
  if (!g_direct_rejoin) return;
  if (!g_direct_guest) {
    g_direct_rejoin = 0;
    return;
  }
  VornLanRoom room;
  memset(&room, 0, sizeof room);
  // The poll answers 1 while the join is under way and 0 once seated; any other value is a
  // refusal. It runs before the deadline check, so an answer that is already in counts even when
  // it is late.
  int rc = vorn_lan_direct_guest_join_poll(g_direct_guest, &room);
  char peer[64];
  copy_text(peer, sizeof peer, g_direct_peer_endpoint);
  if (rc == 1) {
    if (bridge_now_ms() >= g_direct_rejoin_deadline_ms) {
      fprintf(stderr, "vurida_zazplay: LAN rematch: the host at %s did not take the guest back within %u ms -- "
              "leaving the room\n", peer, (unsigned)kRejoinTimeoutMs);
      // The drop does not clear the runtime error, so the reason can still be read after the room
      // is gone.
      vurida_zazplay_host_set_runtime_error("lan_rejoin_timeout");
      drop_lan_room();
    }
    return;
  }
  if (rc == 0) {
    // The host's picture replaces the room record from before the match.
    g_lan_room = room;
    g_direct_rejoin = 0;
    fprintf(stderr, "vurida_zazplay: LAN rematch: re-seated with the host at %s\n", peer);
    return;
  }
  g_direct_rejoin = 0;
  fprintf(stderr, "vurida_zazplay: LAN rematch: the host at %s refused the guest back (rc=%d%s) -- leaving the room\n",
          peer, rc, rc == VORN_LAN_FULL ? ": its seat is taken" : "");
  vurida_zazplay_host_set_runtime_error("lan_rejoin_refused");
  drop_lan_room();
}

extern "C" {

int vurida_zazplay_host_init(const RecompNetplayHostConfig* config) {
  if (!config || !config->title || !config->title[0]) return -1;
  // The copy is shallow: the strings, the variant list and the mod table stay the caller's and
  // must live as long as the bridge uses them.
  g_h = *config;
  g_session_variant = g_h.default_session_variant;
  // With a variant list the default must be one of its ids; without a list only 0 is accepted.
  if (g_h.session_variants && g_h.session_variant_count > 0) {
    bool found = false;
    for (int i = 0; i < g_h.session_variant_count; i++)
      if (g_h.session_variants[i].id == g_h.default_session_variant) found = true;
    if (!found) return -1;
  } else if (g_h.default_session_variant != 0) {
    return -1;
  }
  g_mods = g_h.mods;
  g_hosting_lan = g_joined_lan = g_joined_direct = 0;
  // Closes what an earlier init may have left open, so that a repeated init starts without a room.
  reset_lan_transports();
  clear_lan_chat();
  memset(&g_lan_room, 0, sizeof g_lan_room);
  memset(&g_lan_launch, 0, sizeof g_lan_launch);
  g_direct_peer_endpoint[0] = g_direct_password[0] = g_direct_bind[0] = 0;
  g_direct_rejoin = g_direct_reopen = 0;
  g_lan_session_last = 0;
  g_lobby_url[0] = g_resume_endpoint[0] = g_runtime_error[0] = g_external_ip[0] = 0;
  g_local_address_count = 0;
  g_lobby_rollback = 1;
  g_lobby_input_prediction = 0;

  vorn_lobby_set_relay_host_pref(1);
  vorn_lobby_set_relay_via_ice(1);
  VornLobbyConfig lc = {g_h.title, g_h.version, g_h.platform, bridge_online_cap(), 0, g_h.env_prefix};
  vorn_lobby_configure(&lc);
  vorn_lobby_set_caps_codec(g_h.caps_codec);
  if (g_h.disc_fp && g_h.disc_fp[0]) vorn_lobby_set_disc_fp(g_h.disc_fp);
  vorn_lobby_set_mod_offer_supplier(mod_offer_rows, nullptr);

  // Export and install are needed together: a table with only one of them gets no transfer hooks
  // at all.
  if (g_mods && g_mods->export_package && g_mods->install) {
    vorn_lobby_set_mod_transfer_hooks(export_hook, free_hook, install_hook, g_mods->user);
    fprintf(stderr, "netplay: mod transfer hooks installed (this build can send and receive mods)\n");
  } else {
    vorn_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
    fprintf(stderr, "netplay: %s; this build cannot send or receive mods\n",
            g_mods ? "the mod runtime supplied no transfer hooks" : "built without mod support");
  }
  int cap = bridge_online_cap();
  if (cap > 2)
    fprintf(stderr, "netplay: %d-player rooms online; LAN / Direct IP rooms are two seats in this build\n", cap);
  // Set last, because the callback table is withheld until this flag is up.
  g_inited = 1;
  return 0;
}

RecompLauncherCNetplayCallbacks* vurida_zazplay_host_callbacks(void) {
  // The table is one constant; the launcher only reads it.
  return g_inited ? const_cast<RecompLauncherCNetplayCallbacks*>(&g_callbacks) : nullptr;
}

void vurida_zazplay_host_leave(void) {
  // The first role that matches decides how the room is left. The flag given to the lobby file is
  // 1 for its host and 0 for a guest; a Direct IP guest does not touch the file.
  if (g_hosting_lan) {
    // The guest has to hear of the closing while the link still exists.
    if (g_direct_host) vorn_lan_direct_host_notify_close(g_direct_host);
    reset_lan_transports();
    vorn_lan_lobby_leave(lan_path(), 1);
  } else if (g_joined_direct) {
    if (g_direct_guest) vorn_lan_direct_guest_leave(g_direct_guest);
    reset_lan_transports();
  } else if (g_joined_lan) {
    vorn_lan_lobby_leave(lan_path(), 0);
  }
  g_hosting_lan = g_joined_lan = g_joined_direct = 0;
  g_direct_rejoin = g_direct_reopen = 0;
  clear_lan_chat();
  zero_lan_state_after_drop();
  // The online lobby is left whatever the LAN role was.
  vorn_lobby_leave();
}

void vurida_zazplay_host_disconnect(void) {
  vurida_zazplay_host_leave();
  vorn_lobby_disconnect();
}

void vurida_zazplay_host_shutdown(void) {
  vurida_zazplay_host_disconnect();
  vorn_lan_beacon_close(&g_beacon_listen);
  g_inited = 0;
}

int vurida_zazplay_host_prepare_rematch(void) {
  g_lan_start_seen = 0;
  if (g_hosting_lan || g_joined_lan) {
    g_lan_room.started = 0;
    vorn_lan_lobby_set_started(lan_path(), 0);
    // The match closed the listener and with it the guest's link. The name is emptied so that the
    // seat shows as free for the guest to take again.
    if (g_hosting_lan && !g_direct_host && g_lan_room.host_endpoint[0]) {
      g_lan_room.guest_player_name[0] = 0;
      g_lan_guest_rtt_ms = -1;
      g_direct_reopen = 1;
      g_direct_reopen_next_ms = 0;
      direct_reopen_step();
      // A successful step has already published the room. If the port is still held, this writes
      // the room anyway, so the file does not keep showing the old guest.
      if (g_direct_reopen) publish_lan_room();
    }
  }
  if (g_joined_direct && !g_direct_guest && g_direct_peer_endpoint[0]) {
    const char* name = vorn_lobby_display_name();
    if (!name || !name[0]) name = "Player";
    const char* bind = g_direct_bind[0] ? g_direct_bind : nullptr;
    int rc = vorn_lan_direct_guest_join_begin(g_direct_peer_endpoint, bridge_title(), bridge_version(),
                                              g_direct_password, name, bind, &g_direct_guest);
    // The old local port may still be taken after the match. Joining from any free port is tried
    // before the room is given up.
    if (rc != 0 && bind) {
      fprintf(stderr, "vurida_zazplay: LAN rematch: bind %s unavailable (%d); re-joining from an ephemeral port\n",
              bind, rc);
      rc = vorn_lan_direct_guest_join_begin(g_direct_peer_endpoint, bridge_title(), bridge_version(),
                                            g_direct_password, name, nullptr, &g_direct_guest);
    }
    if (rc != 0) {
      fprintf(stderr, "vurida_zazplay: LAN rematch: cannot open a socket to re-join %s (%d) -- leaving the room\n",
              g_direct_peer_endpoint, rc);
      vurida_zazplay_host_set_runtime_error("lan_rejoin_failed");
      drop_lan_room();
    } else {
      g_direct_rejoin = 1;
      // The time for the host to answer starts once the socket is open.
      g_direct_rejoin_deadline_ms = bridge_now_ms() + kRejoinTimeoutMs;
      fprintf(stderr, "vurida_zazplay: LAN rematch: re-joining the host at %s\n", g_direct_peer_endpoint);
    }
  }
  // The result is that of the online ready call only; a failed LAN re-join is told through the
  // runtime error instead.
  int rc = vorn_lobby_set_ready(g_h.rematch_ready != 0);
  vorn_lobby_clear_launch_pending();
  memset(&g_lan_launch, 0, sizeof g_lan_launch);
  return rc;
}

void vurida_zazplay_host_begin_soft_return(RecompLauncherCConfig* config, int enable) {
  vurida_zazplay_host_prepare_rematch();
  // The rematch is prepared even when no config is given or the return is not enabled.
  if (!config || !enable) return;
  config->open_netplay_list = 1;
  if (g_resume_endpoint[0]) config->netplay_room_address = g_resume_endpoint;
}

const char* vurida_zazplay_host_resume_endpoint(void) { return g_resume_endpoint; }

// A Direct IP guest does not count through g_joined_direct, only if g_joined_lan is set too.
int vurida_zazplay_host_in_lan(void) { return (g_hosting_lan || g_joined_lan) ? 1 : 0; }

// A null code clears the error, and a longer one is cut to 63 characters.
void vurida_zazplay_host_set_runtime_error(const char* code) { copy_text(g_runtime_error, sizeof g_runtime_error, code); }

// Plays one role from connecting to a filled launch block by pumping the callback table. It blocks
// until then and returns 0, or a negative number that tells the stage that failed, from -1 for bad
// arguments to -11 for a launch that could not be filled.
int vurida_zazplay_host_auto_launch(const char* role, const char* player_name, const char* room_name, int timeout_ms,
                                    RecompLauncherCNetplayLaunch* out) {
  if (!g_inited || !role || !room_name || !room_name[0] || !out) return -1;
  const bool host = strcmp(role, "host") == 0;
  if (!host && strcmp(role, "guest") != 0) return -1;
  const RecompLauncherCNetplayCallbacks& cb = g_callbacks;
  // One deadline covers all stages together. A timeout below 1000 ms is read as not given: 999
  // becomes 60 seconds, while 1000 stays one second.
  const uint64_t deadline = bridge_now_ms() + (uint64_t)(timeout_ms < 1000 ? 60000 : timeout_ms);
  memset(out, 0, sizeof *out);
  static RecompLauncherCSettings settings;
  memset(&settings, 0, sizeof settings);

  cb.cb_set_player_name(nullptr, player_name && player_name[0] ? player_name : host ? "HostTest" : "GuestTest");
  if (cb.cb_connect(nullptr) != 0) {
    auto_log(role, "connect_failed");
    return -2;
  }
  // The player id comes with the server's welcome, so a non-empty id shows that the handshake is
  // done and a room can be created or looked for.
  while (!vorn_lobby_player_id()[0]) {
    cb.cb_pump(nullptr);
    if (!cb.cb_connected(nullptr)) {
      auto_log(role, "handshake_disconnected");
      return -3;
    }
    if (bridge_now_ms() >= deadline) {
      auto_log(role, "welcome_timeout");
      return -4;
    }
    vorn_os_sleep_micros(10000);
  }
  auto_log(role, "connected");
  if (host) {
    char bind[RECOMP_NETPLAY_CREATE_BIND_CAP] = "0.0.0.0:7777";
    if (!cb.cb_create || cb.cb_create(nullptr, room_name, bind, "", &settings, 0, 2) != 0) {
      auto_log(role, "create_failed");
      return -5;
    }
  }
  bool join_sent = false, ready_sent = false, start_sent = false;
  uint64_t next_list = 0, ready_ms = 0, start_ms = 0;
  // Both roles leave the loop the same way, when a launch is pending. Until then the guest looks
  // for the room and the host gets ready and starts.
  while (!(cb.cb_launch_pending && cb.cb_launch_pending(nullptr))) {
    cb.cb_pump(nullptr);
    if (!cb.cb_connected(nullptr)) {
      auto_log(role, "lobby_disconnected");
      return -6;
    }
    if (!host && !join_sent && bridge_now_ms() >= next_list) {
      // The guest may be up before the host's room exists, so the list is asked for and searched
      // again every 500 ms until a join is sent.
      next_list = bridge_now_ms() + 500;
      if (cb.cb_request_list) cb.cb_request_list(nullptr);
      int count = cb.cb_list_count ? cb.cb_list_count(nullptr) : 0;
      for (int i = 0; i < count && !join_sent; i++) {
        RecompLauncherCNetplayRoom row;
        memset(&row, 0, sizeof row);
        if (!cb.cb_list_get || !cb.cb_list_get(nullptr, i, &row)) continue;
        // Other games may have a room of the same name, so both the name and the title must match;
        // the first such row is taken.
        if (strcmp(row.name, room_name) != 0 || strcmp(row.game_name, bridge_title()) != 0) continue;
        char bind[RECOMP_NETPLAY_CREATE_BIND_CAP] = "";
        if (!cb.cb_join || cb.cb_join(nullptr, row.id, "", bind) != 0) {
          auto_log(role, "join_failed");
          return -7;
        }
        // A join is sent only once. If it leads nowhere, the loop runs on until the connection
        // drops or the deadline passes.
        join_sent = true;
        auto_log(role, "join_sent");
      }
    }
    if (host) {
      int members = cb.cb_member_count ? cb.cb_member_count(nullptr) : 0;
      bool in_room = cb.cb_in_lobby && cb.cb_in_lobby(nullptr);
      // Ready is held back until a second member is in the room, so the host does not become ready
      // alone.
      if (!ready_sent && in_room && members >= 2) {
        if (!cb.cb_set_ready || cb.cb_set_ready(nullptr, 1) != 0) {
          auto_log(role, "ready_failed");
          return -8;
        }
        ready_sent = true;
        auto_log(role, "ready_sent");
      }
      const bool all_ready = ready_sent && cb.cb_all_ready && cb.cb_all_ready(nullptr);
      // Taken once: a guest that stops being ready and returns does not start the ICE wait anew.
      if (all_ready && !ready_ms) ready_ms = bridge_now_ms();
      // A room whose launch takes the checker's ICE agents starts only once
      // every seated guest's agent is connected: the checker begins to connect
      // a guest only when it is seated, so a start sent the moment all are
      // ready reaches the launch before the path is up and is refused. The
      // wait is bounded; a launch refused all the same is asked for again.
      const bool ice_wait = ice_launch_waits(ready_ms);
      // The last error may still be there from the refused start, so a pause follows each request:
      // a start sent at 10000 ms is repeated at 12000 ms at the earliest. Clearing start_sent lets
      // the block below send it in the same pass.
      if (all_ready && start_sent && ice_launch_refused() && bridge_now_ms() >= start_ms + kAutoStartRetryMs) {
        start_sent = false;
        auto_log(role, "start_retry");
      }
      if (all_ready && !start_sent && !ice_wait) {
        if (!cb.cb_request_start || cb.cb_request_start(nullptr, &settings) != 0) {
          auto_log(role, "start_failed");
          return -9;
        }
        start_sent = true;
        start_ms = bridge_now_ms();
        auto_log(role, "start_sent");
      }
    }
    if (bridge_now_ms() >= deadline) {
      auto_log(role, "launch_timeout");
      return -10;
    }
    // Ten milliseconds between passes keep the loop from using a whole core.
    vorn_os_sleep_micros(10000);
  }
  if (!cb.cb_fill_launch || !cb.cb_fill_launch(nullptr, out)) {
    auto_log(role, "invalid_launch");
    return -11;
  }
  char bind[64] = "", peer[64] = "";
  // The launch block holds the local bind at +12 and the peer endpoint at +76.
  memcpy(bind, (const char*)out + 12, 63);
  // Only 63 of the 64 bytes are copied, so the last zero byte ends the text even when the field is
  // full.
  memcpy(peer, (const char*)out + 76, 63);
  fprintf(stderr, "[netplay selftest] role=%s stage=launch slot=%d session=%u bind=%s peer=%s\n", role,
          out->local_slot, (unsigned)out->session_id, bind, peer);
  return 0;
}

}  // extern "C"
