// The frame blend: which frames are blended, the per-byte average, padding
// bytes of a wider pitch, blending against the previous input, size changes
// and the holding variant.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "launcher/ui/frame_blend.h"
#include "tests/launcher/ui/odd_pitch_frame.h"

namespace {

// Owns one blend state for the scope it is declared in. A fresh state holds no frame, so its first
// apply returns 0 and leaves the pixels as they are.
struct Blend {
  RecompFrameBlend* b = recomp_frame_blend_create();
  ~Blend() { recomp_frame_blend_destroy(b); }
};

// Rows are packed, so callers pass w * 4 as the pitch. The cast makes the pixel count a size_t
// multiplication.
std::vector<uint32_t> frame(int w, int h, uint32_t v) { return std::vector<uint32_t>((size_t)w * h, v); }

// Bytes are averaged separately and rounded down: 0xFF with 0x00 gives 255 / 2 = 127 = 0x7F, and
// 0x01 with 0x00 gives 0. A bit carried from one byte into its neighbour would show in these rows.
TEST(FrameBlend, AveragesEveryByteOfTwoPixels) {
  struct Row {
    uint32_t a, b, mean;
  } rows[] = {
      {0xFF000000u, 0xFFFFFFFFu, 0xFF7F7F7Fu}, {0x01010101u, 0x00000000u, 0x00000000u},
      {0x80402010u, 0x00000000u, 0x40201008u}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0x00FF00FFu, 0xFF00FF00u, 0x7F7F7F7Fu}, {0x03050709u, 0x01030507u, 0x02040608u},
  };
  for (const Row& r : rows) {
    // Each row needs a new state, otherwise its first frame would be blended with the previous
    // row's second one.
    Blend s;
    uint32_t p = r.a;
    EXPECT_EQ(recomp_frame_blend_apply(s.b, &p, 1, 1, 4), 0);
    EXPECT_EQ(p, r.a) << "the first frame is only stored";
    p = r.b;
    EXPECT_EQ(recomp_frame_blend_apply(s.b, &p, 1, 1, 4), 1);
    EXPECT_EQ(p, r.mean) << std::hex << r.a << " " << r.b;
  }
}

TEST(FrameBlend, FirstFrameAfterCreateResetOrSizeChangeIsOnlyStored) {
  Blend s;
  auto a = frame(4, 2, 0xFF000000u), b = frame(4, 2, 0xFFFFFFFFu);
  EXPECT_EQ(recomp_frame_blend_apply(s.b, a.data(), 4, 2, 16), 0);
  EXPECT_EQ(a[0], 0xFF000000u);
  EXPECT_EQ(recomp_frame_blend_apply(s.b, b.data(), 4, 2, 16), 1);
  EXPECT_EQ(b[7], 0xFF7F7F7Fu);

  // Without the reset the next frame would be averaged with the stored white one, giving (0x20 +
  // 0xFF) / 2 = 0x8F per colour byte.
  recomp_frame_blend_reset(s.b);
  auto c = frame(4, 2, 0xFF202020u);
  EXPECT_EQ(recomp_frame_blend_apply(s.b, c.data(), 4, 2, 16), 0);
  EXPECT_EQ(c[0], 0xFF202020u);

  // Only the height changes, to the same pixel count and to another one.
  for (auto [w, h] : {std::pair{2, 4}, std::pair{2, 5}, std::pair{3, 5}}) {
    // Going from 4x2 to 2x4 keeps 8 pixels, so comparing pixel counts alone would miss the change.
    // The second frame of each pass has the stored size and gives (0x40 + 0x00) / 2 = 0x20.
    auto d = frame(w, h, 0xFF404040u);
    EXPECT_EQ(recomp_frame_blend_apply(s.b, d.data(), w, h, w * 4), 0) << w << "x" << h;
    EXPECT_EQ(d[0], 0xFF404040u);
    auto e = frame(w, h, 0xFF000000u);
    EXPECT_EQ(recomp_frame_blend_apply(s.b, e.data(), w, h, w * 4), 1);
    EXPECT_EQ(e.back(), 0xFF202020u);
  }
}

TEST(FrameBlend, BlendsWithThePreviousInputNotItsOutput) {
  Blend s;
  uint32_t p = 0x00000000u;
  recomp_frame_blend_apply(s.b, &p, 1, 1, 4);
  p = 0x00FEFEFEu;
  recomp_frame_blend_apply(s.b, &p, 1, 1, 4);
  EXPECT_EQ(p, 0x007F7F7Fu);
  // Two equal inputs in a row average to themselves. Had the second call stored its output 0x7F,
  // this one would give (0xFE + 0x7F) / 2 = 0xBE.
  p = 0x00FEFEFEu;
  recomp_frame_blend_apply(s.b, &p, 1, 1, 4);
  EXPECT_EQ(p, 0x00FEFEFEu) << "the stored frame is the previous input, not the blended output";
}

TEST(FrameBlend, LeavesRowPaddingUntouched) {
  Blend s;
  // Row 1 starts at index 5, and the padding sits at indices 3, 4, 8 and 9. The blend takes its
  // pitch in bytes, here 5 * 4 = 20.
  const int w = 3, h = 2, pitch_px = 5;
  std::vector<uint32_t> buf((size_t)pitch_px * h, 0xDEADBEEFu), next((size_t)pitch_px * h, 0xDEADBEEFu);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      buf[y * pitch_px + x] = 0xFF000000u;
      next[y * pitch_px + x] = 0xFFFFFFFFu;
    }
  recomp_frame_blend_apply(s.b, buf.data(), w, h, pitch_px * 4);
  EXPECT_EQ(recomp_frame_blend_apply(s.b, next.data(), w, h, pitch_px * 4), 1);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) EXPECT_EQ(next[y * pitch_px + x], 0xFF7F7F7Fu);
    for (int x = w; x < pitch_px; x++) EXPECT_EQ(next[y * pitch_px + x], 0xDEADBEEFu);
  }
}

// Rows that start at odd addresses (pitch not a multiple of 4) blend like
// packed ones, in the vector steps and in each row's tail.
TEST(FrameBlend, BlendsRowsAtOddAddresses) {
  Blend s;
  // The pitch is 4 * 7 + 3 = 31 bytes and the first row starts at byte 1, so the rows start at
  // bytes 1, 32 and 63 of the storage.
  pxtest::OddPitchFrame f(7, 3);
  f.fill(0xFF000000u);
  EXPECT_EQ(recomp_frame_blend_apply(s.b, f.pixels(), f.w, f.h, f.pitch), 0);
  f.fill(0xFFFFFFFFu);
  EXPECT_EQ(recomp_frame_blend_apply(s.b, f.pixels(), f.w, f.h, f.pitch), 1);
  for (int y = 0; y < f.h; y++)
    for (int x = 0; x < f.w; x++) EXPECT_EQ(f.at(x, y), 0xFF7F7F7Fu) << x << "," << y;
  f.fill(0xFF000000u);
  EXPECT_EQ(recomp_frame_blend_apply_holding(s.b, f.pixels(), f.w, f.h, f.pitch), 1);
  EXPECT_EQ(f.at(6, 2), 0xFF7F7F7Fu) << "against the stored white input";
  EXPECT_TRUE(f.padding_untouched());
}

TEST(FrameBlend, RefusesBadArguments) {
  Blend s;
  uint32_t p[4] = {1, 2, 3, 4};
  // Each row breaks one condition: null state, null pixels, width 0, height -1, and a pitch of 7
  // bytes where 2 pixels need 8.
  struct Row {
    RecompFrameBlend* state;
    uint32_t* pixels;
    int w, h, pitch;
  } rows[] = {
      {nullptr, p, 2, 2, 8}, {s.b, nullptr, 2, 2, 8}, {s.b, p, 0, 2, 8},
      {s.b, p, 2, -1, 8},    {s.b, p, 2, 2, 7},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(recomp_frame_blend_apply(r.state, r.pixels, r.w, r.h, r.pitch), 0);
    EXPECT_EQ(recomp_frame_blend_apply_holding(r.state, r.pixels, r.w, r.h, r.pitch), 0);
  }
  EXPECT_EQ(p[0], 1u);
  recomp_frame_blend_destroy(nullptr);
  recomp_frame_blend_reset(nullptr);
}

TEST(FrameBlend, HoldingBlendsWithoutReplacingTheStoredFrame) {
  Blend s;
  uint32_t p = 0x00000000u;
  EXPECT_EQ(recomp_frame_blend_apply_holding(s.b, &p, 1, 1, 4), 0) << "nothing stored yet";
  p = 0x00000000u;
  recomp_frame_blend_apply(s.b, &p, 1, 1, 4);
  // The second pass is the telling one: if the first had stored its input, 0xFE with 0xFE would
  // give 0xFE instead of 0x7F.
  for (int i = 0; i < 2; i++) {
    p = 0x00FEFEFEu;
    EXPECT_EQ(recomp_frame_blend_apply_holding(s.b, &p, 1, 1, 4), 1);
    EXPECT_EQ(p, 0x007F7F7Fu) << "still against the stored black frame";
  }
  // The stored frame is 1x1, so a 2x1 input has nothing to blend with. If the first call had
  // stored q, the second would return 1.
  uint32_t q[2] = {0x00FEFEFEu, 0x00FEFEFEu};
  EXPECT_EQ(recomp_frame_blend_apply_holding(s.b, q, 2, 1, 8), 0) << "a new size restarts";
  EXPECT_EQ(q[0], 0x00FEFEFEu);
  EXPECT_EQ(recomp_frame_blend_apply_holding(s.b, q, 2, 1, 8), 0) << "holding never stores a frame";
}

}  // namespace
