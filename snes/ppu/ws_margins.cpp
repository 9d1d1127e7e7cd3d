// Widescreen margin policies of background layers. A layer whose tilemap does
// not continue sensibly past the 256-column picture is drawn into a scratch
// line and its columns are then mapped into the target: elastic resampling,
// world mirror about a range of layer columns, stretch over the full width,
// repeat, or mirror about the picture edges. A layer without a policy on the
// line is drawn straight into the target.
//
// Clamp needs nothing here: a clamped layer gets no margin extents from its
// window segments, so it is drawn in columns 0-255 only.
#include "snes/ppu/ws_margins.h"

#include "snes/ppu/ws_bands.h"

namespace {

struct Decision {
  int policy;
  int slot;        // elastic or world-mirror slot
  bool inRepeatBand;
};

Decision decide(const Ppu* ppu, int layer, int line) {
  const PpuWsBands& b = ppu->ws.bands;
  const uint8_t bit = (uint8_t)(1u << layer);
  const bool inRepeat = PpuBandCovers(b.repeatTop[layer], b.repeatBottom[layer], line);
  const bool inStretch = PpuBandCovers(b.stretchTop[layer], b.stretchBottom[layer], line);
  Decision d{kPpuMarginPlain, -1, inRepeat};
  const int el = PpuWidescreenLayerElasticBandAt(ppu, layer, line);
  if (el >= 0) {
    d.policy = kPpuMarginElastic;
    d.slot = el;
    return d;
  }
  const int w = PpuWidescreenLayerWorldBandAt(ppu, layer, line);
  if (w >= 0) {
    d.policy = kPpuMarginWorldMirror;
    d.slot = w;
    return d;
  }
  if (inStretch) {
    d.policy = kPpuMarginStretch;
    return d;
  }
  if (inRepeat || (b.repeatBits & bit)) {
    d.policy = kPpuMarginRepeat;
    return d;
  }
  if (b.mirrorBits & bit) d.policy = kPpuMarginMirror;
  return d;
}

void draw_layer(Ppu* ppu, uint16_t* target, int line, int screen, int layer, int bpp, uint16_t high, uint16_t low,
                int mosaic) {
  if ((ppu->regs.bgmode >> (4 + layer)) & 1)
    PpuDrawBackgroundBig(ppu, target, line, screen, layer, bpp, high, low, mosaic);
  else if (mosaic && bpp == 2)
    PpuDrawBackground_2bpp_mosaic(ppu, target, line, screen, layer, high, low);
  else if (mosaic)
    PpuDrawBackground_4bpp_mosaic(ppu, target, line, screen, layer, high, low);
  else if (bpp == 2)
    PpuDrawBackground_2bpp(ppu, target, line, screen, layer, high, low);
  else
    PpuDrawBackground_4bpp(ppu, target, line, screen, layer, high, low);
}

inline void merge(uint16_t* target, const uint16_t* scratch, int x, int s) {
  const uint16_t v = scratch[s + kPpuLineBufferOrigin];
  uint16_t& t = target[x + kPpuLineBufferOrigin];
  if (t < v) t = v;
}

// target[x0 + i] takes S[s0 + i] where it is greater, for i in [0, n): a
// straight max over two runs, which the compiler vectorises.
inline void merge_run(uint16_t* target, const uint16_t* scratch, int x0, int s0, int n) {
  uint16_t* t = target + x0 + kPpuLineBufferOrigin;
  const uint16_t* v = scratch + s0 + kPpuLineBufferOrigin;
  for (int i = 0; i < n; i++) t[i] = t[i] < v[i] ? v[i] : t[i];
}

// An integer ramp q = (num0 + i * step) / den stepped without dividing.
struct Ramp {
  int64_t q, r, den, stepQ, stepR;
  Ramp(int64_t num0, int64_t step, int64_t d) : q(num0 / d), r(num0 % d), den(d), stepQ(step / d), stepR(step % d) {}
  void next() {
    q += stepQ;
    r += stepR;
    if (r >= den) {
      r -= den;
      q++;
    }
  }
};

// Keeps target columns inside the line buffer.
inline void clip_columns(int* a, int* b) {
  if (*a < -kPpuLineBufferOrigin) *a = -kPpuLineBufferOrigin;
  if (*b > kPpuLineBufferSize - kPpuLineBufferOrigin) *b = kPpuLineBufferSize - kPpuLineBufferOrigin;
}

void apply_elastic(const Ppu* ppu, int layer, int slot, uint16_t* target, const uint16_t* S) {
  const PpuWsBands& b = ppu->ws.bands;
  const int L = ppu->ws.extraLeft, R = ppu->ws.extraRight;
  const int count = b.elasticCount[slot][layer];
  for (int i = 0; i < count && i < kPpuElasticSegments; i++) {
    const PpuElasticSegment& g = b.elasticSegments[slot][layer][i];
    const int sL = g.srcLo, sH = g.srcHi, tL = g.dstLo, tH = g.dstHi;
    if (!(tH > tL && sL < sH)) continue;
    int a = tL > -L ? tL : -L;
    int e = tH < 256 + R ? tH : 256 + R;
    clip_columns(&a, &e);
    if (a >= e) continue;
    // The source column at the centre of x's share of the source range:
    // sL + ((2 (x - tL) + 1) (sH - sL)) / (2 (tH - tL)).
    Ramp ramp((2 * (int64_t)(a - tL) + 1) * (sH - sL), 2 * (int64_t)(sH - sL), 2 * (int64_t)(tH - tL));
    for (int x = a; x < e; x++, ramp.next()) {
      const int64_t s = sL + ramp.q;
      if (s >= 0 && s <= 255) merge(target, S, x, (int)s);
    }
  }
}

void apply_world_mirror(const Ppu* ppu, int layer, int slot, uint16_t* target, const uint16_t* S) {
  const PpuWsBands& b = ppu->ws.bands;
  const int L = ppu->ws.extraLeft, R = ppu->ws.extraRight;
  const int hofs = ppu->regs.hofs[layer];
  const int lo = (int)b.worldMirrorLo[slot][layer] - hofs, hi = (int)b.worldMirrorHi[slot][layer] - hofs;
  int a = -L, e = 256 + R;
  clip_columns(&a, &e);
  // Inside the range the layer shows itself; outside, the range reflected
  // about its edges.
  const int midA = a > lo ? a : lo, midB = e < hi ? e : hi;
  if (midA < midB) merge_run(target, S, midA, midA, midB - midA);
  auto reflected = [&](int x, int s) {
    if (s >= lo && s < hi && s >= -L && s < 256 + R) merge(target, S, x, s);
  };
  for (int x = a; x < e && x < lo; x++) reflected(x, 2 * lo - 1 - x);
  for (int x = hi > a ? hi : a; x < e; x++) reflected(x, 2 * hi - 1 - x);
}

void apply_stretch(const Ppu* ppu, uint16_t* target, const uint16_t* S) {
  const int E = ppu->ws.extraSpace > (int)kPpuExtraMax ? (int)kPpuExtraMax : (int)ppu->ws.extraSpace;
  const int width = 2 * E + 256;
  Ramp ramp(0, 256, width);  // s = (256 i) / width
  for (int i = 0; i < width; i++, ramp.next()) merge(target, S, i - E, ramp.q > 255 ? 255 : (int)ramp.q);
}

// Margins wider than the picture (E above 255) would reach past it: repeat
// wraps around again, mirror reflects again about the far edge column.
inline int wrap256(int s) { return ((s % 256) + 256) % 256; }
inline int fold255(int s) {
  const int t = ((s % 510) + 510) % 510;
  return t <= 255 ? t : 510 - t;
}

void apply_repeat_mirror(const Ppu* ppu, bool repeat, bool inRepeatBand, uint16_t* target, const uint16_t* S) {
  const int E = ppu->ws.extraSpace > (int)kPpuExtraMax ? (int)kPpuExtraMax : (int)ppu->ws.extraSpace;
  const int left = inRepeatBand ? E : ppu->ws.extraLeft;
  const int right = inRepeatBand ? E : ppu->ws.extraRight;
  merge_run(target, S, 0, 0, 256);
  if (repeat && left <= 256 && right <= 256) {
    merge_run(target, S, -left, 256 - left, left);
    merge_run(target, S, 256, 0, right);
    return;
  }
  for (int x = -1; x >= -left; x--) merge(target, S, x, repeat ? wrap256(x + 256) : (x >= -255 ? -x : fold255(-x)));
  for (int k = 0; k < right; k++) merge(target, S, 256 + k, repeat ? wrap256(k) : (k <= 254 ? 254 - k : fold255(254 - k)));
}

void draw_policy(Ppu* ppu, uint16_t* target, int line, int screen, int layer, int bpp, uint16_t high, uint16_t low,
                 int mosaic) {
  if (layer < 0 || layer > 3) return;
  const Decision d = decide(ppu, layer, line);
  if (d.policy == kPpuMarginPlain) {
    draw_layer(ppu, target, line, screen, layer, bpp, high, low, mosaic);
    return;
  }
  uint16_t S[kPpuLineBufferSize];
  PpuFillBackdrop(ppu, S);
  draw_layer(ppu, S, line, screen, layer, bpp, high, low, mosaic);
  switch (d.policy) {
    case kPpuMarginElastic: apply_elastic(ppu, layer, d.slot, target, S); break;
    case kPpuMarginWorldMirror: apply_world_mirror(ppu, layer, d.slot, target, S); break;
    case kPpuMarginStretch: apply_stretch(ppu, target, S); break;
    case kPpuMarginRepeat: apply_repeat_mirror(ppu, true, d.inRepeatBand, target, S); break;
    default: apply_repeat_mirror(ppu, false, d.inRepeatBand, target, S); break;
  }
}

}  // namespace

extern "C" {

int PpuMarginPolicyAt(const Ppu* ppu, int layer, int line) {
  if (!ppu || layer < 0 || layer > 3) return kPpuMarginPlain;
  return decide(ppu, layer, line).policy;
}

void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                                   uint16_t low, int mosaic) {
  if (!ppu || !target) return;
  draw_policy(ppu, target, line, screen, layer, 2, high, low, mosaic);
}

void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                                   uint16_t low, int mosaic) {
  if (!ppu || !target) return;
  draw_policy(ppu, target, line, screen, layer, 4, high, low, mosaic);
}

}  // extern "C"
