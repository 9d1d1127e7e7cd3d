// Small register/VRAM fixtures for the line renderer tests: a Ppu with a bound
// 800-pixel-pitch frame buffer and helpers that lay down solid tiles,
// tilemaps and sprites.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "snes/ppu/ppu.h"
#include "snes/ppu/ppu_render.h"

namespace rtest {

constexpr uint32_t kSentinel = 0xDEADBEEF;
constexpr int kPitchPixels = 800;

// Colours as the frame buffer holds them at brightness 15.
constexpr uint32_t rgb(int r5, int g5, int b5) {
  auto x = [](int c) { return (uint32_t)(((c * 8 + c / 4) * 15 * 4370) >> 16); };
  return (x(r5) << 16) | (x(g5) << 8) | x(b5);
}
constexpr uint16_t bgr(int r5, int g5, int b5) { return (uint16_t)(r5 | (g5 << 5) | (b5 << 10)); }

struct RenderTest : ::testing::Test {
  Ppu* ppu = nullptr;
  std::vector<uint32_t> fb;

  void SetUp() override {
    ppu = ppu_init();
    ASSERT_NE(ppu, nullptr);
    g_snes_ppu_dbg_layer_mask = 255;
    Bind(0);
    ppu->regs.inidisp = 0x0F;
  }
  void TearDown() override {
    g_snes_ppu_dbg_layer_mask = 255;
    ppu_free(ppu);
  }

  // Margins of e columns on each side (current extras e as well) and a fresh
  // frame buffer full of the sentinel.
  void Bind(int e, uint32_t flags = kPpuRenderLineRenderer) {
    PpuSetExtraSpace(ppu, e);
    fb.assign((size_t)kPpuPictureRows * kPitchPixels, kSentinel);
    ASSERT_TRUE(PpuBeginDrawing(ppu, fb.data(), fb.size() * 4, kPitchPixels * 4, flags));
  }
  uint32_t Px(int row, int index) const { return fb[(size_t)row * kPitchPixels + index]; }
  // Screen column x of the row (index x + E).
  uint32_t At(int line, int x) const { return Px(line - 1, x + ppu->ws.extraSpace); }

  // A solid tile: every pixel has `colour`.
  void SolidTile(uint32_t chr_word, int tile, int bpp, int colour) {
    for (int r = 0; r < 8; r++)
      for (int k = 0; k < bpp; k += 2) {
        uint16_t lo = (colour >> k) & 1 ? 0xFF : 0, hi = (colour >> (k + 1)) & 1 ? 0xFF : 0;
        ppu->vram[(chr_word + (uint32_t)tile * 4 * bpp + r + 8 * (k / 2)) & 0x7FFF] = (uint16_t)(lo | (hi << 8));
      }
  }
  // A tile whose column c (0-7) has colour cols[c] in every row.
  void ColumnTile(uint32_t chr_word, int tile, int bpp, const int cols[8]) {
    for (int r = 0; r < 8; r++)
      for (int k = 0; k < bpp; k += 2) {
        uint16_t lo = 0, hi = 0;
        for (int c = 0; c < 8; c++) {
          if ((cols[c] >> k) & 1) lo |= (uint16_t)(0x80 >> c);
          if ((cols[c] >> (k + 1)) & 1) hi |= (uint16_t)(0x80 >> c);
        }
        ppu->vram[(chr_word + (uint32_t)tile * 4 * bpp + r + 8 * (k / 2)) & 0x7FFF] = (uint16_t)(lo | (hi << 8));
      }
  }
  // Fills a 32 x 32 tilemap screen at word `base` with one entry.
  void FillMap(uint32_t base, uint16_t entry) {
    for (int i = 0; i < 1024; i++) ppu->vram[(base + i) & 0x7FFF] = entry;
  }
  // Sprite n at (x 9 bits, y) with tile and attribute byte (vhoopppN), large or small.
  void Sprite(int n, int x, int y, int tile, int attr, bool large = false) {
    ppu->oam[2 * n] = (uint16_t)((x & 0xFF) | ((y & 0xFF) << 8));
    ppu->oam[2 * n + 1] = (uint16_t)((tile & 0xFF) | ((attr & 0xFF) << 8));
    uint8_t& h = ppu->highOam[n >> 2];
    const int s = 2 * (n & 3);
    h = (uint8_t)((h & ~(3 << s)) | (((x >> 8) & 1) << s) | ((large ? 1 : 0) << (s + 1)));
  }
  // Moves every sprite off the lines (Y = 240).
  void HideSprites() {
    for (int n = 0; n < 128; n++) Sprite(n, 0, 240, 0, 0);
  }
  void Frame(int last = 224) {
    for (int l = 0; l <= last; l++) ppu_runLine(ppu, l);
  }
};

}  // namespace rtest
