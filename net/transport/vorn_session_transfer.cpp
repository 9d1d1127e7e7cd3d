// Session state transfer: the probe (host and receiver sides), the sender with
// its window (fixed over UDP, adaptive over ICE) and go-back-N rewinds, the
// receivers with their chunk bitmaps and acknowledgements, taking and finishing
// transfers, dropping a peer, hard resynchronisation and input priming.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/vorn_session_internal.h"

namespace {

// Periods in milliseconds, each compared through elapsed() with the stamp of the last send or log
// line. The two BEGIN periods apply while some receiver has acknowledged nothing yet.
constexpr uint64_t kProbeResendMs = 8;
constexpr uint64_t kYesRepeatMs = 50;
constexpr uint64_t kBeginResendUdpMs = 40;
constexpr uint64_t kBeginResendIceMs = 80;
constexpr uint64_t kUdpAckMs = 4;
constexpr uint64_t kFinishedAckMs = 20;
constexpr uint64_t kProgressLogMs = 500;
// A window is the number of bytes sent beyond the lowest acknowledged count, and a chunk figure
// caps what one call of drive_sender sends. The UDP values stay as set for a whole transfer. The
// ICE minimums bind only when a transfer opens: losses can take the window down to 8192 bytes and
// 4 chunks.
constexpr uint32_t kUdpCwnd = 262144;
constexpr uint32_t kUdpChunks = 128;
constexpr uint32_t kUdpTimeoutMs = 40;
constexpr uint32_t kIceCwndMin = 32768;
constexpr uint32_t kIceCwndMax = 262144;
constexpr uint32_t kIceChunksMin = 16;
constexpr uint32_t kIceChunksMax = 64;
constexpr uint32_t kIceTimeoutMs = 80;
constexpr uint32_t kIceTimeoutMax = 180;
constexpr uint32_t kIceTimeoutFloor = 40;
constexpr uint32_t kIceCwndStep = 8192;
constexpr uint32_t kIceChunkStep = 2;
// Layout of transfer ids: a guest's id has bit 30 set, its slot in bits 24 to 29 and a 24-bit
// counter below. Other ids are compared in their low 30 bits.
constexpr uint32_t kIdMaskGuest = 0xFFFFFFu;
constexpr uint32_t kIdMaskHost = 0x3FFFFFFFu;
constexpr uint32_t kIdGuestBit = 0x40000000u;

// Zero in a stamp field means "never", so a clock reading of 0 is stored as 1.
uint64_t stamp(uint64_t now) { return now ? now : 1; }

// A stamp of 0 counts as elapsed, so a first send is never delayed. So does a clock that reads
// earlier than the stamp.
bool elapsed(uint64_t last, uint64_t now, uint64_t period) {
  return last == 0 || now < last || now - last >= period;
}

bool over_ice(const VornSession* s) {
  return s->transport.kind == VORN_TRANSPORT_ICE || s->transport.kind == VORN_TRANSPORT_ICE_HUB;
}

// Accepts 0 to 4 and 6. The probe and the ordinary host transfer both refuse 5 and anything above
// 6 by this test.
bool op_is_host_op(uint8_t op) { return op <= 4 || op == 6; }

// A complete blob still counts until the owner finishes it, since only free_incoming clears
// active. The stall therefore lasts through the loading of the state, not just its travel.
bool any_incoming_active(const VornSession* s) {
  for (const VornStateIncoming& in : s->xfer.in)
    if (in.active) return true;
  return false;
}

// A blob to observers (side) does not count: play goes on while it travels.
bool side_active(const VornSession* s) { return s->xfer.out.active && s->xfer.out.side; }

bool any_transfer_active(const VornSession* s) {
  return (s->xfer.out.active && !s->xfer.out.side) || any_incoming_active(s);
}

// A probe of size 0 asks its question without stopping play.
bool probe_holds_input(const VornSession* s) { return s->xfer.probe.active && s->xfer.probe.size != 0; }

// Sets the transfer flag while any transfer or a probe of nonzero size is active.
void state_recompute_stall(VornSession* s) {
  // Must run after any change to a transfer or probe that may end the stall. The starts of
  // transfers set the flag to 1 directly instead.
  s->transfer_flag = (any_transfer_active(s) || probe_holds_input(s)) ? 1u : 0u;
}

// A message of the transfer family is taken from a slot below 8 other than our
// own echo, from the rollback peer slot alone while one is set, and on a guest
// from the host alone: no guest may make another load, store or resync.
bool sender_acceptable(const VornSession* s, uint32_t slot) {
  // The slot is range-checked first because the handlers use it as an array index and as a shift
  // count.
  if (slot >= VORN_SESSION_MAX_SLOTS || slot == s->wire_slot) return false;
  if (s->rb_peer_slot >= 0 && slot != (uint32_t)s->rb_peer_slot) return false;
  if (!s->is_host && slot != 0) return false;
  // The host takes blobs, acknowledgements and replies from the guests of the
  // match only.
  if (s->is_host && !session_slot_expected(s, slot)) return false;
  return true;
}

// Returns a mask of slots, and 0 when nobody qualifies, which callers treat as failure. With four
// slots, local slot 0, no rollback peer and all others expected, the mask is binary 1110, or 14.
// With rollback peer 2 set it is 4 alone.
uint32_t state_default_receivers(const VornSession* s, uint8_t op) {
  if (op == VORN_STATE_OP_GUEST) return 1u;
  if (s->rb_peer_slot < 0) {
    uint32_t mask = 0;
    for (uint32_t slot = 0; slot < s->cfg.slot_count && slot < VORN_SESSION_MAX_SLOTS; slot++)
      if (slot != s->cfg.local_slot && session_slot_expected(s, slot)) mask |= 1u << slot;
    return mask;
  }
  const uint32_t peer = (uint32_t)s->rb_peer_slot;
  if (peer < VORN_SESSION_MAX_SLOTS && peer != s->cfg.local_slot && session_slot_expected(s, peer)) return 1u << peer;
  return 0;
}

// ---- Probe ----------------------------------------------------------------

void state_probe_clear(VornSession* s) {
  // The fin_ fields are left alone on purpose: on_probe_reply needs them to answer a late yes
  // after the host's probe has ended. The transfer flag is not updated here, so callers see to
  // that.
  VornStateProbe& p = s->xfer.probe;
  p.active = p.host_side = p.reply_pending = p.answer = p.yes_repeating = 0;
  p.probed = p.replied = p.have = 0;
  p.op = p.tag = 0;
  p.size = p.digest = 0;
  p.last_send_ms = 0;
}

// The replied mask travels with each probe, so guests that have already been heard can ignore the
// repeats meant for the others.
void send_probe(VornSession* s) {
  VornStateProbe& p = s->xfer.probe;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  send_raw(s, buf,
           vorn_proto_encode_state_probe_ex(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, p.op,
                                            p.tag, p.size, p.digest, (uint8_t)(p.replied & 0xFFu)));
  p.last_send_ms = stamp(session_now(s));
}

// Takes its fields from the probe record, so it must run before that record is cleared. The stamp
// is the one the host uses for its probes; a record is either host side or guest side, so the two
// uses never meet.
void send_probe_reply(VornSession* s, int has) {
  VornStateProbe& p = s->xfer.probe;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  send_raw(s, buf,
           vorn_proto_encode_state_probe_reply(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, p.op,
                                               p.tag, has, p.size, p.digest));
  p.last_send_ms = stamp(session_now(s));
}

void send_probe_done(VornSession* s, uint8_t op, uint8_t tag, uint32_t size, uint32_t digest) {
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  send_raw(s, buf,
           vorn_proto_encode_state_probe_done(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, op, tag,
                                              size, digest));
}

// An empty probed mask counts as fully answered. That lets a host go on when the last probed peer
// has been dropped.
bool probe_all_replied(const VornStateProbe& p) { return (p.replied & p.probed) == p.probed; }

// Probes carry no id, so these four fields together tell one from another. A reply or DONE left
// over from a probe with other values is ignored.
bool probe_matches(const VornStateProbe& p, const VornMsg* m) {
  return p.op == m->state_op && p.tag == m->state_tag && p.size == m->state_size && p.digest == m->state_digest;
}

void on_probe(VornSession* s, const VornMsg* m, uint32_t slot) {
  (void)slot;
  if (s->is_host) return;
  // Our bit in the mask means the host already has our reply to this probe.
  if (s->wire_slot < VORN_SESSION_MAX_SLOTS && ((m->probe_mask >> s->wire_slot) & 1u)) return;
  if (any_transfer_active(s)) return;
  VornStateProbe& p = s->xfer.probe;
  // Only a matching probe that has already been answered falls through to the resend below. A
  // different one replaces the record, and an unanswered repeat rewrites it with the same values,
  // so the owner still sees one pending question.
  if (!p.active || p.host_side || p.reply_pending || !probe_matches(p, m)) {
    state_probe_clear(s);
    p.active = 1;
    p.reply_pending = 1;
    p.op = m->state_op;
    p.tag = m->state_tag;
    p.size = m->state_size;
    p.digest = m->state_digest;
    state_recompute_stall(s);
    return;
  }
  // Answered already: the host missed the reply.
  send_probe_reply(s, p.answer);
}

void on_probe_reply(VornSession* s, const VornMsg* m, uint32_t slot) {
  VornStateProbe& p = s->xfer.probe;
  if (slot >= VORN_SESSION_MAX_SLOTS) return;
  if (p.active && p.host_side) {
    // Replies from slots outside the probed mask, dropped peers included, must not count towards
    // completion.
    if (!probe_matches(p, m) || !((p.probed >> slot) & 1u)) return;
    p.replied |= 1u << slot;
    // The latest reply wins: a no clears an earlier yes from the same slot.
    if (m->probe_has) p.have |= 1u << slot;
    else p.have &= ~(1u << slot);
    return;
  }
  // A yes that arrives after the host finished: its DONE was lost.
  if (!p.active && p.fin_valid && m->probe_has && p.fin_op == m->state_op && p.fin_tag == m->state_tag &&
      p.fin_size == m->state_size && p.fin_digest == m->state_digest)
    send_probe_done(s, p.fin_op, p.fin_tag, p.fin_size, p.fin_digest);
}

// Ends the guest's repeated yes and the input hold that goes with it.
void on_probe_done(VornSession* s, const VornMsg* m) {
  VornStateProbe& p = s->xfer.probe;
  if (!p.active || p.host_side || !probe_matches(p, m)) return;
  state_probe_clear(s);
  state_recompute_stall(s);
}

// ---- Sender ---------------------------------------------------------------

void free_outgoing(VornSession* s) {
  VornStateOutgoing& o = s->xfer.out;
  free(o.blob);
  memset(&o, 0, sizeof o);
  if (s->current_taken == VORN_STATE_TAKEN_OUTGOING) s->current_taken = VORN_STATE_NO_TRANSFER;
}

void send_begin(VornSession* s) {
  VornStateOutgoing& o = s->xfer.out;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  send_raw_to(s, o.side ? o.receivers : 0, buf,
           vorn_proto_encode_state_begin(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, o.op, o.tag,
                                         o.id, o.size, o.digest));
  o.last_begin_ms = stamp(session_now(s));
}

void send_chunk(VornSession* s, uint32_t offset, uint32_t length) {
  VornStateOutgoing& o = s->xfer.out;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  send_raw_to(s, o.side ? o.receivers : 0, buf,
           vorn_proto_encode_state_chunk(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, o.id, offset,
                                         o.blob + offset, (uint16_t)length));
}

// The least acknowledged count over the receivers; the size with none left.
uint32_t tx_low(const VornStateOutgoing& o) {
  // The slowest receiver decides: with 2240 and 1120 bytes acknowledged by two slots, the result
  // is 1120.
  uint32_t low = o.size;
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++)
    if (((o.receivers >> slot) & 1u) && o.acked[slot] < low) low = o.acked[slot];
  return low;
}

uint32_t state_tx_done_mask(const VornStateOutgoing& o) {
  uint32_t mask = 0;
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++)
    if (((o.receivers >> slot) & 1u) && o.acked[slot] >= o.size) mask |= 1u << slot;
  return mask;
}

int popcount8(uint32_t m) {
  int n = 0;
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++) n += (m >> slot) & 1u;
  return n;
}

void log_progress(VornSession* s, uint32_t low, uint64_t now);

// Called after each event that can complete a transfer: a drive, an acknowledgement, or the loss
// of a receiver. With no receivers left both masks are 0 and the transfer counts as complete. For
// an observer blob the record is wiped here, so callers must not use its fields afterwards.
void state_tx_mark_ready_if_complete(VornSession* s) {
  VornStateOutgoing& o = s->xfer.out;
  if (!o.active || o.done || state_tx_done_mask(o) != o.receivers) return;
  log_progress(s, o.size, session_now(s));
  // The record stays active with its blob, because the sending owner takes and finishes it just as
  // a receiver does.
  o.done = 1;
  if (over_ice(s)) {
    // The next ICE transfer opens with the best window that got through, instead of growing again
    // from the minimum.
    if (s->xfer.ice_good_cwnd < o.cwnd) s->xfer.ice_good_cwnd = o.cwnd;
    if (s->xfer.ice_good_chunks < o.chunks) s->xfer.ice_good_chunks = o.chunks;
  }
  // Nobody takes a blob sent to observers: it ends here.
  if (o.side) free_outgoing(s);
}

void log_progress(VornSession* s, uint32_t low, uint64_t now) {
  VornStateOutgoing& o = s->xfer.out;
  // One line when the transfer starts moving, then at most one per 500 ms,
  // and the line that shows it fully acknowledged.
  const bool changed = !o.logged_once || low != o.logged_acked;
  const bool finished = low >= o.size && low != o.logged_acked;
  // The last test does not ask for a change, so a transfer that makes no progress still logs every
  // 500 ms.
  if (!(finished || (changed && !o.logged_once) || elapsed(o.last_log_ms, now, kProgressLogMs))) return;
  // Without elapsed time both this and the rate are 0, which avoids a division by zero.
  const uint64_t ms = now > o.start_ms ? now - o.start_ms : 0;
  // The product is taken in 64 bits, as 32 would overflow above 4,294,967 bytes. For example,
  // 1,048,576 bytes in 500 ms give 2048 KiB/s.
  const uint32_t rate = ms ? (uint32_t)((uint64_t)low * 1000u / ms / 1024u) : 0;
  char extra[64] = "";
  const int receivers = popcount8(o.receivers);
  if (receivers > 1)
    snprintf(extra, sizeof extra, " rcv_done=%d/%d mask=0x%02x", popcount8(state_tx_done_mask(o)), receivers,
             (unsigned)o.receivers);
  fprintf(stderr, "vorn_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n", o.id,
          (unsigned)o.op, low, o.size, rate, o.cwnd, o.chunks, o.timeout_ms, over_ice(s) ? " (ice)" : "", extra);
  o.last_log_ms = stamp(now);
  o.logged_acked = low;
  o.logged_once = 1;
}

// Incoming records with progress the sender has not been told of yet get their
// acknowledgement here once the UDP pacing allows, so that a window that ends
// between two acknowledgements does not wait for the rewind timeout.
void flush_trailing_acks(VornSession* s);

// One pass repeats BEGIN if needed, rewinds for receivers that timed out, then sends what the
// window allows. It does nothing once the transfer is done. Timeouts are noticed only here, so it
// has to be called regularly even when no messages arrive.
void drive_sender(VornSession* s) {
  VornStateOutgoing& o = s->xfer.out;
  if (!o.active || o.done || !o.blob) return;
  const uint64_t now = session_now(s);
  const bool ice = over_ice(s);
  bool zero = false;
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++)
    if (((o.receivers >> slot) & 1u) && o.acked[slot] == 0) zero = true;
  // Chunks do not wait for an answer to BEGIN, but a receiver that missed it drops them. Hence it
  // is repeated until every receiver has acknowledged some bytes.
  if (zero && elapsed(o.last_begin_ms, now, ice ? kBeginResendIceMs : kBeginResendUdpMs)) send_begin(s);
  const uint32_t low = tx_low(o);
  if (low < o.size) {
    bool loss = false;
    for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++) {
      if (!((o.receivers >> slot) & 1u) || o.acked[slot] >= o.size) continue;
      // Before a receiver's first progress, its timeout runs from the start of the transfer.
      const uint64_t since = o.progress_ms[slot] ? o.progress_ms[slot] : o.start_ms;
      if (now < since || now - since < o.timeout_ms) continue;
      bool moved = false;
      // Go-back-N: sending resumes at the first byte this receiver lacks, and everything after it
      // goes out again. With several receivers timed out, the cursor ends at the lowest of their
      // counts.
      if (o.acked[slot] < o.cursor) {
        o.cursor = o.acked[slot];
        moved = true;
      }
      // Restarting the timer here limits a silent receiver to one rewind per timeout. Otherwise
      // each call would rewind again before the resent chunks could be acknowledged.
      o.progress_ms[slot] = stamp(now);
      // A flag, not a count, so the window is halved once per pass however many receivers timed
      // out.
      if (moved || o.acked[slot] == low) loss = true;
    }
    if (loss && ice) {
      // Halving stops at 8192 bytes and 4 chunks. From 32768 bytes, 16 chunks and 80 ms, a first
      // loss gives 16384, 8 and 100, a second 8192, 4 and 120; after that only the timeout grows,
      // up to 180 ms.
      o.cwnd = o.cwnd < 16385 ? 8192 : o.cwnd / 2;
      o.chunks = o.chunks < 9 ? 4 : o.chunks / 2;
      o.timeout_ms = o.timeout_ms + 20 > kIceTimeoutMax ? kIceTimeoutMax : o.timeout_ms + 20;
      // The remembered values fall with a loss, so the next transfer does not open with a window
      // that has just failed.
      if (s->xfer.ice_good_cwnd > o.cwnd) s->xfer.ice_good_cwnd = o.cwnd;
      if (s->xfer.ice_good_chunks > o.chunks) s->xfer.ice_good_chunks = o.chunks;
    }
    // Acknowledgements that arrive after a rewind can pass the cursor. Bytes below low are held by
    // every receiver and need no resend.
    if (o.cursor < low) o.cursor = low;
    // Added in 64 bits so that the sum cannot wrap for a large blob.
    const uint64_t lim64 = (uint64_t)low + o.cwnd;
    const uint32_t limit = lim64 < o.size ? (uint32_t)lim64 : o.size;
    // The window is tested at the start of a chunk, so the last one may run past the limit by less
    // than a chunk. Over UDP with 1,120-byte chunks, one call sends at most 128 of them, or
    // 143,360 bytes, and the rest of a 262,144-byte window waits for the next call.
    for (uint32_t sent = 0; o.cursor < limit && sent < o.chunks; sent++) {
      const uint32_t rest = o.size - o.cursor;
      const uint32_t len = rest < VORN_STATE_CHUNK_BYTES ? rest : VORN_STATE_CHUNK_BYTES;
      send_chunk(s, o.cursor, len);
      o.cursor += len;
      // Stays set through later rewinds. on_ack relies on it to tell a discarded blob from an
      // early acknowledgement of 0.
      if (o.cursor >= o.size) o.sent_all = 1;
    }
  }
  log_progress(s, low, now);
  state_tx_mark_ready_if_complete(s);
}

void on_ack(VornSession* s, const VornMsg* m, uint32_t slot) {
  VornStateOutgoing& o = s->xfer.out;
  // The id check keeps acknowledgements of an earlier transfer from counting towards this one.
  if (!o.active || slot >= VORN_SESSION_MAX_SLOTS || !((o.receivers >> slot) & 1u) || m->transfer_id != o.id) return;
  // A receiver whose whole blob failed its digest throws it away and
  // acknowledges nothing again. Once the last chunk has gone out, an
  // acknowledgement of 0 after progress means just that (an old one overtaken
  // on the way costs one resend at worst), so the transfer starts over for that
  // receiver rather than waiting for ever on bytes it no longer holds.
  if (m->acked_bytes == 0 && o.sent_all && o.acked[slot] > 0 && o.acked[slot] < o.size && !o.done) {
    // Setting the count to 0 also makes drive_sender repeat BEGIN, and it stops duplicates of the
    // same zero acknowledgement from restarting again, since the test above needs a count above 0.
    o.acked[slot] = 0;
    o.progress_ms[slot] = stamp(session_now(s));
    o.cursor = 0;
    fprintf(stderr, "vorn_state: xfer_id=%u slot %u discarded the blob (digest mismatch) -- sending it again\n", o.id,
            (unsigned)slot);
    return;
  }
  // Clamped so that a count beyond the blob cannot exceed the size.
  const uint32_t got = m->acked_bytes < o.size ? m->acked_bytes : o.size;
  // Counts only move forward here, so reordered or repeated acknowledgements change nothing and do
  // not refresh the timeout.
  if (got > o.acked[slot]) {
    const uint32_t before = tx_low(o);
    o.acked[slot] = got;
    o.progress_ms[slot] = stamp(session_now(s));
    // The ICE window grows only when the slowest receiver advances. Each such step adds 8192 bytes
    // and 2 chunks and takes 5 ms off the timeout, so 32768, 16 and 80 become 40960, 18 and 75.
    if (tx_low(o) > before && over_ice(s)) {
      o.cwnd = o.cwnd + kIceCwndStep > kIceCwndMax ? kIceCwndMax : o.cwnd + kIceCwndStep;
      o.chunks = o.chunks + kIceChunkStep > kIceChunksMax ? kIceChunksMax : o.chunks + kIceChunkStep;
      if (o.timeout_ms > kIceTimeoutFloor) {
        // Values from 41 to 44 go straight to 40, so the subtraction cannot pass the floor.
        o.timeout_ms = o.timeout_ms < kIceTimeoutFloor + 5 ? kIceTimeoutFloor : o.timeout_ms - 5;
      }
    }
  }
  state_tx_mark_ready_if_complete(s);
}

// ---- Receiver -------------------------------------------------------------

void free_incoming(VornSession* s, uint32_t slot) {
  VornStateIncoming& in = s->xfer.in[slot];
  if (in.active && in.complete && s->xfer.last_begin[slot].id == in.id) s->xfer.last_begin[slot].finished = 1;
  free(in.buf);
  memset(&in, 0, sizeof in);
  if (s->current_taken == (int32_t)slot) s->current_taken = VORN_STATE_NO_TRANSFER;
}

// Takes the id and count as arguments because it also answers for transfers whose record no longer
// exists.
void state_send_ack_raw(VornSession* s, uint32_t id, uint32_t bytes) {
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  send_raw(s, buf,
           vorn_proto_encode_state_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, id, bytes));
}

// Remembers the count it sent, so that flush_trailing_acks can tell whether the sender knows the
// latest progress.
void state_rx_send_ack(VornSession* s, uint32_t slot) {
  VornStateIncoming& in = s->xfer.in[slot];
  state_send_ack_raw(s, in.id, in.contiguous);
  in.last_ack_ms = stamp(session_now(s));
  in.acked_sent = in.contiguous;
}

bool chunk_bit(const VornStateIncoming& in, uint32_t index) {
  return index < VORN_STATE_BITMAP_CHUNKS && ((in.bitmap[index >> 3] >> (index & 7)) & 1u);
}

// The contiguous count is always a multiple of the chunk size or the whole blob size, which also
// keeps a rewound sender on cell boundaries. For 3000 bytes with cells 0 and 2 stored it stops at
// 1120; when cell 1 arrives it moves to 2240 and then to 3000.
void state_rx_advance_contiguity(VornStateIncoming& in) {
  while (in.contiguous < in.size) {
    const uint32_t index = in.contiguous / VORN_STATE_CHUNK_BYTES;
    if (!chunk_bit(in, index)) break;
    const uint64_t end = (uint64_t)(index + 1) * VORN_STATE_CHUNK_BYTES;
    in.contiguous = end < in.size ? (uint32_t)end : in.size;
  }
}

void state_rx_mark_ready_if_complete(VornSession* s, uint32_t slot) {
  VornStateIncoming& in = s->xfer.in[slot];
  if (in.complete || in.contiguous < in.size) return;
  if (vorn_proto_checksum(in.buf, in.size) == in.digest) {
    // Only this mark makes the blob available for taking. From here on its buffer is no longer
    // written.
    in.complete = 1;
    return;
  }
  // The blob does not match its announced digest: start over from nothing.
  in.contiguous = 0;
  memset(in.bitmap, 0, sizeof in.bitmap);
  // The record keeps its id and buffer, so the sender can refill it. This zero, coming after
  // higher counts, is what its on_ack reads as a request to start over.
  state_rx_send_ack(s, slot);
}

// Transfer ids are serial numbers: guest ids compare in their low 24 bits.
bool serial_newer(uint32_t last, uint32_t id) {
  const uint32_t mask = ((last & kIdGuestBit) && (id & kIdGuestBit)) ? kIdMaskGuest : kIdMaskHost;
  const uint32_t diff = (id - last) & mask;
  if (diff == 0) return false;
  return diff <= mask / 2;
}

void on_begin(VornSession* s, const VornMsg* m, uint32_t slot) {
  const uint8_t op = m->state_op;
  // A state to resume from is an observer's alone; a player must not pause for it.
  if (op == VORN_STATE_OP_CATCHUP && !s->observer) return;
  // Direction is fixed by the op: the host takes only the guest op, and guests take only the
  // others.
  if (op == VORN_STATE_OP_GUEST) {
    if (!s->is_host || slot == 0) return;
  } else if (s->is_host) {
    return;
  }
  // The announced size is judged before anything is allocated.
  if (m->state_size == 0 || m->state_size > VORN_STATE_MAX_BLOB || m->transfer_id == 0) return;
  VornStateLastBegin& last = s->xfer.last_begin[slot];
  VornStateIncoming& in = s->xfer.in[slot];
  if (last.id != 0) {
    // A repeated BEGIN is answered and never restarts anything. The sender hears the full size if
    // the blob was finished, the current count if it is still arriving, and 0 if it was dropped
    // before completion. The same id with other values is ignored.
    if (m->transfer_id == last.id) {
      if (last.size == m->state_size && last.digest == m->state_digest && last.op == op && last.tag == m->state_tag) {
        if (last.finished) state_send_ack_raw(s, last.id, last.size);
        else if (in.active && in.id == last.id) state_rx_send_ack(s, slot);
        else state_send_ack_raw(s, last.id, 0);
      }
      return;
    }
    // A BEGIN delayed on the way must not replace a newer transfer.
    if (!serial_newer(last.id, m->transfer_id)) return;
  }
  // A new transfer from this slot. While the owner holds the data of this
  // slot's transfer (taken, not yet finished), that transfer stays: the owner
  // may be reading it right now. The sender repeats its BEGIN until it is
  // acknowledged, so the new transfer starts once the owner has finished.
  if (s->current_taken == (int32_t)slot && in.active) return;
  VornStateProbe& p = s->xfer.probe;
  // On a guest the transfer is what follows a no, so it ends the probe. A host drops its probe
  // only if this slot was the only one asked; with others probed it goes on.
  if (p.active && (!p.host_side || p.probed == (1u << slot))) state_probe_clear(s);
  VornStateOutgoing& o = s->xfer.out;
  // Abandoning our own transfer to this slot, unless the owner holds it.
  if (o.active && o.receivers == (1u << slot) && s->current_taken != VORN_STATE_TAKEN_OUTGOING) free_outgoing(s);
  free_incoming(s, slot);
  // The last_begin record is written only after this succeeds. If it fails, the sender's next
  // BEGIN still looks new and the allocation is tried again.
  in.buf = static_cast<uint8_t*>(calloc(1, m->state_size));
  if (!in.buf) {
    state_recompute_stall(s);
    return;
  }
  in.active = 1;
  in.op = op;
  in.tag = m->state_tag;
  in.id = m->transfer_id;
  in.size = m->state_size;
  in.digest = m->state_digest;
  last.id = m->transfer_id;
  last.size = m->state_size;
  last.digest = m->state_digest;
  last.op = op;
  last.tag = m->state_tag;
  last.finished = 0;
  last.finished_ack_ms = 0;
  s->transfer_flag = 1;
  in.start_ms = stamp(session_now(s));
  // This carries 0 bytes, which the sender does not count as progress, so its BEGIN repeats stop
  // only once a chunk has been acknowledged.
  state_rx_send_ack(s, slot);
}

void on_chunk(VornSession* s, const VornMsg* m, uint32_t slot) {
  VornStateIncoming& in = s->xfer.in[slot];
  const uint64_t now = session_now(s);
  // A late chunk of a finished transfer suggests that the final acknowledgement was lost, so it is
  // sent again, at most once per 20 ms. Chunks of other unknown transfers get no answer.
  if (!in.active || in.id != m->transfer_id) {
    VornStateLastBegin& last = s->xfer.last_begin[slot];
    if (last.id != 0 && last.id == m->transfer_id && last.finished &&
        elapsed(last.finished_ack_ms, now, kFinishedAckMs)) {
      state_send_ack_raw(s, last.id, last.size);
      last.finished_ack_ms = stamp(now);
    }
    return;
  }
  const uint32_t len = m->chunk_length;
  // Must come before the copy below, which trusts offset and length. The sum is taken in 64 bits
  // so that a large offset cannot wrap past the size test.
  if (len == 0 || len > VORN_PROTO_MAX_CHUNK || (uint64_t)m->chunk_offset + len > in.size) return;
  // After completion the buffer is left untouched, since the owner may be reading it.
  if (!in.complete) {
    memcpy(in.buf + m->chunk_offset, m->chunk_data, len);
    // A chunk counts towards the contiguous run only when it covers its whole
    // 1,120-byte cell (or the end of the blob); odd offsets are stored only.
    const uint32_t index = m->chunk_offset / VORN_STATE_CHUNK_BYTES;
    const uint64_t cell_end = (uint64_t)(index + 1) * VORN_STATE_CHUNK_BYTES;
    // The last cell may be short: in a blob of 3000 bytes the chunk at offset 2240 counts when it
    // is 760 bytes long.
    const uint64_t want = cell_end < in.size ? cell_end : in.size;
    if (m->chunk_offset % VORN_STATE_CHUNK_BYTES == 0 && (uint64_t)m->chunk_offset + len == want &&
        index < VORN_STATE_BITMAP_CHUNKS)
      in.bitmap[index >> 3] |= (uint8_t)(1u << (index & 7));
    state_rx_advance_contiguity(in);
  }
  // The whole blob is checked against its digest before it is acknowledged:
  // an acknowledgement of the whole size ends the sender's transfer, so one
  // sent for a blob that then fails would leave this side waiting for ever.
  if (in.contiguous >= in.size) {
    if (!in.complete) state_rx_mark_ready_if_complete(s, slot);  // a mismatch acknowledges 0 itself
    if (in.complete) state_rx_send_ack(s, slot);
    return;
  }
  // Over ICE each accepted chunk is acknowledged. Over UDP at most one acknowledgement goes out
  // per 4 ms, and flush_trailing_acks sends whatever count is left over.
  if (over_ice(s) || elapsed(in.last_ack_ms, now, kUdpAckMs)) state_rx_send_ack(s, slot);
}

void flush_trailing_acks(VornSession* s) {
  const uint64_t now = session_now(s);
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++) {
    VornStateIncoming& in = s->xfer.in[slot];
    // Complete blobs are left out because on_chunk acknowledges them itself, at once and again for
    // every repeated chunk.
    if (in.active && !in.complete && in.contiguous != in.acked_sent && elapsed(in.last_ack_ms, now, kUdpAckMs))
      state_rx_send_ack(s, slot);
  }
}

// ---- Taking ---------------------------------------------------------------

// The outgoing transfer when done, else the first complete incoming one.
// A catch-up state is left to vorn_session_state_take_ready_op (the observer's
// rollback driver takes it).
int32_t state_pick_ready(const VornSession* s) {
  if (s->xfer.out.active && s->xfer.out.done) return VORN_STATE_TAKEN_OUTGOING;
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++)
    if (s->xfer.in[slot].active && s->xfer.in[slot].complete && s->xfer.in[slot].op != VORN_STATE_OP_CATCHUP)
      return (int32_t)slot;
  return VORN_STATE_NO_TRANSFER;
}

// Guards against a taken mark whose record has since been freed or is not complete.
bool taken_is_live(const VornSession* s, int32_t t) {
  if (t == VORN_STATE_TAKEN_OUTGOING) return s->xfer.out.active && s->xfer.out.done;
  if (t >= 0 && t < VORN_SESSION_MAX_SLOTS) return s->xfer.in[t].active && s->xfer.in[t].complete;
  return false;
}

void free_taken(VornSession* s, int32_t t) {
  if (t == VORN_STATE_TAKEN_OUTGOING) free_outgoing(s);
  else if (t >= 0 && t < VORN_SESSION_MAX_SLOTS) free_incoming(s, (uint32_t)t);
}

void finish_tail(VornSession* s, int hard) {
  // Cleared here as well as in the free functions, because the finished slot need not be the one
  // that was taken.
  s->current_taken = VORN_STATE_NO_TRANSFER;
  if (hard) vorn_session_hard_resync(s);
  state_recompute_stall(s);
}

}  // namespace

// ---- Entry points of the pump and the dispatcher ---------------------------

int session_transfer_active(const VornSession* s) { return any_transfer_active(s) || probe_holds_input(s); }
// Unlike session_transfer_active, this counts a blob on its way to observers and leaves out
// probes.
int session_transfer_receiving(const VornSession* s) { return any_transfer_active(s) || side_active(s); }
int state_probe_active(const VornSession* s) { return s->xfer.probe.active; }

// Covers only blobs still travelling, observer blobs included. One that is complete and waits for
// the owner is not pending.
int state_transfer_pending(const VornSession* s) {
  if (s->xfer.out.active && !s->xfer.out.done) return 1;
  for (const VornStateIncoming& in : s->xfer.in)
    if (in.active && !in.complete) return 1;
  return 0;
}

void state_drive_probe(VornSession* s) {
  VornStateProbe& p = s->xfer.probe;
  if (!p.active) return;
  const uint64_t now = session_now(s);
  // The host repeats its question until all probed slots have replied. A guest repeats only a yes,
  // until DONE, a transfer or another probe ends it.
  if (p.host_side) {
    if (!probe_all_replied(p) && elapsed(p.last_send_ms, now, kProbeResendMs)) send_probe(s);
  } else if (p.yes_repeating && elapsed(p.last_send_ms, now, kYesRepeatMs)) {
    send_probe_reply(s, 1);
  }
}

void state_drive_sender(VornSession* s) {
  // Acknowledgements go first, so progress held back by the pacing is reported even when this side
  // has nothing to send.
  flush_trailing_acks(s);
  drive_sender(s);
}

void session_transfer_init(VornSession* s) {
  // Zeroes the blob pointers without freeing them, so a session that already holds transfers must
  // go through session_transfer_free first.
  memset(&s->xfer, 0, sizeof s->xfer);
  s->transfer_flag = 0;
  s->current_taken = VORN_STATE_NO_TRANSFER;
}

// Frees the blobs but keeps the id counter and the last_begin records, so ids go on from where
// they were.
void session_transfer_free(VornSession* s) {
  free_outgoing(s);
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++) free_incoming(s, slot);
  s->current_taken = VORN_STATE_NO_TRANSFER;
  state_recompute_stall(s);
}

void session_on_state_message(VornSession* s, const VornMsg* m, uint32_t slot) {
  if (!s || !m) return;
  // The observers a blob goes to acknowledge it, though no other message of
  // theirs is taken.
  if (m->type == VORN_MSG_STATE_ACK && s->is_host && side_active(s) && slot < VORN_SESSION_MAX_SLOTS &&
      slot != s->wire_slot && ((s->xfer.out.receivers >> slot) & 1u)) {
    on_ack(s, m, slot);
    return;
  }
  if (!sender_acceptable(s, slot)) return;
  switch (m->type) {
    case VORN_MSG_STATE_BEGIN: on_begin(s, m, slot); break;
    case VORN_MSG_STATE_CHUNK: on_chunk(s, m, slot); break;
    case VORN_MSG_STATE_ACK: on_ack(s, m, slot); break;
    case VORN_MSG_STATE_PROBE: on_probe(s, m, slot); break;
    case VORN_MSG_STATE_PROBE_REPLY: on_probe_reply(s, m, slot); break;
    case VORN_MSG_STATE_PROBE_DONE: on_probe_done(s, m); break;
    default: break;
  }
}

// Fields are written only where they apply, and the inbound mask is built by OR, so the caller
// must pass a zeroed structure. One transfer is described: our own first, then the incoming one
// with the lowest slot, then a probe that holds input.
void session_transfer_stats(VornSession* s, VornSessionStats* out) {
  const VornStateOutgoing& o = s->xfer.out;
  const VornStateProbe& p = s->xfer.probe;
  out->transfer_active = session_transfer_active(s) ? 1u : 0u;
  uint32_t first_in = VORN_SESSION_MAX_SLOTS;
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++) {
    if (!s->xfer.in[slot].active) continue;
    out->inbound_mask |= (uint8_t)(1u << slot);
    if (first_in == VORN_SESSION_MAX_SLOTS) first_in = slot;
  }
  if (o.active && !o.side) {
    out->transfer_op = o.op;
    out->sending = 1;
    out->transfer_size = o.size;
    out->transfer_progress = tx_low(o);
    out->transfer_receivers = o.receivers;
    out->transfer_done_mask = state_tx_done_mask(o);
  } else if (first_in < VORN_SESSION_MAX_SLOTS) {
    const VornStateIncoming& in = s->xfer.in[first_in];
    out->transfer_op = in.op;
    out->transfer_size = in.size;
    out->transfer_progress = in.contiguous;
  } else if (probe_holds_input(s)) {
    out->transfer_op = p.op;
    out->transfer_size = p.size;
  }
  if (p.active && p.host_side) {
    out->probe_receivers = p.probed;
    out->probe_replied = p.replied & p.probed;
  }
}

extern "C" {

// ---- Probe ----------------------------------------------------------------

int vorn_session_state_probe(VornSession* s, uint8_t op, uint8_t tag, uint32_t size, uint32_t digest) {
  if (!s || !s->is_host || s->state != VORN_SESSION_RUNNING || any_transfer_active(s)) return -1;
  VornStateProbe& p = s->xfer.probe;
  // A probe that everyone has answered may be replaced without being finished first.
  if (p.active && p.host_side && !probe_all_replied(p)) return -1;
  if (!op_is_host_op(op) || size > VORN_STATE_MAX_BLOB) return -1;
  const uint32_t receivers = state_default_receivers(s, op);
  if (!receivers) return -1;
  state_probe_clear(s);
  // Once a new probe starts, a late yes to the previous one no longer gets a DONE.
  p.fin_valid = 0;
  p.active = 1;
  p.host_side = 1;
  p.probed = receivers;
  p.op = op;
  p.tag = tag;
  p.size = size;
  p.digest = digest;
  state_recompute_stall(s);
  send_probe(s);
  return 0;
}

// Reading does not consume the result: it returns the same answer until the probe is finished or
// replaced. A single no makes all_have 0.
int vorn_session_state_probe_take_reply(VornSession* s, int* all_have) {
  if (!s) return 0;
  const VornStateProbe& p = s->xfer.probe;
  if (!p.active || !p.host_side || !probe_all_replied(p)) return 0;
  if (all_have) *all_have = (p.have & p.probed) == p.probed ? 1 : 0;
  return 1;
}

// Gives one slot's answer as soon as it is in, without waiting for the others.
int vorn_session_state_probe_take_reply_from(VornSession* s, int slot, int* has) {
  if (!s || slot < 0 || slot >= VORN_SESSION_MAX_SLOTS) return 0;
  const VornStateProbe& p = s->xfer.probe;
  if (!p.active || !p.host_side || !((p.probed >> slot) & 1u) || !((p.replied >> slot) & 1u)) return 0;
  if (has) *has = (int)((p.have >> slot) & 1u);
  return 1;
}

int vorn_session_state_probe_replies(VornSession* s, uint32_t* probed, uint32_t* replied, uint32_t* have) {
  if (!s) return 0;
  const VornStateProbe& p = s->xfer.probe;
  if (!p.active || !p.host_side) return 0;
  if (probed) *probed = p.probed;
  if (replied) *replied = p.replied & p.probed;
  if (have) *have = p.have & p.probed;
  return 1;
}

void vorn_session_state_probe_finish(VornSession* s) {
  if (!s) return;
  VornStateProbe& p = s->xfer.probe;
  if (!p.active || !p.host_side) return;
  // DONE is sent only when everyone has the blob, because then no transfer will follow to release
  // the guests. After a no, the BEGIN of the transfer ends their probes instead.
  if (probe_all_replied(p) && (p.have & p.probed) == p.probed && p.size != 0) {
    send_probe_done(s, p.op, p.tag, p.size, p.digest);
    // Kept past the clearing below, so that a guest that missed DONE and still repeats its yes can
    // be answered.
    p.fin_valid = 1;
    p.fin_op = p.op;
    p.fin_tag = p.tag;
    p.fin_size = p.size;
    p.fin_digest = p.digest;
  }
  state_probe_clear(s);
  state_recompute_stall(s);
}

// The question stays pending, and is returned on each call, until the owner replies to it.
int vorn_session_state_probe_pending(VornSession* s, uint8_t* op, uint8_t* tag, uint32_t* size, uint32_t* digest) {
  if (!s) return 0;
  const VornStateProbe& p = s->xfer.probe;
  if (!p.active || p.host_side || !p.reply_pending) return 0;
  if (op) *op = p.op;
  if (tag) *tag = p.tag;
  if (size) *size = p.size;
  if (digest) *digest = p.digest;
  return 1;
}

int vorn_session_state_probe_reply(VornSession* s, int has) {
  if (!s) return -1;
  VornStateProbe& p = s->xfer.probe;
  if (!p.active || p.host_side || !p.reply_pending) return -1;
  const uint8_t yes = has ? 1 : 0;
  // Sent before the cases below, which may clear the record the message is built from.
  send_probe_reply(s, yes);
  p.answer = yes;
  p.reply_pending = 0;
  // For ops 1 and 4 a yes closes the probe at once, as does either answer when the size is 0. For
  // other ops a yes to a nonzero size repeats every 50 ms and holds input until DONE. If a closed
  // probe arrives again, it becomes a new pending question.
  const bool ends_at_once = p.op == 1 || p.op == 4;
  if (p.size != 0) {
    if (yes && ends_at_once) state_probe_clear(s);
    else if (yes) p.yes_repeating = 1;
    // A no stays active: the host follows with the transfer.
  } else if (ends_at_once) {
    state_probe_clear(s);
  }
  state_recompute_stall(s);
  return 0;
}

// ---- Transfers ------------------------------------------------------------

namespace {

int begin_outgoing(VornSession* s, uint8_t op, uint8_t tag, const void* data, uint64_t size, uint32_t receivers,
                   bool side) {
  state_probe_clear(s);
  // An ordinary transfer may start while an observer blob is still travelling, and that blob is
  // dropped here.
  free_outgoing(s);
  VornStateOutgoing& o = s->xfer.out;
  o.blob = static_cast<uint8_t*>(malloc((size_t)size));
  if (!o.blob) {
    state_recompute_stall(s);
    return -1;
  }
  // The session works from its own copy, so the caller may reuse its buffer after the call.
  memcpy(o.blob, data, (size_t)size);
  o.active = 1;
  o.side = side ? 1 : 0;
  if (!side) s->transfer_flag = 1;
  o.op = op;
  o.tag = tag;
  o.receivers = receivers;
  s->xfer.id_counter++;
  // Id 0 is skipped because receivers refuse it and use it to mean that nothing has been received
  // yet.
  if (s->xfer.id_counter == 0) s->xfer.id_counter = 1;
  o.id = s->xfer.id_counter;
  // For local slot 2 and counter 5 the id is 0x41000005. Bit 30 keeps it from being 0 even when
  // the counter's low 24 bits are.
  if (op == VORN_STATE_OP_GUEST)
    o.id = kIdGuestBit | ((uint32_t)((s->cfg.local_slot - 1) & 0x3F) << 24) | (s->xfer.id_counter & kIdMaskGuest);
  o.size = (uint32_t)size;
  o.digest = vorn_proto_checksum(o.blob, o.size);
  o.cursor = 0;
  o.start_ms = stamp(session_now(s));
  if (over_ice(s)) {
    // With nothing remembered, or only a window reduced by losses, the transfer opens at 32768
    // bytes and 16 chunks.
    uint32_t cwnd = s->xfer.ice_good_cwnd < kIceCwndMin ? kIceCwndMin : s->xfer.ice_good_cwnd;
    uint32_t chunks = s->xfer.ice_good_chunks < kIceChunksMin ? kIceChunksMin : s->xfer.ice_good_chunks;
    o.cwnd = cwnd > kIceCwndMax ? kIceCwndMax : cwnd;
    o.chunks = chunks > kIceChunksMax ? kIceChunksMax : chunks;
    o.timeout_ms = kIceTimeoutMs;
  } else {
    o.cwnd = kUdpCwnd;
    o.chunks = kUdpChunks;
    o.timeout_ms = kUdpTimeoutMs;
  }
  // BEGIN goes out ahead of the chunks, which a receiver drops without it. Its stamp also keeps
  // the drive that follows from sending a second one at once.
  send_begin(s);
  drive_sender(s);
  return 0;
}

}  // namespace

int vorn_session_state_begin(VornSession* s, uint8_t op, uint8_t tag, const void* data, uint64_t size) {
  if (!s || !data || size == 0 || size > VORN_STATE_MAX_BLOB) return -1;
  if (s->state != VORN_SESSION_RUNNING || any_transfer_active(s) || s->observer) return -1;
  if (op == VORN_STATE_OP_GUEST) {
    if (s->is_host) return -1;
  } else if (!s->is_host || !op_is_host_op(op)) {
    return -1;
  }
  const uint32_t receivers = state_default_receivers(s, op);
  if (!receivers) return -1;
  return begin_outgoing(s, op, tag, data, size, receivers, false);
}

int vorn_session_state_begin_to(VornSession* s, uint8_t op, uint8_t tag, const void* data, uint64_t size,
                                uint32_t receivers) {
  if (!s || !data || size == 0 || size > VORN_STATE_MAX_BLOB || !receivers) return -1;
  if (!s->is_host || s->observer || s->state != VORN_SESSION_RUNNING) return -1;
  // Stricter than the ordinary start: an observer blob never replaces another transfer, not even
  // an earlier observer blob.
  if (s->xfer.out.active || any_transfer_active(s) || probe_holds_input(s)) return -1;
  // All 32 bits are checked. Only slots from slot_count up to the slot limit may receive; one
  // player slot in the mask refuses the whole call.
  for (uint32_t slot = 0; slot < 32; slot++)
    if (((receivers >> slot) & 1u) && (slot >= VORN_SESSION_MAX_SLOTS || slot < s->cfg.slot_count)) return -1;
  return begin_outgoing(s, op, tag, data, size, receivers, true);
}

uint32_t vorn_session_state_side_receivers(VornSession* s) {
  if (!s || !side_active(s)) return 0;
  return s->xfer.out.receivers & ~state_tx_done_mask(s->xfer.out);
}

// Tells whether an exchange is still under way. A complete blob waiting for its owner does not
// count, nor does a guest probe answered with a no, although both can still hold the transfer
// flag.
int vorn_session_state_busy(VornSession* s) {
  if (!s) return 0;
  const VornStateProbe& p = s->xfer.probe;
  if (p.active && p.host_side && !probe_all_replied(p)) return 1;
  if (p.active && !p.host_side && (p.reply_pending || p.yes_repeating)) return 1;
  if (s->xfer.out.active && !s->xfer.out.done && !s->xfer.out.side) return 1;
  for (const VornStateIncoming& in : s->xfer.in)
    if (in.active && !in.complete) return 1;
  return 0;
}

int vorn_session_state_take_ready_from(VornSession* s, int* slot, uint8_t* op, uint8_t* tag, const uint8_t** data,
                                       size_t* size) {
  if (!s) return 0;
  const int32_t t = state_pick_ready(s);
  if (t == VORN_STATE_NO_TRANSFER) return 0;
  // Marks the record so that finish knows what to free and a new BEGIN from that slot leaves it in
  // place. The pointer handed out is the session's own buffer, valid until the transfer is
  // finished; taking again before that picks by the same order and does not advance.
  s->current_taken = t;
  if (t == VORN_STATE_TAKEN_OUTGOING) {
    const VornStateOutgoing& o = s->xfer.out;
    // The sender gets its own blob back under its own slot number, so both sides can load the same
    // bytes.
    if (slot) *slot = s->cfg.local_slot;
    if (op) *op = o.op;
    if (tag) *tag = o.tag;
    if (data) *data = o.blob;
    if (size) *size = o.size;
    return 1;
  }
  const VornStateIncoming& in = s->xfer.in[t];
  if (slot) *slot = t;
  if (op) *op = in.op;
  if (tag) *tag = in.tag;
  if (data) *data = in.buf;
  if (size) *size = in.size;
  return 1;
}

// The way to take a catch-up state, which state_pick_ready passes over. It looks at incoming blobs
// only.
int vorn_session_state_take_ready_op(VornSession* s, uint8_t op, int* slot, uint8_t* tag, const uint8_t** data,
                                     size_t* size) {
  if (!s) return 0;
  for (uint32_t i = 0; i < VORN_SESSION_MAX_SLOTS; i++) {
    const VornStateIncoming& in = s->xfer.in[i];
    if (!in.active || !in.complete || in.op != op) continue;
    s->current_taken = (int32_t)i;
    if (slot) *slot = (int)i;
    if (tag) *tag = in.tag;
    if (data) *data = in.buf;
    if (size) *size = in.size;
    return 1;
  }
  return 0;
}

int vorn_session_state_take_ready(VornSession* s, uint8_t* op, uint8_t* tag, const uint8_t** data, size_t* size) {
  return vorn_session_state_take_ready_from(s, nullptr, op, tag, data, size);
}

void vorn_session_state_finish(VornSession* s, int hard_resync) {
  if (!s) return;
  int32_t t = s->current_taken;
  // If nothing valid is marked as taken, the blob that would be taken next is finished instead. If
  // none is ready either, all transfers are dropped, including those still travelling.
  if (!taken_is_live(s, t)) t = state_pick_ready(s);
  if (t == VORN_STATE_NO_TRANSFER) {
    vorn_session_state_finish_from(s, -1, hard_resync);
    return;
  }
  free_taken(s, t);
  finish_tail(s, hard_resync);
}

void vorn_session_state_finish_from(VornSession* s, int slot, int hard_resync) {
  if (!s) return;
  if (slot == -1) {
    free_outgoing(s);
    for (uint32_t i = 0; i < VORN_SESSION_MAX_SLOTS; i++) free_incoming(s, i);
  } else if (!s->observer && (uint32_t)slot == s->cfg.local_slot) {
    free_outgoing(s);
  } else if (slot >= 0 && slot < VORN_SESSION_MAX_SLOTS) {
    free_incoming(s, (uint32_t)slot);
  }
  // Runs even if the slot was out of range and nothing was freed, so a requested hard resync still
  // happens.
  finish_tail(s, hard_resync);
}

// Returns 1 if the peer was still a receiver or a probed slot. Blobs arriving from that peer are
// not touched.
int vorn_session_state_drop_peer(VornSession* s, int slot) {
  if (!s || slot < 0 || slot >= VORN_SESSION_MAX_SLOTS) return 0;
  const uint32_t bit = 1u << slot;
  int was = 0;
  VornStateOutgoing& o = s->xfer.out;
  if (o.active && (o.receivers & bit)) {
    o.receivers &= ~bit;
    was = 1;
    // The dropped peer may have been the only one still missing bytes, so completion is checked at
    // once.
    state_tx_mark_ready_if_complete(s);
  }
  VornStateProbe& p = s->xfer.probe;
  if (p.active && p.host_side && (p.probed & bit)) {
    // Its bit leaves all three masks together; otherwise a probe waiting only for this peer would
    // never be fully answered.
    p.probed &= ~bit;
    p.replied &= ~bit;
    p.have &= ~bit;
    was = 1;
  }
  return was;
}

int vorn_session_state_progress(VornSession* s, int slot, uint32_t* acknowledged, uint32_t* total) {
  if (!s || slot < 0 || slot >= VORN_SESSION_MAX_SLOTS) return 0;
  const VornStateOutgoing& o = s->xfer.out;
  if (!o.active || !((o.receivers >> slot) & 1u)) return 0;
  if (acknowledged) *acknowledged = o.acked[slot];
  if (total) *total = o.size;
  return 1;
}

// Includes an observer blob, which vorn_session_state_side_receivers reports on its own.
uint32_t vorn_session_state_pending_receivers(VornSession* s) {
  if (!s || !s->xfer.out.active) return 0;
  return s->xfer.out.receivers & ~state_tx_done_mask(s->xfer.out);
}

uint32_t vorn_session_state_inbound_mask(VornSession* s) {
  if (!s) return 0;
  uint32_t mask = 0;
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++)
    if (s->xfer.in[slot].active) mask |= 1u << slot;
  return mask;
}

// ---- Restart of input exchange --------------------------------------------

void vorn_session_hard_resync(VornSession* s) {
  if (!s) return;
  for (int i = 0; i < VORN_SESSION_RINGS; i++) vorn_ring_clear(&s->rings[i]);
  memset(s->own_confirm, 0, sizeof s->own_confirm);
  memset(s->own_confirm_sent_ms, 0, sizeof s->own_confirm_sent_ms);
  memset(s->peer_confirm, 0, sizeof s->peer_confirm);
  s->desync_flag = s->desync_tick = s->desync_local_hash = s->desync_peer_hash = 0;
  s->peer_acked = 0;
  s->peer_acked_known = 0;
  memset(s->heard_any, 0, sizeof s->heard_any);
  s->repeat_effective = 0;
  memset(s->slot_acked, 0, sizeof s->slot_acked);
  memset(s->slot_acked_known, 0, sizeof s->slot_acked_known);
  s->bundle_sent = 0;
  s->last_bundle_ms = 0;
  s->last_bundle_top = 0;
  // Zero would not do here, because 0 is itself a tick of the restarted count.
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++) s->contiguity[slot] = VORN_PROTO_ACK_NONE;
  // Arrival stamps of the old ticks would otherwise answer for the new ones.
  memset(s->arrival_tick, 0, sizeof s->arrival_tick);
  memset(s->arrival_ms, 0, sizeof s->arrival_ms);
  s->sim_tick = 0;
  s->epoch++;
  session_control_reset_rb(s);
  s->delay_pending = 0;
  // No input goes out until vorn_session_prime_delay_inputs or
  // vorn_session_set_input_send_suppress lifts this.
  s->input_suppressed = 1;
}

void vorn_session_set_input_send_suppress(VornSession* s, int on) {
  if (s) s->input_suppressed = on ? 1 : 0;
}

void vorn_session_prime_delay_inputs(VornSession* s, const void* data, uint16_t length) {
  // Returns silently on bad arguments, in which case input stays suppressed as it was.
  if (!s || !data || length < 1 || length > VORN_PROTO_MAX_RECORD_DATA || s->state != VORN_SESSION_RUNNING) return;
  VornInputRing* ring = session_local_ring(s);
  // Fills the ticks that the input delay leaves without real input: from tick 0 with a delay of 3
  // these are 0, 1 and 2. The 64-bit counter keeps the end of the range from wrapping. With no
  // delay nothing is stored, but sending still starts.
  for (uint64_t t = s->sim_tick; t < (uint64_t)s->sim_tick + s->delay; t++) {
    VornInputRecord r;
    memset(&r, 0, sizeof r);
    r.tick = (uint32_t)t;
    r.length = length;
    memcpy(r.data, data, length);
    r.valid = 1;
    vorn_ring_store(ring, &r);
  }
  // Both fields are reset before the send, so the primed ticks go out at once with suppression
  // already lifted.
  s->bundle_sent = 0;
  s->input_suppressed = 0;
  send_input_bundle_forced(s);
}

}  // extern "C"
