// Background layer renderers: for one picture line and one screen, the
// enabled layers of the current BG mode are drawn into that screen's line
// buffer (or an overlay / policy scratch line) with the pixel codes that give
// each layer its place in the mode's priority order.
//
// Write rule: a non-zero pixel p of a tile with base code b and palette part q
// is stored as b + q + p where the entry is below b + q. Colour 0 is
// transparent. No two layers of a mode share an upper byte, so the order in
// which layers are drawn does not matter.
#include <string.h>

#include "snes/ppu/ppu_render.h"
#include "snes/ppu/ppu_tiles.h"
#include "snes/ppu/ws_shadow.h"

namespace {

template <int BPP>
inline uint16_t palette_part(uint16_t entry) {
  if (BPP == 2) return (uint16_t)(((entry >> 10) & 7) * 4);
  if (BPP == 4) return (uint16_t)(((entry >> 10) & 7) * 16);
  return 0;
}

// Where one layer's tilemap and characters lie.
struct LayerMap {
  uint16_t left, right;  // word addresses of the row's left and right 32 x 32 screens
  uint32_t chr;          // character base (word address)
  bool big;              // 16 x 16 tiles
};

inline uint32_t char_base(const Ppu* ppu, int layer) {
  uint32_t nba = (uint32_t)ppu->regs.bg12nba | ((uint32_t)ppu->regs.bg34nba << 8);
  return ((nba >> (4 * layer)) & 0xF) << 12;
}

inline LayerMap layer_map(const Ppu* ppu, int layer, int y, bool big) {
  const uint8_t sc = ppu->regs.bgsc[layer];
  const int sh = big ? 4 : 3;
  uint32_t row = (uint32_t)(((y >> sh) & 31) * 32);
  if ((sc & 2) && ((y >> (sh + 5)) & 1)) row += (sc & 1) ? 2048 : 1024;
  LayerMap m;
  m.left = (uint16_t)(((uint32_t)(sc & 0xFC) << 8) + row);
  m.right = (uint16_t)(m.left + ((sc & 1) ? 1024 : 0));
  m.chr = char_base(ppu, layer);
  m.big = big;
  return m;
}

// The tilemap entry's word address for source column X.
template <bool kBig>
__attribute__((always_inline)) inline uint16_t entry_address_t(const LayerMap& m, int X) {
  constexpr int sh = kBig ? 4 : 3;
  const uint16_t base = ((X >> (sh + 5)) & 1) ? m.right : m.left;
  return (uint16_t)((base + ((X >> sh) & 31)) & 0x7FFF);
}
inline uint16_t entry_address(const LayerMap& m, int X) {
  return m.big ? entry_address_t<true>(m, X) : entry_address_t<false>(m, X);
}

// The eight pixels of the 8-column group holding source column X (byte i =
// source column (X & ~7) + i) for a known tilemap entry.
template <int BPP, bool kBig>
__attribute__((always_inline)) inline uint64_t group_pixels_t(const uint16_t* vram, const LayerMap& m,
                                                              uint16_t entry, int X, int y) {
  int tile = entry & 0x3FF;
  const bool hflip = entry & 0x4000;
  if (kBig) {
    int r = y & 15, c = X & 15;
    if (entry & 0x8000) r = 15 - r;
    if (hflip) c = 15 - c;
    tile = (tile + (c >= 8 ? 1 : 0) + (r >= 8 ? 16 : 0)) & 0x3FF;
    return PpuDecodeTileRow<BPP>(vram, m.chr + (uint32_t)tile * 4 * BPP + (r & 7), hflip);
  }
  int r = y & 7;
  if (entry & 0x8000) r = 7 - r;
  return PpuDecodeTileRow<BPP>(vram, m.chr + (uint32_t)tile * 4 * BPP + r, hflip);
}
template <int BPP>
inline uint64_t group_pixels(const uint16_t* vram, const LayerMap& m, uint16_t entry, int X, int y) {
  return m.big ? group_pixels_t<BPP, true>(vram, m, entry, X, y) : group_pixels_t<BPP, false>(vram, m, entry, X, y);
}

// One pixel's value and its tile's entry for source column X.
template <int BPP>
inline unsigned pixel_at(const uint16_t* vram, const LayerMap& m, uint16_t entry, int X, int y) {
  return (unsigned)(group_pixels<BPP>(vram, m, entry, X, y) >> (8 * (X & 7))) & 0xFF;
}

// Draws screen columns [x0, x1) of a layer whose source column is x + src_off,
// tile group by tile group: a partial first group, whole groups eight entries
// at a time, a partial last group. With kShadow the tile shadow supplies every
// entry (margin columns get world-map entries).
// The entry and pixels of the group holding source column X (drawn at x).
template <int BPP, bool kBig, bool kShadow>
__attribute__((always_inline)) inline uint64_t fetch_group(const uint16_t* vram, const LayerMap& m, int x, int X,
                                                           int y, uint16_t hi, uint16_t lo, int layer, int hofs,
                                                           uint16_t* out_bq) {
  const uint16_t addr = entry_address_t<kBig>(m, X);
  uint16_t entry = vram[addr];
  if (kShadow) entry = WsShadowTile(layer, x, y, hofs, addr, entry);
  *out_bq = (uint16_t)(((entry & 0x2000) ? hi : lo) + palette_part<BPP>(entry));
  return group_pixels_t<BPP, kBig>(vram, m, entry, X, y);
}

template <int BPP, bool kBig, bool kShadow>
void draw_partial_group(const uint16_t* vram, uint16_t* row, const LayerMap& m, int x, int n, int src_off, int y,
                        uint16_t hi, uint16_t lo, int layer, int hofs) {
  const int X = x + src_off;
  uint16_t bq;
  uint64_t px = fetch_group<BPP, kBig, kShadow>(vram, m, x, X, y, hi, lo, layer, hofs, &bq) >> (8 * (X & 7));
  uint16_t* p = row + x;
  for (int i = 0; i < n; i++, px >>= 8) {
    const unsigned v = (unsigned)px & 0xFF;
    if (v && p[i] < bq) p[i] = (uint16_t)(bq + v);
  }
}

template <int BPP, bool kBig, bool kShadow>
void draw_span_groups(const Ppu* ppu, uint16_t* buf, const LayerMap& m, int x0, int x1, int src_off, int y,
                      uint16_t hi, uint16_t lo, int layer, int hofs) {
  const uint16_t* vram = ppu->vram;
  uint16_t* row = buf + kPpuLineBufferOrigin;
  int x = x0;
  const int lead = (8 - ((x + src_off) & 7)) & 7;
  if (lead) {
    const int n = lead < x1 - x ? lead : x1 - x;
    draw_partial_group<BPP, kBig, kShadow>(vram, row, m, x, n, src_off, y, hi, lo, layer, hofs);
    x += n;
  }
  for (; x1 - x >= 8; x += 8) {
    uint16_t bq;
    const uint64_t px = fetch_group<BPP, kBig, kShadow>(vram, m, x, x + src_off, y, hi, lo, layer, hofs, &bq);
    if (px) PpuWriteGroup8(row + x, px, bq);
  }
  if (x < x1) draw_partial_group<BPP, kBig, kShadow>(vram, row, m, x, x1 - x, src_off, y, hi, lo, layer, hofs);
}

template <int BPP>
inline void draw_span(const Ppu* ppu, uint16_t* buf, const LayerMap& m, int x0, int x1, int src_off, int y,
                      uint16_t hi, uint16_t lo, int shadow_layer, int hofs) {
  if (m.big) {
    if (shadow_layer >= 0)
      draw_span_groups<BPP, true, true>(ppu, buf, m, x0, x1, src_off, y, hi, lo, shadow_layer, hofs);
    else
      draw_span_groups<BPP, true, false>(ppu, buf, m, x0, x1, src_off, y, hi, lo, 0, hofs);
  } else if (shadow_layer >= 0) {
    draw_span_groups<BPP, false, true>(ppu, buf, m, x0, x1, src_off, y, hi, lo, shadow_layer, hofs);
  } else {
    draw_span_groups<BPP, false, false>(ppu, buf, m, x0, x1, src_off, y, hi, lo, 0, hofs);
  }
}

// Clips [*a, *b) to the line buffer's columns; false when empty.
inline bool clip_to_buffer(int* a, int* b) {
  if (*a < -kPpuLineBufferOrigin) *a = -kPpuLineBufferOrigin;
  if (*b > kPpuLineBufferSize - kPpuLineBufferOrigin) *b = kPpuLineBufferSize - kPpuLineBufferOrigin;
  return *a < *b;
}

// Common start of every tile renderer: false when the layer is off on this
// screen; otherwise its window segments.
bool layer_preamble(const Ppu* ppu, int line, int screen, int layer, PpuWindowSegments* seg) {
  if (!PpuLayerEnabled(ppu, layer, screen)) return false;
  if (PpuLayerWindowed(ppu, layer, screen))
    PpuWindows_CalcWithExtra(seg, ppu, layer, line, ppu->ws.extraLeft, ppu->ws.extraRight);
  else
    PpuWindows_Clear(seg, ppu, layer, line);
  return true;
}

// The columns a 4-bit layer may draw while a line enhancer is bound, for a
// segment with offset d: with a viewport inset the layer's own columns
// [insetLeft, 256 - insetRight); without one BG1 keeps to the picture.
inline void viewport_gate(const Ppu* ppu, int layer, int d, int* a, int* b) {
  if (!ppu->lineEnhancer) return;
  const int il = ppu->ws.bands.insetLeft[layer], ir = ppu->ws.bands.insetRight[layer];
  int lo, hi;
  if (il || ir) {
    lo = il - d;
    hi = 256 - ir - d;
  } else if (layer == 0) {
    lo = 0;
    hi = 256;
  } else {
    return;
  }
  if (*a < lo) *a = lo;
  if (*b > hi) *b = hi;
}

inline bool gate_allows(const Ppu* ppu, int layer, int x) {
  int a = x, b = x + 1;
  viewport_gate(ppu, layer, 0, &a, &b);
  return a < b;
}

template <int BPP>
void draw_normal(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t hi, uint16_t lo) {
  PpuWindowSegments seg;
  if (!layer_preamble(ppu, line, screen, layer, &seg)) return;
  int16_t off[kPpuMaxSegments + 1] = {0};
  bool shadow = false;
  if (BPP == 4) {
    if (!PpuApplyAnchorBand(ppu, layer, line, &seg, off)) PpuApplyMarginGap(ppu, layer, &seg, off);
    shadow = layer < 2 && WsShadowLayerActive(layer);
  } else {
    const bool own = target == ppu->bgBuffers[0] || target == ppu->bgBuffers[1];
    if (!(own && layer == 2 && PpuApplyHudSplit(ppu, line, &seg, off))) PpuApplyMarginGap(ppu, layer, &seg, off);
  }
  const int hofs = ppu->regs.hofs[layer];
  const int y = line + ppu->regs.vofs[layer];
  const LayerMap m = layer_map(ppu, layer, y, false);
  for (int i = 0; i < seg.count; i++) {
    if ((seg.hidden >> i) & 1) continue;
    int a = seg.bounds[i], b = seg.bounds[i + 1];
    if (BPP == 4) viewport_gate(ppu, layer, off[i], &a, &b);
    if (!clip_to_buffer(&a, &b)) continue;
    draw_span<BPP>(ppu, target, m, a, b, off[i] + hofs, y, hi, lo, shadow ? layer : -1, hofs);
  }
}

// Mosaic: each block of s columns takes the pixel at its first column.
template <int BPP>
void draw_mosaic(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t hi, uint16_t lo) {
  PpuWindowSegments seg;
  if (!layer_preamble(ppu, line, screen, layer, &seg)) return;
  const int s = (ppu->regs.mosaic >> 4) + 1;
  const int hofs = ppu->regs.hofs[layer];
  const int lineIndex = line < 0 ? 0 : (line > 255 ? 255 : line);
  const int y = ppu->regs.vofs[layer] + ppu->mosaicTable[lineIndex];
  const LayerMap m = layer_map(ppu, layer, y, false);
  const bool shadow = BPP == 4 && layer < 2 && WsShadowLayerActive(layer);
  const uint16_t* vram = ppu->vram;
  for (int i = 0; i < seg.count; i++) {
    if ((seg.hidden >> i) & 1) continue;
    int a = seg.bounds[i], b = seg.bounds[i + 1];
    if (!clip_to_buffer(&a, &b)) continue;
    int len;
    if (a <= 255) {
      const int c = a < 0 ? 0 : a;
      len = s + ppu->mosaicTable[c] - a;
    } else {
      len = s - (a % s);  // past the picture the block grid simply continues
    }
    if (len < 1) len = 1;
    int bx = a;
    while (bx < b) {
      int be = bx + len;
      if (be > b) be = b;
      const int X = bx + hofs;
      const uint16_t addr = entry_address(m, X);
      uint16_t entry = vram[addr];
      if (shadow) entry = WsShadowTile(layer, bx, y, hofs, addr, entry);
      const unsigned p = pixel_at<BPP>(vram, m, entry, X, y);
      if (p) {
        const uint16_t base = (entry & 0x2000) ? hi : lo;
        const uint16_t code = (uint16_t)(base + palette_part<BPP>(entry) + p);
        uint16_t* dst = target + kPpuLineBufferOrigin;
        for (int x = bx; x < be; x++) {
          if (BPP == 4 && !gate_allows(ppu, layer, x)) continue;
          if (dst[x] < base) dst[x] = code;
        }
      }
      bx = be;
      len = s;
    }
  }
}

template <int BPP>
void draw_big(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t hi, uint16_t lo, bool mosaic) {
  PpuWindowSegments seg;
  if (!layer_preamble(ppu, line, screen, layer, &seg)) return;
  const int hofs = ppu->regs.hofs[layer];
  const int ln = mosaic ? ppu->mosaicTable[line < 0 ? 0 : (line > 255 ? 255 : line)] : line;
  const int y = ln + ppu->regs.vofs[layer];
  const LayerMap m = layer_map(ppu, layer, y, true);
  const bool shadow = layer < 2 && WsShadowLayerActive(layer);
  const uint16_t* vram = ppu->vram;
  uint16_t* dst = target + kPpuLineBufferOrigin;
  for (int i = 0; i < seg.count; i++) {
    if ((seg.hidden >> i) & 1) continue;
    int a = seg.bounds[i], b = seg.bounds[i + 1];
    if (!clip_to_buffer(&a, &b)) continue;
    uint32_t cachedRow = 0xFFFFFFFF;
    uint64_t cachedPx = 0;
    for (int x = a; x < b; x++) {
      const int u = mosaic ? ppu->mosaicTable[x < 0 ? 0 : (x > 255 ? 255 : x)] : x;
      const int X = u + hofs;
      const uint16_t addr = entry_address(m, X);
      uint16_t entry = vram[addr];
      int c, r;
      if ((x >= 0 && x <= 255) || !shadow) {
        c = X & 15;
        r = y & 15;
      } else {
        entry = WsShadowTile(layer, x, y, hofs, addr, entry);
        const int32_t wx = WsShadowWorldX(layer);
        c = (x + wx < 0 ? X : x + wx) & 15;
        const int32_t w = WsShadowPresentWorldY(layer) + ((y - WsShadowScrollY(layer)) & 1023);
        r = w < 0 ? (y & 15) : (w & 15);
      }
      if (entry & 0x8000) r = 15 - r;
      const bool hflip = entry & 0x4000;
      if (hflip) c = 15 - c;
      const int tile = ((entry & 0x3FF) + (c >= 8 ? 1 : 0) + (r >= 8 ? 16 : 0)) & 0x3FF;
      const uint32_t rowAddr = (m.chr + (uint32_t)tile * 4 * BPP + (r & 7)) & 0x7FFF;
      if (rowAddr != cachedRow) {
        cachedRow = rowAddr;
        cachedPx = PpuDecodeTileRow<BPP>(vram, rowAddr, false);
      }
      const unsigned p = (unsigned)(cachedPx >> (8 * (c & 7))) & 0xFF;
      if (!p) continue;
      const uint16_t bq = (uint16_t)(((entry & 0x2000) ? hi : lo) + palette_part<BPP>(entry));
      if (dst[x] < bq) dst[x] = (uint16_t)(bq + p);
    }
  }
}

// The address of BG3's tilemap entry at (row, column) in tiles, for the
// offset-per-tile fetches; rows and columns beyond 31 select BG3's other
// screens.
inline uint16_t bg3_entry_address(const Ppu* ppu, int row, int col) {
  const uint8_t sc = ppu->regs.bgsc[2];
  uint32_t a = ((uint32_t)(sc & 0xFC) << 8) + (uint32_t)(row & 31) * 32 + (uint32_t)(col & 31);
  if ((col & 32) && (sc & 1)) a += 1024;
  if ((row & 32) && (sc & 2)) a += (sc & 1) ? 2048 : 1024;
  return (uint16_t)(a & 0x7FFF);
}

// Stores the Mode-2 capture of screen columns [a, b) (clipped to 0-255) of
// one tile group.
inline void capture_group(Ppu* ppu, int line, int a, int b, uint64_t px_from_a, uint16_t entry, bool own_capture,
                          bool own_palette) {
  if (line < 1 || line > kPpuPictureRows) return;
  uint8_t* cap = ppu->ws.mode2Capture[line - 1];
  uint8_t* pal = ppu->ws.mode2Bg1Palette[line - 1];
  const uint8_t p16 = (uint8_t)(((entry >> 10) & 7) * 16);
  for (int x = a; x < b; x++, px_from_a >>= 8) {
    if (x < 0 || x > 255) continue;
    const uint8_t v = (uint8_t)(px_from_a & 0xFF);
    if (own_capture) cap[x] = v ? (uint8_t)(p16 | v) : 0;
    if (own_palette) pal[x] = p16;
  }
}

// Clears the capture rows a layer owns on this line; false when it owns none.
bool capture_prepare(Ppu* ppu, int line, int screen, int layer, bool* own_capture, bool* own_palette) {
  *own_capture = *own_palette = false;
  if (screen != 0 || line < 1 || line > kPpuPictureRows) return false;
  const uint8_t sel = ppu->ws.mode2CaptureSelect;
  *own_capture = sel == layer + 1;
  *own_palette = layer == 0 && sel != 0;
  if (*own_capture) memset(ppu->ws.mode2Capture[line - 1], 0, 256);
  if (*own_palette) memset(ppu->ws.mode2Bg1Palette[line - 1], 0, 256);
  return *own_capture || *own_palette;
}

}  // namespace

extern "C" {

void PpuFillBackdrop(const Ppu* ppu, uint16_t* buffer) {
  // Four entries at a time: the span starts and ends on multiples of 4.
  // Eight at a time where the span allows (one 16-byte store).
  typedef uint16_t Backdrop8 __attribute__((vector_size(16)));
  const Backdrop8 eight = {0x0500, 0x0500, 0x0500, 0x0500, 0x0500, 0x0500, 0x0500, 0x0500};
  const uint64_t four = 0x0500050005000500ull;
  const int a = PpuFillBegin(ppu), b = PpuFillEnd(ppu);
  int i = a;
  for (; b - i >= 8; i += 8) memcpy(buffer + i, &eight, 16);
  for (; i < b; i += 4) memcpy(buffer + i, &four, 8);
}

void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                            uint16_t low) {
  draw_normal<2>(ppu, target, line, screen, layer, high, low);
}

void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                            uint16_t low) {
  draw_normal<4>(ppu, target, line, screen, layer, high, low);
}

void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                                   uint16_t low) {
  draw_mosaic<2>(ppu, target, line, screen, layer, high, low);
}

void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                                   uint16_t low) {
  draw_mosaic<4>(ppu, target, line, screen, layer, high, low);
}

void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* target, int line, int screen, int layer, int bpp, uint16_t high,
                          uint16_t low, int mosaic) {
  if (bpp == 2)
    draw_big<2>(ppu, target, line, screen, layer, high, low, mosaic != 0);
  else
    draw_big<4>(ppu, target, line, screen, layer, high, low, mosaic != 0);
}

void PpuDrawBackground_4bpp_opt(Ppu* ppu, int line, int screen, int layer, uint16_t high, uint16_t low) {
  bool ownCapture, ownPalette;
  capture_prepare(ppu, line, screen, layer, &ownCapture, &ownPalette);
  PpuWindowSegments seg;
  if (!layer_preamble(ppu, line, screen, layer, &seg)) return;
  int16_t off[kPpuMaxSegments + 1] = {0};
  PpuApplyAnchorBand(ppu, layer, line, &seg, off);

  const PpuRegs& r = ppu->regs;
  uint16_t* target = ppu->bgBuffers[screen ? 1 : 0];
  const bool big = (r.bgmode >> (4 + layer)) & 1;
  const bool big3 = r.bgmode & 0x40;
  const int m3 = big3 ? 1023 : 511, h3 = big3 ? 4 : 3;
  const int rowH = ((r.vofs[2] - 1) & m3) >> h3;
  const int rowV = ((r.vofs[2] + 7) & m3) >> h3;
  const uint16_t enable = (uint16_t)(0x2000u << layer);
  const int hofs = r.hofs[layer], vofs = r.vofs[layer];
  const int yMask = big ? 0x3FF : 0x1FF;
  const uint16_t* vram = ppu->vram;
  for (int i = 0; i < seg.count; i++) {
    if ((seg.hidden >> i) & 1) continue;
    const int d = off[i];
    int a = seg.bounds[i], b = seg.bounds[i + 1];
    if (!clip_to_buffer(&a, &b)) continue;
    int ga = a, gb = b;
    viewport_gate(ppu, layer, d, &ga, &gb);
    int x = a;
    while (x < b) {
      const int c = (x + d + hofs) & 7;
      int n = 8 - c;
      if (n > b - x) n = b - x;
      const int xt = x - c;  // the column where this tile group starts
      int hs = hofs, vs = vofs;
      if (xt + d >= 8 - (hofs & 7)) {
        // Offsets are fetched once per tile step from BG3's two rows.
        const int col = ((xt + d + r.hofs[2] - 1) & m3) >> h3;
        const uint16_t eh = vram[bg3_entry_address(ppu, rowH, col)];
        const uint16_t ev = vram[bg3_entry_address(ppu, rowV, col)];
        if (eh & enable) hs = (eh & ~7) | (hofs & 7);
        if (ev & enable) vs = ev + 1;
      }
      const int y = (line + vs) & yMask;
      const LayerMap m = layer_map(ppu, layer, y, big);
      const int X = x + d + hs;
      const uint16_t entry = vram[entry_address(m, X)];
      const uint64_t px = group_pixels<4>(vram, m, entry, X, y) >> (8 * c);
      if (px) {
        const uint16_t bq = (uint16_t)(((entry & 0x2000) ? high : low) + palette_part<4>(entry));
        uint16_t* p = target + kPpuLineBufferOrigin;
        uint64_t q = px;
        for (int k = x; k < x + n; k++, q >>= 8) {
          const unsigned v = (unsigned)q & 0xFF;
          if (v && k >= ga && k < gb && p[k] < bq) p[k] = (uint16_t)(bq + v);
        }
      }
      if ((ownCapture || ownPalette) && x < 256 && x + n > 0)
        capture_group(ppu, line, x, x + n, px, entry, ownCapture, ownPalette);
      x += n;
    }
  }
}

void PpuCaptureBackground_4bpp(Ppu* ppu, int line, int screen, int layer) {
  bool ownCapture, ownPalette;
  if (!capture_prepare(ppu, line, screen, layer, &ownCapture, &ownPalette)) return;
  if (!PpuLayerEnabled(ppu, layer, 0)) return;
  PpuWindowSegments seg;
  layer_preamble(ppu, line, 0, layer, &seg);
  const PpuRegs& r = ppu->regs;
  const bool big = (r.bgmode >> (4 + layer)) & 1;
  const int hofs = r.hofs[layer];
  const int y = line + r.vofs[layer];
  const LayerMap m = layer_map(ppu, layer, y, big);
  const uint16_t* vram = ppu->vram;
  for (int i = 0; i < seg.count; i++) {
    if ((seg.hidden >> i) & 1) continue;
    int a = seg.bounds[i] < 0 ? 0 : seg.bounds[i];
    int b = seg.bounds[i + 1] > 256 ? 256 : seg.bounds[i + 1];
    int x = a;
    while (x < b) {
      const int X = x + hofs;
      const int c = X & 7;
      int n = 8 - c;
      if (n > b - x) n = b - x;
      const uint16_t entry = vram[entry_address(m, X)];
      const uint64_t px = group_pixels<4>(vram, m, entry, X, y) >> (8 * c);
      capture_group(ppu, line, x, x + n, px, entry, ownCapture, ownPalette);
      x += n;
    }
  }
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Mode 3 BG1 (8 bits per pixel) and Mode 7.

// Modes 2 and 3 interleave the sprites differently from mode 1 (sprites of
// priority 2 lie in front of high BG2, priority 1 in front of low BG1, priority
// 0 in front of low BG2), so their layers take their own depths.
static const uint16_t kMode23Hi[2] = {0xC000, 0x8100};
static const uint16_t kMode23Lo[2] = {0x4000, 0x1100};

static void draw_mode3_bg1(Ppu* ppu, uint16_t* target, int line, int screen) {
  PpuWindowSegments seg;
  if (!layer_preamble(ppu, line, screen, 0, &seg)) return;
  const int hofs = ppu->regs.hofs[0];
  const int y = line + ppu->regs.vofs[0];
  const LayerMap m = layer_map(ppu, 0, y, ppu->regs.bgmode & 0x10);
  for (int i = 0; i < seg.count; i++) {
    if ((seg.hidden >> i) & 1) continue;
    int a = seg.bounds[i], b = seg.bounds[i + 1];
    if (!clip_to_buffer(&a, &b)) continue;
    draw_span<8>(ppu, target, m, a, b, hofs, y, kMode23Hi[0], kMode23Lo[0], -1, hofs);
  }
}

static inline int sext13(int v) { return (int)((int16_t)(uint16_t)(v << 3)) >> 3; }
static inline int m7clip(int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }

// Mode 7 pixels [sa, sb) of a line without mosaic, from map position (X, Y)
// stepping by (dX, dY); kOutside is the screen-over setting, so the common
// case has no test of the map's edge per pixel.
template <bool kOutside>
static void m7_walk(const uint16_t* vram, uint16_t* dst, int sa, int sb, uint32_t X, uint32_t Y, uint32_t dX,
                    uint32_t dY, bool tile0) {
  for (int x = sa; x < sb; x++, X += dX, Y += dY) {
    unsigned tile;
    if (kOutside && (X > 0x3FFFF || Y > 0x3FFFF)) {
      if (!tile0) continue;
      tile = 0;
    } else {
      tile = vram[((X >> 11) & 0x7F) | ((Y >> 4) & 0x3F80)] & 0xFF;
    }
    const unsigned p = vram[(tile * 64 + ((Y >> 5) & 0x38) + ((X >> 8) & 7)) & 0x7FFF] >> 8;
    // A select rather than a branch: transparent pixels come and go with the
    // picture, and a mispredicted branch costs more than the store.
    dst[x] = p ? (uint16_t)(0x5000 + p) : dst[x];
  }
}

static void draw_mode7(Ppu* ppu, uint16_t* target, int line, int screen) {
  PpuWindowSegments seg;
  if (!layer_preamble(ppu, line, screen, 0, &seg)) return;
  const PpuRegs& r = ppu->regs;
  const bool mosaic = r.mosaic & 1;
  const int y = mosaic ? ppu->mosaicTable[line < 0 ? 0 : (line > 255 ? 255 : line)] : line;
  const int cx = sext13(r.m7x), cy = sext13(r.m7y);
  const int h7 = sext13(r.m7hofs), v7 = sext13(r.m7vofs);
  const int a = r.m7matrix[0], b = r.m7matrix[1], c = r.m7matrix[2], d = r.m7matrix[3];
  const int yy = (r.m7sel & 2) ? 255 - y : y;
  const int hc = m7clip(h7 - cx), vc = m7clip(v7 - cy);
  const int32_t x0 = ((hc * a) & ~63) + ((vc * b) & ~63) + ((yy * b) & ~63) + cx * 256;
  const int32_t y0 = ((hc * c) & ~63) + ((vc * d) & ~63) + ((yy * d) & ~63) + cy * 256;
  const bool hflip = r.m7sel & 1;
  const bool outsideOn = r.m7sel & 0x80, tile0 = r.m7sel & 0x40;
  const uint16_t* vram = ppu->vram;
  const int s = mosaic ? (r.mosaic >> 4) + 1 : 1;
  uint16_t* dst = target + kPpuLineBufferOrigin;

  auto pixel = [&](int x) -> unsigned {
    const int xx = hflip ? 255 - x : x;
    const int32_t X = (int32_t)((uint32_t)x0 + (uint32_t)(a * xx));
    const int32_t Y = (int32_t)((uint32_t)y0 + (uint32_t)(c * xx));
    unsigned tile;
    if (outsideOn && ((uint32_t)X > 0x3FFFF || (uint32_t)Y > 0x3FFFF)) {
      if (!tile0) return 0;
      tile = 0;
    } else {
      tile = vram[((X >> 11) & 0x7F) | ((Y >> 4) & 0x3F80)] & 0xFF;
    }
    return vram[(tile * 64 + ((Y >> 5) & 0x38) + ((X >> 8) & 7)) & 0x7FFF] >> 8;
  };

  for (int i = 0; i < seg.count; i++) {
    if ((seg.hidden >> i) & 1) continue;
    int sa = seg.bounds[i], sb = seg.bounds[i + 1];
    if (!clip_to_buffer(&sa, &sb)) continue;
    if (s <= 1) {
      // pixel(x) walked along the line: X and Y move by a and c per column
      // (by -a and -c when flipped), in the same 32-bit arithmetic.
      const int xx = hflip ? 255 - sa : sa;
      const uint32_t X = (uint32_t)x0 + (uint32_t)(a * xx), Y = (uint32_t)y0 + (uint32_t)(c * xx);
      const uint32_t dX = hflip ? 0u - (uint32_t)a : (uint32_t)a, dY = hflip ? 0u - (uint32_t)c : (uint32_t)c;
      if (outsideOn) m7_walk<true>(vram, dst, sa, sb, X, Y, dX, dY, tile0);
      else m7_walk<false>(vram, dst, sa, sb, X, Y, dX, dY, tile0);
      continue;
    }
    int len = sa <= 255 ? s + ppu->mosaicTable[sa < 0 ? 0 : sa] - sa : s - (sa % s);
    if (len < 1) len = 1;
    for (int bx = sa; bx < sb; len = s) {
      int be = bx + len;
      if (be > sb) be = sb;
      const unsigned p = pixel(bx);
      if (p)
        for (int x = bx; x < be; x++) dst[x] = (uint16_t)(0x5000 + p);
      bx = be;
    }
  }
}

// ---------------------------------------------------------------------------
// The entry point.

// Mode-0 base codes: BG4 carries layer code 1 so that BG3 lies in front of it
// at the same depth; each layer's palette block (32 x layer) is in the colour bits.
static const uint16_t kMode0Hi[4] = {0xC000, 0xB100, 0x3200, 0x3100};
static const uint16_t kMode0Lo[4] = {0x8000, 0x7100, 0x1200, 0x1100};

static bool overlay_slot_captures(const Ppu* ppu, int slot, int line) {
  const PpuOverlayCapture& c = ppu->overlayCapture[slot];
  return ppu->overlayPixels[slot] && ppu->overlayPitch[slot] && c.x0 < c.x1 && c.y0 < c.y1 && c.y0 < line &&
         line <= c.y1;
}

// Draws a layer through overlay slot `slot`: when the slot captures on this
// line the layer goes to the slot's scratch line, which feeds the overlay
// surface (main screen) and is merged into the screen, less the cut-out.
template <class Draw>
static void draw_routed(Ppu* ppu, int slot, int line, int screen, Draw&& draw) {
  uint16_t* buf = ppu->bgBuffers[screen ? 1 : 0];
  if (!overlay_slot_captures(ppu, slot, line)) {
    draw(buf);
    return;
  }
  uint16_t* scratch = ppu->overlayScratch[slot];
  memset(scratch, 0, sizeof ppu->overlayScratch[slot]);
  draw(scratch);
  if (screen == 0) PpuWriteOverlayRenderLine(ppu, slot, line);
  const PpuOverlayCapture& c = ppu->overlayCapture[slot];
  const bool cut = c.flags & 1;
  const int a = PpuFillBegin(ppu), b = PpuFillEnd(ppu);
  const int cutA = c.x0 + kPpuLineBufferOrigin, cutB = c.x1 + kPpuLineBufferOrigin;
  for (int i = a; i < b; i++) {
    if (cut && i >= cutA && i < cutB) continue;
    if (scratch[i] > buf[i]) buf[i] = scratch[i];
  }
}

extern "C" void PpuDrawBackgrounds(Ppu* ppu, int line, int screen) {
  const PpuRegs& r = ppu->regs;
  const int mode = r.bgmode & 7;
  const bool mosaicOn = r.mosaic >= 0x10;
  auto mosaic = [&](int n) { return (mosaicOn && ((r.mosaic >> n) & 1)) ? 1 : 0; };
  if (mode <= 3 && ppu->lineHasSprites) PpuDrawSprites(ppu, line, screen, 1);
  switch (mode) {
    case 0:
      for (int n = 0; n < 4; n++) {
        const uint16_t hi = (uint16_t)(kMode0Hi[n] + 32 * n), lo = (uint16_t)(kMode0Lo[n] + 32 * n);
        draw_routed(ppu, n, line, screen, [&](uint16_t* t) {
          PpuDrawBackground_2bpp_policy(ppu, t, line, screen, n, hi, lo, mosaic(n));
        });
      }
      break;
    case 1:
      if (ppu->ws.mode2CaptureSelect) {
        PpuCaptureBackground_4bpp(ppu, line, screen, 0);
        PpuCaptureBackground_4bpp(ppu, line, screen, 1);
      }
      draw_routed(ppu, 0, line, screen, [&](uint16_t* t) {
        PpuDrawBackground_4bpp_policy(ppu, t, line, screen, 0, 0xC000, 0x8000, mosaic(0));
      });
      draw_routed(ppu, 1, line, screen, [&](uint16_t* t) {
        PpuDrawBackground_4bpp_policy(ppu, t, line, screen, 1, 0xB100, 0x7100, mosaic(1));
      });
      draw_routed(ppu, 2, line, screen, [&](uint16_t* t) {
        PpuDrawBackground_2bpp_policy(ppu, t, line, screen, 2, (r.bgmode & 8) ? 0xF200 : 0x3200, 0x1200,
                                      mosaic(2));
      });
      break;
    case 2:
      PpuDrawBackground_4bpp_opt(ppu, line, screen, 0, kMode23Hi[0], kMode23Lo[0]);
      PpuDrawBackground_4bpp_opt(ppu, line, screen, 1, kMode23Hi[1], kMode23Lo[1]);
      break;
    case 3: {
      uint16_t* buf = ppu->bgBuffers[screen ? 1 : 0];
      draw_mode3_bg1(ppu, buf, line, screen);
      if (r.bgmode & 0x20)
        PpuDrawBackgroundBig(ppu, buf, line, screen, 1, 4, kMode23Hi[1], kMode23Lo[1], 0);
      else
        PpuDrawBackground_4bpp(ppu, buf, line, screen, 1, kMode23Hi[1], kMode23Lo[1]);
      break;
    }
    default:
      draw_routed(ppu, 0, line, screen, [&](uint16_t* t) { draw_mode7(ppu, t, line, screen); });
      if (ppu->lineHasSprites) PpuDrawSprites(ppu, line, screen, 0);
      break;
  }
}
