// The SuperFX enhancement modes: widescreen arming and its refusals, the
// replayed frame of a ca65 board whose GSU job draws with geometry words, the
// presentation replay and snapshot replays; and the machine stream with the
// chip on board.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/saveload.h"
#include "snes/snes.h"
#include "snes/superfx.h"
#include "tests/snes/support/superfx_rig.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

using vtest::Gsu;

constexpr uint16_t kOffsetWord = 0x7000;
constexpr uint16_t kEdgeWord = 0x7002;

void put_word(std::vector<uint8_t>& ram, uint16_t at, uint16_t v) {
  ram[at] = (uint8_t)v;
  ram[at + 1] = (uint8_t)(v >> 8);
}

struct ArmCase {
  const char* name;
  uint16_t extra, h, l;
  bool armed;
};

const ArmCase kArmCases[] = {
    {"Width800IsAccepted", 272, 0, 255, true},
    {"Width801IsRefused", 272, 0, 256, false},
    {"Width800AtTheLargestExtra", 288, 0, 223, true},
    {"OffsetAboveEdgeIsRefused", 16, 101, 100, false},
    {"OffsetEqualToEdgeIsAccepted", 16, 100, 100, true},
};

void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }

class WidescreenArming : public ::testing::TestWithParam<ArmCase> {};

TEST_P(WidescreenArming, JobStartArmsOnlyAValidGeometry) {
  const ArmCase& c = GetParam();
  Gsu g({0x00, 0x01});
  superfx_set_enhancement_mode(g.fx, 1);
  superfx_set_widescreen(g.fx, c.extra, 0x00, 0x8000, kOffsetWord, kEdgeWord, 100);
  put_word(g.ram, kOffsetWord, c.h);
  put_word(g.ram, kEdgeWord, c.l);
  g.start();
  EXPECT_EQ(g.fx->ws_armed, c.armed ? 1 : 0);
  if (c.armed) {
    EXPECT_EQ(g.fx->ws_frame_width, c.l + 2 * c.extra + 1);
  }
  ASSERT_TRUE(g.run());
  // The armed job's STOP requests the replay, which the same sync serves.
  EXPECT_EQ(g.fx->ws_requested, 0);
  EXPECT_EQ(g.fx->ws_frame_ready, c.armed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(SuperFx, WidescreenArming, ::testing::ValuesIn(kArmCases),
                         [](const ::testing::TestParamInfo<ArmCase>& info) { return std::string(info.param.name); });

TEST(SuperFxWidescreen, ConfigurationFollowsTheMode) {
  Gsu g({0x00, 0x01});
  superfx_set_widescreen(g.fx, 64, 0, 0x8000, kOffsetWord, kEdgeWord, 100);  // mode 0: refused
  EXPECT_EQ(g.fx->ws_extra, 0);
  EXPECT_EQ(g.fx->ws_colour, nullptr);
  superfx_set_enhancement_mode(g.fx, 7);
  EXPECT_EQ(superfx_get_enhancement_mode(g.fx), 0);
  superfx_set_enhancement_mode(g.fx, 1);
  superfx_set_widescreen(g.fx, 1000, 0, 0x8000, kOffsetWord, kEdgeWord, 300);
  EXPECT_EQ(g.fx->ws_extra, 288);
  EXPECT_EQ(g.fx->ws_line_limit, 192);
  ASSERT_NE(g.fx->ws_colour, nullptr);
  ASSERT_NE(g.fx->ws_ram_snapshot, nullptr);
  // Another trigger address: the job start does not arm.
  put_word(g.ram, kEdgeWord, 100);
  g.start(0x8002);
  EXPECT_EQ(g.fx->ws_armed, 0);
  ASSERT_TRUE(g.run());
  // Widths and flags go with a mode change; the buffers stay.
  g.fx->ws_presented = 1;
  superfx_set_enhancement_mode(g.fx, 2);
  EXPECT_EQ(g.fx->ws_extra, 0);
  EXPECT_EQ(g.fx->ws_presented, 0);
  EXPECT_NE(g.fx->ws_colour, nullptr);
  EXPECT_FALSE(superfx_get_widescreen_frame(g.fx, nullptr, nullptr, nullptr, nullptr));
  superfx_set_widescreen_replay_zero_words(g.fx, nullptr, 3);
  EXPECT_EQ(g.fx->ws_zero_count, 0);
}

TEST(SuperFxWidescreen, ZeroWordAtTheLastRamByteIsSkipped) {
  Gsu g({0x00, 0x01});
  superfx_set_enhancement_mode(g.fx, 1);
  superfx_set_widescreen(g.fx, 16, 0, 0x8000, kOffsetWord, kEdgeWord, 8);
  const uint16_t zero[] = {0xFFFF, 0x0100, 0, 0, 0, 0, 0, 0, 0, 0};
  superfx_set_widescreen_replay_zero_words(g.fx, zero, 10);
  EXPECT_EQ(g.fx->ws_zero_count, 8);
  put_word(g.ram, kEdgeWord, 255);
  g.ram[0xFFFF] = 0x77;
  g.start();
  ASSERT_TRUE(g.run());
  EXPECT_EQ(g.fx->ws_frame_ready, 1);
  EXPECT_EQ(g.ram[0xFFFF], 0x77);  // live RAM is never touched by the replay
}

TEST(SuperFxWidescreen, ReplayThatNeverStopsGivesNoFrame) {
  // Stops only when the edge word is 255, i.e. never in the widened replay.
  Gsu g({0x3D, 0xF0, 0x02, 0x70,  // LM R0,($7002)
         0xF2, 0xFF, 0x00,        // IWT R2,#255
         0x3F, 0x62,              // CMP R2
         0x09, 0x04, 0x01,        // BEQ done; NOP
         0x05, 0xFE, 0x01,        // spin: BRA spin; NOP
         0x00, 0x01});            // done: STOP; NOP
  superfx_set_enhancement_mode(g.fx, 1);
  superfx_set_widescreen(g.fx, 16, 0, 0x8000, kOffsetWord, kEdgeWord, 8);
  put_word(g.ram, kEdgeWord, 255);
  g.start();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(g.run());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[superfx] widescreen replay exceeded guard\n"), std::string::npos);
  EXPECT_EQ(g.fx->ws_frame_ready, 0);
}

// What the host's callbacks saw of a presentation replay.
struct ReplayLog {
  int starts = 0;
  int dones = 0;
  bool stopped = false;
  uint16_t r3 = 0;
};

uint8_t accept_and_patch(void* user, SuperFx* live, uint8_t* ram_copy) {
  EXPECT_TRUE(superfx_is_running(live));
  ram_copy[0x10] = 0x42;
  ((ReplayLog*)user)->starts++;
  return 1;
}

void record_done(void* user, SuperFx* replay) {
  ReplayLog* log = (ReplayLog*)user;
  log->dones++;
  log->stopped = replay != nullptr;
  if (replay) log->r3 = superfx_reg(replay, 3);
}

TEST(SuperFxPresentationReplay, AcceptedJobReplaysOnTheHostsRamCopy) {
  Gsu g({0x3D, 0xF3, 0x10, 0x00, 0x00, 0x01});  // LM R3,($0010); STOP
  g.ram[0x10] = 0x11;
  ReplayLog log;
  EXPECT_FALSE(superfx_set_presentation_replay(g.fx, 0, 0x8000, accept_and_patch, record_done, &log));  // mode 0
  superfx_set_enhancement_mode(g.fx, 2);
  ASSERT_TRUE(superfx_set_presentation_replay(g.fx, 0, 0x8000, accept_and_patch, record_done, &log));
  g.start();
  EXPECT_EQ(log.starts, 1);
  EXPECT_EQ(g.fx->replay->state, 1);
  ASSERT_TRUE(g.run());
  EXPECT_EQ(log.dones, 1);
  EXPECT_TRUE(log.stopped);
  EXPECT_EQ(log.r3, 0x42);
  EXPECT_EQ(g.r(3), 0x11);
  EXPECT_EQ(g.ram[0x10], 0x11);
  // A job at another address is not replayed.
  g.start(0x8001);
  ASSERT_TRUE(g.run());
  EXPECT_EQ(log.starts, 1);
  EXPECT_EQ(log.dones, 1);
}

int s_hook_calls = 0;
void count_hook(SuperFx*, uint32_t, void*) { s_hook_calls++; }

TEST(SuperFxPresentationReplay, SnapshotReplayRunsAPrivateCopy) {
  Gsu g({0x3D, 0xF3, 0x10, 0x00, 0x00, 0x01});
  g.ram[0x10] = 0x11;
  std::vector<uint8_t> image(g.ram);
  image[0x10] = 0x99;
  SuperFx out;
  superfx_set_enhancement_mode(g.fx, 2);
  g.start();
  EXPECT_FALSE(superfx_replay_snapshot(g.fx, g.ram.data(), &out));  // its own RAM
  EXPECT_FALSE(superfx_replay_snapshot(g.fx, image.data(), g.fx));  // itself
  EXPECT_FALSE(superfx_replay_snapshot(g.fx, nullptr, &out));
  ASSERT_TRUE(superfx_replay_snapshot(g.fx, image.data(), &out));
  EXPECT_EQ(superfx_reg(&out, 3), 0x99);
  EXPECT_EQ(out.hooks, nullptr);
  EXPECT_TRUE(superfx_is_running(g.fx));  // the live core has not moved
  EXPECT_EQ(g.r(3), 0);
  const SuperFxHookSpec hooks[] = {{0x008004, count_hook, nullptr}};
  const SuperFxHookSpec bad[] = {{0x008004, nullptr, nullptr}};
  EXPECT_FALSE(superfx_replay_snapshot_with_hooks(g.fx, image.data(), &out, bad, 1));
  EXPECT_FALSE(superfx_replay_snapshot_with_hooks(g.fx, image.data(), &out, nullptr, 1));
  s_hook_calls = 0;
  ASSERT_TRUE(superfx_replay_snapshot_with_hooks(g.fx, image.data(), &out, hooks, 1));
  EXPECT_EQ(s_hook_calls, 1);
  EXPECT_EQ(out.hook_count, 0);
  superfx_set_enhancement_mode(g.fx, 1);
  EXPECT_FALSE(superfx_replay_snapshot(g.fx, image.data(), &out));
}

// The ca65 board through the beam driver.
class WsBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    rom_ = vtest::read_file(vtest::rom_path("superfx_ws"));
    ASSERT_FALSE(rom_.empty());
    std::string error;
    ASSERT_TRUE(session_.open(rom_, romrun::Driver::kBeam, &error)) << error;
    ASSERT_EQ(g_snes->cart->type, kCartSuperFx);
    fx_ = g_snes->cart->superfx;
    ASSERT_NE(fx_, nullptr);
  }
  std::vector<uint8_t> rom_;
  romrun::Session session_;
  SuperFx* fx_ = nullptr;
};

TEST_F(WsBoard, ReplayedPlotFillsTheExtraColumns) {
  for (int i = 0; i < 3; i++) session_.frame(0);
  SuperFxJobRecord job;
  ASSERT_EQ(superfx_job_log(&job, 1), 1);
  ASSERT_NE(job.stop_master, 0u);
  const uint8_t* ram = g_snes->cart->ram;
  ASSERT_EQ(ram[0x7004], 1);  // the first job drew lines 40 and 50 and set both flags
  ASSERT_EQ(ram[0x7006], 1);
  constexpr uint16_t kExtra = 32;
  superfx_set_enhancement_mode(fx_, 1);
  superfx_set_widescreen(fx_, kExtra, (uint8_t)(job.pc24 >> 16), (uint16_t)job.pc24, kOffsetWord, kEdgeWord, 64);
  const uint16_t zero[] = {0x7006};
  superfx_set_widescreen_replay_zero_words(fx_, zero, 1);
  EXPECT_FALSE(superfx_get_widescreen_frame(fx_, nullptr, nullptr, nullptr, nullptr));
  for (int i = 0; i < 2; i++) session_.frame(0);
  superfx_latch_widescreen_frame(fx_);
  const uint8_t* colour = nullptr;
  const uint8_t* coverage = nullptr;
  uint16_t width = 0;
  uint8_t lines = 0;
  ASSERT_TRUE(superfx_get_widescreen_frame(fx_, &colour, &coverage, &width, &lines));
  ASSERT_EQ(width, 255 + 2 * kExtra + 1);
  ASSERT_EQ(lines, 64);
  auto at = [&](const uint8_t* b, int x, int y) { return b[(size_t)y * width + x]; };
  for (int x = 0; x < width; x++) {
    const bool centre = x >= kExtra && x <= kExtra + 255;
    // Line 20: the span reaches every column, margins included.
    EXPECT_EQ(at(colour, x, 20), 1) << x;
    EXPECT_EQ(at(coverage, x, 20), 1) << x;
    // Line 30: one pixel at h + extra, the centre's column 0.
    EXPECT_EQ(at(coverage, x, 30), x == kExtra ? 1 : 0) << x;
    EXPECT_EQ(at(colour, x, 30), x == kExtra ? 2 : 0) << x;
    // Line 40: not replayed (its flag stayed set); the base frame shows the
    // centre as the job start left it, uncovered, and nothing in the margins.
    EXPECT_EQ(at(coverage, x, 40), 0) << x;
    EXPECT_EQ(at(colour, x, 40), centre ? 3 : 0) << x;
    // Line 50: its flag was cleared for the replay, which drew it full width.
    EXPECT_EQ(at(colour, x, 50), 4) << x;
    EXPECT_EQ(at(coverage, x, 50), 1) << x;
    EXPECT_EQ(at(coverage, x, 10), 0) << x;
  }
  EXPECT_EQ(ram[0x7006], 1);  // the live RAM keeps its flag
  EXPECT_EQ(ram[0x7002], 0xFF);
}

TEST(SuperFxBoard, BeamDriverTakesTheChipsInterrupt) {
  const auto rom = vtest::read_file(vtest::rom_path("superfx_irq"));
  ASSERT_FALSE(rom.empty());
  romrun::Session session;
  std::string error;
  ASSERT_TRUE(session.open(rom, romrun::Driver::kBeam, &error)) << error;
  for (int i = 0; i < 4; i++) session.frame(0);
  const uint8_t* wram = session.wram();
  const unsigned taken = wram[0x10] | wram[0x11] << 8;
  EXPECT_GT(taken, 100u) << taken;  // each short job ends in an interrupt that starts the next
  SuperFx* fx = g_snes->cart->superfx;
  EXPECT_EQ(superfx_reg(fx, 3), 5);
  SuperFxJobRecord jobs[2];
  ASSERT_EQ(superfx_job_log(jobs, 2), 2);
  EXPECT_GE(jobs[1].start_master, jobs[0].stop_master);
}

std::vector<uint8_t> save_stream(Snes* snes, int version) {
  snes_saveload_set_version(version);
  const uint8_t e = snes->cpu->e;
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  snes_saveload(snes, &count.sli);
  snes->cpu->e = e;
  std::vector<uint8_t> out(count.position);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  snes_saveload(snes, &m.sli);
  snes->cpu->e = e;
  snes_saveload_set_version(0);
  EXPECT_FALSE(m.failed);
  return out;
}

TEST_F(WsBoard, MachineStreamRoundTripsWithTheChip) {
  for (int i = 0; i < 4; i++) session_.frame(0);
  // Start a job and stop in the middle of it, so the block holds a running core.
  SuperFxJobRecord job;
  ASSERT_EQ(superfx_job_log(&job, 1), 1);
  superfx_cpu_write_io(fx_, 0x301E, (uint8_t)job.pc24);
  superfx_cpu_write_io(fx_, 0x301F, (uint8_t)(job.pc24 >> 8));
  superfx_sync(fx_, fx_->s.last_target + 300);
  ASSERT_TRUE(superfx_is_running(fx_));
  const std::vector<uint8_t> first = save_stream(g_snes, 10);
  EXPECT_EQ(first.size(), 297403u + 65536u + SUPERFX_STATE_SIZE);
  // The chip joins at version 9; version 8 also lacks the NMI flag byte.
  EXPECT_EQ(save_stream(g_snes, 8).size(), 297403u + 65536u - 1u);
  EXPECT_EQ(save_stream(g_snes, 9).size(), 297403u + 65536u + SUPERFX_STATE_SIZE - 1u);
  session_.frame(0);  // move on, then come back
  snes_saveload_set_version(10);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, const_cast<uint8_t*>(first.data()), first.size(), false);
  snes_saveload(g_snes, &m.sli);
  snes_saveload_set_version(0);
  ASSERT_FALSE(m.failed);
  EXPECT_EQ(m.position, first.size());
  const std::vector<uint8_t> second = save_stream(g_snes, 10);
  EXPECT_EQ(first, second);
}

}  // namespace
