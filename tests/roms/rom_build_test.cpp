// The ROM toolchain itself: a ca65-built image has the header, map byte, reset
// vector and checksum pair that the cartridge loader looks for.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

struct RomCase {
  const char* name;
  size_t size;
  size_t header;  // file offset of $FFC0
  uint8_t map;
};

TEST(TestRoms, HeaderChecksumAndVectors) {
  const RomCase cases[] = {{"tiny", 0x8000, 0x7FC0, 0x20}, {"tiny_hirom", 0x10000, 0xFFC0, 0x21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rom = vtest::read_file(vtest::rom_path(c.name));
    ASSERT_EQ(rom.size(), c.size);
    const uint8_t* h = rom.data() + c.header;
    EXPECT_EQ(std::string((const char*)h, 18), "VANTARIS TEST TINY");
    EXPECT_EQ(h[0x15], c.map);
    uint16_t complement = h[0x1C] | h[0x1D] << 8;
    uint16_t checksum = h[0x1E] | h[0x1F] << 8;
    EXPECT_EQ((uint16_t)(complement ^ checksum), 0xFFFF);
    uint32_t sum = 0;
    for (uint8_t b : rom) sum += b;
    EXPECT_EQ((uint16_t)sum, checksum);
    uint16_t reset = h[0x3C] | h[0x3D] << 8;
    EXPECT_GE(reset, 0x8000);
    // The first instruction at the reset vector is SEI ($78); the reset vector
    // addresses bank $00, which is file offset (reset - $8000) + (HiROM ? $8000 : 0).
    size_t at = (size_t)(reset - 0x8000) + (c.header == 0xFFC0 ? 0x8000 : 0);
    ASSERT_LT(at, rom.size());
    EXPECT_EQ(rom[at], 0x78);
  }
}

}  // namespace
