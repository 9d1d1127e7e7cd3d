// The netplay library's thin operating-system layer: IPv4 UDP sockets and their
// options, one-datagram send and receive, a readiness wait, wall and monotonic
// clocks, a short sleep, random bytes, endpoint parsing and IPv4 resolving, and
// the local-address routines (ranked interface list, port probe, free-port
// search, port rewrite of an endpoint text).
//
// The interface keeps the shape of a Windows Sockets implementation: a socket is
// a 64-bit handle whose invalid value is all ones, and addresses are the 16-byte
// IPv4 socket address. Only IPv4 is supported. Nothing here logs; results are
// 0 / -1, or 1 / 0 for yes-or-no questions.
#pragma once
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t VornSocket;
#define VORN_INVALID_SOCKET (~(VornSocket)0)

// Start the socket layer once (safe against concurrent first calls). 0 or -1.
int vorn_os_startup(void);
int vorn_os_socket_valid(VornSocket s);
// An AF_INET / SOCK_DGRAM / IPPROTO_UDP socket, or VORN_INVALID_SOCKET.
VornSocket vorn_os_socket_create_dgram(void);
// Closes a valid socket and stores the invalid value; null or invalid is ignored.
void vorn_os_socket_destroy(VornSocket* s);
int vorn_os_setsockopt_reuseaddr(VornSocket s, int on);
int vorn_os_setsockopt_broadcast(VornSocket s, int on);
int vorn_os_setsockopt_recvbuf(VornSocket s, int bytes);
int vorn_os_bind(VornSocket s, const struct sockaddr_in* addr);
int vorn_os_set_nonblocking(VornSocket s);
// The address the socket is bound to (getsockname). 0 or -1.
int vorn_os_local_address(VornSocket s, struct sockaddr_in* out);
// One datagram: its byte count, or -1 (would_block set to 1 when nothing was
// waiting on a non-blocking socket). from and would_block may be null.
int vorn_os_recvfrom(VornSocket s, void* buf, size_t size, struct sockaddr_in* from, int* would_block);
// Asks the kernel to stamp each arrival on the socket (read back by the *_at
// calls): 0 or -1.
int vorn_os_socket_stamp_arrivals(VornSocket s);
// As vorn_os_recvfrom, with *arrival_ms (may be null) the monotonic time the
// datagram arrived: the kernel's stamp when the socket stamps arrivals, else
// the time of this call.
int vorn_os_recvfrom_at(VornSocket s, void* buf, size_t size, struct sockaddr_in* from, int* would_block,
                        uint64_t* arrival_ms);
// The monotonic time of a kernel arrival stamp (seconds and nanoseconds on the
// wall clock), never later than now.
uint64_t vorn_os_arrival_from_stamp(int64_t sec, int64_t nsec);
int vorn_os_sendto(VornSocket s, const void* data, size_t len, const struct sockaddr_in* to);
// Waits up to timeout_ms for readability (0 or less: no wait). -1 for an invalid
// socket or a poll error, 0 on time-out, 1 when readable, hung up or in error.
int vorn_os_poll_recv(VornSocket s, int timeout_ms);
int vorn_os_last_error(void);
// True when an error code from vorn_os_last_error means "nothing waiting".
int vorn_os_error_would_block(int err);

// Milliseconds since 1970-01-01 UTC.
uint64_t vorn_os_wall_ms(void);
// Milliseconds on a monotonic clock with an arbitrary origin.
uint64_t vorn_os_monotonic_ms(void);
void vorn_os_sleep_micros(uint64_t micros);

// Fills the buffer with cryptographic random bytes. 0 (also for count 0) or -1.
int vorn_os_random_bytes(void* buf, size_t count);

// Splits "host:port" at the last colon. An empty host is written as "0.0.0.0";
// the port must be decimal digits up to the end, below 65536 (0 accepted).
int vorn_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port);
// An IPv4 socket address for a host (empty or "0.0.0.0": any-address; dotted
// quad; else the resolver's first IPv4 answer) and a port. 0 or -1.
int vorn_os_resolve_sockaddr(const char* host, uint16_t port, struct sockaddr_in* out);

// Peers are compared by family, port and address.
int vorn_os_sockaddr_equal(const struct sockaddr_in* a, const struct sockaddr_in* b);

typedef struct VornIpv4Interface {
  char address[16];  // dotted quad
  char name[128];    // interface name, UTF-8
} VornIpv4Interface;

// One input row of the ranking.
typedef struct VornIpv4Candidate {
  uint32_t address;  // host byte order
  char name[128];
} VornIpv4Candidate;

// Distinct local IPv4 addresses, best first; the count may exceed the capacity
// (only the first rows are written), or -1.
int vorn_ipv4_enumerate(VornIpv4Interface* out, int capacity);
// Filters, ranks and de-duplicates candidates (preferred: host order, 0 = none).
int vorn_ipv4_normalize_candidates(const VornIpv4Candidate* list, int64_t count, uint32_t preferred,
                                   VornIpv4Interface* out, int capacity);
// The directed broadcast addresses (host order) of the up, broadcast-capable
// interfaces that hold `address`: the interface's own broadcast address, else
// the one its netmask gives (none below a /30). A datagram sent there leaves
// by that link even where no route covers 255.255.255.255. The count (may
// exceed the capacity; only the first rows are written), or -1.
int vorn_ipv4_broadcasts_of(uint32_t address, uint32_t* out, int capacity);
// The address used as connect target when learning the default-route source
// address (nothing is sent to it). Dotted quad; returns 0 or -1.
int vorn_ipv4_set_route_probe_address(const char* dotted);
// The local address (host order) a datagram toward `to` would leave from: a
// UDP socket is connected there (nothing is sent). 0 or -1.
int vorn_ipv4_source_toward(const struct sockaddr_in* to, uint32_t* out);
// 1 when a fresh UDP socket can bind 0.0.0.0 on the port.
int vorn_udp_port_available(int port);
// The first port from start (default 7777) that binds within tries (default 32), or -1.
int vorn_udp_find_free_port(int start_port, int tries);
// Rewrites the buffer as host, colon and the new port. 0 or -1.
int vorn_endpoint_set_port(char* endpoint, size_t size, int port);

#ifdef __cplusplus
}
#endif
