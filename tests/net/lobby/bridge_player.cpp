// One player of the bridge's two-process tests: the game's own lobby glue
// (its configuration, caps codec and mod-set operations over the mod runtime)
// with the launcher's table driven by a script instead of a user. The
// environment points it at the test server; its executable folder (where the
// bridge keeps the player name, the account secret and the LAN lobby file) is
// the folder given first, so players never share those files.
//
// usage:
//   vantaris_bridge_player <folder> selftest <role> <name> <room> <timeout ms>
//       the bridge's own self-test (an empty name takes its default); prints "rc=<code>" and "launch_block=<hex>"
//   vantaris_bridge_player <folder> mods-host <room> <mods folder> <timeout ms>
//       hosts the room vanilla; once a guest sits in it, the mods folder becomes
//       the mod runtime (a package installed while the room is open), then
//       readies, starts and takes the launch
//   vantaris_bridge_player <folder> mods-guest <room> <mods folder> <timeout ms>
//       joins with the (empty) mods folder as its runtime, downloads what the
//       room's plan lacks through the slots, readies and takes the launch
//   vantaris_bridge_player <folder> commands <name> <command file>
//       room and seat operations through the slots, one command a line from
//       the file (support/command_loop.h); the member rows it answers with are
//       cb_member_get's
// Each step of the mods scripts prints one "step=<name> ..." line; the process
// ends with status 0 when its script ran through, 1 otherwise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "game/exe_paths.h"
#include "launcher/launcher_netplay_table.h"
#include "launcher/launcher_settings.h"
#include "mods/mod_lifecycle.h"
#include "net/game/netplay_services.h"
#include "net/lobby/vorn_lobby.h"
#include "net/transport/vorn_os.h"
#include "platform/platform.h"
#include "tests/net/lobby/support/command_loop.h"

namespace {

// The target the test packages are written for (tests/mods/mod_fixture.h).
const char kTarget[] = "kesh-jp";
const char kTargetSha[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab";

const RecompLauncherCNetplayCallbacks* cb = nullptr;
uint64_t g_deadline = 0;

std::string hex(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) out += kDigits[p[i] >> 4], out += kDigits[p[i] & 15];
  return out;
}

bool start_mods(const char* folder) {
  if (snes_mod_runtime_initialize_c(folder, kTarget, kTargetSha)) return true;
  printf("step=mods error=the mod runtime refused %s\n", folder);
  return false;
}

// Pumps the table as the launcher's frames do until done() or the deadline.
bool pump_until(const char* step, const std::function<bool()>& done) {
  while (!done()) {
    if (vorn_os_monotonic_ms() >= g_deadline) {
      const char* err = cb->cb_last_error ? cb->cb_last_error(nullptr) : "";
      printf("step=%s error=timeout last_error=%s\n", step, err ? err : "");
      return false;
    }
    cb->cb_pump(nullptr);
    plat_sleep_us(5000);
  }
  return true;
}

bool connect_as(const char* name) {
  cb->cb_set_player_name(nullptr, name);
  if (cb->cb_connect(nullptr) != 0) {
    printf("step=connect error=refused\n");
    return false;
  }
  if (!pump_until("connect", [] { return vorn_lobby_player_id()[0] != 0; })) return false;
  printf("step=connect id=%s\n", vorn_lobby_player_id());
  return true;
}

void print_row(const char* step) {
  RecompLauncherCNetplayLobbyMod row;
  if (!cb->cb_lobby_mods_get(nullptr, 0, &row)) {
    printf("step=%s rows=0\n", step);
    return;
  }
  printf("step=%s rows=%d missing=%d id=%s version=%s installed=%d note=[%s] files=[%s]\n", step,
         cb->cb_lobby_mods_count(nullptr), cb->cb_lobby_mods_missing(nullptr), row.id, row.version, row.installed,
         row.note, row.host_files);
}

// Takes the pending launch through slot 27 and prints what the game gets.
bool take_launch(RecompLauncherCSettings* settings) {
  if (!pump_until("launch", [] { return cb->cb_launch_pending(nullptr) != 0; })) return false;
  RecompLauncherCNetplayLaunch block;
  memset(&block, 0, sizeof block);
  if (!cb->cb_fill_launch(nullptr, &block)) {
    printf("step=launch error=refused last_error=%s\n", cb->cb_last_error(nullptr));
    return false;
  }
  cb->cb_clear_launch_pending(nullptr);
  memcpy(&settings->launch_block, &block, sizeof block);
  printf("step=launch slot=%d session=%u block=%s\n", block.local_slot, (unsigned)block.session_id,
         hex(&block, sizeof block).c_str());
  return true;
}

bool mods_host(const char* room, const char* mods) {
  static RecompLauncherCSettings settings;
  if (!connect_as("ModHost")) return false;
  char bind[RECOMP_NETPLAY_CREATE_BIND_CAP] = "0.0.0.0:7777";
  if (cb->cb_create(nullptr, room, bind, "", &settings, 0, 2) != 0) {
    printf("step=create error=refused\n");
    return false;
  }
  if (!pump_until("guest", [] { return cb->cb_in_lobby(nullptr) && cb->cb_member_count(nullptr) >= 2; }))
    return false;
  printf("step=guest members=%d\n", cb->cb_member_count(nullptr));
  // The package appears while the room is open, as when the player installs
  // it in the mods screen; the pump notices the changed set and republishes.
  if (!start_mods(mods)) return false;
  if (cb->cb_set_ready(nullptr, 1) != 0) {
    printf("step=ready error=refused\n");
    return false;
  }
  // Start as a player would: press it, and press it again while the lobby
  // refuses (a guest still fetching the package, its link still connecting).
  int starts = 0;
  uint64_t next_start = 0;
  auto launched = [&] {
    if (cb->cb_launch_pending(nullptr)) return true;
    if (cb->cb_all_ready(nullptr) && vorn_os_monotonic_ms() >= next_start) {
      next_start = vorn_os_monotonic_ms() + 500;
      if (cb->cb_request_start(nullptr, &settings) == 0) starts++;
    }
    return false;
  };
  if (!pump_until("start", launched)) return false;
  printf("step=start accepted=%d\n", starts);
  return take_launch(&settings);
}

bool mods_guest(const char* room, const char* mods) {
  static RecompLauncherCSettings settings;
  if (!start_mods(mods) || !connect_as("ModGuest")) return false;
  std::string id;
  uint64_t next_list = 0;
  auto listed = [&] {
    if (vorn_os_monotonic_ms() < next_list) return false;
    next_list = vorn_os_monotonic_ms() + 500;
    cb->cb_request_list(nullptr);
    for (int i = 0; i < cb->cb_list_count(nullptr); i++) {
      RecompLauncherCNetplayRoom row;
      if (cb->cb_list_get(nullptr, i, &row) && strcmp(row.name, room) == 0) id = row.id;
    }
    return !id.empty();
  };
  if (!pump_until("list", listed)) return false;
  char bind[RECOMP_NETPLAY_CREATE_BIND_CAP] = "";
  if (cb->cb_join(nullptr, id.c_str(), "", bind) != 0) {
    printf("step=join error=refused\n");
    return false;
  }
  if (!pump_until("join", [] { return cb->cb_in_lobby(nullptr) != 0; })) return false;
  printf("step=join members=%d\n", cb->cb_member_count(nullptr));
  if (!pump_until("plan", [] { return cb->cb_lobby_mods_count(nullptr) > 0; })) return false;
  print_row("plan");
  if (cb->cb_lobby_mods_download(nullptr) != 0) {
    printf("step=download error=refused can=%d\n", cb->cb_lobby_mods_can_download(nullptr));
    return false;
  }
  int progress_seen = -1;
  auto installed = [&] {
    const int p = cb->cb_mod_xfer_progress(nullptr);
    if (p > progress_seen && p <= 100) progress_seen = p;
    return cb->cb_lobby_mods_missing(nullptr) == 0;
  };
  if (!pump_until("download", installed)) return false;
  char failed[192] = "";
  cb->cb_mod_xfer_failed(nullptr, failed, sizeof failed);
  printf("step=download progress=%d failed=[%s]\n", progress_seen, failed);
  print_row("installed");
  if (!cb->cb_local_ready(nullptr) && cb->cb_set_ready(nullptr, 1) != 0) {
    printf("step=ready error=refused\n");
    return false;
  }
  return take_launch(&settings);
}

// A host that left at once would close the room under a guest that has not
// read its launch yet: it stays until its guests are gone (5 s at most).
void linger_while_guests_remain(void) {
  const uint64_t end = vorn_os_monotonic_ms() + 5000;
  while (cb->cb_in_lobby(nullptr) && cb->cb_is_host(nullptr) && cb->cb_member_count(nullptr) > 1 &&
         vorn_os_monotonic_ms() < end) {
    cb->cb_pump(nullptr);
    plat_sleep_us(5000);
  }
}

// ---- Commands: rooms and seats through the slots --------------------------------

constexpr uint64_t kCommandsLifetimeMs = 60000;  // a forgotten player ends by itself
constexpr int kCommandWaitMs = 15000;

bool wait_for(const std::function<bool()>& done) {
  return lobbytest::pump_until([] { cb->cb_pump(nullptr); }, done, kCommandWaitMs);
}

// The member rows as the table gives them: "slot:name:flags" joined by ',',
// flags h (hosts the room), l (this peer) and r (ready), '-' where not.
std::string members_text() {
  std::string out;
  for (int i = 0; i < cb->cb_member_count(nullptr); i++) {
    RecompLauncherCNetplayMember m;
    out += i ? "," : "";
    if (cb->cb_member_get(nullptr, i, &m) != 1) {
      out += "?";
      continue;
    }
    out += std::to_string(m.slot) + ":" + m.name + ":" + (m.host ? "h" : "-") + (m.local ? "l" : "-") +
           (m.ready ? "r" : "-");
  }
  return out;
}

std::string in_room_text(int rc) {
  wait_for([] { return cb->cb_in_lobby(nullptr) != 0; });
  return "rc=" + std::to_string(rc) + " in=" + std::to_string(cb->cb_in_lobby(nullptr)) +
         " host=" + std::to_string(cb->cb_is_host(nullptr));
}

std::string run_command(const std::vector<std::string>& w) {
  using lobbytest::word;
  using lobbytest::word_number;
  const std::string& c = w[0];
  char bind[RECOMP_NETPLAY_CREATE_BIND_CAP] = "";
  if (c == "connect") {
    if (cb->cb_connect(nullptr) != 0) return "connect failed";
    const bool ok = wait_for([] { return vorn_lobby_player_id()[0] != 0; });
    return std::string("ready=") + (ok ? "1" : "0") + " id=" + vorn_lobby_player_id();
  }
  // create <room name> <seats>: an online room
  if (c == "create") return in_room_text(cb->cb_create(nullptr, word(w, 1).c_str(), bind, "", nullptr, 0, word_number(w, 2)));
  if (c == "list") {  // the first online row, once the list has one
    cb->cb_list_scope_set(nullptr, 2);
    cb->cb_request_list(nullptr);
    wait_for([] { return cb->cb_list_count(nullptr) > 0; });
    RecompLauncherCNetplayRoom row;
    if (cb->cb_list_get(nullptr, 0, &row) != 1) return "rows=0";
    return "rows=" + std::to_string(cb->cb_list_count(nullptr)) + " first=" + row.id + " players=" +
           std::to_string(row.players) + " max=" + std::to_string(row.max_slots);
  }
  if (c == "join") return in_room_text(cb->cb_join(nullptr, word(w, 1).c_str(), "", bind));  // join <room id>
  if (c == "members") {  // members <rows>: waits for that picture, answers the one it has
    const std::string want = word(w, 1);
    wait_for([&] { return members_text() == want; });
    return members_text();
  }
  if (c == "ready") return "rc=" + std::to_string(cb->cb_set_ready(nullptr, word_number(w, 1)));
  if (c == "move") return "rc=" + std::to_string(cb->cb_seat_move_self(nullptr, word_number(w, 1)));
  if (c == "host_move")
    return "rc=" + std::to_string(cb->cb_move_member(nullptr, word_number(w, 1), word_number(w, 2)));
  if (c == "swap") return "rc=" + std::to_string(cb->cb_seat_swap_request(nullptr, word_number(w, 1)));
  if (c == "swap_asked") {
    char name[64] = "";
    int slot = -1;
    wait_for([&] { return cb->cb_seat_swap_incoming(nullptr, name, sizeof name, &slot) == 1; });
    return std::string("name=") + name + " seat=" + std::to_string(slot);
  }
  if (c == "swap_answer") return "rc=" + std::to_string(cb->cb_seat_swap_respond(nullptr, word_number(w, 1)));
  if (c == "swap_result") {
    wait_for([] {
      const int o = cb->cb_seat_swap_outgoing(nullptr);
      return o == 2 || o == -1;
    });
    return "outgoing=" + std::to_string(cb->cb_seat_swap_outgoing(nullptr));
  }
  if (c == "swap_clear") {
    cb->cb_seat_swap_clear(nullptr);
    return "outgoing=" + std::to_string(cb->cb_seat_swap_outgoing(nullptr));
  }
  return "unknown command " + c;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 5) {
    fprintf(stderr, "usage: %s <folder> selftest|mods-host|mods-guest|commands ...\n", argv[0]);
    return 64;
  }
  const std::string exe = std::string(argv[1]) + "/vantaris";
  corvane_exe_path_set_override(exe.c_str());
  const std::string mode = argv[2];

  SnesHostLobbyInfo info = {"Vantaris", "1.0", nullptr, nullptr};
  SnesHostLobbyOptions options;
  memset(&options, 0, sizeof options);
  options.option_word[1] = 1;  // as the game passes them: no automatic readiness, ready after a rematch
  if (snes_host_lobby_init(&info, &options) != 0 || !(cb = snes_host_lobby_callbacks())) {
    fprintf(stderr, "bridge_player: the bridge refused the game's configuration\n");
    return 70;
  }
  int status = 1;
  if (mode == "selftest") {
    RecompLauncherCNetplayLaunch block;
    memset(&block, 0xA5, sizeof block);  // the self-test must clear what it does not fill
    const int rc = snes_host_lobby_auto_launch(argv[3], argv[4], argc > 5 ? argv[5] : "", argc > 6 ? atoi(argv[6]) : 0, &block);
    printf("rc=%d\nlaunch_block=%s\n", rc, hex(&block, sizeof block).c_str());
    status = 0;
    if (rc == 0) linger_while_guests_remain();
  } else if ((mode == "mods-host" || mode == "mods-guest") && argc > 5) {
    g_deadline = vorn_os_monotonic_ms() + (uint64_t)atoi(argv[5]);
    status = (mode == "mods-host" ? mods_host(argv[3], argv[4]) : mods_guest(argv[3], argv[4])) ? 0 : 1;
    linger_while_guests_remain();
  } else if (mode == "commands") {
    cb->cb_set_player_name(nullptr, argv[3]);
    lobbytest::command_loop(argv[4], kCommandsLifetimeMs, [] { cb->cb_pump(nullptr); }, run_command);
    cb->cb_leave(nullptr);
    status = 0;
  } else {
    fprintf(stderr, "bridge_player: unknown mode %s\n", mode.c_str());
    return 64;
  }
  snes_host_lobby_shutdown();
  return status;
}
