// The flag sheet with sheets written by a small PNG writer: grid rules, codes,
// resampled sizes and colours, the renderer's preference for the sheet, and
// the country flag drawn into launcher text.
#include <gtest/gtest.h>

#include <string>

#include "launcher/ui/launcher_emoji_ui.h"
#include "tests/launcher/emoji/emoji_fixture.h"
#include "tests/support/test_support.h"

namespace {

using emojitest::u8;

class LauncherFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    recomp_emoji_flags_unload();
    recomp_emoji_set_font_path(nullptr);
    emojitest::reset_sprites();
  }
  void TearDown() override {
    recomp_emoji_flags_unload();
    recomp_emoji_set_font_path(nullptr);
    emojitest::reset_sprites();
  }
  // Writes a sheet through tests/launcher/emoji/flag_sheet.py; returns its path.
  std::string sheet(const std::string& name, int w, int h, const std::vector<std::string>& cells) {
    std::string path = dir_.file(name);
    std::string cmd = "/usr/bin/python3 " + vtest::shell_quote(std::string(VANTARIS_SOURCE_DIR) +
                                                               "/tests/launcher/emoji/flag_sheet.py") +
                      " " + vtest::shell_quote(path) + " " + std::to_string(w) + " " + std::to_string(h);
    for (const std::string& c : cells) cmd += " " + vtest::shell_quote(c);
    EXPECT_EQ(vtest::run_command(cmd), 0) << cmd;
    return path;
  }
  vtest::TempDir dir_;
};

TEST_F(LauncherFlags, SheetSizesMustBeWholeGrids) {
  EXPECT_EQ(recomp_emoji_flags_load(sheet("a.png", 520, 390, {"US=0000FFFF"}).c_str()), 1);
  EXPECT_EQ(recomp_emoji_flags_available(), 1);
  EXPECT_EQ(recomp_emoji_flags_has('U', 'S'), 1);
  // A refused sheet leaves the one loaded before.
  EXPECT_EQ(recomp_emoji_flags_load(sheet("b.png", 500, 390, {"SE=0000FFFF"}).c_str()), 0);
  EXPECT_EQ(recomp_emoji_flags_load(sheet("c.png", 13, 26, {}).c_str()), 0);
  EXPECT_EQ(recomp_emoji_flags_has('U', 'S'), 1);
  EXPECT_EQ(recomp_emoji_flags_has('S', 'E'), 0);
  // Not a PNG, missing, empty path.
  std::string jpeg = dir_.file("x.png");
  ASSERT_TRUE(vtest::write_file(jpeg, "\xFF\xD8\xFF\xE0garbage", 12));
  EXPECT_EQ(recomp_emoji_flags_load(jpeg.c_str()), 0);
  EXPECT_EQ(recomp_emoji_flags_load(dir_.file("none.png").c_str()), 0);
  EXPECT_EQ(recomp_emoji_flags_load(""), 0);
  EXPECT_EQ(recomp_emoji_flags_load(nullptr), 0);
  EXPECT_EQ(recomp_emoji_flags_has('U', 'S'), 1);
  recomp_emoji_flags_unload();
  EXPECT_EQ(recomp_emoji_flags_available(), 0);
  EXPECT_EQ(recomp_emoji_flags_has('U', 'S'), 0);
}

TEST_F(LauncherFlags, CodesAndPresence) {
  ASSERT_EQ(recomp_emoji_flags_load(sheet("s.png", 520, 390, {"US=0000FFFF", "AZ=FF000001"}).c_str()), 1);
  EXPECT_EQ(recomp_emoji_flags_has('u', 's'), 1);
  EXPECT_EQ(recomp_emoji_flags_has('U', 's'), 1);
  EXPECT_EQ(recomp_emoji_flags_has('U', '1'), 0);
  EXPECT_EQ(recomp_emoji_flags_has('A', 'Z'), 1);  // one pixel of alpha 1 is a flag
  EXPECT_EQ(recomp_emoji_flags_has('Z', 'A'), 0);
  EXPECT_EQ(recomp_emoji_flags_has('S', 'E'), 0);
  char a = 0, b = 0;
  std::string us = u8({0x1F1FA, 0x1F1F8});
  ASSERT_EQ(recomp_emoji_flags_code(us.data(), us.size(), &a, &b), 1);
  EXPECT_EQ(a, 'U');
  EXPECT_EQ(b, 'S');
  EXPECT_EQ(recomp_emoji_flags_code(us.data(), us.size(), nullptr, nullptr), 1);
  std::string three = us + u8({0x1F1EA});
  EXPECT_EQ(recomp_emoji_flags_code(three.data(), three.size(), &a, &b), 0);
  std::string other = u8({0x1F1FA, 0x1F600});
  EXPECT_EQ(recomp_emoji_flags_code(other.data(), other.size(), &a, &b), 0);
  EXPECT_EQ(recomp_emoji_flags_code(nullptr, 8, &a, &b), 0);
}

TEST_F(LauncherFlags, FlagsAreResampledToTheTextHeight) {
  ASSERT_EQ(recomp_emoji_flags_load(sheet("s.png", 520, 390, {"US=2040C0FF"}).c_str()), 1);
  RecompEmojiImage img{};
  ASSERT_EQ(recomp_emoji_flags_render('U', 'S', 18, &img), 1);
  EXPECT_EQ(img.width, 24);  // 18 x 20 / 15
  EXPECT_EQ(img.height, 18);
  for (int i = 0; i < img.width * img.height; i++) {
    const uint8_t* p = img.pixels + (size_t)i * 4;
    ASSERT_EQ(p[0], 0x20);
    ASSERT_EQ(p[1], 0x40);
    ASSERT_EQ(p[2], 0xC0);
    ASSERT_EQ(p[3], 0xFF);
  }
  recomp_emoji_free(&img);
  EXPECT_EQ(recomp_emoji_flags_render('S', 'E', 18, &img), 0);  // empty cell
  EXPECT_EQ(recomp_emoji_flags_render('U', '1', 18, &img), 0);
  EXPECT_EQ(recomp_emoji_flags_render('U', 'S', 0, &img), 0);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(recomp_emoji_flags_render('U', 'S', 18, nullptr), 0);
}

TEST_F(LauncherFlags, EdgePixelsKeepTheirColourAndLoseCoverage) {
  // Cells of 40 x 30 drawn 15 high: every output pixel is a 2 x 2 box. The
  // first column is the colour at alpha 0x40, the last transparent green.
  ASSERT_EQ(recomp_emoji_flags_load(sheet("s.png", 26 * 40, 26 * 30, {"SE~C81E28FF"}).c_str()), 1);
  RecompEmojiImage img{};
  ASSERT_EQ(recomp_emoji_flags_render('S', 'E', 15, &img), 1);
  ASSERT_EQ(img.width, 20);
  auto px = [&](int x, int y) { return img.pixels + ((size_t)y * img.width + x) * 4; };
  for (int y = 0; y < img.height; y++) {
    for (int x : {0, img.width / 2, img.width - 1}) {
      const uint8_t* p = px(x, y);
      EXPECT_EQ(p[0], 0xC8) << x << "," << y;
      EXPECT_EQ(p[1], 0x1E) << x << "," << y;
      EXPECT_EQ(p[2], 0x28) << x << "," << y;
    }
    EXPECT_EQ(px(img.width / 2, y)[3], 255);
    EXPECT_EQ(px(0, y)[3], 160);  // (0x40/255 + 1) / 2 x 255, rounded
    EXPECT_EQ(px(img.width - 1, y)[3], 128);
  }
  recomp_emoji_free(&img);
}

TEST_F(LauncherFlags, SixteenBitSheetsUseTheirHighBytes) {
  std::string path = dir_.file("deep.png");
  std::string cmd = "/usr/bin/python3 " +
                    vtest::shell_quote(std::string(VANTARIS_SOURCE_DIR) + "/tests/launcher/emoji/flag_sheet.py") +
                    " " + vtest::shell_quote(path) + " 52 52 --16bit SE=336699FF";
  ASSERT_EQ(vtest::run_command(cmd), 0);
  ASSERT_EQ(recomp_emoji_flags_load(path.c_str()), 1);
  RecompEmojiImage img{};
  ASSERT_EQ(recomp_emoji_flags_render('S', 'E', 4, &img), 1);
  EXPECT_EQ(img.pixels[0], 0x33);
  EXPECT_EQ(img.pixels[1], 0x66);
  EXPECT_EQ(img.pixels[2], 0x99);
  recomp_emoji_free(&img);
}

TEST_F(LauncherFlags, TheRendererTakesFlagsFromTheSheetFirst) {
  recomp_emoji_set_font_path("");  // no colour font at all
  ASSERT_EQ(recomp_emoji_flags_load(sheet("s.png", 520, 390, {"SE=0000FFFF"}).c_str()), 1);
  std::string se = u8({0x1F1F8, 0x1F1EA}), us = u8({0x1F1FA, 0x1F1F8});
  RecompEmojiImage img{};
  ASSERT_EQ(recomp_emoji_render(se.data(), se.size(), 18, &img), 1);
  EXPECT_EQ(img.width, 24);
  EXPECT_EQ(img.pixels[2], 0xFF);
  recomp_emoji_free(&img);
  EXPECT_EQ(recomp_emoji_render(us.data(), us.size(), 18, &img), 0);  // not on the sheet
}

TEST_F(LauncherFlags, CountryCodesDrawAsFlagsOrBracketedCodes) {
  emojitest::Frames f;
  g_emoji_px = 18;
  ASSERT_EQ(recomp_emoji_flags_load(sheet("s.png", 520, 390, {"SE=0000FFFF"}).c_str()), 1);
  recomp_emoji_set_font_path("");
  std::string flag = u8({0xF0000});
  // Items drawn in the frame besides the windows themselves.
  auto drawn = [] {
    size_t n = 0;
    for (const imgui_item_log::Item& it : imgui_item_log::last_frame()) n += it.label.find("##") == std::string::npos;
    return n;
  };
  auto draw = [&](const char* code) {
    f.run([&] {
      np_draw_country_flag(f.theme(), code);
      ui_text("after");
    });
  };
  draw("se");
  ASSERT_NE(f.item(flag), nullptr);  // the sheet's flag as a sprite character
  const imgui_item_log::Item* after = f.item("after");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->y0, f.item(flag)->y0);  // stays on the line
  EXPECT_GE(after->x0, f.item(flag)->x1 + 6);
  ASSERT_EQ(g_emoji_sprites.size(), 1u);
  EXPECT_EQ(g_emoji_sprites[0].width, 24);
  // S and a digit draw nothing and do not continue the line.
  draw("S1");
  ASSERT_NE(f.item("after"), nullptr);
  EXPECT_EQ(drawn(), 1u);
  EXPECT_LT(f.item("after")->x0, 30);
  draw("S");
  EXPECT_EQ(drawn(), 1u);
  // No sheet entry and no colour rasteriser: the code in brackets.
  draw("US");
  EXPECT_NE(f.item("[US]"), nullptr);
  // With the colour rasteriser every code goes to it.
  recomp_emoji_set_font_path(nullptr);
  if (recomp_emoji_backend_available()) {
    draw("us");
    EXPECT_EQ(f.item("[US]"), nullptr);
    EXPECT_NE(f.item(u8({0xF0001})), nullptr);
  }
}

}  // namespace
