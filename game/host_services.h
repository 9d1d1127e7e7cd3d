// What the machine, the picture processor and the runtime call in the host
// front end: fatal errors, whole-file reads, breadcrumbs for crash reports, the
// optional frame-dump callback, audio-trace hooks and the probe places a debugger
// can attach to. The probes are deliberately empty.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "game/crash_report.h"  // host_report_breadcrumb

#ifdef __cplusplus
extern "C" {
#endif

// Prints "VantarisCorvane: fatal: %s\n" and aborts; never returns.
[[noreturn]] void Die(const char* message);
// Whole file plus one NUL byte (caller frees); null when it cannot be opened.
// Files above kReadWholeFileLimit count as unreadable (null) rather than
// allocating whatever size the file claims.
#define READ_WHOLE_FILE_LIMIT ((size_t)1 << 30)
uint8_t* ReadWholeFile(const char* path, size_t* out_size);

typedef void (*FrameDumpCallback)(uint32_t frame, const uint8_t* wram);
extern FrameDumpCallback g_framedump_callback;

// Audio trace: counters and rings only, never an effect on emulation.
void audio_trace_set_producer(int tag);
void audio_trace_on_guest_sync(int kind, uint64_t cycles);
int audio_trace_on_pace(int consumed, uint64_t bonus_cycles);
uint64_t audio_trace_wall_ms(void);
void audio_trace_on_cpu_port_read(int port, uint8_t value);
void audio_trace_on_cpu_port_write(int port, uint8_t value);
void audio_trace_on_cpu_port_apply(int port, uint8_t value);
void audio_trace_on_spc_port_read(int port, uint8_t value);
void audio_trace_on_spc_port_write(int port, uint8_t value);
void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
void audio_trace_on_sample(int16_t left, int16_t right, int dropped, int waiting);
void audio_trace_on_consume(uint32_t read_cursor, uint32_t count, uint32_t remaining);
void audio_trace_on_output_priming(uint32_t available);
void audio_trace_on_output_underflow(uint32_t available, uint32_t missing);
void audio_trace_on_fast_forward_discard(uint32_t dropped, uint32_t remaining);

// The overlay painter: 32-bit pixels in images whose rows are stride pixels
// apart and height rows tall; everything outside the image is clipped.
void snes_ovl_fill_rect(uint32_t* pixels, int stride, int height, int x, int y, int w, int h, uint32_t colour);
// The host's 8 x 8 font magnified by scale, advancing x by 8 * scale per character.
void snes_ovl_draw_text(uint32_t* pixels, int stride, int height, int x, int y, const char* text, uint32_t colour,
                        int scale);
// A pad-button badge (19 x 19) with the letter on it, top-left corner at (x, y).
void snes_ovl_draw_button(uint32_t* pixels, int stride, int height, int x, int y, const char* letter,
                          uint32_t colour);

// Probe places: empty here, called so that a debugger or probe can attach.
void debug_on_wram_write_byte(uint32_t index, uint8_t old_value, uint8_t new_value);
void debug_on_wram_write_word(uint32_t index, uint16_t old_value, uint16_t new_value);
void debug_on_block_enter(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
void ppudma_record_dma(int channel, uint8_t dmap, uint8_t bbad, uint8_t a_bank, uint16_t a_addr, uint16_t size);
void ppudma_frame_snapshot(uint32_t frame);
void ppudma_note_interrupt(uint8_t nmi_latch);

#ifdef __cplusplus
}
#endif
