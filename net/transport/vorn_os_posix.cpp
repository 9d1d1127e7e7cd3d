// Sockets, clocks, sleep, random bytes, endpoint parsing and resolving over POSIX.
#include "net/transport/vorn_os.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/platform.h"
#include "platform/random.h"

namespace {

// Guard and result of the one-time start-up. The release store pairs with the acquire load in
// vorn_os_startup.
std::once_flag s_startup_once;
std::atomic<int> s_started{0};

// Handles above INT_MAX cannot be descriptors; treat them like the invalid value.
bool to_fd(VornSocket s, int* fd) {
  if (s == VORN_INVALID_SOCKET || s > (VornSocket)INT_MAX) return false;
  *fd = (int)s;
  return true;
}

}  // namespace

extern "C" {

// Defined only by a test binary's support library: 1 and the time to report, or
// 0 to let the system clock answer. Unresolved (null) in the program.
__attribute__((weak)) int vorn_os_clock_override_ms(uint64_t* now_ms);

int vorn_os_startup(void) {
  // POSIX sockets need no library start-up; the flag keeps the once-only
  // contract the callers rely on, and later start-up work belongs here.
  std::call_once(s_startup_once, [] { s_started.store(1, std::memory_order_release); });
  return s_started.load(std::memory_order_acquire) ? 0 : -1;
}

int vorn_os_socket_valid(VornSocket s) {
  int fd;
  return to_fd(s, &fd) ? 1 : 0;
}

VornSocket vorn_os_socket_create_dgram(void) {
  if (vorn_os_startup() != 0) return VORN_INVALID_SOCKET;
  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process starts with
  // exec.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return VORN_INVALID_SOCKET;
  return (VornSocket)fd;
}

// The handle is overwritten with the invalid value, so destroying the same variable twice cannot
// close a descriptor number the system has since given to something else.
void vorn_os_socket_destroy(VornSocket* s) {
  if (!s) return;
  int fd;
  if (to_fd(*s, &fd)) close(fd);
  *s = VORN_INVALID_SOCKET;
}

// Shared path of the option setters below: rejects handles that are not descriptors and maps the
// result to 0 or -1.
static int set_int_opt(VornSocket s, int level, int name, int value) {
  int fd;
  if (!to_fd(s, &fd)) return -1;
  return setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : -1;
}

int vorn_os_setsockopt_reuseaddr(VornSocket s, int on) { return set_int_opt(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
int vorn_os_setsockopt_broadcast(VornSocket s, int on) { return set_int_opt(s, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }
// The kernel treats the size as a request; Linux limits it and doubles it for its own bookkeeping.
// A result of 0 therefore does not promise exactly this many bytes.
int vorn_os_setsockopt_recvbuf(VornSocket s, int bytes) { return set_int_opt(s, SOL_SOCKET, SO_RCVBUF, bytes); }

int vorn_os_bind(VornSocket s, const struct sockaddr_in* addr) {
  int fd;
  if (!addr || !to_fd(s, &fd)) return -1;
  return bind(fd, (const struct sockaddr*)addr, sizeof *addr) == 0 ? 0 : -1;
}

int vorn_os_set_nonblocking(VornSocket s) {
  int fd;
  if (!to_fd(s, &fd)) return -1;
  // The current flags are read first so that O_NONBLOCK is added to them and the others survive.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int vorn_os_local_address(VornSocket s, struct sockaddr_in* out) {
  int fd;
  if (!out || !to_fd(s, &fd)) return -1;
  memset(out, 0, sizeof *out);
  socklen_t len = sizeof *out;
  // An unbound socket also succeeds here, with address 0.0.0.0. vorn_ipv4_source_toward tests for
  // that itself.
  if (getsockname(fd, (struct sockaddr*)out, &len) != 0 || out->sin_family != AF_INET) return -1;
  return 0;
}

// 0 is a valid result, an empty datagram, and differs from -1. A datagram longer than size is cut
// to fit and the kernel discards the rest.
int vorn_os_recvfrom(VornSocket s, void* buf, size_t size, struct sockaddr_in* from, int* would_block) {
  if (would_block) *would_block = 0;
  int fd;
  if (!buf || !to_fd(s, &fd)) return -1;
  // The byte count is returned as an int, so the request is limited to what an int can hold.
  if (size > (size_t)INT_MAX) size = (size_t)INT_MAX;
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  for (;;) {
    // recvfrom overwrites the length, so it is set again for each attempt.
    socklen_t alen = sizeof addr;
    ssize_t n = recvfrom(fd, buf, size, 0, (struct sockaddr*)&addr, &alen);
    if (n >= 0) {
      if (from) *from = addr;
      return (int)n;
    }
    // A signal that interrupts the wait is no failure; the receive is repeated.
    if (errno == EINTR) continue;
    if (would_block && vorn_os_error_would_block(errno)) *would_block = 1;
    return -1;
  }
}

// Once enabled, the kernel attaches an SCM_TIMESTAMPNS control message to arrivals, which
// vorn_os_recvfrom_at looks for. The plain vorn_os_recvfrom does not see it.
int vorn_os_socket_stamp_arrivals(VornSocket s) {
  int fd;
  if (!to_fd(s, &fd)) return -1;
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 ? 0 : -1;
}

// Converts by age: the time since the stamp is measured on the wall clock, then subtracted from
// the monotonic time. A stamp of 10 s 998,000,000 ns read at 11 s 3,000,000 ns is 5,000,000 ns
// old, so a monotonic time of 80000 ms gives 79995.
uint64_t vorn_os_arrival_from_stamp(int64_t sec, int64_t nsec) {
  const uint64_t now = vorn_os_monotonic_ms();
  // A test's own clock moves only when the test moves it: the time a datagram
  // waited on the system's clock is no time on that one.
  uint64_t ignored = 0;
  if (vorn_os_clock_override_ms && vorn_os_clock_override_ms(&ignored)) return now;
  struct timespec wall;
  if (clock_gettime(CLOCK_REALTIME, &wall) != 0) return now;
  // How long ago the stamp was, on the clock it was taken with.
  const int64_t ago_ns = ((int64_t)wall.tv_sec - sec) * 1000000000 + ((int64_t)wall.tv_nsec - nsec);
  // A stamp that seems to lie in the future, as after the wall clock was set back, counts as
  // arriving now.
  if (ago_ns <= 0) return now;
  const uint64_t ago_ms = (uint64_t)ago_ns / 1000000u;
  // An age beyond the monotonic clock's own reading gives 0 instead of wrapping to a huge value.
  return ago_ms < now ? now - ago_ms : 0;
}

int vorn_os_recvfrom_at(VornSocket s, void* buf, size_t size, struct sockaddr_in* from, int* would_block,
                        uint64_t* arrival_ms) {
  if (would_block) *would_block = 0;
  int fd;
  if (!buf || !to_fd(s, &fd)) return -1;
  if (size > (size_t)INT_MAX) size = (size_t)INT_MAX;
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  for (;;) {
    struct iovec iov = {buf, size};
    // Room for one timestamp message. The alignment is needed because the CMSG macros read the
    // buffer as struct cmsghdr.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timespec))];
    struct msghdr m;
    // recvmsg writes back into the name and control lengths, so the header is rebuilt on each
    // attempt.
    memset(&m, 0, sizeof m);
    m.msg_name = &addr;
    m.msg_namelen = sizeof addr;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &m, 0);
    if (n >= 0) {
      if (from) *from = addr;
      if (arrival_ms) {
        *arrival_ms = vorn_os_monotonic_ms();
        // The time of this call is already stored as the default; a timestamp message, when
        // present, replaces it.
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
          if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
          struct timespec ts;
          // Copied out bytewise because CMSG_DATA need not be aligned for a timespec.
          memcpy(&ts, CMSG_DATA(c), sizeof ts);
          *arrival_ms = vorn_os_arrival_from_stamp(ts.tv_sec, ts.tv_nsec);
        }
      }
      return (int)n;
    }
    if (errno == EINTR) continue;
    if (would_block && vorn_os_error_would_block(errno)) *would_block = 1;
    return -1;
  }
}

int vorn_os_sendto(VornSocket s, const void* data, size_t len, const struct sockaddr_in* to) {
  int fd;
  if (!data || !to || !to_fd(s, &fd) || len > (size_t)INT_MAX) return -1;
  for (;;) {
    // MSG_NOSIGNAL turns a would-be SIGPIPE into an ordinary error return.
    ssize_t n = sendto(fd, data, len, MSG_NOSIGNAL, (const struct sockaddr*)to, sizeof *to);
    if (n >= 0) return (int)n;
    if (errno == EINTR) continue;
    return -1;
  }
}

int vorn_os_poll_recv(VornSocket s, int timeout_ms) {
  int fd;
  if (!to_fd(s, &fd)) return -1;
  struct pollfd p;
  p.fd = fd;
  p.events = POLLRDNORM | POLLRDBAND;
  p.revents = 0;
  // poll takes a negative timeout as "wait forever", so anything below 0 is passed as 0.
  int r = poll(&p, 1, timeout_ms > 0 ? timeout_ms : 0);
  // An interrupted wait is reported as a time-out, so 0 can come back before timeout_ms has
  // passed.
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  // POLLNVAL means the descriptor is not open, so it is tested before the conditions that count as
  // readable.
  if (p.revents & POLLNVAL) return -1;
  // Hang-up and error count as readable so that the caller goes on to receive and meets the
  // condition there, instead of waiting on.
  if (p.revents & (POLLRDNORM | POLLRDBAND | POLLIN | POLLHUP | POLLERR)) return 1;
  return 0;
}

// Valid right after a failed call; a later library call may change errno.
int vorn_os_last_error(void) { return errno; }

// Both names are tested because POSIX allows them to have different values.
int vorn_os_error_would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

uint64_t vorn_os_wall_ms(void) { return plat_wall_us() / 1000u; }

uint64_t vorn_os_monotonic_ms(void) {
  // A test binary can put its own clock in front of the system's by linking
  // one (tests/net/transport/support); in the program the symbol stays unset.
  if (vorn_os_clock_override_ms) {
    uint64_t now = 0;
    // An override that returns 0 declines, and the system clock below answers.
    if (vorn_os_clock_override_ms(&now)) return now;
  }
  return plat_monotonic_ns() / 1000000u;
}

void vorn_os_sleep_micros(uint64_t micros) {
  // nanosleep has sub-millisecond resolution, so no separate timer is needed.
  if (micros == 0) return;
  plat_sleep_us(micros);
}

int vorn_os_random_bytes(void* buf, size_t count) {
  if (count == 0) return 0;
  if (!buf) return -1;
  return plat_random_bytes(buf, count) ? 0 : -1;
}

// The host is written before the port is checked, so on -1 it may already have changed, while
// *port has not. A null host, or a host_size of 0, skips the host and reads just the port.
int vorn_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port) {
  if (!text || !port) return -1;
  const char* colon = strrchr(text, ':');
  if (!colon) return -1;
  size_t host_len = (size_t)(colon - text);
  if (host && host_size > 0) {
    // Equal length is refused as well, since the terminator needs a byte.
    if (host_len >= host_size) return -1;
    if (host_len == 0) {
      if (host_size <= strlen("0.0.0.0")) return -1;
      // Eight bytes: the seven characters and the terminator.
      memcpy(host, "0.0.0.0", 8);
    } else {
      memcpy(host, text, host_len);
      host[host_len] = 0;
    }
  }
  const char* p = colon + 1;
  // "host:" with nothing after the colon is refused instead of read as port 0.
  if (!*p) return -1;
  uint32_t value = 0;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10u + (uint32_t)(*p - '0');
    // Checked after each digit, so value never exceeds 655359 and cannot overflow.
    if (value > 65535u) return -1;
  }
  *port = (uint16_t)value;
  return 0;
}

// Tries the cheap cases first: any-address, then a dotted quad. Other names go to getaddrinfo,
// which can block while it looks them up.
int vorn_os_resolve_sockaddr(const char* host, uint16_t port, struct sockaddr_in* out) {
  if (!out) return -1;
  memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (!host || !*host || strcmp(host, "0.0.0.0") == 0) {
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    return 0;
  }
  struct in_addr a;
  if (inet_pton(AF_INET, host, &a) == 1) {
    out->sin_addr = a;
    return 0;
  }
  if (vorn_os_startup() != 0) return -1;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  char service[8];
  // The port goes in as service text, so the address copied from the result already carries it.
  snprintf(service, sizeof service, "%u", (unsigned)port);
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host, service, &hints, &res) != 0 || !res) return -1;
  int rc = -1;
  for (struct addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
      memcpy(out, ai->ai_addr, sizeof *out);
      rc = 0;
      break;
    }
  }
  freeaddrinfo(res);
  if (rc != 0) {
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
  }
  return rc;
}

// Compares field by field because the padding in sockaddr_in may differ between two equal peers,
// which a memcmp would report as a mismatch. A null on either side, or on both, is unequal.
int vorn_os_sockaddr_equal(const struct sockaddr_in* a, const struct sockaddr_in* b) {
  if (!a || !b) return 0;
  return a->sin_family == b->sin_family && a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
}

}  // extern "C"
