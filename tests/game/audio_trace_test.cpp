// The audio pipeline trace: drop runs, the sample ring and its WAV dump (read
// back by Python's wave module), the statistics log, the consume quantum, port
// de-duplication and the readers' oldest-index rule.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/audio_trace.h"
#include "runtime/common_rtl.h"
#include "tests/support/test_support.h"

namespace {

uint64_t s_now_ms = 0;
uint64_t fake_clock() { return s_now_ms; }

// The trace keeps process-wide state, so both ends of a test reset it, and the environment
// variable is cleared so that a setting from outside cannot switch the log on.
class AudioTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("CORVANE_AUDIO_STATS");
    s_now_ms = 5000;
    audio_trace_test_set_clock(fake_clock);
    audio_trace_test_reset();
  }
  void TearDown() override {
    audio_trace_test_reset();
    audio_trace_test_set_clock(nullptr);
    unsetenv("CORVANE_AUDIO_STATS");
    snes_frame_counter = 0;
  }
  static AudioTraceStats stats() {
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    return s;
  }
  // Asks for a whole ring's worth from index 0, which is moved up to the oldest kept, then shrinks
  // the vector to the number copied, so size() is the event count.
  static std::vector<AudioTraceEvent> events() {
    std::vector<AudioTraceEvent> out(kAudioTraceEventRing);
    uint64_t oldest = 0;
    out.resize(audio_trace_copy_events(0, (uint32_t)out.size(), out.data(), &oldest));
    return out;
  }
};

// Sample values that encode their own index. An odd step modulo 65,536 repeats only after 65,536
// samples, so a shifted or swapped channel shows at once: left_of(5000) is 35000, stored as
// -30536, and right_of(0) is -32768.
int16_t left_of(uint64_t i) { return (int16_t)(uint16_t)(i * 7); }
int16_t right_of(uint64_t i) { return (int16_t)(uint16_t)(0x8000 + i * 3); }

TEST_F(AudioTraceTest, DroppedSamplesFormOneRun) {
  for (int i = 0; i < 3; i++) audio_trace_on_sample(1, 1, 0, 10);
  for (int i = 0; i < 10; i++) audio_trace_on_sample(i < 4 ? 300 : 5, -2, 1, 8192);
  audio_trace_on_sample(0, 0, 0, 8191);
  AudioTraceStats s = stats();
  EXPECT_EQ(s.dropped, 10u);
  EXPECT_EQ(s.drop_runs, 1u);
  EXPECT_EQ(s.dropped_audible, 4u);  // the ones at magnitude 257 or more
  EXPECT_EQ(s.produced, 14u);        // dropped samples are still recorded
  EXPECT_EQ(s.hiwater, 8192u);
  EXPECT_EQ(s.occupancy, 8191u);
  std::vector<AudioTraceEvent> ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, kAudioEventDropRun);
  EXPECT_EQ(ev[0].value, 10u);
  EXPECT_EQ(ev[0].sample, 3u);

  // A register write or a consumption between drops closes the run.
  audio_trace_on_sample(0, 0, 1, 0);
  audio_trace_on_reg_write(0x4C, 0x01);
  audio_trace_on_sample(0, 0, 1, 0);
  audio_trace_on_consume(0, 4, 0);
  audio_trace_set_producer(1);
  audio_trace_on_sample(0, 0, 1, 0);
  audio_trace_set_producer(0);
  s = stats();
  // Three more runs of one drop each: the register write ends the second run and the consumption
  // the third. The log then reads run, run, write, run, consume, run, and the last run is counted
  // though nothing has closed it.
  EXPECT_EQ(s.drop_runs, 4u);
  EXPECT_EQ(s.reg_writes, 1u);
  // 0x4C is the DSP's key-on register, so this write counts in both totals.
  EXPECT_EQ(s.reg_writes_keyon, 1u);
  EXPECT_EQ(s.produced_cpu, 1u);
  ev = events();
  ASSERT_EQ(ev.size(), 6u);
  EXPECT_EQ(ev[2].kind, kAudioEventRegWrite);
  EXPECT_EQ(ev[2].a, 0x4C);
  EXPECT_EQ(ev[4].kind, kAudioEventConsume);
  EXPECT_EQ(ev[5].producer, 1);
}

TEST_F(AudioTraceTest, WavDumpOfTheNewestSamples) {
  // The ring holds 65,536 samples, so of 70,000 the oldest kept is 70000 - 65536 = 4464.
  for (uint64_t i = 0; i < 70000; i++) audio_trace_on_sample(left_of(i), right_of(i), 0, 0);
  vtest::TempDir dir;
  const std::string wav = dir.file("a.wav");
  uint64_t first = 1;
  uint32_t written = 1;
  ASSERT_EQ(audio_trace_dump_wav(wav.c_str(), 0, 0, &first, &written), 0);
  EXPECT_EQ(first, 4464u);
  EXPECT_EQ(written, 65536u);
  const char* check = R"(
import sys, wave, struct
w = wave.open(sys.argv[1], 'rb')
assert w.getframerate() == 32040, w.getframerate()
assert w.getnchannels() == 2 and w.getsampwidth() == 2, (w.getnchannels(), w.getsampwidth())
n = w.getnframes()
assert n == 65536, n
data = struct.unpack('<%dh' % (2 * n), w.readframes(n))
def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v
for k in range(n):
    i = 4464 + k
    assert data[2 * k] == s16(i * 7) and data[2 * k + 1] == s16(0x8000 + i * 3), k
print('ok')
)";
  std::string out;
  EXPECT_EQ(vtest::run_python(check, {wav}, &out), 0) << out;
  EXPECT_EQ(out, "ok\n");

  // from and count are the request; first and written are what must come back after clamping to
  // the kept range, 4464 up to 70000. The last case asks for 70000 samples and gets the 65536
  // there are.
  struct Case {
    int64_t from;
    uint32_t count;
    uint64_t first;
    uint32_t written;
  } cases[] = {
      {-1, 0, 4464, 65536},     // negative: the oldest kept
      {69990, 100, 69990, 10},  // stops at produced
      {1000, 5, 4464, 5},       // clamped up to the oldest
      {90000, 0, 70000, 0},     // clamped down to produced: a header only
      {4464, 65535, 4464, 65535},
      {4464, 70000, 4464, 65536},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(audio_trace_dump_wav(wav.c_str(), c.from, c.count, &first, &written), 0) << c.from;
    EXPECT_EQ(first, c.first) << c.from;
    EXPECT_EQ(written, c.written) << c.from;
    // A 44-byte header plus 4 bytes per stereo frame: 10 samples make 84 bytes, none make 44.
    EXPECT_EQ(std::filesystem::file_size(wav), 44u + 4u * c.written) << c.from;
  }

  testing::internal::CaptureStderr();
  EXPECT_EQ(audio_trace_dump_wav(nullptr, 0, 0, &first, &written), -1);
  EXPECT_EQ(audio_trace_dump_wav("", 0, 0, &first, &written), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  const std::string bad = dir.file("no/such/a.wav");
  EXPECT_EQ(audio_trace_dump_wav(bad.c_str(), 0, 0, &first, &written), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio_trace_dump_wav: cannot open " + bad + "\n");
  // The last table case left 4464 and 65536 here, so zeros prove that failure clears both outputs.
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(written, 0u);
}

TEST_F(AudioTraceTest, FailedWavDumpLeavesNoFile) {
  for (int i = 0; i < 70000; i++) audio_trace_on_sample(1, 2, 0, 0);
  vtest::TempDir dir;
  const std::string wav = dir.file("big.wav");
  fflush(nullptr);
  // The file size limit goes on a child because a lowered hard limit cannot be raised again
  // without privilege. The full dump needs 44 + 4 * 65536 = 262,188 bytes, so 4,096 cuts it off
  // midway.
  pid_t pid = fork();
  if (pid == 0) {
    // The default action of SIGXFSZ kills the process; with the signal ignored, the write fails
    // with an error the dump can handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    uint64_t first = 9;
    uint32_t written = 9;
    const int rc = audio_trace_dump_wav(wav.c_str(), 0, 0, &first, &written);
    // Leaving by _exit runs no destructors or exit handlers; returning from the test would let the
    // child delete the temporary folder the parent still checks.
    _exit(rc == -1 && first == 0 && written == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST_F(AudioTraceTest, StatisticsLogFollowsTheEnvironment) {
  // Snapshots fall at 1000, 2000 and 3100: 1999 is 999 ms after the first and 2999 is 999 ms after
  // the second. They see 1, 4 and 6 samples.
  auto feed_three_seconds = [] {
    // A snapshot on the first sample, then at most one per 1,000 ms.
    for (uint64_t t : {1000, 1500, 1999, 2000, 2999, 3100}) {
      s_now_ms = t;
      audio_trace_on_sample(1, 1, 0, 3);
    }
  };
  const std::string header =
      "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
      "prod_cpu prod_audio missing_frames priming\n";

  setenv("CORVANE_AUDIO_STATS", "0", 1);
  testing::internal::CaptureStderr();
  feed_three_seconds();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(stats().snaps, 3u);  // snapshots are kept either way

  // Each new value is set after a reset and before the first sample, so the trace starts with no
  // counts and no log from the part before.
  audio_trace_test_reset();
  setenv("CORVANE_AUDIO_STATS", "1", 1);
  audio_trace_on_output_underflow(0, 7);
  audio_trace_on_output_priming(0);
  testing::internal::CaptureStderr();
  feed_three_seconds();
  // Columns follow the header: underflows is 1 and missing_frames 7 from the underflow call above,
  // priming 1. Both prod_ columns stay 0 because no producer was set, though produced counts up.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), header +
                                                        "1000 1 0 0 0 0 1 0 3 3 0 0 7 1\n"
                                                        "2000 4 0 0 0 0 1 0 3 3 0 0 7 1\n"
                                                        "3100 6 0 0 0 0 1 0 3 3 0 0 7 1\n");

  audio_trace_test_reset();
  vtest::TempDir dir;
  const std::string log = dir.file("stats.txt");
  ASSERT_TRUE(vtest::write_file(log, "earlier\n", 8));
  // A path as the value sends the log there. The file is opened for appending, so the earlier line
  // survives, and the rows must be readable while the trace is still running, as no reset comes
  // before the read.
  setenv("CORVANE_AUDIO_STATS", log.c_str(), 1);
  testing::internal::CaptureStderr();
  feed_three_seconds();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<uint8_t> text = vtest::read_file(log);
  EXPECT_EQ(std::string(text.begin(), text.end()), "earlier\n" + header +
                                                       "1000 1 0 0 0 0 0 0 3 3 0 0 0 0\n"
                                                       "2000 4 0 0 0 0 0 0 3 3 0 0 0 0\n"
                                                       "3100 6 0 0 0 0 0 0 3 3 0 0 0 0\n");

  // A file that cannot be opened switches the log off without a word.
  audio_trace_test_reset();
  setenv("CORVANE_AUDIO_STATS", dir.file("no/such/file").c_str(), 1);
  testing::internal::CaptureStderr();
  feed_three_seconds();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(AudioTraceTest, ConsumeQuantumStartsAtOneFrame) {
  // The quantum is the largest single consumption seen, never below 534, one frame's worth at
  // 32,040 Hz: 535 raises it and a later 100 leaves it.
  EXPECT_EQ(audio_trace_consume_quantum(), 534u);
  audio_trace_on_consume(0, 534, 0);
  EXPECT_EQ(audio_trace_consume_quantum(), 534u);
  audio_trace_on_consume(0, 535, 0);
  EXPECT_EQ(audio_trace_consume_quantum(), 535u);
  audio_trace_on_consume(0, 100, 0);
  EXPECT_EQ(audio_trace_consume_quantum(), 535u);
  uint64_t produced = 9, consumed = 0;
  audio_trace_sample_clocks(&produced, &consumed);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(consumed, 1169u);
  EXPECT_EQ(stats().consume_calls, 3u);
}

void beam_probe(uint16_t* scanline, uint16_t* hclock) {
  *scanline = 100;
  *hclock = 1200;
}

TEST_F(AudioTraceTest, PortEventsAreDeduplicated) {
  snes_frame_counter = 42;
  audio_trace_set_beam_probe(beam_probe);
  // An SPC700 polling an unchanged port: only the first read is recorded.
  for (int i = 0; i < 5; i++) audio_trace_on_spc_port_read(0, 0xAA);
  // A CPU write applied makes the next read fresh even with the same value.
  audio_trace_on_cpu_port_write(0, 0xAA);
  audio_trace_on_cpu_port_apply(0, 0xAA);
  audio_trace_on_spc_port_read(0, 0xAA);
  audio_trace_on_spc_port_read(0, 0xAA);
  // Two applied non-zero writes with no SPC700 read between: one overwrite.
  audio_trace_on_cpu_port_apply(1, 0x01);
  audio_trace_on_cpu_port_apply(1, 0x02);
  audio_trace_on_spc_port_read(1, 0x02);
  audio_trace_on_cpu_port_apply(1, 0x00);  // a zero write leaves nothing pending
  audio_trace_on_cpu_port_apply(1, 0x03);
  // SPC700 writes: recorded when the value changes; CPU reads when fresh or changed.
  audio_trace_on_spc_port_write(2, 0x10);
  audio_trace_on_spc_port_write(2, 0x10);
  audio_trace_on_cpu_port_read(2, 0x10);
  audio_trace_on_cpu_port_read(2, 0x10);
  audio_trace_on_spc_port_write(2, 0x11);
  audio_trace_on_cpu_port_read(2, 0x11);
  audio_trace_on_spc_port_write(2, 0x11);  // same value: not recorded, but the port is fresh again
  audio_trace_on_cpu_port_read(2, 0x11);

  AudioTraceStats s = stats();
  // Totals count calls, the recorded figures only those that passed the filter: 5 + 2 + 1 = 8
  // SPC700 reads but 3 recorded, and 4 SPC700 writes of which the port ring holds 2.
  EXPECT_EQ(s.spc_port_reads, 8u);
  EXPECT_EQ(s.spc_port_reads_recorded, 3u);
  EXPECT_EQ(s.spc_port_writes, 4u);
  EXPECT_EQ(s.cpu_port_writes, 1u);
  EXPECT_EQ(s.cpu_port_reads_recorded, 3u);
  EXPECT_EQ(s.port_overwrites[0], 0u);
  EXPECT_EQ(s.port_overwrites[1], 1u);

  std::vector<AudioTracePortEvent> ports(100);
  uint64_t oldest = 9, total = 0;
  ports.resize(audio_trace_copy_port_events(0, 100, ports.data(), &oldest, &total));
  EXPECT_EQ(oldest, 0u);
  const uint8_t spc_rd = kAudioEventSpcRead, spc_wr = kAudioEventSpcWrite, cpu_rd = kAudioEventCpuRead,
                cpu_ap = kAudioEventCpuApply, cpu_wr = kAudioEventCpuWrite;
  // The recorded events in call order, 14 in all; repeats that were filtered out have no row, and
  // the CPU write and its apply are separate rows.
  struct Want {
    uint8_t kind, port, value;
  } want[] = {{spc_rd, 0, 0xAA}, {cpu_wr, 0, 0xAA}, {cpu_ap, 0, 0xAA}, {spc_rd, 0, 0xAA}, {cpu_ap, 1, 1},
              {cpu_ap, 1, 2},    {spc_rd, 1, 2},    {cpu_ap, 1, 0},    {cpu_ap, 1, 3},    {spc_wr, 2, 0x10},
              {cpu_rd, 2, 0x10}, {spc_wr, 2, 0x11}, {cpu_rd, 2, 0x11}, {cpu_rd, 2, 0x11}};
  ASSERT_EQ(ports.size(), std::size(want));
  EXPECT_EQ(total, std::size(want));
  for (size_t i = 0; i < ports.size(); i++) {
    EXPECT_EQ(ports[i].kind, want[i].kind) << i;
    EXPECT_EQ(ports[i].port, want[i].port) << i;
    EXPECT_EQ(ports[i].value, want[i].value) << i;
    EXPECT_EQ(ports[i].frame, 42u);
    EXPECT_EQ(ports[i].scanline, 100);
    EXPECT_EQ(ports[i].hclock, 1200);
  }
  // Every recorded port event is also in the event ring, with the frame as value.
  std::vector<AudioTraceEvent> ev = events();
  ASSERT_EQ(ev.size(), std::size(want));
  EXPECT_EQ(ev[0].kind, spc_rd);
  EXPECT_EQ(ev[0].a, 0);
  EXPECT_EQ(ev[0].b, 0xAA);
  EXPECT_EQ(ev[0].value, 42u);
  audio_trace_set_beam_probe(nullptr);
}

TEST_F(AudioTraceTest, ReadersStartAtTheOldestKept) {
  // The event ring holds 16,384, so the oldest of 20,000 is number 3616, whose low byte is 32.
  // Starting at 19995 leaves 5 events to copy, and starting at 20000 leaves none.
  for (int i = 0; i < 20000; i++) audio_trace_on_reg_write((uint8_t)i, 0);
  std::vector<AudioTraceEvent> ev(10);
  uint64_t oldest = 0;
  ASSERT_EQ(audio_trace_copy_events(0, 10, ev.data(), &oldest), 10u);
  EXPECT_EQ(oldest, 20000u - 16384u);
  EXPECT_EQ(ev[0].a, (uint8_t)(20000 - 16384));
  EXPECT_EQ(audio_trace_copy_events(19995, 10, ev.data(), &oldest), 5u);
  EXPECT_EQ(ev[4].a, (uint8_t)19999);
  EXPECT_EQ(audio_trace_copy_events(20000, 10, ev.data(), &oldest), 0u);

  // One snapshot per second of the tick count; the ring keeps 512.
  for (int i = 0; i < 600; i++) {
    // Steps of 1,000 ms make each sample take a snapshot. Number 88 is the oldest of 600 in a ring
    // of 512, and it was taken after the 89th sample was counted.
    s_now_ms += 1000;
    audio_trace_on_sample(0, 0, 0, i);
  }
  std::vector<AudioTraceSnap> snaps(600);
  const uint32_t n = audio_trace_copy_snaps(0, 600, snaps.data(), &oldest);
  EXPECT_EQ(n, 512u);
  EXPECT_EQ(oldest, 88u);
  EXPECT_EQ(snaps[0].produced, 89u);  // taken after the 89th sample
  EXPECT_EQ(snaps[511].occupancy, 599u);
  EXPECT_EQ(stats().events, 20000u);
}

TEST_F(AudioTraceTest, CountersAndAccumulators) {
  EXPECT_EQ(audio_trace_on_pace(5, 100), 1);
  EXPECT_EQ(audio_trace_on_pace(0, 24), 0);
  // The first argument picks the total: 1 adds to sync_frame, 0 to sync_port.
  audio_trace_on_guest_sync(1, 17088);
  audio_trace_on_guest_sync(0, 30);
  audio_trace_on_fast_forward_discard(2136, 10);
  audio_trace_on_output_underflow(5, 100);
  audio_trace_on_output_underflow(0, 20);
  audio_trace_on_output_priming(4);
  // Sums hold squares and maxima hold magnitudes. The shadow pair averages its channels: (9 + 16)
  // / 2 = 12.5, with maximum 4; the faithful value gives 4 and 2, the echo value a sum of 0.25.
  audio_trace_on_shadow_div(3, -4);
  audio_trace_on_faithful_div(-2);
  audio_trace_on_echo_div(0.5);
  audio_trace_on_brr_compare(1, 2, 3, 100, 100, 4, 5);  // equal: no first mismatch
  // The first mismatch is captured with its full arguments, and the later difference of 5 does not
  // replace it. Differences are scaled by 32768, so 32778 against 10 gives brr_max 1.0; the
  // captured value is kept beyond 16-bit range.
  audio_trace_on_brr_compare(7, 8, 9, 32768 + 10, 10, 11, 12);
  audio_trace_on_brr_compare(1, 1, 1, 0, 5, 1, 1);
  AudioTraceStats s = stats();
  EXPECT_EQ(s.pace_total, 124u);
  EXPECT_EQ(s.pace_count, 2u);
  EXPECT_EQ(s.pace_last_throttled, 0u);
  EXPECT_EQ(s.sync_frame, 17088u);
  EXPECT_EQ(s.sync_port, 30u);
  EXPECT_EQ(s.ff_discarded, 2136u);
  EXPECT_EQ(s.underflows, 2u);
  EXPECT_EQ(s.missing_frames, 120u);
  EXPECT_EQ(s.primings, 1u);
  EXPECT_EQ(s.occupancy, 4u);
  EXPECT_EQ(s.shadow_count, 1u);
  EXPECT_DOUBLE_EQ(s.shadow_sum, 12.5);
  EXPECT_DOUBLE_EQ(s.shadow_max, 4);
  EXPECT_DOUBLE_EQ(s.faithful_sum, 4);
  EXPECT_DOUBLE_EQ(s.faithful_max, 2);
  EXPECT_DOUBLE_EQ(s.echo_sum, 0.25);
  EXPECT_EQ(s.brr_count, 3u);
  EXPECT_DOUBLE_EQ(s.brr_max, 1.0);
  EXPECT_EQ(s.brr_first_captured, 1u);
  EXPECT_EQ(s.brr_first_id, 7);
  EXPECT_EQ(s.brr_first_a, 8);
  EXPECT_EQ(s.brr_first_b, 9);
  EXPECT_EQ(s.brr_first_value, 32778);
  EXPECT_EQ(s.brr_first_reference, 10);
  EXPECT_EQ(s.brr_first_c, 11u);
  EXPECT_EQ(s.brr_first_d, 12u);
}

TEST(AudioTrace, DisabledProbeReportsNothing) {
  PpuDmaEvent buf[4];
  uint32_t count = 7;
  EXPECT_EQ(ppudma_dma_collect(5, buf, 4, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ppudma_dma_count(), 0u);
  EXPECT_EQ(ppudma_frame_count(), 0u);
  EXPECT_EQ(ppudma_dma_at(0), nullptr);
  EXPECT_EQ(ppudma_frame_at(0), nullptr);
  char text[512] = "";
  FILE* f = fmemopen(text, sizeof text, "w");
  ppudma_dump_json(f);
  // Closing flushes the stream into text, so the comparison has to wait for it.
  fclose(f);
  // The lines are members of a larger JSON object, hence the indent and trailing commas, and the
  // flag lets a reader tell disabled from empty.
  EXPECT_STREQ(text,
               "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n"
               "  \"wram_probes\": {\"disabled\":true},\n"
               "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
}

}  // namespace
