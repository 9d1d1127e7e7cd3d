// The legacy per-pixel renderer: each column's front-most pixel is resolved
// through the BG mode's priority list, then the colour window, clipping and
// colour math are applied. It covers what the line renderer leaves out (BG
// modes 4-6, Mode-7 EXTBG, hires and interlace fetching, direct colour) and is
// the slow reference the line renderer is checked against.
// ppu_draw_whole_line_legacy is declared with the line renderer in
// ppu_render.h.
#pragma once
#include "snes/ppu/ppu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resolves screen column x of `line` on the main (0) or sub (1) screen.
// Returns the layer code: 0-3 BG1-BG4, 4 sprite with colour index >= 192,
// 5 backdrop, 6 sprite with colour index < 192; r, g, b get the 5-bit
// components. Sprites come from the line renderer's sprite buffer, and the
// Mode-7 start values must have been set for the line (as
// ppu_draw_whole_line_legacy does).
int ppu_resolve_pixel(Ppu* ppu, int x, int line, int screen, int* r, int* g, int* b);
// Sets the Mode-7 start values of the line (done by the line drawer itself).
void ppu_legacy_mode7_start(Ppu* ppu, int line);

#ifdef __cplusplus
}
#endif
