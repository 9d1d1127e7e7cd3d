// PLACEHOLDER until the per-pixel renderer lands: a host that does not select
// the line renderer gets black rows over the columns that path would write.
#include <string.h>

#include "snes/ppu/ppu_render.h"

extern "C" void ppu_draw_whole_line_legacy(Ppu* ppu, int line) {
  uint32_t* row = PpuFrameRow(ppu, line - 1);
  if (!row) return;
  const int e = ppu->ws.extraSpace;
  const int left = ppu->ws.extraLeft, right = ppu->ws.extraRight;
  memset(row + (e - left), 0, (size_t)(256 + left + right) * 4);
}
