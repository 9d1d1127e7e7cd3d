// The netplay operations the screens share, over the scripted table: the
// lobby's error codes, taking up a launch, joining the selected room, the room
// list request and the host's addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher_core.h"
#include "launcher/ui/launcher_netplay_ui.h"
#include "platform/digest.h"
#include "tests/launcher/fake_netplay.h"
#include "tests/launcher/model_fixture.h"

namespace {

// A model built the way the launcher builds it, with the scripted table.
struct NetplayModel {
  // config keeps pointers into this struct, to fake.table and to sha, so a NetplayModel has to
  // stay where it was built. A copy's config would still point into the original.
  lmtest::Sandbox box;
  fakenp::Fake fake;
  RecompLauncherCConfig config{};
  uint8_t sha[1][32] = {};
  // Without the flag the model starts with no ROM, which is what the refusal case needs. With it,
  // a file is written and its own digests become the expected ones, so the ROM verifies.
  explicit NetplayModel(bool verified_rom = false) {
    std::memset(&config, 0, sizeof config);
    config.title = "Vantaris";
    config.console_name = "SUPER NINTENDO";
    config.medium_noun = "ROM";
    config.player_count = 2;
    config.netplay_enabled = 1;
    config.netplay = &fake.table;
    std::string rom;
    if (verified_rom) {
      rom = box.work("game.sfc");
      // The 131072 bytes written to disk are the same string both digests are computed from. A
      // change to the data after this point would make the verified ROM fail its check.
      std::string data = lmtest::pattern(128 * 1024, 5);
      lmtest::put(rom, data);
      config.expected_crc32 = crc32_compute(data.data(), data.size());
      config.has_expected_crc32 = 1;
      sha256_compute(data.data(), data.size(), sha[0]);
      config.expected_sha256 = sha;
      config.expected_sha256_count = 1;
    }
    // Init comes last because the table, the player count and the expected digests have to be in
    // config before the model is built from it.
    launcher_model_init(box.m(), nullptr, &config, verified_rom ? rom.c_str() : nullptr);
  }
  LauncherModel* m() { return box.m(); }
};

// np_ingest_last_error reads the table's last error, writes its text to np_status or a dialog
// field, and clears the code through cb_clear_last_error. All steps share one model, so each sets
// the fields it depends on.
TEST(LauncherNetplayOps, ErrorCodesBecomeTheirTexts) {
  // The last row uses a code with no text of its own, which comes out behind the prefix "Lobby
  // error: ". The cooldown row expects the general wording, because no automatch error has been
  // set yet.
  struct Case {
    const char* code;
    const char* text;
  } status_cases[] = {
      {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
      {"need_players", "Need two players before starting."},
      {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
      {"ice_not_connected",
       "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show connected, "
       "remove anyone stuck, and press Play again. Spectators can't join a match carried by the host."},
      {"host_relay_unproven",
       "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
       "connected, then press Play again."},
      {"host_relay_spectators",
       "A match carried by the host can't include spectators. Remove them and press Play again."},
      {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
      {"not_host", "Only the host can start the match."},
      {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy tidewire-server main."},
      {"connect_timeout_ice",
       "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
      {"connect_timeout_lan",
       "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
      {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
      {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
      {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
      {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
      {"version_mismatch", "Game version does not match the lobby."},
      {"game_mismatch", "This lobby is for a different game."},
      {"peer_needs_mods",
       "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
      {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
      {"local_not_ready", "Cannot start yet: select your copy of the game first."},
      {"peer_needs_files",
       "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
      {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
      {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
      {"lobby_no_answer", "The lobby server did not answer."},
      {"cooldown", "Matchmaking: Cooldown For Declining"},
      {"x", "Lobby error: x"},
  };
  NetplayModel nm;
  LauncherModel* m = nm.m();
  // The expected text is cut like the stored one. The ice_not_connected text, for instance, is
  // longer than 159 bytes and ends after "Spectators ".
  for (const Case& c : status_cases) {
    // Emptied for each case, so a text left by the previous code cannot pass for this one's.
    m->np_status[0] = 0;
    nm.fake.last_error = c.code;
    // The call log keeps growing across the cases, so the check is for exactly one more call than
    // before, not for a total.
    int cleared = nm.fake.count("cb_clear_last_error");
    np_ingest_last_error(m, &nm.fake.table);
    // np_status holds 159 bytes of the text.
    EXPECT_EQ(std::string(m->np_status), std::string(c.text).substr(0, 159)) << c.code;
    EXPECT_EQ(nm.fake.count("cb_clear_last_error"), cleared + 1) << c.code;
    EXPECT_TRUE(nm.fake.last_error.empty()) << c.code;
  }
  // A cleared code does not show again.
  m->np_status[0] = 0;
  // last_error is empty here because the loop's last ingest cleared it, and an empty code must
  // leave the status alone.
  np_ingest_last_error(m, &nm.fake.table);
  EXPECT_STREQ(m->np_status, "");

  // The two that go to their dialogs.
  std::strcpy(m->settings.player_name, "Tester");
  // A rejected name is wiped from the settings and its message goes to the name dialog's own
  // field, so np_status stays empty. The name was set just before so that the wipe can be seen.
  nm.fake.last_error = "name_rejected";
  np_ingest_last_error(m, &nm.fake.table);
  EXPECT_STREQ(m->np_name_error, "That name can't be used. Please pick another one.");
  EXPECT_STREQ(m->settings.player_name, "");
  EXPECT_TRUE(m->np_show_player_name);
  EXPECT_TRUE(m->np_name_prompted);
  EXPECT_STREQ(m->np_status, "");
  // Here only the room's name is refused, so the host dialog opens with the message.
  nm.fake.last_error = "lobby_name_rejected";
  np_ingest_last_error(m, &nm.fake.table);
  EXPECT_STREQ(m->np_host_error, "That lobby name can't be used. Please rename the lobby.");
  EXPECT_TRUE(m->np_show_host_lobby);

  // The relay text follows relay via ICE; cooldown takes the automatch error.
  nm.fake.relay_via_ice = 1;
  nm.fake.last_error = "relay_unavailable";
  np_ingest_last_error(m, &nm.fake.table);
  // Copied out, because the next ingest overwrites np_status.
  std::string with_ice = m->np_status;
  nm.fake.relay_via_ice = 0;
  // The code has to be set again, since taking in an error clears it.
  nm.fake.last_error = "relay_unavailable";
  np_ingest_last_error(m, &nm.fake.table);
  EXPECT_NE(with_ice, m->np_status);
  EXPECT_EQ(with_ice, std::string(launcher_model_relay_error_text("relay_unavailable", true)).substr(0, 159));
  EXPECT_EQ(m->np_status, std::string(launcher_model_relay_error_text("relay_unavailable", false)).substr(0, 159));
  // A code that is not about the relay, an empty one and a null one all give null, so a caller has
  // to test the result before using it as a string.
  EXPECT_EQ(launcher_model_relay_error_text("not_host", true), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text("", true), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text(nullptr, true), nullptr);
  nm.fake.automatch_error = "Declined twice";
  nm.fake.last_error = "cooldown";
  np_ingest_last_error(m, &nm.fake.table);
  EXPECT_STREQ(m->np_status, "Matchmaking: Declined twice");
  // The fake still holds "Declined twice", but without the callback it cannot be asked for, so the
  // general cooldown text returns.
  nm.fake.table.cb_automatch_error = nullptr;
  nm.fake.last_error = "cooldown";
  np_ingest_last_error(m, &nm.fake.table);
  EXPECT_STREQ(m->np_status, "Matchmaking: Cooldown For Declining");
}

// np_try_launch has three outcomes here: a refusal that drops the pending launch, a silent return
// that leaves it pending, and a launch that copies the block and sets the play action.
TEST(LauncherNetplayOps, LaunchNeedsAVerifiedRomAndAValidBlock) {
  {
    NetplayModel nm;
    nm.fake.arm_launch();
    testing::internal::CaptureStderr();
    np_try_launch(nm.m());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("netplay: launch refused: no verified ROM selected\n"), std::string::npos) << err;
    EXPECT_STREQ(nm.m()->np_status, "Cannot start: select your ROM first.");
    // The refused launch is also cleared from the table, while the action and the settings' block
    // stay untouched.
    EXPECT_TRUE(nm.fake.called("cb_clear_launch_pending"));
    EXPECT_EQ(nm.m()->action, 0);
    EXPECT_EQ(nm.m()->settings.launch_block.valid, 0);
  }
  {
    NetplayModel nm(true);
    // Confirms the ROM really verified. Otherwise the next checks could pass because of the ROM
    // refusal and not because of the block.
    ASSERT_TRUE(launcher_model_can_launch(nm.m()));
    nm.fake.arm_launch();
    nm.fake.launch.valid = 0;  // a block whose valid word is 0 is ignored
    np_try_launch(nm.m());
    // Unlike the refusal for a missing ROM, an invalid block leaves the pending launch in place.
    EXPECT_FALSE(nm.fake.called("cb_clear_launch_pending"));
    EXPECT_EQ(nm.m()->action, 0);
    EXPECT_EQ(nm.m()->settings.launch_block.valid, 0);

    // Armed again because the valid word was zeroed above.
    nm.fake.arm_launch();
    np_try_launch(nm.m());
    EXPECT_EQ(nm.m()->action, LAUNCHER_ACTION_PLAY);
    EXPECT_TRUE(nm.fake.called("cb_clear_launch_pending"));
    // A byte comparison, so a field lost or changed on the way into the settings shows up even if
    // no line below names it.
    EXPECT_EQ(std::memcmp(&nm.m()->settings.launch_block, &nm.fake.launch, 248), 0);
    EXPECT_EQ(nm.m()->settings.launch_block.local_slot, 1);
    EXPECT_EQ(nm.m()->settings.launch_block.session_id, 0x1234u);
  }
  {
    // Without cb_fill_launch nothing happens.
    NetplayModel nm(true);
    nm.fake.arm_launch();
    nm.fake.table.cb_fill_launch = nullptr;
    np_try_launch(nm.m());
    EXPECT_EQ(nm.m()->action, 0);
  }
}

// The steps build on one model: no selection, a selection past the end of the list, a LAN room, an
// online room, a locked one, then failing joins.
TEST(LauncherNetplayOps, JoinTheSelectedRow) {
  NetplayModel nm;
  LauncherModel* m = nm.m();
  m->np_selected_row = -1;
  np_join_selected(m);
  EXPECT_STREQ(m->np_status, "Select a lobby from the server list.");
  // Row 0 of an empty list stands for a room that vanished after it was selected.
  m->np_selected_row = 0;
  np_join_selected(m);
  EXPECT_STREQ(m->np_status, "Selected lobby is no longer available.");

  // The "lan:" prefix of the id marks a LAN room. The rest of the id becomes the room address,
  // while cb_join still gets the whole id.
  nm.fake.rooms.push_back(fakenp::Fake::room("lan:10.0.0.5:7777", "LAN - Ana", 1, 2));
  np_join_selected(m);
  EXPECT_TRUE(m->np_room_lan);
  EXPECT_STREQ(m->np_room_address, "10.0.0.5:7777");
  EXPECT_EQ(m->np_room_max_seats, 2);
  EXPECT_EQ(nm.fake.last_join_id, "lan:10.0.0.5:7777");
  ASSERT_EQ(nm.fake.last_join_bind.rfind("0.0.0.0:", 0), 0u) << nm.fake.last_join_bind;
  int bind_port = std::stoi(nm.fake.last_join_bind.substr(8));
  EXPECT_GE(bind_port, 7778);
  EXPECT_LE(bind_port, 7809);

  // An online room with an unknown size takes the model's limit.
  nm.fake.rooms[0] = fakenp::Fake::room("r-42", "Ana's Lobby", 1, 0);
  np_join_selected(m);
  EXPECT_FALSE(m->np_room_lan);
  // The address of the LAN room joined before must not linger.
  EXPECT_STREQ(m->np_room_address, "");
  EXPECT_EQ(m->np_room_max_seats, launcher_model_netplay_room_max_players(m, 0));

  // A locked room asks for its password first.
  nm.fake.rooms[0].locked = 1;
  std::strcpy(m->np_join_password, "old");
  // Earlier steps have already joined, so the count must stay where it is, not be zero.
  int joins = nm.fake.count("cb_join");
  np_join_selected(m);
  EXPECT_TRUE(m->np_show_join_lobby);
  EXPECT_STREQ(m->np_join_password, "");
  EXPECT_EQ(nm.fake.count("cb_join"), joins);

  // Unlocked again, or the joins below would stop at the password dialog and never reach
  // join_result.
  nm.fake.rooms[0].locked = 0;
  struct Case {
    int result;
    const char* text;
  } fails[] = {{-3, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list."},
               {-2, "Could not join lobby."},
               {-1, "Could not join lobby."}};
  // Only -3 has a text of its own; -2 and -1 share the general one.
  for (const Case& c : fails) {
    nm.fake.join_result = c.result;
    np_join_selected(m);
    EXPECT_STREQ(m->np_status, c.text) << c.result;
  }
}

// Tab 1 lists local rooms with scope 1 and needs no server. Tab 2 has to connect first, and hands
// over the player name for that.
TEST(LauncherNetplayOps, RoomListRequests) {
  NetplayModel nm;
  LauncherModel* m = nm.m();
  m->np_browser_tab = 1;
  // Stale values, so the checks show that a refresh empties the status and drops the selection.
  std::strcpy(m->np_status, "old");
  m->np_selected_row = 3;
  np_refresh_lobby_list(m);
  EXPECT_TRUE(nm.fake.called("cb_list_scope_set(1)"));
  EXPECT_TRUE(nm.fake.called("cb_request_list()"));
  EXPECT_FALSE(nm.fake.called("cb_connect"));
  EXPECT_TRUE(m->np_list_requested);
  EXPECT_STREQ(m->np_status, "");
  EXPECT_EQ(m->np_selected_row, -1);

  m->np_browser_tab = 2;
  np_refresh_lobby_list(m);
  EXPECT_TRUE(nm.fake.called("cb_set_player_name(\"Tester\")"));
  EXPECT_EQ(nm.fake.count("cb_connect"), 1);
  EXPECT_STREQ(m->np_status, "Connecting to lobby server\xE2\x80\xA6");
  np_refresh_lobby_list(m);  // connecting: no second connect
  EXPECT_EQ(nm.fake.count("cb_connect"), 1);
}

TEST(LauncherNetplayOps, HostAddresses) {
  NetplayModel nm;
  LauncherModel* m = nm.m();
  // With no address at all the shown IP reads "Unavailable", but the player's preference is kept
  // for a later refresh.
  nm.fake.addresses.clear();
  std::strcpy(m->np_preferred_ip, "10.1.1.1");
  np_refresh_host_ip(m);
  EXPECT_STREQ(m->np_host_ip, "Unavailable");
  EXPECT_STREQ(m->np_preferred_ip, "10.1.1.1");
  EXPECT_EQ(m->np_host_ip_count, 0);

  nm.fake.local_ip = "10.9.9.9";
  np_refresh_host_ip(m);
  ASSERT_EQ(m->np_host_ip_count, 1);
  EXPECT_STREQ(m->np_host_ips[0].label, "Local network");
  EXPECT_STREQ(m->np_host_ip, "10.9.9.9");
  EXPECT_STREQ(m->np_preferred_ip, "10.9.9.9");

  auto addr = [](const char* a, const char* l) {
    RecompLauncherCNetplayLocalAddress e;
    std::memset(&e, 0, sizeof e);
    std::strcpy(e.address, a);
    std::strcpy(e.label, l);
    return e;
  };
  nm.fake.addresses = {addr("192.168.1.20", "eth0"), addr("", "lo"), addr("192.168.1.20", "dup"),
                       addr("10.1.1.1", "wlan0")};
  // Fields filled to their whole width without a terminator are read within it.
  RecompLauncherCNetplayLocalAddress full;
  std::memset(&full, 'a', sizeof full);
  nm.fake.addresses.push_back(full);
  std::strcpy(m->np_preferred_ip, "10.1.1.1");
  np_refresh_host_ip(m);
  ASSERT_EQ(m->np_host_ip_count, 3);
  EXPECT_STREQ(m->np_host_ip, "10.1.1.1");
  // Index 1 is wlan0, so the kept entries close up and stay in their order.
  EXPECT_STREQ(m->np_host_ips[1].label, "wlan0");
  EXPECT_EQ(std::string(m->np_host_ips[2].address), std::string(63, 'a'));
  // No preference: the current host IP, else the first entry.
  m->np_preferred_ip[0] = 0;
  // This address is not in the list, so the choice falls through to the first entry, which also
  // becomes the preference.
  std::strcpy(m->np_host_ip, "nowhere");
  np_refresh_host_ip(m);
  EXPECT_STREQ(m->np_host_ip, "192.168.1.20");
  EXPECT_STREQ(m->np_preferred_ip, "192.168.1.20");
}

// No mod operation has run on this model, so the line falls back to its general text.
TEST(LauncherNetplayOps, ModErrorLine) {
  NetplayModel nm;
  LauncherModel* m = nm.m();
  mod_note_error(m);
  EXPECT_STREQ(m->mod_error, "The mod operation failed.");
}

}  // namespace
