// PLACEHOLDER overlay painter until the host's painter lands: rectangles are
// filled; text and button badges are not drawn yet.
#include "game/host_services.h"

extern "C" {

void snes_ovl_fill_rect(uint32_t* pixels, int stride, int height, int x, int y, int w, int h, uint32_t colour) {
  if (!pixels || w <= 0 || h <= 0 || stride <= 0 || height <= 0) return;
  long long x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  long long x1 = (long long)x + w, y1 = (long long)y + h;
  if (x1 > stride) x1 = stride;
  if (y1 > height) y1 = height;
  for (long long row = y0; row < y1; row++)
    for (long long col = x0; col < x1; col++) pixels[row * stride + col] = colour;
}

void snes_ovl_draw_text(uint32_t*, int, int, int, int, const char*, uint32_t, int) {}

void snes_ovl_draw_button(uint32_t*, int, int, int, int, const char*, uint32_t) {}

}  // extern "C"
