// The bridge's launch, mods and chat slots without a server: lobby seats
// planned into session slots, the LAN start with its session ids and the
// launch noticed through the lobby file, the online launch filled from a
// crafted room and every refusal, the launch block's bytes decoded by Python
// from the documented layout, the room's mod rows and the download-all queue,
// the host's plan push, the guest's adoption, the LAN chat ring and the
// player and automatch rows.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/netplay_bridge_slots.h"
#include "tests/net/lobby/lan_test_util.h"
#include "tests/net/lobby/support/netplay_bridge_config.h"
#include "tests/support/test_support.h"

namespace {

using bridgetest::TestHost;

// Runs f with stderr redirected and returns what was written, which is how the tests read the
// bridge's log lines. Googletest allows one stderr capture at a time, so f must not call captured
// itself.
std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// Counts matches by searching again one character after each hit, so overlapping matches count
// too. The refusal and download tests use it to tell a line logged once from one logged on each
// call.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Fills a fixed char field: snprintf cuts the text to cap - 1 characters and always ends it with a
// null. cap must be the size of the field itself, since nothing here can check it.
void put(char* dst, size_t cap, const std::string& s) { snprintf(dst, cap, "%s", s.c_str()); }

// What the mod table of these tests knows: installed packages by id with
// their version, whether the local set matches the host's and what adopting
// it answers.
struct ModWorld {
  std::map<std::string, std::string> installed;
  bool set_matches = false;
  int adopt_rc = 0;
  std::string unapproved;
  // One entry per set_cosmetic_allow call, in order. A null argument is stored as "(null)", so a
  // test can tell a lifted list from an empty one.
  std::vector<std::string> allow_calls;
  // Counts check_set calls, which shows whether the sync step looked at the set again or skipped
  // it.
  int checks = 0;
};
// The mod hooks below are lambdas without captures, as plain function pointers require, so they
// reach the running test's world through this pointer. SetUp points it at the fixture's member and
// TearDown clears it.
ModWorld* g_world = nullptr;

// Brings the bridge up on a fresh temp directory with fake mod hooks. The bridge keeps its state
// in globals (g_lc, g_lan_room and the g_lobby_ and g_lan_ values) that outlive a test, so SetUp
// and TearDown put back by hand what the tests change and later ones depend on.
class Slots : public testing::Test {
 protected:
  void SetUp() override {
    host_.exe_dir = dir_.path();
    // Reset here and not left to the constructor, because one test calls TearDown and SetUp itself
    // to get a second clean bridge.
    world_ = ModWorld();
    g_world = &world_;
    RecompNetplayModOps& m = host_.mods_with_transfer;
    // Answers 1 for an installed package whose version fits, or when no version is asked for. The
    // name is written before the version is compared, so a package in another version answers 0
    // but still yields its name; the room row test relies on that.
    m.have_package = [](void*, const char* id, const char* version, char* name, int cap) {
      auto it = g_world->installed.find(id);
      if (it == g_world->installed.end()) return 0;
      if (name && cap > 0) snprintf(name, (size_t)cap, "Installed %s", id);
      return !version || it->second == version ? 1 : 0;
    };
    // Zero means the local set equals the host's, 1 means it differs.
    m.check_set = [](void*, const char*, char*, uint32_t) {
      g_world->checks++;
      return g_world->set_matches ? 0 : 1;
    };
    m.adopt_set = [](void*, const char*, char* reason, uint32_t cap) {
      if (g_world->adopt_rc != 0) snprintf(reason, cap, "package missing");
      return g_world->adopt_rc;
    };
    m.set_cosmetic_allow = [](void*, const char* text) { g_world->allow_calls.push_back(text ? text : "(null)"); };
    // Returns the full text length even when snprintf had to cut the text to cap.
    m.unapproved = [](void*, char* buf, uint32_t cap) {
      snprintf(buf, cap, "%s", g_world->unapproved.c_str());
      return (int)g_world->unapproved.size();
    };
    host_.config.mods = &host_.mods_with_transfer;
    // Static because the config keeps a pointer to the array after SetUp returns. Ids 0 and 3 are
    // the listed ones; the refusal tests use 7 and 9 as ids outside the list.
    static const RecompNetplaySessionVariant kVariants[] = {{0, "Lockstep"}, {3, "Rollback"}};
    host_.config.session_variants = kVariants;
    host_.config.session_variant_count = 2;
    host_.config.input_player = 1;
    bridge_lan_path_reset_for_tests();
    // Start values that expectations depend on: the delay of 6 turns up in the decoded LAN block,
    // and a chat counter at 0 makes the first pushed line number 1.
    g_lobby_input_delay = 6;
    g_lobby_max_slots = 2;
    g_lan_chat_seq = 0;
    ASSERT_EQ(vurida_zazplay_host_init(&host_.config), 0);
    launch_reset_for_tests();
    mods_reset_for_tests();
  }
  void TearDown() override {
    // Wipes the crafted room, so that the next test does not start with a pending launch, an old
    // mod plan or a transfer in flight.
    memset(&g_lc.join, 0, sizeof g_lc.join);
    memset(&g_lc.caps, 0, sizeof g_lc.caps);
    memset(&g_lc.xfer, 0, sizeof g_lc.xfer);
    g_lc.in_room = g_lc.is_host = g_lc.launch_pending = g_lc.member_count = 0;
    g_lc.host_player_id[0] = g_lc.player_id[0] = 0;
    memset(&g_lc.online, 0, sizeof g_lc.online);
    g_lc.online_count = 0;
    g_lc.room_chat.count = g_lc.server_chat.count = 0;
    vurida_zazplay_host_shutdown();
    // Cleared after the shutdown, since the hooks use g_world without a null check.
    g_world = nullptr;
  }

  const RecompLauncherCNetplayCallbacks* t() { return vurida_zazplay_host_callbacks(); }

  // Opens the Direct IP host of the LAN room on a free loopback port.
  void open_direct_host() {
    std::string at;
    {
      lantest::RawPeer probe;
      at = probe.endpoint();
    }
    // The inner block above ends the probe's life first, so the host can open on the endpoint the
    // probe had. A failed ASSERT in a helper leaves just the helper; the test itself runs on.
    ASSERT_EQ(vorn_lan_direct_host_open(&g_direct_host, at.c_str(), &g_lan_room), 0);
  }

  // A LAN room this bridge hosts (seat h) with a guest seated.
  void host_lan(int host_seat) {
    // Fills the room in memory only; the lobby file appears when a test publishes the room or
    // starts it. The memset also drops the started flag, session id and mod plan of an earlier
    // call.
    g_hosting_lan = 1;
    VornLanRoom& r = g_lan_room;
    memset(&r, 0, sizeof r);
    put(r.room_name, sizeof r.room_name, "Den");
    put(r.game_name, sizeof r.game_name, "Vantaris");
    put(r.game_version, sizeof r.game_version, "1.0");
    put(r.host_endpoint, sizeof r.host_endpoint, "192.168.1.20:7788");
    put(r.host_player_name, sizeof r.host_player_name, "Hana");
    put(r.guest_player_name, sizeof r.guest_player_name, "Gil");
    r.host_seat = host_seat;
    // A start replaces this with g_lobby_input_delay, so the decoded LAN block shows 6 and not 4.
    // The prediction of 3 below does carry through to the block.
    r.input_delay = 4;
    r.rollback = 1;
    r.prediction = 3;
    r.session_variant = 3;
  }

  // An online room with members at the seats; the local player is "p-me".
  void online_room(const std::vector<int>& seats, int local_seat, int host_seat, int player_count) {
    // Crafts what a server would have sent: the member table, the join info and the host's match
    // caps. The local player is the host when both seats are equal. The seats must fit
    // g_lc.members, as the loop does not check.
    g_lc.in_room = 1;
    g_lc.launch_pending = 1;
    put(g_lc.player_id, sizeof g_lc.player_id, "p-me");
    put(g_lc.host_player_id, sizeof g_lc.host_player_id, host_seat == local_seat ? "p-me" : "p-host");
    g_lc.is_host = host_seat == local_seat;
    g_lc.member_count = 0;
    for (int s : seats) {
      VornLobbyMember& m = g_lc.members[g_lc.member_count++];
      memset(&m, 0, sizeof m);
      m.slot = s;
      // Seats {0, 2, 5} with local seat 2 and host seat 0 become "p-host", "p-me" and "p-5". The
      // local seat is tested first, so a local host is "p-me", matching host_player_id above.
      put(m.player_id, sizeof m.player_id,
          s == local_seat ? "p-me" : s == host_seat ? "p-host" : "p-" + std::to_string(s));
    }
    VornLobbyJoinInfo& j = g_lc.join;
    memset(&j, 0, sizeof j);
    j.valid = 1;
    // 23063 in decimal, the number the refusal lines and the decoded block show.
    j.session_id = 0x5A17;
    j.local_slot = local_seat;
    put(j.local_bind, sizeof j.local_bind, "0.0.0.0:40000");
    put(j.peer_endpoint, sizeof j.peer_endpoint, "203.0.113.9:40001");
    j.player_count = player_count;
    VornMatchCaps& c = g_lc.caps;
    memset(&c, 0, sizeof c);
    c.valid = 1;
    // Both this delay and the prediction below lie outside what a launch accepts: the filled block
    // carries 20 in place of 25, and 2 in place of 1.
    c.input_delay = 25;
    c.input_prediction = 1;
    c.rollback = 1;
    c.force_turn = 1;
    c.session_variant = 3;
  }

  vtest::TempDir dir_;
  TestHost host_;
  ModWorld world_;
};

// With seats as slots, a slot number is the seat number and the count is the highest seat plus
// one, at least two. Packed, the host's seat takes slot 0 and the others follow, so a host in seat
// 1 gives the map {1, 0} and the guest in seat 0 gets slot 1.
TEST(SlotPlan, SeatsAsSlotsAndPacked) {
  struct Case {
    const char* what;
    int seats_are_slots;
    std::vector<int32_t> seats;
    int host_seat, local_seat, local_is_host;
    int local_slot, slot_count;
    uint32_t mask;
    // Expected seat for each slot from 0 up; slots past the end of this list must read -1.
    std::vector<int32_t> map;
  };
  // The mask has one bit per taken slot: seats 0, 2 and 5 give 1 + 4 + 32 = 37, with -1 in the
  // map's gaps. In the last case the second 3, the 9 and the -1 are dropped, which leaves the
  // host's seat 0 in slot 0 and seat 3 in slot 1.
  const std::vector<Case> cases = {
      {"LAN host in seat 1, seats as slots: the host", 1, {1, 0}, 1, 1, 1, 1, 2, 3, {0, 1}},
      {"LAN host in seat 1, seats as slots: the guest", 1, {1, 0}, 1, 0, 0, 0, 2, 3, {0, 1}},
      {"LAN host in seat 1, packed: the host", 0, {1, 0}, 1, 1, 1, 0, 2, 3, {1, 0}},
      {"LAN host in seat 1, packed: the guest", 0, {1, 0}, 1, 0, 0, 1, 2, 3, {1, 0}},
      {"online seats 0, 2 and 5", 1, {0, 2, 5}, 0, 2, 0, 2, 6, 37, {0, -1, 2, -1, -1, 5}},
      {"a lone seat still makes two slots", 1, {0}, 0, 0, 1, 0, 2, 1, {0}},
      {"a seat outside the table has no slot", 1, {0, 1}, 0, 4, 0, -1, 2, 3, {0, 1}},
      {"seats repeated and out of range", 0, {3, 3, 9, -1, 0}, 0, 3, 0, 1, 2, 3, {0, 3}},
  };
  TestHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The planner takes the seat mode from the config, so each case starts and shuts down the host
    // with its own setting.
    host.config.slots_are_seats = c.seats_are_slots;
    ASSERT_EQ(vurida_zazplay_host_init(&host.config), 0);
    SessionSlotPlan plan;
    // A non-zero fill, so that a field the planner fails to write cannot pass by luck.
    memset(&plan, 0x55, sizeof plan);
    plan_session_slots(c.seats.data(), (int)c.seats.size(), c.host_seat, c.local_seat, c.local_is_host, &plan);
    EXPECT_EQ(plan.local_slot, c.local_slot);
    EXPECT_EQ(plan.slot_count, c.slot_count);
    EXPECT_EQ(plan.slot_mask, c.mask);
    for (int i = 0; i < 8; i++) EXPECT_EQ(plan.slot_seat[i], i < (int)c.map.size() ? c.map[i] : -1) << i;
    EXPECT_EQ(plan.end, -1);
    vurida_zazplay_host_shutdown();
  }
}

TEST(LanSessionId, SeededMixNeverZero) {
  // The mix written out by hand for one wall time and tick count.
  uint32_t seed = 1700000000u ^ (123456u * 0x9E3779B1u);
  uint32_t x = (seed ^ (seed >> 16)) * 0x7FEB352Du;
  // The mask keeps 30 bits and x >> 15 has at most 17, so the id stays below 2^30. That leaves
  // wide room for rematches to add one before the value would no longer fit a signed 32-bit
  // integer.
  EXPECT_EQ(lan_session_seed_id(1700000000u, 123456u), (x & 0x3FFFFFFFu) ^ (x >> 15));
  // The first round is the hard one: with both inputs 0 the seed and the whole mix are 0, so the
  // function has to replace that result.
  for (uint32_t t = 0; t < 5000; t++) EXPECT_NE(lan_session_seed_id(t * 7919u, t), 0u);
}

TEST_F(Slots, LanStartDrawsASeededIdAndTheRematchAddsOne) {
  g_hosting_lan = 1;
  host_lan(1);
  // An empty guest name is what marks the other seat as free, and a start with a free seat is
  // refused.
  g_lan_room.guest_player_name[0] = 0;
  EXPECT_EQ(t()->cb_request_start(nullptr, nullptr), -1) << "no joiner seated";
  host_lan(1);
  // Above the limit: the start writes 20 into the room.
  g_lobby_input_delay = 30;
  ASSERT_EQ(t()->cb_request_start(nullptr, nullptr), 0);
  const uint32_t first = g_lan_room.session_id;
  EXPECT_NE(first, 0u);
  // The last id is remembered outside the room, which is what lets the next start continue from
  // it.
  EXPECT_EQ((uint32_t)g_lan_session_last, first);
  EXPECT_EQ(g_lan_room.input_delay, 20);
  EXPECT_EQ(t()->cb_launch_pending(nullptr), 1);
  RecompLauncherCNetplayLaunch out;
  memset(&out, 0, sizeof out);
  ASSERT_EQ(t()->cb_fill_launch(nullptr, &out), 1) << t()->cb_last_error(nullptr);
  EXPECT_EQ(out.session_id, first);
  EXPECT_EQ(out.local_slot, 1);
  EXPECT_EQ(out.slot_count, 2);
  EXPECT_EQ(out.player_count, 2);
  EXPECT_EQ(out.slot_mask, 3u);
  // The host listens on all interfaces at the port of its published endpoint, 7788, and has no
  // peer address.
  EXPECT_STREQ(out.local_bind, "0.0.0.0:7788");
  EXPECT_STREQ(out.peer_endpoint, "");
  // The room file says started and carries the id, for a guest reading it.
  VornLanRoom file;
  ASSERT_EQ(vorn_lan_lobby_read(lan_path(), "Vantaris", "1.0", &file), 0);
  EXPECT_EQ(file.started, 1);
  EXPECT_EQ(file.session_id, first);

  t()->cb_clear_launch_pending(nullptr);
  // Clearing the flag is not enough while started is set, because the poll reports a started room
  // as pending again.
  EXPECT_EQ(t()->cb_launch_pending(nullptr), 1) << "the room is still marked started";
  // The rematch: the room reopened, the same guest still seated.
  t()->cb_clear_launch_pending(nullptr);
  g_lan_room.started = 0;
  EXPECT_EQ(t()->cb_launch_pending(nullptr), 0);
  ASSERT_EQ(t()->cb_request_start(nullptr, nullptr), 0);
  // With an earlier id remembered, the start adds one to it and draws no new seed.
  EXPECT_EQ(g_lan_room.session_id, first + 1);
}

// Plays both sides in one process: the room is published as the host would do it, then the flags
// are switched to make this bridge the guest.
TEST_F(Slots, LanGuestThroughTheFileSeesTheLaunchOnceTheRoomIsStarted) {
  host_lan(0);
  ASSERT_EQ(vorn_lan_lobby_publish(lan_path(), &g_lan_room), 0);
  g_hosting_lan = 0;
  g_joined_lan = 1;
  put(g_lan_room.host_endpoint, sizeof g_lan_room.host_endpoint, "192.168.1.20:7788");
  for (int i = 0; i < 3; i++) EXPECT_EQ(t()->cb_launch_pending(nullptr), 0);
  g_lan_room.started = 1;
  g_lan_room.session_id = 0x1234;
  ASSERT_EQ(vorn_lan_lobby_publish(lan_path(), &g_lan_room), 0);
  // Emptying the room in memory leaves the lobby file as the sole source for the started flag, the
  // session id and the host's endpoint checked below.
  memset(&g_lan_room, 0, sizeof g_lan_room);
  EXPECT_EQ(t()->cb_launch_pending(nullptr), 1);
  RecompLauncherCNetplayLaunch out;
  ASSERT_EQ(t()->cb_fill_launch(nullptr, &out), 1) << t()->cb_last_error(nullptr);
  EXPECT_EQ(out.session_id, 0x1234u);
  EXPECT_EQ(out.local_slot, 1);
  // A guest binds port 0, so the system picks a free port, and it gets the host's endpoint as its
  // peer.
  EXPECT_STREQ(out.local_bind, "0.0.0.0:0");
  EXPECT_STREQ(out.peer_endpoint, "192.168.1.20:7788");
}

// The count comes from the highest seat, 5 + 1 = 6. Neither the limit of 2 set here nor the 3
// players in the join info changes that, and player_count reports 6 as well.
TEST_F(Slots, OnlineSeatsZeroTwoAndFiveMakeSixSlots) {
  online_room({0, 2, 5}, 2, 0, 3);
  g_lobby_max_slots = 2;
  RecompLauncherCNetplayLaunch out;
  ASSERT_EQ(t()->cb_fill_launch(nullptr, &out), 1) << t()->cb_last_error(nullptr);
  EXPECT_EQ(out.local_slot, 2);
  EXPECT_EQ(out.slot_count, 6);
  EXPECT_EQ(out.player_count, 6);
  EXPECT_EQ(out.slot_mask, 37u);
  EXPECT_EQ(out.input_delay, 20);
  EXPECT_EQ(out.input_prediction, 2);
}

TEST_F(Slots, OnlineRefusals) {
  // Each case starts from a room that would launch and breaks one thing through arrange, so the
  // refusal can be tied to that change.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* error;  // slot 30 after the refusal ("" unchanged)
    const char* line;
  };
  const std::vector<Case> cases = {
      {"an unlisted variant", [] { g_lc.caps.session_variant = 7; }, "unsupported_session_variant",
       "netplay: refusing to launch session 23063 - the host selected a connection type this build cannot run\n"},
      {"a host in the gallery", [] { g_lc.join.host_spectates = 1; }, "host_spectates_unsupported",
       "netplay: refusing to launch session 23063 - the host is in the gallery and this engine maps session slots "
       "to seats\n"},
      {"a spectator without a relay slot",
       [] {
         // A spectator's lobby seat starts at the slot base, here 64, and needs a matching relay
         // slot; a relay base of 0 means there is none.
         g_lc.join.local_spectator = 1;
         g_lc.join.spectator_slot_base = 64;
         g_lc.join.spectator_relay_base = 0;
         g_lc.join.local_slot = 64;
       },
       "", "netplay: refusing to launch as a spectator - the host published no spectator relay slot (lobby seat 64)\n"},
      {"a seat not in the table", [] { g_lc.member_count = 1; }, "not_in_seat_table",
       "netplay: refusing to launch session 23063 - this peer is not in the start's seat table\n"},
      {"a plan the local set cannot match",
       [] { put(g_lc.caps.mod_set, sizeof g_lc.caps.mod_set, "ext.one@1.0/a.bin"); }, "mod_set_mismatch",
       "netplay: refusing to launch session 23063 - the host's mod configuration could not be matched\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgets which refusal was already logged. All cases use the same session id, so without this
    // the once-only lines could be missing from later cases.
    launch_reset_for_tests();
    t()->cb_clear_last_error(nullptr);
    online_room({0, 1}, 1, 0, 2);
    c.arrange();
    RecompLauncherCNetplayLaunch out;
    // Filled with junk so that the comparison with zeros below proves the refusal wiped the block.
    memset(&out, 0xA5, sizeof out);
    int rc = 1;
    std::string log = captured([&] {
      rc = t()->cb_fill_launch(nullptr, &out);
      // The launcher asks again with the launch still (or again) pending.
      g_lc.launch_pending = 1;
      t()->cb_fill_launch(nullptr, &out);
    });
    EXPECT_EQ(rc, 0);
    // Nothing of a refused launch is left for a caller that reads the block.
    const RecompLauncherCNetplayLaunch zero{};
    EXPECT_EQ(memcmp(&out, &zero, sizeof out), 0);
    EXPECT_STREQ(t()->cb_last_error(nullptr), c.error);
    const bool once = c.error[0] != 0;
    // A refusal that sets an error code is logged once although the launcher asks twice. The
    // spectator refusal sets no code and is logged on both calls.
    EXPECT_EQ(count_of(log, c.line), once ? 1 : 2) << log;
  }
}

TEST_F(Slots, LaunchBlockBytesDecodeFromTheDocumentedLayout) {
  online_room({0, 1}, 1, 0, 2);
  g_lc.join.input_relay = 1;
  g_lc.join.ice_launch = 1;
  RecompLauncherCNetplayLaunch online;
  ASSERT_EQ(t()->cb_fill_launch(nullptr, &online), 1) << t()->cb_last_error(nullptr);
  // Restarts the bridge in mid-test so the LAN block is filled without anything left from the
  // online room. The framework still calls TearDown once more at the end.
  TearDown();
  SetUp();
  host_lan(1);
  // A non-zero last id makes the start add one instead of drawing a seed, which gives a fixed
  // number to compare: 2147483632 + 1 = 2147483633.
  g_lan_session_last = 0x7FFFFFF0;
  ASSERT_EQ(t()->cb_request_start(nullptr, nullptr), 0);
  RecompLauncherCNetplayLaunch lan;
  ASSERT_EQ(t()->cb_fill_launch(nullptr, &lan), 1) << t()->cb_last_error(nullptr);

  const std::string bin = dir_.file("blocks.bin");
  std::string bytes((const char*)&online, sizeof online);
  bytes.append((const char*)&lan, sizeof lan);
  ASSERT_TRUE(vtest::write_file(bin, bytes.data(), bytes.size()));
  // The layout as the game reads it: width and offset of every field.
  const std::string script = R"PY(
import struct, sys
data = open(sys.argv[1], "rb").read()
assert len(data) == 2 * 248, len(data)
fields = [("valid", "<i", 0), ("local_slot", "<i", 4), ("input_player", "<i", 8), ("bind", "64s", 12),
          ("peer", "64s", 76), ("session", "<I", 140), ("delay", "<i", 144), ("prediction", "<i", 148),
          ("slots", "<i", 152), ("players", "<i", 156), ("mask", "<I", 160), ("relay", "<i", 164),
          ("turn", "<i", 168), ("rollback", "<i", 172), ("r176", "<i", 176), ("spectator", "<i", 180),
          ("spec_slot", "<i", 184), ("r188", "<i", 188), ("host_spectates", "<i", 192), ("plan_valid", "<i", 196),
          ("map", "<8i", 200), ("end", "<i", 232), ("variant", "<i", 236), ("transport_host", "<i", 240),
          ("ice", "<i", 244)]
for block in (data[:248], data[248:]):
    out = []
    for name, fmt, off in fields:
        v = struct.unpack_from(fmt, block, off)
        if fmt.endswith("s"):
            v = v[0].split(b"\0")[0].decode()
        elif len(v) == 1:
            v = v[0]
        else:
            v = ",".join(str(x) for x in v)
        out.append("%s=%s" % (name, v))
    print(" ".join(out))
)PY";
  std::string decoded;
  // The script reads each field at a fixed offset, so a member added, moved or resized in the
  // struct shows up here. Its formats are little-endian, so the test expects a machine of that
  // byte order.
  ASSERT_EQ(vtest::run_python(script, {bin}, &decoded), 0) << decoded;
  // In the first block the caps' delay of 25 and prediction of 1 appear as 20 and 2. In the
  // second, delay and variant are those the start put in, not the 4 and 3 that host_lan wrote.
  EXPECT_EQ(decoded,
            "valid=1 local_slot=1 input_player=1 bind=0.0.0.0:40000 peer=203.0.113.9:40001 session=23063 delay=20 "
            "prediction=2 slots=2 players=2 mask=3 relay=1 turn=1 rollback=1 r176=0 spectator=0 spec_slot=0 r188=0 "
            "host_spectates=0 plan_valid=1 map=0,1,-1,-1,-1,-1,-1,-1 end=-1 variant=3 transport_host=0 ice=1\n"
            "valid=1 local_slot=1 input_player=1 bind=0.0.0.0:7788 peer= session=2147483633 delay=6 prediction=3 "
            "slots=2 players=2 mask=3 relay=0 turn=0 rollback=1 r176=0 spectator=0 spec_slot=0 r188=0 "
            "host_spectates=0 plan_valid=1 map=0,1,-1,-1,-1,-1,-1,-1 end=-1 variant=0 transport_host=0 ice=0\n");
}

TEST_F(Slots, LanLaunchRefusesAnUnlistedVariantAndAPlanItCannotMatch) {
  host_lan(0);
  g_session_variant = 3;
  ASSERT_EQ(t()->cb_request_start(nullptr, nullptr), 0);
  // The variant comes from the launch record made at the start, so it is changed there. The mod
  // plan further down is read from the room at fill time, so that one is changed in the room.
  g_lan_launch.session_variant = 9;
  RecompLauncherCNetplayLaunch out;
  EXPECT_EQ(t()->cb_fill_launch(nullptr, &out), 0);
  EXPECT_STREQ(t()->cb_last_error(nullptr), "unsupported_session_variant");
  EXPECT_EQ(t()->cb_launch_pending(nullptr), 1) << "a refused LAN launch stays armed";
  g_lan_launch.session_variant = 3;
  put(g_lan_room.mod_plan, sizeof g_lan_room.mod_plan, "ext.one@1.0/a.bin");
  EXPECT_EQ(t()->cb_fill_launch(nullptr, &out), 0);
  EXPECT_STREQ(t()->cb_last_error(nullptr), "mod_set_mismatch");
  // Nothing is started again: the refused launch was still armed, so the same call goes through
  // once the sets agree.
  world_.set_matches = true;
  EXPECT_EQ(t()->cb_fill_launch(nullptr, &out), 1);
  EXPECT_EQ(out.session_variant, 3);
}

TEST_F(Slots, RoomModRowsNotesAndHostFiles) {
  online_room({0, 1}, 1, 0, 2);
  VornMatchCaps& c = g_lc.caps;
  c.mod_count = 3;
  // The numbers passed to put here are the capacities of the plan's id, version, file and name
  // fields.
  put(c.mod_plan[0].id, 96, "ext.maps");
  put(c.mod_plan[0].ver, 32, "1.1");
  put(c.mod_plan[0].f, 192, "maps.bin,tiles.bin");
  put(c.mod_plan[1].id, 96, "ext.music");
  put(c.mod_plan[1].ver, 32, "2.0");
  put(c.mod_plan[1].n, 64, "Music pack");
  put(c.mod_plan[2].id, 96, "ext.ma");
  put(c.mod_plan[2].ver, 32, "1.0");
  // Entries are id@version/file, split by semicolons. The two for ext.maps are kept apart and
  // ext.ma is a prefix of that id, so the row must gather files over the whole text and compare
  // whole ids.
  put(c.mod_set, sizeof c.mod_set, "ext.maps@1.1/maps.bin;ext.ma@1.0/x;ext.maps@1.1/tiles.bin;ext.music@2.0/");
  world_.installed = {{"ext.maps", "1.0"}};
  EXPECT_EQ(t()->cb_lobby_mods_count(nullptr), 3);
  RecompLauncherCNetplayLobbyMod row;
  ASSERT_EQ(t()->cb_lobby_mods_get(nullptr, 0, &row), 1);
  EXPECT_STREQ(row.host_files, "maps.bin\ntiles.bin");
  // The plan has no name for this row, so the local package's name is shown. The next row shows
  // the host's name, as the plan carries one.
  EXPECT_STREQ(row.name, "Installed ext.maps");
  EXPECT_EQ(row.installed, 1);
  EXPECT_STREQ(row.note, "host runs 1.1; you have another version");
  EXPECT_STREQ(row.detail, "maps.bin,tiles.bin");
  ASSERT_EQ(t()->cb_lobby_mods_get(nullptr, 1, &row), 1);
  EXPECT_STREQ(row.name, "Music pack");
  EXPECT_EQ(row.installed, 0);
  EXPECT_STREQ(row.note, "not installed");
  EXPECT_STREQ(row.host_files, "") << "an entry with nothing after '/' adds nothing";
  ASSERT_EQ(t()->cb_lobby_mods_get(nullptr, 2, &row), 1);
  EXPECT_STREQ(row.host_files, "x") << "a shorter id is not a prefix match";
  EXPECT_EQ(t()->cb_lobby_mods_get(nullptr, 3, &row), 0);
  // ext.music and ext.ma are missing. ext.maps is installed in another version, which earns a note
  // but does not count as missing.
  EXPECT_EQ(t()->cb_lobby_mods_missing(nullptr), 2);

  // Without the hook table the rows are still served, with a different note, and downloading is
  // off.
  g_mods = nullptr;
  ASSERT_EQ(t()->cb_lobby_mods_get(nullptr, 1, &row), 1);
  EXPECT_STREQ(row.note, "this build has no mod support");
  EXPECT_EQ(t()->cb_lobby_mods_can_download(nullptr), 0);
}

TEST_F(Slots, DownloadAllQueuesSixteenAndWaitsForABusyTransfer) {
  online_room({0, 1}, 1, 0, 2);
  VornMatchCaps& c = g_lc.caps;
  c.mod_count = VORN_LOBBY_MAX_MODS;
  for (int i = 0; i < VORN_LOBBY_MAX_MODS; i++) {
    put(c.mod_plan[i].id, 96, "ext.m" + std::to_string(i));
    put(c.mod_plan[i].ver, 32, "1.0");
  }
  ASSERT_EQ(t()->cb_lobby_mods_missing(nullptr), 16);
  EXPECT_EQ(t()->cb_lobby_mods_can_download(nullptr), 1);
  // A transfer in flight: the queue is filled and waits.
  g_lc.xfer.in_flight = 1;
  // The transfer belongs to index 3, so that row reports its progress while other rows answer -1.
  put(g_lc.xfer.mod_id, sizeof g_lc.xfer.mod_id, "ext.m3");
  std::string log = captured([&] { EXPECT_EQ(t()->cb_lobby_mods_download(nullptr), 0); });
  EXPECT_EQ(count_of(log, "netplay: downloading all 16 missing mod(s) from the host\n"), 1) << log;
  EXPECT_EQ(mods_queue_length(), 16);
  for (int i = 0; i < 5; i++) dl_queue_step();
  EXPECT_EQ(mods_queue_length(), 16) << "a busy transfer loses no entry";
  EXPECT_EQ(t()->cb_lobby_mods_progress_one(nullptr, 3), vorn_lobby_mod_progress());
  EXPECT_EQ(t()->cb_lobby_mods_progress_one(nullptr, 4), -1);
  // Free again, but without a connection the request is refused: the queue stops.
  g_lc.xfer.in_flight = 0;
  // The step takes the head of the queue, ext.m0. When its request is refused the whole queue is
  // dropped, not just that entry.
  log = captured([] { dl_queue_step(); });
  EXPECT_EQ(count_of(log, "netplay: download-all stopped at ext.m0\n"), 1) << log;
  EXPECT_EQ(mods_queue_length(), 0);
  // The host, or nothing missing: nothing to download.
  world_.installed.clear();
  for (int i = 0; i < VORN_LOBBY_MAX_MODS; i++) world_.installed["ext.m" + std::to_string(i)] = "1.0";
  EXPECT_EQ(t()->cb_lobby_mods_download(nullptr), -1);
  g_lc.is_host = 1;
  EXPECT_EQ(t()->cb_lobby_mods_can_download(nullptr), 0);
  EXPECT_EQ(t()->cb_lobby_mods_download_one(nullptr, 0), -1);
}

TEST_F(Slots, GuestAdoptionLogsTheMatchOnlyWhenItChangedSomething) {
  online_room({0, 1}, 1, 0, 2);
  put(g_lc.caps.mod_set, sizeof g_lc.caps.mod_set, "ext.one@1.0/a.bin;ext.two@2.0/b.bin");
  put(g_lc.caps.cosmetic_allow, sizeof g_lc.caps.cosmetic_allow, "hud.skin");
  // Equal sets need no adoption, so no match is logged, yet the host's cosmetic list is still
  // passed on.
  world_.set_matches = true;
  std::string log = captured([] {
    for (int i = 0; i < 3; i++) mod_set_sync_step();
  });
  EXPECT_EQ(log.find("matched the host's mod configuration"), std::string::npos) << log;
  EXPECT_EQ(world_.checks, 3) << "an equal set is checked again every frame";
  EXPECT_EQ(world_.allow_calls.back(), "hud.skin");
  world_.set_matches = false;
  log = captured([] {
    for (int i = 0; i < 3; i++) mod_set_sync_step();
  });
  // check_set goes on answering "differs" for all three steps, so the single line shows that an
  // adopted set is remembered and not adopted again.
  EXPECT_EQ(count_of(log, "netplay: matched the host's mod configuration:\next.one@1.0/a.bin\next.two@2.0/b.bin\n"),
            1)
      << log;
  world_.adopt_rc = 1;
  // A new set text is needed here, as the one adopted before would not be tried again.
  put(g_lc.caps.mod_set, sizeof g_lc.caps.mod_set, "ext.three@1.0/c.bin");
  log = captured([] { mod_set_sync_step(); });
  EXPECT_EQ(count_of(log, "netplay: cannot match the host's mod set: package missing\n"), 1) << log;
  // The host forgets what it adopted.
  g_lc.is_host = 1;
  mod_set_sync_step();
  EXPECT_STREQ(g_adopted_set, "");
}

TEST_F(Slots, LanHostPushesItsPlanAndSaysWhenItIsTooLarge) {
  host_lan(0);
  host_.effective = "ext.one@1.0/a.bin\next.two@2.0/b.bin\n";
  ASSERT_EQ(t()->cb_push_match_caps(nullptr), 1);
  // Each newline of the effective list becomes a semicolon, including the last one.
  EXPECT_STREQ(g_lan_room.mod_plan, "ext.one@1.0/a.bin;ext.two@2.0/b.bin;");
  EXPECT_EQ(world_.allow_calls.back(), "(null)");
  EXPECT_STREQ(t()->cb_last_error(nullptr), "");
  host_.effective = std::string(600, 'x');
  ASSERT_EQ(t()->cb_push_match_caps(nullptr), 1);
  // A plan that does not fit is replaced as a whole by this marker, not cut short. The push still
  // succeeds and publishes the marker, and the error slot tells the host why.
  EXPECT_STREQ(g_lan_room.mod_plan, "(plan-too-large)");
  EXPECT_STREQ(t()->cb_last_error(nullptr), "lan_plan_too_large");
  VornLanRoom file;
  ASSERT_EQ(vorn_lan_lobby_read(lan_path(), "Vantaris", "1.0", &file), 0);
  EXPECT_STREQ(file.mod_plan, "(plan-too-large)");
}

TEST_F(Slots, NeedModRows) {
  g_lc.need_mods_count = 2;
  put(g_lc.need_mods[0].id, 96, "ext.one");
  put(g_lc.need_mods[0].ver, 32, "1.0");
  put(g_lc.need_mods[1].id, 96, "ext.two");
  put(g_lc.need_mods[1].ver, 32, "2.0");
  put(g_lc.need_mods[1].n, 64, "Two");
  RecompLauncherCNetplayNeedMod row;
  EXPECT_EQ(t()->cb_need_mods_count(nullptr), 2);
  ASSERT_EQ(t()->cb_need_mods_get(nullptr, 0, &row), 1);
  // With no name in the entry, the id stands in for it.
  EXPECT_STREQ(row.name, "ext.one");
  ASSERT_EQ(t()->cb_need_mods_get(nullptr, 1, &row), 1);
  EXPECT_STREQ(row.name, "Two");
  EXPECT_STREQ(row.version, "2.0");
  EXPECT_EQ(t()->cb_need_mods_get(nullptr, 2, &row), 0);
  EXPECT_EQ(t()->cb_need_mods_get(nullptr, 0, nullptr), 0);
  EXPECT_EQ(t()->cb_need_mods_can_transfer(nullptr), 0);
  // TearDown does not reset this count, so the test does it.
  g_lc.need_mods_count = 0;
}

TEST_F(Slots, LanChatRingOwnLinesAndTheServerChatHidden) {
  host_lan(0);
  vorn_lobby_set_display_name("Hana");
  // LAN chat needs the open Direct IP host.
  open_direct_host();
  for (int i = 1; i <= 65; i++) lan_chat_push("g", "Gil", ("line " + std::to_string(i)).c_str());
  lan_chat_push("g", "Gil", "");
  lan_chat_push("h", "Hana", "mine");
  EXPECT_EQ(t()->cb_chat_count(nullptr), 64);
  RecompLauncherCNetplayChatLine line;
  ASSERT_EQ(t()->cb_chat_get(nullptr, 0, &line), 1);
  EXPECT_STREQ(line.text, "line 3");
  EXPECT_EQ(line.sequence, 3);
  ASSERT_EQ(t()->cb_chat_get(nullptr, 63, &line), 1);
  EXPECT_STREQ(line.text, "mine");
  EXPECT_EQ(line.own, 1);
  EXPECT_STREQ(line.message_id, "");
  EXPECT_STREQ(line.player_id, "");
  ASSERT_EQ(t()->cb_chat_get(nullptr, 62, &line), 1);
  EXPECT_EQ(line.own, 0);
  EXPECT_EQ(t()->cb_chat_get(nullptr, 64, &line), 0);
  g_lc.server_chat.count = 3;
  // Server chat stays hidden in a LAN room even though three lines are counted in g_lc.
  EXPECT_EQ(t()->cb_server_chat_count(nullptr), 0);
  EXPECT_EQ(t()->cb_server_chat_send(nullptr, "hello"), -1);
  vorn_lan_direct_host_close(&g_direct_host);
  EXPECT_EQ(t()->cb_chat_count(nullptr), 0) << "no LAN chat without the Direct IP host";
  EXPECT_EQ(t()->cb_chat_send(nullptr, "x"), -1);
}

TEST_F(Slots, TheSixtyFifthLineMakesTheSecondTheOldest) {
  host_lan(0);
  open_direct_host();
  for (int i = 1; i <= 65; i++) lan_chat_push("g", "Gil", ("line " + std::to_string(i)).c_str());
  RecompLauncherCNetplayChatLine line;
  ASSERT_EQ(t()->cb_chat_get(nullptr, 0, &line), 1);
  EXPECT_STREQ(line.text, "line 2");
  EXPECT_EQ(line.sequence, 2);
  vorn_lan_direct_host_close(&g_direct_host);
}

TEST_F(Slots, OnlinePlayerRowsAndTheAutomatchOffer) {
  put(g_lc.player_id, sizeof g_lc.player_id, "ab12cd34ef");
  g_lc.online_count = 2;
  put(g_lc.online[0].display_name, 64, "Other");
  put(g_lc.online[0].tag, 12, "zz99");
  put(g_lc.online[1].display_name, 64, "Me");
  // The tag equals the first four characters of the player id set above, and that makes this row
  // the local player; the display name plays no part.
  put(g_lc.online[1].tag, 12, "ab12");
  put(g_lc.online[1].lobby_id, 40, "room-1");
  put(g_lc.online[1].lobby_name, 64, "Den");
  g_lc.online[1].hosting = 1;
  RecompLauncherCNetplayOnlinePlayer p;
  ASSERT_EQ(t()->cb_online_get(nullptr, 0, &p), 1);
  EXPECT_EQ(p.is_self, 0);
  EXPECT_EQ(p.in_lobby, 0);
  ASSERT_EQ(t()->cb_online_get(nullptr, 1, &p), 1);
  EXPECT_EQ(p.is_self, 1);
  EXPECT_EQ(p.in_lobby, 1);
  EXPECT_EQ(p.hosting, 1);
  EXPECT_STREQ(p.lobby_name, "Den");
  EXPECT_EQ(t()->cb_online_get(nullptr, 2, &p), 0);
  EXPECT_EQ(t()->cb_online_get(nullptr, 0, nullptr), 0);
  // The count is 0 without a connection, while the row getter above goes by the stored
  // online_count alone.
  EXPECT_EQ(t()->cb_online_count(nullptr), 0) << "not connected";
  RecompLauncherCNetplayAutomatchFound f;
  EXPECT_EQ(t()->cb_automatch_found_get(nullptr, &f), 0);
}

}  // namespace

namespace {

TEST(BridgeTable, LaunchModsChatPlayerAccountAndAutomatchSlotsAreSet) {
  TestHost host;
  ASSERT_EQ(vurida_zazplay_host_init(&host.config), 0);
  const RecompLauncherCNetplayCallbacks* t = vurida_zazplay_host_callbacks();
  ASSERT_NE(t, nullptr);
  // Positions in the callback table, counted in pointers. Positions left out of these ranges are
  // not checked here.
  std::vector<size_t> slots = {24, 25, 26, 27, 46, 47, 48, 50, 51, 52};
  for (size_t s = 56; s <= 63; s++) slots.push_back(s);
  for (size_t s : {80, 81, 82}) slots.push_back(s);
  for (size_t s = 84; s <= 99; s++) slots.push_back(s);
  for (size_t s = 101; s <= 111; s++) slots.push_back(s);
  for (size_t s : slots) {
    void* p;
    // Reads the table as an array of pointers, which holds as long as each member has pointer
    // size. memcpy copies the bytes without treating a function pointer as a void pointer.
    memcpy(&p, reinterpret_cast<const char*>(t) + s * sizeof(void*), sizeof p);
    EXPECT_NE(p, nullptr) << "slot " << s;
  }
  vurida_zazplay_host_shutdown();
}

}  // namespace
