// The fixture title's lobby mode (see fixture_lobby.h): a launcher stand-in
// that drives the bridge's own callback table the way the launcher's screens
// would, so that two fixture processes go from a lobby room to a match, and
// back for a rematch, without a window.
#include "tests/game/program/fixture_lobby.h"

#include <SDL3/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "game/program.h"
#include "launcher/launcher_entry.h"
#include "net/game/netplay_services.h"
#include "net/lobby/vorn_lobby.h"
#include "net/transport/ice_host_check.h"

namespace fixture_lobby {
namespace {

struct Mode {
  std::string role, room;
  int matches = 1;
  unsigned end_frame = 0;
  int timeout_ms = 60000;
  int relay_via_ice = 1;
  int members = 2;  // the online host starts once this many are in the room
};
// Built on first use: the switch that installs the mode runs during another
// file's static initialisation.
Mode& mode() {
  static Mode m;
  return m;
}
int s_launched = 0;      // matches handed to the program so far
int s_starts = 0;        // the host's Start presses for this launch
bool s_escaped = false;  // this match's Escape was pressed

int env_int(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : fallback;
}

uint64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

bool lan() { return mode().role.rfind("lan_", 0) == 0; }
bool hosting() { return mode().role == "host" || mode().role == "lan_host"; }

// Whether the host's ICE checker has connected an agent to every seated
// guest, which a launch over the room's ICE agents takes (they are built
// again for every rematch); always so for a room that does not ask for them.
bool ice_agents_ready() {
  if (lan() || !mode().relay_via_ice) return true;
  VornHostIceStatus ice;
  memset(&ice, 0, sizeof ice);
  return vorn_lobby_host_ice_status(&ice) && ice.rows > 0 && ice.completed == ice.rows;
}

// Pumps the table until a launch is pending: the host presses Start once
// everyone in the room is ready (and, over the room's ICE agents, connected).
// A refused launch is pressed again a second later, as a player would, and
// each press is counted in s_starts for the log line: one should do. 0, or
// -20 when the wait ran out.
int wait_for_launch(const RecompLauncherCNetplayCallbacks* cb, RecompLauncherCSettings* settings) {
  const uint64_t deadline = now_ms() + (uint64_t)mode().timeout_ms;
  bool start_sent = false;
  uint64_t start_ms = 0;
  while (now_ms() < deadline) {
    cb->cb_pump(cb->user);
    if (cb->cb_launch_pending(cb->user)) return 0;
    const char* err = cb->cb_last_error ? cb->cb_last_error(cb->user) : "";
    if (start_sent && err && strcmp(err, "ice_not_connected") == 0 && now_ms() >= start_ms + 1000) start_sent = false;
    if (hosting() && !start_sent && cb->cb_all_ready(cb->user) && cb->cb_member_count(cb->user) >= mode().members &&
        ice_agents_ready()) {
      if (cb->cb_request_start(cb->user, settings) == 0) {
        start_sent = true;
        start_ms = now_ms();
        s_starts++;
      }
    }
    usleep(10000);
  }
  return -20;
}

// The LAN room: the host opens it on its endpoint, the guest joins it there
// (retrying while the host is not up yet). 0, or -21.
int enter_lan_room(const RecompLauncherCNetplayCallbacks* cb, RecompLauncherCSettings* settings) {
  char bind[RECOMP_NETPLAY_CREATE_BIND_CAP];
  if (hosting()) {
    cb->cb_set_player_name(cb->user, "LanHost");
    snprintf(bind, sizeof bind, "%s", mode().room.c_str());
    return cb->cb_create(cb->user, "Fixture LAN", bind, "", settings, 1, 2) == 0 ? 0 : -21;
  }
  cb->cb_set_player_name(cb->user, "LanGuest");
  const std::string id = "lan:" + mode().room;
  const uint64_t deadline = now_ms() + (uint64_t)mode().timeout_ms;
  while (now_ms() < deadline) {
    bind[0] = 0;
    if (cb->cb_join(cb->user, id.c_str(), "", bind) == 0) return 0;
    usleep(200000);
  }
  return -21;
}

// An online room for more than two: the host opens it as the launcher's
// lobby screen would, with a gallery, and starts once everyone is in (the
// bridge's self-test starts as soon as one guest is). 0, or -21.
int open_online_room(const RecompLauncherCNetplayCallbacks* cb, RecompLauncherCSettings* settings) {
  cb->cb_set_player_name(cb->user, "FixtureHost");
  if (cb->cb_connect(cb->user) != 0) return -21;
  const uint64_t deadline = now_ms() + (uint64_t)mode().timeout_ms;
  while (!vorn_lobby_player_id()[0]) {
    cb->cb_pump(cb->user);
    if (now_ms() >= deadline) return -21;
    usleep(10000);
  }
  if (cb->cb_allow_spectators_set) cb->cb_allow_spectators_set(cb->user, 1);
  char bind[RECOMP_NETPLAY_CREATE_BIND_CAP] = "0.0.0.0:7777";
  if (cb->cb_create(cb->user, mode().room.c_str(), bind, "", settings, 0, 2) != 0) return -21;
  while (!cb->cb_in_lobby(cb->user)) {
    cb->cb_pump(cb->user);
    if (now_ms() >= deadline) return -21;
    usleep(10000);
  }
  return cb->cb_set_ready(cb->user, 1) == 0 ? 0 : -21;
}

int stand_in(const char*, RecompLauncherCSettings* settings, const RecompLauncherCConfig* config, const char*,
             const char* initial, char* out, size_t capacity) {
  const RecompLauncherCNetplayCallbacks* cb = config ? config->netplay : nullptr;
  if (!cb || s_launched >= mode().matches) {
    fprintf(stderr, "[fixture lobby] back in the launcher after %d match(es); quitting\n", s_launched);
    return RECOMP_LAUNCHER_RESULT_QUIT;
  }
  RecompLauncherCNetplayLaunch* block = &settings->launch_block;
  memset(block, 0, sizeof *block);
  int rc = 0;
  // The player's choice of the launcher's match settings: a guest's path
  // through the host over ICE, or the launch's own endpoints.
  if (s_launched == 0 && !lan() && cb->cb_relay_via_ice_set) cb->cb_relay_via_ice_set(cb->user, mode().relay_via_ice);
  const bool own_room = lan() || (hosting() && mode().members > 2);
  s_starts = 0;
  if (s_launched == 0 && !own_room) {
    // The bridge's self-test: connect, meet in the named room, start.
    rc = snes_host_lobby_auto_launch(mode().role.c_str(), hosting() ? "FixtureHost" : "FixtureGuest",
                                     mode().room.c_str(), mode().timeout_ms, block);
  } else {
    if (s_launched == 0) rc = lan() ? enter_lan_room(cb, settings) : open_online_room(cb, settings);
    if (rc == 0) rc = wait_for_launch(cb, settings);
    if (rc == 0 && !cb->cb_fill_launch(cb->user, block)) rc = -11;
  }
  const int match = s_launched + 1;
  fprintf(stderr, "[fixture lobby] match=%d rc=%d session=%u slot=%d hub=%d ice=%d starts=%d\n", match, rc,
          rc == 0 ? (unsigned)block->session_id : 0u, rc == 0 ? block->local_slot : -1,
          rc == 0 ? block->transport_host : 0, rc == 0 ? block->ice_launch : 0, s_starts);
  if (rc != 0 || !block->valid) {
    memset(block, 0, sizeof *block);
    return RECOMP_LAUNCHER_RESULT_QUIT;
  }
  if (cb->cb_clear_launch_pending) cb->cb_clear_launch_pending(cb->user);
  s_launched++;
  snprintf(out, capacity, "%s", initial ? initial : "");
  return RECOMP_LAUNCHER_RESULT_PLAY;
}

}  // namespace

void install_from_environment() {
  const char* role = getenv("FIXTURE_LOBBY_ROLE");
  if (!role || !*role) return;
  mode().role = role;
  const char* room = getenv("FIXTURE_LOBBY_ROOM");
  mode().room = room ? room : "";
  mode().matches = env_int("FIXTURE_LOBBY_MATCHES", 1);
  mode().end_frame = (unsigned)env_int("FIXTURE_LOBBY_END_FRAME", 0);
  mode().timeout_ms = env_int("FIXTURE_LOBBY_TIMEOUT_MS", 60000);
  mode().relay_via_ice = env_int("FIXTURE_LOBBY_RELAY_VIA_ICE", 1) != 0;
  mode().members = env_int("FIXTURE_LOBBY_MEMBERS", 2);
  game_launcher_set_window_for_tests(stand_in);
}

void session_started() { s_escaped = false; }

void after_frame(unsigned frame) {
  if (!mode().end_frame || s_escaped || frame < mode().end_frame || !snes_netplay_active()) return;
  // Escape as the player's key: the frame loop leaves the match for the lobby.
  s_escaped = true;
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = SDLK_ESCAPE;
  e.key.scancode = SDL_SCANCODE_ESCAPE;
  e.key.down = true;
  SDL_PushEvent(&e);
}

}  // namespace fixture_lobby
