// The host's ICE path checker. While players sit in an online room the lobby keeps
// one VornHostIce: on the host one answering ICE agent per seated guest, on a guest
// one offering agent toward the host. The agents connect through the lobby's
// signalling (lobby types 131 description, 133 candidate, 135 gathering done),
// measure the round trip with "VORNHP1" pings once a second, and each guest tells
// the lobby whether it has a working path to the host ("direct") or not ("fail").
// A guest that fails, or is not connected 25 s after building its agent, reports
// "fail" and rebuilds 20 s later with the next generation. At match start the
// connected agents are taken out and handed to the session, so the match needs no
// second negotiation. Signals for a sender the checker has no agent for yet are
// held for up to 30 s.
//
// All calls come from the lobby's pump on one thread; a null checker makes every
// call a no-op.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/ice_agent.h"

enum {
  VORN_HOST_ICE_PEERS = 8,
  VORN_HOST_ICE_SIG_DESCRIPTION = 131,
  VORN_HOST_ICE_SIG_CANDIDATE = 133,
  VORN_HOST_ICE_SIG_GATHERING_DONE = 135,
};

enum VornHostIceRole : int32_t { VORN_HOST_ICE_OFF = 0, VORN_HOST_ICE_HOST = 1, VORN_HOST_ICE_GUEST = 2 };

// Sends one signal to a room member through the lobby; the result is ignored.
typedef void (*VornHostIceSendFn)(const char* player_id, uint32_t lobby_type, uint32_t generation,
                                  const char* text, void* user);
// Sends one path report (JSON text) to the lobby server: 0 when it was sent.
typedef int (*VornHostIceReportFn)(const char* json, void* user);

struct VornHostIceSeat {
  const char* player_id;
  int32_t slot;
};

// The lobby's view of the room, given on every update.
struct VornHostIceRoom {
  int32_t enabled;
  int32_t is_host;
  int32_t own_slot;
  const VornHostIceSeat* peers;  // seated peers; on a guest the first entry is the host
  int32_t peer_count;
  const char* stun_host;  // null: the built-in STUN server; empty: no STUN
  uint16_t stun_port;     // 0: 3478 with a given host
  const char* bind_address;  // null or empty: VORN_HOST_ICE_BIND, else any
  VornHostIceSendFn send_signal;
  VornHostIceReportFn report_path;
  void* user;  // for both callbacks
};

struct VornHostIce;

struct VornHostIcePeer {
  int32_t used;
  VornHostIce* owner;
  char player_id[64];
  int32_t slot;       // the peer's seat
  int32_t own_slot;   // this side's seat when the record was made
  VornIceAgent* agent;  // owned
  uint32_t generation;  // host: 0 until the guest's first offer; guest: from 1
  uint64_t built_ms;
  char last_path[8];
  uint64_t next_direct_ms;
  uint64_t rebuild_ms;  // 0: none scheduled
  int32_t rtt_ms;       // smoothed; -1: none yet
  uint64_t next_ping_ms;
};

struct VornHostIce {
  int32_t role;  // VornHostIceRole
  VornHostIcePeer peers[VORN_HOST_ICE_PEERS];
  VornSigHold held;  // keyed by sender id, value the sender's slot
  VornHostIceSendFn send_signal;
  VornHostIceReportFn report_path;
  void* user;
  char stun_host[128];
  int32_t stun_host_given;
  uint16_t stun_port;
  char bind_address[64];
  char host_id[64];  // guest role
  uint32_t rejected;
  uint32_t reports;
  char last_path[8];
};

struct VornHostIceStatusRow {
  char player_id[64];
  int32_t slot;
  int32_t ice_state;  // VornIceState; 0 without agent
  char pair_kind[8];  // completed agents only
  int32_t rtt_ms;
};

struct VornHostIceStatus {
  int32_t role;
  int32_t rows;
  int32_t completed;
  VornHostIceStatusRow row[VORN_HOST_ICE_PEERS];
  uint32_t held_overflow;
  uint32_t rejected;
  uint32_t reports;
  char last_path[8];
};

int vorn_host_ice_available(void);
VornHostIce* vorn_host_ice_create(void);
void vorn_host_ice_destroy(VornHostIce** checker);
// The per-pump step; the lobby calls it every pump while it is in a room (a null
// or disabled room, or one without a peer array, discards everything).
void vorn_host_ice_update(VornHostIce* checker, const VornHostIceRoom* room);
// A signal from the lobby: 0 when applied or held, -1 when rejected or not held.
int vorn_host_ice_push_signal(VornHostIce* checker, const char* sender_id, int32_t sender_slot,
                              uint32_t lobby_type, uint32_t generation, const char* text);
// 1 for the lobby types the checker claims (131..136).
int vorn_host_ice_sig_is_ours(uint32_t lobby_type);
// That player's completed agent, detached (no emit callback, frozen, record
// cleared): the caller owns it now. Null while it is not completed.
VornIceAgent* vorn_host_ice_take_completed(VornHostIce* checker, const char* player_id);
void vorn_host_ice_destroy_agent(VornIceAgent* agent);
int vorn_host_ice_peer_rtt_ms(VornHostIce* checker, int32_t slot);
int vorn_host_ice_peer_completed(VornHostIce* checker, const char* player_id);
int vorn_host_ice_held_count(VornHostIce* checker, const char* player_id);
void vorn_host_ice_status(VornHostIce* checker, VornHostIceStatus* out);

