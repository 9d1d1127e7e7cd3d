// Binding dispatch on bare models: labels after loading, key edits and resets
// routed to keybinds.ini and config.ini, the players and indexes each console
// takes, the hotkeys of [KeyMap], and the key-code labels.
#include <SDL3/SDL_keycode.h>
#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "launcher/binds/larkspur_keybinds.h"
#include "launcher/launcher_binds.h"
#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::get;
using lmtest::put;

// Fixture that runs the binding calls on a model with no window behind it. The model and the files
// it writes live in the sandbox's work folder, so each check can compare the label in the model
// with the text on disk.
class LauncherBindDispatch : public ::testing::Test {
 protected:
  // The SNES key table is global, not part of the model, so edits from an earlier test would still
  // be in it. Both players are put back to defaults before the load reads any file; output printed
  // during the load is captured and dropped.
  LauncherModel* load(const char* console, const char* config_path = nullptr) {
    RecompLauncherCConfig config{};
    config.console_name = console;
    config.player_count = 2;
    LauncherModel* m = launcher_model_init(box_.m(), nullptr, &config, nullptr);
    larkspur_keybinds_reset_player(1);
    larkspur_keybinds_reset_player(2);
    ::testing::internal::CaptureStdout();
    launcher_binds_load(m, config_path, nullptr);
    ::testing::internal::GetCapturedStdout();
    return m;
  }
  std::string keybinds() { return get(box_.work("keybinds.ini")); }
  std::string config() { return get(box_.work("config.ini")); }
  lmtest::Sandbox box_;
};

TEST_F(LauncherBindDispatch, SnesLabelsAndEdits) {
  LauncherModel* m = load("SUPER NINTENDO");
  const char* keys[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "C", "V", "Return", "Right Shift"};
  // Indexes follow the launcher's screen order: directions first, then A, B, X, Y, the shoulders,
  // Start and Select. Both files use other orders, so an index can't be carried over unmapped.
  const char* pads[12] = {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "B",     "A",
                          "Y",        "X",          "L1",         "R1",          "Start", "Back"};
  for (int i = 0; i < 12; i++) {
    EXPECT_STREQ(m->key_labels[0][i], keys[i]) << i;
    EXPECT_STREQ(m->key_labels[1][i], keys[i]) << i;
    EXPECT_STREQ(m->pad_labels[0][i], pads[i]) << i;
  }
  EXPECT_STREQ(m->hotkey_labels[0], "Alt+Return");
  EXPECT_STREQ(m->hotkey_labels[5], "");

  // Screen input 4 (A) is keybinds.ini's "a"; the whole file is saved.
  launcher_binds_set_button(m, 1, 4, SDL_SCANCODE_J);
  EXPECT_STREQ(m->key_labels[0][4], "J");
  EXPECT_NE(keybinds().find("[player1]\na       = J\n"), std::string::npos);
  // Scancode 0 unbinds: the label reads "(unbound)" while the file gets the word "None".
  launcher_binds_set_button(m, 2, 11, 0);
  EXPECT_STREQ(m->key_labels[1][11], "(unbound)");
  EXPECT_NE(keybinds().find("select  = None\n"), std::string::npos);
  // Player 3, or an index past the table, changes nothing.
  std::string before = keybinds();
  // Copied into a string, since a pointer to the label would only be compared with itself after
  // the edits.
  std::string p3_label = m->key_labels[2][0];
  launcher_binds_set_button(m, 3, 0, SDL_SCANCODE_K);
  launcher_binds_set_button(m, 1, 12, SDL_SCANCODE_K);
  launcher_binds_set_button_slot(m, 1, 0, 1, SDL_SCANCODE_K);  // no second key column on the SNES
  EXPECT_EQ(keybinds(), before);
  EXPECT_EQ(m->key_labels[2][0], p3_label);

  // Reset: the keys and the [GamepadMap] order back to their defaults.
  launcher_binds_set_pad_button(m, 1, 0, 1, 0, 0);
  // Kind 1 with code 0 is a real button, A, not an unbinding.
  EXPECT_STREQ(m->pad_labels[0][0], "A");
  launcher_binds_reset_player(m, 1);
  EXPECT_STREQ(m->key_labels[0][4], "X");
  EXPECT_STREQ(m->pad_labels[0][0], "D-Pad Up");
  EXPECT_NE(keybinds().find("[player1]\na       = X\n"), std::string::npos);
  // The [GamepadMap] order puts Back and Start right after the directions, though the screen has
  // them last.
  EXPECT_NE(config().find("Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"),
            std::string::npos);
  EXPECT_NE(keybinds().find("select  = None\n"), std::string::npos);  // player 2 kept its edit
}

TEST_F(LauncherBindDispatch, OtherConsolesFallBackToTheSnesFile) {
  LauncherModel* m = load("GAME BOY ADVANCE");
  int count = 0;
  // The table turns a screen input into a keybinds.ini button: screen 6 gives button 4, "l". On
  // the SNES, screen 6 is X, which is button 2.
  EXPECT_EQ(active_kb_index(m, &count)[6], 4);
  EXPECT_EQ(count, 10);
  // Screen input 6 (L) binds keybinds.ini's "l", not "x".
  launcher_binds_set_button(m, 1, 6, SDL_SCANCODE_H);
  EXPECT_EQ(larkspur_keybinds_get_button(1, 4), (uint32_t)SDL_SCANCODE_H);
  // Button 2 still holds its default S, which shows that the SNES order was not used for this
  // console.
  EXPECT_EQ(larkspur_keybinds_get_button(1, 2), (uint32_t)SDL_SCANCODE_S);
  EXPECT_STREQ(m->key_labels[0][6], "H");
  EXPECT_NE(keybinds().find("l       = H\n"), std::string::npos);
  std::string before = keybinds();
  launcher_binds_set_button(m, 1, 10, SDL_SCANCODE_H);  // beyond the ten inputs
  EXPECT_EQ(keybinds(), before);
  // A console with no pad store writes no [GamepadMap] on reset.
  launcher_binds_reset_player(m, 1);
  EXPECT_FALSE(lmtest::exists(box_.work("config.ini")));
}

TEST_F(LauncherBindDispatch, HotkeysOfKeyMap) {
  // The path is handed to the load as the config file, so hotkey edits must land here.
  std::string path = box_.work("settings/game.ini");
  ASSERT_EQ(mkdir(box_.work("settings").c_str(), 0755), 0);
  // Section and key names match in any case, blanks around a value and a trailing comment are
  // dropped, and "none", "(UNBOUND)" and an empty value all unbind. Lines in [General] and [Other]
  // must not count, and a commented-out key keeps its default.
  ASSERT_TRUE(put(path,
                  "[General]\nReset = Q\n"
                  "[keymap]\n"
                  "RESET=none\n"
                  "  pause =   Shift + P   # comment\n"
                  "Turbo = (UNBOUND)\n"
                  "Rewind =\n"
                  "# Fullscreen = F1\n"
                  "DisplayPerf = Ctrl+Alt+A very long label that is cut here\n"
                  "Unknown = X\n"
                  "[Other]\nFullscreen = F2\n"));
  LauncherModel* m = load("SUPER NINTENDO", path.c_str());
  EXPECT_STREQ(m->hotkey_labels[1], "(unbound)");
  EXPECT_STREQ(m->hotkey_labels[2], "Shift + P");
  EXPECT_STREQ(m->hotkey_labels[4], "(unbound)");
  EXPECT_STREQ(m->hotkey_labels[14], "(unbound)");
  EXPECT_STREQ(m->hotkey_labels[0], "Alt+Return");
  // The label stops after 31 characters.
  EXPECT_STREQ(m->hotkey_labels[9], "Ctrl+Alt+A very long label that");
  EXPECT_STREQ(m->hotkey_labels[17], "F9");

  struct Case {
    int hotkey;
    // Left and right modifiers are written alike, in the order Ctrl, Alt, Shift, key. Num Lock and
    // Caps Lock are ignored, and key 0 gives "None" even with Ctrl held.
    uint32_t key, mods;
    const char* value;  // written; the label is the same, or "(unbound)" for "None"
  } cases[] = {
      {1, SDLK_R, SDL_KMOD_NONE, "R"},
      {2, SDLK_P, SDL_KMOD_LCTRL | SDL_KMOD_RSHIFT, "Ctrl+Shift+P"},
      {3, SDLK_F5, SDL_KMOD_RALT | SDL_KMOD_LCTRL, "Ctrl+Alt+F5"},
      {4, SDLK_TAB, SDL_KMOD_NUM | SDL_KMOD_CAPS, "Tab"},
      {0, 0, SDL_KMOD_CTRL, "None"},
  };
  // The edits pile up in one file, and the checks after the loop rely on all five having been
  // made.
  for (const Case& c : cases) {
    launcher_binds_set_hotkey(m, c.hotkey, c.key, c.mods);
    // The key is written in the table's own spelling, so "RESET=none" becomes "Reset = R".
    std::string line = std::string(kHotkeyKey[c.hotkey]) + " = " + c.value + "\n";
    EXPECT_NE(get(path).find(line), std::string::npos) << line << get(path);
    EXPECT_STREQ(m->hotkey_labels[c.hotkey], std::string(c.value) == "None" ? "(unbound)" : c.value);
  }
  std::string text = get(path);
  // The commented-out line becomes the key's line; a key the section lacks goes last.
  EXPECT_NE(text.find("[keymap]\nReset = R\nPause = Ctrl+Shift+P\nTurbo = Tab\nRewind =\nFullscreen = None\n"),
            std::string::npos)
      << text;
  // PauseDimmed is added at the end of [keymap], before the next header, and the Fullscreen line
  // in [Other] stays as it was.
  EXPECT_NE(text.find("Unknown = X\nPauseDimmed = Ctrl+Alt+F5\n[Other]\nFullscreen = F2\n"), std::string::npos);
  EXPECT_NE(text.find("[General]\nReset = Q\n"), std::string::npos);
  launcher_binds_set_hotkey(m, LAUNCHER_HOTKEY_COUNT, SDLK_A, 0);  // no such hotkey
  EXPECT_EQ(get(path), text);
}

TEST_F(LauncherBindDispatch, KeyCodeLabels) {
  // Mouse buttons are numbered from 513, just past SDL's scancodes, so 513 is Mouse1 and 517 is
  // Mouse5. The neighbours 512 and 518, negative codes and scancodes without a name all read as
  // unbound.
  struct Case {
    int code;
    const char* label;
  } cases[] = {{0, "(unbound)"},   {4, "A"},         {229, "Right Shift"}, {513, "Mouse1"},   {517, "Mouse5"},
               {518, "(unbound)"}, {1, "(unbound)"}, {-3, "(unbound)"},    {512, "(unbound)"}};
  for (const Case& c : cases) EXPECT_STREQ(scancode_label(c.code), c.label) << c.code;
  RecompLauncherCConfig n64{};
  n64.console_name = "NINTENDO 64";
  LauncherModel* m = launcher_model_init(box_.m(), nullptr, &n64, nullptr);
  EXPECT_EQ(is_n64_profile(m), 1);
  EXPECT_EQ(is_gb_profile(m), 0);
  // A null model is accepted and counts as not N64.
  EXPECT_EQ(is_n64_profile(nullptr), 0);
}

}  // namespace
