// Controller ports: serial reads after a strobe, multitaps, the automatic read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "snes/joypad.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace {

struct Machine {
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  Snes* snes = snes_init(wram.data());
  // The bus reaches the PPU through the global, as a play session sets it.
  Ppu* bound = (g_ppu = snes->ppu);
  Machine() {
    joypad_set_multitap(0, 0);
    joypad_set_multitap(1, 0);
    snes_reset(snes, 1);
  }
  ~Machine() {
    joypad_set_multitap(0, 0);
    joypad_set_multitap(1, 0);
    snes_free(snes);
  }
};

TEST(Joypad, SerialReadsWithoutMultitap) {
  Machine m;
  m.snes->input1 = 0x0A53;  // B, Y, Select-off … a pattern over the 12 buttons
  snes_write(m.snes, 0x004016, 1);
  snes_write(m.snes, 0x004016, 0);
  std::vector<int> bits;
  for (int i = 0; i < 17; i++) bits.push_back(snes_read(m.snes, 0x004016) & 1);
  for (int i = 0; i < 12; i++) EXPECT_EQ(bits[i], (0x0A53 >> i) & 1) << i;
  for (int i = 12; i < 16; i++) EXPECT_EQ(bits[i], 0) << i;
  EXPECT_EQ(bits[16], 1);
  // While the strobe stays high every read returns the live B button.
  snes_write(m.snes, 0x004016, 1);
  m.snes->input1 = 0x0001;
  EXPECT_EQ(snes_read(m.snes, 0x004016) & 1, 1);
  m.snes->input1 = 0x0000;
  EXPECT_EQ(snes_read(m.snes, 0x004016) & 1, 0);
}

TEST(Joypad, MultitapSelectSwitching) {
  Machine m;
  joypad_set_multitap(0, 1);
  EXPECT_EQ(joypad_player_count(), 5);
  joypad_set_pad(0, 0x001);
  joypad_set_pad(1, 0x002);
  joypad_set_pad(2, 0x004);
  joypad_set_pad(3, 0x008);
  snes_write(m.snes, 0x004201, 0x40);  // select 1: pads 0 and 1
  snes_write(m.snes, 0x004016, 1);
  EXPECT_EQ(snes_read(m.snes, 0x004016) & 3, 2);  // strobe high on a multitap reads 2
  snes_write(m.snes, 0x004016, 0);
  uint8_t first = snes_read(m.snes, 0x004016);
  EXPECT_EQ(first & 1, 1);         // pad 0 bit 0
  EXPECT_EQ((first >> 1) & 1, 0);  // pad 1 bit 0
  EXPECT_EQ((snes_read(m.snes, 0x004016) >> 1) & 1, 1);  // pad 1 bit 1
  snes_write(m.snes, 0x004201, 0x00);  // select 0: pads 2 and 3, their own counter
  uint8_t b0 = snes_read(m.snes, 0x004016), b1 = snes_read(m.snes, 0x004016), b2 = snes_read(m.snes, 0x004016),
          b3 = snes_read(m.snes, 0x004016);
  EXPECT_EQ(b0 & 3, 0);
  EXPECT_EQ(b1 & 3, 0);
  EXPECT_EQ(b2 & 3, 1);  // pad 2 bit 2
  EXPECT_EQ(b3 & 3, 2);  // pad 3 bit 3
  // The 17th read of a group reports the connected flags of its two pads.
  for (int i = 4; i < 16; i++) snes_read(m.snes, 0x004016);
  joypad_set_connected(3, 0);
  EXPECT_EQ(snes_read(m.snes, 0x004016) & 3, 1);
  EXPECT_EQ(snes_read(m.snes, 0x004016) & 3, 3);
}

TEST(Joypad, PlayerCountsAndPadNumbering) {
  Machine m;
  const struct {
    int tap1, tap2, players, port2_first;
  } cases[] = {{0, 0, 2, 1}, {1, 0, 5, 4}, {0, 1, 5, 1}, {1, 1, 8, 4}};
  for (const auto& c : cases) {
    joypad_set_multitap(0, c.tap1);
    joypad_set_multitap(1, c.tap2);
    EXPECT_EQ(joypad_player_count(), c.players);
    for (int p = 0; p < 8; p++) joypad_set_pad(p, 0);
    m.snes->input2 = 0;
    if (c.tap1 || c.tap2) joypad_set_pad(c.port2_first, 0x001);
    else m.snes->input2 = 0x001;
    snes_write(m.snes, 0x004201, 0xC0);
    snes_write(m.snes, 0x004016, 1);
    snes_write(m.snes, 0x004016, 0);
    EXPECT_EQ(snes_read(m.snes, 0x004017) & 1, 1) << c.tap1 << c.tap2;
  }
}

TEST(Joypad, AutoReadRegisters) {
  Machine m;
  m.snes->input1 = 0x0001;  // B
  // Without a multitap $4218/$4219 follow the live pad word at once.
  EXPECT_EQ(snes_read(m.snes, 0x004219), 0x80);
  EXPECT_EQ(snes_read(m.snes, 0x004218), 0x00);
  EXPECT_EQ(snes_read(m.snes, 0x00421C), 0x00);
  EXPECT_EQ(joypad_auto_read_word(0x0001), 0x8000);
  EXPECT_EQ(joypad_auto_read_word(0x8421), 0x8421);
  // With a multitap the registers hold the last automatic read (0 before one).
  joypad_set_multitap(1, 1);
  EXPECT_EQ(snes_read(m.snes, 0x00421B), 0x00);
  joypad_set_pad(0, 0x0800);  // R
  joypad_set_pad(2, 0x0001);
  snes_write(m.snes, 0x004201, 0x80);  // port 2 select 1
  joypad_auto_read(m.snes);
  EXPECT_EQ(snes_read(m.snes, 0x004218), 0x10);  // R reversed: bit 11 -> bit 4
  EXPECT_EQ(snes_read(m.snes, 0x00421F), 0x80);  // port 2's second pad (pad 2) B
}

}  // namespace

namespace {

// The netplay digest feeds the state through a stream kind that neither saves
// nor loads: it must not normalise the live fields as a load does.
TEST(Joypad, DigestStreamLeavesTheStateAlone) {
  Machine m;
  struct Digest {
    SaveLoadInfo sli;
    uint32_t bytes;
  } d{};
  d.sli.transfer = [](SaveLoadInfo* sli, void*, uint64_t n) { ((Digest*)sli)->bytes += (uint32_t)n; };
  g_jp.pad[0] = 0xF123;
  g_jp.connected[1] = 7;
  const JoypadState before = g_jp;
  joypad_saveload(&d.sli);
  EXPECT_EQ(memcmp(&before, &g_jp, sizeof before), 0);
  EXPECT_EQ(d.bytes, sizeof(JoypadState));
  joypad_reset_state();
}

}  // namespace
