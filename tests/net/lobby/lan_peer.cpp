// The other program of the LAN tests, run as a child process (inside a network
// namespace for the beacon test):
//   lan_peer listen PORT SECONDS       pumps a beacon listener and prints
//                                      "count N" and the rooms when the count changes
//   lan_peer join-file PATH GAME VERSION PASSWORD PLAYER
//                                      joins the shared lobby file, prints "result N"
//   lan_peer stranger MODE TARGET REAL RPORT STRANGER SPORT SECONDS
//                                      every 100 ms announces the real room of REAL:RPORT
//                                      from REAL to TARGET:48777, and from STRANGER: in mode
//                                      "trap" a room whose id names 203.0.113.9:9999 and the
//                                      real room's id again, started; in mode "flood" 40 rooms.
//                                      Answers a JOIN_REQ on STRANGER:SPORT with JOIN_NAK
//                                      "full" after printing "join_req PASSWORD".
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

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

sockaddr_in address(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

int bound_socket(const char* ip, int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = address(ip, port);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

std::string announcement(const std::string& id, const std::string& endpoint, const char* name, int started) {
  return "VORNBC1\nANNOUNCE\n" + id + "\n" + endpoint + "\nVantaris\n1.0\n" + name +
         "\npw=1 players=1 max=2 started=" + std::to_string(started) + "\n";
}

int run_stranger(const char* mode, const char* target, const char* real, int rport, const char* stranger, int sport,
                 int seconds) {
  const int from_real = bound_socket(real, 0), from_stranger = bound_socket(stranger, 0);
  const int room = bound_socket(stranger, sport);
  if (from_real < 0 || from_stranger < 0 || room < 0) {
    printf("error cannot bind\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  const sockaddr_in to = address(target, 48777);
  auto send = [&](int fd, const std::string& text) {
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  };
  const std::string real_endpoint = std::string(real) + ":" + std::to_string(rport);
  auto stranger_endpoint = [&](int port) { return std::string(stranger) + ":" + std::to_string(port); };
  const bool flood = strcmp(mode, "flood") == 0;
  // Bounded: the test reads what it needs well before this runs out.
  for (long waited = 0; waited < seconds * 1000L; waited += 100) {
    send(from_real, announcement("lan:" + real_endpoint, real_endpoint, "Real", 0));
    if (flood) {
      for (int k = 0; k < 40; k++)
        send(from_stranger, announcement("lan:flood-" + std::to_string(k), stranger_endpoint(sport + 2 + k), "Flood", 0));
    } else {
      send(from_stranger, announcement("lan:203.0.113.9:9999", stranger_endpoint(sport), "Trap", 0));
      send(from_stranger, announcement("lan:" + real_endpoint, stranger_endpoint(sport + 1), "Real", 1));
    }
    pollfd p{room, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    char buf[2049];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(room, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    buf[n] = 0;
    // "VORNDJ1", "JOIN_REQ", game, version, password, player.
    std::string lines[6];
    int at = 0;
    for (char* c = buf; *c && at < 6; c++) {
      if (*c == '\n') at++;
      else lines[at] += *c;
    }
    if (lines[1] != "JOIN_REQ") continue;
    printf("join_req %s\n", lines[4].c_str());
    fflush(stdout);
    const char nak[] = "VORNDJ1\nJOIN_NAK\nfull\n";
    sendto(room, nak, sizeof nak - 1, 0, reinterpret_cast<sockaddr*>(&from), len);
  }
  close(from_real);
  close(from_stranger);
  close(room);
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
  if (argc == 9 && strcmp(argv[1], "stranger") == 0)
    return run_stranger(argv[2], argv[3], argv[4], atoi(argv[5]), argv[6], atoi(argv[7]), atoi(argv[8]));
  fprintf(stderr,
          "usage: lan_peer listen PORT SECONDS | join-file PATH GAME VERSION PASSWORD PLAYER | stranger MODE TARGET "
          "REAL RPORT STRANGER SPORT SECONDS\n");
  return 2;
}
