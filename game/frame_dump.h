// Per-frame dumps for offline comparison, into one directory, for frames
// start..end (CORVANE_FRAMEDUMP_START / _END, read with automatic base):
//   frame_NNNNNN.json       frame number, work-RAM size and its CRC-32
//   frame_NNNNNN_wram.bin   the 131,072 bytes of work RAM
// and, only with CORVANE_FRAMEDUMP_PIXELS exactly "1":
//   frame_NNNNNN.bmp        a presented picture (32-bit, rows top to bottom)
// and with CORVANE_FRAMEDUMP_VIDEO also exactly "1" (read on every call):
//   frame_NNNNNN_vram.bin, _cgram.bin and _ppu.json (a one-line register summary).
// Files that cannot be created are skipped; nothing stays open between calls.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ppu Ppu;

enum { kFrameDumpDirMax = 511, kFrameDumpPathBuffer = 768, kFrameDumpMaxSide = 16384 };

extern int32_t g_framedump_pixels;
extern uint32_t g_framedump_start;
extern uint32_t g_framedump_end;  // inclusive
extern char g_framedump_dir[kFrameDumpDirMax + 1];

// Reads the switches, stores and creates the directory, installs
// framedump_callback as the runtime's per-frame hook and prints
// "framedump: writing to '<dir>' frames <start>..<end>"; returns what the print
// returned. A directory name longer than 511 characters is refused (nothing is
// installed, -1): cutting it would dump into another directory.
int FrameDump_Init(const char* directory);
void framedump_callback(uint32_t frame, const uint8_t* wram);
// The picture: height rows of width 32-bit 0x00RRGGBB pixels, pitch bytes apart.
void FrameDump_Present(uint32_t frame, const void* pixels, uint32_t pitch, uint32_t width, uint32_t height);
void FrameDump_Ppu(uint32_t frame, const Ppu* ppu);

#ifdef __cplusplus
}
#endif
