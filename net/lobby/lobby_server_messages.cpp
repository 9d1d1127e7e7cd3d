// Every text message of the lobby server, one at a time, as the pump hands it
// over: the message is parsed once, the operation is recognised by "op" and
// each field is read from its own object into the client state. Nothing is
// answered to a malformed message: a text that is no JSON object is ignored,
// missing keys and values of the wrong type take their defaults, and an
// unknown operation is ignored.
//
// Main thread only, inside the lobby pump.
#include <stdio.h>
#include <string.h>

#include <string>

#include "net/lobby/lobby_internal.h"
#include "net/transport/vorn_os.h"

namespace {

constexpr const char* kTag = "vorn_lobby: ";
constexpr uint64_t kPongSampleCapMs = 2000;
constexpr int kRttReportStepMs = 5;

// The last room picture that came while a launch waited for the launcher to take
// it, and the room it was for. The launch is built from the room as the launch
// message left it: a guest that goes into the match leaves the lobby room, and
// the picture saying so must not empty the host's launch of its peer before the
// launcher took it. It is read once the launch is taken or dropped.
std::string s_deferred_update;
uint32_t s_deferred_generation = 0;

void on_welcome(const JsonObj& msg) {
  msg.str("player_id", g_lc.player_id, sizeof g_lc.player_id);
  queue_hello();
  fprintf(stderr, "%shello as \"%s\" for game \"%s\"\n", kTag, g_lc.display_name,
          g_lc.game_name[0] ? g_lc.game_name : "(none)");
  queue_list_request();
  if (lobby_is_connected()) lobby_turn_send_request();
}

// The steps "created" and "joined" share before the room picture is read.
void enter_room(const JsonObj& msg, bool host) {
  chat_ring_clear(&g_lc.room_chat);
  ice_launch_discard();
  g_lc.in_room = 1;
  g_lc.room_generation++;
  g_lc.is_host = host ? 1 : 0;
  g_lc.join.valid = 1;
  g_lc.all_ready = 0;
  g_lc.launch_pending = 0;
  for (int32_t& l : g_lc.latency) l = -1;
  g_lc.next_heartbeat_ms = 0;
  msg.str("lobby_id", g_lc.join.lobby_id, sizeof g_lc.join.lobby_id);
}

void on_created(const JsonObj& msg) {
  enter_room(msg, true);
  lobby_snapshot_ingest(msg, kLobbySnapshotCreated);
  lobby_auto_ready(1);
}

void on_joined(const JsonObj& msg) {
  automatch_on_joined();
  enter_room(msg, false);
  lobby_snapshot_ingest(msg, kLobbySnapshotJoined);
  lobby_auto_ready(1);
}

void on_lobby_update(const JsonObj& msg) {
  // A picture that was on its way when this client left would bring the room back.
  if (!g_lc.in_room) return;
  lobby_snapshot_ingest(msg, kLobbySnapshotUpdate);
  lobby_auto_ready(0);
}

void on_seat_swap_ask(const JsonObj& msg) {
  g_lc.swap_incoming = 1;
  msg.str("asker_player_id", g_lc.swap_asker_id, sizeof g_lc.swap_asker_id);
  msg.str("asker_name", g_lc.swap_asker_name, sizeof g_lc.swap_asker_name);
  // A seat this room does not have is no seat at all.
  const int seat = msg.num("from_slot", -1);
  g_lc.swap_asker_seat = vorn_lobby_seat_valid(seat) ? seat : -1;
}

void on_chat(const JsonObj& msg, bool room) {
  char line[256], from_id[40], account[40], from[64], mid[40];
  msg.str("text", line, sizeof line);
  msg.str("from_player_id", from_id, sizeof from_id);
  msg.str("from_account", account, sizeof account);
  msg.str("from", from, sizeof from);
  msg.str("mid", mid, sizeof mid);
  if (room) {
    chat_push(from_id, account, from, line, mid, msg.flag("system", 0));
  } else {
    schat_push(from_id, account, from, line, mid);
  }
}

void on_need_mods(const JsonObj& msg) {
  g_lc.need_mods_count = parse_mod_pkg_array(msg, "mods", g_lc.need_mods);
  g_lc.need_mods_can_transfer = msg.flag("can_transfer", 0);
  msg.str("lobby_id", g_lc.need_mods_lobby_id, sizeof g_lc.need_mods_lobby_id);
  msg.str("host_player_id", g_lc.need_mods_host_id, sizeof g_lc.need_mods_host_id);
  lobby_copy(g_lc.join.last_error, sizeof g_lc.join.last_error, "need_mods");
  g_lc.join.valid = 0;
  g_lc.in_room = 0;
  fprintf(stderr, "%srefused - this lobby needs %d mod(s) this build does not have (server can_transfer=%d)\n", kTag,
          g_lc.need_mods_count, g_lc.need_mods_can_transfer);
  for (int i = 0; i < g_lc.need_mods_count; i++) {
    const VornModRow& r = g_lc.need_mods[i];
    fprintf(stderr, "%s  missing %s@%s%s%s\n", kTag, r.id, r.ver, r.n[0] ? " - " : "", r.n);
  }
  if (g_lc.need_mods_count == 0)
    fprintf(stderr,
            "%s  the server named none, which means it read a plan it could not parse -- check the host's build\n",
            kTag);
}

void on_pong(void) {
  // The answer counts from when it arrived: the pump may read it a whole
  // launcher frame or more later.
  uint64_t now = vorn_os_monotonic_ms();
  const uint64_t arrived = lobby_rx_arrival_ms();
  if (arrived && arrived < now) now = arrived;
  if (g_srv_ping_sent_ms == 0 || g_srv_ping_sent_ms > now) return;
  uint64_t sample = now - g_srv_ping_sent_ms;
  if (sample > kPongSampleCapMs) sample = kPongSampleCapMs;
  const int value = g_srv_rtt_ms >= 0 ? (3 * g_srv_rtt_ms + (int)sample + 2) / 4 : (int)sample;
  g_srv_rtt_ms = value;
  g_srv_ping_sent_ms = 0;
  const int moved = g_srv_rtt_reported > value ? g_srv_rtt_reported - value : value - g_srv_rtt_reported;
  if (g_srv_rtt_reported < 0 || moved > kRttReportStepMs) {
    char msg[64];
    // Queued only: it leaves with the next pump.
    if (lobby_msg_automatch_rtt(msg, sizeof msg, value) > 0) queue_send(msg);
    g_srv_rtt_reported = value;
  }
}

void on_error(const JsonObj& msg) {
  char detail[32];
  msg.str("detail", detail, sizeof detail);
  if (strcmp(detail, "probe_signal") == 0) {
    list_probe_unsupported();
    return;
  }
  char code[64];
  msg.str("code", code, sizeof code);
  lobby_copy(g_lc.join.last_error, sizeof g_lc.join.last_error, code);
  if (automatch_on_error(code, msg.num("retry_secs", 0))) return;
  // A room error: outside a room it was the create or join that failed.
  if (!g_lc.in_room) g_lc.join.valid = 0;
}

void on_room_gone(void) {
  chat_ring_clear(&g_lc.room_chat);
  automatch_on_room_gone();
  ice_launch_discard();
  lobby_room_reset();
}

using Handler = void (*)(const JsonObj& msg);

struct Operation {
  const char* op;
  Handler handle;
};

const Operation kOperations[] = {
    {"welcome", on_welcome},
    {"turn_credentials", lobby_turn_on_answer},
    {"lobby_list", lobby_list_ingest},
    {"created", on_created},
    {"joined", on_joined},
    {"lobby_update", on_lobby_update},
    {"launch", [](const JsonObj& m) { lobby_launch_ingest(m); }},
    {"seat_swap_ask", on_seat_swap_ask},
    {"seat_swap_result", [](const JsonObj& m) { g_lc.swap_outgoing = m.flag("accept", 0) ? 2 : -1; }},
    {"server_chat", [](const JsonObj& m) { on_chat(m, false); }},
    {"chat", [](const JsonObj& m) { on_chat(m, true); }},
    {"probe_signal", lobby_on_probe_signal},
    {"signal", lobby_on_signal},
    {"need_mods", on_need_mods},
    {"automatch_rulesets_ok", automatch_on_rulesets_ok},
    {"automatch_queued", automatch_on_queued},
    {"automatch_status", automatch_on_status},
    {"automatch_found", automatch_on_found},
    {"automatch_accept_ok", automatch_on_accept_ok},
    {"automatch_requeue", automatch_on_requeue},
    {"automatch_cancelled", [](const JsonObj&) { automatch_on_cancelled(); }},
    {"automatch_rtt_ok", [](const JsonObj&) {}},
    {"pong", [](const JsonObj&) { on_pong(); }},
    {"error", on_error},
    {"lobby_closed", [](const JsonObj&) { on_room_gone(); }},
    {"left", [](const JsonObj&) { on_room_gone(); }},
    {"kicked", [](const JsonObj&) { on_room_gone(); }},
};

}  // namespace

void handle_server_json(const char* text) {
  if (!text) return;
  const JsonDoc doc(text);
  if (!doc.ok()) {
    json_note_unreadable(text);
    return;
  }
  char op[32];
  if (!doc.root("(op)").str("op", op, sizeof op)) return;
  if (g_lc.launch_pending && g_lc.in_room && strcmp(op, "lobby_update") == 0) {
    s_deferred_update = text;
    s_deferred_generation = g_lc.room_generation;
    return;
  }
  for (const Operation& o : kOperations)
    if (strcmp(op, o.op) == 0) {
      o.handle(doc.root(o.op));
      return;
    }
}

void lobby_apply_deferred_update(void) {
  if (g_lc.launch_pending || s_deferred_update.empty()) return;
  std::string text;
  text.swap(s_deferred_update);
  // A picture of a room this client has left since brings nothing back.
  if (g_lc.in_room && s_deferred_generation == g_lc.room_generation) handle_server_json(text.c_str());
}
