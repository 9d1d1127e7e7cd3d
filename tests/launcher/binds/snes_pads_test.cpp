// SNES gamepad layouts and controller profiles in config.ini: reading and
// writing [GamepadMap], the pad edits of the controller screen, the profile
// operations (against a golden config.ini), assigning connected pads, and the
// SNES pad description's operations on the generic store.
#include <gtest/gtest.h>

#include <string>

#include "launcher/binds/launcher_input.h"
#include "launcher/binds/launcher_snes_pads.h"
#include "launcher/launcher_binds.h"
#include "launcher/lm_text.h"
#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::get;
using lmtest::put;

constexpr const char* kGuid = "030000005e0400008e02000010010000";
constexpr const char* kDefaultControls = "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb";

class LauncherSnesPads : public ::testing::Test {
 protected:
  void SetUp() override {
    RecompLauncherCConfig config{};
    config.console_name = "SUPER NINTENDO";
    config.player_count = 2;
    m_ = launcher_model_init(box_.m(), nullptr, &config, nullptr);
    ::testing::internal::CaptureStdout();
    launcher_binds_load(m_, nullptr, nullptr);
    ::testing::internal::GetCapturedStdout();
  }
  std::string config() { return get(box_.work("config.ini")); }
  void pad_player(int p, const char* guid, const char* name = "Pad") {
    launcher_model_set_source(m_, p, 2, 7 + p, name, guid);
  }
  lmtest::Sandbox box_;
  LauncherModel* m_ = nullptr;
};

TEST_F(LauncherSnesPads, ConfigOrderReadAndWritten) {
  SnesPadOrder order;
  snes_gamepad_read_config_order(0, order);  // no config.ini: the defaults
  EXPECT_STREQ(order[0], "DpadUp");
  EXPECT_STREQ(order[11], "Rb");
  // Five tokens and a comment: the rest keep their defaults, the comment goes;
  // ControlsP2 never answers for Controls.
  ASSERT_TRUE(put(box_.work("config.ini"),
                  "[General]\nControls = X\n[gamepadmap]\nControlsP2 = A, B\n"
                  "  controls =  A ,B,\tX , , Guide # my pad\nControls = Y\n[Other]\n"));
  snes_gamepad_read_config_order(0, order);
  const char* expect[12] = {"A", "B", "X", "", "Guide", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
  for (int i = 0; i < 12; i++) EXPECT_STREQ(order[i], expect[i]) << i;
  snes_gamepad_read_config_order(1, order);
  EXPECT_STREQ(order[0], "A");
  EXPECT_STREQ(order[2], "DpadLeft");
  // Screen order: A (screen 4) is config position 6.
  snes_gamepad_read_controls(0, order);
  EXPECT_STREQ(order[4], "B");
  EXPECT_STREQ(order[10], "Start");
  EXPECT_STREQ(order[11], "Guide");

  // The next edit writes all twelve, without the comment. Select (screen 11)
  // to SDL button 4 puts "Back" at position 4.
  launcher_binds_set_pad_button(m_, 1, 11, 1, 4, 0);
  std::string text = config();
  EXPECT_NE(text.find("Controls = A, B, X, , Back, Start, B, A, Y, X, Lb, Rb\nControls = Y\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("# my pad"), std::string::npos);
  EXPECT_STREQ(m_->pad_labels[0][11], "Back");
  EXPECT_NE(text.find("[General]\nControls = X\n"), std::string::npos);
}

TEST_F(LauncherSnesPads, PadEditsOfTheScreen) {
  struct Edit {
    int index, kind, code, direction;
    const char* token;  // at the index's config position; null: unchanged
    const char* label;
  } edits[] = {
      {0, 1, 14, 0, "DpadRight", "D-Pad Right"},
      {4, 1, 9, 0, "Lb", "L1"},
      {5, 1, 10, 0, "Rb", "R1"},
      {6, 1, 7, 0, "L3", "L3"},
      {7, 2, 4, 1, "L2", "L2"},
      {8, 2, 5, 0, "R2", "R2"},
      {9, 1, 5, 0, "Guide", "Guide"},
      {10, 0, 0, 0, "", "(unbound)"},
      {1, 2, 4, -1, nullptr, nullptr},  // a trigger pulled the negative way
      {2, 2, 0, 1, nullptr, nullptr},   // a stick axis
      {3, 1, 15, 0, nullptr, nullptr},  // a button beyond the list
  };
  for (const Edit& e : edits) {
    launcher_binds_set_pad_button(m_, 2, e.index, e.kind, e.code, e.direction);
    SnesPadOrder screen;
    snes_gamepad_read_controls(1, screen);
    if (e.token) {
      EXPECT_STREQ(screen[e.index], e.token) << e.index;
      EXPECT_STREQ(m_->pad_labels[1][e.index], e.label) << e.index;
    } else {
      static const char* const kDpad[4] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
      EXPECT_STREQ(screen[e.index], kDpad[e.index]) << e.index;
    }
  }
  // Player 3, or an index past the last, change nothing.
  std::string before = config();
  launcher_binds_set_pad_button(m_, 3, 0, 1, 0, 0);
  launcher_binds_set_pad_button(m_, 1, 12, 1, 0, 0);
  EXPECT_EQ(config(), before);

  char label[32];
  struct Case {
    const char* token;
    const char* label;
  } labels[] = {
      {"", "(unbound)"},      {"dpadup", "D-Pad Up"},
      {"L1", "L1"},           {"rb", "R1"},
      {"r3", "R3"},           {"Back", "Back"},
      {"Paddle1", "Paddle1"}, {"a-very-long-token-of-more-than-thirty-one", "a-very-long-token-of-more-than-"}};
  for (const Case& c : labels) {
    snes_gamepad_label(c.token, label, sizeof label);
    EXPECT_STREQ(label, c.label) << c.token;
  }
}

TEST_F(LauncherSnesPads, ProfilesInConfigIni) {
  ASSERT_TRUE(put(box_.work("config.ini"), "; my settings\n[GamepadMap]\nDeadzone = 10\n"));
  pad_player(0, kGuid, "Pad One");
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_, 1), 0);
  m_->settings.deadzone[0] = 130;
  launcher_binds_set_pad_button(m_, 1, 4, 1, 0, 0);  // A on SDL's south button
  launcher_binds_save_snes_gamepad(m_, 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_, 1), 1);
  // Renaming: an empty name or one with a line break changes nothing.
  launcher_binds_rename_snes_gamepad(m_, 1, "");
  launcher_binds_rename_snes_gamepad(m_, 1, "Two\nLines");
  EXPECT_STREQ(m_->pad_names[0], "Pad One");
  launcher_binds_rename_snes_gamepad(m_, 1, "Couch Pad");
  EXPECT_STREQ(m_->pad_names[0], "Couch Pad");
  std::string golden = get(std::string(VANTARIS_SOURCE_DIR) + "/tests/launcher/binds/data/snes_profile_config.ini");
  EXPECT_EQ(config(), golden);

  // Applying: the saved layout, deadzone and name come back.
  launcher_binds_reset_player(m_, 1);
  m_->settings.deadzone[0] = 40;
  lm::copy(m_->pad_names[0], "Other");
  launcher_binds_apply_snes_pad_profile(m_, 1);
  EXPECT_EQ(m_->settings.deadzone[0], 100);
  EXPECT_STREQ(m_->pad_names[0], "Couch Pad");
  EXPECT_STREQ(m_->pad_labels[0][4], "A");

  // Deleting keeps the section and writes NameCustom "0"; the layout in use stays.
  launcher_binds_delete_snes_gamepad(m_, 1);
  std::string text = config();
  EXPECT_NE(text.find("[Controller." + std::string(kGuid) + "]\nControls = \nDeadzone = \nName = \nNameCustom = 0\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_, 1), 0);
  EXPECT_EQ(m_->settings.deadzone[0], 100);
  EXPECT_STREQ(m_->pad_labels[0][4], "A");
  // A profile without a Deadzone applies 10.
  launcher_binds_apply_snes_pad_profile(m_, 1);
  EXPECT_EQ(m_->settings.deadzone[0], 10);
  EXPECT_STREQ(m_->pad_names[0], "Couch Pad");

  // Without a GUID, or for another console, nothing is written.
  std::string before = config();
  launcher_model_set_source(m_, 1, 1, 0, nullptr, nullptr);
  launcher_binds_save_snes_gamepad(m_, 2);
  launcher_binds_delete_snes_gamepad(m_, 2);
  EXPECT_EQ(config(), before);
}

TEST_F(LauncherSnesPads, AGuidThatWouldBreakItsSectionNeverGrowsConfigIni) {
  ASSERT_TRUE(put(box_.work("config.ini"), "[GamepadMap]\nDeadzone = 10\n"));
  pad_player(0, "0300ab]cd", "Odd Pad");
  std::string before = config();
  for (int i = 0; i < 3; i++) {
    launcher_binds_save_snes_gamepad(m_, 1);
    launcher_binds_rename_snes_gamepad(m_, 1, "Renamed");
  }
  EXPECT_EQ(config(), before);
}

TEST_F(LauncherSnesPads, ConnectedPadsAreAssigned) {
  LauncherPadInfo pads[3] = {};
  pads[0] = {11, "No Guid", "", 0, 0};
  pads[1] = {12, "First", "aaaa", 0, 0};
  pads[2] = {13, "Second", "bbbb", 0, 0};
  ASSERT_TRUE(put(box_.work("config.ini"), "[Controller.bbbb]\nName = Saved Name\nControls = A, B\nDeadzone = 33\n"));
  m_->settings.source[0] = 2;
  m_->settings.source[1] = 2;
  launcher_binds_hydrate_snes_pad_names(m_, pads, 3);
  EXPECT_STREQ(m_->settings.guid[0], "aaaa");
  EXPECT_EQ(m_->pad_ids[0], 12);
  EXPECT_EQ(m_->settings.pad_slot[0], 13);
  EXPECT_STREQ(m_->pad_names[0], "First");
  EXPECT_STREQ(m_->settings.guid[1], "bbbb");  // player 1's pad is not offered twice
  EXPECT_STREQ(m_->pad_names[1], "Saved Name");
  EXPECT_EQ(m_->settings.deadzone[1], 33);  // the profile was applied
  EXPECT_NE(config().find("[GamepadMap]\nControlsP2 = A, B\n"), std::string::npos) << config();

  // Replugged with a new id: the id follows, the profile's name stays.
  pads[2].instance_id = 21;
  std::string name_before = m_->pad_names[1];
  launcher_binds_hydrate_snes_pad_names(m_, pads, 3);
  EXPECT_EQ(m_->pad_ids[1], 21);
  EXPECT_EQ(name_before, m_->pad_names[1]);
  // Without a pad list only the profile names are read.
  m_->pad_names[1][0] = 0;
  launcher_binds_hydrate_snes_pad_names(m_, nullptr, 0);
  EXPECT_STREQ(m_->pad_names[1], "Saved Name");
  // A keyboard player is left alone.
  m_->settings.source[0] = 1;
  m_->settings.guid[0][0] = 0;
  launcher_binds_hydrate_snes_pad_names(m_, pads, 3);
  EXPECT_STREQ(m_->settings.guid[0], "");
}

TEST_F(LauncherSnesPads, SpecOnTheGenericStore) {
  EXPECT_EQ(lark_snes_pad_binds_index_from_ui(10), 5);
  EXPECT_EQ(lark_snes_pad_binds_index_from_ui(11), 4);
  EXPECT_EQ(lark_snes_pad_binds_index_from_ui(12), -1);
  EXPECT_EQ(lark_snes_pad_binds_index_from_ui(-1), -1);
  EXPECT_STREQ(lark_snes_pad_binds_legacy_token("RB"), "rightshoulder");
  EXPECT_STREQ(lark_snes_pad_binds_legacy_token("DpadLeft"), "dpleft");
  EXPECT_STREQ(lark_snes_pad_binds_legacy_token("l3"), "leftstick");
  EXPECT_EQ(lark_snes_pad_binds_legacy_token("paddle1"), nullptr);
  EXPECT_EQ(lark_snes_pad_binds_legacy_token("dpadupdpadupdpadupdpadup"), nullptr);  // 24 characters
  EXPECT_EQ(lark_snes_pad_binds_legacy_token(nullptr), nullptr);

  lark_snes_pad_binds_init(nullptr);
  EXPECT_TRUE(lmtest::exists(box_.work("input.ini")));
  lark_snes_pad_binds_set(nullptr, kGuid, 4, 1, 4, 0);
  char out[48];
  lark_snes_pad_binds_label(nullptr, kGuid, 4, out, sizeof out);
  EXPECT_STREQ(out, "back");
  lark_snes_pad_binds_rename(nullptr, kGuid, "Named");
  EXPECT_EQ(lark_snes_pad_binds_name_is_custom(nullptr, kGuid), 1);
  EXPECT_EQ(lark_snes_pad_binds_known_count(nullptr), 1);
  EXPECT_EQ(lark_snes_pad_binds_deadzone(nullptr, kGuid), 10);
  lark_snes_pad_binds_delete(nullptr, kGuid);
  EXPECT_EQ(lark_snes_pad_binds_known_count(nullptr), 0);
}

}  // namespace
