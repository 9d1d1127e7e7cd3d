// Outside peers of the reachability tests: a program (a Python server written
// from the protocol texts, a command) started with an argument vector, its
// standard output read line by line, and the whole process group ended when
// the object dies.
#pragma once
#include <netinet/in.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace reachtest {

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv (argv[0] a path or a name on PATH). Empty error on success.
  std::string start(const std::vector<std::string>& argv);
  // The next line of output without its newline; false when none came within
  // timeout_ms or the output ended.
  bool read_line(std::string* line, int timeout_ms);
  // Ends the process group and reaps the child.
  void stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};

// A UDP socket bound to addr (host order) and port (0: any); -1 when the bind fails.
int bind_udp(uint16_t port, uint32_t addr = INADDR_ANY);
uint16_t udp_port_of(int fd);
// Sends msg to addr:port from a fresh socket and returns the first answer, or
// "(no answer)" when none came within timeout_ms.
std::string udp_query(const char* addr, uint16_t port, const std::string& msg, int timeout_ms);

// Path of a file under tests/net/transport of the source tree.
std::string peer_script(const std::string& name);

// Runs a command to its end (argument vector, output discarded); its exit code.
int run_quiet(const std::vector<std::string>& argv);

// Moves this thread into a fresh network namespace with only its loopback
// interface up, so ports such as 7777-7808 are the test's alone. Empty error
// on success; the reason it cannot be done otherwise (not root, say).
std::string enter_private_netns();

// The same for one test: the thread goes back to the namespace it came from
// when the object dies. Call VTEST_NEED_NETNS() first; an error from enter()
// is then a failed set-up step.
class PrivateNetns {
 public:
  PrivateNetns() = default;
  ~PrivateNetns();
  PrivateNetns(const PrivateNetns&) = delete;
  PrivateNetns& operator=(const PrivateNetns&) = delete;
  std::string enter();

 private:
  int home_fd_ = -1;
};

// Two network namespaces, a host and a router, joined by a veth pair:
// host 10.77.0.2/24 with its default route via the router at 10.77.0.1, which
// also carries 10.77.0.3 (a second device on the same link). The calling
// thread is moved into the host namespace while the lab lives.
class RouterLab {
 public:
  RouterLab() = default;
  ~RouterLab();
  RouterLab(const RouterLab&) = delete;
  RouterLab& operator=(const RouterLab&) = delete;

  // Empty error on success. Call VTEST_NEED_NETNS() first: an error is then a
  // failed set-up step, which the test asserts.
  std::string start();
  // Starts a program inside the router namespace.
  std::string start_in_router(PeerProcess* p, const std::vector<std::string>& argv) const;

 private:
  std::string host_ns_, router_ns_;
  int home_fd_ = -1;
  bool made_ = false;
};

}  // namespace reachtest
