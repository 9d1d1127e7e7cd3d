// The host's ICE path checker: held early signals, generations, the guest's
// fail-and-rebuild cycle and path reports, pings, room changes and the hand-over
// of completed agents, on the scripted engine and the test clock; then a host and
// two guests over libnice on loopback whose agents go on to carry a match.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "net/transport/ice_host_check.h"
#include "net/transport/vorn_build_settings.h"
#include "net/transport/vorn_os.h"
#include "platform/platform.h"
#include "tests/net/transport/session_test_util.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

struct Sent {
  std::string to;
  uint32_t type;
  uint32_t generation;
  std::string text;
};

// One room member: its checker and what its lobby connection was asked to send.
struct Member {
  VornHostIce* ice = vorn_host_ice_create();
  std::string id;
  int32_t slot = 0;
  bool host = false;
  std::vector<std::pair<std::string, int32_t>> seats;
  const char* stun_host = nullptr;
  uint16_t stun_port = 0;
  const char* bind = nullptr;
  std::vector<Sent> sent;
  std::vector<std::string> reports;
  int report_result = 0;

  Member(const char* player, int32_t seat, bool is_host) : id(player), slot(seat), host(is_host) {}
  ~Member() { vorn_host_ice_destroy(&ice); }

  static void send(const char* to, uint32_t type, uint32_t generation, const char* text, void* user) {
    static_cast<Member*>(user)->sent.push_back({to, type, generation, text});
  }
  static int report(const char* json, void* user) {
    Member* m = static_cast<Member*>(user);
    m->reports.push_back(json);
    return m->report_result;
  }
  void update() {
    std::vector<VornHostIceSeat> list;
    for (auto& s : seats) list.push_back({s.first.c_str(), s.second});
    static const VornHostIceSeat kNobody = {"", -1};
    VornHostIceRoom room = {1, host ? 1 : 0, slot, list.empty() ? &kNobody : list.data(), int32_t(list.size()),
                            stun_host, stun_port, bind, send, report, this};
    vorn_host_ice_update(ice, &room);
  }
  VornHostIceStatus status() {
    VornHostIceStatus st;
    vorn_host_ice_status(ice, &st);
    return st;
  }
};

// The lobby between members: each sent signal reaches the member it names, with
// the sender's id and seat.
void relay(const std::vector<Member*>& members) {
  for (Member* from : members) {
    std::vector<Sent> out;
    out.swap(from->sent);
    for (const Sent& s : out)
      for (Member* to : members)
        if (to->id == s.to) vorn_host_ice_push_signal(to->ice, from->id.c_str(), from->slot, s.type, s.generation,
                                                       s.text.c_str());
  }
}

VornIceFake* newest_fake() { return vorn_ice_fake_agent(vorn_ice_fake_count() - 1); }

const VornHostIcePeer* record_of(VornHostIce* ice, const char* id) {
  for (const VornHostIcePeer& p : ice->peers)
    if (p.used && strcmp(p.player_id, id) == 0) return &p;
  return nullptr;
}

class HostIceFake : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"VORN_HOST_ICE_BIND", "VORN_HOST_ICE_NO_STUN"}) unsetenv(v);
    vorn_ice_fake_reset();
    previous_ = vorn_ice_backend_set_default(vorn_ice_backend_fake());
    vorn_os_test_clock_set(1000000);
  }
  void TearDown() override {
    for (const char* v : {"VORN_HOST_ICE_BIND", "VORN_HOST_ICE_NO_STUN"}) unsetenv(v);
    vorn_os_test_clock_release();
    vorn_ice_backend_set_default(previous_);
  }
  // One round of the world: the engine steps, the lobby relays, everyone updates.
  static void round(const std::vector<Member*>& members, uint64_t step_ms = 50) {
    vorn_os_test_clock_advance(step_ms);
    vorn_ice_fake_step();
    relay(members);
    for (Member* m : members) m->update();
    relay(members);
  }
  static bool run(const std::vector<Member*>& members, const std::function<bool()>& done, int rounds = 200) {
    for (int i = 0; i < rounds; ++i) {
      round(members);
      if (done()) return true;
    }
    return false;
  }
  const VornIceBackend* previous_ = nullptr;
};

TEST_F(HostIceFake, OfferRelayedBeforeTheGuestIsSeatedIsHeldThenApplied) {
  Member host("H", 0, true), guest("G", 1, false);
  guest.seats = {{"H", 0}};
  host.update();  // in the room, nobody seated yet
  guest.update();
  ASSERT_FALSE(guest.sent.empty());
  EXPECT_EQ(guest.sent[0].to, "H");
  EXPECT_EQ(guest.sent[0].type, 131u);
  EXPECT_EQ(guest.sent[0].generation, 1u);
  // Candidates follow on the next steps; all of it reaches a host that has no record.
  for (int i = 0; i < 3; ++i) {
    vorn_ice_fake_step();
    guest.update();
  }
  relay({&host, &guest});
  EXPECT_GE(vorn_host_ice_held_count(host.ice, "G"), 3);
  EXPECT_EQ(host.status().rows, 0);

  host.seats = {{"G", 1}};
  host.update();
  EXPECT_EQ(vorn_host_ice_held_count(host.ice, "G"), 0);
  VornIceFake* answering = newest_fake();
  EXPECT_EQ(vorn_ice_fake_remote_description_calls(answering), 1);
  EXPECT_GE(vorn_ice_fake_remote_candidate_count(answering), 1);
  EXPECT_EQ(vorn_ice_fake_config(answering)->controlling, 0);
  ASSERT_FALSE(host.sent.empty());
  EXPECT_EQ(host.sent[0].type, 131u);  // the answer, under the guest's generation
  EXPECT_EQ(host.sent[0].generation, 1u);

  ASSERT_TRUE(run({&host, &guest}, [&] {
    return vorn_host_ice_peer_completed(host.ice, "G") && vorn_host_ice_peer_completed(guest.ice, "H");
  }));
  // A ping crosses in one round and its reply in the next: exactly 100 ms both ways.
  for (int i = 0; i < 60; ++i) round({&host, &guest});
  EXPECT_EQ(vorn_host_ice_peer_rtt_ms(host.ice, 1), 100);
  EXPECT_EQ(vorn_host_ice_peer_rtt_ms(guest.ice, 0), 100);
  VornHostIceStatus st = host.status();
  EXPECT_EQ(st.role, VORN_HOST_ICE_HOST);
  ASSERT_EQ(st.rows, 1);
  EXPECT_EQ(st.completed, 1);
  EXPECT_STREQ(st.row[0].player_id, "G");
  EXPECT_EQ(st.row[0].slot, 1);
  EXPECT_EQ(st.row[0].ice_state, VORN_ICE_COMPLETED);
  EXPECT_STREQ(st.row[0].pair_kind, "host");
  EXPECT_EQ(st.row[0].rtt_ms, 100);
  ASSERT_FALSE(guest.reports.empty());
  EXPECT_EQ(guest.reports[0], "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}");
  EXPECT_STREQ(guest.status().last_path, "direct");
}

// Held signals are applied only with the seat they were sent from, and only
// while their bucket is at most 30 s old.
TEST_F(HostIceFake, HeldSignalsNeedTheSameSeatAndExpireAfterThirtySeconds) {
  struct Case {
    uint64_t wait_ms;
    int32_t seat;
    bool applied;
  } cases[] = {{0, 1, true}, {30000, 1, true}, {30001, 1, false}, {0, 2, false}};
  for (const Case& c : cases) {
    vorn_ice_fake_reset();
    Member host("H", 0, true);
    host.update();
    ASSERT_EQ(vorn_host_ice_push_signal(host.ice, "G", 1, 131, 1, "a=ice-ufrag:fake90\na=ice-pwd:x\n"), 0);
    ASSERT_EQ(vorn_host_ice_held_count(host.ice, "G"), 1);
    vorn_os_test_clock_advance(c.wait_ms);
    host.update();
    host.seats = {{"G", c.seat}};
    host.update();
    EXPECT_EQ(vorn_ice_fake_remote_description_calls(newest_fake()), c.applied ? 1 : 0)
        << c.wait_ms << " ms, seat " << c.seat;
    EXPECT_EQ(vorn_host_ice_held_count(host.ice, "G"), 0);
  }
}

TEST_F(HostIceFake, HostTakesEachGenerationOnceAndRebuildsForANewOne) {
  Member host("H", 0, true);
  host.seats = {{"G", 1}};
  host.update();
  const int first = vorn_ice_fake_count() - 1;
  VornIceFake* f = vorn_ice_fake_agent(first);
  const char* offer_a = "a=ice-ufrag:fake90\na=ice-pwd:a\n";
  const char* offer_b = "a=ice-ufrag:fake91\na=ice-pwd:b\n";
  const char* cand = "a=candidate:1 1 UDP 1 10.0.0.9 5000 typ host";
  EXPECT_EQ(vorn_host_ice_push_signal(host.ice, "G", 1, 131, 0, offer_a), 0);
  EXPECT_EQ(vorn_ice_fake_remote_description_calls(f), 0);  // generation 0: ignored
  EXPECT_EQ(vorn_host_ice_push_signal(host.ice, "G", 1, 133, 1, cand), 0);
  EXPECT_EQ(vorn_ice_fake_remote_candidate_count(f), 0);  // the record does not know generation 1 yet
  EXPECT_EQ(vorn_host_ice_push_signal(host.ice, "G", 1, 131, 1, offer_a), 0);
  EXPECT_EQ(vorn_host_ice_push_signal(host.ice, "G", 1, 131, 1, offer_b), 0);
  EXPECT_EQ(vorn_ice_fake_remote_description_calls(f), 1);  // the same generation twice: once
  EXPECT_STREQ(vorn_ice_fake_remote_description(f), offer_a);
  EXPECT_EQ(vorn_ice_fake_count(), first + 1);  // and the agent was not restarted by it
  EXPECT_EQ(record_of(host.ice, "G")->generation, 1u);
  EXPECT_EQ(vorn_host_ice_push_signal(host.ice, "G", 1, 133, 1, cand), 0);
  EXPECT_EQ(vorn_ice_fake_remote_candidate_count(f), 1);
  host.sent.clear();

  // The guest rebuilt: a fresh answering agent takes generation 2 first.
  EXPECT_EQ(vorn_host_ice_push_signal(host.ice, "G", 1, 131, 2, offer_b), 0);
  EXPECT_EQ(vorn_ice_fake_agent(first), nullptr);
  ASSERT_EQ(vorn_ice_fake_count(), first + 2);
  VornIceFake* g = newest_fake();
  EXPECT_EQ(vorn_ice_fake_config(g)->controlling, 0);
  EXPECT_EQ(vorn_ice_fake_remote_description_calls(g), 1);
  EXPECT_STREQ(vorn_ice_fake_remote_description(g), offer_b);
  EXPECT_EQ(record_of(host.ice, "G")->generation, 2u);
  ASSERT_FALSE(host.sent.empty());
  for (const Sent& s : host.sent) EXPECT_EQ(s.generation, 2u);
  const int before = vorn_ice_fake_remote_candidate_count(g);
  vorn_host_ice_push_signal(host.ice, "G", 1, 133, 1, cand);  // a late one of the old generation
  EXPECT_EQ(vorn_ice_fake_remote_candidate_count(g), before);
  vorn_host_ice_push_signal(host.ice, "G", 1, 135, 2, "");
  EXPECT_EQ(vorn_ice_fake_remote_gathering_done(g), 1);
}

TEST_F(HostIceFake, SignalsTheCheckerDoesNotTake) {
  for (uint32_t type = 128; type <= 139; ++type)
    EXPECT_EQ(vorn_host_ice_sig_is_ours(type), type >= 131 && type <= 136) << type;

  Member off("X", 0, true);  // never updated: role 0
  EXPECT_EQ(vorn_host_ice_push_signal(off.ice, "G", 1, 131, 1, "x"), -1);
  EXPECT_EQ(off.status().rejected, 1u);

  Member host("H", 0, true), guest("G", 1, false);
  host.update();
  guest.seats = {{"H", 0}};
  guest.update();
  struct Case {
    Member* to;
    const char* sender;
    int32_t slot;
    uint32_t type;
    uint32_t generation;
  } cases[] = {
      {&host, "G", 1, 132, 1}, {&host, "G", 1, 134, 1}, {&host, "G", 1, 136, 1}, {&host, "G", 1, 130, 1},
      {&host, "", 1, 131, 1},  {&host, nullptr, 1, 131, 1}, {&host, "G", -1, 131, 1}, {&host, "G", 1, 131, 256},
      {&guest, "Q", 0, 131, 1},  // a guest listens to the host only
  };
  uint32_t expected[2] = {0, 0};
  for (const Case& c : cases) {
    EXPECT_EQ(vorn_host_ice_push_signal(c.to->ice, c.sender, c.slot, c.type, c.generation, "a=ice-ufrag:fake9\n"), -1)
        << (c.sender ? c.sender : "(null)") << " " << c.type << " " << c.generation;
    expected[c.to == &guest]++;
  }
  EXPECT_EQ(host.status().rejected, expected[0]);
  EXPECT_EQ(guest.status().rejected, expected[1]);
  EXPECT_EQ(vorn_host_ice_held_count(host.ice, "G"), 0);
  // Accepted: generation 255 and any seat number, held until seated.
  EXPECT_EQ(vorn_host_ice_push_signal(host.ice, "G", 7, 135, 255, ""), 0);
  EXPECT_EQ(vorn_host_ice_held_count(host.ice, "G"), 1);
  EXPECT_EQ(vorn_host_ice_push_signal(nullptr, "G", 1, 131, 1, "x"), -1);
}

// A guest that never connects: "fail" 25 s after building, a rebuild with the
// next generation 20 s later, and "fail" again 25 s after that.
TEST_F(HostIceFake, GuestThatNeverConnectsReportsFailAndRebuilds) {
  vorn_ice_fake_set_plan_with([](VornIceFakePlan& p) { p.outcome = VORN_FAKE_HANG; });
  Member guest("G", 1, false);
  guest.seats = {{"H", 0}};
  guest.update();
  ASSERT_EQ(vorn_ice_fake_count(), 1);
  ASSERT_FALSE(guest.sent.empty());
  EXPECT_EQ(guest.sent[0].generation, 1u);
  // The offer is answered, so the agent sits connecting.
  vorn_ice_fake_set_state(vorn_ice_fake_agent(0), VORN_ICE_CONNECTING);
  const std::string fail = "{\"op\":\"path_report\",\"path\":\"fail\"}";

  auto cycle = [&](int agents_before, uint32_t generation) {
    guest.sent.clear();
    const size_t said = guest.reports.size();
    vorn_os_test_clock_advance(25000);
    guest.update();
    EXPECT_EQ(guest.reports.size(), said);
    vorn_os_test_clock_advance(1);
    guest.update();
    ASSERT_EQ(guest.reports.size(), said + 1);
    EXPECT_EQ(guest.reports.back(), fail);
    guest.update();  // said once
    EXPECT_EQ(guest.reports.size(), said + 1);
    vorn_os_test_clock_advance(19999);
    guest.update();
    EXPECT_EQ(vorn_ice_fake_count(), agents_before);
    vorn_os_test_clock_advance(1);
    guest.update();
    ASSERT_EQ(vorn_ice_fake_count(), agents_before + 1);
    EXPECT_EQ(vorn_ice_fake_agent(agents_before - 1), nullptr);
    EXPECT_EQ(vorn_ice_fake_config(newest_fake())->controlling, 1);
    EXPECT_EQ(record_of(guest.ice, "H")->generation, generation);
    // The new offer leaves under the new generation, or the host would drop it.
    ASSERT_FALSE(guest.sent.empty());
    EXPECT_EQ(guest.sent[0].type, 131u);
    EXPECT_EQ(guest.sent[0].generation, generation);
  };
  cycle(1, 2);
  cycle(2, 3);
  EXPECT_EQ(guest.status().reports, 2u);
  EXPECT_STREQ(guest.status().last_path, "fail");

  // The generation wraps from 255 to 1.
  const_cast<VornHostIcePeer*>(record_of(guest.ice, "H"))->generation = 255;
  cycle(3, 1);
}

TEST_F(HostIceFake, FailReportThatTheLobbyRefusedWaitsForTheNextCycle) {
  vorn_ice_fake_set_plan_with([](VornIceFakePlan& p) { p.outcome = VORN_FAKE_FAIL; });
  Member guest("G", 1, false);
  guest.seats = {{"H", 0}};
  guest.report_result = -1;
  guest.update();
  vorn_ice_fake_set_state(newest_fake(), VORN_ICE_FAILED);
  guest.update();  // a failed agent reports at once
  ASSERT_EQ(guest.reports.size(), 1u);
  guest.update();
  EXPECT_EQ(guest.reports.size(), 1u);  // not retried within the cycle
  EXPECT_EQ(guest.status().reports, 0u);
  EXPECT_STREQ(guest.status().last_path, "");
  guest.report_result = 0;
  vorn_os_test_clock_advance(20000);
  guest.update();  // rebuilt
  vorn_ice_fake_set_state(newest_fake(), VORN_ICE_FAILED);
  guest.update();
  ASSERT_EQ(guest.reports.size(), 2u);
  EXPECT_EQ(guest.status().reports, 1u);
  EXPECT_STREQ(guest.status().last_path, "fail");
}

TEST_F(HostIceFake, GuestReportsDirectWithThePairKindAndAgainEveryFortyFiveSeconds) {
  struct Case {
    const char* local;
    const char* remote;
    const char* json;
  } cases[] = {
      {"a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host", "a=candidate:1 1 UDP 1 10.0.0.2 5000 typ host",
       "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}"},
      {"a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host", "a=candidate:1 1 UDP 1 198.51.100.2 5000 typ srflx",
       "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"srflx\"}"},
      {"a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host", "a=candidate:1 1 UDP 1 198.51.100.2 5000 typ prflx",
       "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"prflx\"}"},
      // Relayed: a path, but not a direct one the lobby could rank.
      {"a=candidate:1 1 UDP 1 203.0.113.1 6000 typ relay", "a=candidate:1 1 UDP 1 10.0.0.2 5000 typ host",
       "{\"op\":\"path_report\",\"path\":\"direct\"}"},
      {"", "", "{\"op\":\"path_report\",\"path\":\"direct\"}"},  // no pair known
  };
  for (const Case& c : cases) {
    vorn_ice_fake_reset();
    Member guest("G", 1, false);
    guest.seats = {{"H", 0}};
    guest.update();
    VornIceFake* f = newest_fake();
    vorn_ice_fake_set_selected(f, c.local, c.remote);
    vorn_ice_fake_set_state(f, VORN_ICE_COMPLETED);
    guest.report_result = -1;  // refused: tried again on the next update
    guest.update();
    guest.report_result = 0;
    guest.update();
    ASSERT_EQ(guest.reports.size(), 2u) << c.json;
    EXPECT_EQ(guest.reports[1], c.json);
    vorn_os_test_clock_advance(44999);
    guest.update();
    EXPECT_EQ(guest.reports.size(), 2u);
    vorn_os_test_clock_advance(1);
    guest.update();
    EXPECT_EQ(guest.reports.size(), 3u);
    EXPECT_EQ(guest.status().reports, 2u);
    // A completed agent is never rebuilt, however long it lives.
    vorn_os_test_clock_advance(100000);
    guest.update();
    EXPECT_EQ(vorn_ice_fake_count(), 1);
  }
}

TEST_F(HostIceFake, ReplyHoldTimeIsSubtractedAndSamplesAreSmoothed) {
  vorn_os_test_clock_set(1000);
  Member guest("G", 1, false);
  guest.seats = {{"H", 0}};
  guest.update();
  VornIceFake* f = newest_fake();
  vorn_ice_fake_set_state(f, VORN_ICE_COMPLETED);
  guest.update();
  EXPECT_EQ(vorn_ice_fake_sent_count(f), 1);  // the first ping at once
  EXPECT_EQ(vorn_host_ice_peer_rtt_ms(guest.ice, 0), -1);
  vorn_os_test_clock_set(1100);
  auto deliver = [&](const char* text) { vorn_ice_fake_deliver(f, text, strlen(text)); };
  deliver("VORNHP1Q1000 30");
  guest.update();
  EXPECT_EQ(vorn_host_ice_peer_rtt_ms(guest.ice, 0), 70);
  EXPECT_EQ(vorn_ice_fake_sent_count(f), 1);  // the next ping 1,000 ms after the first
  // Ignored: from the future, a minute old, a wrong or cut prefix, no time.
  for (const char* bad : {"VORNHP1Q2000 0", "VORNHP2Q1000 0", "VORNHP1", "VORNIR2Q1000 0",
                          "VORNHP1Qx"})
    deliver(bad);
  vorn_os_test_clock_set(61000);
  deliver("VORNHP1Q1000 0");  // exactly 60,000 ms old
  guest.update();
  EXPECT_EQ(vorn_host_ice_peer_rtt_ms(guest.ice, 0), 70);
  EXPECT_EQ(vorn_ice_fake_sent_count(f), 2);  // the second ping
  deliver("VORNHP1Q60900 0");  // 100: (3 x 70 + 100 + 2) / 4
  deliver("VORNHP1Q60990 500");  // hold above the round trip: 0, (3 x 78 + 0 + 2) / 4
  guest.update();
  EXPECT_EQ(vorn_host_ice_peer_rtt_ms(guest.ice, 0), 59);
  deliver("VORNHP1P12345 0");  // a ping is answered at once
  guest.update();
  EXPECT_EQ(vorn_ice_fake_sent_count(f), 3);
  EXPECT_EQ(vorn_host_ice_peer_rtt_ms(guest.ice, 5), -1);  // no record on that seat
}

TEST_F(HostIceFake, TakeCompletedHandsOverOnlyACompletedAgent) {
  Member host("H", 0, true), guest("G", 1, false);
  host.seats = {{"G", 1}};
  guest.seats = {{"H", 0}};
  host.update();
  guest.update();
  relay({&host, &guest});
  EXPECT_EQ(vorn_host_ice_take_completed(host.ice, "G"), nullptr);  // still connecting
  EXPECT_EQ(host.status().rows, 1);
  EXPECT_EQ(vorn_host_ice_take_completed(host.ice, "nobody"), nullptr);
  EXPECT_EQ(vorn_host_ice_take_completed(nullptr, "G"), nullptr);
  ASSERT_TRUE(run({&host, &guest}, [&] {
    return vorn_host_ice_peer_completed(host.ice, "G") && vorn_host_ice_peer_completed(guest.ice, "H");
  }));
  VornIceAgent* a = vorn_host_ice_take_completed(host.ice, "G");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(vorn_ice_agent_state(a), VORN_ICE_COMPLETED);
  EXPECT_EQ(vorn_ice_agent_is_frozen(a), 1);
  EXPECT_EQ(host.status().rows, 0);
  EXPECT_EQ(vorn_host_ice_peer_completed(host.ice, "G"), 0);
  // Signals of the checker's generation no longer reach it.
  host.sent.clear();
  vorn_host_ice_push_signal(host.ice, "G", 1, 131, 1, "a=ice-ufrag:fake90\na=ice-pwd:x\n");
  EXPECT_EQ(vorn_host_ice_held_count(host.ice, "G"), 1);
  vorn_ice_agent_poll(a);
  EXPECT_TRUE(host.sent.empty());
  vorn_host_ice_destroy_agent(a);
}

TEST_F(HostIceFake, RoomChangesDiscardWhatNoLongerApplies) {
  Member host("H", 0, true);
  host.seats = {{"A", 1}, {"B", 2}, {"C", 3}};
  host.update();
  ASSERT_EQ(host.status().rows, 3);
  EXPECT_EQ(vorn_ice_fake_count(), 3);
  vorn_host_ice_push_signal(host.ice, "Z", 4, 131, 1, "x");
  // B leaves, C changes seat: B's agent goes, C's is built anew.
  host.seats = {{"A", 1}, {"C", 4}};
  host.update();
  VornHostIceStatus st = host.status();
  ASSERT_EQ(st.rows, 2);
  EXPECT_EQ(vorn_ice_fake_agent(1), nullptr);
  EXPECT_EQ(vorn_ice_fake_agent(2), nullptr);
  EXPECT_NE(vorn_ice_fake_agent(0), nullptr);
  EXPECT_EQ(vorn_ice_fake_count(), 4);
  EXPECT_EQ(record_of(host.ice, "C")->slot, 4);

  // Eight records at most; entries past the eighth are not scanned.
  host.seats.clear();
  for (int i = 0; i < 10; ++i) host.seats.push_back({"P" + std::to_string(i), i + 1});
  host.update();
  EXPECT_EQ(host.status().rows, 8);
  EXPECT_EQ(record_of(host.ice, "P8"), nullptr);

  // Becoming a guest discards everything, held signals too.
  host.host = false;
  host.seats = {{"P0", 0}};
  host.update();
  st = host.status();
  EXPECT_EQ(st.role, VORN_HOST_ICE_GUEST);
  EXPECT_EQ(st.rows, 1);
  EXPECT_EQ(vorn_host_ice_held_count(host.ice, "Z"), 0);
  // On a guest, a change of our own seat rebuilds the agent toward the host.
  const int agents = vorn_ice_fake_count();
  host.slot = 3;
  host.update();
  EXPECT_EQ(vorn_ice_fake_count(), agents + 1);
  EXPECT_EQ(host.status().rows, 1);

  // Leaving the room (a disabled room, or none) ends it all.
  VornHostIceRoom off;
  memset(&off, 0, sizeof off);
  vorn_host_ice_update(host.ice, &off);
  EXPECT_EQ(host.status().role, VORN_HOST_ICE_OFF);
  EXPECT_EQ(host.status().rows, 0);
  host.update();
  vorn_host_ice_update(host.ice, nullptr);
  EXPECT_EQ(host.status().rows, 0);
  for (int i = 0; i < vorn_ice_fake_count(); ++i) EXPECT_EQ(vorn_ice_fake_agent(i), nullptr) << i;
  vorn_host_ice_update(nullptr, nullptr);
  vorn_host_ice_status(nullptr, nullptr);
}

TEST_F(HostIceFake, AgentConfigurationFollowsTheRoomAndTheEnvironment) {
  struct Case {
    const char* stun_host;
    uint16_t stun_port;
    const char* bind;
    const char* env_bind;
    const char* env_no_stun;
    const char* want_stun;  // null: none
    uint16_t want_port;
    const char* want_bind;  // null: any
  } cases[] = {
      {nullptr, 0, nullptr, nullptr, nullptr, VORN_DEFAULT_STUN_HOST[0] ? VORN_DEFAULT_STUN_HOST : nullptr,
       VORN_DEFAULT_STUN_PORT, nullptr},
      {"stun.test", 0, "127.0.0.1", "10.1.1.1", nullptr, "stun.test", 3478, "127.0.0.1"},
      {"stun.test", 5349, nullptr, "127.0.0.1", nullptr, "stun.test", 5349, "127.0.0.1"},
      {"", 0, "", nullptr, nullptr, nullptr, 0, nullptr},
      {"stun.test", 0, nullptr, "", "1", nullptr, 0, nullptr},
      {nullptr, 0, nullptr, nullptr, "1", nullptr, 0, nullptr},
      {"stun.test", 0, nullptr, nullptr, "0", "stun.test", 3478, nullptr},
  };
  for (const Case& c : cases) {
    vorn_ice_fake_reset();
    if (c.env_bind) setenv("VORN_HOST_ICE_BIND", c.env_bind, 1);
    else unsetenv("VORN_HOST_ICE_BIND");
    if (c.env_no_stun) setenv("VORN_HOST_ICE_NO_STUN", c.env_no_stun, 1);
    else unsetenv("VORN_HOST_ICE_NO_STUN");
    Member host("H", 0, true);
    host.stun_host = c.stun_host;
    host.stun_port = c.stun_port;
    host.bind = c.bind;
    host.seats = {{"G", 1}};
    host.update();
    const VornIceBackendConfig* cfg = vorn_ice_fake_config(newest_fake());
    ASSERT_NE(cfg, nullptr);
    std::string where = std::string(c.stun_host ? c.stun_host : "(null)") + " / " + (c.env_no_stun ? c.env_no_stun : "-");
    if (c.want_stun) {
      ASSERT_NE(cfg->stun_host, nullptr) << where;
      EXPECT_STREQ(cfg->stun_host, c.want_stun) << where;
      EXPECT_EQ(cfg->stun_port, c.want_port) << where;
    } else {
      EXPECT_EQ(cfg->stun_host, nullptr) << where;
    }
    if (c.want_bind) {
      ASSERT_NE(cfg->bind_address, nullptr) << where;
      EXPECT_STREQ(cfg->bind_address, c.want_bind) << where;
    } else {
      EXPECT_EQ(cfg->bind_address, nullptr) << where;
    }
    EXPECT_EQ(cfg->turn_host, nullptr);
    EXPECT_EQ(cfg->local_port_begin, 0);
  }
}

// The real engine: a host and two guests on loopback, their signals through an
// in-process lobby; the connected agents then carry a three-player match.
TEST(HostIceNice, HostAndTwoGuestsConnectMeasureAndHandOverToAMatch) {
  vorn_os_test_clock_release();
  setenv("VORN_HOST_ICE_BIND", "127.0.0.1", 1);
  setenv("VORN_HOST_ICE_NO_STUN", "1", 1);
  Member host("host-1", 0, true), g1("guest-1", 1, false), g2("guest-2", 2, false);
  host.seats = {{"guest-1", 1}, {"guest-2", 2}};
  g1.seats = {{"host-1", 0}};
  g2.seats = {{"host-1", 0}};
  const std::vector<Member*> all = {&host, &g1, &g2};
  const std::string direct = "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}";
  auto done = [&] {
    return !g1.reports.empty() && !g2.reports.empty() && vorn_host_ice_peer_rtt_ms(host.ice, 1) >= 0 &&
           vorn_host_ice_peer_rtt_ms(host.ice, 2) >= 0 && vorn_host_ice_peer_rtt_ms(g1.ice, 0) >= 0 &&
           vorn_host_ice_peer_rtt_ms(g2.ice, 0) >= 0;
  };
  const uint64_t end = vorn_os_monotonic_ms() + 15000;
  while (vorn_os_monotonic_ms() < end && !done()) {
    for (Member* m : all) m->update();
    relay(all);
    plat_sleep_us(2000);
  }
  unsetenv("VORN_HOST_ICE_BIND");
  unsetenv("VORN_HOST_ICE_NO_STUN");
  ASSERT_TRUE(done()) << host.status().completed << " " << g1.reports.size() << " " << g2.reports.size();
  EXPECT_EQ(g1.reports[0], direct);
  EXPECT_EQ(g2.reports[0], direct);
  EXPECT_LT(vorn_host_ice_peer_rtt_ms(host.ice, 1), 500);
  VornHostIceStatus st = host.status();
  EXPECT_EQ(st.completed, 2);
  EXPECT_STREQ(st.row[0].pair_kind, "host");
  EXPECT_STREQ(st.row[1].pair_kind, "host");

  VornIceAgent* h1 = vorn_host_ice_take_completed(host.ice, "guest-1");
  VornIceAgent* h2 = vorn_host_ice_take_completed(host.ice, "guest-2");
  VornIceAgent* a1 = vorn_host_ice_take_completed(g1.ice, "host-1");
  VornIceAgent* a2 = vorn_host_ice_take_completed(g2.ice, "host-1");
  ASSERT_TRUE(h1 && h2 && a1 && a2);
  for (Member* m : all) vorn_host_ice_destroy(&m->ice);  // the lobby is done with the room

  using sesstest::Node;
  Node hs, s1, s2;
  ASSERT_TRUE(hs.create(3, 0, 2));
  ASSERT_TRUE(s1.create(3, 1, 2));
  ASSERT_TRUE(s2.create(3, 2, 2));
  VornSessionHubAgent hub[2] = {{1, h1}, {2, h2}};
  ASSERT_EQ(vorn_session_start_ice_hub_adopt(hs.s, hub, 2), 0);
  ASSERT_EQ(vorn_session_adopt_ice_agent(s1.s, a1), 0);
  ASSERT_EQ(vorn_session_adopt_ice_agent(s2.s, a2), 0);
  const uint64_t match_end = vorn_os_monotonic_ms() + 20000;
  auto reached = [&] { return hs.rows.size() >= 300 && s1.rows.size() >= 300 && s2.rows.size() >= 300; };
  while (vorn_os_monotonic_ms() < match_end && !reached()) {
    for (Node* n : {&hs, &s1, &s2}) n->frame();
    plat_sleep_us(1000);
  }
  ASSERT_TRUE(reached()) << hs.rows.size() << " " << s1.rows.size() << " " << s2.rows.size();
  for (size_t t = 0; t < 300; ++t) {
    for (int slot = 0; slot < 3; ++slot) {
      const VornInputRecord& r = hs.rows[t][size_t(slot)];
      for (Node* n : {&s1, &s2}) {
        const VornInputRecord& o = n->rows[t][size_t(slot)];
        ASSERT_EQ(r.length, o.length) << t << " " << slot;
        ASSERT_EQ(memcmp(r.data, o.data, r.length), 0) << t << " " << slot;
      }
    }
  }
}

}  // namespace
