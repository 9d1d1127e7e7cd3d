// A toy node whose session runs at once on a scripted wire, for tests in
// which the peers are the test: it writes their messages and reads ours.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/net/rollback/rb_toy_host.h"

namespace rbtoy {

// A node whose session runs at once on a scripted wire; the peers are the test.
struct WireNode : ToyNode {
  ScriptedWire wire;

  void open(uint8_t slots, uint8_t local, uint8_t input_delay = 2) {
    ASSERT_TRUE(create_session(slots, local, input_delay));
    wire.attach(session);
    session->state = VORN_SESSION_RUNNING;
    default_config();
  }
  int epoch() const { return session->epoch; }
  void sync(uint8_t from, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t e, uint8_t kind, uint8_t flag = 0) {
    uint8_t m[64];
    wire.push(m, vorn_proto_encode_rb_sync(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, from, a, b, c, d, e, kind,
                                           flag),
              epoch());
  }
  // Rows of `count` valid frames with buttons 0x0123, or with the given buttons.
  void seal(uint8_t from, uint32_t a, uint32_t b, uint32_t c, uint8_t seat, uint32_t first, uint16_t count) {
    seal_rows(from, a, b, c, seat, first, std::vector<uint16_t>(count, 0x0123));
  }
  void seal_rows(uint8_t from, uint32_t a, uint32_t b, uint32_t c, uint8_t seat, uint32_t first,
                 const std::vector<uint16_t>& buttons) {
    uint8_t rows[24][10];
    memset(rows, 0, sizeof rows);
    const uint16_t count = (uint16_t)(buttons.size() < 24 ? buttons.size() : 24);
    for (uint16_t i = 0; i < count; i++) {
      rows[i][0] = (uint8_t)buttons[i];
      rows[i][1] = (uint8_t)(buttons[i] >> 8);
      rows[i][6] = 1;  // valid
    }
    uint8_t m[400];
    wire.push(m, vorn_proto_encode_rb_seal_rows(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, from, a, b, c, seat,
                                                first, &rows[0][0], count),
              epoch());
  }
  void baseline(uint8_t from, uint32_t a, uint32_t load, const uint32_t digest[4]) {
    uint8_t m[64];
    wire.push(m, vorn_proto_encode_rb_baseline(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, from, a, load,
                                               digest[0], digest[1], digest[2], digest[3]),
              epoch());
  }
  // A POST as its sender first sends it (flag 1), or as an answer (flag 0).
  void post(uint8_t from, uint32_t a, uint32_t target, uint32_t digest, uint8_t flag = 1) {
    uint8_t m[64];
    wire.push(m, vorn_proto_encode_rb_post(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, from, a, target, digest,
                                           0, flag),
              epoch());
  }
  void frame_commit(uint8_t from, uint32_t tick, uint32_t value) {
    uint8_t m[64];
    wire.push(m, vorn_proto_encode_rb_frame_commit(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, from, tick, value),
              epoch());
  }
  void resolved(uint8_t from, uint32_t tick) {
    uint8_t m[64];
    wire.push(m, vorn_proto_encode_rb_resolved(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, from, tick), epoch());
  }
  void modset_ack(uint8_t from, uint8_t status, const char* text) {
    uint8_t m[200];
    wire.push(m, vorn_proto_encode_modset_ack(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, from, status, text));
  }
  void modset(uint8_t from, const std::string& text) {
    uint8_t m[1200];
    wire.push(m, vorn_proto_encode_modset(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, from, text.c_str()));
  }
  // INPUT records of one slot for ticks first..last: pad word, then stick x and y.
  void input(uint8_t from, uint32_t first, uint32_t last, uint16_t pad, int8_t sx = 0, int8_t sy = 0) {
    for (uint32_t t0 = first; t0 <= last; t0 += 21) {
      VornInputRecord recs[21];
      uint32_t n = 0;
      for (uint32_t t = t0; t <= last && n < 21; t++, n++) {
        memset(&recs[n], 0, sizeof recs[n]);
        recs[n].tick = t;
        recs[n].length = 4;
        recs[n].data[0] = (uint8_t)pad;
        recs[n].data[1] = (uint8_t)(pad >> 8);
        recs[n].data[2] = (uint8_t)sx;
        recs[n].data[3] = (uint8_t)sy;
      }
      uint8_t m[1200];
      wire.push(m, vorn_proto_encode_input(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, from, session->epoch, 0,
                                           recs, n));
    }
  }
  int poll() {
    vorn_session_pump(session);
    return vorn_rb_driver_poll_admit(driver);
  }
  // Moves the driver (and the session with it) to a tick without running frames.
  void jump_to(uint32_t tick) {
    driver->sim_tick = tick;
    vorn_session_set_sim_tick(session, tick);
  }
  std::vector<VornMsg> sent_syncs(uint8_t kind) {
    std::vector<VornMsg> out;
    for (const VornMsg& m : wire.sent(VORN_MSG_RB_SYNC))
      if (m.sync_kind == kind) out.push_back(m);
    return out;
  }
};

}  // namespace rbtoy
