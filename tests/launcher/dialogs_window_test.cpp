// The launcher's confirmation dialogs in a real window: skipping the launcher
// on boot (and what it writes into config.ini), and restoring the defaults.
#include <cstdio>

#include "tests/launcher/window_harness.h"

namespace {

using lwin::Frame;
using lwin::HarnessRun;
using lwin::Item;

// Drives the launcher through scripted runs that build on each other: a first run records frames
// so a test can find an item, click_at turns the middle of its rectangle into a script step, and a
// later run replays the same waits with that click added. The coordinates carry over only while
// both runs lay the page out alike, so the view steps and arguments must match. Halves are cut
// off, so x from 10 to 21 clicks at 15.
std::string click_at(const Item& it) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "click:%d,%d", (int)((it.x0 + it.x1) / 2), (int)((it.y0 + it.y1) / 2));
  return buf;
}

using LauncherDialogs = lwin::HarnessTest;

TEST_F(LauncherDialogs, SkipLauncherOnBootAsksAndWritesTheSetting) {
  HarnessRun look = run("DUV_SCRIPT='wait:4;quit'", "");
  const Frame* f = look.frame_with("Skip launcher on boot");
  ASSERT_NE(f, nullptr) << look.err;
  const std::string box = click_at(*lwin::find(*f, "Skip launcher on boot")[0]);
  std::string shot = T("skip.png");
  HarnessRun ask = run("DUV_SCRIPT=" + vtest::shell_quote("wait:4;" + box + ";wait:4;shot:" + shot + ";quit"), "");
  const Frame* d = ask.frame_with("Skip on Boot");
  ASSERT_NE(d, nullptr) << ask.err;
  EXPECT_FALSE(lwin::find(*d, "Skip the launcher on boot?").empty());
  EXPECT_FALSE(lwin::find(*d, "Cancel").empty());
  EXPECT_EQ(lwin::find(*d, "Skip on Boot")[0]->w(), 140);
  EXPECT_EQ(lwin::find(*d, "Cancel")[0]->w(), 120);
  EXPECT_EQ(lwin::load_png(shot).w, 1100);
  // The dialog has to be opened again, so this script repeats the click on the box before pressing
  // the button found in the second run.
  HarnessRun yes = run("DUV_SCRIPT=" + vtest::shell_quote("wait:4;" + box + ";wait:4;" +
                                                          click_at(*lwin::find(*d, "Skip on Boot")[0]) +
                                                          ";wait:4;quit"),
                       "");
  EXPECT_NE(yes.out.find("skip_launcher=1"), std::string::npos) << yes.out;
  std::string ini = slurp(T("config.ini"));
  size_t general = ini.find("[General]");
  ASSERT_NE(general, std::string::npos) << ini;
  size_t key = ini.find("SkipLauncher = 1");
  ASSERT_NE(key, std::string::npos) << ini;
  EXPECT_GT(key, general);
  // The key belongs to [General] if no other section opens between them. Searching from general +
  // 1 skips that section's own bracket: with the section at 0, the key at 10 and the next bracket
  // at 30, the check holds.
  EXPECT_EQ(ini.find('[', general + 1) == std::string::npos || ini.find('[', general + 1) > key, true) << ini;
}

TEST_F(LauncherDialogs, RestoreDefaultsAsks) {
  HarnessRun look = run("DUV_SCRIPT='view:settings;wait:4;quit'", "--defaults");
  const Frame* f = look.frame_with("Restore Defaults");
  ASSERT_NE(f, nullptr) << look.err;
  HarnessRun ask = run("DUV_SCRIPT=" + vtest::shell_quote("view:settings;wait:4;" +
                                                          click_at(*lwin::find(*f, "Restore Defaults")[0]) +
                                                          ";wait:4;quit"),
                       "--defaults");
  ASSERT_NE(ask.frame_with("Restore default settings?"), nullptr) << ask.err;
  // Cancel picks the frame because the settings page shows a Restore Defaults button before the
  // dialog opens.
  const Frame* d = ask.frame_with("Cancel");
  ASSERT_NE(d, nullptr) << ask.err;
  EXPECT_FALSE(lwin::find(*d, "Restore default settings?").empty());
  EXPECT_EQ(lwin::find(*d, "Restore Defaults").size(), 2u) << "the footer's button and the dialog's";
  EXPECT_FALSE(lwin::find(*d, "Cancel").empty());
}

}  // namespace
