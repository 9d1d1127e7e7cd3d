// A byte stream: the one interface the WebSocket send queue, the lobby's
// reader and the small HTTP client write and read through. A plain TCP socket
// is one implementation (here); an encrypting client can be another, so the
// code above never cares which it has.
//
// Beside it: the few TCP socket calls the netplay library needs (a socket, a
// non-blocking connect and its progress check).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/vorn_os.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of a stream operation besides a positive byte count.
#define VORN_STREAM_AGAIN (-1)   // nothing can move now; wait and try again
#define VORN_STREAM_CLOSED (-2)  // the peer ended the stream in order (reads only)
#define VORN_STREAM_FAILED (-3)  // an error; the stream is unusable

typedef struct VornByteStreamOps {
  // Writes up to len (> 0) bytes: the count taken (1..len), VORN_STREAM_AGAIN or
  // VORN_STREAM_FAILED. Interrupted calls are retried inside.
  ptrdiff_t (*write)(void* self, const void* data, size_t len);
  // Reads up to size (> 0) bytes: the count read (1..size), VORN_STREAM_AGAIN,
  // VORN_STREAM_CLOSED or VORN_STREAM_FAILED.
  ptrdiff_t (*read)(void* self, void* buf, size_t size);
  // Waits at most timeout_ms until a write (for_write 1) or read (0) that
  // answered VORN_STREAM_AGAIN may make progress: 1 ready, 0 time-out, -1 error.
  // A stream whose protocol reads while writing decides itself what to wait for.
  int (*wait)(void* self, int for_write, int timeout_ms);
} VornByteStreamOps;

typedef struct VornByteStream {
  const VornByteStreamOps* ops;
  void* self;
} VornByteStream;

// A stream over a connected TCP socket. The socket stays the caller's (the
// stream keeps a pointer to the caller's handle and never closes it).
VornByteStream vorn_stream_socket(VornSocket* sock);

// Convenience wrappers; a null stream or missing operation fails.
ptrdiff_t vorn_stream_write(const VornByteStream* st, const void* data, size_t len);
ptrdiff_t vorn_stream_read(const VornByteStream* st, void* buf, size_t size);
int vorn_stream_wait(const VornByteStream* st, int for_write, int timeout_ms);
// As vorn_stream_read, with *arrival_ms the monotonic time the bytes read
// arrived: the kernel's stamp of the last of them on a socket stream whose
// socket stamps arrivals (vorn_os_socket_stamp_arrivals), else now.
ptrdiff_t vorn_stream_read_at(const VornByteStream* st, void* buf, size_t size, uint64_t* arrival_ms);

// An IPv4 TCP socket, or VORN_INVALID_SOCKET.
VornSocket vorn_tcp_socket_create(void);
// Makes the socket non-blocking and starts connecting: 0 when the connection is
// made or under way, -1 on failure.
int vorn_tcp_connect_start(VornSocket s, const struct sockaddr_in* to);
// Checks a connect under way without waiting: 1 connected, 0 still connecting,
// -1 failed.
int vorn_tcp_connect_poll(VornSocket s);

#ifdef __cplusplus
}
#endif
