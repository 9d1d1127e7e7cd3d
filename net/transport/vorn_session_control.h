// Rollback control, SIO multi transfer and mod-set messages. A running session
// carries three families of small messages whose meaning belongs to its owner:
// the rollback driver's episode-control messages, the game glue's SIO multi
// transfer, and the mod-set agreement text with its acknowledgement. The session
// sends them, queues what arrives and hands each queued message out once; the
// owner drains the queues every frame. Here too are the accessors through which
// the rollback driver and the input scheduler look into the input rings, and
// the rollback peer slot, which narrows a session of more than two slots to one
// counterpart for rollback control and state transfer.
//
// Seal rows carry the rollback driver's input frames (VornInputFrame); on the
// wire each frame travels as a 9-byte row without its tick and zero bytes.
//
// Owner's thread only. Functions take a possibly null handle.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/vorn_input_frame.h"
#include "net/transport/vorn_session.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_CTL_QUEUE 32
#define VORN_CTL_COMMIT_QUEUE 256

// Sending: 0 once sent (a rollback message too long to tag is silently not
// sent), -1 outside the required state or when encoding fails.
int vorn_session_send_rb_sync(VornSession* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t e, uint8_t kind,
                              uint8_t flag);
int vorn_session_send_rb_seal_rows(VornSession* s, uint32_t a, uint32_t b, uint32_t c, uint8_t d, uint32_t first_row,
                                   const VornInputFrame* frames, uint16_t count);
int vorn_session_send_rb_baseline(VornSession* s, uint32_t a, uint32_t b, uint32_t d0, uint32_t d1, uint32_t d2,
                                  uint32_t d3);
int vorn_session_send_rb_post(VornSession* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d, int flag);
int vorn_session_send_rb_frame_commit(VornSession* s, uint32_t tick, uint32_t value);
int vorn_session_send_rb_resolved(VornSession* s, uint32_t tick);
int vorn_session_send_sio_multi_xfer(VornSession* s, uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int vorn_session_send_modset(VornSession* s, const char* text);
int vorn_session_send_modset_ack(VornSession* s, uint8_t status, const char* text);

// Taking: 1 and the oldest entry removed, 0 when empty. Every output may be null.
int vorn_session_take_rb_sync(VornSession* s, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint8_t* e,
                              uint8_t* kind, uint8_t* flag);
// frames_out: room for 24 frames; the zero bytes of each written frame are left as they were.
int vorn_session_take_rb_seal_rows(VornSession* s, uint32_t* a, uint32_t* b, uint32_t* c, uint8_t* d,
                                   uint32_t* first_row, VornInputFrame* frames_out, uint16_t* count);
int vorn_session_take_rb_baseline(VornSession* s, uint32_t* a, uint32_t* b, uint32_t* d0, uint32_t* d1, uint32_t* d2,
                                  uint32_t* d3);
int vorn_session_take_rb_post(VornSession* s, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint8_t* flag);
int vorn_session_take_rb_frame_commit(VornSession* s, uint32_t* tick, uint32_t* value);
int vorn_session_take_rb_resolved(VornSession* s, uint32_t* tick);
int vorn_session_poll_sio_multi_xfer(VornSession* s, uint8_t* a, uint32_t* b, uint16_t* c, uint16_t* d);
int vorn_session_take_modset(VornSession* s, char* buffer, size_t size);
int vorn_session_take_modset_ack(VornSession* s, uint8_t* status, char* buffer, size_t size);
// The sender slot of the message the last successful take handed out (a
// MODSET included); -1 before any.
int vorn_session_rb_last_take_from(VornSession* s);
uint32_t vorn_session_rb_ctrl_dropped(VornSession* s);

// Input accessors.
void vorn_session_set_rb_peer_slot(VornSession* s, int slot);
int vorn_session_remote_tip(VornSession* s, int slot, uint32_t* tick);
int vorn_session_peek_input(VornSession* s, int slot, uint32_t tick, VornInputRecord* out);
int vorn_session_peek_remote_input(VornSession* s, int slot, uint32_t tick, VornInputRecord* out);
// The highest tick an INPUT record of the slot named, whether the ring took it
// or not (an observer far behind drops what lies beyond its reach): a hint of
// how far the players are, 0 when none was heard.
int vorn_session_heard_tip(VornSession* s, int slot, uint32_t* tick);
// Stores a record of a remote slot that came some other way than an INPUT
// message (an observer's catch-up): 1 when stored, 0 when the slot is not a
// remote one or its ring holds that tick already.
int vorn_session_put_remote_input(VornSession* s, int slot, const VornInputRecord* record);
int64_t vorn_session_remote_arrival_age_ms(VornSession* s, int slot, uint32_t tick);
int vorn_session_prepare_local_tip(VornSession* s, uint32_t tick);
void vorn_session_set_sim_tick(VornSession* s, uint32_t tick);
void vorn_session_clear_remote_inputs(VornSession* s);

// ---------------------------------------------------------------------------
// Records the session holds for its control queues (read only by the session's
// own files). Each queue is a ring: head (oldest), tail (next free), count.

typedef struct VornCtlSync {
  uint8_t sender;
  uint32_t a, b, c, d;
  uint8_t e, kind, flag;
} VornCtlSync;

typedef struct VornCtlSeal {
  uint8_t sender;
  uint32_t a, b, c;
  uint8_t d;
  uint32_t first_row;
  uint16_t count;
  uint8_t rows[24][10];
} VornCtlSeal;

typedef struct VornCtlBaseline {
  uint8_t sender;
  uint32_t a, b;
  uint32_t digest[4];
} VornCtlBaseline;

typedef struct VornCtlPost {
  uint8_t sender;
  uint32_t a, b, c, d;
  uint8_t flag;
} VornCtlPost;

typedef struct VornCtlResolved {
  uint8_t sender;
  uint32_t tick;
} VornCtlResolved;

typedef struct VornCtlCommit {
  uint8_t sender;
  uint32_t tick, value;
} VornCtlCommit;

typedef struct VornCtlSio {
  uint8_t a;
  uint32_t b;
  uint16_t c, d;
} VornCtlSio;

#define VORN_CTL_RING(T, N) \
  struct {                  \
    T e[N];                 \
    uint32_t head, tail, count; \
  }

typedef struct VornSessionControl {
  VORN_CTL_RING(VornCtlSync, VORN_CTL_QUEUE) sync;
  VORN_CTL_RING(VornCtlSeal, VORN_CTL_QUEUE) seal;
  VORN_CTL_RING(VornCtlBaseline, VORN_CTL_QUEUE) baseline;
  VORN_CTL_RING(VornCtlPost, VORN_CTL_QUEUE) post;
  VORN_CTL_RING(VornCtlResolved, VORN_CTL_QUEUE) resolved;
  VORN_CTL_RING(VornCtlCommit, VORN_CTL_COMMIT_QUEUE) commit;
  VORN_CTL_RING(VornCtlSio, VORN_CTL_QUEUE) sio;
  char modset[VORN_PROTO_MAX_MODSET_TEXT + 1];
  uint8_t modset_unread;
  uint8_t modset_sender;  // the slot the kept text came from
  uint8_t ack_status[VORN_SESSION_MAX_SLOTS];
  char ack_text[VORN_SESSION_MAX_SLOTS][VORN_PROTO_MAX_MODSET_ACK_TEXT + 1];
  uint32_t ack_unread;  // slot mask
  uint32_t dropped;     // never reset
} VornSessionControl;

#ifdef __cplusplus
}
#endif
