// Rollback control, SIO multi transfer and mod-set messages: senders, the
// receive queues with their duplicate and overflow rules, the take functions,
// and the input accessors the rollback driver and the input scheduler use.
#include <stdio.h>
#include <string.h>

#include "net/transport/vorn_session_internal.h"

namespace {

// Dropped messages are logged on the first drop and then on each multiple of this number, so a
// queue that stays full does not flood stderr.
constexpr uint32_t kDropLogEvery = 64;

// The capacity comes from the array bound of the ring itself, so the same helpers serve the
// 256-entry commit ring and the 32-entry others.
template <typename Q>
constexpr uint32_t capacity_of(const Q& q) {
  return (uint32_t)(sizeof q.e / sizeof q.e[0]);
}

// Resets the indices alone; old entries stay in the array but can't be reached while count is 0.
template <typename Q>
void q_clear(Q& q) {
  q.head = q.tail = q.count = 0;
}

// Counts from head and wraps at the capacity: with head 30 and 32 entries, i = 3 gives index 1.
// The caller keeps i below count, or it gets a stale entry.
template <typename Q>
auto& q_at(Q& q, uint32_t i) {  // i-th oldest
  return q.e[(q.head + i) % capacity_of(q)];
}

// The caller must have made room first. On a full ring tail equals head, so a push would overwrite
// the oldest entry and carry count past the capacity.
template <typename Q, typename T>
void q_push(Q& q, const T& v) {
  q.e[q.tail] = v;
  q.tail = (q.tail + 1) % capacity_of(q);
  q.count++;
}

// Needs count above 0, since count is unsigned and would wrap. The entry is not erased, so a
// reference to it stays readable until a later push reuses its place.
template <typename Q>
void q_pop(Q& q) {
  q.head = (q.head + 1) % capacity_of(q);
  q.count--;
}

bool q_full(uint32_t count, uint32_t cap) { return count >= cap; }

// One counter serves all the queues that report drops, so the name printed is that of the message
// that hit the logging step (drops 1, 64, 128 and so on), not of every message lost since the last
// line.
void rb_ctrl_note_drop(VornSession* s, const char* name) {
  VornSessionControl& c = s->ctl;
  c.dropped++;
  if (c.dropped == 1 || c.dropped % kDropLogEvery == 0)
    fprintf(stderr,
            "tidewire: %s dropped -- episode-control queue full (%d entries, %u dropped this session); the host is not "
            "draining rb_* messages between pumps\n",
            name, (int)VORN_CTL_QUEUE, c.dropped);
}

// The full rule of the seal, baseline and post queues: the newcomer is dropped
// unless the oldest entry is older than it (word A, serial order), in which
// case the oldest makes room. True when the newcomer may be appended.
template <typename Q>
bool make_room_by_age(VornSession* s, Q& q, uint32_t a_new, const char* name) {
  if (!q_full(q.count, capacity_of(q))) return true;
  // The signed difference keeps the order right when the counter wraps. With an oldest a of 10, a
  // newcomer of 12 gives -2 and evicts it, while 10 or 8 gives 0 or 2 and is dropped. An oldest of
  // 0xFFFFFFFF against a newcomer of 1 gives -2 as well, so the newcomer wins.
  if ((int32_t)(q_at(q, 0).a - a_new) >= 0) {
    rb_ctrl_note_drop(s, name);
    return false;
  }
  // This eviction is neither counted nor logged; the drop counter covers refused newcomers.
  q_pop(q);
  return true;
}

// Orders ticks across the 32-bit wrap: 5 is later than 0xFFFFFFFE because the difference is 7.
// This holds while the two are less than 2^31 apart.
bool serial_later(uint32_t a, uint32_t b) { return (int32_t)(a - b) > 0; }

// Every field takes part in the duplicate test, so an exact repeat is ignored while its twin is
// still queued. Once that twin has been taken, the same message is queued again. On a full queue
// the newcomer is lost and the waiting entries stay, with no comparison by age.
void on_sync(VornSession* s, const VornMsg* m, uint8_t sender) {
  auto& q = s->ctl.sync;
  for (uint32_t i = 0; i < q.count; i++) {
    const VornCtlSync& e = q_at(q, i);
    if (e.sender == sender && e.a == m->sync_a && e.b == m->sync_b && e.c == m->sync_c && e.d == m->sync_d &&
        e.e == m->sync_e && e.kind == m->sync_kind && e.flag == m->sync_flag)
      return;
  }
  if (q_full(q.count, capacity_of(q))) {
    rb_ctrl_note_drop(s, "RB_SYNC");
    return;
  }
  q_push(q, VornCtlSync{sender, m->sync_a, m->sync_b, m->sync_c, m->sync_d, m->sync_e, m->sync_kind, m->sync_flag});
}

void on_seal(VornSession* s, const VornMsg* m, uint8_t sender) {
  auto& q = s->ctl.seal;
  // The count is clamped before the duplicate test because stored entries hold the clamped value;
  // comparing the raw one would miss repeats of an oversized message.
  const uint16_t count = m->seal_row_count > VORN_PROTO_MAX_SEAL_ROWS ? VORN_PROTO_MAX_SEAL_ROWS : m->seal_row_count;
  for (uint32_t i = 0; i < q.count; i++) {
    const VornCtlSeal& e = q_at(q, i);
    // The rows themselves are not compared: a message with the same sender, words, first row and
    // count is taken as a repeat, and the rows queued first are kept.
    if (e.sender == sender && e.a == m->seal_a && e.b == m->seal_b && e.c == m->seal_c && e.d == m->seal_d &&
        e.first_row == m->seal_first_row && e.count == count)
      return;
  }
  if (!make_room_by_age(s, q, m->seal_a, "RB_SEAL_ROWS")) return;
  VornCtlSeal e;
  memset(&e, 0, sizeof e);
  e.sender = sender;
  e.a = m->seal_a;
  e.b = m->seal_b;
  e.c = m->seal_c;
  e.d = m->seal_d;
  e.first_row = m->seal_first_row;
  e.count = count;
  memcpy(e.rows, m->seal_rows, (size_t)count * VORN_PROTO_SEAL_ROW_STRIDE);
  q_push(q, e);
}

// A second baseline with the same sender, a and b replaces the digest of the waiting entry, which
// keeps its place in the queue. The owner therefore sees one entry per key with the newest digest,
// and an update needs no free room.
void on_baseline(VornSession* s, const VornMsg* m, uint8_t sender) {
  auto& q = s->ctl.baseline;
  for (uint32_t i = 0; i < q.count; i++) {
    VornCtlBaseline& e = q_at(q, i);
    if (e.sender == sender && e.a == m->baseline_a && e.b == m->baseline_b) {
      memcpy(e.digest, m->baseline_digest, sizeof e.digest);
      return;
    }
  }
  if (!make_room_by_age(s, q, m->baseline_a, "RB_BASELINE")) return;
  VornCtlBaseline e{sender, m->baseline_a, m->baseline_b, {}};
  memcpy(e.digest, m->baseline_digest, sizeof e.digest);
  q_push(q, e);
}

// Works like on_baseline: a and b with the sender form the key, and a repeat overwrites c, d and
// flag in place.
void on_post(VornSession* s, const VornMsg* m, uint8_t sender) {
  auto& q = s->ctl.post;
  for (uint32_t i = 0; i < q.count; i++) {
    VornCtlPost& e = q_at(q, i);
    if (e.sender == sender && e.a == m->post_a && e.b == m->post_b) {
      e.c = m->post_c;
      e.d = m->post_d;
      e.flag = m->post_flag;
      return;
    }
  }
  if (!make_room_by_age(s, q, m->post_a, "RB_POST")) return;
  q_push(q, VornCtlPost{sender, m->post_a, m->post_b, m->post_c, m->post_d, m->post_flag});
}

// Holds at most one entry per sender, whose tick moves forward only. If ticks 40, 42 and 41 arrive
// before a take, the owner gets 42 once.
void on_resolved(VornSession* s, const VornMsg* m, uint8_t sender) {
  auto& q = s->ctl.resolved;
  for (uint32_t i = 0; i < q.count; i++) {
    VornCtlResolved& e = q_at(q, i);
    if (e.sender == sender) {
      if (serial_later(m->resolved_tick, e.tick)) e.tick = m->resolved_tick;
      return;
    }
  }
  if (q_full(q.count, capacity_of(q))) {
    rb_ctrl_note_drop(s, "RB_RESOLVED");
    return;
  }
  q_push(q, VornCtlResolved{sender, m->resolved_tick});
}

void on_commit(VornSession* s, const VornMsg* m, uint8_t sender) {
  auto& q = s->ctl.commit;
  // Commits are not checked for duplicates, and a full queue silently gives up its oldest entry,
  // so the newest 256 remain and the drop counter does not move.
  if (q_full(q.count, capacity_of(q))) q_pop(q);
  q_push(q, VornCtlCommit{sender, m->commit_tick, m->commit_value});
}

// Same rule as for commits: entries are queued as they arrive and the oldest gives way. The sender
// is not stored.
void on_sio(VornSession* s, const VornMsg* m) {
  auto& q = s->ctl.sio;
  if (q_full(q.count, capacity_of(q))) q_pop(q);
  q_push(q, VornCtlSio{m->sio_a, m->sio_b, m->sio_c, m->sio_d});
}

// Cuts the text to fit and always terminates it: with cap 4 and len 6, three characters and the
// zero are written. cap must be at least 1, because cap - 1 would wrap at 0.
void copy_text(char* dst, size_t cap, const char* src, size_t len) {
  if (len >= cap) len = cap - 1;
  memcpy(dst, src, len);
  dst[len] = 0;
}

// Includes the null test, so senders that begin with it need no check of their own.
bool running(const VornSession* s) { return s && s->state == VORN_SESSION_RUNNING; }

// Encoders report failure with a negative length, which must not reach send_raw as a size. A
// result of 0 means the datagram was handed over, not that it arrived.
int send_msg(VornSession* s, uint8_t* buf, int n) {
  if (n < 0) return -1;
  send_raw(s, buf, n);
  return 0;
}

// The sign is tested before the cast, so a negative slot can't turn into a large unsigned number.
// Callers rely on the upper bounds when they index per-slot arrays.
bool remote_slot(const VornSession* s, int slot) {
  return slot >= 0 && slot < VORN_SESSION_MAX_SLOTS && slot < s->cfg.slot_count && (uint32_t)slot != s->cfg.local_slot;
}

}  // namespace

// Empties the six rollback queues. The SIO queue, the mod-set text, its acknowledgements and the
// drop counter are left alone.
void session_control_reset_rb(VornSession* s) {
  VornSessionControl& c = s->ctl;
  q_clear(c.sync);
  q_clear(c.seal);
  q_clear(c.baseline);
  q_clear(c.post);
  q_clear(c.resolved);
  q_clear(c.commit);
  // Without this the owner could still read a sender from before the reset.
  s->rb_last_take_from = -1;
}

void session_on_control_message(VornSession* s, const VornMsg* m, uint32_t slot) {
  // The bound of 256 makes the narrowing to an 8-bit sender lossless; otherwise slot 257 would
  // pass as slot 1. Messages bearing our own wire slot are ignored.
  if (!s || !m || slot >= 256 || slot == s->wire_slot) return;
  const uint8_t sender = (uint8_t)slot;
  // True when a rollback peer is set and this sender is another slot. With no peer set (-1) it is
  // false for all senders.
  const bool peer_only = s->rb_peer_slot >= 0 && slot != (uint32_t)s->rb_peer_slot;
  switch (m->type) {
    case VORN_MSG_RB_SYNC:
      // An observer (a slot past the seats) is heard only when it asks: for the
      // digest of a tick (kind 6) or for the host's state (kind 10).
      if (m->sync_kind == 7 || m->sync_kind == 8) break;
      // Even with a peer set, a slot at or past slot_count gets through with kinds 6 and 10; its
      // other kinds are ignored then.
      if (!peer_only || (slot >= s->cfg.slot_count && (m->sync_kind == 6 || m->sync_kind == 10))) on_sync(s, m, sender);
      break;
    case VORN_MSG_RB_SEAL_ROWS: on_seal(s, m, sender); break;
    case VORN_MSG_RB_BASELINE:
      if (!peer_only) on_baseline(s, m, sender);
      break;
    case VORN_MSG_RB_POST:
      if (!peer_only) on_post(s, m, sender);
      break;
    case VORN_MSG_RB_FRAME_COMMIT: on_commit(s, m, sender); break;
    case VORN_MSG_RB_RESOLVED: on_resolved(s, m, sender); break;
    case VORN_MSG_SIO_MULTI_XFER: on_sio(s, m); break;
    case VORN_MSG_MODSET:
      // Only the host proposes the mod set; a guest adopts (and saves) what it
      // is sent, so another guest's text must not reach it. Slots outside the
      // match are heard by nobody.
      if (!session_slot_expected(s, slot)) break;
      // On the host this test passes for any expected slot; a guest listens to slot 0 alone.
      if (!s->is_host && slot != 0) break;
      copy_text(s->ctl.modset, sizeof s->ctl.modset, m->modset_text, m->modset_length);
      // There is one text buffer and no queue, so a newer text replaces one that was not taken
      // yet.
      s->ctl.modset_unread = 1;
      s->ctl.modset_sender = sender;
      break;
    case VORN_MSG_MODSET_ACK:
      // The bound protects the per-slot arrays and the mask shift below.
      if (slot >= VORN_SESSION_MAX_SLOTS || !session_slot_expected(s, slot)) break;
      s->ctl.ack_status[slot] = m->modset_ack_status;
      copy_text(s->ctl.ack_text[slot], sizeof s->ctl.ack_text[slot], m->modset_ack_text, m->modset_ack_length);
      // One bit per slot: a second acknowledgement from the same slot overwrites the first, and
      // the owner sees the latest one once.
      s->ctl.ack_unread |= 1u << slot;
      break;
    default: break;
  }
}

extern "C" {

// ---- Sending --------------------------------------------------------------

int vorn_session_send_rb_sync(VornSession* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t e, uint8_t kind,
                              uint8_t flag) {
  if (!running(s)) return -1;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  return send_msg(
      s, buf,
      vorn_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, a, b, c, d, e, kind,
                                flag));
}

int vorn_session_send_rb_seal_rows(VornSession* s, uint32_t a, uint32_t b, uint32_t c, uint8_t d, uint32_t first_row,
                                   const VornInputFrame* frames, uint16_t count) {
  if (!running(s) || !frames) return -1;
  // Frames past the limit are left out without an error, so a caller with more must send several
  // messages, each with its own first_row.
  if (count > VORN_PROTO_MAX_SEAL_ROWS) count = VORN_PROTO_MAX_SEAL_ROWS;
  uint8_t rows[VORN_PROTO_MAX_SEAL_ROWS][VORN_PROTO_SEAL_ROW_STRIDE];
  memset(rows, 0, sizeof rows);
  // The byte order here must match vorn_session_take_rb_seal_rows, including aux[0] standing apart
  // from aux[1] and aux[2]. Buttons go low byte first: 0x1234 becomes 0x34, 0x12. The tick is not
  // packed; the receiver rebuilds it from first_row, so frames must hold consecutive ticks.
  for (uint16_t i = 0; i < count; i++) {
    const VornInputFrame& f = frames[i];
    uint8_t* r = rows[i];
    r[0] = (uint8_t)f.buttons;
    r[1] = (uint8_t)(f.buttons >> 8);
    r[2] = (uint8_t)f.stick_x;
    r[3] = (uint8_t)f.stick_y;
    r[4] = f.aux[0];
    r[5] = f.invented;
    r[6] = f.valid;
    r[7] = f.aux[1];
    r[8] = f.aux[2];
  }
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  return send_msg(s, buf,
                  vorn_proto_encode_rb_seal_rows(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, a, b,
                                                 c, d, first_row, &rows[0][0], count));
}

int vorn_session_send_rb_baseline(VornSession* s, uint32_t a, uint32_t b, uint32_t d0, uint32_t d1, uint32_t d2,
                                  uint32_t d3) {
  if (!running(s)) return -1;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  return send_msg(s, buf,
                  vorn_proto_encode_rb_baseline(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, a, b,
                                                d0, d1, d2, d3));
}

int vorn_session_send_rb_post(VornSession* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d, int flag) {
  if (!running(s)) return -1;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  return send_msg(
      s, buf,
      vorn_proto_encode_rb_post(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, a, b, c, d, flag));
}

int vorn_session_send_rb_frame_commit(VornSession* s, uint32_t tick, uint32_t value) {
  if (!running(s)) return -1;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  return send_msg(s, buf,
                  vorn_proto_encode_rb_frame_commit(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                    tick, value));
}

int vorn_session_send_rb_resolved(VornSession* s, uint32_t tick) {
  if (!running(s)) return -1;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  return send_msg(
      s, buf, vorn_proto_encode_rb_resolved(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, tick));
}

int vorn_session_send_sio_multi_xfer(VornSession* s, uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
  // Unlike the other senders, this one also works in the HELLO_OK state, before the session runs,
  // and it refuses a session without a transport.
  if (!s || (s->state != VORN_SESSION_HELLO_OK && s->state != VORN_SESSION_RUNNING) ||
      s->transport.kind == VORN_TRANSPORT_NONE)
    return -1;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  const int n =
      vorn_proto_encode_sio_multi_xfer(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, a, b, c, d);
  if (n < 0) return -1;
  // No retransmission: the second copy covers a single loss.
  send_raw(s, buf, n);
  send_raw(s, buf, n);
  return 0;
}

int vorn_session_send_modset(VornSession* s, const char* text) {
  if (!running(s) || !text) return -1;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  return send_msg(s, buf,
                  vorn_proto_encode_modset(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, text));
}

int vorn_session_send_modset_ack(VornSession* s, uint8_t status, const char* text) {
  if (!running(s)) return -1;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  return send_msg(
      s, buf,
      vorn_proto_encode_modset_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, status, text));
}

// ---- Taking ---------------------------------------------------------------

int vorn_session_take_rb_sync(VornSession* s, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint8_t* e,
                              uint8_t* kind, uint8_t* flag) {
  if (!s || s->ctl.sync.count == 0) return 0;
  // Taken as a copy, so the values no longer depend on the ring entry once it is popped.
  const VornCtlSync x = q_at(s->ctl.sync, 0);
  q_pop(s->ctl.sync);
  if (a) *a = x.a;
  if (b) *b = x.b;
  if (c) *c = x.c;
  if (d) *d = x.d;
  if (e) *e = x.e;
  if (kind) *kind = x.kind;
  if (flag) *flag = x.flag;
  // The sender has no output parameter; the owner asks vorn_session_rb_last_take_from after the
  // take, before another take replaces it.
  s->rb_last_take_from = x.sender;
  return 1;
}

int vorn_session_take_rb_seal_rows(VornSession* s, uint32_t* a, uint32_t* b, uint32_t* c, uint8_t* d,
                                   uint32_t* first_row, VornInputFrame* frames_out, uint16_t* count) {
  if (!s || s->ctl.seal.count == 0) return 0;
  // A reference avoids copying the whole row block, so the pop comes last, after everything has
  // been read.
  const VornCtlSeal& x = q_at(s->ctl.seal, 0);
  if (a) *a = x.a;
  if (b) *b = x.b;
  if (c) *c = x.c;
  if (d) *d = x.d;
  if (first_row) *first_row = x.first_row;
  if (count) *count = x.count;
  if (frames_out) {
    for (uint16_t i = 0; i < x.count; i++) {
      const uint8_t* r = x.rows[i];
      VornInputFrame& f = frames_out[i];
      // Row i belongs to tick first_row + i: with first_row 100, the third row is tick 102.
      f.tick = x.first_row + i;
      // Low byte first: 0x34 and 0x12 give 0x1234.
      f.buttons = (uint16_t)(r[0] | r[1] << 8);
      // The cast restores the sign lost in the byte row: 0xF6 reads back as -10.
      f.stick_x = (int8_t)r[2];
      f.stick_y = (int8_t)r[3];
      f.aux[0] = r[4];
      f.invented = r[5];
      f.valid = r[6];
      f.aux[1] = r[7];
      f.aux[2] = r[8];
    }
  }
  s->rb_last_take_from = x.sender;
  q_pop(s->ctl.seal);
  return 1;
}

int vorn_session_take_rb_baseline(VornSession* s, uint32_t* a, uint32_t* b, uint32_t* d0, uint32_t* d1, uint32_t* d2,
                                  uint32_t* d3) {
  if (!s || s->ctl.baseline.count == 0) return 0;
  const VornCtlBaseline x = q_at(s->ctl.baseline, 0);
  q_pop(s->ctl.baseline);
  if (a) *a = x.a;
  if (b) *b = x.b;
  if (d0) *d0 = x.digest[0];
  if (d1) *d1 = x.digest[1];
  if (d2) *d2 = x.digest[2];
  if (d3) *d3 = x.digest[3];
  s->rb_last_take_from = x.sender;
  return 1;
}

int vorn_session_take_rb_post(VornSession* s, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint8_t* flag) {
  if (!s || s->ctl.post.count == 0) return 0;
  const VornCtlPost x = q_at(s->ctl.post, 0);
  q_pop(s->ctl.post);
  if (a) *a = x.a;
  if (b) *b = x.b;
  if (c) *c = x.c;
  if (d) *d = x.d;
  if (flag) *flag = x.flag;
  s->rb_last_take_from = x.sender;
  return 1;
}

int vorn_session_take_rb_frame_commit(VornSession* s, uint32_t* tick, uint32_t* value) {
  if (!s || s->ctl.commit.count == 0) return 0;
  const VornCtlCommit x = q_at(s->ctl.commit, 0);
  q_pop(s->ctl.commit);
  if (tick) *tick = x.tick;
  if (value) *value = x.value;
  s->rb_last_take_from = x.sender;
  return 1;
}

int vorn_session_take_rb_resolved(VornSession* s, uint32_t* tick) {
  if (!s || s->ctl.resolved.count == 0) return 0;
  const VornCtlResolved x = q_at(s->ctl.resolved, 0);
  q_pop(s->ctl.resolved);
  if (tick) *tick = x.tick;
  s->rb_last_take_from = x.sender;
  return 1;
}

// Leaves vorn_session_rb_last_take_from unchanged, since SIO entries carry no sender.
int vorn_session_poll_sio_multi_xfer(VornSession* s, uint8_t* a, uint32_t* b, uint16_t* c, uint16_t* d) {
  if (!s || s->ctl.sio.count == 0) return 0;
  const VornCtlSio x = q_at(s->ctl.sio, 0);
  q_pop(s->ctl.sio);
  if (a) *a = x.a;
  if (b) *b = x.b;
  if (c) *c = x.c;
  if (d) *d = x.d;
  return 1;
}

// A null buffer or a size of 0 returns early and leaves the text unread. The text is copied whole
// with its terminator, never cut.
int vorn_session_take_modset(VornSession* s, char* buffer, size_t size) {
  if (!s || !s->ctl.modset_unread || !buffer || size == 0) return 0;
  s->ctl.modset_unread = 0;
  const size_t len = strlen(s->ctl.modset);
  if (len >= size) return 0;
  memcpy(buffer, s->ctl.modset, len + 1);
  s->rb_last_take_from = s->ctl.modset_sender;
  return 1;
}

int vorn_session_take_modset_ack(VornSession* s, uint8_t* status, char* buffer, size_t size) {
  if (!s || s->ctl.ack_unread == 0) return 0;
  // Hands out the lowest waiting slot first, not the earliest arrival: a mask of binary 1010 gives
  // slot 1, then slot 3 on the next call. The loop ends because the mask was just found to be
  // nonzero.
  uint32_t slot = 0;
  while (!((s->ctl.ack_unread >> slot) & 1u)) slot++;
  s->ctl.ack_unread &= ~(1u << slot);
  if (status) *status = s->ctl.ack_status[slot];
  // Unlike the mod-set text, an acknowledgement text is shortened to fit the buffer.
  if (buffer && size) copy_text(buffer, size, s->ctl.ack_text[slot], strlen(s->ctl.ack_text[slot]));
  s->rb_last_take_from = (int32_t)slot;
  return 1;
}

int vorn_session_rb_last_take_from(VornSession* s) { return s ? s->rb_last_take_from : -1; }
uint32_t vorn_session_rb_ctrl_dropped(VornSession* s) { return s ? s->ctl.dropped : 0; }

// ---- Input accessors ------------------------------------------------------

void vorn_session_set_rb_peer_slot(VornSession* s, int slot) {
  // Any negative value becomes -1, which turns the peer filter off.
  if (s) s->rb_peer_slot = slot < 0 ? -1 : slot;
}

// Scans the whole ring for the highest tick held. Lower ticks may still be missing, so this is not
// a mark up to which everything has arrived.
int vorn_session_remote_tip(VornSession* s, int slot, uint32_t* tick) {
  if (!s || !remote_slot(s, slot) || !session_slot_expected(s, (uint32_t)slot)) return 0;
  const VornInputRing* ring = session_ring_of_slot(s, (uint32_t)slot);
  bool any = false;
  uint32_t best = 0;
  for (const VornInputRecord& r : ring->records) {
    if (!r.valid) continue;
    // The any flag lets a record for tick 0 count, as it could never exceed the starting value of
    // best.
    if (!any || r.tick > best) best = r.tick;
    any = true;
  }
  if (!any) return 0;
  if (tick) *tick = best;
  return 1;
}

// Serves both local and remote slots, and reports just what the ring holds; for a slot that is not
// expected it makes up no empty record.
int vorn_session_peek_input(VornSession* s, int slot, uint32_t tick, VornInputRecord* out) {
  if (!s || slot < 0) return 0;
  const VornInputRing* ring;
  if ((uint32_t)slot == s->cfg.local_slot) ring = session_local_ring(s);
  else if (slot < VORN_SESSION_MAX_SLOTS && slot < s->cfg.slot_count) ring = session_ring_of_slot(s, (uint32_t)slot);
  else return 0;
  return vorn_ring_get(ring, tick, out);
}

int vorn_session_peek_remote_input(VornSession* s, int slot, uint32_t tick, VornInputRecord* out) {
  if (!s || !remote_slot(s, slot)) return 0;
  // An unexpected slot will send nothing, so each tick of it reads as an empty, valid record and
  // the caller does not wait for it. collect_rows in the input code fills such slots the same way.
  if (!session_slot_expected(s, (uint32_t)slot)) {
    if (out) {
      memset(out, 0, sizeof *out);
      out->tick = tick;
      out->valid = 1;
    }
    return 1;
  }
  return vorn_ring_get(session_ring_of_slot(s, (uint32_t)slot), tick, out);
}

int64_t vorn_session_remote_arrival_age_ms(VornSession* s, int slot, uint32_t tick) {
  if (!s || !remote_slot(s, slot)) return -1;
  // Ticks with equal low bits share a table entry, so the stored tick is compared below; otherwise
  // the age of an older or newer tick could be returned. An arrival time of 0 means none was
  // recorded, which works because arrivals at clock 0 are stamped as 1.
  const uint32_t i = tick & VORN_SESSION_TICK_MASK;
  const uint64_t at = s->arrival_ms[slot][i];
  if (at == 0 || s->arrival_tick[slot][i] != tick) return -1;
  const uint64_t now = session_now(s);
  // A clock reading not past the arrival gives 0, so -1 keeps its meaning of unknown.
  return now > at ? (int64_t)(now - at) : 0;
}

// Fills the local ring from the current tick through the input delay ahead, then sends a bundle
// even if nothing was missing. It refuses any tick other than the current simulation tick.
int vorn_session_prepare_local_tip(VornSession* s, uint32_t tick) {
  if (!running(s) || tick != s->sim_tick) return 0;
  VornInputRing* ring = session_local_ring(s);
  bool sampled = false;
  VornInputRecord r;
  memset(&r, 0, sizeof r);
  // The 64-bit counter keeps the loop finite when tick plus delay reaches the top of the 32-bit
  // range. With tick 100 and delay 3, if 100 to 102 are held, only 103 is stored.
  for (uint64_t t = tick; t <= (uint64_t)tick + s->delay; t++) {
    // A null output makes this a pure presence test. Ticks already held are kept, since they may
    // have been sent to peers.
    if (vorn_ring_get(ring, (uint32_t)t, nullptr)) continue;
    // The input is sampled at most once per call, and not at all when nothing is missing. If the
    // delay has grown and several ticks are open, they all take this one sample.
    if (!sampled) {
      s->hooks.sample_local(s->sim_tick, &r, s->hooks.user);
      if (r.length > VORN_PROTO_MAX_RECORD_DATA) r.length = VORN_PROTO_MAX_RECORD_DATA;
      r.valid = 1;
      sampled = true;
    }
    r.tick = (uint32_t)t;
    vorn_ring_store(ring, &r);
  }
  send_input_bundle(s);
  return 1;
}

// Jumps to a tick and applies a pending delay change that has come due by then. Moving back later
// does not restore the former delay.
void vorn_session_set_sim_tick(VornSession* s, uint32_t tick) {
  if (!s) return;
  s->sim_tick = tick;
  session_apply_due_delay(s);
}

// Forgets the remote inputs and what was acknowledged both ways, while the local ring is kept.
// With no acknowledgement known, the next bundles reach back over up to 64 ticks of local input.
void vorn_session_clear_remote_inputs(VornSession* s) {
  if (!s) return;
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++)
    if (slot != s->cfg.local_slot) vorn_ring_clear(session_ring_of_slot(s, slot));
  s->peer_acked = 0;
  s->peer_acked_known = 0;
  memset(s->heard_any, 0, sizeof s->heard_any);
  // The mark is all ones, so adding 1 wraps to 0 and advance_contiguity looks for tick 0 first.
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++) s->contiguity[slot] = VORN_PROTO_ACK_NONE;
  // Clearing the known flags is enough: the stored acknowledgement ticks are ignored until a new
  // one arrives, and that one is taken whatever its value.
  memset(s->slot_acked_known, 0, sizeof s->slot_acked_known);
}

}  // extern "C"
