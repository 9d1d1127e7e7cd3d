// The widescreen tile shadow: cell edits, margin look-ups, folding, retained
// history, the diagnostic log, and a scrolling world whose margins come from
// the shadow.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "snes/ppu/ws_shadow.h"
#include "tests/snes/ppu/wsmargin_support.h"

extern "C" uint32_t snes_frame_counter;

namespace {

using wsm::PpuRig;

// Every setting back to its default for both layers, all cells forgotten.
void fresh_shadow() {
  WsShadowReset();
  for (int l = 0; l < 2; l++) {
    WsShadowSetRetainHistory(l, 0);
    WsShadowSetBlankTile(l, 0x10000);
    WsShadowSetCaptureCols(l, 0);
    WsShadowSetWestKeep(l, 0);
    WsShadowSetEastKeep(l, 0);
    WsShadowSetRespectGameWrites(l, 0);
    WsShadowSetRejectEastEcho(l, 0);
  }
  snes_frame_counter = 0;
}

// Writes one VRAM word through the port, as the game does.
void port_write(PpuRig& rig, uint16_t address, uint16_t value) {
  rig.write_reg(0x15, 0x80);
  rig.write_reg(0x16, (uint8_t)(address & 0xFF));
  rig.write_reg(0x17, (uint8_t)(address >> 8));
  rig.write_reg(0x18, (uint8_t)(value & 0xFF));
  rig.write_reg(0x19, (uint8_t)(value >> 8));
}

TEST(WsShadow, GameWritesLandInTheWorldRowBand) {
  fresh_shadow();
  PpuRig rig;
  rig.ppu->regs.bgsc[0] = 0x11;  // $1000, 64 x 32
  WsShadowSetWorld(0, 808, 100);
  WsShadowSetWorld(0, 800, 100);  // travelling west; tile (100, 12), page 3
  WsShadowFrame(rig.ppu);
  ASSERT_TRUE(WsShadowLayerActive(0));
  WsShadowInvalidateTile(0, 101, 35);
  // Tilemap row 3 column 5 of the right page (page parity 1 = the world
  // position's): world column 3 * 32 + 5, the first world row at or below
  // row 12 whose low five bits are 3.
  port_write(rig, 0x1000 + 0x400 + 3 * 32 + 5, 0x1234);
  uint16_t v = 0;
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 101, 35, &v));
  EXPECT_EQ(v, 0x1234);
  EXPECT_EQ(WsShadowDebugCell(0, 101, 35, nullptr), 1);
  // The left page lies one page on in the travel direction (west).
  port_write(rig, 0x1000 + 14 * 32 + 2, 0x4321);
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 2 * 32 + 2, 14, &v));
  EXPECT_EQ(v, 0x4321);
  // Outside the tilemap: nothing learnt.
  port_write(rig, 0x0800, 0x7777);
  EXPECT_FALSE(WsShadowLookupWorldTile(0, 0, 12, &v));

  // A 32-column map: the written column is taken among the screen's columns,
  // one on in the travel direction.
  rig.ppu->regs.bgsc[0] = 0x10;
  WsShadowSetWorld(0, 792, 100);  // still west, tile column 99
  WsShadowFrame(rig.ppu);
  port_write(rig, 0x1000 + 0 * 32 + (98 & 31), 0x0abc);  // entering column 98 on the west side
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 98, 32, &v));
  EXPECT_EQ(v, 0x0abc);
}

TEST(WsShadow, PrefillForceAndInvalidate) {
  fresh_shadow();
  PpuRig rig;
  rig.ppu->regs.bgsc[0] = 0x11;
  WsShadowSetWorld(0, 0, 0);
  WsShadowFrame(rig.ppu);
  WsShadowMarginStats before, after;
  WsShadowGetMarginStats(0, &before);
  const int x = 3000, y = 400;
  WsShadowInvalidateTile(0, x, y);
  WsShadowPrefillTile(0, x, y, 0x0111);  // fresh: prefilled
  uint16_t v = 0;
  EXPECT_EQ(WsShadowDebugCell(0, x, y, &v), 2);
  EXPECT_EQ(v, 0x0111);
  WsShadowPrefillTile(0, x, y, 0x0111);  // same value: nothing
  WsShadowPrefillTile(0, x, y, 0x0222);  // replaces a guess
  EXPECT_EQ(WsShadowDebugCell(0, x, y, &v), 2);
  EXPECT_EQ(v, 0x0222);
  WsShadowForceTile(0, x, y, 0x0333);  // now game-strength
  EXPECT_EQ(WsShadowDebugCell(0, x, y, &v), 1);
  WsShadowPrefillTile(0, x, y, 0x0444);  // never over a written cell
  EXPECT_EQ(WsShadowDebugCell(0, x, y, &v), 1);
  EXPECT_EQ(v, 0x0333);
  WsShadowPrefillTile(0, 5000, 0, 1);  // out of range: counted, nothing stored
  WsShadowGetMarginStats(0, &after);
  EXPECT_EQ(after.prefills - before.prefills, 2u);
  EXPECT_EQ(after.prefillReplacements - before.prefillReplacements, 1u);
  WsShadowInvalidateTile(0, x, y);
  EXPECT_EQ(WsShadowDebugCell(0, x, y, nullptr), 0);

  // Respect game writes: a write 3 frames ago wins over a force, one 6
  // frames ago does not.
  WsShadowSetRespectGameWrites(0, 5);
  snes_frame_counter = 10;
  port_write(rig, 0x1000 + 1 * 32 + 1, 0x0555);  // cell (1, 1)
  snes_frame_counter = 13;
  WsShadowForceTile(0, 1, 1, 0x0666);
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 1, 1, &v));
  EXPECT_EQ(v, 0x0555);
  snes_frame_counter = 16;
  WsShadowForceTile(0, 1, 1, 0x0666);
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 1, 1, &v));
  EXPECT_EQ(v, 0x0666);

  // With retained history the plain edits are ignored; the west viewport
  // edits work left of the screen only.
  WsShadowSetRetainHistory(0, 1);
  WsShadowSetWorld(0, 800, 0);
  WsShadowFrame(rig.ppu);
  WsShadowInvalidateTile(0, 2000, 5);
  WsShadowPrefillTile(0, 2000, 5, 0x0777);
  EXPECT_EQ(WsShadowDebugCell(0, 2000, 5, nullptr), 0);
  WsShadowForceWestViewportTile(0, 99, 5, 0x0888);
  EXPECT_EQ(WsShadowDebugCell(0, 99, 5, &v), 1);
  WsShadowPrefillWestViewportTile(0, 99, 5, 0x0999);  // already valid
  EXPECT_TRUE(WsShadowLookupWorldTile(0, 99, 5, &v));
  EXPECT_EQ(v, 0x0888);
  WsShadowForceWestViewportTile(0, 100, 5, 0x0888);  // not west of the screen
  WsShadowForceWestViewportTile(0, 98, 29, 0x0888);  // below the screen rows
  EXPECT_EQ(WsShadowDebugCell(0, 98, 29, nullptr), 0);
}

TEST(WsShadow, MarginLookupsAndStatistics) {
  fresh_shadow();
  PpuRig rig;
  rig.ppu->regs.bgsc[0] = 0x11;
  WsShadowSetWorld(0, 1000, 0);
  WsShadowFrame(rig.ppu);
  WsShadowMarginStats s0, s1;
  WsShadowGetMarginStats(0, &s0);
  // On-screen columns give the default and count nothing.
  EXPECT_EQ(WsShadowTile(0, 0, 10, 1000, 0x1000, 0xAAAA), 0xAAAA);
  EXPECT_EQ(WsShadowTile(0, 248, 10, 1000, 0x1000, 0xAAAA), 0xAAAA);
  WsShadowGetMarginStats(0, &s1);
  EXPECT_EQ(memcmp(&s0, &s1, sizeof s0), 0);

  // A known cell is a hit.
  WsShadowForceTile(0, (1000 - 16) >> 3, 1, 0x0042);
  EXPECT_EQ(WsShadowTile(0, -16, 10, 1000, 0x1000, 0xAAAA), 0x0042);
  // An unknown one is a miss, then the default (no fold, no blank tile).
  WsShadowInvalidateTile(0, (1000 + 300) >> 3, 1);
  EXPECT_EQ(WsShadowTile(0, 300, 10, 1000, 0x1000, 0xAAAA), 0xAAAA);
  WsShadowSetBlankTile(0, 7);
  EXPECT_EQ(WsShadowTile(0, 300, 10, 1000, 0x1000, 0xAAAA), 7);
  WsShadowSetBlankTile(0, 0x10000);  // clears it again
  EXPECT_EQ(WsShadowTile(0, 300, 10, 1000, 0x1000, 0xAAAA), 0xAAAA);
  WsShadowGetMarginStats(0, &s1);
  EXPECT_EQ(s1.leftHits - s0.leftHits, 1u);
  EXPECT_EQ(s1.rightMisses - s0.rightMisses, 3u);
  EXPECT_EQ(s1.rightBlanks - s0.rightBlanks, 1u);
  EXPECT_EQ(s1.rightDefaults - s0.rightDefaults, 2u);
  WsShadowGetMarginStats(2, &s1);
  EXPECT_EQ(s1.leftHits, 0u);

  // A frame without a world position leaves the layer unmapped.
  WsShadowFrame(rig.ppu);
  EXPECT_FALSE(WsShadowLayerActive(0));
  EXPECT_EQ(WsShadowTile(0, -16, 10, 1000, 0x1000, 0xAAAA), 0xAAAA);
}

TEST(WsShadow, PeriodicFold) {
  fresh_shadow();
  PpuRig rig;
  Ppu* p = rig.ppu;
  p->regs.bgsc[1] = 0x11;  // BG2 map at $1000, 64 x 32; BG2 has no world map
  auto fold_frame = [&] {
    WsShadowSetPeriodicFold(1);
    WsShadowFrame(p);
    ASSERT_TRUE(WsShadowLayerActive(1));
  };
  auto set_row = [&](int row, auto fn) {
    for (int k = 0; k < 64; k++) p->vram[0x1000 + row * 32 + (k & 31) + ((k & 32) ? 1024 : 0)] = fn(k);
  };
  // Row 0 repeats every 8 columns but not every 4.
  set_row(0, [](int k) { return (uint16_t)(0x100 + k % 8); });
  // Row 1 repeats every 16 columns for 15 pairs only.
  set_row(1, [](int k) { return (uint16_t)(k == 31 ? 0x999 : 0x200 + k % 16); });
  // Row 2 has a true period of 16.
  set_row(2, [](int k) { return (uint16_t)(0x300 + k % 16); });
  fold_frame();
  // Screen column -8 with scroll 0 reads the right page's column 31: l = 63.
  const uint16_t addr0 = 0x1000 + 0x400 + 31;
  EXPECT_EQ(WsShadowTile(1, -8, 0, 0, addr0, 0xAAAA), 0x100 + 7);
  EXPECT_EQ(WsShadowTile(1, -8, 8, 0, (uint16_t)(addr0 + 32), 0xAAAA), 0xAAAA);  // row 1: no period
  EXPECT_EQ(WsShadowTile(1, -8, 16, 0, (uint16_t)(addr0 + 64), 0xAAAA), 0x300 + 15);
  // An entry still inside the visible window (l < 32) gives the default.
  EXPECT_EQ(WsShadowTile(1, 300, 0, 0, 0x1000 + 12, 0xAAAA), 0xAAAA);
  WsShadowMarginStats st;
  WsShadowGetMarginStats(1, &st);
  EXPECT_EQ(st.leftFolds, 2u);

  // Period 4 when every 4 columns repeat; the cache is per frame.
  set_row(0, [](int k) { return (uint16_t)(0x400 + k % 4); });
  fold_frame();
  EXPECT_EQ(WsShadowTile(1, -8, 0, 0, addr0, 0xAAAA), 0x400 + 3);

  // The picture processor goes away: the layer no longer reads its memory.
  {
    PpuRig other;
    other.ppu->regs.bgsc[1] = 0x11;
    WsShadowSetPeriodicFold(1);
    WsShadowFrame(other.ppu);
    ASSERT_TRUE(WsShadowLayerActive(1));
  }
  EXPECT_FALSE(WsShadowLayerActive(1));
  EXPECT_EQ(WsShadowTile(1, -8, 0, 0, addr0, 0xAAAA), 0xAAAA);
}

TEST(WsShadow, RetainedHistoryForgetsOnABaseChange) {
  fresh_shadow();
  PpuRig rig;
  Ppu* p = rig.ppu;
  p->regs.bgsc[0] = 0x10;
  for (int i = 0; i < 0x800; i++) p->vram[0x1000 + i] = (uint16_t)(0x0010 + (i & 0x3F));
  WsShadowSetRetainHistory(0, 1);
  auto frame = [&](int wx) {
    WsShadowSetWorld(0, wx, 0);
    WsShadowFrame(p);
  };
  frame(800);
  uint16_t v;
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 100, 3, &v));  // captured
  WsShadowForceWestViewportTile(0, 95, 3, 0x0055);
  frame(800);
  EXPECT_TRUE(WsShadowLookupWorldTile(0, 95, 3, &v));  // kept
  p->regs.bgsc[0] = 0x20;
  frame(800);
  EXPECT_FALSE(WsShadowLookupWorldTile(0, 95, 3, &v));  // forgotten with the old map
  EXPECT_TRUE(WsShadowLookupWorldTile(0, 100, 3, &v));  // the new capture
}

TEST(WsShadow, RetainedHistoryKeepsWestColumnsAndFollowsVerticalMoves) {
  fresh_shadow();
  PpuRig rig;
  Ppu* p = rig.ppu;
  p->regs.bgsc[0] = 0x10;
  // Ground from tilemap row 20 down; entries differ from row to row so that
  // a vertical move can be told from standing still.
  const int ground = 20;
  auto entry = [](int r, int c) { return (uint16_t)(0x0040 + c + 0x100 * (r % 4)); };
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) p->vram[0x1000 + r * 32 + c] = r >= ground ? entry(r, c) : 0;
  WsShadowSetRetainHistory(0, 1);
  WsShadowSetWorld(0, 800, 0);
  WsShadowFrame(p);
  // The screen moves east one tile; column 100 is now west of it.
  WsShadowSetWorld(0, 808, 0);
  WsShadowFrame(p);
  uint16_t v = 0;
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 100, ground, &v));
  EXPECT_EQ(v, entry(ground, 100 & 31));
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 100, ground - 1, &v));
  EXPECT_EQ(v, 0);
  // The layer scrolls down by 8 pixels, so the ground stands one row higher
  // on screen: the remembered west column moves up with it.
  WsShadowSetWorld(0, 808, 8);
  WsShadowFrame(p);
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 100, ground - 1, &v));
  EXPECT_EQ(v, entry(ground, 100 & 31));
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 100, 27, &v));
  EXPECT_EQ(v, entry(28, 100 & 31));
}

TEST(WsShadow, YlogIsCapped) {
  fresh_shadow();
  PpuRig rig;
  Ppu* p = rig.ppu;
  p->regs.bgsc[1] = 0x10;
  for (int i = 0; i < 0x400; i++) p->vram[0x1000 + i] = (uint16_t)((i / 32) >= 10 ? 0x0040 + (i & 31) : 0);
  WsShadowSetRetainHistory(1, 1);
  setenv("CORVANE_WS_YLOG", "1", 1);
  testing::internal::CaptureStderr();
  for (int f = 0; f < 300; f++) {
    WsShadowSetWorld(1, 400 + 8 * f, (f & 1) ? 64 : 0);  // the world row jumps every frame
    WsShadowFrame(p);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("CORVANE_WS_YLOG");
  size_t lines = 0, pos = 0;
  while ((pos = err.find("[ws_ylog] est=", pos)) != std::string::npos) {
    lines++;
    pos++;
  }
  EXPECT_EQ(lines, 200u);
  WsShadowSetRetainHistory(1, 0);
}

// ---------------------------------------------------------------------------
// A world four times wider than the console's 32-column tilemap, scrolled
// east and back west; the game keeps only the screen's columns in the
// tilemap. With side margins of 43 and the shadow on, the margins show what
// the world holds there.

struct World {
  static constexpr int kCols = 160;
  static uint16_t entry(int col, int row) {
    const int tile = col % 7 + 1;
    const int palette = (col / 7 + row) % 8;
    return (uint16_t)(tile | (palette << 10));
  }
  static uint16_t colour(int index) { return (uint16_t)((index * 0x1F3Bu + 0x0421u) & 0x7FFF); }
};

void setup_world_ppu(PpuRig& rig) {
  Ppu* p = rig.ppu;
  p->regs.inidisp = 0x0F;
  p->regs.bgmode = 1;
  p->regs.tm = 0x01;
  p->regs.bgsc[0] = 0x10;  // tilemap $1000, 32 x 32
  p->regs.bg12nba = 0x00;  // characters at 0
  // Tile n (1-7) is solid colour n.
  for (int n = 1; n <= 7; n++)
    for (int r = 0; r < 8; r++) {
      p->vram[n * 16 + r] = (uint16_t)(((n & 1) ? 0x00FF : 0) | ((n & 2) ? 0xFF00 : 0));
      p->vram[n * 16 + 8 + r] = (uint16_t)((n & 4) ? 0x00FF : 0);
    }
  for (int i = 0; i < 256; i++) p->cgram[i] = World::colour(i);
}

// The game's column update: world column `col` into tilemap column col & 31.
void game_write_column(PpuRig& rig, int col) {
  rig.write_reg(0x15, 0x81);  // +32 after the high byte
  const uint16_t a = (uint16_t)(0x1000 + (col & 31));
  rig.write_reg(0x16, (uint8_t)(a & 0xFF));
  rig.write_reg(0x17, (uint8_t)(a >> 8));
  for (int r = 0; r < 32; r++) {
    const uint16_t e = World::entry(col, r);
    rig.write_reg(0x18, (uint8_t)(e & 0xFF));
    rig.write_reg(0x19, (uint8_t)(e >> 8));
  }
}

void game_frame(PpuRig& rig, int x, bool shadow) {
  rig.write_word_reg(0x0D, (uint16_t)(x & 0x3FF));
  if (shadow) {
    WsShadowSetWorld(0, x, 0);
    WsShadowFrame(rig.ppu);
  }
}

void scroll_world(PpuRig& rig, bool shadow, int* out_x) {
  int x = 0;
  for (int c = 0; c < 32; c++) game_write_column(rig, c);
  game_frame(rig, x, shadow);
  for (; x < 1000;) {
    x += 8;
    game_write_column(rig, x / 8 + 31);
    game_frame(rig, x, shadow);
  }
  for (; x > 600;) {
    x -= 8;
    game_write_column(rig, x / 8);
    game_frame(rig, x, shadow);
  }
  *out_x = x;
}

TEST(WsShadow, ScrollingWorldFillsTheMarginsFromTheShadow) {
  fresh_shadow();
  const int kMargin = 43;
  PpuRig rig;
  setup_world_ppu(rig);
  PpuSetExtraSpace(rig.ppu, kMargin);
  int x = 0;
  scroll_world(rig, true, &x);
  ASSERT_EQ(x, 600);
  rig.bind();
  rig.frame_lines();
  int wrong = 0;
  for (int line = 1; line <= kPpuPictureRows; line += 7) {
    for (int sx = -kMargin; sx < 256 + kMargin; sx++) {
      const int col = (x + sx) >> 3, row = line >> 3;
      const uint16_t e = World::entry(col, row);
      const int index = ((e >> 10) & 7) * 16 + (e & 7);
      const uint32_t want = wsm::rgb_of(World::colour(index));
      if (rig.pixel(line, sx) != want && wrong++ < 5)
        ADD_FAILURE() << "line " << line << " x " << sx << " world column " << col;
    }
  }
  EXPECT_EQ(wrong, 0);
  WsShadowMarginStats st;
  WsShadowGetMarginStats(0, &st);
  EXPECT_GT(st.leftHits, 0u);
  EXPECT_GT(st.rightHits, 0u);

  // The same run without the shadow shows the tilemap's wrap-around in the
  // margins: the picture is the same, the margins are not the world's.
  fresh_shadow();
  PpuRig plain;
  setup_world_ppu(plain);
  PpuSetExtraSpace(plain.ppu, kMargin);
  scroll_world(plain, false, &x);
  plain.bind();
  plain.frame_lines();
  int differ = 0;
  for (int sx = -kMargin; sx < 256 + kMargin; sx++) {
    const bool margin = sx < 0 || sx >= 256;
    const bool same = plain.pixel(100, sx) == rig.pixel(100, sx);
    if (!margin) {
      EXPECT_TRUE(same) << sx;
    } else if (!same) {
      differ++;
    }
  }
  EXPECT_GT(differ, 2 * kMargin - 16);
}

}  // namespace
