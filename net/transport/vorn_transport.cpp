#include "net/transport/vorn_transport.h"

#include <stddef.h>
#include <string.h>

#include "net/transport/vorn_proto.h"
#include "platform/digest.h"

namespace {

// A flood from strangers must not hold the pump: after this many discarded
// datagrams in one call the receive reports nothing waiting.
constexpr int kMaxDiscardsPerCall = 1024;

constexpr size_t kHostBufSize = 256;

// Slots 1..7: every slot a LAN hub could learn (slot 0 is the hub itself).
constexpr uint32_t kHubSlotsAll = 0xFEu;

// Clears every field from has_remote through the round-robin cursor.
void clear_links(VornTransport* t) {
  const size_t from = offsetof(VornTransport, has_remote);
  const size_t to = offsetof(VornTransport, rr_cursor) + sizeof t->rr_cursor;
  memset((char*)t + from, 0, to - from);
}

void release_sim(VornTransport* t) {
  vorn_netsim_destroy(t->sim);
  t->sim = nullptr;
  t->sim_tried = 0;
}

uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

bool check_word_ok(const uint8_t* d, int len) {
  return len >= 4 && get32(d + len - 4) == fnv1a32(d, (size_t)len - 4);
}

int bind_udp(VornTransport* t, const char* bind_endpoint) {
  if (t->kind == VORN_TRANSPORT_UDP) vorn_os_socket_destroy(&t->socket);
  t->kind = VORN_TRANSPORT_NONE;
  clear_links(t);
  t->hub_learn_mask = 0;
  t->hub_pinned_mask = 0;
  release_sim(t);
  if (vorn_os_startup() != 0) return -1;
  char host[kHostBufSize];
  uint16_t port = 0;
  struct sockaddr_in addr;
  if (vorn_os_parse_hostport(bind_endpoint, host, sizeof host, &port) != 0) return -1;
  if (vorn_os_resolve_sockaddr(host, port, &addr) != 0) return -1;
  VornSocket s = vorn_os_socket_create_dgram();
  if (!vorn_os_socket_valid(s)) return -1;
  if (vorn_os_setsockopt_reuseaddr(s, 1) != 0 || vorn_os_setsockopt_recvbuf(s, VORN_TRANSPORT_RECVBUF) != 0 ||
      vorn_os_bind(s, &addr) != 0 || vorn_os_set_nonblocking(s) != 0) {
    vorn_os_socket_destroy(&s);
    return -1;
  }
  t->socket = s;
  t->kind = VORN_TRANSPORT_UDP;
  return 0;
}

// The hub slot learnt for an address, or -1.
int hub_slot_of(const VornTransport* t, const struct sockaddr_in* a) {
  for (int s = 0; s < VORN_TRANSPORT_SLOTS; s++)
    if (t->peer_known[s] && vorn_os_sockaddr_equal(&t->peer_addr[s], a)) return s;
  return -1;
}

// Learning and relaying of a LAN hub for one received datagram. Returns false
// when the datagram is an impersonation and must be discarded.
//
// A slot's address is learnt only from a well-formed HELLO of that slot, only
// while the slot and the address are both unclaimed, and is then kept: any
// other datagram merely carrying a slot byte could otherwise re-point a guest's
// traffic to whoever sent it. Only the slots of the match are learnt, never slot
// 0: the hub is the host, and a stranger taking its slot would have every
// guest take the stranger's datagrams for the host's. A datagram is relayed
// only when its slot byte is the slot learnt for its sender (START and
// DELAY_SYNC carry no slot byte and are never relayed).
bool hub_route(VornTransport* t, const uint8_t* d, int len, const struct sockaddr_in* from) {
  if (len < VORN_TRANSPORT_RUNT) return true;  // runts: delivered, neither learnt from nor relayed
  const uint16_t type = get16(d + 4);
  const uint8_t slot_byte = d[10];
  int known = hub_slot_of(t, from);
  const bool learnable = slot_byte < VORN_TRANSPORT_SLOTS && ((t->hub_learn_mask >> slot_byte) & 1u) != 0;
  if (type == VORN_MSG_HELLO && learnable && known < 0 && !t->peer_known[slot_byte] && len >= 18 &&
      check_word_ok(d, len)) {
    t->peer_addr[slot_byte] = *from;
    t->peer_known[slot_byte] = 1;
    t->has_remote = 1;
    known = slot_byte;
  }
  bool relay;
  if (type == VORN_MSG_START || type == VORN_MSG_DELAY_SYNC) {
    // The hub is the host, the only slot that sends these: one from a guest is
    // handed to the host (which ignores it) but never passed on to the others.
    relay = false;
  } else if (known >= 0) {
    if (slot_byte != known) return false;
    relay = true;
  } else {
    // A stranger naming a learnt slot, or the hub's own, is an impersonation.
    if (slot_byte < VORN_TRANSPORT_SLOTS && (t->peer_known[slot_byte] || slot_byte == 0)) return false;
    relay = false;
  }
  if (relay) {
    for (int s = 0; s < VORN_TRANSPORT_SLOTS; s++)
      if (t->peer_known[s] && !vorn_os_sockaddr_equal(&t->peer_addr[s], from))
        vorn_os_sendto(t->socket, d, (size_t)len, &t->peer_addr[s]);
  }
  return true;
}

// One datagram from the underlying link, before the simulator.
int raw_recv(VornTransport* t, uint8_t* buf, size_t cap, struct sockaddr_in* from, bool* has_from) {
  *has_from = false;
  if (t->kind == VORN_TRANSPORT_UDP && vorn_os_socket_valid(t->socket)) {
    for (int discards = 0; discards < kMaxDiscardsPerCall; discards++) {
      int would_block = 0;
      int n = vorn_os_recvfrom(t->socket, buf, cap, from, &would_block);
      if (n < 0) return would_block ? 0 : -1;
      if (t->hub) {
        if (!hub_route(t, buf, n, from)) continue;
      } else if (t->has_remote && !vorn_os_sockaddr_equal(from, &t->remote)) {
        continue;
      }
      *has_from = true;
      return n;
    }
    return 0;
  }
  if (t->kind == VORN_TRANSPORT_ICE) {
    if (!t->recv_fn || !t->agent) return -1;
    size_t got = 0;
    if (t->recv_fn(t->agent, buf, cap, &got) != 0) return 0;
    return (int)(got > cap ? cap : got);
  }
  if (t->kind == VORN_TRANSPORT_ICE_HUB) {
    if (!t->recv_fn) return -1;
    for (uint32_t k = 0; k < VORN_TRANSPORT_SLOTS; k++) {
      uint32_t c = (t->rr_cursor + k) % VORN_TRANSPORT_SLOTS;
      if (c == 0 || !t->hub_agents[c]) continue;
      for (;;) {
        size_t got = 0;
        if (t->recv_fn(t->hub_agents[c], buf, cap, &got) != 0) break;
        if (got > cap) got = cap;
        if (got < VORN_TRANSPORT_RUNT) continue;  // runts are discarded
        // Each agent speaks for its own slot only; START and DELAY_SYNC come
        // from the host (this side) alone and are not relayed.
        const uint16_t type = get16(buf + 4);
        const bool host_only = type == VORN_MSG_START || type == VORN_MSG_DELAY_SYNC;
        if (!host_only && buf[10] != c) continue;
        t->peer_known[c] = 1;
        t->has_remote = 1;
        t->last_hub_slot = (int32_t)c;
        if (t->send_fn && !host_only)
          for (uint32_t s = 1; s < VORN_TRANSPORT_SLOTS; s++)
            if (s != c && t->hub_agents[s]) t->send_fn(t->hub_agents[s], buf, got);
        t->rr_cursor = (c + 1) % VORN_TRANSPORT_SLOTS;
        return (int)got;
      }
    }
    return 0;
  }
  return 0;
}

// First-sender learning: the sender of a delivered datagram becomes the pending
// peer until the session accepts it.
void note_sender(VornTransport* t, const struct sockaddr_in* from) {
  t->last_from = *from;
  t->last_from_valid = 1;
  if (!t->hub && t->learn_first_sender && !t->has_remote) {
    t->pending_sender = *from;
    t->pending_valid = 1;
  }
}

}  // namespace

extern "C" {

void vorn_transport_init(VornTransport* t) {
  if (!t) return;
  memset(t, 0, sizeof *t);
  t->socket = VORN_INVALID_SOCKET;
}

void vorn_transport_shutdown(VornTransport* t) {
  if (!t) return;
  if (t->kind == VORN_TRANSPORT_UDP) vorn_os_socket_destroy(&t->socket);
  t->kind = VORN_TRANSPORT_NONE;
  clear_links(t);
  release_sim(t);
}

int vorn_transport_start_lan(VornTransport* t, const char* bind_endpoint, const char* peer_endpoint) {
  if (!t || !bind_endpoint) return -1;
  if (bind_udp(t, bind_endpoint) != 0) return -1;
  if (peer_endpoint && *peer_endpoint) {
    char host[kHostBufSize];
    uint16_t port = 0;
    if (vorn_os_parse_hostport(peer_endpoint, host, sizeof host, &port) != 0 || port == 0 ||
        vorn_os_resolve_sockaddr(host, port, &t->remote) != 0) {
      vorn_os_socket_destroy(&t->socket);
      t->kind = VORN_TRANSPORT_NONE;
      return -1;
    }
    t->has_remote = 1;
  } else {
    t->learn_first_sender = 1;
  }
  return 0;
}

int vorn_transport_start_lan_hub(VornTransport* t, const char* bind_endpoint) {
  if (!t || !bind_endpoint) return -1;
  if (bind_udp(t, bind_endpoint) != 0) return -1;
  t->has_remote = 0;
  t->learn_first_sender = 0;
  t->hub = 1;
  t->hub_learn_mask = kHubSlotsAll;
  t->hub_pinned_mask = 0;
  return 0;
}

void vorn_transport_set_hub_slots(VornTransport* t, uint32_t mask) {
  if (t) t->hub_learn_mask = mask & kHubSlotsAll;
}

int vorn_transport_pin_hub_peer(VornTransport* t, int slot, const struct sockaddr_in* address) {
  if (!t || !address || slot < 1 || slot >= VORN_TRANSPORT_SLOTS || !t->hub || t->kind != VORN_TRANSPORT_UDP) return -1;
  for (int s = 1; s < VORN_TRANSPORT_SLOTS; s++)
    if (s != slot && t->peer_known[s] && vorn_os_sockaddr_equal(&t->peer_addr[s], address)) {
      t->peer_known[s] = 0;
      t->hub_pinned_mask &= ~(1u << s);
    }
  t->peer_addr[slot] = *address;
  t->peer_known[slot] = 1;
  t->hub_pinned_mask |= 1u << slot;
  t->has_remote = 1;
  return 0;
}

int vorn_transport_forget_hub_peer(VornTransport* t, int slot) {
  if (!t || slot < 1 || slot >= VORN_TRANSPORT_SLOTS || !t->hub || !t->peer_known[slot]) return 0;
  if (t->hub_pinned_mask & (1u << slot)) return 0;
  t->peer_known[slot] = 0;
  memset(&t->peer_addr[slot], 0, sizeof t->peer_addr[slot]);
  return 1;
}

int vorn_transport_start_ice_hub(VornTransport* t, VornTransportSendFn send_fn, VornTransportRecvFn recv_fn,
                                 VornIceAgent* const agents[VORN_TRANSPORT_SLOTS]) {
  if (!t || !send_fn || !recv_fn || !agents) return -1;
  bool any = false;
  for (int s = 1; s < VORN_TRANSPORT_SLOTS; s++) any = any || agents[s] != nullptr;
  if (!any) return -1;
  vorn_transport_shutdown(t);
  t->kind = VORN_TRANSPORT_ICE_HUB;
  t->send_fn = send_fn;
  t->recv_fn = recv_fn;
  for (int s = 1; s < VORN_TRANSPORT_SLOTS; s++) t->hub_agents[s] = agents[s];
  t->has_remote = 0;
  t->learn_first_sender = 0;
  t->hub = 1;
  return 0;
}

int vorn_transport_send(VornTransport* t, const void* data, size_t length) {
  if (!t || !data || length == 0) return -1;
  if (t->kind == VORN_TRANSPORT_ICE_HUB) {
    if (!t->send_fn) return -1;
    int result = 0;
    for (int s = 1; s < VORN_TRANSPORT_SLOTS; s++) {
      if (!t->hub_agents[s]) continue;
      int n = t->send_fn(t->hub_agents[s], data, length);
      if (n >= 0) result = n;
    }
    return result;
  }
  if (t->kind == VORN_TRANSPORT_ICE) {
    if (!t->send_fn) return -1;
    return t->send_fn(t->agent, data, length);
  }
  if (t->kind == VORN_TRANSPORT_UDP && vorn_os_socket_valid(t->socket)) {
    if (t->hub) {
      int result = 0;
      for (int s = 1; s < VORN_TRANSPORT_SLOTS; s++) {
        if (!t->peer_known[s]) continue;
        int n = vorn_os_sendto(t->socket, data, length, &t->peer_addr[s]);
        if (n >= 0) result = n;
      }
      return result;
    }
    if (!t->has_remote) return -1;
    return vorn_os_sendto(t->socket, data, length, &t->remote);
  }
  return -1;
}

int vorn_transport_send_to(VornTransport* t, uint32_t slot_mask, const void* data, size_t length) {
  if (!t || !data || length == 0) return -1;
  const bool lan_hub = t->kind == VORN_TRANSPORT_UDP && t->hub && vorn_os_socket_valid(t->socket);
  if (t->kind != VORN_TRANSPORT_ICE_HUB && !lan_hub) return vorn_transport_send(t, data, length);
  if (t->kind == VORN_TRANSPORT_ICE_HUB && !t->send_fn) return -1;
  int result = 0;
  for (int s = 1; s < VORN_TRANSPORT_SLOTS; s++) {
    if (!(slot_mask & (1u << s))) continue;
    int n = -1;
    if (t->kind == VORN_TRANSPORT_ICE_HUB) {
      if (t->hub_agents[s]) n = t->send_fn(t->hub_agents[s], data, length);
    } else if (t->peer_known[s]) {
      n = vorn_os_sendto(t->socket, data, length, &t->peer_addr[s]);
    }
    if (n >= 0) result = n;
  }
  return result;
}

int vorn_transport_recv(VornTransport* t, void* buffer, size_t capacity) {
  if (!t || !buffer || capacity == 0) return -1;
  uint8_t* out = (uint8_t*)buffer;
  struct sockaddr_in from;
  bool has_from = false;
  t->last_from_valid = 0;
  t->last_hub_slot = -1;
  if (t->kind == VORN_TRANSPORT_ICE_HUB) return raw_recv(t, out, capacity, &from, &has_from);
  if (!t->sim_tried && (t->kind == VORN_TRANSPORT_UDP || t->kind == VORN_TRANSPORT_ICE)) {
    t->sim_tried = 1;
    t->sim = vorn_netsim_create();
  }
  if (!t->sim) {
    int n = raw_recv(t, out, capacity, &from, &has_from);
    if (n > 0 && has_from) note_sender(t, &from);
    return n;
  }
  vorn_netsim_heartbeat(t->sim);
  uint8_t raw[VORN_NETSIM_MAX_DATAGRAM];
  for (;;) {
    int n = raw_recv(t, raw, sizeof raw, &from, &has_from);
    if (n <= 0) {
      struct sockaddr_in held_from;
      int d = vorn_netsim_due(t->sim, out, capacity, &held_from);
      if (d > 0) {
        if (held_from.sin_family == AF_INET) note_sender(t, &held_from);
        return d;
      }
      return n < 0 ? -1 : 0;
    }
    if (vorn_netsim_hold(t->sim, raw, (size_t)n, has_from ? &from : nullptr)) continue;
    if ((size_t)n <= capacity) {
      memcpy(out, raw, (size_t)n);
      if (has_from) note_sender(t, &from);
      return n;
    }
    struct sockaddr_in held_from;
    int d = vorn_netsim_due(t->sim, out, capacity, &held_from);
    if (d > 0 && held_from.sin_family == AF_INET) note_sender(t, &held_from);
    return d;
  }
}

int vorn_transport_accept_pending_peer(VornTransport* t) {
  if (!t || t->hub || !t->learn_first_sender || t->has_remote || !t->pending_valid) return -1;
  t->remote = t->pending_sender;
  t->has_remote = 1;
  t->pending_valid = 0;
  return 0;
}

}  // extern "C"
