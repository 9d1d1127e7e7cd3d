// The launcher window end to end: the harness runs under a virtual X server
// with a visible window, driven by UI scripts; the tests read its output, its
// screenshots and the item log of Dear ImGui's item hooks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/launcher/window_harness.h"

namespace {

using namespace lwin;
using LauncherWindow = HarnessTest;

TEST_F(LauncherWindow, DashboardAndSettingsShots) {
  std::string dash = T("dash.png"), set = T("set.png");
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("wait:10;shot:" + dash + ";view:settings;wait:5;shot:" + set), "");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[launcher] SDL runtime 3.2.10 ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[dbg] script: 5 commands\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[dbg] shot -> " + dash + " (1100x880)\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.value("result"), "1");

  std::string ident;
  vtest::run_command("identify -format '%w %h %[channels]' " + vtest::shell_quote(dash), &ident);
  EXPECT_EQ(ident, "1100 880 srgb");

  Image img = load_png(dash);
  ASSERT_EQ(img.w, 1100);
  ASSERT_EQ(img.h, 880);
  expect_near(img.at(12, 371), 18, 23, 37, 6, "bg_mid at 42 %");
  expect_near(img.at(12, 871), 10, 13, 22, 6, "bg at the bottom");
  // Scanlines: every third row is darker than the row after it.
  double dark = 0, light = 0;
  for (int y = 0; y + 1 < img.h; y += 3)
    for (int x = 0; x < img.w; x++) {
      const uint8_t* a = img.at(x, y);
      const uint8_t* b = img.at(x, y + 1);
      dark += a[0] + a[1] + a[2];
      light += b[0] + b[1] + b[2];
    }
  EXPECT_LE(dark, light * 0.9) << dark << " vs " << light;

  const Frame* f = r.frame_with("Skip launcher on boot");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(find(*f, "Vantaris").size(), 1u);
  // The subtitle under the title (the game card's Region row shows it too).
  int header_subtitles = 0;
  for (const Item* it : find(*f, "(JPN)"))
    if (it->y1 < 100) header_subtitles++;
  EXPECT_EQ(header_subtitles, 1);
  std::vector<const Item*> settings = find(*f, "Settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]->w(), 110);
  EXPECT_EQ(settings[0]->h(), 34);
  EXPECT_EQ(settings[0]->x1, 1076);
  EXPECT_TRUE(find(*f, "NETPLAY").empty());
  std::vector<const Item*> play = find(*f, "##play");
  ASSERT_EQ(play.size(), 1u);
  EXPECT_TRUE(play[0]->disabled);  // no game file yet
  EXPECT_EQ(play[0]->w(), 210);
  EXPECT_EQ(play[0]->h(), 46);
  EXPECT_EQ(find(*f, "PLAY").size(), 1u);
  // The title's rectangle holds pixels in the text colour (236, 238, 246).
  const Item* title = find(*f, "Vantaris")[0];
  int text_pixels = 0;
  for (int y = (int)title->y0; y < (int)title->y1; y++)
    for (int x = (int)title->x0; x < (int)title->x1; x++) {
      const uint8_t* p = img.at(x, y);
      if (p[0] > 200 && p[1] > 200 && p[2] > 210) text_pixels++;
    }
  EXPECT_GT(text_pixels, 50);

  const Frame* s = r.frame_with("< Back");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(find(*s, "< Back")[0]->x1, 1076);
  EXPECT_TRUE(find(*s, "Skip launcher on boot").empty());
  EXPECT_EQ(load_png(set).w, 1100);
}

TEST_F(LauncherWindow, ScriptResizesOnlyWithASize) {
  std::string a = T("a.png"), b = T("b.png");
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("wait:3;size:800x0;wait:3;shot:" + a + ";size:800x600;wait:5;shot:" + b),
              "");
  EXPECT_EQ(r.value("result"), "1") << r.err;
  EXPECT_EQ(load_png(a).w, 1100);
  Image small = load_png(b);
  EXPECT_EQ(small.w, 800);
  EXPECT_EQ(small.h, 600);
  // At 800 the Settings button still ends at the content's right edge.
  const Frame* last = r.frames.empty() ? nullptr : &r.frames.back();
  ASSERT_NE(last, nullptr);
  std::vector<const Item*> settings = find(*last, "Settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]->x1, 776);
}

TEST_F(LauncherWindow, PlayWithAVerifiedRomReturnsIt) {
  std::string game = rom();
  HarnessRun first = run("DUV_SCRIPT='wait:5;quit'", "--rom " + vtest::shell_quote(game));
  EXPECT_EQ(first.value("result"), "1") << first.err;
  const Frame* f = first.frame_with("##play");
  ASSERT_NE(f, nullptr) << first.err;
  const Item* play = find(*f, "##play")[0];
  EXPECT_FALSE(play->disabled);
  char click[64];
  std::snprintf(click, sizeof click, "click:%d,%d", (int)((play->x0 + play->x1) / 2), (int)((play->y0 + play->y1) / 2));
  HarnessRun second = run("DUV_SCRIPT=" + vtest::shell_quote(std::string("wait:5;") + click + ";wait:30"),
                   "--rom " + vtest::shell_quote(game));
  EXPECT_EQ(second.value("result"), "0") << second.err;
  EXPECT_EQ(second.value("out"), game);
  EXPECT_EQ(slurp(T("rom.cfg")), game + "\n");
}

// Pixels of the focus ring's colour (the theme's focus, 56/225/230) in a band
// of 5 pixels around the item: the ring is drawn 2 pixels outside the button.
int ring_pixels(const Image& img, const Item& it) {
  Item band = it;
  band.x0 -= 5, band.y0 -= 5, band.x1 += 5, band.y1 += 5;
  return count_colour(img, band, Rgb{56, 225, 230}, 40);
}

// Pixels of the ring's hue at any strength (green and blue well above red,
// close to each other), so that a ring faded by a disabled block counts too;
// nothing else in the footer has that hue.
int teal_pixels(const Image& img, const Item& it) {
  return count_pixels(img, it, 5, [](const uint8_t* p) {
    return p[1] > p[0] + 40 && p[2] > p[0] + 40 && std::abs(p[1] - p[2]) < 40;
  });
}

// The focus ring shows exactly where Return acts: on PLAY at start, on the
// footer button that Backspace focused, and nowhere on a PLAY that cannot play.
TEST_F(LauncherWindow, FooterFocusIsShownWhereReturnActs) {
  std::string game = rom();
  std::string start = T("start.png"), back = T("backspace.png"), none = T("nogame.png");
  HarnessRun play = run("DUV_SCRIPT=" + vtest::shell_quote("wait:5;shot:" + start + ";key:Return;wait:20;quit"),
                        "--rom " + vtest::shell_quote(game));
  EXPECT_EQ(play.value("result"), "0") << play.err;
  EXPECT_EQ(play.value("out"), game);
  const Frame* f = play.frame_with("##play");
  ASSERT_NE(f, nullptr) << play.err;
  Image img = load_png(start);
  ASSERT_GT(img.w, 0);
  EXPECT_GT(ring_pixels(img, *find(*f, "##play")[0]), 400);

  HarnessRun netplay = run("DUV_SCRIPT=" + vtest::shell_quote("wait:5;key:BackSpace;wait:3;shot:" + back +
                                                              ";key:Return;wait:5;quit"),
                           "--fake-netplay --rom " + vtest::shell_quote(game));
  EXPECT_EQ(netplay.value("result"), "1") << netplay.err;
  EXPECT_NE(netplay.frame_with("How do you want to play? You can change this any time by coming back here."), nullptr)
      << netplay.err;
  f = netplay.frame_with("NETPLAY");
  ASSERT_NE(f, nullptr);
  img = load_png(back);
  EXPECT_GT(ring_pixels(img, *find(*f, "NETPLAY")[0]), 150);
  EXPECT_LT(teal_pixels(img, *find(*f, "##play")[0]), 40);

  std::remove(T("rom.cfg").c_str());  // the game chosen above would be offered again
  std::string none_back = T("nogame_backspace.png");
  HarnessRun idle = run("DUV_SCRIPT=" + vtest::shell_quote("wait:5;shot:" + none + ";key:Return;wait:3;key:BackSpace;" +
                                                           "wait:3;shot:" + none_back + ";key:Return;wait:5;quit"),
                        "");
  EXPECT_EQ(idle.value("result"), "1") << idle.err;
  f = idle.frame_with("##play");
  ASSERT_NE(f, nullptr);
  EXPECT_LT(teal_pixels(load_png(none), *find(*f, "##play")[0]), 40);
  EXPECT_LT(teal_pixels(load_png(none_back), *find(*f, "##play")[0]), 40);
}

// Without --exe-dir the harness keeps its sidecar files out of its own folder,
// where a later run would read them back.
TEST_F(LauncherWindow, HarnessDefaultsToItsOwnExecutableFolder) {
  namespace fs = std::filesystem;
  std::string bin = T("bin");
  fs::create_directories(bin);
  fs::path built(LAUNCHER_HARNESS);
  fs::copy_file(built, bin + "/launcher_harness");
  fs::create_directory_symlink(built.parent_path() / "assets", bin + "/assets");
  std::string game = rom();
  pass_exe_dir_ = false;
  HarnessRun r = run("DUV_SMOKE_FRAMES=3", "--resume --rom " + vtest::shell_quote(game), bin + "/launcher_harness");
  EXPECT_EQ(r.value("result"), "0") << r.err;
  EXPECT_EQ(slurp(T("rom.cfg")), game + "\n");  // the working folder still gets its copy
  EXPECT_FALSE(fs::exists(bin + "/rom.cfg"));
}

TEST_F(LauncherWindow, SmokeFramesEndTheRun) {
  HarnessRun r = run("DUV_SMOKE_FRAMES=3", "");
  EXPECT_EQ(r.value("result"), "1") << r.err;
  EXPECT_EQ(r.value("last_frame"), "3");
  EXPECT_EQ(r.value("relaunch"), "0");
}

TEST_F(LauncherWindow, ResumeCommitsOnceOnClose) {
  HarnessRun r = run("DUV_SMOKE_FRAMES=3", "--resume --fake-mods --fake-netplay --rom " + vtest::shell_quote(rom()));
  EXPECT_EQ(r.value("result"), "0") << r.err;
  EXPECT_EQ(r.value("commits"), "1");
  size_t n = 0;
  for (size_t at = r.err.find("[fake-mods] commit "); at != std::string::npos; at = r.err.find("[fake-mods] commit ", at + 1)) n++;
  EXPECT_EQ(n, 1u);
  const Frame* f = r.frame_with("##play");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(find(*f, "RESUME").size(), 1u);
  EXPECT_EQ(find(*f, "QUIT GAME").size(), 1u);
  EXPECT_TRUE(find(*f, "NETPLAY").empty());
  EXPECT_TRUE(find(*f, "PLAY").empty());
}

TEST_F(LauncherWindow, NetplayButtonOutsideResume) {
  HarnessRun r = run("DUV_SMOKE_FRAMES=3", "--fake-netplay");
  const Frame* f = r.frame_with("##play");
  ASSERT_NE(f, nullptr) << r.err;
  std::vector<const Item*> np = find(*f, "NETPLAY");
  ASSERT_EQ(np.size(), 1u);
  EXPECT_EQ(np[0]->w(), 170);
  EXPECT_EQ(np[0]->x1, find(*f, "##play")[0]->x0 - 12);
}

TEST_F(LauncherWindow, RememberedWindowSize) {
  std::string cfg = T("config.ini"), ini = T("launcher-window.ini");
  vtest::write_file(ini, "logical_width=1300 \nlogical_height=700\n", 38);
  std::string shot = T("s.png");
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("wait:3;shot:" + shot), "--config " + vtest::shell_quote(cfg));
  EXPECT_EQ(r.value("result"), "1") << r.err;
  Image img = load_png(shot);
  EXPECT_EQ(img.w, 1300);
  EXPECT_EQ(img.h, 700);
  EXPECT_EQ(slurp(ini), "# Launcher dimensions in logical UI units.\nlogical_width=1300\nlogical_height=700\n");
  // Closed at 150 wide: not remembered.
  run("DUV_SCRIPT='size:150x600;wait:5'", "--config " + vtest::shell_quote(cfg));
  EXPECT_EQ(slurp(ini), "# Launcher dimensions in logical UI units.\nlogical_width=1300\nlogical_height=700\n");
}

TEST_F(LauncherWindow, EmptyHandoffVariableOpensNormally) {
  HarnessRun r = run("VURIDA_ZAZPLAY_LAUNCH= DUV_SMOKE_FRAMES=2", "");
  EXPECT_EQ(r.value("result"), "1");
  EXPECT_NE(r.err.find("[launcher] SDL runtime"), std::string::npos) << r.err;
}

TEST_F(LauncherWindow, MissingTitleShowsUnknownGame) {
  HarnessRun r = run("DUV_SMOKE_FRAMES=3", "--no-title");
  const Frame* f = r.frame_with("##play");
  ASSERT_NE(f, nullptr) << r.err;
  EXPECT_EQ(find(*f, "Unknown Game").size(), 1u);
  EXPECT_TRUE(find(*f, "(null)").empty());
}

}  // namespace
