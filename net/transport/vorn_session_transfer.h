// Session state transfer: one blob of up to 8 MiB (a machine snapshot, a save
// slot) moved reliably and in order from one peer to the others over the same
// datagram link as the inputs, with a probe by which the host first asks the
// receivers whether they already hold it. The host sends ops 0 to 4 and 6 to
// every expected slot (or to the rollback peer slot); a guest sends op 5 to the
// host. Once a blob has arrived the owner takes it, applies it and finishes it,
// usually with a hard resynchronisation that restarts input exchange from tick
// 0 under a new epoch, and then primes the first D ticks of input.
//
// Guests take transfers, probes and control probes from the host's slot only
// (slot 0; in a direct session the address slot 0 was first heard from).
//
// Owner's thread only. Functions take a possibly null handle.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/vorn_session.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_STATE_MAX_BLOB 8388608u  // 8 MiB
#define VORN_STATE_CHUNK_BYTES 1120u
#define VORN_STATE_BITMAP_CHUNKS 7490u  // ceil(8 MiB / 1,120)
#define VORN_STATE_OP_GUEST 5           // the one op a guest sends, to the host
#define VORN_STATE_OP_CATCHUP 7         // host to observers: a state to resume from (vorn_session_state_begin_to)
#define VORN_STATE_NO_TRANSFER (-1)
#define VORN_STATE_TAKEN_OUTGOING 8     // current-taken value of the outgoing transfer

// Probe (host side).
int vorn_session_state_probe(VornSession* s, uint8_t op, uint8_t tag, uint32_t size, uint32_t digest);
int vorn_session_state_probe_take_reply(VornSession* s, int* all_have);
int vorn_session_state_probe_take_reply_from(VornSession* s, int slot, int* has);
int vorn_session_state_probe_replies(VornSession* s, uint32_t* probed, uint32_t* replied, uint32_t* have);
void vorn_session_state_probe_finish(VornSession* s);
// Probe (receiver side).
int vorn_session_state_probe_pending(VornSession* s, uint8_t* op, uint8_t* tag, uint32_t* size, uint32_t* digest);
int vorn_session_state_probe_reply(VornSession* s, int has);

// Transfers.
int vorn_session_state_begin(VornSession* s, uint8_t op, uint8_t tag, const void* data, uint64_t size);
// Host only: a blob to some observers (receivers: bit s for slot s, each an
// observer's slot, at or past the slot count). Play does not pause for it:
// input exchange goes on, the state stays "not busy", and once every receiver
// has acknowledged it the session frees it itself (nobody takes it). A
// vorn_session_state_begin abandons it. -1 when it cannot start (not the
// host, not running, another transfer under way, or a receiver that is no
// observer's slot).
int vorn_session_state_begin_to(VornSession* s, uint8_t op, uint8_t tag, const void* data, uint64_t size,
                                uint32_t receivers);
// The receivers of such a blob still sending, 0 when none is under way.
uint32_t vorn_session_state_side_receivers(VornSession* s);
int vorn_session_state_busy(VornSession* s);
// The data pointer stays owned by the session until the transfer is finished.
int vorn_session_state_take_ready(VornSession* s, uint8_t* op, uint8_t* tag, const uint8_t** data, size_t* size);
int vorn_session_state_take_ready_from(VornSession* s, int* slot, uint8_t* op, uint8_t* tag, const uint8_t** data,
                                       size_t* size);
// The complete incoming blob of one op only (the others take no catch-up
// state, op 7: that one is for this call).
int vorn_session_state_take_ready_op(VornSession* s, uint8_t op, int* slot, uint8_t* tag, const uint8_t** data,
                                     size_t* size);
void vorn_session_state_finish(VornSession* s, int hard_resync);
void vorn_session_state_finish_from(VornSession* s, int slot, int hard_resync);
int vorn_session_state_drop_peer(VornSession* s, int slot);
int vorn_session_state_progress(VornSession* s, int slot, uint32_t* acknowledged, uint32_t* total);
uint32_t vorn_session_state_pending_receivers(VornSession* s);
uint32_t vorn_session_state_inbound_mask(VornSession* s);

// Restart of input exchange.
void vorn_session_hard_resync(VornSession* s);
void vorn_session_set_input_send_suppress(VornSession* s, int on);
void vorn_session_prime_delay_inputs(VornSession* s, const void* data, uint16_t length);

// ---------------------------------------------------------------------------
// Records the session holds for its transfers (read only by the session's own
// files).

typedef struct VornStateOutgoing {
  uint8_t active;
  uint8_t done;  // every receiver acknowledged the whole blob
  uint8_t op;
  uint8_t tag;
  uint32_t id;
  uint32_t size;
  uint32_t digest;
  uint8_t* blob;  // owned copy
  uint32_t receivers;
  uint32_t acked[VORN_SESSION_MAX_SLOTS];
  uint64_t progress_ms[VORN_SESSION_MAX_SLOTS];  // last ack progress or rewind; 0 = never
  uint32_t cursor;
  uint64_t last_begin_ms;
  uint64_t last_log_ms;
  uint32_t logged_acked;
  uint8_t logged_once;
  uint64_t start_ms;
  uint32_t cwnd;
  uint32_t chunks;
  uint32_t timeout_ms;
  uint8_t sent_all;  // the last chunk went out at least once
  uint8_t side;      // to observers only, play going on (vorn_session_state_begin_to)
} VornStateOutgoing;

typedef struct VornStateIncoming {
  uint8_t active;
  uint8_t complete;
  uint8_t op;
  uint8_t tag;
  uint32_t id;
  uint32_t size;
  uint32_t digest;
  uint32_t contiguous;  // bytes received contiguously from offset 0
  uint32_t acked_sent;  // the count of the last acknowledgement sent
  uint8_t* buf;
  uint64_t last_ack_ms;
  uint64_t start_ms;
  uint8_t bitmap[(VORN_STATE_BITMAP_CHUNKS + 7) / 8];
} VornStateIncoming;

typedef struct VornStateLastBegin {
  uint32_t id;  // 0 = none seen yet (ids are nonzero)
  uint32_t size;
  uint32_t digest;
  uint8_t op;
  uint8_t tag;
  uint8_t finished;
  uint64_t finished_ack_ms;
} VornStateLastBegin;

typedef struct VornStateProbe {
  uint8_t active;
  uint8_t host_side;
  uint32_t probed;
  uint32_t replied;
  uint32_t have;
  uint8_t reply_pending;  // receiver side
  uint8_t answer;         // receiver side: this side's answer
  uint8_t yes_repeating;  // receiver side
  uint8_t op;
  uint8_t tag;
  uint32_t size;
  uint32_t digest;
  uint64_t last_send_ms;
  // The last probe the host finished with STATE_PROBE_DONE.
  uint8_t fin_valid;
  uint8_t fin_op;
  uint8_t fin_tag;
  uint32_t fin_size;
  uint32_t fin_digest;
} VornStateProbe;

typedef struct VornSessionTransfer {
  VornStateOutgoing out;
  VornStateIncoming in[VORN_SESSION_MAX_SLOTS];
  VornStateLastBegin last_begin[VORN_SESSION_MAX_SLOTS];
  VornStateProbe probe;
  uint32_t id_counter;
  uint32_t ice_good_cwnd;  // 0 at start
  uint32_t ice_good_chunks;
} VornSessionTransfer;

#ifdef __cplusplus
}
#endif
