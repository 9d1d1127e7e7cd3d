// The fixture title's ROM (colour bars, a frame counter in work RAM, a tone on
// the audio processor, the joypad read every frame) played through the
// generic frame driver: a real machine for the digests and the snapshots.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace nptest {

class Machine : public ::testing::Test {
 protected:
  romrun::Session game;
  void SetUp() override {
    const std::vector<uint8_t> rom = vtest::read_file(vtest::rom_path("program_fixture"));
    ASSERT_FALSE(rom.empty());
    std::string error;
    ASSERT_TRUE(game.open(rom, romrun::Driver::kGeneric, &error)) << error;
  }
  // Frames with pad 1 held (input-word bits 0-11), pad 2 in bits 12-23.
  void run(int frames, uint32_t input = 0) {
    for (int i = 0; i < frames; i++) game.run(input);
  }
};

}  // namespace nptest
