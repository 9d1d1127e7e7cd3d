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
#include <thread>
#include <vector>

#include "platform/platform.h"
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
  EXPECT_FALSE(fs::exists(T("rom.cfg"))) << "the one rom.cfg went to the harness's own temporary folder";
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

// The game program names no configuration path: its config.ini is in the
// working folder, and the size the user left the launcher at is kept beside it.
TEST_F(LauncherWindow, ASizeLeftByTheUserComesBackWithoutAConfigurationPath) {
  HarnessRun first = run("DUV_SCRIPT='wait:3;size:1300x1000;wait:5'", "");
  EXPECT_EQ(first.value("result"), "1") << first.err;
  EXPECT_EQ(slurp(T("launcher-window.ini")),
            "# Launcher dimensions in logical UI units.\nlogical_width=1300\nlogical_height=1000\n");
  std::string shot = T("again.png");
  HarnessRun second = run("DUV_SCRIPT=" + vtest::shell_quote("wait:5;shot:" + shot), "");
  EXPECT_EQ(second.value("result"), "1") << second.err;
  Image img = load_png(shot);
  EXPECT_EQ(img.w, 1300);
  EXPECT_EQ(img.h, 1000);
  // The dashboard fills the larger window: Settings ends at its right edge.
  ASSERT_FALSE(second.frames.empty());
  std::vector<const Item*> settings = find(second.frames.back(), "Settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]->x1, 1276);
}

// Where the PLAYER card keeps its pad picture: between the card's heading and
// the source box, across the card.
struct PadSlot {
  Item area;
  float src_top = 0;
};

bool pad_slot(const HarnessRun& r, PadSlot* slot) {
  const Frame* f = r.frame_with("##src");
  if (!f) return false;
  const Item* heading = nullptr;
  for (const Item* it : find(*f, "PLAYER 1"))
    if (!heading || it->y0 > heading->y0) heading = it;  // the card's heading, below the tab
  if (!heading) return false;
  const Item* src = find(*f, "##src")[0];
  slot->area = *src;
  slot->area.y0 = heading->y1;
  slot->area.y1 = src->y0;
  slot->src_top = src->y0;
  return true;
}

TEST_F(LauncherWindow, ThePlayerCardShowsThePadPicture) {
  std::string shot = T("pad.png");
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("wait:5;shot:" + shot), "");
  ASSERT_EQ(r.value("result"), "1") << r.err;
  PadSlot slot;
  ASSERT_TRUE(pad_slot(r, &slot)) << r.err;
  Image img = load_png(shot);
  ASSERT_EQ(img.w, 1100);
  // The light body and the accent face buttons, within one 120 x 78 box
  // centred on the card.
  int x0 = img.w, x1 = -1, y0 = img.h, y1 = -1, body = 0, buttons = 0;
  for (int y = (int)slot.area.y0; y < (int)slot.area.y1; y++)
    for (int x = (int)slot.area.x0; x < (int)slot.area.x1; x++) {
      const uint8_t* p = img.at(x, y);
      bool light = p[0] > 140 && p[1] > 140 && p[2] > 150;
      bool accent = p[2] > 170 && p[0] > 90 && p[1] < 150 && p[2] - p[1] > 60;
      if (light) body++;
      if (accent) buttons++;
      if (!light && !accent) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  EXPECT_GT(body, 2000);
  EXPECT_GT(buttons, 60);
  EXPECT_LE(x1 - x0 + 1, 120);
  EXPECT_LE(y1 - y0 + 1, 78);
  EXPECT_NEAR((x0 + x1) / 2.0, (slot.area.x0 + slot.area.x1) / 2.0, 4.0);

  // Without the file the card keeps the same gap, empty.
  std::string bare = T("bare"), copy = bare + "/launcher_harness";
  std::string harness_dir = std::string(LAUNCHER_HARNESS).substr(0, std::string(LAUNCHER_HARNESS).rfind('/'));
  ASSERT_EQ(vtest::run_command("mkdir -p " + vtest::shell_quote(bare) + " && cp " + vtest::shell_quote(LAUNCHER_HARNESS) +
                               " " + vtest::shell_quote(copy) + " && cp -r " +
                               vtest::shell_quote(harness_dir + "/assets") + " " + vtest::shell_quote(bare) +
                               " && rm " + vtest::shell_quote(bare + "/assets/img/pad.tga")),
            0);
  std::string empty_shot = T("gap.png");
  HarnessRun gap = run("DUV_SCRIPT=" + vtest::shell_quote("wait:5;shot:" + empty_shot), "", copy);
  ASSERT_EQ(gap.value("result"), "1") << gap.err;
  PadSlot gap_slot;
  ASSERT_TRUE(pad_slot(gap, &gap_slot)) << gap.err;
  EXPECT_EQ(gap_slot.src_top, slot.src_top);
  Image none = load_png(empty_shot);
  ASSERT_EQ(none.w, 1100);
  EXPECT_EQ(count_colour(none, gap_slot.area, {208, 211, 226}, 60), 0);
}

// The shipped picture is the one its script draws, and it is a picture the
// launcher's decoder reads the right way up with its own alpha.
TEST(LauncherAssets, ThePadPictureIsWhatItsScriptDraws) {
  vtest::TempDir dir;
  std::string drawn = dir.file("pad.tga");
  ASSERT_EQ(vtest::run_command("python3 " + vtest::shell_quote(std::string(VANTARIS_SOURCE_DIR) + "/tools/draw_pad.py") +
                               " " + vtest::shell_quote(drawn)),
            0);
  std::vector<uint8_t> shipped = vtest::read_file(std::string(VANTARIS_SOURCE_DIR) + "/assets/img/pad.tga");
  ASSERT_FALSE(shipped.empty());
  EXPECT_TRUE(shipped == vtest::read_file(drawn)) << "run tools/draw_pad.py again";
  ASSERT_GE(shipped.size(), 18u);
  EXPECT_EQ(shipped[16], 32);  // the launcher keys out a background only without alpha
  Image img;
  uint8_t* px = plat_image_decode_rgba(shipped.data(), shipped.size(), 4096, &img.w, &img.h);
  ASSERT_NE(px, nullptr);
  img.px.assign(px, px + (size_t)img.w * img.h * 4);
  plat_image_free(px);
  ASSERT_EQ(img.w, 240);
  ASSERT_EQ(img.h, 156);
  EXPECT_EQ(img.at(2, 2)[3], 0);        // a clear corner
  EXPECT_EQ(img.at(120, 10)[3], 0);     // above the body, between the shoulders
  EXPECT_EQ(img.at(120, 60)[3], 255);   // the body
  expect_near(img.at(70, 28), 164, 168, 190, 2, "a shoulder button at the top");
  expect_near(img.at(176, 57), 142, 96, 240, 2, "the top face button");
  expect_near(img.at(62, 58), 46, 49, 66, 2, "the direction cross");
}

// A setting changed while config.ini's folder is missing: the launcher says
// so, keeps the value, and writes it once the folder is back.
TEST_F(LauncherWindow, ASettingThatCannotBeSavedIsShownAndSavedLater) {
  std::string folder = T("gone"), cfg = folder + "/config.ini";
  std::string args = "--config " + vtest::shell_quote(cfg);
  HarnessRun look = run("DUV_SCRIPT='wait:3;view:settings;wait:5;quit'", args);
  const Frame* settings = look.frame_with("Volume");
  ASSERT_NE(settings, nullptr) << look.err;
  std::vector<const Item*> minus = find(*settings, "-");
  ASSERT_EQ(minus.size(), 1u);
  char click[64];
  std::snprintf(click, sizeof click, "click:%d,%d", (int)((minus[0]->x0 + minus[0]->x1) / 2),
                (int)((minus[0]->y0 + minus[0]->y1) / 2));
  std::string failed = T("failed.png"), saved = T("saved.png");
  HarnessRun r;
  std::thread launcher([&] {
    r = run("DUV_SCRIPT=" + vtest::shell_quote(std::string("wait:3;view:settings;wait:3;") + click + ";wait:10;shot:" +
                                               failed + ";wait:150;shot:" + saved + ";quit"),
            args);
  });
  for (int i = 0; i < 1200 && !plat_file_exists(failed.c_str()); i++) usleep(50000);
  bool shot = plat_file_exists(failed.c_str());
  EXPECT_TRUE(plat_mkdirs(folder.c_str()));
  launcher.join();
  ASSERT_TRUE(shot) << r.err;
  EXPECT_EQ(r.value("result"), "1") << r.err;
  EXPECT_NE(r.out.find(" volume=95 "), std::string::npos) << r.out;  // the value is kept
  EXPECT_EQ(slurp(cfg), "[Sound]\nVolume = 95\n");

  const std::string text = "Could not save settings: No such file or directory";
  const Frame* with = last_frame_with(r, text);
  ASSERT_NE(with, nullptr) << r.err;
  const Item* line = find(*with, text)[0];
  // Shown in the warning colour, centred under the header.
  Image img = load_png(failed);
  ASSERT_EQ(img.w, 1100);
  EXPECT_GT(count_colour(img, *line, {245, 178, 60}, 40), 40);
  EXPECT_NEAR((line->x0 + line->x1) / 2, 550, 2);
  EXPECT_GT(line->y0, 100);
  EXPECT_LT(line->y1, 132);
  // Gone once the write succeeded.
  EXPECT_EQ(count_colour(load_png(saved), *line, {245, 178, 60}, 40), 0);
  EXPECT_TRUE(find(r.frames.back(), text).empty());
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
