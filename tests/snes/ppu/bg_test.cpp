// Background layer renderers: pixel codes per mode, the write rule, tilemap
// addressing, 16 x 16 tiles, mosaic, offset-per-tile, Mode 7 and its wrap
// modes, the Mode-2 capture, overlay cut-outs and the viewport gate.
#include <gtest/gtest.h>

#include "tests/snes/ppu/render_fixture.h"

namespace {

using rtest::bgr;
using rtest::rgb;

struct Bg : rtest::RenderTest {
  void SetUp() override {
    rtest::RenderTest::SetUp();
    HideSprites();
  }
  uint16_t Main(int x) const { return ppu->bgBuffers[0][x + 272]; }
};

TEST_F(Bg, Mode0LayerOrderAndBg4Math) {
  ppu->regs.bgmode = 0;
  ppu->regs.bgsc[2] = 0x08;
  ppu->regs.bgsc[3] = 0x0C;
  ppu->regs.bg34nba = 0x22;  // BG3 and BG4 characters at $2000
  FillMap(0x800, 0x2001);    // BG3: priority, tile 1
  FillMap(0xC00, 0x2001);    // BG4: priority, tile 1
  SolidTile(0x2000, 1, 2, 1);
  ppu->cgram[64 + 1] = bgr(0, 31, 0);  // BG3 palette block
  ppu->cgram[96 + 1] = bgr(10, 10, 10);  // BG4 palette block
  ppu->regs.tm = 0x0C;
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(0), 0x3240 + 1);  // BG3 high beats BG4 high
  EXPECT_EQ(At(1, 0), rgb(0, 31, 0));

  ppu->regs.tm = 0x08;  // BG4 alone, math on "BG2"
  ppu->regs.cgadsub = 0x02;
  ppu->regs.fixedColor = bgr(5, 5, 5);
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(0), 0x3160 + 1);
  EXPECT_EQ(At(1, 0), rgb(15, 15, 15));
}

TEST_F(Bg, WriteRule) {
  ppu->regs.bgmode = 1;
  ppu->regs.bg12nba = 0x01;
  ppu->regs.tm = 0x01;
  const int cols[8] = {0, 1, 2, 3, 0, 1, 2, 3};
  ColumnTile(0x1000, 1, 4, cols);
  FillMap(0, 0x0001);
  struct Case {
    uint16_t before;
    int x;
    uint16_t after;
  } cases[] = {
      {0x0500, 0, 0x0500},  // colour 0 writes nothing
      {0x0500, 1, 0x8001},  // backdrop is covered
      {0x7105, 2, 0x8002},  // a lower layer is covered
      {0x8000, 3, 0x8000},  // an equal upper byte is not
      {0x8005, 1, 0x8005},
      {0xE4C1, 2, 0xE4C1},  // nor a higher one
  };
  for (const auto& c : cases) {
    ppu->bgBuffers[0][c.x + 272] = c.before;
    PpuDrawBackground_4bpp(ppu, ppu->bgBuffers[0], 1, 0, 0, 0xC000, 0x8000);
    EXPECT_EQ(Main(c.x), c.after) << std::hex << c.before;
  }
}

TEST_F(Bg, WideTilemapScroll) {
  ppu->regs.bgmode = 1;
  ppu->regs.bgsc[0] = 0x01;  // 64 x 32
  ppu->regs.bg12nba = 0x01;
  ppu->regs.hofs[0] = 250;
  ppu->regs.tm = 0x01;
  FillMap(0, 0x0001);
  FillMap(1024, 0x0002);
  SolidTile(0x1000, 1, 4, 1);
  SolidTile(0x1000, 2, 4, 2);
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(5) & 0xFF, 1);
  EXPECT_EQ(Main(6) & 0xFF, 2);
  EXPECT_EQ(Main(255) & 0xFF, 2);  // X = 505, still the right screen
  // Without SC bit 0 both halves come from the same screen.
  ppu->regs.bgsc[0] = 0x00;
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(6) & 0xFF, 1);
}

TEST_F(Bg, TallAndBigTiles) {
  ppu->regs.bgmode = 0x11;  // mode 1, BG1 16 x 16
  ppu->regs.bg12nba = 0x01;
  ppu->regs.tm = 0x01;
  FillMap(0, 0x0001);
  SolidTile(0x1000, 1, 4, 1);
  SolidTile(0x1000, 2, 4, 2);
  SolidTile(0x1000, 17, 4, 3);
  SolidTile(0x1000, 18, 4, 4);
  struct Case {
    int line, x;
    uint16_t entry;
    int colour;
  } cases[] = {{1, 0, 0x0001, 1}, {1, 8, 0x0001, 2}, {8, 0, 0x0001, 3}, {8, 15, 0x0001, 4},
               {1, 0, 0x4001, 2}, {1, 0, 0x8001, 3}, {1, 16, 0x0001, 1}, {15, 8, 0xC001, 1}};
  for (const auto& c : cases) {
    FillMap(0, c.entry);
    ppu_runLine(ppu, c.line);
    EXPECT_EQ(Main(c.x) & 0xFF, c.colour) << c.line << " " << c.x << " " << std::hex << c.entry;
  }
}

TEST_F(Bg, Mode3EightBitsAndBg2WhenBg1Off) {
  ppu->regs.bgmode = 3;
  ppu->regs.bg12nba = 0x41;  // BG1 at $1000, BG2 at $4000
  ppu->regs.bgsc[1] = 0x08;
  FillMap(0, 0x0001);
  FillMap(0x800, 0x2001);
  SolidTile(0x1000, 1, 8, 200);
  SolidTile(0x4000, 1, 4, 5);
  ppu->regs.tm = 0x01;
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(3), 0x4000 + 200);  // low-priority BG1
  ppu->regs.tm = 0x02;
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(3), 0x8100 + 5);  // high-priority BG2
}

TEST_F(Bg, Mosaic) {
  ppu->regs.bgmode = 1;
  ppu->regs.bg12nba = 0x01;
  ppu->regs.tm = 0x01;
  const int cols[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ColumnTile(0x1000, 1, 4, cols);
  FillMap(0, 0x0001);
  ppu->regs.mosaic = 0x31;  // size 4, BG1
  Frame(1);
  EXPECT_EQ(ppu->mosaicTable[5], 4);
  for (int x = 0; x < 8; x++) EXPECT_EQ(Main(x) & 0xFF, x < 4 ? 1 : 5) << x;
  // A visible segment that starts in the right margin, past the last block of
  // the picture, still ends (the window is expanded into the margin).
  Bind(32);
  ppu->regs.mosaic = 0xF1;  // size 16
  ppu->regs.tmw = 0x01;
  ppu->regs.w12sel = 0x02;  // window 1 on BG1, grown to [218, 286]
  ppu->regs.wh[0] = 250;
  ppu->regs.wh[1] = 254;
  PpuSetWidescreenWindowExpansion(ppu, 0x01, 1);
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(287) & 0xFF, 8);  // block of the single column 287 (X = 287)
  EXPECT_EQ(Main(286), kPpuBackdropCode);
}

TEST_F(Bg, OffsetPerTile) {
  ppu->regs.bgmode = 2;
  ppu->regs.bgsc[2] = 0x10;  // BG3 tilemap (the offsets) at $1000
  ppu->regs.bg12nba = 0x02;  // BG1 characters at $2000
  ppu->regs.tm = 0x01;
  for (int k = 0; k < 32; k++) {
    for (int row = 0; row < 32; row++) ppu->vram[row * 32 + k] = (uint16_t)(k & 7);
  }
  for (int k = 1; k < 8; k++) SolidTile(0x2000, k, 4, k);
  // BG3 row 31 holds the horizontal offsets (BG3 VOFS 0), row 0 the vertical ones.
  ppu->vram[0x1000 + 31 * 32 + 1] = 0x2000 | 8;  // tile group at x 16: BG1 scrolled by 8
  ppu->vram[0x1000 + 31 * 32 + 2] = 0x4000 | 16;  // BG2 only: no effect on BG1
  ppu->vram[0x1000 + 31 * 32 + 0] = 0x2000 | 24;  // applies to the tile at x 8
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(3) & 0xFF, 0);        // first tile: registers (tile 0, transparent)
  EXPECT_EQ(Main(3), kPpuBackdropCode);
  EXPECT_EQ(Main(8) & 0xFF, 4);        // X = 8 + 24
  EXPECT_EQ(Main(16) & 0xFF, 3);       // X = 16 + 8
  EXPECT_EQ(Main(24) & 0xFF, 3);       // BG2-only entry: tile column 3
  EXPECT_EQ(Main(32) & 0xFF, 4);
  EXPECT_EQ(Main(16) & 0xFF00, 0x4000);

  // Mode-2 capture of BG1: palette row for every column, capture only for opaque ones.
  PpuSetMode2LayerCapture(ppu, 0);
  for (int k = 0; k < 32; k++)
    for (int row = 0; row < 32; row++) ppu->vram[row * 32 + k] = (uint16_t)(0x0800 | (k & 7));  // palette 2
  ppu_runLine(ppu, 1);
  EXPECT_EQ(PpuGetMode2Bg1Palette(ppu)[3], 32);
  EXPECT_EQ(PpuGetMode2LayerCapture(ppu)[3], 0);
  EXPECT_EQ(PpuGetMode2LayerCapture(ppu)[16], 32 | 3);
  PpuSetMode2LayerCapture(ppu, -1);
}

// Mode 7: the whole plane is tile 1 of colour 2, tile 0 is colour 3; an 8x
// horizontal zoom puts column 200 at plane x 1600, outside the plane.
TEST_F(Bg, Mode7WrapModes) {
  for (int w = 0; w < 0x4000; w++) ppu->vram[w] = 0x0001;
  for (int w = 0; w < 64; w++) ppu->vram[w] = (uint16_t)(0x0300 | 1);
  for (int w = 64; w < 128; w++) ppu->vram[w] = (uint16_t)(0x0200 | 1);
  ppu->regs.bgmode = 7;
  ppu->regs.m7matrix[0] = 0x0800;
  ppu->regs.m7matrix[3] = 0x0100;
  ppu->regs.tm = 0x01;
  ppu->cgram[2] = bgr(0, 31, 0);
  ppu->cgram[3] = bgr(0, 0, 31);
  struct Case {
    uint8_t m7sel;
    uint32_t outside;
  } cases[] = {{0x00, rgb(0, 31, 0)}, {0x80, 0}, {0xC0, rgb(0, 0, 31)}};
  for (const auto& c : cases) {
    ppu->regs.m7sel = c.m7sel;
    ppu_runLine(ppu, 1);
    EXPECT_EQ(At(1, 10), rgb(0, 31, 0)) << int(c.m7sel);
    EXPECT_EQ(At(1, 200), c.outside) << int(c.m7sel);
  }
  EXPECT_EQ(Main(10), 0x5002);
  // BGMODE 5 is drawn as Mode 7 in this path, BG2 not at all.
  ppu->regs.bgmode = 5;
  ppu->regs.tm = 0x03;
  ppu->regs.m7sel = 0;
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(10), 0x5002);
  EXPECT_EQ(Main(200), 0x5002);
}

TEST_F(Bg, Mode7SpritesMergeByDepth) {
  for (int w = 0; w < 0x4000; w++) ppu->vram[w] = 0x0201;
  ppu->regs.bgmode = 7;
  ppu->regs.m7matrix[0] = ppu->regs.m7matrix[3] = 0x100;
  ppu->regs.obsel = 0x02;
  SolidTile(0x4000, 1, 4, 3);
  Sprite(0, 20, 0, 1, 0x00);  // priority 0: behind Mode 7
  Sprite(1, 40, 0, 1, 0x10);  // priority 1: in front
  ppu->regs.tm = 0x11;
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(20), 0x5002);
  EXPECT_EQ(Main(40), 0x6683);
}

TEST_F(Bg, OverlayCutOutAndHiddenSegments) {
  ppu->regs.bgmode = 1;
  ppu->regs.bg12nba = 0x01;
  ppu->regs.tm = 0x01;
  FillMap(0, 0x0001);
  SolidTile(0x1000, 1, 4, 1);
  std::vector<uint32_t> surface(256 * 240);
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 0, surface.data(), surface.size() * 4, 1024));
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 0, 50, 0, 20, 10, 1));
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(49), 0x8001);
  EXPECT_EQ(Main(50), kPpuBackdropCode);
  EXPECT_EQ(Main(69), kPpuBackdropCode);
  EXPECT_EQ(Main(70), 0x8001);
  ppu_runLine(ppu, 11);  // below the rectangle
  EXPECT_EQ(Main(50), 0x8001);
  PpuClearOverlayBindings(ppu);

  // Every segment hidden: nothing drawn.
  ppu->regs.tmw = 0x01;
  ppu->regs.w12sel = 0x01;  // window 1 inverted, disabled: no effect
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(0), 0x8001);
  ppu->regs.w12sel = 0x03;  // enabled and inverted, WH0 > WH1: covers everything
  ppu->regs.wh[0] = 10;
  ppu->regs.wh[1] = 5;
  ppu_runLine(ppu, 1);
  for (int x = 0; x < 256; x++) ASSERT_EQ(Main(x), kPpuBackdropCode) << x;
}

static void NoEnhance(Ppu*, int, int, void*) {}

TEST_F(Bg, ViewportGateWithLineEnhancer) {
  Bind(16);
  ppu->regs.bgmode = 1;
  ppu->regs.bg12nba = 0x11;
  ppu->regs.bgsc[1] = 0x08;
  FillMap(0, 0x0001);
  FillMap(0x800, 0x0001);
  SolidTile(0x1000, 1, 4, 1);
  ppu->regs.tm = 0x03;
  PpuSetWidescreenLineEnhancer(ppu, NoEnhance, nullptr);
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(-1), 0x7101);  // BG2 in the margin, BG1 kept out
  EXPECT_EQ(Main(0), 0x8001);
  EXPECT_EQ(Main(256), 0x7101);
  PpuSetWidescreenLayerViewportInset(ppu, 0, 8, 8);
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(7), 0x7101);
  EXPECT_EQ(Main(8), 0x8001);
  EXPECT_EQ(Main(247), 0x8001);
  EXPECT_EQ(Main(248), 0x7101);
  PpuSetWidescreenLineEnhancer(ppu, nullptr, nullptr);
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Main(-16), 0x8001);
}

}  // namespace
