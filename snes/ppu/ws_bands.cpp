// Widescreen band look-ups, segment adjustments and overlay lines: which
// world-mirror or elastic band is in force for a layer on a line; how the
// anchor bands, the HUD split and the margin gap rewrite a layer's window
// segments into segments with column offsets; and how a layer captured for
// an overlay slot becomes one row of the host's overlay surface.
#include "snes/ppu/ws_bands.h"

#include <string.h>

static inline bool layer_ok(int layer) { return layer >= 0 && layer < 4; }

extern "C" {

bool PpuWidescreenLayerBandGate(const Ppu* ppu, int layer, int line) {
  if (!ppu || !layer_ok(layer)) return false;
  const PpuWidescreenConfig& ws = ppu->ws;
  if (ws.extraLeft == 0 && ws.extraRight == 0) return false;
  // What remains is exactly the rule that lets a layer reach into the margins.
  return PpuWindows_LayerWidened(ppu, layer, line);
}

int32_t PpuWidescreenLayerWorldBandAt(const Ppu* ppu, int layer, int line) {
  if (!PpuWidescreenLayerBandGate(ppu, layer, line)) return -1;
  const PpuWsBands& b = ppu->ws.bands;
  for (int slot = 0; slot < kPpuWorldMirrorSlots; slot++)
    if (PpuBandCovers(b.worldMirrorTop[slot][layer], b.worldMirrorBottom[slot][layer], line) &&
        b.worldMirrorLo[slot][layer] < b.worldMirrorHi[slot][layer])
      return slot;
  return -1;
}

int32_t PpuWidescreenLayerElasticBandAt(const Ppu* ppu, int layer, int line) {
  if (!PpuWidescreenLayerBandGate(ppu, layer, line)) return -1;
  const PpuWsBands& b = ppu->ws.bands;
  for (int slot = 0; slot < kPpuElasticSlots; slot++)
    if (b.elasticCount[slot][layer] != 0 &&
        PpuBandCovers(b.elasticTop[slot][layer], b.elasticBottom[slot][layer], line))
      return slot;
  return -1;
}

}  // extern "C"

// Cuts the segment that strictly contains column `at` in two; the new half
// keeps the segment's offset and hidden bit. False when no segment contains
// it or the list is full.
static bool split_at(PpuWindowSegments* s, int16_t* offsets, int at, bool inclusive_left) {
  for (int i = 0; i < s->count; i++) {
    const int lo = s->bounds[i], hi = s->bounds[i + 1];
    const bool inside = inclusive_left ? (lo <= at - 1 && hi > at) : (lo < at && at < hi);
    if (!inside) continue;
    if (s->count >= kPpuMaxSegments) return false;
    for (int k = s->count + 1; k > i + 1; k--) s->bounds[k] = s->bounds[k - 1];
    for (int k = s->count; k > i + 1; k--) offsets[k] = offsets[k - 1];
    s->bounds[i + 1] = (int16_t)at;
    offsets[i + 1] = offsets[i];
    // Hidden bits above i move up by one; segment i + 1 copies bit i.
    const uint8_t low = (uint8_t)(s->hidden & ((1u << (i + 1)) - 1));
    const uint8_t high = (uint8_t)((s->hidden >> (i + 1)) << (i + 2));
    const uint8_t dup = (uint8_t)(((s->hidden >> i) & 1) << (i + 1));
    s->hidden = (uint8_t)(low | dup | high);
    s->count++;
    return true;
  }
  return false;
}

extern "C" {

void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindowSegments* segments, int16_t* offsets) {
  if (!ppu || !segments || !offsets || !layer_ok(layer)) return;
  const PpuWidescreenConfig& ws = ppu->ws;
  const int gl = ws.bands.gapLeft[layer], gr = ws.bands.gapRight[layer];
  if ((gl == 0 && gr == 0) || (ws.extraLeft == 0 && ws.extraRight == 0) || segments->count == 0) return;
  split_at(segments, offsets, 0, false);
  // bounds[i] <= 255 and bounds[i + 1] > 256: cut at 256.
  split_at(segments, offsets, 256, true);
  for (int i = 0; i < segments->count; i++) {
    if (segments->bounds[i + 1] <= 0) offsets[i] = (int16_t)(offsets[i] - gl);
    else if (segments->bounds[i] > 255) offsets[i] = (int16_t)(offsets[i] + gr);
  }
}

bool PpuApplyAnchorBand(const Ppu* ppu, int layer, int line, PpuWindowSegments* segments, int16_t* offsets) {
  if (!ppu || !segments || !offsets || !layer_ok(layer)) return false;
  if (segments->count != 1 || segments->hidden != 0) return false;
  if (PpuWidescreenLayerElasticBandAt(ppu, layer, line) >= 0) return false;
  const PpuWidescreenConfig& ws = ppu->ws;
  const PpuWsBands& b = ws.bands;
  int slot = -1;
  for (int s = 0; s < kPpuAnchorSlots && slot < 0; s++)
    if (PpuBandCovers(b.anchorTop[s][layer], b.anchorBottom[s][layer], line)) slot = s;
  if (slot < 0) return false;
  const int G = b.anchorLo[slot][layer], J = b.anchorHi[slot][layer];
  if (G == 0 || G >= J) return false;
  int H, I;
  if ((ws.hudMode & 0x80) && ws.extraSpace != 0) {
    H = I = ws.extraSpace;
  } else {
    H = ws.extraLeft;
    I = ws.extraRight;
  }
  if (H == 0 && I == 0) return false;
  const int16_t bounds[6] = {(int16_t)-H, (int16_t)(G - H), (int16_t)G, (int16_t)J, (int16_t)(J + I),
                             (int16_t)(256 + I)};
  memcpy(segments->bounds, bounds, sizeof bounds);
  segments->count = 5;
  segments->hidden = (1u << 1) | (1u << 3);
  offsets[0] = (int16_t)H;
  offsets[1] = offsets[2] = offsets[3] = 0;
  offsets[4] = (int16_t)-I;
  return true;
}

bool PpuApplyHudSplit(const Ppu* ppu, int line, PpuWindowSegments* segments, int16_t* offsets) {
  if (!ppu || !segments || !offsets) return false;
  const PpuWidescreenConfig& ws = ppu->ws;
  const int E = ws.extraSpace;
  if (!(line < (ws.hudMode & 0x7F)) || E == 0) return false;
  if (!((ws.hudMode & 0x80) || (segments->count == 1 && segments->hidden == 0))) return false;
  const int h = ws.hudSplitLeft, h2 = ws.hudSplitRight;
  const int16_t bounds[6] = {(int16_t)-E, (int16_t)(h - E), (int16_t)h, (int16_t)h2, (int16_t)(E + h2),
                             (int16_t)(256 + E)};
  memcpy(segments->bounds, bounds, sizeof bounds);
  segments->count = 5;
  segments->hidden = (1u << 1) | (1u << 3);
  offsets[0] = (int16_t)E;
  offsets[1] = offsets[2] = offsets[3] = 0;
  offsets[4] = (int16_t)-E;
  return true;
}

void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int line) {
  if (!ppu || slot < 0 || slot >= kPpuOverlaySlots) return;
  const PpuOverlayCapture& c = ppu->overlayCapture[slot];
  if (!ppu->overlayPixels[slot] || !ppu->overlayPitch[slot]) return;
  if (!(c.x0 < c.x1 && c.y0 < c.y1 && c.y0 < line && line <= c.y1)) return;
  uint32_t* row = PpuOverlayRow(ppu, slot, line - 1);
  if (!row) return;  // the row lies past the end of the surface the host bound
  const int W = (int)(ppu->overlayPitch[slot] / 4);
  const int m = W > 256 ? (W - 256) / 2 : 0;
  int a = c.x0 > -m ? c.x0 : -m;
  int b = c.x1 < W - m ? c.x1 : W - m;
  // The scratch line covers columns -272 to 527.
  if (a < -kPpuLineBufferOrigin) a = -kPpuLineBufferOrigin;
  if (b > kPpuLineBufferSize - kPpuLineBufferOrigin) b = kPpuLineBufferSize - kPpuLineBufferOrigin;
  if (a >= b) return;
  const uint16_t* scratch = slot == 4 ? ppu->overlayObjBuffer : ppu->overlayScratch[slot];
  const uint8_t* t = ppu->brightnessTable;
  for (int x = a; x < b; x++) {
    const uint8_t ci = (uint8_t)(scratch[x + kPpuLineBufferOrigin] & 0xFF);
    uint32_t v = 0;
    if (ci) {
      const uint16_t col = ppu->cgram[ci];
      v = 0xFF000000u | ((uint32_t)t[col & 31] << 16) | ((uint32_t)t[(col >> 5) & 31] << 8) | t[(col >> 10) & 31];
    }
    row[x + m] = v;
  }
}

}  // extern "C"
