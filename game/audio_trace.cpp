/*
 * Keeps a running record of the audio path in one static object, g_trace: the hooks update its
 * counters and fill its rings, and the readers copy parts of it out. A ring is indexed by a
 * running count taken modulo its size, so the count names the next record and also tells how many
 * old ones are gone. Events carry the produced sample count, which is their common time line.
 * audio_trace_on_sample also drives the snapshots and the statistics log, so neither moves on
 * unless samples arrive.
 */
#include "game/audio_trace.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <new>

#include "platform/byte_order.h"
#include "platform/platform.h"
#include "runtime/apu_sync.h"
#include "runtime/common_rtl.h"

namespace {

constexpr uint64_t kSnapIntervalMs = 1000;
constexpr int kAudibleMagnitude = 257;
constexpr uint8_t kKeyOnRegister = 0x4C;

struct PcmPair {
  int16_t left, right;
};

// The recorder's state in one object, so that audio_trace_test_reset can restore it by rebuilding
// it in place. stats.produced, stats.events and stats.snaps double as the write positions of pcm,
// events and snaps.
struct Trace {
  AudioTraceStats stats{};
  PcmPair pcm[kAudioTracePcmRing]{};
  AudioTraceEvent events[kAudioTraceEventRing]{};
  AudioTracePortEvent ports[kAudioTracePortRing]{};
  AudioTraceSnap snaps[kAudioTraceSnapRing]{};
  uint64_t port_count = 0;
  int producer = 0;
  int64_t open_drop = -1;  // running index of the open drop-run event, -1 = none
  // Port de-duplication, per port; -1 = nothing recorded yet.
  uint8_t cpu_wr_pending[4]{};
  // Set when a value has been put in the port since the last recorded read, so that the next read
  // is recorded even if the byte is the same. cpu_rd_fresh does this for the other direction.
  uint8_t spc_rd_fresh[4]{};
  int spc_rd_last[4] = {-1, -1, -1, -1};
  uint8_t cpu_rd_fresh[4]{};
  int cpu_rd_last[4] = {-1, -1, -1, -1};
  int spc_wr_last[4] = {-1, -1, -1, -1};
  uint32_t max_consume_chunk = 0;
  AudioTraceBeamProbe beam_probe = nullptr;
  bool have_snap = false;
  uint64_t last_snap_ms = 0;
  int stats_mode = -1;  // -1 not read, 0 off, 1 on
  FILE* stats_out = nullptr;
  bool stats_header_written = false;
};

// Constant-initialised: the hooks reach it without a first-use check.
constinit Trace g_trace;
inline Trace& T() { return g_trace; }

std::atomic<uint64_t (*)(void)> g_clock{nullptr};

// Positions that readers outside the APU lock look at are published with
// release stores.
void publish(uint64_t& field, uint64_t value) { std::atomic_ref<uint64_t>(field).store(value, std::memory_order_release); }
uint64_t observe(uint64_t& field) { return std::atomic_ref<uint64_t>(field).load(std::memory_order_acquire); }

uint64_t push_event(Trace& t, uint8_t kind, uint32_t value, uint8_t a, uint8_t b) {
  const uint64_t index = t.stats.events;
  AudioTraceEvent& e = t.events[index % kAudioTraceEventRing];
  e.sample = t.stats.produced;
  e.value = value;
  e.kind = kind;
  e.a = a;
  e.b = b;
  e.producer = (uint8_t)t.producer;
  // Published last, so that the count never covers a record that is still being filled.
  publish(t.stats.events, index + 1);
  return index;
}

// Puts one port event in both rings: the full record in ports, and a short one in events with the
// frame counter as value, the port as a and the byte as b.
void push_port(Trace& t, uint8_t kind, int port, uint8_t value) {
  AudioTracePortEvent& r = t.ports[t.port_count % kAudioTracePortRing];
  r.sample = t.stats.produced;
  r.frame = snes_frame_counter;
  r.scanline = 0;
  r.hclock = 0;
  r.kind = kind;
  r.port = (uint8_t)port;
  r.value = value;
  r.zero = 0;
  if (t.beam_probe) t.beam_probe(&r.scanline, &r.hclock);
  publish(t.port_count, t.port_count + 1);
  push_event(t, kind, snes_frame_counter, (uint8_t)port, value);
}

void open_stats_log(Trace& t) {
  // Off is set before the environment is looked at, so an early return leaves a settled state and
  // the variable is not read again for the next line.
  t.stats_mode = 0;
  const char* v = getenv("CORVANE_AUDIO_STATS");
  if (!v || !*v || strcmp(v, "0") == 0) return;
  if (strcmp(v, "1") == 0) {
    t.stats_out = stderr;
  } else {
    t.stats_out = fopen(v, "a");
    if (!t.stats_out) return;
  }
  t.stats_mode = 1;
}

void write_stats_line(Trace& t, uint64_t now) {
  if (t.stats_mode < 0) open_stats_log(t);
  if (t.stats_mode != 1 || !t.stats_out) return;
  if (!t.stats_header_written) {
    fputs("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
          "prod_cpu prod_audio missing_frames priming\n",
          t.stats_out);
    t.stats_header_written = true;
  }
  const AudioTraceStats& s = t.stats;
  fprintf(t.stats_out, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n",
          (unsigned long long)now, (unsigned long long)s.produced, (unsigned long long)s.consumed,
          (unsigned long long)s.dropped, (unsigned long long)s.dropped_audible, (unsigned long long)s.drop_runs,
          (unsigned long long)s.underflows, (unsigned long long)s.consume_calls, s.occupancy, s.hiwater,
          (unsigned long long)s.produced_cpu, (unsigned long long)s.produced_audio,
          (unsigned long long)s.missing_frames, (unsigned long long)s.primings);
  fflush(t.stats_out);
}

void take_snapshot(Trace& t, uint64_t now) {
  AudioTraceSnap& s = t.snaps[t.stats.snaps % kAudioTraceSnapRing];
  s.wall_ms = now;
  s.produced = t.stats.produced;
  s.dropped = t.stats.dropped;
  s.consumed = t.stats.consumed;
  s.occupancy = t.stats.occupancy;
  publish(t.stats.snaps, t.stats.snaps + 1);
  t.have_snap = true;
  t.last_snap_ms = now;
  write_stats_line(t, now);
}

// Index of the oldest record still held: a ring of 16384 with a total of 20000 gives 3616, and a
// ring not yet full gives 0.
uint64_t oldest_of(uint64_t total, uint64_t ring) { return total > ring ? total - ring : 0; }

// Copies records [max(from, oldest), total) of a ring, at most max of them.
template <typename Rec>
uint32_t copy_ring(const Rec* ring, uint64_t size, uint64_t total, uint64_t from, uint32_t max, Rec* out,
                   uint64_t* out_oldest) {
  const uint64_t oldest = oldest_of(total, size);
  if (out_oldest) *out_oldest = oldest;
  if (!out) return 0;
  uint32_t n = 0;
  // With total 20000, oldest 3616, from 100 and max 50, this copies 3616 to 3665. A from at or
  // beyond total copies nothing.
  for (uint64_t i = from > oldest ? from : oldest; i < total && n < max; i++) out[n++] = ring[i % size];
  return n;
}

}  // namespace

extern "C" {

void audio_trace_set_producer(int tag) { T().producer = tag; }

// A dropped sample still goes in the PCM ring and counts as produced, so ring positions have no
// gaps. Consecutive drops share one event, whose value goes up for each further sample.
void audio_trace_on_sample(int16_t left, int16_t right, int dropped, int waiting) {
  Trace& t = T();
  AudioTraceStats& s = t.stats;
  const uint64_t pos = s.produced;
  t.pcm[pos % kAudioTracePcmRing] = {left, right};
  if (dropped) {
    // The run's event may have been overwritten, because port events are pushed without closing
    // the run. With events at 16389, run index 5 is the oldest still held (difference 16384),
    // while index 4 is gone and a new event must be started.
    if (t.open_drop >= 0 && s.events - (uint64_t)t.open_drop <= kAudioTraceEventRing) {
      t.events[(uint64_t)t.open_drop % kAudioTraceEventRing].value++;
    } else {
      // Pushed before produced advances, so the event's sample field is the index of the first
      // sample it counts.
      t.open_drop = (int64_t)push_event(t, kAudioEventDropRun, 1, 0, 0);
      s.drop_runs++;
    }
    s.dropped++;
    if (abs((int)left) >= kAudibleMagnitude || abs((int)right) >= kAudibleMagnitude) s.dropped_audible++;
  } else {
    t.open_drop = -1;
  }
  publish(s.produced, pos + 1);
  if (t.producer == 2) {
    s.produced_audio++;
  } else if (t.producer == 1) {
    s.produced_cpu++;
  }
  s.occupancy = waiting > 0 ? (uint32_t)waiting : 0;
  if (s.occupancy > s.hiwater) s.hiwater = s.occupancy;
  const uint64_t now = audio_trace_wall_ms();
  // The first sample takes a snapshot at once. The difference is unsigned, so a clock that steps
  // back behind the last snapshot gives a huge value and also triggers one.
  if (!t.have_snap || now - t.last_snap_ms >= kSnapIntervalMs) take_snapshot(t, now);
}

// Closes the drop run, so that drops before and after a register write become separate events and
// keep their order relative to it.
void audio_trace_on_reg_write(uint8_t reg, uint8_t value) {
  Trace& t = T();
  t.stats.reg_writes++;
  if (reg == kKeyOnRegister && value != 0) t.stats.reg_writes_keyon++;
  t.open_drop = -1;
  push_event(t, kAudioEventRegWrite, 0, reg, value);
}

void audio_trace_on_consume(uint32_t, uint32_t count, uint32_t remaining) {
  Trace& t = T();
  AudioTraceStats& s = t.stats;
  publish(s.consumed, s.consumed + count);
  s.consume_calls++;
  if (count > t.max_consume_chunk) t.max_consume_chunk = count;
  s.occupancy = remaining;
  t.open_drop = -1;
  push_event(t, kAudioEventConsume, remaining, 0, 0);
}

// Counted apart from consumed, which does not move here, and no event is pushed.
void audio_trace_on_fast_forward_discard(uint32_t dropped, uint32_t remaining) {
  Trace& t = T();
  t.stats.ff_discarded += dropped;
  t.stats.occupancy = remaining;
}

void audio_trace_on_output_underflow(uint32_t available, uint32_t missing) {
  Trace& t = T();
  t.stats.underflows++;
  t.stats.missing_frames += missing;
  t.stats.occupancy = available;
}

void audio_trace_on_output_priming(uint32_t available) {
  Trace& t = T();
  t.stats.primings++;
  t.stats.occupancy = available;
}

int audio_trace_on_pace(int consumed, uint64_t bonus_cycles) {
  Trace& t = T();
  t.stats.pace_total += bonus_cycles;
  t.stats.pace_count++;
  t.stats.pace_last_throttled = consumed ? 1 : 0;
  return consumed ? 1 : 0;
}

void audio_trace_on_guest_sync(int kind, uint64_t cycles) {
  Trace& t = T();
  if (kind) {
    t.stats.sync_frame += cycles;
  } else {
    t.stats.sync_port += cycles;
  }
}

// Records the write without de-duplication. The freshness and overwrite state changes later, when
// audio_trace_on_cpu_port_apply is told of the value.
void audio_trace_on_cpu_port_write(int port, uint8_t value) {
  Trace& t = T();
  t.stats.cpu_port_writes++;
  push_port(t, kAudioEventCpuWrite, port & 3, value);
}

void audio_trace_on_cpu_port_apply(int port, uint8_t value) {
  Trace& t = T();
  port &= 3;
  t.spc_rd_fresh[port] = 1;
  // The pending mark is set by a non-zero value and cleared by an SPC read. Applying 5 and then 0
  // with no read between counts one overwrite; another value after that 0 counts none.
  if (t.cpu_wr_pending[port]) t.stats.port_overwrites[port]++;
  t.cpu_wr_pending[port] = value != 0;
  push_port(t, kAudioEventCpuApply, port, value);
}

// Thins out polling: a read is recorded when a value has been applied since the last recorded
// read, or when the byte differs from it. Skipped reads are still counted and still clear the
// pending mark, so both steps stand before the early return.
void audio_trace_on_spc_port_read(int port, uint8_t value) {
  Trace& t = T();
  port &= 3;
  t.stats.spc_port_reads++;
  t.cpu_wr_pending[port] = 0;
  if (!t.spc_rd_fresh[port] && t.spc_rd_last[port] == value) return;
  t.spc_rd_fresh[port] = 0;
  t.spc_rd_last[port] = value;
  t.stats.spc_port_reads_recorded++;
  push_port(t, kAudioEventSpcRead, port, value);
}

// Only a changed value is recorded, but each write marks the port fresh, so the CPU's next read is
// recorded even when the byte was the same.
void audio_trace_on_spc_port_write(int port, uint8_t value) {
  Trace& t = T();
  port &= 3;
  t.stats.spc_port_writes++;
  t.cpu_rd_fresh[port] = 1;
  if (t.spc_wr_last[port] == value) return;
  t.spc_wr_last[port] = value;
  push_port(t, kAudioEventSpcWrite, port, value);
}

void audio_trace_on_cpu_port_read(int port, uint8_t value) {
  Trace& t = T();
  port &= 3;
  if (!t.cpu_rd_fresh[port] && t.cpu_rd_last[port] == value) return;
  t.cpu_rd_fresh[port] = 0;
  t.cpu_rd_last[port] = value;
  t.stats.cpu_port_reads_recorded++;
  push_port(t, kAudioEventCpuRead, port, value);
}

// Adds the mean of the two squares, so the square root of shadow_sum over shadow_count is the RMS
// across both values. 3 and 1 add 5 and raise the maximum to at least 3.
void audio_trace_on_shadow_div(double a, double b) {
  AudioTraceStats& s = T().stats;
  const double m = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
  if (m > s.shadow_max) s.shadow_max = m;
  s.shadow_sum += (a * a + b * b) / 2.0;
  s.shadow_count++;
}

void audio_trace_on_faithful_div(double x) {
  AudioTraceStats& s = T().stats;
  if (std::fabs(x) > s.faithful_max) s.faithful_max = std::fabs(x);
  s.faithful_sum += x * x;
  s.faithful_count++;
}

void audio_trace_on_echo_div(double x) {
  AudioTraceStats& s = T().stats;
  if (std::fabs(x) > s.echo_max) s.echo_max = std::fabs(x);
  s.echo_sum += x * x;
  s.echo_count++;
}

// The difference is scaled before it is accumulated: 16384 against 0 counts as 0.5. The other
// arguments are kept for the first mismatch alone.
void audio_trace_on_brr_compare(uint16_t id, uint8_t a, uint8_t b, int32_t value, int32_t reference, uint32_t c,
                                uint32_t d) {
  AudioTraceStats& s = T().stats;
  const double diff = ((double)value - (double)reference) / 32768.0;
  if (std::fabs(diff) > s.brr_max) s.brr_max = std::fabs(diff);
  s.brr_sum += diff * diff;
  s.brr_count++;
  if (value != reference && !s.brr_first_captured) {
    s.brr_first_captured = 1;
    s.brr_first_id = id;
    s.brr_first_a = a;
    s.brr_first_b = b;
    s.brr_first_value = value;
    s.brr_first_reference = reference;
    s.brr_first_c = c;
    s.brr_first_d = d;
  }
}

void audio_trace_set_beam_probe(AudioTraceBeamProbe probe) { T().beam_probe = probe; }

// A test clock replaces this millisecond source only; audio_trace_wall_ns stays on the system
// clock.
uint64_t audio_trace_wall_ms(void) {
  uint64_t (*clock)(void) = g_clock.load(std::memory_order_acquire);
  if (clock) return clock();
  return plat_monotonic_ns() / 1000000;
}

uint64_t audio_trace_wall_ns(void) { return plat_monotonic_ns(); }

// The largest single consume so far, with a floor that also covers the time before the first one.
uint32_t audio_trace_consume_quantum(void) {
  const uint32_t q = T().max_consume_chunk;
  return q > (uint32_t)kAudioTraceMinQuantum ? q : (uint32_t)kAudioTraceMinQuantum;
}

// Takes no lock: the acquire loads pair with the release stores of publish. The positions are
// loaded one after the other, so they need not belong to the same instant.
void audio_trace_sample_clocks(uint64_t* out_produced, uint64_t* out_consumed) {
  Trace& t = T();
  if (out_produced) *out_produced = observe(t.stats.produced);
  if (out_consumed) *out_consumed = observe(t.stats.consumed);
}

void audio_trace_get_stats(AudioTraceStats* out) {
  if (!out) return;
  RtlApuLock();
  memcpy(out, &T().stats, sizeof *out);
  RtlApuUnlock();
}

uint32_t audio_trace_copy_events(uint64_t from, uint32_t max, AudioTraceEvent* out, uint64_t* out_oldest) {
  Trace& t = T();
  RtlApuLock();
  uint32_t n = copy_ring(t.events, kAudioTraceEventRing, t.stats.events, from, max, out, out_oldest);
  RtlApuUnlock();
  return n;
}

uint32_t audio_trace_copy_port_events(uint64_t from, uint32_t max, AudioTracePortEvent* out, uint64_t* out_oldest,
                                      uint64_t* out_total) {
  Trace& t = T();
  RtlApuLock();
  if (out_total) *out_total = t.port_count;
  uint32_t n = copy_ring(t.ports, kAudioTracePortRing, t.port_count, from, max, out, out_oldest);
  RtlApuUnlock();
  return n;
}

uint32_t audio_trace_copy_snaps(uint64_t from, uint32_t max, AudioTraceSnap* out, uint64_t* out_oldest) {
  Trace& t = T();
  RtlApuLock();
  uint32_t n = copy_ring(t.snaps, kAudioTraceSnapRing, t.stats.snaps, from, max, out, out_oldest);
  RtlApuUnlock();
  return n;
}

// The outputs are zeroed first and filled in only at the very end, so each failure path leaves
// them at 0.
int audio_trace_dump_wav(const char* path, int64_t from, uint32_t count, uint64_t* out_first, uint32_t* out_written) {
  if (out_first) *out_first = 0;
  if (out_written) *out_written = 0;
  if (!path || !*path) return -1;
  const uint64_t want = (count == 0 || count > 65535) ? (uint64_t)kAudioTracePcmRing : count;
  // The copy is made before the file is touched: nothing is allocated or
  // written with the APU lock held.
  PcmPair* pairs = (PcmPair*)malloc((size_t)want * sizeof(PcmPair));
  if (!pairs) {
    fprintf(stderr, "audio_trace_dump_wav: out of memory for %llu samples\n", (unsigned long long)want);
    return -1;
  }
  Trace& t = T();
  RtlApuLock();
  const uint64_t produced = t.stats.produced;
  const uint64_t oldest = oldest_of(produced, kAudioTracePcmRing);
  uint64_t first = oldest;
  // Clamped to what is held. With produced at 100000 the oldest is 34464: from 10 starts there,
  // 50000 starts at itself, and 200000 becomes 100000, which gives a WAV file with no samples.
  if (from >= 0) first = (uint64_t)from < oldest ? oldest : ((uint64_t)from > produced ? produced : (uint64_t)from);
  uint64_t n = produced - first;
  if (n > want) n = want;
  for (uint64_t i = 0; i < n; i++) pairs[i] = t.pcm[(first + i) % kAudioTracePcmRing];
  RtlApuUnlock();

  FILE* f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "audio_trace_dump_wav: cannot open %s\n", path);
    free(pairs);
    return -1;
  }
  uint8_t h[44];
  const uint32_t data_bytes = (uint32_t)(n * 4);
  memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own tag and length: 44 - 8 = 36 header bytes, plus the samples.
  le_put32(h + 4, data_bytes + 36);
  memcpy(h + 8, "WAVEfmt ", 8);
  // A 16-byte format chunk: PCM, two channels, the sample rate, 32040 * 4 = 128160 bytes a second,
  // 4 bytes a frame, 16 bits a sample.
  le_put32(h + 16, 16);
  le_put16(h + 20, 1);
  le_put16(h + 22, 2);
  le_put32(h + 24, kAudioTraceSampleRate);
  le_put32(h + 28, kAudioTraceSampleRate * 4);
  le_put16(h + 32, 4);
  le_put16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  le_put32(h + 40, data_bytes);
  bool ok = fwrite(h, 1, sizeof h, f) == sizeof h;
  // Samples little-endian whatever the host's order.
  uint8_t* bytes = (uint8_t*)pairs;
  for (uint64_t i = 0; i < n; i++) {
    // Copied out first, because the bytes written next overlay this same pair.
    const PcmPair p = pairs[i];
    le_put16(bytes + i * 4, (uint16_t)p.left);
    le_put16(bytes + i * 4 + 2, (uint16_t)p.right);
  }
  if (ok && n > 0) ok = fwrite(bytes, 4, (size_t)n, f) == (size_t)n;
  // Closing flushes buffered data, so a full disk may show up only here.
  if (fclose(f) != 0) ok = false;
  free(pairs);
  if (!ok) {
    fprintf(stderr, "audio_trace_dump_wav: write failed for %s\n", path);
    remove(path);
    return -1;
  }
  if (out_first) *out_first = first;
  if (out_written) *out_written = (uint32_t)n;
  return 0;
}

void audio_trace_test_set_clock(uint64_t (*wall_ms)(void)) { g_clock.store(wall_ms, std::memory_order_release); }

// Takes no lock, so no hook or reader may run meanwhile. The beam probe and the producer tag are
// reset too, but g_clock lives outside Trace and stays as set.
void audio_trace_test_reset(void) {
  Trace& t = T();
  if (t.stats_out && t.stats_out != stderr) fclose(t.stats_out);
  t.~Trace();
  new (&t) Trace();  // in place: the record is too large for a temporary
}

// The PPU/DMA probe, built empty.
void ppudma_record_dma(int, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t) {}
void ppudma_frame_snapshot(uint32_t) {}
void ppudma_note_interrupt(uint8_t) {}
void ppudma_set_frame_phase(int) {}
const void* ppudma_frame_at(uint32_t) { return nullptr; }
uint32_t ppudma_frame_count(void) { return 0; }
const PpuDmaEvent* ppudma_dma_at(uint32_t) { return nullptr; }
uint32_t ppudma_dma_count(void) { return 0; }
int ppudma_dma_collect(uint32_t, PpuDmaEvent*, uint32_t, uint32_t* out_count) {
  if (out_count) *out_count = 0;
  return 0;
}
// Each section ends in a comma, so the caller must write another member after these for the JSON
// to be valid.
void ppudma_dump_json(FILE* file) {
  if (!file) return;
  fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", file);
  fputs("  \"wram_probes\": {\"disabled\":true},\n", file);
  fputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", file);
}

}  // extern "C"
