// The legacy per-pixel renderer. Every column walks the effective mode's
// priority list front to back and fetches each candidate layer's pixel
// straight from VRAM; the first entry that shows something decides.
#include "snes/ppu/ppu_legacy.h"

#include "snes/ppu/ppu_render.h"

namespace {

// Draws one picture line straight from the registers, VRAM and the sprite buffer.
// ppu_draw_whole_line_legacy resolves each column on the main screen and, where colour math takes
// the sub screen as operand, a second time there. ppu_resolve_pixel walks the tables below and
// takes sprites from objBuffer and BG pixels from background_pixel, which applies anchors, mosaic,
// scroll and tile lookup in that order. The Mode-7 start values are the one piece of state
// computed ahead: they must be set for the line before any Mode-7 column is resolved.
enum { kObj = 4 };

// Effective modes 0-9: 8 = mode 1 with the BG3 priority bit, 9 = Mode-7 EXTBG.
// Front to back: layer (0-3 BG1-BG4, 4 sprites) and priority (tile priority
// for BGs, 0-3 for sprites).
const uint8_t layers_per_mode[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3}, {4, 0, 1, 4, 0, 1, 4, 2, 4, 2}, {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 1, 4, 0, 4, 1},             {4, 0, 4, 1, 4, 0, 4, 1},       {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 4, 0, 4},                   {4, 4, 4, 0, 4},                {2, 4, 0, 1, 4, 0, 1, 4, 4, 2},
    {4, 4, 1, 4, 0, 4, 1},
};
// Parallel to layers_per_mode: entry i here qualifies entry i there, so edit both together. Short
// rows are zero-filled, and a zero pair would read as BG1 at priority 0, so layer_count_per_mode
// must end the walk before the padding.
const uint8_t priorities_per_mode[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0}, {3, 1, 1, 2, 0, 0, 1, 1, 0, 0}, {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 1, 0, 0, 0},             {3, 1, 2, 1, 1, 0, 0, 0},       {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 0, 0},                   {3, 2, 1, 0, 0},                {1, 3, 1, 1, 2, 0, 0, 1, 0, 0},
    {3, 2, 1, 1, 0, 0, 0},
};
const uint8_t layer_count_per_mode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};
// Indexed by effective mode and BG. A 0 marks a BG that the mode's priority list never names. The
// 7 for BG2 in EXTBG also keeps it out of the direct-colour path, which tests for 8.
const uint8_t bit_depths_per_mode[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0}, {8, 2, 0, 0},
                                            {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}, {4, 4, 2, 0}, {8, 7, 0, 0}};

// Bit 3 of BGMODE counts only with mode 1: 0x09 gives 8, but 0x0A gives plain 2. The result
// indexes the tables above.
inline int effective_mode(const PpuRegs& r) {
  if ((r.bgmode & 7) == 7 && (r.setini & 0x40)) return 9;
  if ((r.bgmode & 0x0F) == 9) return 8;
  return r.bgmode & 7;
}

// Moves bit 12 onto the 16-bit sign and shifts back, so 0x1FFF becomes -1.
inline int sext13(int v) { return (int)((int16_t)(uint16_t)(v << 3)) >> 3; }
// Keeps ten bits plus the sign taken from bit 13: 1030 becomes 6 and -1030 becomes -6.
inline int m7clip(int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }

// Window value of an area (0-3 BG, 4 sprites, 5 colour) at column x; columns
// outside 0-255 are never inside a window.
bool window_inside(const PpuRegs& r, int area, int x) {
  // Each area owns four bits: invert and enable for window 1, then the same for window 2. Area 5
  // thus reads the high nibble of wobjsel.
  const uint32_t selAll = (uint32_t)r.w12sel | ((uint32_t)r.w34sel << 8) | ((uint32_t)r.wobjsel << 16);
  const unsigned sel = (selAll >> (4 * area)) & 0xF;
  const unsigned logic = (((unsigned)r.wbglog | ((unsigned)r.wobjlog << 8)) >> (2 * area)) & 3;
  const bool en1 = sel & 2, en2 = sel & 8;
  if (!en1 && !en2) return false;
  // Both bounds are inclusive, and a left bound above the right one gives an empty window, which
  // inversion turns into a full one.
  bool w1 = r.wh[0] <= x && x <= r.wh[1];
  bool w2 = r.wh[2] <= x && x <= r.wh[3];
  if (sel & 1) w1 = !w1;
  if (sel & 4) w2 = !w2;
  if (en1 && !en2) return w1;
  if (en2 && !en1) return w2;
  switch (logic) {
    case 0: return w1 || w2;
    case 1: return w1 && w2;
    case 2: return w1 != w2;
    default: return w1 == w2;
  }
}

inline int mosaic_size(const PpuRegs& r) { return (r.mosaic >> 4) + 1; }

inline int mosaic_line(const Ppu* ppu, int line) {
  const int s = mosaic_size(ppu->regs);
  const int d = line - ppu->mosaicStart;
  return line - (((d % s) + s) % s);
}

// Tilemap entry of a layer at background pixel (X, y).
inline uint16_t tilemap_entry(const Ppu* ppu, int layer, int X, int y, bool wide16, bool tall16) {
  const uint8_t sc = ppu->regs.bgsc[layer];
  const int ws = wide16 ? 4 : 3, hs = tall16 ? 4 : 3;
  uint32_t a = ((uint32_t)(sc & 0xFC) << 8) + (uint32_t)((((y & 1023) >> hs) & 31) * 32) +
               (uint32_t)(((X & 1023) >> ws) & 31);
  // Each 32x32 screen takes 1024 words. The lower screens follow the right-hand one if it exists,
  // so in a 64x64 map the bottom right screen lies 3072 words in.
  if ((sc & 1) && (X & (wide16 ? 512 : 256))) a += 1024;
  if ((sc & 2) && (y & (tall16 ? 512 : 256))) a += (sc & 1) ? 2048 : 1024;
  return ppu->vram[a & 0x7FFF];
}

// Offset-per-tile (modes 2, 4, 6): may replace X and the vertical scroll.
void offset_per_tile(const Ppu* ppu, int mode, int layer, int* X, int* vofs) {
  const PpuRegs& r = ppu->regs;
  const int hofs = r.hofs[layer];
  // J is the tile column on screen, 16 doubled pixels wide in mode 6. Column 0 keeps its normal
  // scroll, and column 1 uses the first BG3 entry, hence the - 8 below.
  const int J = mode == 6 ? (*X - ((2 * hofs) & 0xFFF0)) >> 4 : (*X - (hofs & ~7)) >> 3;
  if (J <= 0) return;
  const bool big3 = r.bgmode & 0x40;
  const int O = r.hofs[2] + 8 * J - 8;
  const uint16_t enable = (uint16_t)(0x2000u << layer);
  const uint16_t e1 = tilemap_entry(ppu, 2, O, r.vofs[2], big3, big3);
  auto apply_h = [&](uint16_t e) {
    // Only the coarse scroll is replaced; the fine position within the tile stays.
    if (mode == 6) *X = 2 * (e & 0x3F8) + 16 * J + (*X & 15);
    else *X = (e & 0x3F8) + 8 * J + (*X & 7);
  };
  // Mode 4 has one entry per column, whose bit 15 picks vertical or horizontal. The other modes
  // read a second entry 8 lines further down for the vertical scroll.
  if (mode == 4) {
    if (!(e1 & enable)) return;
    if (e1 & 0x8000) *vofs = e1;
    else apply_h(e1);
    return;
  }
  const uint16_t e2 = tilemap_entry(ppu, 2, O, r.vofs[2] + 8, big3, big3);
  if (e1 & enable) apply_h(e1);
  // The flag bits may stay in the value, because the fetch uses only the low ten bits of y.
  if (e2 & enable) *vofs = e2;
}

// Mode-7 pixel (8 bits) at screen column x, from the line's start values.
unsigned mode7_pixel(const Ppu* ppu, int x) {
  const PpuRegs& r = ppu->regs;
  const int xx = (r.m7sel & 1) ? 255 - x : x;
  // The sum is unsigned so that overflow wraps; the signed shift then rounds down, so a position
  // just left of 0 gives -1.
  const int32_t X = (int32_t)((uint32_t)((int32_t)r.m7matrix[0] * xx) + (uint32_t)ppu->mode7StartX) >> 8;
  const int32_t Y = (int32_t)((uint32_t)((int32_t)r.m7matrix[2] * xx) + (uint32_t)ppu->mode7StartY) >> 8;
  if ((r.m7sel & 0x80) && ((uint32_t)X > 1023 || (uint32_t)Y > 1023)) {
    if (!(r.m7sel & 0x40)) return 0;
    return ppu->vram[((Y & 7) * 8 + (X & 7)) & 0x7FFF] >> 8;
  }
  // Map and pixels share the same words: tile numbers in the low bytes, pixels in the high bytes.
  // X 20, Y 9 reads map word 130, then pixel 12 of that tile.
  const unsigned tile = ppu->vram[((X >> 3) & 127) | ((Y & 0x3F8) << 4)] & 0xFF;
  return ppu->vram[(tile * 64 + (Y & 7) * 8 + (X & 7)) & 0x7FFF] >> 8;
}

struct BgPixel {
  bool shown;
  unsigned index;    // colour index (pixel + palette offset)
  unsigned palette;  // tile palette, for direct colour
};

BgPixel background_pixel(const Ppu* ppu, int layer, int priority, int x, int line, int screen, int mode) {
  BgPixel out{false, 0, 0};
  const PpuRegs& r = ppu->regs;
  const int bpp = bit_depths_per_mode[mode][layer];
  const PpuWidescreenConfig& ws = ppu->ws;
  const int bgmode = r.bgmode & 7;

  // Anchor bands move the layer's outer columns into the margins.
  if (bgmode != 7 && (ws.extraLeft || ws.extraRight) && !PpuLayerWindowed(ppu, layer, screen)) {
    const PpuWsBands& b = ws.bands;
    int slot = -1;
    for (int s = 0; s < kPpuAnchorSlots && slot < 0; s++)
      if (PpuBandCovers(b.anchorTop[s][layer], b.anchorBottom[s][layer], line)) slot = s;
    if (slot >= 0) {
      const int G = b.anchorLo[slot][layer], J = b.anchorHi[slot][layer];
      const int L = ws.extraLeft, R = ws.extraRight;
      if (G != 0 && G < J) {
        // With G 64, J 192 and margins of 40, columns -40 to 23 show 0 to 63, 24 to 63 stay empty,
        // 64 to 191 are unmoved, 192 to 231 stay empty, and 232 shows 192.
        if (x < G - L) x += L;
        else if (x < G) return out;
        else if (x < J) {
        } else if (x < J + R) return out;
        else x -= R;
      }
    }
  }

  const bool mosaic = ((r.mosaic >> layer) & 1) && (r.mosaic >> 4) != 0;
  int y = line;
  if (mosaic) {
    const int s = mosaic_size(r);
    x -= x % s;
    y = mosaic_line(ppu, line);
  }

  if (bgmode == 7) {
    const unsigned p = mode7_pixel(ppu, x);
    // EXTBG's BG2 reuses BG1's byte with bit 7 as priority: 0x85 is colour 5 at priority 1.
    if (layer == 1) {
      if (((p >> 7) & 1) != (unsigned)priority) return out;
      if (!(p & 0x7F)) return out;
      out.shown = true;
      out.index = p & 0x7F;
      return out;
    }
    if (!p) return out;
    out.shown = true;
    out.index = p;
    return out;
  }

  int X = x + r.hofs[layer];
  const bool hires = bgmode == 5 || bgmode == 6;
  if (hires) {
    // The main screen takes the odd half-pixels and the sub screen the even ones; mosaic gives
    // both the even one.
    X = (screen == 0 && !mosaic) ? 2 * X + 1 : 2 * X;
    if (r.setini & 1) y = (ppu->interlaceField == 0 && !mosaic) ? 2 * y + 1 : 2 * y;
  }
  int vofs = r.vofs[layer];
  if (bgmode == 2 || bgmode == 4 || bgmode == 6) offset_per_tile(ppu, bgmode, layer, &X, &vofs);
  y += vofs;
  const bool tall16 = (r.bgmode >> (4 + layer)) & 1;
  const bool wide16 = tall16 || hires;
  const uint16_t entry = tilemap_entry(ppu, layer, X, y, wide16, tall16);
  if (((entry >> 13) & 1) != (unsigned)priority) return out;
  const bool hflip = entry & 0x4000, vflip = entry & 0x8000;
  unsigned tile = entry & 0x3FF;
  // A flip swaps the halves of a 16-pixel tile as well as the pixels within each half, so the test
  // compares the half with the flip bit.
  if (wide16 && (((X >> 3) & 1) != (hflip ? 1 : 0))) tile += 1;
  if (tall16 && (((y >> 3) & 1) != (vflip ? 1 : 0))) tile += 16;
  tile &= 0x3FF;  // the tile number wraps within its ten bits
  int row = y & 7;
  if (vflip) row = 7 - row;
  const int bit = hflip ? (X & 7) : 7 - (X & 7);
  const uint32_t cb = ((((uint32_t)r.bg12nba | ((uint32_t)r.bg34nba << 8)) >> (4 * layer)) & 0xF) << 12;
  const uint32_t addr = cb + tile * 4 * (uint32_t)bpp + (uint32_t)row;
  unsigned pixel = 0;
  // Each word holds two bit planes, one per byte, and the next pair lies 8 words on.
  for (int plane = 0; plane < bpp; plane += 2) {
    const uint16_t w = ppu->vram[(addr + 4 * (uint32_t)plane) & 0x7FFF];
    pixel |= ((unsigned)(w >> bit) & 1) << plane;
    pixel |= ((unsigned)(w >> (8 + bit)) & 1) << (plane + 1);
  }
  if (!pixel) return out;
  const unsigned palette = (entry >> 10) & 7;
  const unsigned mult = bpp == 2 ? 4 : (bpp == 4 ? 16 : 256);
  out.shown = true;
  out.palette = palette;
  // Mode 0 gives each BG its own 32 colours: BG3, palette 1, pixel 3 is 3 + 4 * 17 = 71. In 8-bit
  // layers the palette part is masked off at the CGRAM lookup.
  out.index = pixel + mult * (palette + (mode == 0 ? 8u * (unsigned)layer : 0u));
  return out;
}

}  // namespace

extern "C" {

void ppu_legacy_mode7_start(Ppu* ppu, int line) {
  const PpuRegs& r = ppu->regs;
  int y = line;
  if ((r.mosaic & 1) && (r.mosaic >> 4) != 0) y = mosaic_line(ppu, line);
  const int yy = (r.m7sel & 2) ? (~y & 0xFF) : y;
  const int cx = sext13(r.m7x), cy = sext13(r.m7y);
  const int h7 = sext13(r.m7hofs), v7 = sext13(r.m7vofs);
  const int hc = m7clip(h7 - cx), vc = m7clip(v7 - cy);
  const int a = r.m7matrix[0], b = r.m7matrix[1], c = r.m7matrix[2], d = r.m7matrix[3];
  // Each product loses its low six bits before the sum; masking the total instead would shift the
  // picture slightly.
  ppu->mode7StartX = ((hc * a) & ~63) + cx * 256 + ((vc * b) & ~63) + ((b * yy) & ~63);
  ppu->mode7StartY = ((yy * d) & ~63) + cy * 256 + ((hc * c) & ~63) + ((vc * d) & ~63);
}

int ppu_resolve_pixel(Ppu* ppu, int x, int line, int screen, int* out_r, int* out_g, int* out_b) {
  const PpuRegs& r = ppu->regs;
  const int mode = effective_mode(r);
  const uint8_t enables = (uint8_t)((screen ? r.ts : r.tm) & g_snes_ppu_dbg_layer_mask);
  const uint8_t windows = screen ? r.tsw : r.tmw;
  uint16_t colour = ppu->cgram[0];
  int code = 5;
  for (int i = 0; i < layer_count_per_mode[mode]; i++) {
    const int u = layers_per_mode[mode][i];
    const int priority = priorities_per_mode[mode][i];
    if (!((enables >> u) & 1)) continue;
    if (((windows >> u) & 1) && window_inside(r, u, x)) continue;
    if (u == kObj) {
      if (x < -kPpuLineBufferOrigin || x >= kPpuLineBufferSize - kPpuLineBufferOrigin) continue;
      const int idx = x + kPpuLineBufferOrigin;
      const uint16_t p = ppu->objBuffer[idx];
      // The sprite buffer's top nibble is 2, 6, 10 or 14 for priorities 0 to 3. It holds one pixel
      // per column, so at most one sprite entry of the list can match.
      if ((p >> 12) != 4u * (unsigned)priority + 2) continue;
      const unsigned ci = p & 0xFF;
      colour = ppu->cgram[ci];
      const unsigned lc = (p >> 8) & 15;
      if ((lc == 4 || lc == 6) && ppu->extraObjects && ppu->extraObjectCount &&
          (ppu->extraObjColor[idx] & 0x8000))
        colour = ppu->extraObjColor[idx];
      // Code 6 exempts these sprites from colour math, since the line drawer only accepts codes up
      // to 5.
      code = ci < 192 ? 6 : 4;
      break;
    }
    const BgPixel px = background_pixel(ppu, u, priority, x, line, screen, mode);
    if (!px.shown) continue;
    if (bit_depths_per_mode[mode][u] == 8 && (r.cgwsel & 1)) {
      const unsigned v = (px.index & 0xFF) + 256 * px.palette;
      const unsigned ix = px.index & 0xFF;
      const unsigned rr = ((ix & 7) << 2) | (((v >> 8) & 1) << 1);
      const unsigned gg = (((ix >> 3) & 7) << 2) | (((v >> 9) & 1) << 1);
      const unsigned bb = (((ix >> 6) & 3) << 3) | (((v >> 10) & 1) << 2);
      colour = (uint16_t)(rr | (gg << 5) | (bb << 10));
    } else {
      colour = ppu->cgram[px.index & 0xFF];
    }
    code = u;
    break;
  }
  if (out_r) *out_r = colour & 31;
  if (out_g) *out_g = (colour >> 5) & 31;
  if (out_b) *out_b = (colour >> 10) & 31;
  return code;
}

void ppu_draw_whole_line_legacy(Ppu* ppu, int line) {
  if (!ppu || line < 1 || line > kPpuPictureRows) return;
  uint32_t* row = PpuFrameRow(ppu, line - 1);
  if (!row) return;
  const PpuRegs& r = ppu->regs;
  const int E = ppu->ws.extraSpace;
  const int left = ppu->ws.extraLeft, right = ppu->ws.extraRight;
  if ((r.bgmode & 7) == 7) ppu_legacy_mode7_start(ppu, line);
  const bool forcedBlank = r.inidisp & 0x80;
  const unsigned brightness = r.inidisp & 0x0F;
  const int clipMode = (r.cgwsel >> 6) & 3, mathMode = (r.cgwsel >> 4) & 3;
  const bool useSub = r.cgwsel & 2;
  const bool subtract = r.cgadsub & 0x80, half = r.cgadsub & 0x40;
  const uint16_t fixed = r.fixedColor;
  for (int x = -left; x < 256 + right; x++) {
    uint32_t* out = row + E + x;
    if (forcedBlank) {
      *out = 0;
      continue;
    }
    int cr, cg, cb;
    const int c = ppu_resolve_pixel(ppu, x, line, 0, &cr, &cg, &cb);
    const bool w = window_inside(r, 5, x);
    // Clipping comes before the math, so a clipped column can still show the added operand.
    if (clipMode == 3 || (clipMode == 1 && !w) || (clipMode == 2 && w)) cr = cg = cb = 0;
    const bool mathAllowed = mathMode == 0 || (mathMode == 1 && w) || (mathMode == 2 && !w);
    if (c <= 5 && ((r.cgadsub >> c) & 1) && mathAllowed) {
      int ar = fixed & 31, ag = (fixed >> 5) & 31, ab = (fixed >> 10) & 31;
      bool subUsed = false;
      if (useSub) {
        int sr, sg, sb;
        const int sc = ppu_resolve_pixel(ppu, x, line, 1, &sr, &sg, &sb);
        if (sc != 5) {
          ar = sr;
          ag = sg;
          ab = sb;
          subUsed = true;
        }
      }
      if (subtract) {
        cr -= ar;
        cg -= ag;
        cb -= ab;
      } else {
        cr += ar;
        cg += ag;
        cb += ab;
      }
      // Halving comes before the clamp: 20 + 20 gives 20, where clamping first would give 15. A
      // backdrop sub pixel falls back to the fixed colour and is not halved.
      if (half && (!useSub || subUsed)) {
        cr >>= 1;
        cg >>= 1;
        cb >>= 1;
      }
      cr = cr < 0 ? 0 : (cr > 31 ? 31 : cr);
      cg = cg < 0 ? 0 : (cg > 31 ? 31 : cg);
      cb = cb < 0 ? 0 : (cb > 31 ? 31 : cb);
    }
    auto expand = [&](int v) { return (uint32_t)((((v << 3) | (v >> 2)) * brightness) / 15); };
    *out = (expand(cr) << 16) | (expand(cg) << 8) | expand(cb);
  }
}

}  // extern "C"
