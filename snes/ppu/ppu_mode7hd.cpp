// The high-resolution Mode-7 surface: each picture line owns S rows of the
// host's surface. Plain Mode-7 lines are sampled S x S times per pixel from
// the plane with the line's windows, sprites and colour math; any other line
// repeats the frame-buffer row's pixels S times.
#include <string.h>

#include "snes/ppu/ppu_render.h"

// ---------------------------------------------------------------------------
// The high-resolution Mode-7 surface.

static inline int sext13(int v) { return (int)((int16_t)(uint16_t)(v << 3)) >> 3; }
static inline int m7clip(int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }
// Plain division rounds toward zero, which would merge the positions on both sides of 0 into one
// plane pixel; here -1 / 512 gives -1.
static inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// A slot counts only with pixels, a pitch and a non-empty rectangle, whose y1 is exclusive. One
// hit makes PpuMode7HdLine repeat the whole line from the frame buffer.
static bool overlay_covers_row(const Ppu* ppu, int row) {
  for (int s = 0; s < kPpuOverlaySlots; s++) {
    const PpuOverlayCapture& c = ppu->overlayCapture[s];
    if (ppu->overlayPixels[s] && ppu->overlayPitch[s] && c.x0 < c.x1 && c.y0 < c.y1 && c.y0 <= row && row < c.y1)
      return true;
  }
  return false;
}

// Marks bit `bit` over the visible segments of an area's windows (or, with the
// window off, the columns the layer renderers give the area: a BG layer that
// is not widened keeps to the picture) in the column mask.
static void mark_columns(const Ppu* ppu, uint8_t* mask, int area, int line, bool windowed, bool inside, int bit) {
  const int left = ppu->ws.extraLeft, right = ppu->ws.extraRight;
  PpuWindowSegments s;
  if (windowed || inside) PpuWindows_CalcWithExtra(&s, ppu, area, line, left, right);
  else PpuWindows_Clear(&s, ppu, area, line);
  for (int i = 0; i < s.count; i++) {
    const bool hidden = (s.hidden >> i) & 1;
    // With inside set the hidden segments are the wanted ones, as for the colour window; otherwise
    // hidden segments are skipped, and only if the window applies.
    if (inside ? !hidden : (windowed && hidden)) continue;
    // Clamped to the visible margins, since the bounds index the column mask directly.
    int a = s.bounds[i] < -left ? -left : s.bounds[i];
    int b = s.bounds[i + 1] > 256 + right ? 256 + right : s.bounds[i + 1];
    for (int x = a; x < b; x++) mask[x + kPpuLineBufferOrigin] |= (uint8_t)(1u << bit);
  }
}

extern "C" void PpuMode7HdLine(Ppu* ppu, int line) {
  if (!ppu->mode7HdPixels || line < 1 || line > (int)ppu->mode7HdHeight) return;
  const int W = (int)ppu->mode7HdWidth, S = (int)ppu->mode7HdScale;
  const int E = ppu->ws.extraSpace;
  auto surface_row = [&](int i) {
    return (uint32_t*)((uint8_t*)ppu->mode7HdPixels + (uint64_t)(S * (line - 1) + i) * ppu->mode7HdPitch);
  };
  const uint32_t* fb = PpuFrameRow(ppu, line - 1);
  // A row whose layout differs from the surface's is cleared to black instead of being read with
  // the wrong offsets.
  if (!fb || W != 2 * E + 256 || ppu->renderPitch < 4u * (uint32_t)W) {
    for (int i = 0; i < S; i++) memset(surface_row(i), 0, (size_t)W * S * 4);
    return;
  }
  const PpuRegs& r = ppu->regs;
  // Any feature that the sampling loop below does not reproduce sends the line to plain
  // repetition, so a new effect in the normal renderers needs a condition here too. Repetition
  // reads the frame-buffer row, which must already be drawn.
  const bool subSample = S >= 2 && (r.bgmode & 7) == 7 && !(r.inidisp & 0x80) && !(r.setini & 0x49) &&
                         !(r.cgwsel & 1) && !(r.mosaic >= 16 && (r.mosaic & 1)) && !ppu->lineEnhancer &&
                         !(ppu->ws.hudMode & 0x80) && !overlay_covers_row(ppu, line - 1);
  if (!subSample) {
    uint32_t* row0 = surface_row(0);
    for (int x = 0; x < W; x++)
      for (int j = 0; j < S; j++) row0[x * S + j] = fb[x];
    for (int i = 1; i < S; i++) memcpy(surface_row(i), row0, (size_t)W * S * 4);
    return;
  }

  const int left = ppu->ws.extraLeft, right = ppu->ws.extraRight;
  const uint8_t dbg = g_snes_ppu_dbg_layer_mask;
  // Bits per column: 0 BG1 on main, 1 BG1 on sub, 2 sprites on main, 3 sprites on sub, 4 inside
  // the colour window. They hold for all S x S samples of a pixel.
  uint8_t mask[kPpuLineBufferSize];
  memset(mask, 0, sizeof mask);
  if ((r.tm & dbg) & 0x01) mark_columns(ppu, mask, 0, line, r.tmw & 0x01, false, 0);
  if ((r.tm & dbg) & 0x10) mark_columns(ppu, mask, 4, line, r.tmw & 0x10, false, 2);
  if ((r.ts & dbg) & 0x01) mark_columns(ppu, mask, 0, line, r.tsw & 0x01, false, 1);
  if ((r.ts & dbg) & 0x10) mark_columns(ppu, mask, 4, line, r.tsw & 0x10, false, 3);
  mark_columns(ppu, mask, kPpuAreaColourWindow, line, true, true, 4);

  // Positions in units of 1/(256 S) of a plane pixel, exactly.
  const int64_t A = r.m7matrix[0], B = r.m7matrix[1], C = r.m7matrix[2], D = r.m7matrix[3];
  const int64_t cx = sext13(r.m7x), cy = sext13(r.m7y);
  const int64_t h = m7clip(sext13(r.m7hofs) - (int)cx);
  const int64_t v = m7clip(sext13(r.m7vofs) - (int)cy) + ((r.m7sel & 2) ? 255 - line : line);
  // Unlike ppu_legacy_mode7_start, this keeps the low six bits of every product, so neighbouring
  // sub-rows step evenly.
  const int64_t ox = h * A + v * B + cx * 256, oy = h * C + v * D + cy * 256;
  const bool hflip = r.m7sel & 1, vflip = r.m7sel & 2;
  const int64_t unit = 256 * (int64_t)S;
  const uint16_t* vram = ppu->vram;

  const int clipMode = (r.cgwsel >> 6) & 3, mathMode = (r.cgwsel >> 4) & 3;
  const uint8_t adsub = r.cgadsub;
  const uint8_t* t = ppu->brightnessTable;
  // A sprite code where a host-drawn object lies takes the object's own
  // colour, as in the picture's composition; every other code its CGRAM entry.
  const uint16_t* extraColour = (ppu->extraObjects && ppu->extraObjectCount) ? ppu->extraObjColor : nullptr;
  auto colour_of = [&](uint16_t code, int idx) -> uint16_t {
    const unsigned layer = (code >> 8) & 15;
    if (extraColour && (layer == 4 || layer == 6) && (extraColour[idx] & 0x8000)) return extraColour[idx];
    return ppu->cgram[code & 0xFF];
  };
  for (int i = 0; i < S; i++) {
    uint32_t* out = surface_row(i);
    memset(out, 0, (size_t)W * S * 4);
    // With vertical flip the plane line falls as the screen line grows, so the sub-rows must step
    // backwards too.
    const int64_t vstep = vflip ? -i : i;
    for (int x = -left; x < 256 + right; x++) {
      const uint8_t m = mask[x + kPpuLineBufferOrigin];
      const uint16_t obj = ppu->objBuffer[x + kPpuLineBufferOrigin];
      const bool inside = (m >> 4) & 1;
      const uint8_t h8 = inside ? 255 : 0;
      // h8 is all ones or all zeros, so one table entry masks the window state and the entry four
      // further on flips it.
      const bool keep = ((h8 & kCwBitsMod[clipMode]) ^ kCwBitsMod[clipMode + 4]) & 1;
      const bool mathOk = ((h8 & kCwBitsMod[mathMode]) ^ kCwBitsMod[mathMode + 4]) & 1;
      for (int j = 0; j < S; j++) {
        // With S 4, column 10 and sample 1, k is 41, or 1020 - 41 = 979 when flipped. At A 256 and
        // a zero origin, 41 lands on plane pixel 10.
        const int64_t k = hflip ? 255 * (int64_t)S - ((int64_t)x * S + j) : (int64_t)x * S + j;
        const int64_t px = ox * S + k * A + vstep * B, py = oy * S + k * C + vstep * D;
        int64_t X = floor_div(px, unit), Y = floor_div(py, unit);
        unsigned index;
        if ((r.m7sel & 0x80) && (X < 0 || X > 1023 || Y < 0 || Y > 1023)) {
          index = (r.m7sel & 0x40) ? (vram[((Y & 7) * 8 + (X & 7)) & 0x3FFF] >> 8) : 0;
        } else {
          // Wrapping must wait until the outside test is done, or no position would ever count as
          // outside.
          X &= 1023;
          Y &= 1023;
          const unsigned tile = vram[(Y >> 3) * 128 + (X >> 3)] & 0xFF;
          index = vram[(tile * 64 + (Y & 7) * 8 + (X & 7)) & 0x3FFF] >> 8;
        }
        const uint16_t bg = index ? (uint16_t)(0x5000 | index) : (uint16_t)kPpuBackdropCode;
        uint16_t mainCode = (m & 1) ? bg : (uint16_t)kPpuBackdropCode;
        // Codes compare as numbers with priority in the top nibble: sprites of priority 1 and up
        // (6, 10, 14) beat the BG's 5, those of priority 0 (2) do not.
        if ((m & 4) && obj > mainCode) mainCode = obj;
        uint16_t subCode = (m & 2) ? bg : (uint16_t)kPpuBackdropCode;
        if ((m & 8) && obj > subCode) subCode = obj;

        const unsigned layer = (mainCode >> 8) & 15;
        const int idx = x + kPpuLineBufferOrigin;
        const uint16_t colour = colour_of(mainCode, idx);
        const unsigned cm = keep ? 31 : 0;
        unsigned cr = colour & cm, cg = (colour >> 5) & cm, cb = (colour >> 10) & cm;
        if (mathOk && (adsub & 0x3F) && layer <= 5 && ((adsub >> layer) & 1)) {
          uint16_t operand = r.fixedColor;
          bool halve = adsub & 0x40;
          if (r.cgwsel & 2) {
            // A zero low byte means the sub screen shows nothing here, so the fixed colour stays
            // the operand and the halving is dropped.
            if ((subCode & 0xFF) == 0)
              halve = false;
            else
              operand = colour_of(subCode, idx);
          }
          const unsigned orr = operand & 31, og = (operand >> 5) & 31, ob = (operand >> 10) & 31;
          if (adsub & 0x80) {
            // The components are unsigned, so the subtraction stops at 0 itself instead of
            // wrapping.
            cr = cr > orr ? cr - orr : 0;
            cg = cg > og ? cg - og : 0;
            cb = cb > ob ? cb - ob : 0;
          } else {
            cr += orr;
            cg += og;
            cb += ob;
          }
          if (halve) {
            cr >>= 1;
            cg >>= 1;
            cb >>= 1;
          }
          // Clamped after halving, and needed before the brightness lookup, which is indexed by
          // 5-bit components.
          if (cr > 31) cr = 31;
          if (cg > 31) cg = 31;
          if (cb > 31) cb = 31;
        }
        out[(x + E) * S + j] = ((uint32_t)t[cr] << 16) | ((uint32_t)t[cg] << 8) | t[cb];
      }
    }
  }
}

