// A complete snapshot of the machine for one frame as a family of files that
// share a prefix, for offline comparison. In the order written:
//   .fb.bgrx .fb.bmp    the picture (when one is given), raw and as a 24-bit BMP
//   .wram.bin .vram.bin .cgram.bin .oam.bin .sram.bin   the memories
//   .regs.json          PPU registers and DMA channels (empty without a PPU)
//   .ppuw.tsv .dma.tsv  the PPU write log and the DMA event log of the frame
//   .gsu.tsv            the SuperFX job log (only with a SuperFX)
//   .apu.tsv            audio-port events
//   .info.json          summary
// One call at a time: the SuperFX and audio-port tables are static.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kStateDumpPathBuffer = 1024, kStateDumpMaxHeight = 4096, kStateDumpWidth = 256 };

// Names are directory + "/" + prefix + suffix, or prefix + suffix when the
// directory is null or empty. The picture is height rows of 256 32-bit pixels,
// the first at pixels + index, each next row pitch bytes further. Returns 0 when
// every binary file was written completely, else -1. A negative pitch, index or
// height, or a height above 4,096, is refused (-1, nothing written).
int snes_state_dump(const char* directory, const char* prefix, const uint32_t* pixels, int32_t pitch, int32_t index,
                    int32_t height, uint32_t frame);
// One binary file; 0 on success, -1 when it cannot be opened (after printing
// "state_dump: cannot open '<path>'") or was not written completely.
int write_blob(const char* directory, const char* prefix, const char* suffix, const void* data, size_t size);

#ifdef __cplusplus
}
#endif
