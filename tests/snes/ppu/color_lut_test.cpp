// Screen colour tables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <vector>

#include "snes/ppu/color_lut.h"

namespace {

// Exercises the screen colour tables through their public functions: kind names, mapping of pixel
// buffers, single entries against a separately computed model, and selection from the environment.
// The selected table is shared state that outlives a test. The tests that switch a table on
// therefore finish with kind 0, which leaves the inactive state the name test expects.
TEST(ColorLut, NamesAndKinds) {
  struct Case {
    const char* name;
    bool ok;
    int kind;
  } cases[] = {{"raw", true, 0},  {"crt", true, 1},   {"composite", true, 2}, {"trinitron", true, 3},
               {"CRT", false, 0}, {"crt ", false, 0}, {"", false, 0},         {nullptr, false, 0}};
  for (const Case& c : cases) {
    int kind = -7;
    EXPECT_EQ(snes_color_lut_kind_from_name(c.name, &kind), c.ok) << (c.name ? c.name : "null");
    if (c.ok) {
      EXPECT_EQ(kind, c.kind);
    }
  }
  EXPECT_STREQ(snes_color_lut_kind_name(1), "CRT");
  EXPECT_STREQ(snes_color_lut_kind_name(3), "Trinitron");
  // Numbers outside 0 to 3 are displayed as "Raw" on both sides of the range, while setup reports
  // 4 with -1 and leaves the table inactive.
  EXPECT_STREQ(snes_color_lut_kind_name(4), "Raw");
  EXPECT_STREQ(snes_color_lut_kind_name(-1), "Raw");
  EXPECT_EQ(snes_color_lut_setup_kind(4), -1);
  EXPECT_FALSE(snes_color_lut_active());
}

TEST(ColorLut, RawIsACopyAndCrtMapsWhiteBelow255) {
  std::vector<uint32_t> src = {0x00FFFFFFu, 0xAB123456u, 0x00000000u, 0x7F808080u};
  std::vector<uint32_t> dst(src.size(), 0);
  EXPECT_EQ(snes_color_lut_setup_kind(0), 0);
  snes_color_lut_map(src.data(), dst.data(), src.size());
  EXPECT_EQ(dst, src);
  snes_color_lut_map(src.data(), src.data(), src.size());  // in place: unchanged
  EXPECT_EQ(dst, src);

  ASSERT_EQ(snes_color_lut_setup_kind(1), 1);
  EXPECT_TRUE(snes_color_lut_active());
  snes_color_lut_map(src.data(), dst.data(), src.size());
  // By the model in entry_channel, kind 1 white is 0.92 * 0.996 + 0.004 = 0.9203 linear, which
  // encodes to about 246 rather than 255.
  const uint32_t white = dst[0];
  EXPECT_NE(white & 0xFF, 0xFFu);  // gain-limited white
  EXPECT_GT(white & 0xFF, 0xC0u);
  EXPECT_EQ(dst[1] >> 24, 0xABu);  // top byte passes through
  EXPECT_EQ(dst[3] >> 24, 0x7Fu);
  // Black is lifted by the black level: 0.004 encodes to 12.92 * 0.004 * 255.
  EXPECT_EQ(dst[2], 0x0D0D0Du);

  // The low three bits of each channel byte do not matter.
  std::vector<uint32_t> a = {0x00F8F8F8u, 0x00102030u, 0x00FF00FFu};
  // Each byte differs from its partner in a only below bit 3, so both reduce to the same five-bit
  // value: 0x10 and 0x17 both give 2.
  std::vector<uint32_t> b = {0x00FFFFFFu, 0x00172737u, 0x00F807F8u};
  std::vector<uint32_t> ma(3), mb(3);
  snes_color_lut_map(a.data(), ma.data(), 3);
  snes_color_lut_map(b.data(), mb.data(), 3);
  EXPECT_EQ(ma, mb);

  // In place works as well.
  std::vector<uint32_t> c = src;
  snes_color_lut_map(c.data(), c.data(), c.size());
  EXPECT_EQ(c, dst);

  // Kind 0 switches the table off again.
  EXPECT_EQ(snes_color_lut_setup_kind(0), 0);
  EXPECT_FALSE(snes_color_lut_active());
}

// An independent evaluation of one entry from the colour science.
double entry_channel(int kind, int index, int channel) {
  // p holds the x, y pairs of the three primaries. Row 0 is a placeholder whose zero y would be
  // divided by, so kind must be 1 to 3.
  struct K {
    double p[6], gamma, gain, black;
  } kinds[4] = {{{0}, 0, 0, 0},
                {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07}, 2.4, 0.92, 0.004},
                {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07}, 2.5, 0.90, 0.012},
                {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07}, 2.35, 0.95, 0.002}};
  const K& k = kinds[kind];
  double P[3][3];
  for (int c = 0; c < 3; c++) {
    // Each column is one primary scaled to Y = 1; for x 0.63 and y 0.34 that is X = 1.853, Z =
    // 0.088.
    const double x = k.p[2 * c], y = k.p[2 * c + 1];
    P[0][c] = x / y;
    P[1][c] = 1;
    P[2][c] = (1 - x - y) / y;
  }
  // Cramer's rule for S = P^-1 W.
  const double W[3] = {0.9504559270516716, 1.0, 1.0890577507598784};
  auto det = [](double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(P);
  double S[3];
  for (int c = 0; c < 3; c++) {
    // Column c is replaced by the white point, so S scales the primaries until three full channels
    // add up to W.
    double m[3][3];
    for (int r = 0; r < 3; r++)
      for (int j = 0; j < 3; j++) m[r][j] = j == c ? W[r] : P[r][j];
    S[c] = det(m) / d;
  }
  const double N[3][3] = {{3.2409699419045217, -1.5373831775700935, -0.49861076029300333},
                          {-0.96924363628088, 1.8759675015077206, 0.041555057407175605},
                          {0.05563007969699363, -0.2039769588889765, 1.0569715142428784}};
  double in[3];
  // Channel 0 sits in the lowest five bits. Index 0x4210 has 16 in all three, giving (16 / 31)^2.4
  // * 0.92, about 0.188, for kind 1.
  for (int c = 0; c < 3; c++) in[c] = std::fmin(std::pow(((index >> (5 * c)) & 31) / 31.0, k.gamma) * k.gain, 1.0);
  double xyz[3] = {0, 0, 0};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) xyz[r] += P[r][c] * S[c] * in[c];
  double v = 0;
  for (int c = 0; c < 3; c++) v += N[channel][c] * xyz[c];
  // The change of primaries can leave 0 to 1, so the clamp must precede the black lift and the
  // power below.
  v = std::fmin(std::fmax(v, 0.0), 1.0);
  v = v * (1 - k.black) + k.black;
  // Kind 1 black, 0.004, lies above the threshold and takes the power branch: about 12.9, rounded
  // to 0x0D. Kind 3 black, 0.002, takes the linear one.
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return std::fmin(std::fmax(v, 0.0), 1.0) * 255.0;
}

TEST(ColorLut, EntriesFollowTheScreenModel) {
  for (int kind = 1; kind <= 3; kind++) {
    ASSERT_EQ(snes_color_lut_setup_kind(kind), 1);
    for (int index : {0, 31, 31 << 5, 31 << 10, 0x7FFF, 0x1234, 0x4210, 0x2A55}) {
      const uint32_t e = snes_color_lut_entry(index);
      // The order reverses here: channel 0, the low index bits, comes out in bits 16 to 23.
      const int got[3] = {(int)((e >> 16) & 0xFF), (int)((e >> 8) & 0xFF), (int)(e & 0xFF)};
      for (int c = 0; c < 3; c++)
        EXPECT_NEAR(got[c], entry_channel(kind, index, c), 0.5 + 1e-6) << kind << " " << index << " " << c;
    }
  }
  snes_color_lut_setup_kind(0);
}

TEST(ColorLut, EnvironmentSwitch) {
  setenv("CORVANE_SCREEN", "composite", 1);
  EXPECT_TRUE(snes_color_lut_setup());
  EXPECT_TRUE(snes_color_lut_active());
  // An unknown name returns false and keeps the composite table in force.
  setenv("CORVANE_SCREEN", "vivid", 1);
  EXPECT_FALSE(snes_color_lut_setup());
  EXPECT_TRUE(snes_color_lut_active());  // nothing changed
  setenv("CORVANE_SCREEN", "raw", 1);
  EXPECT_FALSE(snes_color_lut_setup());
  EXPECT_TRUE(snes_color_lut_active());
  unsetenv("CORVANE_SCREEN");
  EXPECT_FALSE(snes_color_lut_setup());
  // The table stayed active after "raw" above, so it is switched off explicitly here.
  snes_color_lut_setup_kind(0);
}

}  // namespace
