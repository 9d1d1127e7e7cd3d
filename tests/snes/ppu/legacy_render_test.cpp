// The legacy per-pixel renderer: priority lists, colour math and the
// brightness conversion; and a differential check against the line renderer
// over random picture states of BG modes 0-3 without widescreen features.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>

#include "snes/ppu/ppu_legacy.h"
#include "tests/snes/ppu/wsmargin_support.h"

namespace {

using wsm::PpuRig;

// A 4-bit (or 2-bit) tile 1 whose pixels are all `value`, characters at 0.
void solid_tile(Ppu* p, int tile, int bpp, int value) {
  for (int r = 0; r < 8; r++) {
    uint16_t w0 = 0, w1 = 0;
    if (value & 1) w0 |= 0x00FF;
    if (value & 2) w0 |= 0xFF00;
    if (value & 4) w1 |= 0x00FF;
    if (value & 8) w1 |= 0xFF00;
    p->vram[tile * 4 * bpp + r] = w0;
    if (bpp >= 4) p->vram[tile * 4 * bpp + 8 + r] = w1;
  }
}

void sprite_at(Ppu* p, int x, int priority, int colour_index) {
  p->objBuffer[x + kPpuLineBufferOrigin] = (uint16_t)(((4 * priority + 2) << 12) |
                                                      ((colour_index >= 192 ? 4 : 6) << 8) | colour_index);
}

TEST(Legacy, PriorityListsOfMode1AndExtBg) {
  PpuRig rig;
  Ppu* p = rig.ppu;
  PpuFillBackdrop(p, p->objBuffer);
  // Mode 1 with the BG3 priority bit: high BG3 in front of a priority-3 sprite.
  p->regs.bgmode = 0x09;
  p->regs.tm = 0x14;
  p->regs.bgsc[2] = 0x10;
  p->regs.bg34nba = 0x02;  // BG3 characters at $2000
  solid_tile(p, 0x2000 / 16 + 1, 4, 0);  // clear
  for (int r = 0; r < 8; r++) p->vram[0x2000 + 1 * 8 + r] = 0x00FF;  // 2-bit tile 1, colour 1
  for (int i = 0; i < 1024; i++) p->vram[0x1000 + i] = 0x2001;       // priority, tile 1
  sprite_at(p, 10, 3, 200);
  int r, g, b;
  EXPECT_EQ(ppu_resolve_pixel(p, 10, 5, 0, &r, &g, &b), 2);
  for (int i = 0; i < 1024; i++) p->vram[0x1000 + i] = 0x0001;  // low priority: behind every sprite
  EXPECT_EQ(ppu_resolve_pixel(p, 10, 5, 0, &r, &g, &b), 4);
  sprite_at(p, 11, 0, 100);
  EXPECT_EQ(ppu_resolve_pixel(p, 11, 5, 0, &r, &g, &b), 6);
  EXPECT_EQ(ppu_resolve_pixel(p, 12, 5, 0, &r, &g, &b), 2);  // BG3 low over the backdrop

  // Mode 7 EXTBG: BG2 with bit 7 set in front of priority-1 sprites, clear
  // behind priority-0 sprites. The plane: every tile is tile 0, every pixel
  // of it `v`.
  PpuRig m7;
  Ppu* q = m7.ppu;
  PpuFillBackdrop(q, q->objBuffer);
  q->regs.bgmode = 7;
  q->regs.setini = 0x40;
  q->regs.tm = 0x12;
  q->regs.m7matrix[0] = q->regs.m7matrix[3] = 0x100;
  auto plane = [&](uint8_t v) {
    for (int i = 0; i < 0x4000; i++) q->vram[i] = (uint16_t)(v << 8);
  };
  plane(0x85);
  ppu_legacy_mode7_start(q, 5);
  sprite_at(q, 20, 1, 130);
  EXPECT_EQ(ppu_resolve_pixel(q, 20, 5, 0, &r, &g, &b), 1);
  sprite_at(q, 20, 2, 130);
  EXPECT_EQ(ppu_resolve_pixel(q, 20, 5, 0, &r, &g, &b), 6);
  plane(0x05);
  sprite_at(q, 20, 0, 130);
  EXPECT_EQ(ppu_resolve_pixel(q, 20, 5, 0, &r, &g, &b), 6);
  PpuFillBackdrop(q, q->objBuffer);
  q->cgram[5] = 0x1234;
  EXPECT_EQ(ppu_resolve_pixel(q, 20, 5, 0, &r, &g, &b), 1);
  EXPECT_EQ(r | (g << 5) | (b << 10), 0x1234);
}

// One line of a mode 1 BG1 picture of colour `main` over sub-screen colour
// `sub` (0 = backdrop), through the legacy renderer.
struct MathCase {
  const char* what;
  uint8_t cgwsel, cgadsub;
  uint16_t main, sub, fixed;
  uint8_t brightness;
  uint32_t want;
};

uint32_t legacy_pixel(const MathCase& c) {
  PpuRig rig;
  Ppu* p = rig.ppu;
  p->regs.inidisp = c.brightness;
  p->regs.bgmode = 1;
  p->regs.tm = 0x01;
  p->regs.ts = c.sub ? 0x02 : 0;
  p->regs.bgsc[0] = 0x10;
  p->regs.bgsc[1] = 0x14;
  solid_tile(p, 1, 4, 1);
  for (int i = 0; i < 1024; i++) {
    p->vram[0x1000 + i] = 0x0001;  // BG1 palette 0, colour 1
    p->vram[0x1400 + i] = 0x0401;  // BG2 palette 1, colour 1
  }
  p->cgram[1] = c.main;
  p->cgram[17] = c.sub;
  p->regs.cgwsel = c.cgwsel;
  p->regs.cgadsub = c.cgadsub;
  p->regs.fixedColor = c.fixed;
  rig.bind(0);
  rig.frame_lines(1, 3);
  return rig.pixel(2, 40);
}

TEST(Legacy, ColourMathAndBrightness) {
  const MathCase cases[] = {
      {"half against the backdrop: fixed colour, no halving", 0x02, 0x41, 0x0010, 0, 0x0008, 15, wsm::rgb_of(24)},
      {"half against a sub-screen pixel", 0x02, 0x41, 0x0010, 0x0008, 0, 15, wsm::rgb_of(12)},
      {"subtract a larger colour", 0x02, 0x81, 0x0005, 0x7FFF, 0, 15, 0x000000},
      {"add saturates at 31", 0x00, 0x01, 0x7FFF, 0, 0x7FFF, 15, 0xFFFFFF},
      {"clip always, add the fixed colour", 0xC0, 0x01, 0x7FFF, 0, 0x001F, 15, 0xFF0000},
      {"brightness 15: 16 becomes 132", 0x00, 0x00, 0x0010, 0, 0, 15, 0x840000},
      {"brightness 0: black", 0x00, 0x00, 0x7FFF, 0, 0, 0, 0x000000},
  };
  for (const MathCase& c : cases) EXPECT_EQ(legacy_pixel(c), c.want) << c.what;
  // Red 31 at brightness 15 is 255.
  EXPECT_EQ(legacy_pixel({"", 0, 0, 0x001F, 0, 0, 15, 0}), 0xFF0000u);
}

TEST(Legacy, AnchorGapShowsTheNextLayer) {
  PpuRig rig;
  Ppu* p = rig.ppu;
  PpuSetExtraSpace(p, 32);
  PpuSetWidescreenLayerAnchorBand(p, 0, 0, 224, 64, 192);
  p->regs.inidisp = 0x0F;
  p->regs.bgmode = 1;
  p->regs.tm = 0x03;
  p->regs.bgsc[0] = 0x10;
  p->regs.bgsc[1] = 0x14;
  solid_tile(p, 1, 4, 1);
  for (int i = 0; i < 1024; i++) {
    p->vram[0x1000 + i] = 0x0001;
    p->vram[0x1400 + i] = 0x0401;
  }
  p->cgram[1] = 0x001F;   // BG1 red
  p->cgram[17] = 0x03E0;  // BG2 green
  rig.bind(0);
  rig.frame_lines(1, 2);
  EXPECT_EQ(rig.pixel(1, -32), 0xFF0000u);
  EXPECT_EQ(rig.pixel(1, 40), 0x00FF00u);  // gap: BG2 behind
  EXPECT_EQ(rig.pixel(1, 100), 0xFF0000u);
  EXPECT_EQ(rig.pixel(1, 200), 0x00FF00u);
  EXPECT_EQ(rig.pixel(1, 287), 0xFF0000u);
}

// ---------------------------------------------------------------------------
// Differential check.
//
// Known, intended differences between the two renderers, kept out of the
// random states:
// - Mosaic: the legacy path starts the vertical mosaic blocks from the mosaic
//   start flag (line 1 after a frame start), the line renderer from line 0.
// - Offset-per-tile in mode 2: the legacy path reads BG3's rows at VOFS and
//   VOFS + 8 and takes a vertical entry as the scroll itself, the line
//   renderer reads rows VOFS - 1 and VOFS + 7 and adds one line; the BG3
//   entries get their enable bits (13, 14) cleared.
// - Direct colour (CGWSEL bit 0) exists only in the legacy path; it is
//   cleared in modes 3 and 7, the modes checked here with an 8-bit layer.
// - Mode-0 BG4 pixels carry BG2's layer code in the line renderer (so that
//   BG3 lies in front of BG4 at equal depth) and take BG2's colour-math
//   enable; the legacy path uses BG4's own. CGADSUB bit 3 follows bit 1 in
//   mode 0.

void random_state(Ppu* p, std::mt19937& rng, int mode) {
  auto byte = [&] { return (uint8_t)(rng() & 0xFF); };
  for (auto& w : p->vram) w = (uint16_t)rng();
  for (auto& w : p->cgram) w = (uint16_t)(rng() & 0x7FFF);
  for (auto& w : p->oam) w = (uint16_t)rng();
  for (auto& b : p->highOam) b = byte();
  // Sprites spread over the lines and columns.
  for (int n = 0; n < 128; n++) p->oam[2 * n] = (uint16_t)((rng() % 240) << 8 | (rng() & 0xFF));
  PpuRegs& r = p->regs;
  r.inidisp = (uint8_t)((rng() % 16 == 0 ? 0x80 : 0) | (1 + rng() % 15));
  r.obsel = byte();
  r.oamaddl = byte();
  r.oamaddh = (uint8_t)(byte() & 0x81);
  r.bgmode = (uint8_t)(mode | (byte() & 0xF8));
  r.mosaic = 0;
  for (int i = 0; i < 4; i++) {
    r.bgsc[i] = byte();
    r.hofs[i] = (uint16_t)(rng() & 0x3FF);
    r.vofs[i] = (uint16_t)(rng() & 0x3FF);
  }
  r.bg12nba = byte();
  r.bg34nba = byte();
  r.setini = (uint8_t)(byte() & 0x02);  // sprite interlace only
  r.w12sel = byte();
  r.w34sel = byte();
  r.wobjsel = byte();
  for (auto& w : r.wh) w = byte();
  r.wbglog = byte();
  r.wobjlog = (uint8_t)(byte() & 0x0F);
  r.tm = (uint8_t)(byte() & 0x1F);
  r.ts = (uint8_t)(byte() & 0x1F);
  r.tmw = (uint8_t)(byte() & 0x1F);
  r.tsw = (uint8_t)(byte() & 0x1F);
  r.cgwsel = (uint8_t)(byte() & 0xF3);
  r.cgadsub = byte();
  r.fixedColor = (uint16_t)(rng() & 0x7FFF);
  if (mode == 7) {
    r.m7sel = (uint8_t)(byte() & 0xC3);
    for (auto& m : r.m7matrix) m = (int16_t)((int)(rng() % 1024) - 512);
    r.m7x = (int16_t)(rng() & 0x1FFF);
    r.m7y = (int16_t)(rng() & 0x1FFF);
    r.m7hofs = (uint16_t)(rng() & 0x1FFF);
    r.m7vofs = (uint16_t)(rng() & 0x1FFF);
  }
  if (mode == 3 || mode == 7) r.cgwsel &= (uint8_t)~1;
  if (mode == 0) r.cgadsub = (uint8_t)((r.cgadsub & ~0x08) | ((r.cgadsub & 0x02) << 2));
  if (mode == 2) {
    const uint32_t base = (uint32_t)(r.bgsc[2] & 0xFC) << 8;
    for (uint32_t i = 0; i < 4096; i++) p->vram[(base + i) & 0x7FFF] &= 0x9FFF;
  }
}

TEST(Legacy, MatchesTheLineRendererInModes0To3And7) {
  const int kStatesPerMode = 6;
  for (int mode : {0, 1, 2, 3, 7}) {
    for (int s = 0; s < kStatesPerMode; s++) {
      const uint32_t seed = (uint32_t)(1000 * mode + s);
      PpuRig fast, slow;
      std::mt19937 a(seed), b(seed);
      random_state(fast.ppu, a, mode);
      random_state(slow.ppu, b, mode);
      fast.bind(kPpuRenderLineRenderer);
      slow.bind(0);
      fast.frame_lines();
      slow.frame_lines();
      int mismatches = 0;
      std::string first;
      for (int line = 1; line <= kPpuPictureRows; line++)
        for (int x = 0; x < 256; x++)
          if (fast.pixel(line, x) != slow.pixel(line, x)) {
            if (!mismatches)
              first = "line " + std::to_string(line) + " x " + std::to_string(x) + " fast " +
                      std::to_string(fast.pixel(line, x)) + " legacy " + std::to_string(slow.pixel(line, x));
            mismatches++;
          }
      EXPECT_EQ(mismatches, 0) << "mode " << mode << " seed " << seed << ": " << first;
    }
  }
}

}  // namespace
