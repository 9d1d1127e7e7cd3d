// Server messages of every operation into handle_server_json, one after the
// other on one client as the pump would hand them over, with the client on
// either side of a room: every count, row and ring must stay within its record
// and every text terminated.
//
// Input: byte 0 sets the client's side (bit 0 host, bit 1 in a room, bit 2 a
// spectator); the rest is one or more messages separated by line feeds, each
// cut to the 4,094 bytes the pump hands on.
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/lobby/lobby_internal.h"
#include "net/transport/vorn_os.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool terminated(const char* field, size_t size) { return memchr(field, 0, size) != nullptr; }

void check_ring(const LobbyChatRing& r) {
  check(r.count >= 0 && r.count <= kLobbyChatLines && r.start >= 0 && r.start < kLobbyChatLines);
  for (int i = 0; i < r.count; i++) {
    const VornLobbyChatLine& l = r.line[(r.start + i) % kLobbyChatLines];
    check(terminated(l.text, sizeof l.text) && terminated(l.mid, sizeof l.mid) && terminated(l.from, sizeof l.from));
    check(l.text[0] != 0);
  }
}

void check_client(void) {
  check(g_lc.member_count >= 0 && g_lc.member_count <= VORN_LOBBY_MAX_MEMBERS);
  check(g_lc.room_count >= 0 && g_lc.room_count <= kLobbyMaxRooms);
  check(g_lc.online_count >= 0 && g_lc.online_count <= kLobbyMaxOnline);
  check(g_lc.need_mods_count >= 0 && g_lc.need_mods_count <= VORN_LOBBY_MAX_MODS);
  for (const LobbySignalQueue* q : {&g_lc.match_signals, &g_lc.other_signals}) {
    int used = 0;
    for (const LobbySignal& e : q->entries) {
      if (!e.seq) continue;
      used++;
      check(terminated(e.from, sizeof e.from) && terminated(e.text, sizeof e.text));
      // No member holds more than its share of the queue for other types.
      int same = 0;
      for (const LobbySignal& o : q->entries) same += o.seq && strcmp(o.from, e.from) == 0 ? 1 : 0;
      check(q == &g_lc.match_signals || same <= kLobbySignalShare);
    }
    check(q->count == used);
  }
  check(g_lc.pre_count >= 0 && g_lc.pre_count <= kLobbyPreQueueSlots);
  check(g_am.ruleset_count >= 0 && g_am.ruleset_count <= 8);
  for (int32_t l : g_lc.latency) check(l >= -1 && l <= 60000);
  check_ring(g_lc.room_chat);
  check_ring(g_lc.server_chat);
  check(terminated(g_lc.join.last_error, sizeof g_lc.join.last_error));
  check(terminated(g_lc.swap_asker_name, sizeof g_lc.swap_asker_name));
  check(terminated(g_lc.player_id, sizeof g_lc.player_id));
  check(terminated(g_am.probe_host, sizeof g_am.probe_host));
  VornLobbyChatLine line;
  for (int i = 0; i < vorn_lobby_chat_count(); i++) check(vorn_lobby_chat_get(i, &line) == 1);
  int type, flag;
  char text[64];
  while (vorn_lobby_poll_signal(&type, &flag, text, sizeof text)) check(terminated(text, sizeof text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  vorn_lobby_disconnect();
  // Connected but never upgraded: whatever the client answers waits in its
  // queue, and nothing leaves the process.
  g_lc.socket = vorn_os_socket_create_dgram();
  g_lc.connected = 1;
  // No latency probe toward an endpoint a message names, and no list probes.
  g_am.probe_rtt_ms = 25;
  g_list_probe_armed = 0;
  snprintf(g_lc.game_name, sizeof g_lc.game_name, "Vantaris");
  snprintf(g_lc.player_id, sizeof g_lc.player_id, "p1");
  const uint8_t side = data[0];
  if (side & 2) {
    g_lc.in_room = 1;
    g_lc.is_host = side & 1;
    snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "%s", (side & 1) ? "p1" : "p0");
    g_lc.member_count = 2;
    snprintf(g_lc.members[0].player_id, sizeof g_lc.members[0].player_id, "p0");
    snprintf(g_lc.members[1].player_id, sizeof g_lc.members[1].player_id, "p1");
    g_lc.members[1].slot = (side & 4) ? 64 : 1;
    g_lc.members[1].spectator = (side & 4) ? 1 : 0;
  }
  std::string all((const char*)data + 1, size - 1);
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string one = all.substr(at, end - at);
    if (one.size() > kLobbyMaxServerText) one.resize(kLobbyMaxServerText);
    handle_server_json(one.c_str());
    check_client();
    g_lc.pre_count = 0;
    at = end + 1;
  }
  g_am.probe_rtt_ms = -1;
  vorn_lobby_disconnect();
  return 0;
}
