// The host relay driver and the guest's reachability probe.
#include "net/transport/vorn_host_relay.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/vorn_os.h"

// Keeps either the host's side or the guest's side of one room going, chosen anew on each update
// from the configuration passed in. A host opens and pumps its game port and sends the lobby each
// finished endpoint that differs from the last one accepted. A guest opens a probe, pumps it to an
// answer or to the end of its sends, reports the result and waits before the next. Taking one role
// closes what the other held, and a null port or probe pointer means there is none.
static_assert(sizeof(VornHostRelayStatus) == 468, "relay status layout");

namespace {

const char kProbePrefix[] = VORN_HOST_PROBE_PREFIX;
const char kAckPrefix[] = VORN_HOST_PROBE_ACK_PREFIX;
const uint64_t kProbeIntervalMs = 400;
const int kDefaultSends = 6;
const uint64_t kPortRetryMs = 5000;
// Both waits run from the update that saw the result: a success at 100000 ms allows the next probe
// at 145000, a failure at 120000.
const uint64_t kDirectAgainMs = 45000;
const uint64_t kFailAgainMs = 20000;
// Bounds the receive loop, so a flood of datagrams cannot hold up the caller's pump.
const int kMaxDatagramsPerPump = 256;

}  // namespace

// One probe in flight. Both texts are built once at opening, so every send carries the same nonce
// and an answer to any of the sends matches.
struct VornHostProbe {
  VornSocket sock;
  sockaddr_in host;
  char probe[96];
  char answer[112];
  int32_t probe_len;
  int32_t answer_len;
  int32_t max_sends;
  uint64_t next_send;
  int32_t sends;
};

struct VornHostRelay {
  VornHostPort* hp;
  VornHostProbe* probe;
  // Monotonic times before which nothing is tried; 0 means at once, so a zeroed relay starts
  // without delay.
  uint64_t port_retry;
  uint64_t next_probe;
  VornHostRelayStatus status;
};

namespace {

void copy_text(char* out, size_t size, const char* src) { snprintf(out, size, "%s", src ? src : ""); }

// Emptying probed makes the next guest update treat its endpoint as new and probe at once. The
// path_reports count goes on.
void clear_probe_fields(VornHostRelay* r) {
  vorn_host_probe_close(&r->probe);
  r->status.probing = 0;
  r->status.probed[0] = 0;
  r->status.last_path[0] = 0;
  r->next_probe = 0;
}

void update_host(VornHostRelay* r, const VornHostRelayConfig* cfg, uint64_t now) {
  r->status.role = 1;
  clear_probe_fields(r);
  if (!r->hp) {
    if (now < r->port_retry) return;
    if (vorn_host_port_open(&r->hp, cfg->port, cfg->stun_server, 1) != 0) {
      r->hp = nullptr;
      // Without this pause every update would try to bind again; a failure at 10000 ms is next
      // tried at 15000.
      r->port_retry = now + kPortRetryMs;
      memset(&r->status.host, 0, sizeof r->status.host);
      snprintf(r->status.host.message, sizeof r->status.host.message, "UDP port %u is in use; retrying.",
               (unsigned)cfg->port);
      return;
    }
  }
  vorn_host_port_pump(r->hp);
  vorn_host_port_status(r->hp, &r->status.host);
  const VornHostPortStatus& hs = r->status.host;
  // Comparing with the last accepted endpoint sends each one once instead of on every pump. A
  // refused send leaves advertised as it was, so the next update tries again.
  if (hs.done && hs.endpoint[0] && strcmp(hs.endpoint, r->status.advertised) != 0 && cfg->send_json) {
    char json[160];
    snprintf(json, sizeof json, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", hs.endpoint);
    if (cfg->send_json(json, cfg->user) == 0) copy_text(r->status.advertised, sizeof r->status.advertised, hs.endpoint);
  }
}

void report_path(VornHostRelay* r, const VornHostRelayConfig* cfg, const char* path) {
  char json[64];
  snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
  // last_path and the count change only when the lobby took the report; the caller sets the time
  // of the next probe either way.
  if (cfg->send_json && cfg->send_json(json, cfg->user) == 0) {
    copy_text(r->status.last_path, sizeof r->status.last_path, path);
    r->status.path_reports++;
  }
}

void update_guest(VornHostRelay* r, const VornHostRelayConfig* cfg, uint64_t now) {
  r->status.role = 2;
  vorn_host_port_release(&r->hp);
  // Forgets what was advertised, so becoming host again sends the endpoint even if it is the same
  // one.
  r->status.advertised[0] = 0;
  const char* ep = cfg->host_endpoint;
  if (!ep || !ep[0]) {
    clear_probe_fields(r);
    return;
  }
  // Cut to the size of probed before comparing; otherwise an overlong endpoint would differ on
  // every update and restart the probe each time.
  char stored[64];
  copy_text(stored, sizeof stored, ep);
  if (strcmp(stored, r->status.probed) != 0) {
    // A new host endpoint: what the old probe would say is about someone else.
    vorn_host_probe_close(&r->probe);
    r->status.probing = 0;
    r->status.last_path[0] = 0;
    copy_text(r->status.probed, sizeof r->status.probed, stored);
    // Falls through to the opening below, so a new endpoint is probed in this same update.
    r->next_probe = 0;
  } else if (r->probe) {
    int pr = vorn_host_probe_pump(r->probe);
    // Still waiting: the probe stays open and a later update pumps it again.
    if (pr == 0) return;
    vorn_host_probe_close(&r->probe);
    r->status.probing = 0;
    report_path(r, cfg, pr > 0 ? "direct" : "fail");
    r->next_probe = now + (pr > 0 ? kDirectAgainMs : kFailAgainMs);
    return;
  }
  if (now < r->next_probe) return;
  if (vorn_host_probe_open(&r->probe, r->status.probed, kDefaultSends) == 0) {
    r->status.probing = 1;
  } else {
    r->probe = nullptr;
    // A probe that could not be opened sends no report; it is only tried again after the failure
    // wait.
    r->next_probe = now + kFailAgainMs;
  }
}

}  // namespace

extern "C" {

int vorn_host_probe_open(VornHostProbe** out, const char* endpoint, int max_sends) {
  if (!out) return -1;
  *out = nullptr;
  char host[128];
  uint16_t port = 0;
  if (!endpoint || vorn_os_parse_hostport(endpoint, host, sizeof host, &port) != 0 || port == 0) return -1;
  VornHostProbe* p = (VornHostProbe*)calloc(1, sizeof *p);
  if (!p) return -1;
  // Zero can be a real descriptor, so the zeroed field is marked as holding no socket until one
  // exists.
  p->sock = VORN_INVALID_SOCKET;
  uint32_t nonce = 0;
  if (vorn_os_resolve_sockaddr(host, port, &p->host) != 0 || vorn_os_random_bytes(&nonce, sizeof nonce) != 0) {
    free(p);
    return -1;
  }
  p->sock = vorn_os_socket_create_dgram();
  if (!vorn_os_socket_valid(p->sock) || vorn_os_set_nonblocking(p->sock) != 0) {
    vorn_host_probe_close(&p);
    return -1;
  }
  // For nonce 42 the probe is "QUELL_HOSTPROBE1 42" (19 bytes) and the expected answer
  // "QUELL_HOSTPROBE1_ACK 42" (23 bytes). The lengths leave out the terminator, which is not sent.
  p->probe_len = snprintf(p->probe, sizeof p->probe, "%s%u", kProbePrefix, (unsigned)nonce);
  p->answer_len = snprintf(p->answer, sizeof p->answer, "%s%u", kAckPrefix, (unsigned)nonce);
  p->max_sends = max_sends > 0 ? max_sends : kDefaultSends;
  *out = p;
  return 0;
}

// Reads before it looks at the clock, so an answer already queued counts even when the last wait
// has run out.
int vorn_host_probe_pump(VornHostProbe* p) {
  if (!p) return -1;
  for (int i = 0; i < kMaxDatagramsPerPump; i++) {
    char buf[256];
    int wb = 0;
    int n = vorn_os_recvfrom(p->sock, buf, sizeof buf, nullptr, &wb);
    if (n < 0) break;
    // Length and bytes must both match; any other datagram is dropped and the loop reads on.
    if (n == p->answer_len && memcmp(buf, p->answer, (size_t)n) == 0) return 1;
  }
  uint64_t now = vorn_os_monotonic_ms();
  if (now < p->next_send) return 0;
  // Tested only once the last wait is over, so the final send gets its full 400 ms too. Six sends
  // at 0, 400 and so on to 2000 ms give up at 2400.
  if (p->sends >= p->max_sends) return -1;
  vorn_os_sendto(p->sock, p->probe, (size_t)p->probe_len, &p->host);
  // Counted whatever the send returned, so a failing socket also ends in -1.
  p->sends++;
  p->next_send = now + kProbeIntervalMs;
  return 0;
}

void vorn_host_probe_close(VornHostProbe** p) {
  if (!p || !*p) return;
  vorn_os_socket_destroy(&(*p)->sock);
  free(*p);
  *p = nullptr;
}

// The zeroed state is a valid start: role off, no port, no probe, both times due. Null when memory
// runs out.
VornHostRelay* vorn_host_relay_create(void) { return (VornHostRelay*)calloc(1, sizeof(VornHostRelay)); }

void vorn_host_relay_update(VornHostRelay* r, const VornHostRelayConfig* cfg) {
  if (!r || !cfg) return;
  uint64_t now = vorn_os_monotonic_ms();
  if (!cfg->enabled) {
    vorn_host_port_release(&r->hp);
    clear_probe_fields(r);
    r->status.role = 0;
    return;
  }
  if (cfg->is_host) update_host(r, cfg, now);
  else update_guest(r, cfg, now);
}

void vorn_host_relay_status(const VornHostRelay* r, VornHostRelayStatus* out) {
  if (!out) return;
  if (!r) {
    memset(out, 0, sizeof *out);
    return;
  }
  *out = r->status;
}

void vorn_host_relay_path_cleared(VornHostRelay* r) {
  // A running probe will bring its own report, and an empty last_path means there is none to
  // replace, so neither case is disturbed.
  if (!r || r->status.role != 2 || r->probe || !r->status.last_path[0]) return;
  r->status.last_path[0] = 0;
  r->next_probe = 0;
}

// The rest of the status stays readable. An enabled host update after this finds no port and opens
// it again, so updates must stop while the match uses the port.
void vorn_host_relay_release_port(VornHostRelay* r) {
  if (!r) return;
  vorn_host_port_release(&r->hp);
  vorn_host_probe_close(&r->probe);
  r->status.probing = 0;
}

void vorn_host_relay_leave(VornHostRelay* r) {
  if (!r) return;
  vorn_host_port_unmap_release(&r->hp);
  vorn_host_probe_close(&r->probe);
  r->port_retry = 0;
  r->next_probe = 0;
  // Clears advertised as well, so the next room is sent the endpoint even if it has not changed.
  memset(&r->status, 0, sizeof r->status);
}

void vorn_host_relay_destroy(VornHostRelay** r) {
  if (!r || !*r) return;
  // Goes through leave, so destroying a hosting relay also removes the mapping and can wait for
  // the router.
  vorn_host_relay_leave(*r);
  free(*r);
  *r = nullptr;
}

}  // extern "C"
