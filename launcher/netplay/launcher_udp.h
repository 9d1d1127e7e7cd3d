// Local UDP ports and "host:port" endpoint text, used by the netplay screens
// before they hand an address to the netplay library. The game port is 7777;
// a guest binds one of the 32 ports above it so that a host and a guest can
// share one machine.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { LAUNCHER_UDP_DEFAULT_PORT = 7777, LAUNCHER_UDP_GUEST_FIRST = 7778, LAUNCHER_UDP_RANGE = 32 };

// 1 when an IPv4 datagram socket binds to 0.0.0.0:port (nothing is sent), else
// 0; ports outside 1..65535 give 0 without creating a socket.
int launcher_udp_port_available(int port);
// The first free port of start, start + 1, ... (at most count ports, never past
// 65535), or -1. A start outside 1..65535 means 7777; a count of 0 or less 32.
int launcher_udp_find_free_port(int start, int count);
// Writes "0.0.0.0:%d" with the first free port of 7778..7809: 0, or -1 (buffer
// untouched) when none is free, buffer is null, capacity is below 16, or the
// text does not fit.
int launcher_udp_prepare_guest_bind(char* buffer, size_t capacity);
// The same with the 32 ports from first (a first outside 1..65535 means 7778),
// for a caller that keeps its guests in another block of ports.
int launcher_udp_prepare_guest_bind_from(char* buffer, size_t capacity, int first);
// The port after the last ':' (decimal digits up to the first other character)
// when it is 1..65535, else 7777.
int launcher_endpoint_port(const char* endpoint);
// Replaces the port of the endpoint in place ("0.0.0.0" for an empty host,
// the host cut to 63 characters): 0, or -1 for a null buffer, a capacity below
// 4, a port outside 1..65535, or a text that does not fit (the buffer then
// holds the cut text).
int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port);

#ifdef __cplusplus
}
#endif
