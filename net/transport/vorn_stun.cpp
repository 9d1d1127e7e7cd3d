// STUN Binding parser and the blocking public-address discovery.
#include "net/transport/vorn_stun.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "net/transport/vorn_build_settings.h"
#include "net/transport/vorn_os.h"

namespace {

const uint32_t kCookie = 0x2112A442u;
const uint16_t kMapped = 0x0001;
const uint16_t kXorMapped = 0x0020;
// Datagrams read per wake-up before the time left is looked at again.
const int kMaxDatagramsPerWake = 256;

// STUN fields are in network byte order; assembling them byte by byte works on unaligned data and
// on either host order.
uint16_t be16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }

// Reads an IPv4 mapped-address value (8 bytes); false when it is unusable.
bool read_mapped(const uint8_t* v, uint16_t vlen, bool xored, uint32_t* addr, uint16_t* port) {
  // The 8 bytes are a zero byte, the family (0x01 for IPv4), a 2-byte port and a 4-byte address. A
  // longer IPv6 value fails on the length.
  if (vlen != 8 || v[0] != 0 || v[1] != 0x01) return false;
  uint16_t p = be16(v + 2);
  uint32_t a = be32(v + 4);
  if (xored) {
    // The port is masked with the cookie's upper half, 0x2112, and the address with all 32 bits. A
    // received port field of 0xE242 gives 0xC350, which is 50000.
    p ^= (uint16_t)(kCookie >> 16);
    a ^= kCookie;
  }
  // No host answers from 0.0.0.0/8, and multicast or reserved space is no
  // address anyone can reach us on.
  if (p == 0 || (a >> 24) == 0 || a >= 0xE0000000u) return false;
  *addr = a;
  *port = p;
  return true;
}

// Owns the socket for the length of one discovery, so that each early return in discover releases
// it.
struct Discovery {
  VornSocket sock = VORN_INVALID_SOCKET;
  ~Discovery() { vorn_os_socket_destroy(&sock); }
};

// The shared exchange of both discover functions; bind_text null binds any port.
int discover(const VornExternalIpv4Config* c, const char* bind_text, uint32_t* addr, uint16_t* port) {
  VornExternalIpv4Config cfg;
  vorn_external_ipv4_config_init(&cfg);
  if (c) {
    if (c->stun_host && c->stun_host[0]) cfg.stun_host = c->stun_host;
    if (c->stun_port) cfg.stun_port = c->stun_port;
    // Copied even when 0, unlike the host and port, because the next step turns 0 into the
    // default. A budget of 0 becomes 750, 300 stays 300 and 1500 becomes 1000.
    cfg.budget_ms = c->budget_ms;
  }
  uint32_t budget = cfg.budget_ms == 0 ? 750u : cfg.budget_ms > 1000u ? 1000u : cfg.budget_ms;

  // A build without a built-in server has an empty default: there is nobody
  // to ask, and the any-address would reach this machine instead.
  sockaddr_in server;
  if (!cfg.stun_host || !cfg.stun_host[0] || vorn_os_resolve_sockaddr(cfg.stun_host, cfg.stun_port, &server) != 0 ||
      server.sin_addr.s_addr == htonl(INADDR_ANY))
    return VORN_STUN_UNRESOLVED;

  // One id serves the whole call: resends carry the same request, so a late answer to an earlier
  // send still matches.
  uint8_t txid[VORN_STUN_TXID_SIZE];
  if (vorn_os_random_bytes(txid, sizeof txid) != 0) return VORN_STUN_NO_RANDOM;
  uint8_t req[VORN_STUN_REQUEST_SIZE];
  vorn_stun_binding_request(txid, req);

  Discovery d;
  d.sock = vorn_os_socket_create_dgram();
  if (!vorn_os_socket_valid(d.sock) || vorn_os_setsockopt_reuseaddr(d.sock, 1) != 0 ||
      vorn_os_set_nonblocking(d.sock) != 0)
    return VORN_STUN_SOCKET_ERROR;
  sockaddr_in local;
  if (bind_text) {
    char host[128];
    uint16_t lport = 0;
    // Port 0 is refused because the system would then pick the port, and the result would describe
    // one the caller never named.
    if (vorn_os_parse_hostport(bind_text, host, sizeof host, &lport) != 0 || lport == 0)
      return VORN_STUN_BAD_ARGUMENT;
    if (vorn_os_resolve_sockaddr(host, lport, &local) != 0) return VORN_STUN_UNRESOLVED;
  } else {
    vorn_os_resolve_sockaddr(nullptr, 0, &local);
  }
  if (vorn_os_bind(d.sock, &local) != 0) return VORN_STUN_BIND_FAILED;

  // The budget starts here, so time spent resolving host names comes on top of it.
  const uint64_t start = vorn_os_monotonic_ms();
  const uint64_t end = start + budget;
  // Time to listen after a send before sending again. With a budget of 750 the requests go out at
  // about 0 and 250 ms, the second window running to the end; with 1000 they go out at about 0,
  // 250 and 750 ms.
  uint64_t interval = 250;
  bool malformed = false;
  for (;;) {
    if (vorn_os_sendto(d.sock, req, sizeof req, &server) != (int)sizeof req) return VORN_STUN_SOCKET_ERROR;
    uint64_t now = vorn_os_monotonic_ms();
    uint64_t window_end = now + interval < end ? now + interval : end;
    // Wait out this window; answers that do not end the call do not resend.
    while (now < window_end) {
      // now is below window_end here and a window is at most 1000 ms, so the difference is
      // positive and fits an int.
      int r = vorn_os_poll_recv(d.sock, (int)(window_end - now));
      if (r < 0) return VORN_STUN_SOCKET_ERROR;
      if (r > 0) {
        // Bounded like the other pumps, and by the time: a sender that keeps
        // the socket full cannot hold the call past its budget.
        for (int taken = 0; taken < kMaxDatagramsPerWake; taken++) {
          uint8_t buf[2048];
          sockaddr_in from;
          int wb = 0;
          int n = vorn_os_recvfrom(d.sock, buf, sizeof buf, &from, &wb);
          if (n < 0) {
            // The socket is drained, so go back to waiting for what is left of the window.
            if (wb) break;
            return VORN_STUN_SOCKET_ERROR;
          }
          // Datagrams from other senders are dropped before parsing, so they cannot turn the final
          // result into VORN_STUN_MALFORMED.
          if (!vorn_os_sockaddr_equal(&from, &server)) continue;
          int pr = vorn_stun_parse_binding_response_ex(buf, (size_t)n, txid, addr, port);
          if (pr == 0) return VORN_STUN_OK;
          // Only remembered, since a good answer may still follow. A result of 1, an answer to
          // another transaction, is ignored and does not count as malformed.
          if (pr < 0) malformed = true;
          if (vorn_os_monotonic_ms() >= window_end) break;
        }
      }
      now = vorn_os_monotonic_ms();
    }
    if (now >= end) return malformed ? VORN_STUN_MALFORMED : VORN_STUN_NO_ANSWER;
    // Doubles while below half the budget, then jumps to the whole budget, so the window after
    // that is cut off by end.
    interval = interval < budget / 2 ? interval * 2 : budget;
  }
}

}  // namespace

extern "C" {

// Header only: type 0x0001, a zero body length, the cookie at offset 4 and the id at offset 8,
// which fills the 20 bytes exactly.
void vorn_stun_binding_request(const uint8_t txid[VORN_STUN_TXID_SIZE], uint8_t out[VORN_STUN_REQUEST_SIZE]) {
  out[0] = 0x00;
  out[1] = 0x01;
  out[2] = 0x00;
  out[3] = 0x00;
  out[4] = (uint8_t)(kCookie >> 24);
  out[5] = (uint8_t)(kCookie >> 16);
  out[6] = (uint8_t)(kCookie >> 8);
  out[7] = (uint8_t)kCookie;
  memcpy(out + 8, txid, VORN_STUN_TXID_SIZE);
}

int vorn_stun_parse_binding_response_ex(const uint8_t* data, size_t len, const uint8_t txid[VORN_STUN_TXID_SIZE],
                                        uint32_t* addr, uint16_t* port) {
  if (!data || !txid || !addr || len < 20) return -1;
  if (be16(data) != 0x0101 || be32(data + 4) != kCookie) return -1;
  // Checked after type and cookie but before the body, so 1 says nothing about whether the other
  // transaction's attributes are well formed.
  if (memcmp(data + 8, txid, VORN_STUN_TXID_SIZE) != 0) return 1;
  size_t mlen = be16(data + 2);
  // The header's length must match the datagram exactly. One IPv4 address attribute makes len 32
  // and mlen 12: a 4-byte attribute header and 8 bytes of value.
  if (len == 20 || mlen != len - 20 || (mlen & 3) != 0) return -1;
  bool have_xor = false, have_plain = false;
  uint32_t xa = 0, pa = 0;
  uint16_t xp = 0, pp = 0;
  size_t off = 20;
  while (off < len) {
    if (len - off < 4) return -1;
    uint16_t type = be16(data + off);
    uint16_t vlen = be16(data + off + 2);
    // Values are padded to a multiple of 4, so a length of 5 takes 8 bytes. Widening to size_t
    // first keeps 65535 from wrapping to 0.
    size_t padded = ((size_t)vlen + 3) & ~(size_t)3;
    // Compared against the bytes left, so the value lies inside the datagram and off can never
    // step past len.
    if (padded > len - off - 4) return -1;
    const uint8_t* v = data + off + 4;
    if (type == kXorMapped) {
      // One unusable address attribute rejects the whole response, even beside a good one. If a
      // type is repeated, the last one counts.
      if (!read_mapped(v, vlen, true, &xa, &xp)) return -1;
      have_xor = true;
    } else if (type == kMapped) {
      if (!read_mapped(v, vlen, false, &pa, &pp)) return -1;
      have_plain = true;
    }
    off += 4 + padded;
  }
  // With both kinds present the xored address wins, whatever their order. Other attribute types
  // were skipped over unread.
  if (!have_xor && !have_plain) return -1;
  *addr = have_xor ? xa : pa;
  if (port) *port = have_xor ? xp : pp;
  return 0;
}

int vorn_stun_parse_binding_response(const uint8_t* data, size_t len, const uint8_t txid[VORN_STUN_TXID_SIZE],
                                     uint32_t* addr) {
  return vorn_stun_parse_binding_response_ex(data, len, txid, addr, nullptr);
}

void vorn_external_ipv4_config_init(VornExternalIpv4Config* c) {
  if (!c) return;
  c->stun_host = VORN_DEFAULT_STUN_HOST;
  c->stun_port = VORN_DEFAULT_STUN_PORT;
  c->budget_ms = 750;
}

int vorn_external_ipv4_discover(const VornExternalIpv4Config* c, char* out, size_t size) {
  if (!out || size == 0) return VORN_STUN_BAD_ARGUMENT;
  // Emptied up front, so that a failure below leaves an empty string and not the caller's old
  // text.
  out[0] = 0;
  uint32_t a = 0;
  uint16_t p = 0;
  // The port is dropped: it belongs to a temporary socket that is gone once discover returns.
  int rc = discover(c, nullptr, &a, &p);
  if (rc != VORN_STUN_OK) return rc;
  int n = snprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  // snprintf returns the length it needed, so n >= size means the text was cut. The longest
  // address has 15 characters and needs 16 bytes.
  if (n <= 0 || (size_t)n >= size) {
    out[0] = 0;
    return VORN_STUN_BAD_ARGUMENT;
  }
  return VORN_STUN_OK;
}

int vorn_external_udp_endpoint_discover(const VornExternalIpv4Config* c, const char* bind_text, char* out,
                                        size_t size) {
  if (!out || size == 0) return VORN_STUN_BAD_ARGUMENT;
  out[0] = 0;
  if (!bind_text || !bind_text[0]) return VORN_STUN_BAD_ARGUMENT;
  uint32_t a = 0;
  uint16_t p = 0;
  // The socket bound to bind_text lives only inside this call, so the caller has to bind that port
  // itself afterwards.
  int rc = discover(c, bind_text, &a, &p);
  if (rc != VORN_STUN_OK) return rc;
  int n = snprintf(out, size, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, (unsigned)p);
  // The longest result is 21 characters, so 22 bytes always suffice; a cut port would still look
  // valid, so it is emptied.
  if (n <= 0 || (size_t)n >= size) {
    out[0] = 0;
    return VORN_STUN_BAD_ARGUMENT;
  }
  return VORN_STUN_OK;
}

}  // extern "C"
