// Window segments with widescreen extents, and the sprite line merge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/snes/ppu/render_fixture.h"

namespace {

// Formats a segment list as one string, so a whole window result can be checked with a single
// comparison.
struct Windows : rtest::RenderTest {
  // "[a,b)h [b,c) ..." with h marking hidden segments.
  static std::string Describe(const PpuWindowSegments& s) {
    std::string out;
    // With count segments, bounds holds count + 1 entries: segment i runs from bounds[i] up to but
    // not including bounds[i + 1], and bit i of hidden belongs to it.
    for (int i = 0; i < s.count; i++) {
      if (i) out += ' ';
      out += "[" + std::to_string(s.bounds[i]) + "," + std::to_string(s.bounds[i + 1]) + ")";
      if ((s.hidden >> i) & 1) out += 'h';
    }
    return out;
  }
};

TEST_F(Windows, SegmentTable) {
  // Window positions include their right edge while segments exclude it, so wh1 = 100 gives a
  // bound of 101. In the XNOR row the windows cover [10,21) and [15,31). Columns where both agree
  // are hidden: outside both, and in the overlap [15,21).
  struct Case {
    const char* name;
    int area, line, extra;
    uint8_t w12sel, wobjsel, wbglog, wobjlog;
    uint8_t wh0, wh1, wh2, wh3;
    int bg3Widen, expandMode;
    const char* want;
  } cases[] = {
      {"no margins, window 1 full", 0, 10, 0, 0x02, 0, 0, 0, 0, 255, 0, 0, 0, 0, "[0,256)h"},
      {"margins, window touches 0", 0, 10, 32, 0x02, 0, 0, 0, 0, 100, 0, 0, 0, 0, "[-32,101)h [101,288)"},
      {"BG3 never widened", 2, 10, 32, 0x02, 0, 0, 0, 0, 100, 0, 0, 0, 0, "[0,101)h [101,256)"},
      {"BG3 above widen line", 2, 39, 32, 0x00, 0, 0, 0, 0, 0, 0, 0, 40, 0, "[0,256)"},
      {"BG3 at widen line", 2, 40, 32, 0x00, 0, 0, 0, 0, 0, 0, 0, 40, 0, "[-32,288)"},
      {"inverted empty window", 1, 10, 0, 0x30, 0, 0, 0, 10, 5, 0, 0, 0, 0, "[0,256)h"},
      {"XNOR", 0, 10, 0, 0x0A, 0, 0x03, 0, 10, 20, 15, 30, 0, 0,
       "[0,10)h [10,15) [15,21)h [21,31) [31,256)h"},
      {"AND", 0, 10, 0, 0x0A, 0, 0x01, 0, 10, 20, 15, 30, 0, 0, "[0,10) [10,15) [15,21)h [21,31) [31,256)"},
      {"XOR, window 2 inverted", 0, 10, 0, 0x0E, 0, 0x02, 0, 10, 20, 15, 30, 0, 0,
       "[0,10)h [10,15) [15,21)h [21,31) [31,256)h"},
      {"one window of two enabled: OR", 0, 10, 0, 0x08, 0, 0x01, 0, 10, 20, 15, 30, 0, 0, "[0,15) [15,31)h [31,256)"},
      {"expansion", 0, 10, 16, 0x02, 0, 0, 0, 40, 60, 0, 0, 0, 1, "[-16,24) [24,77)h [77,272)"},
      {"sprites keep margins", 4, 10, 8, 0, 0x02, 0, 0, 20, 30, 0, 0, 0, 0, "[-8,20) [20,31)h [31,264)"},
      {"colour window logic", 5, 10, 0, 0, 0xA0, 0, 0x04, 10, 20, 15, 30, 0, 0, "[0,10) [10,15) [15,21)h [21,31) [31,256)"},
  };
  for (const auto& c : cases) {
    PpuSetExtraSpace(ppu, c.extra);
    PpuSetWidescreenBg3Widen(ppu, c.bg3Widen);
    // Mode 0 skips the call. In the expansion row a margin of 16 moves both edges outwards: 40 -
    // 16 = 24 and 61 + 16 = 77.
    if (c.expandMode) PpuSetWidescreenWindowExpansion(ppu, 0x3F, c.expandMode);
    ppu->regs.w12sel = c.w12sel;
    // The same value goes into both select registers, so the w12sel column also drives the BG3
    // rows (area 2).
    ppu->regs.w34sel = c.w12sel;
    ppu->regs.wobjsel = c.wobjsel;
    ppu->regs.wbglog = c.wbglog;
    ppu->regs.wobjlog = c.wobjlog;
    ppu->regs.wh[0] = c.wh0;
    ppu->regs.wh[1] = c.wh1;
    ppu->regs.wh[2] = c.wh2;
    ppu->regs.wh[3] = c.wh3;
    PpuWindowSegments s;
    PpuWindows_CalcWithExtra(&s, ppu, c.area, c.line, ppu->ws.extraLeft, ppu->ws.extraRight);
    // The comparison is exact, so splits count too: the AND row expects [0,10) and [10,15) as
    // separate segments although both are visible.
    EXPECT_EQ(Describe(s), c.want) << c.name;
  }
}

TEST_F(Windows, MarginExtentsOfLayers) {
  PpuSetExtraSpace(ppu, 32);
  PpuWindowSegments s;
  struct Case {
    const char* name;
    void (*setup)(Ppu*);
    int layer, line;
    bool widened;
  } cases[] = {
      {"plain", [](Ppu*) {}, 0, 50, true},
      {"layer mask without the layer", [](Ppu* p) { PpuSetWidescreenLayerMask(p, 0x02); }, 0, 50, false},
      {"layer mask with the layer", [](Ppu* p) { PpuSetWidescreenLayerMask(p, 0x01); }, 0, 50, true},
      {"clamp bit", [](Ppu* p) { PpuSetWidescreenLayerClamp(p, 0x01); }, 0, 50, false},
      {"mirror bit", [](Ppu* p) { PpuSetWidescreenLayerMirror(p, 0x01); }, 0, 50, false},
      {"stretch band", [](Ppu* p) { PpuSetWidescreenLayerStretchBand(p, 0, 40, 60); }, 0, 50, false},
      {"below the stretch band", [](Ppu* p) { PpuSetWidescreenLayerStretchBand(p, 0, 40, 60); }, 0, 60, true},
      {"repeat band", [](Ppu* p) { PpuSetWidescreenLayerRepeatBand(p, 1, 0, 100); }, 1, 50, false},
  };
  for (const auto& c : cases) {
    // Rows share one ppu, and the row below the stretch band expects margins after earlier rows
    // set the clamp and mirror bits. The table therefore relies on settings not carrying over from
    // row to row.
    PpuSetExtraSpace(ppu, 32);
    // A mask of 0 excludes no layer, as the plain row shows.
    PpuSetWidescreenLayerMask(ppu, 0);
    c.setup(ppu);
    PpuWindows_Clear(&s, ppu, c.layer, c.line);
    EXPECT_EQ(Describe(s), c.widened ? "[-32,288)" : "[0,256)") << c.name;
    EXPECT_EQ(PpuWindows_LayerWidened(ppu, c.layer, c.line), c.widened) << c.name;
  }
}

struct Merge : rtest::RenderTest {
  void SetUp() override {
    rtest::RenderTest::SetUp();
    HideSprites();
    ppu->regs.obsel = 0x02;
    SolidTile(0x4000, 1, 4, 3);
    // Sprite colours use the upper half of CGRAM, so colour 3 of sprite palette 0 is entry 131,
    // the $83 in the low byte of the expected codes.
    ppu->cgram[128 + 3] = rtest::bgr(31, 0, 0);
  }
  // Column 0 sits at entry 272, which leaves room for negative columns in the left margin:
  // Main(-65) reads entry 207.
  uint16_t Main(int x) const { return ppu->bgBuffers[0][x + 272]; }
};

TEST_F(Merge, SpriteWindowInModes0To3And7) {
  // A row of large sprites across the line, the sprite window over 100-150.
  for (int n = 0; n < 16; n++) Sprite(n, 16 * n, 0, 1, 0x10, true);  // priority 1
  // Sprites and BG1 are on the main screen, but tmw applies the window to sprites only, so BG1 or
  // the backdrop shows through inside it.
  ppu->regs.tm = 0x11;
  ppu->regs.tmw = 0x10;
  ppu->regs.wobjsel = 0x02;
  ppu->regs.wh[0] = 100;
  ppu->regs.wh[1] = 150;
  // The fill stops below word $4000, where SetUp put the sprite tile.
  for (int w = 0; w < 0x4000; w++) ppu->vram[w] = (uint16_t)(w < 64 ? 0x0500 : 0);  // Mode 7: tile 0 everywhere, colour 5
  struct Case {
    uint8_t bgmode;
    uint16_t inside;
  } cases[] = {{1, kPpuBackdropCode}, {7, 0x5005}};
  for (const auto& c : cases) {
    ppu->regs.bgmode = c.bgmode;
    // $100 is 1.0 in the matrix's 8.8 format, giving an unscaled Mode 7 picture; mode 1 ignores
    // it.
    ppu->regs.m7matrix[0] = ppu->regs.m7matrix[3] = 0x100;
    ppu_runLine(ppu, 1);
    // Columns 99 and 151 are pixels 3 and 7 of their 16-pixel sprites, inside the left tile, the
    // one SetUp made solid.
    EXPECT_EQ(Main(99), 0x6683) << int(c.bgmode);
    EXPECT_EQ(Main(100), c.inside) << int(c.bgmode);
    EXPECT_EQ(Main(150), c.inside) << int(c.bgmode);
    EXPECT_EQ(Main(151), 0x6683) << int(c.bgmode);
  }
}

TEST_F(Merge, BackgroundCoversCopiedSpriteOfLowerDepth) {
  ppu->regs.bgmode = 1;
  ppu->regs.bg12nba = 0x01;
  FillMap(0, 0x0001);
  SolidTile(0x1000, 1, 4, 1);
  Sprite(0, 10, 0, 1, 0x00);  // priority 0 (depth 2) under BG1 low ($80)
  Sprite(1, 30, 0, 1, 0x20);  // priority 2 (depth 10) over it
  ppu->regs.tm = 0x11;
  ppu_runLine(ppu, 1);
  // The greater code wins: $8001 beats the priority 0 sprite's $2683, while the priority 2
  // sprite's $A683 beats $8001.
  EXPECT_EQ(Main(10), 0x8001);
  EXPECT_EQ(Main(30), 0xA683);
}

TEST_F(Merge, HudRowsReachFullMargins) {
  Bind(64);
  // The current extras are zero although 64 columns are bound on each side, so sprites reaching
  // column -64 must come from the HUD setting.
  PpuSetExtraSideSpace(ppu, 0, 0, 0);
  PpuSetWidescreenHudAlwaysVisible(ppu, 1);
  PpuSetWsHudOamBand(ppu, 20, 10, 200);
  PpuSetWsHudOamShift(ppu, 4);
  ppu->regs.tm = 0x10;
  // Filling the sprite line directly puts a pixel in every column, so the edges found below are
  // the limits of the merge and not of some sprite.
  for (int i = 0; i < kPpuLineBufferSize; i++) {
    ppu->objBuffer[i] = 0x2683;
    ppu->bgBuffers[0][i] = kPpuBackdropCode;
  }
  PpuDrawSprites(ppu, 10, 0, 1);
  EXPECT_EQ(Main(-65), kPpuBackdropCode);
  EXPECT_EQ(Main(-64), 0x2683);
  EXPECT_EQ(Main(319), 0x2683);
  EXPECT_EQ(Main(320), kPpuBackdropCode);
  // Outside the HUD rows only the current extras (none) are used.
  for (int i = 0; i < kPpuLineBufferSize; i++) ppu->bgBuffers[0][i] = kPpuBackdropCode;
  PpuDrawSprites(ppu, 30, 0, 1);
  EXPECT_EQ(Main(-1), kPpuBackdropCode);
  EXPECT_EQ(Main(0), 0x2683);
  EXPECT_EQ(Main(256), kPpuBackdropCode);
  // Merging keeps the greater code.
  ppu->bgBuffers[0][272 + 5] = 0x5001;
  ppu->bgBuffers[0][272 + 6] = 0x1001;
  PpuDrawSprites(ppu, 30, 0, 0);
  EXPECT_EQ(Main(5), 0x5001);
  EXPECT_EQ(Main(6), 0x2683);
}

TEST_F(Merge, HudSpritesShiftToTheEdges) {
  Bind(64);
  PpuSetExtraSideSpace(ppu, 0, 0, 0);
  PpuSetWidescreenHudAlwaysVisible(ppu, 1);
  PpuSetWsHudOamBand(ppu, 20, 16, 200);
  PpuSetWsHudOamShift(ppu, 2);
  ppu->regs.bgmode = 1;
  ppu->regs.tm = 0x10;
  Sprite(0, 8, 4, 1, 0x00);    // left part of the HUD: moves left by E
  Sprite(1, 220, 4, 1, 0x00);  // right part: moves right by E
  // Same position and attributes as sprite 0, so only the OAM index, 2 against a shift count of 2,
  // keeps it in place.
  Sprite(2, 8, 4, 1, 0x00);    // outside the shift range: stays
  ppu_runLine(ppu, 5);
  EXPECT_EQ(ppu->objBuffer[272 + 8 - 64], 0x2683);
  EXPECT_EQ(ppu->objBuffer[272 + 220 + 64], 0x2683);
  EXPECT_EQ(ppu->objBuffer[272 + 8], 0x2683);
  // The line uses the full width: the shifted sprites reach the frame row.
  EXPECT_EQ(At(5, 8 - 64), rtest::rgb(31, 0, 0));
  EXPECT_EQ(At(5, 220 + 64), rtest::rgb(31, 0, 0));
}

}  // namespace
