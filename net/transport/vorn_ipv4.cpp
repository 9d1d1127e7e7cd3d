// Local IPv4 addresses (ranked list), UDP port probe, free-port search and the
// port rewrite of an endpoint text.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "net/transport/vorn_os.h"

namespace {

// Connect target for learning the default route's source address. Connecting a
// UDP socket only selects a route; nothing is sent. A documentation-range
// address keeps the probe from naming anyone's real host.
std::atomic<uint32_t> s_route_probe{0xC0000201u};  // 192.0.2.1

// One candidate while it is being ranked. preferred and klass are worked out once per row, so
// compare_rows reads fields and computes nothing.
struct RankRow {
  uint32_t address;
  char name[128];
  int32_t preferred;
  int32_t klass;
};

int address_class(uint32_t a) {
  if ((a >> 24) == 10 || (a & 0xFFF00000u) == 0xAC100000u || (a & 0xFFFF0000u) == 0xC0A80000u) return 0;
  if ((a & 0xFFC00000u) == 0x64400000u) return 1;
  if ((a & 0xFFFF0000u) == 0xA9FE0000u) return 3;
  if ((a >> 24) == 127) return 4;
  return 2;
}

// Preferred rows come first, then class, address and name. preferred and klass both follow from
// the address, so equal addresses end up next to each other, which the duplicate skip in
// vorn_ipv4_normalize_candidates relies on. The name decides which of the duplicates is kept: the
// first in byte order.
int compare_rows(const void* pa, const void* pb) {
  const RankRow* a = (const RankRow*)pa;
  const RankRow* b = (const RankRow*)pb;
  if (a->preferred != b->preferred) return a->preferred ? -1 : 1;
  if (a->klass != b->klass) return a->klass < b->klass ? -1 : 1;
  if (a->address != b->address) return a->address < b->address ? -1 : 1;
  return strcmp(a->name, b->name);
}

// Host-order source address toward the probe target, or 0 when there is no route. The ranking
// reads 0 as "no preferred address", so a machine without a default route still gets its list.
uint32_t default_route_source(void) {
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  to.sin_addr.s_addr = htonl(s_route_probe.load());
  uint32_t result = 0;
  return vorn_ipv4_source_toward(&to, &result) == 0 ? result : 0;
}

// Binds a fresh UDP socket on 0.0.0.0:port without address reuse.
bool try_bind(int port) {
  VornSocket s = vorn_os_socket_create_dgram();
  if (!vorn_os_socket_valid(s)) return false;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = vorn_os_bind(s, &a) == 0;
  // Closing the socket gives the port back, so the caller can bind it next. The answer describes
  // the moment of the call and reserves nothing.
  vorn_os_socket_destroy(&s);
  return ok;
}

}  // namespace

extern "C" {

// Connecting makes the kernel pick a route and with it a local address, which is then read back
// from the socket. *out is written on success and left alone on failure.
int vorn_ipv4_source_toward(const struct sockaddr_in* to, uint32_t* out) {
  if (!to || !out) return -1;
  VornSocket s = vorn_os_socket_create_dgram();
  if (!vorn_os_socket_valid(s)) return -1;
  int rc = -1;
  if (connect((int)s, (const struct sockaddr*)to, sizeof *to) == 0) {
    struct sockaddr_in local;
    if (vorn_os_local_address(s, &local) == 0 && local.sin_addr.s_addr != 0) {
      *out = ntohl(local.sin_addr.s_addr);
      rc = 0;
    }
  }
  vorn_os_socket_destroy(&s);
  return rc;
}

// Stored in host order because default_route_source applies htonl itself. Text that does not parse
// leaves the previous target in place.
int vorn_ipv4_set_route_probe_address(const char* dotted) {
  struct in_addr a;
  if (!dotted || inet_pton(AF_INET, dotted, &a) != 1) return -1;
  s_route_probe.store(ntohl(a.s_addr));
  return 0;
}

int vorn_ipv4_normalize_candidates(const VornIpv4Candidate* list, int64_t count, uint32_t preferred,
                                   VornIpv4Interface* out, int capacity) {
  // The upper bound on count keeps the result within an int.
  if ((!list && count != 0) || count < 0 || count > 2147483647 || (!out && capacity != 0) || capacity < 0) return -1;
  if (count == 0) return 0;
  RankRow* rows = (RankRow*)malloc(sizeof(RankRow) * (size_t)count);
  if (!rows) return -1;
  size_t kept = 0;
  for (int64_t i = 0; i < count; i++) {
    uint32_t a = list[i].address;
    if ((a >> 24) == 0 || a >= 0xE0000000u) continue;
    RankRow* r = &rows[kept++];
    r->address = a;
    memcpy(r->name, list[i].name, sizeof r->name);
    // A name that fills all 128 bytes is cut to 127, so strcmp and snprintf stop inside the row.
    r->name[sizeof r->name - 1] = 0;
    r->preferred = (preferred != 0 && preferred == a) ? 1 : 0;
    r->klass = address_class(a);
  }
  if (kept == 0) {
    free(rows);
    return 0;
  }
  qsort(rows, kept, sizeof(RankRow), compare_rows);
  int distinct = 0;
  for (size_t i = 0; i < kept; i++) {
    if (i > 0 && rows[i].address == rows[i - 1].address) continue;
    if (distinct < capacity) {
      VornIpv4Interface* o = &out[distinct];
      uint32_t a = rows[i].address;
      snprintf(o->address, sizeof o->address, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
      snprintf(o->name, sizeof o->name, "%s", rows[i].name[0] ? rows[i].name : "Unnamed interface");
    }
    distinct++;
  }
  free(rows);
  return distinct;
}

int vorn_ipv4_enumerate(VornIpv4Interface* out, int capacity) {
  if ((!out && capacity != 0) || capacity < 0) return -1;
  struct ifaddrs* ifs = nullptr;
  if (getifaddrs(&ifs) != 0) return -1;
  size_t cap = 0, n = 0;
  VornIpv4Candidate* list = nullptr;
  for (struct ifaddrs* it = ifs; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    // Operationally up: administratively up and with a carrier.
    if (!(it->ifa_flags & IFF_UP) || !(it->ifa_flags & IFF_RUNNING)) continue;
    if (n == cap) {
      size_t ncap = cap ? cap * 2 : 16;
      VornIpv4Candidate* grown = (VornIpv4Candidate*)realloc(list, ncap * sizeof *grown);
      if (!grown) {
        // A failed realloc leaves the old block allocated, so it is released here together with
        // the interface list.
        free(list);
        freeifaddrs(ifs);
        return -1;
      }
      list = grown;
      cap = ncap;
    }
    VornIpv4Candidate* c = &list[n++];
    c->address = ntohl(((const struct sockaddr_in*)it->ifa_addr)->sin_addr.s_addr);
    snprintf(c->name, sizeof c->name, "%s", (it->ifa_name && it->ifa_name[0]) ? it->ifa_name : "Unnamed interface");
  }
  freeifaddrs(ifs);
  // With no usable interface, list is still null and n is 0, which the ranking accepts and answers
  // with 0. The route probe is skipped in that case.
  int result = vorn_ipv4_normalize_candidates(list, (int64_t)n, n ? default_route_source() : 0, out, capacity);
  free(list);
  return result;
}

int vorn_ipv4_broadcasts_of(uint32_t address, uint32_t* out, int capacity) {
  if ((!out && capacity != 0) || capacity < 0) return -1;
  struct ifaddrs* ifs = nullptr;
  if (getifaddrs(&ifs) != 0) return -1;
  int n = 0;
  for (struct ifaddrs* it = ifs; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!(it->ifa_flags & IFF_UP) || !(it->ifa_flags & IFF_BROADCAST) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    if (ntohl(((const struct sockaddr_in*)it->ifa_addr)->sin_addr.s_addr) != address) continue;
    uint32_t bcast = 0;
    if (it->ifa_broadaddr && it->ifa_broadaddr->sa_family == AF_INET)
      bcast = ntohl(((const struct sockaddr_in*)it->ifa_broadaddr)->sin_addr.s_addr);
    // An address added without a broadcast address still has its subnet's
    // broadcast route: take it from the netmask. (The C library then may hand
    // back the address itself in the broadcast slot.)
    if (bcast == address) bcast = 0;
    if (bcast == 0 && it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET) {
      const uint32_t mask = ntohl(((const struct sockaddr_in*)it->ifa_netmask)->sin_addr.s_addr);
      if (mask != 0 && (~mask) >= 3u) bcast = address | ~mask;
    }
    if (bcast == 0) continue;
    bool seen = false;
    for (int i = 0; i < n && i < capacity; i++) seen = seen || out[i] == bcast;
    if (seen) continue;
    if (n < capacity) out[n] = bcast;
    n++;
  }
  freeifaddrs(ifs);
  return n;
}

int vorn_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  return try_bind(port) ? 1 : 0;
}

int vorn_udp_find_free_port(int start_port, int tries) {
  if (start_port < 1 || start_port > 65535) start_port = 7777;
  if (tries <= 0) tries = 32;
  for (int i = 0; i < tries; i++) {
    int port = start_port + i;
    // The search stops at the top of the range and does not wrap: from 65530 with 32 tries it
    // tests six ports, then returns -1.
    if (port > 65535) break;
    if (try_bind(port)) return port;
  }
  return -1;
}

int vorn_endpoint_set_port(char* endpoint, size_t size, int port) {
  if (!endpoint || size < 4 || port < 1 || port > 65535) return -1;
  // A text that fills the whole buffer has no terminator: cut it at the end.
  if (strnlen(endpoint, size) == size) endpoint[size - 1] = 0;
  char host[64];
  uint16_t old_port = 0;
  // Parsing also fails when just the port part is missing, not a number or above 65535. The host
  // is then recovered by hand: "example:99999" and "example" both keep "example", and ":abc"
  // becomes 0.0.0.0.
  if (!(vorn_os_parse_hostport(endpoint, host, sizeof host, &old_port) == 0 && host[0])) {
    size_t len = strlen(endpoint);
    if (len == 0 || endpoint[0] == ':') {
      strcpy(host, "0.0.0.0");
    } else {
      size_t cut = len;
      for (size_t i = len; i > 0; i--) {
        if (endpoint[i - 1] == ':') {
          cut = i - 1;
          break;
        }
      }
      // host has 64 bytes, so 63 characters and the terminator fit.
      if (cut > 63) cut = 63;
      memcpy(host, endpoint, cut);
      host[cut] = 0;
      if (!host[0]) strcpy(host, "0.0.0.0");
    }
  }
  // host is a separate copy, so the buffer can be overwritten while it is being formatted. When
  // the new text does not fit, the result is -1 and the buffer holds the cut text.
  int n = snprintf(endpoint, size, "%s:%d", host, port);
  return (n > 0 && (size_t)n < size) ? 0 : -1;
}

}  // extern "C"
