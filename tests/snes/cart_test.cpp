// Cartridge loading and mapping: header candidates and scores, copier headers,
// mirroring, board types and battery RAM windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "snes/cart.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "snes/superfx.h"
#include "tests/support/test_support.h"

namespace {

struct Machine {
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  Snes* snes = snes_init(wram.data());
  // The bus reaches the PPU through the global, as a play session sets it.
  Ppu* bound = (g_ppu = snes->ppu);
  ~Machine() { snes_free(snes); }
};

// A blank image with a plausible header at `at` (file offset of $FFC0's copy).
std::vector<uint8_t> make_image(size_t size, size_t at, const char* title, uint8_t map, uint8_t chipset,
                                uint8_t sram_byte, bool good_checksum = true) {
  std::vector<uint8_t> img(size, 0xEA);
  uint8_t* h = img.data() + at;
  memset(h, ' ', 21);
  memcpy(h, title, strlen(title));
  h[21] = map;
  h[22] = chipset;
  h[23] = 0x0A;
  h[24] = sram_byte;
  h[25] = 0x01;
  h[26] = 0x00;
  h[27] = 0x00;
  uint16_t sum = good_checksum ? 0x1234 : 0x1111;
  uint16_t comp = good_checksum ? (uint16_t)~0x1234 : 0x1111;
  h[28] = (uint8_t)comp;
  h[29] = (uint8_t)(comp >> 8);
  h[30] = (uint8_t)sum;
  h[31] = (uint8_t)(sum >> 8);
  h[60] = 0x00;  // reset vector $8000
  h[61] = 0x80;
  // first opcode: SEI at the reset vector's image offset
  size_t op = at - 0x7FC0;
  img[op] = 0x78;
  return img;
}

bool load(Machine& m, const std::vector<uint8_t>& img) {
  return snes_loadRom(m.snes, img.data(), (int)img.size());
}

TEST(Cart, AssembledLoRomAndHiRomImages) {
  struct Case {
    const char* rom;
    uint8_t type;
    uint32_t size;
  } cases[] = {{"cart_lorom1m", kCartLoRom, 0x100000}, {"tiny", kCartLoRom, 0x8000}, {"tiny_hirom", kCartHiRom, 0x10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rom);
    std::vector<uint8_t> img = vtest::read_file(vtest::rom_path(c.rom));
    Machine m;
    ASSERT_TRUE(load(m, img));
    EXPECT_EQ(m.snes->cart->type, c.type);
    EXPECT_EQ(m.snes->cart->romSize, c.size);
    EXPECT_EQ(m.snes->cart->ramSize, 0u);
    // The reset vector reads the same through the bus as from the image header.
    size_t hdr = c.type == kCartHiRom ? 0xFFC0 : 0x7FC0;
    EXPECT_EQ(snes_read(m.snes, 0x00FFFC), img[hdr + 0x3C]);
    EXPECT_EQ(snes_read(m.snes, 0x00FFFD), img[hdr + 0x3D]);
  }
}

TEST(Cart, HiRomMapping) {
  std::vector<uint8_t> img = make_image(0x20000, 0xFFC0, "HIROM MAP", 0x21, 0x02, 0x03);
  for (size_t i = 0; i < img.size(); i++)
    if (i < 0xFFC0 || i >= 0x10000) img[i] = (uint8_t)(i ^ (i >> 8) ^ (i >> 16));
  img[0x8000] = 0x78;
  Machine m;
  ASSERT_TRUE(load(m, img));
  Cart* cart = m.snes->cart;
  ASSERT_EQ(cart->type, kCartHiRom);
  EXPECT_EQ(cart->ramSize, 8192u);
  const struct {
    uint32_t addr;
    size_t offset;
  } map[] = {{0xC00000, 0x0000}, {0xC01234, 0x1234}, {0x408000, 0x8000}, {0x008000, 0x8000},
             {0x80FFFF, 0xFFFF}, {0xC1ABCD, 0x1ABCD}, {0xC20000, 0x0000} /* mirrored */};
  for (const auto& e : map) EXPECT_EQ(snes_read(m.snes, e.addr), img[e.offset]) << std::hex << e.addr;
  EXPECT_EQ(cart_getRomPtr(cart, 0x00, 0x6000), nullptr);  // the low half of system banks is not ROM
  snes_write(m.snes, 0x206000, 0x5A);                     // HiROM SRAM window
  EXPECT_EQ(snes_read(m.snes, 0xA06000), 0x5A);
  EXPECT_EQ(snes_read(m.snes, 0x006000 + 0x2000 * 0), 0x5A);  // 8 KiB: every bank's window mirrors it
  snes_write(m.snes, 0xC00000, 0x00);                     // ROM is not writable
  EXPECT_EQ(snes_read(m.snes, 0xC00000), img[0]);
}

TEST(Cart, CopierHeaderAndMirroring) {
  // 0x60000 bytes of image behind a 512-byte copier header.
  std::vector<uint8_t> body = make_image(0x60000, 0x7FC0, "MIRROR TEST", 0x20, 0x00, 0x00);
  for (size_t i = 0x8000; i < body.size(); i++) body[i] = (uint8_t)(i >> 12);
  std::vector<uint8_t> img(512, 0);
  img.insert(img.end(), body.begin(), body.end());
  ASSERT_EQ(img.size(), 0x60200u);
  Machine m;
  ASSERT_TRUE(load(m, img));
  Cart* cart = m.snes->cart;
  EXPECT_EQ(cart->loadedSize, 0x60000u);
  EXPECT_EQ(cart->romSize, 0x80000u);
  EXPECT_EQ(memcmp(cart->rom, body.data(), body.size()), 0);
  EXPECT_EQ(memcmp(cart->rom + 0x60000, body.data() + 0x40000, 0x20000), 0);  // upper quarter repeats
}

TEST(Cart, HeaderChoice) {
  // Every candidate negative: garbage everywhere, the 0x7FC0 header is still used.
  std::vector<uint8_t> junk(0x20000, 0xFF);
  Machine m;
  ASSERT_TRUE(load(m, junk));
  EXPECT_EQ(m.snes->cart->type, kCartLoRom);
  EXPECT_EQ(m.snes->cart->loadedSize, 0x20000u);

  CartHeader h;
  readHeader(junk.data(), (int)junk.size(), 0x7FC0, &h);
  EXPECT_LT(h.score, 0);

  // A HiROM header scoring strictly higher than the LoROM one wins.
  std::vector<uint8_t> hi = make_image(0x20000, 0xFFC0, "HI", 0x21, 0x00, 0x00);
  hi[0x8000] = 0x78;
  Machine m2;
  ASSERT_TRUE(load(m2, hi));
  EXPECT_EQ(m2.snes->cart->type, kCartHiRom);
}

TEST(Cart, SizeLimitsAndMessages) {
  Machine m;
  std::vector<uint8_t> small(0x7FFF, 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(load(m, small));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load rom: rom to small (32767 bytes)\n");
  std::vector<uint8_t> exact = make_image(0x8000, 0x7FC0, "EXACT", 0x20, 0, 0);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(load(m, exact));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[snes_load] name=EXACT                 coproc=0 chips=0 maker=00 -> cartType=1\n");
  // An unsupported DSP board is refused and leaves the cartridge as it was.
  std::vector<uint8_t> dsp = make_image(0x8000, 0x7FC0, "DSP", 0x31, 0x05, 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(load(m, dsp));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=05)\n");
  EXPECT_EQ(m.snes->cart->romSize, 0x8000u);
  EXPECT_EQ(m.snes->cart->rom[0x7FC0], 'E');
}

TEST(Cart, BoardTypesFromHeader) {
  struct Case {
    const char* title;
    uint8_t map, chipset, maker;
    uint8_t type;
  } cases[] = {
      {"STAR OCEAN", 0x21, 0x00, 0x00, kCartSdd1},  // title prefix wins over the header
      {"STREET FIGHTER ZERO2", 0x20, 0x00, 0x00, kCartSdd1},
      {"SDD1 BOARD", 0x20, 0x43, 0x33, kCartSdd1},
      {"GSU", 0x20, 0x13, 0x00, kCartSuperFx},
      {"SA1", 0x23, 0x35, 0x00, kCartSa1},
      {"DSP LO", 0x20, 0x03, 0x00, kCartDsp1LoRom},
      {"PLAIN", 0x20, 0x02, 0x00, kCartLoRom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<uint8_t> img = make_image(0x8000, 0x7FC0, c.title, c.map, c.chipset, 0x03);
    img[0x7FC0 + 26] = c.maker;
    Machine m;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load(m, img));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.snes->cart->type, c.type);
  }
}

// The SuperFX board's ROM as the CPU sees it, for direct readers (the frame
// drivers' HDMA tables, DMA sources): every pointer must give the byte the
// bus reads, none where the bus reads RAM or registers, and none while the
// chip holds the ROM (the CPU then reads the chip's vector table).
TEST(Cart, SuperFxRomPointersFollowTheBus) {
  std::vector<uint8_t> img = make_image(0x40000, 0x7FC0, "GSU ROM MAP", 0x20, 0x14, 0x05);
  for (size_t i = 0; i < img.size(); i++)
    if (i < 0x7FC0 || i >= 0x8000) img[i] = (uint8_t)(i * 13 + (i >> 9));
  Machine m;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(load(m, img));
  testing::internal::GetCapturedStdout();
  Cart* cart = m.snes->cart;
  ASSERT_EQ(cart->type, kCartSuperFx);
  const struct {
    uint32_t addr;
    long offset;  // -1: no ROM there
  } cases[] = {
      {0x008000, 0x00000}, {0x00FFC0, 0x07FC0}, {0x038123, 0x18123}, {0x808000, 0x00000}, {0xBFFFFF, 0x3FFFF},
      {0x400000, 0x00000}, {0x412345, 0x12345}, {0xC30000, 0x30000}, {0x5F8000, 0x38000}, {0x006000, -1},
      {0x003000, -1},      {0x700000, -1},      {0x711234, -1},      {0xF00010, -1},      {0x7E0000, -1},
  };
  for (const auto& c : cases) {
    const uint8_t* p = cart_getRomPtr(cart, (uint8_t)(c.addr >> 16), (uint16_t)c.addr);
    if (c.offset < 0) {
      EXPECT_EQ(p, nullptr) << std::hex << c.addr;
      continue;
    }
    ASSERT_EQ(p, cart->rom + c.offset) << std::hex << c.addr;
    EXPECT_EQ(*p, snes_read(m.snes, c.addr)) << std::hex << c.addr;
  }
  cart->superfx->s.scmr |= 0x10;  // RON
  cart->superfx->s.sfr |= kSfxSfrGo;
  EXPECT_EQ(cart_getRomPtr(cart, 0x00, 0x8000), nullptr) << "the chip holds the ROM";
  cart->superfx->s.sfr &= (uint16_t)~kSfxSfrGo;
  EXPECT_EQ(cart_getRomPtr(cart, 0x00, 0x8000), cart->rom) << "stopped, it gives the ROM back";
}

TEST(Cart, LoRomSramWindowsMirror) {
  std::vector<uint8_t> img = make_image(0x8000, 0x7FC0, "SRAM 8K", 0x20, 0x02, 0x03);
  Machine m;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(load(m, img));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(m.snes->cart->ramSize, 8192u);
  snes_write(m.snes, 0x700000, 0xA5);
  EXPECT_EQ(snes_read(m.snes, 0x700000), 0xA5);
  EXPECT_EQ(snes_read(m.snes, 0x702000), 0xA5);
  EXPECT_EQ(snes_read(m.snes, 0xF00000), 0xA5);
  EXPECT_EQ(cart_getRomPtr(m.snes->cart, 0x70, 0x0000), nullptr);
  // A write into WRAM also reaches cart_write, which must not touch SRAM.
  snes_write(m.snes, 0x7E1234, 0x11);
  EXPECT_EQ(m.snes->cart->ram[0x1234], 0);
}

TEST(Cart, SramSizeIsCapped) {
  // A LoROM board with battery RAM gets 1 KiB << size byte, up to 512 KiB; a
  // byte that claims 4 GiB or more (beyond 32 bits) is capped the same way
  // rather than wrapping to no RAM at all.
  const struct {
    uint8_t size_byte;
    uint32_t bytes;
  } cases[] = {{0x00, 1024},       {0x01, 2048},       {0x03, 8192},       {0x07, 128 * 1024},
               {0x09, 512 * 1024}, {0x0A, 512 * 1024}, {0x0F, 512 * 1024}, {0x15, 512 * 1024},
               {0x16, 512 * 1024}, {0x1F, 512 * 1024}};
  for (const auto& c : cases) {
    std::vector<uint8_t> img = make_image(0x8000, 0x7FC0, "BIG SRAM", 0x20, 0x02, c.size_byte);
    Machine m;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load(m, img));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.snes->cart->ramSize, c.bytes) << "size byte $" << std::hex << (int)c.size_byte;
  }
}

}  // namespace
