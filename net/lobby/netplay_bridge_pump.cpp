// The bridge's per-frame pump and its steps: the account layer kept on the
// lobby URL, the lobby client, the mod set republished and adopted, one state
// fork report per connection, LAN chat and swaps, the LAN beacons, the Direct
// IP host and guest, the LAN joiner check, auto-ready and the offer
// re-announce; and the lobby client's mod-offer supplier.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/netplay_bridge_internal.h"
#include "net/lobby/vorn_account.h"

namespace {

// Starting value for the round trip in direct_host_step. If it is still there after the host pump,
// no new measurement came in.
constexpr uint32_t kNoRtt = 0xFFFFFFFFu;

// The lobby URL the account layer was last initialised with. Empty means it has not been
// initialised yet, which is also the only time the secret path is looked up.
char s_synced_url[256];
// The connection the fork report went out on, by its handshake key: a new
// connection opened between two pumps still gets its own report.
char s_reported_key[sizeof g_lc.ws_key];
// Counts only together with s_reported_key: the mark holds while that key equals the current
// handshake key.
uint8_t s_reported;
uint8_t s_listen_tried;
uint8_t s_publish_fail_logged;
uint8_t s_private_refusal_logged;
// Pump counters that space work out to every 60th call. They count calls, not time, so the
// interval follows the frame rate.
uint32_t s_host_pumps, s_guest_pumps, s_offer_pumps;
// Set once s_offer_text holds the offer from the current lobby stay; cleared outside a lobby.
uint8_t s_offer_primed;
char s_offer_text[4640];

// A null source becomes an empty string, and a long one is cut to cap - 1 characters, so the
// result is terminated either way.
void copy_text(char* dst, size_t cap, const char* src) { snprintf(dst, cap, "%s", src ? src : ""); }

const char* current_url(void) { return g_lobby_url[0] ? g_lobby_url : vorn_lobby_default_url(); }

bool online_host(void) { return vorn_lobby_in_lobby() && vorn_lobby_is_host(); }

// Polls the effective mod set and pushes the match caps when it differs from g_published_set.
// Clearing that record while not hosting keeps a set from an earlier room from suppressing the
// push in the next one.
void mod_republish_step(void) {
  if (!g_hosting_lan && !online_host()) {
    g_published_set[0] = 0;
    return;
  }
  if (!g_mods || !g_mods->effective_set) return;
  char set[1024] = "";
  int len = g_mods->effective_set(g_mods->user, set, sizeof set);
  set[sizeof set - 1] = 0;
  // Only lengths 1 to 1023 count, since 1024 would leave no room for the terminator. Anything else
  // leaves the last published set standing.
  if (len < 1 || len > 1023 || strcmp(set, g_published_set) == 0) return;
  copy_text(g_published_set, sizeof g_published_set, set);
  fprintf(stderr, "netplay: mod configuration changed - republishing to the lobby\n");
  if (g_callbacks.cb_push_match_caps) g_callbacks.cb_push_match_caps(nullptr);
}

void lan_intake_step(void) {
  VornLanChatLine line;
  if (g_hosting_lan && g_direct_host) {
    while (vorn_lan_direct_host_take_chat(g_direct_host, &line)) lan_chat_push(line.from, line.name, line.text);
    if (vorn_lan_direct_host_take_swap_request(g_direct_host)) g_lan_swap_incoming = 1;
  } else if (g_joined_direct && g_direct_guest) {
    while (vorn_lan_direct_guest_take_chat(g_direct_guest, &line)) lan_chat_push(line.from, line.name, line.text);
    int accepted = 0;
    // 2 means the host accepted the swap and -1 that it refused. With no result waiting, the
    // outgoing state stays as it was.
    if (vorn_lan_direct_guest_take_swap_result(g_direct_guest, &accepted)) g_lan_swap_outgoing = accepted ? 2 : -1;
  }
}

void direct_host_step(void) {
  if (!g_hosting_lan || !g_direct_host) return;
  uint32_t rtt = kNoRtt;
  if (vorn_lan_direct_host_pump(g_direct_host, &g_lan_room, &rtt) > 0) publish_lan_room();
  // The upper bound keeps the cast from turning negative. Without a usable measurement the
  // previous round trip stays.
  if (rtt != kNoRtt && rtt <= 0x7FFFFFFFu) g_lan_guest_rtt_ms = (int32_t)rtt;
  if (++s_host_pumps % 60 == 0) vorn_lan_direct_host_ping(g_direct_host);
}

void direct_guest_step(void) {
  // No pings go out while a rejoin is in progress.
  if (!g_joined_direct || !g_direct_guest || g_direct_rejoin) return;
  if (++s_guest_pumps % 60 == 0) vorn_lan_direct_guest_ping(g_direct_guest);
}

// Checked on every pump, so a guest whose ready state drops is made ready again while auto_ready
// is on.
void auto_ready_step(void) {
  if (g_h.auto_ready && vorn_lobby_in_lobby() && !vorn_lobby_is_host() && !vorn_lobby_local_ready())
    vorn_lobby_set_ready(1);
}

}  // namespace

void vurida_zazplay_account_sync(void) {
  const char* url = current_url();
  if (!url || !url[0] || strcmp(url, s_synced_url) == 0) return;
  // Asked only before the first vorn_account_init; a later URL change initialises again without a
  // new lookup. A non-zero return or an empty path sets nothing.
  if (!s_synced_url[0] && g_h.resolve_path) {
    char secret[512] = "";
    if (g_h.resolve_path(g_h.user, "netplay_secret", secret, (int)sizeof secret) != 0) {
      secret[sizeof secret - 1] = 0;
      if (secret[0]) vorn_account_set_secret_path(secret);
    }
  }
  copy_text(s_synced_url, sizeof s_synced_url, url);
  vorn_account_init(s_synced_url);
}

void desync_report_step(void) {
  if (!vorn_lobby_connected()) {
    s_reported = 0;
    return;
  }
  if (s_reported && strcmp(s_reported_key, g_lc.ws_key) == 0) return;
  s_reported = 0;
  if (!g_h.last_fork) return;
  uint32_t tick = 0, mine = 0, theirs = 0;
  const char* partition = nullptr;
  // With no fork to report, s_reported stays 0 and the question is asked again on the next pump.
  if (!g_h.last_fork(g_h.user, &tick, &partition, &mine, &theirs)) return;
  char exempt[512] = "";
  if (g_mods && g_mods->exempted) {
    g_mods->exempted(g_mods->user, exempt, sizeof exempt);
    exempt[sizeof exempt - 1] = 0;
    // Puts the exemption list on one line: "a\nb\n" becomes "a;b;" and, with one trailing
    // separator dropped, "a;b".
    for (char* p = exempt; *p; p++)
      if (*p == '\n' || *p == '\r') *p = ';';
    size_t n = strlen(exempt);
    if (n && exempt[n - 1] == ';') exempt[n - 1] = 0;
  }
  VornDesyncReport r = {tick, partition ? partition : "?", mine, theirs, vorn_lobby_is_host(), exempt};
  // Marked before the send: a send that fails is not retried on this connection.
  s_reported = 1;
  copy_text(s_reported_key, sizeof s_reported_key, g_lc.ws_key);
  if (vorn_lobby_report_desync(&r) == 0)
    fprintf(stderr, "netplay: reported a state fork at tick %u (%s), local %08x vs peer %08x -- this records that "
            "the two peers DIFFERED, not who was wrong\n", (unsigned)tick, r.partition, (unsigned)mine,
            (unsigned)theirs);
}

void beacon_listen_step(void) {
  if (g_beacon_listen) {
    vorn_lan_beacon_listen_pump(g_beacon_listen);
    return;
  }
  if (s_listen_tried) return;
  // Marked before the open, so a failed bind is logged once and not retried on every frame.
  s_listen_tried = 1;
  if (vorn_lan_beacon_listen_open(&g_beacon_listen, 0) != 0) {
    fprintf(stderr, "vurida_zazplay: LAN discovery listener could not bind UDP %d; rooms hosted on other machines "
            "will not be listed (Join Direct still works)\n", VORN_LAN_BEACON_PORT);
    return;
  }
  vorn_lan_beacon_listen_pump(g_beacon_listen);
}

void beacon_publish_step(void) {
  if (!g_hosting_lan || !g_direct_host || !g_lan_room.host_endpoint[0]) return;
  if (!g_beacon_pub) {
    // Unlike the listener, a failed open is tried again on each pump; only the log line is limited
    // to once.
    if (vorn_lan_beacon_publish_open(&g_beacon_pub, 0) != 0) {
      if (!s_publish_fail_logged)
        fprintf(stderr, "vurida_zazplay: LAN discovery beacon could not open a UDP socket; other machines will not "
                "list this room (Join Direct still works)\n");
      s_publish_fail_logged = 1;
      return;
    }
  }
  VornLanBeaconRoom room;
  // The memcmp below covers the whole struct, so padding and the bytes after each string must be
  // zero or an unchanged room would look changed.
  memset(&room, 0, sizeof room);
  snprintf(room.room_id, sizeof room.room_id, "lan:%.35s", g_lan_room.host_endpoint);
  copy_text(room.endpoint, sizeof room.endpoint, g_lan_room.host_endpoint);
  copy_text(room.game_name, sizeof room.game_name, bridge_title());
  copy_text(room.game_version, sizeof room.game_version, bridge_version());
  copy_text(room.room_name, sizeof room.room_name, g_lan_room.room_name);
  room.password = g_lan_room.password[0] ? 1 : 0;
  // The host counts as one player, and a non-empty guest name makes it two.
  room.players = g_lan_room.guest_player_name[0] ? 2 : 1;
  room.max_players = 2;
  room.started = g_lan_room.started ? 1 : 0;
  if (memcmp(&room, &g_beacon_last, sizeof room) != 0) {
    g_beacon_last = room;
    if (vorn_lan_beacon_publish_set_room(g_beacon_pub, &room) != 0) {
      if (!s_private_refusal_logged)
        fprintf(stderr, "vurida_zazplay: LAN room endpoint %s is not a private IPv4 address; not announcing it to "
                "the LAN\n", room.endpoint);
      s_private_refusal_logged = 1;
      return;
    }
    fprintf(stderr, "vurida_zazplay: announcing LAN room %s on UDP %d\n", room.endpoint, VORN_LAN_BEACON_PORT);
  }
  vorn_lan_beacon_publish_tick(g_beacon_pub);
}

// Lets a seated guest's lobby learn that its mod files changed. It flattens the offer rows to text
// and compares that with the text from the last check.
void reannounce_offer_on_change(void) {
  if (!vorn_lobby_in_lobby()) {
    s_offer_primed = 0;
    return;
  }
  if (vorn_lobby_is_host() || vorn_lobby_local_is_spectator() || !g_mods || !g_mods->missing_files) return;
  // Asking for missing files on every frame is avoided this way. The counter is not reset between
  // lobbies, so the first check comes 1 to 60 eligible pumps after joining.
  if (++s_offer_pumps % 60 != 0) return;
  VornModRow rows[VORN_LOBBY_MAX_MODS];
  int n = mod_offer_rows(rows, VORN_LOBBY_MAX_MODS, nullptr);
  char text[sizeof s_offer_text] = "";
  size_t used = 0;
  for (int i = 0; i < n; i++) {
    int w = snprintf(text + used, sizeof text - used, "%s:%s;", rows[i].id, rows[i].nf);
    // A row that does not fit is removed whole and ends the text, so changes in rows beyond that
    // point are not noticed.
    if (w < 0 || (size_t)w >= sizeof text - used) {
      text[used] = 0;
      break;
    }
    used += (size_t)w;
  }
  if (s_offer_primed && strcmp(text, s_offer_text) == 0) return;
  if (s_offer_primed) fprintf(stderr, "netplay: mod files changed; re-announcing the offer\n");
  // Passes the current ready state back, so readiness itself does not change. The first check in a
  // lobby also gets here, but without the log line.
  vorn_lobby_set_ready(vorn_lobby_local_ready());
  s_offer_primed = 1;
  copy_text(s_offer_text, sizeof s_offer_text, text);
}

void bridge_pump_reset_for_tests(void) {
  s_synced_url[0] = 0;
  s_reported = 0;
  s_reported_key[0] = 0;
  s_listen_tried = s_publish_fail_logged = s_private_refusal_logged = 0;
  s_host_pumps = s_guest_pumps = s_offer_pumps = 0;
  s_offer_primed = 0;
  s_offer_text[0] = 0;
}

// Fills out with at most n rows, one per package id, and returns how many were written. The first
// row of an id wins: A 1, B 1, A 2 gives A 1 and B 1 and returns 2.
int mod_offer_rows(VornModRow* out, int n, void*) {
  if (!g_mods || !g_mods->installed_rows || !out || n <= 0) return 0;
  RecompNetplayModRow rows[RECOMP_NETPLAY_MOD_ROWS_MAX];
  memset(rows, 0, sizeof rows);
  // A negative count needs no check of its own, because the loop then never runs and 0 is
  // returned.
  int got = g_mods->installed_rows(g_mods->user, rows, RECOMP_NETPLAY_MOD_ROWS_MAX);
  if (got > RECOMP_NETPLAY_MOD_ROWS_MAX) got = RECOMP_NETPLAY_MOD_ROWS_MAX;
  int written = 0;
  for (int i = 0; i < got && written < n; i++) {
    rows[i].package_id[sizeof rows[i].package_id - 1] = 0;
    rows[i].version[sizeof rows[i].version - 1] = 0;
    bool seen = false;
    for (int j = 0; j < written && !seen; j++) seen = strcmp(out[j].id, rows[i].package_id) == 0;
    if (seen) continue;
    VornModRow& r = out[written++];
    // Leaves nf empty when the mod layer has no missing_files.
    memset(&r, 0, sizeof r);
    copy_text(r.id, sizeof r.id, rows[i].package_id);
    copy_text(r.ver, sizeof r.ver, rows[i].version);
    if (g_mods->missing_files) {
      g_mods->missing_files(g_mods->user, r.id, r.nf, sizeof r.nf);
      r.nf[sizeof r.nf - 1] = 0;
    }
  }
  return written;
}

// Runs once per frame, and the order matters. The account steps come first so that a signed-in
// handle becomes the display name before the lobby client is pumped. The beacon goes out before
// direct_host_step, so a room change made there is announced on the next pump.
int cb_pump(void*) {
  vurida_zazplay_account_sync();
  vorn_account_pump();
  if (vorn_account_state() == VORN_ACCOUNT_SIGNED_IN) {
    const char* handle = vorn_account_handle();
    const char* shown = vorn_lobby_display_name();
    // Compared first so the name is set only when it differs, not on every frame.
    if (handle && handle[0] && (!shown || strcmp(handle, shown) != 0)) vorn_lobby_set_display_name(handle);
  }
  vorn_lobby_pump();
  dl_queue_step();
  mod_republish_step();
  mod_set_sync_step();
  desync_report_step();
  lan_intake_step();
  beacon_listen_step();
  beacon_publish_step();
  direct_host_step();
  direct_guest_step();
  sync_lan_joiner();
  auto_ready_step();
  reannounce_offer_on_change();
  return 0;
}
