#include "game/host_services.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "platform/platform.h"

extern "C" {

FrameDumpCallback g_framedump_callback = nullptr;

void Die(const char* message) {
  fprintf(stderr, "VantarisCorvane: fatal: %s\n", message ? message : "(no message)");
  fflush(stderr);
  abort();
}

uint8_t* ReadWholeFile(const char* path, size_t* out_size) {
  int err = 0;
  size_t size = 0;
  uint8_t* buf = plat_read_file(path, READ_WHOLE_FILE_LIMIT, &size, &err);
  if (!buf) {
    if (err == PLAT_ERR_NOMEM) Die("malloc failed");
    if (err == PLAT_ERR_READ) Die("fread failed");
    return nullptr;  // cannot be opened, or larger than any input we accept
  }
  if (out_size) *out_size = size;
  return buf;
}

}  // extern "C"

namespace {

struct AudioTraceTotals {
  int producer = 0;
  uint64_t sync_cycles[2] = {0, 0};
  uint64_t pace_bonus = 0;
  uint64_t pace_calls = 0;
  uint64_t consumed_calls = 0;
  uint64_t underflows = 0;
  uint64_t missing_frames = 0;
  uint64_t priming = 0;
  uint64_t discards = 0;
} s_audio_trace;

}  // namespace

extern "C" {

void audio_trace_set_producer(int tag) { s_audio_trace.producer = tag; }
void audio_trace_on_guest_sync(int kind, uint64_t cycles) { s_audio_trace.sync_cycles[kind ? 1 : 0] += cycles; }
int audio_trace_on_pace(int consumed, uint64_t bonus_cycles) {
  s_audio_trace.pace_calls++;
  if (consumed) s_audio_trace.consumed_calls++;
  s_audio_trace.pace_bonus += bonus_cycles;
  return consumed ? 1 : 0;
}
uint64_t audio_trace_wall_ms(void) { return plat_monotonic_ns() / 1000000; }
void audio_trace_on_cpu_port_read(int, uint8_t) {}
void audio_trace_on_cpu_port_write(int, uint8_t) {}
void audio_trace_on_cpu_port_apply(int, uint8_t) {}
void audio_trace_on_spc_port_read(int, uint8_t) {}
void audio_trace_on_spc_port_write(int, uint8_t) {}
void audio_trace_on_reg_write(uint8_t, uint8_t) {}
void audio_trace_on_sample(int16_t, int16_t, int, int) {}
void audio_trace_on_consume(uint32_t, uint32_t, uint32_t) {}
void audio_trace_on_output_priming(uint32_t) { s_audio_trace.priming++; }
void audio_trace_on_output_underflow(uint32_t, uint32_t missing) {
  s_audio_trace.underflows++;
  s_audio_trace.missing_frames += missing;
}
void audio_trace_on_fast_forward_discard(uint32_t, uint32_t) { s_audio_trace.discards++; }

void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}
void debug_on_block_enter(uint32_t, uint16_t, uint16_t, uint16_t) {}
void ppudma_record_dma(int, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t) {}
void ppudma_frame_snapshot(uint32_t) {}
void ppudma_note_interrupt(uint8_t) {}

}  // extern "C"
