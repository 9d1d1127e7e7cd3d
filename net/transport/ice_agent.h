// One ICE connection for the netplay library, usable from a single pumping thread.
//
// The ICE engine calls back on its network thread; the agent turns those calls into
// queues and flags under its lock. The owner drains them with vorn_ice_agent_poll,
// which hands every outgoing signal (local description, local candidates, gathering
// done) to the emit callback; signals from the peer go in through
// vorn_ice_agent_push_signal; received datagrams wait in a 256-entry queue until
// vorn_ice_agent_recv takes them.
//
// VornSigHold keeps signals that arrive before the agent they are meant for exists.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/ice_backend.h"

// The agent's configuration; strings are copied at creation.
struct VornIceConfig {
  const char* stun_host;   // null or empty: no STUN server
  uint16_t stun_port;      // 0: 3478
  const char* turn_host;   // null or empty: no TURN server
  uint16_t turn_port;      // 0: 3478
  const char* turn_user;
  const char* turn_pass;
  // null or empty: the environment's VORN_ICE_DEFAULT_BIND when set and non-empty
  // (test runs keep every agent on loopback with it), else every local address
  const char* bind_address;
  uint16_t local_port;       // 0: any
  uint8_t gather_at_start;   // 1 on the offering side
  uint8_t force_relay;
};

enum VornIceState : int32_t {
  VORN_ICE_IDLE = 0,
  VORN_ICE_GATHERING = 1,
  VORN_ICE_CONNECTING = 2,
  VORN_ICE_CONNECTED = 3,
  VORN_ICE_COMPLETED = 4,
  VORN_ICE_FAILED = 5,
};

enum VornIceSignalType : uint32_t {
  VORN_ICE_SIG_LOCAL_DESCRIPTION = 1,   // outgoing
  VORN_ICE_SIG_REMOTE_DESCRIPTION = 2,  // incoming
  VORN_ICE_SIG_LOCAL_CANDIDATE = 3,     // outgoing
  VORN_ICE_SIG_REMOTE_CANDIDATE = 4,    // incoming
  VORN_ICE_SIG_GATHERING_DONE = 5,      // ours (outgoing) or the peer's (incoming)
  VORN_ICE_SIG_SET_GATHER_AT_START = 6, // incoming; flag = new value
};

enum { VORN_ICE_SIGNAL_TEXT = 2048 };

struct VornIceSignal {
  uint32_t type;   // VornIceSignalType
  uint8_t flag;    // carrier's generation, or the gather-at-start value of type 6
  uint8_t slot;    // 255 from the agent
  char text[VORN_ICE_SIGNAL_TEXT];
};
static_assert(sizeof(VornIceSignal) == 2056, "signal record is 2,056 bytes");

typedef void (*VornIceEmitFn)(const VornIceSignal* signal, void* user);

struct VornIceAgent;

// Agent (a null agent makes every call a no-op answering -1, 0 or nothing).
VornIceAgent* vorn_ice_agent_create(const VornIceConfig* config, VornIceEmitFn emit, void* user);
// The same on an explicit ICE engine (tests drive the fake through it).
VornIceAgent* vorn_ice_agent_create_with_backend(const VornIceBackend* backend, const VornIceConfig* config,
                                                 VornIceEmitFn emit, void* user);
void vorn_ice_agent_destroy(VornIceAgent* agent);
int vorn_ice_agent_start_gathering(VornIceAgent* agent);
void vorn_ice_agent_poll(VornIceAgent* agent);
void vorn_ice_agent_push_signal(VornIceAgent* agent, const VornIceSignal* signal);
void vorn_ice_agent_set_emit(VornIceAgent* agent, VornIceEmitFn emit, void* user);
int vorn_ice_agent_send(VornIceAgent* agent, const void* data, size_t length);
int vorn_ice_agent_recv(VornIceAgent* agent, void* buffer, size_t capacity, size_t* length);
int vorn_ice_agent_recv_at(VornIceAgent* agent, void* buffer, size_t capacity, size_t* length,
                           uint64_t* arrival_ms);
int vorn_ice_agent_recv_drops(VornIceAgent* agent);
int vorn_ice_agent_state(VornIceAgent* agent);
void vorn_ice_agent_freeze(VornIceAgent* agent);
int vorn_ice_agent_is_frozen(VornIceAgent* agent);
int vorn_ice_agent_has_turn(VornIceAgent* agent);
int vorn_ice_agent_is_force_relay(VornIceAgent* agent);
int vorn_ice_agent_relay_fallback_done(VornIceAgent* agent);
void vorn_ice_agent_mark_relay_fallback_done(VornIceAgent* agent);
int vorn_ice_agent_remote_only_private(VornIceAgent* agent);
int vorn_ice_agent_restart_force_relay(VornIceAgent* agent);
void vorn_ice_agent_selected_info(VornIceAgent* agent, char* kind, size_t kind_size, char* local,
                                  size_t local_size, char* remote, size_t remote_size);
const char* vorn_ice_state_name(int state);

// An agent that has started gathering (the offering side's description is emitted
// before this returns), or null when creating or gathering failed.
VornIceAgent* vorn_ice_agent_create_gathering(const VornIceConfig* config, VornIceEmitFn emit, void* user);

// Remote candidate counters (total, public IPv4), for diagnostics and tests.
int vorn_ice_agent_remote_candidate_count(VornIceAgent* agent);
int vorn_ice_agent_public_remote_candidate_count(VornIceAgent* agent);

// Helpers of the agent, exposed for its tests and the ICE tools beside it.
// Force-relay filter of a description: drops every candidate line without
// " typ relay", ends every kept line with LF. 0, or -1 when the output would not
// stay below 4,094 bytes (or does not fit the capacity).
int vorn_ice_sdp_filter_relay(const char* sdp, char* out, size_t capacity);
// "relay", "srflx", "prflx", "host" or "unknown".
const char* vorn_ice_candidate_kind(const char* line);
// 1 when the candidate's address is a dotted-quad IPv4 address outside the private,
// loopback and link-local ranges; 0 otherwise (also for IPv6 and host names).
int vorn_ice_candidate_is_public(const char* line);

// Holding area for signals whose agent does not exist yet (embed a zeroed one).
enum { VORN_SIG_HOLD_BUCKETS = 8, VORN_SIG_HOLD_PER_PEER = 24 };

struct VornSigHeld {
  VornIceSignal signal;
  int32_t value;
};

struct VornSigHoldBucket {
  char peer_id[64];
  VornSigHeld* records;  // null: bucket free
  int32_t count;
  uint64_t created_ms;
};

struct VornSigHold {
  VornSigHoldBucket buckets[VORN_SIG_HOLD_BUCKETS];
  uint32_t overflow;
};

int vorn_sig_hold_push(VornSigHold* hold, const char* peer_id, int32_t value, const VornIceSignal* signal,
                       uint64_t now_ms);
int vorn_sig_hold_count(const VornSigHold* hold, const char* peer_id);
const VornSigHeld* vorn_sig_hold_get(const VornSigHold* hold, const char* peer_id, int index);
void vorn_sig_hold_drop(VornSigHold* hold, const char* peer_id);
void vorn_sig_hold_clear(VornSigHold* hold);
void vorn_sig_hold_expire(VornSigHold* hold, uint64_t now_ms, uint64_t max_age_ms);
