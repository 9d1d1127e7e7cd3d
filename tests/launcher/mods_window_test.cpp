// The Mods view and the commit job end to end: the harness with the scripted
// mod provider under a virtual X server. The script has no view name for the
// Mods view, so each test first finds the header's "Mods" button in the item
// log of a short run and clicks it by its coordinates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/launcher/window_harness.h"

namespace {

using namespace lwin;

bool frame_has(const Frame& f, const std::string& label) { return !find(f, label).empty(); }

std::string click_at(const Item& it) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "click:%d,%d", (int)((it.x0 + it.x1) / 2), (int)((it.y0 + it.y1) / 2));
  return buf;
}

class LauncherModsWindow : public HarnessTest {
 protected:
  // The click on the header's "Mods" button, found in a first short run.
  std::string mods_click(const std::string& args) {
    HarnessRun first = run("DUV_SCRIPT='wait:4;quit'", args);
    const Frame* f = last_frame_with(first, "Mods");
    if (!f) return "";
    return click_at(*find(*f, "Mods")[0]);
  }
};

TEST_F(LauncherModsWindow, FeaturesAndPackagesScreens) {
  std::string args = "--fake-mod-features --rom-patch";
  std::string mods = mods_click(args);
  ASSERT_FALSE(mods.empty());
  std::string shot = T("features.png");
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote(mods + ";wait:6;shot:" + shot), args);
  ASSERT_EQ(r.value("result"), "1") << r.err;
  const Frame* f = last_frame_with(r, "Disable all");
  ASSERT_NE(f, nullptr) << r.err;
  for (const char* label :
       {"Features", "Installed packages", "Install .snesmod", "Disable all", "Search features, groups, packages...",
        "General", "AUDIO", "##enabled", "Clean HUD\nAlpha Pack  1.2.0", "From Alpha Pack 1.2.0", "Files",
        "Sound ROM", "Select file", "Validation", "Sound ROM is missing.", "Configuration", "Display",
        "ROM PATCH", "Enable ROM patch", "Browse...", "Clear", "No patch selected"})
    EXPECT_TRUE(frame_has(*f, label)) << label;
  // "General" heads the list, above the upper-case group.
  const Item* general = find(*f, "General")[0];
  const Item* audio = find(*f, "AUDIO")[0];
  EXPECT_LT(general->y0, audio->y0);
  // The name in the detail pane is the feature's (drawn in the link colour).
  EXPECT_FALSE(find(*f, "Clean HUD").empty());
  // "Clear" is disabled without a patch.
  const Item* clear = find(*f, "Clear")[0];
  EXPECT_TRUE(clear->disabled);
  Image img = load_png(shot);
  ASSERT_GT(img.w, 0);

  // A click on "Installed packages" shows the list and the detail.
  std::string packages = click_at(*find(*f, "Installed packages")[0]);
  std::string shot2 = T("packages.png");
  HarnessRun p = run("DUV_SCRIPT=" + vtest::shell_quote(mods + ";wait:4;" + packages + ";wait:6;shot:" + shot2), args);
  const Frame* g = last_frame_with(p, "License: MIT");
  ASSERT_NE(g, nullptr) << p.err;
  for (const char* label : {"Alpha Pack\n1.2.0", "Beta Tools\n0.9", "License: MIT", "Remove", "Install .snesmod",
                            "Search mods and options..."})
    EXPECT_TRUE(frame_has(*g, label)) << label;
  EXPECT_FALSE(frame_has(*g, "Disable all"));
}

// A search that hides the selected feature shows its first match in the
// detail pane; ticking that feature names the file it needs and opens no
// dialog until its own "Select file" is pressed.
TEST_F(LauncherModsWindow, SearchAndTickFollowWhatTheListShows) {
  std::string args = "--fake-mod-features";
  std::string mods = mods_click(args);
  ASSERT_FALSE(mods.empty());
  HarnessRun a = run("DUV_SCRIPT=" + vtest::shell_quote(mods + ";wait:6;quit"), args);
  const Frame* f = last_frame_with(a, "##mod_search");
  ASSERT_NE(f, nullptr) << a.err;
  EXPECT_TRUE(frame_has(*f, "Sound ROM is missing.")) << "Clean HUD is selected";
  std::string search = mods + ";wait:6;" + click_at(*find(*f, "##mod_search")[0]) + ";wait:2;text:calm;wait:6";
  std::string shot = T("search.png");
  HarnessRun b = run("DUV_SCRIPT=" + vtest::shell_quote(search + ";shot:" + shot + ";quit"), args);
  const Frame* g = last_frame_with(b, "##mod_search");
  ASSERT_NE(g, nullptr) << b.err;
  EXPECT_FALSE(frame_has(*g, "Sound ROM is missing.")) << "no detail of the hidden Clean HUD";
  EXPECT_TRUE(frame_has(*g, "Music bank A"));
  ASSERT_EQ(find(*g, "##enabled").size(), 1u);
  EXPECT_GT(load_png(shot).w, 0);

  std::string ticked = T("ticked.png");
  HarnessRun c = run("DUV_SCRIPT=" + vtest::shell_quote(search + ";" + click_at(*find(*g, "##enabled")[0]) +
                                                         ";wait:6;shot:" + ticked + ";quit"),
                     args);
  const Frame* h = last_frame_with(c, "##mod_search");
  ASSERT_NE(h, nullptr) << c.err;
  EXPECT_TRUE(frame_has(*h, "Music bank A not selected. Select it under Files before PLAY."));
  EXPECT_FALSE(frame_has(*h, "Use selected file")) << "no browser opened by the tick";
  EXPECT_GT(load_png(ticked).w, 0);
}

TEST_F(LauncherModsWindow, BackgroundCommitShowsThePreparingWindowThenPlays) {
  std::string game = rom();
  std::string args = "--fake-mod-features --mods-background --rom " + vtest::shell_quote(game);
  HarnessRun first = run("DUV_SCRIPT='wait:4;quit'", args);
  const Frame* f = last_frame_with(first, "##play");
  ASSERT_NE(f, nullptr) << first.err;
  std::string play = click_at(*find(*f, "##play")[0]);
  std::string shot = T("preparing.png");
  // The idle launcher prepares at once (the first commit, with its window);
  // PLAY after it commits again and starts the game when that succeeds.
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("wait:10;shot:" + shot + ";wait:150;" + play + ";wait:240"), args);
  EXPECT_EQ(r.value("result"), "0") << r.err;
  EXPECT_EQ(r.value("commits"), "2");
  const Frame* prep = last_frame_with(r, "Preparing your game...");
  ASSERT_NE(prep, nullptr) << r.err;
  EXPECT_TRUE(frame_has(*prep, "Checking and preparing your selected content. Please wait."));
  // Only the preparation window: none of the launcher's screens.
  EXPECT_FALSE(frame_has(*prep, "##play"));
  EXPECT_FALSE(frame_has(*prep, "Mods"));
}

TEST_F(LauncherModsWindow, FailedCommitLandsInTheModsView) {
  std::string game = rom();
  std::string args = "--fake-mod-features --mods-background --mods-commit-error 'bad mod' --rom " +
                     vtest::shell_quote(game);
  HarnessRun first = run("DUV_SCRIPT='wait:4;quit'", args);
  const Frame* f = last_frame_with(first, "##play");
  ASSERT_NE(f, nullptr) << first.err;
  std::string play = click_at(*find(*f, "##play")[0]);
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("wait:150;" + play + ";wait:150;quit"), args);
  EXPECT_EQ(r.value("result"), "1") << r.err;
  EXPECT_EQ(r.value("commits"), "2") << "the preparation's commit and PLAY's";
  const Frame* mods = last_frame_with(r, "bad mod");
  ASSERT_NE(mods, nullptr) << r.err;
  EXPECT_TRUE(frame_has(*mods, "Disable all"));
}

TEST_F(LauncherModsWindow, QuitDuringTheCommitClosesWhenItFinishes) {
  std::string game = rom();
  std::string args = "--fake-mod-features --mods-background --rom " + vtest::shell_quote(game);
  HarnessRun first = run("DUV_SCRIPT='wait:4;quit'", args);
  const Frame* f = last_frame_with(first, "##play");
  ASSERT_NE(f, nullptr) << first.err;
  std::string play = click_at(*find(*f, "##play")[0]);
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("wait:150;" + play + ";wait:4;quit"), args);
  EXPECT_EQ(r.value("result"), "1") << r.err;
  EXPECT_EQ(r.value("commits"), "2");
  EXPECT_NE(last_frame_with(r, "Closing when preparation finishes."), nullptr) << r.err;
}

}  // namespace
