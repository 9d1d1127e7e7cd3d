// The session's control queues on a scripted link: every duplicate and overflow
// rule, the drop count and its log, the rollback peer slot filter, the own-echo
// filter, seal-row packing both ways, mod-set texts, what a hard resync empties
// and keeps, and the input accessors of the rollback driver.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/net/transport/session_fake_link.h"
#include "tests/net/transport/session_test_util.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

using namespace sesstest;

// A running session of `slots` slots on a scripted link.
struct CtlNode {
  Node node;
  FakeLink link;
  VornSession* s = nullptr;
  // The third argument of create is the input delay, which InputAccessors later reads back as a
  // committed delay of 2. An expected mask of 0 is the default; tests that care about slots
  // outside the match pass their own. Setting the state to running by hand skips the handshake, so
  // control messages are accepted from the first pump. gtest's ASSERT macros cannot be used in a
  // constructor, hence EXPECT_TRUE.
  CtlNode(uint8_t slots, uint8_t local, uint32_t expected = 0) {
    EXPECT_TRUE(node.create(slots, local, 2, expected));
    s = node.s;
    link.attach(s);
    s->state = VORN_SESSION_RUNNING;
  }
  void pump() { vorn_session_pump(s); }
  uint16_t epoch() const { return s->epoch; }

  // Encoders for one incoming message from `slot`.
  void sync(uint8_t slot, uint32_t a, uint8_t kind = 1, uint32_t b = 0) {
    // Words 3, 4 and 5 are fixed, so two calls with the same slot, A, kind and B build identical
    // messages, which is what the duplicate case relies on. The current epoch is passed along
    // because a message tagged with an older one is dropped before it reaches a queue.
    uint8_t m[64];
    link.push(m, vorn_proto_encode_rb_sync(m, sizeof m, kMagic, kSid, slot, a, b, 3, 4, 5, kind, 0), epoch());
  }
  void seal(uint8_t slot, uint32_t a, uint32_t first = 0) {
    // Both rows are fixed, so only word A and the first-row word tell one seal message from
    // another.
    uint8_t rows[2][10] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
    uint8_t m[128];
    link.push(m, vorn_proto_encode_rb_seal_rows(m, sizeof m, kMagic, kSid, slot, a, 0, 0, 0, first, &rows[0][0], 2),
              epoch());
  }
  void baseline(uint8_t slot, uint32_t a, uint32_t b, uint32_t d0) {
    uint8_t m[64];
    link.push(m, vorn_proto_encode_rb_baseline(m, sizeof m, kMagic, kSid, slot, a, b, d0, 2, 3, 4), epoch());
  }
  void post(uint8_t slot, uint32_t a, uint32_t b, uint32_t c, int flag = 0) {
    uint8_t m[64];
    // Word D is fixed at 7; tests vary A, B, C and the flag, because A, B and the sender form the
    // key while C, D and the flag are the payload that gets replaced.
    link.push(m, vorn_proto_encode_rb_post(m, sizeof m, kMagic, kSid, slot, a, b, c, 7, flag), epoch());
  }
  void resolved(uint8_t slot, uint32_t tick) {
    uint8_t m[64];
    link.push(m, vorn_proto_encode_rb_resolved(m, sizeof m, kMagic, kSid, slot, tick), epoch());
  }
  void commit(uint8_t slot, uint32_t tick) {
    uint8_t m[64];
    // The second word is three times the tick, so a take can be checked for returning both halves
    // of the same entry: tick 44 must come with 132.
    link.push(m, vorn_proto_encode_rb_frame_commit(m, sizeof m, kMagic, kSid, slot, tick, tick * 3), epoch());
  }
  void sio(uint8_t slot, uint32_t b) {
    uint8_t m[64];
    // No epoch is given here or for the mod-set messages, unlike the rollback messages above,
    // whose queues a hard resync ties to the new epoch.
    link.push(m, vorn_proto_encode_sio_multi_xfer(m, sizeof m, kMagic, kSid, slot, 1, b, 2, 3));
  }
  void modset(uint8_t slot, const std::string& text) {
    // Large enough for the 1023-character text of the terminator test plus the message header.
    uint8_t m[1200];
    link.push(m, vorn_proto_encode_modset(m, sizeof m, kMagic, kSid, slot, text.c_str()));
  }
  void modset_ack(uint8_t slot, uint8_t status, const char* text) {
    uint8_t m[200];
    link.push(m, vorn_proto_encode_modset_ack(m, sizeof m, kMagic, kSid, slot, status, text));
  }
  // The queue lengths, in table order: sync, seal, baseline, post, resolved, commit, sio.
  std::vector<uint32_t> counts() const {
    const VornSessionControl& c = s->ctl;
    return {c.sync.count, c.seal.count, c.baseline.count, c.post.count, c.resolved.count, c.commit.count, c.sio.count};
  }
};

// Counts occurrences rather than lines. The search resumes one character after each hit, so a
// single line holding the text twice counts as two.
int count_lines(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class SessionControl : public SessionTest {};

// One row of the rule table: a node is built from slots and local, feed queues its messages, and
// everything is pumped before the queue lengths and the drop count are compared. The check comes
// last because its takes remove entries, and it may be null when the lengths already prove the
// rule.
struct QueueCase {
  const char* name;
  uint8_t slots, local;
  std::function<void(CtlNode&)> feed;
  std::vector<uint32_t> counts;  // sync, seal, baseline, post, resolved, commit, sio
  uint32_t dropped;
  std::function<void(CtlNode&)> check;
};

TEST_F(SessionControl, QueueRules) {
  const QueueCase cases[] = {
      {"33 distinct RB_SYNC: the 33rd is dropped; a duplicate is ignored", 2, 0,
       [](CtlNode& n) {
         n.sync(1, 100);
         n.sync(1, 100);  // duplicate
         // Values 101 to 132 follow the first 100, which makes 33 distinct messages for 32 places:
         // 100 to 131 are kept and 132 is dropped. The repeated 100 takes no place and is not
         // counted, so the drop count is 1 and not 2.
         for (uint32_t i = 1; i < 33; i++) n.sync(1, 100 + i);
       },
       {32, 0, 0, 0, 0, 0, 0}, 1,
       [](CtlNode& n) {
         uint32_t a = 0;
         for (uint32_t i = 0; i < 32; i++) {
           // Takes come out oldest first, and outputs the caller does not want may be null. The
           // 33rd take below must return 0, which shows that the queue is really empty.
           ASSERT_EQ(vorn_session_take_rb_sync(n.s, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
           EXPECT_EQ(a, 100 + i);
         }
         EXPECT_EQ(vorn_session_take_rb_sync(n.s, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
       }},
      {"RB_SYNC kinds 7 and 8 belong to the profile agreement", 2, 0,
       [](CtlNode& n) {
         // Kinds 7 and 8 never enter this queue and are not counted as drops either; only kind 9
         // is left to take.
         n.sync(1, 1, 7);
         n.sync(1, 1, 8);
         n.sync(1, 1, 9);
       },
       {1, 0, 0, 0, 0, 0, 0}, 0, nullptr},
      {"full RB_SEAL_ROWS: an older oldest entry makes room", 2, 0,
       [](CtlNode& n) {
         // Word A runs from 10 to 41 and fills all 32 places. The newcomer 50 is newer than the
         // oldest entry, 10, so 10 gives way and the next take returns 11. Such a replacement does
         // not raise the drop count.
         for (uint32_t i = 0; i < 32; i++) n.seal(1, 10 + i);
         n.seal(1, 50);
       },
       {0, 32, 0, 0, 0, 0, 0}, 0,
       [](CtlNode& n) {
         uint32_t a = 0;
         ASSERT_EQ(vorn_session_take_rb_seal_rows(n.s, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
         EXPECT_EQ(a, 11u);
       }},
      {"full RB_SEAL_ROWS: a newcomer not newer than the oldest is dropped", 2, 0,
       [](CtlNode& n) {
         for (uint32_t i = 0; i < 32; i++) n.seal(1, 10 + i);
         // The first-row word 24 differs from the queued entry's 0, so this is no duplicate and
         // has to face the age rule. Equal age is not newer, therefore it is dropped like the 5
         // after it, giving two drops and leaving 10 at the front.
         n.seal(1, 10, 24);  // equal word A
         n.seal(1, 5);       // older
       },
       {0, 32, 0, 0, 0, 0, 0}, 2,
       [](CtlNode& n) {
         uint32_t a = 0;
         ASSERT_EQ(vorn_session_take_rb_seal_rows(n.s, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
         EXPECT_EQ(a, 10u);
       }},
      {"RB_SEAL_ROWS duplicates ignored, another first-row word kept", 2, 0,
       [](CtlNode& n) {
         n.seal(1, 3, 0);
         n.seal(1, 3, 0);
         // Identity here is word A together with the first-row word, so rows of the same A that
         // start elsewhere get their own entry.
         n.seal(1, 3, 24);
       },
       {0, 2, 0, 0, 0, 0, 0}, 0, nullptr},
      {"two RB_BASELINE with the same A and B: one entry with the second digest", 2, 0,
       [](CtlNode& n) {
         n.baseline(1, 4, 5, 111);
         // The second message overwrites the digest of the queued entry in place. It keeps its
         // position at the front, and the 4, 6 pair follows as a separate entry, which makes two
         // in all.
         n.baseline(1, 4, 5, 222);
         n.baseline(1, 4, 6, 333);
       },
       {0, 0, 2, 0, 0, 0, 0}, 0,
       [](CtlNode& n) {
         uint32_t a, b, d0;
         ASSERT_EQ(vorn_session_take_rb_baseline(n.s, &a, &b, &d0, nullptr, nullptr, nullptr), 1);
         EXPECT_EQ(d0, 222u);
         EXPECT_EQ(vorn_session_rb_last_take_from(n.s), 1);
       }},
      {"full RB_BASELINE follows the age rule", 2, 0,
       [](CtlNode& n) {
         for (uint32_t i = 0; i < 32; i++) n.baseline(1, 100 + i, 0, i);
         // With 100 to 131 queued, 99 is older than the oldest and is the one counted drop. The
         // 200 that follows pushes out 100 without being counted, so the length stays at 32.
         n.baseline(1, 99, 1, 0);
         n.baseline(1, 200, 1, 0);
       },
       {0, 0, 32, 0, 0, 0, 0}, 1, nullptr},
      {"RB_POST with the same A and B from one slot replaces C, D and the flag", 3, 0,
       [](CtlNode& n) {
         n.post(1, 1, 2, 3, 0);
         // The sender belongs to the key along with A and B: slot 1's second message rewrites its
         // own entry to C 9 and flag 1, while slot 2's equal A and B leave that entry alone.
         n.post(1, 1, 2, 9, 1);
         n.post(2, 1, 2, 5, 0);  // another sender: its own entry
       },
       {0, 0, 0, 2, 0, 0, 0}, 0,
       [](CtlNode& n) {
         uint32_t c = 0;
         uint8_t flag = 0;
         ASSERT_EQ(vorn_session_take_rb_post(n.s, nullptr, nullptr, &c, nullptr, &flag), 1);
         EXPECT_EQ(c, 9u);
         EXPECT_EQ(flag, 1);
         ASSERT_EQ(vorn_session_take_rb_post(n.s, nullptr, nullptr, &c, nullptr, &flag), 1);
         EXPECT_EQ(vorn_session_rb_last_take_from(n.s), 2);
       }},
      {"RB_RESOLVED 10, 8, 12 from one slot: one entry with 12", 2, 0,
       [](CtlNode& n) {
         n.resolved(1, 10);
         // Only a higher tick updates the entry, so the late 8 must not pull 10 back, and 12 then
         // replaces it.
         n.resolved(1, 8);
         n.resolved(1, 12);
       },
       {0, 0, 0, 0, 1, 0, 0}, 0,
       [](CtlNode& n) {
         uint32_t t = 0;
         ASSERT_EQ(vorn_session_take_rb_resolved(n.s, &t), 1);
         EXPECT_EQ(t, 12u);
       }},
      {"300 RB_FRAME_COMMIT: the last 256, nothing counted", 2, 0,
       [](CtlNode& n) {
         // This queue holds 256 entries and gives up its oldest without counting a drop. Of ticks
         // 0 to 299 the first 44 are lost, so the first take returns tick 44.
         for (uint32_t t = 0; t < 300; t++) {
           n.commit(1, t);
           if (n.link.inbox.size() >= 60) n.pump();  // the pump reads at most 64 per call
         }
       },
       {0, 0, 0, 0, 0, 256, 0}, 0,
       [](CtlNode& n) {
         uint32_t t = 0, v = 0;
         ASSERT_EQ(vorn_session_take_rb_frame_commit(n.s, &t, &v), 1);
         EXPECT_EQ(t, 44u);
         EXPECT_EQ(v, 132u);
       }},
      {"40 SIO transfers: the newest 32, the sender not kept", 2, 0,
       [](CtlNode& n) {
         // The oldest transfers make way here as well: with 40 sent and 32 kept, values 0 to 7 are
         // gone and 8 is at the front.
         for (uint32_t i = 0; i < 40; i++) n.sio(1, i);
       },
       {0, 0, 0, 0, 0, 0, 32}, 0,
       [](CtlNode& n) {
         uint8_t a = 0;
         uint32_t b = 0;
         uint16_t c = 0, d = 0;
         ASSERT_EQ(vorn_session_poll_sio_multi_xfer(n.s, &a, &b, &c, &d), 1);
         EXPECT_EQ(b, 8u);
         // This 1 is the fixed first word that sio() encodes, not the sender's slot, which merely
         // has the same number. The sender is not stored, so the last-take query below reports -1.
         EXPECT_EQ(a, 1);
         EXPECT_EQ(d, 3);
         EXPECT_EQ(vorn_session_rb_last_take_from(n.s), -1);
       }},
      {"our own wire slot is an echo: every queue ignores it", 2, 1,
       [](CtlNode& n) {
         // The local slot is 1, so everything tagged slot 1 looks like our own traffic coming
         // back. The mod set from slot 0 at the end does get through, which shows that the echo
         // filter and not a dead link kept the queues empty.
         n.sync(1, 1);
         n.seal(1, 1);
         n.baseline(1, 1, 1, 1);
         n.post(1, 1, 1, 1);
         n.resolved(1, 1);
         n.commit(1, 1);
         n.sio(1, 1);
         n.modset_ack(1, 0, "x");
         n.modset(0, "host set");
       },
       {0, 0, 0, 0, 0, 0, 0}, 0,
       [](CtlNode& n) {
         char buf[64];
         uint8_t st;
         EXPECT_EQ(vorn_session_take_modset_ack(n.s, &st, buf, sizeof buf), 0);
         EXPECT_EQ(vorn_session_take_modset(n.s, buf, sizeof buf), 1);
         EXPECT_STREQ(buf, "host set");
       }},
      {"rollback peer slot 1 of 3: SYNC, BASELINE and POST from slot 2 ignored, the rest taken", 3, 0,
       [](CtlNode& n) {
         // The filter covers three kinds only, so seal, resolved, commit and SIO from slot 2 still
         // arrive. The final post from slot 1 proves that the chosen peer is heard, and the
         // ignored messages leave the drop count at 0.
         vorn_session_set_rb_peer_slot(n.s, 1);
         n.sync(2, 1);
         n.baseline(2, 1, 1, 1);
         n.post(2, 1, 1, 1);
         n.seal(2, 1);
         n.resolved(2, 1);
         n.commit(2, 1);
         n.sio(2, 1);
         n.post(1, 1, 1, 1);
       },
       {0, 1, 0, 1, 1, 1, 1}, 0, nullptr},
      {"a guest takes the mod set from the host only", 3, 1,
       [](CtlNode& n) {
         // Slot 2 is another guest, so its mod set is refused, yet its acknowledgement is taken
         // with status 3: the host-only rule applies to the text and not to the reply.
         n.modset(2, "from a guest");
         n.modset_ack(2, 3, "guest ack");
       },
       {0, 0, 0, 0, 0, 0, 0}, 0,
       [](CtlNode& n) {
         char buf[64];
         uint8_t st = 0;
         EXPECT_EQ(vorn_session_take_modset(n.s, buf, sizeof buf), 0);
         ASSERT_EQ(vorn_session_take_modset_ack(n.s, &st, buf, sizeof buf), 1);
         EXPECT_EQ(st, 3);
       }},
      {"acknowledgements come out lowest slot first, cut to the buffer", 4, 0,
       [](CtlNode& n) {
         // One acknowledgement is held per slot, so slot 3's second one replaces its first. Slot 1
         // comes out ahead although it arrived between the two.
         n.modset_ack(3, 1, "three");
         n.modset_ack(1, 0, "one");
         n.modset_ack(3, 2, "three again");
       },
       {0, 0, 0, 0, 0, 0, 0}, 0,
       [](CtlNode& n) {
         // Five bytes hold four characters and the terminator: "one" fits whole, while "three
         // again" is cut to "thre". Unlike a mod set, a text that is too long is shortened and
         // still delivered.
         char buf[5];
         uint8_t st = 9;
         ASSERT_EQ(vorn_session_take_modset_ack(n.s, &st, buf, sizeof buf), 1);
         EXPECT_EQ(st, 0);
         EXPECT_STREQ(buf, "one");
         EXPECT_EQ(vorn_session_rb_last_take_from(n.s), 1);
         ASSERT_EQ(vorn_session_take_modset_ack(n.s, &st, buf, sizeof buf), 1);
         EXPECT_EQ(st, 2);
         EXPECT_STREQ(buf, "thre");
         EXPECT_EQ(vorn_session_take_modset_ack(n.s, &st, buf, sizeof buf), 0);
       }},
  };
  // Every case gets a fresh node, so queue contents and the session-wide drop count cannot leak
  // from one row into the next.
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    CtlNode n(c.slots, c.local);
    c.feed(n);
    while (!n.link.inbox.empty()) n.pump();
    EXPECT_EQ(n.counts(), c.counts);
    EXPECT_EQ(vorn_session_rb_ctrl_dropped(n.s), c.dropped);
    if (c.check) c.check(n);
  }
}

TEST_F(SessionControl, DropsAreLoggedOnTheFirstAndEverySixtyFourth) {
  CtlNode n(2, 0);
  // Fills the queue before stderr is captured, so each RB_SYNC sent in the loop below is a drop
  // and the log starts at drop 1.
  for (uint32_t i = 0; i < 32; i++) n.sync(1, i);
  n.pump();
  testing::internal::CaptureStderr();
  for (uint32_t i = 0; i < 128; i++) {
    n.resolved(1, i);  // one entry: updates, never drops
    n.sync(1, 1000 + i);
    // Each round queues two messages, so the inbox is emptied after every 30 rounds to stay below
    // what one pump reads.
    if (n.link.inbox.size() >= 60) n.pump();
  }
  while (!n.link.inbox.empty()) n.pump();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vorn_session_rb_ctrl_dropped(n.s), 128u);
  EXPECT_EQ(count_lines(err, "tidewire: RB_SYNC dropped -- episode-control queue full (32 entries, 1 dropped this "
                             "session); the host is not draining rb_* messages between pumps"),
            1);
  EXPECT_EQ(count_lines(err, "(32 entries, 64 dropped this session)"), 1);
  EXPECT_EQ(count_lines(err, "(32 entries, 128 dropped this session)"), 1);
  // 128 drops give exactly three lines, at counts 1, 64 and 128. Counting the bare prefix also
  // shows that the RB_RESOLVED updates logged nothing.
  EXPECT_EQ(count_lines(err, "tidewire:"), 3);
}

// Seal rows: frames packed into 9-byte rows on the way out and unpacked into
// frames on the way in, with the tick from the first-row word.
TEST_F(SessionControl, SealRowsTravelAsNineByteRows) {
  CtlNode a(2, 0), b(2, 1);
  VornInputFrame frames[3];
  for (int i = 0; i < 3; i++) {
    uint8_t bytes[16];
    // Every byte gets its own value, 16 times the frame index plus its offset, so a byte packed
    // into the wrong place shows up at once.
    for (int k = 0; k < 16; k++) bytes[k] = (uint8_t)(0x10 * i + k);
    memcpy(&frames[i], bytes, sizeof bytes);
  }
  ASSERT_EQ(vorn_session_send_rb_seal_rows(a.s, 1, 2, 3, 4, 48, frames, 3), 0);
  std::vector<VornMsg> sent = a.link.sent(VORN_MSG_RB_SEAL_ROWS);
  ASSERT_EQ(sent.size(), 1u);
  // In frame 0 each value equals its offset, so the row can be read as offsets: 4 to 7 in order,
  // then 10 ahead of 8 and 9, then 11 and 12. The tick in bytes 0 to 3 is not part of a row.
  const uint8_t want_row[9] = {4, 5, 6, 7, 10, 8, 9, 11, 12};
  EXPECT_EQ(memcmp(sent[0].seal_rows[0], want_row, 9), 0);
  // Send again and hand the datagram over unchanged.
  ASSERT_EQ(vorn_session_send_rb_seal_rows(a.s, 1, 2, 3, 4, 48, frames, 3), 0);
  b.link.inbox.push_back(a.link.outbox.back());
  b.pump();
  VornInputFrame out[24];
  // The fill pattern makes untouched bytes visible, so the checks on zero[] can tell a field that
  // was left alone from one that was cleared.
  memset(out, 0xEE, sizeof out);
  uint32_t wa, wb, wc, first;
  uint8_t wd;
  uint16_t count = 0;
  ASSERT_EQ(vorn_session_take_rb_seal_rows(b.s, &wa, &wb, &wc, &wd, &first, out, &count), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(first, 48u);
  EXPECT_EQ(wd, 4);
  for (int i = 0; i < 3; i++) {
    // Ticks are rebuilt from the first-row word 48 as 48, 49 and 50; the tick bytes of the
    // sender's own frames were never sent.
    EXPECT_EQ(out[i].tick, 48u + i);
    EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t*>(&out[i]) + 4, reinterpret_cast<const uint8_t*>(&frames[i]) + 4, 9),
              0)
        << i;
    EXPECT_EQ(out[i].zero[0], 0xEE);  // not sent, left as it was
    EXPECT_EQ(out[i].zero[2], 0xEE);
  }
  EXPECT_EQ(vorn_session_rb_last_take_from(b.s), 0);
  // A null frame pointer with a nonzero count is refused.
  EXPECT_EQ(vorn_session_send_rb_seal_rows(a.s, 1, 2, 3, 4, 0, nullptr, 1), -1);
}

TEST_F(SessionControl, SendersNeedTheirStateAndTagTheEpoch) {
  CtlNode n(2, 0);
  n.s->epoch = 9;
  // The flag is given as 5 and must arrive as 1, since any nonzero value is reduced to a single
  // truth value on the way out.
  ASSERT_EQ(vorn_session_send_rb_post(n.s, 1, 2, 3, 4, 5), 0);
  ASSERT_EQ(vorn_session_send_modset(n.s, "m"), 0);
  ASSERT_EQ(vorn_session_send_sio_multi_xfer(n.s, 1, 2, 3, 4), 0);
  std::vector<VornMsg> sent = n.link.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].type, VORN_MSG_RB_POST);
  EXPECT_EQ(sent[0].epoch, 9);
  EXPECT_EQ(sent[0].post_flag, 1);
  EXPECT_EQ(sent[1].type, VORN_MSG_MODSET);
  EXPECT_EQ(sent[2].type, VORN_MSG_SIO_MULTI_XFER);  // sent twice
  EXPECT_EQ(sent[3].type, VORN_MSG_SIO_MULTI_XFER);
  EXPECT_EQ(vorn_session_send_modset(n.s, nullptr), -1);
  // The senders differ in the state they need: in HELLO_OK the rollback and acknowledgement
  // senders already refuse, while the SIO transfer still goes out. One state lower, in
  // TRANSPORT_UP, it refuses as well.
  n.s->state = VORN_SESSION_HELLO_OK;
  EXPECT_EQ(vorn_session_send_rb_sync(n.s, 1, 2, 3, 4, 5, 1, 0), -1);
  EXPECT_EQ(vorn_session_send_rb_resolved(n.s, 1), -1);
  EXPECT_EQ(vorn_session_send_modset_ack(n.s, 0, "x"), -1);
  EXPECT_EQ(vorn_session_send_sio_multi_xfer(n.s, 1, 2, 3, 4), 0);
  n.s->state = VORN_SESSION_TRANSPORT_UP;
  EXPECT_EQ(vorn_session_send_sio_multi_xfer(n.s, 1, 2, 3, 4), -1);
  EXPECT_EQ(vorn_session_send_rb_post(nullptr, 1, 2, 3, 4, 0), -1);
}

TEST_F(SessionControl, ModsetTakeNeedsRoomForTheTerminator) {
  CtlNode n(2, 1);
  // 1023 characters need 1024 bytes with the terminator. The first take has exactly that much
  // room; the second is one byte short, returns 0 and still uses up the text, so a caller cannot
  // retry with a larger buffer.
  const std::string text(1023, 'm');
  std::vector<char> buf(1024);
  n.modset(0, text);
  n.pump();
  EXPECT_EQ(vorn_session_take_modset(n.s, buf.data(), 1024), 1);
  EXPECT_EQ(std::string(buf.data()), text);
  n.modset(0, text);
  n.pump();
  EXPECT_EQ(vorn_session_take_modset(n.s, buf.data(), 1023), 0);
  EXPECT_EQ(vorn_session_take_modset(n.s, buf.data(), 1024), 0);  // read, not offered again
}

// A hard resynchronisation empties the six rollback queues under a new epoch;
// old-epoch control messages are then dropped; SIO, mod-set texts and the drop
// count survive.
TEST_F(SessionControl, HardResyncEmptiesTheRollbackQueues) {
  CtlNode n(3, 0);
  // One more than the queue holds, so there is a drop count of 1 that has to survive the resync.
  for (uint32_t i = 0; i < 33; i++) n.sync(1, i);
  n.seal(1, 1);
  n.baseline(1, 1, 1, 1);
  n.post(2, 1, 1, 1);
  n.resolved(1, 1);
  n.commit(1, 1);
  n.sio(1, 1);
  n.modset_ack(2, 0, "ok");
  while (!n.link.inbox.empty()) n.pump();
  // Taking the post sets the last sender to 2, which gives the resync something to reset to -1.
  ASSERT_EQ(vorn_session_take_rb_post(n.s, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(vorn_session_rb_last_take_from(n.s), 2);
  const uint16_t old_epoch = n.epoch();
  vorn_session_hard_resync(n.s);
  EXPECT_EQ(n.epoch(), old_epoch + 1);
  EXPECT_EQ(vorn_session_rb_last_take_from(n.s), -1);
  EXPECT_EQ(n.counts(), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(vorn_session_rb_ctrl_dropped(n.s), 1u);
  // Bit 2 stands for slot 2, whose acknowledgement is still waiting to be read after the resync.
  EXPECT_EQ(n.s->ctl.ack_unread, 1u << 2);
  // A message of the old epoch is stale; of the new one it is queued.
  uint8_t m[64];
  n.link.push(m, vorn_proto_encode_rb_resolved(m, sizeof m, kMagic, kSid, 1, 5), old_epoch);
  n.link.push(m, vorn_proto_encode_rb_post(m, sizeof m, kMagic, kSid, 1, 1, 1, 1, 1, 0), n.epoch());
  n.pump();
  // Only the post of the new epoch was added; the resolved message with the old epoch left its
  // queue at 0, and the SIO entry is the one from before the resync.
  EXPECT_EQ(n.counts(), (std::vector<uint32_t>{0, 0, 0, 1, 0, 0, 1}));
}

TEST_F(SessionControl, InputAccessors) {
  // Slots 0, 1 and 3 take part; slot 2 does not.
  CtlNode n(4, 0, 0b1011);
  VornInputRecord r;
  uint32_t tip = 0;
  EXPECT_EQ(vorn_session_remote_tip(n.s, 1, &tip), 0);
  VornInputRecord recs[3];
  // Three one-byte records for ticks 0, 1 and 2, with data 0x40, 0x41 and 0x42, so a peek can be
  // matched to its tick.
  for (int i = 0; i < 3; i++) {
    memset(&recs[i], 0, sizeof recs[i]);
    recs[i].tick = (uint32_t)i;
    recs[i].length = 1;
    recs[i].data[0] = (uint8_t)(0x40 + i);
  }
  uint8_t m[1200];
  const uint32_t acks[4] = {0, 0, 0, 0};
  n.link.push(m, vorn_proto_encode_input_acks(m, sizeof m, kMagic, kSid, 1, 0, 0, recs, 3, acks, 4));
  n.pump();
  ASSERT_EQ(vorn_session_remote_tip(n.s, 1, &tip), 1);
  EXPECT_EQ(tip, 2u);
  EXPECT_EQ(vorn_session_remote_tip(n.s, 2, &tip), 0);  // not expected
  EXPECT_EQ(vorn_session_remote_tip(n.s, 0, &tip), 0);  // the local slot
  ASSERT_EQ(vorn_session_peek_remote_input(n.s, 1, 1, &r), 1);
  EXPECT_EQ(r.data[0], 0x41);
  // The fill shows that the peek writes the record itself. Slot 2 is outside the expected mask, so
  // nobody will ever send for it, and the peek answers with a valid empty record for the asked
  // tick instead of making the caller wait.
  memset(&r, 0x77, sizeof r);
  ASSERT_EQ(vorn_session_peek_remote_input(n.s, 2, 9, &r), 1);
  EXPECT_EQ(r.length, 0);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.tick, 9u);
  EXPECT_EQ(vorn_session_peek_remote_input(n.s, 3, 1, &r), 0);
  EXPECT_EQ(vorn_session_peek_remote_input(n.s, 4, 1, &r), 0);
  vorn_os_test_clock_advance(25);
  EXPECT_EQ(vorn_session_remote_arrival_age_ms(n.s, 1, 2), 25);
  EXPECT_EQ(vorn_session_remote_arrival_age_ms(n.s, 1, 130), -1);  // same ring cell, another tick
  EXPECT_EQ(vorn_session_remote_arrival_age_ms(n.s, 3, 2), -1);

  // The local tip: one sample for every missing tick up to tick + D.
  EXPECT_EQ(vorn_session_prepare_local_tip(n.s, 5), 0);  // not the simulation tick
  // The simulation is at tick 0 and the delay is 2, so ticks 0, 1 and 2 are filled in one call and
  // tick 3 stays absent.
  ASSERT_EQ(vorn_session_prepare_local_tip(n.s, 0), 1);
  for (uint32_t t = 0; t <= 2; t++) {
    ASSERT_EQ(vorn_session_peek_input(n.s, 0, t, &r), 1) << t;
    EXPECT_EQ(r.data[1], 0);  // sampled once, at the simulation tick
  }
  EXPECT_EQ(vorn_session_peek_input(n.s, 0, 3, &r), 0);

  // A due delay change applies when the tick is set.
  n.s->delay_pending = 1;
  n.s->pending_delay = 6;
  n.s->pending_effective = 40;
  // At 39 the change set for tick 40 is not yet due and the delay stays 2. Jumping straight to 41
  // must still apply it, so the effective tick may be passed and need not be hit exactly.
  vorn_session_set_sim_tick(n.s, 39);
  EXPECT_EQ(vorn_session_committed_delay(n.s), 2);
  vorn_session_set_sim_tick(n.s, 41);
  EXPECT_EQ(vorn_session_committed_delay(n.s), 6);
  EXPECT_EQ(vorn_session_sim_tick(n.s), 41u);

  vorn_session_clear_remote_inputs(n.s);
  EXPECT_EQ(vorn_session_remote_tip(n.s, 1, &tip), 0);
  EXPECT_EQ(n.s->contiguity[1], VORN_PROTO_ACK_NONE);
  EXPECT_EQ(vorn_session_peek_input(n.s, 0, 1, &r), 1);  // the local ring stays
}

}  // namespace

namespace {

// A slot below the slot count but outside the expected mask takes no part in
// the match: nothing it sends may leave, stall or steer anyone, whether it
// reaches the host or a guest (a LAN hub relays what such a slot sends).
TEST_F(SessionControl, SlotsOutsideTheMatchAreNotHeard) {
  // Runs once as host and once as guest, since the two accept different messages. The mask 0b011
  // leaves slot 2 below the slot count but outside the match, so a plain range check on the slot
  // would let it through.
  for (uint8_t local : {0, 1}) {
    SCOPED_TRACE(local == 0 ? "host" : "guest");
    CtlNode n(3, local, 0b011);
    uint8_t m[1200];
    // One message for each effect checked below: a mod set, an acknowledgement, a BYE, an input
    // confirmation and the start of a state transfer. All of them are well formed and differ from
    // acceptable ones only in the sending slot.
    n.modset(2, "forged;set");
    n.modset_ack(2, 1, "forged");
    n.link.push(m, vorn_proto_encode_bye(m, sizeof m, kMagic, kSid, 2));
    n.link.push(m, vorn_proto_encode_input_confirm(m, sizeof m, kMagic, kSid, 2, 0, 0, 0xBAD));
    n.link.push(m, vorn_proto_encode_state_begin(m, sizeof m, kMagic, kSid, 2, 5, 0, 0x41000001u, 10, 0));
    n.pump();
    char text[64];
    uint8_t status = 0;
    EXPECT_EQ(vorn_session_take_modset(n.s, text, sizeof text), 0);
    EXPECT_EQ(vorn_session_take_modset_ack(n.s, &status, text, sizeof text), 0);
    EXPECT_EQ(vorn_session_peer_gone_mask(n.s), 0u);
    EXPECT_EQ(vorn_session_peer_disconnected(n.s, 0), 0);
    EXPECT_EQ(n.s->peer_confirm[0][2].present, 0);
    EXPECT_EQ(vorn_session_state_inbound_mask(n.s), 0u);
    // The same from a slot of the match is heard (a guest's BYE, its acknowledgement).
    const uint8_t other = local == 0 ? 1 : 0;
    // The counterpart to the silence above: the same kinds of message from the other member are
    // acted on, so the mask and not the encoding kept slot 2 out. The gone mask must then hold
    // exactly that one bit, 2 on the host and 1 on the guest.
    n.modset_ack(other, 2, "ok");
    n.link.push(m, vorn_proto_encode_bye(m, sizeof m, kMagic, kSid, other));
    n.pump();
    EXPECT_EQ(vorn_session_take_modset_ack(n.s, &status, text, sizeof text), 1);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(vorn_session_peer_gone_mask(n.s), 1u << other);
  }
}

}  // namespace
