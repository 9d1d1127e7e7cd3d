// Widescreen band look-ups, segment adjustments and overlay lines. The
// functions the renderers call are declared in ppu_render.h; this header adds
// the shared gate that the look-ups and the margin policies use.
#pragma once
#include "snes/ppu/ppu_render.h"

#ifdef __cplusplus
extern "C" {
#endif

// True when a world-mirror or elastic band may be in force for the layer on
// this line: the margins are in use, the layer may be widened (layer mask),
// it is not clamped, mirrored or repeated (bits or bands, stretch band
// included), and BG3 is at or below its widen line.
bool PpuWidescreenLayerBandGate(const Ppu* ppu, int layer, int line);

#ifdef __cplusplus
}
#endif
