// A session's datagram transport: a UDP socket with one fixed peer, a UDP socket
// that adopts the first peer that speaks a valid datagram, a UDP LAN hub that
// learns its guests and relays between them, one ICE agent, or an ICE hub of up
// to seven agents read round robin. The ICE kinds reach their agents only
// through the send and receive functions the session gives them. The UDP and
// single-agent kinds can put the link simulator on their receive path.
#pragma once
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "net/transport/vorn_netsim.h"
#include "net/transport/vorn_os.h"

#ifdef __cplusplus
extern "C" {
#endif

struct VornIceAgent;
typedef struct VornIceAgent VornIceAgent;

typedef enum VornTransportKind {
  VORN_TRANSPORT_NONE = 0,
  VORN_TRANSPORT_UDP = 1,
  VORN_TRANSPORT_ICE = 2,
  VORN_TRANSPORT_ICE_HUB = 3,
} VornTransportKind;

#define VORN_TRANSPORT_SLOTS 8
#define VORN_TRANSPORT_RUNT 14          // hubs ignore datagrams shorter than this
#define VORN_TRANSPORT_RECVBUF 262144

// (agent, data, length) -> bytes sent, or negative.
typedef int (*VornTransportSendFn)(VornIceAgent* agent, const void* data, size_t length);
// (agent, buffer, capacity, length out) -> 0 when a datagram was copied, nonzero when none.
typedef int (*VornTransportRecvFn)(VornIceAgent* agent, void* buffer, size_t capacity, size_t* length_out);

typedef struct VornTransport {
  int32_t kind;  // VornTransportKind
  VornSocket socket;
  struct sockaddr_in remote;          // the fixed or adopted peer
  struct sockaddr_in pending_sender;  // last sender seen while waiting to adopt
  uint32_t has_remote;                // hub: at least one hub peer known
  uint32_t pending_valid;
  uint32_t learn_first_sender;
  uint32_t hub;
  uint32_t peer_known[VORN_TRANSPORT_SLOTS];
  struct sockaddr_in peer_addr[VORN_TRANSPORT_SLOTS];  // LAN hub only
  VornTransportSendFn send_fn;
  VornTransportRecvFn recv_fn;
  VornIceAgent* agent;                            // kind 2
  VornIceAgent* hub_agents[VORN_TRANSPORT_SLOTS];  // kind 3; slot 0 never used
  uint32_t rr_cursor;                             // kind 3
  VornNetsim* sim;                                // owned; null when off
  uint32_t sim_tried;
  // Where the datagram last returned by vorn_transport_recv came from: its UDP
  // sender (last_from_valid) and, on an ICE hub, the slot of its agent (else -1).
  struct sockaddr_in last_from;
  uint32_t last_from_valid;
  int32_t last_hub_slot;
  // LAN hub: bit s set when slot s may be learnt from a HELLO. Slot 0 is the
  // hub's own and is never learnt (nor relayed); the session narrows the rest
  // to the slots of its match.
  uint32_t hub_learn_mask;
  // LAN hub: bit s set when slot s was bound to an address the match named
  // (vorn_transport_pin_hub_peer) rather than learnt; it is never released.
  uint32_t hub_pinned_mask;
} VornTransport;

void vorn_transport_init(VornTransport* t);
void vorn_transport_shutdown(VornTransport* t);
// Binds a UDP socket; with a peer endpoint every datagram goes there, without
// one (null or empty) the first sender is adopted once the session accepts it.
int vorn_transport_start_lan(VornTransport* t, const char* bind_endpoint, const char* peer_endpoint);
// A LAN hub learns slots 1..7 until vorn_transport_set_hub_slots narrows them.
int vorn_transport_start_lan_hub(VornTransport* t, const char* bind_endpoint);
// The slots a LAN hub may learn (bit s: slot s); slot 0 is always left out.
// Slots learnt already are kept.
void vorn_transport_set_hub_slots(VornTransport* t, uint32_t mask);
// A LAN hub's slot (1..7) bound to the address the match named for it (a room
// join, a hand-over), before its guest speaks: only that address speaks for
// the slot, and no stranger's HELLO can take it first. A slot learnt at that
// address before is forgotten. 0, or -1 for a slot out of range or no hub.
int vorn_transport_pin_hub_peer(VornTransport* t, int slot, const struct sockaddr_in* address);
// Forgets a learnt slot, so that the next HELLO for it is learnt afresh; 1 when
// it was forgotten, 0 when it was not learnt or is pinned.
int vorn_transport_forget_hub_peer(VornTransport* t, int slot);
// agents: eight handles indexed by slot, of which slots 1..7 are used.
int vorn_transport_start_ice_hub(VornTransport* t, VornTransportSendFn send_fn, VornTransportRecvFn recv_fn,
                                 VornIceAgent* const agents[VORN_TRANSPORT_SLOTS]);
// Bytes sent, 0 when nobody accepted the datagram, -1 when it cannot be sent.
int vorn_transport_send(VornTransport* t, const void* data, size_t length);
// The same to some slots only (bit s: slot s) on a hub; elsewhere, where one
// peer hears everything, as vorn_transport_send.
int vorn_transport_send_to(VornTransport* t, uint32_t slot_mask, const void* data, size_t length);
// One datagram: its length, 0 when none is waiting, -1 on error.
int vorn_transport_recv(VornTransport* t, void* buffer, size_t capacity);
// Makes the pending sender the peer, after its datagram passed the protocol checks.
int vorn_transport_accept_pending_peer(VornTransport* t);

#ifdef __cplusplus
}
#endif
