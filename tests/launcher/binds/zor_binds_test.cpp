// The PlayStation keyboard store and its launcher operations: the default
// keybinds.ini (against a golden copy), another console's layout replaced,
// an all-None player healed without a rewrite, slot rules, mouse names, the
// player range, an unreadable file, and players tied to controllers.
#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "launcher/binds/lark_pad_binds.h"
#include "launcher/binds/launcher_console_binds.h"
#include "launcher/launcher_binds.h"
#include "launcher/lm_text.h"
#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::get;
using lmtest::put;

std::string data(const char* name) { return get(std::string(VANTARIS_SOURCE_DIR) + "/tests/launcher/binds/data/" + name); }

class LauncherZorBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    lark_zor_binds_forget();
    lark_pad_binds_reset_all_stores();
  }
  void TearDown() override {
    lark_zor_binds_forget();
    lark_pad_binds_reset_all_stores();
  }
  std::string path() const { return box_.work("keybinds.ini"); }
  LauncherModel* model(int players = 8) {
    RecompLauncherCConfig config{};
    config.console_name = "PLAYSTATION";
    config.player_count = players;
    LauncherModel* m = launcher_model_init(box_.m(), nullptr, &config, nullptr);
    ::testing::internal::CaptureStdout();
    launcher_binds_load(m, nullptr, nullptr);
    ::testing::internal::GetCapturedStdout();
    return m;
  }
  static LauncherPadInfo pad(uint32_t id, const char* name, const char* guid) {
    LauncherPadInfo p{};
    p.instance_id = id;
    lm::copy(p.name, name);
    lm::copy(p.guid, guid);
    return p;
  }
  lmtest::Sandbox box_;
};

TEST_F(LauncherZorBinds, MissingFileAndSnesLayoutGetTheDefaults) {
  lark_zor_binds_init(path().c_str());
  EXPECT_EQ(get(path()), data("zor_keybinds_default.ini"));

  // A keybinds.ini in the SNES layout holds no PlayStation-only input.
  lark_zor_binds_forget();
  ASSERT_TRUE(put(path(), data("snes_keybinds_default.ini")));
  lark_zor_binds_init(path().c_str());
  EXPECT_EQ(get(path()), data("zor_keybinds_default.ini"));
  EXPECT_EQ(lark_zor_binds_get(path().c_str(), 0, 6), (uint32_t)SDL_SCANCODE_X);  // cross
  EXPECT_EQ(lark_zor_binds_get(path().c_str(), 4, 15), (uint32_t)SDL_SCANCODE_RSHIFT);

  // An empty file is written too.
  lark_zor_binds_forget();
  ASSERT_TRUE(put(path(), ""));
  lark_zor_binds_init(path().c_str());
  EXPECT_EQ(get(path()), data("zor_keybinds_default.ini"));
}

TEST_F(LauncherZorBinds, ReadingRules) {
  std::string text =
      "; comment\n"
      "[player1]\n"
      "  L1 = lmb , Mouse5 \n"
      "cross = J\n"
      "square = rmb\n"
      "r1 = ralt\n"
      "unknown = K\n"
      "circle = " + std::string(300, 'x') + "\n"
      "[player2]\n"
      "up = None\nright = None\ndown = None\nleft = None\ntriangle = None\ncircle = None\ncross = None\n"
      "square = None\nl1 = None\nl2 = None\nr1 = None\nr2 = None\nl3 = None\nr3 = None\nstart = None\n"
      "select = None\nls_up = None\nls_down = None\nls_left = None\nls_right = None\nrs_up = None\n"
      "rs_down = None\nrs_left = None\nrs_right = H\n"
      "[player6]\ncross = K\n"
      "[Player3]\ncross = K\n";
  ASSERT_TRUE(put(path(), text));
  lark_zor_binds_init(path().c_str());
  const char* p = nullptr;
  std::string keep = path();
  p = keep.c_str();
  // The file is kept as it is: it is in the PlayStation layout.
  EXPECT_EQ(get(path()), text);
  struct Case {
    int player, input, slot;
    uint32_t want;
  } cases[] = {
      {0, 8, 0, 513},  {0, 8, 1, 517},  {0, 6, 0, SDL_SCANCODE_J}, {0, 6, 1, 0}, {0, 7, 0, 515},
      {0, 10, 0, SDL_SCANCODE_RALT},
      {0, 5, 0, SDL_SCANCODE_S},  // the over-long line is skipped whole
      // Player 2's primaries were all None: back to the defaults; its one
      // alternate-free line set rs_right's primary, so it is not "all None".
      {1, 23, 0, SDL_SCANCODE_H}, {1, 0, 0, 0},
      // [player6] and [Player3] are no player sections.
      {2, 6, 0, SDL_SCANCODE_X}, {4, 6, 0, SDL_SCANCODE_X},
      // Out of range.
      {5, 0, 0, 0}, {0, 24, 0, 0}, {-1, 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lark_zor_binds_get_slot(p, c.player, c.input, c.slot), c.want) << c.player << "/" << c.input;

  // A player whose every input is None gets the default primaries; the file stays.
  std::string all_none = "[player1]\ncross = X\n[player2]\n";
  for (const char* n : kZorKbKeyName) all_none += std::string(n) + " = None\n";
  ASSERT_TRUE(put(path(), all_none));
  lark_zor_binds_init(p);
  EXPECT_EQ(get(path()), all_none);
  EXPECT_EQ(lark_zor_binds_get(p, 1, 0), (uint32_t)SDL_SCANCODE_UP);
  EXPECT_EQ(lark_zor_binds_get(p, 1, 14), (uint32_t)SDL_SCANCODE_RETURN);
  EXPECT_EQ(lark_zor_binds_get(p, 1, 20), 0u);
}

TEST_F(LauncherZorBinds, SlotsAndWrittenForms) {
  const char* p = nullptr;
  std::string keep = path();
  p = keep.c_str();
  lark_zor_binds_init(p);
  // cross: alternate K, then the primary takes K: the alternate clears.
  lark_zor_binds_set_slot(p, 0, 6, 1, SDL_SCANCODE_K);
  EXPECT_NE(get(path()).find("cross     = X, K\n"), std::string::npos);
  lark_zor_binds_set(p, 0, 6, SDL_SCANCODE_K);
  EXPECT_EQ(lark_zor_binds_get_slot(p, 0, 6, 1), 0u);
  EXPECT_NE(get(path()).find("cross     = K\n"), std::string::npos);
  // The alternate taking the primary's key clears the primary.
  lark_zor_binds_set_slot(p, 0, 6, 1, SDL_SCANCODE_K);
  EXPECT_EQ(lark_zor_binds_get(p, 0, 6), 0u);
  EXPECT_NE(get(path()).find("cross     = None, K\n"), std::string::npos);
  // Mouse codes are spelled Mouse1..Mouse5.
  lark_zor_binds_set(p, 1, 8, 513);
  lark_zor_binds_set_slot(p, 1, 8, 1, 517);
  EXPECT_NE(get(path()).find("[player2]\nup        = Up\n"), std::string::npos);
  EXPECT_NE(get(path()).find("l1        = Mouse1, Mouse5\n"), std::string::npos);
  // Reading it back gives the same table.
  lark_zor_binds_forget();
  EXPECT_EQ(lark_zor_binds_get_slot(p, 1, 8, 0), 513u);
  EXPECT_EQ(lark_zor_binds_get_slot(p, 1, 8, 1), 517u);
  EXPECT_EQ(lark_zor_binds_get_slot(p, 0, 6, 1), (uint32_t)SDL_SCANCODE_K);
  // Reset: primaries back, alternates unbound.
  lark_zor_binds_reset(p, 1);
  EXPECT_EQ(lark_zor_binds_get(p, 1, 8), (uint32_t)SDL_SCANCODE_Q);
  EXPECT_EQ(lark_zor_binds_get_slot(p, 1, 8, 1), 0u);

  struct Name {
    const char* text;
    uint32_t code;
  } names[] = {{"", 0},         {"None", 0},     {"Return", SDL_SCANCODE_RETURN}, {"enter", SDL_SCANCODE_RETURN},
               {"LALT", SDL_SCANCODE_LALT}, {"mouse3", 515}, {"MMB", 514}, {"mouse6", 0}, {"nonsense", 0}};
  for (const Name& n : names) EXPECT_EQ(zor_kb_name_to_scancode(n.text), n.code) << n.text;
}

TEST_F(LauncherZorBinds, UnreadableFileIsLeftAlone) {
  ASSERT_EQ(mkdir(path().c_str(), 0755), 0);  // a folder where the file should be
  ::testing::internal::CaptureStderr();
  lark_zor_binds_init(path().c_str());
  lark_zor_binds_set(path().c_str(), 0, 0, SDL_SCANCODE_J);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[lark] cannot read"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(lark_zor_binds_get(path().c_str(), 0, 0), (uint32_t)SDL_SCANCODE_J);  // memory only
}

TEST_F(LauncherZorBinds, DispatchAndControllers) {
  LauncherModel* m = model();
  EXPECT_EQ(get(path()), data("zor_keybinds_default.ini"));
  EXPECT_STREQ(m->key_labels[0][6], "X");
  EXPECT_STREQ(m->alt_key_labels[0][6], "(unbound)");
  launcher_binds_set_button_slot(m, 1, 6, 0, SDL_SCANCODE_J);
  EXPECT_STREQ(m->key_labels[0][6], "J");
  EXPECT_NE(get(path()).find("[player1]\nup        = Up\ndown      = Down\nleft      = Left\nright     = Right\n"
                             "triangle  = A\ncircle    = S\ncross     = J\n"),
            std::string::npos);
  // Players 6..8 are outside the keyboard store.
  std::string before = get(path());
  launcher_binds_set_button_slot(m, 7, 6, 0, SDL_SCANCODE_K);
  EXPECT_EQ(get(path()), before);

  // Two pads, players 1 and 2 on Gamepad without GUIDs: first and second pad.
  LauncherPadInfo pads[2] = {pad(11, "Pad One", "0300aaaa00000000000000000000aa01"),
                             pad(12, "Pad Two", "0300bbbb00000000000000000000bb02")};
  launcher_model_set_source(m, 0, 2, 0, nullptr, nullptr);
  launcher_model_set_source(m, 1, 2, 0, nullptr, nullptr);
  m->settings.guid[0][0] = m->settings.guid[1][0] = 0;
  launcher_binds_sync_zor_pad_sources(m, pads, 2);
  EXPECT_STREQ(m->settings.guid[0], pads[0].guid);
  EXPECT_STREQ(m->settings.guid[1], pads[1].guid);
  EXPECT_EQ(m->pad_ids[1], 12);
  EXPECT_STREQ(m->pad_names[1], "Pad Two");
  // Launch: every gamepad player's profile is in input.ini.
  launcher_binds_prepare_zor_launch(m, pads, 2);
  std::string ini = get(box_.work("input.ini"));
  EXPECT_NE(ini.find("[mapping." + std::string(pads[0].guid) + "]"), std::string::npos) << ini;
  EXPECT_NE(ini.find(std::string(pads[1].guid) + " = Pad Two"), std::string::npos) << ini;
  EXPECT_EQ(ini.rfind("; Lumora input mapping.", 0), 0u);
  EXPECT_NE(ini.find("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n"), std::string::npos);

  // A pad binding goes to the player's mapping and its label reads back.
  launcher_binds_set_pad_button(m, 1, 6, 1, 2, 0);
  EXPECT_STREQ(m->pad_labels[0][6], "x");
  EXPECT_NE(get(box_.work("input.ini")).find("cross     = x\n"), std::string::npos);

  // Deleting the controller that players 2 and 5 use puts both on Keyboard.
  launcher_model_set_source(m, 4, 2, 12, "Pad Two", pads[1].guid);
  launcher_binds_delete_zor_gamepad(m, 2);
  EXPECT_EQ(m->settings.source[1], 1);
  EXPECT_EQ(m->settings.source[4], 1);
  EXPECT_EQ(m->settings.guid[4][0], 0);
  EXPECT_EQ(m->settings.source[0], 2);
  EXPECT_EQ(get(box_.work("input.ini")).find("[mapping." + std::string(pads[1].guid) + "]"), std::string::npos);

  // Rename and the known list.
  launcher_binds_rename_zor_gamepad(m, 1, "Left Hand");
  EXPECT_STREQ(m->pad_names[0], "Left Hand");
  EXPECT_EQ(launcher_binds_zor_name_is_custom(pads[0].guid), 1);
  EXPECT_EQ(launcher_binds_zor_name_is_custom(""), 0);
  ASSERT_GE(launcher_binds_zor_known_count(), 1);
  char guid[40], name[64];
  ASSERT_EQ(launcher_binds_zor_known_at(0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, pads[0].guid);
  EXPECT_STREQ(name, "Left Hand");
  // With no pad connected the remembered name stays, the instance id clears.
  launcher_binds_sync_zor_pad_sources(m, nullptr, 0);
  EXPECT_EQ(m->pad_ids[0], 0);
  EXPECT_STREQ(m->pad_names[0], "Left Hand");
}

TEST_F(LauncherZorBinds, ControllerNamesWithoutOne) {
  char out[64];
  lark_pad_binds_fallback_name("abc", out, sizeof out);
  EXPECT_STREQ(out, "Controller abc");
  lark_pad_binds_fallback_name("0300aaaa0000000012345678", out, sizeof out);
  EXPECT_STREQ(out, "Controller \xE2\x80\xA6" "12345678");
  LauncherModel* m = model();
  launcher_model_set_source(m, 2, 2, 0, "Gamepad", "0300cccc00000000000000000000cc03");
  launcher_binds_save_zor_gamepad(m, 3);
  EXPECT_STREQ(m->pad_names[2], "Controller \xE2\x80\xA6" "0000cc03");
  EXPECT_NE(get(box_.work("input.ini")).find("0300cccc00000000000000000000cc03 = Controller"), std::string::npos);
  // Other consoles' models leave the PlayStation files alone.
  RecompLauncherCConfig snes{};
  snes.console_name = "SUPER NINTENDO";
  LauncherModel* s = launcher_model_init(box_.m(), nullptr, &snes, nullptr);
  std::string before = get(box_.work("input.ini"));
  launcher_model_set_source(s, 0, 2, 0, "Pad", "0300dddd00000000000000000000dd04");
  launcher_binds_save_zor_gamepad(s, 1);
  launcher_binds_prepare_zor_launch(s, nullptr, 0);
  EXPECT_EQ(get(box_.work("input.ini")), before);
}

}  // namespace
