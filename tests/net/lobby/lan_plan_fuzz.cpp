// Outside input of the bridge's LAN rooms: plan texts from a peer's room or the
// lobby file into the plan reader and the LAN room's caps, and lobby files and
// beacon announcements into the room list and the member rows. Nothing may read
// past a field, and every row handed to the launcher stays terminated.
//
// Input: byte 0 picks the target; the rest is the plan text, the lobby file
// whole, or beacon datagrams of a 1-byte length each.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "net/lobby/netplay_room_slots.h"
#include "platform/platform.h"

namespace {

std::string g_file;

void check_row(const VornModRow& r) {
  if (!memchr(r.id, 0, sizeof r.id) || !memchr(r.ver, 0, sizeof r.ver) || !memchr(r.n, 0, sizeof r.n) ||
      !memchr(r.f, 0, sizeof r.f))
    __builtin_trap();
}

void check_list_row(const RecompLauncherCNetplayRoom& r) {
  if (!memchr(r.id, 0, sizeof r.id) || !memchr(r.name, 0, sizeof r.name) ||
      !memchr(r.game_name, 0, sizeof r.game_name) || !memchr(r.game_version, 0, sizeof r.game_version))
    __builtin_trap();
}

void init_once() {
  static bool done = false;
  if (done) return;
  done = true;
  char tmpl[] = "/tmp/fuzz_lan_plan_XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  g_file = tmpl;
  static RecompNetplayHostConfig config;
  memset(&config, 0, sizeof config);
  config.title = "Vantaris";
  config.version = "1.0";
  config.lan_lobby_file = g_file.c_str();
  vurida_zazplay_host_init(&config);
}

void fuzz_plan(const uint8_t* data, size_t size) {
  VornModRow rows[VORN_LOBBY_MAX_MODS];
  const size_t cap = size ? data[0] : 0;
  const char* text = size > 1 ? reinterpret_cast<const char*>(data + 1) : "";
  const size_t len = size > 1 ? size - 1 : 0;
  int n = lan_plan_rows(text, cap < len ? cap : len, rows, VORN_LOBBY_MAX_MODS);
  if (n < 0 || n > VORN_LOBBY_MAX_MODS) __builtin_trap();
  for (int i = 0; i < n; i++) check_row(rows[i]);

  // The same text as a hosted LAN room's plan field, filled to its end.
  g_hosting_lan = 1;
  memset(&g_lan_room, 0, sizeof g_lan_room);
  memcpy(g_lan_room.mod_plan, text, len < sizeof g_lan_room.mod_plan ? len : sizeof g_lan_room.mod_plan);
  const VornMatchCaps* caps = room_caps();
  if (caps->mod_count < 0 || caps->mod_count > VORN_LOBBY_MAX_MODS || !memchr(caps->mod_set, 0, sizeof caps->mod_set))
    __builtin_trap();
  for (int i = 0; i < caps->mod_count; i++) check_row(caps->mod_plan[i]);
  g_hosting_lan = 0;
  memset(&g_lan_room, 0, sizeof g_lan_room);
}

void list_all(void) {
  for (int scope = 0; scope < 3; scope++) {
    g_callbacks.cb_list_scope_set(nullptr, scope);
    const int n = g_callbacks.cb_list_count(nullptr);
    for (int i = -1; i <= n; i++) {
      RecompLauncherCNetplayRoom row;
      if (g_callbacks.cb_list_get(nullptr, i, &row)) check_list_row(row);
    }
  }
}

void fuzz_lobby_file(const uint8_t* data, size_t size) {
  if (plat_write_file_durable(g_file.c_str(), data, size) != 1) return;
  list_all();
  // A guest of the file: its caps and member rows come from the file again.
  g_joined_lan = 1;
  const VornMatchCaps* caps = room_caps();
  for (int i = 0; i < caps->mod_count && i < VORN_LOBBY_MAX_MODS; i++) check_row(caps->mod_plan[i]);
  RecompLauncherCNetplayMember m;
  for (int i = 0; i < 3; i++)
    if (g_callbacks.cb_member_get(nullptr, i, &m) && !memchr(m.name, 0, sizeof m.name)) __builtin_trap();
  g_joined_lan = 0;
  memset(&g_lan_room, 0, sizeof g_lan_room);
}

void fuzz_beacons(const uint8_t* data, size_t size) {
  if (!g_beacon_listen && vorn_lan_beacon_listen_open(&g_beacon_listen, 0) != 0) {
    // The beacon port is taken: any port will do for injected datagrams.
    if (vorn_lan_beacon_listen_open(&g_beacon_listen, 48999) != 0) return;
  }
  size_t at = 0;
  while (at < size) {
    size_t len = data[at++];
    if (len > size - at) len = size - at;
    vorn_lan_beacon_listen_inject(g_beacon_listen, data + at, len);
    at += len;
  }
  list_all();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  init_once();
  switch (data[0] % 3) {
    case 0: fuzz_plan(data + 1, size - 1); break;
    case 1: fuzz_lobby_file(data + 1, size - 1); break;
    default: fuzz_beacons(data + 1, size - 1); break;
  }
  return 0;
}
