// The controller pages of the PlayStation and N64 profiles and the shader row,
// end to end: the harness under a virtual X server, driven by UI scripts; the
// tests read the item log, the screenshots and the files the launcher wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/launcher/window_harness.h"
#include "tests/support/test_io.h"

namespace {

using namespace lwin;
namespace fs = std::filesystem;

// A cell of a binding grid: the input's name (a text narrower than 100) and
// the buttons of `button_w` on its row right of it, left to right.
struct Cell {
  const Item* name = nullptr;
  std::vector<const Item*> buttons;
};
Cell cell_of(const Frame& f, const std::string& label, int button_w, float below) {
  Cell best;
  for (const Item* n : find(f, label)) {
    if (n->w() >= 100 || n->y0 <= below) continue;
    Cell c;
    c.name = n;
    for (const Item& it : f)
      if ((int)it.w() == button_w && it.y0 <= n->y0 && it.y1 >= n->y1 && it.x0 > n->x1 && it.x0 < n->x1 + 130 + button_w)
        c.buttons.push_back(&it);
    std::sort(c.buttons.begin(), c.buttons.end(), [](const Item* a, const Item* b) { return a->x0 < b->x0; });
    if (!c.buttons.empty() && c.buttons[0]->x0 < n->x1 + 130 && (!best.name || c.buttons.size() > best.buttons.size()))
      best = c;
  }
  return best;
}

// The last frame with this heading before the first with `until` (the whole log without it).
const Frame* settled_before(const HarnessRun& r, const std::string& heading, const std::string& until) {
  const Frame* out = nullptr;
  for (const Frame& f : r.frames) {
    if (!until.empty() && !find(f, until).empty()) break;
    if (!find(f, heading).empty()) out = &f;
  }
  return out;
}

class LauncherConsolePages : public HarnessTest {};

TEST_F(LauncherConsolePages, PlayStationKeyboardPage) {
  std::string s1 = T("ps1.png"), s2 = T("ps2.png");
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("view:controller;wait:3;shot:" + s1 +
                                                         ";capbtn:6;wait:2;key:J;wait:3;shot:" + s2 + ";quit"),
                     "--console PLAYSTATION");
  ASSERT_EQ(r.value("result"), "1") << r.err;
  const Frame* f = settled_before(r, "KEYBOARD BINDINGS - PLAYER 1", "[ press... ]");
  ASSERT_NE(f, nullptr) << r.err;
  const Item* heading = find(*f, "KEYBOARD BINDINGS - PLAYER 1")[0];
  const Item* hint = nullptr;
  for (const Item& it : *f)
    if (it.label.find("(click to rebind, right-click to clear; yellow = bound more than once)") != std::string::npos)
      hint = &it;
  ASSERT_NE(hint, nullptr);
  EXPECT_NEAR(hint->y0, heading->y0, 1);
  EXPECT_GT(hint->x0, heading->x1);

  // The grid: 3 columns of 8 rows in kZorGamepadBindOrder's slices; each cell
  // is a name and two key buttons, the alternate "-".
  const char* names[3][8] = {
      {"Up", "Down", "Left", "Right", "L-Stick Up", "L-Stick Down", "L-Stick Left", "L-Stick Right"},
      {"Cross", "Circle", "Square", "Triangle", "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"},
      {"L1", "L2", "R1", "R2", "Start", "Select", "L3", "R3"}};
  const char* keys[3][8] = {{"Up", "Down", "Left", "Right", "Up", "Down", "Left", "Right"},
                            {"X", "S", "Z", "A", "(unbound)", "(unbound)", "(unbound)", "(unbound)"},
                            {"Q", "E", "W", "R", "Return", "Right Shift", "T", "Y"}};
  // The key width: the alternates' ("-"); at the default width the keys are
  // narrower than 112 so that the third column stays inside the card.
  int key_w = 0;
  for (const Item* it : find(*f, "-"))
    if (it->y0 > heading->y1) key_w = (int)it->w();
  EXPECT_GE(key_w, 72);
  EXPECT_LE(key_w, 112);
  std::set<float> column_x;
  float right = 0;
  for (int c = 0; c < 3; c++) {
    float last_y = -1, x = -1;
    for (int row = 0; row < 8; row++) {
      Cell cell = cell_of(*f, names[c][row], key_w, heading->y1);
      ASSERT_NE(cell.name, nullptr) << names[c][row];
      ASSERT_EQ(cell.buttons.size(), 2u) << names[c][row];
      EXPECT_EQ(cell.buttons[0]->label, keys[c][row]) << names[c][row];
      EXPECT_EQ(cell.buttons[1]->label, "-") << names[c][row];
      EXPECT_GT(cell.name->y0, last_y) << names[c][row];
      if (row == 0) x = cell.name->x0;
      EXPECT_NEAR(cell.name->x0, x, 1) << names[c][row];
      last_y = cell.name->y0;
      right = std::max(right, cell.buttons[1]->x1);
    }
    column_x.insert(x);
  }
  EXPECT_EQ(column_x.size(), 3u);
  // Every key inside the card: no further right than its Save Profile button.
  ASSERT_EQ(find(*f, "Save Profile").size(), 1u);
  EXPECT_LE(right, find(*f, "Save Profile")[0]->x1 + 1);

  // After capbtn:6 and J: cross shows J and keybinds.ini's [player1] has it.
  const Frame* g = settled_before(r, "KEYBOARD BINDINGS - PLAYER 1", "");
  ASSERT_NE(g, nullptr);
  Cell cross = cell_of(*g, "Cross", key_w, 0);
  ASSERT_NE(cross.name, nullptr);
  EXPECT_EQ(cross.buttons[0]->label, "J");
  std::string ini = vtest::read_text(T("keybinds.ini"));
  size_t p1 = ini.find("[player1]\n"), p2 = ini.find("[player2]\n");
  ASSERT_NE(p1, std::string::npos) << ini;
  size_t at = ini.find("cross     = J\n");
  EXPECT_TRUE(at > p1 && at < p2) << ini;
  EXPECT_EQ(ini.rfind("# Lumora Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
  EXPECT_TRUE(fs::exists(T("input.ini")));
  EXPECT_EQ(load_png(s1).w, 1100);
  EXPECT_EQ(load_png(s2).w, 1100);
}

TEST_F(LauncherConsolePages, N64InputPage) {
  std::string s1 = T("n64.png");
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("view:controller;wait:3;shot:" + s1 + ";quit"),
                     "--console " + vtest::shell_quote("NINTENDO 64"));
  ASSERT_EQ(r.value("result"), "1") << r.err;
  const Frame* f = settled_before(r, "INPUT BINDINGS - PLAYER 1", "");
  ASSERT_NE(f, nullptr) << r.err;
  const Item* heading = find(*f, "INPUT BINDINGS - PLAYER 1")[0];
  // The profile's grid, column by column: 4 5 6 7 0 1 / 2 3 14 15 16 17 / 10 11 12 13 8 9,
  // with the default keyboard keys of input.cfg.
  const char* names[3][6] = {{"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "A", "B"},
                             {"Z", "Start", "Stick Up", "Stick Down", "Stick Left", "Stick Right"},
                             {"C-Up", "C-Down", "C-Left", "C-Right", "L", "R"}};
  const char* keys[3][6] = {{"Up", "Down", "Left", "Right", "X", "Z"},
                            {"Left Shift", "Return", "W", "S", "A", "D"},
                            {"I", "K", "J", "L", "Q", "E"}};
  std::set<float> column_x;
  for (int c = 0; c < 3; c++) {
    float last_y = -1, x = -1;
    for (int row = 0; row < 6; row++) {
      Cell cell = cell_of(*f, names[c][row], 160, heading->y1);
      ASSERT_NE(cell.name, nullptr) << names[c][row];
      EXPECT_EQ(cell.buttons[0]->label, keys[c][row]) << names[c][row];
      EXPECT_GT(cell.name->y0, last_y) << names[c][row];
      if (row == 0) x = cell.name->x0;
      EXPECT_NEAR(cell.name->x0, x, 1) << names[c][row];
      last_y = cell.name->y0;
    }
    column_x.insert(x);
  }
  EXPECT_EQ(column_x.size(), 3u);
  EXPECT_EQ(load_png(s1).w, 1100);
}

// ---- The shader row ----

// A copy of the harness in its own folder, so that assets/shaders beside it
// is this test's alone; the other assets are linked from the built harness.
class LauncherShaders : public HarnessTest {
 protected:
  void SetUp() override {
    bin_ = T("bin");
    fs::create_directories(bin_ + "/assets");
    fs::path built(LAUNCHER_HARNESS);
    fs::copy_file(built, bin_ + "/launcher_harness");
    for (const fs::directory_entry& e : fs::directory_iterator(built.parent_path() / "assets"))
      if (e.path().filename() != "shaders") fs::create_symlink(e.path(), bin_ + "/assets/" + e.path().filename().string());
    opener_log_ = T("opener.log");
    opener_ = T("opener.sh");
    FILE* f = std::fopen(opener_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\nprintf '%%s\\n' \"$1\" >> %s\n", vtest::shell_quote(opener_log_).c_str());
    std::fclose(f);
    chmod(opener_.c_str(), 0755);
  }
  void add(const std::string& rel) {
    fs::path p = bin_ + "/assets/shaders/" + rel;
    fs::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("// preset\n", f);
    std::fclose(f);
  }
  void presets() {
    for (const char* p : {"crt/crt-easymode.glslp", "_x.glsl", ".hidden/y.glsl", "A.glsl", "b.glsl", "UP.GLSLP", "notes.txt"})
      add(p);
  }
  HarnessRun go(const std::string& script, const std::string& args = "") {
    return run("VORN_URL_OPENER=" + vtest::shell_quote(opener_) + " DUV_SCRIPT=" + vtest::shell_quote(script),
               "--shader " + args, bin_ + "/launcher_harness");
  }
  // The combo's centre in the settings view.
  static std::string centre(const Item& it) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f,%.0f", (it.x0 + it.x1) / 2, (it.y0 + it.y1) / 2);
    return buf;
  }
  std::string bin_, opener_, opener_log_;
};

// The labels of the open combo's items, top to bottom, below the combo.
std::vector<std::string> popup_items(const Frame& f, const Item& combo) {
  std::vector<const Item*> v;
  for (const Item& it : f)
    if (it.y0 >= combo.y1 - 1 && it.x0 >= combo.x0 - 2 && it.x0 <= combo.x0 + 20 && it.y0 < combo.y1 + 300 &&
        it.label.rfind("##", 0) != 0)
      v.push_back(&it);
  std::sort(v.begin(), v.end(), [](const Item* a, const Item* b) { return a->y0 < b->y0; });
  std::vector<std::string> out;
  for (const Item* it : v) out.push_back(it->label);
  return out;
}

TEST_F(LauncherShaders, PresetsListedAndChosen) {
  presets();
  HarnessRun a = go("view:settings;wait:3;quit");
  ASSERT_EQ(a.value("result"), "1") << a.err;
  const Frame* f = last_frame_with(a, "##shader_preset");
  ASSERT_NE(f, nullptr) << a.err;
  const Item combo = *find(*f, "##shader_preset")[0];
  EXPECT_FALSE(find(*f, "Shader").empty());
  for (const char* b : {"Browse", "Folder", "Clear"}) EXPECT_FALSE(find(*f, b).empty()) << b;
  EXPECT_TRUE(find(*f, "Clear")[0]->disabled);
  EXPECT_GE(combo.w(), 120);

  std::string shot = T("shader_open.png");
  HarnessRun b = go("view:settings;wait:3;click:" + centre(combo) + ";wait:3;shot:" + shot + ";quit");
  const Frame* g = last_frame_with(b, "Crt Crt Easymode");
  ASSERT_NE(g, nullptr) << b.err;
  std::vector<std::string> items = popup_items(*g, combo);
  std::vector<std::string> want = {"None", "A", "B", "Crt Crt Easymode", "UP"};
  ASSERT_GE(items.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(items.begin(), items.begin() + 5), want);
  EXPECT_TRUE(std::find(items.begin(), items.end(), "Custom") == items.end());
  const Item crt = *find(*g, "Crt Crt Easymode")[0];

  HarnessRun c = go("view:settings;wait:3;click:" + centre(combo) + ";wait:3;click:" + centre(crt) + ";wait:3;quit");
  EXPECT_EQ(c.value("shader"), "assets/shaders/crt/crt-easymode.glslp") << c.err;
  const Frame* h = last_frame_with(c, "##shader_preset");
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(find(*h, "Crt Crt Easymode").empty());  // the preview names the preset
  EXPECT_FALSE(find(*h, "Clear")[0]->disabled);

  // Another console stores the path relative to the working folder.
  HarnessRun d = go("view:settings;wait:3;click:" + centre(combo) + ";wait:3;click:" + centre(crt) + ";wait:3;quit",
                    "--console PLAYSTATION");
  EXPECT_EQ(d.value("shader"), "bin/assets/shaders/crt/crt-easymode.glslp") << d.err;
}

TEST_F(LauncherShaders, CustomPathAndMissingFolder) {
  presets();
  std::string config = T("config.ini");
  FILE* f = std::fopen(config.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("[Graphics]\nShader = /nowhere/own.glsl\n", f);
  std::fclose(f);
  HarnessRun a = go("view:settings;wait:3;quit", "--config " + vtest::shell_quote(config));
  const Frame* g = last_frame_with(a, "##shader_preset");
  ASSERT_NE(g, nullptr) << a.err;
  const Item combo = *find(*g, "##shader_preset")[0];
  ASSERT_FALSE(find(*g, "Custom").empty());  // the preview
  HarnessRun b = go("view:settings;wait:3;click:" + centre(combo) + ";wait:3;quit", "--config " + vtest::shell_quote(config));
  const Frame* h = last_frame_with(b, "UP");
  ASSERT_NE(h, nullptr) << b.err;
  std::vector<std::string> items = popup_items(*h, combo);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back(), "Custom");
  bool disabled_custom = false;
  for (const Item* it : find(*h, "Custom")) disabled_custom = disabled_custom || (it->disabled && it->y0 > combo.y1);
  EXPECT_TRUE(disabled_custom);
  EXPECT_EQ(b.value("shader"), "/nowhere/own.glsl");

  // Without the folder only "None"; "Folder" creates it and opens it once.
  fs::remove_all(bin_ + "/assets/shaders");
  HarnessRun c = go("view:settings;wait:3;click:" + centre(combo) + ";wait:3;quit");
  const Frame* k = last_frame_with(c, "##shader_preset");
  ASSERT_NE(k, nullptr) << c.err;
  std::vector<std::string> none = popup_items(*k, combo);
  ASSERT_FALSE(none.empty());
  EXPECT_EQ(none[0], "None");
  EXPECT_EQ(std::count(none.begin(), none.end(), "A") + std::count(none.begin(), none.end(), "Crt Crt Easymode"), 0);
  const Item folder = *find(*k, "Folder")[0];
  HarnessRun d = go("view:settings;wait:3;click:" + centre(folder) + ";wait:5;quit");
  ASSERT_EQ(d.value("result"), "1") << d.err;
  EXPECT_TRUE(fs::is_directory(bin_ + "/assets/shaders"));
  std::string log = vtest::read_text(opener_log_);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("assets/shaders"), std::string::npos) << log;
}

}  // namespace
