// Automatch: the server's rulesets, the queue with this build's identity and ROM
// fingerprint, the offer and its answer, the fixed texts of the server's
// refusals, and the UDP latency probe to the endpoint the server names.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/transport/ice_host_check.h"
#include "platform/byte_order.h"

namespace {

// Tracks one automatch entry in g_am, from queueing through an offer to its answer or a failure.
// The automatch_on_ handlers apply the server's messages to it, while the vorn_lobby_ functions
// check the state, send requests and report to the front end. A latency probe runs beside this:
// the server's endpoint is stored, one datagram is sent, and repeated polls time the reply, which
// reaches the server in the queue request or in a message of its own. No lock guards this shared
// state.
LobbyAutomatch initial_am(void) {
  LobbyAutomatch am;
  memset(&am, 0, sizeof am);
  am.probe_type = 200;
  // Negative means not measured yet, which is what triggers a probe; the zero left by memset would
  // pass for a measured 0 ms.
  am.probe_rtt_ms = -1;
  am.probe_socket = VORN_INVALID_SOCKET;
  return am;
}

}  // namespace

LobbyAutomatch g_am = initial_am();

namespace {

const char kTag[] = "vorn_lobby: ";
constexpr int kMaxRulesets = 8;
constexpr size_t kRulesetCaps = 512;
constexpr uint64_t kProbeTimeoutMs = 2000;
constexpr size_t kProbeDatagram = 14;
constexpr size_t kProbeReplyMin = 10;
constexpr int kDefaultAnswerSecs = 15;

char s_disc_fp[65] = "";

struct ErrorText {
  const char* code;
  const char* text;
};
const ErrorText kErrors[] = {
    {"need_account", "Sign in to use automatch"},
    {"automatch_off", "This server has no automatch queues"},
    {"already_queued", "This account is already in a queue"},
    {"already_in_lobby", "Leave the room first"},
    {"unknown_ruleset", "That queue type is gone -- refresh"},
    {"need_disc_fp", "The server needs a ROM fingerprint this build did not send"},
    {"version_not_pooled", "This release is not the one this queue pools"},
    {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
    {"slots_not_pooled", "Automatch is two-player only"},
    {"queue_full", "The queue is full -- try again shortly"},
};

// Clears the queue entry but keeps the rulesets, the measured latency, the error text and
// formed_room. Clearing rtt_sent lets the next entry report the latency again.
void reset_entry(void) {
  g_am.state = VORN_AUTOMATCH_IDLE;
  g_am.ticket[0] = 0;
  g_am.queued_secs = 0;
  g_am.pool = 0;
  g_am.rtt_sent = 0;
  g_am.queue_requested = 0;
  memset(&g_am.found, 0, sizeof g_am.found);
  g_am.answer_deadline_ms = 0;
}

void close_probe_socket(void) { vorn_os_socket_destroy(&g_am.probe_socket); }

void send_text(const char* msg) {
  queue_send(msg);
  flush_pending();
}

void send_rtt(void) {
  char msg[64];
  if (lobby_msg_automatch_rtt(msg, sizeof msg, g_am.probe_rtt_ms) > 0) send_text(msg);
  g_am.rtt_sent = 1;
}

bool is_hex64(const char* text) {
  if (!text || strlen(text) != 64) return false;
  for (int i = 0; i < 64; i++)
    if (!isxdigit((unsigned char)text[i])) return false;
  return true;
}

}  // namespace

// Only the first title's pool is used. A message without the array keeps the last known number,
// while an empty array means 0.
int automatch_first_pool(const JsonObj& msg) {
  const JsonArr titles = msg.arr("titles");
  if (!titles.valid()) return g_am.pool;
  if (titles.size() == 0) return 0;
  return titles.obj(0).num("pool", 0);
}

void automatch_ingest_probe(const JsonObj& probe) {
  char endpoint[160];
  // Without an endpoint the earlier probe settings stay as they were.
  if (!probe.str("endpoint", endpoint, sizeof endpoint)) return;
  char* colon = strrchr(endpoint, ':');
  if (!colon || !colon[1]) return;
  *colon = 0;
  int port = 0;
  // Stopping above 65535 keeps the sum from overflowing: "99999999" ends at 99999. That value is
  // stored as it is, and automatch_probe_send refuses it, as it does the 0 left by a port without
  // digits.
  for (const char* d = colon + 1; *d >= '0' && *d <= '9' && port <= 65535; d++) port = port * 10 + (*d - '0');
  lobby_copy(g_am.probe_host, sizeof g_am.probe_host, endpoint);
  g_am.probe_port = port;
  g_am.probe_magic = (uint32_t)probe.num("magic", 0);
  g_am.probe_type = probe.num("type", 200);
}

void automatch_fail(const char* text) {
  g_am.state = VORN_AUTOMATCH_FAILED;
  lobby_copy(g_am.error, sizeof g_am.error, text && text[0] ? text : "automatch failed");
  fprintf(stderr, "%sautomatch failed: %s\n", kTag, g_am.error);
}

// Returns 0 and leaves out untouched for a code it does not know. The cooldown is handled apart
// from the table because its text carries a number: 30 gives "30 Second Cooldown For Declining",
// while 0 gives the text without seconds.
int automatch_error_text(const char* code, int retry_secs, char* out, size_t cap) {
  if (!code || !out || cap == 0) return 0;
  if (strcmp(code, "cooldown") == 0) {
    if (retry_secs >= 1) {
      snprintf(out, cap, "%d Second Cooldown For Declining", retry_secs);
    } else {
      snprintf(out, cap, "Cooldown For Declining");
    }
    return 1;
  }
  for (const ErrorText& e : kErrors)
    if (strcmp(code, e.code) == 0) {
      snprintf(out, cap, "%s", e.text);
      return 1;
    }
  return 0;
}

int automatch_on_error(const char* code, int retry_secs) {
  // The range test relies on the enum's order: every state from QUEUED to ACCEPTED counts as
  // running.
  const bool running = g_am.state >= VORN_AUTOMATCH_QUEUED && g_am.state <= VORN_AUTOMATCH_ACCEPTED;
  // Returning 0 tells the caller the error was not taken here, either because no automatch is
  // under way or, below, because the code is unknown. The state is then unchanged.
  if (!g_am.queue_requested && !running) return 0;
  char text[sizeof g_am.error];
  if (!automatch_error_text(code, retry_secs, text, sizeof text)) return 0;
  g_am.queue_requested = 0;
  automatch_fail(text);
  return 1;
}

void automatch_probe_send(void) {
  // A nonzero probe_sent_ms marks a probe in flight, so a second one waits until the poll has seen
  // a reply or a timeout.
  if (!g_am.probe_host[0] || g_am.probe_port <= 0 || g_am.probe_port > 65535 || g_am.probe_sent_ms) return;
  struct sockaddr_in to;
  if (vorn_os_resolve_sockaddr(g_am.probe_host, (uint16_t)g_am.probe_port, &to) != 0) return;
  VornSocket s = vorn_os_socket_create_dgram();
  if (!vorn_os_socket_valid(s)) return;
  uint32_t nonce = 0;
  // The reply is timed from its arrival, whenever the pump reads it.
  vorn_os_socket_stamp_arrivals(s);
  if (vorn_os_set_nonblocking(s) != 0 || vorn_os_random_bytes(&nonce, sizeof nonce) != 0) {
    vorn_os_socket_destroy(&s);
    return;
  }
  // The datagram holds the magic in bytes 0 to 3, the type in 4 and 5 and the nonce in 6 to 9; the
  // last four bytes stay zero.
  uint8_t d[kProbeDatagram] = {};
  le_put32(d, g_am.probe_magic);
  le_put16(d + 4, (uint16_t)(g_am.probe_type ? g_am.probe_type : 200));
  le_put32(d + 6, nonce);
  if (vorn_os_sendto(s, d, sizeof d, &to) != (int)sizeof d) {
    vorn_os_socket_destroy(&s);
    return;
  }
  // g_am changes only after the datagram has gone out. Each earlier failure destroys just the
  // local socket and leaves the probe free to be tried again.
  close_probe_socket();
  g_am.probe_socket = s;
  g_am.probe_nonce = nonce;
  // Address and port stay in network byte order, as the poll compares them directly with the
  // sender's.
  g_am.probe_addr = to.sin_addr.s_addr;
  g_am.probe_addr_port = to.sin_port;
  g_am.probe_sent_ms = vorn_os_monotonic_ms();
}

void automatch_probe_poll(void) {
  if (!vorn_os_socket_valid(g_am.probe_socket) || !g_am.probe_sent_ms) return;
  const uint64_t now = vorn_os_monotonic_ms();
  // A bounded read: a flood of strangers' datagrams cannot hold the pump.
  for (int i = 0; i < 64; i++) {
    uint8_t buf[64];
    struct sockaddr_in from;
    memset(&from, 0, sizeof from);
    int would_block = 0;
    uint64_t arrival = now;
    int n = vorn_os_recvfrom_at(g_am.probe_socket, buf, sizeof buf, &from, &would_block, &arrival);
    // A negative result ends the reading whether the socket is empty or failed; the timeout check
    // below still runs.
    if (n < 0) break;
    // Only the endpoint this probe went to may answer it.
    if (from.sin_addr.s_addr != g_am.probe_addr || from.sin_port != g_am.probe_addr_port) continue;
    // Ten bytes is the shortest reply that holds the whole nonce at offset 6, so the length must
    // be tested before it is read.
    if ((size_t)n < kProbeReplyMin || le_get32(buf + 6) != g_am.probe_nonce) continue;
    if (arrival > now) arrival = now;
    // Both clamps guard the unsigned subtraction and the range. Sent at 1000 and arrived at 1045
    // gives 45 ms, an arrival before the send gives 0, and 3000 ms is stored as 2000.
    uint64_t rtt = arrival > g_am.probe_sent_ms ? arrival - g_am.probe_sent_ms : 0;
    g_am.probe_rtt_ms = (int32_t)(rtt > kProbeTimeoutMs ? kProbeTimeoutMs : rtt);
    fprintf(stderr, "%sautomatch probe %s:%d rtt=%d ms\n", kTag, g_am.probe_host, g_am.probe_port, g_am.probe_rtt_ms);
    close_probe_socket();
    g_am.probe_sent_ms = 0;
    // Covers a reply that comes after queueing. If no entry is queued yet, the stored value goes
    // out with the next queue request instead.
    if (g_am.state == VORN_AUTOMATCH_QUEUED && !g_am.rtt_sent) send_rtt();
    return;
  }
  // Tested after the reads, so a reply already waiting wins over the timeout even when the pump
  // runs late. The latency stays negative, which lets a later queue request probe again.
  if (now - g_am.probe_sent_ms > kProbeTimeoutMs) {
    fprintf(stderr, "%sautomatch probe timed out (%s:%d) -- queueing without a latency estimate\n", kTag,
            g_am.probe_host, g_am.probe_port);
    close_probe_socket();
    g_am.probe_sent_ms = 0;
  }
}

void automatch_on_rulesets_ok(const JsonObj& msg) {
  g_am.available = 1;
  g_am.rulesets_requested = 0;
  automatch_ingest_probe(msg.obj("probe"));
  // The old list goes before the new array is checked, so an answer without one leaves no rulesets
  // and automatch reports itself unavailable.
  g_am.ruleset_count = 0;
  memset(g_am.rulesets, 0, sizeof g_am.rulesets);
  const JsonArr rulesets = msg.arr("rulesets");
  if (!rulesets.valid()) return;
  for (int i = 0; i < rulesets.size() && g_am.ruleset_count < kMaxRulesets; i++) {
    const JsonObj o = rulesets.obj(i);
    if (!o.valid()) continue;
    VornAutomatchRuleset& r = g_am.rulesets[g_am.ruleset_count];
    memset(&r, 0, sizeof r);
    o.str("id", r.id, sizeof r.id);
    o.str("label", r.label, sizeof r.label);
    o.str("caps_summary", r.caps_summary, sizeof r.caps_summary);
    o.str("game_version", r.game_version, sizeof r.game_version);
    const JsonObj caps = o.obj("match_caps");
    // A ruleset's caps are small; a longer object is no ruleset's.
    char caps_text[kRulesetCaps];
    if (caps.valid() && caps.text(caps_text, sizeof caps_text)) parse_match_caps_object(caps, &r.caps);
    // An entry without an id does not advance the count, so the next ruleset overwrites its slot.
    if (r.id[0]) g_am.ruleset_count++;
  }
  fprintf(stderr, "%sautomatch %d ruleset(s) for \"%s\"\n", kTag, g_am.ruleset_count, g_lc.game_name);
  if (g_am.ruleset_count > 0 && g_am.probe_rtt_ms < 0) automatch_probe_send();
}

void automatch_on_queued(const JsonObj& msg) {
  g_am.state = VORN_AUTOMATCH_QUEUED;
  g_am.error[0] = 0;
  g_am.queue_requested = 0;
  msg.str("ticket_id", g_am.ticket, sizeof g_am.ticket);
  g_am.queued_secs = 0;
  g_am.pool = automatch_first_pool(msg);
  automatch_ingest_probe(msg.obj("probe"));
  // An unmeasured latency starts a probe, whose reply is reported by the poll. A measured one is
  // sent now unless the queue request already carried it.
  if (g_am.probe_rtt_ms < 0) {
    automatch_probe_send();
  } else if (!g_am.rtt_sent) {
    send_rtt();
  }
  fprintf(stderr, "%sautomatch queued (pool=%d)\n", kTag, g_am.pool);
}

void automatch_on_status(const JsonObj& msg) {
  // A status that arrives after an offer or a cancel must not alter the entry.
  if (g_am.state != VORN_AUTOMATCH_QUEUED) return;
  g_am.queued_secs = msg.num("queued_secs", g_am.queued_secs);
  g_am.pool = automatch_first_pool(msg);
}

void automatch_on_found(const JsonObj& msg) {
  VornAutomatchFound& f = g_am.found;
  memset(&f, 0, sizeof f);
  msg.str("ticket_id", g_am.ticket, sizeof g_am.ticket);
  msg.str("opponent", f.opponent, sizeof f.opponent);
  msg.str("opponent_country", f.opponent_country, sizeof f.opponent_country);
  msg.str("ruleset_id", f.ruleset_id, sizeof f.ruleset_id);
  msg.str("label", f.label, sizeof f.label);
  f.est_rtt_ms = msg.num("est_rtt_ms", 0);
  f.answer_secs = msg.num("accept_secs", kDefaultAnswerSecs);
  // A negative answer time becomes 0, so the cast cannot turn it into a huge deadline. The
  // deadline is on the local monotonic clock, and vorn_lobby_automatch_found_get counts down from
  // it.
  const uint64_t secs = f.answer_secs > 0 ? (uint64_t)f.answer_secs : 0;
  g_am.answer_deadline_ms = vorn_os_monotonic_ms() + secs * 1000;
  g_am.state = VORN_AUTOMATCH_FOUND;
  fprintf(stderr, "%sautomatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n", kTag, f.opponent,
          f.est_rtt_ms, f.answer_secs);
}

void automatch_on_accept_ok(const JsonObj& msg) {
  // A message without the flag counts as an acceptance.
  if (msg.flag("accept", 1)) {
    g_am.state = VORN_AUTOMATCH_ACCEPTED;
  } else {
    reset_entry();
  }
}

// Drops the offer but not the entry: the ticket, the waiting time and rtt_sent are kept, which
// reset_entry would clear.
void automatch_on_requeue(const JsonObj& msg) {
  g_am.state = VORN_AUTOMATCH_QUEUED;
  memset(&g_am.found, 0, sizeof g_am.found);
  g_am.answer_deadline_ms = 0;
  g_am.pool = automatch_first_pool(msg);
  fprintf(stderr, "%sautomatch re-queued (the offer lapsed)\n", kTag);
}

void automatch_on_cancelled(void) { reset_entry(); }

void automatch_on_joined(void) {
  // Must come before reset_entry, which sets the state to idle and would lose the fact that an
  // offer led to this room.
  g_am.formed_room = g_am.state == VORN_AUTOMATCH_FOUND || g_am.state == VORN_AUTOMATCH_ACCEPTED;
  reset_entry();
}

void automatch_on_room_gone(void) {
  reset_entry();
  g_am.formed_room = 0;
}

extern "C" {

void vorn_lobby_set_disc_fp(const char* text) {
  // Cleared first, so malformed text leaves no fingerprint rather than the previous one, and
  // queueing is then refused.
  s_disc_fp[0] = 0;
  if (!is_hex64(text)) return;
  for (int i = 0; i < 64; i++) s_disc_fp[i] = (char)tolower((unsigned char)text[i]);
  s_disc_fp[64] = 0;
  fprintf(stderr, "%srom fingerprint %.16s... (disc_fp)\n", kTag, s_disc_fp);
}

const char* vorn_lobby_disc_fp(void) { return s_disc_fp; }

// Returning 0 does not promise that a request went out: without a connection nothing is sent and
// the caller may simply ask again. Only a missing game name gives -1.
int vorn_lobby_automatch_request_rulesets(void) {
  if (!g_lc.game_name[0]) return -1;
  if (g_am.rulesets_requested) return 0;
  char msg[256];
  if (lobby_is_connected() && lobby_msg_automatch_rulesets(msg, sizeof msg, g_lc.game_name) > 0 &&
      queue_send(msg) == 0) {
    flush_pending();
    // Only a request that went out waits for its answer; one that could not be
    // sent would otherwise block every later request.
    g_am.rulesets_requested = 1;
  }
  return 0;
}

int vorn_lobby_automatch_available(void) { return g_am.available && g_am.ruleset_count > 0; }

int vorn_lobby_automatch_ruleset_count(void) { return g_am.ruleset_count; }

int vorn_lobby_automatch_ruleset_get(int index, VornAutomatchRuleset* out) {
  if (!out || index < 0 || index >= g_am.ruleset_count) return 0;
  *out = g_am.rulesets[index];
  return 1;
}

int vorn_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exempt) {
  char id[48];
  // Without a ruleset id the first one the server listed is taken; with an empty list the id stays
  // empty and the call fails below.
  lobby_copy(id, sizeof id, ruleset_id && ruleset_id[0] ? ruleset_id : g_am.ruleset_count > 0 ? g_am.rulesets[0].id : "");
  if (!lobby_is_connected() || !id[0]) return -1;
  if (g_am.state == VORN_AUTOMATCH_QUEUED || g_am.state == VORN_AUTOMATCH_FOUND) return -1;
  if (!is_hex64(s_disc_fp)) {
    automatch_fail("this build cannot fingerprint its ROM, so it cannot queue");
    return -1;
  }
  // The reply cannot be in yet, so this request still carries the negative value, and the poll
  // reports the latency once the entry is queued.
  if (g_am.probe_rtt_ms < 0) automatch_probe_send();
  LobbyAutomatchQueueFields f;
  f.game_name = g_lc.game_name;
  f.game_version = vorn_lobby_game_version();
  f.disc_fp = s_disc_fp;
  f.ruleset_id = id;
  f.max_slots = g_cfg.automatch_slots;
  f.mods_enabled = mods_enabled;
  f.mod_exempt = exempt;
  f.ice_relay = vorn_lobby_relay_via_ice() && vorn_host_ice_available();
  f.rtt_ms = g_am.probe_rtt_ms;
  static char msg[2048];
  int n = lobby_msg_automatch_queue(msg, sizeof msg, &f);
  // Only -2 has a text for the player; other build failures return -1 without touching the state.
  if (n == -2) {
    automatch_fail("too many mod exemptions to declare");
    return -1;
  }
  if (n <= 0) return -1;
  send_text(msg);
  g_am.error[0] = 0;
  // The state does not change until the server confirms. Until then this flag lets
  // automatch_on_error recognise a refusal as meant for this request.
  g_am.queue_requested = 1;
  if (f.rtt_ms >= 0) g_am.rtt_sent = 1;
  return 0;
}

// Only sends the request; the entry stays as it is until automatch_on_cancelled resets it.
int vorn_lobby_automatch_cancel(void) {
  if (!lobby_is_connected()) return -1;
  char msg[64];
  if (lobby_msg_automatch_cancel(msg, sizeof msg) <= 0) return -1;
  send_text(msg);
  return 0;
}

int vorn_lobby_automatch_accept(int accept) {
  if (!lobby_is_connected() || g_am.state != VORN_AUTOMATCH_FOUND) return -1;
  char msg[160];
  if (lobby_msg_automatch_accept(msg, sizeof msg, g_am.ticket, accept) <= 0) return -1;
  send_text(msg);
  // The state moves at once, without waiting for the server's answer, so a second call for the
  // same offer is refused.
  if (accept) {
    g_am.state = VORN_AUTOMATCH_ACCEPTED;
  } else {
    reset_entry();
  }
  return 0;
}

int vorn_lobby_automatch_state(void) { return g_am.state; }
int vorn_lobby_automatch_queued_secs(void) { return g_am.queued_secs; }
int vorn_lobby_automatch_pool(void) { return g_am.pool; }
const char* vorn_lobby_automatch_error(void) { return g_am.error; }
int vorn_lobby_automatch_room(void) { return g_am.formed_room; }

int vorn_lobby_automatch_found_get(VornAutomatchFound* out) {
  if (!out || g_am.state != VORN_AUTOMATCH_FOUND) return 0;
  *out = g_am.found;
  const uint64_t now = vorn_os_monotonic_ms();
  const uint64_t left = g_am.answer_deadline_ms > now ? g_am.answer_deadline_ms - now : 0;
  // Rounds up, so 14001 ms shows as 15 and 0 appears only once the deadline is reached. Expiry
  // does not end the offer here; the state waits for the next message or answer.
  out->answer_secs = (int32_t)((left + 999) / 1000);
  return 1;
}

void vorn_lobby_automatch_refuse_local(const char* text) { automatch_fail(text); }

}  // extern "C"
