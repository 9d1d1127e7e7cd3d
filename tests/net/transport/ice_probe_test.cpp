// The ICE round-trip probe: its datagrams and sample rule, the pinger and answerer
// roles and the one relay restart on the scripted engine, and a real measurement
// over libnice on loopback.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/net/transport/support/ice_backend_fake.h"
#include "net/transport/ice_probe.h"
#include "net/transport/vorn_os.h"
#include "tests/net/transport/ice_test_util.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

using icetest::now_ms;
using icetest::SignalBox;

// Layout: seven characters of tag, the kind, the time in decimal, a space and the hold. For 1234
// and 0 that makes 7 + 1 + 4 + 1 + 1 = 14.
TEST(IceRttWire, FormatAndParse) {
  char buf[64];
  EXPECT_EQ(vorn_ice_rtt_format(buf, sizeof buf, 'P', 1234, 0), 14);
  EXPECT_STREQ(buf, "VORNIR2P1234 0");
  int n = vorn_ice_rtt_format(buf, sizeof buf, 'Q', UINT64_MAX, UINT32_MAX);
  // The longest datagram: 7 + 1 + 20 digits + 1 + 10 digits = 39, so the 48 bytes in reply() are
  // enough.
  EXPECT_EQ(n, 39);
  // Ten bytes cannot hold 14 characters; the result is -1 and not a shortened datagram.
  EXPECT_EQ(vorn_ice_rtt_format(buf, 10, 'P', 1234, 0), -1);

  // The last three fields count only where rc is 0.
  struct Case {
    const char* data;
    int rc;
    char kind;
    uint64_t t;
    uint32_t h;
  } cases[] = {
      {"VORNIR2P1234 0", 0, 'P', 1234, 0},
      {"VORNIR2Q99 17", 0, 'Q', 99, 17},
      {"VORNIR2Q99", 0, 'Q', 99, 0},           // no hold: 0
      {"VORNIR2Q99 x", 0, 'Q', 99, 0},         // unreadable hold: 0
      {"VORNIR2Q18446744073709551615 4294967295", 0, 'Q', UINT64_MAX, UINT32_MAX},
      {"VORNIR2Q18446744073709551616 0", -1, 0, 0, 0},  // t overflows
      {"VORNIR2Q", -1, 0, 0, 0},
      {"VORNIR2", -1, 0, 0, 0},
      {"VORNIR1P5 0", -1, 0, 0, 0},
      {"XXXXXXXP5 0", -1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    char kind = 0;
    uint64_t t = 0;
    uint32_t h = 0;
    ASSERT_EQ(vorn_ice_rtt_parse(c.data, strlen(c.data), &kind, &t, &h), c.rc) << c.data;
    if (c.rc == 0) {
      EXPECT_EQ(kind, c.kind) << c.data;
      EXPECT_EQ(t, c.t) << c.data;
      EXPECT_EQ(h, c.h) << c.data;
    }
  }
  // Not NUL-terminated: the length bounds the read.
  EXPECT_EQ(vorn_ice_rtt_parse("VORNIR2Q12345", 10, nullptr, nullptr, nullptr), 0);
}

// A sample is now minus the ping's time minus the answerer's hold: 1080 - 1000 - 30 = 50. A
// negative remainder becomes 0, but an age below zero or of 60,000 ms and more gives -1.
TEST(IceRttWire, SampleRule) {
  EXPECT_EQ(vorn_ice_rtt_sample(1000, 0, 1080), 80);
  EXPECT_EQ(vorn_ice_rtt_sample(1000, 30, 1080), 50);
  EXPECT_EQ(vorn_ice_rtt_sample(1000, 500, 1080), 0);   // hold above the round trip
  EXPECT_EQ(vorn_ice_rtt_sample(1000, 0, 999), -1);     // from the future
  EXPECT_EQ(vorn_ice_rtt_sample(1000, 0, 60999), 59999);
  EXPECT_EQ(vorn_ice_rtt_sample(1000, 0, 61000), -1);   // older than a minute
}

// Opening a probe takes no backend argument, so the fixture makes the scripted engine the default
// and puts the previous one back afterwards. The libnice test at the end depends on that.
class IceRttFake : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn_ice_fake_reset();
    previous_ = vorn_ice_backend_set_default(vorn_ice_backend_fake());
  }
  void TearDown() override {
    // Repeated here because a failed ASSERT leaves a test before its own release, and the frozen
    // clock would then leak into the next one.
    vorn_os_test_clock_release();
    // Many tests open one probe or none, so closing has to cope with a pointer that is still null.
    // Both are closed before the fake is reset.
    vorn_ice_rtt_close(&a_);
    vorn_ice_rtt_close(&b_);
    vorn_ice_backend_set_default(previous_);
    vorn_ice_fake_reset();
  }
  // The side that gathers at start is also the one that pings. Without a TURN host there is
  // nothing to fall back on, so turn decides whether a relay restart can happen.
  static VornIceConfig config(int pinger, bool turn) {
    VornIceConfig c;
    memset(&c, 0, sizeof c);
    c.gather_at_start = uint8_t(pinger);
    if (turn) {
      c.turn_host = "turn.test";
      c.turn_user = "u";
      c.turn_pass = "p";
    }
    return c;
  }
  static std::string path(VornIceRtt* p) {
    char out[16];
    vorn_ice_rtt_selected_path(p, out, sizeof out);
    return out;
  }
  // Plays the answerer: t is the ping's send time echoed back, and h is how long the answerer says
  // it held the ping. The probe sees the datagram at its next pump.
  static void reply(VornIceFake* f, uint64_t t, uint32_t h) {
    char buf[48];
    int n = vorn_ice_rtt_format(buf, sizeof buf, 'Q', t, h);
    vorn_ice_fake_deliver(f, buf, size_t(n));
  }
  VornIceRtt* a_ = nullptr;
  VornIceRtt* b_ = nullptr;
  SignalBox box_a_, box_b_;
  const VornIceBackend* previous_ = nullptr;
};

// A missing probe reads as "none", with -1 for the time, while an open but unconnected one reads
// as "pending".
TEST_F(IceRttFake, NullProbeAnswers) {
  EXPECT_EQ(vorn_ice_rtt_open(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(vorn_ice_rtt_ms(nullptr), -1);
  EXPECT_EQ(vorn_ice_rtt_samples(nullptr), 0);
  EXPECT_EQ(vorn_ice_rtt_state(nullptr), 0);
  EXPECT_EQ(path(nullptr), "none");
  vorn_ice_rtt_pump(nullptr);
  vorn_ice_rtt_close(nullptr);
  VornIceFakePlan plan;
  vorn_ice_fake_default_plan(&plan);
  plan.fail_gather = 1;
  // The plan has to be set before opening, since gathering starts, and here fails, inside open.
  vorn_ice_fake_set_plan(&plan);
  VornIceConfig c = config(1, false);
  EXPECT_EQ(vorn_ice_rtt_open(&a_, &c, SignalBox::emit, &box_a_), -1);
  // After a failed open the caller has nothing to close.
  EXPECT_EQ(a_, nullptr);
}

TEST_F(IceRttFake, SmallestSampleIsKeptAndBadRepliesIgnored) {
  VornIceConfig c = config(1, false);
  ASSERT_EQ(vorn_ice_rtt_open(&a_, &c, SignalBox::emit, &box_a_), 0);
  EXPECT_EQ(box_a_.descriptions, 1);  // the offer left while opening
  EXPECT_EQ(path(a_), "pending");
  // Fake engines are numbered in the order they are created, so 0 belongs to a_.
  VornIceFake* f = vorn_ice_fake_agent(0);
  // Set before the state changes, so the pair is there when the probe looks. The local end is host
  // and the remote srflx; the path reads "srflx", so the local end alone does not decide it.
  vorn_ice_fake_set_selected(f, "a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host",
                             "a=candidate:1 1 UDP 1 10.0.0.2 5000 typ srflx");
  vorn_ice_fake_set_state(f, 3);
  vorn_ice_rtt_pump(a_);
  EXPECT_EQ(path(a_), "srflx");
  EXPECT_EQ(vorn_ice_fake_sent_count(f), 1);  // the first ping goes at once
  vorn_ice_rtt_pump(a_);
  EXPECT_EQ(vorn_ice_fake_sent_count(f), 1);  // the next one 250 ms later

  // Freezes time so that the ages below are exact. The value is large enough that now - 61000 does
  // not wrap around.
  vorn_os_test_clock_set(2000000);
  uint64_t now = now_ms();
  reply(f, now - 80, 0);
  reply(f, now - 1000, 940);  // 60 after the answerer's hold
  reply(f, now - 70, 0);
  reply(f, now + 5000, 0);    // from the future
  reply(f, now - 61000, 0);   // too old
  vorn_ice_fake_deliver(f, "VORNIR3Q1 0", 11);
  vorn_ice_rtt_pump(a_);
  // The replies give 80, 1000 - 940 = 60, and 70: three samples, the smallest 60. The future one,
  // the old one and the one with the wrong tag are not counted.
  EXPECT_EQ(vorn_ice_rtt_samples(a_), 3);
  EXPECT_EQ(vorn_ice_rtt_ms(a_), 60);
  reply(f, now_ms() - 10, 500);  // hold above the round trip
  vorn_ice_rtt_pump(a_);
  // 10 - 500 is negative and becomes 0, which still counts as the fourth sample and is now the
  // smallest.
  EXPECT_EQ(vorn_ice_rtt_ms(a_), 0);
  EXPECT_EQ(vorn_ice_rtt_samples(a_), 4);
  vorn_os_test_clock_release();

  vorn_ice_fake_set_state(f, 5);
  vorn_ice_rtt_pump(a_);
  EXPECT_EQ(path(a_), "failed");
  EXPECT_EQ(vorn_ice_rtt_state(a_), VORN_ICE_FAILED);
  EXPECT_EQ(vorn_ice_rtt_ms(a_), 0);  // what was measured stays
}

TEST_F(IceRttFake, AnswererNeverPingsButAnswersEveryPing) {
  VornIceConfig ca = config(1, false), cb = config(0, false);
  ASSERT_EQ(vorn_ice_rtt_open(&a_, &ca, SignalBox::emit, &box_a_), 0);
  ASSERT_EQ(vorn_ice_rtt_open(&b_, &cb, SignalBox::emit, &box_b_), 0);
  // The answerer has sent no description, as no offer has reached it yet.
  EXPECT_EQ(box_b_.descriptions, 0);
  // On the test clock: each round is 50 ms, a datagram crosses in one world step,
  // so a ping and its reply take two rounds: every sample is exactly 100 ms.
  vorn_os_test_clock_set(3000000);
  for (int round = 0; round < 40; ++round) {
    while (!box_a_.queue.empty()) {
      vorn_ice_rtt_push_signal(&b_, &box_a_.queue.front());
      box_a_.queue.pop_front();
    }
    while (!box_b_.queue.empty()) {
      vorn_ice_rtt_push_signal(&a_, &box_b_.queue.front());
      box_b_.queue.pop_front();
    }
    // The step comes before the pumps, so what is sent in one round is read in the next. A ping
    // sent at T reaches b_ at T + 50 and its reply reaches a_ at T + 100; b_ answers within the
    // same pump, so its hold is 0.
    vorn_ice_fake_step();
    vorn_ice_rtt_pump(a_);
    vorn_ice_rtt_pump(b_);
    vorn_os_test_clock_advance(50);
  }
  EXPECT_EQ(vorn_ice_rtt_ms(a_), 100);
  // Forty rounds are 2,000 ms, room for about eight pings at 250 ms; asking for four leaves time
  // to connect.
  EXPECT_GE(vorn_ice_rtt_samples(a_), 4);
  EXPECT_EQ(vorn_ice_rtt_samples(b_), 0);
  // Answering yields no measurement, so b_ still reports that it has none.
  EXPECT_EQ(vorn_ice_rtt_ms(b_), -1);
  VornIceFake* fa = vorn_ice_fake_agent(0);
  VornIceFake* fb = vorn_ice_fake_agent(1);
  // One reply per ping (the last ping may still be on its way).
  EXPECT_GE(vorn_ice_fake_sent_count(fb), vorn_ice_fake_sent_count(fa) - 1);
  EXPECT_LE(vorn_ice_fake_sent_count(fb), vorn_ice_fake_sent_count(fa));
  EXPECT_EQ(path(a_), "host");
  EXPECT_EQ(path(b_), "host");
}

TEST_F(IceRttFake, OneRelayRestartAfterThreeAndAHalfSecondsOnlyWithTurn) {
  VornIceFakePlan plan;
  vorn_ice_fake_default_plan(&plan);
  // The engines never connect, which leaves the timer as the only thing that can act.
  plan.outcome = VORN_FAKE_HANG;
  vorn_ice_fake_set_plan(&plan);
  vorn_os_test_clock_set(1000000);
  VornIceConfig ct = config(1, true), cn = config(1, false);
  ASSERT_EQ(vorn_ice_rtt_open(&a_, &ct, SignalBox::emit, &box_a_), 0);  // engine 0
  ASSERT_EQ(vorn_ice_rtt_open(&b_, &cn, SignalBox::emit, &box_b_), 0);  // engine 1
  auto pump = [&] {
    vorn_ice_fake_step();
    vorn_ice_rtt_pump(a_);
    vorn_ice_rtt_pump(b_);
  };
  // 34 steps of 100 ms and one of 99 make 3,499 ms, one short of the limit.
  for (int i = 0; i < 35; ++i) {
    vorn_os_test_clock_advance(i == 34 ? 99 : 100);  // up to 3,499 ms
    pump();
  }
  EXPECT_EQ(vorn_ice_fake_count(), 2);
  vorn_os_test_clock_advance(1);
  pump();
  EXPECT_EQ(vorn_ice_fake_count(), 3);  // the probe with TURN restarted, now
  // The restart replaced engine 0 with a new one, numbered 2. The probe without TURN keeps engine
  // 1.
  EXPECT_EQ(vorn_ice_fake_agent(0), nullptr);
  EXPECT_NE(vorn_ice_fake_agent(1), nullptr);
  EXPECT_TRUE(vorn_ice_fake_config(vorn_ice_fake_agent(2))->relay_only);
  EXPECT_EQ(box_a_.descriptions, 2);  // the pinger offers again
  EXPECT_EQ(path(a_), "pending");
  EXPECT_EQ(vorn_ice_rtt_ms(a_), -1);
  EXPECT_EQ(vorn_ice_rtt_samples(a_), 0);
  // Never again, however long it stays unconnected.
  for (int i = 0; i < 100; ++i) {
    vorn_os_test_clock_advance(100);
    pump();
  }
  EXPECT_EQ(vorn_ice_fake_count(), 3);
  vorn_os_test_clock_release();
}

TEST_F(IceRttFake, RestartStartsMeasuringAfresh) {
  vorn_os_test_clock_set(5000000);
  VornIceConfig c = config(1, true);
  ASSERT_EQ(vorn_ice_rtt_open(&a_, &c, SignalBox::emit, &box_a_), 0);
  VornIceFake* f = vorn_ice_fake_agent(0);
  vorn_ice_fake_set_state(f, 3);
  vorn_ice_rtt_pump(a_);
  vorn_os_test_clock_advance(40);
  // The clock stood at 5000000 when it was set and has moved on by 40, so the sample is 40.
  reply(f, 5000000, 0);
  vorn_ice_rtt_pump(a_);
  EXPECT_EQ(vorn_ice_rtt_ms(a_), 40);
  EXPECT_EQ(vorn_ice_rtt_samples(a_), 1);
  // Connected probes never fall back, even past 3.5 s.
  vorn_os_test_clock_advance(10000);
  vorn_ice_rtt_pump(a_);
  // Still the first engine, and the single sample is kept: being connected rules the timer out.
  EXPECT_EQ(vorn_ice_fake_count(), 1);
  EXPECT_EQ(vorn_ice_rtt_samples(a_), 1);
  vorn_os_test_clock_release();
}

// The real thing: two probes over libnice on loopback.
TEST(IceRttNice, MeasuresHostPathOnLoopback) {
  // The fixture above swaps the default engine; this makes sure the real one is back before
  // anything is measured.
  ASSERT_STREQ(vorn_ice_backend_default()->name, "libnice");
  VornIceConfig ca, cb;
  memset(&ca, 0, sizeof ca);
  memset(&cb, 0, sizeof cb);
  ca.bind_address = cb.bind_address = "127.0.0.1";
  ca.gather_at_start = 1;
  SignalBox box_a, box_b;
  VornIceRtt* a = nullptr;
  VornIceRtt* b = nullptr;
  ASSERT_EQ(vorn_ice_rtt_open(&a, &ca, SignalBox::emit, &box_a), 0);
  ASSERT_EQ(vorn_ice_rtt_open(&b, &cb, SignalBox::emit, &box_b), 0);
  uint64_t end = now_ms() + 5000;
  // Four samples need at least three 250 ms gaps after connecting, so the loop normally ends well
  // before the five seconds are up.
  while (now_ms() < end && vorn_ice_rtt_samples(a) < 4) {
    while (!box_a.queue.empty()) {
      vorn_ice_rtt_push_signal(&b, &box_a.queue.front());
      box_a.queue.pop_front();
    }
    while (!box_b.queue.empty()) {
      vorn_ice_rtt_push_signal(&a, &box_b.queue.front());
      box_b.queue.pop_front();
    }
    vorn_ice_rtt_pump(a);
    vorn_ice_rtt_pump(b);
    plat_sleep_us(2000);
  }
  EXPECT_GE(vorn_ice_rtt_samples(a), 4);
  // Zero is a valid result, since a loopback round trip can take less than one tick of the
  // millisecond clock; only -1 would mean that nothing was measured.
  EXPECT_GE(vorn_ice_rtt_ms(a), 0);
  EXPECT_LT(vorn_ice_rtt_ms(a), 100);
  char pa[16], pb[16];
  vorn_ice_rtt_selected_path(a, pa, sizeof pa);
  vorn_ice_rtt_selected_path(b, pb, sizeof pb);
  EXPECT_STREQ(pa, "host");
  EXPECT_STREQ(pb, "host");
  EXPECT_EQ(vorn_ice_rtt_samples(b), 0);
  vorn_ice_rtt_close(&a);
  vorn_ice_rtt_close(&b);
  // Closing also clears the caller's pointer.
  EXPECT_EQ(a, nullptr);
}

}  // namespace
