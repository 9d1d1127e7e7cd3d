// The line renderer: frame rows and margins, brightness, colour math, sprite
// evaluation limits and placement, forced blank, line 0.
#include <gtest/gtest.h>

#include "tests/snes/ppu/render_fixture.h"

namespace {

using rtest::bgr;
using rtest::rgb;

struct Line : rtest::RenderTest {
  // BGMODE 1, BG1 4bpp: the whole map is tile 1, solid colour 1 = red.
  void RedBg1() {
    ppu->regs.bgmode = 1;
    ppu->regs.bgsc[0] = 0x00;     // tilemap at word 0, 32 x 32
    ppu->regs.bg12nba = 0x01;     // BG1 characters at word $1000
    FillMap(0, 0x0001);
    SolidTile(0x1000, 1, 4, 1);
    ppu->cgram[1] = 0x001F;
    ppu->regs.tm = 0x01;
    HideSprites();
  }
};

TEST_F(Line, FirstPixelAndMargins) {
  RedBg1();
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Px(0, 0), 0x00FF0000u);
  EXPECT_EQ(Px(0, 255), 0x00FF0000u);
  EXPECT_EQ(Px(0, 256), rtest::kSentinel);  // a 256-pixel row
  EXPECT_EQ(Px(1, 0), rtest::kSentinel);    // only row 0

  Bind(32);
  ppu_runLine(ppu, 1);
  EXPECT_EQ(Px(0, 32), 0x00FF0000u);  // screen x 0
  EXPECT_EQ(Px(0, 0), 0x00FF0000u);   // BG1 continues into the left margin
  EXPECT_EQ(Px(0, 319), 0x00FF0000u);
  EXPECT_EQ(Px(0, 320), rtest::kSentinel);  // 320 wide

  // Current extras 0 with E = 32: only the picture's 256 columns are written.
  PpuSetExtraSideSpace(ppu, 0, 0, 0);
  fb.assign(fb.size(), rtest::kSentinel);
  ppu_runLine(ppu, 2);
  EXPECT_EQ(Px(1, 31), rtest::kSentinel);
  EXPECT_EQ(Px(1, 32), 0x00FF0000u);
  EXPECT_EQ(Px(1, 287), 0x00FF0000u);
  EXPECT_EQ(Px(1, 288), rtest::kSentinel);
}

TEST_F(Line, LineZeroAndForcedBlank) {
  RedBg1();
  const uint8_t field = ppu->interlaceField;
  ppu->timeOver = ppu->rangeOver = 1;
  ppu_runLine(ppu, 0);
  EXPECT_EQ(ppu->interlaceField, field ^ 1);
  EXPECT_EQ(ppu->mosaicStart, 1);
  EXPECT_EQ(ppu->timeOver | ppu->rangeOver, 0);
  for (size_t i = 0; i < fb.size(); i++) ASSERT_EQ(fb[i], rtest::kSentinel);

  Bind(16);
  ppu->regs.inidisp = 0x8F;
  ppu_runLine(ppu, 5);
  for (int i = 0; i < 288; i++) ASSERT_EQ(Px(4, i), 0u) << i;
  EXPECT_EQ(Px(4, 288), rtest::kSentinel);
}

TEST_F(Line, Brightness) {
  struct Case {
    int brightness, c5;
    uint32_t channel;
  } cases[] = {{0, 31, 0}, {0, 16, 0}, {15, 31, 255}, {15, 16, 132}, {15, 0, 0}, {8, 31, 136}, {1, 31, 17}};
  RedBg1();
  for (const Case& c : cases) {
    ppu->regs.inidisp = (uint8_t)c.brightness;
    ppu->cgram[1] = bgr(c.c5, c.c5, c.c5);
    ppu_runLine(ppu, 1);
    const uint32_t want = (c.channel << 16) | (c.channel << 8) | c.channel;
    EXPECT_EQ(Px(0, 10), want) << "brightness " << c.brightness << " component " << c.c5;
  }
}

// Colour math on BG1 (colour 1) over a BG2 sub screen whose left half is
// colour 1 of palette 1 and whose right half is transparent.
TEST_F(Line, ColourMath) {
  RedBg1();
  ppu->regs.bgsc[1] = 0x08;  // BG2 tilemap at word $0800
  ppu->regs.bg12nba = 0x21;  // BG2 characters at word $2000
  for (int i = 0; i < 1024; i++) ppu->vram[0x800 + i] = (i & 31) < 16 ? 0x0401 : 0x0000;  // palette 1 tile 1 | tile 0
  SolidTile(0x2000, 1, 4, 1);
  ppu->cgram[0] = bgr(3, 3, 3);     // backdrop
  ppu->cgram[1] = bgr(10, 20, 30);  // BG1
  ppu->cgram[17] = bgr(4, 8, 31);   // BG2 palette 1 colour 1
  struct Case {
    const char* name;
    uint8_t cgwsel, cgadsub, ts;
    uint16_t fixed;
    int x;
    uint32_t want;
  } cases[] = {
      {"no math", 0x00, 0x00, 0, bgr(5, 5, 5), 10, rgb(10, 20, 30)},
      {"add fixed", 0x00, 0x01, 0, bgr(5, 5, 5), 10, rgb(15, 25, 31)},
      {"add fixed, half", 0x00, 0x41, 0, bgr(5, 5, 5), 10, rgb(7, 12, 17)},
      {"subtract fixed", 0x00, 0x81, 0, bgr(12, 5, 5), 10, rgb(0, 15, 25)},
      {"subtract fixed, half", 0x00, 0xC1, 0, bgr(12, 5, 5), 10, rgb(0, 7, 12)},
      {"layer bit clear", 0x00, 0x02, 0, bgr(5, 5, 5), 10, rgb(10, 20, 30)},
      {"add sub screen", 0x02, 0x01, 0x02, bgr(0, 0, 0), 10, rgb(14, 28, 31)},
      {"half sub screen", 0x02, 0x41, 0x02, bgr(0, 0, 0), 10, rgb(7, 14, 30)},
      {"half vs transparent sub", 0x02, 0x41, 0x02, bgr(1, 1, 1), 200, rgb(11, 21, 31)},
      {"sub screen off", 0x02, 0x41, 0x00, bgr(1, 1, 1), 10, rgb(11, 21, 31)},
      {"math never", 0x32, 0x41, 0x02, bgr(1, 1, 1), 10, rgb(10, 20, 30)},
      {"clip always, add fixed", 0xC0, 0x01, 0, bgr(5, 6, 7), 10, rgb(5, 6, 7)},
      {"clip always, no math", 0xC0, 0x00, 0, bgr(5, 6, 7), 10, 0},
  };
  for (const auto& c : cases) {
    ppu->regs.cgwsel = c.cgwsel;
    ppu->regs.cgadsub = c.cgadsub;
    ppu->regs.ts = c.ts;
    ppu->regs.fixedColor = c.fixed;
    ppu_runLine(ppu, 1);
    EXPECT_EQ(At(1, c.x), c.want) << c.name;
  }
  // The backdrop takes part through CGADSUB bit 5.
  ppu->regs.tm = 0;
  ppu->regs.cgwsel = 0;
  ppu->regs.cgadsub = 0x20;
  ppu->regs.fixedColor = bgr(1, 2, 3);
  ppu_runLine(ppu, 1);
  EXPECT_EQ(At(1, 0), rgb(4, 5, 6));
}

TEST_F(Line, ColourWindowClipAndMath) {
  RedBg1();
  ppu->cgram[1] = bgr(10, 10, 10);
  ppu->regs.fixedColor = bgr(5, 5, 5);
  ppu->regs.wobjsel = 0x20;  // colour window = window 1
  ppu->regs.wh[0] = 100;
  ppu->regs.wh[1] = 150;
  struct Case {
    uint8_t cgwsel;
    uint32_t inside, outside;
  } cases[] = {
      {0x10, rgb(15, 15, 15), rgb(10, 10, 10)},  // math inside only
      {0x20, rgb(10, 10, 10), rgb(15, 15, 15)},  // math outside only
      {0x40, rgb(15, 15, 15), rgb(5, 5, 5)},     // clip outside (math on everywhere)
      {0x80, rgb(5, 5, 5), rgb(15, 15, 15)},     // clip inside
  };
  ppu->regs.cgadsub = 0x01;
  for (const auto& c : cases) {
    ppu->regs.cgwsel = c.cgwsel;
    ppu_runLine(ppu, 1);
    EXPECT_EQ(At(1, 120), c.inside) << int(c.cgwsel);
    EXPECT_EQ(At(1, 99), c.outside) << int(c.cgwsel);
    EXPECT_EQ(At(1, 151), c.outside) << int(c.cgwsel);
  }
}

struct Sprites : rtest::RenderTest {
  void SetUp() override {
    rtest::RenderTest::SetUp();
    HideSprites();
    ppu->regs.bgmode = 1;
    ppu->regs.obsel = 0x02;  // characters at word $4000, sizes 8/16
    SolidTile(0x4000, 1, 4, 3);
    SolidTile(0x4000, 2, 4, 3);
    SolidTile(0x4000, 17, 4, 3);
    SolidTile(0x4000, 18, 4, 3);
    ppu->cgram[128 + 3] = bgr(31, 0, 0);  // palette 0 colour 3
    ppu->regs.tm = 0x10;
  }
};

TEST_F(Sprites, RangeAndTimeLimits) {
  // 33 small sprites on line 11 (Y = 10), at X = 4n.
  for (int n = 0; n < 33; n++) Sprite(n, 4 * n, 10, 1, 0x00);
  ppu_runLine(ppu, 11);
  EXPECT_EQ(ppu_read(ppu, 0x3E) & 0x40, 0x40);
  EXPECT_EQ(ppu_read(ppu, 0x3E) & 0x80, 0x00);  // 32 groups drawn
  EXPECT_EQ(ppu->objBuffer[272 + 4 * 32 + 7], kPpuBackdropCode);  // sprite 32 dropped (x 128..135, 31 ends at 131)
  EXPECT_NE(ppu->objBuffer[272 + 4 * 31], kPpuBackdropCode);

  ppu_runLine(ppu, 0);
  EXPECT_EQ(ppu_read(ppu, 0x3E) & 0xC0, 0);
  Bind(0, kPpuRenderLineRenderer | kPpuRenderNoSpriteLimits);
  ppu_runLine(ppu, 11);
  EXPECT_EQ(ppu_read(ppu, 0x3E) & 0xC0, 0);
  EXPECT_NE(ppu->objBuffer[272 + 4 * 32 + 7], kPpuBackdropCode);

  // 18 large sprites = 36 groups: time-over after 34.
  Bind(0);
  HideSprites();
  for (int n = 0; n < 18; n++) Sprite(n, 14 * n, 10, 1, 0x00, true);
  ppu_runLine(ppu, 11);
  EXPECT_EQ(ppu_read(ppu, 0x3E) & 0xC0, 0x80);
  // Drawing goes from the last kept sprite to the first: sprites 17 down to 1
  // take the 34 groups and sprite 0 is lost.
  EXPECT_NE(ppu->objBuffer[272 + 14 * 17], kPpuBackdropCode);
  EXPECT_EQ(ppu->objBuffer[272 + 3], kPpuBackdropCode);
}

TEST_F(Sprites, PlacementAndPriority) {
  // X = 500 lies past 256: drawn at -12, so a 16-wide sprite shows columns 0-3.
  Sprite(0, 500, 10, 1, 0x00, true);
  ppu_runLine(ppu, 11);
  // Its first 8-column group lies wholly left of the picture and is skipped.
  EXPECT_EQ(ppu->objBuffer[272 - 4], 0x2683);  // depth 2, layer 6, colour $83
  EXPECT_NE(ppu->objBuffer[272 - 12], 0x2683);
  EXPECT_EQ(At(11, 3), rgb(31, 0, 0));
  EXPECT_EQ(At(11, 4), rgb(0, 0, 0));
  // With a 16-column margin the whole sprite is drawn from -12.
  Bind(16);
  ppu_runLine(ppu, 11);
  EXPECT_EQ(ppu->objBuffer[272 - 12], 0x2683);
  EXPECT_EQ(At(11, -12), rgb(31, 0, 0));
  EXPECT_EQ(At(11, -13), rgb(0, 0, 0));
  Bind(0);

  // Earlier sprites cover later ones; the code carries palette and priority.
  Sprite(0, 20, 10, 1, 0x3A);  // priority 3, palette 5
  Sprite(1, 20, 10, 1, 0x00);
  ppu_runLine(ppu, 11);
  EXPECT_EQ(ppu->objBuffer[272 + 20], 0xE4D3);
  // With priority rotation from sprite 1 the order flips.
  ppu->regs.oamaddh = 0x80;
  ppu->regs.oamaddl = 2;
  ppu_runLine(ppu, 11);
  EXPECT_EQ(ppu->objBuffer[272 + 20], 0x2683);
}

TEST_F(Sprites, FlipsAndRows) {
  // A large sprite built of four tiles whose colours differ: 1, 2 top, 17, 18 bottom.
  SolidTile(0x4000, 1, 4, 1);
  SolidTile(0x4000, 2, 4, 2);
  SolidTile(0x4000, 17, 4, 3);
  SolidTile(0x4000, 18, 4, 4);
  struct Case {
    int attr, line, x;
    unsigned colour;
  } cases[] = {{0x00, 11, 0, 1}, {0x00, 11, 8, 2}, {0x00, 19, 0, 3}, {0x00, 26, 15, 4},
               {0x40, 11, 0, 2}, {0x80, 11, 0, 3}, {0xC0, 11, 8, 3}, {0xC0, 26, 0, 2}};
  for (const auto& c : cases) {
    Sprite(0, 40, 10, 1, c.attr, true);
    ppu_runLine(ppu, c.line);
    EXPECT_EQ(ppu->objBuffer[272 + 40 + c.x] & 0xFF, 0x80 + c.colour) << c.attr << " " << c.line << " " << c.x;
  }
}

TEST_F(Sprites, Mode1Bg3PriorityCoversPriority3Sprites) {
  ppu->regs.bgsc[2] = 0x08;   // BG3 tilemap at $0800
  ppu->regs.bg34nba = 0x03;   // BG3 characters at $3000
  FillMap(0x800, 0x2001);     // priority tile 1
  SolidTile(0x3000, 1, 2, 1);
  ppu->cgram[1] = bgr(0, 31, 0);
  Sprite(0, 50, 10, 1, 0x30);  // priority 3
  ppu->regs.tm = 0x14;
  struct Case {
    uint8_t bgmode;
    uint32_t want;
  } cases[] = {{0x09, rgb(0, 31, 0)}, {0x01, rgb(31, 0, 0)}};
  for (const auto& c : cases) {
    ppu->regs.bgmode = c.bgmode;
    ppu_runLine(ppu, 11);
    EXPECT_EQ(At(11, 52), c.want) << int(c.bgmode);
    EXPECT_EQ(At(11, 10), rgb(0, 31, 0));
  }
}

TEST_F(Sprites, PaletteMathAndDebugMask) {
  SolidTile(0x4000, 1, 4, 3);
  ppu->cgram[128 + 3] = bgr(10, 10, 10);
  ppu->cgram[128 + 64 + 3] = bgr(10, 10, 10);
  ppu->regs.cgadsub = 0x10;
  ppu->regs.fixedColor = bgr(5, 5, 5);
  Sprite(0, 30, 10, 1, 0x00);  // palette 0: never math
  Sprite(1, 60, 10, 1, 0x08);  // palette 4
  ppu_runLine(ppu, 11);
  EXPECT_EQ(At(11, 30), rgb(10, 10, 10));
  EXPECT_EQ(At(11, 60), rgb(15, 15, 15));

  g_snes_ppu_dbg_layer_mask = 0x0F;  // sprites masked out on both screens
  ppu->regs.cgwsel = 0x02;
  ppu->regs.ts = 0x10;
  ppu->regs.cgadsub = 0x20;  // backdrop + sub screen
  ppu->regs.fixedColor = 0;
  ppu->cgram[0] = 0;
  ppu_runLine(ppu, 11);
  EXPECT_EQ(At(11, 60), 0u);
  EXPECT_EQ(ppu->bgBuffers[0][272 + 60], kPpuBackdropCode);
  EXPECT_EQ(ppu->bgBuffers[1][272 + 60], kPpuBackdropCode);
}

TEST_F(Sprites, Mode2And3InterleaveSpritesBetweenLayers) {
  // BG1 and BG2 solid over the whole line; one sprite per priority.
  ppu->regs.bg12nba = 0x21;
  ppu->regs.bgsc[1] = 0x08;
  SolidTile(0x1000, 1, 4, 1);
  SolidTile(0x2000, 1, 4, 2);
  ppu->regs.tm = 0x13;
  for (int p = 0; p < 4; p++) Sprite(p, 40 * p + 8, 10, 1, p << 4);
  // Front to back: OBJ3, BG1H, OBJ2, BG2H, OBJ1, BG1L, OBJ0, BG2L.
  struct Case {
    uint16_t bg1, bg2;
    int prio;
    const char* front;  // "obj", "bg1" or "bg2"
  } cases[] = {
      {0x2001, 0x2001, 3, "obj"}, {0x2001, 0x2001, 2, "bg1"}, {0x0001, 0x2001, 2, "obj"},
      {0x0001, 0x2001, 1, "bg2"}, {0x0001, 0x0001, 1, "obj"}, {0x0001, 0x0001, 0, "bg1"},
      {0x0000, 0x0001, 0, "obj"}, {0x0000, 0x0001, -1, "bg2"},
  };
  for (uint8_t mode : {2, 3}) {
    ppu->regs.bgmode = mode;
    if (mode == 3) {  // BG1 has 8 bits per pixel: tile 0 empty, tile 1 solid
      for (int w = 0x1000; w < 0x1040; w++) ppu->vram[w] = 0;
      SolidTile(0x1000, 1, 8, 1);
    }
    for (const auto& c : cases) {
      FillMap(0, c.bg1);
      FillMap(0x800, c.bg2);
      ppu_runLine(ppu, 11);
      const int x = c.prio < 0 ? 0 : 40 * c.prio + 8;
      const uint16_t code = ppu->bgBuffers[0][272 + x];
      const int layer = (code >> 8) & 15;
      const char* front = layer == 6 ? "obj" : layer == 0 ? "bg1" : layer == 1 ? "bg2" : "?";
      EXPECT_STREQ(front, c.front) << "mode " << int(mode) << " prio " << c.prio << " bg1 " << c.bg1
                                   << " bg2 " << c.bg2;
    }
  }
}

TEST_F(Sprites, LeftMarginHintsAndEdgeClip) {
  Bind(32);
  uint8_t hints[16] = {};
  hints[0] = 0x02;  // sprite 1 is hinted to the left
  PpuWsSetOamLeftHints(ppu, hints);
  Sprite(0, 512 - 24, 10, 1, 0x00);  // x = -24, wholly in the margin, not hinted
  Sprite(1, 512 - 20, 10, 1, 0x00);  // x = -20, hinted
  Sprite(2, 512 - 4, 10, 1, 0x00);   // x = -4, straddles column 0: its margin part is clipped
  ppu_runLine(ppu, 11);
  EXPECT_EQ(ppu->objBuffer[272 - 24], kPpuBackdropCode);
  EXPECT_EQ(ppu->objBuffer[272 - 20], 0x2683);
  EXPECT_EQ(ppu->objBuffer[272 - 13], 0x2683);
  EXPECT_EQ(ppu->objBuffer[272 - 4], kPpuBackdropCode);
  EXPECT_EQ(ppu->objBuffer[272 + 0], 0x2683);
  // A sprite with a keep count (it moved lately) shows in the margin too.
  ppu->wsOamKeep[0] = 2;
  ppu_runLine(ppu, 11);
  EXPECT_EQ(ppu->objBuffer[272 - 24], 0x2683);
  // Without hints nothing is dropped or clipped.
  PpuWsSetOamLeftHints(ppu, nullptr);
  ppu_runLine(ppu, 11);
  EXPECT_EQ(ppu->objBuffer[272 - 4], 0x2683);
}

TEST_F(Sprites, OverlayCaptureCutOut) {
  std::vector<uint32_t> surface(800 * 240);
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 4, surface.data(), surface.size() * 4, 3200));
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 4, 36, 0, 8, 20, 1));
  ASSERT_TRUE(PpuSetOverlayOamRange(ppu, 1, 1));
  Sprite(0, 36, 10, 1, 0x00);  // outside the OAM range: stays in the picture
  Sprite(1, 44, 10, 1, 0x00, true);  // captured over columns 36-43, cut out there
  ppu_runLine(ppu, 11);
  EXPECT_EQ(ppu->objBuffer[272 + 40], 0x2683);
  EXPECT_EQ(ppu->overlayObjBuffer[272 + 40], 0);
  Sprite(0, 0, 240, 0, 0);
  Sprite(1, 32, 10, 1, 0x00, true);
  ppu_runLine(ppu, 11);
  EXPECT_EQ(ppu->overlayObjBuffer[272 + 40], 0x2683);
  EXPECT_EQ(ppu->objBuffer[272 + 40], kPpuBackdropCode);  // cut out of the picture
  EXPECT_EQ(ppu->objBuffer[272 + 44], 0x2683);             // right of the rectangle
  EXPECT_EQ(ppu->overlayObjBuffer[272 + 44], 0);
  PpuClearOverlayBindings(ppu);
}

// Without zoom every sub-sample of a Mode-7 line lies in the pixel it refines,
// so the surface repeats the picture exactly: margins where BG1 is not widened
// stay as empty as in the picture, and host-drawn objects keep their colours.
TEST_F(Sprites, Mode7HdSamplesMatchThePictureWithoutZoom) {
  static uint16_t bitmap[12 * 6];
  for (auto& p : bitmap) p = 0x8000 | bgr(3, 29, 7);
  struct Case {
    const char* name;
    uint8_t layerMask;  // 0: every layer widened
    bool extraObject;
  } cases[] = {{"BG1 widened", 0, false}, {"BG1 kept out of the margins", 0x02, false}, {"host object", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bind(8);
    uint32_t seed = 99;
    for (auto& w : ppu->vram) {
      seed = seed * 1103515245u + 12345u;
      w = (uint16_t)(seed >> 8);
    }
    for (int i = 0; i < 256; i++) ppu->cgram[i] = (uint16_t)(i * 97);
    ppu->regs.bgmode = 7;
    ppu->regs.m7matrix[0] = ppu->regs.m7matrix[3] = 0x100;
    ppu->regs.m7hofs = 300;
    ppu->regs.m7vofs = 40;
    ppu->regs.tm = 0x11;
    ppu->ws.layerMask = c.layerMask;
    Sprite(0, 30, 10, 1, 0x30);
    PpuExtraObject obj = {};
    obj.x = 100;
    obj.y = 5;
    obj.width = 12;
    obj.height = 6;
    obj.pitch = 12;
    obj.priority = 3;
    obj.order = 2;
    obj.depth = 1;
    obj.pixels = bitmap;
    if (c.extraObject) PpuSetExtraObjects(ppu, &obj, 1);
    const int W = 256 + 16, S = 2;
    std::vector<uint32_t> hd((size_t)W * S * S * 224);
    ASSERT_TRUE(PpuBindMode7HdSurface(ppu, hd.data(), hd.size() * 4, (uint64_t)W * S * 4, W, 224, S));
    int differing = 0;
    std::string first;
    for (int line = 1; line <= 20; line++) {
      ppu_runLine(ppu, line);
      for (int i = 0; i < S; i++)
        for (int x = 0; x < W; x++)
          for (int j = 0; j < S; j++)
            if (hd[((size_t)S * (line - 1) + i) * W * S + (size_t)x * S + j] != Px(line - 1, x) && !differing++)
              first = "line " + std::to_string(line) + " x " + std::to_string(x);
    }
    EXPECT_EQ(differing, 0) << "first at " << first;
    if (c.extraObject) {
      EXPECT_EQ(At(8, 104), rgb(3, 29, 7));
    }
    PpuSetExtraObjects(ppu, nullptr, 0);
    PpuBindMode7HdSurface(ppu, nullptr, 0, 0, 0, 0, 0);
  }
}

TEST_F(Sprites, ExtraObjectsSortWithOam) {
  static uint16_t bitmap[4 * 2];
  for (auto& p : bitmap) p = 0x8000 | bgr(0, 0, 31);
  PpuExtraObject objs[1] = {};
  objs[0].x = 28;
  objs[0].y = 10;
  objs[0].width = 4;
  objs[0].height = 2;
  objs[0].pitch = 4;
  objs[0].priority = 3;
  objs[0].order = 1;
  objs[0].depth = 1;
  objs[0].pixels = bitmap;
  PpuSetExtraObjects(ppu, objs, 1);
  Sprite(0, 30, 10, 1, 0x00);  // sprite 0 sorts in front of order 1
  ppu_runLine(ppu, 11);
  EXPECT_EQ(At(11, 28), rgb(0, 0, 31));
  EXPECT_EQ(At(11, 30), rgb(31, 0, 0));
  EXPECT_EQ(ppu->objBuffer[272 + 28], 0xE680);
  PpuSetExtraObjects(ppu, nullptr, 0);
}

TEST_F(Sprites, HistoryKeepsMovingSprites) {
  Sprite(5, 100, 10, 1, 0x00);
  Frame(1);
  EXPECT_EQ(ppu->wsOamKeep[5], 0);
  EXPECT_EQ(ppu->wsOamLastX[5], 100);
  Sprite(5, 104, 10, 1, 0x00);
  Frame(1);
  EXPECT_EQ(ppu->wsOamKeep[5], 4);
  Frame(1);  // standing still: counts down
  EXPECT_EQ(ppu->wsOamKeep[5], 3);
  Sprite(5, 104, 10, 2, 0x00);  // new tile = new key
  Frame(1);
  EXPECT_EQ(ppu->wsOamKeep[5], 0);
}

TEST_F(Sprites, Mode7HdFallsBackToReplication) {
  std::vector<uint32_t> hd(256 * 2 * 2 * 224, 0xABCD);
  ASSERT_TRUE(PpuBindMode7HdSurface(ppu, hd.data(), hd.size() * 4, 256 * 2 * 4, 256, 224, 2));
  Sprite(0, 30, 10, 1, 0x00);
  ppu_runLine(ppu, 11);  // mode 1: replicated
  const uint32_t* r0 = &hd[(size_t)2 * 10 * 512];
  const uint32_t* r1 = r0 + 512;
  EXPECT_EQ(r0[60], rgb(31, 0, 0));
  EXPECT_EQ(r0[61], rgb(31, 0, 0));
  EXPECT_EQ(r1[61], rgb(31, 0, 0));
  EXPECT_EQ(r0[58], 0u);
  // Mode 7 is sampled 2 x 2 instead: the sprite still shows, sampled rows are written.
  ppu->regs.bgmode = 7;
  ppu->regs.m7matrix[0] = ppu->regs.m7matrix[3] = 0x100;
  ppu_runLine(ppu, 11);
  EXPECT_EQ(r0[60], rgb(31, 0, 0));
  EXPECT_EQ(r1[63], rgb(31, 0, 0));
  EXPECT_EQ(r0[0], 0u);
}

}  // namespace

namespace {

uint32_t NextRandom(uint32_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return *s;
}

// Random register files, memories and widescreen settings: every write stays
// inside the bound rows and surfaces (ASan checks the exactly sized buffers),
// and rendering the same state twice gives the same pixels.
TEST(RenderRobustness, RandomStatesStayInBoundsAndDeterministic) {
  Ppu* ppu = ppu_init();
  ASSERT_NE(ppu, nullptr);
  uint32_t seed = 0xC0FFEE;
  for (int round = 0; round < 24; round++) {
    auto rnd = [&] { return NextRandom(&seed); };
    uint8_t* regs = (uint8_t*)&ppu->regs;
    for (size_t i = 0; i < sizeof ppu->regs; i++) regs[i] = (uint8_t)rnd();
    ppu->regs.inidisp &= 0x0F;  // keep the picture on
    for (auto& w : ppu->vram) w = (uint16_t)rnd();
    for (auto& w : ppu->oam) w = (uint16_t)rnd();
    for (auto& b : ppu->highOam) b = (uint8_t)rnd();
    for (auto& c : ppu->cgram) c = (uint16_t)rnd();
    const int e = (int)(rnd() % 273);
    PpuSetExtraSpace(ppu, e);
    PpuSetExtraSideSpace(ppu, (int)(rnd() % 300), (int)(rnd() % 300), 0);
    PpuSetWidescreenHudAlwaysVisible(ppu, (int)(rnd() & 1));
    PpuSetWidescreenHudSplit(ppu, (int)(rnd() % 64), (int)(rnd() % 128), 128 + (int)(rnd() % 128));
    PpuSetWsHudOamShiftRange(ppu, (int)(rnd() % 128), (int)(rnd() % 64));
    PpuSetWidescreenBg3Widen(ppu, (int)(rnd() % 224));
    PpuSetWidescreenWindowExpansion(ppu, (int)rnd(), (int)rnd());
    PpuSetWidescreenLayerRepeatBand(ppu, (int)(rnd() & 3), (int)(rnd() % 224), (int)(rnd() % 224));
    PpuSetWidescreenLayerAnchorBand(ppu, (int)(rnd() & 3), 0, 224, 1 + (int)(rnd() % 100), 200);
    uint8_t hints[16];
    for (auto& h : hints) h = (uint8_t)rnd();
    PpuWsSetOamLeftHints(ppu, (rnd() & 1) ? hints : nullptr);
    PpuWsSetOamRightHints(ppu, (rnd() & 1) ? hints : nullptr);
    PpuSetMode2LayerCapture(ppu, (int)(rnd() % 3));
    const uint32_t rowPixels = 256 + 2 * (uint32_t)e;
    std::vector<uint32_t> fb((size_t)rowPixels * 224);
    ASSERT_TRUE(PpuBeginDrawing(ppu, fb.data(), fb.size() * 4, rowPixels * 4,
                                kPpuRenderLineRenderer | ((rnd() & 1) ? kPpuRenderNoSpriteLimits : 0)));
    std::vector<uint32_t> overlay((size_t)800 * 240);
    ASSERT_TRUE(PpuBindOverlaySurface(ppu, round % 5, overlay.data(), overlay.size() * 4, 3200));
    PpuSetOverlayCapture(ppu, round % 5, (int)(rnd() % 600) - 300, (int)(rnd() % 240), 1 + (int)(rnd() % 400),
                         1 + (int)(rnd() % 100), (int)(rnd() & 1));
    const uint32_t scale = 1 + rnd() % 4;
    std::vector<uint32_t> hd((size_t)rowPixels * scale * 224 * scale);
    ASSERT_TRUE(PpuBindMode7HdSurface(ppu, hd.data(), hd.size() * 4, (uint64_t)rowPixels * scale * 4, rowPixels,
                                      224, scale));
    // Same starting state both times: interlace field and sprite history.
    const uint8_t field = ppu->interlaceField;
    PpuResetWidescreenOamHistory(ppu);
    for (int line = 0; line <= 224; line++) ppu_runLine(ppu, line);
    const std::vector<uint32_t> first = fb;
    ppu->interlaceField = field;
    PpuResetWidescreenOamHistory(ppu);
    for (int line = 0; line <= 224; line++) ppu_runLine(ppu, line);
    EXPECT_EQ(fb, first) << "round " << round;
    PpuClearOverlayBindings(ppu);
    PpuBindMode7HdSurface(ppu, nullptr, 0, 0, 0, 0, 0);
    PpuBeginDrawing(ppu, nullptr, 0, 0, 0);
  }
  ppu_free(ppu);
}

}  // namespace
