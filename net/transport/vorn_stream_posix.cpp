// The socket byte stream and TCP connect helpers over POSIX sockets.
#include "net/transport/vorn_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace {

// Each socket call passes through this check before the handle is narrowed to int. The range test
// comes before the cast, so a handle above INT_MAX cannot turn into some other descriptor's
// number. On false, *fd is left unset and must not be used.
bool to_fd(const VornSocket* s, int* fd) {
  if (!s || *s == VORN_INVALID_SOCKET || *s > (VornSocket)INT_MAX) return false;
  *fd = (int)*s;
  return true;
}

// Passes a short count straight back: if send takes 300 of 1,000 bytes the result is 300, and the
// caller must offer the remaining 700 again.
ptrdiff_t socket_write(void* self, const void* data, size_t len) {
  int fd;
  if (!to_fd((const VornSocket*)self, &fd) || !data || len == 0) return VORN_STREAM_FAILED;
  for (;;) {
    // MSG_NOSIGNAL: a peer that went away is an error result, not a signal.
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n > 0) return (ptrdiff_t)n;
    // The write contract has no zero result, and a caller looping on the count would make no
    // progress with one.
    if (n == 0) return VORN_STREAM_FAILED;
    if (errno == EINTR) continue;
    if (vorn_os_error_would_block(errno)) return VORN_STREAM_AGAIN;
    return VORN_STREAM_FAILED;
  }
}

ptrdiff_t socket_read(void* self, void* buf, size_t size) {
  int fd;
  if (!to_fd((const VornSocket*)self, &fd) || !buf || size == 0) return VORN_STREAM_FAILED;
  for (;;) {
    ssize_t n = recv(fd, buf, size, 0);
    if (n > 0) return (ptrdiff_t)n;
    // size is known to be above 0 here, so a zero count can only mean that the peer ended its
    // side, not that nothing was asked for.
    if (n == 0) return VORN_STREAM_CLOSED;
    if (errno == EINTR) continue;
    if (vorn_os_error_would_block(errno)) return VORN_STREAM_AGAIN;
    return VORN_STREAM_FAILED;
  }
}

int socket_wait(void* self, int for_write, int timeout_ms) {
  int fd;
  if (!to_fd((const VornSocket*)self, &fd)) return -1;
  struct pollfd p;
  p.fd = fd;
  p.events = for_write ? POLLOUT : POLLIN;
  p.revents = 0;
  // poll takes a negative timeout as "wait forever", so negatives are clamped to an immediate
  // check.
  int r = poll(&p, 1, timeout_ms > 0 ? timeout_ms : 0);
  // An interrupted wait is reported as a time-out, so 0 can come back before timeout_ms has
  // passed.
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  if (p.revents & POLLNVAL) return -1;
  // An error or hang-up counts as ready: the next call reports it.
  return 1;
}

// The address of this table also identifies socket streams: vorn_stream_read_at compares against
// it before treating self as a VornSocket.
const VornByteStreamOps kSocketOps = {socket_write, socket_read, socket_wait};

}  // namespace

extern "C" {

VornByteStream vorn_stream_socket(VornSocket* sock) {
  VornByteStream st;
  st.ops = &kSocketOps;
  // Only the pointer is kept and the handle is read through it on each call, so the caller's
  // variable must outlive the stream.
  st.self = sock;
  return st;
}

ptrdiff_t vorn_stream_write(const VornByteStream* st, const void* data, size_t len) {
  if (!st || !st->ops || !st->ops->write) return VORN_STREAM_FAILED;
  return st->ops->write(st->self, data, len);
}

ptrdiff_t vorn_stream_read(const VornByteStream* st, void* buf, size_t size) {
  if (!st || !st->ops || !st->ops->read) return VORN_STREAM_FAILED;
  return st->ops->read(st->self, buf, size);
}

ptrdiff_t vorn_stream_read_at(const VornByteStream* st, void* buf, size_t size, uint64_t* arrival_ms) {
  // Set first, so that a read without a kernel stamp, or through another kind of stream, still
  // reports a time.
  if (arrival_ms) *arrival_ms = vorn_os_monotonic_ms();
  int fd;
  if (!st || st->ops != &kSocketOps || !arrival_ms) return vorn_stream_read(st, buf, size);
  if (!to_fd((const VornSocket*)st->self, &fd) || !buf || size == 0) return VORN_STREAM_FAILED;
  for (;;) {
    struct iovec iov = {buf, size};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timespec))];
    struct msghdr m;
    // Rebuilt on each pass because recvmsg overwrites the header, including msg_controllen, which
    // a retry needs at full size.
    memset(&m, 0, sizeof m);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &m, 0);
    if (n > 0) {
      for (struct cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        struct timespec ts;
        // Copied out because CMSG_DATA need not be aligned for a timespec.
        memcpy(&ts, CMSG_DATA(c), sizeof ts);
        *arrival_ms = vorn_os_arrival_from_stamp(ts.tv_sec, ts.tv_nsec);
      }
      return (ptrdiff_t)n;
    }
    if (n == 0) return VORN_STREAM_CLOSED;
    if (errno == EINTR) continue;
    if (vorn_os_error_would_block(errno)) return VORN_STREAM_AGAIN;
    return VORN_STREAM_FAILED;
  }
}

int vorn_stream_wait(const VornByteStream* st, int for_write, int timeout_ms) {
  if (!st || !st->ops || !st->ops->wait) return -1;
  return st->ops->wait(st->self, for_write, timeout_ms);
}

VornSocket vorn_tcp_socket_create(void) {
  if (vorn_os_startup() != 0) return VORN_INVALID_SOCKET;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return VORN_INVALID_SOCKET;
  return (VornSocket)fd;
}

int vorn_tcp_connect_start(VornSocket s, const struct sockaddr_in* to) {
  int fd;
  if (!to || !to_fd(&s, &fd)) return -1;
  // Must come before connect, which would otherwise block until the handshake ends.
  if (vorn_os_set_nonblocking(s) != 0) return -1;
  for (;;) {
    if (connect(fd, (const struct sockaddr*)to, sizeof *to) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EINPROGRESS || vorn_os_error_would_block(errno)) return 0;
    return -1;
  }
}

int vorn_tcp_connect_poll(VornSocket s) {
  int fd;
  if (!to_fd(&s, &fd)) return -1;
  struct pollfd p;
  p.fd = fd;
  p.events = POLLOUT;
  p.revents = 0;
  int r = poll(&p, 1, 0);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  if (p.revents & POLLNVAL) return -1;
  // A refused or failed connect also shows as writable: the pending socket
  // error tells the two apart.
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a failure reported here should be taken as final and not
  // polled for again.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
  // Catches a socket that is hung up or in error although no pending error was left to read.
  if (p.revents & (POLLERR | POLLHUP)) return -1;
  return 1;
}

}  // extern "C"
