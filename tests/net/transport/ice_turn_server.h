// A throwaway TURN server on 127.0.0.1 for the ICE tests: started on a free port
// with one long-term-credential user, stopped when the object dies.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

// Runs a coturn process for the length of a test. start() looks for the binary, lets the kernel
// name a free loopback port, spawns the server on it and returns once a STUN request has been
// answered there. The destructor stops and reaps the child, also when start() gave up waiting for
// an answer, so the object must outlive the traffic it relays.
extern char** environ;

namespace icetest {

// Binds to port 0 so that the kernel chooses, then reads the choice back. The socket is closed
// before returning, which leaves the port for the child to bind. Returns -1 on failure.
inline int free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Sends STUN Binding requests until one is answered or the time is up.
inline bool stun_answers(int port, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  unsigned char req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  bool ok = false;
  // A request sent before the server listens is lost, so each round sends a new one and waits up
  // to 100 ms. A limit of 250 allows three rounds.
  for (int waited = 0; waited < timeout_ms && !ok; waited += 100) {
    sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      unsigned char buf[512];
      // A STUN header takes 20 bytes, so anything shorter, or -1 from recv, is no answer.
      ok = recv(fd, buf, sizeof buf, 0) >= 20;
    }
  }
  close(fd);
  return ok;
}

class TurnServer {
 public:
  static constexpr const char* kUser = "vorntest";
  static constexpr const char* kPass = "s3cret-pass";

  // Empty error on success.
  std::string start() {
    const char* paths[] = {"/usr/bin/turnserver", "/usr/sbin/turnserver", "/usr/local/bin/turnserver"};
    std::string exe;
    // There is no break, so the last executable path in the list wins.
    for (const char* p : paths)
      if (access(p, X_OK) == 0) exe = p;
    if (exe.empty()) return "turnserver (coturn) is not installed: install the coturn package";
    port_ = free_udp_port();
    if (port_ <= 0) return "no free UDP port for turnserver";
    std::vector<std::string> args = {exe,
                                     "-n",
                                     "--listening-ip=127.0.0.1",
                                     "--relay-ip=127.0.0.1",
                                     "--listening-port=" + std::to_string(port_),
                                     "--allow-loopback-peers",
                                     "--no-cli",
                                     "--no-tls",
                                     "--no-dtls",
                                     "--no-tcp-relay",
                                     "--lt-cred-mech",
                                     "--realm=vorn.test",
                                     std::string("--user=") + kUser + ":" + kPass,
                                     "--log-file=" + dir_.file("turn.log"),
                                     "--pidfile=" + dir_.file("turn.pid"),
                                     "--simple-log"};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling some
      // other process.
      pid_ = -1;
      return "cannot start turnserver";
    }
    if (!stun_answers(port_, vtest::kEventDeadlineMs))
      return "turnserver did not answer on 127.0.0.1:" + std::to_string(port_);
    return {};
  }

  ~TurnServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Fifty checks 20 ms apart give the server about a second to exit before it is killed.
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        usleep(20000);
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }

  int port() const { return port_; }

 private:
  // Members are destroyed after the destructor body, so the directory outlives the child that
  // writes into it.
  vtest::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = -1;
};

}  // namespace icetest
