// The host integration of the netplay glue with the real lobby client: the
// player name in config.ini, the launch block as a match configuration, the
// caps codec and conversions, the lobby binding and SDL for a game session.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "game/config.h"
#include "game/exe_paths.h"
#include "launcher/launcher_netplay_table.h"
#include "net/game/netplay_services.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/vorn_lobby.h"
#include "tests/support/test_support.h"

namespace {

// Returns the file's bytes as one string, so a test can compare the whole file and notice an added
// blank line or a lost newline.
std::string read_text(const std::string& path) {
  std::vector<uint8_t> b = vtest::read_file(path);
  return std::string(b.begin(), b.end());
}

// Points the executable's folder at a fresh temporary folder, so the glue's
// "config.ini" is the test's own.
class Identity : public ::testing::Test {
 protected:
  void SetUp() override { corvane_exe_path_set_override(dir_.file("prog").c_str()); }
  // Runs before dir_ is destroyed with the fixture, so the program's folder never points at a
  // removed directory.
  void TearDown() override { corvane_exe_path_set_override(nullptr); }
  std::string ini() const { return dir_.file("config.ini"); }
  // A failed ASSERT here returns from this helper only. The test is marked as failed but goes on
  // with whatever file is there.
  void put(const std::string& text) { ASSERT_TRUE(vtest::write_file(ini(), text.data(), text.size())); }
  vtest::TempDir dir_;
};

// Section and key match in any letter case, and blanks around the line, the key and the value are
// dropped. A commented key, a key without `=` and a key with an empty value all count as not
// found.
TEST_F(Identity, LoadFindsTheKeyOnlyInTheNetplaySection) {
  struct Case {
    const char* text;
    int found;
    const char* name;
  } cases[] = {
      {"[Netplay]\nPlayerName = Ann\n", 1, "Ann"},
      {"[NetPlay]\r\nplayername=Bob\r\n", 1, "Bob"},  // any case, no blanks, CRLF
      {"  [NETPLAY]  \n\tPlayerName\t=\t Cid \n", 1, "Cid"},
      {"[ Netplay ]\nPlayerName = Dan\n", 0, ""},  // blanks inside the brackets: another section
      {"[Netplay]\nPlayerNames = Eve\n", 0, ""},   // one letter longer is not the key
      {"[Other]\nPlayerName = Fay\n[Netplay]\n", 0, ""},
      {"[Netplay]\n# PlayerName = Gus\n;PlayerName = Hal\nPlayerName =\n", 0, ""},
      {"[Netplay]\nPlayerName\n", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    put(c.text);
    // Filled beforehand so that the rows without a name show that the buffer is emptied and not
    // left alone.
    char name[64] = "junk";
    EXPECT_EQ(snes_netplay_identity_load(name, sizeof name), c.found) << c.text;
    EXPECT_STREQ(name, c.name) << c.text;
  }
  put("[Netplay]\nPlayerName = Averylongname\n");
  // Five bytes hold four characters and the terminator, so "Averylongname" comes back as "Aver". A
  // shortened name still counts as found.
  char small[5];
  EXPECT_EQ(snes_netplay_identity_load(small, sizeof small), 1);
  EXPECT_STREQ(small, "Aver");
  EXPECT_EQ(snes_netplay_identity_load(nullptr, 8), 0);
}

// A missing file gives the same answer as a missing key: 0, with the old contents of the buffer
// replaced by an empty string.
TEST_F(Identity, MissingFileLoadsNothing) {
  char name[16] = "junk";
  EXPECT_EQ(snes_netplay_identity_load(name, sizeof name), 0);
  EXPECT_STREQ(name, "");
}

// An existing key is rewritten in place with the spelling "PlayerName = ", a section without the
// key gets it after its last line, and a file without the section gets both at its end. Other
// lines keep their text and order. Line breaks and square brackets are dropped from the name, so
// "Mal\n[Evil]" is stored as "MalEvil" and stays one value.
TEST_F(Identity, StoreChangesOrAddsExactlyOneLine) {
  struct Case {
    const char* before;  // null: no file
    const char* name;
    const char* after;
  } cases[] = {
      {nullptr, "x", "[Netplay]\nPlayerName = x\n"},
      {"", "x", "[Netplay]\nPlayerName = x\n"},
      {"[Graphics]\nScale=2\n[Netplay]\nFoo=1", "x", "[Graphics]\nScale=2\n[Netplay]\nFoo=1\n\nPlayerName = x\n"},
      {"[Netplay]\nFoo=1\n[Sound]\nVolume=5\n", "x", "[Netplay]\nFoo=1\nPlayerName = x\n[Sound]\nVolume=5\n"},
      {"; top\n[netplay]\nplayername=old\nFoo=1\n", "new", "; top\n[netplay]\nPlayerName = new\nFoo=1\n"},
      {"[Graphics]\nScale=2", "x", "[Graphics]\nScale=2\n[Netplay]\nPlayerName = x\n"},
      {"[ Netplay ]\nPlayerName=a\n", "x", "[ Netplay ]\nPlayerName=a\n[Netplay]\nPlayerName = x\n"},
      // A name cannot start another line or section.
      {nullptr, "Mal\n[Evil]\nPlayerName=Eve", "[Netplay]\nPlayerName = MalEvilPlayerName=Eve\n"},
      {nullptr, nullptr, "[Netplay]\nPlayerName = \n"},
  };
  for (const Case& c : cases) {
    // Removes the file of the previous row, so a row with a null `before` really starts without
    // one.
    remove(ini().c_str());
    if (c.before) put(c.before);
    EXPECT_EQ(snes_netplay_identity_store(c.name), 1) << (c.before ? c.before : "(none)");
    EXPECT_EQ(read_text(ini()), c.after) << (c.before ? c.before : "(none)");
  }
}

// The stored name has to read back the same through three readers: Python's configparser, the
// program's own configuration parser and the glue's loader. It carries a non-ASCII letter, a blank
// and a percent sign, which are the characters most likely to be treated differently.
TEST_F(Identity, StoredNameBecomesTheProgramsAndOtherReadersAgree) {
  put("[General]\nSkipLauncher = 0\n[Netplay]\nPlayerName = Old\n");
  // The copy in memory starts with the old name, so the check after the store shows that the store
  // updates it along with the file.
  snprintf(g_config.player_name, sizeof g_config.player_name, "%s", "Old");
  const char* stored = "Zoë 100%";
  ASSERT_EQ(snes_netplay_identity_store(stored), 1);
  // A later write of the whole configuration must keep the new name.
  EXPECT_STREQ(g_config.player_name, stored);
  // Interpolation is switched off because configparser would otherwise reject the lone percent
  // sign. It lower-cases key names on reading, hence the lookup of "playername".
  std::string out;
  ASSERT_EQ(vtest::run_command("/usr/bin/python3 -c " +
                                   vtest::shell_quote("import configparser,sys\n"
                                                      "c=configparser.ConfigParser(interpolation=None)\n"
                                                      "c.read(sys.argv[1],encoding='utf-8')\n"
                                                      "sys.stdout.write(c['Netplay']['playername'])\n") +
                                   " " + vtest::shell_quote(ini()),
                               &out),
            0);
  EXPECT_EQ(out, stored);
  // Emptied first, so the name found afterwards can only have come from parsing the file.
  g_config.player_name[0] = 0;
  ParseConfigFile(ini().c_str());
  EXPECT_STREQ(g_config.player_name, stored);
  char loaded[64];
  EXPECT_EQ(snes_netplay_identity_load(loaded, sizeof loaded), 1);
  EXPECT_STREQ(loaded, stored);
}

// A store that fails changes nothing: the file keeps its text and the name in memory stays the old
// one. Updating memory before the write had succeeded would let the two disagree.
TEST_F(Identity, FailedWriteAnswersZeroAndLeavesTheFile) {
  put("[Netplay]\nPlayerName = Keep\n");
  // The replacement file cannot be made where a folder holds its name.
  ASSERT_EQ(mkdir((ini() + ".tmp").c_str(), 0700), 0);
  snprintf(g_config.player_name, sizeof g_config.player_name, "%s", "Keep");
  EXPECT_EQ(snes_netplay_identity_store("New"), 0);
  EXPECT_EQ(read_text(ini()), "[Netplay]\nPlayerName = Keep\n");
  EXPECT_STREQ(g_config.player_name, "Keep");
  // Takes the blocking folder away again, before the fixture removes the temporary folder around
  // it.
  rmdir((ini() + ".tmp").c_str());
}

// ---- The launch block ----

RecompLauncherCNetplayLaunch block() {
  // A valid block with every value in range, from which the tests change single fields. Delay 4,
  // session 77 and the two endpoints differ from the configuration's defaults, so a value that was
  // not carried over shows up.
  RecompLauncherCNetplayLaunch b;
  memset(&b, 0, sizeof b);
  b.valid = 1;
  b.local_slot = 1;
  b.input_player = 1;
  snprintf(b.local_bind, sizeof b.local_bind, "%s", "0.0.0.0:7001");
  snprintf(b.peer_endpoint, sizeof b.peer_endpoint, "%s", "127.0.0.1:7000");
  b.session_id = 77;
  b.input_delay = 4;
  b.input_prediction = 8;
  b.rollback = 1;
  return b;
}

// Applying a launch block also reads the environment, so these variables are removed before and
// after each test. The tests set them with plain setenv, so a variable used by a new test has to
// be added to kVars or it leaks into the next one.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
  }
  void TearDown() override { SetUp(); }
  static constexpr const char* kVars[] = {"SNES_NETPLAY", "SNES_NET_DELAY", "SNES_NET_MODE", "SNES_RB_PREDICTION",
                                          "SNES_NET_SLOT", "SNES_NET_PEER"};
};

TEST_F(Launch, BlockBecomesTheConfiguration) {
  RecompLauncherCNetplayLaunch b = block();
  // Deliberately not 1: the configuration's flag must come out as 1. The relay setting of 2 below
  // is reduced the same way, while the relay slot is a number and keeps its 3.
  b.spectator = 5;
  b.spectator_relay_slot = 3;
  b.server_input_relay = 2;
  b.transport_host = 1;
  b.ice_launch = 1;
  b.force_turn = 1;  // not read: only the room's caps force TURN
  SnesHostAppLaunch out;
  snes_host_app_apply_launch(&b, &out);
  EXPECT_EQ(out.applied[0], 1);
  EXPECT_EQ(out.applied[1], 1);
  EXPECT_EQ(out.ws_extra, -1);  // no room caps
  const SnesNetplayConfig& c = out.config;
  EXPECT_EQ(c.enabled, 1);
  EXPECT_EQ(c.slot, 1);
  EXPECT_EQ(c.spectator, 1);
  EXPECT_EQ(c.relay_slot, 3);
  EXPECT_EQ(c.input_player, 1);
  EXPECT_EQ(c.session_id, 77u);
  EXPECT_STREQ(c.bind, "0.0.0.0:7001");
  EXPECT_STREQ(c.peer, "127.0.0.1:7000");
  EXPECT_EQ(c.input_delay, 4);
  EXPECT_EQ(c.prediction, 8);
  EXPECT_EQ(c.rollback, 1);
  // The ICE launch does not select a transport. The setting stays at its default of 0 and only the
  // hub flags carry the choice.
  EXPECT_EQ(c.transport, 0);
  EXPECT_EQ(c.force_turn, 0);
  EXPECT_EQ(c.force_input_relay, 1);
  EXPECT_EQ(c.lan_hub, 1);
  EXPECT_EQ(c.ice_hub, 1);
}

// The rows stand on the edges of each range. Delay 20 is taken but 25 and -1 are not; prediction 8
// and 32 are taken but 1 and 33 give 0; input player 2 becomes -1; and session 0 becomes 1. A
// rejected delay falls back to the environment's value, or to 2 where that is unset.
TEST_F(Launch, OutOfRangeValuesKeepDefaultsOrEnvironment) {
  struct Case {
    int input_player, delay, prediction;
    uint32_t session;
    const char* env_delay;
    int want_player, want_delay, want_prediction;
    uint32_t want_session;
  } cases[] = {
      {2, 4, 8, 77, nullptr, -1, 4, 8, 77},
      {0, 25, 8, 0, nullptr, 0, 2, 8, 1},  // default delay 2; session 0 becomes 1
      {1, 25, 1, 5, "7", 1, 7, 0, 5},      // the environment's delay stays; prediction 1 is not applied
      {-1, 20, 32, 5, "7", -1, 20, 32, 5},
      {1, -1, 33, 5, nullptr, 1, 2, 0, 5},
  };
  for (const Case& k : cases) {
    // The variable survives from one row to the next, so a row without a value has to remove it.
    // Otherwise the last row would see the 7 of the row before and not the default 2.
    if (k.env_delay) setenv("SNES_NET_DELAY", k.env_delay, 1);
    else unsetenv("SNES_NET_DELAY");
    RecompLauncherCNetplayLaunch b = block();
    // When both are usable the block's delay wins over the environment: the row with delay 20 and
    // the variable at 7 ends at 20, while delay 25 with the same variable ends at 7.
    b.input_player = k.input_player;
    b.input_delay = k.delay;
    b.input_prediction = k.prediction;
    b.session_id = k.session;
    SnesHostAppLaunch out;
    snes_host_app_apply_launch(&b, &out);
    EXPECT_EQ(out.config.input_player, k.want_player) << k.input_player;
    EXPECT_EQ(out.config.input_delay, k.want_delay) << k.delay;
    EXPECT_EQ(out.config.prediction, k.want_prediction) << k.prediction;
    EXPECT_EQ(out.config.session_id, k.want_session);
  }
}

// The environment wins for the seat, the peer and the mode, although the block gives a valid value
// for each. The delay has no variable set here and comes from the block.
TEST_F(Launch, EnvironmentOverridesTheBlockButNotItsBoundedValues) {
  setenv("SNES_NET_SLOT", "0", 1);
  setenv("SNES_NET_PEER", "10.0.0.9:9", 1);
  setenv("SNES_NET_MODE", "delay", 1);
  RecompLauncherCNetplayLaunch b = block();
  SnesHostAppLaunch out;
  snes_host_app_apply_launch(&b, &out);
  EXPECT_EQ(out.config.slot, 0);
  EXPECT_STREQ(out.config.peer, "10.0.0.9:9");
  EXPECT_EQ(out.config.rollback, 0);
  EXPECT_EQ(out.config.input_delay, 4);
}

TEST_F(Launch, RoomCapsSetWidthTurnAndModeUnlessTheEnvironmentChoseTheMode) {
  // The room's caps as the client holds them after the server named them.
  memset(&g_lc.caps, 0, sizeof g_lc.caps);
  // The caps are written straight into the lobby client's global state, so no server is needed.
  // They take part only while marked valid.
  g_lc.caps.valid = 1;
  // This contradicts the block, which asks for rollback. With no mode in the environment the room
  // wins and gives 0; with "rollback" set the environment beats the room and gives 1.
  g_lc.caps.rollback = 0;
  g_lc.caps.force_turn = 1;
  // The fourth extension word carries the extra width, so this 32 is the value expected in
  // ws_extra. Without room caps that field is -1.
  g_lc.caps.game_ext[3] = 32;
  struct Case {
    const char* mode;
    int want_rollback;
  } cases[] = {{nullptr, 0}, {"rollback", 1}, {"delay", 0}};
  for (const Case& k : cases) {
    if (k.mode) setenv("SNES_NET_MODE", k.mode, 1);
    else unsetenv("SNES_NET_MODE");
    RecompLauncherCNetplayLaunch b = block();
    SnesHostAppLaunch out;
    snes_host_app_apply_launch(&b, &out);
    EXPECT_EQ(out.ws_extra, 32);
    EXPECT_EQ(out.config.force_turn, 1);
    EXPECT_EQ(out.config.rollback, k.want_rollback) << (k.mode ? k.mode : "(unset)");
  }
  // The fixture does not reset the lobby client, so the caps are cleared here. A later test in
  // this file expects them to read as zero when there is no room.
  memset(&g_lc.caps, 0, sizeof g_lc.caps);
}

TEST_F(Launch, NoBlockOrAnInvalidOneAppliesNothing) {
  RecompLauncherCNetplayLaunch b = block();
  b.valid = 0;
  // The casts give both list entries one pointer type; a bare nullptr beside a plain pointer would
  // keep the loop's list from being deduced.
  for (const RecompLauncherCNetplayLaunch* p : {static_cast<const RecompLauncherCNetplayLaunch*>(nullptr),
                                                static_cast<const RecompLauncherCNetplayLaunch*>(&b)}) {
    SnesHostAppLaunch out;
    // A filled record shows that refusing a block still writes the output: nothing applied,
    // netplay off and no extra width, where untouched memory would read as 0x5A bytes.
    memset(&out, 0x5A, sizeof out);
    snes_host_app_apply_launch(p, &out);
    EXPECT_EQ(out.applied[0], 0);
    EXPECT_EQ(out.config.enabled, 0);
    EXPECT_EQ(out.ws_extra, -1);
  }
  snes_host_app_apply_launch(&b, nullptr);  // no output: nothing to do
}

// The argument chooses between the online path (1) and the direct one (0). The message spells out
// 30 seconds as text, so it has to be changed together with the constant checked at the end.
TEST(HostTexts, ConnectTimeoutNamesThePath) {
  EXPECT_STREQ(snes_host_connect_timeout_error_code(1), "connect_timeout_ice");
  EXPECT_STREQ(snes_host_connect_timeout_error_code(0), "connect_timeout_lan");
  EXPECT_NE(strstr(snes_host_connect_timeout_message(1), "online connection"), nullptr);
  EXPECT_NE(strstr(snes_host_connect_timeout_message(1), "within 30 seconds.\n\nAllow the game"), nullptr);
  EXPECT_NE(strstr(snes_host_connect_timeout_message(0), "direct connection"), nullptr);
  EXPECT_NE(strstr(snes_host_connect_timeout_message(0), "rejoin and retry."), nullptr);
  EXPECT_EQ(SNES_HOST_CONNECT_TIMEOUT_MS, 30000);
}

// ---- The caps codec and the two caps layouts ----

TEST(CapsCodec, ParseDefaultsAndBounds) {
  // The four numbers are the expected extension words 0 to 3. A missing key gives 0, except for
  // the HUD, which defaults to 1. A negative width becomes 0, and an empty text is treated like an
  // empty object.
  struct Case {
    const char* json;
    int wide, hud, ignore, extra;
  } cases[] = {
      {"{}", 0, 1, 0, 0},
      {"{\"rollback\":true}", 0, 1, 0, 0},
      {"{\"ws_extra\":-8}", 0, 1, 0, 0},
      {"{\"widescreen\":true,\"widescreen_hud\":false,\"ignore_aspect\":true,\"ws_extra\":64}", 1, 0, 1, 64},
      {"", 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    VornMatchCaps caps;
    // Filled with 0x33 so that a key missing from the text must still have its default written.
    memset(&caps, 0x33, sizeof caps);
    snes_caps_parse(nullptr, c.json, &caps);
    EXPECT_EQ(caps.game_ext[0], c.wide) << c.json;
    EXPECT_EQ(caps.game_ext[1], c.hud) << c.json;
    EXPECT_EQ(caps.game_ext[2], c.ignore) << c.json;
    EXPECT_EQ(caps.game_ext[3], c.extra) << c.json;
  }
}

TEST(CapsCodec, WriteAndReadBack) {
  VornMatchCaps caps{};
  caps.game_ext[0] = 1;
  caps.game_ext[1] = 0;
  caps.game_ext[2] = 1;
  caps.game_ext[3] = 48;
  char out[160];
  // The output is a fragment that starts with a comma, meant to follow other members of an object
  // that is already open. The return value is its length without the terminator.
  const int n = snes_caps_write(nullptr, &caps, out, sizeof out);
  EXPECT_STREQ(out, ",\"widescreen\":true,\"widescreen_hud\":false,\"ignore_aspect\":true,\"ws_extra\":48");
  EXPECT_EQ(n, (int)strlen(out));
  char small[10];
  EXPECT_EQ(snes_caps_write(nullptr, &caps, small, sizeof small), -1);
  // Completes the fragment into an object that can be parsed. It is built before the next write,
  // which fails and need not leave the buffer intact.
  const std::string object = std::string("{\"valid\":1") + out + "}";
  EXPECT_EQ(snes_caps_write(nullptr, &caps, out, (size_t)n), -1);  // no room for the terminator
  VornMatchCaps back{};
  snes_caps_parse(nullptr, object.c_str(), &back);
  for (int i = 0; i < 4; i++) EXPECT_EQ(back.game_ext[i], caps.game_ext[i]) << i;
  EXPECT_EQ(snes_lobby_caps_codec(), &g_snes_codec);
  EXPECT_EQ(g_snes_codec.write, snes_caps_write);
  EXPECT_EQ(g_snes_codec.parse, snes_caps_parse);
}

// Converts a fully populated record to the client's layout and back, then compares all its bytes,
// so a field dropped in either direction is noticed.
TEST(CapsCodec, ConversionKeepsEverySnesFieldAndClearsTheRest) {
  SnesMatchCaps s;
  memset(&s, 0, sizeof s);
  // Walks the leading fields as one run of eleven 32-bit integers, numbered 100 to 110. This
  // relies on their order in the structure: index 4 is the input delay, hence 104, and index 5 is
  // the extra width, hence 105. Inserting a field among them shifts both expectations.
  int32_t* words = &s.valid;
  for (int i = 0; i < 11; i++) words[i] = 100 + i;  // valid .. mod_count
  // The pattern gives neighbouring bytes different values, so rows copied to the wrong offset or
  // cut short do not compare equal.
  for (size_t i = 0; i < sizeof s.mod_rows; i++) s.mod_rows[i] = (uint8_t)(i * 13 + 1);
  snprintf(s.mod_set, sizeof s.mod_set, "%s", "pkg@1/feature\n");
  snprintf(s.mod_cosmetic_allow, sizeof s.mod_cosmetic_allow, "%s", "skin@2");
  VornMatchCaps v;
  // Filled beforehand, so the fields with no counterpart in the source must be cleared by the
  // conversion itself to read as 0.
  memset(&v, 0x77, sizeof v);
  snes_lobby_caps_to_vorn(&s, &v);
  EXPECT_EQ(v.relay_host, 0);
  EXPECT_EQ(v.relay_via_ice, 0);
  EXPECT_EQ(v.session_variant, 0u);
  EXPECT_EQ(v.input_delay, 104);
  EXPECT_EQ(v.game_ext[3], 105);
  SnesMatchCaps back;
  memset(&back, 0x77, sizeof back);
  snes_lobby_caps_from_vorn(&v, &back);
  // This includes the bytes behind the two strings. They are 0 in the source, so the way back must
  // leave zeros there and not the 0x77 filling.
  EXPECT_EQ(memcmp(&back, &s, sizeof s), 0);
  // A null source clears a record that was full a moment ago, so old caps do not remain in it.
  snes_lobby_caps_to_vorn(nullptr, &v);
  EXPECT_EQ(v.valid, 0);
  EXPECT_EQ(v.mod_count, 0);
}

// ---- The lobby binding ----

TEST(LobbyBinding, EmptyVersionIsTheGamesAndRulesetsBeyondTheListLeaveTheOutput) {
  // Both variables are removed so that a version set in the shell cannot take the place of the one
  // under test.
  unsetenv("VORN_LOBBY_GAME_VERSION");
  unsetenv("SNES_NET_GAME_VERSION");
  // An empty version and a null one both fall back to the game's own; a given one, such as "2.0"
  // below, replaces it.
  snes_lobby_set_game_identity("Fixture", "");
  EXPECT_STREQ(snes_lobby_game_version(), "0.1.12");
  snes_lobby_set_game_identity("Fixture", nullptr);
  EXPECT_STREQ(snes_lobby_game_version(), "0.1.12");
  snes_lobby_set_game_identity("Fixture", "2.0");
  EXPECT_STREQ(snes_lobby_game_version(), "2.0");
  EXPECT_EQ(snes_lobby_version_filter_strict(), 1);

  SnesAutomatchRuleset r;
  // An index past the list must answer 0 and write nothing, so every byte of the record is checked
  // for this filling afterwards.
  memset(&r, 0xAB, sizeof r);
  EXPECT_EQ(snes_lobby_automatch_ruleset_get(vorn_lobby_automatch_ruleset_count() + 3, &r), 0);
  for (size_t i = 0; i < sizeof r; i++) ASSERT_EQ(((uint8_t*)&r)[i], 0xAB) << i;
  EXPECT_EQ(snes_lobby_automatch_ruleset_get(0, nullptr), 0);

  // Without any room the caps read as all zero.
  const SnesMatchCaps* caps = snes_lobby_match_caps();
  // The pointer is valid even without a room, so a caller can read the fields directly. The zero
  // depends on the earlier launch test having cleared the caps it wrote.
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(caps->valid, 0);
}

// The failing records differ from the accepted one only in their title, so a null or empty title
// is what makes them fail. The callback table then exists from a successful start until the
// shutdown, after which the getter returns null.
TEST(LobbyBinding, InitNeedsATitle) {
  const SnesHostLobbyInfo none = {nullptr, "0.1.12", "netplay_lan_lobby.txt", "Netplay Lobby"};
  const SnesHostLobbyInfo empty = {"", "0.1.12", "netplay_lan_lobby.txt", "Netplay Lobby"};
  EXPECT_EQ(snes_host_lobby_init(nullptr, nullptr), -1);
  EXPECT_EQ(snes_host_lobby_init(&none, nullptr), -1);
  EXPECT_EQ(snes_host_lobby_init(&empty, nullptr), -1);
  const SnesHostLobbyInfo info = {"Fixture", "0.1.12", "netplay_lan_lobby.txt", "Netplay Lobby"};
  ASSERT_EQ(snes_host_lobby_init(&info, nullptr), 0);
  EXPECT_NE(snes_host_lobby_callbacks(), nullptr);
  EXPECT_EQ(snes_host_lobby_in_lan(), 0);
  // An error code set by the host comes back through the table's last-error callback, which is
  // called with the user pointer stored in that same table.
  snes_host_lobby_set_runtime_error("connect_timeout_lan");
  const RecompLauncherCNetplayCallbacks* t = snes_host_lobby_callbacks();
  ASSERT_NE(t->cb_last_error, nullptr);
  EXPECT_STREQ(t->cb_last_error(t->user), "connect_timeout_lan");
  // The soft return with no launcher record: the rematch, the latch cleared.
  snes_netplay_request_return_to_lobby();
  snes_host_app_begin_soft_return(nullptr, 0);
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
  snes_host_lobby_shutdown();
  EXPECT_EQ(snes_host_lobby_callbacks(), nullptr);
}

// The dummy drivers need no display or sound device. Both variables must be set before the first
// call, because the second one finds SDL running and does not choose drivers again.
TEST(HostSdl, SessionInitUnderDummyDrivers) {
  setenv("SDL_VIDEO_DRIVER", "dummy", 1);
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  testing::internal::CaptureStderr();
  const int first = snes_host_ensure_sdl();
  const int again = snes_host_ensure_sdl();  // already running: nothing printed
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(again, 0);
  // Compares the whole output of both calls, so a second line would fail the test. It also means
  // that nothing earlier in the process may have started SDL.
  EXPECT_EQ(err, "snes_host: SDL session init ok: video=dummy audio=dummy\n");
  snes_host_session_reset();  // no game registered: nothing to call
}

}  // namespace
