// Peer processes and network namespaces of the reachability tests.
#include "tests/net/transport/support/peer_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <net/if.h>
#include <time.h>
#include <unistd.h>

#include "platform/process.h"
#include "tests/support/test_support.h"

namespace reachtest {

namespace {

// The result holds pointers into argv's strings, so argv must outlive it and stay unchanged. The
// closing null marks the end of the vector, as exec-style calls expect.
std::vector<const char*> c_args(const std::vector<std::string>& argv) {
  std::vector<const char*> v;
  for (const auto& a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  return v;
}

// The monotonic clock keeps read_line's deadline fixed when the wall clock is changed. Nanoseconds
// are cut down to whole milliseconds: 2 s and 345678901 ns give 2345.
uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

bool bring_loopback_up() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // Setting the flags replaces the whole set, so the current ones are read first and the new bits
  // added to them.
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

}  // namespace

PeerProcess::~PeerProcess() { stop(); }

std::string PeerProcess::start(const std::vector<std::string>& argv) {
  // Lets one object be started again: the earlier child is ended, its pipe closed and its unread
  // text dropped before pid_ and out_fd_ are overwritten.
  stop();
  auto args = c_args(argv);
  PlatSpawn how;
  memset(&how, 0, sizeof how);
  how.argv = args.data();
  how.stdout_pipe = 1;
  // stop() signals -pid_, which reaches the child only if it leads a process group of its own.
  how.new_group = 1;
  how.fd3 = -1;
  if (!plat_spawn(&how, &pid_, &out_fd_)) {
    pid_ = -1;
    return "cannot start " + argv[0];
  }
  return {};
}

bool PeerProcess::read_line(std::string* line, int timeout_ms) {
  const uint64_t end = now_ms() + uint64_t(timeout_ms);
  for (;;) {
    // Buffered text is served before the pipe and the deadline are looked at, so lines already
    // read come back even with a zero timeout or after the output ended. One read of "a\nb\n"
    // serves two calls.
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (out_fd_ < 0) return false;
    uint64_t now = now_ms();
    if (now >= end) return false;
    pollfd p{out_fd_, POLLIN, 0};
    // After a timeout or an interrupted poll the loop works out the time left again, so
    // interruptions don't stretch the wait.
    if (poll(&p, 1, int(end - now)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      // With out_fd_ at -1, the next pass returns false unless a complete line is still buffered.
      close(out_fd_);
      out_fd_ = -1;
      continue;
    }
    pending_.append(buf, size_t(n));
  }
}

void PeerProcess::stop() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    int status = 0;
    bool reaped = false;
    // Gives the child about two seconds (100 tries, 20 ms apart) to exit on SIGTERM before the
    // group is killed.
    for (int i = 0; i < 100 && !reaped; i++) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) reaped = true;
      else usleep(20000);
    }
    if (!reaped) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    // Once reaped, the pid may be reused by the system, so a second stop() must not signal it.
    pid_ = -1;
  }
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
  pending_.clear();
}

int bind_udp(uint16_t port, uint32_t addr) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(addr);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Tells which port the kernel picked when bind_udp was given port 0.
uint16_t udp_port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

std::string udp_query(const char* addr, uint16_t port, const std::string& msg, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "(no answer)";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, addr, &to.sin_addr);
  sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  std::string out = "(no answer)";
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) == 1) {
    char buf[512];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // An empty datagram counts as an answer and gives an empty string; one longer than the buffer
    // is cut to 512 bytes.
    if (n >= 0) out.assign(buf, size_t(n));
  }
  close(fd);
  return out;
}

std::string peer_script(const std::string& name) { return std::string(VANTARIS_SOURCE_DIR) + "/tests/net/transport/" + name; }

int run_quiet(const std::vector<std::string>& argv) {
  auto args = c_args(argv);
  PlatSpawn how;
  memset(&how, 0, sizeof how);
  how.argv = args.data();
  how.quiet = 1;
  how.fd3 = -1;
  pid_t pid = -1;
  // -1 here means the command never started.
  if (!plat_spawn(&how, &pid, nullptr)) return -1;
  return plat_wait(pid);
}

std::string enter_private_netns() {
  // unshare moves only the calling thread; threads already running stay in the old namespace.
  if (unshare(CLONE_NEWNET) != 0)
    return std::string("cannot make a network namespace (") + strerror(errno) + "; the tests need root)";
  if (!bring_loopback_up()) return "cannot bring up the loopback interface of the new namespace";
  return {};
}

PrivateNetns::~PrivateNetns() {
  if (home_fd_ >= 0) {
    setns(home_fd_, CLONE_NEWNET);
    close(home_fd_);
  }
}

std::string PrivateNetns::enter() {
  // Opened before the move, while the path still names the old namespace. A repeated enter() keeps
  // the first descriptor, so the destructor goes back to where the thread began.
  if (home_fd_ < 0) home_fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_fd_ < 0) return std::string("cannot open this thread's network namespace (") + strerror(errno) + ")";
  return enter_private_netns();
}

RouterLab::~RouterLab() {
  if (home_fd_ >= 0) {
    setns(home_fd_, CLONE_NEWNET);
    close(home_fd_);
  }
  if (made_) {
    std::string ip = vtest::ip_tool();
    run_quiet({ip, "netns", "del", host_ns_});
    run_quiet({ip, "netns", "del", router_ns_});
  }
}

std::string RouterLab::start() {
  std::string ip = vtest::ip_tool();
  const std::string missing = vtest::netns_missing();
  if (!missing.empty()) return missing;
  // The process id keeps test processes running side by side apart: process 4242 gets vhost4242
  // and vrouter4242.
  const std::string id = std::to_string(getpid());
  host_ns_ = "vhost" + id;
  router_ns_ = "vrouter" + id;
  if (run_quiet({ip, "netns", "add", host_ns_}) != 0) return "cannot make a network namespace with ip netns";
  // Set as soon as one namespace exists, so the destructor also cleans up after a later step
  // fails.
  made_ = true;
  if (run_quiet({ip, "netns", "add", router_ns_}) != 0) return "cannot make the router namespace";
  // Order matters: the veth pair must exist before it gets addresses, and the default route needs
  // the host's address and link up to reach its gateway.
  const std::vector<std::vector<std::string>> steps = {
      {ip, "-n", host_ns_, "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", router_ns_},
      {ip, "-n", host_ns_, "link", "set", "lo", "up"},
      {ip, "-n", router_ns_, "link", "set", "lo", "up"},
      {ip, "-n", host_ns_, "addr", "add", "10.77.0.2/24", "dev", "eth0"},
      {ip, "-n", router_ns_, "addr", "add", "10.77.0.1/24", "dev", "eth0"},
      {ip, "-n", router_ns_, "addr", "add", "10.77.0.3/24", "dev", "eth0"},
      {ip, "-n", host_ns_, "link", "set", "eth0", "up"},
      {ip, "-n", router_ns_, "link", "set", "eth0", "up"},
      {ip, "-n", host_ns_, "route", "add", "default", "via", "10.77.0.1"},
  };
  for (const auto& s : steps)
    if (run_quiet(s) != 0) {
      std::string step;
      for (size_t i = 1; i < s.size(); i++) step += (i > 1 ? " " : "") + s[i];
      return "namespace set-up step failed: ip " + step;
    }
  home_fd_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int fd = open(("/run/netns/" + host_ns_).c_str(), O_RDONLY | O_CLOEXEC);
  if (home_fd_ < 0 || fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
    if (fd >= 0) close(fd);
    return "cannot enter the host namespace";
  }
  // The thread itself keeps the namespace in use, so the descriptor is no longer needed.
  close(fd);
  return {};
}

std::string RouterLab::start_in_router(PeerProcess* p, const std::vector<std::string>& argv) const {
  std::vector<std::string> full = {vtest::ip_tool(), "netns", "exec", router_ns_};
  full.insert(full.end(), argv.begin(), argv.end());
  return p->start(full);
}

}  // namespace reachtest
