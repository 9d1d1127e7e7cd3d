// The line renderer: turns the Ppu state of one picture line into one row of
// the host's frame buffer (up to 800 pixels wide). Per line it keeps the
// widescreen sprite history, evaluates and draws the sprites, has the
// background renderers fill the main and sub-screen line buffers, computes the
// colour window and composes the pixels with brightness and colour math; then
// it feeds the overlay surface of the sprites and the optional high-resolution
// Mode-7 surface.
#include <stdlib.h>
#include <string.h>

#include "snes/ppu/ppu_render.h"
#include "snes/ppu/ppu_tiles.h"

// Sprite sizes (small, large) by OBSEL bits 5-7; sprites are square.
static const uint8_t kSpriteSizes[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32},
                                           {16, 64}, {32, 64}, {16, 32}, {16, 32}};

enum { kSpriteLimit = 32, kSpriteGroupLimit = 34 };

static bool edge_clip_enabled(void) {
  static int s_on = -1;
  if (s_on < 0) {
    const char* v = getenv("CORVANE_WS_OBJ_EDGE_CLIP");
    s_on = (v && *v && v[0] == '0') ? 0 : 1;
  }
  return s_on != 0;
}

static inline bool hint_bit(const uint8_t* hints, int n) { return (hints[n >> 3] >> (n & 7)) & 1; }

static inline int sprite_x9(const Ppu* ppu, int n) {
  return (ppu->oam[2 * n] & 0xFF) | (((ppu->highOam[n >> 2] >> (2 * (n & 3))) & 1) << 8);
}
static inline int sprite_large(const Ppu* ppu, int n) { return (ppu->highOam[n >> 2] >> (2 * (n & 3) + 1)) & 1; }

// The right-margin rule: a 9-bit X at or past the right margin wraps to the
// left; one in the margin stays only for a sprite hinted to the right.
static inline int place_right(const Ppu* ppu, int n, int x) {
  if (x >= ppu->ws.extraRight + 256) return x - 512;
  if ((x & 0x100) && ppu->ws.oamRightHintsOn && !hint_bit(ppu->ws.oamRightHints, n)) return x - 512;
  return x;
}

static void update_sprite_history(Ppu* ppu, int line) {
  if (ppu->wsOamLastLine < 0 || line < ppu->wsOamLastLine) {
    for (int n = 0; n < 128; n++) {
      const int x = place_right(ppu, n, sprite_x9(ppu, n));
      const uint32_t key = ((uint32_t)ppu->oam[2 * n + 1] << 8) | (uint32_t)(ppu->oam[2 * n] >> 8) |
                           ((uint32_t)sprite_large(ppu, n) << 24);
      uint8_t& seenByte = ppu->wsOamSeen[n >> 3];
      const uint8_t bit = (uint8_t)(1u << (n & 7));
      if ((seenByte & bit) && key == ppu->wsOamLastKey[n]) {
        const int d = x - ppu->wsOamLastX[n];
        const int ad = d < 0 ? -d : d;
        if (ad > 0 && ad <= 31)
          ppu->wsOamKeep[n] = 4;
        else if (ppu->wsOamKeep[n])
          ppu->wsOamKeep[n]--;
      } else {
        ppu->wsOamKeep[n] = 0;
        seenByte = (uint8_t)(seenByte | bit);
      }
      ppu->wsOamLastX[n] = (int16_t)x;
      ppu->wsOamLastKey[n] = key;
    }
  }
  ppu->wsOamLastLine = (int16_t)line;
}

static void build_brightness_table(Ppu* ppu, int b) {
  for (int c = 0; c < 32; c++) ppu->brightnessTable[c] = (uint8_t)(((c * 8 + c / 4) * b * 4370) >> 16);
  for (int c = 32; c < 63; c++) ppu->brightnessTable[c] = ppu->brightnessTable[31];
  for (int s = 0; s < 64; s++) ppu->brightnessTable[63 + s] = ppu->brightnessTable[s >> 1];
  ppu->brightnessCached = (uint8_t)b;
}

static void build_mosaic_table(Ppu* ppu) {
  const int size = (ppu->regs.mosaic >> 4) + 1;
  if (ppu->mosaicSizeCached == size + 1) return;
  for (int y = 0; y < 256; y++) ppu->mosaicTable[y] = (uint8_t)(y - y % size);
  ppu->mosaicSizeCached = (uint8_t)(size + 1);
}

static inline bool in_shift_range(uint8_t start, uint8_t length, int n) {
  return length != 0 && n >= start && n < start + length;
}

// ---------------------------------------------------------------------------
// Sprite evaluation and drawing into the sprite line buffer.

// Which sprites cover each row y (0-255), built from OAM, the size pair and
// sprite interlace, and rebuilt only when those differ from the copy it was
// built from (so it stays exact whoever wrote OAM, and for any Ppu). Frames are
// drawn on one thread, as the rest of the renderer assumes.
namespace {
struct SpriteRangeCache {
  uint16_t oam[256];
  uint8_t highOam[32];
  uint8_t sizeSelect;
  uint8_t interlace;
  bool valid;
  uint64_t rows[256][2];
};
SpriteRangeCache s_range;
}  // namespace

static const uint64_t* sprite_range_mask(const Ppu* ppu, int y) {
  const uint8_t sizeSelect = ppu->regs.obsel >> 5, interlace = (ppu->regs.setini >> 1) & 1;
  SpriteRangeCache& c = s_range;
  if (!c.valid || c.sizeSelect != sizeSelect || c.interlace != interlace ||
      memcmp(c.oam, ppu->oam, sizeof c.oam) != 0 || memcmp(c.highOam, ppu->highOam, sizeof c.highOam) != 0) {
    memcpy(c.oam, ppu->oam, sizeof c.oam);
    memcpy(c.highOam, ppu->highOam, sizeof c.highOam);
    c.sizeSelect = sizeSelect;
    c.interlace = interlace;
    c.valid = true;
    memset(c.rows, 0, sizeof c.rows);
    for (int n = 0; n < 128; n++) {
      const int Y = ppu->oam[2 * n] >> 8;
      const int size = kSpriteSizes[sizeSelect][sprite_large(ppu, n)];
      const int height = interlace ? size / 2 : size;
      for (int r = 0; r < height; r++) c.rows[(Y + r) & 0xFF][n >> 6] |= 1ull << (n & 63);
    }
  }
  return c.rows[y & 0xFF];
}

namespace {
struct KeptSprite {
  int16_t x;
  int16_t marginRef;  // how far left of column 0 the sprite may show
  int16_t rightRef;   // how far right of column 255
  uint8_t n;
  uint8_t size;
};
}  // namespace

static void draw_line_sprites(Ppu* ppu, int line) {
  const PpuRegs& r = ppu->regs;
  const PpuWidescreenConfig& ws = ppu->ws;
  const bool noLimits = ppu->renderFlags & kPpuRenderNoSpriteLimits;
  const int first = (r.oamaddh & 0x80) ? (r.oamaddl >> 1) : 0;
  const int y = line - 1;
  const uint8_t* sizes = kSpriteSizes[r.obsel >> 5];
  const bool interlace = r.setini & 2;
  const int E = ws.extraSpace, left = ws.extraLeft, right = ws.extraRight;
  const bool alwaysVisible = ws.hudMode & 0x80;

  // The sprites whose rows cover this line, in rotation order from `first`.
  const uint64_t* rangeMask = sprite_range_mask(ppu, y);
  uint64_t order[3] = {0, 0, 0};  // bit k = the k-th sprite from `first`
  for (int w = 0; w < 2; w++) {
    // Rotate the 128-bit mask right by `first`.
    for (uint64_t m = rangeMask[w]; m; m &= m - 1) {
      const int n = 64 * w + __builtin_ctzll(m);
      const int k = (n - first) & 127;
      order[k >> 6] |= 1ull << (k & 63);
    }
  }

  KeptSprite kept[128];
  int nk = 0;
  for (int w = 0, k = 0; w < 2; w++)
  for (uint64_t m = order[w]; m; m &= m - 1) {
    k = 64 * w + __builtin_ctzll(m);
    const int n = (first + k) & 127;
    const int Y = ppu->oam[2 * n] >> 8;
    const int size = sizes[sprite_large(ppu, n)];
    int x = place_right(ppu, n, sprite_x9(ppu, n));
    int marginRef = left, rightRef = right;
    const bool hud = ws.hudOamLine != 0 && !(Y < 224 && Y >= ws.hudOamLine) &&
                     (in_shift_range(ws.hudOamShiftStart, ws.hudOamShiftLength, n) ||
                      in_shift_range(ws.hudOamShift2Start, ws.hudOamShift2Length, n));
    if (hud) {
      marginRef = alwaysVisible ? E : left;
      const int la = alwaysVisible ? E : left, ra = alwaysVisible ? E : right;
      if (alwaysVisible) rightRef = E;
      if (x >= 0 && x < ws.hudSplitLeft)
        x -= la;
      else if (x >= ws.hudSplitRight && x < 256)
        x += ra;
    }
    // A sprite wholly in the left margin shows only when hinted there or
    // recently moving (it is probably walking in from the side).
    if (ws.oamLeftHintsOn && x < 0 && x + size <= 0 && x + size > -marginRef &&
        !hint_bit(ws.oamLeftHints, n) && ppu->wsOamKeep[n] == 0)
      continue;
    if (x + size <= -marginRef) continue;
    if (nk == kSpriteLimit && !noLimits) {
      ppu->rangeOver = 1;
      break;
    }
    kept[nk++] = KeptSprite{(int16_t)x, (int16_t)marginRef, (int16_t)rightRef, (uint8_t)n, (uint8_t)size};
  }

  const uint32_t nameBase = (uint32_t)(r.obsel & 3) * 8192;
  const uint32_t nameSelect = (uint32_t)(((r.obsel >> 3) & 3) + 1) * 4096;
  const bool edgeClip = ws.oamLeftHintsOn && edge_clip_enabled();
  const bool extra = ppu->extraObjects && ppu->extraObjectCount;
  const PpuOverlayCapture& oc = ppu->overlayCapture[4];
  const bool ovSlot = ppu->overlayPixels[4] && ppu->overlayPitch[4] && oc.x0 < oc.x1 && oc.y0 < oc.y1 &&
                      oc.y0 <= y && y < oc.y1 && oc.oamCount != 0;
  const bool ovCut = oc.flags & 1;
  const uint16_t* vram = ppu->vram;
  int groups = 0;
  bool drew = false, stopped = false;
  for (int k = nk - 1; k >= 0 && !stopped; k--) {
    const KeptSprite& s = kept[k];
    const int n = s.n, size = s.size;
    const uint16_t attr = ppu->oam[2 * n + 1];
    const int Y = ppu->oam[2 * n] >> 8;
    int row = (y - Y) & 0xFF;
    if (interlace) row = ((2 * row) | ppu->interlaceField) ^ 1;
    if (attr & 0x8000) row = size - 1 - row;
    const int tile = attr & 0xFF;
    const int rowBase = (((row >> 3) * 16) + (tile & 0xF0)) & 0xF0;
    const uint32_t base = nameBase + ((attr & 0x100) ? nameSelect : 0);
    const int pal = (attr >> 9) & 7, prio = (attr >> 12) & 3;
    const uint16_t code = (uint16_t)(((pal + 8) * 16) | ((pal >= 4 ? 4 : 6) << 8) | ((4 * prio + 2) << 12));
    const bool hflip = attr & 0x4000;
    const bool clipLeft = edgeClip && !hint_bit(ws.oamLeftHints, n) && ppu->wsOamKeep[n] == 0;
    const bool toOverlay = ovSlot && n >= oc.oamStart && n < oc.oamStart + oc.oamCount;
    const uint64_t key = (uint64_t)((n - first) & 127) << 32;
    for (int c = 0; c < size; c += 8) {
      const int sx = s.x + c;
      if (!(sx > -s.marginRef - 8 && sx < s.rightRef + 256)) continue;
      if (groups >= kSpriteGroupLimit && !noLimits) {
        ppu->timeOver = 1;
        stopped = true;
        break;
      }
      groups++;
      drew = true;
      const int cc = hflip ? size - 1 - c : c;
      const int t = ((tile + (cc >> 3)) & 0xF) | rowBase;
      uint64_t px = PpuDecodeTileRow<4>(vram, base + (uint32_t)t * 16 + (uint32_t)(row & 7), hflip);
      if (!px) continue;
      for (int i = 0; i < 8; i++, px >>= 8) {
        const unsigned v = (unsigned)px & 0xFF;
        if (!v) continue;
        const int x = sx + i;
        if (x < -kPpuLineBufferOrigin || x >= kPpuLineBufferSize - kPpuLineBufferOrigin) continue;
        if (clipLeft && x < 0) continue;
        const int idx = x + kPpuLineBufferOrigin;
        if (toOverlay && x >= oc.x0 && x < oc.x1) {
          ppu->overlayObjBuffer[idx] = (uint16_t)(code | v);
          if (ovCut) continue;
        }
        ppu->objBuffer[idx] = (uint16_t)(code | v);
        if (extra) ppu->extraObjKey[idx] = key;
      }
    }
  }
  bool wroteExtra = false;
  if (extra)
    wroteExtra = PpuComposeExtraObjects(ppu->extraObjects, (int)ppu->extraObjectCount, y, -kPpuLineBufferOrigin,
                                        kPpuLineBufferSize, first, ppu->objBuffer, ppu->extraObjColor,
                                        ppu->extraObjKey);
  ppu->lineHasSprites = (drew || stopped || wroteExtra) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Composition.

namespace {
struct ComposeLine {
  const uint16_t* main;
  const uint16_t* sub;
  const uint16_t* cgram;
  const uint16_t* extraColour;  // null unless extra objects are bound
  const uint8_t* table;
  uint8_t mathLayer[16];  // colour math enabled for the layer code
  bool subtract, half, subScreen;
  uint16_t fixed;
  int visLo, visHi;  // [-left, 256 + right)
  bool hudLine, hudSpriteLine;
  int anchored;
};

inline uint16_t code_colour(const ComposeLine& c, uint16_t code, int idx) {
  const unsigned layer = (code >> 8) & 15;
  if (c.extraColour && (layer == 4 || layer == 6) && (c.extraColour[idx] & 0x8000)) return c.extraColour[idx];
  return c.cgram[code & 0xFF];
}

// The general case: extra-object colours and the visibility rules of
// full-width lines.
void compose_segment(const ComposeLine& c, uint32_t* out, int x0, int x1, bool keep, bool math) {
  const unsigned mask = keep ? 31 : 0;
  const uint8_t* t = c.table;
  for (int x = x0; x < x1; x++) {
    const int idx = x + kPpuLineBufferOrigin;
    const uint16_t p = c.main[idx];
    const unsigned layer = (p >> 8) & 15;
    const bool visible = (x >= c.visLo && x < c.visHi) || (c.hudLine && layer == 2) || (int)layer == c.anchored ||
                         (c.hudSpriteLine && (layer == 4 || layer == 6));
    if (!visible) {
      out[x] = 0;
      continue;
    }
    const uint16_t colour = code_colour(c, p, idx);
    unsigned r = colour & mask, g = (colour >> 5) & mask, b = (colour >> 10) & mask;
    if (math && c.mathLayer[layer]) {
      uint16_t operand = c.fixed;
      unsigned ofs = c.half ? 63 : 0;
      if (c.subScreen) {
        const uint16_t q = c.sub[idx];
        if ((q & 0xFF) == 0)
          ofs = 0;  // against the backdrop the fixed colour is used, never halved
        else
          operand = code_colour(c, q, idx);
      }
      const unsigned or_ = operand & 31, og = (operand >> 5) & 31, ob = (operand >> 10) & 31;
      if (c.subtract) {
        r = r > or_ ? r - or_ : 0;
        g = g > og ? g - og : 0;
        b = b > ob ? b - ob : 0;
      } else {
        r += or_;
        g += og;
        b += ob;
      }
      r += ofs;
      g += ofs;
      b += ofs;
    }
    out[x] = ((uint32_t)t[r] << 16) | ((uint32_t)t[g] << 8) | t[b];
  }
}

// 5:5:5 colour spread into three 10-bit fields, so that the three channels add
// and subtract in one word.
inline uint32_t spread(uint16_t c) {
  return (uint32_t)(c & 31) | ((uint32_t)(c & 0x3E0) << 5) | ((uint32_t)(c & 0x7C00) << 10);
}
constexpr uint32_t kGuard = 0x200u | (0x200u << 10) | (0x200u << 20);
constexpr uint32_t kOnes = 1u | (1u << 10) | (1u << 20);

// The common case without extra objects or full-width visibility rules,
// branch-free per pixel.
// CGRAM spread into channel fields, rebuilt only when CGRAM differs from the
// copy it was built from (palettes rarely change between lines). Drawing
// thread only.
// Beside it, the finished pixel of every CGRAM entry through the first 32
// bytes of the screen colour table (all a pixel without colour math reaches),
// rebuilt when either changes.
struct SpreadCache {
  uint16_t cgram[256];
  uint32_t spread[256];
  bool valid;
  uint8_t table_head[32];
  uint32_t finished[256];
  bool finished_valid;
};
SpreadCache s_spread;

const uint32_t* spread_cgram(const uint16_t* cgram) {
  if (!s_spread.valid || memcmp(s_spread.cgram, cgram, sizeof s_spread.cgram) != 0) {
    memcpy(s_spread.cgram, cgram, sizeof s_spread.cgram);
    for (int i = 0; i < 256; i++) s_spread.spread[i] = spread(cgram[i]);
    s_spread.valid = true;
    s_spread.finished_valid = false;
  }
  return s_spread.spread;
}

// A spread colour through the screen colour table, as the compose loops finish it.
inline uint32_t finish(const uint8_t* t, uint32_t v) {
  return ((uint32_t)t[v & 0x3FF] << 16) | ((uint32_t)t[(v >> 10) & 0x3FF] << 8) | t[v >> 20];
}

const uint32_t* finished_cgram(const uint16_t* cgram, const uint8_t* table) {
  const uint32_t* pal = spread_cgram(cgram);
  if (!s_spread.finished_valid || memcmp(s_spread.table_head, table, sizeof s_spread.table_head) != 0) {
    memcpy(s_spread.table_head, table, sizeof s_spread.table_head);
    for (int i = 0; i < 256; i++) s_spread.finished[i] = finish(table, pal[i]);
    s_spread.finished_valid = true;
  }
  return s_spread.finished;
}

// compose_segment_fast for a segment without colour math: each pixel is its
// main-screen colour (or black where the colour window clips it) through the
// table, so it comes straight from the finished palette.
void compose_segment_plain(const ComposeLine& c, uint32_t* out, int x0, int x1, bool keep) {
  if (!keep) {
    const uint32_t black = finish(c.table, 0);
    for (int x = x0; x < x1; x++) out[x] = black;
    return;
  }
  const uint32_t* finished = finished_cgram(c.cgram, c.table);
  for (int x = x0; x < x1; x++) out[x] = finished[c.main[x + kPpuLineBufferOrigin] & 0xFF];
}

template <bool kSub, bool kSubtract>
void compose_segment_fast(const ComposeLine& c, uint32_t* out, int x0, int x1, bool keep, bool math) {
  const uint32_t* pal = spread_cgram(c.cgram);
  const uint32_t keepMask = keep ? 0xFFFFFFFFu : 0;
  const uint32_t fixed = spread(c.fixed);
  const uint32_t halfOfs = c.half ? 63u * kOnes : 0;
  const uint8_t* t = c.table;
  uint32_t layerMask[16];
  for (int l = 0; l < 16; l++) layerMask[l] = (math && c.mathLayer[l]) ? 0xFFFFFFFFu : 0;
  for (int x = x0; x < x1; x++) {
    const int idx = x + kPpuLineBufferOrigin;
    const uint16_t p = c.main[idx];
    const uint32_t a = pal[p & 0xFF] & keepMask;
    const uint32_t me = layerMask[(p >> 8) & 15];
    uint32_t b = fixed, ofs = halfOfs;
    if (kSub) {
      const unsigned qi = c.sub[idx] & 0xFF;
      const uint32_t sc = pal[qi];
      const uint32_t opaque = 0u - (uint32_t)(qi != 0);  // against the backdrop: fixed colour, never halved
      b = fixed ^ ((sc ^ fixed) & opaque);
      ofs = halfOfs & opaque;
    }
    uint32_t m;
    if (kSubtract) {
      const uint32_t d = (a | kGuard) - b;
      const uint32_t g = d & kGuard;
      m = (d & (g - (g >> 9))) + ofs;
    } else {
      m = a + b + ofs;
    }
    const uint32_t v = (m & me) | (a & ~me);
    out[x] = finish(t, v);
  }
}
}  // namespace

// The first BG layer with an anchor band covering the line, or -1.
static int anchored_layer(const Ppu* ppu, int line) {
  const PpuWsBands& b = ppu->ws.bands;
  for (int layer = 0; layer < 4; layer++)
    for (int slot = 0; slot < kPpuAnchorSlots; slot++)
      if (b.anchorTop[slot][layer] <= line && line < b.anchorBottom[slot][layer] && b.anchorLo[slot][layer] != 0 &&
          b.anchorLo[slot][layer] < b.anchorHi[slot][layer])
        return layer;
  return -1;
}

static void compose_line(Ppu* ppu, int line, bool subDrawn) {
  uint32_t* row = PpuFrameRow(ppu, line - 1);
  if (!row) return;
  const PpuRegs& r = ppu->regs;
  const PpuWidescreenConfig& ws = ppu->ws;
  const int E = ws.extraSpace, left = ws.extraLeft, right = ws.extraRight;
  const bool alwaysVisible = ws.hudMode & 0x80;
  const int hudCount = ws.hudMode & 0x7F;

  // Lines that use the whole row, margins included.
  bool hudLine = false, hudSpriteLine = false;
  int anchored = -1;
  if (alwaysVisible && E != 0) {
    hudLine = hudCount != 0 && line < hudCount;
    hudSpriteLine = ws.hudOamLine != 0 && !(line >= ws.hudOamLine && line < 224) &&
                    (ws.hudOamShiftLength != 0 || ws.hudOamShift2Length != 0);
    anchored = anchored_layer(ppu, line);
  }
  PpuWindowSegments cw;
  bool fullWidth = false;
  if (hudLine || hudSpriteLine || anchored >= 0) {
    PpuWindows_CalcWithExtra(&cw, ppu, kPpuAreaColourWindow, line, E, E);
    fullWidth = true;
  } else {
    PpuWindows_CalcWithExtra(&cw, ppu, kPpuAreaColourWindow, line, left, right);
    if (E != 0 && cw.count == 1 && cw.hidden == 0) {
      bool wide = hudCount != 0 && line < hudCount;
      for (int layer = 0; layer < 4 && !wide; layer++)
        wide = PpuBandCovers(ws.bands.repeatTop[layer], ws.bands.repeatBottom[layer], line) ||
               PpuBandCovers(ws.bands.stretchTop[layer], ws.bands.stretchBottom[layer], line);
      if (wide) {
        cw.bounds[0] = (int16_t)-E;
        cw.bounds[1] = (int16_t)(256 + E);
        fullWidth = true;
      }
    }
  }

  ComposeLine c;
  c.main = ppu->bgBuffers[0];
  c.sub = ppu->bgBuffers[1];
  c.cgram = ppu->cgram;
  c.extraColour = (ppu->extraObjects && ppu->extraObjectCount) ? ppu->extraObjColor : nullptr;
  c.table = ppu->brightnessTable;
  const uint8_t adsub = r.cgadsub;
  const bool anyMath = (adsub & 0x3F) != 0 && (subDrawn || (adsub & 0x40) || r.fixedColor != 0);
  memset(c.mathLayer, 0, sizeof c.mathLayer);
  if (anyMath)
    for (int l = 0; l < 6; l++) c.mathLayer[l] = (adsub >> l) & 1;
  c.subtract = adsub & 0x80;
  c.half = adsub & 0x40;
  c.subScreen = r.cgwsel & 2;
  c.fixed = r.fixedColor;
  c.visLo = -left;
  c.visHi = 256 + right;
  c.hudLine = hudLine;
  c.hudSpriteLine = hudSpriteLine;
  c.anchored = anchored;

  const int clipMode = (r.cgwsel >> 6) & 3, mathMode = (r.cgwsel >> 4) & 3;
  const uint8_t keepBits = (uint8_t)((cw.hidden & kCwBitsMod[clipMode]) ^ kCwBitsMod[clipMode + 4]);
  const uint8_t mathBits = (uint8_t)((cw.hidden & kCwBitsMod[mathMode]) ^ kCwBitsMod[mathMode + 4]);
  uint32_t* out = row + E;  // out[x] is screen column x
  for (int i = 0; i < cw.count; i++) {
    int a = cw.bounds[i], b = cw.bounds[i + 1];
    if (a < -E) a = -E;
    if (b > 256 + E) b = 256 + E;
    if (a >= b) continue;
    const bool keep = (keepBits >> i) & 1, math = anyMath && ((mathBits >> i) & 1);
    if (fullWidth || c.extraColour)
      compose_segment(c, out, a, b, keep, math);
    else if (!math)
      compose_segment_plain(c, out, a, b, keep);
    else if (c.subScreen)
      c.subtract ? compose_segment_fast<true, true>(c, out, a, b, keep, math)
                 : compose_segment_fast<true, false>(c, out, a, b, keep, math);
    else
      c.subtract ? compose_segment_fast<false, true>(c, out, a, b, keep, math)
                 : compose_segment_fast<false, false>(c, out, a, b, keep, math);
  }
}

// ---------------------------------------------------------------------------
// The entry point.

extern "C" void ppu_runLine(Ppu* ppu, int line) {
  if (!ppu) return;
  ppu_wlog_set_line(line + 1, snes_frame_counter);
  update_sprite_history(ppu, line);
  if (line == 0) {
    build_mosaic_table(ppu);
    ppu->mosaicStart = 1;
    ppu->timeOver = 0;
    ppu->rangeOver = 0;
    ppu->interlaceField ^= 1;
    return;
  }
  if (line < 1 || line > kPpuPictureRows) return;

  const PpuRegs& r = ppu->regs;
  // A mid-frame MOSAIC size change (or a frame begun without line 0) still
  // finds a table for the current size.
  build_mosaic_table(ppu);
  const int brightness = r.inidisp & 0x0F;
  if (brightness != ppu->brightnessCached || ppu->brightnessTable[31] != ((255 * brightness * 4370) >> 16))
    build_brightness_table(ppu, brightness);
  PpuFillBackdrop(ppu, ppu->objBuffer);
  if (ppu->overlayPixels[4]) memset(ppu->overlayObjBuffer, 0, sizeof ppu->overlayObjBuffer);

  const bool forcedBlank = r.inidisp & 0x80;
  if (forcedBlank) {
    ppu->lineHasSprites = 0;
  } else {
    if (ppu->extraObjects && ppu->extraObjectCount) {
      memset(ppu->extraObjColor, 0, sizeof ppu->extraObjColor);
      memset(ppu->extraObjKey, 0xFF, sizeof ppu->extraObjKey);
    }
    draw_line_sprites(ppu, line);
  }

  if (!(ppu->renderFlags & kPpuRenderLineRenderer)) {
    ppu_draw_whole_line_legacy(ppu, line);
    PpuMode7HdLine(ppu, line);
    return;
  }

  for (int slot = 0; slot < kPpuOverlaySlots; slot++) {
    uint32_t* orow = PpuOverlayRow(ppu, slot, line - 1);
    if (orow) memset(orow, 0, ppu->overlayPitch[slot]);
  }

  if (forcedBlank) {
    uint32_t* row = PpuFrameRow(ppu, line - 1);
    if (row) memset(row, 0, (size_t)(256 + 2 * ppu->ws.extraSpace) * 4);
    PpuMode7HdLine(ppu, line);
    return;
  }

  const bool margins = ppu->ws.extraLeft != 0 || ppu->ws.extraRight != 0;
  PpuFillBackdrop(ppu, ppu->bgBuffers[0]);
  PpuDrawBackgrounds(ppu, line, 0);
  if (ppu->lineEnhancer && margins) ppu->lineEnhancer(ppu, line, 0, ppu->lineEnhancerContext);

  bool subDrawn = false;
  if ((r.cgwsel & 0x30) != 0x30 && (r.cgwsel & 2) && (r.cgadsub & 0x3F)) {
    PpuFillBackdrop(ppu, ppu->bgBuffers[1]);
    if (r.ts) {
      PpuDrawBackgrounds(ppu, line, 1);
      if (ppu->lineEnhancer && margins) ppu->lineEnhancer(ppu, line, 1, ppu->lineEnhancerContext);
      subDrawn = true;
    }
  }

  compose_line(ppu, line, subDrawn);
  PpuWriteOverlayRenderLine(ppu, 4, line);
  PpuMode7HdLine(ppu, line);
}
