// Opening a TCP connection to a named host: every address the resolver gives
// (IPv4 or IPv6) is tried in turn, each within a time-out, so an unreachable
// server cannot hold a caller for minutes.
#pragma once
#include "net/transport/vorn_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_DIAL_NO_ADDRESS (-1)  // the host did not resolve
#define VORN_DIAL_REFUSED (-2)     // no address accepted a connection in time

// 0 with a connected, non-blocking socket in *out (the caller closes it with
// vorn_os_socket_destroy), or one of the codes above with *out invalid.
int vorn_tcp_dial(const char* host, int port, int timeout_ms, VornSocket* out);

#ifdef __cplusplus
}
#endif
