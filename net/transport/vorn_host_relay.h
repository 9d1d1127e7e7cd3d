// Finding out whether a direct UDP path to a room's host exists, for the lobby
// server, which otherwise relays the match. On the host: open and map the game
// port and advertise the public endpoint ("set_host_endpoint"). On a guest:
// probe the advertised endpoint with small datagrams the host's game port
// answers, and report "direct" or "fail" ("path_report"), probing again 45 s
// after success and 20 s after failure.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/vorn_host_port.h"

#ifdef __cplusplus
extern "C" {
#endif

// Hands one JSON text to the lobby: 0 when it was sent.
typedef int (*VornHostRelaySendJson)(const char* json, void* user);

typedef struct VornHostRelayConfig {
  uint32_t enabled;
  uint32_t is_host;
  uint16_t port;                  // host; 0: the first free of 7777..7808
  const char* host_endpoint;      // guest: "host:port" to probe; null or empty for none
  const char* stun_server;        // host: "host:port"; null or empty for the built-in one
  VornHostRelaySendJson send_json;
  void* user;
} VornHostRelayConfig;

typedef struct VornHostRelayStatus {
  int32_t role;  // 0 off, 1 host, 2 guest
  VornHostPortStatus host;
  char advertised[64];  // the last endpoint the lobby accepted
  int32_t probing;
  char probed[64];
  char last_path[8];  // "direct", "fail" or empty
  uint32_t path_reports;
} VornHostRelayStatus;

typedef struct VornHostRelay VornHostRelay;
typedef struct VornHostProbe VornHostProbe;

VornHostRelay* vorn_host_relay_create(void);
// The per-pump step; a null relay or configuration does nothing.
void vorn_host_relay_update(VornHostRelay* r, const VornHostRelayConfig* cfg);
void vorn_host_relay_status(const VornHostRelay* r, VornHostRelayStatus* out);
// The lobby asks for a new report: a guest between probes probes again at the
// next update.
void vorn_host_relay_path_cleared(VornHostRelay* r);
// Frees the game port for the match (no unmapping) and closes any probe.
void vorn_host_relay_release_port(VornHostRelay* r);
// Removes the router mapping, releases the port, closes any probe and clears
// the rest of the state.
void vorn_host_relay_leave(VornHostRelay* r);
void vorn_host_relay_destroy(VornHostRelay** r);

// A probe of "host:port" with at most max_sends datagrams 400 ms apart (0 or
// less: 6). 0, or -1 (bad text, port 0, unresolvable host, no socket).
int vorn_host_probe_open(VornHostProbe** out, const char* endpoint, int max_sends);
// 1 when the answer arrived, 0 while waiting, -1 when every send went unanswered.
int vorn_host_probe_pump(VornHostProbe* p);
void vorn_host_probe_close(VornHostProbe** p);

#ifdef __cplusplus
}
#endif
