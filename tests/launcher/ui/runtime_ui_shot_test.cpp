// The ImGui renderer in a real window under a virtual X server: the shot
// program draws the open menu over a cleared window and writes a screenshot
// and the item log; both are checked here for what a person must see.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/ui/launcher_theme.h"
#include "tests/launcher/imgui_item_log.h"
#include "tests/support/png_image.h"
#include "tests/support/test_support.h"

namespace {

using imgui_item_log::Item;

using vtest::Image;
using vtest::load_png;

// Pixels of the rectangle within tolerance of a colour.
int count_near(const Image& img, const Item& r, const LauncherColor& c, int tolerance) {
  int n = 0;
  const int want[3] = {(int)(c.r * 255), (int)(c.g * 255), (int)(c.b * 255)};
  for (int y = (int)r.y0; y < (int)r.y1 && y < img.h; y++)
    for (int x = (int)r.x0; x < (int)r.x1 && x < img.w; x++) {
      const uint8_t* p = img.at(x, y);
      bool near = true;
      for (int k = 0; k < 3; k++) near = near && std::abs(p[k] - want[k]) <= tolerance;
      n += near;
    }
  return n;
}

struct Shot {
  int status = -1;
  std::string err;
  imgui_item_log::Frame frame;  // the last frame written
  Image image;
};

Shot take(const vtest::TempDir& dir, const std::string& name, const std::string& args) {
  std::string png = dir.file(name + ".png"), log = dir.file(name + ".log"), err = dir.file(name + ".err");
  std::string cmd = "env ASAN_OPTIONS=detect_leaks=0 timeout 120 xvfb-run -a -s '-screen 0 1920x1080x24' " +
                    vtest::shell_quote(RUNTIME_UI_SHOT) + " " + vtest::shell_quote(png) + " " +
                    vtest::shell_quote(log) + " " + args + " 2> " + vtest::shell_quote(err);
  Shot s;
  s.status = vtest::run_command(cmd);
  std::vector<uint8_t> e = vtest::read_file(err);
  s.err.assign(e.begin(), e.end());
  std::vector<imgui_item_log::Frame> frames = imgui_item_log::read(log);
  if (!frames.empty()) s.frame = frames.back();
  s.image = load_png(png);
  // Kept beside the build for a person to look at.
  std::string keep = std::string(VANTARIS_BINARY_DIR) + "/test-shots";
  vtest::run_command("mkdir -p " + vtest::shell_quote(keep) + " && cp " + vtest::shell_quote(png) + " " +
                     vtest::shell_quote(keep + "/runtime_ui_imgui_" + name + ".png"));
  return s;
}

const Item* one(const imgui_item_log::Frame& f, const std::string& label) {
  auto v = imgui_item_log::find(f, label);
  EXPECT_EQ(v.size(), 1u) << label;
  return v.empty() ? nullptr : v[0];
}

TEST(RuntimeUiShot, CompactMenuOverTheGame) {
  vtest::TempDir dir;
  Shot s = take(dir, "compact", "");
  ASSERT_EQ(s.status, 0) << s.err;
  ASSERT_EQ(s.image.w, 1280);
  ASSERT_EQ(s.image.h, 720);
  const LauncherTheme th = launcher_theme_by_name("snes");

  // The window: 780 x 672, centred.
  const Item* win = one(s.frame, "##recomp-runtime-ui");
  ASSERT_NE(win, nullptr);
  EXPECT_FLOAT_EQ(win->w(), 780);
  EXPECT_FLOAT_EQ(win->h(), 672);
  // "Settings" in link.
  const Item* title = one(s.frame, "Settings");
  ASSERT_NE(title, nullptr);
  EXPECT_GT(count_near(s.image, *title, th.link, 12), 10);
  // The sections.
  float last_y = 0;
  for (const char* name : {"Display", "Graphics", "Audio", "System"}) {
    auto found = imgui_item_log::find(s.frame, name);
    ASSERT_FALSE(found.empty()) << name;
    EXPECT_GT(found[0]->y0, last_y) << name;  // top to bottom in this order
    last_y = found[0]->y0;
  }
  // The row "Fullscreen" with its value "Windowed" on the same line, the value
  // right of the label and lit (the row is selected).
  const Item* label = one(s.frame, "Fullscreen");
  const Item* value = one(s.frame, "Windowed");
  ASSERT_TRUE(label && value);
  EXPECT_FLOAT_EQ(label->y0, value->y0);
  EXPECT_GT(value->x0, label->x1 + 100);
  EXPECT_GT(count_near(s.image, *value, th.link, 12), 5);
  EXPECT_GT(count_near(s.image, *label, th.text, 12), 5);
  // The other Display rows.
  one(s.frame, "Window scale");
  one(s.frame, "3");
  one(s.frame, "View mode");
  one(s.frame, "Native");
  // Footer: the hint and Resume.
  const Item* hint = one(s.frame, "Enter  Select    Esc  Back    D-pad / Arrows  Navigate");
  const Item* resume = one(s.frame, "Resume");
  ASSERT_TRUE(hint && resume);
  EXPECT_NEAR((hint->y0 + hint->y1) / 2, (resume->y0 + resume->y1) / 2, 4);
  EXPECT_NEAR(resume->x1, win->x1 - 24, 1);  // at the right end of the footer line
  EXPECT_GT(count_near(s.image, *hint, th.text_dim, 16), 5);
  // The game around the window is dimmed by the backdrop (150/255 black over the clear colour).
  const uint8_t* corner = s.image.at(20, 20);
  EXPECT_NEAR(corner[0], 0.20 * 255 * 105 / 255, 3);
  EXPECT_NEAR(corner[1], 0.45 * 255 * 105 / 255, 3);
  EXPECT_NEAR(corner[2], 0.35 * 255 * 105 / 255, 3);
}

// Every standard row, in the narrowest two-column window: each label, value
// and help text ends inside the rows' column, the longest help whole.
TEST(RuntimeUiShot, EveryRowTextStaysInsideItsColumn) {
  vtest::TempDir dir;
  int texts = 0;
  bool saw_longest = false;
  for (int section = 0; section < 4; section++) {
    SCOPED_TRACE(section);
    const std::string name = "narrow_section" + std::to_string(section);
    Shot s = take(dir, name, "--all --width 688 --height 720 --section " + std::to_string(section));
    ASSERT_EQ(s.status, 0) << s.err;
    const Item* column = nullptr;
    for (const Item& it : s.frame)
      if (it.label.find("##items") != std::string::npos && !column) column = &it;
    ASSERT_NE(column, nullptr);
    for (const Item& it : s.frame) {
      if (it.label.empty() || it.label.find("##") != std::string::npos) continue;
      if (it.y0 < column->y0 || it.y1 > column->y1 || it.x0 < column->x0) continue;
      EXPECT_LE(it.x1, column->x1) << it.label;
      texts++;
    }
    saw_longest = saw_longest || !imgui_item_log::find(s.frame, "Close the game, open the launcher. Press twice.").empty();
  }
  EXPECT_GT(texts, 20);
  EXPECT_TRUE(saw_longest);
}

TEST(RuntimeUiShot, LargeScreenMenu) {
  vtest::TempDir dir;
  Shot s = take(dir, "large", "--large --width 1920 --height 1080");
  ASSERT_EQ(s.status, 0) << s.err;
  ASSERT_EQ(s.image.w, 1920);
  const Item* win = one(s.frame, "##recomp-runtime-ui");
  ASSERT_NE(win, nullptr);
  EXPECT_FLOAT_EQ(win->x0, 27);
  EXPECT_FLOAT_EQ(win->w(), 1920 - 54);
  one(s.frame, "Tap a section or setting");
  const Item* title = one(s.frame, "Settings");
  ASSERT_NE(title, nullptr);
  EXPECT_NEAR(title->h(), 38.88, 0.5);
}

}  // namespace
