// Band look-ups, segment adjustments, overlay lines and the margin policies.
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "snes/ppu/ws_bands.h"
#include "snes/ppu/ws_margins.h"
#include "tests/snes/ppu/wsmargin_support.h"

namespace {

using wsm::PpuRig;

PpuWindowSegments one_segment(int lo, int hi) {
  PpuWindowSegments s;
  memset(&s, 0, sizeof s);
  s.bounds[0] = (int16_t)lo;
  s.bounds[1] = (int16_t)hi;
  s.count = 1;
  return s;
}

TEST(WsBands, LookupsNeedMarginsAndAWidenedLayer) {
  PpuRig rig;
  Ppu* p = rig.ppu;
  PpuSetExtraSpace(p, 32);
  PpuElasticSegment seg{0, 256, -32, 288};
  PpuSetWidescreenLayerElasticBandSlot(p, 2, 0, 10, 20, &seg, 1);
  PpuSetWidescreenLayerElasticBandSlot(p, 4, 0, 0, 100, &seg, 1);
  PpuSetWidescreenLayerWorldMirrorBandSlot(p, 1, 0, 0, 50, 100, 300);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p, 0, 15), 2);  // first slot wins
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p, 0, 30), 4);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p, 0, 100), -1);
  // Slot 0 with lo = hi (stored raw, as a loaded configuration could hold
  // it) is passed over for slot 1.
  p->ws.bands.worldMirrorTop[0][0] = 0;
  p->ws.bands.worldMirrorBottom[0][0] = 50;
  p->ws.bands.worldMirrorLo[0][0] = p->ws.bands.worldMirrorHi[0][0] = 120;
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(p, 0, 10), 1);

  struct Gate {
    const char* what;
    void (*set)(Ppu*);
  } gates[] = {
      {"no margins", [](Ppu* q) { PpuSetExtraSideSpace(q, 0, 0, 0); }},
      {"layer mask", [](Ppu* q) { PpuSetWidescreenLayerMask(q, 2); }},
      {"repeat bit", [](Ppu* q) { PpuSetWidescreenLayerRepeat(q, 1); }},
      {"mirror bit", [](Ppu* q) { PpuSetWidescreenLayerMirror(q, 1); }},
      {"clamp bit", [](Ppu* q) { PpuSetWidescreenLayerClamp(q, 1); }},
      {"stretch band", [](Ppu* q) { PpuSetWidescreenLayerStretchBand(q, 0, 0, 224); }},
  };
  for (const Gate& g : gates) {
    PpuWsBands saved = p->ws.bands;
    const uint16_t l = p->ws.extraLeft, r = p->ws.extraRight;
    const uint8_t mask = p->ws.layerMask;
    g.set(p);
    EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p, 0, 15), -1) << g.what;
    EXPECT_EQ(PpuWidescreenLayerWorldBandAt(p, 0, 10), -1) << g.what;
    p->ws.bands = saved;
    p->ws.extraLeft = l;
    p->ws.extraRight = r;
    p->ws.layerMask = mask;
  }
  // BG3 needs its widen line.
  PpuSetWidescreenLayerElasticBandSlot(p, 0, 2, 0, 200, &seg, 1);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p, 2, 50), -1);
  PpuSetWidescreenBg3Widen(p, 40);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p, 2, 39), -1);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p, 2, 40), 0);
}

TEST(WsBands, AnchorBandRewritesSegments) {
  PpuRig rig;
  Ppu* p = rig.ppu;
  PpuSetExtraSpace(p, 32);
  PpuSetWidescreenLayerAnchorBand(p, 0, 10, 20, 64, 192);
  PpuWindowSegments s = one_segment(-32, 288);
  int16_t off[8] = {0};
  ASSERT_TRUE(PpuApplyAnchorBand(p, 0, 12, &s, off));
  const int16_t want[6] = {-32, 32, 64, 192, 224, 288};
  const int16_t wantOff[5] = {32, 0, 0, 0, -32};
  ASSERT_EQ(s.count, 5);
  for (int i = 0; i < 6; i++) EXPECT_EQ(s.bounds[i], want[i]) << i;
  for (int i = 0; i < 5; i++) EXPECT_EQ(off[i], wantOff[i]) << i;
  EXPECT_EQ(s.hidden, 0x0A);
  // Column -32 shows layer column 0, 287 shows 255.
  EXPECT_EQ(-32 + off[0], 0);
  EXPECT_EQ(287 + off[4], 255);

  // Outside the band, with a window result of two segments, or with an
  // elastic band in force: nothing changes.
  PpuWindowSegments t = one_segment(-32, 288);
  EXPECT_FALSE(PpuApplyAnchorBand(p, 0, 25, &t, off));
  t.count = 2;
  t.bounds[1] = 100;
  t.bounds[2] = 288;
  EXPECT_FALSE(PpuApplyAnchorBand(p, 0, 12, &t, off));
  PpuElasticSegment e{0, 256, 0, 256};
  PpuSetWidescreenLayerElasticBand(p, 0, 0, 224, &e, 1);
  t = one_segment(-32, 288);
  EXPECT_FALSE(PpuApplyAnchorBand(p, 0, 12, &t, off));

  // An anchor with G = 0 is stored cleared, and a renderer falls back to the gap.
  PpuSetWidescreenLayerAnchorBand(p, 1, 10, 20, 0, 192);
  t = one_segment(-32, 288);
  EXPECT_FALSE(PpuApplyAnchorBand(p, 1, 12, &t, off));
}

TEST(WsBands, MarginGapAndHudSplit) {
  PpuRig rig;
  Ppu* p = rig.ppu;
  PpuSetExtraSpace(p, 32);
  PpuSetWidescreenLayerMarginGap(p, 0, 16, 16);
  PpuWindowSegments s = one_segment(-32, 288);
  int16_t off[8] = {0};
  PpuApplyMarginGap(p, 0, &s, off);
  ASSERT_EQ(s.count, 3);
  const int16_t want[4] = {-32, 0, 256, 288};
  const int16_t wantOff[3] = {-16, 0, 16};
  for (int i = 0; i < 4; i++) EXPECT_EQ(s.bounds[i], want[i]);
  for (int i = 0; i < 3; i++) EXPECT_EQ(off[i], wantOff[i]);
  EXPECT_EQ(s.hidden, 0);

  // A hidden segment straddling column 0 keeps its hidden bit on both halves,
  // and the bits of later segments move up.
  s.count = 2;
  s.bounds[0] = -32;
  s.bounds[1] = 10;
  s.bounds[2] = 288;
  s.hidden = 0x1;
  memset(off, 0, sizeof off);
  PpuApplyMarginGap(p, 0, &s, off);
  ASSERT_EQ(s.count, 4);
  const int16_t want2[5] = {-32, 0, 10, 256, 288};
  for (int i = 0; i < 5; i++) EXPECT_EQ(s.bounds[i], want2[i]);
  EXPECT_EQ(s.hidden, 0x3);
  EXPECT_EQ(off[0], -16);
  EXPECT_EQ(off[3], 16);

  // No gap, or no margins: untouched.
  PpuWindowSegments u = one_segment(-32, 288);
  PpuApplyMarginGap(p, 1, &u, off);
  EXPECT_EQ(u.count, 1);

  // HUD split of BG3 on the HUD lines.
  PpuSetWidescreenHudSplit(p, 20, 80, 176);
  u = one_segment(0, 256);
  memset(off, 0, sizeof off);
  ASSERT_TRUE(PpuApplyHudSplit(p, 10, &u, off));
  const int16_t hud[6] = {-32, 48, 80, 176, 208, 288};
  for (int i = 0; i < 6; i++) EXPECT_EQ(u.bounds[i], hud[i]);
  EXPECT_EQ(off[0], 32);
  EXPECT_EQ(off[4], -32);
  EXPECT_EQ(u.hidden, 0x0A);
  u = one_segment(0, 256);
  EXPECT_FALSE(PpuApplyHudSplit(p, 20, &u, off));
}

TEST(WsBands, OverlayLineColumnsAndTransparency) {
  PpuRig rig;
  Ppu* p = rig.ppu;
  p->brightnessTable[31] = 255;
  p->brightnessTable[0] = 0;
  p->cgram[7] = 31;  // red
  struct Case {
    uint32_t pitch;
    int lo, hi;  // columns written
  } cases[] = {{1024, 0, 256}, {3200, -272, 528}};
  for (const Case& c : cases) {
    std::vector<uint32_t> surface((size_t)c.pitch / 4 * 4, 0x12345678u);
    ASSERT_TRUE(PpuBindOverlaySurface(p, 1, surface.data(), surface.size() * 4, c.pitch));
    ASSERT_TRUE(PpuSetOverlayCapture(p, 1, -300, 0, 900, 4, 0));
    for (int i = 0; i < kPpuLineBufferSize; i++) p->overlayScratch[1][i] = (i & 1) ? 0x8007 : 0;
    PpuWriteOverlayRenderLine(p, 1, 2);  // picture row 1
    const int W = (int)c.pitch / 4, m = W > 256 ? (W - 256) / 2 : 0;
    const uint32_t* row = surface.data() + W;
    for (int x = -m; x < W - m; x++) {
      const bool drawn = x >= c.lo && x < c.hi;
      const bool odd = ((x + kPpuLineBufferOrigin) & 1) != 0;
      const uint32_t want = !drawn ? 0x12345678u : (odd ? 0xFFFF0000u : 0u);
      ASSERT_EQ(row[x + m], want) << "pitch " << c.pitch << " x " << x;
    }
    EXPECT_EQ(surface[0], 0x12345678u);  // other rows untouched
  }
  // A rectangle narrower than the surface leaves the rest of the row alone.
  std::vector<uint32_t> surface(256 * 8, 0x11111111u);
  ASSERT_TRUE(PpuBindOverlaySurface(p, 0, surface.data(), surface.size() * 4, 1024));
  ASSERT_TRUE(PpuSetOverlayCapture(p, 0, 100, 0, 10, 4, 1));
  memset(p->overlayScratch[0], 0, sizeof p->overlayScratch[0]);
  PpuWriteOverlayRenderLine(p, 0, 1);
  EXPECT_EQ(surface[99], 0x11111111u);
  EXPECT_EQ(surface[100], 0u);
  EXPECT_EQ(surface[109], 0u);
  EXPECT_EQ(surface[110], 0x11111111u);
  // Lines outside the rectangle write nothing.
  PpuWriteOverlayRenderLine(p, 0, 6);
  EXPECT_EQ(surface[5 * 256 + 100], 0x11111111u);
}

// ---------------------------------------------------------------------------
// Margin policies, drawn through the 4-bit renderer of mode 1 BG1.

// BG1 with tilemap at word $1000 and characters at 0: tile column t holds
// tile t with palette t & 7 and priority (t >> 3) & 1; every row of tile t
// has pixel i = i + 1, so layer column c (scroll 0) draws code_of(c).
struct PolicyRig : PpuRig {
  static constexpr uint16_t kHi = 0xC000, kLo = 0x8000;
  PolicyRig() {
    Ppu* p = ppu;
    p->regs.bgmode = 1;
    p->regs.tm = 1;
    p->regs.bgsc[0] = 0x10;  // tilemap $1000, 32 x 32
    p->regs.bg12nba = 0;
    for (int t = 0; t < 32; t++) {
      for (int row = 0; row < 8; row++) {
        uint8_t planes[4] = {0, 0, 0, 0};
        for (int i = 0; i < 8; i++)
          for (int k = 0; k < 4; k++)
            if (((i + 1) >> k) & 1) planes[k] = (uint8_t)(planes[k] | (0x80 >> i));
        p->vram[t * 16 + row] = (uint16_t)(planes[0] | (planes[1] << 8));
        p->vram[t * 16 + 8 + row] = (uint16_t)(planes[2] | (planes[3] << 8));
      }
      for (int r = 0; r < 32; r++)
        p->vram[0x1000 + r * 32 + t] = (uint16_t)(t | ((t & 7) << 10) | (((t >> 3) & 1) << 13));
    }
  }
  static uint16_t code_of(int c) {
    c &= 255;
    const int t = c >> 3;
    return (uint16_t)((((t >> 3) & 1) ? kHi : kLo) + (t & 7) * 16 + (c & 7) + 1);
  }
  // Draws line 10 of BG1 through the policy entry point into a fresh target.
  std::vector<uint16_t> draw(int line = 10) {
    std::vector<uint16_t> target(kPpuLineBufferSize, 0);
    PpuFillBackdrop(ppu, target.data());
    PpuDrawBackground_4bpp_policy(ppu, target.data(), line, 0, 0, kHi, kLo, 0);
    return target;
  }
  static uint16_t at(const std::vector<uint16_t>& t, int x) { return t[(size_t)(x + kPpuLineBufferOrigin)]; }
};

TEST(WsMargins, RepeatAndMirror) {
  PolicyRig rig;
  PpuSetExtraSpace(rig.ppu, 32);
  PpuSetWidescreenLayerRepeat(rig.ppu, 1);
  EXPECT_EQ(PpuMarginPolicyAt(rig.ppu, 0, 10), kPpuMarginRepeat);
  auto t = rig.draw();
  struct Case {
    int x, src;
  } repeat[] = {{-1, 255}, {-32, 224}, {0, 0}, {255, 255}, {256, 0}, {287, 31}};
  for (const Case& c : repeat) EXPECT_EQ(PolicyRig::at(t, c.x), PolicyRig::code_of(c.src)) << c.x;
  EXPECT_EQ(PolicyRig::at(t, -33) & 0xF000, 0);  // nothing of the layer past the margins
  EXPECT_EQ(PolicyRig::at(t, 288) & 0xF000, 0);

  PpuSetWidescreenLayerRepeat(rig.ppu, 0);
  PpuSetWidescreenLayerMirror(rig.ppu, 1);
  EXPECT_EQ(PpuMarginPolicyAt(rig.ppu, 0, 10), kPpuMarginMirror);
  t = rig.draw();
  Case mirror[] = {{-1, 1}, {-32, 32}, {256, 254}, {287, 223}, {100, 100}};
  for (const Case& c : mirror) EXPECT_EQ(PolicyRig::at(t, c.x), PolicyRig::code_of(c.src)) << c.x;

  // In the repeat band both margins are the extra space, whatever the
  // current extras; the mirror bit loses to the band.
  PpuSetExtraSideSpace(rig.ppu, 8, 0, 0);
  PpuSetWidescreenLayerRepeatBand(rig.ppu, 0, 0, 20);
  t = rig.draw();
  EXPECT_EQ(PolicyRig::at(t, -32), PolicyRig::code_of(224));
  EXPECT_EQ(PolicyRig::at(t, 287), PolicyRig::code_of(31));
}

TEST(WsMargins, StretchElasticAndWorldMirror) {
  PolicyRig rig;
  PpuSetExtraSpace(rig.ppu, 64);
  PpuSetWidescreenLayerStretchBand(rig.ppu, 0, 0, 50);
  EXPECT_EQ(PpuMarginPolicyAt(rig.ppu, 0, 10), kPpuMarginStretch);
  auto t = rig.draw();
  struct Case {
    int x, src;
  } stretch[] = {{-64, 0}, {319, 255}, {128, 128}, {0, 42}};  // (64 * 256) / 384 = 42
  for (const Case& c : stretch) EXPECT_EQ(PolicyRig::at(t, c.x), PolicyRig::code_of(c.src)) << c.x;

  // A layer in both its stretch band and its repeat band is stretched.
  PpuSetWidescreenLayerRepeatBand(rig.ppu, 0, 0, 50);
  EXPECT_EQ(PpuMarginPolicyAt(rig.ppu, 0, 10), kPpuMarginStretch);

  // Elastic {0, 128, -32, 128} with margins 32/32.
  PolicyRig el;
  PpuSetExtraSpace(el.ppu, 32);
  PpuElasticSegment seg{0, 128, -32, 128};
  PpuSetWidescreenLayerElasticBand(el.ppu, 0, 0, 50, &seg, 1);
  PpuSetWidescreenLayerWorldMirrorBand(el.ppu, 0, 0, 50, 100, 300);
  EXPECT_EQ(PpuMarginPolicyAt(el.ppu, 0, 10), kPpuMarginElastic);  // elastic wins over world mirror
  t = el.draw();
  for (int x = -32; x < 128; x++) {
    const int s = ((2 * (x + 32) + 1) * 128) / 320;
    ASSERT_EQ(PolicyRig::at(t, x), PolicyRig::code_of(s)) << x;
  }
  EXPECT_EQ(PolicyRig::at(t, -32), PolicyRig::code_of(0));
  EXPECT_EQ(PolicyRig::at(t, 128), kPpuBackdropCode);  // no segment covers it
  EXPECT_EQ(PolicyRig::at(t, 200), kPpuBackdropCode);

  // World mirror [100, 300) with HOFS 100: screen range [0, 200).
  PolicyRig wm;
  PpuSetExtraSpace(wm.ppu, 32);
  wm.ppu->regs.hofs[0] = 100;
  PpuSetWidescreenLayerWorldMirrorBand(wm.ppu, 0, 0, 50, 100, 300);
  EXPECT_EQ(PpuMarginPolicyAt(wm.ppu, 0, 10), kPpuMarginWorldMirror);
  t = wm.draw();
  EXPECT_EQ(PolicyRig::at(t, 250), PolicyRig::code_of(149 + 100));
  EXPECT_EQ(PolicyRig::at(t, -1), PolicyRig::code_of(0 + 100));
  EXPECT_EQ(PolicyRig::at(t, 199), PolicyRig::code_of(199 + 100));
  EXPECT_EQ(PolicyRig::at(t, 200), PolicyRig::code_of(199 + 100));  // the edge column repeats
  EXPECT_EQ(PolicyRig::at(t, 287), PolicyRig::code_of(112 + 100));

  // The repeat or mirror bit keeps a layer away from its elastic and
  // world-mirror bands.
  PpuSetWidescreenLayerMirror(wm.ppu, 1);
  EXPECT_EQ(PpuMarginPolicyAt(wm.ppu, 0, 10), kPpuMarginMirror);
}

TEST(WsMargins, PlainAndClampedLayers) {
  PolicyRig rig;
  PpuSetExtraSpace(rig.ppu, 32);
  auto t = rig.draw();
  EXPECT_EQ(PpuMarginPolicyAt(rig.ppu, 0, 10), kPpuMarginPlain);
  EXPECT_EQ(PolicyRig::at(t, -1), PolicyRig::code_of(255));  // plain continuation
  EXPECT_EQ(PolicyRig::at(t, 256), PolicyRig::code_of(0));
  PpuSetWidescreenLayerClamp(rig.ppu, 1);
  EXPECT_EQ(PpuMarginPolicyAt(rig.ppu, 0, 10), kPpuMarginPlain);
  t = rig.draw();
  EXPECT_EQ(PolicyRig::at(t, -1), kPpuBackdropCode);
  EXPECT_EQ(PolicyRig::at(t, 256), kPpuBackdropCode);
  EXPECT_EQ(PolicyRig::at(t, 0), PolicyRig::code_of(0));
}

TEST(WsMargins, WholeLineThroughTheLineRenderer) {
  // Mirror policy end to end: the margins of the frame row show the mirrored
  // picture columns.
  PolicyRig rig;
  Ppu* p = rig.ppu;
  PpuSetExtraSpace(p, 32);
  PpuSetWidescreenLayerMirror(p, 1);
  for (int i = 0; i < 256; i++) p->cgram[i] = (uint16_t)(i * 0x0421 % 0x7FFF);
  p->regs.inidisp = 0x0F;
  rig.bind();
  rig.frame_lines(1, 4);
  for (int x = 1; x <= 32; x++) {
    ASSERT_EQ(rig.pixel(3, -x), rig.pixel(3, x)) << x;
    ASSERT_EQ(rig.pixel(3, 255 + x), rig.pixel(3, 255 - x)) << x;
  }
}

}  // namespace

namespace {

// Random widescreen configurations, extreme ones included, render inside the
// line buffers and the bound rows (the sanitizers watch every access).
TEST(WsMargins, RandomConfigurationsStayInBounds) {
  std::mt19937 rng(77);
  for (int round = 0; round < 24; round++) {
    PpuRig rig;
    Ppu* p = rig.ppu;
    for (auto& w : p->vram) w = (uint16_t)rng();
    for (auto& w : p->cgram) w = (uint16_t)(rng() & 0x7FFF);
    p->regs.inidisp = 0x0F;
    // Every fourth round goes through the legacy per-pixel path, in any mode.
    const bool legacy = round % 4 == 3;
    p->regs.bgmode = (uint8_t)((rng() & 0xF0) | (legacy ? rng() % 8 : rng() % 2) | ((rng() & 1) << 3));
    if (legacy) {
      p->regs.setini = (uint8_t)(rng() & 0x41);
      p->regs.m7sel = (uint8_t)rng();
      for (auto& m : p->regs.m7matrix) m = (int16_t)rng();
      p->regs.cgwsel = (uint8_t)(rng() | 0x02);
    }
    p->regs.mosaic = (uint8_t)(round % 3 == 0 ? rng() & 0xFF : 0);
    for (int i = 0; i < 4; i++) {
      p->regs.bgsc[i] = (uint8_t)rng();
      p->regs.hofs[i] = (uint16_t)(rng() & 0x3FF);
      p->regs.vofs[i] = (uint16_t)(rng() & 0x3FF);
    }
    p->regs.tm = 0x1F;
    p->regs.ts = (uint8_t)(rng() & 0x1F);
    if (!legacy) p->regs.cgwsel = 0x02;
    p->regs.cgadsub = (uint8_t)rng();
    const int e = (round & 1) ? 272 : (int)(rng() % 273);
    PpuSetExtraSpace(p, e);
    PpuSetExtraSideSpace(p, (int)(rng() % (e + 1)), (int)(rng() % (e + 1)), 0);
    PpuSetWidescreenBg3Widen(p, (int)(rng() % 100));
    PpuSetWidescreenHudSplit(p, (int)(rng() % 40), (int)(rng() % 128), 128 + (int)(rng() % 128));
    PpuSetWidescreenHudAlwaysVisible(p, (int)(rng() & 1));
    for (int layer = 0; layer < 4; layer++) {
      PpuSetWidescreenLayerMarginGap(p, layer, (int)(rng() & 0xFF), (int)(rng() & 0xFF));
      PpuSetWidescreenLayerAnchorBand(p, layer, (int)(rng() % 60), 60 + (int)(rng() % 100), 1 + (int)(rng() % 200),
                                      (int)(rng() & 0xFF));
      PpuSetWidescreenLayerWorldMirrorBand(p, layer, (int)(rng() % 100), 100 + (int)(rng() % 125),
                                           (uint16_t)rng(), (uint16_t)rng());
      PpuElasticSegment seg[3];
      for (auto& s : seg) {
        const int lo = (int)(rng() % 256);
        s = PpuElasticSegment{(int16_t)lo, (int16_t)(lo + 1 + rng() % (256 - lo)), (int16_t)(-600 + (int)(rng() % 400)),
                              0};
      }
      seg[0].dstHi = (int16_t)(seg[0].dstLo + 1 + rng() % 300);
      seg[1].dstLo = seg[0].dstHi;
      seg[1].dstHi = (int16_t)(seg[1].dstLo + 1 + rng() % 700);
      seg[2].dstLo = seg[1].dstHi;
      seg[2].dstHi = 32000;
      PpuSetWidescreenLayerElasticBandSlot(p, (int)(rng() % 6), layer, (int)(rng() % 100), 100 + (int)(rng() % 125),
                                           seg, 3);
      PpuSetWidescreenLayerStretchBand(p, layer, 150 + (int)(rng() % 20), 170 + (int)(rng() % 20));
      PpuSetWidescreenLayerRepeatBand(p, layer, 190 + (int)(rng() % 10), 200 + (int)(rng() % 24));
    }
    PpuSetWidescreenLayerMirror(p, (int)(rng() & 0x0F) & ((round & 2) ? 0x0F : 0));
    PpuSetWidescreenLayerRepeat(p, (int)(rng() & 0x0F) & ((round & 4) ? 0x0F : 0));
    rig.bind(legacy ? 0 : kPpuRenderLineRenderer);
    rig.frame_lines();
  }
}

}  // namespace
