// The netplay host bridge: initialisation and its log lines, the callback
// table's filled and empty slots, the LAN rematch (re-listen, re-join, its
// time-out and refusal) on 127.0.0.1 with the test clock, the LAN lobby file's
// path, the soft return, and the beacons in namespaces the test makes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/netplay_bridge_internal.h"
#include "net/lobby/netplay_bridge_slots.h"
#include "tests/net/lobby/lan_test_util.h"
#include "tests/net/lobby/support/beacon_listener.h"
#include "tests/net/lobby/support/netplay_bridge_config.h"
#include "tests/net/lobby/support/stderr_capture.h"
#include "tests/net/transport/support/peer_process.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

using bridgetest::TestHost;
using lantest::RawPeer;

using bridgetest::captured;
using bridgetest::count_of;

// Runs init once per row on a new TestHost and checks three things together: the return code,
// whether the callback table exists, and the exact stderr lines. A refused configuration has to
// leave no table and print nothing.
TEST(BridgeInit, RefusalsAndLogLines) {
  static const RecompNetplaySessionVariant kTwo[] = {{1, "Lockstep"}, {2, "Rollback"}};
  struct Case {
    const char* what;
    const char* title;
    const RecompNetplaySessionVariant* variants;
    int count, def, max_players;
    int mods;  // 0 none, 1 with transfer, 2 without
    // The expected return code also decides the other checks: 0 means a table must exist, anything
    // else means a null table and an empty log.
    int rc;
    // An entry in lines must occur exactly once, so a message printed twice fails as well; an
    // entry in absent must not occur at all.
    std::vector<const char*> lines, absent;
  };
  const char* kHooks = "netplay: mod transfer hooks installed (this build can send and receive mods)\n";
  const char* kNoHooks =
      "netplay: the mod runtime supplied no transfer hooks; this build cannot send or receive mods\n";
  const char* kNoMods = "netplay: built without mod support; this build cannot send or receive mods\n";
  const char* kFour = "netplay: 4-player rooms online; LAN / Direct IP rooms are two seats in this build\n";
  // A default variant has to be an id from the list, or 0 when there is no list. With ids 1 and 2,
  // a default of 3 is refused and 2 is taken; with a null list, 1 is refused and 0 is taken.
  const std::vector<Case> cases = {
      {"empty title", "", nullptr, 0, 0, 2, 0, -1, {}, {kNoMods}},
      {"null title", nullptr, nullptr, 0, 0, 2, 0, -1, {}, {}},
      {"default not in the list", "Vantaris", kTwo, 2, 3, 2, 0, -1, {}, {kNoMods}},
      {"no list, nonzero default", "Vantaris", nullptr, 0, 1, 2, 0, -1, {}, {}},
      {"no list, default 0", "Vantaris", nullptr, 0, 0, 2, 0, 0, {kNoMods}, {"player rooms online"}},
      {"default in the list", "Vantaris", kTwo, 2, 2, 2, 1, 0, {kHooks}, {}},
      {"four players", "Vantaris", nullptr, 0, 0, 4, 2, 0, {kNoHooks, kFour}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ends the bridge the previous row may have started, so a table found after this row's init
    // can come from this init alone.
    vurida_zazplay_host_shutdown();
    TestHost host;
    host.config.title = c.title;
    host.config.session_variants = c.variants;
    host.config.session_variant_count = c.count;
    host.config.default_session_variant = c.def;
    host.config.max_players = c.max_players;
    host.config.mods = c.mods == 1 ? &host.mods_with_transfer : c.mods == 2 ? &host.mods_without_transfer : nullptr;
    int rc = 0;
    std::string log = captured([&] { rc = vurida_zazplay_host_init(&host.config); });
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(vurida_zazplay_host_callbacks() != nullptr, c.rc == 0);
    for (const char* l : c.lines) EXPECT_EQ(count_of(log, l), 1) << log;
    for (const char* l : c.absent) EXPECT_EQ(log.find(l), std::string::npos) << log;
    // The whole log is compared here, so a refusal may not print even the mod support line that a
    // successful init prints.
    if (c.rc != 0) {
      EXPECT_EQ(log, "");
    }
  }
  vurida_zazplay_host_shutdown();
  EXPECT_EQ(vurida_zazplay_host_callbacks(), nullptr);
}

// Pins both the position and the state of selected slots. A member added in the middle of the
// table shifts those after it and fails here, even if each callback is still set.
TEST(BridgeTable, FilledAndEmptySlots) {
  TestHost host;
  ASSERT_EQ(vurida_zazplay_host_init(&host.config), 0);
  const RecompLauncherCNetplayCallbacks* t = vurida_zazplay_host_callbacks();
  ASSERT_NE(t, nullptr);
  // Reads the table as a row of pointer-sized cells, which works because its members are one
  // pointer wide each. Copying the bytes avoids having to name the function type of each slot.
  auto slot = [t](size_t i) {
    void* p;
    memcpy(&p, reinterpret_cast<const char*>(t) + i * sizeof(void*), sizeof p);
    return p;
  };
  EXPECT_EQ(slot(0), nullptr);  // the user pointer
  const size_t kFilled[] = {
      RECOMP_NETPLAY_SLOT(cb_default_url), RECOMP_NETPLAY_SLOT(cb_set_url), RECOMP_NETPLAY_SLOT(cb_connect),
      RECOMP_NETPLAY_SLOT(cb_connected), RECOMP_NETPLAY_SLOT(cb_pump), RECOMP_NETPLAY_SLOT(cb_set_player_name),
      RECOMP_NETPLAY_SLOT(cb_player_name), RECOMP_NETPLAY_SLOT(cb_last_error),
      RECOMP_NETPLAY_SLOT(cb_clear_last_error), RECOMP_NETPLAY_SLOT(cb_connecting)};
  // These positions are written out as literals instead of being derived from the struct, so
  // reordering members shows up as a mismatch: cb_last_error, for example, has to stay at 30.
  const size_t kExpectedFilled[] = {1, 2, 3, 4, 5, 6, 7, 30, 31, 45};
  for (size_t i = 0; i < std::size(kFilled); i++) {
    EXPECT_EQ(kFilled[i], kExpectedFilled[i]);
    EXPECT_NE(slot(kFilled[i]), nullptr) << "slot " << kFilled[i];
  }
  // These slots have to be null, not stubs. Giving one of them an implementation means moving it
  // to the filled list above.
  const size_t kEmpty[] = {RECOMP_NETPLAY_SLOT(cb_multitap_analog_get), RECOMP_NETPLAY_SLOT(cb_multitap_analog_set),
                           RECOMP_NETPLAY_SLOT(reserved_49), RECOMP_NETPLAY_SLOT(cb_link_room_available),
                           RECOMP_NETPLAY_SLOT(cb_link_room_kind), RECOMP_NETPLAY_SLOT(cb_link_room_kind_set),
                           RECOMP_NETPLAY_SLOT(cb_memcard_offer_set), RECOMP_NETPLAY_SLOT(cb_memcard_guests_allowed),
                           RECOMP_NETPLAY_SLOT(cb_memcard_guests_allow_set),
                           RECOMP_NETPLAY_SLOT(cb_host_spectate_allowed),
                           RECOMP_NETPLAY_SLOT(cb_accept_launch_record)};
  const size_t kExpectedEmpty[] = {43, 44, 49, 53, 54, 55, 77, 78, 79, 83, 118};
  for (size_t i = 0; i < std::size(kEmpty); i++) {
    EXPECT_EQ(kEmpty[i], kExpectedEmpty[i]);
    EXPECT_EQ(slot(kEmpty[i]), nullptr) << "slot " << kEmpty[i];
  }
  vurida_zazplay_host_shutdown();
}

// ---- the LAN rematch, on 127.0.0.1 with the test clock ----

class BridgeLan : public testing::Test {
 protected:
  void SetUp() override {
    // The clock stands still at 100000 ms, so a test reaches a deadline by advancing it by an
    // exact amount instead of sleeping.
    vorn_os_test_clock_set(100000);
    host_.config.lan_lobby_file = lobby_file_.c_str();
    ASSERT_EQ(vurida_zazplay_host_init(&host_.config), 0);
    // The bridge tries to open its beacon listener once per process, and that memory would
    // otherwise carry over from one test to the next.
    bridge_pump_reset_for_tests();
  }
  // The clock is released last, so the shutdown still runs on the test's time.
  void TearDown() override {
    vurida_zazplay_host_shutdown();
    vorn_os_test_clock_release();
  }
  // A LAN host whose launch closed its Direct IP listener on the port.
  void hosting_after_match(uint16_t port) {
    // Sets the globals alone and opens no listener: g_direct_host stays null, as it is after a
    // launch. The seated guest and the started mark are there so a test can see the rematch clear
    // them.
    g_hosting_lan = 1;
    g_lan_room = lantest::sample_room("127.0.0.1:" + std::to_string(port));
    snprintf(g_lan_room.guest_player_name, sizeof g_lan_room.guest_player_name, "Bo");
    g_lan_room.started = 1;
  }
  // A Direct IP guest whose launch closed its socket.
  void joined_after_match(const std::string& peer) {
    // Both flags go together for a Direct IP guest, and the copied endpoint is the address the
    // rematch dials again.
    g_joined_lan = g_joined_direct = 1;
    g_lan_room = lantest::sample_room(peer);
    snprintf(g_direct_peer_endpoint, sizeof g_direct_peer_endpoint, "%s", peer.c_str());
  }
  // Members are built in this order and destroyed in reverse: the directory has to exist before
  // the file name is made from it, and the name has to outlive the host, whose configuration
  // points at its characters.
  vtest::TempDir dir_;
  std::string lobby_file_ = dir_.file("lobby.txt");
  TestHost host_;
};

TEST_F(BridgeLan, HostReListensOnItsPortRetryingEvery500MsWhileTheOldSocketIsHeld) {
  // A socket without address reuse keeps the port from the re-listen.
  int held = reachtest::bind_udp(0, INADDR_ANY);
  ASSERT_GE(held, 0);
  // The system picked the port, so it is read back and given to the room; the re-listen then
  // collides with the held socket for certain.
  uint16_t port = reachtest::udp_port_of(held);
  hosting_after_match(port);
  std::string log = captured([] { vurida_zazplay_host_prepare_rematch(); });
  const std::string fail = "vurida_zazplay: LAN rematch: Direct IP re-listen on 0.0.0.0:" + std::to_string(port) +
                           " failed (port still held?) -- retrying\n";
  EXPECT_EQ(count_of(log, fail), 1) << log;
  // A null host together with a set reopen flag is the waiting state; both change when the listen
  // succeeds.
  EXPECT_EQ(g_direct_host, nullptr);
  EXPECT_EQ(g_direct_reopen, 1);
  EXPECT_STREQ(g_lan_room.guest_player_name, "");  // the guest's seat opens
  EXPECT_EQ(g_lan_room.started, 0);
  // Still pending, the room went to the lobby file with its seat open.
  VornLanRoom file;
  ASSERT_EQ(vorn_lan_lobby_read(lobby_file_.c_str(), "", "", &file), 0);
  EXPECT_STREQ(file.guest_player_name, "");

  // The first attempt was at 100000 ms. At 100499 nothing is tried; at 100500 the second attempt
  // fails, and since the failure was already reported it adds no line.
  log = captured([] {
    vorn_os_test_clock_advance(499);
    direct_reopen_step();  // too early: no attempt
    vorn_os_test_clock_advance(1);
    direct_reopen_step();  // fails again, silently
  });
  EXPECT_EQ(log, "");
  EXPECT_EQ(g_direct_reopen, 1);
  // Freeing the port does not trigger a listen by itself; the next attempt still has to come due.
  close(held);
  // The 500 ms run again from the failed attempt at 100500, so 100999 is still too early and
  // 101000 opens the listener.
  log = captured([] {
    vorn_os_test_clock_advance(499);
    direct_reopen_step();
    EXPECT_EQ(g_direct_host, nullptr);
    vorn_os_test_clock_advance(1);
    direct_reopen_step();
  });
  EXPECT_NE(g_direct_host, nullptr);
  EXPECT_EQ(g_direct_reopen, 0);
  EXPECT_EQ(log, "vurida_zazplay: LAN rematch: listening on 0.0.0.0:" + std::to_string(port) +
                     " again; the guest's seat is open for it to re-join\n");
}

// The peer receives the join request and never answers. The guest has to hold its place up to the
// last millisecond, then leave the room and report a code of its own.
TEST_F(BridgeLan, GuestLeavesWhenTheHostDoesNotTakeItBackWithin30s) {
  RawPeer silent;
  ASSERT_TRUE(silent.ok());
  joined_after_match(silent.endpoint());
  std::string log = captured([] { vurida_zazplay_host_prepare_rematch(); });
  EXPECT_NE(log.find("vurida_zazplay: LAN rematch: re-joining the host at " + silent.endpoint() + "\n"),
            std::string::npos) << log;
  EXPECT_EQ(g_direct_rejoin, 1);
  std::vector<std::string> req = silent.recv_lines(1000);
  // Guards the index below: the request type is the second line of the message.
  ASSERT_GE(req.size(), 2u);
  EXPECT_EQ(req[1], "JOIN_REQ");
  // At 29999 ms the rejoin is still pending and nothing is reported; one more millisecond reaches
  // the 30000 ms limit, and the next pump leaves the room.
  vorn_os_test_clock_advance(29999);
  log = captured([] { cb_pump(nullptr); });
  EXPECT_EQ(g_direct_rejoin, 1);
  EXPECT_EQ(log.find("did not take"), std::string::npos);
  vorn_os_test_clock_advance(1);
  log = captured([] { cb_pump(nullptr); });
  EXPECT_NE(log.find("vurida_zazplay: LAN rematch: the host at " + silent.endpoint() +
                     " did not take the guest back within 30000 ms -- leaving the room\n"),
            std::string::npos) << log;
  // Leaving has to undo the whole guest state: the room flag, the socket and the remembered peer
  // address.
  EXPECT_EQ(vurida_zazplay_host_in_lan(), 0);
  EXPECT_EQ(g_direct_guest, nullptr);
  EXPECT_STREQ(g_direct_peer_endpoint, "");
  // The bridge's own code wins over the lobby's.
  snprintf(g_lc.join.last_error, sizeof g_lc.join.last_error, "lobby_full");
  const RecompLauncherCNetplayCallbacks* t = vurida_zazplay_host_callbacks();
  EXPECT_STREQ(t->cb_last_error(nullptr), "lan_rejoin_timeout");
  // The two codes are kept apart: dropping the bridge's own uncovers the lobby's, which was there
  // underneath all along.
  vurida_zazplay_host_set_runtime_error(nullptr);
  EXPECT_STREQ(t->cb_last_error(nullptr), "lobby_full");
  t->cb_clear_last_error(nullptr);
  // With no code left the callback gives an empty string, not null.
  EXPECT_STREQ(t->cb_last_error(nullptr), "");
}

// The room's chat outlives the match: the lines said before it are there when
// the room opens again; leaving the room ends them.
TEST_F(BridgeLan, TheRoomsChatOutlivesTheMatch) {
  // Binds port 0 to learn a free port and closes it again, so the re-listen can succeed at its
  // first attempt.
  int probe = reachtest::bind_udp(0, INADDR_ANY);
  ASSERT_GE(probe, 0);
  const uint16_t port = reachtest::udp_port_of(probe);
  close(probe);
  hosting_after_match(port);
  // The helper sets up a room whose match has begun; these lines are said before the launch, so
  // the mark is taken back until then.
  g_lan_room.started = 0;
  lan_chat_push("g", "Bo", "ready?");
  lan_chat_push("h", "Tester", "go");
  ASSERT_EQ(g_lan_chat_count, 2);
  // The chat has to survive two steps, arming the launch and preparing the rematch, and either
  // could clear it.
  captured([] { arm_lan_launch(); });
  g_lan_room.started = 1;
  captured([] { vurida_zazplay_host_prepare_rematch(); });
  ASSERT_NE(g_direct_host, nullptr) << "the room listens again";
  const RecompLauncherCNetplayCallbacks* t = vurida_zazplay_host_callbacks();
  // Read through the table, as the launcher does. Lines come oldest first, so index 0 is the one
  // pushed first.
  ASSERT_EQ(t->cb_chat_count(nullptr), 2);
  RecompLauncherCNetplayChatLine line;
  ASSERT_EQ(t->cb_chat_get(nullptr, 0, &line), 1);
  EXPECT_STREQ(line.text, "ready?");
  ASSERT_EQ(t->cb_chat_get(nullptr, 1, &line), 1);
  EXPECT_STREQ(line.text, "go");
  captured([] { vurida_zazplay_host_leave(); });
  EXPECT_EQ(g_lan_chat_count, 0) << "a room left takes its chat along";
}

// A refusal ends the rejoin at once instead of running to the time-out. Both reasons take the
// guest out of the room with the same error code, and the log tells them apart.
TEST_F(BridgeLan, ARefusedReJoinNamesATakenSeat) {
  struct Case {
    const char* reason;
    int rc;
    const char* note;
  };
  // These numbers belong to the rejoin and differ from those cb_join returns: a wrong password is
  // -3 here, while cb_join gives -2 for it.
  const Case cases[] = {{"full", -2, ": its seat is taken"}, {"password", -3, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    RawPeer host;
    ASSERT_TRUE(host.ok());
    joined_after_match(host.endpoint());
    captured([] { vurida_zazplay_host_prepare_rematch(); });
    // The request has to have arrived before the refusal is sent, since the refusal answers it.
    ASSERT_GE(host.recv_lines(1000).size(), 2u);
    host.reply(lantest::dj({"JOIN_NAK", c.reason}));
    std::string log;
    // The reply crosses a real socket, so this waits in real time while the test clock stands
    // still; the 30 s limit therefore cannot be what ends the rejoin. The log is gathered over the
    // pumps because it is not known which one prints the line.
    EXPECT_TRUE(vtest::wait_until(
        [&] {
          log += captured([] { cb_pump(nullptr); });
          return !g_direct_rejoin;
        },
        vtest::kEventDeadlineMs, 10))
        << "the guest kept trying to rejoin";
    EXPECT_NE(log.find("vurida_zazplay: LAN rematch: the host at " + host.endpoint() + " refused the guest back (rc=" +
                       std::to_string(c.rc) + c.note + ") -- leaving the room\n"),
              std::string::npos) << log;
    EXPECT_STREQ(g_runtime_error, "lan_rejoin_refused");
    EXPECT_EQ(vurida_zazplay_host_in_lan(), 0);
  }
}

// With a second argument of 0 the configuration stays as it was; with 1 the launcher is told to
// open the room list at the resume endpoint.
TEST_F(BridgeLan, SoftReturnPointsTheLauncherAtTheRoom) {
  RecompLauncherCConfig config;
  memset(&config, 0, sizeof config);
  vurida_zazplay_host_begin_soft_return(&config, 0);
  EXPECT_EQ(config.open_netplay_list, 0);
  snprintf(g_resume_endpoint, sizeof g_resume_endpoint, "192.168.1.20:7777");
  vurida_zazplay_host_begin_soft_return(&config, 1);
  EXPECT_EQ(config.open_netplay_list, 1);
  // Stops here on a null address, before the string comparison below reads it.
  ASSERT_NE(config.netplay_room_address, nullptr);
  EXPECT_STREQ(config.netplay_room_address, "192.168.1.20:7777");
  EXPECT_STREQ(vurida_zazplay_host_resume_endpoint(), "192.168.1.20:7777");
  vurida_zazplay_host_begin_soft_return(nullptr, 1);  // no configuration: only the rematch
}

// A name that starts with a slash is used as it stands. Any other goes through the host's
// resolver, and a null or empty one is first replaced by the default file name.
TEST(BridgeLanPath, RelativeNamesResolveOnceAndOnlyASlashIsAbsolute) {
  struct Case {
    const char* name;
    bool resolved;
  };
  // A drive letter or a leading backslash does not make a path absolute here: both names end up
  // under the executable's directory.
  const Case cases[] = {{nullptr, true}, {"", true},      {"rooms.txt", true},
                        {"C:rooms.txt", true}, {"\\rooms.txt", true}, {"/tmp/rooms.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    vurida_zazplay_host_shutdown();
    TestHost host;
    host.config.lan_lobby_file = c.name;
    // The cache lives for the process; a fresh bridge in a test starts it over.
    bridge_lan_path_reset_for_tests();
    ASSERT_EQ(vurida_zazplay_host_init(&host.config), 0);
    // Two calls, one resolution: the size check below proves that the second call used the cached
    // path.
    std::string first = lan_path(), second = lan_path();
    EXPECT_EQ(first, second);
    const std::string name = c.name && c.name[0] ? c.name : "netplay_lan_lobby.txt";
    if (c.resolved) {
      EXPECT_EQ(first, host.exe_dir + "/" + name);
      ASSERT_EQ(host.resolved.size(), 1u);
      EXPECT_EQ(host.resolved[0].first, name);
      EXPECT_EQ(host.resolved[0].second, 1024);
    } else {
      EXPECT_EQ(first, name);
      EXPECT_TRUE(host.resolved.empty());
    }
  }
  vurida_zazplay_host_shutdown();
}

// ---- beacons ----

// In a network namespace of its own, where the beacon port is the test's to
// hold and to free, and nothing it sends reaches the machine's network.
TEST_F(BridgeLan, ListenerOpensOncePerProcessAndALoopbackRoomIsNotAnnounced) {
  VTEST_NEED_NETNS();
  reachtest::PrivateNetns netns;
  ASSERT_EQ(netns.enter(), "");
  // Another program holding the beacon port without address reuse.
  int held = reachtest::bind_udp(VORN_LAN_BEACON_PORT, INADDR_ANY);
  ASSERT_GE(held, 0) << "the beacon port is free in a fresh namespace";
  const std::string no_listen =
      "vurida_zazplay: LAN discovery listener could not bind UDP 48777; rooms hosted on other machines will not be "
      "listed (Join Direct still works)\n";
  // Three pumps run with the port held, yet the message comes once, because the failed attempt is
  // remembered.
  std::string log = captured([] {
    for (int i = 0; i < 3; i++) cb_pump(nullptr);
  });
  EXPECT_EQ(count_of(log, no_listen), 1) << log;
  close(held);
  log = captured([] { cb_pump(nullptr); });
  EXPECT_EQ(g_beacon_listen, nullptr);  // once per process: not tried again
  // Forgetting the attempt lets the next pump open the listener, which shows that the null above
  // came from the once-only rule and not from the port.
  bridge_pump_reset_for_tests();
  cb_pump(nullptr);
  EXPECT_NE(g_beacon_listen, nullptr);

  // A room on 127.0.0.1 stays off the LAN.
  uint16_t port = lantest::free_udp_port();
  hosting_after_match(port);
  // Starts as an unplayed room, so setting the mark later is a real change to it.
  g_lan_room.started = 0;
  // The helper leaves the listener closed, so it is opened by hand here.
  ASSERT_EQ(vorn_lan_direct_host_open(&g_direct_host, ("0.0.0.0:" + std::to_string(port)).c_str(), &g_lan_room), 0);
  log = captured([] {
    for (int i = 0; i < 3; i++) cb_pump(nullptr);
    g_lan_room.started = 1;  // a changed room is refused again, silently
    cb_pump(nullptr);
  });
  // Four pumps and one change to the room still give a single line.
  EXPECT_EQ(count_of(log, "vurida_zazplay: LAN room endpoint 127.0.0.1:" + std::to_string(port) +
                              " is not a private IPv4 address; not announcing it to the LAN\n"),
            1) << log;
  EXPECT_EQ(log.find("announcing LAN room"), std::string::npos);
}

// This process sits in the lab's host namespace (10.77.0.2); the listener in
// the router namespace (10.77.0.1).
TEST_F(BridgeLan, APrivateRoomIsListedInThePeerNamespaceWithinASecondAndAHalf) {
  VTEST_NEED_NETNS();
  reachtest::RouterLab lab;
  ASSERT_EQ(lab.start(), "");
  // The fixture's clock stands still: the first pump's announcement is the
  // only one (see lantest::listed_next_door).
  reachtest::PeerProcess listener;
  ASSERT_EQ(lantest::listen_for_beacons_next_door(lab, &listener, LAN_PEER_PATH), "");

  uint16_t port = lantest::free_udp_port();
  const std::string endpoint = "10.77.0.2:" + std::to_string(port);
  g_hosting_lan = 1;
  g_lan_room = lantest::sample_room(endpoint);
  // The socket listens on the wildcard address while the room carries the address that others are
  // to dial.
  ASSERT_EQ(vorn_lan_direct_host_open(&g_direct_host, ("0.0.0.0:" + std::to_string(port)).c_str(), &g_lan_room), 0);
  std::string room;
  testing::internal::CaptureStderr();
  const std::string listed = lantest::listed_next_door(&listener, [] { cb_pump(nullptr); }, &room);
  // The captured text is taken before the assertion, so a failure can print it.
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(listed, "") << log;
  EXPECT_EQ(count_of(log, "vurida_zazplay: announcing LAN room " + endpoint + " on UDP 48777\n"), 1) << log;
  // The room's id is its endpoint with a prefix, so the address appears twice in the row.
  EXPECT_EQ(room, "room lan:" + endpoint + "|" + endpoint + "|Vantaris|1.0|Den|0|1|2|0");
}

}  // namespace
