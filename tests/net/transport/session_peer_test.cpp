// A session against hand-written peers on loopback, record by record: what a
// peer that follows the wire rules literally (and nothing of our own builds'
// habits) must be able to rely on. The host answers a guest's HELLOs before
// the start at most every 100 ms; a running host tells an observer that
// missed START, or came after it, to start, over a LAN hub and through a relay
// (the lobby's, where the observer speaks with its relay slot from the
// relay's address); an INPUT never acknowledges with a value that reads as
// the largest tick; and a DELAY_SYNC repeated for a guest that missed the
// change names a tick that guest has still ahead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/transport/session_test_util.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

using namespace sesstest;

int count_of(const std::vector<VornMsg>& got, int type) {
  int n = 0;
  for (const VornMsg& m : got) n += m.type == type;
  return n;
}

// Pumps the host every `step_ms` for `ms` of test clock, calling `each`
// before every pump; returns what `peer` received meanwhile.
std::vector<VornMsg> pump_for(Node& host, const RawPeer& peer, uint64_t ms, uint64_t step_ms,
                              const std::function<void()>& each = nullptr) {
  std::vector<VornMsg> got;
  for (uint64_t t = 0; t < ms; t += step_ms) {
    vorn_os_test_clock_advance(step_ms);
    if (each) each();
    vorn_session_pump(host.s);
    for (const VornMsg& m : peer.drain()) got.push_back(m);
  }
  return got;
}

class SessionPeer : public SessionTest {};

TEST_F(SessionPeer, TheHostAnswersAGuestsHellosBeforeTheStartAtMostEvery100Ms) {
  Node host;
  ASSERT_TRUE(host.create(3, 0, 3));
  ASSERT_EQ(vorn_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
  RawPeer guest;
  const struct sockaddr_in to = host.address();
  // A guest that says HELLO every 5 ms for a second (it never says READY, so
  // the match does not start).
  const std::vector<VornMsg> got = pump_for(host, guest, 1000, 5, [&] { guest.hello(to, 1, 3, 3); });
  ASSERT_EQ(vorn_session_state(host.s), VORN_SESSION_HELLO_OK);
  const int hellos = count_of(got, VORN_MSG_HELLO);
  EXPECT_GE(hellos, 9) << "it is answered";
  EXPECT_LE(hellos, 11) << "but not more often than every 100 ms";
}

// How an observer reaches the host: the LAN hub learns its address from its
// HELLO (its slot is the seat count); through a relay everything comes from
// the relay's address, the observer naming its relay slot.
struct ObserverRoute {
  const char* name;
  bool hub;
  uint8_t observer_slot;
};

class LateObserver : public SessionPeer, public ::testing::WithParamInterface<ObserverRoute> {};

TEST_P(LateObserver, ARunningHostTellsAnObserverToStart) {
  const ObserverRoute& route = GetParam();
  Node host;
  ASSERT_TRUE(host.create(2, 0, 3));
  RawPeer relay, guest_own, observer_own;
  if (route.hub) {
    ASSERT_EQ(vorn_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
  } else {
    ASSERT_EQ(vorn_session_start_lan(host.s, "127.0.0.1:0", relay.endpoint().c_str()), 0);
  }
  const RawPeer& guest = route.hub ? guest_own : relay;
  const RawPeer& observer = route.hub ? observer_own : relay;
  const struct sockaddr_in to = host.address();
  guest.hello(to, 1, 2, 3);
  guest.ready(to, 1);
  vorn_session_pump(host.s);
  ASSERT_EQ(vorn_session_is_running(host.s), 1);
  // Play goes on; the START it sent is long gone.
  host.s->sim_tick = 600;
  guest.drain();
  observer.drain();

  // The observer's HELLOs (every 100 ms, as a session in the HELLO state sends
  // them) and READYs are answered with START, at most every 100 ms.
  const std::vector<VornMsg> got = pump_for(host, observer, 1000, 10, [&, n = 0]() mutable {
    if (n++ % 10 == 0) {
      observer.hello(to, route.observer_slot, 2, 3);
      observer.ready(to, route.observer_slot);
    }
  });
  const int starts = count_of(got, VORN_MSG_START);
  EXPECT_GE(starts, 9) << "the observer is told to start";
  EXPECT_LE(starts, 11) << "at most every 100 ms";
  for (const VornMsg& m : got) {
    if (m.type == VORN_MSG_START) {
      EXPECT_EQ(m.start_tick, 0u);
    }
  }
  EXPECT_EQ(vorn_session_sim_tick(host.s), 600u) << "the host's play is not touched";
}

INSTANTIATE_TEST_SUITE_P(Routes, LateObserver,
                         ::testing::Values(ObserverRoute{"LanHub", true, 2}, ObserverRoute{"LobbyRelay", false, 4},
                                           ObserverRoute{"LobbyRelayHighSlot", false, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// A running guest's HELLO names no slot past the seats: START again for it
// comes only from its READY (as before), and a stranger's HELLO for a seat
// the match does not expect gets nothing.
TEST_F(SessionPeer, ARunningHostSendsNoStartForAPlayersHello) {
  Node host;
  ASSERT_TRUE(host.create(3, 0, 3, /*expected_mask=*/0x3));
  ASSERT_EQ(vorn_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
  RawPeer guest, stranger;
  const struct sockaddr_in to = host.address();
  guest.hello(to, 1, 3, 3);
  guest.ready(to, 1);
  vorn_session_pump(host.s);
  ASSERT_EQ(vorn_session_is_running(host.s), 1);
  guest.drain();
  const std::vector<VornMsg> got = pump_for(host, stranger, 500, 10, [&, n = 0]() mutable {
    if (n++ % 10 == 0) stranger.hello(to, 2, 3, 3);
  });
  EXPECT_EQ(count_of(got, VORN_MSG_START), 0);
}

// Before anything of the peer has arrived, an INPUT acknowledges 0 (where a
// peer's count starts), never all ones: a peer taking the larger of what it
// knew and what it got would read all ones as every tick acknowledged, for
// good, and never send a lost input again. And 0 from a peer acknowledges
// nothing here: tick 0 keeps being sent until the peer shows it holds more.
TEST_F(SessionPeer, AnInputAcknowledgesNothingYetWithZeroAndZeroAcknowledgesNothing) {
  Node host;
  RawPeer guest;
  const struct sockaddr_in to = host_running_with(host, guest, 2, 2);
  ASSERT_FALSE(HasFailure());
  std::vector<VornMsg> got = guest.drain();
  ASSERT_GE(count_of(got, VORN_MSG_INPUT), 1);
  for (const VornMsg& m : got) {
    if (m.type == VORN_MSG_INPUT) {
      EXPECT_EQ(m.ack_tick, 0u);
    }
  }

  // The guest holds nothing either and says so with 0, again and again; the
  // host's own tip moves on (its inputs up to tick 12 are sampled).
  for (uint32_t t = 0; t <= 12; t++) {
    VornInputRecord r{};
    r.tick = t;
    r.length = 1;
    r.valid = 1;
    vorn_ring_store(session_local_ring(host.s), &r);
  }
  host.s->sim_tick = 10;
  got = pump_for(host, guest, 100, 10, [&] {
    uint8_t b[64];
    VornInputRecord rec{};
    rec.tick = 5;  // a record of the guest's, but not tick 0
    rec.length = 1;
    guest.send(to, b, vorn_proto_encode_input(b, sizeof b, kMagic, kSid, 1, 0, /*ack=*/0, &rec, 1));
  });
  int bundles = 0;
  for (const VornMsg& m : got) {
    if (m.type != VORN_MSG_INPUT) continue;
    bundles++;
    EXPECT_EQ(m.ack_tick, 0u) << "the guest's tick 0 never came, so nothing is acknowledged";
    ASSERT_GT(m.input_count, 0);
    EXPECT_EQ(m.inputs[0].tick, 0u) << "tick 0 is sent again: 0 acknowledged nothing";
  }
  EXPECT_GT(bundles, 0);
  // Once the guest acknowledges tick 3, the host starts after it.
  guest.input(to, 1, 0, 0, 1, /*ack=*/3);
  got = pump_for(host, guest, 20, 10);
  ASSERT_GT(count_of(got, VORN_MSG_INPUT), 0);
  for (const VornMsg& m : got) {
    if (m.type == VORN_MSG_INPUT) {
      EXPECT_EQ(m.inputs[0].tick, 4u);
    }
  }
}

// A guest that missed the host's HELLO answer starts on its own delay (2);
// the host, on 5 from the start, repeats DELAY_SYNC while the guest's HELLO
// names 2. Every repeat must name a tick the guest has not run yet, so that a
// guest applying it as received holds it as pending rather than switching at
// once under inputs already sampled; and the repeats name one tick.
TEST_F(SessionPeer, ARepeatedDelaySyncNamesATickTheGuestHasStillAhead) {
  Node host;
  RawPeer guest;
  const struct sockaddr_in to = host_running_with(host, guest, 5, 2);
  ASSERT_FALSE(HasFailure());
  guest.drain();
  // The guest has played to tick 40 on delay 2: its inputs reach tick 42.
  for (uint32_t t = 0; t <= 42; t += 21) guest.input(to, 1, t, t + 20 < 42 ? t + 20 : 42, 1);
  host.s->sim_tick = 38;
  std::vector<VornMsg> got = pump_for(host, guest, 300, 10, [&, n = 0]() mutable {
    if (n++ % 5 == 0) guest.hello(to, 1, 2, 2);  // it still runs on 2
  });
  std::vector<uint32_t> named;
  for (const VornMsg& m : got)
    if (m.type == VORN_MSG_DELAY_SYNC) {
      EXPECT_EQ(m.delay, 5);
      named.push_back(m.effective_tick);
    }
  ASSERT_GE(named.size(), 3u) << "repeated while the guest names another delay";
  for (uint32_t e : named) {
    EXPECT_GT(e, 42u) << "ahead of every input tick the guest sampled";
    EXPECT_EQ(e, named[0]) << "one tick for every repeat";
  }
  // The guest takes it as pending (its HELLO now names 5): the repeats stop.
  guest.hello(to, 1, 2, 5);
  vorn_session_pump(host.s);
  guest.drain();
  got = pump_for(host, guest, 200, 10);
  EXPECT_EQ(count_of(got, VORN_MSG_DELAY_SYNC), 0);
}

}  // namespace
