// The overlay painter: clipping at and beyond the edges, text folding and
// scale, discs, the button icon, the panel fit and blend, frame copies, and the
// glyph tables against the font's published hex rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "game/overlay_painter.h"

namespace {

// Calls the painter's functions on small pixel buffers in memory and checks which pixels changed.
// Most tests start from a Canvas in a known colour, draw once, then count pixels of a colour or
// look up single ones. Counts catch stray or missing pixels, while lookups and comparisons with a
// second drawing catch misplaced ones. Cases with extreme coordinates, null buffers or unusable
// pitches pass when the call returns and the pixels that are checked are as expected.
constexpr uint32_t kBg = 0xFF000000u, kInk = 0xFFFFFFFFu;

// A packed buffer without padding between rows, so functions that want a pitch get w * 4 bytes.
// at() does not check its arguments; the caller stays inside the canvas.
struct Canvas {
  int w, h;
  std::vector<uint32_t> px;
  Canvas(int w_, int h_, uint32_t fill = kBg) : w(w_), h(h_), px((size_t)w_ * h_, fill) {}
  uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
  int count(uint32_t c) const {
    int n = 0;
    for (uint32_t p : px) n += p == c;
    return n;
  }
};

// The font as 16 hex digits per glyph, row 0 first, codes 32-127.
const char* const kHexRows[96] = {
    "0000000000000000", "183C3C1818001800", "3636000000000000", "36367F367F363600", "0C3E031E301F0C00", "006333180C666300",  // 32-37
    "1C361C6E3B336E00", "0606030000000000", "180C0606060C1800", "060C1818180C0600", "00663CFF3C660000", "000C0C3F0C0C0000",  // 38-43
    "00000000000C0C06", "0000003F00000000", "00000000000C0C00", "6030180C06030100", "3E63737B6F673E00", "0C0E0C0C0C0C3F00",  // 44-49
    "1E33301C06333F00", "1E33301C30331E00", "383C36337F307800", "3F031F3030331E00", "1C06031F33331E00", "3F3330180C0C0C00",  // 50-55
    "1E33331E33331E00", "1E33333E30180E00", "000C0C00000C0C00", "000C0C00000C0C06", "180C0603060C1800", "00003F00003F0000",  // 56-61
    "060C1830180C0600", "1E3330180C000C00", "3E637B7B7B031E00", "0C1E33333F333300", "3F66663E66663F00", "3C66030303663C00",  // 62-67
    "1F36666666361F00", "7F06063E06067F00", "7F06063E06060600", "3C66030373667C00", "3333333F33333300", "1E0C0C0C0C0C1E00",  // 68-73
    "7830303033331E00", "6766361E36666700", "0606060606067F00", "63777F7F6B636300", "63676F7B73636300", "1C36636363361C00",  // 74-79
    "3F66663E06060600", "1E3333333B1E3800", "3F66663E36666700", "1E33070E38331E00", "3F2D0C0C0C0C1E00", "3333333333333F00",  // 80-85
    "33333333331E0C00", "6363636B7F776300", "6363361C1C366300", "3333331E0C0C1E00", "7F6331184C667F00", "1E06060606061E00",  // 86-91
    "03060C1830604000", "1E18181818181E00", "081C366300000000", "00000000000000FF", "0C0C180000000000", "00001E303E336E00",  // 92-97
    "0706063E66663B00", "00001E3303331E00", "3830303E33336E00", "00001E333F031E00", "1C36060F06060F00", "00006E33333E301F",  // 98-103
    "0706366E66666700", "0C000E0C0C0C1E00", "300030303033331E", "070666361E366700", "0E0C0C0C0C0C1E00", "0000337F7F6B6300",  // 104-109
    "00001F3333333300", "00001E3333331E00", "00003B66663E060F", "00006E33333E3078", "00003B6E66060F00", "00003E031E301F00",  // 110-115
    "080C3E0C0C2C1800", "0000333333336E00", "00003333331E0C00", "0000636B7F7F3600", "000063361C366300", "00003333333E301F",  // 116-121
    "00003F190C263F00", "380C0C070C0C3800", "1818180018181800", "070C0C380C0C0700", "6E3B000000000000", "0000000000000000",  // 122-127
};

TEST(OverlayPainter, GlyphTablesEqualTheFontsHexRows) {
  for (int code = 32; code < 128; code++) {
    const std::string hex = kHexRows[code - 32];
    for (int row = 0; row < 8; row++) {
      // Two digits per row: for '!' the text "183C..." gives 0x18 for row 0 and 0x3C for row 1.
      const int byte = std::stoi(hex.substr(2 * row, 2), nullptr, 16);
      EXPECT_EQ(FONT8X8[(code - 32) * 8 + row], byte) << "code " << code << " row " << row;
      // FONT8 is compared only up to 'Z'. The text tests further down match this: they expect
      // lower case to be drawn as capitals, and '{' or '~' as '?'.
      if (code <= 90) {
        EXPECT_EQ(FONT8[(code - 32) * 8 + row], byte) << "code " << code << " row " << row;
      }
    }
  }
}

TEST(OverlayPainter, RectanglesClipAtAndBeyondTheEdges) {
  struct Row {
    const char* what;
    int x, y, w, h;
    // Width times height after clipping: from x = -2 with width 4 columns 0 and 1 remain, from y =
    // -1 with height 3 rows 0 and 1, so 4 pixels. In the far corner row x + w does not fit in an
    // int, so clipping must not depend on that sum.
    int painted;  // pixels inside the 10 x 8 canvas
  } rows[] = {
      {"inside", 2, 2, 3, 2, 6},
      {"straddles the right edge", 8, 0, 5, 1, 2},
      {"straddles the left and top edges", -2, -1, 4, 3, 4},
      {"entirely above", 0, -5, 10, 5, 0},
      {"entirely right", 10, 0, 3, 3, 0},
      {"zero width", 1, 1, 0, 3, 0},
      {"negative height", 1, 1, 3, -2, 0},
      {"covers everything", -100, -100, 1000, 1000, 80},
      {"int limits", INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0},
      {"int limits, far corner", INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX, 0},
  };
  for (const Row& r : rows) {
    Canvas c(10, 8);
    snes_ovl_fill_rect(c.px.data(), c.w, c.h, r.x, r.y, r.w, r.h, kInk);
    EXPECT_EQ(c.count(kInk), r.painted) << r.what;
  }
  Canvas c(10, 8);
  // Columns 10 to 12 of this rectangle lie outside. Written unclipped into the packed buffer, they
  // would land in columns 0 to 2 of row 4.
  snes_ovl_fill_rect(c.px.data(), c.w, c.h, 8, 3, 5, 1, kInk);
  EXPECT_EQ(c.at(8, 3), kInk);
  EXPECT_EQ(c.at(9, 3), kInk) << "cut at the last column";
  EXPECT_EQ(c.at(0, 4), kBg) << "nothing wraps into the next row";
  // Passes by returning: a null buffer must not be written to.
  snes_ovl_fill_rect(nullptr, 10, 8, 0, 0, 5, 5, kInk);
}

TEST(OverlayPainter, StrokeDrawsAOnePixelOutline) {
  Canvas c(8, 8);
  snes_ovl_stroke_rect(c.px.data(), c.w, c.h, 1, 2, 5, 4, kInk);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      // The far edges are inclusive: y = 2 with height 4 ends at row 5, x = 1 with width 5 at
      // column 5.
      const bool edge = (x >= 1 && x <= 5 && (y == 2 || y == 5)) || (y >= 2 && y <= 5 && (x == 1 || x == 5));
      EXPECT_EQ(c.at(x, y), edge ? kInk : kBg) << x << "," << y;
    }
  Canvas d(4, 4);
  snes_ovl_stroke_rect(d.px.data(), d.w, d.h, 2, 2, 10, 10, kInk);
  // (2,2) and (3,2) from the top row plus (2,3) from the left column; the shared corner counts
  // once.
  EXPECT_EQ(d.count(kInk), 3) << "only the top row and left column lie inside";
}

TEST(OverlayPainter, DiscsByRadius) {
  struct Row {
    int r;
    // The number of points with dx * dx + dy * dy <= r * r. Radius 0 is the centre alone, and a
    // negative radius draws nothing.
    int painted;
  } rows[] = {{-1, 0}, {0, 1}, {1, 5}, {2, 13}, {3, 29}};
  for (const Row& row : rows) {
    Canvas c(9, 9);
    snes_ovl_fill_disc(c.px.data(), c.w, c.h, 4, 4, row.r, kInk);
    EXPECT_EQ(c.count(kInk), row.painted) << "r=" << row.r;
  }
  Canvas c(3, 3);
  snes_ovl_fill_disc(c.px.data(), c.w, c.h, 1, 1, 1, kInk);
  // At radius 1 the diagonal neighbours have a squared distance of 2 and stay out, which leaves a
  // plus.
  const uint32_t plus[9] = {kBg, kInk, kBg, kInk, kInk, kInk, kBg, kInk, kBg};
  for (int i = 0; i < 9; i++) EXPECT_EQ(c.px[i], plus[i]) << i;
  Canvas edge(4, 4);
  snes_ovl_fill_disc(edge.px.data(), edge.w, edge.h, 0, 0, 1, kInk);
  // With its centre in the corner, the plus keeps the centre and its right and lower arms.
  EXPECT_EQ(edge.count(kInk), 3);
  // Centre plus radius does not fit in an int here, and stepping through the unclipped radius
  // would take billions of rows.
  snes_ovl_fill_disc(edge.px.data(), edge.w, edge.h, INT_MAX, INT_MIN, INT_MAX, kInk);  // no fault, no endless loop
}

// Returns the whole canvas, so comparing two results also finds ink outside the characters. At
// scale 1 there is room for 25 of them.
std::vector<uint32_t> text_image(const char* text, int scale = 1) {
  Canvas c(200, 20);
  snes_ovl_draw_text(c.px.data(), c.w, c.h, 0, 0, text, kInk, scale);
  return c.px;
}

TEST(OverlayPainter, TextFoldsLowerCaseAndShowsQuestionMarksOutsideTheFont) {
  EXPECT_EQ(text_image("vantaris 0-9"), text_image("VANTARIS 0-9"));
  EXPECT_EQ(text_image("~"), text_image("?"));
  EXPECT_EQ(text_image("\x80"), text_image("?"));
  // The escape ends before '{', which is no hex digit, so the string has four characters.
  EXPECT_EQ(text_image("\xFF{|}"), text_image("????"));
  // Without this, the equalities above would also hold if all characters were drawn alike.
  EXPECT_NE(text_image("A"), text_image("?"));
  // A null text draws nothing, as an empty one does.
  EXPECT_EQ(text_image(nullptr), text_image(""));
  Canvas c(200, 20);
  snes_ovl_draw_char(c.px.data(), c.w, c.h, 0, 0, 'A', kInk, 0);
  EXPECT_EQ(c.count(kInk), 0) << "scale below 1 draws nothing";
}

TEST(OverlayPainter, TextAtScaleTwoAdvancesSixteenWithTwoByTwoBlocks) {
  Canvas one(200, 20), two(200, 20);
  snes_ovl_draw_text(one.px.data(), one.w, one.h, 0, 0, "H!", kInk, 1);
  // The offset (3,1) differs from the first drawing's, which shows that scaling applies to the
  // glyph and not to the position.
  snes_ovl_draw_text(two.px.data(), two.w, two.h, 3, 1, "H!", kInk, 2);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++)
      for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++)
          EXPECT_EQ(two.at(3 + 2 * x + dx, 1 + 2 * y + dy), one.at(x, y)) << x << "," << y;
  // The loop looks only inside the two character cells; the total shows that there is no ink
  // around them.
  EXPECT_EQ(two.count(kInk), 4 * one.count(kInk));
  // The second character starts 16 pixels on: '!' has its first set pixel in column 3.
  EXPECT_EQ(two.at(3 + 16 + 2 * 3, 1), kInk);
  // Text running off the right or left edge is clipped, not wrapped.
  Canvas whole(40, 10), edge(20, 10);
  snes_ovl_draw_text(whole.px.data(), whole.w, whole.h, 0, 0, "HHHH", kInk, 1);
  // From x = -12 the first H lies wholly outside and the second starts at -4, so column x here
  // must equal column x + 12 of the full drawing.
  snes_ovl_draw_text(edge.px.data(), edge.w, edge.h, -12, 0, "HHHH", kInk, 1);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 20; x++) EXPECT_EQ(edge.at(x, y), whole.at(x + 12, y)) << x << "," << y;
}

TEST(OverlayPainter, ButtonIconRingInteriorAndLetter) {
  // The canvas colour differs from the ring and the interior, so pixels left untouched can be told
  // apart.
  const uint32_t colour = 0xFF6BE06Bu, dark = 0xFF171B25u, back = 0x12345678u;
  // 19 pixels is the icon's full extent: the ring touches columns 0 and 18, with its middle at 9.
  Canvas c(19, 19, back);
  snes_ovl_draw_button(c.px.data(), c.w, c.h, 0, 0, "A", colour);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{18, 0}, std::pair{0, 18}, std::pair{18, 18}})
    EXPECT_EQ(c.at(x, y), back) << "corner " << x << "," << y;
  EXPECT_EQ(c.at(0, 9), colour) << "ring, left";
  EXPECT_EQ(c.at(9, 0), colour) << "ring, top";
  EXPECT_EQ(c.at(18, 9), colour) << "ring, right";
  EXPECT_EQ(c.at(1, 9), dark) << "interior inside the one-pixel ring";
  // Filled with the interior colour, so the comparison covers the pixels around the letter's
  // strokes as well.
  Canvas glyph(8, 8, dark);
  snes_ovl_draw_char(glyph.px.data(), 8, 8, 0, 0, 'A', colour, 1);
  // The 8 x 8 cell starts at (5,5) inside the icon.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(c.at(5 + x, 5 + y), glyph.at(x, y)) << "glyph cell " << x << "," << y;
}

TEST(OverlayPainter, PanelFitsInsideTheTargetKeepingItsAspect) {
  struct Row {
    int dst_w, dst_h, src_w, src_h;
    // The smaller of the two ratios sets the scale and the rest is split evenly. For 640 x 448
    // from 256 x 224 these are 2.5 and 2, so the panel is 512 x 448 with (640 - 512) / 2 = 64 on
    // either side.
    int x, y, w, h;
  } rows[] = {
      {512, 448, 256, 224, 0, 0, 512, 448},
      {640, 448, 256, 224, 64, 0, 512, 448},
      {512, 600, 256, 224, 0, 76, 512, 448},
      {100, 100, 100, 50, 0, 25, 100, 50},
  };
  for (const Row& r : rows) {
    // Opaque and of a single colour, so blending leaves it unchanged and the panel can be found by
    // colour.
    std::vector<uint32_t> src((size_t)r.src_w * r.src_h, 0xFF00FF00u);
    Canvas c(r.dst_w, r.dst_h, 0xFF000000u);
    snes_ovl_blit_panel(c.px.data(), r.dst_w * 4, r.dst_w, r.dst_h, src.data(), r.src_w, r.src_h);
    // Starts inside out: if no pixel matches, the width and height come out negative or zero and
    // the checks fail.
    int minx = r.dst_w, miny = r.dst_h, maxx = -1, maxy = -1;
    for (int y = 0; y < r.dst_h; y++)
      for (int x = 0; x < r.dst_w; x++)
        if (c.at(x, y) == 0xFF00FF00u) {
          minx = std::min(minx, x), miny = std::min(miny, y);
          maxx = std::max(maxx, x), maxy = std::max(maxy, y);
        }
    EXPECT_EQ(minx, r.x) << r.dst_w << "x" << r.dst_h;
    EXPECT_EQ(miny, r.y);
    EXPECT_EQ(maxx - minx + 1, r.w);
    EXPECT_EQ(maxy - miny + 1, r.h);
    // Together with the bounds this shows that the rectangle is filled without holes.
    EXPECT_EQ(c.count(0xFF00FF00u), r.w * r.h);
  }
}

TEST(OverlayPainter, PanelBlitBlendsBySourceAlpha) {
  struct Row {
    // Alpha 0x80 weighs the source by 128/255 and the target by 127/255: red becomes 0x80 and blue
    // 0x7F. The result is opaque even where the target's own alpha was 0x00 or 0x80.
    uint32_t src, dst, out;
  } rows[] = {
      {0x80FF0000u, 0xFF0000FFu, 0xFF80007Fu},
      {0x00FF0000u, 0xFF0000FFu, 0xFF0000FFu},
      {0xFF123456u, 0x00ABCDEFu, 0xFF123456u},
      {0x7F000000u, 0x80FFFFFFu, 0xFF808080u},
  };
  for (const Row& r : rows) {
    uint32_t d = r.dst;
    // A single integer serves as a 1 x 1 target, hence the pitch of 4 bytes.
    snes_ovl_blit_panel_rect(&d, 4, 1, 1, &r.src, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(d, r.out) << std::hex << r.src << " over " << r.dst;
  }
}

TEST(OverlayPainter, PanelRectPointSamplesAndClips) {
  // Small numbers tell the source pixels apart; the opaque alpha makes blending copy them
  // unchanged.
  const uint32_t src[4] = {1 | kBg, 2 | kBg, 3 | kBg, 4 | kBg};  // 2 x 2
  Canvas c(4, 4, 0);
  snes_ovl_blit_panel_rect(c.px.data(), 16, 4, 4, src, 2, 2, -1, -1, 4, 4);
  // Target (x, y) is rectangle (x + 1, y + 1): source column (j * 2) / 4.
  const uint32_t want[16] = {1, 2, 2, 0, 3, 4, 4, 0, 3, 4, 4, 0, 0, 0, 0, 0};
  // A 0 in the table marks a pixel outside the rectangle, which keeps the canvas's initial 0.
  for (int i = 0; i < 16; i++) EXPECT_EQ(c.px[i], want[i] ? (want[i] | kBg) : 0u) << i;
  snes_ovl_blit_panel_rect(c.px.data(), 0, 4, 4, src, 2, 2, 0, 0, 4, 4);  // no pitch: nothing
  snes_ovl_blit_panel_rect(nullptr, 16, 4, 4, src, 2, 2, 0, 0, 4, 4);
}

TEST(OverlayPainter, FrameCopyEnlargesAndShrinksPointSampled) {
  const uint32_t small[4] = {0x11, 0x22, 0x33, 0x44};
  std::vector<uint32_t> big(6 * 4, 0);  // 4 x 4 with a pitch of 6 pixels
  // Both pitches are in bytes: 24 is 6 target pixels, of which 4 are drawn, and 8 is 2 source
  // pixels.
  snes_ovl_upscale_frame(big.data(), 24, 4, 4, small, 8, 2, 2);
  const uint32_t want[4][4] = {{0x11, 0x11, 0x22, 0x22}, {0x11, 0x11, 0x22, 0x22}, {0x33, 0x33, 0x44, 0x44},
                               {0x33, 0x33, 0x44, 0x44}};
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 4; x++) EXPECT_EQ(big[y * 6 + x], want[y][x]);
    EXPECT_EQ(big[y * 6 + 4], 0u) << "pitch padding untouched";
  }
  uint32_t shrunk[4] = {};
  const uint32_t src[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Target (x, y) takes source (2x, 2y), so the values are 0, 2, 8 and 10. Averaging the blocks
  // would give others.
  snes_ovl_upscale_frame(shrunk, 8, 2, 2, src, 16, 4, 4);
  EXPECT_EQ(shrunk[0], 0u);
  EXPECT_EQ(shrunk[1], 2u);
  EXPECT_EQ(shrunk[2], 8u);
  EXPECT_EQ(shrunk[3], 10u);
  snes_ovl_upscale_frame(shrunk, 8, 2, 2, src, -16, 4, 4);  // refused
  EXPECT_EQ(shrunk[1], 2u);
}

}  // namespace
