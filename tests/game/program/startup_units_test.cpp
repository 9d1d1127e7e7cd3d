// The program's start-up and frame-loop helpers on their own: the rewind
// gesture, the gamepad map and the gamepad slots (over SDL's virtual
// joysticks), mix-block sizes, the pacing period, the frame limiter and the
// display pacer on a fake clock, the input script, turbo, the F7/F8 fallbacks,
// and the netplay identity against an independent FNV-1a in Python.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/config.h"
#include "game/config_scanner.h"
#include "game/key_bindings.h"
#include "game/program.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "tests/support/test_support.h"

namespace {

// Runs the test body inside a temporary working folder holding config.ini.
class InFolder {
 public:
  // Config lookup follows the working directory, so the two resets come after chdir: a path or key
  // answer kept from the previous folder would otherwise outlive the move. With an empty config no
  // file is written, and the test runs in a folder without config.ini.
  explicit InFolder(const std::string& config = "") {
    // With a null buffer getcwd allocates the string itself, hence the free once it is copied. If
    // the call fails, old_ becomes "." and the destructor's chdir stays where it is.
    char* c = getcwd(nullptr, 0);
    old_ = c ? c : ".";
    free(c);
    if (!config.empty()) vtest::write_file(dir_.file("config.ini"), config.data(), config.size());
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    game_config_path_reset();
    game_input_reset_caches_for_tests();
  }
  // The body runs before dir_ is destroyed, so the process has left the temporary folder by the
  // time that member goes. The resets then drop what was looked up inside it.
  ~InFolder() {
    EXPECT_EQ(chdir(old_.c_str()), 0);
    game_config_path_reset();
    game_input_reset_caches_for_tests();
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  vtest::TempDir dir_;
  std::string old_;
};

// One input with the state it must leave behind. The text in says is searched for within the log,
// so an input that prints two messages takes two rows, as Select+Foo does.
struct GestureRow {
  const char* value;
  uint16_t mask;
  int r3, l3;
  const char* says;  // a line the messages hold
};

// The mask has one bit per pad button: B+Y+Up is 0x001 | 0x002 | 0x010 = 0x013, and L+R is 0x400 |
// 0x800 = 0xC00. The stick buttons have no bit and are carried in the two need flags. An unusable
// or empty value still leaves a working gesture, Select+R3, and the messages name the parts in a
// fixed order, r3 before l3, however they were typed.
TEST(StartupUnits, RewindGestureRows) {
  const GestureRow rows[] = {
      {"Select + R3", 0x004, 1, 0, "[rewind] pad gesture: select+r3 (mask=0x004 r3=1 l3=0)\n"},
      {"", 0x004, 1, 0, "[rewind] pad gesture: select+r3 (mask=0x004 r3=1 l3=0)\n"},
      {"Select R3", 0x004, 1, 0,
       "[rewind] \"Select R3\" is not a usable gesture (a gesture must be two things held at once); using Select+R3 "
       "instead\n"},
      {"L+R", 0xC00, 0, 0, "[rewind] pad gesture: l+r (mask=0xc00 r3=0 l3=0)\n"},
      {"Select+Foo", 0x004, 1, 0, "[rewind] unknown button \"foo\" in [Controller] RewindGesture\n"},
      {"Select+Foo", 0x004, 1, 0,
       "[rewind] \"Select+Foo\" is not a usable gesture (unknown button name); using Select+R3 instead\n"},
      {"start+L3+r3", 0x008, 1, 1, "[rewind] pad gesture: start+r3+l3 (mask=0x008 r3=1 l3=1)\n"},
      {"B+Y+Up", 0x013, 0, 0, "[rewind] pad gesture: b+y+up (mask=0x013 r3=0 l3=0)\n"},
  };
  for (const GestureRow& row : rows) {
    // GoogleTest allows one stderr capture at a time, so each capture has to be fetched before the
    // next one starts.
    testing::internal::CaptureStderr();
    game_rewind_gesture_apply(row.value);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_rewind_gesture_ok, 1) << row.value;
    EXPECT_EQ(g_rewind_pad_mask, row.mask) << row.value;
    EXPECT_EQ(g_rewind_need_r3, row.r3) << row.value;
    EXPECT_EQ(g_rewind_need_l3, row.l3) << row.value;
    EXPECT_NE(log.find(row.says), std::string::npos) << row.value << "\n" << log;
  }
  // Unlike a mistyped value, "none" in any letter case gives no fallback: the ok flag and the mask
  // both end at zero, so even 0xFFF, with the twelve buttons down, does not count as held.
  for (const char* none : {"NONE", "none", "NoNe"}) {
    testing::internal::CaptureStderr();
    game_rewind_gesture_apply(none);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_rewind_gesture_ok, 0) << none;
    EXPECT_EQ(g_rewind_pad_mask, 0) << none;
    EXPECT_EQ(log, "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n");
    EXPECT_EQ(game_rewind_gesture_held(0xFFF), 0) << "a disabled gesture is never held";
  }
  // From the file, and held only with every bit of the mask.
  InFolder folder("[Controller]\nRewindGesture = L+R\n");
  testing::internal::CaptureStderr();
  game_rewind_gesture_configure();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_rewind_pad_mask, 0xC00);
  EXPECT_EQ(game_rewind_gesture_held(0xC00), 1);
  // 0x400 is L alone, half of the 0xC00 mask.
  EXPECT_EQ(game_rewind_gesture_held(0x400), 0);
}

TEST(StartupUnits, GamepadMapControlsLine) {
  int map[12];
  // 77 is no value the parser produces, so an entry that still holds it was not written.
  for (int& m : map) m = 77;
  // Thirteen names for twelve places: Guide must be dropped rather than written past the end of
  // map, and the count stops at 12.
  const char* thirteen = "DpadUp, dpaddown ,DPADLEFT,DpadRight,Back,Start,B,A,Y,X,Lb,Rb,Guide";
  EXPECT_EQ(game_pad_map_parse(thirteen, map), 12);
  // The results are SDL gamepad button numbers, listed by control in the order Up, Down, Left,
  // Right, Select, Start, A, B, X, Y, L, R. B comes before A in the text because the console's A
  // sits where SDL has its east button, number 1.
  const int want[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};
  for (int i = 0; i < 12; i++) EXPECT_EQ(map[i], want[i]) << i;

  for (int& m : map) m = 77;
  // Empty entries take no place and are not counted, so A (button 0) lands in map[0] and not in
  // map[2].
  EXPECT_EQ(game_pad_map_parse(" , \t,A", map), 1) << "two empty entries and A";
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[1], 77) << "the rest keeps its value";
  // None and the unknown name Turbo both become -100, yet each keeps its place, so the names after
  // them do not shift. The line ending after Guide must not become part of the name.
  EXPECT_EQ(game_pad_map_parse("Lt,Rt,None,Turbo,L3,R3,Guide\r\n", map), 7);
  const int more[7] = {-1, -2, -100, -100, 7, 8, 5};
  for (int i = 0; i < 7; i++) EXPECT_EQ(map[i], more[i]) << i;

  // Section and key match in any letter case, the line behind the semicolon is skipped, and the
  // first Controls line wins: entry 0 is Rb (10), not X (2).
  InFolder folder("[gamepadmap]\n; Controls = A\ncontrols = Rb,Lb\nControls = X\n");
  testing::internal::CaptureStderr();
  game_pad_map_load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[input] gamepad map: 2 binding(s) from config.ini\n");
  EXPECT_EQ(g_pad_map[0], 10);
  EXPECT_EQ(g_pad_map[1], 9);
  EXPECT_EQ(g_pad_map[2], 13) << "a short list leaves the built-in rest";
}

TEST(StartupUnits, GamepadMapMissingIsTheBuiltIn) {
  InFolder folder("[Video]\nVsync = 1\n");
  // Spoils one entry first, so the comparison below shows that a missing section puts the whole
  // table back and does not merely leave it alone.
  g_pad_map[0] = 3;
  testing::internal::CaptureStderr();
  game_pad_map_load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[input] gamepad map: config.ini has no [GamepadMap]; using built-in defaults\n");
  EXPECT_EQ(std::memcmp(g_pad_map, kGamePadMapDefault, sizeof g_pad_map), 0);
}

// The block sizes are the sample rate divided by 60, as in 32040 / 60 = 534. The pacing period is
// 1000 / refresh in milliseconds but not below the console's frame: 50 Hz gives 20 ms, while 144
// Hz would give 6.9 ms and is raised to 16.639. A rate outside the plausible range gives 0,
// meaning no period.
TEST(StartupUnits, FramesPerBlockAndPacingPeriod) {
  EXPECT_EQ(game_frames_per_block(32040), 534);
  EXPECT_EQ(game_frames_per_block(48000), 800);
  EXPECT_EQ(game_frames_per_block(44100), 735);
  EXPECT_NEAR(game_pace_period_for_refresh(144.0f), 16.639, 0.001) << "the console's frame is the floor";
  EXPECT_NEAR(game_pace_period_for_refresh(50.0f), 20.0, 1e-9);
  EXPECT_NEAR(game_pace_period_for_refresh(60.0f), 16.667, 0.001);
  for (float unknown : {0.0f, 20.0f, 400.0f, -60.0f}) EXPECT_EQ(game_pace_period_for_refresh(unknown), 0) << unknown;
}

// A clock that moves only when the code sleeps or the test says so.
struct FakeClock {
  // The time and the sleep log are static because GameClock is a table of plain function pointers,
  // which carry no object with them. Two FakeClocks alive at once would therefore share one time.
  static uint64_t ns;
  static std::vector<uint64_t> sleeps_ns;
  // Whole milliseconds, rounded down, while counter keeps the full nanoseconds; both views come
  // from the same ns and cannot drift apart.
  static uint64_t ticks() { return ns / 1000000; }
  // Both sleep functions record the request in nanoseconds and then advance the time by exactly
  // that much, so a test can check how long the code asked to sleep without waiting for it.
  static void delay(uint32_t ms) {
    sleeps_ns.push_back((uint64_t)ms * 1000000);
    ns += (uint64_t)ms * 1000000;
  }
  static uint64_t counter() { return ns; }
  static uint64_t frequency() { return 1000000000; }
  static void delay_precise(uint64_t n) {
    sleeps_ns.push_back(n);
    ns += n;
  }
  FakeClock() {
    ns = 1000000000;
    sleeps_ns.clear();
    // Static, so the table whose address is handed over stays valid after the constructor returns.
    static const GameClock kClock = {ticks, delay, counter, frequency, delay_precise};
    game_set_clock_for_tests(&kClock);
    // The pacing state is reset after the clock is swapped, here and in the destructor, because a
    // deadline taken from one clock means nothing on the other.
    game_pacing_reset();
  }
  ~FakeClock() {
    game_set_clock_for_tests(nullptr);
    game_pacing_reset();
  }
};
uint64_t FakeClock::ns = 0;
std::vector<uint64_t> FakeClock::sleeps_ns;

// Averaging over 600 frames hides a one-time offset at the start: 5 ms spread over 600 frames is
// about 0.008 ms, still within the 0.01 allowed, whereas an error repeated in each frame would
// show in full.
TEST(StartupUnits, LimiterKeepsTheConsolePeriod) {
  FakeClock clock;
  const uint64_t start = FakeClock::ns;
  for (int i = 0; i < 600; i++) {
    FakeClock::ns += 5000000;  // 5 ms of work a frame
    game_frame_limit();
  }
  const double per_frame = (double)(FakeClock::ns - start) / 1e6 / 600;
  EXPECT_NEAR(per_frame, GAME_FRAME_PERIOD_MS, 0.01);
  // A stall of 300 ms: no long sleep and no race of short frames to catch up.
  FakeClock::ns += 300000000;
  // Clears the 600 earlier sleeps so that the check below sees the stalled frame alone.
  FakeClock::sleeps_ns.clear();
  game_frame_limit();
  EXPECT_TRUE(FakeClock::sleeps_ns.empty()) << "the schedule starts again from now";
  // With 5 ms of work in a period of about 16.64 ms, some 11.64 ms remain to sleep. Frames
  // hurrying to make up the stall would have shorter sleeps or none.
  for (int i = 0; i < 10; i++) {
    FakeClock::sleeps_ns.clear();
    FakeClock::ns += 5000000;
    game_frame_limit();
    // An assertion rather than an expectation, because the lines below index element 0 and must
    // not run on an empty vector.
    ASSERT_EQ(FakeClock::sleeps_ns.size(), 1u) << i;
    EXPECT_GE(FakeClock::sleeps_ns[0], 11000000u) << i;
    EXPECT_LE(FakeClock::sleeps_ns[0], 12000000u) << i;
  }
}

TEST(StartupUnits, PacerSleepsToTheDisplayAndResetsWhenFarOff) {
  FakeClock clock;
  setenv("KESH_PACE", "", 1);
  // -1 stands for undecided: the next pacer call looks at KESH_PACE again. An empty value leaves
  // the pacer on, and "0" turns it off further down.
  g_pace_enabled = -1;
  g_pace_period_ms = game_pace_period_for_refresh(60.0f);
  uint64_t start = 0;
  // There are 121 calls, but the first one has no earlier deadline to keep to. Timing starts with
  // the second, which leaves exactly 120 full periods to divide by.
  for (int i = 0; i <= 120; i++) {
    if (i == 1) start = FakeClock::ns;  // from the first deadline on
    FakeClock::sleeps_ns.clear();
    FakeClock::ns += 3000000;
    game_pace_to_display();
    ASSERT_EQ(FakeClock::sleeps_ns.size(), 1u) << i;
  }
  // The wait wanted is 16.667 - 3.0 of work + 0.3 left from the previous early wake, or 13.967 ms.
  // The sleep is 0.3 shorter, 13.667 ms, so work and sleep together make one period and the early
  // wake does not add up over time.
  EXPECT_NEAR(g_last_pace_want_ms, 16.667 - 3.0 + 0.3, 0.05) << "it wakes 0.3 ms early and sleeps the rest next time";
  EXPECT_NEAR(g_last_pace_slept_ms, g_last_pace_want_ms - 0.3, 1e-6);
  EXPECT_NEAR((double)(FakeClock::ns - start) / 1e6 / 120, 16.667, 0.01);
  // Waits of 1.5 ms or less are not slept.
  FakeClock::sleeps_ns.clear();
  // The last wake was 0.3 ms early, so after 16 ms of work 16.967 - 16 = 0.967 ms remain, below
  // the 1.5 ms limit.
  FakeClock::ns += 16000000;
  game_pace_to_display();
  EXPECT_TRUE(FakeClock::sleeps_ns.empty());
  EXPECT_EQ(g_last_pace_slept_ms, 0);
  // A deadline more than 100 ms off starts again from now.
  FakeClock::ns += 200000000;
  game_pace_to_display();
  EXPECT_EQ(g_last_limit_ms, 0);
  // KESH_PACE=0 switches the pacer off.
  setenv("KESH_PACE", "0", 1);
  g_pace_enabled = -1;
  FakeClock::sleeps_ns.clear();
  // A value the pacer would not leave behind when it runs: finding -1 afterwards shows that the
  // disabled pacer returned without touching its measurements.
  g_last_limit_ms = -1;
  game_pace_to_display();
  EXPECT_TRUE(FakeClock::sleeps_ns.empty());
  EXPECT_EQ(g_last_limit_ms, -1);
  unsetenv("KESH_PACE");
  // Leaves the pacer undecided and without a period, since these globals outlive the test.
  g_pace_enabled = -1;
  g_pace_period_ms = 0;
}

// A script entry is a frame, a colon and a hexadecimal mask. The last entry whose frame has been
// reached sets the whole mask and replaces the one before it: "10:1,20:0" presses B for frames 10
// to 19.
TEST(StartupUnits, InputScriptAndTurboFrames) {
  const char* script = "10:1,20:0";
  EXPECT_EQ(game_input_script_mask(script, 0), 0);
  EXPECT_EQ(game_input_script_mask(script, 9), 0);
  EXPECT_EQ(game_input_script_mask(script, 10), 1) << "B from frame 10";
  EXPECT_EQ(game_input_script_mask(script, 19), 1);
  EXPECT_EQ(game_input_script_mask(script, 20), 0) << "released from frame 20";
  EXPECT_EQ(game_input_script_mask("120:8", 500), 8) << "Start held";
  // The later "7:8" is not reached although frame 9 is past it, so the mask from frame 5 stays.
  EXPECT_EQ(game_input_script_mask("5:100,bad,7:8", 9), 0x100) << "reading stops at an entry without a colon";
  EXPECT_EQ(game_input_script_mask("1:FFFFF", 2), 0xFFF) << "pad 1's twelve buttons only";
  EXPECT_EQ(game_input_script_mask("", 2), 0);

  // A missing or empty value means the default of 6; a number is kept within 1 to 30, so 50
  // becomes 30 and both 0 and -4 become 1.
  EXPECT_EQ(game_turbo_frames_from(nullptr), 6);
  EXPECT_EQ(game_turbo_frames_from(""), 6);
  EXPECT_EQ(game_turbo_frames_from("0"), 1);
  EXPECT_EQ(game_turbo_frames_from("1"), 1);
  EXPECT_EQ(game_turbo_frames_from("12"), 12);
  EXPECT_EQ(game_turbo_frames_from("50"), 30);
  EXPECT_EQ(game_turbo_frames_from("-4"), 1);
  // The off words are matched by exact spelling: "false" and "FALSE" switch turbo off, but "False"
  // is like any other text and switches it on.
  for (const char* off : {"", "0", "false", "FALSE", "off", "OFF"}) EXPECT_EQ(game_turbo_env_on(off), 0) << off;
  for (const char* on : {"1", "yes", "on", "False"}) EXPECT_EQ(game_turbo_env_on(on), 1) << on;
  EXPECT_EQ(game_turbo_env_on(nullptr), 0);
}

TEST(StartupUnits, F7AndF8OnlyWhileUnbound) {
  // The second argument says whether the save-state menu has a key, the third whether rewind has
  // one. Each fallback looks at its own command alone, so F7 still opens the menu when only rewind
  // is bound.
  EXPECT_EQ(game_unbound_fallback(SDLK_F7, 0, 1), kCmdSaveStateMenu);
  EXPECT_EQ(game_unbound_fallback(SDLK_F7, 1, 0), 0);
  EXPECT_EQ(game_unbound_fallback(SDLK_F8, 1, 0), kCmdRewind);
  EXPECT_EQ(game_unbound_fallback(SDLK_F8, 0, 1), 0);
  EXPECT_EQ(game_unbound_fallback(SDLK_F9, 0, 0), 0);
  {
    // The built-in keys: SaveStateMenu on F11 and Rewind on F12.
    InFolder folder("[General]\n");
    testing::internal::CaptureStderr();
    ParseConfigFile("config.ini");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(game_key_bound_to(kCmdSaveStateMenu), 1);
    EXPECT_EQ(game_key_fallback(SDLK_F7), 0);
    EXPECT_EQ(game_key_fallback(SDLK_F8), 0);
    EXPECT_EQ(game_turbo_scancode(), SDL_SCANCODE_TAB);
  }
  {
    // None removes the built-in key as well, which is the state in which F7 and F8 take over.
    InFolder folder("[KeyMap]\nSaveStateMenu = None\nRewind = None\nTurbo = t\n");
    testing::internal::CaptureStderr();
    ParseConfigFile("config.ini");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(game_key_bound_to(kCmdSaveStateMenu), 0);
    EXPECT_EQ(game_key_fallback(SDLK_F7), kCmdSaveStateMenu);
    EXPECT_EQ(game_key_fallback(SDLK_F8), kCmdRewind);
    EXPECT_EQ(game_turbo_scancode(), SDL_SCANCODE_T);
  }
  {
    InFolder folder("[KeyMap]\nSaveStateMenu = m\nRewind = None\n");
    testing::internal::CaptureStderr();
    ParseConfigFile("config.ini");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(game_key_fallback(SDLK_F7), 0) << "any key bound to the menu takes F7's fallback away";
    EXPECT_EQ(game_key_fallback(SDLK_F8), kCmdRewind);
  }
  ParseConfigFile("/nonexistent/config.ini");  // back to the built-in tables
}

// A command moved to any key, in any form, has left its F7 or F8 fallback.
TEST(StartupUnits, AnyKeyOfAnyFormKeepsTheF7AndF8FallbacksAway) {
  // One key serves one command, so the menu and rewind get different keys.
  const struct {
    const char* menu;
    const char* rewind;
  } rows[] = {{"Home", "End"},           {"PageUp", "PageDown"}, {"Keypad 5", "Keypad 6"},
              {"Insert", "Delete"},      {"Ctrl+m", "Ctrl+r"},    {"Shift+F5", "Shift+F6"},
              {"Alt+Home", "Alt+End"},   {"Ctrl+Shift+Right", "Ctrl+Shift+Left"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.menu);
    InFolder folder(std::string("[KeyMap]\nSaveStateMenu = ") + row.menu + "\nRewind = " + row.rewind + "\n");
    testing::internal::CaptureStderr();
    ParseConfigFile("config.ini");
    const std::string log = testing::internal::GetCapturedStderr();
    // Checked before the bindings, so that a key name the parser does not know shows up as such
    // and not as a wrong fallback.
    EXPECT_EQ(log.find("Unknown key"), std::string::npos) << log;
    EXPECT_EQ(game_key_bound_to(kCmdSaveStateMenu), 1) << log;
    EXPECT_EQ(game_key_bound_to(kCmdRewind), 1) << log;
    EXPECT_EQ(game_key_fallback(SDLK_F7), 0) << "F7 opens no menu once the menu has a key";
    EXPECT_EQ(game_key_fallback(SDLK_F8), 0) << "F8 opens no rewind once rewind has a key";
  }
  // The key tables are global and outlive the temporary folder, so the test rebuilds them before
  // it ends.
  ParseConfigFile("/nonexistent/config.ini");
}

// Turbo is held on the keys bound to it, modifiers and all; Tab only while
// nothing is bound to it.
TEST(StartupUnits, TurboIsTheKeyBoundToIt) {
  // One keyboard state to try against a binding: the keys down, the modifier flags passed beside
  // them, and whether turbo should be held.
  struct Held {
    std::vector<SDL_Scancode> keys;
    SDL_Keymod mods;
    int turbo;
  };
  // Each binding is tried with states that must match and, in most rows, states that must not.
  // Ctrl+T needs a Ctrl flag but accepts either side, and an extra Shift does not spoil it. In
  // "Shift+F3, PageDown" the comma separates two bindings, either of which is enough. Keypad 0 and
  // the 0 of the number row are different keys.
  const struct {
    const char* binding;
    std::vector<Held> held;
  } rows[] = {
      {"Turbo = Home",
       {{{SDL_SCANCODE_HOME}, SDL_KMOD_NONE, 1}, {{SDL_SCANCODE_TAB}, SDL_KMOD_NONE, 0}, {{}, SDL_KMOD_NONE, 0}}},
      {"Turbo = Numlock", {{{SDL_SCANCODE_NUMLOCKCLEAR}, SDL_KMOD_NONE, 1}, {{SDL_SCANCODE_TAB}, SDL_KMOD_NONE, 0}}},
      {"Turbo = Keypad 0", {{{SDL_SCANCODE_KP_0}, SDL_KMOD_NONE, 1}, {{SDL_SCANCODE_0}, SDL_KMOD_NONE, 0}}},
      {"Turbo = Ctrl+T",
       {{{SDL_SCANCODE_T}, SDL_KMOD_NONE, 0},
        {{SDL_SCANCODE_T, SDL_SCANCODE_LCTRL}, SDL_KMOD_LCTRL, 1},
        {{SDL_SCANCODE_T, SDL_SCANCODE_RCTRL}, (SDL_Keymod)(SDL_KMOD_RCTRL | SDL_KMOD_LSHIFT), 1},
        {{SDL_SCANCODE_TAB}, SDL_KMOD_LCTRL, 0}}},
      {"Turbo = Shift+F3, PageDown",
       {{{SDL_SCANCODE_F3}, SDL_KMOD_NONE, 0},
        {{SDL_SCANCODE_F3}, SDL_KMOD_RSHIFT, 1},
        {{SDL_SCANCODE_PAGEDOWN}, SDL_KMOD_NONE, 1}}},
      {"Turbo = None", {{{SDL_SCANCODE_TAB}, SDL_KMOD_NONE, 1}, {{SDL_SCANCODE_HOME}, SDL_KMOD_NONE, 0}}},
      {"Pause = p", {{{SDL_SCANCODE_TAB}, SDL_KMOD_NONE, 1}}},  // the built-in Tab
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.binding);
    InFolder folder(std::string("[KeyMap]\n") + row.binding + "\n");
    testing::internal::CaptureStderr();
    ParseConfigFile("config.ini");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Unknown key"), std::string::npos) << log;
    for (const Held& h : row.held) {
      // A full-size array indexed by scancode, the form in which SDL reports the keyboard. It is
      // declared inside the loop so that no key stays down from the state before.
      bool state[SDL_SCANCODE_COUNT] = {};
      std::string names;
      for (SDL_Scancode sc : h.keys) {
        // The names gathered here serve the failure message; the call below sees only the array
        // and the flags.
        state[sc] = true;
        names += std::string(SDL_GetScancodeName(sc)) + " ";
      }
      EXPECT_EQ(game_turbo_held(state, (uint16_t)h.mods), h.turbo) << names << "mods " << h.mods;
    }
  }
  ParseConfigFile("/nonexistent/config.ini");
}

// The answers follow the key table when it is read again, as after the
// launcher opened from the game hands back: no stale key from the start.
TEST(StartupUnits, KeyAnswersFollowAReloadedKeyMap) {
  InFolder folder("[KeyMap]\nTurbo = Home\nSaveStateMenu = F5\n");
  testing::internal::CaptureStderr();
  ParseConfigFile("config.ini");
  bool state[SDL_SCANCODE_COUNT] = {};
  state[SDL_SCANCODE_HOME] = true;
  // Asked before the reload on purpose: an answer remembered from the first table would then be
  // wrong in the checks that follow.
  EXPECT_EQ(game_turbo_held(state, 0), 1);
  EXPECT_EQ(game_key_fallback(SDLK_F7), 0);
  const std::string config = "[KeyMap]\nTurbo = End\nSaveStateMenu = None\n";
  // Overwrites the same file in place, since game_input_reload is given no path and has to find
  // the config again by itself.
  vtest::write_file(folder.file("config.ini"), config.data(), config.size());
  game_input_reload();
  testing::internal::GetCapturedStderr();
  // The array still has Home down and nothing else, so a turbo answer of 1 could only come from
  // the old table.
  EXPECT_EQ(game_turbo_held(state, 0), 0) << "Home is no turbo key any more";
  state[SDL_SCANCODE_END] = true;
  EXPECT_EQ(game_turbo_held(state, 0), 1);
  EXPECT_EQ(game_key_fallback(SDLK_F7), kCmdSaveStateMenu) << "the menu lost its key: F7 again";
  // With the menu gone from F5, that key answers with its built-in load command again.
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F5, 0), kCmdLoad + 4);
  ParseConfigFile("/nonexistent/config.ini");
}

// What the launcher's hotkey card shows for this game is what the game binds,
// and a key the card writes into [KeyMap] is the key the game then answers.
TEST(StartupUnits, TheLauncherCardAndTheGameShareOneKeyTable) {
  // These two calls change the default key tables, which are global; the restore call at the end
  // of the test undoes them.
  ConfigUseStateMenuDefaults();
  ConfigUseInGameLauncherDefaults();
  const LauncherSystemProfile* snes = launcher_profile_by_tag("snes");
  ASSERT_NE(snes, nullptr);
  // The shift binds tighter than the |, so this adds bit 16 to the profile's mask. Bit i of the
  // result stands for row i of the hotkey arrays.
  const uint32_t shown = snes->hotkey_mask | 1u << 16;  // the game offers Open launcher
  std::map<std::string, int> command_of;
  for (const KeyNameId& row : kKeyNameId) command_of[row.name] = row.id;
  int checked = 0;
  for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
    if (!(shown & 1u << i)) continue;
    SCOPED_TRACE(kHotkeyKey[i]);
    // Must stop the test here: command_of[...] below would insert a missing name with command 0
    // and compare a label for the wrong command.
    ASSERT_TRUE(command_of.count(kHotkeyKey[i])) << "the card shows a key the game has no command for";
    char label[64];
    KeyCodeLabel(KeyDefaultCode(command_of[kHotkeyKey[i]]), label, sizeof label);
    EXPECT_STREQ(label, kHotkeyDefaultLabels[i]);
    checked++;
  }
  // Guards against a pass without any checks: with an empty mask the loop would skip each row and
  // report nothing.
  EXPECT_GE(checked, 14);

  // Values as the card writes them after a capture: modifiers, then SDL's name.
  const struct {
    const char* key;
    const char* value;
    SDL_Keycode sdl;
    uint16_t mods;
    int command;
  } rebinds[] = {
      {"SaveStateMenu", "F5", SDLK_F5, 0, kCmdSaveStateMenu},
      {"Rewind", "Keypad 7", SDLK_KP_7, 0, kCmdRewind},
      {"Pause", "Ctrl+K", SDLK_K, SDL_KMOD_LCTRL, kCmdPause},
      {"VolumeUp", "Shift+F6", SDLK_F6, SDL_KMOD_RSHIFT, kCmdVolumeUp},
      {"OpenLauncher", "Ctrl+Alt+O", SDLK_O, SDL_KMOD_LCTRL | SDL_KMOD_LALT, kCmdOpenLauncher},
  };
  // The five bindings go into one file, so they must also work beside each other and not just one
  // at a time.
  std::string config = "[KeyMap]\n";
  for (const auto& r : rebinds) config += std::string(r.key) + " = " + r.value + "\n";
  {
    InFolder folder(config);
    testing::internal::CaptureStderr();
    ParseConfigFile("config.ini");
    const std::string log = testing::internal::GetCapturedStderr();
    for (const auto& r : rebinds) EXPECT_EQ(FindCmdForSdlKey(r.sdl, r.mods), r.command) << r.value << "\n" << log;
    EXPECT_EQ(FindCmdForSdlKey(SDLK_F7, 0), 0) << "the menu left F7";
  }
  // The defaults have to be restored before the parse, because the parse rebuilds the bindings
  // from whatever defaults are in place.
  ConfigRestoreBuiltInKeyDefaults();
  ParseConfigFile("/nonexistent/config.ini");
}

// The hotkeys' arithmetic: volume steps of 10 kept within 0-100, window sizes
// in whole multiples of the picture's 224 rows, and screenshot names that never
// overwrite an earlier one.
TEST(StartupUnits, VolumeStepsWindowScalesAndScreenshotNames) {
  const int before = g_game_volume;
  const struct {
    int start, direction, after;
  } volume[] = {{100, 1, 100}, {100, -1, 90}, {5, -1, 0}, {0, -1, 0}, {95, 1, 100}, {40, 1, 50}};
  for (const auto& r : volume) {
    g_game_volume = r.start;
    game_volume_step(r.direction);
    EXPECT_EQ(g_game_volume, r.after) << r.start << " " << r.direction;
  }
  g_game_volume = before;

  // The height is turned into a scale, the step is added, and the result is kept within 1 to 8:
  // 672 / 224 = 3, plus 1 is 4. 780 is about 3.5 pictures high and counts as 3, so a step down
  // gives 2. 100 rows still give 1, and 1792, already at 8, stays there.
  const struct {
    int height, step, scale;
  } scales[] = {{672, 1, 4}, {672, -1, 2}, {224, -1, 1}, {100, 0, 1}, {1792, 1, 8}, {700, 1, 4}, {780, -1, 2}};
  for (const auto& r : scales)
    EXPECT_EQ(game_window_scale_for(r.height, r.step), r.scale) << r.height << " " << r.step;

  InFolder folder;
  ASSERT_EQ(mkdir("screenshots", 0755), 0);
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0, so 126 and 11 are December 2026, the
  // 202612 in the expected name.
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 17;
  t.tm_hour = 9;
  t.tm_min = 58;
  t.tm_sec = 57;
  // -1 lets mktime work out daylight saving for that date. It reads the fields as local time, so
  // the expected name does not depend on the machine's time zone.
  t.tm_isdst = -1;
  const int64_t when = (int64_t)mktime(&t);
  char name[96];
  ASSERT_EQ(game_screenshot_name(name, sizeof name, when), 1);
  EXPECT_STREQ(name, "screenshots/vantaris_20261217_095857.png");
  // Creates the file so that its name is taken; the second call with the same time must notice
  // this and add _2.
  vtest::write_file(name, "x", 1);
  ASSERT_EQ(game_screenshot_name(name, sizeof name, when), 1);
  EXPECT_STREQ(name, "screenshots/vantaris_20261217_095857_2.png") << "the same second twice";
  EXPECT_EQ(game_screenshot_name(name, 20, when), 0) << "a name that does not fit is none";
}

// Feeds the slot code with joysticks that exist only inside SDL, so the tests need no hardware.
// SDL is started and stopped around each test, which keeps device ids and open pads from passing
// between them.
class StartupUnitsPads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before SDL_Init, which is when the joystick drivers are chosen.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    // The map is a global that other tests rewrite, so each pad test starts from the built-in one.
    memcpy(g_pad_map, kGamePadMapDefault, sizeof g_pad_map);
  }
  void TearDown() override {
    // The open gamepads are closed first, then their devices detached, and SDL_Quit comes last
    // because both steps still need SDL running.
    game_close_pads();
    for (SDL_JoystickID id : ids_) SDL_DetachVirtualJoystick(id);
    SDL_Quit();
  }
  SDL_JoystickID attach(const char* name) {
    SDL_VirtualJoystickDesc d;
    // Clears the description and fills in its version field, which SDL checks when the joystick is
    // attached; the fields are set after it for that reason.
    SDL_INIT_INTERFACE(&d);
    d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    d.naxes = SDL_GAMEPAD_AXIS_COUNT;
    d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    // One bit for each button SDL defines, and below for each axis, so that the virtual pad offers
    // the full set of gamepad controls.
    d.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    d.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
    d.name = name;
    SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
    EXPECT_NE(id, 0u) << SDL_GetError();
    ids_.push_back(id);
    return id;
  }
  void detach(SDL_JoystickID id) {
    SDL_DetachVirtualJoystick(id);
    // Forgets the id as well, so TearDown does not detach the same device a second time.
    std::erase(ids_, id);
  }
  static std::string walk() {
    testing::internal::CaptureStderr();
    game_open_pads();
    return testing::internal::GetCapturedStderr();
  }
  // SDL uses 0 as the invalid joystick id, so 0 can stand for an empty slot here.
  static SDL_JoystickID slot(int i) { return g_game_pads[i] ? SDL_GetGamepadID(g_game_pads[i]) : 0; }
  std::vector<SDL_JoystickID> ids_;
};

TEST_F(StartupUnitsPads, WalkFillsBothSlotsInOrder) {
  EXPECT_EQ(walk(), "[input] no gamepads detected\n");
  const SDL_JoystickID a = attach("Pad A");
  EXPECT_EQ(walk(), "[input] gamepad 0: Pad A\n");
  EXPECT_EQ(slot(0), a);
  // A second pad plugged in beside the first becomes player 2 at once.
  const SDL_JoystickID b = attach("Pad B");
  EXPECT_EQ(walk(), "[input] gamepad 1: Pad B\n");
  EXPECT_EQ(slot(1), b);
  const SDL_JoystickID c = attach("Pad C");
  // Silence is the expected result with both slots full: neither a message nor a change to the
  // pads already in place.
  EXPECT_EQ(walk(), "") << "no third slot";
  EXPECT_EQ(slot(0), a);
  EXPECT_EQ(slot(1), b);
  // Removal closes both slots and walks again: B and C now.
  detach(a);
  game_close_pads();
  EXPECT_EQ(walk(), "[input] gamepad 0: Pad B\n[input] gamepad 1: Pad C\n");
  EXPECT_EQ(slot(0), b);
  EXPECT_EQ(slot(1), c);
  // Player numbers outside the two slots read as no buttons, on either side of the range.
  EXPECT_EQ(read_gamepad(2), 0);
  EXPECT_EQ(read_gamepad(-1), 0);
}

TEST_F(StartupUnitsPads, ReadThroughTheMap) {
  const SDL_JoystickID id = attach("Pad");
  walk();
  SDL_Joystick* j = SDL_GetJoystickFromID(id);
  ASSERT_NE(j, nullptr);
  // Virtual button and axis changes take effect at SDL's next joystick update, so each read
  // updates first.
  auto read = [&] {
    SDL_UpdateJoysticks();
    return read_gamepad(0);
  };
  EXPECT_EQ(read(), 0);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_EAST, true);
  // The position in the map and the bit in the result are separate orders: A is entry 6 of the map
  // but bit 8 of the mask.
  EXPECT_EQ(read(), 0x100) << "east is A";
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_EAST, false);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_BACK, true);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
  EXPECT_EQ(read(), 0x804) << "Back is Select, the right shoulder R";
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_BACK, false);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, false);
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTX, -20000);
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTY, 20000);
  EXPECT_EQ(read(), 0x040 | 0x020) << "the left stick: Left and Down";
  // The stick is still off centre, but 11000 is too little to count where 20000 was enough, so
  // Left must be released again.
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTX, -11000);
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTY, 0);
  EXPECT_EQ(read(), 0) << "inside the dead zone";
  g_pad_map[10] = kGamePadLeftTrigger;   // L on the left trigger
  g_pad_map[11] = kGamePadRightTrigger;  // R on the right trigger
  g_pad_map[6] = kGamePadNone;           // A on nothing
  // East was A a moment ago. Pressing it now must add nothing, which the exact 0x400 below
  // confirms.
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_EAST, true);
  // A trigger's raw axis -32768..32767 reads as 0..32767 through the gamepad.
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768 + 2 * 9000);
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768 + 2 * 7000);
  // Half of each raw offset remains: the left trigger reads about 9000 and counts as L, the right
  // about 7000 and does not count as R.
  EXPECT_EQ(read(), 0x400) << "triggers count above 8,000";
  // The rewind gesture with a stick button.
  testing::internal::CaptureStderr();
  game_rewind_gesture_apply("Select+R3");
  testing::internal::GetCapturedStderr();
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_BACK, true);
  EXPECT_EQ(game_rewind_gesture_held(read()), 0);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_RIGHT_STICK, true);
  // R3 has no bit in the mask passed in, so the gesture check has to read the stick button from
  // the pad itself. The left trigger is still down, which shows that extra buttons do not break
  // the gesture.
  EXPECT_EQ(game_rewind_gesture_held(read()), 1);
}

// Follows snprintf's rule: writes at most cap bytes with the terminator but returns the full
// length, from which the caller can tell that the set did not fit.
int fixed_set(char* out, uint32_t cap) {
  static const char kSet[] = "kesh.enhancement.widescreen@1.0.0/widescreen margin=43\nkesh.localization@2.1.0/english\n";
  snprintf(out, cap, "%s", kSet);
  return (int)strlen(kSet);
}
// Adds lines until the set has at least 2100 bytes, more than the 2048-byte buffer can hold
// whatever the translation line adds.
int huge_set(char* out, uint32_t cap) {
  std::string s;
  while (s.size() < 2100) s += "some.pkg@1.0.0/feature opt=" + std::to_string(s.size()) + "\n";
  snprintf(out, cap, "%s", s.c_str());
  return (int)s.size();
}

// Takes the text after the first from up to the next to. A missing marker on either side gives an
// empty string, so a changed message fails the comparison instead of matching by chance.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  size_t a = text.find(from);
  if (a == std::string::npos) return "";
  a += from.size();
  size_t b = text.find(to, a);
  return b == std::string::npos ? "" : text.substr(a, b - a);
}

// Whether the last netplay_start_log started a match.
bool s_match_started = false;

// The messages of a netplay session start with the mod set `set` makes. The
// match binds a loopback port of the system's choosing and ends at once.
std::string netplay_start_log(int (*set)(char*, uint32_t)) {
  setenv("SNES_NETPLAY", "1", 1);
  setenv("SNES_NET_BIND", "127.0.0.1:0", 1);
  game_set_effective_mod_set_for_tests(set);
  g_netplay_pending = 0;
  testing::internal::CaptureStderr();
  game_netplay_session_start();
  // Has to be read before the shutdown, after which no match is active any more.
  s_match_started = snes_netplay_active() != 0;
  snes_netplay_shutdown();
  g_netplay_active_session = 0;
  const std::string log = testing::internal::GetCapturedStderr();
  game_set_effective_mod_set_for_tests(nullptr);
  unsetenv("SNES_NET_BIND");
  unsetenv("SNES_NETPLAY");
  return log;
}

TEST(StartupUnits, NetplayIdentityMatchesAnIndependentFnv1a) {
  const std::string log = netplay_start_log(fixed_set);
  // The log is cut at fixed phrases: the build fingerprint, the set's fingerprint, and then the
  // published text, which runs up to the first snes_netplay message.
  const std::string build_fp = between(log, "game: build f2d774e05fbf (fp=", ")\n");
  const std::string set_fp = between(log, "game: mod set (fp=", "):\n");
  const std::string text = between(log, "):\n", "snes_netplay: ");
  // The game adds the last line itself; fixed_set returned only the first two.
  EXPECT_EQ(text, "kesh.enhancement.widescreen@1.0.0/widescreen margin=43\nkesh.localization@2.1.0/english\nxlate=off\n");
  std::string out;
  // The published text goes to Python as an argument, so the hash is computed over exactly the
  // bytes the log shows, including the final newline.
  ASSERT_EQ(vtest::run_python(R"PY(
import sys
def fnv(b):
    h = 0x811C9DC5
    for c in b:
        h = ((h ^ c) * 0x01000193) & 0xFFFFFFFF
    return h
print('%08x %08x' % (fnv(b'f2d774e05fbf'), fnv(sys.argv[1].encode())))
)PY",
                              {text}, &out),
            0);
  EXPECT_EQ(out, build_fp + " " + set_fp + "\n") << log;
  char hex[9];
  snprintf(hex, sizeof hex, "%08x", game_build_fingerprint());
  // The fingerprint in the log must also be the one the function returns, written as eight
  // hexadecimal digits.
  EXPECT_EQ(build_fp, hex);
  // With the identity published the match starts.
  EXPECT_TRUE(s_match_started) << log;
  EXPECT_NE(log.find("snes_netplay: started transport=lan "), std::string::npos) << log;
  EXPECT_EQ(log.find("continuing offline"), std::string::npos) << log;
  EXPECT_EQ(g_netplay_pending, 0);
  EXPECT_EQ(g_netplay_from_lobby, 0);
  EXPECT_EQ(g_netplay_cfg.enabled, 1);
  EXPECT_STREQ(g_netplay_cfg.bind, "127.0.0.1:0");
}

TEST(StartupUnits, OversizedModSetStartsNoSession) {
  const std::string log = netplay_start_log(huge_set);
  // The escaped bytes are the UTF-8 form of the dash in the message.
  EXPECT_NE(log.find("bytes, larger than the 2048-byte buffer \xE2\x80\x94 identity not published\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\xE2\x80\x94 continuing offline\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("game: build"), std::string::npos) << "no identity, no session";
  EXPECT_EQ(log.find("snes_netplay_start"), std::string::npos) << log;
  EXPECT_EQ(g_netplay_pending, 0);
  EXPECT_FALSE(s_match_started);
}

// A set of exactly s_set_bytes bytes, in lines of one package each.
size_t s_set_bytes = 0;
int sized_set(char* out, uint32_t cap) {
  std::string s;
  while (s.size() < s_set_bytes) {
    std::string line = "pkg" + std::to_string(s.size()) + "@1.0.0/feature\n";
    // The last line is cut to what remains: one byte is kept for the newline and the rest filled
    // with x. The loop condition guarantees at least one byte here, so the subtraction cannot wrap
    // around.
    if (s.size() + line.size() > s_set_bytes) line = std::string(s_set_bytes - s.size() - 1, 'x') + "\n";
    s += line;
  }
  snprintf(out, cap, "%s", s.c_str());
  return (int)s.size();
}

// The translation line is part of the identity whatever the set's size: a set
// that leaves no room for it plays offline rather than without it.
TEST(StartupUnits, TheTranslationLineNeverLeavesTheIdentity) {
  const struct {
    size_t bytes;
    bool published;
  } rows[] = {{2000, true}, {2037, true}, {2038, false}, {2047, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    s_set_bytes = row.bytes;
    const std::string log = netplay_start_log(sized_set);
    if (row.published) {
      const std::string text = between(log, "):\n", "snes_netplay: ");
      EXPECT_EQ(text.size(), row.bytes + strlen("xlate=off\n")) << log;
      EXPECT_EQ(text.substr(text.size() - 10), "xlate=off\n");
      EXPECT_TRUE(s_match_started);
    } else {
      EXPECT_FALSE(s_match_started);
      // The size reported includes the ten bytes of the translation line, not just the mod set.
      EXPECT_NE(log.find("game: mod set is " + std::to_string(row.bytes + 10) +
                         " bytes, larger than the 2048-byte buffer \xE2\x80\x94 identity not published\n"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("game: build"), std::string::npos) << "no identity, no session";
    }
  }
}

// Without SNES_NETPLAY the start call must do nothing at all, not even print.
TEST(StartupUnits, NoNetplayWithoutTheSwitch) {
  unsetenv("SNES_NETPLAY");
  g_netplay_pending = 0;
  testing::internal::CaptureStderr();
  game_netplay_session_start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_netplay_pending, 0);
}

TEST(StartupUnits, BuildIdentityDecodes) {
  // Given in capitals, the checksum must still decode to the same number, and the hash text must
  // come back in lower case. The 64 digits make 32 bytes, from A0 at index 0 to 7E at index 31.
  const CorvaneBuildIdentity upper = {"FDF64D22", "A03890A27C89E28F1A57E1D39065E8830D2221A6764F5F7DA8E356C0632C0B7E", "x.sfc"};
  corvane_set_build_identity(&upper);
  uint32_t crc = 0;
  ASSERT_EQ(corvane_identity_crc32(&crc), 1);
  EXPECT_EQ(crc, 0xFDF64D22u);
  EXPECT_STREQ(corvane_identity_sha256_hex(), "a03890a27c89e28f1a57e1d39065e8830d2221a6764f5f7da8e356c0632c0b7e")
      << "the mod runtime takes lower case only";
  uint8_t sha[32];
  ASSERT_EQ(corvane_identity_sha256(sha), 1);
  EXPECT_EQ(sha[0], 0xA0);
  EXPECT_EQ(sha[31], 0x7E);
  // The three cases are empty text, text that is too short (seven digits, and a single byte of
  // hash), and text with characters that are not hexadecimal. They follow a valid identity, so its
  // values must not show through: the calls report 0 and the text is empty.
  for (const CorvaneBuildIdentity& bad : {CorvaneBuildIdentity{"", "", "x"}, CorvaneBuildIdentity{"fdf64d2", "a0", "x"},
                                          CorvaneBuildIdentity{"fdf64d2g", "zz", "x"}}) {
    corvane_set_build_identity(&bad);
    EXPECT_EQ(corvane_identity_crc32(&crc), 0);
    EXPECT_EQ(corvane_identity_sha256(sha), 0);
    EXPECT_STREQ(corvane_identity_sha256_hex(), "");
  }
  corvane_set_build_identity(nullptr);
}

}  // namespace
