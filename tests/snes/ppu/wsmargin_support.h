// A picture processor with a bound frame buffer for the widescreen margin,
// tile-shadow and legacy renderer tests.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "snes/ppu/ppu.h"
#include "snes/ppu/ppu_render.h"

namespace wsm {

struct PpuRig {
  Ppu* ppu = nullptr;
  std::vector<uint32_t> frame;
  int width = 256;

  PpuRig() { ppu = ppu_init(); }
  ~PpuRig() { ppu_free(ppu); }
  PpuRig(const PpuRig&) = delete;
  PpuRig& operator=(const PpuRig&) = delete;

  // Binds a frame buffer for the current extra space.
  void bind(uint32_t flags = kPpuRenderLineRenderer) {
    width = 256 + 2 * ppu->ws.extraSpace;
    frame.assign((size_t)width * kPpuPictureRows, 0xDEADBEEFu);
    ASSERT_TRUE(PpuBeginDrawing(ppu, frame.data(), frame.size() * 4, (uint32_t)width * 4, flags));
  }
  void frame_lines(int first = 1, int last = kPpuPictureRows) {
    ppu_runLine(ppu, 0);
    for (int line = first; line <= last; line++) ppu_runLine(ppu, line);
  }
  // Pixel at screen column x of picture line `line` (1-224).
  uint32_t pixel(int line, int x) const {
    return frame[(size_t)(line - 1) * width + (size_t)(x + ppu->ws.extraSpace)];
  }
  void write_reg(uint8_t reg, uint8_t v) { ppu_write(ppu, reg, v); }
  void write_word_reg(uint8_t reg, uint16_t v) {
    ppu_write(ppu, reg, (uint8_t)(v & 0xFF));
    ppu_write(ppu, reg, (uint8_t)(v >> 8));
  }
};

// 8-bit expansion of a 5-bit channel at full brightness.
inline uint32_t expand5(unsigned c) { return (c << 3) | (c >> 2); }
inline uint32_t rgb_of(uint16_t bgr) {
  return (expand5(bgr & 31) << 16) | (expand5((bgr >> 5) & 31) << 8) | expand5((bgr >> 10) & 31);
}

}  // namespace wsm
