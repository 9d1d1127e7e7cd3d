// The host-port state machine: UPnP, NAT-PMP and STUN stages, probe answers
// and the mapping's removal.
#include "net/transport/vorn_host_port.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/vorn_build_settings.h"
#include "net/transport/vorn_gateway.h"
#include "net/transport/vorn_http.h"
#include "net/transport/vorn_os.h"
#include "net/transport/vorn_stun.h"
#include "net/transport/vorn_upnp.h"

static_assert(sizeof(VornHostPortStatus) == 320, "host-port status layout");

namespace {

// Stages only move forward. UPnP runs from kSsdp to kExternalAddress, NAT-PMP takes kPmpAddress
// and kPmpMapping, and STUN is last; a failure in one method goes on to a later one, and a success
// goes straight to kDone. A zeroed VornHostPort stands at kSsdp.
enum Stage {
  kSsdp = 0,
  kDescription = 1,
  kAddMapping = 2,
  kExternalAddress = 3,
  kPmpAddress = 4,
  kPmpMapping = 5,
  kStun = 6,
  kDone = 7,
};

const char kProbePrefix[] = VORN_HOST_PROBE_PREFIX;
const size_t kProbePrefixLen = sizeof kProbePrefix - 1;  // 17
const size_t kProbeMax = 251;
const char kAckPrefix[] = VORN_HOST_PROBE_ACK_PREFIX;

const char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: %s\r\n\r\n";
const char* const kSearchTargets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                      "urn:schemas-upnp-org:service:WANIPConnection:1"};

const char kMsgOpening[] = "Opening UDP port %u...";
const char kMsgUpnp[] = "Your router forwards UDP port %u (UPnP).";
const char kMsgPmp[] = "Your router forwards UDP port %u (NAT-PMP).";
const char kMsgStun[] =
    "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to this machine; "
    "otherwise the lobby server relays the match.";
const char kMsgNoPublic[] = "Could not find a public address for this machine: the lobby server will relay the match.";
const char kMsgEnv[] = "Advertising VORN_HOST_RELAY_ENDPOINT (test override).";

// The client gets its own 4 s limit; the stage deadline, 500 ms later, also ends a request that is
// still working then.
const int kHttpTimeoutMs = 4000;
const uint64_t kHttpStageMs = 4500;
const uint64_t kSsdpMs = 2500;
const uint64_t kPmpMs = 800;
const uint64_t kStunIntervalMs = 500;
const int kStunRequests = 3;
const uint16_t kPmpPort = 5351;
const uint32_t kLeaseSeconds = 7200;
const int kUnmapWaitMs = 600;
// A flood of datagrams must not keep one pump busy.
const int kMaxDatagramsPerPump = 256;

}  // namespace

// One hosting attempt: game is the bound port itself and stays open until release, while ssdp,
// natpmp and http serve single stages and are shut down by finish.
struct VornHostPort {
  VornSocket game;
  VornSocket ssdp;
  VornSocket natpmp;
  VornHttpClient http;
  int32_t stage;
  int32_t router_allowed;
  uint64_t deadline;
  uint64_t stun_next;
  int32_t stun_sent;
  // One transaction id covers the repeated requests, so an answer to whichever of them got through
  // is accepted.
  uint8_t stun_txid[VORN_STUN_TXID_SIZE];
  sockaddr_in stun_addr;
  char stun_text[128];
  char desc_url[512];
  char ctrl_url[512];
  char service[96];
  char local_addr[48];
  char gateway[48];
  char pmp_public[48];
  sockaddr_in gateway_addr;
  // The external port a router agreed to, 0 while there is none. Together with mapped_by_pmp it
  // tells vorn_host_port_unmap_release which protocol must undo the mapping.
  uint16_t mapped_port;
  int32_t mapped_by_pmp;
  VornHostPortStatus status;
  // The device that answered the search: its description and control
  // requests go to it and nowhere else.
  in_addr device;
};

namespace {

void copy_text(char* out, size_t size, const char* src) { snprintf(out, size, "%s", src ? src : ""); }

void set_message(VornHostPort* hp, const char* fmt) {
  snprintf(hp->status.message, sizeof hp->status.message, fmt, (unsigned)hp->status.port);
}

// Ends the search with its result; an empty endpoint means no public address was found. The game
// socket stays open for answer_probes, and the control URL, gateway and mapping fields stay for
// the later removal.
void finish(VornHostPort* hp, const char* endpoint, const char* method, const char* fmt) {
  copy_text(hp->status.endpoint, sizeof hp->status.endpoint, endpoint);
  copy_text(hp->status.method, sizeof hp->status.method, method);
  set_message(hp, fmt);
  copy_text(hp->status.stage, sizeof hp->status.stage, "done");
  hp->status.done = 1;
  hp->stage = kDone;
  vorn_os_socket_destroy(&hp->ssdp);
  vorn_os_socket_destroy(&hp->natpmp);
  vorn_http_reset(&hp->http);
}

// True for "a.b.c.d:port" with a nonzero port: the only endpoint form the lobby
// is ever told, so nothing a router or the environment says can put other
// text into the lobby message.
bool valid_endpoint(const char* text) {
  char host[64];
  uint16_t port = 0;
  in_addr a;
  return text && vorn_os_parse_hostport(text, host, sizeof host, &port) == 0 && port != 0 &&
         inet_pton(AF_INET, host, &a) == 1;
}

// Last resort. Clearing stun_next makes pump_stun send on its next call. A server text that does
// not parse or resolve, or a failure to make the transaction id, ends the whole search without an
// endpoint.
void start_stun(VornHostPort* hp) {
  hp->stage = kStun;
  copy_text(hp->status.stage, sizeof hp->status.stage, "stun");
  hp->stun_sent = 0;
  hp->stun_next = 0;
  char host[128];
  uint16_t port = 0;
  // Without a server (a build with no built-in one) the any-address would
  // only reach this machine.
  if (vorn_os_parse_hostport(hp->stun_text, host, sizeof host, &port) != 0 || port == 0 ||
      vorn_os_resolve_sockaddr(host, port, &hp->stun_addr) != 0 || hp->stun_addr.sin_addr.s_addr == 0 ||
      vorn_os_random_bytes(hp->stun_txid, sizeof hp->stun_txid) != 0) {
    finish(hp, "", "", kMsgNoPublic);
  }
}

// Where failed UPnP steps end up: drops the search socket and the HTTP request, then asks the
// default gateway for its public address. With no usable gateway or socket it goes on to STUN in
// the same call.
void start_natpmp(VornHostPort* hp) {
  vorn_os_socket_destroy(&hp->ssdp);
  vorn_http_reset(&hp->http);
  vorn_os_socket_destroy(&hp->natpmp);
  if (hp->router_allowed && vorn_hr_default_gateway(hp->gateway, sizeof hp->gateway) &&
      vorn_os_resolve_sockaddr(hp->gateway, kPmpPort, &hp->gateway_addr) == 0 &&
      hp->gateway_addr.sin_addr.s_addr != 0) {
    hp->natpmp = vorn_os_socket_create_dgram();
    // A NAT-PMP external address request: version 0, opcode 0.
    const uint8_t req[2] = {0, 0};
    if (vorn_os_socket_valid(hp->natpmp) && vorn_os_set_nonblocking(hp->natpmp) == 0 &&
        vorn_os_sendto(hp->natpmp, req, sizeof req, &hp->gateway_addr) == (int)sizeof req) {
      hp->stage = kPmpAddress;
      copy_text(hp->status.stage, sizeof hp->status.stage, "nat-pmp");
      hp->deadline = vorn_os_monotonic_ms() + kPmpMs;
      return;
    }
    vorn_os_socket_destroy(&hp->natpmp);
  }
  start_stun(hp);
}

// Drains the game socket, which carries two kinds of traffic: probes to be echoed and, during
// kStun, the STUN answer. Other datagrams are read and thrown away. It runs in kDone too, so
// probes are still answered after the endpoint is settled.
void answer_probes(VornHostPort* hp) {
  for (int i = 0; i < kMaxDatagramsPerPump; i++) {
    uint8_t buf[1500];
    sockaddr_in from;
    int wb = 0;
    int n = vorn_os_recvfrom(hp->game, buf, sizeof buf, &from, &wb);
    if (n < 0) return;
    // The tail after the prefix goes back behind the acknowledgement prefix: a 20-byte probe
    // returns its last 3 bytes. A prefix with no tail is not taken as a probe.
    if ((size_t)n > kProbePrefixLen && memcmp(buf, kProbePrefix, kProbePrefixLen) == 0) {
      if ((size_t)n <= kProbeMax) {
        uint8_t ack[kProbeMax + 4];
        size_t alen = sizeof kAckPrefix - 1;
        memcpy(ack, kAckPrefix, alen);
        memcpy(ack + alen, buf + kProbePrefixLen, (size_t)n - kProbePrefixLen);
        alen += (size_t)n - kProbePrefixLen;
        if (vorn_os_sendto(hp->game, ack, alen, &from) == (int)alen) hp->status.probe_answers++;
      }
      continue;
    }
    if (hp->stage != kStun) continue;
    uint32_t a = 0;
    uint16_t p = 0;
    // The address comes in host order, so its top byte is printed first. The port is the one the
    // NAT gave the game socket, which is why the request has to leave from that socket.
    if (vorn_stun_parse_binding_response_ex(buf, (size_t)n, hp->stun_txid, &a, &p) == 0 && p != 0) {
      char ep[64];
      snprintf(ep, sizeof ep, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, (unsigned)p);
      finish(hp, ep, "stun", kMsgStun);
    }
  }
}

// The URL's host, when it is the dotted quad of the device that answered.
bool url_on_device(const VornHostPort* hp, const char* url, char* host, size_t host_size, uint16_t* port) {
  char path[512];
  in_addr a;
  return vorn_http_split_url(url, host, host_size, port, path, sizeof path) == 0 && inet_pton(AF_INET, host, &a) == 1 &&
         a.s_addr == hp->device.s_addr;
}

// Waits for the first usable search answer. Answers without a location, or with one on another
// host, are passed over and the search goes on until its 2.5 s are up.
void pump_ssdp(VornHostPort* hp, uint64_t now) {
  for (int i = 0; i < kMaxDatagramsPerPump; i++) {
    char buf[2048];
    sockaddr_in from;
    int wb = 0;
    int n = vorn_os_recvfrom(hp->ssdp, buf, sizeof buf - 1, &from, &wb);
    if (n < 0) break;
    buf[n] = 0;
    char loc[512];
    if (!vorn_hr_ssdp_location(buf, loc, sizeof loc)) continue;
    // Only a description served by the answering device itself is fetched: a
    // LAN neighbour must not be able to aim our requests anywhere else.
    hp->device = from.sin_addr;
    char host[128];
    uint16_t port = 0;
    if (!url_on_device(hp, loc, host, sizeof host, &port)) continue;
    copy_text(hp->desc_url, sizeof hp->desc_url, loc);
    vorn_os_socket_destroy(&hp->ssdp);
    if (vorn_http_begin(&hp->http, hp->desc_url, nullptr, nullptr, kHttpTimeoutMs) != 0) {
      start_natpmp(hp);
      return;
    }
    hp->stage = kDescription;
    hp->deadline = now + kHttpStageMs;
    return;
  }
  if (now >= hp->deadline) start_natpmp(hp);
}

// Posts one SOAP action to the control URL: true when the request started.
bool post_action(VornHostPort* hp, const char* action, const VornSoapArg* args, int count) {
  char body[2048], soap_action[160];
  if (!vorn_hr_soap_body(hp->service, action, args, count, body, sizeof body)) return false;
  snprintf(soap_action, sizeof soap_action, "%s#%s", hp->service, action);
  return vorn_http_begin(&hp->http, hp->ctrl_url, soap_action, body, kHttpTimeoutMs) == 0;
}

// The local address toward the router, which the mapping must point at.
bool learn_local_address(VornHostPort* hp, const char* router_host) {
  sockaddr_in to;
  uint32_t local = 0;
  if (vorn_os_resolve_sockaddr(router_host, 9, &to) != 0 || vorn_ipv4_source_toward(&to, &local) != 0) return false;
  snprintf(hp->local_addr, sizeof hp->local_addr, "%u.%u.%u.%u", local >> 24, (local >> 16) & 0xFF,
           (local >> 8) & 0xFF, local & 0xFF);
  return true;
}

// Takes the control URL and service type from the device description and asks for the mapping. The
// control URL must be on the answering device as well, since the description could name another
// host.
void on_description(VornHostPort* hp, const char* body, uint64_t now) {
  char host[128];
  uint16_t port = 0;
  if (!vorn_hr_igd_control_url(body, hp->desc_url, hp->ctrl_url, sizeof hp->ctrl_url, hp->service,
                               sizeof hp->service) ||
      !url_on_device(hp, hp->ctrl_url, host, sizeof host, &port) || !learn_local_address(hp, host)) {
    start_natpmp(hp);
    return;
  }
  char port_text[8];
  snprintf(port_text, sizeof port_text, "%u", (unsigned)hp->status.port);
  // External and internal port are the same, so the endpoint can later be built from status.port.
  // An empty remote host admits any sender.
  const VornSoapArg args[] = {{"NewRemoteHost", ""},
                              {"NewExternalPort", port_text},
                              {"NewProtocol", "UDP"},
                              {"NewInternalPort", port_text},
                              {"NewInternalClient", hp->local_addr},
                              {"NewEnabled", "1"},
                              {"NewPortMappingDescription", "Quell netplay host"},
                              {"NewLeaseDuration", "7200"}};
  if (!post_action(hp, "AddPortMapping", args, (int)(sizeof args / sizeof args[0]))) {
    start_natpmp(hp);
    return;
  }
  hp->stage = kAddMapping;
  copy_text(hp->status.stage, sizeof hp->status.stage, "upnp");
  hp->deadline = now + kHttpStageMs;
}

// Serves the three HTTP stages alike: wait while the request works, give up UPnP on a time-out, a
// failure or a status other than 200, else read the reply for the stage that asked.
void pump_http_stage(VornHostPort* hp, uint64_t now) {
  int st = vorn_http_pump(&hp->http);
  bool working = st != VORN_HTTP_DONE && st != VORN_HTTP_FAILED;
  if (working && now < hp->deadline) return;
  if (working || st == VORN_HTTP_FAILED || hp->http.status != 200) {
    start_natpmp(hp);
    return;
  }
  int code = 0;
  const char* body = "";
  size_t blen = 0;
  if (!vorn_hr_http_split(hp->http.response, (size_t)hp->http.received, &code, &body, &blen)) body = "";
  switch (hp->stage) {
    case kDescription:
      on_description(hp, body, now);
      break;
    case kAddMapping:
      // Noted as soon as the router accepts, before its address is known, so the mapping can still
      // be removed if that query fails and STUN supplies the endpoint.
      hp->mapped_port = hp->status.port;
      if (!post_action(hp, "GetExternalIPAddress", nullptr, 0)) {
        start_natpmp(hp);
        return;
      }
      hp->stage = kExternalAddress;
      hp->deadline = now + kHttpStageMs;
      break;
    case kExternalAddress: {
      char ext[48];
      char ep[64];
      in_addr a;
      if (vorn_hr_xml_text(body, "NewExternalIPAddress", ext, sizeof ext) && ext[0] && strcmp(ext, "0.0.0.0") != 0 &&
          inet_pton(AF_INET, ext, &a) == 1) {
        snprintf(ep, sizeof ep, "%s:%u", ext, (unsigned)hp->status.port);
        finish(hp, ep, "upnp", kMsgUpnp);
      } else {
        start_natpmp(hp);
      }
      break;
    }
  }
}

// Two exchanges on one socket: the address reply triggers the mapping request and a fresh 800 ms,
// and the mapping reply completes the endpoint. While waiting for the address an unreadable reply
// is skipped; in the mapping stage the first reply from the gateway decides.
void pump_natpmp(VornHostPort* hp, uint64_t now) {
  for (int i = 0; i < kMaxDatagramsPerPump && hp->stage != kStun && hp->stage != kDone; i++) {
    uint8_t buf[64];
    sockaddr_in from;
    int wb = 0;
    int n = vorn_os_recvfrom(hp->natpmp, buf, sizeof buf, &from, &wb);
    if (n < 0) break;
    // Only the gateway speaks for the gateway.
    if (from.sin_addr.s_addr != hp->gateway_addr.sin_addr.s_addr || from.sin_port != hp->gateway_addr.sin_port)
      continue;
    if (hp->stage == kPmpAddress) {
      if (!vorn_hr_natpmp_parse_address(buf, (size_t)n, hp->pmp_public, sizeof hp->pmp_public)) continue;
      uint8_t req[12];
      vorn_hr_natpmp_mapping_request(req, hp->status.port, hp->status.port, kLeaseSeconds);
      vorn_os_sendto(hp->natpmp, req, sizeof req, &hp->gateway_addr);
      hp->stage = kPmpMapping;
      hp->deadline = now + kPmpMs;
      continue;
    }
    uint16_t ext = 0;
    if (vorn_hr_natpmp_parse_mapping(buf, (size_t)n, &ext, nullptr) && ext != 0) {
      hp->mapped_by_pmp = 1;
      // The gateway may grant another port than the one asked for, so the endpoint uses its
      // answer, not status.port.
      hp->mapped_port = ext;
      char ep[64];
      snprintf(ep, sizeof ep, "%s:%u", hp->pmp_public, (unsigned)ext);
      finish(hp, ep, "nat-pmp", kMsgPmp);
    } else {
      start_stun(hp);
    }
    return;
  }
  if ((hp->stage == kPmpAddress || hp->stage == kPmpMapping) && now >= hp->deadline) start_stun(hp);
  // start_stun does not close this socket, so a time-out does it here.
  if (hp->stage == kStun || hp->stage == kDone) vorn_os_socket_destroy(&hp->natpmp);
}

// Only sends and counts; answers arrive through answer_probes. Requests leave at about 0, 500 and
// 1,000 ms, and if none was answered by 1,500 ms the search ends without an endpoint.
void pump_stun(VornHostPort* hp, uint64_t now) {
  if (now < hp->stun_next) return;
  if (hp->stun_sent >= kStunRequests) {
    finish(hp, "", "", kMsgNoPublic);
    return;
  }
  uint8_t req[VORN_STUN_REQUEST_SIZE];
  vorn_stun_binding_request(hp->stun_txid, req);
  vorn_os_sendto(hp->game, req, sizeof req, &hp->stun_addr);
  hp->stun_sent++;
  hp->stun_next = now + kStunIntervalMs;
}

VornSocket bind_game_port(uint16_t port) {
  VornSocket s = vorn_os_socket_create_dgram();
  sockaddr_in a;
  vorn_os_resolve_sockaddr(nullptr, port, &a);
  if (!vorn_os_socket_valid(s) || vorn_os_bind(s, &a) != 0 || vorn_os_set_nonblocking(s) != 0)
    vorn_os_socket_destroy(&s);
  return s;
}

}  // namespace

extern "C" {

int vorn_host_port_open(VornHostPort** out, uint16_t port, const char* stun_server, int allow_router) {
  if (!out) return -1;
  vorn_os_startup();
  VornHostPort* hp = (VornHostPort*)calloc(1, sizeof *hp);
  if (!hp) return -1;
  // calloc left zeros, and 0 can be a real descriptor, so the sockets are marked invalid before
  // anything tests or destroys them.
  hp->game = hp->ssdp = hp->natpmp = VORN_INVALID_SOCKET;
  vorn_http_init(&hp->http);
  // Port 0 asks for the first free one of 7777 to 7808, 32 tries; another value is tried alone. p
  // is an int so that port 65535 ends the loop instead of wrapping to 0.
  int first = port ? port : 7777, last = port ? port : 7808;
  for (int p = first; p <= last && !vorn_os_socket_valid(hp->game); p++) {
    hp->game = bind_game_port((uint16_t)p);
    if (vorn_os_socket_valid(hp->game)) hp->status.port = (uint16_t)p;
  }
  if (!vorn_os_socket_valid(hp->game)) {
    free(hp);
    return -2;
  }
  const char* no_router = getenv("VORN_HOST_RELAY_NO_ROUTER");
  hp->router_allowed = allow_router && !(no_router && no_router[0] == '1');
  if (stun_server && stun_server[0]) copy_text(hp->stun_text, sizeof hp->stun_text, stun_server);
  else snprintf(hp->stun_text, sizeof hp->stun_text, "%s:%u", VORN_DEFAULT_STUN_HOST, (unsigned)VORN_DEFAULT_STUN_PORT);
  set_message(hp, kMsgOpening);
  *out = hp;

  // The test override is taken only in the one form an endpoint may have.
  const char* env = getenv("VORN_HOST_RELAY_ENDPOINT");
  if (env && env[0] && valid_endpoint(env)) {
    finish(hp, env, "env", kMsgEnv);
    return 0;
  }
  if (!hp->router_allowed) {
    start_stun(hp);
    return 0;
  }
  hp->ssdp = vorn_os_socket_create_dgram();
  if (!vorn_os_socket_valid(hp->ssdp) || vorn_os_set_nonblocking(hp->ssdp) != 0) {
    start_natpmp(hp);
    return 0;
  }
  sockaddr_in group;
  vorn_os_resolve_sockaddr("239.255.255.250", 1900, &group);
  // Both searches go to the SSDP multicast group, once each; pump_ssdp takes the first usable
  // answer to either.
  for (const char* st : kSearchTargets) {
    char msg[256];
    int n = snprintf(msg, sizeof msg, kSearch, st);
    vorn_os_sendto(hp->ssdp, msg, (size_t)n, &group);
  }
  hp->stage = kSsdp;
  copy_text(hp->status.stage, sizeof hp->status.stage, "upnp");
  hp->deadline = vorn_os_monotonic_ms() + kSsdpMs;
  return 0;
}

// Call it repeatedly, even after done is set, or probes go unanswered. Probes come first: a STUN
// answer read there moves the stage to kDone, so the switch below sends no further request.
void vorn_host_port_pump(VornHostPort* hp) {
  if (!hp) return;
  answer_probes(hp);
  uint64_t now = vorn_os_monotonic_ms();
  switch (hp->stage) {
    case kSsdp:
      pump_ssdp(hp, now);
      break;
    case kDescription:
    case kAddMapping:
    case kExternalAddress:
      pump_http_stage(hp, now);
      break;
    case kPmpAddress:
    case kPmpMapping:
      pump_natpmp(hp, now);
      break;
    case kStun:
      pump_stun(hp, now);
      break;
    default:
      break;
  }
}

void vorn_host_port_status(const VornHostPort* hp, VornHostPortStatus* out) {
  if (!out) return;
  if (!hp) {
    memset(out, 0, sizeof *out);
    return;
  }
  *out = hp->status;
}

// Frees what the attempt holds here but sends the router nothing, so a mapping stays there until
// its lease runs out.
void vorn_host_port_release(VornHostPort** holder) {
  if (!holder || !*holder) return;
  VornHostPort* hp = *holder;
  vorn_os_socket_destroy(&hp->game);
  vorn_os_socket_destroy(&hp->ssdp);
  vorn_os_socket_destroy(&hp->natpmp);
  vorn_http_free(&hp->http);
  free(hp);
  *holder = nullptr;
}

// Removes the mapping, then releases. The UPnP request is pumped for up to about 600 ms because
// releasing the client would cut it off; the NAT-PMP request is a single datagram with no wait for
// a reply.
void vorn_host_port_unmap_release(VornHostPort** holder) {
  if (!holder || !*holder) return;
  VornHostPort* hp = *holder;
  if (hp->mapped_port && hp->ctrl_url[0] && !hp->mapped_by_pmp) {
    char port_text[8];
    snprintf(port_text, sizeof port_text, "%u", (unsigned)hp->mapped_port);
    const VornSoapArg args[] = {{"NewRemoteHost", ""}, {"NewExternalPort", port_text}, {"NewProtocol", "UDP"}};
    if (post_action(hp, "DeletePortMapping", args, 3)) {
      uint64_t start = vorn_os_monotonic_ms();
      // Bounded by count as well as by clock: leaving must never hang.
      for (int i = 0; i < kUnmapWaitMs / 10 + 1; i++) {
        int st = vorn_http_pump(&hp->http);
        if (st == VORN_HTTP_DONE || st == VORN_HTTP_FAILED) break;
        if (vorn_os_monotonic_ms() - start >= (uint64_t)kUnmapWaitMs) break;
        vorn_os_sleep_micros(10000);
      }
    }
  }
  if (hp->mapped_by_pmp && hp->gateway_addr.sin_addr.s_addr) {
    VornSocket s = vorn_os_socket_create_dgram();
    if (vorn_os_socket_valid(s)) {
      uint8_t req[12];
      // In NAT-PMP a lifetime and external port of 0 delete the mapping for the given internal
      // port, which is status.port rather than the granted mapped_port.
      vorn_hr_natpmp_mapping_request(req, hp->status.port, 0, 0);
      vorn_os_sendto(s, req, sizeof req, &hp->gateway_addr);
    }
    vorn_os_socket_destroy(&s);
  }
  vorn_host_port_release(holder);
}

}  // extern "C"
