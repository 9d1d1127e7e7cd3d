// Random state-transfer and control datagrams into a session, mixed with the
// owner's calls (begin, probe and reply, take and finish, hard resync, priming,
// dropping peers, the rollback peer slot, every take): whatever peers send, the
// transfer buffers, bitmaps, probes and queues must stay in bounds and nothing
// may leak. The first bytes choose the session's shape; then each step is one
// selector byte and, for a datagram, a type index, a sender slot, a length and
// that many body bytes (magic, session id, type, slot and check word are made
// right so that the datagram reaches the handlers).
#include <stdint.h>
#include <string.h>

#include <deque>
#include <vector>

#include "net/transport/vorn_os.h"
#include "net/transport/vorn_session.h"
#include "net/transport/vorn_session_internal.h"
#include "tests/net/transport/fuzz_agent_inbox.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

// The record depends on the tick alone, so the same fuzz input replays with the same local inputs.
void sample(uint32_t tick, VornInputRecord* r, void*) {
  r->length = 2;
  r->data[0] = (uint8_t)tick;
  r->data[1] = 0x5A;
}

void publish(uint32_t, const VornInputRecord*, uint8_t, void*) {}

const uint16_t kTypes[] = {8, 9, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 25, 26, 27};

void put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// A cursor over the fuzz input. Past the end byte() gives 0 instead of failing, so a step cut
// short by the end of the input still runs, with zeros for its missing choices.
struct Reader {
  const uint8_t* d;
  size_t n, at;
  bool more() const { return at < n; }
  uint8_t byte() { return at < n ? d[at++] : 0; }
};

// Builds one datagram and queues it in g_inbox. The random body goes in first and the fixed fields
// are written over it, so their order matters. Sender slots run from 0 to 9, past the largest slot
// count of 8.
void datagram(VornSession* s, Reader& r) {
  const uint16_t type = kTypes[r.byte() % (sizeof kTypes / sizeof kTypes[0])];
  const uint8_t slot = r.byte() % 10;
  // The product is taken before the remainder: byte 10 gives 14 + 50 = 64. At the minimum of 14
  // the check word starts at offset 10 and overwrites the slot byte.
  size_t len = 14 + r.byte() * 5u % (VORN_PROTO_MAX_DATAGRAM - 14);
  const uint8_t shape = r.byte();
  uint8_t rows = 0;
  if (vorn_proto_is_rb_control(type)) {
    // The exact body length, with or without the epoch trailer.
    static const size_t kBase[] = {34, 34, 40, 32, 24, 20};
    // The table has six entries, so type - 20 is a valid index for types 20 to 25 only.
    len = kBase[type - 20] + ((shape & 1) ? 2 : 0);
    if (type == VORN_MSG_RB_SEAL_ROWS) {
      // Bit 0 of shape chose the trailer, the other bits choose 0 to 24 rows: shape 7 gives the
      // trailer and 3 rows, 2 + 27 = 29 bytes over the base.
      rows = (uint8_t)(shape >> 1) % 25;
      len += 9u * rows;
    }
  }
  std::vector<uint8_t> d(len, 0);
  for (size_t i = 11; i + 4 < len && r.more(); i++) d[i] = r.byte();
  if (type == VORN_MSG_RB_SEAL_ROWS) {
    // Written after the random fill, so that the row count agrees with the length.
    d[12] = rows;
    d[13] = 0;
  }
  put32(&d[0], VORN_PROTO_MAGIC);
  put16(&d[4], type);
  put32(&d[6], 1);
  d[10] = slot;
  if (type == VORN_MSG_STATE_CHUNK && len >= 30) {  // a chunk length that fits more often than not
    const uint16_t cl = (uint16_t)(len - 30);
    if (cl >= 1 && cl <= VORN_PROTO_MAX_CHUNK) put16(&d[22], cl);
  }
  if (vorn_proto_is_rb_control(type) && (shape & 1)) put16(&d[len - 6], s->epoch);  // the session's epoch
  // Must come last: it covers everything before the final four bytes, and a later write to the
  // datagram would spoil it.
  put32(&d[len - 4], vorn_proto_checksum(d.data(), len - 4));
  g_inbox.push_back(d);
}

void owner_step(VornSession* s, uint8_t sel, Reader& r, std::vector<uint8_t>& blob) {
  switch (sel % 16) {
    case 0: {
      // Sizes run from 1 to 24,736 bytes, so a blob can take one chunk or many.
      const uint32_t n = 1 + r.byte() * 97u;
      blob.assign(n, r.byte());
      vorn_session_state_begin(s, r.byte() % 8, r.byte(), blob.data(), blob.size());
      break;
    }
    case 1: vorn_session_state_probe(s, r.byte() % 8, r.byte(), r.byte() * 64u, r.byte()); break;
    case 2: vorn_session_state_probe_reply(s, r.byte() & 1); break;
    case 3: {
      const uint8_t* data = nullptr;
      size_t size = 0;
      int slot = -1;
      uint8_t op, tag;
      if (vorn_session_state_take_ready_from(s, &slot, &op, &tag, &data, &size) && size) {
        // Touches both ends of the blob, so that a sanitizer can catch a freed or short buffer;
        // volatile keeps the reads from being optimised away.
        volatile uint8_t sink = data[0] ^ data[size - 1];
        (void)sink;
      }
      vorn_session_state_finish(s, r.byte() & 1);
      break;
    }
    // The slot runs from -1 to 8; -1 stands for the session's own outgoing transfer.
    case 4: vorn_session_state_finish_from(s, (int)(r.byte() % 10) - 1, r.byte() & 1); break;
    case 5: vorn_session_hard_resync(s); break;
    case 6: {
      uint8_t rec[40];
      memset(rec, r.byte(), sizeof rec);
      // Lengths of 0 to 33 stay inside the 40-byte source.
      vorn_session_prime_delay_inputs(s, rec, (uint16_t)(r.byte() % 34));
      break;
    }
    case 7: vorn_session_state_drop_peer(s, (int)(r.byte() % 10) - 1); break;
    case 8: vorn_session_set_rb_peer_slot(s, (int)(r.byte() % 10) - 1); break;
    case 9: {
      // The take call is given no capacity. 24 matches the largest row count datagram() builds, so
      // the two must change together.
      VornInputFrame frames[24];
      uint16_t count = 0;
      vorn_session_take_rb_seal_rows(s, nullptr, nullptr, nullptr, nullptr, nullptr, frames, &count);
      vorn_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      vorn_session_take_rb_baseline(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      vorn_session_take_rb_post(s, nullptr, nullptr, nullptr, nullptr, nullptr);
      vorn_session_take_rb_frame_commit(s, nullptr, nullptr);
      vorn_session_take_rb_resolved(s, nullptr);
      vorn_session_poll_sio_multi_xfer(s, nullptr, nullptr, nullptr, nullptr);
      break;
    }
    case 10: {
      char buf[1100];
      uint8_t st;
      // From 0 to 1,275, cut to the buffer's 1,100 below, so that zero and tiny capacities are
      // tried too.
      const size_t cap = r.byte() * 5u;
      vorn_session_take_modset(s, buf, cap < sizeof buf ? cap : sizeof buf);
      vorn_session_take_modset_ack(s, &st, buf, cap < sizeof buf ? cap : sizeof buf);
      break;
    }
    case 11: {
      VornInputFrame frames[30];
      memset(frames, r.byte(), sizeof frames);
      // A count of 0 to 29 stays inside the array but can exceed the 24 rows datagram() builds.
      vorn_session_send_rb_seal_rows(s, 1, 2, 3, 4, 0, frames, r.byte() % 30);
      vorn_session_send_sio_multi_xfer(s, 1, 2, 3, 4);
      vorn_session_send_modset(s, "fuzz");
      break;
    }
    case 12: vorn_os_test_clock_advance(r.byte()); break;
    case 13: {
      uint32_t a, b, c;
      vorn_session_state_probe_replies(s, &a, &b, &c);
      int x;
      vorn_session_state_probe_take_reply(s, &x);
      vorn_session_state_probe_finish(s);
      break;
    }
    case 14: {
      VornInputRecord rec;
      uint32_t t;
      vorn_session_peek_remote_input(s, r.byte() % 10, r.byte(), &rec);
      vorn_session_remote_tip(s, r.byte() % 10, &t);
      vorn_session_remote_arrival_age_ms(s, r.byte() % 10, r.byte());
      vorn_session_prepare_local_tip(s, vorn_session_sim_tick(s));
      break;
    }
    default: {
      VornSessionStats st;
      vorn_session_get_stats(s, &st);
      vorn_session_state_busy(s);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  VornSessionConfig cfg{};
  cfg.slot_count = (uint8_t)(2 + data[0] % 7);
  // May equal slot_count, which makes the session an observer: 3 slots and local slot 3, for
  // example.
  cfg.local_slot = (uint8_t)(data[1] % (cfg.slot_count + 1));
  cfg.input_delay = (uint8_t)(data[2] % 21);
  cfg.resend_depth = 3;
  cfg.session_id = 1;
  cfg.magic = VORN_PROTO_MAGIC;
  cfg.expected_mask = (data[3] & 0x80) ? data[3] : 0;
  VornSessionHooks hooks{};
  hooks.sample_local = sample;
  hooks.publish = publish;
  VornSession* s = vorn_session_create(&cfg, &hooks);
  if (!s) return 0;
  // A fixed start time makes timeouts depend on the input alone.
  vorn_os_test_clock_set(1000000);
  s->transport.kind = VORN_TRANSPORT_ICE;
  s->transport.agent = reinterpret_cast<VornIceAgent*>(s);  // never dereferenced by the stand-ins
  s->transport.send_fn = fuzz_send;
  s->transport.recv_fn = fuzz_recv;
  s->state = VORN_SESSION_TRANSPORT_UP;
  if (!(data[3] & 2)) session_enter_running(s, 0);
  Reader r{data, size, 4};
  std::vector<uint8_t> blob;
  while (r.more()) {
    const uint8_t sel = r.byte();
    if (sel & 0x80) datagram(s, r);
    else owner_step(s, sel, r, blob);
    // Datagrams pile up between pumps, so owner calls fall between their arrival and their
    // handling. Selector 0x8F queues a datagram and pumps at once.
    if ((sel & 0x0F) == 0x0F || g_inbox.size() > 8) {
      vorn_os_test_clock_advance(3);
      vorn_session_pump(s);
      if (vorn_session_try_admit(s, vorn_session_sim_tick(s))) vorn_session_advance(s);
    }
  }
  vorn_session_pump(s);
  // The inbox is global; anything left would leak into the next run.
  g_inbox.clear();
  vorn_session_destroy(s);
  vorn_os_test_clock_release();
  return 0;
}
