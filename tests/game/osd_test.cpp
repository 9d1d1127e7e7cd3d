// The on-screen display with injected clocks: the status line, timed messages
// and their expiry, the extra present after something disappears, the image
// layout against an independent rendering of the rules, the FPS mean, the
// volume bar, the PAUSED status, and where a text goes while a menu is open.
#include <SDL3/SDL_rect.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/osd.h"
#include "game/overlay_painter.h"

namespace {

// Drives the on-screen display through its public functions and compares the pixels it returns
// with a second rendering made here. The fixture installs two clock functions that read the
// variables below, so a test moves time by adding to them and nothing has to wait. A typical test
// sets a state or pushes a message, copies the picture with image(), and hands it with the result
// of expected() to expect_image(). The display is reached without a handle and keeps its state
// between calls, so the fixture resets it before and after a test.
uint64_t s_now_ms = 0;
uint64_t s_counter = 0;
uint64_t now_ms() { return s_now_ms; }
uint64_t counter() { return s_counter; }

struct OnScreenDisplay : ::testing::Test {
  void SetUp() override {
    snes_osd_reset_for_tests();
    s_now_ms = 100000;
    // The start values carry no meaning: the tests only add to them and rely on the differences.
    s_counter = 5000000;
    // The last argument is the counter's rate in ticks a second, so 16667 ticks stand for about
    // 1/60 s in the FPS test.
    snes_osd_set_clocks_for_tests(now_ms, counter, 1000000);
  }
  // Runs even after a fatal assertion ended the test early, so flags and messages do not reach the
  // next test.
  void TearDown() override {
    snes_osd_reset_for_tests();
    snes_osd_set_clocks_for_tests(nullptr, nullptr, 0);
  }
  // Pixels row by row without padding. A size of 0 x 0 means that nothing is shown, which the
  // tests check through w or h alone.
  struct Image {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
  };
  static Image image() {
    const uint32_t* p = nullptr;
    Image im;
    if (!snes_osd_image(&p, &im.w, &im.h)) {
      EXPECT_EQ(p, nullptr);
      return im;
    }
    // Copied, so that a test can hold the picture while later calls change the display.
    im.px.assign(p, p + (size_t)im.w * im.h);
    return im;
  }
};

// The image the rules describe, built independently of the display's code:
// background 0xFF202020, each glyph pixel of character i at text row r a white
// 2 x 2 block at (16i + 4 + 2c, 2(r + g)).
OnScreenDisplay::Image expected(const std::vector<std::pair<std::string, int>>& lines) {
  size_t longest = 0;
  for (auto& l : lines) longest = std::max(longest, std::min<size_t>(l.first.size(), 64));
  OnScreenDisplay::Image im;
  // 4 pixels of margin on either side of 16-pixel characters: "TURBO" gives 16 * 5 + 8 = 88.
  im.w = 16 * (int)longest + 8;
  // One line is 18 + 6 = 24 high, two are 36 + 6 = 42.
  im.h = 18 * (int)lines.size() + 6;
  im.px.assign((size_t)im.w * im.h, 0xFF202020u);
  for (auto& [text, row] : lines) {
    for (size_t i = 0; i < text.size() && i < 64; i++) {
      // Through unsigned char, since a signed char would turn 0x80 into a negative code.
      int code = (unsigned char)text[i];
      if (code < 32 || code > 126) code = '?';
      for (int g = 0; g < 8; g++)
        for (int c = 0; c < 8; c++) {
          // Bit 0 is the leftmost column: a row byte of 0x18 sets columns 3 and 4.
          if (!(FONT8X8[(code - 32) * 8 + g] >> c & 1)) continue;
          for (int dy = 0; dy < 2; dy++)
            for (int dx = 0; dx < 2; dx++) {
              // The row counts font rows, which are doubled like the glyph: row 2 starts at pixel
              // row 4, row 11 at pixel row 22.
              const int x = 16 * (int)i + 4 + 2 * c + dx, y = 2 * (row + g) + dy;
              if (x < im.w && y < im.h) im.px[(size_t)y * im.w + x] = 0xFFFFFFFFu;
            }
        }
    }
  }
  return im;
}

void expect_image(const OnScreenDisplay::Image& got, const OnScreenDisplay::Image& want) {
  // A size mismatch leaves this function before the pixels are compared, but the calling test goes
  // on.
  ASSERT_EQ(got.w, want.w);
  ASSERT_EQ(got.h, want.h);
  EXPECT_TRUE(got.px == want.px);
}

TEST_F(OnScreenDisplay, TurboAloneIsOneLine88By24) {
  EXPECT_EQ(image().w, 0);
  snes_osd_set_turbo(true);
  EXPECT_TRUE(snes_osd_turbo());
  const Image im = image();
  EXPECT_EQ(im.w, 88);
  EXPECT_EQ(im.h, 24);
  expect_image(im, expected({{"TURBO", 2}}));
}

TEST_F(OnScreenDisplay, StatusAndMessageMakeTwoLines42High) {
  snes_osd_set_fps_visible(true);
  snes_osd_set_turbo(true);
  snes_osd_push("Slot 3 loaded", 0);
  const Image im = image();
  EXPECT_EQ(im.h, 42);
  EXPECT_EQ(im.w, 16 * 13 + 8) << "as wide as the longer text";
  expect_image(im, expected({{"0 FPS  TURBO", 2}, {"Slot 3 loaded", 11}}));
  // Once the status line is empty the message takes its place, moving from row 11 up to row 2.
  snes_osd_set_turbo(false);
  snes_osd_set_fps_visible(false);
  expect_image(image(), expected({{"Slot 3 loaded", 2}}));
}

TEST_F(OnScreenDisplay, PushLastsTwoSecondsAndAPushReplacesIt) {
  struct Row {
    int duration;
    // Zero and negative durations select the default of 2000 ms.
    uint64_t lasts;
  } rows[] = {{0, 2000}, {-7, 2000}, {500, 500}};
  for (const Row& r : rows) {
    // The clocks are not installed again here, so the loop relies on a reset leaving them in
    // place.
    snes_osd_reset_for_tests();
    snes_osd_push("HELLO", r.duration);
    // Checks both sides of the limit: still shown one millisecond before the end, gone exactly at
    // it.
    s_now_ms += r.lasts - 1;
    EXPECT_EQ(image().w, 16 * 5 + 8) << r.duration;
    s_now_ms += 1;
    EXPECT_EQ(image().w, 0) << r.duration;
  }
  snes_osd_push("FIRST", 0);
  s_now_ms += 1500;
  snes_osd_push("SECOND MESSAGE", 0);
  expect_image(image(), expected({{"SECOND MESSAGE", 2}}));
  // Now 3499 ms after the first push and 1999 ms after the second; counted from the first, the
  // text would have ended at 2000.
  s_now_ms += 1999;
  EXPECT_EQ(image().h, 24) << "the time restarted with the second push";
  s_now_ms += 1;
  EXPECT_EQ(image().h, 0);
  // Neither a null nor an empty text brings up a line.
  snes_osd_push(nullptr, 0);
  snes_osd_push("", 0);
  EXPECT_EQ(image().h, 0);
}

TEST_F(OnScreenDisplay, NeedsOneMorePresentAfterExpiry) {
  EXPECT_EQ(snes_osd_needs_present(), 0);
  snes_osd_push("SAVED", 0);
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_present_done();
  EXPECT_EQ(snes_osd_needs_present(), 1) << "still shown";
  s_now_ms += 2000;
  EXPECT_EQ(snes_osd_needs_present(), 1) << "gone, but the picture still shows it";
  // Asking does not use up the request; it stands until snes_osd_present_done() reports a present.
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_present_done();
  EXPECT_EQ(snes_osd_needs_present(), 0);
  // The same for a status line that becomes empty and for the volume bar.
  snes_osd_set_turbo(true);
  // This present puts the status line into the picture, so switching turbo off afterwards leaves
  // something to erase.
  snes_osd_present_done();
  snes_osd_set_turbo(false);
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_present_done();
  snes_osd_note_volume(50);
  EXPECT_EQ(snes_osd_needs_present(), 1);
  // The volume bar has its own time of 1500 ms, shorter than a message's default.
  s_now_ms += 1500;
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_present_done();
  EXPECT_EQ(snes_osd_needs_present(), 0);
}

TEST_F(OnScreenDisplay, SlotMessagesNumberAsTheMenuDoes) {
  struct Row {
    void (*push)(int);
    // Slots count from 0 here but from 1 in the text: 11 becomes "Slot 12".
    int slot;
    const char* text;
  } rows[] = {{snes_osd_push_slot_saved, 0, "Slot 1 saved"},
              {snes_osd_push_slot_loaded, 11, "Slot 12 loaded"},
              {snes_osd_push_slot_empty, 4, "Slot 5 empty"}};
  for (const Row& r : rows) {
    r.push(r.slot);
    expect_image(image(), expected({{r.text, 2}}));
    s_now_ms += 1999;
    EXPECT_EQ(image().h, 24);
    s_now_ms += 1;
    EXPECT_EQ(image().h, 0);
  }
}

TEST_F(OnScreenDisplay, CutsTextAndShowsUnknownCodesAsQuestionMarks) {
  // '~' (126) is the last code drawn as itself; 127, 128 and 1 fall outside the range. The
  // lower-case 'a' keeps its shape.
  snes_osd_push("a~\x7f\x80\x01", 0);
  expect_image(image(), expected({{"a~???", 2}}));
  const std::string longtext(80, 'W');
  snes_osd_push(longtext.c_str(), 0);
  const Image im = image();
  // 63 of the 80 characters remain, giving 1016 pixels. The limit of 64 in expected() would let
  // one more through, hence the substr below.
  EXPECT_EQ(im.w, 16 * 63 + 8);
  expect_image(im, expected({{longtext.substr(0, 63), 2}}));
}

TEST_F(OnScreenDisplay, FpsCounterAverages) {
  snes_osd_toggle_fps();
  EXPECT_TRUE(snes_osd_fps_visible());
  expect_image(image(), expected({{"0 FPS", 2}}));
  snes_osd_note_frame();  // first tick: nothing to measure against
  EXPECT_EQ(snes_osd_fps(), 0.0f);
  expect_image(image(), expected({{"0 FPS", 2}}));
  s_counter += 16667;
  snes_osd_note_frame();
  EXPECT_NEAR(snes_osd_fps(), 60.0, 0.01);
  expect_image(image(), expected({{"60 FPS", 2}}));
  s_counter += 33333;
  snes_osd_note_frame();
  // The mean is taken over the rates of single frames: (60 + 30) / 2 = 45. Two frames over their
  // 50 ms together would give 40.
  EXPECT_NEAR(snes_osd_fps(), 45.0, 0.01) << "the mean of the samples so far";
  // A zero interval has no finite rate, so the call must leave the mean as it was.
  snes_osd_note_frame();  // the counter did not move: no sample
  EXPECT_NEAR(snes_osd_fps(), 45.0, 0.01);
  // 64 samples at 50 FPS must push out the 60 and the 30. Were those two still counted, the mean
  // would be about 49.85 and miss the tolerance.
  for (int i = 0; i < 64; i++) {
    s_counter += 20000;
    snes_osd_note_frame();
  }
  EXPECT_NEAR(snes_osd_fps(), 50.0, 0.01) << "the running mean once the ring wrapped";
  snes_osd_set_turbo(true);
  expect_image(image(), expected({{"50 FPS  TURBO", 2}}));
  snes_osd_toggle_fps();
  snes_osd_toggle_fps();
  EXPECT_EQ(snes_osd_fps(), 0.0f) << "turning it on clears the history";
}

TEST_F(OnScreenDisplay, PausedJoinsTheStatusLine) {
  snes_osd_set_paused(true);
  EXPECT_TRUE(snes_osd_paused());
  expect_image(image(), expected({{"PAUSED", 2}}));
  snes_osd_set_turbo(true);
  // Parts of the status line are separated by two spaces, with PAUSED after TURBO.
  expect_image(image(), expected({{"TURBO  PAUSED", 2}}));
  snes_osd_set_turbo(false);
  snes_osd_set_paused(false);
  EXPECT_EQ(image().w, 0);
}

// Where a text or the volume bar goes on an output: a corner, or beside what is
// open over the picture, but never on it; nowhere when nothing is free.
TEST_F(OnScreenDisplay, PlacesClearOfAnOpenMenu) {
  struct Row {
    const char* what;
    int w, h, ow, oh;
    SDL_Rect avoid;  // w = 0: nothing open
    bool right_first;
    // Positions keep 8 pixels from the output's edges: on 896 x 672 a 104 x 24 text goes to x =
    // 896 - 104 - 8 = 784 at the right and y = 672 - 24 - 8 = 640 at the bottom.
    int placed, x, y;
  } rows[] = {
      {"top left", 104, 24, 896, 672, {0, 0, 0, 0}, false, 1, 8, 8},
      {"the bar top right", 60, 160, 896, 672, {0, 0, 0, 0}, true, 1, 828, 8},
      {"a menu at the top left", 104, 24, 896, 672, {0, 0, 600, 100}, false, 1, 784, 8},
      {"the rewind strip at the bottom", 104, 24, 896, 672, {0, 448, 896, 224}, false, 1, 8, 8},
      {"a panel across the top", 104, 24, 896, 672, {0, 0, 896, 300}, false, 1, 8, 640},
      {"a panel across the middle", 104, 24, 896, 672, {0, 20, 896, 592}, false, 1, 8, 640},
      {"room above a lower panel", 104, 24, 896, 672, {0, 40, 896, 632}, false, 1, 8, 8},
      {"a menu over the whole window", 104, 24, 896, 672, {0, 0, 896, 672}, false, 0, 0, 0},
      {"side bars too narrow for the text", 104, 24, 896, 672, {100, 0, 696, 672}, false, 0, 0, 0},
      {"the bar fits in the right bar", 60, 160, 896, 672, {100, 0, 696, 672}, true, 1, 828, 8},
      {"an output too small keeps the corner", 104, 24, 50, 20, {0, 0, 0, 0}, false, 1, 8, 8},
  };
  for (const Row& r : rows) {
    int x = -1, y = -1;
    const int placed = snes_osd_place(r.w, r.h, r.ow, r.oh, r.avoid.w ? &r.avoid : nullptr, r.right_first, &x, &y);
    EXPECT_EQ(placed, r.placed) << r.what;
    // A refused placement is judged by its return value alone; the zeros in those rows are not
    // compared.
    if (placed) {
      EXPECT_EQ(x, r.x) << r.what;
      EXPECT_EQ(y, r.y) << r.what;
    }
  }
}

// Measures the fill along the middle column. The limit of 132 keeps out the label, which is white
// too and starts at row 138.
int white_rows_in_track(const uint32_t* p) {
  int n = 0;
  for (int y = 0; y < kSnesOsdVolumeHeight; y++) n += p[y * kSnesOsdVolumeWidth + 30] == 0xFFFFFFFFu && y < 132;
  return n;
}

TEST_F(OnScreenDisplay, VolumeBarRows) {
  struct Row {
    int percent;
    // Out of 128 rows, a fraction counting as a full row: 1% is 1.28 rows and shows 2. Percentages
    // outside 0 to 100 are clamped, label included.
    int rows;
    const char* label;
  } rows[] = {{100, 128, "100%"}, {1, 2, "1%"}, {0, 0, "0%"}, {50, 64, "50%"}, {-20, 0, "0%"}, {250, 128, "100%"}};
  for (const Row& r : rows) {
    snes_osd_note_volume(r.percent);
    const uint32_t* p = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(snes_osd_volume_image(&p, &w, &h), 1);
    ASSERT_EQ(w, 60);
    ASSERT_EQ(h, 160);
    EXPECT_EQ(white_rows_in_track(p), r.rows) << r.percent;
    EXPECT_EQ(p[0], 0xC0202020u);
    // The top row of the track, white only when the bar is full.
    EXPECT_EQ(p[4 * 60 + 22], r.rows == 128 ? 0xFFFFFFFFu : 0xFF505050u);
    // This mark and the next keep their colour at all the tested volumes, unlike the track between
    // them.
    EXPECT_EQ(p[36 * 60 + 20], 0xFFC0C0C0u);
    EXPECT_EQ(p[101 * 60 + 39], 0xFFC0C0C0u);
    // The label, centred on x = 30 at scale 2 on rows 138-153.
    std::vector<uint32_t> label(60 * 16, 0);
    const int len = (int)strlen(r.label);
    for (int i = 0; i < len; i++)
      for (int g = 0; g < 8; g++)
        for (int c = 0; c < 8; c++)
          if (FONT8X8[(r.label[i] - 32) * 8 + g] >> c & 1)
            for (int d = 0; d < 4; d++) {
              // The label is 16 * len wide, so it starts 8 * len left of the centre. "100%" is 64
              // wide and starts at -2, which is why x is checked before writing. The low bit of d
              // is the column in the 2 x 2 block, the high bit the row.
              const int x = 30 - 8 * len + 16 * i + 2 * c + (d & 1), y = 2 * g + (d >> 1);
              if (x >= 0 && x < 60) label[y * 60 + x] = 1;
            }
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 60; x++)
        ASSERT_EQ(p[(138 + y) * 60 + x] == 0xFFFFFFFFu, label[y * 60 + x] == 1) << r.label << " " << x << "," << y;
  }
  s_now_ms += 1499;
  // Null outputs are allowed when only the answer is wanted.
  EXPECT_EQ(snes_osd_volume_image(nullptr, nullptr, nullptr), 1);
  s_now_ms += 1;
  // Deliberately non-null and never read through: it shows that an expired bar clears the pointer
  // and both sizes.
  const uint32_t* p = reinterpret_cast<const uint32_t*>(1);
  int w = 5, h = 5;
  EXPECT_EQ(snes_osd_volume_image(&p, &w, &h), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

}  // namespace
