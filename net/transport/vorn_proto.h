// The peer datagram protocol: a fixed header (magic, type, session id, sender
// slot), a type-specific body and a trailing FNV-1a-32 check word, all fields
// little-endian and unaligned. One encoder per message type, the validating
// decoder, the check-word function and the rollback-epoch tag. No state, no
// allocation, no logging: every failure is -1.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_PROTO_MAGIC 0x564F524Eu  // "VORN" read big-endian
#define VORN_PROTO_WIRE_VERSION 2
#define VORN_PROTO_MAX_DATAGRAM 1200
#define VORN_PROTO_MAX_RECORDS 21
#define VORN_PROTO_MAX_RECORD_DATA 32
#define VORN_PROTO_MAX_ACKS 8
#define VORN_PROTO_MAX_CHUNK 1120
#define VORN_PROTO_MAX_SEAL_ROWS 24
#define VORN_PROTO_SEAL_ROW_BYTES 9     // bytes of one row on the wire
#define VORN_PROTO_SEAL_ROW_STRIDE 10   // bytes of one packed row given to the encoder
#define VORN_PROTO_MAX_MODSET_TEXT 1023
#define VORN_PROTO_MAX_MODSET_ACK_TEXT 95
#define VORN_PROTO_ACK_NONE 0xFFFFFFFFu

typedef enum VornMsgType {
  VORN_MSG_HELLO = 1,
  VORN_MSG_READY = 2,
  VORN_MSG_START = 3,
  VORN_MSG_INPUT = 4,
  VORN_MSG_DELAY_SYNC = 5,
  VORN_MSG_INPUT_CONFIRM = 6,
  VORN_MSG_BYE = 7,
  VORN_MSG_STATE_BEGIN = 8,
  VORN_MSG_STATE_CHUNK = 9,
  VORN_MSG_STATE_ACK = 10,
  VORN_MSG_STATE_PROBE = 11,
  VORN_MSG_STATE_PROBE_REPLY = 12,
  VORN_MSG_SIO_MULTI_XFER = 13,
  VORN_MSG_STATE_PROBE_DONE = 14,
  VORN_MSG_RB_SYNC = 20,
  VORN_MSG_RB_SEAL_ROWS = 21,
  VORN_MSG_RB_BASELINE = 22,
  VORN_MSG_RB_POST = 23,
  VORN_MSG_RB_FRAME_COMMIT = 24,
  VORN_MSG_RB_RESOLVED = 25,
  VORN_MSG_MODSET = 26,
  VORN_MSG_MODSET_ACK = 27,
} VornMsgType;

// One tick's input of one slot: the unit of input rings, hooks and INPUT bodies.
typedef struct VornInputRecord {
  uint32_t tick;
  uint16_t length;  // 0..32
  uint8_t data[32];
  uint8_t valid;
} VornInputRecord;

// A decoded datagram. Zeroed before each decode; only the fields of the decoded
// type are meaningful.
typedef struct VornMsg {
  uint16_t type;
  uint32_t session_id;
  uint8_t sender_slot;  // 0 for START (attributed to the host) and DELAY_SYNC

  // HELLO
  uint8_t hello_slot_count;
  uint8_t hello_delay;
  uint8_t hello_wire_version;
  // START
  uint32_t start_tick;
  // INPUT
  uint8_t input_count;
  VornInputRecord inputs[VORN_PROTO_MAX_RECORDS];
  uint32_t ack_tick;
  uint8_t ack_count;  // 0 when the message carries no ack vector
  uint32_t acks[VORN_PROTO_MAX_ACKS];
  // INPUT, INPUT_CONFIRM and types 20..25 (0 when a control message has no trailer)
  uint16_t epoch;
  // DELAY_SYNC
  uint8_t delay;
  uint32_t effective_tick;
  // INPUT_CONFIRM
  uint32_t confirm_tick;
  uint32_t confirm_hash;
  // STATE_BEGIN / STATE_CHUNK / STATE_ACK / STATE_PROBE / _REPLY / _DONE
  uint8_t state_op;
  uint8_t state_tag;
  uint32_t transfer_id;
  uint32_t state_size;
  uint32_t state_digest;
  uint32_t chunk_offset;
  uint16_t chunk_length;
  uint8_t chunk_data[VORN_PROTO_MAX_CHUNK];
  uint32_t acked_bytes;
  uint8_t probe_mask;
  uint8_t probe_has;
  // SIO_MULTI_XFER
  uint8_t sio_a;
  uint32_t sio_b;
  uint16_t sio_c;
  uint16_t sio_d;
  // RB_SYNC
  uint32_t sync_a, sync_b, sync_c, sync_d;
  uint8_t sync_e;
  uint8_t sync_kind;
  uint8_t sync_flag;
  // RB_SEAL_ROWS: rows in the encoder's packed form (9 wire bytes and a zero)
  uint32_t seal_a, seal_b, seal_c;
  uint8_t seal_d;
  uint32_t seal_first_row;
  uint16_t seal_row_count;
  uint8_t seal_rows[VORN_PROTO_MAX_SEAL_ROWS][VORN_PROTO_SEAL_ROW_STRIDE];
  // RB_BASELINE
  uint32_t baseline_a, baseline_b;
  uint32_t baseline_digest[4];
  // RB_POST
  uint32_t post_a, post_b, post_c, post_d;
  uint8_t post_flag;
  // RB_FRAME_COMMIT
  uint32_t commit_tick;
  uint32_t commit_value;
  // RB_RESOLVED
  uint32_t resolved_tick;
  // MODSET
  uint16_t modset_length;
  char modset_text[VORN_PROTO_MAX_MODSET_TEXT + 1];
  // MODSET_ACK
  uint8_t modset_ack_status;
  uint16_t modset_ack_length;
  char modset_ack_text[VORN_PROTO_MAX_MODSET_ACK_TEXT + 1];
} VornMsg;

// Encoders: output buffer and capacity, magic, session id, then the body fields.
// Each returns the message length or -1.
int vorn_proto_encode_hello(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t slot_count, uint8_t input_delay);
int vorn_proto_encode_ready(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot);
int vorn_proto_encode_bye(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot);
int vorn_proto_encode_start(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint32_t start_tick);
int vorn_proto_encode_input(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint16_t epoch, uint32_t ack_tick, const VornInputRecord* records, uint32_t count);
int vorn_proto_encode_input_acks(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint16_t epoch, uint32_t ack_tick, const VornInputRecord* records, uint32_t count,
                                 const uint32_t* acks, uint8_t ack_count);
int vorn_proto_encode_delay_sync(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t delay,
                                 uint32_t effective_tick);
int vorn_proto_encode_input_confirm(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t hash);
int vorn_proto_encode_state_begin(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t tag, uint32_t transfer_id, uint32_t size, uint32_t digest);
int vorn_proto_encode_state_chunk(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t transfer_id, uint32_t offset, const void* data, uint16_t length);
int vorn_proto_encode_state_ack(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t transfer_id, uint32_t bytes_received);
int vorn_proto_encode_state_probe_ex(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t op, uint8_t tag, uint32_t size, uint32_t digest, uint8_t replied_mask);
int vorn_proto_encode_state_probe(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t tag, uint32_t size, uint32_t digest);
int vorn_proto_encode_state_probe_reply(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                        uint8_t op, uint8_t tag, int has_it, uint32_t size, uint32_t digest);
int vorn_proto_encode_state_probe_done(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                       uint8_t op, uint8_t tag, uint32_t size, uint32_t digest);
int vorn_proto_encode_sio_multi_xfer(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int vorn_proto_encode_rb_sync(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot, uint32_t a,
                              uint32_t b, uint32_t c, uint32_t d, uint8_t e, uint8_t kind, uint8_t flag);
// packed_rows: row_count entries of VORN_PROTO_SEAL_ROW_STRIDE bytes whose first
// 9 bytes are the wire row; a count above 24 is sent as 24 rows.
int vorn_proto_encode_rb_seal_rows(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint32_t a, uint32_t b, uint32_t c, uint8_t d, uint32_t first_row,
                                   const uint8_t* packed_rows, uint16_t row_count);
int vorn_proto_encode_rb_baseline(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t a, uint32_t b, uint32_t digest0, uint32_t digest1, uint32_t digest2,
                                  uint32_t digest3);
int vorn_proto_encode_rb_post(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot, uint32_t a,
                              uint32_t b, uint32_t c, uint32_t d, int flag);
int vorn_proto_encode_rb_frame_commit(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                      uint32_t tick, uint32_t value);
int vorn_proto_encode_rb_resolved(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t tick);
int vorn_proto_encode_modset(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                             const char* text);
int vorn_proto_encode_modset_ack(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t status, const char* text);

// FNV-1a-32; the empty range gives 0x811C9DC5. vorn_checksum is the public name.
uint32_t vorn_proto_checksum(const void* data, size_t size);
uint32_t vorn_checksum(const void* data, size_t size);
// 1 for the rollback-control types 20..25.
int vorn_proto_is_rb_control(uint16_t type);
// Appends the epoch trailer to an encoded message: new length (length + 2) or -1.
int vorn_proto_tag_rb_epoch(uint8_t* buf, size_t length, size_t capacity, uint16_t epoch);
// 0 when the datagram is valid and out is filled, -1 otherwise.
int vorn_proto_decode(const uint8_t* data, size_t length, uint32_t expected_magic, VornMsg* out);
// "0.1.0"
const char* vorn_version_string(void);

#ifdef __cplusplus
}
#endif
