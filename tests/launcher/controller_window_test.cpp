// The controller page and hotkey capture end to end: the harness under a
// virtual X server, driven by UI scripts; the tests read the item log, the
// screenshots' pixels and the files the captures wrote in the working folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "tests/launcher/window_harness.h"

namespace {

using namespace lwin;

// Default theme colours (0..255).
constexpr Rgb kAccent{154, 92, 255}, kWarn{245, 178, 60}, kText{236, 238, 246};

// The first frame holding every one of these labels.
const Frame* frame_with_all(const HarnessRun& r, std::initializer_list<const char*> labels) {
  for (const Frame& f : r.frames) {
    bool all = true;
    for (const char* l : labels) all = all && !find(f, l).empty();
    if (all) return &f;
  }
  return nullptr;
}

const Item* one(const Frame& f, const std::string& label) {
  std::vector<const Item*> v = find(f, label);
  return v.size() == 1 ? v[0] : nullptr;
}

// The binding button of a cell: the button (160 wide) on the row of the
// input's name, right of it.
const Item* cell_button(const Frame& f, const std::string& name) {
  for (const Item* n : find(f, name)) {
    if (n->w() >= 150) continue;  // a button with the same text
    const Item* best = nullptr;
    for (const Item& it : f)
      if (it.w() == 160 && it.y0 <= n->y0 && it.y1 >= n->y1 && it.x0 > n->x1 && (!best || it.x0 < best->x0)) best = &it;
    if (best) return best;
  }
  return nullptr;
}

std::string read_text(const std::string& path) {
  std::vector<uint8_t> d = vtest::read_file(path);
  return std::string(d.begin(), d.end());
}

class LauncherControllerWindow : public HarnessTest {};

TEST_F(LauncherControllerWindow, ControllerPageCaptureAndKeybinds) {
  std::string c1 = T("c1.png"), c2 = T("c2.png"), c3 = T("c3.png");
  HarnessRun r =
      run("DUV_SCRIPT=" + vtest::shell_quote("view:controller;wait:3;shot:" + c1 + ";capbtn:4;wait:2;shot:" + c2 +
                                             ";key:J;wait:2;shot:" + c3 + ";quit"),
          "");
  ASSERT_EQ(r.value("result"), "1") << r.err;

  // c1: the source card and the bindings in three columns.
  const Frame* f = frame_with_all(r, {"INPUT BINDINGS - PLAYER 1", "Save Profile", "##dz", "Auto Map All"});
  ASSERT_NE(f, nullptr) << r.err;
  EXPECT_NE(one(*f, "CONTROLLER - PLAYER 1"), nullptr);
  const Item* source = one(*f, "Input source");
  const Item* combo = one(*f, "##csrc");
  ASSERT_TRUE(source && combo);
  EXPECT_EQ(combo->w(), 200);
  const Item* shown = one(*f, "Keyboard");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->x0, combo->x0);
  for (const char* b : {"Save Profile", "Rename", "Delete Profile"}) {
    const Item* it = one(*f, b);
    ASSERT_NE(it, nullptr) << b;
    EXPECT_TRUE(it->disabled) << b;  // player 1 has no pad
    EXPECT_EQ(it->y0, combo->y0) << b;
  }
  EXPECT_NE(one(*f, "Deadzone"), nullptr);
  const Item* dz = one(*f, "##dz");
  ASSERT_NE(dz, nullptr);
  EXPECT_EQ(dz->w(), 240);

  const char* columns[3][4] = {{"Up", "Down", "Left", "Right"}, {"A", "B", "X", "Y"}, {"L", "R", "Start", "Select"}};
  const char* keys[3][4] = {{"Up", "Down", "Left", "Right"}, {"X", "Z", "S", "A"}, {"C", "V", "Return", "Right Shift"}};
  std::set<float> xs;
  float last_x = -1;
  for (int c = 0; c < 3; c++) {
    float col_x = -1;
    for (int row = 0; row < 4; row++) {
      const Item* b = cell_button(*f, columns[c][row]);
      ASSERT_NE(b, nullptr) << columns[c][row];
      EXPECT_EQ(b->label, keys[c][row]) << columns[c][row];
      if (row == 0) col_x = b->x0;
      EXPECT_EQ(b->x0, col_x) << columns[c][row];  // one column, top to bottom
      if (row > 0) {
        EXPECT_GT(b->y0, cell_button(*f, columns[c][row - 1])->y0);
      }
    }
    EXPECT_GT(col_x, last_x);
    last_x = col_x;
    xs.insert(col_x);
  }
  EXPECT_EQ(xs.size(), 3u);
  const Item* automap = one(*f, "Auto Map All");
  const Item* reset = one(*f, "Reset to Defaults");
  ASSERT_TRUE(automap && reset);
  EXPECT_GT(automap->y0, cell_button(*f, "Select")->y1);
  EXPECT_EQ(reset->y0, automap->y0);

  Image i1 = load_png(c1);
  ASSERT_EQ(i1.w, 1100);
  EXPECT_GT(count_colour(i1, *cell_button(*f, "A"), kText, 40), 10);

  // c2: the A cell listens, in accent, and the prompt shows in warn.
  const Frame* g = r.frame_with("[ press a key... ]");
  ASSERT_NE(g, nullptr);
  const Item* listening = one(*g, "[ press a key... ]");
  const Item* prompt = one(*g, "Listening... (Esc cancels, Backspace unbinds)");
  ASSERT_TRUE(listening && prompt);
  EXPECT_EQ(listening->x0, cell_button(*f, "A")->x0);
  EXPECT_EQ(listening->y0, cell_button(*f, "A")->y0);
  Image i2 = load_png(c2);
  EXPECT_GT(count_colour(i2, *listening, kAccent, 40), 20);
  EXPECT_GT(count_colour(i2, *prompt, kWarn, 40), 40);
  EXPECT_EQ(count_colour(i2, *prompt, kAccent, 20), 0);

  // c3: the A cell reads "J"; keybinds.ini has it under [player1] after the
  // unchanged 638-character header.
  const Frame* h = last_frame_with(r, "Auto Map All");
  ASSERT_NE(h, nullptr);
  const Item* a = cell_button(*h, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->label, "J");
  EXPECT_TRUE(find(*h, "[ press a key... ]").empty());
  EXPECT_TRUE(find(*h, "Listening... (Esc cancels, Backspace unbinds)").empty());
  Image i3 = load_png(c3);
  EXPECT_GT(count_colour(i3, *a, kText, 40), 5);
  std::string keybinds = read_text(T("keybinds.ini"));
  std::string golden =
      read_text(std::string(VANTARIS_SOURCE_DIR) + "/tests/launcher/binds/data/snes_keybinds_default.ini");
  EXPECT_EQ(keybinds.substr(0, 638), golden.substr(0, 638));
  EXPECT_EQ(keybinds.find("[player1]"), 638u);
  EXPECT_NE(keybinds.find("[player1]\na       = J\n"), std::string::npos) << keybinds;
  EXPECT_NE(keybinds.find("[player2]\na       = X\n"), std::string::npos);
}

TEST_F(LauncherControllerWindow, HotkeyCaptureWritesKeyMap) {
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("view:settings;caphk:1;wait:2;key:R;wait:2;quit"), "");
  ASSERT_EQ(r.value("result"), "1") << r.err;
  EXPECT_EQ(read_text(T("config.ini")), "[KeyMap]\nReset = R\n");
  const Frame* f = last_frame_with(r, "Save states menu");
  ASSERT_NE(f, nullptr) << r.err;
  // The button on the row of a hotkey's name.
  const Item* card = one(*f, "##card_hotkeys");
  ASSERT_NE(card, nullptr);
  auto button_of = [&](const std::string& name) -> const Item* {
    const Item* n = nullptr;
    for (const Item* it : find(*f, name))
      if (it->y0 >= card->y0 && it->y1 <= card->y1) n = it;
    if (!n) return nullptr;
    const Item* best = nullptr;
    for (const Item& it : *f)
      if (it.w() == 130 && it.y0 <= n->y0 && it.y1 >= n->y1 && it.x0 > n->x1 && (!best || it.x0 < best->x0)) best = &it;
    return best;
  };
  ASSERT_NE(button_of("Fullscreen"), nullptr);
  EXPECT_EQ(button_of("Fullscreen")->label, "Alt+Return");
  ASSERT_NE(button_of("Reset"), nullptr);
  EXPECT_EQ(button_of("Reset")->label, "R");
  const Frame* capturing = r.frame_with("[ press... ]");
  ASSERT_NE(capturing, nullptr);
}

}  // namespace
