// Window segments with widescreen extents: the console's two windows turned
// into a short sorted list of column segments across the widened line, each
// inside or outside the combined window, and the rule that decides how far a
// background layer may reach into the side margins on a line.
#include "snes/ppu/ppu_render.h"

extern "C" {

bool PpuWindows_LayerWidened(const Ppu* ppu, int layer, int line) {
  const PpuWidescreenConfig& ws = ppu->ws;
  const PpuWsBands& b = ws.bands;
  const uint8_t bit = (uint8_t)(1u << layer);
  if (ws.layerMask != 0 && !(ws.layerMask & bit)) return false;
  if ((b.clampBits | b.mirrorBits | b.repeatBits) & bit) return false;
  if (PpuBandCovers(b.clampTop[layer], b.clampBottom[layer], line)) return false;
  if (PpuBandCovers(b.repeatTop[layer], b.repeatBottom[layer], line)) return false;
  if (PpuBandCovers(b.stretchTop[layer], b.stretchBottom[layer], line)) return false;
  if (layer == 2 && (ws.bg3WidenLine == 0 || line < ws.bg3WidenLine)) return false;
  return true;
}

}  // extern "C"

// Inserts a boundary into the sorted list unless it lies on or outside the
// line's ends or is already there.
static void insert_bound(PpuWindowSegments* s, int v) {
  const int n = s->count + 1;  // boundaries held
  if (v <= s->bounds[0] || v >= s->bounds[n - 1]) return;
  int i = 1;
  while (i < n - 1 && s->bounds[i] < v) i++;
  if (s->bounds[i] == v) return;
  if (n >= kPpuMaxSegments + 1) return;  // two windows give at most five segments
  for (int k = n; k > i; k--) s->bounds[k] = s->bounds[k - 1];
  s->bounds[i] = (int16_t)v;
  s->count++;
}

// Bits of the segments from the boundary at lo up to the one at hi.
static uint8_t span_mask(const PpuWindowSegments* s, int lo, int hi) {
  uint8_t m = 0;
  for (int i = 0; i < s->count; i++)
    if (s->bounds[i] >= lo && s->bounds[i + 1] <= hi) m = (uint8_t)(m | (1u << i));
  return m;
}

extern "C" {

void PpuWindows_CalcWithExtra(PpuWindowSegments* s, const Ppu* ppu, int area, int line, int left, int right) {
  const PpuRegs& r = ppu->regs;
  int d = left, e = right;
  if (area < 4 && !PpuWindows_LayerWidened(ppu, area, line)) d = e = 0;
  s->bounds[0] = (int16_t)-d;
  s->bounds[1] = (int16_t)(256 + e);
  s->count = 1;
  s->hidden = 0;

  const uint32_t sel_all = (uint32_t)r.w12sel | ((uint32_t)r.w34sel << 8) | ((uint32_t)r.wobjsel << 16);
  const unsigned sel = (sel_all >> (4 * area)) & 0xF;
  const unsigned logic = ((((unsigned)r.wbglog | ((unsigned)r.wobjlog << 8))) >> (2 * area)) & 3;
  const bool en1 = sel & 2, en2 = sel & 8;

  int w1l = r.wh[0], w1r = r.wh[1], w2l = r.wh[2], w2r = r.wh[3];
  if (d || e) {
    // A window touching the picture border reaches the margin border.
    if (w1l == 0) w1l = -d;
    if (w1r == 255) w1r = 255 + e;
    if (w2l == 0) w2l = -d;
    if (w2r == 255) w2r = 255 + e;
  }
  const PpuWsBands& b = ppu->ws.bands;
  if ((b.windowExpandLayers >> area) & 1) {
    if ((b.windowExpandMode & 1) && r.wh[0] <= r.wh[1]) {
      w1l = w1l - left > -d ? w1l - left : -d;
      w1r = w1r + right < 255 + e ? w1r + right : 255 + e;
    }
    if ((b.windowExpandMode & 2) && r.wh[2] <= r.wh[3]) {
      w2l = w2l - left > -d ? w2l - left : -d;
      w2r = w2r + right < 255 + e ? w2r + right : 255 + e;
    }
  }
  const bool force1 = en1 && w1r >= w1l;
  const bool force2 = en2 && w2r >= w2l;
  if (force1) {
    insert_bound(s, w1l);
    insert_bound(s, w1r + 1);
  }
  if (force2) {
    insert_bound(s, w2l);
    insert_bound(s, w2r + 1);
  }
  uint8_t m1 = force1 ? span_mask(s, w1l, w1r + 1) : 0;
  uint8_t m2 = force2 ? span_mask(s, w2l, w2r + 1) : 0;
  if (en1 && (sel & 1)) m1 = (uint8_t)~m1;
  if (en2 && (sel & 4)) m2 = (uint8_t)~m2;
  uint8_t hidden;
  if (en1 && en2) {
    switch (logic) {
      case 0: hidden = (uint8_t)(m1 | m2); break;
      case 1: hidden = (uint8_t)(m1 & m2); break;
      case 2: hidden = (uint8_t)(m1 ^ m2); break;
      default: hidden = (uint8_t)~(m1 ^ m2); break;
    }
  } else {
    hidden = (uint8_t)(m1 | m2);
  }
  s->hidden = (uint8_t)(hidden & ((1u << s->count) - 1));
}

void PpuWindows_Clear(PpuWindowSegments* s, const Ppu* ppu, int area, int line) {
  int l = ppu->ws.extraLeft, rr = ppu->ws.extraRight;
  if (area < 4 && !PpuWindows_LayerWidened(ppu, area, line)) l = rr = 0;
  s->bounds[0] = (int16_t)-l;
  s->bounds[1] = (int16_t)(256 + rr);
  s->count = 1;
  s->hidden = 0;
}

}  // extern "C"
