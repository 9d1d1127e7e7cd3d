// Shared pieces of the LAN room tests: a raw UDP socket on 127.0.0.1 standing
// in for the other end, and the text of "VORNDJ1" datagrams.
#pragma once
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "net/lobby/vorn_lan_direct.h"
#include "tests/net/transport/support/peer_process.h"
#include "tests/support/test_support.h"

namespace lantest {

// "VORNDJ1", then each line, each ending in "\n".
inline std::string dj(std::initializer_list<std::string_view> lines) {
  std::string t = "VORNDJ1\n";
  for (std::string_view l : lines) {
    t += l;
    t += '\n';
  }
  return t;
}

// A room of the tests: "Den" of Vantaris 1.0 hosted by Ann at the endpoint,
// delay 3, rollback on, prediction 6, a two-package plan.
inline VornLanRoom sample_room(const std::string& endpoint) {
  VornLanRoom r;
  memset(&r, 0, sizeof r);
  snprintf(r.room_name, sizeof r.room_name, "Den");
  snprintf(r.game_name, sizeof r.game_name, "Vantaris");
  snprintf(r.game_version, sizeof r.game_version, "1.0");
  snprintf(r.host_endpoint, sizeof r.host_endpoint, "%s", endpoint.c_str());
  snprintf(r.host_player_name, sizeof r.host_player_name, "Ann");
  r.input_delay = 3;
  r.rollback = 1;
  r.prediction = 6;
  snprintf(r.mod_plan, sizeof r.mod_plan, "a@1;b@2");
  return r;
}

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket on 127.0.0.1 with a port of its own.
class RawPeer {
 public:
  RawPeer() : fd_(reachtest::bind_udp(0, INADDR_LOOPBACK)) {}
  // On another loopback address (host order), such as 127.0.0.2.
  explicit RawPeer(uint32_t addr) : fd_(reachtest::bind_udp(0, addr)) {}
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return reachtest::udp_port_of(fd_); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port()); }
  void send_to(uint16_t port, const std::string& text) const {
    sockaddr_in to = loopback(port);
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // To whoever sent the last datagram received.
  void reply(const std::string& text) const {
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&last_from_), sizeof last_from_);
  }
  // The next datagram within timeout_ms; false when none came.
  bool recv(std::string* text, int timeout_ms = 200) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    char buf[4096];
    socklen_t len = sizeof last_from_;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&last_from_), &len);
    if (n < 0) return false;
    text->assign(buf, size_t(n));
    return true;
  }
  // The lines of the next datagram (empty when none came).
  std::vector<std::string> recv_lines(int timeout_ms = 200) {
    std::string t;
    return recv(&t, timeout_ms) ? vtest::split_lines(t) : std::vector<std::string>{};
  }
  uint16_t last_port() const { return ntohs(last_from_.sin_port); }

 private:
  int fd_;
  sockaddr_in last_from_{};
};

// A port nobody on 127.0.0.1 holds just now.
inline uint16_t free_udp_port() {
  int fd = reachtest::bind_udp(0, INADDR_LOOPBACK);
  uint16_t p = reachtest::udp_port_of(fd);
  if (fd >= 0) close(fd);
  return p;
}

}  // namespace lantest
