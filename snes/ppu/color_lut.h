// Screen colour tables: one process-wide table of 32,768 XRGB entries that
// re-maps finished pixels to imitate a television's colour response (display
// gamma, phosphor primaries, black level, sRGB encoding). The host applies it
// to frame pixels with snes_color_lut_map.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kSnesColorLutRaw = 0,
  kSnesColorLutCrt = 1,
  kSnesColorLutComposite = 2,
  kSnesColorLutTrinitron = 3,
  kSnesColorLutEntries = 32768,
};

// Exact, case-sensitive "raw", "crt", "composite", "trinitron" to 0-3.
bool snes_color_lut_kind_from_name(const char* name, int* out_kind);
// "Raw", "CRT", "Composite", "Trinitron"; any other kind gives "Raw".
const char* snes_color_lut_kind_name(int kind);
// Builds and activates a table: 1 on success, 0 for kind 0 (off), -1 for an
// unknown kind or an allocation failure (the table is then off).
int snes_color_lut_setup_kind(int kind);
// Reads CORVANE_SCREEN: true when a table of the named kind is now in force;
// unset, empty, "raw" or an unknown name change nothing and give false.
bool snes_color_lut_setup(void);
bool snes_color_lut_active(void);
// Maps count pixels (0xAARRGGBB; the top byte passes through). Without a
// table it copies. src and dst may be the same buffer.
void snes_color_lut_map(const uint32_t* src, uint32_t* dst, size_t count);
// The table entry of 15-bit colour i (red | green << 5 | blue << 10) while a
// table exists, else 0 (for tests and tools).
uint32_t snes_color_lut_entry(int index);

#ifdef __cplusplus
}
#endif
