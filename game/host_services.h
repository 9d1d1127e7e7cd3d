// What the machine, the picture processor and the runtime call in the host
// front end: fatal errors, whole-file reads, breadcrumbs for crash reports, the
// optional frame-dump callback, audio-trace hooks and the probe places a debugger
// can attach to. The probes are deliberately empty.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "game/crash_report.h"  // host_report_breadcrumb
#include "game/audio_trace.h"  // the audio-trace hooks and the PPU/DMA probe
#include "game/overlay_painter.h"  // snes_ovl_*, for the runtime's overlays

#ifdef __cplusplus
extern "C" {
#endif

// Prints "VantarisCorvane: fatal: %s\n" and aborts; never returns.
[[noreturn]] void Die(const char* message);
// The setup build's start: shows the text in a message box (when there is a
// display), prints "VantarisCorvane: <text>" and remembers it, so that main
// ends with status 1 and no crash report. host_no_game_code tells whether it ran.
void HostNoGameCode(const char* message);
int host_no_game_code(void);
// Whole file plus one NUL byte (caller frees); null when it cannot be opened.
// Files above kReadWholeFileLimit count as unreadable (null) rather than
// allocating whatever size the file claims.
#define READ_WHOLE_FILE_LIMIT ((size_t)1 << 30)
uint8_t* ReadWholeFile(const char* path, size_t* out_size);

typedef void (*FrameDumpCallback)(uint32_t frame, const uint8_t* wram);
extern FrameDumpCallback g_framedump_callback;

// Probe places: empty here, called so that a debugger or probe can attach.
void debug_on_wram_write_byte(uint32_t index, uint8_t old_value, uint8_t new_value);
void debug_on_wram_write_word(uint32_t index, uint16_t old_value, uint16_t new_value);
void debug_on_block_enter(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);

#ifdef __cplusplus
}
#endif
