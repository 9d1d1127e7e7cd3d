// The dashboard and settings pages and the pickers end to end: the harness
// under a virtual X server with the scriptable zenity first on PATH; the tests
// read the item log, the screenshots' pixels and the dialog program's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "tests/launcher/window_harness.h"
#include "tests/support/fake_zenity.h"

namespace {

using namespace lwin;

// Default theme colours (0..255).
constexpr Rgb kPanelRaised{32, 42, 62}, kAccentDeep{110, 63, 207}, kWarn{245, 178, 60}, kGood{70, 227, 155},
    kTextDim{135, 144, 168}, kText{236, 238, 246};

bool near(const uint8_t* p, Rgb c, int tol) {
  return std::abs(p[0] - c.r) <= tol && std::abs(p[1] - c.g) <= tol && std::abs(p[2] - c.b) <= tol;
}

// Pixels of a colour inside an item's rectangle.
// A pixel on a row the scanline overlay leaves alone.
const uint8_t* clean_px(const Image& img, int x, int y) {
  if (y % 3 == 0) y++;
  return img.at(x, y);
}

const Item* one(const Frame& f, const std::string& label) {
  std::vector<const Item*> v = find(f, label);
  return v.size() == 1 ? v[0] : nullptr;
}

// The one item with this label inside a box's rectangle, or null.
const Item* inside(const Frame& f, const std::string& label, const Item& box) {
  const Item* found = nullptr;
  int n = 0;
  for (const Item* it : find(f, label))
    if (it->x0 >= box.x0 && it->x1 <= box.x1 && it->y0 >= box.y0 && it->y1 <= box.y1) found = it, n++;
  return n == 1 ? found : nullptr;
}

std::string click_at(const Item& it) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "click:%d,%d", (int)((it.x0 + it.x1) / 2), (int)((it.y0 + it.y1) / 2));
  return buf;
}

class LauncherPages : public HarnessTest {
 protected:
  vtest::FakeZenity zenity_;
};

TEST_F(LauncherPages, DashboardShowsTheGameAndControllerCards) {
  std::string game = rom(), shot = T("dash.png");
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("wait:6;shot:" + shot), "--digests-of " + vtest::shell_quote(game));
  ASSERT_EQ(r.value("result"), "1") << r.err;
  const Frame* f = last_frame_with(r, "No ROM loaded");
  ASSERT_NE(f, nullptr) << r.err;
  Image img = load_png(shot);
  ASSERT_EQ(img.w, 1100);

  // The drawn cartridge: panel_raised body around an accent_deep label.
  const Item* body = one(*f, "##cartridge");
  const Item* label = one(*f, "##cartridge_label");
  ASSERT_TRUE(body && label);
  EXPECT_NEAR(body->h(), 368, 0.5);
  EXPECT_TRUE(near(clean_px(img, (int)body->x0 + 6, (int)body->y0 + 10), kPanelRaised, 8));
  float D = label->w();
  EXPECT_TRUE(near(clean_px(img, (int)(label->x0 + 0.07f * D), (int)((label->y0 + label->y1) / 2)), kAccentDeep, 10));

  // "No ROM loaded" in warn, a cross before it.
  const Item* verdict = one(*f, "No ROM loaded");
  const Item* cross = one(*f, "##mark_cross");
  ASSERT_TRUE(verdict && cross);
  EXPECT_TRUE(find(*f, "##mark_ok").empty());
  EXPECT_LT(cross->x1, verdict->x0);
  EXPECT_GT(count_colour(img, *verdict, kWarn, 40), 30);
  EXPECT_GT(count_colour(img, *cross, kWarn, 40), 5);

  // The meta rows, inside the game card.
  const Item* card = one(*f, "##card_game");
  ASSERT_NE(card, nullptr);
  const Item* region = one(*f, "Region");
  const Item* file = one(*f, "File");
  ASSERT_TRUE(region && file);
  bool jpn_in_card = false;
  for (const Item* it : find(*f, "(JPN)"))
    if (it->x0 > card->x0 && it->y0 == region->y0) jpn_in_card = true;
  EXPECT_TRUE(jpn_in_card);
  const Item* none = one(*f, "(none)");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->y0, file->y0);

  // "Browse For ROM" spans the card's content width, 34 high.
  const Item* browse = one(*f, "Browse For ROM");
  ASSERT_NE(browse, nullptr);
  EXPECT_EQ(browse->h(), 34);
  EXPECT_EQ(browse->x0, card->x0 + 24);
  EXPECT_EQ(browse->x1, card->x1 - 24);
  EXPECT_TRUE(find(*f, "Browse For ROM (built-in)").empty());  // the desktop picker is there

  // The controller card: two tabs, player 1's card with its source and "connected".
  const Item* tab1 = one(*f, "PLAYER 1###ptab0");
  const Item* tab2 = one(*f, "PLAYER 2###ptab1");
  ASSERT_TRUE(tab1 && tab2);
  EXPECT_EQ(tab1->h(), 30);
  EXPECT_EQ(tab1->w(), 120);
  EXPECT_EQ(tab2->x0, tab1->x1 + 4);
  EXPECT_NE(one(*f, "PLAYER 1"), nullptr);
  EXPECT_NE(one(*f, "##src"), nullptr);
  const Item* configure = one(*f, "Configure");
  const Item* connected = one(*f, "connected");
  const Item* dot = one(*f, "##dot_filled");
  ASSERT_TRUE(configure && connected && dot);
  EXPECT_EQ(configure->h(), 32);
  EXPECT_GT(dot->x0, configure->x1);
  EXPECT_GT(count_colour(img, *dot, kGood, 40), 20);
  EXPECT_GT(count_colour(img, *connected, kGood, 40), 20);
  // Player 2 has no source: its tab's text is dim, never the body text colour.
  EXPECT_GT(count_colour(img, *tab2, kTextDim, 30), 20);
  EXPECT_EQ(count_colour(img, *tab2, kText, 12), 0);
  EXPECT_GT(count_colour(img, *tab1, kText, 20), 20);  // the selected tab's white text

  EXPECT_TRUE(find(*f, "SAVES").empty());
}

TEST_F(LauncherPages, SettingsPageCards) {
  std::string shot = T("set.png");
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("view:settings;wait:6;shot:" + shot), "");
  ASSERT_EQ(r.value("result"), "1") << r.err;
  const Frame* f = last_frame_with(r, "Run-ahead");
  ASSERT_NE(f, nullptr) << r.err;

  const Item* disp = one(*f, "##card_disp");
  const Item* audio = one(*f, "##card_audio");
  ASSERT_TRUE(disp && audio);
  // DISPLAY, full layout, in this order.
  const char* rows[] = {"Window scale", "Renderer", "Fullscreen", "Linear filtering", "Frame blending", "VSync", "Run-ahead"};
  float last_y = -1;
  for (const char* row : rows) {
    const Item* it = inside(*f, row, *disp);
    ASSERT_NE(it, nullptr) << row;
    EXPECT_GT(it->y0, last_y) << row;
    last_y = it->y0;
  }
  for (const char* absent : {"Aspect ratio", "Shader", "Window size", "Scaling filter"})
    EXPECT_TRUE(find(*f, absent).empty()) << absent;
  EXPECT_NE(one(*f, "DISPLAY"), nullptr);
  EXPECT_NE(one(*f, "##renderer"), nullptr);

  // AUDIO beside it, 240 high.
  EXPECT_EQ(audio->y0, disp->y0);
  EXPECT_GT(audio->x0, disp->x1);
  EXPECT_EQ(audio->h(), 240);
  for (const char* label : {"AUDIO", "Sample rate", "32000 Hz", "Volume", "-", "100%", "+"}) {
    const Item* it = one(*f, label);
    ASSERT_NE(it, nullptr) << label;
    EXPECT_GE(it->x0, audio->x0) << label;
  }
  EXPECT_EQ(one(*f, "-")->w(), 32);
  EXPECT_EQ(one(*f, "+")->x0 - one(*f, "-")->x0, 32 + 6 + 74 + 6);

  // HOTKEYS across the page: the 13 hotkeys of mask 0xC7FF in 3 columns.
  const Item* hk = one(*f, "##card_hotkeys");
  ASSERT_NE(hk, nullptr);
  EXPECT_EQ(hk->x0, disp->x0);
  EXPECT_EQ(hk->x1, audio->x1);
  const std::vector<std::string> names = {"Fullscreen",     "Reset",         "Pause",       "Pause (dimmed)",
                                          "Fast-forward",   "Window bigger", "Window smaller", "Volume up",
                                          "Volume down",    "FPS readout",   "Toggle renderer", "Rewind",
                                          "Save states menu"};
  std::vector<const Item*> found;
  for (const std::string& n : names) {
    const Item* it = inside(*f, n, *hk);
    ASSERT_NE(it, nullptr) << n;
    found.push_back(it);
  }
  std::set<float> columns;
  for (size_t i = 0; i < found.size(); i++) {
    columns.insert(found[i]->x0);
    if (i) {  // row by row, left to right
      bool after = found[i]->y0 > found[i - 1]->y0 || (found[i]->y0 == found[i - 1]->y0 && found[i]->x0 > found[i - 1]->x0);
      EXPECT_TRUE(after) << names[i];
    }
  }
  EXPECT_EQ(columns.size(), 3u);
  for (const char* hidden : {"Solar level up", "Open launcher", "Fast-forward toggle"}) EXPECT_TRUE(find(*f, hidden).empty());
  EXPECT_NE(one(*f, "Alt+Return"), nullptr);

  // The renderer combo lists the harness's renderer labels.
  HarnessRun open = run("DUV_SCRIPT=" + vtest::shell_quote("view:settings;wait:4;" + click_at(*one(*f, "##renderer")) + ";wait:4"), "");
  const Frame* g = last_frame_with(open, "SDL-Software");
  ASSERT_NE(g, nullptr) << open.err;
  for (const char* label : {"SDL", "SDL-Software", "OpenGL"}) EXPECT_EQ(find(*g, label).size(), 1u) << label;
}

TEST_F(LauncherPages, BuiltInBrowserWhenTheDesktopPickerFails) {
  std::string game = rom();
  std::string args = "--digests-of " + vtest::shell_quote(game);
  zenity_.queue({"5", "5"});
  HarnessRun first = run("DUV_SCRIPT='wait:4;quit'", args);
  const Frame* f = last_frame_with(first, "Browse For ROM");
  ASSERT_NE(f, nullptr) << first.err;
  std::string browse = click_at(*one(*f, "Browse For ROM"));

  std::string b1 = T("browser.png");
  HarnessRun second = run("DUV_SCRIPT=" + vtest::shell_quote("wait:4;" + browse + ";wait:4;shot:" + b1), args);
  const Frame* m = last_frame_with(second, "Use selected file");
  ASSERT_NE(m, nullptr) << second.err;
  for (const char* label : {"Select ROM", "Built-in browser (no desktop file-picker service required)",
                            "Showing: SNES ROM (.sfc .smc .fig .swc)", "Folder", "Up", "Home", "Use selected file",
                            "Cancel", "##builtin_picker_directory", "##builtin_picker_selected"})
    EXPECT_EQ(find(*m, label).size(), 1u) << label;
  // "File" labels the name field (the dashboard's own "File" row lies behind the modal).
  const Item* field = one(*m, "##builtin_picker_selected");
  ASSERT_NE(field, nullptr);
  bool file_label = false;
  for (const Item* it : find(*m, "File"))
    if (it->x1 <= field->x0 && it->y0 >= field->y0 - 8 && it->y1 <= field->y1 + 8) file_label = true;
  EXPECT_TRUE(file_label);
  EXPECT_EQ(one(*m, "Up")->w(), 82);
  EXPECT_EQ(one(*m, "Use selected file")->w(), 180);
  EXPECT_EQ(one(*m, "Cancel")->w(), 110);
  EXPECT_EQ(load_png(b1).w, 1100);

  std::string use = click_at(*one(*m, "Use selected file"));
  std::string b2 = T("picked.png");
  HarnessRun third = run("DUV_SCRIPT=" + vtest::shell_quote("wait:4;" + browse + ";wait:4;text:" + game + ";wait:3;" + use +
                                                          ";wait:4;shot:" + b2),
                         args);
  const Frame* done = last_frame_with(third, "ROM verified");
  ASSERT_NE(done, nullptr) << third.err;
  EXPECT_TRUE(find(*done, "Use selected file").empty());
  EXPECT_NE(one(*done, "##mark_ok"), nullptr);
  EXPECT_NE(one(*done, "The desktop file picker could not run."), nullptr);
  const Item* builtin = one(*done, "Browse For ROM (built-in)");
  ASSERT_NE(builtin, nullptr);
  EXPECT_EQ(builtin->h(), 28);
  EXPECT_EQ(builtin->w(), one(*done, "Browse For ROM")->w());
  EXPECT_NE(one(*done, "game.sfc"), nullptr);
  Image img = load_png(b2);
  ASSERT_EQ(img.w, 1100);
  EXPECT_GT(count_colour(img, *one(*done, "ROM verified"), kGood, 40), 30);
  EXPECT_GT(count_colour(img, *one(*done, "##mark_ok"), kGood, 40), 5);

  // Each click asked the desktop first, with the game-file title and filter.
  std::vector<std::vector<std::string>> calls = zenity_.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.size(), 3u);
    EXPECT_NE(std::find(c.begin(), c.end(), "--file-selection"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "--title=Select ROM"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "--file-filter=SNES ROM (.sfc .smc .fig .swc) | *.sfc *.smc *.fig *.swc"),
              c.end());
  }
}

// A folder of hostile names in the built-in browser: each row shows its whole
// name ("##" and "###" are text, a line break a blank), and picking one picks
// that very file.
TEST_F(LauncherPages, BuiltInBrowserShowsHostileNamesWhole) {
  std::string game = rom();
  std::string folder = T("hostile");
  ASSERT_EQ(vtest::run_command("mkdir -p " + vtest::shell_quote(folder)), 0);
  const char* names[] = {"a##b.sfc", "c###d.sfc", "x###same.sfc", "y###same.sfc", "%s%n.sfc", "line\nbreak.sfc"};
  for (const char* n : names) vtest::write_file(folder + "/" + n, "x", 1);
  std::string args = "--digests-of " + vtest::shell_quote(game);
  std::string env = "HOME=" + vtest::shell_quote(folder) + " DUV_SCRIPT=";
  zenity_.queue({"5", "5"});
  HarnessRun first = run(env + "'wait:4;quit'", args);
  const Frame* f = last_frame_with(first, "Browse For ROM");
  ASSERT_NE(f, nullptr) << first.err;
  std::string browse = click_at(*one(*f, "Browse For ROM"));
  std::string shot = T("hostile.png");
  HarnessRun second = run(env + vtest::shell_quote("wait:4;" + browse + ";wait:4;shot:" + shot), args);
  const Frame* m = last_frame_with(second, "Use selected file");
  ASSERT_NE(m, nullptr) << second.err;
  for (const char* shown : {"a##b.sfc", "c###d.sfc", "x###same.sfc", "y###same.sfc", "%s%n.sfc", "line break.sfc"})
    EXPECT_NE(one(*m, shown), nullptr) << shown;
  // "a##b.sfc" is drawn whole: text pixels reach the end of its label.
  const Item* ab = one(*m, "a##b.sfc");
  ASSERT_NE(ab, nullptr);
  EXPECT_GT(ab->w(), 40);
  Image img = load_png(shot);
  ASSERT_EQ(img.w, 1100);
  Item tail = *ab;
  tail.x0 = tail.x1 - 12;
  EXPECT_GT(count_colour(img, tail, kText, 60), 4) << "the end of the name is drawn";

  // Picking "y###same.sfc" and confirming chooses that file, not its twin.
  std::string pick = click_at(*one(*m, "y###same.sfc")), use = click_at(*one(*m, "Use selected file"));
  HarnessRun third = run(env + vtest::shell_quote("wait:4;" + browse + ";wait:4;" + pick + ";wait:3;" + use +
                                                  ";wait:3;quit"),
                         args);
  const Frame* done = last_frame_with(third, "Browse For ROM");
  ASSERT_NE(done, nullptr) << third.err;
  EXPECT_NE(one(*done, "y###same.sfc"), nullptr) << "the game panel names the picked file";
}

TEST_F(LauncherPages, PickerSelfTest) {
  std::string game = rom();
  zenity_.queue({"0 " + game});
  HarnessRun r = run("LARKSPUR_PICKER_SELFTEST=yes", "");
  EXPECT_EQ(r.value("result"), "2") << r.err;
  EXPECT_NE(r.out.find("[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[" + game +
                       "]\n[picker-selftest] builtin_fallback=no\n"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(zenity_.calls().size(), 1u);
  EXPECT_NE(std::find(zenity_.calls()[0].begin(), zenity_.calls()[0].end(), "--title=Select game file"),
            zenity_.calls()[0].end());

  HarnessRun off = run("LARKSPUR_PICKER_SELFTEST=false DUV_SMOKE_FRAMES=2", "");
  EXPECT_EQ(off.value("result"), "1") << off.err;
  EXPECT_EQ(off.out.find("[picker-selftest]"), std::string::npos);
  EXPECT_EQ(zenity_.calls().size(), 1u);
}

}  // namespace
