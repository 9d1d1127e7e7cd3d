// The session object and the routines its components share. Only the session's
// own files include this.
#pragma once
#include <netinet/in.h>
#include <stdint.h>

#include "net/transport/ice_agent.h"
#include "net/transport/vorn_proto.h"
#include "net/transport/vorn_ring.h"
#include "net/transport/vorn_session.h"
#include "net/transport/vorn_session_control.h"
#include "net/transport/vorn_session_transfer.h"
#include "net/transport/vorn_transport.h"

#define VORN_SESSION_RINGS 9  // index 0 local, s + 1 slot s
#define VORN_SESSION_TICK_MASK 0x7Fu
#define VORN_SESSION_HUB_SLOTS 8

struct VornSessionBridge {
  VornSession* session;
  int32_t slot;
};

struct VornSessionConfirm {
  uint32_t tick;
  uint32_t hash;
  uint8_t present;
};

struct VornSession {
  // Configuration, hooks and what was derived from them.
  VornSessionConfig cfg;
  VornSessionHooks hooks;
  uint8_t observer;
  uint8_t is_host;
  uint8_t wire_slot;
  uint32_t expected;  // the expected-slot mask, 0 resolved to every slot
  uint64_t created_ms;

  // Transport and ICE agents.
  VornTransport transport;
  VornIceConfig ice_config;  // strings are not kept; the agent copies them
  VornIceAgent* ice_agent;
  VornIceAgent* hub_agents[VORN_SESSION_HUB_SLOTS];  // slot 0 unused
  VornSessionBridge hub_bridge[VORN_SESSION_HUB_SLOTS];
  uint32_t hub_mask;
  uint64_t ice_start_ms;
  uint64_t transport_up_ms;
  uint64_t last_rx_ms;

  // The address each slot was first heard from (direct UDP sessions).
  struct sockaddr_in slot_addr[VORN_SESSION_MAX_SLOTS];
  uint8_t slot_addr_known[VORN_SESSION_MAX_SLOTS];

  // Connection state.
  uint32_t state;
  uint64_t last_hello_ms;
  uint64_t last_ready_ms;
  uint8_t ready[VORN_SESSION_MAX_SLOTS];
  // LAN hub: when a slot was first seen learnt (0 = not learnt), and whether a
  // READY has come from it since.
  uint64_t hub_learnt_ms[VORN_SESSION_MAX_SLOTS];
  uint8_t hub_ready_seen[VORN_SESSION_MAX_SLOTS];
  uint8_t start_sent;
  uint64_t heard_ms[VORN_SESSION_MAX_SLOTS];
  uint32_t bye_received;
  uint32_t bye_mask;
  uint32_t datagrams_received;
  uint8_t peer_wire_version;
  uint8_t version_reported;

  // Input exchange.
  VornInputRing rings[VORN_SESSION_RINGS];
  uint32_t sim_tick;
  uint8_t delay;
  uint16_t epoch;
  uint8_t delay_pending;
  uint8_t pending_delay;
  // Host: the delay each guest last announced in a HELLO (the one it runs, or
  // the one a pending change takes it to).
  uint8_t peer_delay[VORN_SESSION_MAX_SLOTS];
  uint8_t peer_delay_known[VORN_SESSION_MAX_SLOTS];
  uint64_t last_hello_answer_ms;
  uint64_t last_late_start_ms;  // START for an observer of the running match
  uint32_t pending_effective;
  // Host: the effective tick a DELAY_SYNC repeated for a guest that missed the
  // change names (0 = none chosen yet).
  uint32_t repeat_effective;
  uint64_t last_delay_sync_ms;
  uint64_t last_bundle_ms;
  uint32_t last_bundle_top;
  uint8_t bundle_sent;
  uint8_t input_suppressed;
  uint32_t bundles_sent;
  uint32_t peer_acked;  // 2 slots
  uint8_t peer_acked_known;
  // The highest tick any INPUT record of a slot named, kept or not.
  uint32_t heard_tip[VORN_SESSION_MAX_SLOTS];
  uint8_t heard_any[VORN_SESSION_MAX_SLOTS];
  uint32_t slot_acked[VORN_SESSION_MAX_SLOTS];
  uint8_t slot_acked_known[VORN_SESSION_MAX_SLOTS];
  uint32_t contiguity[VORN_SESSION_MAX_SLOTS];
  uint32_t arrival_tick[VORN_SESSION_MAX_SLOTS][VORN_RING_SIZE];
  uint64_t arrival_ms[VORN_SESSION_MAX_SLOTS][VORN_RING_SIZE];
  VornSessionConfirm own_confirm[VORN_RING_SIZE];
  uint64_t own_confirm_sent_ms[VORN_RING_SIZE];
  VornSessionConfirm peer_confirm[VORN_RING_SIZE][VORN_SESSION_MAX_SLOTS];
  uint32_t desync_flag;
  uint32_t desync_tick;
  uint32_t desync_local_hash;
  uint32_t desync_peer_hash;
  uint32_t stall_code;
  uint32_t consecutive_stalls;
  uint32_t admitted;
  uint32_t stall_episodes;
  uint64_t stall_start_ms;
  uint32_t current_stall_ms;
  uint32_t longest_stall_ms;

  // State transfer and control queues (vorn_session_transfer.cpp,
  // vorn_session_control.cpp).
  uint32_t transfer_flag;
  int32_t current_taken;
  int32_t rb_peer_slot;
  int32_t rb_last_take_from;
  VornSessionTransfer xfer;
  VornSessionControl ctl;

  // Session-profile agreement.
  uint8_t prof_begun;
  uint8_t prof_failed;
  uint8_t prof_chosen;
  uint8_t prof_dirty;
  uint32_t prof_agreement;
  uint32_t prof_expected;
  uint32_t prof_have;
  VornSessionProfile prof[VORN_SESSION_MAX_SLOTS];
  uint32_t prof_confirmed;
  uint32_t prof_acked;
  uint32_t prof_variant;
  uint32_t prof_digest;
  uint64_t prof_last_ms;
};

// Shared helpers (vorn_session.cpp).
uint64_t session_now(const VornSession* s);
inline bool session_slot_expected(const VornSession* s, uint32_t slot) {
  return slot < s->cfg.slot_count && slot < VORN_SESSION_MAX_SLOTS && ((s->expected >> slot) & 1u);
}
inline VornInputRing* session_ring_of_slot(VornSession* s, uint32_t slot) { return &s->rings[slot + 1]; }
inline VornInputRing* session_local_ring(VornSession* s) { return &s->rings[0]; }
void session_ice_reset_transport(VornSession* s);
// The selected pair of an agent: its kind ("" while no pair is selected) and
// the two addresses (either buffer may be null).
void session_selected_pair(VornIceAgent* a, char* kind, size_t kind_size, char* local, size_t local_size,
                           char* remote, size_t remote_size);

// Points the transport at the single agent (kind 2, through the send and
// receive bridges).
void session_transport_to_single_agent(VornSession* s);

// Pump (vorn_session_pump.cpp).
// msg is an encoded message (length -1 when its encoder failed) in a buffer of
// VORN_PROTO_MAX_DATAGRAM bytes, room for the epoch trailer of types 20 to 25.
void send_raw(VornSession* s, uint8_t* msg, int length);
// To some slots only (a mask of 0: to everyone the transport reaches).
void send_raw_to(VornSession* s, uint32_t slot_mask, uint8_t* msg, int length);
void pump_recv(VornSession* s);
void session_enter_running(VornSession* s, uint32_t start_tick);

// Profiles (vorn_session.cpp).
void profiles_announce(VornSession* s);
void profiles_on_sync(VornSession* s, const VornMsg* m, uint32_t slot);
bool profiles_blocking(const VornSession* s);

// Input exchange (vorn_session_input.cpp).
void send_input_bundle(VornSession* s);
// The same, sent even while a transfer is active (priming after a transfer).
void send_input_bundle_forced(VornSession* s);
void emit_delay_sync(VornSession* s);
void session_send_hello(VornSession* s);
// Host: some guest of the match announced another delay than ours (or than the
// one a pending change takes us to).
bool session_delay_disagreed(const VornSession* s);
void seed_delay_prefix(VornSession* s);
void session_apply_due_delay(VornSession* s);
void session_on_input(VornSession* s, const VornMsg* m, uint32_t slot);
void session_on_delay_sync(VornSession* s, const VornMsg* m);
void session_on_input_confirm(VornSession* s, const VornMsg* m, uint32_t slot);

// State transfer and control queues (vorn_session_transfer.cpp and
// vorn_session_control.cpp). The pump drives them through these entry points;
// the dispatcher hands them every datagram of theirs.
// Outgoing, any incoming, or a probe of nonzero size active: input bundles
// pause and admission stalls. A probe of size 0 (a control command) never
// holds input, since its answered record stays until the next probe.
int session_transfer_active(const VornSession* s);
int session_transfer_receiving(const VornSession* s);  // outgoing or any incoming active (receive budget)
int state_probe_active(const VornSession* s);
// 1 while the outgoing transfer is not fully acknowledged or an incoming one
// is not complete: the pump then adds receive passes.
int state_transfer_pending(const VornSession* s);
void state_drive_probe(VornSession* s);
void state_drive_sender(VornSession* s);
void session_transfer_init(VornSession* s);
void session_transfer_free(VornSession* s);
// Types 8 to 12 and 14.
void session_on_state_message(VornSession* s, const VornMsg* m, uint32_t slot);
// Types 13, 20 (kinds other than 7 and 8) and 21 to 27.
void session_on_control_message(VornSession* s, const VornMsg* m, uint32_t slot);
void session_transfer_stats(VornSession* s, VornSessionStats* out);
// Empties the six rollback-control queues and resets the last-taken sender
// (a hard resynchronisation).
void session_control_reset_rb(VornSession* s);
