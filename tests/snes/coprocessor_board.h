// Coprocessor boards assembled with ca65, run through the frame drivers: the
// board session, and saving and loading the whole machine stream.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "snes/cpu.h"
#include "snes/saveload.h"
#include "snes/snes.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace coprocessor_board {

// Stream offset of the cartridge's part, and the size of a plain LoROM machine
// without battery RAM.
constexpr size_t kCartPartOffset = 24 + 65576 + 33664 + 15 + 222 + 66664;
constexpr size_t kPlainStreamSize = 297403;

struct BoardRun {
  romrun::Session session;
  // firmware_free: no firmware images (the DSP-1 board runs its firmware-free
  // mode), and the chips' notes about them kept off the test's output.
  BoardRun(const char* rom, romrun::Driver driver, bool firmware_free = false) {
    if (firmware_free) {
      unsetenv("CORVANE_DSP1_ROM");
      unsetenv("CORVANE_CX4_ROM");
      testing::internal::CaptureStderr();
    }
    std::string error;
    EXPECT_TRUE(session.open(vtest::read_file(vtest::rom_path(rom)), driver, &error)) << error;
    if (firmware_free) testing::internal::GetCapturedStderr();
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) session.frame(0);
  }
  uint8_t ram(uint32_t a) const { return session.wram()[a]; }
  uint16_t ram16(uint32_t a) const { return (uint16_t)(ram(a) | ram(a + 1) << 8); }
};

inline std::vector<uint8_t> save_machine() {
  snes_saveload_set_version(0);
  const uint8_t e = g_snes->cpu->e;
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  snes_saveload(g_snes, &count.sli);
  std::vector<uint8_t> out(count.position);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  g_snes->cpu->e = e;
  snes_saveload(g_snes, &m.sli);
  g_snes->cpu->e = e;
  EXPECT_FALSE(m.failed);
  return out;
}

inline bool load_machine(const std::vector<uint8_t>& data) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, const_cast<uint8_t*>(data.data()), data.size(), false);
  snes_saveload(g_snes, &m.sli);
  return !m.failed;
}

// One board's machine stream: chip_size bytes of chip block at chip_offset, the
// whole stream stream_size bytes.
struct StreamCase {
  const char* rom;
  size_t chip_offset;
  size_t chip_size;
  size_t stream_size;
};

// Save, load, save gives the same bytes; then crafted chip blocks (random
// bytes from seed, passed through tweak(crafted, round)) load, are brought into
// range and run, and save and load again unchanged. quiet keeps the chips'
// notes about the crafted blocks off the test's output.
template <typename Tweak>
void check_machine_stream(const StreamCase& b, uint32_t seed, bool firmware_free, bool quiet, Tweak tweak) {
  for (romrun::Driver d : {romrun::Driver::kGeneric, romrun::Driver::kBeam}) {
    BoardRun r(b.rom, d, firmware_free);
    r.frames(3);
    const std::vector<uint8_t> first = save_machine();
    ASSERT_EQ(first.size(), b.stream_size) << b.rom;
    ASSERT_TRUE(load_machine(first)) << b.rom;
    EXPECT_EQ(save_machine(), first) << b.rom;
    r.frames(2);
    std::mt19937 rng(seed);
    if (quiet) testing::internal::CaptureStderr();
    for (int round = 0; round < 6; round++) {
      std::vector<uint8_t> crafted = first;
      for (size_t i = 0; i < b.chip_size; i++) crafted[b.chip_offset + i] = (uint8_t)rng();
      tweak(crafted, round);
      ASSERT_TRUE(load_machine(crafted)) << b.rom;
      r.frames(1);
      const std::vector<uint8_t> again = save_machine();
      ASSERT_TRUE(load_machine(again));
      EXPECT_EQ(save_machine(), again) << b.rom << " round " << round;
    }
    if (quiet) testing::internal::GetCapturedStderr();
  }
}

}  // namespace coprocessor_board
