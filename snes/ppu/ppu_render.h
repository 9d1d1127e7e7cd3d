// What the line renderer, the background layer renderers, the window segment
// builder and the sprite line merge share. Internal to the PPU library.
//
// Line buffers hold pixel codes (u16): bits 0-7 CGRAM index, bits 8-11 layer
// code (0-3 BG1-BG4, 4 sprite of palette 4-7, 5 backdrop, 6 sprite of palette
// 0-3), bits 12-15 depth, larger in front. Every line buffer has 800 entries,
// index = screen x + 272.
#pragma once
#include <stdint.h>

#include "snes/ppu/ppu.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kPpuLayerSprites = 4,
  kPpuAreaColourWindow = 5,
  kPpuMaxSegments = 7,
};

// Column segments of one line: segment i covers bounds[i] <= x < bounds[i + 1];
// bit i of hidden marks a segment inside the combined window.
typedef struct PpuWindowSegments {
  int16_t bounds[kPpuMaxSegments + 1];
  uint8_t count;
  uint8_t hidden;
} PpuWindowSegments;

// ---------------------------------------------------------------------------
// Window segments.

// Area 0-3 BG1-BG4, 4 sprites, 5 colour window, over [-left, 256 + right)
// (narrowed to the picture for a background layer that keeps no margins).
void PpuWindows_CalcWithExtra(PpuWindowSegments* segments, const Ppu* ppu, int area, int line, int left,
                              int right);
// The single visible segment used when no window applies.
void PpuWindows_Clear(PpuWindowSegments* segments, const Ppu* ppu, int area, int line);
// True when background layer `layer` may use the side margins on `line`.
bool PpuWindows_LayerWidened(const Ppu* ppu, int layer, int line);

// ---------------------------------------------------------------------------
// Background layers and the sprite merge.

void PpuDrawBackgrounds(Ppu* ppu, int line, int screen);
void PpuDrawSprites(Ppu* ppu, int line, int screen, int copy);

void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                            uint16_t low);
void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                            uint16_t low);
void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                                   uint16_t low);
void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                                   uint16_t low);
void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* target, int line, int screen, int layer, int bpp, uint16_t high,
                          uint16_t low, int mosaic);
void PpuDrawBackground_4bpp_opt(Ppu* ppu, int line, int screen, int layer, uint16_t high, uint16_t low);
void PpuCaptureBackground_4bpp(Ppu* ppu, int line, int screen, int layer);

// Layers with a widescreen margin policy (clamp, repeat, mirror, stretch,
// world mirror, elastic); a layer without one is drawn plainly.
void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                                   uint16_t low, int mosaic);
void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                                   uint16_t low, int mosaic);

// ---------------------------------------------------------------------------
// Widescreen band look-ups, segment adjustments and overlay lines.

int32_t PpuWidescreenLayerWorldBandAt(const Ppu* ppu, int layer, int line);
int32_t PpuWidescreenLayerElasticBandAt(const Ppu* ppu, int layer, int line);
void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindowSegments* segments, int16_t* offsets);
// Rewrites a layer's segments for an anchor band covering the line; false (and
// nothing changed) when none applies.
bool PpuApplyAnchorBand(const Ppu* ppu, int layer, int line, PpuWindowSegments* segments, int16_t* offsets);
// Rewrites BG3's segments for the HUD split; false (nothing changed) when the
// split does not cover the line.
bool PpuApplyHudSplit(const Ppu* ppu, int line, PpuWindowSegments* segments, int16_t* offsets);
void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int line);

// The line's rows of the bound Mode-7 HD surface (after the frame-buffer row).
void PpuMode7HdLine(Ppu* ppu, int line);

// ---------------------------------------------------------------------------
// The per-pixel path used when the render flags do not select the line renderer.

void ppu_draw_whole_line_legacy(Ppu* ppu, int line);

// ---------------------------------------------------------------------------
// Helpers shared by the renderer files.

// Index of screen x = -Ê in a line buffer and one past 256 + Ê, Ê being the
// extra space raised to a multiple of 4: the span every buffer is filled over.
static inline int PpuFillBegin(const Ppu* ppu) {
  const int e = ppu->ws.extraSpace > (int)kPpuExtraMax ? (int)kPpuExtraMax : (int)ppu->ws.extraSpace;
  return ((int)kPpuLineBufferOrigin - e) & ~3;
}
static inline int PpuFillEnd(const Ppu* ppu) {
  const int e = ppu->ws.extraSpace > (int)kPpuExtraMax ? (int)kPpuExtraMax : (int)ppu->ws.extraSpace;
  const int end = (e + 531) & ~3;
  return end > (int)kPpuLineBufferSize ? (int)kPpuLineBufferSize : end;
}
// Colour-window modes: (hidden bits & entry m) ^ entry m + 4 gives one bit per
// segment; for the clip mode (CGWSEL bits 6-7) a 1 keeps the main colour, for
// the math mode (bits 4-5) a 1 allows colour math.
static const uint8_t kCwBitsMod[8] = {0, 255, 255, 0, 255, 0, 255, 0};

// Fills the span of a line buffer with the backdrop code.
void PpuFillBackdrop(const Ppu* ppu, uint16_t* buffer);

// Layer n is enabled on the screen (TM/TS bit and the debug layer mask).
static inline bool PpuLayerEnabled(const Ppu* ppu, int layer, int screen) {
  uint8_t enables = screen ? ppu->regs.ts : ppu->regs.tm;
  return ((enables & g_snes_ppu_dbg_layer_mask) >> layer) & 1;
}
// A window is enabled for the layer on the screen (TMW/TSW bit).
static inline bool PpuLayerWindowed(const Ppu* ppu, int layer, int screen) {
  uint8_t w = screen ? ppu->regs.tsw : ppu->regs.tmw;
  return (w >> layer) & 1;
}
// Band [top, bottom) covers line.
static inline bool PpuBandCovers(uint8_t top, uint8_t bottom, int line) {
  return top < bottom && top <= line && line < bottom;
}

// The frame counter of the runtime's frame loop.
extern uint32_t snes_frame_counter;

#ifdef __cplusplus
}  // extern "C"
#endif
