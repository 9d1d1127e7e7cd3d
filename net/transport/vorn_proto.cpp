/*
 * Builds and parses the datagrams that peers exchange. An encoder checks its arguments and
 * capacity, writes the header and body at fixed offsets, and finishes by hashing everything
 * written so far into the last four bytes. Two functions extend a message that is already sealed:
 * they write over its check word, append their data and seal it again. Decoding goes the other
 * way, testing the magic, check word and minimum length before it reads a body, so any offset
 * changed in an encoder must change in the decoder too.
 */
#include "net/transport/vorn_proto.h"

#include <string.h>

#include "platform/byte_order.h"
#include "platform/digest.h"

namespace {

// Writes the common header; byte 10 is left to the caller.
inline void header(uint8_t* out, uint32_t magic, uint16_t type, uint32_t session_id) {
  // The magic takes bytes 0..3, the type 4..5 and the session id 6..9, so a body starts at byte 10
  // and its 32-bit fields often sit at unaligned offsets.
  le_put32(out, magic);
  le_put16(out + 4, type);
  le_put32(out + 6, session_id);
}

// Stores the check word over out[0 .. body_end) at body_end; returns the length.
inline int seal(uint8_t* out, size_t body_end) {
  // The hash covers the header and body but not itself, so sealing has to be the last write: a
  // byte changed afterwards makes decode reject the message.
  le_put32(out + body_end, fnv1a32(out, body_end));
  return (int)(body_end + 4);
}

// A message whose body is fixed: zero the whole length first so reserved bytes
// go out as zero, then the caller fills the fields.
inline bool fixed_begin(uint8_t* out, size_t cap, size_t need_cap, size_t total, uint32_t magic, uint16_t type,
                        uint32_t session_id) {
  // need_cap can be larger than total, in which case a buffer that would just hold the message is
  // still refused: HELLO is 18 bytes long but asks for 20. Nothing is written when this test
  // fails.
  if (!out || cap < need_cap || cap < total) return false;
  memset(out, 0, total);
  header(out, magic, type, session_id);
  return true;
}

// Shared layout of the three probe messages, which differ only in type and in what byte 13 means.
// The body ends at 22, so the result is 26 bytes, although 28 bytes of capacity are required.
int encode_probe_like(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint16_t type, uint8_t slot,
                      uint8_t op, uint8_t tag, uint8_t byte13, uint32_t size, uint32_t digest) {
  if (!fixed_begin(out, cap, 28, 26, magic, type, session_id)) return -1;
  out[10] = slot;
  out[11] = op;
  out[12] = tag;
  out[13] = byte13;
  le_put32(out + 14, size);
  le_put32(out + 18, digest);
  return seal(out, 22);
}

// Header, slot at byte 10, three zero bytes and the check word at 14. The padding brings the
// message to the 18 bytes that decode demands for READY and BYE.
int encode_slot_only(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint16_t type, uint8_t slot) {
  if (!fixed_begin(out, cap, 18, 18, magic, type, session_id)) return -1;
  out[10] = slot;
  return seal(out, 14);
}

// Layout is slot, one type-specific byte, a 16-bit length at 12 and the text from 14, without a
// terminator. A null text is sent as an empty one, and text longer than max_len is cut without an
// error. Five characters give 23 bytes, with the check word at 19.
int encode_text(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint16_t type, uint8_t slot,
                uint8_t byte11, const char* text, size_t max_len) {
  size_t len = text ? strnlen(text, max_len) : 0;
  size_t total = 18 + len;
  if (!fixed_begin(out, cap, total, total, magic, type, session_id)) return -1;
  out[10] = slot;
  out[11] = byte11;
  le_put16(out + 12, (uint16_t)len);
  if (len) memcpy(out + 14, text, len);
  return seal(out, 14 + len);
}

// Epoch trailer of the rollback-control types: exactly 0 or 2 bytes between the
// fixed body (ending at body_end) and the check word at check_at.
bool read_rb_trailer(const uint8_t* d, uint64_t body_end, uint64_t check_at, VornMsg* m) {
  // Tested before the subtraction, which is unsigned and would otherwise wrap to a huge value.
  if (check_at < body_end) return false;
  uint64_t extra = check_at - body_end;
  // No trailer is valid too; epoch then keeps the zero that decode gave it, so a missing trailer
  // and an epoch of 0 look the same to the caller.
  if (extra == 0) return true;
  if (extra != 2) return false;
  m->epoch = le_get16(d + body_end);
  return true;
}

}  // namespace

extern "C" {

int vorn_proto_encode_hello(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t slot_count, uint8_t input_delay) {
  if (!fixed_begin(out, cap, 20, 18, magic, VORN_MSG_HELLO, session_id)) return -1;
  out[10] = slot;
  out[11] = slot_count;
  out[12] = input_delay;
  // Decode hands this byte back in hello_wire_version and does not compare it, so telling versions
  // apart is left to the code that receives the HELLO.
  out[13] = VORN_PROTO_WIRE_VERSION;
  return seal(out, 14);
}

int vorn_proto_encode_ready(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot) {
  return encode_slot_only(out, cap, magic, session_id, VORN_MSG_READY, slot);
}

int vorn_proto_encode_bye(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot) {
  return encode_slot_only(out, cap, magic, session_id, VORN_MSG_BYE, slot);
}

// START carries no slot: the tick occupies bytes 10..13, where most other types have the slot and
// padding. Decode therefore leaves sender_slot at zero for this type.
int vorn_proto_encode_start(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint32_t start_tick) {
  if (!fixed_begin(out, cap, 20, 18, magic, VORN_MSG_START, session_id)) return -1;
  le_put32(out + 10, start_tick);
  return seal(out, 14);
}

// Writes an 18-byte prefix followed by records of 6 + length bytes each. The total is known only
// after walking the records, so capacity is tested per record and a failure can leave the buffer
// partly written. A full message of 21 records with 32 bytes each takes 18 + 21 * 38 + 4 = 820
// bytes.
int vorn_proto_encode_input(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint16_t epoch, uint32_t ack_tick, const VornInputRecord* records, uint32_t count) {
  // The floor of 32 bytes applies even to smaller messages, such as a single empty record, which
  // takes only 28.
  if (!out || cap < 32 || !records || count < 1 || count > VORN_PROTO_MAX_RECORDS) return -1;
  // Only the prefix is cleared here; the loop and the seal write every byte after it.
  memset(out, 0, 18);
  header(out, magic, VORN_MSG_INPUT, session_id);
  out[10] = slot;
  out[11] = (uint8_t)count;
  le_put16(out + 12, epoch);
  le_put32(out + 14, ack_tick);
  size_t pos = 18;
  for (uint32_t i = 0; i < count; i++) {
    const VornInputRecord* r = &records[i];
    if (r->length > VORN_PROTO_MAX_RECORD_DATA) return -1;
    // The extra 4 keeps room for the check word after whichever record turns out to be the last.
    if (pos + 6 + r->length + 4 > cap) return -1;
    le_put32(out + pos, r->tick);
    out[pos + 4] = (uint8_t)r->length;
    // Decode reads the length as 16 bits from pos + 4, so this zero is its high byte. The limit of
    // 32 is what lets the low byte hold the whole value.
    out[pos + 5] = 0;
    memcpy(out + pos + 6, r->data, r->length);
    pos += 6 + r->length;
  }
  return seal(out, pos);
}

// Encodes a plain INPUT message first, then puts a count byte and the acks where its check word
// was and seals again. The result grows by 1 + 4 * ack_count bytes: a 30-byte message with 3 acks
// becomes 43. Fewer than 3 acks are refused here, and decode refuses such a vector as well.
int vorn_proto_encode_input_acks(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint16_t epoch, uint32_t ack_tick, const VornInputRecord* records, uint32_t count,
                                 const uint32_t* acks, uint8_t ack_count) {
  if (!acks || ack_count < 3 || ack_count > VORN_PROTO_MAX_ACKS) return -1;
  int plain = vorn_proto_encode_input(out, cap, magic, session_id, slot, epoch, ack_tick, records, count);
  if (plain < 0) return -1;
  size_t L = (size_t)plain;
  if (L + 4u * ack_count + 1u > cap) return -1;
  // Steps back over the old check word, which must not remain between the records and the ack
  // vector.
  size_t pos = L - 4;
  out[pos++] = ack_count;
  for (uint8_t i = 0; i < ack_count; i++, pos += 4) le_put32(out + pos, acks[i]);
  return seal(out, pos);
}

// Byte 10 holds the delay rather than a slot, and bytes 11..13 stay zero so that the tick starts
// at 14. Decode leaves sender_slot at zero for this type.
int vorn_proto_encode_delay_sync(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t delay,
                                 uint32_t effective_tick) {
  if (!fixed_begin(out, cap, 24, 22, magic, VORN_MSG_DELAY_SYNC, session_id)) return -1;
  out[10] = delay;
  le_put32(out + 14, effective_tick);
  return seal(out, 18);
}

int vorn_proto_encode_input_confirm(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t hash) {
  if (!fixed_begin(out, cap, 28, 26, magic, VORN_MSG_INPUT_CONFIRM, session_id)) return -1;
  out[10] = slot;
  // The epoch sits at the odd offset 11 and fills 11..12; byte 13 stays zero. INPUT keeps its
  // epoch at 12 instead, so the two offsets are not interchangeable.
  le_put16(out + 11, epoch);
  le_put32(out + 14, tick);
  le_put32(out + 18, hash);
  return seal(out, 22);
}

// The transfer id at 14 has the same offset in STATE_BEGIN, STATE_CHUNK and STATE_ACK; the size
// and digest follow it, and the check word is at 26.
int vorn_proto_encode_state_begin(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t tag, uint32_t transfer_id, uint32_t size, uint32_t digest) {
  if (!fixed_begin(out, cap, 32, 30, magic, VORN_MSG_STATE_BEGIN, session_id)) return -1;
  out[10] = slot;
  out[11] = op;
  out[12] = tag;
  le_put32(out + 14, transfer_id);
  le_put32(out + 18, size);
  le_put32(out + 22, digest);
  return seal(out, 26);
}

int vorn_proto_encode_state_chunk(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t transfer_id, uint32_t offset, const void* data, uint16_t length) {
  // An empty chunk is refused here and in decode. The largest one, 1120 bytes, makes a message of
  // 1150, which stays within VORN_PROTO_MAX_DATAGRAM.
  if (!data || length < 1 || length > VORN_PROTO_MAX_CHUNK) return -1;
  size_t total = 30u + length;
  if (!fixed_begin(out, cap, total, total, magic, VORN_MSG_STATE_CHUNK, session_id)) return -1;
  out[10] = slot;
  le_put32(out + 14, transfer_id);
  le_put32(out + 18, offset);
  // Bytes 24..25 after the length stay zero, so the data begins at 26.
  le_put16(out + 22, length);
  memcpy(out + 26, data, length);
  return seal(out, 26u + length);
}

int vorn_proto_encode_state_ack(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t transfer_id, uint32_t bytes_received) {
  if (!fixed_begin(out, cap, 26, 26, magic, VORN_MSG_STATE_ACK, session_id)) return -1;
  out[10] = slot;
  le_put32(out + 14, transfer_id);
  le_put32(out + 18, bytes_received);
  return seal(out, 22);
}

// The mask travels in byte 13, which decode returns as probe_mask for this type alone; the plain
// variant below sends a mask of 0.
int vorn_proto_encode_state_probe_ex(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t op, uint8_t tag, uint32_t size, uint32_t digest, uint8_t replied_mask) {
  return encode_probe_like(out, cap, magic, session_id, VORN_MSG_STATE_PROBE, slot, op, tag, replied_mask, size,
                           digest);
}

int vorn_proto_encode_state_probe(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t tag, uint32_t size, uint32_t digest) {
  return vorn_proto_encode_state_probe_ex(out, cap, magic, session_id, slot, op, tag, size, digest, 0);
}

int vorn_proto_encode_state_probe_reply(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                        uint8_t op, uint8_t tag, int has_it, uint32_t size, uint32_t digest) {
  // Reduced to 0 or 1 before it becomes a byte; a direct conversion would turn a nonzero value
  // such as 256 into 0.
  return encode_probe_like(out, cap, magic, session_id, VORN_MSG_STATE_PROBE_REPLY, slot, op, tag, has_it ? 1 : 0,
                           size, digest);
}

int vorn_proto_encode_state_probe_done(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                       uint8_t op, uint8_t tag, uint32_t size, uint32_t digest) {
  return encode_probe_like(out, cap, magic, session_id, VORN_MSG_STATE_PROBE_DONE, slot, op, tag, 0, size, digest);
}

// The fields are packed without padding: b starts at 12, directly after the single byte a, and the
// check word is at 20.
int vorn_proto_encode_sio_multi_xfer(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
  if (!fixed_begin(out, cap, 24, 24, magic, VORN_MSG_SIO_MULTI_XFER, session_id)) return -1;
  out[10] = slot;
  out[11] = a;
  le_put32(out + 12, b);
  le_put16(out + 16, c);
  le_put16(out + 18, d);
  return seal(out, 20);
}

// The wire order differs from the parameter order: the byte e goes to 11, ahead of the four 32-bit
// values. The required capacity of 36 is the 34-byte message plus the 2 bytes that an epoch
// trailer adds.
int vorn_proto_encode_rb_sync(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot, uint32_t a,
                              uint32_t b, uint32_t c, uint32_t d, uint8_t e, uint8_t kind, uint8_t flag) {
  if (!fixed_begin(out, cap, 36, 34, magic, VORN_MSG_RB_SYNC, session_id)) return -1;
  out[10] = slot;
  out[11] = e;
  out[12] = kind;
  out[13] = flag;
  le_put32(out + 14, a);
  le_put32(out + 18, b);
  le_put32(out + 22, c);
  le_put32(out + 26, d);
  return seal(out, 30);
}

int vorn_proto_encode_rb_seal_rows(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint32_t a, uint32_t b, uint32_t c, uint8_t d, uint32_t first_row,
                                   const uint8_t* packed_rows, uint16_t row_count) {
  // A null pointer is accepted only with a count of zero, which produces a 34-byte message without
  // rows.
  if (!packed_rows && row_count != 0) return -1;
  // The return value is the only sign of the cut: 30 rows give 34 + 9 * 24 = 250 bytes, the same
  // as 24 rows.
  uint16_t rows = row_count > VORN_PROTO_MAX_SEAL_ROWS ? VORN_PROTO_MAX_SEAL_ROWS : row_count;
  size_t total = 34u + (size_t)VORN_PROTO_SEAL_ROW_BYTES * rows;
  if (!fixed_begin(out, cap, total, total, magic, VORN_MSG_RB_SEAL_ROWS, session_id)) return -1;
  out[10] = slot;
  out[11] = d;
  out[12] = (uint8_t)rows;
  le_put32(out + 14, a);
  le_put32(out + 18, b);
  le_put32(out + 22, c);
  le_put32(out + 26, first_row);
  // Source and wire use different strides, so the tenth byte of each packed row is not sent. Row 2
  // is read from offset 20 and written at 30 + 18 = 48.
  for (uint16_t i = 0; i < rows; i++)
    memcpy(out + 30 + (size_t)VORN_PROTO_SEAL_ROW_BYTES * i, packed_rows + (size_t)VORN_PROTO_SEAL_ROW_STRIDE * i,
           VORN_PROTO_SEAL_ROW_BYTES);
  return seal(out, 30u + (size_t)VORN_PROTO_SEAL_ROW_BYTES * rows);
}

// The capacity asked for is exactly the 40 bytes of the message, so a caller that will add an
// epoch trailer needs a buffer of at least 42.
int vorn_proto_encode_rb_baseline(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t a, uint32_t b, uint32_t digest0, uint32_t digest1, uint32_t digest2,
                                  uint32_t digest3) {
  if (!fixed_begin(out, cap, 40, 40, magic, VORN_MSG_RB_BASELINE, session_id)) return -1;
  out[10] = slot;
  le_put32(out + 12, a);
  le_put32(out + 16, b);
  le_put32(out + 20, digest0);
  le_put32(out + 24, digest1);
  le_put32(out + 28, digest2);
  le_put32(out + 32, digest3);
  return seal(out, 36);
}

int vorn_proto_encode_rb_post(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot, uint32_t a,
                              uint32_t b, uint32_t c, uint32_t d, int flag) {
  if (!fixed_begin(out, cap, 32, 32, magic, VORN_MSG_RB_POST, session_id)) return -1;
  out[10] = slot;
  // Any nonzero flag is sent as 1, so its upper bits cannot be lost in the conversion to a byte.
  out[11] = flag ? 1 : 0;
  le_put32(out + 12, a);
  le_put32(out + 16, b);
  le_put32(out + 20, c);
  le_put32(out + 24, d);
  return seal(out, 28);
}

int vorn_proto_encode_rb_frame_commit(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                      uint32_t tick, uint32_t value) {
  if (!fixed_begin(out, cap, 24, 24, magic, VORN_MSG_RB_FRAME_COMMIT, session_id)) return -1;
  out[10] = slot;
  le_put32(out + 12, tick);
  le_put32(out + 16, value);
  return seal(out, 20);
}

int vorn_proto_encode_rb_resolved(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t tick) {
  if (!fixed_begin(out, cap, 20, 20, magic, VORN_MSG_RB_RESOLVED, session_id)) return -1;
  out[10] = slot;
  le_put32(out + 12, tick);
  return seal(out, 16);
}

// Byte 11 is sent as zero here; MODSET_ACK uses the same position for its status. Text beyond 1023
// characters is cut, which keeps the length under the decoder's limit of 1024.
int vorn_proto_encode_modset(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                             const char* text) {
  return encode_text(out, cap, magic, session_id, VORN_MSG_MODSET, slot, 0, text, VORN_PROTO_MAX_MODSET_TEXT);
}

int vorn_proto_encode_modset_ack(uint8_t* out, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t status, const char* text) {
  return encode_text(out, cap, magic, session_id, VORN_MSG_MODSET_ACK, slot, status, text,
                     VORN_PROTO_MAX_MODSET_ACK_TEXT);
}

// The same hash that seal stores, so a caller can compute a message's check word by passing all of
// its bytes except the last four.
uint32_t vorn_proto_checksum(const void* data, size_t size) { return fnv1a32(data, size); }

uint32_t vorn_checksum(const void* data, size_t size) { return fnv1a32(data, size); }

// These are the types for which decode accepts an epoch trailer; MODSET at 26 lies just outside
// the range.
int vorn_proto_is_rb_control(uint16_t type) { return type >= 20 && type <= 25 ? 1 : 0; }

// The epoch replaces the first two bytes of the old check word and a new one follows it: a 20-byte
// RB_RESOLVED gets its epoch at 16 and its check word at 18, for 22 bytes. The type is not
// examined, so the caller picks the messages. Tag a message once only, since a second trailer
// makes 4 extra bytes and decode rejects that.
int vorn_proto_tag_rb_epoch(uint8_t* buf, size_t length, size_t capacity, uint16_t epoch) {
  if (!buf || length < 14 || capacity < (uint64_t)length + 2) return -1;
  le_put16(buf + length - 4, epoch);
  return seal(buf, length - 2);
}

// Works in stages: magic, check word, minimum length for the type, then the body. Very short input
// or a null pointer fails before m is touched; a later failure leaves m zeroed or partly filled,
// so its fields count only after a return of 0.
int vorn_proto_decode(const uint8_t* d, size_t length, uint32_t expected_magic, VornMsg* m) {
  // Every length and offset below is computed in 64 bits, so no peer-chosen field
  // can wrap a bound.
  const uint64_t len = (uint64_t)length;
  if (!d || !m || len < 10) return -1;
  memset(m, 0, sizeof *m);
  if (le_get32(d) != expected_magic) return -1;
  m->type = le_get16(d + 4);
  m->session_id = le_get32(d + 6);
  if (len < 14) return -1;  // no room for a check word after the header
  const uint64_t check_at = len - 4;
  // The check word is always the last four bytes of the datagram, so its position follows from the
  // received length and not from any field inside.
  if (le_get32(d + check_at) != fnv1a32(d, (size_t)check_at)) return -1;

  // Each minimum counts the header, the fixed body and the check word, so once it is met the fixed
  // fields can be read without further tests. For INPUT, STATE_CHUNK, RB_SEAL_ROWS and the MODSET
  // types it covers only the part before the variable data, whose bounds are tested in their own
  // cases.
  uint64_t min_len;
  switch (m->type) {
    case VORN_MSG_HELLO: case VORN_MSG_READY: case VORN_MSG_BYE: case VORN_MSG_START:
    case VORN_MSG_MODSET: case VORN_MSG_MODSET_ACK: min_len = 18; break;
    case VORN_MSG_INPUT: case VORN_MSG_DELAY_SYNC: min_len = 22; break;
    case VORN_MSG_SIO_MULTI_XFER: case VORN_MSG_RB_FRAME_COMMIT: min_len = 24; break;
    case VORN_MSG_INPUT_CONFIRM: case VORN_MSG_STATE_ACK: case VORN_MSG_STATE_PROBE:
    case VORN_MSG_STATE_PROBE_REPLY: case VORN_MSG_STATE_PROBE_DONE: min_len = 26; break;
    case VORN_MSG_STATE_BEGIN: case VORN_MSG_STATE_CHUNK: min_len = 30; break;
    case VORN_MSG_RB_SYNC: case VORN_MSG_RB_SEAL_ROWS: min_len = 34; break;
    case VORN_MSG_RB_BASELINE: min_len = 40; break;
    case VORN_MSG_RB_POST: min_len = 32; break;
    case VORN_MSG_RB_RESOLVED: min_len = 20; break;
    default: return -1;
  }
  if (len < min_len) return -1;
  // In the two excluded types byte 10 belongs to the start tick or is the delay, so reading it as
  // a slot would give a false sender.
  if (m->type != VORN_MSG_START && m->type != VORN_MSG_DELAY_SYNC) m->sender_slot = d[10];

  switch (m->type) {
    case VORN_MSG_HELLO:
      m->hello_slot_count = d[11];
      m->hello_delay = d[12];
      m->hello_wire_version = d[13];
      return 0;
    case VORN_MSG_READY:
    case VORN_MSG_BYE:
      return 0;
    case VORN_MSG_START:
      m->start_tick = le_get32(d + 10);
      return 0;
    case VORN_MSG_INPUT: {
      uint8_t count = d[11];
      if (count < 1 || count > VORN_PROTO_MAX_RECORDS) return -1;
      m->input_count = count;
      m->epoch = le_get16(d + 12);
      m->ack_tick = le_get32(d + 14);
      uint64_t pos = 18;
      for (uint8_t i = 0; i < count; i++) {
        // The 6-byte record head must lie before the check word ahead of reading its length; the
        // data is tested separately once that length is known.
        if (pos + 6 > check_at) return -1;
        uint16_t rl = le_get16(d + pos + 4);
        // Protects the 32-byte data array of the record, which the datagram's own size does not
        // limit.
        if (rl > VORN_PROTO_MAX_RECORD_DATA) return -1;
        if (pos + 6 + rl > check_at) return -1;
        // The valid member is not set here and stays zero from the initial clear.
        VornInputRecord* r = &m->inputs[i];
        r->tick = le_get32(d + pos);
        r->length = rl;
        memcpy(r->data, d + pos + 6, rl);
        pos += 6 + (uint64_t)rl;
      }
      // Cannot wrap, because the loop keeps pos at or below check_at. A remainder of zero is a
      // plain INPUT, and ack_count then stays 0.
      uint64_t rest = check_at - pos;
      if (rest > 0) {
        uint8_t n = d[pos];
        if (n < 3 || n > VORN_PROTO_MAX_ACKS) return -1;
        // The vector must fill the remainder exactly: 3 acks need 13 bytes, and a longer or
        // shorter tail is rejected.
        if (rest != 1 + 4 * (uint64_t)n) return -1;
        m->ack_count = n;
        for (uint8_t i = 0; i < n; i++) m->acks[i] = le_get32(d + pos + 1 + 4 * (uint64_t)i);
      }
      return 0;
    }
    case VORN_MSG_DELAY_SYNC:
      m->delay = d[10];
      m->effective_tick = le_get32(d + 14);
      return 0;
    case VORN_MSG_INPUT_CONFIRM:
      m->epoch = le_get16(d + 11);
      m->confirm_tick = le_get32(d + 14);
      m->confirm_hash = le_get32(d + 18);
      return 0;
    case VORN_MSG_STATE_BEGIN:
      m->state_op = d[11];
      m->state_tag = d[12];
      m->transfer_id = le_get32(d + 14);
      m->state_size = le_get32(d + 18);
      m->state_digest = le_get32(d + 22);
      return 0;
    case VORN_MSG_STATE_CHUNK: {
      uint16_t cl = le_get16(d + 22);
      if (cl < 1 || cl > VORN_PROTO_MAX_CHUNK) return -1;
      // 30 is the 26 bytes before the data plus the check word. The offset is returned as
      // received, since decode keeps no record of the transfer it belongs to.
      if (len < 30 + (uint64_t)cl) return -1;
      m->transfer_id = le_get32(d + 14);
      m->chunk_offset = le_get32(d + 18);
      m->chunk_length = cl;
      memcpy(m->chunk_data, d + 26, cl);
      return 0;
    }
    case VORN_MSG_STATE_ACK:
      m->transfer_id = le_get32(d + 14);
      m->acked_bytes = le_get32(d + 18);
      return 0;
    case VORN_MSG_STATE_PROBE:
    case VORN_MSG_STATE_PROBE_REPLY:
    case VORN_MSG_STATE_PROBE_DONE:
      m->state_op = d[11];
      m->state_tag = d[12];
      // Byte 13 goes to a different member depending on the type, and for STATE_PROBE_DONE it is
      // ignored.
      if (m->type == VORN_MSG_STATE_PROBE) m->probe_mask = d[13];
      if (m->type == VORN_MSG_STATE_PROBE_REPLY) m->probe_has = d[13];
      m->state_size = le_get32(d + 14);
      m->state_digest = le_get32(d + 18);
      return 0;
    case VORN_MSG_SIO_MULTI_XFER:
      m->sio_a = d[11];
      m->sio_b = le_get32(d + 12);
      m->sio_c = le_get16(d + 16);
      m->sio_d = le_get16(d + 18);
      return 0;
    case VORN_MSG_RB_SYNC:
      m->sync_e = d[11];
      m->sync_kind = d[12];
      m->sync_flag = d[13];
      m->sync_a = le_get32(d + 14);
      m->sync_b = le_get32(d + 18);
      m->sync_c = le_get32(d + 22);
      m->sync_d = le_get32(d + 26);
      return read_rb_trailer(d, 30, check_at, m) ? 0 : -1;
    case VORN_MSG_RB_SEAL_ROWS: {
      // Reads bytes 12 and 13 together; the encoder writes the count into 12 and leaves 13 zero,
      // which gives the same value.
      uint16_t rows = le_get16(d + 12);
      if (rows > VORN_PROTO_MAX_SEAL_ROWS) return -1;
      uint64_t body_end = 30 + (uint64_t)VORN_PROTO_SEAL_ROW_BYTES * rows;
      if (len < body_end + 4) return -1;
      m->seal_d = d[11];
      m->seal_row_count = rows;
      m->seal_a = le_get32(d + 14);
      m->seal_b = le_get32(d + 18);
      m->seal_c = le_get32(d + 22);
      m->seal_first_row = le_get32(d + 26);
      // Rows are spread back to a stride of 10. The tenth byte keeps its zero from the initial
      // clear, so seal_rows can be passed to the encoder again as packed rows.
      for (uint16_t i = 0; i < rows; i++)
        memcpy(m->seal_rows[i], d + 30 + (uint64_t)VORN_PROTO_SEAL_ROW_BYTES * i, VORN_PROTO_SEAL_ROW_BYTES);
      // The trailer position moves with the rows: with 2 rows the body ends at 48, so the check
      // word must be at 48 or 50.
      return read_rb_trailer(d, body_end, check_at, m) ? 0 : -1;
    }
    case VORN_MSG_RB_BASELINE:
      m->baseline_a = le_get32(d + 12);
      m->baseline_b = le_get32(d + 16);
      for (int i = 0; i < 4; i++) m->baseline_digest[i] = le_get32(d + 20 + 4 * i);
      return read_rb_trailer(d, 36, check_at, m) ? 0 : -1;
    case VORN_MSG_RB_POST:
      m->post_flag = d[11];
      m->post_a = le_get32(d + 12);
      m->post_b = le_get32(d + 16);
      m->post_c = le_get32(d + 20);
      m->post_d = le_get32(d + 24);
      return read_rb_trailer(d, 28, check_at, m) ? 0 : -1;
    case VORN_MSG_RB_FRAME_COMMIT:
      m->commit_tick = le_get32(d + 12);
      m->commit_value = le_get32(d + 16);
      return read_rb_trailer(d, 20, check_at, m) ? 0 : -1;
    case VORN_MSG_RB_RESOLVED:
      m->resolved_tick = le_get32(d + 12);
      return read_rb_trailer(d, 16, check_at, m) ? 0 : -1;
    case VORN_MSG_MODSET:
    case VORN_MSG_MODSET_ACK: {
      bool ack = m->type == VORN_MSG_MODSET_ACK;
      uint16_t tl = le_get16(d + 12);
      // The limits equal the sizes of the two text arrays, so the longest accepted text, 95 or
      // 1023 bytes, still leaves room for the terminator added below.
      if (tl >= (ack ? 96 : 1024)) return -1;
      // The claimed length must end at or before the check word, or the copy would take in bytes
      // that are not text.
      if (14 + (uint64_t)tl > check_at) return -1;
      if (ack) {
        m->modset_ack_status = d[11];
        m->modset_ack_length = tl;
        memcpy(m->modset_ack_text, d + 14, tl);
        m->modset_ack_text[tl] = 0;
      } else {
        m->modset_length = tl;
        memcpy(m->modset_text, d + 14, tl);
        m->modset_text[tl] = 0;
      }
      return 0;
    }
    default:
      return -1;
  }
}

// Returns a string literal, so the caller must not free or modify it. It is separate from the wire
// version number sent in HELLO.
const char* vorn_version_string(void) { return "0.1.0"; }

}  // extern "C"
