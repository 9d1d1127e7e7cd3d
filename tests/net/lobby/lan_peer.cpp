// The other program of the LAN tests, run as a child process (inside a network
// namespace for the beacon test):
//   lan_peer listen PORT SECONDS       pumps a beacon listener and prints
//                                      "count N" and the rooms when the count changes
//   lan_peer join-file PATH GAME VERSION PASSWORD PLAYER
//                                      joins the shared lobby file, prints "result N"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "net/lobby/vorn_lan_beacon.h"
#include "net/lobby/vorn_lan_lobby.h"

namespace {

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

int run_listener(int port, int seconds) {
  VornLanBeacon* l = nullptr;
  if (vorn_lan_beacon_listen_open(&l, (uint16_t)port) != 0) {
    printf("error cannot listen\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  int last = 0;
  // Bounded: the test reads what it needs well before this runs out.
  for (long waited = 0; waited < seconds * 1000L; waited += 20) {
    vorn_lan_beacon_listen_pump(l);
    int n = vorn_lan_beacon_count(l);
    if (n != last) {
      printf("count %d\n", n);
      for (int i = 0; i < n; i++) {
        VornLanBeaconRoom r;
        if (vorn_lan_beacon_get(l, i, &r))
          printf("room %s|%s|%s|%s|%s|%d|%d|%d|%d\n", r.room_id, r.endpoint, r.game_name, r.game_version, r.room_name,
                 r.password, r.players, r.max_players, r.started);
      }
      fflush(stdout);
      last = n;
    }
    sleep_ms(20);
  }
  vorn_lan_beacon_close(&l);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "listen") == 0) return run_listener(atoi(argv[2]), atoi(argv[3]));
  if (argc == 7 && strcmp(argv[1], "join-file") == 0) {
    VornLanRoom room;
    int r = vorn_lan_lobby_join(argv[2], argv[3], argv[4], argv[5], argv[6], &room);
    printf("result %d %s\n", r, r == 0 ? room.host_endpoint : "");
    return 0;
  }
  fprintf(stderr, "usage: lan_peer listen PORT SECONDS | join-file PATH GAME VERSION PASSWORD PLAYER\n");
  return 2;
}
