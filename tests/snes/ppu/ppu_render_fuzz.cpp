// Renders lines from arbitrary register files, widescreen settings and
// memories. Every write must land inside the exactly sized frame buffer and
// surfaces (the sanitizers check), whatever the state.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "snes/ppu/ppu.h"

namespace {

// Turns one input into a complete picture state and draws lines from it. The reader hands out
// bytes in a fixed order for registers, settings, hints and flags, and yields zeros once the input
// is used up; what remains fills the memories. Buffers are then bound, lines drawn and the
// bindings dropped again.
struct Reader {
  const uint8_t* data;
  size_t size, pos;
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  int word() { return byte() | (byte() << 8); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One Ppu serves all inputs, so each run starts with a reset.
  static Ppu* ppu = ppu_init();
  if (!ppu) __builtin_trap();
  ppu_reset(ppu);
  Reader in{data, size, 0};
  uint8_t* regs = (uint8_t*)&ppu->regs;
  for (size_t i = 0; i < sizeof ppu->regs; i++) regs[i] = in.byte();
  // e is 0 to 272, so a row is 256 to 800 pixels wide.
  const int e = in.word() % 273;
  PpuSetExtraSpace(ppu, e);
  PpuSetExtraSideSpace(ppu, in.word() % 300, in.word() % 300, in.byte());
  PpuSetWidescreenHudAlwaysVisible(ppu, in.byte());
  PpuSetWidescreenHudSplit(ppu, in.byte(), in.byte(), in.byte());
  PpuSetWsHudOamShiftRange(ppu, in.byte(), in.byte());
  PpuSetWsHudOamShiftRange2(ppu, in.byte(), in.byte());
  PpuSetWidescreenBg3Widen(ppu, in.byte());
  PpuSetWidescreenWindowExpansion(ppu, in.byte(), in.byte());
  PpuSetWidescreenLayerMask(ppu, in.byte());
  PpuSetWidescreenLayerStretchBand(ppu, in.byte() & 3, in.byte(), in.byte());
  PpuSetWidescreenLayerAnchorBand(ppu, in.byte() & 3, in.byte(), in.byte(), in.byte(), in.byte());
  uint8_t hints[16];
  for (auto& h : hints) h = in.byte();
  PpuWsSetOamLeftHints(ppu, (hints[0] & 1) ? hints : nullptr);
  PpuWsSetOamRightHints(ppu, (hints[1] & 1) ? hints : nullptr);
  PpuSetMode2LayerCapture(ppu, in.byte() % 3);
  const uint32_t flags = in.byte() & (kPpuRenderLineRenderer | kPpuRenderNoSpriteLimits);
  // The rest of the input, repeated, fills CGRAM, OAM and VRAM.
  const size_t rest = size > in.pos ? size - in.pos : 0;
  // The write starts at cgram and runs on through the memories behind it, which must therefore be
  // contiguous. With no input left they become zero, which also avoids a modulo by zero.
  uint8_t* mem = (uint8_t*)ppu->cgram;
  for (size_t i = 0; i < (size_t)kPpuMemoryBlockSize; i++) mem[i] = rest ? data[in.pos + i % rest] : 0;

  const uint32_t row = 256 + 2 * (uint32_t)e;
  std::vector<uint32_t> fb((size_t)row * 224);
  if (!PpuBeginDrawing(ppu, fb.data(), fb.size() * 4, row * 4, flags)) __builtin_trap();
  std::vector<uint32_t> overlay(256 * 240);
  // The register bytes double as surface parameters; the remainder keeps the layer index within 0
  // to 4.
  PpuBindOverlaySurface(ppu, regs[0] % 5, overlay.data(), overlay.size() * 4, 1024);
  PpuSetOverlayCapture(ppu, regs[0] % 5, (int8_t)regs[1] * 4, regs[2], regs[3] * 2 + 1, regs[5] + 1, regs[6] & 1);
  std::vector<uint32_t> hd((size_t)row * 2 * 224 * 2);
  PpuBindMode7HdSurface(ppu, hd.data(), hd.size() * 4, (uint64_t)row * 2 * 4, row, 224, 2);
  // Line 0, then two dozen picture lines spread over the frame.
  ppu_runLine(ppu, 0);
  for (int k = 0, line = 1 + regs[8] % 8; k < 24 && line <= 224; k++, line += 1 + (regs[7] & 15)) ppu_runLine(ppu, line);
  // The Ppu outlives this call but the vectors do not, so their pointers must be unbound before
  // returning.
  PpuClearOverlayBindings(ppu);
  PpuBindMode7HdSurface(ppu, nullptr, 0, 0, 0, 0, 0);
  PpuBeginDrawing(ppu, nullptr, 0, 0, 0);
  return 0;
}
