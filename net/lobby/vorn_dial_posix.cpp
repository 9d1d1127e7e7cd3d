// The TCP dialer over POSIX sockets and getaddrinfo.
#include "net/lobby/vorn_dial.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// 1 connected, 0 not (refused, failed or out of time).
int connect_within(int fd, const struct sockaddr* addr, socklen_t len, int timeout_ms) {
  int r;
  do {
    r = connect(fd, addr, len);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 1;
  // On a non-blocking socket EINPROGRESS means the attempt goes on in the background; other errors
  // are final for this address.
  if (errno != EINPROGRESS) return 0;
  const uint64_t deadline = plat_monotonic_ns() + (uint64_t)timeout_ms * 1000000ull;
  for (;;) {
    uint64_t now = plat_monotonic_ns();
    if (now >= deadline) return 0;
    struct pollfd p = {fd, POLLOUT, 0};
    int n = poll(&p, 1, (int)((deadline - now + 999999) / 1000000));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    int err = 0;
    socklen_t elen = sizeof err;
    // poll also wakes for an attempt that failed, so SO_ERROR decides whether the connection
    // stands.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0 ? 1 : 0;
  }
}

}  // namespace

// The time-out counts for each address, not for the call: three silent addresses at 5000 ms take
// about 15 s, plus the time getaddrinfo needs.
extern "C" int vorn_tcp_dial(const char* host, int port, int timeout_ms, VornSocket* out) {
  if (out) *out = VORN_INVALID_SOCKET;
  if (!out || !host || !*host || port <= 0 || port > 65535 || vorn_os_startup() != 0) return VORN_DIAL_NO_ADDRESS;
  char service[8];
  snprintf(service, sizeof service, "%d", port);
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  if (getaddrinfo(host, service, &hints, &list) != 0 || !list) return VORN_DIAL_NO_ADDRESS;
  int result = VORN_DIAL_REFUSED;
  for (struct addrinfo* a = list; a; a = a->ai_next) {
    // Non-blocking from the start, so connect_within can bound the wait; close-on-exec keeps the
    // socket out of programs started later.
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    // An address family this machine does not support fails here, and the next address still gets
    // its turn.
    if (fd < 0) continue;
    if (connect_within(fd, a->ai_addr, a->ai_addrlen, timeout_ms > 0 ? timeout_ms : 0)) {
      *out = (VornSocket)fd;
      result = 0;
      // Leaves before the close below, since the connected descriptor now belongs to the caller.
      break;
    }
    close(fd);
  }
  freeaddrinfo(list);
  return result;
}
