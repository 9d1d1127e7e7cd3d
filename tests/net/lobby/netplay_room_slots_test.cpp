// The bridge's match settings and room slots through the table the launcher
// calls: value clamps and the online guest's refusals, the LAN room's caps and
// the rows of its plan, the relay status lines, the session variants; the room
// list over online rows, this machine's lobby file and beacons; LAN create and
// join on 127.0.0.1 with the test clock; seats, swaps and the member rows; and
// a LAN room on the wildcard address in a namespace the test makes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/netplay_room_slots.h"
#include "tests/net/lobby/lan_test_util.h"
#include "tests/net/lobby/support/beacon_listener.h"
#include "tests/net/lobby/support/netplay_bridge_config.h"
#include "tests/net/lobby/support/stderr_capture.h"
#include "tests/net/transport/support/peer_process.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

using bridgetest::TestHost;

using bridgetest::captured;
using bridgetest::count_of;

// The second id is 3, not 1, so a test notices when an index is used where an id belongs.
const RecompNetplaySessionVariant kVariants[] = {{0, "Standard"}, {3, "Link cable"}};

class RoomSlots : public testing::Test {
 protected:
  // Builds a bridge on a still clock with its own lobby file and two session variants, then
  // fetches the table through which the tests make their calls.
  void SetUp() override {
    vorn_os_test_clock_set(100000);
    host_.config.lan_lobby_file = lobby_file_.c_str();
    host_.config.session_variants = kVariants;
    host_.config.session_variant_count = 2;
    ASSERT_EQ(vurida_zazplay_host_init(&host_.config), 0);
    bridge_pump_reset_for_tests();
    // The debug line is printed on a change, so what the previous test last printed has to be
    // forgotten.
    bridge_list_debug_reset_for_tests();
    t_ = vurida_zazplay_host_callbacks();
    ASSERT_NE(t_, nullptr);
    // These settings are globals that tests write to, so they are put back to known values. The
    // delay of 6 equals none of the results the clamp test expects.
    g_lobby_input_delay = 6;
    g_lobby_force_turn = g_lobby_force_input_relay = 0;
  }
  // Tests write the online lobby's state straight into g_lc without joining anything, so it is
  // cleared by hand before the shutdown.
  void TearDown() override {
    g_lc.in_room = g_lc.is_host = 0;
    g_lc.room_count = 0;
    g_list_scope = 0;
    vurida_zazplay_host_shutdown();
    vorn_os_test_clock_release();
  }
  // A LAN room hosted by this bridge on 127.0.0.1 (no other program needed).
  void host_lan(int max_slots = 2) {
    // Creates the room through the table, as the launcher would, on a free loopback port. A failed
    // ASSERT leaves only this helper, so the calling test carries on after it.
    char bind[RECOMP_NETPLAY_CREATE_BIND_CAP];
    snprintf(bind, sizeof bind, "127.0.0.1:%u", (unsigned)lantest::free_udp_port());
    ASSERT_EQ(t_->cb_create(nullptr, "Den", bind, "", nullptr, 1, max_slots), 0);
  }
  // The order matters: the path is made from the directory, and the host's configuration points
  // into the path's characters.
  vtest::TempDir dir_;
  std::string lobby_file_ = dir_.file("lobby.txt");
  TestHost host_;
  const RecompLauncherCNetplayCallbacks* t_ = nullptr;
};

// ---- match settings ----

TEST_F(RoomSlots, SettersClampWhatTheyStore) {
  struct Case {
    // A pointer to a table member lets each row name the callback it goes through, so one loop
    // covers both setters.
    int (*RecompLauncherCNetplayCallbacks::*slot)(void*, int);
    int asked;
    int32_t* stored;
    int want;
  };
  // The delay is held between 2 and 20, so 25 becomes 20 and 0 becomes 2. Prediction is either 0
  // or between 2 and 16: -3 becomes 0, 1 is raised to 2 and 40 is cut to 16.
  const Case cases[] = {
      {&RecompLauncherCNetplayCallbacks::cb_input_delay_set, 25, &g_lobby_input_delay, 20},
      {&RecompLauncherCNetplayCallbacks::cb_input_delay_set, 0, &g_lobby_input_delay, 2},
      {&RecompLauncherCNetplayCallbacks::cb_input_delay_set, 9, &g_lobby_input_delay, 9},
      {&RecompLauncherCNetplayCallbacks::cb_input_prediction_set, 1, &g_lobby_input_prediction, 2},
      {&RecompLauncherCNetplayCallbacks::cb_input_prediction_set, -3, &g_lobby_input_prediction, 0},
      {&RecompLauncherCNetplayCallbacks::cb_input_prediction_set, 40, &g_lobby_input_prediction, 16},
      {&RecompLauncherCNetplayCallbacks::cb_input_prediction_set, 7, &g_lobby_input_prediction, 7},
  };
  for (const Case& c : cases) {
    (t_->*c.slot)(nullptr, c.asked);
    EXPECT_EQ(*c.stored, c.want) << "asked " << c.asked;
  }
  // The getters report what the last row for each setter stored, so these two numbers depend on
  // the order of the table.
  EXPECT_EQ(t_->cb_input_delay_get(nullptr), 9);
  EXPECT_EQ(t_->cb_input_prediction_get(nullptr), 7);
}

TEST_F(RoomSlots, AnOnlineGuestIsRefusedButItsDelayIsKept) {
  // Being in an online room without being its host is what makes the setters refuse.
  g_lc.in_room = 1;
  g_lc.is_host = 0;
  EXPECT_EQ(t_->cb_force_turn_set(nullptr, 1), -1);
  EXPECT_EQ(g_lobby_force_turn, 0);
  EXPECT_EQ(t_->cb_force_input_relay_set(nullptr, 1), -1);
  EXPECT_EQ(g_lobby_force_input_relay, 0);
  // The return value is a refusal like the others, yet the number is stored. A caller cannot take
  // -1 here to mean that nothing changed.
  EXPECT_EQ(t_->cb_input_delay_set(nullptr, 11), -1);
  EXPECT_EQ(g_lobby_input_delay, 11);
  EXPECT_EQ(t_->cb_session_variant_set(nullptr, 3), -1);
  EXPECT_EQ(t_->cb_session_variant_get(nullptr), 0);
}

TEST_F(RoomSlots, SessionVariantsAndCreateDefaults) {
  int id = -1;
  EXPECT_EQ(t_->cb_session_variant_count(nullptr), 2);
  // Labels are looked up by index and hand back the id: index 1 gives id 3. An index past the end
  // gives null.
  EXPECT_STREQ(t_->cb_session_variant_label(nullptr, 1, &id), "Link cable");
  EXPECT_EQ(id, 3);
  EXPECT_EQ(t_->cb_session_variant_label(nullptr, 2, &id), nullptr);
  // The setter takes an id. 7 is not in the list, so it is refused and the earlier choice stands.
  EXPECT_EQ(t_->cb_session_variant_set(nullptr, 7), -1);
  EXPECT_EQ(g_session_variant, 0);
  EXPECT_EQ(t_->cb_session_variant_set(nullptr, 3), 0);
  EXPECT_EQ(t_->cb_session_variant_get(nullptr), 3);

  // The answer has three values: -1 when no threshold is set, 1 for a room with fewer players than
  // the threshold, 0 otherwise. With a threshold of 3, two players give 1 and three give 0.
  EXPECT_EQ(t_->cb_create_default_rollback(nullptr, 2), -1);  // no threshold configured
  g_h.rollback_below_players = 3;
  EXPECT_EQ(t_->cb_create_default_rollback(nullptr, 2), 1);
  EXPECT_EQ(t_->cb_create_default_rollback(nullptr, 3), 0);
  struct Slots {
    int configured, lan, want;
  };
  // A LAN room gets 2 and an unconfigured online room 0. A configured online number is held
  // between 2 and 8: 1 becomes 2, 5 stays and 12 becomes 8.
  for (const Slots& s : {Slots{0, 1, 2}, Slots{0, 0, 0}, Slots{1, 0, 2}, Slots{5, 0, 5}, Slots{12, 0, 8}}) {
    g_h.max_online_slots = s.configured;
    EXPECT_EQ(t_->cb_create_max_slots(nullptr, s.lan), s.want) << s.configured << " lan " << s.lan;
  }
}

TEST_F(RoomSlots, LanRoomCapsAndThePlanRows) {
  // Asks for four seats on purpose; the room still reports two.
  host_lan(4);
  EXPECT_EQ(t_->cb_lobby_max_slots(nullptr), 2);
  EXPECT_EQ(t_->cb_force_turn_set(nullptr, 1), 0);
  EXPECT_EQ(g_lobby_force_turn, 0);  // nothing stored in a LAN room
  // Entries are split at semicolons and need an id, then @, a version, a slash and a file. Two
  // have no @, and in swapped/1@2 the slash comes first, so three of the five are skipped and hud
  // and sky remain.
  snprintf(g_lan_room.mod_plan, sizeof g_lan_room.mod_plan, "%s",
           "hud@1.2/a.bin b.bin;noversion;noat/x.bin;swapped/1@2;sky@2/clouds.pak");
  const VornMatchCaps* caps = room_caps();
  ASSERT_EQ(caps->mod_count, 2);
  EXPECT_STREQ(caps->mod_plan[0].id, "hud");
  EXPECT_STREQ(caps->mod_plan[0].ver, "1.2");
  EXPECT_STREQ(caps->mod_plan[0].f, "a.bin");  // stops at the space
  // The plan text carries no separate display name, so the id fills that field too.
  EXPECT_STREQ(caps->mod_plan[0].n, "hud");
  EXPECT_STREQ(caps->mod_plan[1].id, "sky");
  EXPECT_STREQ(caps->mod_plan[1].f, "clouds.pak");

  std::string plan;
  // Seventeen valid entries against room for sixteen: m0 to m15 are kept and m16 is dropped
  // without an error.
  for (int i = 0; i < 17; i++) plan += "m" + std::to_string(i) + "@1/f;";
  snprintf(g_lan_room.mod_plan, sizeof g_lan_room.mod_plan, "%s", plan.c_str());
  caps = room_caps();
  ASSERT_EQ(caps->mod_count, 16);
  EXPECT_STREQ(caps->mod_plan[15].id, "m15");
  // In this LAN room rollback reads as on and prediction as 0.
  EXPECT_EQ(t_->cb_rollback_get(nullptr), 1);
  EXPECT_EQ(t_->cb_input_prediction_get(nullptr), 0);
}

// A plan from a peer or a file is read only within its field, and an id or a
// version that would not fit its row gives no row.
TEST(LanPlanRows, WidthsAndTheFieldEnd) {
  struct Case {
    std::string plan;
    int rows;
    std::string first_id;
  };
  // An id may have 95 characters and a version 31, and one more drops the entry, because a
  // shortened id or version would name something else. A file name that is too long is cut and its
  // row kept.
  const Case cases[] = {
      {std::string(95, 'i') + "@1/f", 1, std::string(95, 'i')},
      {std::string(96, 'i') + "@1/f", 0, ""},
      {"id@" + std::string(31, 'v') + "/f", 1, "id"},
      {"id@" + std::string(32, 'v') + "/f", 0, ""},
      {"a@1/" + std::string(300, 'f'), 1, "a"},
      {"", 0, ""},
      {";;;", 0, ""},
  };
  for (const Case& c : cases) {
    VornModRow rows[16];
    // The length passed in counts the terminator, as the size of a fixed field would.
    EXPECT_EQ(lan_plan_rows(c.plan.c_str(), c.plan.size() + 1, rows, 16), c.rows) << c.plan;
    if (c.rows) {
      EXPECT_EQ(rows[0].id, c.first_id);
      // A cut file name still has to end in a terminator inside its field.
      EXPECT_LT(strlen(rows[0].f), sizeof rows[0].f);
    }
  }
  // An unterminated field: the reader stops at its end.
  char field[512];
  // No byte of this array is zero. After the first entry come 506 x characters without an @, so
  // they give no row, and the reader has to stop by the length alone.
  memset(field, 'x', sizeof field);
  memcpy(field, "a@1/f;", 6);
  VornModRow rows[16];
  EXPECT_EQ(lan_plan_rows(field, sizeof field, rows, 16), 1);
}

TEST(RelayStatusText, HostSeatsAndTheNote) {
  // The text depends on the role: a host gets a line per seat with a closing note, a guest a
  // single sentence about its link to the host.
  VornHostIceStatus st;
  memset(&st, 0, sizeof st);
  st.role = VORN_HOST_ICE_HOST;
  st.rows = 2;
  st.completed = 1;
  // Slots count from 0 and the text counts seats from 1, so slot 0 is shown as Seat 1. State 4
  // reads as connected and 2 as connecting.
  st.row[0].slot = 0;
  st.row[0].ice_state = 4;
  snprintf(st.row[0].pair_kind, sizeof st.row[0].pair_kind, "srflx");
  st.row[1].slot = 1;
  st.row[1].ice_state = 2;
  char text[512];
  ASSERT_EQ(relay_status_ice_text(st, text, sizeof text), 1);
  EXPECT_STREQ(text,
               "Seat 1: connected (srflx)\nSeat 2: connecting\nPlay starts once every seat is connected. A seat "
               "that stays on failed can't reach you; check its firewall.");
  // Twelve bytes hold eleven characters and the terminator, so the text is cut at "Seat 1: con".
  // The call still returns 1, so the result does not tell a caller that text was lost.
  char small[12];
  ASSERT_EQ(relay_status_ice_text(st, small, sizeof small), 1);
  EXPECT_STREQ(small, "Seat 1: con");

  st.role = VORN_HOST_ICE_GUEST;
  // State 5 is the failed one, and for a guest it brings the advice about the firewall.
  st.row[0].ice_state = 5;
  ASSERT_EQ(relay_status_ice_text(st, text, sizeof text), 1);
  EXPECT_STREQ(text, "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
  // With no rows to judge by, the guest is told it is still connecting, not that it failed.
  st.rows = 0;
  ASSERT_EQ(relay_status_ice_text(st, text, sizeof text), 1);
  EXPECT_STREQ(text, "Connecting to the host...");
}

TEST_F(RoomSlots, EveryCapsBuildLogsThePlan) {
  // The lambda captures nothing, so it converts to the plain function pointer the hook needs. It
  // returns the number of rows written and writes none when there is no space.
  host_.mods_without_transfer.plan_rows = [](void*, RecompNetplayModRow* rows, int cap) {
    if (cap < 1) return 0;
    memset(rows, 0, sizeof *rows);
    snprintf(rows[0].package_id, sizeof rows[0].package_id, "hud");
    snprintf(rows[0].version, sizeof rows[0].version, "1.2");
    snprintf(rows[0].detail, sizeof rows[0].detail, "a.bin");
    return 1;
  };
  host_.config.mods = &host_.mods_without_transfer;
  // The fixture started the bridge before the mods were set, so it is started again with them.
  vurida_zazplay_host_shutdown();
  ASSERT_EQ(vurida_zazplay_host_init(&host_.config), 0);
  // Acts as an online host, for whom changing a setting builds the caps again.
  g_lc.in_room = g_lc.is_host = 1;
  std::string log = captured([this] {
    t_->cb_force_turn_set(nullptr, 1);
    t_->cb_force_turn_set(nullptr, 0);
  });
  // Two setter calls give two complete printouts, although the plan itself did not change between
  // them.
  EXPECT_EQ(count_of(log, "netplay:   requires hud@1.2 [a.bin]\n"), 2) << log;
  EXPECT_EQ(count_of(log, "netplay: publishing mod plan (1 package(s))"), 2) << log;
  g_lc.in_room = 0;
  // The buffer starts out non-empty to show that the call clears it even when it has no status to
  // give and returns 0.
  char text[64] = "x";
  EXPECT_EQ(t_->cb_relay_status(nullptr, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

// ---- the room list ----

std::string beacon_text(const std::string& endpoint, const std::string& game, int started) {
  // The library's own formatter writes the text, so an injected announcement has the form of a
  // received one. A failed format gives an empty string, which the caller has to check.
  VornLanBeaconRoom b;
  memset(&b, 0, sizeof b);
  snprintf(b.room_id, sizeof b.room_id, "lan:%s", endpoint.c_str());
  snprintf(b.endpoint, sizeof b.endpoint, "%s", endpoint.c_str());
  snprintf(b.game_name, sizeof b.game_name, "%s", game.c_str());
  snprintf(b.game_version, sizeof b.game_version, "1.0");
  snprintf(b.room_name, sizeof b.room_name, "Attic");
  b.players = 1;
  b.max_players = 2;
  b.started = started;
  char buf[512];
  int n = vorn_lan_beacon_format_announce(&b, buf, sizeof buf);
  return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

TEST_F(RoomSlots, ScopesListOnlineThenTheFileRoomThenBeacons) {
  // The online rows are written straight into the lobby's list, so no server is needed.
  g_lc.room_count = 2;
  for (int i = 0; i < 2; i++) {
    memset(&g_lc.rooms[i], 0, sizeof g_lc.rooms[i]);
    snprintf(g_lc.rooms[i].lobby_id, sizeof g_lc.rooms[i].lobby_id, "L%d", i);
    snprintf(g_lc.rooms[i].name, sizeof g_lc.rooms[i].name, "Online %d", i);
  }
  const VornLanRoom file_room = lantest::sample_room("192.168.1.5:7777");
  ASSERT_EQ(vorn_lan_lobby_publish(lobby_file_.c_str(), &file_room), 0);
  // Opened on a free port instead of the beacon port, so announcements from real machines do not
  // mix with the injected ones.
  ASSERT_EQ(vorn_lan_beacon_listen_open(&g_beacon_listen, lantest::free_udp_port()), 0);
  for (const std::string& text : {beacon_text("192.168.1.5:7777", "Vantaris", 0),  // also the file's room
                                  beacon_text("192.168.1.6:7777", "Vantaris", 1),  // started
                                  beacon_text("192.168.1.7:7777", "Other", 0),     // another game
                                  beacon_text("192.168.1.9:7777", "Vantaris", 0)}) {
    ASSERT_FALSE(text.empty());
    // The listener takes all four announcements, even those that must not be listed. The started
    // room, the other game's room and the duplicate are left out later, when the list is built.
    ASSERT_EQ(vorn_lan_beacon_listen_inject(g_beacon_listen, text.data(), text.size()), 1);
  }
  struct Case {
    int scope;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {2, {"L0", "L1"}},
      {1, {"lan:192.168.1.5:7777", "lan:192.168.1.9:7777"}},
      {0, {"L0", "L1", "lan:192.168.1.5:7777", "lan:192.168.1.9:7777"}},
  };
  for (const Case& c : cases) {
    t_->cb_list_scope_set(nullptr, c.scope);
    ASSERT_EQ(t_->cb_list_count(nullptr), (int)c.ids.size()) << "scope " << c.scope;
    for (size_t i = 0; i < c.ids.size(); i++) {
      RecompLauncherCNetplayRoom row;
      ASSERT_EQ(t_->cb_list_get(nullptr, (int)i, &row), 1);
      EXPECT_EQ(row.id, c.ids[i]) << "scope " << c.scope << " row " << i;
    }
    RecompLauncherCNetplayRoom row;
    // One past the end and -1 are refused with 0, so a launcher holding an old count gets no row.
    EXPECT_EQ(t_->cb_list_get(nullptr, (int)c.ids.size(), &row), 0);
    EXPECT_EQ(t_->cb_list_get(nullptr, -1, &row), 0);
  }
  RecompLauncherCNetplayRoom row;
  t_->cb_list_scope_set(nullptr, 1);
  ASSERT_EQ(t_->cb_list_get(nullptr, 0, &row), 1);
  EXPECT_STREQ(row.name, "LAN - Den");
  EXPECT_EQ(row.players, 1);
  // The room from this machine's file has a latency of 0; the one known from a beacon has -1.
  EXPECT_EQ(row.latency_ms, 0);
  ASSERT_EQ(t_->cb_list_get(nullptr, 1, &row), 1);
  EXPECT_STREQ(row.name, "LAN - Attic");
  EXPECT_EQ(row.latency_ms, -1);
  EXPECT_EQ(row.max_slots, 2);
}

TEST_F(RoomSlots, TheListDebugLineComesWhenACountChanges) {
  setenv("VURIDA_ZAZPLAY_LIST_DEBUG", "1", 1);
  // Three counts give two lines. The second repeats the first and prints nothing; the third
  // differs by its scope alone, with all the numbers still 0.
  std::string log = captured([this] {
    t_->cb_list_count(nullptr);
    t_->cb_list_count(nullptr);
    t_->cb_list_scope_set(nullptr, 2);
    t_->cb_list_count(nullptr);
  });
  // The environment belongs to the whole process, so the variable is removed before anything else
  // can see it.
  unsetenv("VURIDA_ZAZPLAY_LIST_DEBUG");
  EXPECT_EQ(log,
            "[lobby-list] scope=ANY server_rows=0 local_registry=0 lan_beacons=0 version=\"1.0\" strict=1\n"
            "[lobby-list] scope=ONLINE server_rows=0 local_registry=0 lan_beacons=0 version=\"1.0\" strict=1\n");
  // Without this reset the silence below could also mean that nothing had changed; with it, the
  // value 0 is the reason.
  bridge_list_debug_reset_for_tests();
  setenv("CORVANE_LOBBY_LIST_DEBUG", "0", 1);
  log = captured([this] { t_->cb_list_count(nullptr); });
  unsetenv("CORVANE_LOBBY_LIST_DEBUG");
  EXPECT_EQ(log, "");
}

// ---- LAN rooms and seats ----

TEST_F(RoomSlots, ALanRoomHasTwoSeatsAndOnlyItsHostMovesThem) {
  // Asking for four seats does not fail the create: it succeeds with two, prints a notice and
  // leaves a code in the last error. A non-empty last error therefore does not prove that a call
  // failed.
  std::string log = captured([this] { host_lan(4); });
  EXPECT_EQ(count_of(log, "netplay: LAN / Direct IP rooms are TWO seats in this build (tidewire lan_lobby / "
                          "lan_direct carry one joiner); asked for 4, creating a two-seat room. Host online for "
                          "more players.\n"),
            1) << log;
  EXPECT_STREQ(t_->cb_last_error(nullptr), "lan_two_seats_only");
  EXPECT_EQ(t_->cb_in_lobby(nullptr), 1);
  EXPECT_EQ(t_->cb_is_host(nullptr), 1);
  // The count is of seats, not people: with nobody joined, seat 1 still has a row, with an empty
  // name and not ready.
  EXPECT_EQ(t_->cb_member_count(nullptr), 2);
  RecompLauncherCNetplayMember m;
  ASSERT_EQ(t_->cb_member_get(nullptr, 1, &m), 1);
  EXPECT_STREQ(m.name, "");
  EXPECT_EQ(m.ready, 0);
  EXPECT_EQ(m.slot, 1);
  EXPECT_EQ(t_->cb_member_get(nullptr, 2, &m), 0);
  // The host's own row is ready from the start, so the room waits for the joiner alone.
  ASSERT_EQ(t_->cb_member_get(nullptr, 0, &m), 1);
  EXPECT_EQ(m.host, 1);
  EXPECT_EQ(m.local, 1);
  EXPECT_EQ(m.ready, 1);

  // Marked as started so that the swap can be seen to take the mark back.
  g_lan_room.started = 1;
  log = captured([this] { EXPECT_EQ(t_->cb_move_member(nullptr, 0, 1), 0); });
  EXPECT_EQ(count_of(log, "netplay: LAN seat swap (host move_member): host_slot 0 -> 1\n"), 1) << log;
  EXPECT_EQ(g_lan_room.host_seat, 1);
  EXPECT_EQ(g_lan_room.started, 0);
  VornLanRoom file;
  // Read back from the file, since a guest that follows the room through the file learns of the
  // new seats there.
  ASSERT_EQ(vorn_lan_lobby_read(lobby_file_.c_str(), "Vantaris", "1.0", &file), 0);
  EXPECT_EQ(file.host_seat, 1);
  // The host now sits in seat 1, and a move to the seat it already has is refused instead of
  // counting as a swap.
  EXPECT_EQ(t_->cb_move_member(nullptr, 1, 1), -1);
  EXPECT_EQ(t_->cb_kick_member(nullptr, 0), -1);  // no joiner seated

  struct Clear {
    int before, after;
  };
  // Clearing turns 2 and -1 into 0 but leaves 1 as it was.
  for (const Clear& c : {Clear{1, 1}, Clear{2, 0}, Clear{-1, 0}}) {
    g_lan_swap_outgoing = c.before;
    t_->cb_seat_swap_clear(nullptr);
    EXPECT_EQ(t_->cb_seat_swap_outgoing(nullptr), c.after) << c.before;
  }
  EXPECT_EQ(t_->cb_seat_swap_respond(nullptr, 1), -1);  // nothing asked
}

TEST_F(RoomSlots, AFileGuestSeesTheRoomButCannotMoveSeats) {
  // The file's room is on port 9 and the join below names another loopback port, so the seat comes
  // from the file and not from an answer.
  const VornLanRoom file_room = lantest::sample_room("127.0.0.1:9");
  ASSERT_EQ(vorn_lan_lobby_publish(lobby_file_.c_str(), &file_room), 0);
  // Set before the join, because the seat is taken under this name and the member row shows it
  // later.
  t_->cb_set_player_name(nullptr, "Bo");
  // Nothing answers on port 9: the join falls back to the file after the Direct IP wait.
  ASSERT_EQ(t_->cb_join(nullptr, ("lan:127.0.0.1:" + std::to_string(lantest::free_udp_port())).c_str(), "",
                        nullptr),
            0);
  EXPECT_EQ(t_->cb_in_lobby(nullptr), 1);
  EXPECT_EQ(t_->cb_is_host(nullptr), 0);
  // A guest may move neither the host nor itself, nor change the rollback setting.
  EXPECT_EQ(t_->cb_move_member(nullptr, 0, 1), -1);
  EXPECT_EQ(t_->cb_seat_move_self(nullptr, 1), -1);
  EXPECT_EQ(t_->cb_rollback_set(nullptr, 0), -1);
  EXPECT_EQ(t_->cb_input_delay_get(nullptr), 3);  // the room's
  RecompLauncherCNetplayMember m;
  ASSERT_EQ(t_->cb_member_get(nullptr, 1, &m), 1);
  EXPECT_STREQ(m.name, "Bo");
  EXPECT_EQ(m.local, 1);
  EXPECT_EQ(m.ready, 1);
  // The host freeing the seat drops the guest at the next check.
  ASSERT_EQ(vorn_lan_lobby_leave(lobby_file_.c_str(), 0), 0);
  // No pump runs in between: asking whether we are in the room is what reads the file again and
  // notices the freed seat.
  EXPECT_EQ(t_->cb_in_lobby(nullptr), 0);
}

TEST_F(RoomSlots, JoinRefusalsForAWrongPasswordAndForNoRoom) {
  const uint16_t port = lantest::free_udp_port();
  VornLanRoom room = lantest::sample_room("127.0.0.1:" + std::to_string(port));
  snprintf(room.password, sizeof room.password, "sesame");
  VornLanDirectHost* host = nullptr;
  ASSERT_EQ(vorn_lan_direct_host_open(&host, ("127.0.0.1:" + std::to_string(port)).c_str(), &room), 0);
  // The join blocks this thread while it waits for an answer, so the host is pumped on another
  // one; the flag is atomic because both threads use it.
  std::atomic<bool> stop{false};
  std::thread pumping([&] {
    while (!stop) {
      vorn_lan_direct_host_pump(host, &room, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const std::string id = "lan:127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(t_->cb_join(nullptr, id.c_str(), "wrong", nullptr), -2);
  // The thread has to end before the host is closed, since it pumps that same host until then.
  stop = true;
  pumping.join();
  vorn_lan_direct_host_close(&host);
  EXPECT_EQ(t_->cb_in_lobby(nullptr), 0);
  // The same id now gives -3 instead of -2: nobody answers at the port and no lobby file was
  // published, so there is no room to fall back to.
  EXPECT_EQ(t_->cb_join(nullptr, id.c_str(), "", nullptr), -3);  // no host now, no file
}

// This process sits in the lab's host namespace (10.77.0.2); the listener in
// the router namespace (10.77.0.1).
TEST_F(RoomSlots, AWildcardRoomPublishesThePrivateAddressAndIsHeardNextDoor) {
  VTEST_NEED_NETNS();
  reachtest::RouterLab lab;
  ASSERT_EQ(lab.start(), "");
  // The fixture's clock stands still: the first pump's announcement is the
  // only one (see lantest::listed_next_door).
  reachtest::PeerProcess listener;
  ASSERT_EQ(lantest::listen_for_beacons_next_door(lab, &listener, LAN_PEER_PATH), "");

  // A set port can be used because the namespace belongs to this test and no other program holds
  // it there.
  char bind[RECOMP_NETPLAY_CREATE_BIND_CAP] = "0.0.0.0:7777";
  ASSERT_EQ(t_->cb_create(nullptr, "Den", bind, "", nullptr, 1, 2), 0);
  // The wildcard address cannot be dialled from another machine, so the room publishes the
  // interface's own address while the socket stays bound to the wildcard.
  EXPECT_STREQ(g_lan_room.host_endpoint, "10.77.0.2:7777");
  ASSERT_NE(g_direct_host, nullptr);
  EXPECT_STREQ(vorn_lan_direct_host_bind_text(g_direct_host), "0.0.0.0:7777");
  std::string room;
  testing::internal::CaptureStderr();
  const std::string listed = lantest::listed_next_door(&listener, [] { cb_pump(nullptr); }, &room);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(listed, "") << log;
  // Searching from position 0 makes this a prefix check; the numbers that follow the room name are
  // left open.
  EXPECT_EQ(room.rfind("room lan:10.77.0.2:7777|10.77.0.2:7777|Vantaris|1.0|Den|", 0), 0u) << room;
}

// A stranger next door (10.77.0.3) against a real room next door (10.77.0.1):
// its room is listed under the endpoint it came from, whatever id it named, so
// Join sends the password there; re-announcing the real room's id as started
// or flooding the table with rooms of its own never takes the real room off
// the list.
TEST_F(RoomSlots, AStrangerNextDoorCannotRedirectAJoinOrHideARoom) {
  reachtest::RouterLab lab;
  std::string err = lab.start();
  // Skips the test with the lab's own message when the lab cannot be set up here.
  if (!err.empty()) GTEST_SKIP() << err;
  // The other programs announce in real time, so the fixture's still clock has to go before
  // anything is listed.
  vorn_os_test_clock_release();
  t_->cb_list_scope_set(nullptr, 1);
  const std::string real = "lan:10.77.0.1:7801", trap = "lan:10.77.0.3:7900";
  // The rooms listed now, by id, with their names.
  auto rows = [&] {
    // Pumping comes first, so announcements that have arrived are taken in before the rows are
    // counted.
    cb_pump(nullptr);
    std::vector<std::string> ids;
    const int n = t_->cb_list_count(nullptr);
    for (int i = 0; i < n; i++) {
      RecompLauncherCNetplayRoom r;
      // The id and the name are joined by a space, which lets a check cover either the id alone or
      // the two together.
      if (t_->cb_list_get(nullptr, i, &r)) ids.push_back(std::string(r.id) + " " + r.name);
    }
    return ids;
  };
  // The trailing space ends the id, so an id that is merely the beginning of a longer one does not
  // match.
  auto has = [](const std::vector<std::string>& ids, const std::string& id) {
    for (const std::string& r : ids)
      if (r.rfind(id + " ", 0) == 0) return true;
    return false;
  };
  using Clock = std::chrono::steady_clock;
  {
    reachtest::PeerProcess stranger;
    ASSERT_EQ(lab.start_in_router(&stranger, {LAN_PEER_PATH, "stranger", "trap", "10.77.0.2", "10.77.0.1", "7801",
                                              "10.77.0.3", "7900", "20"}),
              "");
    std::string line;
    // The peer says when it has begun, so the time limits below do not include its start.
    ASSERT_TRUE(stranger.read_line(&line, 10000) && line == "ready") << line;
    std::vector<std::string> ids;
    // Polls at about the pace of a launcher until both rooms are listed. Fifteen seconds is the
    // upper limit, not the usual wait.
    for (const auto end = Clock::now() + std::chrono::seconds(15); Clock::now() < end;) {
      ids = rows();
      if (has(ids, real) && has(ids, trap)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));  // a launcher frame
    }
    ASSERT_TRUE(has(ids, real) && has(ids, trap))
        << "both rooms were not listed within 15 s: " << ::testing::PrintToString(ids);
    // The stranger's room is listed under the address it came from; the one it named gets no row.
    EXPECT_FALSE(has(ids, "lan:203.0.113.9:9999"));
    // Through a second and a half of announcements the real room stays listed
    // under its own name, and no row names the address the stranger chose.
    for (const auto end = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < end;) {
      ids = rows();
      ASSERT_TRUE(has(ids, real)) << ::testing::PrintToString(ids);
      for (const std::string& r : ids) {
        EXPECT_EQ(r.find("203.0.113.9"), std::string::npos) << r;
        // The row with the real id also has to keep the real name, so a room that borrowed the id
        // cannot pass for it.
        if (r.rfind(real + " ", 0) == 0) {
          EXPECT_EQ(r, real + " LAN - Real");
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // Join dials the endpoint the stranger's room came from.
    char bind[64] = "";
    // The join fails because the stranger lets nobody in. What counts is the line read next, which
    // shows where the password was sent.
    EXPECT_LT(t_->cb_join(nullptr, trap.c_str(), "secret", bind), 0);
    ASSERT_TRUE(stranger.read_line(&line, 5000)) << "no JOIN_REQ reached the stranger's own endpoint";
    EXPECT_EQ(line, "join_req secret");
  }
  {
    reachtest::PeerProcess flooder;
    ASSERT_EQ(lab.start_in_router(&flooder, {LAN_PEER_PATH, "stranger", "flood", "10.77.0.2", "10.77.0.1", "7801",
                                             "10.77.0.3", "7900", "20"}),
              "");
    std::string line;
    ASSERT_TRUE(flooder.read_line(&line, 10000) && line == "ready") << line;
    // Keeps the highest number seen in one listing, because the flood's rows may come and go
    // between samples.
    int flood_rows = 0;
    for (const auto end = Clock::now() + std::chrono::milliseconds(2000); Clock::now() < end;) {
      std::vector<std::string> ids = rows();
      // Checked on each pass, since a real room that vanished for a moment would go unnoticed by a
      // single check at the end.
      ASSERT_TRUE(has(ids, real)) << ::testing::PrintToString(ids);
      int n = 0;
      for (const std::string& r : ids) n += r.find("LAN - Flood") != std::string::npos ? 1 : 0;
      flood_rows = std::max(flood_rows, n);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // Without this, the limit below would also hold if no flood had arrived at all.
    EXPECT_GT(flood_rows, 0) << "the flood was heard";
    EXPECT_LE(flood_rows, 4) << "one address holds at most four rows";
  }
}

}  // namespace
