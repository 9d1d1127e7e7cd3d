// The widescreen setters' range rules and the host buffer bindings.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "snes/ppu/ppu.h"

namespace {

// Checks the setters by reading back what they store in the Ppu; no line is rendered here. Each
// fixture test gets its own Ppu from ppu_init and frees it afterwards, while the plain tests cover
// the string parsers and the object composer, which need no Ppu. Most tests walk a table of inputs
// and expected fields. State carries over from one row or call to the next inside a test, so
// several checks depend on what an earlier call left behind, and reordering them can change what
// they prove.
struct Ws : ::testing::Test {
  Ppu* ppu = nullptr;
  void SetUp() override {
    ppu = ppu_init();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use ppu
    // without checking it themselves.
    ASSERT_NE(ppu, nullptr);
  }
  void TearDown() override { ppu_free(ppu); }
};

TEST_F(Ws, ExtraSpaceAndSides) {
  struct Case {
    // The value is cut to 16 bits before it is capped at 272: 65546 becomes 10 and stays 10, while
    // -1 becomes 65535 and is capped. Capping first would turn 65546 into 272.
    int n;
    uint16_t e;
  } cases[] = {{0, 0}, {64, 64}, {272, 272}, {300, 272}, {65536 + 10, 10}, {-1, 272}};
  for (const Case& c : cases) {
    // Planted again in every round, so that the zero read back afterwards comes from
    // PpuSetExtraSpace wiping a bottom of 20 and not from a band that was never set.
    PpuSetWidescreenLayerClampBand(ppu, 1, 10, 20);
    PpuSetExtraSpace(ppu, c.n);
    EXPECT_EQ(ppu->ws.extraSpace, c.e) << c.n;
    EXPECT_EQ(ppu->ws.extraLeft, c.e);
    EXPECT_EQ(ppu->ws.extraRight, c.e);
    EXPECT_EQ(ppu->ws.bands.clampBottom[1], 0);  // bands wiped
  }
  PpuSetWidescreenLayerRepeat(ppu, 3);
  // The centred variant reserves the margin width but leaves both current sides at 0, and it wipes
  // the bands as well, here the repeat bits set just before.
  PpuSetExtraSpaceCentered(ppu, 100);
  EXPECT_EQ(ppu->ws.extraSpace, 100);
  EXPECT_EQ(ppu->ws.extraLeft, 0);
  EXPECT_EQ(ppu->ws.extraRight, 0);
  EXPECT_EQ(ppu->ws.bands.repeatBits, 0);

  struct Side {
    // The reserved width is still 100 from the centred call, so each side is held to 0..100 and
    // 500 is stored as 100. The edge is held to 0..16: 20 becomes 16 and -1 becomes 0.
    int left, right, edge;
    uint16_t l, r;
    uint8_t edgeStored;
  } sides[] = {{-5, 50, 3, 0, 50, 3}, {40, 500, 20, 40, 100, 16}, {100, 0, -1, 100, 0, 0}};
  for (const Side& s : sides) {
    PpuSetExtraSideSpace(ppu, s.left, s.right, s.edge);
    EXPECT_EQ(ppu->ws.extraLeft, s.l);
    EXPECT_EQ(ppu->ws.extraRight, s.r);
    EXPECT_EQ(ppu->ws.extraEdge, s.edgeStored);
  }
}

// Null, empty, non-numeric and negative text all give -1, which keeps 0 distinct as a real width.
// Leading digits are enough, so "32px" gives 32, and a number too long for an integer ends at the
// 272 cap instead of wrapping.
TEST(WsEnv, ExtraOverrideParsing) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{nullptr, -1}, {"", -1}, {"0", 0},      {"64", 64},  {"272", 272}, {"9999", 272},
               {"-1", -1},    {"-2", -1}, {"-300", -1}, {"abc", -1}, {"32px", 32}, {"99999999999999999999", 272}};
  for (const Case& c : cases) EXPECT_EQ(PpuWsParseExtraOverride(c.text), c.value) << (c.text ? c.text : "null");
}

TEST(WsEnv, LayerMaskParsing) {
  uint8_t m = 0;
  EXPECT_FALSE(PpuParseLayerMask(nullptr, &m));
  EXPECT_FALSE(PpuParseLayerMask("", &m));
  // ASSERT rather than EXPECT, because m holds nothing worth comparing if the parse fails.
  ASSERT_TRUE(PpuParseLayerMask("0x1F", &m));
  EXPECT_EQ(m, 0x1F);
  ASSERT_TRUE(PpuParseLayerMask("0x1EF", &m));  // truncated to 8 bits
  EXPECT_EQ(m, 0xEF);
  // 1 * 8 + 7 = 15; read as decimal, the same text would give 17.
  ASSERT_TRUE(PpuParseLayerMask("017", &m));  // base 0: octal
  EXPECT_EQ(m, 15);
}

// hudMode packs two settings: bit 7 is the always-visible flag and the low seven bits are the HUD
// line count. Each setter has to leave the other's bits alone, which the sequence of calls checks
// step by step.
TEST_F(Ws, HudSplitAndSprites) {
  PpuSetWidescreenHudAlwaysVisible(ppu, 1);
  // A refused split stores no line count, yet the right edge of 100 is still recorded.
  PpuSetWidescreenHudSplit(ppu, 40, 0, 100);  // split left must be non-zero
  EXPECT_EQ(ppu->ws.hudMode, 0x80);
  EXPECT_EQ(ppu->ws.hudOamLine, 0);
  EXPECT_EQ(ppu->ws.hudSplitLeft, 0);
  EXPECT_EQ(ppu->ws.hudSplitRight, 100);
  // 0xC8 loses its top bit and becomes 0x48 (72 lines), so a large count cannot overwrite the flag
  // in bit 7. The same count is copied to hudOamLine.
  PpuSetWidescreenHudSplit(ppu, 0xC8, 20, 200);
  EXPECT_EQ(ppu->ws.hudMode, 0x80 | 0x48);
  EXPECT_EQ(ppu->ws.hudOamLine, 0x48);
  // The refusal also removes the 0x48 stored by the previous call; only the flag survives.
  PpuSetWidescreenHudSplit(ppu, 30, 200, 20);  // split left must be below split right
  EXPECT_EQ(ppu->ws.hudMode, 0x80);
  PpuSetWidescreenHudAlwaysVisible(ppu, 2);  // only bit 0 counts
  // Zero results only because the refused split had already cleared the line count.
  EXPECT_EQ(ppu->ws.hudMode, 0);

  PpuSetWidescreenHudSplit(ppu, 30, 10, 20);
  // The split set both line counts to 30. This call replaces only the one for sprites, so the two
  // can differ from here on.
  PpuSetWsHudOamBand(ppu, 50, 5, 6);
  EXPECT_EQ(ppu->ws.hudOamLine, 50);
  EXPECT_EQ(ppu->ws.hudMode, 30);  // HUD line count untouched
  // The left bound must be strictly below the right one; 6 and 6 make an empty span, which sets
  // the sprite line count to 0.
  PpuSetWsHudOamBand(ppu, 50, 6, 6);
  EXPECT_EQ(ppu->ws.hudOamLine, 0);

  struct Range {
    // There are 128 sprites, so a range is shortened to end there: start 120 with length 20 keeps
    // 8. A start outside 0..127 or a length of 0 stores 0 for both fields, clearing the range left
    // by the row before.
    int start, length;
    uint8_t s, l;
  } ranges[] = {{120, 20, 120, 8}, {0, 128, 0, 128}, {0, 300, 0, 128}, {128, 5, 0, 0}, {5, 0, 0, 0}, {-1, 5, 0, 0}};
  for (const Range& r : ranges) {
    PpuSetWsHudOamShiftRange(ppu, r.start, r.length);
    EXPECT_EQ(ppu->ws.hudOamShiftStart, r.s) << r.start << "," << r.length;
    EXPECT_EQ(ppu->ws.hudOamShiftLength, r.l);
    // The second range follows the same rules but has its own fields.
    PpuSetWsHudOamShiftRange2(ppu, r.start, r.length);
    EXPECT_EQ(ppu->ws.hudOamShift2Start, r.s);
    EXPECT_EQ(ppu->ws.hudOamShift2Length, r.l);
  }
  // 200 fits in a byte and is then capped at 128. The later 261 wraps to 5 before the cap, so it
  // comes out as 5 and not 128.
  PpuSetWsHudOamShift(ppu, 200);
  EXPECT_EQ(ppu->ws.hudOamShiftLength, 128);
  PpuSetWsHudOamShift(ppu, 256 + 5);  // taken as a byte
  EXPECT_EQ(ppu->ws.hudOamShiftLength, 5);

  uint8_t hints[16];
  // Gives sixteen different bytes, the last being 255, so a misplaced copy shows up and the later
  // zero in entry 15 proves that it was wiped.
  for (int i = 0; i < 16; i++) hints[i] = (uint8_t)(i * 17);
  PpuWsSetOamLeftHints(ppu, hints);
  EXPECT_EQ(ppu->ws.oamLeftHintsOn, 1);
  EXPECT_EQ(memcmp(ppu->ws.oamLeftHints, hints, 16), 0);
  PpuWsSetOamRightHints(ppu, hints);
  // Null switches the left hints off and zeroes their bytes. The right hints were set just before,
  // so their flag staying at 1 shows that the two sides are independent.
  PpuWsSetOamLeftHints(ppu, nullptr);
  EXPECT_EQ(ppu->ws.oamLeftHintsOn, 0);
  EXPECT_EQ(ppu->ws.oamLeftHints[15], 0);
  EXPECT_EQ(ppu->ws.oamRightHintsOn, 1);

  PpuSetWidescreenLayerMask(ppu, 0xFF);
  EXPECT_EQ(ppu->ws.layerMask, 0x0F);
  // Six layer bits are kept from 0xFF, and a mode of 7 is stored as 3.
  PpuSetWidescreenWindowExpansion(ppu, 0xFF, 7);
  EXPECT_EQ(ppu->ws.bands.windowExpandLayers, 0x3F);
  EXPECT_EQ(ppu->ws.bands.windowExpandMode, 3);
}

TEST_F(Ws, LayerBands) {
  PpuSetWidescreenLayerClampBand(ppu, 2, 200, 100);  // stored unchanged, even inverted
  EXPECT_EQ(ppu->ws.bands.clampTop[2], 200);
  EXPECT_EQ(ppu->ws.bands.clampBottom[2], 100);
  // Layers run from 0 to 3, so 4 and -1 fall just outside on either side.
  PpuSetWidescreenLayerStretchBand(ppu, 4, 1, 2);  // layer out of range: nothing
  PpuSetWidescreenLayerRepeatBand(ppu, -1, 1, 2);
  // The whole structure is compared with an expected image that holds only the clamp band, so a
  // stray write to any band field by the two refused calls is caught. memset is used because
  // memcmp also looks at padding bytes.
  PpuWsBands zero;
  memset(&zero, 0, sizeof zero);
  zero.clampTop[2] = 200;
  zero.clampBottom[2] = 100;
  EXPECT_EQ(memcmp(&ppu->ws.bands, &zero, sizeof zero), 0);

  struct Anchor {
    // An anchor needs a non-zero lo, lo below hi and top below bottom. The first two rows fill
    // both slots, so the refused rows after them also show that a refusal clears the slot it
    // names.
    int slot, top, bottom, lo, hi;
    bool stored;
  } anchors[] = {{0, 10, 20, 64, 192, true}, {1, 10, 20, 64, 192, true}, {0, 10, 20, 0, 192, false},
                 {0, 20, 20, 64, 192, false}, {1, 10, 20, 192, 64, false}};
  for (const Anchor& a : anchors) {
    PpuSetWidescreenLayerAnchorBandSlot(ppu, a.slot, 1, a.top, a.bottom, a.lo, a.hi);
    EXPECT_EQ(ppu->ws.bands.anchorLo[a.slot][1], a.stored ? a.lo : 0);
    EXPECT_EQ(ppu->ws.bands.anchorTop[a.slot][1], a.stored ? a.top : 0);
    EXPECT_EQ(ppu->ws.bands.anchorHi[a.slot][1], a.stored ? a.hi : 0);
  }
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 2, 1, 10, 20, 64, 192);  // slot out of range
  // Slot 1 was emptied by the last table row, so a zero here shows that slot 2 was not redirected
  // into it.
  EXPECT_EQ(ppu->ws.bands.anchorLo[1][1], 0);

  // Slot comes before layer, in the arguments and in the array indices. The bounds may lie beyond
  // the 256 picture columns, as 900 does.
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 1, 3, 5, 50, 100, 900);
  EXPECT_EQ(ppu->ws.bands.worldMirrorHi[1][3], 900);
  // The variant without a slot works on slot 0. Its span from 900 to 900 is empty and refused, and
  // slot 1 keeps its bottom of 50.
  PpuSetWidescreenLayerWorldMirrorBand(ppu, 3, 5, 50, 900, 900);
  EXPECT_EQ(ppu->ws.bands.worldMirrorBottom[0][3], 0);
  EXPECT_EQ(ppu->ws.bands.worldMirrorBottom[1][3], 50);
}

TEST_F(Ws, ElasticBands) {
  // Each segment lists srcLo, srcHi, dstLo, dstHi with the upper bounds excluded. Here 128 source
  // columns fill 192 target columns on each side, and the two targets meet at 128 without
  // overlapping.
  const PpuElasticSegment good[2] = {{0, 128, -64, 128}, {128, 256, 128, 320}};
  PpuSetWidescreenLayerElasticBandSlot(ppu, 3, 0, 10, 100, good, 2);
  EXPECT_EQ(ppu->ws.bands.elasticCount[3][0], 2);
  EXPECT_EQ(ppu->ws.bands.elasticSegments[3][0][1].dstHi, 320);

  struct Bad {
    const char* what;
    // One unusable segment refuses the whole band; the usable ones are not kept.
    PpuElasticSegment segs[2];
    int count, top, bottom;
  } bads[] = {
      {"second target starts before first ends", {{0, 128, -64, 130}, {128, 256, 128, 320}}, 2, 10, 100},
      {"source beyond 256", {{0, 257, 0, 10}, {}}, 1, 10, 100},
      {"negative source", {{-1, 20, 0, 10}, {}}, 1, 10, 100},
      {"empty target", {{0, 20, 10, 10}, {}}, 1, 10, 100},
      {"band inverted", {{0, 20, 0, 10}, {}}, 1, 100, 10},
      {"no segments", {{0, 20, 0, 10}, {}}, 0, 10, 100},
      {"too many", {{0, 20, 0, 10}, {}}, 9, 10, 100},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.what);
    // A valid band is loaded before every attempt, so the zeros afterwards show that a refusal
    // erases the old band, its segments included.
    PpuSetWidescreenLayerElasticBandSlot(ppu, 3, 0, 10, 100, good, 2);
    // Nine entries are allocated so that the count of 9 matches real memory.
    std::vector<PpuElasticSegment> segs(9, b.segs[0]);
    segs[1] = b.segs[1];
    PpuSetWidescreenLayerElasticBandSlot(ppu, 3, 0, b.top, b.bottom, segs.data(), b.count);
    EXPECT_EQ(ppu->ws.bands.elasticCount[3][0], 0);
    EXPECT_EQ(ppu->ws.bands.elasticTop[3][0], 0);
    EXPECT_EQ(ppu->ws.bands.elasticSegments[3][0][1].dstHi, 0);
  }
  // A null list with a count of 1 is refused without being read.
  PpuSetWidescreenLayerElasticBand(ppu, 0, 1, 2, nullptr, 1);
  EXPECT_EQ(ppu->ws.bands.elasticCount[0][0], 0);
  PpuSetWidescreenLayerElasticBandSlot(ppu, 6, 0, 10, 100, good, 2);  // slot out of range: nothing
}

TEST_F(Ws, ElasticSplitBand) {
  // The split setter derives its targets from the margin width, so this has to come first.
  PpuSetExtraSpace(ppu, 64);
  // With margins of 64, the outer pieces move outward by 64 at their own width, the centre
  // 112..144 stays in place, and the two pieces between take up the slack: 88..112 grows from 24
  // columns to 88, covering 24..112.
  ASSERT_TRUE(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 1, 2, 0, 224, 88, 112, 144, 168));
  const PpuElasticSegment expect[5] = {
      {0, 88, -64, 24}, {88, 112, 24, 112}, {112, 144, 112, 144}, {144, 168, 144, 232}, {168, 256, 232, 320}};
  ASSERT_EQ(ppu->ws.bands.elasticCount[1][2], 5);
  for (int i = 0; i < 5; i++) {
    const PpuElasticSegment& s = ppu->ws.bands.elasticSegments[1][2][i];
    EXPECT_EQ(s.srcLo, expect[i].srcLo) << i;
    EXPECT_EQ(s.srcHi, expect[i].srcHi) << i;
    EXPECT_EQ(s.dstLo, expect[i].dstLo) << i;
    EXPECT_EQ(s.dstHi, expect[i].dstHi) << i;
  }
  // Starting at column 0 and ending at 256: three segments, the centre kept.
  ASSERT_TRUE(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 0, 0, 0, 224, 0, 100, 156, 256));
  EXPECT_EQ(ppu->ws.bands.elasticCount[0][0], 3);
  EXPECT_EQ(ppu->ws.bands.elasticSegments[0][0][0].dstLo, -64);
  EXPECT_EQ(ppu->ws.bands.elasticSegments[0][0][2].dstHi, 320);
  // Neither split: the identity.
  ASSERT_TRUE(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 0, 0, 0, 224, 5, 5, 9, 9));
  EXPECT_EQ(ppu->ws.bands.elasticCount[0][0], 1);
  EXPECT_EQ(ppu->ws.bands.elasticSegments[0][0][0].dstHi, 256);

  struct Bad {
    // The cuts must not decrease or pass 256, and top must be below bottom. Each row breaks one of
    // these conditions.
    uint16_t c0, c1, c2, c3;
    int top, bottom;
  } bads[] = {{88, 112, 168, 144, 0, 224}, {88, 150, 144, 168, 0, 224}, {88, 112, 144, 300, 0, 224},
              {88, 112, 144, 168, 50, 50}};
  for (const Bad& b : bads) {
    PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 1, 2, 0, 224, 88, 112, 144, 168);
    EXPECT_FALSE(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 1, 2, b.top, b.bottom, b.c0, b.c1, b.c2, b.c3));
    EXPECT_EQ(ppu->ws.bands.elasticCount[1][2], 0);  // cleared
  }
  PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 1, 2, 0, 224, 88, 112, 144, 168);
  // A bad slot or layer differs from bad values: both return false, but here there is no valid
  // entry to clear, so the band stored just before keeps its five segments.
  EXPECT_FALSE(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 6, 2, 0, 224, 88, 112, 144, 168));
  EXPECT_FALSE(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 1, 4, 0, 224, 88, 112, 144, 168));
  EXPECT_EQ(ppu->ws.bands.elasticCount[1][2], 5);  // refused without change
}

TEST_F(Ws, OverlayCaptureRectangles) {
  struct Case {
    // Rectangles are cut to columns -272..528 and rows 0..240, the widest possible margins,
    // although this test sets none. For example, x 500 with width 100 would end at 600 and is cut
    // to 528. Whatever is empty after the cut is refused.
    int slot, x, y, w, h;
    bool ok;
    int16_t x0, x1, y0, y1;
  } cases[] = {
      {0, -400, 0, 200, 10, true, -272, -200, 0, 10},
      {1, 500, 230, 100, 100, true, 500, 528, 230, 240},
      {2, 0, -5, 10, 10, true, 0, 10, 0, 5},
      {3, -400, 0, 100, 10, false, 0, 0, 0, 0},  // wholly left of -272
      {3, 0, 240, 10, 10, false, 0, 0, 0, 0},
      {3, 0, 0, 0, 10, false, 0, 0, 0, 0},
      {5, 0, 0, 10, 10, false, 0, 0, 0, 0},
      {0, 2147483000, 0, 2000, 10, false, 0, 0, 0, 0},  // no overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // The guard keeps the memset inside the five-entry array when the row tests slot 5.
    if (c.slot < 5) memset(&ppu->overlayCapture[c.slot], 0, sizeof(PpuOverlayCapture));
    EXPECT_EQ(PpuSetOverlayCapture(ppu, c.slot, c.x, c.y, c.w, c.h, 1), c.ok);
    if (c.ok) {
      const PpuOverlayCapture& r = ppu->overlayCapture[c.slot];
      EXPECT_EQ(r.x0, c.x0);
      EXPECT_EQ(r.x1, c.x1);
      EXPECT_EQ(r.y0, c.y0);
      EXPECT_EQ(r.y1, c.y1);
      EXPECT_EQ(r.flags, 1);
      // Slots 0 to 3 get no sprite range; only slot 4 has one, and it starts out with all 128
      // sprites.
      EXPECT_EQ(r.oamCount, 0);
    }
  }
  EXPECT_FALSE(PpuSetOverlayOamRange(ppu, 0, 10));  // slot 4 has no rectangle
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 4, 0, 0, 256, 224, 0));
  EXPECT_EQ(ppu->overlayCapture[4].oamCount, 128);
  // 100 + 28 ends exactly at sprite 128, so 29 is one too many. The refused calls that follow
  // leave 100 and 28 in place.
  EXPECT_TRUE(PpuSetOverlayOamRange(ppu, 100, 28));
  EXPECT_FALSE(PpuSetOverlayOamRange(ppu, 100, 29));
  EXPECT_FALSE(PpuSetOverlayOamRange(ppu, 128, 1));
  EXPECT_FALSE(PpuSetOverlayOamRange(ppu, 0, 0));
  EXPECT_EQ(ppu->overlayCapture[4].oamStart, 100);
  EXPECT_EQ(ppu->overlayCapture[4].oamCount, 28);
  PpuClearOverlayCaptures(ppu);
  EXPECT_EQ(ppu->overlayCapture[4].x1, 0);
}

TEST_F(Ws, OverlaySurfaceBinding) {
  // Static because 768000 bytes are a lot for a stack.
  static uint32_t surface[240 * 800];
  struct Case {
    // The pitch is in bytes, a multiple of 4 from 1024 (256 pixels) to 3200 (800 pixels). The
    // pointer must be aligned to 4 bytes and the buffer must hold at least one row, which 1000
    // bytes do not.
    uint32_t pitch;
    size_t size;
    size_t offset;  // byte offset of the pointer
    bool ok;
  } cases[] = {
      {1024, sizeof surface, 0, true},   {3200, sizeof surface, 0, true}, {1020, sizeof surface, 0, false},
      {3204, sizeof surface, 0, false},  {1026, sizeof surface, 0, false}, {1024, 1000, 0, false},
      {1024, sizeof surface, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pitch);
    // Unbinds first, so a pitch of 0 after a refusal is not confused with one left by the previous
    // row.
    PpuBindOverlaySurface(ppu, 1, nullptr, 0, 0);
    EXPECT_EQ(PpuBindOverlaySurface(ppu, 1, (uint8_t*)surface + c.offset, c.size, c.pitch), c.ok);
    EXPECT_EQ(ppu->overlayPitch[1], c.ok ? c.pitch : 0u);
  }
  EXPECT_FALSE(PpuBindOverlaySurface(ppu, 5, surface, sizeof surface, 1024));

  // A surface of 10 rows is clipped: rows past it are not handed out.
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 0, surface, 10 * 1024, 1024));
  // The pitch of 1024 bytes is a step of 256 pixels in the uint32_t array.
  EXPECT_EQ(PpuOverlayRow(ppu, 0, 9), surface + 9 * 256);
  EXPECT_EQ(PpuOverlayRow(ppu, 0, 10), nullptr);
  EXPECT_EQ(PpuOverlayRow(ppu, 0, 240), nullptr);
  EXPECT_EQ(PpuOverlayRow(ppu, 3, 0), nullptr);

  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 0, 0, 0, 10, 10, 0));
  EXPECT_TRUE(PpuBindOverlaySurface(ppu, 0, nullptr, 0, 0));  // unbinding clears the rectangle
  EXPECT_EQ(ppu->overlayCapture[0].x1, 0);
  EXPECT_EQ(ppu->overlayPixels[0], nullptr);

  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 2, surface, sizeof surface, 1024));
  PpuClearOverlayBindings(ppu);
  EXPECT_EQ(ppu->overlayPixels[2], nullptr);
  EXPECT_EQ(ppu->overlayPitch[2], 0u);
}

TEST_F(Ws, FrameBufferBinding) {
  static uint32_t fb[224 * 800];
  PpuSetExtraSpace(ppu, 64);  // rows of 384 pixels
  // 256 + 2 * 64 = 384 pixels, the smallest pitch accepted for these margins.
  const uint32_t row = 384 * 4;
  EXPECT_TRUE(PpuBeginDrawing(ppu, fb, sizeof fb, row, kPpuRenderLineRenderer));
  EXPECT_EQ(PpuFrameRow(ppu, 223), fb + 223 * 384);
  EXPECT_EQ(ppu->renderFlags, (uint32_t)kPpuRenderLineRenderer);

  EXPECT_FALSE(PpuBeginDrawing(ppu, fb, sizeof fb, row - 4, 0));  // narrower than a row: refused
  // A refused call also drops the binding that was valid before, so no stale buffer stays in use.
  EXPECT_EQ(ppu->renderBuffer, nullptr);
  EXPECT_EQ(PpuFrameRow(ppu, 0), nullptr);
  EXPECT_FALSE(PpuBeginDrawing(ppu, (uint8_t*)fb + 2, sizeof fb, row, 0));
  EXPECT_FALSE(PpuBeginDrawing(ppu, fb, row - 1, row, 0));

  // Fewer than 224 rows: clipped.
  EXPECT_TRUE(PpuBeginDrawing(ppu, fb, 100 * (size_t)row + row - 4, row, 0));
  EXPECT_NE(PpuFrameRow(ppu, 99), nullptr);
  EXPECT_EQ(PpuFrameRow(ppu, 100), nullptr);

  // The margins grow after binding: rows no longer fit and are not handed out.
  EXPECT_TRUE(PpuBeginDrawing(ppu, fb, sizeof fb, row, 0));
  // Rows now need 800 pixels while the pitch holds 384. PpuFrameRow has to compare against the
  // current margins on each request, because the check made at binding no longer holds.
  PpuSetExtraSpace(ppu, 272);
  EXPECT_EQ(PpuFrameRow(ppu, 0), nullptr);

  // Unbinding counts as success and still stores the flags.
  EXPECT_TRUE(PpuBeginDrawing(ppu, nullptr, 0, 0, 1));
  EXPECT_EQ(ppu->renderBuffer, nullptr);
  EXPECT_EQ(ppu->renderFlags, 1u);
}

TEST_F(Ws, Mode7HdSurface) {
  static uint32_t surf[800 * 4 * 240];
  const size_t size = sizeof surf;
  struct Case {
    // Width must be even and within 256..800, height within 1..240 and scale within 1..4. The
    // surface holds height * scale rows, so 256 x 224 at scale 2 needs 2048 * 448 = 917504 bytes,
    // and the rows on either side of that limit test it to the byte.
    uint32_t width, height, scale;
    uint64_t pitch;
    size_t size;
    bool ok;
  } cases[] = {
      {256, 224, 2, 256 * 2 * 4, size, true},
      {800, 60, 4, 800 * 4 * 4, size, true},  // exactly fills the buffer
      {257, 224, 2, 257 * 2 * 4 + 4, size, false},  // odd width
      {254, 224, 1, 1024, size, false},
      {802, 224, 1, 802 * 4, size, false},
      {256, 224, 5, 256 * 5 * 4, size, false},  // scale 5
      {256, 224, 0, 1024, size, false},
      {256, 0, 1, 1024, size, false},
      {256, 241, 1, 1024, size, false},
      {256, 224, 2, 256 * 2 * 4 - 4, size, false},  // pitch below a row
      {256, 224, 1, 1026, size, false},            // pitch not a multiple of 4
      {256, 224, 2, 256 * 2 * 4, 256 * 2 * 4 * 448 - 1, false},  // one byte short
      {256, 224, 2, 256 * 2 * 4, 256 * 2 * 4 * 448, true},
      {256, 240, 4, UINT64_MAX - 3, size, false},  // product overflows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " s" << c.scale);
    PpuBindMode7HdSurface(ppu, nullptr, 0, 0, 0, 0, 0);
    EXPECT_EQ(PpuBindMode7HdSurface(ppu, surf, c.size, c.pitch, c.width, c.height, c.scale), c.ok);
    EXPECT_EQ(ppu->mode7HdPixels, c.ok ? surf : nullptr);
  }
  // Every other argument is valid, so the misaligned pointer alone causes the refusal, as the null
  // Ppu does on the next line.
  EXPECT_FALSE(PpuBindMode7HdSurface(ppu, (uint8_t*)surf + 2, size, 1024, 256, 1, 1));
  EXPECT_FALSE(PpuBindMode7HdSurface(nullptr, surf, size, 1024, 256, 1, 1));
  EXPECT_TRUE(PpuBindMode7HdSurface(ppu, nullptr, 0, 0, 0, 0, 0));
}

TEST_F(Ws, EnhancerExtraObjectsAndCapture) {
  int ctx;
  // Without a callback the context is dropped too, so no pointer to ctx is kept.
  PpuSetWidescreenLineEnhancer(ppu, nullptr, &ctx);
  EXPECT_EQ(ppu->lineEnhancerContext, nullptr);
  PpuExtraObject o{};
  PpuSetExtraObjects(ppu, nullptr, 5);
  EXPECT_EQ(ppu->extraObjectCount, 0u);
  // The zeroed record has no pixels and depth 0, which PpuComposeExtraObjects skips, yet it is
  // counted: records are judged when composed, not when set.
  PpuSetExtraObjects(ppu, &o, 1);
  EXPECT_EQ(ppu->extraObjectCount, 1u);

  // The return value is not the argument: 1 gives 2, 2 gives 0 and 0 gives 1. The capture buffer
  // is handed out after 1 and is null after 2.
  EXPECT_EQ(PpuSetMode2LayerCapture(ppu, 1), 2);
  EXPECT_EQ(PpuGetMode2LayerCapture(ppu), &ppu->ws.mode2Capture[0][0]);
  EXPECT_EQ(PpuSetMode2LayerCapture(ppu, 2), 0);
  EXPECT_EQ(PpuGetMode2LayerCapture(ppu), nullptr);
  EXPECT_EQ(PpuSetMode2LayerCapture(ppu, 0), 1);
  EXPECT_EQ(PpuGetMode2Bg1Palette(ppu), &ppu->ws.mode2Bg1Palette[0][0]);
}

TEST(WsCompose, ExtraObjects) {
  const int limit = 16;
  uint16_t code[limit], colour[limit];
  uint64_t key[limit];
  auto clear = [&] {
    for (int i = 0; i < limit; i++) {
      code[i] = 0x0500;
      colour[i] = 0;
      // The lowest key wins, so the largest value lets any object take an untouched column.
      key[i] = ~0ull;
    }
  };
  // 4x2 bitmap with pitch 6; column 1 transparent.
  const uint16_t bmp[12] = {0x8001, 0x0002, 0x8003, 0x8004, 0xDEAD, 0xDEAD,
                            0x8011, 0x0012, 0x8013, 0x8014, 0xDEAD, 0xDEAD};
  PpuExtraObject a{};
  a.x = -2;  // two columns left of x0 = 0: only columns 2-3 land
  a.y = 10;
  a.width = 4;
  a.height = 2;
  // The pitch counts pixels, not bytes, so row 1 starts at bmp[6] and the two 0xDEAD entries that
  // end each row must not show.
  a.pitch = 6;
  a.priority = 2;
  a.math = 1;
  a.order = 5;
  a.depth = 7;
  a.pixels = bmp;

  clear();
  EXPECT_TRUE(PpuComposeExtraObjects(&a, 1, 11, 0, limit, 0, code, colour, key));
  EXPECT_EQ(colour[0], 0x8013);
  EXPECT_EQ(colour[1], 0x8014);
  // Priority sits in the top two bits. With math set the rest is 0x24C0; without it, as for b
  // later, it is 0x2680.
  EXPECT_EQ(code[0], (2 << 14) | 0x24C0);
  // Order fills the upper half of the key and depth the lower, so depth only decides between
  // objects of equal order.
  EXPECT_EQ(key[0], (5ull << 32) | 7);
  EXPECT_EQ(colour[2], 0);
  EXPECT_FALSE(PpuComposeExtraObjects(&a, 1, 12, 0, limit, 0, code, colour, key));  // below the bitmap

  // Lower key wins; first sprite rotates the order modulo 128.
  PpuExtraObject b = a;
  b.x = 0;
  b.math = 0;
  b.order = 3;
  b.depth = 1;
  clear();
  // The object that should win comes second, so the result cannot come from array order.
  PpuExtraObject both[2] = {a, b};
  EXPECT_TRUE(PpuComposeExtraObjects(both, 2, 10, 0, limit, 0, code, colour, key));
  EXPECT_EQ(colour[0], 0x8001);  // b (order 3) in front of a (order 5)
  EXPECT_EQ(code[0], (2 << 14) | 0x2680);
  clear();
  // Orders count from the first sprite: 5 - 4 = 1 for a, and 3 - 4 wraps to 127 for b, so a is now
  // in front with its column 2.
  EXPECT_TRUE(PpuComposeExtraObjects(both, 2, 10, 0, limit, 4, code, colour, key));
  EXPECT_EQ(colour[0], 0x8003);  // first sprite 4: a is 1, b is 127
  EXPECT_EQ(key[0], (1ull << 32) | 7);

  // Unusable records are skipped, including a pitch below the width.
  struct Skip {
    const char* what;
    void (*edit)(PpuExtraObject&);
  } skips[] = {
      {"no pixels", [](PpuExtraObject& o) { o.pixels = nullptr; }},
      {"depth 0", [](PpuExtraObject& o) { o.depth = 0; }},
      {"priority 4", [](PpuExtraObject& o) { o.priority = 4; }},
      {"negative order", [](PpuExtraObject& o) { o.order = -1; }},
      {"pitch below width", [](PpuExtraObject& o) { o.pitch = 3; }},
  };
  for (const Skip& s : skips) {
    PpuExtraObject o = b;
    s.edit(o);
    clear();
    EXPECT_FALSE(PpuComposeExtraObjects(&o, 1, 10, 0, limit, 0, code, colour, key)) << s.what;
  }
  // Objects far outside the buffer write nothing.
  PpuExtraObject far = b;
  far.x = 2000000000;
  clear();
  EXPECT_FALSE(PpuComposeExtraObjects(&far, 1, 10, 0, limit, 0, code, colour, key));
  far.x = -2000000000;
  EXPECT_FALSE(PpuComposeExtraObjects(&far, 1, 10, 0, limit, 0, code, colour, key));
}

}  // namespace
