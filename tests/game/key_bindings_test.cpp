// Key and gamepad bindings through config.ini, with keys named by SDL's own
// key-name table: defaults, slot takeover, the row rules, modifiers at lookup,
// gamepad chains, reloads with config.local.ini and the table limits.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_keycode.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "tests/game/config_fixture.h"

namespace {

class KeyBindings : public cfgtest::ConfigDir {};

SDL_Keycode key(const char* name) {
  SDL_Keycode k = SDL_GetKeyFromName(name);
  EXPECT_NE(k, SDLK_UNKNOWN) << name;
  return k;
}

// What a key triggers with the given modifier state.
uint16_t cmd(const char* name, SDL_Keymod mods = SDL_KMOD_NONE) { return FindCmdForSdlKey(key(name), mods); }

struct Row {
  const char* name;
  const char* keymap;  // body of [KeyMap]
  std::string expected_stderr;
  std::function<void()> check;
};

std::vector<Row> keymap_rows() {
  return {
      {"defaults with no [KeyMap]", "", "",
       [] {
         EXPECT_EQ(cmd("F7"), kCmdLoad + 6);
         EXPECT_EQ(cmd("F11"), kCmdSaveStateMenu);
         EXPECT_EQ(cmd("F12"), kCmdRewind);
         EXPECT_EQ(cmd("F1"), kCmdLoad);
         EXPECT_EQ(cmd("F1", SDL_KMOD_LSHIFT), kCmdSave);
         EXPECT_EQ(cmd("F1", SDL_KMOD_RSHIFT), kCmdSave);
         EXPECT_EQ(cmd("F10", SDL_KMOD_RSHIFT), kCmdSave + 9);
         EXPECT_EQ(cmd("Return", SDL_KMOD_LALT), kCmdFullscreen);
         EXPECT_EQ(cmd("Return"), kCmdControls + 5);
         EXPECT_EQ(cmd("R", SDL_KMOD_RCTRL), kCmdReset);
         EXPECT_EQ(cmd("r"), kCmdToggleRenderer);
         EXPECT_EQ(cmd("p", SDL_KMOD_LSHIFT), kCmdPause);
         EXPECT_EQ(cmd("p"), kCmdPauseDimmed);
         EXPECT_EQ(cmd("Tab"), kCmdTurbo);
         EXPECT_EQ(cmd("f"), kCmdDisplayPerf);
         EXPECT_EQ(cmd("w", SDL_KMOD_RALT), kCmdToggleWidescreen);
         EXPECT_EQ(cmd("Keypad +"), kCmdVolumeUp);
         EXPECT_EQ(cmd("Keypad -"), kCmdVolumeDown);
         EXPECT_EQ(cmd("Right Shift"), kCmdControls + 4);
         EXPECT_EQ(cmd("x"), kCmdControls + 6);
         EXPECT_EQ(cmd("v"), kCmdControls + 11);
         EXPECT_EQ(cmd("F11", SDL_KMOD_LSHIFT), 0);
         EXPECT_EQ(cmd("l", SDL_KMOD_LCTRL), 0);  // OpenLauncher has no key unless asked for
       }},
      {"Caps Lock, Num Lock and GUI keys do not change the lookup", "", "",
       [] {
         EXPECT_EQ(cmd("F1", (SDL_Keymod)(SDL_KMOD_CAPS | SDL_KMOD_NUM | SDL_KMOD_LGUI | SDL_KMOD_RGUI)), kCmdLoad);
         EXPECT_EQ(cmd("F1", (SDL_Keymod)(SDL_KMOD_CAPS | SDL_KMOD_LSHIFT)), kCmdSave);
       }},
      {"a Load row binding F11 loses it to SaveStateMenu's default",
       "Load = F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11", "",
       [] {
         EXPECT_EQ(cmd("F11"), kCmdSaveStateMenu);
         EXPECT_EQ(cmd("F10"), kCmdLoad + 9);
       }},
      {"SaveStateMenu on F1 drops the slot default silently", "SaveStateMenu = F1", "",
       [] {
         EXPECT_EQ(cmd("F1"), kCmdSaveStateMenu);
         EXPECT_EQ(cmd("F2"), kCmdLoad + 1);
         EXPECT_EQ(cmd("F11"), 0);
       }},
      {"takeover in the file: the menu after the slot", "Load = F1\nRewind = F1", "",
       [] { EXPECT_EQ(cmd("F1"), kCmdRewind); }},
      {"takeover in the file: the slot after the menu", "SaveStateMenu = F2\nSave = F2", "",
       [] {
         EXPECT_EQ(cmd("F2"), kCmdSaveStateMenu);
         EXPECT_EQ(cmd("F1", SDL_KMOD_LSHIFT), 0);  // the Save row was named: no save defaults
       }},
      {"an empty Fullscreen row leaves Fullscreen without a key", "Fullscreen =", "",
       [] { EXPECT_EQ(cmd("Return", SDL_KMOD_LALT), 0); }},
      {"a Null row listing Tab makes Tab do nothing", "Null = Tab", "",
       [] {
         EXPECT_EQ(cmd("Tab"), 0);
         EXPECT_EQ(KeyMapEntryCount() > 0, true);
       }},
      {"two single-command rows naming one key", "Reset = k\nPause = K", "Duplicate key: 'K'\n",
       [] { EXPECT_EQ(cmd("k"), kCmdReset); }},
      {"a blank before a comma stays in the name", "Load = F1 ,F2,   F3", "Unknown key: 'F1 '\n",
       [] {
         EXPECT_EQ(cmd("F1"), 0);
         EXPECT_EQ(cmd("F2"), kCmdLoad + 1);
         EXPECT_EQ(cmd("F3"), kCmdLoad + 2);
       }},
      {"None and (unbound) keep their place", "Controls = None, (UNBOUND), , Right",
       "",
       [] {
         EXPECT_EQ(cmd("Right"), kCmdControls + 3);
         EXPECT_EQ(cmd("Up"), 0);
         EXPECT_EQ(cmd("x"), 0);
       }},
      {"tokens past a row's count are ignored; a single row binds every token",
       "ControlsP2 = a,b,c,d,e,f,g,h,i,j,k,l,m\nScreenshot = F9, Alt+F9", "",
       [] {
         EXPECT_EQ(cmd("a"), kCmdControlsP2);
         EXPECT_EQ(cmd("l"), kCmdControlsP2 + 11);
         EXPECT_EQ(cmd("m"), 0);
         EXPECT_EQ(cmd("F9"), kCmdScreenshot);
         EXPECT_EQ(cmd("F9", SDL_KMOD_LALT), kCmdScreenshot);
       }},
      {"Shift+= and Shift+- on the volume rows become the keypad keys", "VolumeUp = Shift+=\nVolumeDown = shift+-", "",
       [] {
         EXPECT_EQ(cmd("Keypad +"), kCmdVolumeUp);
         EXPECT_EQ(cmd("Keypad -"), kCmdVolumeDown);
         EXPECT_EQ(cmd("=", SDL_KMOD_LSHIFT), 0);
         EXPECT_TRUE(ConfigKeyMapMigrated());
       }},
      {"Shift+= elsewhere is Shift with the equals key", "Reset = Shift+=\nPause = Ctrl+Shift+=", "",
       [] {
         EXPECT_EQ(cmd("=", SDL_KMOD_RSHIFT), kCmdReset);
         EXPECT_EQ(cmd("=", (SDL_Keymod)(SDL_KMOD_RSHIFT | SDL_KMOD_LCTRL)), kCmdPause);
         EXPECT_FALSE(ConfigKeyMapMigrated());
       }},
      {"Left Shift alone versus Shift+a", "Reset = Left Shift\nPause = Shift+a\nScreenshot = Right Ctrl", "",
       [] {
         EXPECT_EQ(cmd("Left Shift", SDL_KMOD_LSHIFT), kCmdReset);
         EXPECT_EQ(cmd("a", SDL_KMOD_LSHIFT), kCmdPause);
         EXPECT_EQ(cmd("a", SDL_KMOD_RSHIFT), kCmdPause);
         EXPECT_EQ(cmd("Right Ctrl", SDL_KMOD_RCTRL), kCmdScreenshot);
         EXPECT_EQ(cmd("a"), kCmdControls + 9);  // Y's default stays
       }},
      {"unknown and unusable key names", "Reset = NoSuchKey\nPause = Alt+\nScreenshot = \xD0\xB6",
       "Unknown key: 'NoSuchKey'\nUnknown key: ''\nUnknown key: '\xD0\xB6'\n",
       [] { EXPECT_EQ(FindCmdForSdlKey(0x436, 0), 0); }},
      {"a row name the table does not know is refused", "Jump = Space",
       "config.ini:2: Can't parse 'Jump'\n", [] { EXPECT_EQ(cmd("Space"), 0); }},
  };
}

TEST_F(KeyBindings, KeyMapRows) {
  for (const Row& r : keymap_rows()) {
    SCOPED_TRACE(r.name);
    cfgtest::reset_config_state();
    EXPECT_EQ(parse_text(std::string("[KeyMap]\n") + r.keymap + "\n"), r.expected_stderr);
    r.check();
  }
}

TEST_F(KeyBindings, StateMenuDefaultsMoveF7AndF11) {
  parse_text("");
  EXPECT_EQ(cmd("F7"), kCmdLoad + 6);
  EXPECT_EQ(cmd("F11"), kCmdSaveStateMenu);

  ConfigUseStateMenuDefaults();
  parse_text("");
  EXPECT_EQ(cmd("F7"), kCmdSaveStateMenu);
  EXPECT_EQ(cmd("F8"), kCmdRewind);
  EXPECT_EQ(cmd("F11"), kCmdLoad + 6);
  EXPECT_EQ(cmd("F12"), kCmdLoad + 7);
  EXPECT_EQ(cmd("F6"), kCmdLoad + 5);

  // A Load row written for the usual layout reaches slots 7 and 8 on F11 and F12.
  EXPECT_EQ(parse_text("[KeyMap]\nLoad = F1, F2, F3, F4, F5, F6, F7, F8, F9\nSaveStateMenu = Shift+F7\n"), "");
  EXPECT_EQ(cmd("F11"), kCmdLoad + 6);
  EXPECT_EQ(cmd("F12"), kCmdLoad + 7);
  EXPECT_EQ(cmd("F7"), 0);
  EXPECT_EQ(cmd("F7", SDL_KMOD_LSHIFT), kCmdSaveStateMenu);

  ConfigUseInGameLauncherDefaults();
  parse_text("");
  EXPECT_EQ(cmd("l", SDL_KMOD_LCTRL), kCmdOpenLauncher);
  ConfigRestoreBuiltInKeyDefaults();
  parse_text("");
  EXPECT_EQ(cmd("F7"), kCmdLoad + 6);
  EXPECT_EQ(cmd("l", SDL_KMOD_LCTRL), 0);
}

// With the state menu on F7 and rewind on F8, slots 7 and 8 load on F11 and
// F12 and save with Shift on those same keys, as every other slot does; Shift
// with F7 or F8 has no slot of its own.
TEST_F(KeyBindings, StateMenuDefaultsSaveEverySlotWithShiftOnItsLoadKey) {
  ConfigUseStateMenuDefaults();
  parse_text("");
  for (int slot = 0; slot < 10; slot++) {
    SCOPED_TRACE(slot + 1);
    const uint16_t load = KeyDefaultCode(kCmdLoad + slot);
    ASSERT_NE(load, 0);
    EXPECT_EQ(KeyDefaultCode(kCmdSave + slot), load | kKeyCodeShift);
  }
  EXPECT_EQ(cmd("F11", SDL_KMOD_LSHIFT), kCmdSave + 6);
  EXPECT_EQ(cmd("F12", SDL_KMOD_RSHIFT), kCmdSave + 7);
  EXPECT_EQ(cmd("F7", SDL_KMOD_LSHIFT), 0);
  EXPECT_EQ(cmd("F8", SDL_KMOD_LSHIFT), 0);
  EXPECT_EQ(cmd("F6", SDL_KMOD_LSHIFT), kCmdSave + 5);

  // A Save row written for the usual layout saves slots 7 and 8 where they load.
  EXPECT_EQ(parse_text("[KeyMap]\nSave = Shift+F1, Shift+F2, Shift+F3, Shift+F4, Shift+F5, Shift+F6, Shift+F7, "
                       "Shift+F8\n"),
            "");
  EXPECT_EQ(cmd("F11", SDL_KMOD_LSHIFT), kCmdSave + 6);
  EXPECT_EQ(cmd("F12", SDL_KMOD_LSHIFT), kCmdSave + 7);
  EXPECT_EQ(cmd("F7", SDL_KMOD_LSHIFT), 0);
  EXPECT_EQ(cmd("F7"), kCmdSaveStateMenu);
  // Other modifiers stay as written.
  EXPECT_EQ(parse_text("[KeyMap]\nSave = , , , , , , Ctrl+F7\n"), "");
  EXPECT_EQ(cmd("F7", SDL_KMOD_LCTRL), kCmdSave + 6);
  ConfigRestoreBuiltInKeyDefaults();
  parse_text("");
}

// Every key code bound to a command, whatever the key and its modifiers.
TEST_F(KeyBindings, KeyCodesForACommandListEveryForm) {
  EXPECT_EQ(parse_text("[KeyMap]\nTurbo = Home, Ctrl+Keypad 5, Shift+F3, t\nPause = None\n"), "");
  uint16_t codes[8];
  ASSERT_EQ(KeyCodesForCommand(kCmdTurbo, codes, 8), 4);
  EXPECT_EQ(codes[0], KeyCodeFromSdlKey(SDLK_HOME, 0));
  EXPECT_EQ(codes[1], KeyCodeFromSdlKey(SDLK_KP_5, kKeyCodeCtrl));
  EXPECT_EQ(codes[2], KeyCodeFromSdlKey(SDLK_F3, kKeyCodeShift));
  EXPECT_EQ(codes[3], KeyCodeFromSdlKey(SDLK_T, 0));
  EXPECT_EQ(KeyCodesForCommand(kCmdTurbo, codes, 1), 4) << "the count past the capacity";
  EXPECT_EQ(KeyCodesForCommand(kCmdPause, nullptr, 0), 0);
  const uint32_t before = KeyMapGeneration();
  parse_text("");
  EXPECT_NE(KeyMapGeneration(), before) << "a refill is a new table";
}

TEST_F(KeyBindings, LookupRefusesKeycodesNoCodeCanHold) {
  parse_text("");
  EXPECT_EQ(FindCmdForSdlKey(SDLK_LEFT_TAB, 0), 0);  // an extended keycode
  EXPECT_EQ(FindCmdForSdlKey(0x40000000u | 0x23Au, 0), 0);  // scancode beyond 0x1FF
  EXPECT_EQ(FindCmdForSdlKey(0x1000, 0), 0);
  EXPECT_EQ(KeyCodeFromSdlKey(SDLK_F1, kKeyCodeShift), (58 | 0x200 | 0x800));
  EXPECT_EQ(KeyCodeFromSdlKey('a', kKeyCodeAlt | kKeyCodeCtrl), ('a' | 0x400 | 0x1000));
  EXPECT_EQ(KeyCodeFromSdlKey(0, 0), 0);
}

uint32_t held(std::initializer_list<int> buttons) {
  uint32_t m = 0;
  for (int b : buttons) m |= 1u << b;
  return m;
}

TEST_F(KeyBindings, GamepadRows) {
  const int kBack = SDL_GAMEPAD_BUTTON_BACK, kStart = SDL_GAMEPAD_BUTTON_START, kGuide = SDL_GAMEPAD_BUTTON_GUIDE;
  EXPECT_EQ(parse_text("[GamepadMap]\nFullscreen = Back+Start, A\nReset = Back + Guide +Start\n"),
            "Unknown gamepad button: 'Back + Guide +Start'\n");
  // Start triggers Fullscreen only with Back held; alone it is still player 1's Start.
  EXPECT_EQ(FindCmdForGamepadButton(kStart, held({kBack})), kCmdFullscreen);
  EXPECT_EQ(FindCmdForGamepadButton(kStart, 0), kCmdControls + 5);
  // The second token of a single-command row is not read: A keeps its default.
  EXPECT_EQ(FindCmdForGamepadButton(SDL_GAMEPAD_BUTTON_SOUTH, 0), kCmdControls + 7);
  EXPECT_EQ(FindCmdForGamepadButton(SDL_GAMEPAD_BUTTON_EAST, held({kBack})), kCmdControls + 6);
  EXPECT_EQ(JoyMapEntryCount(), 2 * 12 + 1);

  // More modifier buttons are found first; among equal ones the later line.
  EXPECT_EQ(parse_text("[GamepadMap]\nReset = Back+Start\nPause = Back+Guide+Start\nTurbo = guide+start\n"
                       "Screenshot = Back+Start  \n"),
            "");
  EXPECT_EQ(FindCmdForGamepadButton(kStart, held({kBack, kGuide})), kCmdPause);
  EXPECT_EQ(FindCmdForGamepadButton(kStart, held({kBack})), kCmdScreenshot);
  EXPECT_EQ(FindCmdForGamepadButton(kStart, held({kGuide})), kCmdTurbo);
  EXPECT_EQ(FindCmdForGamepadButton(kStart, 0), kCmdControls + 5);

  // A Controls row makes seat 0 skip all its defaults, also the positions it leaves empty.
  EXPECT_EQ(parse_text("[GamepadMap]\nControls = DpadUp\n"), "");
  EXPECT_EQ(FindCmdForGamepadButton(SDL_GAMEPAD_BUTTON_DPAD_UP, 0), kCmdControls);
  EXPECT_EQ(FindCmdForGamepadButton(SDL_GAMEPAD_BUTTON_DPAD_DOWN, 0), 0);
  EXPECT_EQ(FindCmdForGamepadButton(kStart, 0), 0);
  EXPECT_EQ(FindCmdForGamepadButton(kGamepadButtons + (int)SDL_GAMEPAD_BUTTON_DPAD_DOWN, 0), kCmdControlsP2 + 1);

  // "Lt", "Rt" and "None" are not names of this parser; L2 and R2 are the triggers.
  EXPECT_EQ(parse_text("[GamepadMap]\nControlsP2 = Lt, Rt, None, L2, , r2\n"),
            "Unknown gamepad button: 'Lt'\nUnknown gamepad button: 'Rt'\nUnknown gamepad button: 'None'\n");
  EXPECT_EQ(FindCmdForGamepadButton(kGamepadButtons + 15, 0), kCmdControlsP2 + 3);
  EXPECT_EQ(FindCmdForGamepadButton(kGamepadButtons + 16, 0), kCmdControlsP2 + 5);
  EXPECT_EQ(FindCmdForGamepadButton(kGamepadButtons + (int)SDL_GAMEPAD_BUTTON_DPAD_UP, 0), 0);
  EXPECT_EQ(FindCmdForGamepadButton(SDL_GAMEPAD_BUTTON_DPAD_UP, 0), kCmdControls);  // seat 0 keeps its defaults

  // Seats beyond two get defaults when asked for; their commands start at 81.
  ConfigSetPadSeats(4);
  EXPECT_EQ(ConfigPadSeats(), 4);
  parse_text("[GamepadMap]\nControlsP4 = A\nBogusRow = A\n");
  EXPECT_EQ(FindCmdForGamepadButton(2 * kGamepadButtons + (int)SDL_GAMEPAD_BUTTON_DPAD_UP, 0), kCmdControlsP3);
  EXPECT_EQ(FindCmdForGamepadButton(3 * kGamepadButtons + (int)SDL_GAMEPAD_BUTTON_SOUTH, 0), kCmdControlsP4);
  EXPECT_EQ(FindCmdForGamepadButton(3 * kGamepadButtons + (int)SDL_GAMEPAD_BUTTON_DPAD_UP, 0), 0);
  EXPECT_EQ(FindCmdForGamepadButton(4 * kGamepadButtons + (int)SDL_GAMEPAD_BUTTON_DPAD_UP, 0), 0);
  EXPECT_EQ(FindCmdForGamepadButton(-1, 0), 0);
  EXPECT_EQ(FindCmdForGamepadButton(kGamepadSeats * kGamepadButtons, 0), 0);
  ConfigSetPadSeats(1);
  EXPECT_EQ(ConfigPadSeats(), 2);
  ConfigSetPadSeats(99);
  EXPECT_EQ(ConfigPadSeats(), 8);
}

TEST_F(KeyBindings, ReloadsReadConfigLocalIniAfterConfigIni) {
  put("config.ini",
      "[KeyMap]\nReset = k\n[GamepadMap]\nEnableGamepad1 = false\nEnableGamepad3 = false\n"
      "Fullscreen = Back+Start\n");
  put("config.local.ini",
      "[keymap]\nPause = k\nScreenshot = j\n[Graphics]\nFullscreen = 2\n"
      "[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad3 = true\nGamepadDeadzone = 100\nReset = Guide\n");
  parse();
  EXPECT_EQ(cmd("j"), 0);  // the start-up read does not look at config.local.ini
  EXPECT_EQ(g_config.enable_gamepad[0], 0);

  ::testing::internal::CaptureStderr();
  ConfigReloadKeyMap(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Duplicate key: 'k'\n");
  EXPECT_EQ(cmd("k"), kCmdReset);
  EXPECT_EQ(cmd("j"), kCmdScreenshot);
  EXPECT_EQ(cmd("F1"), kCmdLoad);  // defaults again after the reload
  EXPECT_EQ(g_config.fullscreen, 0);

  ConfigReloadGamepadMap(nullptr);
  EXPECT_EQ(g_config.enable_gamepad[0], 0);  // EnableGamepad1, 2 and the dead zone are not reloaded
  EXPECT_EQ(g_config.gamepad_deadzone, 3277);
  EXPECT_EQ(g_config.enable_gamepad[2], 1);
  EXPECT_EQ(FindCmdForGamepadButton(SDL_GAMEPAD_BUTTON_START, held({SDL_GAMEPAD_BUTTON_BACK})), kCmdFullscreen);
  EXPECT_EQ(FindCmdForGamepadButton(SDL_GAMEPAD_BUTTON_GUIDE, 0), kCmdReset);
  EXPECT_EQ(FindCmdForGamepadButton(SDL_GAMEPAD_BUTTON_START, 0), kCmdControls + 5);

  // With no path given, a reload reads the config.ini the host found, also in "../".
  ASSERT_EQ(mkdir(dir_.file("run").c_str(), 0755), 0);
  ASSERT_EQ(chdir("run"), 0);
  game_config_path_reset();
  ConfigReloadKeyMap(nullptr);
  EXPECT_EQ(cmd("k"), kCmdReset);
  EXPECT_EQ(cmd("j"), 0);  // config.local.ini is looked for in the working folder only
}

TEST_F(KeyBindings, FullTablesRefuseFurtherBindingsAndTheProgramGoesOn) {
  KeyBindings_ClearKeys();
  ::testing::internal::CaptureStderr();
  int made = 0;
  for (int i = 0; i < kKeyMapMaxEntries; i++) made += KeyMapHash_Add((uint16_t)(0x2000 + i), kCmdReset) == 1;
  EXPECT_EQ(made, kKeyMapMaxEntries);
  EXPECT_EQ(KeyMapHash_Add(0x2000 + kKeyMapMaxEntries, kCmdPause), -1);  // binding 10,241
  EXPECT_EQ(KeyMapHash_Add(0x2000 + kKeyMapMaxEntries + 1, kCmdPause), -1);
  EXPECT_EQ(KeyMapHash_Add(0x2000, kCmdPause), 0);  // a clash is still a clash
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Too many keys\n");
  EXPECT_EQ(KeyMapEntryCount(), kKeyMapMaxEntries);
  EXPECT_EQ(KeyMapHash_Add(0, kCmdReset), 0);

  // Gamepad bindings have no duplicate check, so a file alone can fill that table.
  std::string row = "[GamepadMap]\nNull = A";
  for (int i = 0; i < 1100; i++) row += ",A";
  EXPECT_EQ(parse_text(row + "\n"), "Too many joypad keys\n");
  EXPECT_EQ(JoyMapEntryCount(), kJoyMapMaxEntries);
  EXPECT_EQ(FindCmdForGamepadButton(SDL_GAMEPAD_BUTTON_SOUTH, 0), 0);
  EXPECT_EQ(cmd("F1"), kCmdLoad);
}

}  // namespace
