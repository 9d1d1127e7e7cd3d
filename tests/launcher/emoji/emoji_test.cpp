// Emoji clusters, the colour rasteriser on Debian's colour font, the sprites
// that stand for clusters in launcher text, and the edit-field callback.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "tests/launcher/emoji/emoji_fixture.h"

namespace {

using emojitest::count_skin;
using emojitest::u8;

// Checks emoji handling in three stages: finding clusters in UTF-8, rendering a cluster to pixels,
// and swapping clusters for private code points in launcher text and back. This helper collects
// the scanner's spans by restarting after each hit, as callers walking a text do. The sprite tests
// share global tables and a global pixel size, so their fixture clears these around each test, and
// a test that wants sprites must set the size first.
std::vector<std::pair<size_t, size_t>> clusters(const std::string& s) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t from = 0, off = 0, len = 0;
  while (recomp_emoji_scan(s.data(), s.size(), from, &off, &len)) {
    out.push_back({off, len});
    from = off + len;
  }
  return out;
}

TEST(LauncherEmoji, ScannerFindsWholeClusters) {
  using C = std::vector<std::pair<size_t, size_t>>;
  // Spans are counted in bytes: three people of 4 bytes and two joiners of 3 make 18.
  const std::string family = u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
  struct Case {
    const char* what;
    std::string text;
    C want;
  } cases[] = {
      {"thumbs up with a skin tone", "a" + u8({0x1F44D, 0x1F3FD}) + "b", {{1, 8}}},
      {"a ZWJ family is one cluster", family, {{0, 18}}},
      {"a trailing ZWJ is not part of it", u8({0x1F468, 0x200D, 0x1F469, 0x200D}), {{0, 11}}},
      {"ZWJ then ASCII", u8({0x1F468, 0x200D}) + "x", {{0, 4}}},
      {"digit alone", "1", {}},
      {"keycap with FE0F", u8({'1', 0xFE0F, 0x20E3}), {{0, 7}}},
      {"keycap without FE0F", u8({'1', 0x20E3}), {{0, 4}}},
      {"hash keycap", u8({'#', 0x20E3}), {{0, 4}}},
      {"digit and FE0F only", u8({'1', 0xFE0F}), {}},
      {"copyright alone", u8({0xA9}), {}},
      {"copyright with FE0F", u8({0xA9, 0xFE0F}), {{0, 5}}},
      {"text default with FE0F and skin tone", u8({0x261D, 0xFE0F, 0x1F3FB}), {{0, 10}}},
      {"regional pair", u8({0x1F1FA, 0x1F1F8}), {{0, 8}}},
      {"three regional indicators", u8({0x1F1FA, 0x1F1F8, 0x1F1EA}), {{0, 8}, {8, 4}}},
      {"tag run without cancel leaves the base", u8({0x1F3F4, 0xE0067, 0xE0062}) + "x", {{0, 4}}},
      {"tag run at the end of the text", u8({0x1F3F4, 0xE0067, 0xE0062}), {{0, 4}}},
      {"tag run with cancel", u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F}), {{0, 28}}},
      {"two skin tones stand alone", u8({0x1F3FD, 0x1F3FD}), {{0, 4}, {4, 4}}},
      {"presentation base with FE0F", u8({0x2B50, 0xFE0F}), {{0, 6}}},
      {"bytes that start nothing", "\xFF\x80" + u8({0x1F600}), {{2, 4}}},
      {"a cut-off sequence", std::string("\xF0\x9F\x98"), {}},
      {"plain text", "hello", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(clusters(c.text), c.want) << c.what;
  // A null text or a null output pointer gives 0, the same answer as finding nothing.
  size_t off = 0, len = 0;
  EXPECT_EQ(recomp_emoji_scan(nullptr, 4, 0, &off, &len), 0);
  EXPECT_EQ(recomp_emoji_scan("x", 1, 0, nullptr, &len), 0);
  std::string two = u8({0x1F600}) + "-" + u8({0x1F601});
  // The remaining bytes of the first emoji start no cluster, so the scan goes on past the dash: 4
  // + 1 = 5.
  ASSERT_EQ(recomp_emoji_scan(two.data(), two.size(), 1, &off, &len), 1);
  EXPECT_EQ(off, 5u);  // from a byte inside the first cluster
  // A start beyond the end of the text also counts as nothing found.
  EXPECT_EQ(recomp_emoji_scan(two.data(), two.size(), 99, &off, &len), 0);
}

// The inherited setup restores the default font path and unloads the flag sheet, so a path set by
// one test does not reach the next.
class LauncherEmojiRender : public emojitest::ColourFont {};

TEST_F(LauncherEmojiRender, BackendIsFreeTypeOnTheColourFont) {
  EXPECT_STREQ(recomp_emoji_backend_name(), "freetype");
  EXPECT_EQ(recomp_emoji_backend_available(), 1);
}

TEST_F(LauncherEmojiRender, SkinToneClusterIsOneColourPicture) {
  std::string thumbs = u8({0x1F44D, 0x1F3FD});
  RecompEmojiImage img{};
  ASSERT_EQ(recomp_emoji_render(thumbs.data(), thumbs.size(), 18, &img), 1);
  EXPECT_EQ(img.height, 18);
  EXPECT_GE(img.width, 14);
  EXPECT_LE(img.width, 26);  // one glyph, not the hand and a swatch
  EXPECT_GE(count_skin(img.pixels, img.width, img.height), 20);
  // Freeing also resets the struct, and a null pointer is accepted.
  recomp_emoji_free(&img);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.width, 0);
  recomp_emoji_free(nullptr);
}

TEST_F(LauncherEmojiRender, SequencesShapeIntoSingleGlyphs) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"ZWJ family", u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467})},
      {"keycap", u8({'1', 0xFE0F, 0x20E3})},
      {"tag sequence", u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F})},
      {"flag pair without a sheet", u8({0x1F1F8, 0x1F1EA})},
      {"text default with FE0F", u8({0xA9, 0xFE0F})},
  };
  // At height 32 a single glyph stays within 44 pixels of width. A sequence that fell apart into
  // its members would be wider, as the unjoined family below shows with at least 80.
  for (const Case& c : cases) {
    RecompEmojiImage img{};
    ASSERT_EQ(recomp_emoji_render(c.text.data(), c.text.size(), 32, &img), 1) << c.what;
    EXPECT_EQ(img.height, 32) << c.what;
    EXPECT_LE(img.width, 44) << c.what;
    recomp_emoji_free(&img);
  }
  // The same people without joiners are three glyphs side by side.
  std::string apart = u8({0x1F468, 0x1F469, 0x1F467});
  RecompEmojiImage img{};
  ASSERT_EQ(recomp_emoji_render(apart.data(), apart.size(), 32, &img), 1);
  EXPECT_GE(img.width, 80);
  recomp_emoji_free(&img);
}

TEST_F(LauncherEmojiRender, EdgesAreStraightAlpha) {
  // A red square: partly covered edge pixels keep the interior's red instead
  // of the premultiplied, darker one.
  std::string square = u8({0x1F7E5});
  RecompEmojiImage img{};
  ASSERT_EQ(recomp_emoji_render(square.data(), square.size(), 23, &img), 1);
  // Four bytes per pixel, rows from the top: in an image 27 wide and 23 high the middle is pixel
  // 11 * 27 + 13 = 310, at byte 1240.
  const uint8_t* mid = img.pixels + ((size_t)(img.height / 2) * img.width + img.width / 2) * 4;
  ASSERT_EQ(mid[3], 255);
  ASSERT_GT(mid[0], 150);
  int partial = 0;
  for (int i = 0; i < img.width * img.height; i++) {
    const uint8_t* p = img.pixels + (size_t)i * 4;
    // Only clearly partial alphas are compared; nearly opaque pixels would look alike in both
    // forms, and nearly clear ones carry little colour.
    if (p[3] < 40 || p[3] > 220) continue;
    partial++;
    // At alpha 128 a premultiplied red would be about half the interior's and fall below the 0.7
    // limit.
    EXPECT_GT(p[0], mid[0] * 0.7) << "pixel " << i << " alpha " << (int)p[3];
  }
  // Without a partly covered pixel the loop would have checked nothing.
  EXPECT_GT(partial, 0);
  recomp_emoji_free(&img);
}

TEST_F(LauncherEmojiRender, RefusedRenders) {
  std::string grin = u8({0x1F600});
  RecompEmojiImage img{};
  // A leftover width shows that a refused render clears the image instead of leaving old values in
  // it.
  img.width = 7;
  EXPECT_EQ(recomp_emoji_render(grin.data(), grin.size(), 2000, &img), 0);  // above 1024 pixels
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(recomp_emoji_render(grin.data(), grin.size(), 0, &img), 0);
  EXPECT_EQ(recomp_emoji_render(nullptr, 4, 16, &img), 0);
  EXPECT_EQ(recomp_emoji_render(grin.data(), 0, 16, &img), 0);
  EXPECT_EQ(recomp_emoji_render(grin.data(), grin.size(), 16, nullptr), 0);
  std::string missing = u8({0xE000});  // a private-use character the font has no picture for
  EXPECT_EQ(recomp_emoji_render(missing.data(), missing.size(), 16, &img), 0);
  EXPECT_EQ(img.pixels, nullptr);
}

TEST_F(LauncherEmojiRender, NoColourFontMeansNone) {
  for (const char* path : {"", "/nonexistent/NotoColorEmoji.ttf", "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"}) {
    // The path is global and stays set until TearDown passes null to bring the default back.
    recomp_emoji_set_font_path(path);
    EXPECT_STREQ(recomp_emoji_backend_name(), "none") << path;
    EXPECT_EQ(recomp_emoji_backend_available(), 0) << path;
    std::string grin = u8({0x1F600});
    RecompEmojiImage img{};
    EXPECT_EQ(recomp_emoji_render(grin.data(), grin.size(), 16, &img), 0) << path;
  }
}

// ---- Sprites in launcher text ----

class LauncherEmojiSprites : public emojitest::ColourFont {
 protected:
  // Clearing the sprites also puts the pixel size back to 0, the state before a font build, so
  // tests that expect sprites set g_emoji_px themselves.
  void SetUp() override {
    emojitest::ColourFont::SetUp();
    emojitest::reset_sprites();
  }
  void TearDown() override {
    emojitest::reset_sprites();
    emojitest::ColourFont::TearDown();
  }
  // The cap counts the terminator. The filler makes the result depend on the zero that
  // emoji_display writes, not on a buffer that was already zeroed.
  static std::string shown(const std::string& text, size_t cap = 1024) {
    std::vector<char> out(cap + 1, 'z');
    emoji_display(text.c_str(), out.data(), cap);
    return out.data();
  }
  // emoji_restore takes no size, so its output buffer must hold 1024 bytes.
  static std::string restored(const std::string& text) {
    char out[1024];
    emoji_restore(text.c_str(), out);
    return out;
  }
};

TEST_F(LauncherEmojiSprites, BeforeTheFirstFontBuildTextIsCopied) {
  std::string t = "hi " + u8({0x1F44D, 0x1F3FD});
  EXPECT_EQ(shown(t), t);
  EXPECT_TRUE(g_emoji_sprites.empty());
  char out[4] = "abc";
  // A null text still writes the terminator, which the old content of the buffer makes visible.
  emoji_display(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}

TEST_F(LauncherEmojiSprites, ClustersBecomeOnePrivateCodePointEach) {
  g_emoji_px = 18;
  std::string thumbs = u8({0x1F44D, 0x1F3FD});
  std::string a = shown("hi " + thumbs);
  EXPECT_EQ(a, "hi " + u8({0xF0000}));
  // A new ready sprite marks the atlas dirty; a failed one leaves the flag alone, as a later test
  // checks.
  EXPECT_TRUE(g_emoji_atlas_dirty);
  ASSERT_EQ(g_emoji_sprites.size(), 1u);
  EXPECT_TRUE(g_emoji_sprites[0].ready);
  EXPECT_EQ(g_emoji_sprites[0].codepoint, 0xF0000u);
  EXPECT_EQ(g_emoji_sprites[0].height, 18);
  // The running total counts the sprite's pixel bytes, which is what the budget is measured
  // against.
  EXPECT_EQ(g_emoji_sprite_bytes, g_emoji_sprites[0].rgba.size());
  // The same emoji in another text is the same sprite; another emoji is the next.
  EXPECT_EQ(shown(thumbs + " and " + u8({0x1F600}) + thumbs), u8({0xF0000}) + " and " + u8({0xF0001, 0xF0000}));
  EXPECT_EQ(g_emoji_sprites.size(), 2u);
  const std::string texts[] = {
      "hi " + thumbs,
      u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}) + "!" + u8({'1', 0xFE0F, 0x20E3}),
      "plain",
      "",
      u8({0x1F1F8, 0x1F1EA, 0x1F1FA}) + u8({0xA9}) + u8({0xA9, 0xFE0F}),
  };
  for (const std::string& t : texts) EXPECT_EQ(restored(shown(t)), t);
  // Private code points that are no sprite stay as they are.
  std::string foreign = u8({0xF00FF, 0xFFFFD});
  EXPECT_EQ(restored(foreign), foreign);
}

TEST_F(LauncherEmojiSprites, BuffersStopBeforeAWholeCharacter) {
  g_emoji_px = 18;
  std::string t = "ab" + u8({0x1F600}) + "cd";
  // Two letters, a four-byte sprite character and the terminator need 7 bytes, so a cap of 6 ends
  // the text before the sprite.
  EXPECT_EQ(shown(t, 6), "ab");  // the 4-byte sprite character does not fit
  EXPECT_EQ(shown(t, 7), "ab" + u8({0xF0000}));
  EXPECT_EQ(shown(t, 8), "ab" + u8({0xF0000}) + "c");
  EXPECT_EQ(shown("a" + u8({0xE9}) + "b", 3), "a");  // a copied character is never cut either
  std::string big(1200, 'x');
  // The 1024-byte output keeps 1023 characters and the terminator.
  EXPECT_EQ(restored(big).size(), 1023u);
}

TEST_F(LauncherEmojiSprites, FailedAndOverBudgetClustersShowTheirOwnCharacters) {
  g_emoji_px = 18;
  std::string grin = u8({0x1F600});
  recomp_emoji_set_font_path("");
  EXPECT_EQ(shown("x" + grin), "x" + grin);
  // The failure is kept as a sprite that is not ready, so the same cluster is not rendered again
  // on each frame.
  ASSERT_EQ(g_emoji_sprites.size(), 1u);
  EXPECT_FALSE(g_emoji_sprites[0].ready);
  EXPECT_FALSE(g_emoji_atlas_dirty);
  recomp_emoji_set_font_path(nullptr);  // the colour font again: the failed sprite is not retried
  EXPECT_EQ(shown(grin), grin);
  EXPECT_EQ(g_emoji_sprites.size(), 1u);
  // The byte budget and the sprite count stop new sprites.
  g_emoji_sprite_bytes = kEmojiSpriteBudget + 1;
  // A cluster not seen before is needed here, because the grin already has its failed entry and
  // would show its own characters whatever the budget.
  std::string star = u8({0x2B50});
  EXPECT_EQ(shown(star), star);
  EXPECT_EQ(g_emoji_sprites.size(), 1u);
  // With the byte total back at 0, only the sprite count can refuse the star.
  g_emoji_sprite_bytes = 0;
  while (g_emoji_sprites.size() < kEmojiSpriteMax) {
    EmojiSprite s;
    s.cluster = "filler" + std::to_string(g_emoji_sprites.size());
    s.codepoint = kEmojiFirstCodepoint + (uint32_t)g_emoji_sprites.size();
    // Fillers skip the lookup table, since the limit depends on the number of sprites alone.
    g_emoji_sprites.push_back(s);
  }
  EXPECT_EQ(shown(star), star);
  EXPECT_EQ(g_emoji_sprites.size(), kEmojiSpriteMax);
}

TEST_F(LauncherEmojiSprites, PastingIntoAFieldShowsSpritesWithTheCursorAfter) {
  g_emoji_px = 18;
  emojitest::Frames f;
  char buf[256] = "";
  auto draw = [&] {
    ImGui::InputText("##edit", buf, sizeof buf, ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
  };
  // The focus request is made before the field is drawn and takes effect on a following frame,
  // hence the extra run before pasting.
  f.run([&] {
    ImGui::SetKeyboardFocusHere();
    draw();
  });
  f.run(draw);  // the field is active from here on
  std::string typed = "a" + u8({0x1F44D}) + "b";
  ImGui::SetClipboardText(typed.c_str());
  // The paste counts as an edit, so the callback swaps the emoji for its sprite inside buf, which
  // then holds the display form.
  f.paste(draw);
  EXPECT_EQ(std::string(buf), "a" + u8({0xF0000}) + "b");
  ImGuiInputTextState* st = f.edit_state("##edit");
  ASSERT_NE(st, nullptr);
  // The cursor counts bytes: 1 for the a, 4 for the sprite character and 1 for the b.
  EXPECT_EQ(st->GetCursorPos(), 6);  // after the b
  char sent[1024];
  // Text taken from the field has to go through emoji_restore to get the real emoji back.
  emoji_restore(buf, sent);
  EXPECT_EQ(std::string(sent), typed);
  // Typing more keeps the sprite and the cursor at the end.
  f.type("c", draw);
  EXPECT_EQ(std::string(buf), "a" + u8({0xF0000}) + "bc");
  // The second edit finds the sprite character already in place and must leave it, so the cursor
  // moves by just the one new byte.
  EXPECT_EQ(st->GetCursorPos(), 7);
}

}  // namespace
