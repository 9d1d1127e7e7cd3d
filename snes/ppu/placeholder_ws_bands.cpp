// PLACEHOLDER until the widescreen band look-ups, segment adjustments and
// overlay lines land: no band is ever found, segments keep their window
// layout without offsets, and no overlay surface row is written. Lines look
// as they do without those settings.
#include "snes/ppu/ppu_render.h"

extern "C" {

int32_t PpuWidescreenLayerWorldBandAt(const Ppu* ppu, int layer, int line) {
  (void)ppu;
  (void)layer;
  (void)line;
  return -1;
}

int32_t PpuWidescreenLayerElasticBandAt(const Ppu* ppu, int layer, int line) {
  (void)ppu;
  (void)layer;
  (void)line;
  return -1;
}

void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindowSegments* segments, int16_t* offsets) {
  (void)ppu;
  (void)layer;
  (void)segments;
  (void)offsets;
}

bool PpuApplyAnchorBand(const Ppu* ppu, int layer, int line, PpuWindowSegments* segments, int16_t* offsets) {
  (void)ppu;
  (void)layer;
  (void)line;
  (void)segments;
  (void)offsets;
  return false;
}

bool PpuApplyHudSplit(const Ppu* ppu, int line, PpuWindowSegments* segments, int16_t* offsets) {
  (void)ppu;
  (void)line;
  (void)segments;
  (void)offsets;
  return false;
}

void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int line) {
  (void)ppu;
  (void)slot;
  (void)line;
}

}  // extern "C"
