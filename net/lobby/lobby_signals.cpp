// What the client does with a "signal" the server relayed from another member
// of the room: latency pings and their answers, mod transfer requests and
// refusals, and the ICE signalling of the host's path checker, of the mod
// transfer link and of the match's own agents. And the reading of
// "probe_signal", whose handling belongs to the list probes.
//
// The server names the sender ("from_player_id"); the member rows say who that
// is, and each kind of signal is taken only from the members it is meant for.
// Main thread only, inside the lobby pump.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/transport/ice_host_check.h"
#include "net/transport/vorn_os.h"

namespace {

constexpr const char* kTag = "vorn_lobby: ";
constexpr int kMaxRttMs = 60000;

enum : int {
  kSigPing = 100,
  kSigEcho = 101,
  kSigRtt = 102,
  kSigModRequest = 110,
  kSigModRefusal = 111,
  kSigXferFirst = 121,
  kSigXferLast = 126,
  kSigHostIceFirst = 131,
  kSigHostIceLast = 136,
};

// The signal's text; static, as it may be 2 KiB and the handlers do not nest.
char s_text[2048];

// The latency slot of the local player's seat, or -1.
int local_latency_index(void) {
  const int seat = local_member_slot();
  return seat < 0 ? -1 : lobby_latency_index(seat);
}

// The unanswered ping with that text, or null. The text is the ping's nonce:
// any other value, or one already answered, measures nothing.
uint64_t* pending_ping(unsigned long long sent) {
  if (sent == 0) return nullptr;
  for (uint64_t& p : g_lc.pings)
    if (p == sent) return &p;
  return nullptr;
}

// A guest's echo of its own ping: the round trip measured against its own clock.
// Only the member the ping went to answers it, once; another member's "echo"
// would set the time this guest shows and reports.
void on_echo(const char* from, const char* text) {
  if (!from[0] || !g_lc.ping_to[0] || strcmp(from, g_lc.ping_to) != 0) return;
  const char* p = text;
  while (json_space(*p)) p++;
  if (*p < '0' || *p > '9') return;
  errno = 0;
  char* end = nullptr;
  const unsigned long long sent = strtoull(p, &end, 10);
  if (errno != 0) return;
  uint64_t* ping = pending_ping(sent);
  if (!ping) return;
  const uint64_t now = vorn_os_monotonic_ms();
  if (sent > now) return;
  *ping = 0;
  uint64_t rtt = now - sent;
  if (rtt > (uint64_t)kMaxRttMs) rtt = kMaxRttMs;
  const int idx = local_latency_index();
  if (idx >= 0) g_lc.latency[idx] = (int32_t)rtt;
  char ms[16];
  snprintf(ms, sizeof ms, "%d", (int)rtt);
  vorn_lobby_send_signal_to("", kSigRtt, 0, ms);
}

// A guest's report of its round trip, kept at the guest's seat.
void on_rtt_report(const char* from, const char* text) {
  const int seat = member_slot_for_player(from);
  const int idx = seat < 0 ? -1 : lobby_latency_index(seat);
  if (idx < 0) return;
  const char* p = text;
  while (json_space(*p)) p++;
  char* end = nullptr;
  const long v = strtol(p, &end, 10);
  // A negative time would read as a measurement that never was.
  if (end == p || v < 0 || v > kMaxRttMs) return;
  g_lc.latency[idx] = (int32_t)v;
}

void on_host_ice(const char* from, int type, int flag, const char* text) {
  const int seat = member_slot_for_player(from);
  if (seat >= 0 && g_host_ice && from[0] && !member_is_spectator(from)) {
    vorn_host_ice_push_signal(g_host_ice, from, seat, (uint32_t)type, (uint32_t)flag, text);
    return;
  }
  fprintf(stderr, "%shost-ice signal from \"%s\" refused (not a seated player)\n", kTag, from);
}

}  // namespace

void lobby_ping_sent(const char* to_player_id, uint64_t stamp) {
  // A ping to another member than the last: the older ones went to a host this
  // guest no longer has.
  if (strcmp(g_lc.ping_to, to_player_id ? to_player_id : "") != 0) {
    memset(g_lc.pings, 0, sizeof g_lc.pings);
    snprintf(g_lc.ping_to, sizeof g_lc.ping_to, "%s", to_player_id ? to_player_id : "");
  }
  g_lc.pings[g_lc.ping_next] = stamp;
  g_lc.ping_next = (g_lc.ping_next + 1) % kLobbyPingsKept;
}

void lobby_on_signal(const JsonObj& msg) {
  const int type = msg.num("type", 0);
  const int flag = msg.num("flag", 0);
  msg.str("text", s_text, sizeof s_text);
  char from[40];
  msg.str("from_player_id", from, sizeof from);
  if (type == kSigPing) {
    // The echo goes back to the guest that pinged only: the others would read
    // it as their own and mix its clock into their round trips.
    if (g_lc.is_host && from[0]) vorn_lobby_send_signal_to(from, kSigEcho, 0, s_text);
  } else if (type == kSigEcho) {
    on_echo(from, s_text);
  } else if (type == kSigRtt) {
    on_rtt_report(from, s_text);
  } else if (type == kSigModRequest) {
    mod_xfer_on_request(from, s_text);
  } else if (type == kSigModRefusal || (type >= kSigXferFirst && type <= kSigXferLast)) {
    mod_xfer_on_signal(from, type, flag, s_text);
  } else if (type >= kSigHostIceFirst && type <= kSigHostIceLast) {
    on_host_ice(from, type, flag, s_text);
  } else if (type == kLobbySigLaunchRefused) {
    lobby_on_launch_refused(from, s_text);
  } else if (ice_signal_is_for_us(type, from)) {
    enqueue_signal(type, flag, s_text, from);
  }
}

void lobby_on_probe_signal(const JsonObj& msg) {
  msg.str("text", s_text, sizeof s_text);
  char from[40], lobby_id[40];
  msg.str("from_player_id", from, sizeof from);
  msg.str("lobby_id", lobby_id, sizeof lobby_id);
  const int type = msg.num("type", 0);
  const int flag = msg.num("flag", 0);
  list_probe_on_signal(lobby_id, from, type, flag, s_text);
}
