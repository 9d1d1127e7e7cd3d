// The NES keybinds.ini, the Genesis settings.ini and the Game Boy
// runtime_prefs.ini stores: new files against golden copies, the reading rules,
// the in-place rewrites that keep every foreign line, and the Game Boy's rule
// that no key sits in two places.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "launcher/binds/launcher_console_binds.h"
#include "launcher/launcher_binds.h"
#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::get;
using lmtest::put;

std::string data(const char* name) { return get(std::string(VANTARIS_SOURCE_DIR) + "/tests/launcher/binds/data/" + name); }

// ---- NES ----

class LauncherNesBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    lark_nes_binds_forget();
    keep_ = box_.work("keybinds.ini");
    p_ = keep_.c_str();
  }
  void TearDown() override { lark_nes_binds_forget(); }
  lmtest::Sandbox box_;
  std::string keep_;
  const char* p_ = nullptr;
};

TEST_F(LauncherNesBinds, NewFileAndCameraSection) {
  lark_nes_binds_init(p_);
  EXPECT_EQ(get(keep_), data("nes_keybinds_default.ini"));
  EXPECT_EQ(lark_nes_binds_get(p_, 1, 6), (uint32_t)SDL_SCANCODE_BACKSLASH);
  EXPECT_EQ(lark_nes_camera_bind_get(p_, 6), (uint32_t)SDL_SCANCODE_KP_PLUS);

  // A file without [camera] gains all twelve actions at the first load.
  lark_nes_binds_forget();
  ASSERT_TRUE(put(keep_, "[player1]\nup = I\n[camera]\nzoom_in = P\n"));
  lark_nes_binds_init(p_);
  std::string t = get(keep_);
  EXPECT_EQ(t.rfind("[player1]\nup = I\n[camera]\nzoom_in = P\nlook_up = Keypad 8\n", 0), 0u) << t;
  EXPECT_NE(t.find("toggle = Keypad 0\n"), std::string::npos);
  EXPECT_EQ(t.find("zoom_in = Keypad +"), std::string::npos);
  lark_nes_binds_forget();
  ASSERT_TRUE(put(keep_, "[player1]\nup = I\n"));
  lark_nes_binds_init(p_);
  t = get(keep_);
  EXPECT_NE(t.find("\n[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\n"), std::string::npos) << t;
  EXPECT_NE(t.find("reset = Keypad 5\ntoggle = Keypad 0\n"), std::string::npos);
}

TEST_F(LauncherNesBinds, ReadingRulesAndInPlaceChanges) {
  std::string text =
      "# my comments\n"
      "[player1]\n"
      "  A = Q  \n"
      "select = Mouse1\n"
      "[player3]\n"
      "start = Tab\n"
      "[Player2]\n"
      "up = P\n"
      "[zapper]\n"
      "mouse = TRUE\n"
      "crosshair = on\n"
      "[gamepad1]\n"
      "a = a,b\n"
      "[gamepad2]\n"
      "up = dpup\n";
  ASSERT_TRUE(put(keep_, text));
  lark_nes_binds_init(p_);
  EXPECT_EQ(lark_nes_binds_get(p_, 0, 4), (uint32_t)SDL_SCANCODE_Q);
  EXPECT_EQ(lark_nes_binds_get(p_, 0, 7), 0u);                        // a mouse name is no key
  EXPECT_EQ(lark_nes_binds_get(p_, 2, 6), (uint32_t)SDL_SCANCODE_TAB);  // [player3] is read
  EXPECT_EQ(lark_nes_binds_get(p_, 1, 0), (uint32_t)SDL_SCANCODE_W);   // [Player2] is not player 2
  EXPECT_EQ(lark_nes_binds_get(p_, 4, 0), 0u);
  bool mouse = false, crosshair = true;
  lark_nes_zapper_get(p_, &mouse, &crosshair);
  EXPECT_TRUE(mouse);
  EXPECT_FALSE(crosshair);

  // A key change rewrites only its line; gamepads and comments stay.
  std::string loaded = get(keep_);
  lark_nes_binds_set(p_, 0, 4, SDL_SCANCODE_K);
  std::string after = get(keep_);
  std::string want = loaded;
  want.replace(want.find("  A = Q  "), 9, "a = K");
  EXPECT_EQ(after, want);
  EXPECT_NE(after.find("[gamepad1]\na = a,b\n[gamepad2]\nup = dpup\n"), std::string::npos);
  // The unresolved select is written "None" at its next change.
  lark_nes_binds_set(p_, 0, 7, 0);
  EXPECT_NE(get(keep_).find("select = None\n"), std::string::npos);
  lark_nes_zapper_set(p_, false, true);
  EXPECT_NE(get(keep_).find("[zapper]\nmouse = false\ncrosshair = true\n"), std::string::npos);
  // Reset of player 4: all eight keys unbound, in table order.
  lark_nes_binds_reset(p_, 3);
  EXPECT_NE(get(keep_).find("[player4]\nup = None\ndown = None\nleft = None\nright = None\na = None\nb = None\n"
                            "start = None\nselect = None\n"),
            std::string::npos);
}

TEST_F(LauncherNesBinds, ModelCameraLabels) {
  RecompLauncherCConfig config{};
  config.console_name = "Nintendo";
  LauncherModel* m = launcher_model_init(box_.m(), nullptr, &config, nullptr);
  ASSERT_TRUE(launcher_binds_tag_is(m, "nes"));
  launcher_binds_load(m, nullptr, nullptr);
  EXPECT_STREQ(m->camera_labels[0], "Keypad 8");
  EXPECT_STREQ(m->key_labels[0][4], "Z");
  launcher_binds_set_camera(m, 0, SDL_SCANCODE_I);
  EXPECT_STREQ(m->camera_labels[0], "I");
  EXPECT_NE(get(keep_).find("look_up = I\n"), std::string::npos);
  launcher_binds_reset_camera(m);
  EXPECT_STREQ(m->camera_labels[0], "Keypad 8");
  launcher_binds_set_zapper(false, false);
  EXPECT_NE(get(keep_).find("mouse = false\n"), std::string::npos);
}

// ---- Genesis ----

class LauncherGenesisBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    lark_genesis_binds_forget();
    keep_ = box_.work("settings.ini");
    p_ = keep_.c_str();
  }
  void TearDown() override { lark_genesis_binds_forget(); }
  lmtest::Sandbox box_;
  std::string keep_;
  const char* p_ = nullptr;
};

TEST_F(LauncherGenesisBinds, MissingFileStaysMissingUntilAChange) {
  lark_genesis_binds_init(p_);
  EXPECT_FALSE(lmtest::exists(keep_));
  EXPECT_EQ(lark_genesis_binds_get_key(p_, 1, 6), (uint32_t)SDL_SCANCODE_COMMA);
  EXPECT_EQ(lark_genesis_binds_get_key(p_, 2, 0), 0u);
  lark_genesis_binds_set_key(p_, 0, 0, SDL_SCANCODE_W);
  EXPECT_EQ(get(keep_), data("genesis_p1_first_change.ini"));
}

TEST_F(LauncherGenesisBinds, ReadingRules) {
  ASSERT_TRUE(put(keep_,
                  "[input.p1]\n"
                  "key.Up=26\n"
                  "key.up = 9\n"  // names are exact
                  "pad.A = axis:3\n"
                  "pad.B = axis:2:-\n"
                  "pad.C = none\n"
                  "pad.X = garbage\n"
                  "pad.Y = button:7\n"
                  "[input.P2]\n"
                  "key.Up = 9\n"));
  lark_genesis_binds_init(p_);
  struct Case {
    int button, kind, code, direction;
  } cases[] = {{4, 2, 3, 1}, {5, 2, 2, -1}, {6, 0, 0, 0}, {8, 0, 0, 0}, {9, 1, 7, 0}, {10, 1, 10, 0}};
  for (const Case& c : cases) {
    int kind = -9, code = -9, dir = -9;
    lark_genesis_binds_get_pad(p_, 0, c.button, &kind, &code, &dir);
    EXPECT_EQ(kind, c.kind) << c.button;
    EXPECT_EQ(code, c.code) << c.button;
    EXPECT_EQ(dir, c.direction) << c.button;
  }
  EXPECT_EQ(lark_genesis_binds_get_key(p_, 0, 0), 26u);
  EXPECT_EQ(lark_genesis_binds_get_key(p_, 1, 0), (uint32_t)SDL_SCANCODE_I);
  EXPECT_EQ(gen_button_by_name("Mode"), 11);
  EXPECT_EQ(gen_button_by_name("mode"), -1);

  // The next write spells the unbound buttons "none" and keeps the short form out.
  lark_genesis_binds_set_key(p_, 0, 1, SDL_SCANCODE_S);
  std::string t = get(keep_);
  EXPECT_NE(t.find("[input.p1]\nkey.Up = 26\nkey.up = 9\npad.A = axis:3:+\npad.B = axis:2:-\npad.C = none\n"
                   "pad.X = none\npad.Y = button:7\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("key.Down = 22\n"), std::string::npos);

  char label[32];
  genesis_pad_label(2, SDL_GAMEPAD_AXIS_LEFTX, -1, label);
  EXPECT_STREQ(label, "leftx-");
  genesis_pad_label(1, SDL_GAMEPAD_BUTTON_START, 0, label);
  EXPECT_STREQ(label, "start");
  genesis_pad_label(1, 99, 0, label);
  EXPECT_STREQ(label, "(unbound)");
  genesis_pad_label(2, 99, 1, label);
  EXPECT_STREQ(label, "axis+");
  genesis_pad_label(0, 0, 0, label);
  EXPECT_STREQ(label, "(unbound)");
}

TEST_F(LauncherGenesisBinds, PlayerTwoLeavesTheRestByteForByte) {
  std::string head =
      "# runtime settings\r\n"
      "[video]\r\n"
      "scale = 3\r\n"
      "\r\n"
      "[input.p1]\r\n"
      "key.Up = 82\r\n"
      "pad.Up = button:11\r\n"
      "\r\n";
  std::string p2 =
      "[input.p2]\n"
      "  key.Start=229\n"
      "\n"
      "[audio]\n"
      "rate = 48000\n";
  ASSERT_TRUE(put(keep_, head + p2));
  lark_genesis_binds_init(p_);
  lark_genesis_binds_set_key(p_, 1, 0, SDL_SCANCODE_T);
  std::string t = get(keep_);
  std::string lf_head = head;
  for (size_t at; (at = lf_head.find('\r')) != std::string::npos;) lf_head.erase(at, 1);
  ASSERT_EQ(t.rfind(lf_head, 0), 0u) << t;
  std::string rest = t.substr(lf_head.size());
  // key.Start was replaced in its place; the other 23 lines follow it, ahead of the blank line.
  EXPECT_EQ(rest.rfind("[input.p2]\nkey.Start = 229\nkey.Up = 23\nkey.Down = 14\n", 0), 0u) << rest;
  EXPECT_NE(rest.find("pad.Mode = button:4\n\n[audio]\nrate = 48000\n"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("key.Start", 20), std::string::npos);
}

// ---- Game Boy ----

class LauncherGbBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    lark_gb_binds_forget();
    keep_ = box_.work("runtime_prefs.ini");
    p_ = keep_.c_str();
  }
  void TearDown() override { lark_gb_binds_forget(); }
  uint32_t at(int action, int slot) { return lark_gb_binds_get_slot(p_, action, slot); }
  lmtest::Sandbox box_;
  std::string keep_;
  const char* p_ = nullptr;
};

TEST_F(LauncherGbBinds, DuplicatesAfterLoad) {
  enum { UP, DOWN, LEFT, RIGHT, A, B };
  struct Case {
    const char* file;
    int action, slot;
    uint32_t want;
  } cases[] = {
      // Z moved to up: kept there, gone from a's slot 0 where it was the default.
      {"keyboard.up.0=key:29\n", UP, 0, SDL_SCANCODE_Z},
      {"keyboard.up.0=key:29\n", A, 0, 0},
      // W on down slot 0, up slot 1 still at its default W: down keeps it.
      {"keyboard.down.0=key:26\n", DOWN, 0, SDL_SCANCODE_W},
      {"keyboard.down.0=key:26\n", UP, 1, 0},
      // W placed on both up and down slot 0: the first (up) wins.
      {"keyboard.up.0=key:26\nkeyboard.down.0=key:26\n", UP, 0, SDL_SCANCODE_W},
      {"keyboard.up.0=key:26\nkeyboard.down.0=key:26\n", DOWN, 0, 0},
      {"keyboard.up.0=key:26\nkeyboard.down.0=key:26\n", UP, 1, 0},
      // Values: none, blanks, garbage, keys of 512 and above.
      {"keyboard.left.0=none\n", LEFT, 0, 0},
      {"  keyboard.left.0 =key:9\n", LEFT, 0, 9},
      {"keyboard.left.0=Q\n", LEFT, 0, SDL_SCANCODE_LEFT},
      {"keyboard.left.0=key:513\n", LEFT, 0, 0},
      {"keyboard.left.0=key:99999999999999\n", LEFT, 0, 0},
      {"KEYBOARD.left.0=key:9\n", LEFT, 0, SDL_SCANCODE_LEFT},
      {"# keyboard.left.0=key:9\n", LEFT, 0, SDL_SCANCODE_LEFT},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(put(keep_, c.file));
    lark_gb_binds_init(p_);
    EXPECT_EQ(at(c.action, c.slot), c.want) << c.file;
  }
}

TEST_F(LauncherGbBinds, ChangesRewriteOnlyTheKeyLines) {
  // A missing file gets exactly the sixteen key lines.
  lark_gb_binds_init(p_);
  EXPECT_FALSE(lmtest::exists(keep_));
  EXPECT_EQ(lark_gb_binds_set_slot(p_, 0, 0, SDL_SCANCODE_I), 0);
  EXPECT_EQ(get(keep_), data("gb_prefs_first_change.ini"));

  // X to left slot 1 takes it from b's slot 0; other lines keep their place.
  ASSERT_TRUE(put(keep_,
                  "; prefs\r\n"
                  "video.scale=4\r\n"
                  "keyboard.b.0 = key:27\r\n"
                  "[section]\r\n"
                  "audio.rate=48000\r\n"));
  lark_gb_binds_init(p_);
  EXPECT_EQ(lark_gb_binds_set_slot(p_, 2, 1, SDL_SCANCODE_X), 0);
  EXPECT_EQ(at(5, 0), 0u);
  std::string t = get(keep_);
  EXPECT_EQ(t.rfind("; prefs\nvideo.scale=4\nkeyboard.b.0=none\n[section]\naudio.rate=48000\nkeyboard.up.0=key:82\n", 0),
            0u)
      << t;
  EXPECT_NE(t.find("keyboard.left.1=key:27\n"), std::string::npos);
  EXPECT_NE(t.find("keyboard.start.1=none\n"), std::string::npos);

  // Refusals change nothing.
  std::string before = get(keep_);
  EXPECT_NE(lark_gb_binds_set_slot(p_, 0, 0, 513), 0);
  EXPECT_NE(lark_gb_binds_set_slot(p_, 8, 0, 4), 0);
  EXPECT_NE(lark_gb_binds_set_slot(p_, 0, 2, 4), 0);
  EXPECT_EQ(get(keep_), before);
  EXPECT_EQ(at(0, 0), (uint32_t)SDL_SCANCODE_UP);

  // The dispatch: player 1 only, labels rebuilt.
  RecompLauncherCConfig config{};
  config.console_name = "GAME BOY";
  LauncherModel* m = launcher_model_init(box_.m(), nullptr, &config, nullptr);
  launcher_binds_load(m, nullptr, nullptr);
  EXPECT_STREQ(m->alt_key_labels[0][2], "X");
  launcher_binds_set_button_slot(m, 1, 4, 1, SDL_SCANCODE_X);
  EXPECT_STREQ(m->alt_key_labels[0][4], "X");
  EXPECT_STREQ(m->alt_key_labels[0][2], "(unbound)");
  launcher_binds_set_button_slot(m, 1, 4, 0, 514);  // a mouse button is refused
  EXPECT_STREQ(m->key_labels[0][4], "Z");
}

}  // namespace
