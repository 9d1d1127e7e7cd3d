// Sprite line merge: moves the line's sprite pixel buffer into the main or sub
// screen buffer, honouring the sprite window and the widescreen HUD rules. In
// BG modes 0-3 it copies before the layers are drawn (the layers then cover
// sprites of lower depth under their write rule); after Mode 7 it merges by
// depth.
#include <string.h>

#include "snes/ppu/ppu_render.h"

extern "C" void PpuDrawSprites(Ppu* ppu, int line, int screen, int copy) {
  if (!PpuLayerEnabled(ppu, kPpuLayerSprites, screen)) return;
  const PpuWidescreenConfig& ws = ppu->ws;
  PpuWindowSegments seg;
  if (PpuLayerWindowed(ppu, kPpuLayerSprites, screen)) {
    PpuWindows_CalcWithExtra(&seg, ppu, kPpuLayerSprites, line, ws.extraLeft, ws.extraRight);
  } else {
    seg.bounds[0] = (int16_t)-ws.extraLeft;
    seg.bounds[1] = (int16_t)(256 + ws.extraRight);
    seg.count = 1;
    seg.hidden = 0;
  }
  // HUD sprite rows reach the full margins even when the current extras are
  // narrower.
  const bool hudRows = (ws.hudMode & 0x80) && ws.hudOamLine != 0 && (line >= 224 || line < ws.hudOamLine) &&
                       (ws.hudOamShiftLength != 0 || ws.hudOamShift2Length != 0);
  if (hudRows && seg.count == 1 && seg.hidden == 0 && ws.extraSpace != 0) {
    seg.bounds[0] = (int16_t)-ws.extraSpace;
    seg.bounds[1] = (int16_t)(256 + ws.extraSpace);
  }
  if (seg.count == 0) return;

  uint16_t* dst = screen ? ppu->bgBuffers[1] : ppu->bgBuffers[0];
  const uint16_t* src = ppu->objBuffer;
  for (int i = 0; i < seg.count; i++) {
    if ((seg.hidden >> i) & 1) continue;
    int a = seg.bounds[i] + kPpuLineBufferOrigin, b = seg.bounds[i + 1] + kPpuLineBufferOrigin;
    if (a < 0) a = 0;
    if (b > kPpuLineBufferSize) b = kPpuLineBufferSize;
    if (a >= b) continue;
    if (copy) {
      memcpy(dst + a, src + a, (size_t)(b - a) * sizeof *dst);
    } else {
      for (int k = a; k < b; k++)
        if (src[k] > dst[k]) dst[k] = src[k];
    }
  }
}
