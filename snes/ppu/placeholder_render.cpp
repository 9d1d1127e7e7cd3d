// PLACEHOLDER until the line renderer, the tile shadow and the runtime's frame
// loop land. Everything in this file is replaced by its real component; until
// then the machine links and a drawn frame is black.
#include <string.h>

#include "snes/ppu/ppu.h"
#include "snes/ppu/ws_shadow.h"

// PLACEHOLDER: the runtime's frame loop owns this counter; weak so that its
// definition wins as soon as it is linked in.
extern "C" {
__attribute__((weak)) uint32_t snes_frame_counter = 0;
}

// PLACEHOLDER: the tile shadow learns nothing yet.
extern "C" void WsShadowOnVramWrite(uint16_t word_address, uint16_t value) {
  (void)word_address;
  (void)value;
}

// PLACEHOLDER line renderer: keeps the write-log line position and the
// start-of-frame bookkeeping the rest of the machine relies on, and paints
// each bound row black.
extern "C" void ppu_runLine(Ppu* ppu, int line) {
  if (!ppu) return;
  ppu_wlog_set_line(line + 1, snes_frame_counter);
  if (line == 0) {
    ppu->mosaicStart = 1;
    ppu->timeOver = 0;
    ppu->rangeOver = 0;
    ppu->interlaceField ^= 1;
    return;
  }
  if (line < 1 || line > kPpuPictureRows) return;
  uint32_t* row = PpuFrameRow(ppu, line - 1);
  if (row) memset(row, 0, (size_t)(256 + 2 * ppu->ws.extraSpace) * 4);
}
