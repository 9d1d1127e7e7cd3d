// The N64 input.cfg table and its launcher side: the reading rules (slot-0
// lines, skipped lines), the whole rewrite against a golden copy, kind 0 left
// out, the labels, and pad bindings written into both files.
#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>

#include <string>

#include "launcher/binds/lark_pad_binds.h"
#include "launcher/binds/launcher_console_binds.h"
#include "launcher/launcher_binds.h"
#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::get;
using lmtest::put;

std::string data(const char* name) { return get(std::string(VANTARIS_SOURCE_DIR) + "/tests/launcher/binds/data/" + name); }

class LauncherN64Binds : public ::testing::Test {
 protected:
  void SetUp() override {
    lark_n64_binds_forget();
    lark_pad_binds_reset_all_stores();
    keep_ = box_.work("input.cfg");
    p_ = keep_.c_str();
  }
  void TearDown() override {
    lark_n64_binds_forget();
    lark_pad_binds_reset_all_stores();
  }
  std::pair<int, int> at(int device, int input, int slot) {
    int kind = 0, code = 0;
    lark_n64_binds_get(p_, device, input, slot, &kind, &code);
    return {kind, code};
  }
  lmtest::Sandbox box_;
  std::string keep_;
  const char* p_ = nullptr;
};

using KC = std::pair<int, int>;

TEST_F(LauncherN64Binds, ReadingRules) {
  ASSERT_TRUE(put(keep_,
                  "# comment\n"
                  "kb.a.0=key:4\n"           // A slot 0: slot 1 stays unbound
                  "kb.z.0=key:5\n"           // Z slot 0 clears the default slot 1 ...
                  "kb.start.0=key:6\n"
                  "kb.start.1=key:7   \n"    // ... and a later slot-1 line sets it again
                  "kb.b.2=key:9\n"           // slot 2: skipped
                  "Kb.l.0=key:9\n"           // device names are exact
                  "kb.L.0=key:9\n"           // so are input names
                  "kb.r=key:9\n"             // one dot only
                  "pad.c_up.0=axis+:4\n"
                  "pad.c_down.0=none\n"
                  "pad.c_left.0=bogus:1\n"   // unknown field: skipped
                  "pad.c_right.0=button:x\n"  // not a number: skipped
                  "pad.stick_up.0=joyaxis-:3\n"));
  lark_n64_binds_init(p_);
  struct Case {
    int device, input, slot;
    KC want;
  } cases[] = {
      {0, 0, 0, {1, 4}},  {0, 0, 1, {0, -1}}, {0, 2, 0, {1, 5}},  {0, 2, 1, {0, -1}}, {0, 3, 0, {1, 6}},
      {0, 3, 1, {1, 7}},  {0, 1, 0, {1, 29}}, {0, 8, 0, {1, 20}}, {0, 9, 0, {1, 8}},  {1, 10, 0, {3, 4}},
      {1, 11, 0, {0, -1}}, {1, 12, 0, {4, 2}}, {1, 13, 0, {3, 2}}, {1, 14, 0, {7, 3}},
      {2, 0, 0, {0, -1}}, {0, 18, 0, {0, -1}}, {0, 0, 2, {0, -1}},
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.device, c.input, c.slot), c.want) << c.device << "." << c.input << "." << c.slot;
  // Nothing was written at load.
  EXPECT_NE(get(keep_).find("Kb.l.0"), std::string::npos);
}

TEST_F(LauncherN64Binds, RewritesAndLabels) {
  lark_n64_binds_init(p_);
  EXPECT_FALSE(lmtest::exists(keep_));  // a missing file is not created at load
  lark_n64_binds_reset_device(p_, 0);
  EXPECT_EQ(get(keep_), data("n64_input_default.cfg"));

  // Kind 0 is not written: the next load gives the default back.
  lark_n64_binds_set(p_, 0, 1, 0, 0, -1);
  EXPECT_EQ(get(keep_).find("kb.b.0="), std::string::npos);
  // Key 0 from the capture screen is written and shown as "Key 0".
  lark_n64_binds_set(p_, 0, 0, 0, 1, 0);
  EXPECT_NE(get(keep_).find("kb.a.0=key:0\n"), std::string::npos);
  // An unknown kind is written "none".
  lark_n64_binds_set(p_, 1, 0, 1, 9, 3);
  EXPECT_NE(get(keep_).find("pad.a.1=none\n"), std::string::npos);
  lark_n64_binds_forget();
  EXPECT_EQ(at(0, 1, 0), KC(1, 29));
  EXPECT_EQ(at(0, 0, 0), KC(1, 0));
  EXPECT_EQ(at(1, 0, 1), KC(0, -1));

  struct Label {
    int kind, code;
    const char* want;
  } labels[] = {{1, 0, "Key 0"},         {1, SDL_SCANCODE_X, "X"}, {1, 600, "Key 600"},   {1, -3, "Key -3"},
                {2, 0, "A"},             {2, 14, "D-Pad Right"},   {2, 15, "Button"},     {3, 4, "LT"},
                {3, 0, "L-Stick Right"}, {4, 1, "L-Stick Up"},     {4, 6, "Axis-"},       {5, 2, "Btn 2"},
                {6, 1, "Axis 1+"},       {7, 0, "Axis 0-"},        {0, -1, "\xE2\x80\x94"}};
  for (const Label& l : labels) {
    char out[64];
    lark_n64_binds_label(l.kind, l.code, out, sizeof out);
    EXPECT_STREQ(out, l.want) << l.kind << ":" << l.code;
  }
  char small[4];
  lark_n64_binds_label(2, 14, small, sizeof small);
  EXPECT_STREQ(small, "D-P");
}

TEST_F(LauncherN64Binds, PadBindingWritesBothFiles) {
  RecompLauncherCConfig config{};
  config.console_name = "NINTENDO 64";
  config.player_count = 4;
  LauncherModel* m = launcher_model_init(box_.m(), nullptr, &config, nullptr);
  launcher_binds_load(m, nullptr, nullptr);
  EXPECT_STREQ(m->key_labels[0][0], "X");
  const char* guid = "03000000aaaa0000bbbb0000cccc0000";
  launcher_model_set_source(m, 0, 2, 5, "Stick Pad", guid);
  // The left trigger on C_UP.
  launcher_binds_set_pad_button(m, 1, 10, 2, 4, 1);
  EXPECT_NE(get(keep_).find("pad.c_up.0=axis+:4\n"), std::string::npos) << get(keep_);
  std::string ini = get(box_.work("input.ini"));
  EXPECT_EQ(ini.rfind("; ferrow input mapping.", 0), 0u) << ini;
  EXPECT_NE(ini.find("[mapping." + std::string(guid) + "]"), std::string::npos);
  EXPECT_NE(ini.find("lefttrigger+"), std::string::npos);
  EXPECT_NE(ini.find(std::string(guid) + " = Stick Pad"), std::string::npos);
  // A button and an unbinding.
  launcher_binds_set_pad_button(m, 1, 0, 1, 3, 0);
  EXPECT_NE(get(keep_).find("pad.a.0=button:3\n"), std::string::npos);
  launcher_binds_set_pad_button(m, 1, 1, 0, 0, 0);
  EXPECT_EQ(get(keep_).find("pad.b.0="), std::string::npos);
  // A key from the keyboard goes to the keyboard device; the label follows.
  launcher_binds_set_field(m, 2, 0, 0, 1, SDL_SCANCODE_J);
  EXPECT_NE(get(keep_).find("kb.a.0=key:13\n"), std::string::npos);
  EXPECT_STREQ(m->key_labels[1][0], "J");

  // Save, rename and delete the profile.
  launcher_model_set_source(m, 2, 2, 6, "Gamepad", guid);
  launcher_binds_save_n64_gamepad(m, 3);
  EXPECT_STREQ(m->pad_names[2], "Controller \xE2\x80\xA6" "cccc0000");
  launcher_binds_rename_n64_gamepad(m, 1, "Blue");
  EXPECT_STREQ(m->pad_names[0], "Blue");
  EXPECT_NE(get(box_.work("input.ini")).find(std::string(guid) + " = Blue"), std::string::npos);
  launcher_binds_delete_n64_gamepad(m, 1);
  EXPECT_EQ(m->settings.source[0], 1);
  EXPECT_EQ(m->settings.source[2], 1);
  EXPECT_EQ(get(box_.work("input.ini")).find("[mapping." + std::string(guid) + "]"), std::string::npos);
}

}  // namespace
