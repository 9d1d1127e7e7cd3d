// The launcher hand-off with a scripted stand-in for the launcher window: what
// run_gui_launcher puts into the settings block and the configuration record,
// what it writes back into config.ini after each kind of result (compared with
// golden files), a lobby launch, and the lobby's three hooks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "game/config_scanner.h"
#include "game/host_output.h"
#include "game/program.h"
#include "launcher/launcher_entry.h"
#include "net/lobby/netplay_bridge_internal.h"
#include "tests/support/test_support.h"

namespace {

// Reads the file in binary mode, so the comparisons of config.ini with a golden file are byte for
// byte. A file that cannot be opened reads as an empty string and raises no error here.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The path starts from the source directory's macro because SetUp makes a temporary directory the
// working directory.
std::string golden(const std::string& name) {
  return slurp(std::string(VANTARIS_SOURCE_DIR) + "/tests/game/data/handoff/" + name);
}

// What the stand-in saw and what it answers.
struct Script {
  // The defaults describe a plain Play with a ROM chosen, so a test sets just the fields in which
  // it differs.
  int result = RECOMP_LAUNCHER_RESULT_PLAY;
  std::string out_path = "/roms/game.sfc";
  // Plays the part of the player: it runs on the live settings block after the copy into seen was
  // taken.
  std::function<void(RecompLauncherCSettings*)> edit;
  // The settings as they were handed over, before edit touched them.
  RecompLauncherCSettings seen{};
  // A member-by-member copy: its string pointers still point at the caller's storage, and the
  // tests read them after the hand-off has returned.
  RecompLauncherCConfig config{};
  std::string title, initial;
  int calls = 0;
};
Script* g_script = nullptr;

// Records what it was given, lets the script edit the settings, then answers with the script's
// path and result. A null title or initial path is kept as "(null)", which tells it apart from an
// empty string.
int stand_in(const char* title, RecompLauncherCSettings* settings, const RecompLauncherCConfig* config,
             const char* base, const char* initial, char* out, size_t cap) {
  Script& s = *g_script;
  s.calls++;
  s.title = title ? title : "(null)";
  s.initial = initial ? initial : "(null)";
  // Must come before edit, or the checks on seen would read the player's changes in place of what
  // the game offered.
  s.seen = *settings;
  s.config = *config;
  EXPECT_NE(base, nullptr);
  if (s.edit) s.edit(settings);
  snprintf(out, cap, "%s", s.out_path.c_str());
  return s.result;
}

class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer getcwd allocates the string itself, hence the free below.
    char* c = getcwd(nullptr, 0);
    old_ = c ? c : ".";
    free(c);
    // A fatal check: if the directory cannot be entered, the test body is skipped, and no test
    // runs against a config.ini in the directory the program was started from.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    game_config_path_reset();
    // The lobby is registered on the first hand-off only. Without this reset, a test that expects
    // the registration's messages would depend on which tests ran before it.
    game_handoff_reset_for_tests();
    game_launcher_set_window_for_tests(stand_in);
    g_script = &script_;
    // Static because its address is handed over and has to outlive SetUp. The first test finds
    // both values again: the CRC as 0xfdf64d22 and the hash by its first byte, 0xa0.
    static const CorvaneBuildIdentity kIdentity = {"fdf64d22",
                                                   "a03890a27c89e28f1a57e1d39065e8830d2221a6764f5f7da8e356c0632c0b7e",
                                                   "Kaiten Vantaris (Japan).sfc"};
    corvane_set_build_identity(&kIdentity);
    // These are process-wide globals, so a pending session left by an earlier test would otherwise
    // still be set.
    g_netplay_pending = g_netplay_from_lobby = 0;
    g_netplay_caps_ws_extra = -1;
  }
  void TearDown() override {
    game_launcher_set_window_for_tests(nullptr);
    game_set_effective_mod_set_for_tests(nullptr);
    game_set_automatch_rulesets_for_tests(nullptr, nullptr);
    corvane_set_build_identity(nullptr);
    g_script = nullptr;
    // Leaves the temporary directory before dir_ is destroyed. A failure here is not fatal, so the
    // reset below still runs.
    EXPECT_EQ(chdir(old_.c_str()), 0);
    game_config_path_reset();
  }
  // Writes by full path the same file that the game opens as plain "config.ini" from the working
  // directory.
  void config(const std::string& text) { vtest::write_file(dir_.file("config.ini"), text.data(), text.size()); }
  std::string config() const { return slurp(dir_.file("config.ini")); }
  // One hand-off; the messages it printed.
  std::string run(const char* input = "/roms/in.sfc") {
    char out[1024];
    // Filled with junk so that an expected empty path proves the hand-off ended the string itself,
    // and did not merely leave a zeroed buffer alone.
    memset(out, 'x', sizeof out);
    // Googletest allows one stderr capture at a time, so a test must not call run() inside a
    // capture of its own.
    testing::internal::CaptureStderr();
    result_ = run_gui_launcher(input, out);
    out_ = out;
    return testing::internal::GetCapturedStderr();
  }
  vtest::TempDir dir_;
  std::string old_;
  Script script_;
  // A value no test expects, so a check made before any run() fails.
  int result_ = -99;
  std::string out_;
};

// The file mixes ordinary values with out-of-range ones (Fullscreen 7, DeadzoneP2 140) and leaves
// keys out, such as AudioFreq and DeadzoneP1, so that defaults and limits show in one pass.
TEST_F(HandOff, FillsTheRecordsAsTheGameOffersThem) {
  config("[Video]\nFullscreen = 7\nLinearFilter = 1\nVsync = 1\nFrameBlend = 0\n[Emulation]\nRunAhead = 2\n"
         "[Controller]\nSourceP2 = 2\nGuidP2 = 030000005e0400008e02000014010000\nDeadzoneP2 = 140\n");
  const std::string log = run();
  EXPECT_EQ(script_.calls, 1);
  EXPECT_EQ(script_.title, "Vantaris");
  EXPECT_EQ(script_.initial, "/roms/in.sfc");
  const RecompLauncherCSettings& s = script_.seen;
  EXPECT_EQ(s.output_method, 2);
  EXPECT_EQ(s.window_scale, 3);
  EXPECT_EQ(s.fullscreen, 0) << "values above 2 are windowed";
  EXPECT_EQ(s.enable_audio, 1);
  EXPECT_EQ(s.audio_freq, 32040) << "the console's own rate until one is chosen";
  EXPECT_EQ(s.volume, 100);
  EXPECT_EQ(s.linear_filtering, 1);
  EXPECT_EQ(s.frame_blend, 0);
  EXPECT_EQ(s.vsync, 1);
  EXPECT_EQ(s.run_ahead, 2);
  EXPECT_EQ(s.source[0], 1);
  EXPECT_EQ(s.source[1], 2);
  EXPECT_STREQ(s.guid[1], "030000005e0400008e02000014010000");
  EXPECT_EQ(s.deadzone[0], 10);
  EXPECT_EQ(s.deadzone[1], 100) << "cut to 0-100";
  EXPECT_EQ(s.launch_block.valid, 0);
  EXPECT_NE(log.find("controller: slot 1 restored src=1 deadzone=10%\n"), std::string::npos) << log;
  EXPECT_NE(log.find("controller: slot 2 restored src=2 deadzone=100% guid=030000005e0400008e02000014010000\n"),
            std::string::npos)
      << log;

  const RecompLauncherCConfig& c = script_.config;
  EXPECT_STREQ(c.title, "Vantaris");
  EXPECT_STREQ(c.subtitle, "(JPN)");
  EXPECT_EQ(c.has_expected_crc32, 1);
  EXPECT_EQ(c.expected_crc32, 0xfdf64d22u);
  ASSERT_EQ(c.expected_sha256_count, 1u);
  EXPECT_EQ(c.expected_sha256[0][0], 0xa0);
  EXPECT_EQ(c.player_count, 2);
  EXPECT_STREQ(c.console_name, "SUPER NINTENDO");
  EXPECT_STREQ(c.medium_noun, "ROM");
  EXPECT_EQ(c.renderer_offered, 1);
  EXPECT_EQ(c.vsync_offered, 1);
  EXPECT_EQ(c.frame_blend_offered, 1);
  EXPECT_EQ(c.run_ahead_offered, 1);
  EXPECT_EQ(c.renderer_count, g_renderer_count);
  // Fatal, since the next check reads the first label.
  ASSERT_GE(c.renderer_count, 1);
  EXPECT_STREQ(c.renderer_labels[0], "Auto");
  EXPECT_EQ(c.netplay_enabled, 1);
  EXPECT_EQ(c.mod_provider, nullptr) << "the mod runtime is not ready";
  EXPECT_EQ(c.codegen_present, 0);
  // The card shows the keys the game answers beyond the console's card: Open
  // launcher (16), Toggle widescreen (18), Screenshot (19); no fast-forward
  // toggle (17), which the game has not.
  EXPECT_EQ(c.extra_hotkeys, 0xD);
  EXPECT_STREQ(c.config_path, "config.ini") << "the card writes where the game reads";
  // The lobby is registered on the first call only.
  EXPECT_NE(log.find("netplay: sim-affecting mod set for automatch:\n(none)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("netplay: cosmetic allowlist: kesh.accessibility.flashguard@1.0.0\n"), std::string::npos) << log;
  EXPECT_STREQ(vorn_lobby_disc_fp(), "a03890a27c89e28f1a57e1d39065e8830d2221a6764f5f7da8e356c0632c0b7e");
  // The same hand-off again in the same test, with no reset between, must not repeat the
  // registration's messages.
  const std::string again = run();
  EXPECT_EQ(again.find("cosmetic allowlist"), std::string::npos) << again;
}

// One case: the starting config.ini, the player's edits, and a check of the settings as they were
// before those edits. A null edit or check is skipped. The name also picks the golden file, so
// "sample_rate" is compared with sample_rate.ini.
struct WriteBackRow {
  const char* name;
  const char* config;
  std::function<void(RecompLauncherCSettings*)> edit;
  std::function<void(const RecompLauncherCSettings&)> check;
};

// The rows without an edit matter too: they pin what a Play with nothing touched leaves in the
// file.
TEST_F(HandOff, WriteBackAfterPlay) {
  const WriteBackRow rows[] = {
      {"source_p1_zero", "[Controller]\nSourceP1 = 0\n", nullptr,
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.source[0], 1) << "slot 1 keeps the keyboard preset"; }},
      {"source_p2_without_guid", "[Controller]\nSourceP2 = 2\n", nullptr,
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.source[1], 0) << "a gamepad without a GUID is no source"; }},
      {"run_ahead_nine", "[Emulation]\nRunAhead = 9\n", nullptr,
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.run_ahead, 4); }},
      {"renderer_auto", "[Video]\nRenderer = software\n",
       [](RecompLauncherCSettings* s) { s->renderer_index = 0; },
       [](const RecompLauncherCSettings& s) { EXPECT_GT(s.renderer_index, 0) << "software is on SDL's list"; }},
      {"sample_rate", "[Sound]\nAudioFreq = 44100\n", [](RecompLauncherCSettings* s) { s->audio_freq = 48000; },
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.audio_freq, 44100) << "the chosen rate is offered"; }},
      {"changed_values", "# the player's own notes stay\n[Video]\nFrameBlend = 1\n# Vsync = 0\n",
       [](RecompLauncherCSettings* s) {
         s->frame_blend = 0;
         s->linear_filtering = 1;
         s->run_ahead = 3;
         s->vsync = 1;
         s->fullscreen = 2;
         // Source and GUID are set together, because a gamepad source without a GUID counts as no
         // source, as the source_p2_without_guid row shows.
         s->source[1] = 2;
         snprintf(s->guid[1], sizeof s->guid[1], "03000000de280000ff11000001000000");
         s->deadzone[1] = 25;
       },
       nullptr},
  };
  for (const WriteBackRow& row : rows) {
    SCOPED_TRACE(row.name);
    config(row.config);
    game_config_path_reset();
    // Assigned in place, so g_script still points at it while the call count and the records of
    // the previous row are gone.
    script_ = Script{};
    script_.edit = row.edit;
    run();
    if (row.check) row.check(script_.seen);
    EXPECT_EQ(result_, 1);
    EXPECT_EQ(out_, "/roms/game.sfc");
    EXPECT_EQ(config(), golden(std::string(row.name) + ".ini"));
  }
}

// The edit turns frame blending from 1 to 0, so a write-back in error would show as a changed
// file.
TEST_F(HandOff, NothingWrittenUnlessPlay) {
  const std::string before = "[Controller]\nSourceP1 = 0\n[Video]\nFrameBlend = 1\n";
  for (int r : {(int)RECOMP_LAUNCHER_RESULT_QUIT, (int)RECOMP_LAUNCHER_RESULT_FAILED, 7}) {
    config(before);
    script_ = Script{};
    script_.result = r;
    script_.edit = [](RecompLauncherCSettings* s) { s->frame_blend = 0; };
    run();
    // Quit is the one result reported as -1; a failed launcher and the unexpected value 7 both
    // give 0.
    EXPECT_EQ(result_, r == RECOMP_LAUNCHER_RESULT_QUIT ? -1 : 0) << r;
    EXPECT_EQ(out_, "") << r;
    EXPECT_EQ(config(), before) << r;
  }
}

// A launch without a ROM path returns 0 and an empty path, just as a failed launcher does. The
// pending flag is what tells the two apart, so a caller has to look at it as well.
TEST_F(HandOff, LobbyLaunchWithoutAPathLeavesASessionPending) {
  config("[Video]\nVsync = 0\n");
  script_.out_path = "";
  script_.edit = [](RecompLauncherCSettings* s) {
    s->launch_block.valid = 1;
    s->launch_block.local_slot = 1;
    snprintf(s->launch_block.local_bind, sizeof s->launch_block.local_bind, "%s", "0.0.0.0:7101");
    snprintf(s->launch_block.peer_endpoint, sizeof s->launch_block.peer_endpoint, "%s", "127.0.0.1:7100");
    s->launch_block.input_delay = 3;
  };
  const std::string log = run(nullptr);
  EXPECT_EQ(script_.initial, "(null)");
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(g_netplay_pending, 1);
  EXPECT_EQ(g_netplay_from_lobby, 1);
  EXPECT_EQ(g_netplay_caps_ws_extra, -1);
  // The block's own seat, endpoints and delay become the match's.
  EXPECT_EQ(g_netplay_cfg.enabled, 1);
  EXPECT_NE(log.find("netplay: lobby launch slot=1 bind=0.0.0.0:7101 peer=127.0.0.1:7100 delay=3 caps_ws_extra=-1\n"),
            std::string::npos)
      << log;
  // SetUp clears these for this fixture's tests only, so the pending session is dropped here for
  // whatever else runs in the process.
  g_netplay_pending = g_netplay_from_lobby = 0;
}

// The flag is set by hand as if a match had just ended. The first hand-off passes it on and zeroes
// it, so the second opens normally.
TEST_F(HandOff, RoomListFlagIsTakenOnce) {
  g_netplay_return_to_list = 1;
  script_.result = RECOMP_LAUNCHER_RESULT_QUIT;
  run();
  EXPECT_EQ(script_.config.open_netplay_list, 1);
  EXPECT_EQ(g_netplay_return_to_list, 0);
  run();
  EXPECT_EQ(script_.config.open_netplay_list, 0);
}

// Back from a match to the room: the launcher opens on the browser the room
// was entered from, with a LAN room's address, once.
TEST_F(HandOff, BackToARoomNamesItsBrowserOnce) {
  script_.result = RECOMP_LAUNCHER_RESULT_QUIT;
  run();  // the first launcher run registers the lobby, which starts it empty
  // Has to follow the first run, which would empty it again.
  snprintf(g_resume_endpoint, sizeof g_resume_endpoint, "%s", "192.168.1.20:7777");
  const struct {
    int room, tab;
    const char* address;
  } rows[] = {{1, 1, "192.168.1.20:7777"}, {2, 2, nullptr}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.room);
    g_netplay_return_to_room = (uint8_t)r.room;
    run();
    EXPECT_EQ(script_.config.open_netplay_list, 1);
    EXPECT_EQ(script_.config.netplay_browser_tab, r.tab);
    if (r.address) EXPECT_STREQ(script_.config.netplay_room_address, r.address);
    else EXPECT_EQ(script_.config.netplay_room_address, nullptr);
    EXPECT_EQ(g_netplay_return_to_room, 0);
    // Nothing is set between the two runs, so the list flag and the tab must both fall back to 0.
    run();
    EXPECT_EQ(script_.config.open_netplay_list, 0);
    EXPECT_EQ(script_.config.netplay_browser_tab, 0);
  }
  // SetUp does not reset this global, so the test does.
  g_resume_endpoint[0] = 0;
}

// RESUME from the launcher opened over the game: the volume its slider left is
// the game's.
TEST_F(HandOff, ResumeTakesTheLaunchersVolume) {
  // Kept and put back at the end, as the volume is a global shared with the other tests.
  const int before = g_game_volume;
  g_game_volume = 70;
  script_.edit = [](RecompLauncherCSettings* s) {
    EXPECT_EQ(s->volume, 70) << "the launcher starts from the game's volume";
    s->volume = 30;
  };
  testing::internal::CaptureStderr();
  // Called directly, not through run(), because this entry takes no output buffer; the capture
  // around it just keeps its messages out of the test's output.
  EXPECT_EQ(run_gui_launcher_in_game("/roms/in.sfc"), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_game_volume, 30);
  g_game_volume = before;
}

// ---- The lobby's hooks ----

std::string s_ours;
// Globals, because the hooks below are plain functions without a user argument. A test sets them
// before each call it checks.
std::vector<SnesAutomatchRuleset> s_rulesets;

// Returns the full length even when the text was cut to cap, as snprintf does, so a caller can see
// that the set did not fit.
int ours_set(char* out, uint32_t cap) {
  snprintf(out, cap, "%s", s_ours.c_str());
  return (int)s_ours.size();
}
int ruleset_count() { return (int)s_rulesets.size(); }
// An index outside the list returns 0 and leaves the output as it was.
int ruleset_get(int i, SnesAutomatchRuleset* out) {
  if (i < 0 || i >= (int)s_rulesets.size()) return 0;
  *out = s_rulesets[(size_t)i];
  return 1;
}

// Everything but the id and the mod set is zero, so the mod set alone decides the comparison.
SnesAutomatchRuleset ruleset(const char* id, const char* plan) {
  SnesAutomatchRuleset r;
  memset(&r, 0, sizeof r);
  snprintf(r.id, sizeof r.id, "%s", id);
  snprintf(r.caps.mod_set, sizeof r.caps.mod_set, "%s", plan);
  return r;
}

// Result 0 lets the player join and comes with an empty message; 1 refuses and says why.
struct AutomatchRow {
  const char* ours;
  const char* theirs;
  int result;
  const char* message;
};

TEST_F(HandOff, AutomatchMessages) {
  game_set_effective_mod_set_for_tests(ours_set);
  game_set_automatch_rulesets_for_tests(ruleset_count, ruleset_get);
  // A mod set is one line per feature: package@version/feature, then any options as name=value,
  // then a newline.
  const char* ws = "kesh.enhancement.widescreen@1.0.0/widescreen\n";
  const char* en = "kesh.localization@2.0.0/english\n";
  // The rows cover equal sets (an empty one equals "(none)", and diagnostics do not count),
  // features to turn off, features to turn on, and last the same feature with different options,
  // which gets a message of its own.
  const AutomatchRow rows[] = {
      {"(none)\n", "", 0, ""},
      {"", "(none)", 0, ""},
      {ws, ws, 0, ""},
      {"kesh.diagnostics@1.0.0/perf_log\n", "", 0, ""},
      {ws, "", 1, "This queue needs widescreen OFF"},
      {en, "(none)\n", 1, "This queue needs the English patch OFF"},
      {"fan.colours@0.3.0/palette tone=warm\n", "", 1, "fan.colours@0.3.0/palette is not on this queue's approved list"},
      {"", ws, 1, "This queue needs widescreen ON"},
      {"", en, 1, "This queue needs the English patch ON"},
      {"", "fan.level@1.0.0/stage extra=1\n", 1, "This queue runs fan.level@1.0.0/stage -- turn it on to join"},
      {"kesh.enhancement.widescreen@1.0.0/widescreen margin=43\n", ws, 1,
       "This queue runs different mod settings than yours"},
  };
  for (const AutomatchRow& row : rows) {
    SCOPED_TRACE(std::string(row.ours) + " | " + row.theirs);
    s_ours = row.ours;
    // The queue under test comes second, behind one with no mods. A lookup that ignored the id
    // would compare with the wrong plan, and rows such as widescreen against widescreen would
    // fail.
    s_rulesets = {ruleset("casual", "(none)\n"), ruleset("ranked", row.theirs)};
    char message[96];
    // Junk again, so that the accepted rows prove an empty message is really written.
    memset(message, 'x', sizeof message);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KeshAutomatchModsEnabled(nullptr, "ranked", message, (int)sizeof message), row.result);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(message, row.message);
  }
  char message[96];
  s_ours = "";
  // "ranked" is gone while another queue is still offered: an id that is not found is refused and
  // does not fall back to the first ruleset, unlike the empty id below.
  s_rulesets = {ruleset("casual", ws)};
  testing::internal::CaptureStderr();
  EXPECT_EQ(KeshAutomatchModsEnabled(nullptr, "ranked", message, (int)sizeof message), 1);
  EXPECT_STREQ(message, "That queue is no longer offered -- reopen netplay to refresh");
  EXPECT_EQ(KeshAutomatchModsEnabled(nullptr, "", message, (int)sizeof message), 1) << "no id: the first ruleset";
  EXPECT_STREQ(message, "This queue needs widescreen ON");
  s_rulesets.clear();
  EXPECT_EQ(KeshAutomatchModsEnabled(nullptr, nullptr, message, (int)sizeof message), 1);
  EXPECT_STREQ(message, "That queue is no longer offered -- reopen netplay to refresh");
  // Twelve bytes hold the 11 characters of "This queue " and the terminator.
  char small[12];
  s_rulesets = {ruleset("casual", ws)};
  EXPECT_EQ(KeshAutomatchModsEnabled(nullptr, "casual", small, (int)sizeof small), 1);
  EXPECT_STREQ(small, "This queue ") << "cut to the capacity";
  testing::internal::GetCapturedStderr();
}

TEST_F(HandOff, SimAffectingSetLeavesOutDiagnosticsAndKeepsUnder1024) {
  game_set_effective_mod_set_for_tests(ours_set);
  s_ours = "kesh.diagnostics@1.0.0/perf_log every_frame=1\nkesh.localization@2.0.0/english\n";
  char buffer[1024];
  KeshSimAffectingModSet(buffer);
  EXPECT_STREQ(buffer, "kesh.localization@2.0.0/english\n");
  s_ours.clear();
  // Lines of 39 or 40 characters, 1590 in all, so the set cannot fit. The first 25 take 990
  // characters, and a 26th would end at 1030, beyond the 1023 that the buffer holds beside its
  // terminator.
  for (int i = 0; i < 40; i++) s_ours += "pkg" + std::to_string(i) + ".long.name@1.0.0/feature opt=value\n";
  KeshSimAffectingModSet(buffer);
  EXPECT_LT(strlen(buffer), 1024u);
  EXPECT_EQ(buffer[strlen(buffer) - 1], '\n') << "whole lines only";
  // What is kept starts with the first line, so the cut falls on the end of the list.
  EXPECT_EQ(std::string(buffer).find("pkg0.long"), 0u);
  s_ours = "(none)\n";
  KeshSimAffectingModSet(buffer);
  EXPECT_STREQ(buffer, "");
}

// Widescreen is not set in the file, so its three fields come out as 0 and only the ignored aspect
// is published.
TEST_F(HandOff, MatchCapsOfANarrowFrame) {
  config("[Video]\nIgnoreAspect = 1\n");
  SnesMatchCaps caps;
  memset(&caps, 0, sizeof caps);
  // Set beforehand to show that filling the caps does not overwrite the delay.
  caps.input_delay = 5;
  testing::internal::CaptureStderr();
  KeshFillMatchCaps(nullptr, nullptr, &caps);
  // A null record is accepted and prints nothing: the log below holds the single line of the first
  // call.
  KeshFillMatchCaps(nullptr, nullptr, nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(caps.valid, 1);
  EXPECT_EQ(caps.widescreen, 0);
  EXPECT_EQ(caps.widescreen_hud, 0);
  EXPECT_EQ(caps.ignore_aspect, 1);
  EXPECT_EQ(caps.ws_extra, 0);
  EXPECT_EQ(caps.input_delay, 5) << "left untouched";
  EXPECT_EQ(log, "netplay: publishing match caps widescreen=0 hud=0 ws_extra=0 ignore_aspect=1\n");
}

}  // namespace
