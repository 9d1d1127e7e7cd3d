// The flash guard: the limit and its clamping, the first frame, a cut from
// black to white, alternating frames with the reversal hold, the sparse
// measuring grid, size changes, alpha and the statistics.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher/ui/flash_guard.h"
#include "tests/launcher/ui/odd_pitch_frame.h"

namespace {

constexpr int kW = 16, kH = 8;

struct Guard {
  RecompFlashGuard* g = recomp_flash_guard_create();
  ~Guard() { recomp_flash_guard_destroy(g); }
  std::vector<uint32_t> last;
  // Applies a frame of one grey level; returns the result and keeps the pixels.
  int show(uint8_t level, uint32_t alpha = 0xFF000000u, int w = kW, int h = kH) {
    last.assign((size_t)w * h, alpha | level * 0x010101u);
    return recomp_flash_guard_apply(g, last.data(), w, h, w * 4);
  }
  uint8_t level() const { return (uint8_t)(last[0] & 0xFF); }
  RecompFlashGuardStats stats() const {
    RecompFlashGuardStats s;
    recomp_flash_guard_get_stats(g, &s);
    return s;
  }
};

TEST(FlashGuard, LimitDefaultsClampsAndZeroSwitchesOff) {
  Guard t;
  EXPECT_EQ(recomp_flash_guard_get_limit(t.g), 12);
  for (auto [in, out] : {std::pair{300, 255}, std::pair{-5, 0}, std::pair{20, 20}, std::pair{255, 255}}) {
    recomp_flash_guard_set_limit(t.g, in);
    EXPECT_EQ(recomp_flash_guard_get_limit(t.g), out) << in;
  }
  EXPECT_EQ(recomp_flash_guard_get_limit(nullptr), 0);
  recomp_flash_guard_set_limit(t.g, 0);
  EXPECT_EQ(t.show(0), 0);
  EXPECT_EQ(t.show(255), 0);
  EXPECT_EQ(t.level(), 255) << "untouched with the limit 0";
  const RecompFlashGuardStats s = t.stats();
  EXPECT_EQ(s.frames, 0u);
  EXPECT_EQ(s.limited, 0u);
  EXPECT_EQ(s.largest_change, 0u);
}

TEST(FlashGuard, CutFromBlackToWhiteIsSpreadOverTwoFrames) {
  Guard t;
  EXPECT_EQ(t.show(0), 0) << "the first frame is never limited";
  struct Row {
    int result;
    uint8_t shown;
  } rows[] = {{1, 11}, {1, 22}, {0, 255}, {0, 255}};
  for (const Row& r : rows) {
    EXPECT_EQ(t.show(255), r.result);
    EXPECT_EQ(t.level(), r.shown);
    EXPECT_EQ(t.last[0] >> 24, 0xFFu) << "alpha is the input's";
  }
  const RecompFlashGuardStats s = t.stats();
  EXPECT_EQ(s.frames, 5u);
  EXPECT_EQ(s.limited, 2u);
  EXPECT_EQ(s.largest_change, 255u);
}

TEST(FlashGuard, FirstFrameIsNeverLimited) {
  Guard t;
  EXPECT_EQ(t.show(255), 0);
  EXPECT_EQ(t.level(), 255);
}

TEST(FlashGuard, AlternatingFramesCountOneReversalAndKeepLimiting) {
  Guard t;
  t.show(0);
  for (int i = 0; i < 20; i++) {
    EXPECT_EQ(t.show(255), 1) << i;
    EXPECT_EQ(t.level(), 11);
    EXPECT_EQ(t.show(0), 0) << i;
    EXPECT_EQ(t.level(), 0);
  }
  const RecompFlashGuardStats s = t.stats();
  EXPECT_EQ(s.reversals, 1u) << "later reversals fall inside the running hold";
  EXPECT_EQ(s.hold_active, 1u);
}

TEST(FlashGuard, HoldKeepsLimitingPastTwoFramesInARow) {
  Guard t;
  t.show(0);
  t.show(255);  // limited, 11
  t.show(0);    // passes; the brightness reversed: a hold starts
  EXPECT_EQ(t.show(255), 1);
  EXPECT_EQ(t.show(255), 1);
  EXPECT_EQ(t.show(255), 1) << "a third limited frame in a row while the hold runs";
  // Without a hold the third frame passes (see the cut above).
}

TEST(FlashGuard, FrameMatchingTheLastOutputPassesAndResetsTheRun) {
  Guard t;
  t.show(0);
  t.show(255);  // 11
  t.show(255);  // 22: two in a row
  EXPECT_EQ(t.show(22), 0) << "no step from what was shown";
  EXPECT_EQ(t.level(), 22);
  EXPECT_EQ(t.show(255), 1) << "the run of limited frames starts anew";
  EXPECT_EQ(t.level(), 22 + (233 * (12 * 256 / 233)) / 256);
}

TEST(FlashGuard, MeasuresEveryFourthColumnOfEverySecondRow) {
  Guard t;
  t.show(0);
  // White everywhere except the measured pixels: the means stay black.
  std::vector<uint32_t> f((size_t)kW * kH, 0xFFFFFFFFu);
  for (int y = 0; y < kH; y += 2)
    for (int x = 0; x < kW; x += 4) f[y * kW + x] = 0xFF000000u;
  EXPECT_EQ(recomp_flash_guard_apply(t.g, f.data(), kW, kH, kW * 4), 0);
  EXPECT_EQ(f[1], 0xFFFFFFFFu);
  // One measured pixel in each sampled row is enough to move the mean.
  std::vector<uint32_t> g((size_t)kW * kH, 0xFF000000u);
  for (int y = 0; y < kH; y += 2) g[y * kW + 4] = 0xFFFFFFFFu;  // mean 255 / 4 = 63
  EXPECT_EQ(recomp_flash_guard_apply(t.g, g.data(), kW, kH, kW * 4), 1);
}

TEST(FlashGuard, SizeChangeRestarts) {
  Guard t;
  t.show(0);
  EXPECT_EQ(t.show(255, 0xFF000000u, kW, kH + 2), 0) << "stored, passes unchanged";
  EXPECT_EQ(t.level(), 255);
  EXPECT_EQ(t.show(0, 0xFF000000u, kW, kH + 2), 1);
}

TEST(FlashGuard, ResetKeepsStatistics) {
  Guard t;
  t.show(0);
  t.show(255);
  recomp_flash_guard_reset(t.g);
  EXPECT_EQ(t.show(0), 0) << "stored again";
  EXPECT_EQ(t.stats().limited, 1u);
  EXPECT_EQ(t.stats().frames, 3u);
}

TEST(FlashGuard, KeepsEachPixelsAlphaAndStepsChannelsApart) {
  Guard t;
  uint32_t a[2] = {0x10000000u, 0x20000000u};
  recomp_flash_guard_apply(t.g, a, 2, 1, 8);
  uint32_t b[2] = {0x30FF0000u, 0x4000FF00u};  // red left, green right
  EXPECT_EQ(recomp_flash_guard_apply(t.g, b, 2, 1, 8), 1);
  // Only column 0 is measured: red 255 there, d = 255, a = 12.
  EXPECT_EQ(b[0], 0x300B0000u);
  EXPECT_EQ(b[1], 0x40000B00u);
}

TEST(FlashGuard, WiderPitchLeavesRowPaddingUntouched) {
  Guard t;
  const int w = 9, h = 4, pitch_px = 12;  // two vector steps and a tail per row
  std::vector<uint32_t> f((size_t)pitch_px * h, 0xDEADBEEFu);
  auto fill = [&](uint32_t v) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) f[y * pitch_px + x] = v;
  };
  fill(0xFF000000u);
  recomp_flash_guard_apply(t.g, f.data(), w, h, pitch_px * 4);
  fill(0xFFFFFFFFu);
  EXPECT_EQ(recomp_flash_guard_apply(t.g, f.data(), w, h, pitch_px * 4), 1);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) EXPECT_EQ(f[y * pitch_px + x], 0xFF0B0B0Bu) << x << "," << y;
    for (int x = w; x < pitch_px; x++) EXPECT_EQ(f[y * pitch_px + x], 0xDEADBEEFu);
  }
  fill(0xFFFFFFFFu);
  EXPECT_EQ(recomp_flash_guard_apply(t.g, f.data(), w, h, pitch_px * 4), 1);
  EXPECT_EQ(f[(h - 1) * pitch_px + w - 1], 0xFF161616u) << "the stored output was the limited frame";
}

// Rows that start at odd addresses (pitch not a multiple of 4) are measured
// and limited like packed ones.
TEST(FlashGuard, LimitsRowsAtOddAddresses) {
  Guard t;
  pxtest::OddPitchFrame f(9, 4);
  f.fill(0xFF000000u);
  EXPECT_EQ(recomp_flash_guard_apply(t.g, f.pixels(), f.w, f.h, f.pitch), 0);
  f.fill(0xFFFFFFFFu);
  EXPECT_EQ(recomp_flash_guard_apply(t.g, f.pixels(), f.w, f.h, f.pitch), 1);
  for (int y = 0; y < f.h; y++)
    for (int x = 0; x < f.w; x++) EXPECT_EQ(f.at(x, y), 0xFF0B0B0Bu) << x << "," << y;
  EXPECT_TRUE(f.padding_untouched());
  EXPECT_EQ(t.stats().largest_change, 255u) << "the measuring grid read the white frame";
}

TEST(FlashGuard, RefusesBadArgumentsAndNullStats) {
  Guard t;
  uint32_t p[4] = {0xFFFFFFFFu, 0, 0, 0};
  EXPECT_EQ(recomp_flash_guard_apply(nullptr, p, 2, 2, 8), 0);
  EXPECT_EQ(recomp_flash_guard_apply(t.g, nullptr, 2, 2, 8), 0);
  EXPECT_EQ(recomp_flash_guard_apply(t.g, p, 0, 2, 8), 0);
  EXPECT_EQ(recomp_flash_guard_apply(t.g, p, 2, 0, 8), 0);
  EXPECT_EQ(recomp_flash_guard_apply(t.g, p, 2, 2, 7), 0);
  EXPECT_EQ(t.stats().frames, 0u);
  RecompFlashGuardStats s;
  memset(&s, 0xAB, sizeof s);
  recomp_flash_guard_get_stats(nullptr, &s);
  EXPECT_EQ(s.frames, 0u);
  EXPECT_EQ(s.hold_active, 0u);
  recomp_flash_guard_get_stats(t.g, nullptr);
  recomp_flash_guard_destroy(nullptr);
  recomp_flash_guard_reset(nullptr);
  recomp_flash_guard_set_limit(nullptr, 5);
}

}  // namespace
