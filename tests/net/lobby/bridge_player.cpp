// One player of the bridge's two-client tests, as a process of its own: the
// netplay bridge behind the launcher's callback table, driven by commands from
// the file named by its first argument (support/command_loop.h) and pumped
// through the table all the while. Every room and seat operation goes through
// the table's slots, and the member rows it reports are cb_member_get's.
//
// usage: vantaris_bridge_player <command file> <display name>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/vurida_zazplay_host.h"
#include "platform/platform.h"
#include "tests/net/lobby/support/command_loop.h"
#include "tests/net/lobby/support/netplay_bridge_config.h"

namespace {

constexpr uint64_t kLifetimeMs = 60000;  // a forgotten player ends by itself
constexpr int kWaitMs = 15000;

const RecompLauncherCNetplayCallbacks* t = nullptr;

bool pump_until(const std::function<bool()>& done, int timeout_ms = kWaitMs) {
  return lobbytest::pump_until([] { t->cb_pump(nullptr); }, done, timeout_ms);
}

// The member rows as the table gives them: "slot:name:flags" joined by ',',
// flags h (hosts the room), l (this peer) and r (ready), '-' where not.
std::string members_text() {
  std::string out;
  for (int i = 0; i < t->cb_member_count(nullptr); i++) {
    RecompLauncherCNetplayMember m;
    if (t->cb_member_get(nullptr, i, &m) != 1) {
      out += std::string(i ? "," : "") + "?";
      continue;
    }
    out += std::string(i ? "," : "") + std::to_string(m.slot) + ":" + m.name + ":" + (m.host ? "h" : "-") +
           (m.local ? "l" : "-") + (m.ready ? "r" : "-");
  }
  return out;
}

std::string run(const std::vector<std::string>& w) {
  using lobbytest::word;
  using lobbytest::word_number;
  const std::string& c = w[0];
  if (c == "connect") {
    if (t->cb_connect(nullptr) != 0) return "connect failed";
    const bool ok = pump_until([] { return vorn_lobby_ready() != 0; });
    return std::string("ready=") + (ok ? "1" : "0") + " id=" + vorn_lobby_player_id();
  }
  if (c == "create") {  // create <room name> <seats>: an online room
    char bind[RECOMP_NETPLAY_CREATE_BIND_CAP] = "";
    const int rc = t->cb_create(nullptr, word(w, 1).c_str(), bind, "", nullptr, 0, word_number(w, 2));
    pump_until([] { return t->cb_in_lobby(nullptr) != 0; });
    return "rc=" + std::to_string(rc) + " in=" + std::to_string(t->cb_in_lobby(nullptr)) +
           " host=" + std::to_string(t->cb_is_host(nullptr));
  }
  if (c == "list") {  // the first online row, once the list has one
    t->cb_list_scope_set(nullptr, 2);
    t->cb_request_list(nullptr);
    pump_until([] { return t->cb_list_count(nullptr) > 0; });
    RecompLauncherCNetplayRoom row;
    if (t->cb_list_get(nullptr, 0, &row) != 1) return "rows=0";
    return "rows=" + std::to_string(t->cb_list_count(nullptr)) + " first=" + row.id + " players=" +
           std::to_string(row.players) + " max=" + std::to_string(row.max_slots);
  }
  if (c == "join") {  // join <room id>
    char bind[RECOMP_NETPLAY_CREATE_BIND_CAP] = "";
    const int rc = t->cb_join(nullptr, word(w, 1).c_str(), "", bind);
    pump_until([] { return t->cb_in_lobby(nullptr) != 0; });
    return "rc=" + std::to_string(rc) + " in=" + std::to_string(t->cb_in_lobby(nullptr)) +
           " host=" + std::to_string(t->cb_is_host(nullptr));
  }
  if (c == "members") {  // members <rows>: waits for that picture, answers the one it has
    const std::string want = word(w, 1);
    pump_until([&] { return members_text() == want; });
    return members_text();
  }
  if (c == "move") return "rc=" + std::to_string(t->cb_seat_move_self(nullptr, word_number(w, 1)));
  if (c == "host_move")
    return "rc=" + std::to_string(t->cb_move_member(nullptr, word_number(w, 1), word_number(w, 2)));
  if (c == "swap") return "rc=" + std::to_string(t->cb_seat_swap_request(nullptr, word_number(w, 1)));
  if (c == "swap_asked") {
    char name[64] = "";
    int slot = -1;
    pump_until([&] { return t->cb_seat_swap_incoming(nullptr, name, sizeof name, &slot) == 1; });
    return std::string("name=") + name + " seat=" + std::to_string(slot);
  }
  if (c == "swap_answer") return "rc=" + std::to_string(t->cb_seat_swap_respond(nullptr, word_number(w, 1)));
  if (c == "swap_result") {
    pump_until([] {
      const int o = t->cb_seat_swap_outgoing(nullptr);
      return o == 2 || o == -1;
    });
    return "outgoing=" + std::to_string(t->cb_seat_swap_outgoing(nullptr));
  }
  if (c == "swap_clear") {
    t->cb_seat_swap_clear(nullptr);
    return "outgoing=" + std::to_string(t->cb_seat_swap_outgoing(nullptr));
  }
  return "unknown command " + c;
}

}  // namespace

int main(int argc, char** argv) {
  if (!lobbytest::command_args_ok(argc, argv, "<command file> <display name>")) return 2;
  bridgetest::TestHost host;
  host.config.max_players = 4;  // an online room with seats to move to
  std::string folder = std::string(argv[1]) + ".bridge";
  plat_mkdirs(folder.c_str());
  host.exe_dir = folder;
  if (vurida_zazplay_host_init(&host.config) != 0) {
    fprintf(stderr, "bridge init failed\n");
    return 1;
  }
  t = vurida_zazplay_host_callbacks();
  t->cb_set_player_name(nullptr, argv[2]);
  lobbytest::command_loop(argv[1], kLifetimeMs, [] { t->cb_pump(nullptr); }, run);
  t->cb_leave(nullptr);
  vurida_zazplay_host_shutdown();
  return 0;
}
