// An always-on, low-cost recorder of the audio path from the S-DSP to the
// output device: counters, the last 65,536 output samples, a ring of pipeline
// events, a ring of APU port events and one snapshot per second, with an
// optional statistics line per second (CORVANE_AUDIO_STATS: "1" standard error,
// another value a file appended to). Readers copy it out for debug dumps and
// write the recent samples as a WAV file.
//
// The hooks run on whichever thread drives the audio processor and take no lock
// of their own: their callers serialise them with the APU lock. The readers
// that copy rings or the statistics take the APU lock themselves.
//
// The PPU/DMA probe (ppudma_*) has the same shape and is built empty.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kAudioTracePcmRing = 65536,
  kAudioTraceEventRing = 16384,
  kAudioTracePortRing = 65536,
  kAudioTraceSnapRing = 512,
  kAudioTraceSampleRate = 32040,
  kAudioTraceMinQuantum = 534,  // samples of one frame at 32,040 Hz
};

// Event kinds of the event ring (kinds 4-8 also fill the port ring).
enum {
  kAudioEventRegWrite = 1,   // a = register, b = value
  kAudioEventDropRun = 2,    // value = samples in the run
  kAudioEventConsume = 3,    // value = occupancy after it
  kAudioEventCpuWrite = 4,   // a = port, b = value, value = frame counter
  kAudioEventSpcRead = 5,
  kAudioEventSpcWrite = 6,
  kAudioEventCpuRead = 7,
  kAudioEventCpuApply = 8,
};

typedef struct AudioTraceStats {
  uint64_t produced;          // stereo samples written to the sample ring (its write position)
  uint64_t produced_cpu;      // with producer tag 1
  uint64_t produced_audio;    // with producer tag 2
  uint64_t dropped;
  uint64_t drop_runs;
  uint64_t dropped_audible;   // either channel at magnitude 257 or more
  uint64_t consumed;
  uint64_t ff_discarded;
  uint64_t underflows;
  uint64_t primings;
  uint64_t missing_frames;
  uint64_t consume_calls;
  uint64_t reg_writes;
  uint64_t reg_writes_keyon;  // key-on ($4C) writes with a non-zero value
  uint32_t hiwater;
  uint32_t occupancy;
  uint64_t events;
  uint64_t snaps;
  uint64_t pace_total;
  uint64_t pace_count;
  uint32_t pace_last_throttled;
  uint64_t sync_frame;        // SPC700 cycles caught up at frame boundaries
  uint64_t sync_port;         // caught up on CPU port access
  uint64_t cpu_port_writes;
  uint64_t spc_port_reads;
  uint64_t spc_port_reads_recorded;
  uint64_t spc_port_writes;
  uint64_t cpu_port_reads_recorded;
  uint64_t port_overwrites[4];  // CPU writes applied while the last non-zero value was unread
  uint64_t shadow_count;
  double shadow_sum;
  double shadow_max;
  uint64_t faithful_count;
  double faithful_sum;
  double faithful_max;
  uint64_t brr_count;
  double brr_sum;
  double brr_max;
  uint32_t brr_first_captured;
  uint16_t brr_first_id;
  uint8_t brr_first_a;
  uint8_t brr_first_b;
  int32_t brr_first_value;
  int32_t brr_first_reference;
  uint32_t brr_first_c;
  uint32_t brr_first_d;
  uint64_t echo_count;
  double echo_sum;
  double echo_max;
} AudioTraceStats;

typedef struct AudioTraceEvent {
  uint64_t sample;  // produced at that moment
  uint32_t value;
  uint8_t kind;
  uint8_t a;
  uint8_t b;
  uint8_t producer;
} AudioTraceEvent;

typedef struct AudioTracePortEvent {
  uint64_t sample;
  uint32_t frame;
  uint16_t scanline;  // zero unless a beam probe fills them
  uint16_t hclock;
  uint8_t kind;       // 4..8
  uint8_t port;
  uint8_t value;
  uint8_t zero;
} AudioTracePortEvent;

typedef struct AudioTraceSnap {
  uint64_t wall_ms;
  uint64_t produced;
  uint64_t dropped;
  uint64_t consumed;
  uint32_t occupancy;
} AudioTraceSnap;

typedef void (*AudioTraceBeamProbe)(uint16_t* scanline, uint16_t* hclock);

// Hooks.
void audio_trace_set_producer(int tag);
void audio_trace_on_sample(int16_t left, int16_t right, int dropped, int waiting);
void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
void audio_trace_on_consume(uint32_t read_cursor, uint32_t count, uint32_t remaining);
void audio_trace_on_fast_forward_discard(uint32_t dropped, uint32_t remaining);
void audio_trace_on_output_underflow(uint32_t available, uint32_t missing);
void audio_trace_on_output_priming(uint32_t available);
// Returns the throttled (consumed) flag as 0 or 1.
int audio_trace_on_pace(int consumed, uint64_t bonus_cycles);
// kind non-zero: a frame-boundary catch-up; zero: one made by a CPU port access.
void audio_trace_on_guest_sync(int kind, uint64_t cycles);
void audio_trace_on_cpu_port_read(int port, uint8_t value);
void audio_trace_on_cpu_port_write(int port, uint8_t value);
void audio_trace_on_cpu_port_apply(int port, uint8_t value);
void audio_trace_on_spc_port_read(int port, uint8_t value);
void audio_trace_on_spc_port_write(int port, uint8_t value);
// Divergence accumulators for a floating-point shadow mixer.
void audio_trace_on_shadow_div(double a, double b);
void audio_trace_on_faithful_div(double x);
void audio_trace_on_echo_div(double x);
void audio_trace_on_brr_compare(uint16_t id, uint8_t a, uint8_t b, int32_t value, int32_t reference, uint32_t c,
                                uint32_t d);
void audio_trace_set_beam_probe(AudioTraceBeamProbe probe);

// Readers.
uint64_t audio_trace_wall_ms(void);
uint64_t audio_trace_wall_ns(void);
uint32_t audio_trace_consume_quantum(void);
void audio_trace_sample_clocks(uint64_t* out_produced, uint64_t* out_consumed);
void audio_trace_get_stats(AudioTraceStats* out);
// Copy records from running index max(from, oldest) on, at most max of them and
// never past the running count; the oldest index still held is reported.
// Each returns the number copied.
uint32_t audio_trace_copy_events(uint64_t from, uint32_t max, AudioTraceEvent* out, uint64_t* out_oldest);
uint32_t audio_trace_copy_port_events(uint64_t from, uint32_t max, AudioTracePortEvent* out, uint64_t* out_oldest,
                                      uint64_t* out_total);
uint32_t audio_trace_copy_snaps(uint64_t from, uint32_t max, AudioTraceSnap* out, uint64_t* out_oldest);
// Writes count (0 or above 65,535: up to 65,536) recent stereo samples from
// running index from (negative: the oldest kept) as a 32,040 Hz 16-bit stereo
// WAV file. 0 on success, -1 on failure (first and written then 0, no file left).
int audio_trace_dump_wav(const char* path, int64_t from, uint32_t count, uint64_t* out_first, uint32_t* out_written);

// Test seams: a replacement tick source for the snapshot clock (null restores
// the system's), and a return to the process-start state (counters, rings and
// the statistics log, which is closed and read again from the environment).
void audio_trace_test_set_clock(uint64_t (*wall_ms)(void));
void audio_trace_test_reset(void);

// The PPU/DMA probe. Built empty: the recorders do nothing and the readers
// report no data.
typedef struct PpuDmaEvent {
  int32_t frame;
  int16_t line;
  uint8_t phase;      // non-zero: replayed by the raster path
  uint8_t channel;
  uint8_t direction;  // non-zero: B bus to A bus
  uint8_t source_bank;
  uint8_t b_register;
  uint16_t source_address;
  uint16_t destination;
  int32_t size;
} PpuDmaEvent;

void ppudma_record_dma(int channel, uint8_t dmap, uint8_t bbad, uint8_t a_bank, uint16_t a_addr, uint16_t size);
void ppudma_frame_snapshot(uint32_t frame);
void ppudma_note_interrupt(uint8_t nmi_latch);
void ppudma_set_frame_phase(int phase);
const void* ppudma_frame_at(uint32_t index);
uint32_t ppudma_frame_count(void);
const PpuDmaEvent* ppudma_dma_at(uint32_t index);
uint32_t ppudma_dma_count(void);
int ppudma_dma_collect(uint32_t frame, PpuDmaEvent* buffer, uint32_t capacity, uint32_t* out_count);
// Writes the three disabled sections into a JSON dump its caller writes.
void ppudma_dump_json(FILE* file);

#ifdef __cplusplus
}
#endif
