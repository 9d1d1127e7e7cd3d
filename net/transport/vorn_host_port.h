// The host's game port: opened on this machine, then made reachable from
// outside if a router lets us (a UPnP gateway device, else NAT-PMP toward the
// default gateway), else at least the public address and port a STUN server
// sees for it. A state machine advanced by a pump; from the moment the port is
// open until it is released it also answers the guests' reachability probes.
//
// Environment: VORN_HOST_RELAY_NO_ROUTER=1 skips the router stages;
// VORN_HOST_RELAY_ENDPOINT ("a.b.c.d:port") is advertised as it stands, for tests.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A guest's reachability probe is this prefix and a decimal nonce; the host's
// game port answers with the second prefix and the same digits.
#define VORN_HOST_PROBE_PREFIX "QUELL_HOSTPROBE1 "
#define VORN_HOST_PROBE_ACK_PREFIX "QUELL_HOSTPROBE1_ACK "

// The part of the state callers see.
typedef struct VornHostPortStatus {
  int32_t done;            // 0 working, 1 finished
  char endpoint[64];       // "a.b.c.d:port", or empty
  char method[12];         // "upnp", "nat-pmp", "stun", "env" or empty
  char stage[32];          // "upnp", "nat-pmp", "stun", "done"
  char message[200];       // for the user
  uint16_t port;           // the local game port
  uint32_t probe_answers;  // reachability probes answered
} VornHostPortStatus;

typedef struct VornHostPort VornHostPort;

// Opens the port (0: the first free of 7777..7808) and starts the stages. The
// STUN server is "host:port" (null or empty: the built-in one). 0 with *out
// set, -1 (null pointer, no memory), -2 (no port could be bound).
int vorn_host_port_open(VornHostPort** out, uint16_t port, const char* stun_server, int allow_router);
// Advances the stages and answers probes; call every lobby pump.
void vorn_host_port_pump(VornHostPort* hp);
// Copies the status; zeros for a null state.
void vorn_host_port_status(const VornHostPort* hp, VornHostPortStatus* out);
// Closes every socket and frees, leaving any router mapping; nulls *holder.
void vorn_host_port_release(VornHostPort** holder);
// Removes the router mapping (waiting at most 600 ms for a UPnP answer), then
// releases.
void vorn_host_port_unmap_release(VornHostPort** holder);

#ifdef __cplusplus
}
#endif
