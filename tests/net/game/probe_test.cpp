// The rollback determinism probe on the real runtime: the fixture title's ROM
// played through the generic frame driver, with the driver's hook table
// wrapped to count frames and, in the fault cases, to keep a byte of state
// the snapshots do not restore.
#include <gtest/gtest.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "net/game/np_sync.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "tests/net/game/np_test_machine.h"
#include "tests/net/game/np_test_match.h"

namespace {

using nptest::EnvGuard;

// What the wrapped hook table does besides the driver's own work.
int s_frames_seen = 0;            // after_frame calls: played and probe frames
std::vector<std::pair<uint32_t, uint32_t>> s_trail;  // frame counter and master digest after each call
uint8_t s_hidden = 0;             // host state no snapshot carries
bool s_write_hidden = false;      // each frame stamps it into work RAM
bool s_extra_drifts = false;      // the rollback extra is saved but not put back as saved
const RtlGameInfo* s_driver = nullptr;
RtlGameInfo s_wrapped;

void after_frame() {
  s_frames_seen++;
  s_trail.emplace_back(snes_frame_counter, snes_state_digest(0));
  if (s_driver->after_frame) s_driver->after_frame();
}
bool input_filter(uint32_t* input) {
  if (s_write_hidden && g_ram) g_ram[0x1F00] = s_hidden++;
  return s_driver->input_filter ? s_driver->input_filter(input) : true;
}
uint64_t extra_bound() { return 4; }
uint64_t extra_save(uint8_t* buffer, uint64_t capacity) {
  if (capacity < 4) return 0;
  memset(buffer, 0, 4);
  buffer[1] = s_hidden;
  return 4;
}
bool extra_load(const uint8_t* buffer, uint64_t length) {
  if (length != 4) return false;
  // Taken in, but a later save will not give these bytes back.
  if (s_extra_drifts) s_hidden = (uint8_t)(buffer[1] + 1);
  return true;
}

std::vector<std::string> probe_lines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("rb_probe:", 0) == 0) out.push_back(line);
  return out;
}

class Probe : public nptest::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    wrap();
    env_.unset("CORVANE_RB_PROBE_VERBOSE");
    env_.unset("CORVANE_RB_PROBE_NO_SYMMETRY");
    env_.unset("CORVANE_RB_PROBE");
    snes_rb_probe_reread_env_for_tests();
  }
  void TearDown() override {
    s_write_hidden = s_extra_drifts = false;
    env_.unset("CORVANE_RB_PROBE");
    snes_rb_probe_reread_env_for_tests();
    (void)snes_rb_probe_armed();  // off again for what runs next in this process
  }
  void wrap() {
    s_driver = g_rtl_game_info;
    ASSERT_NE(s_driver, nullptr);
    s_wrapped = *s_driver;
    s_wrapped.after_frame = after_frame;
    s_wrapped.input_filter = input_filter;
    s_wrapped.rollback_extra_bound = extra_bound;
    s_wrapped.rollback_extra_save = extra_save;
    s_wrapped.rollback_extra_load = extra_load;
    RtlRegisterGame(&s_wrapped);
    s_frames_seen = 0;
    s_trail.clear();
    s_hidden = 0;
  }
  // Arms the probe with the value and plays the frames; its stderr.
  std::string play(const char* value, int frames, uint32_t input = 0) {
    env_.set("CORVANE_RB_PROBE", value);
    snes_rb_probe_reread_env_for_tests();
    testing::internal::CaptureStderr();
    (void)snes_rb_probe_armed();
    run(frames, input);
    return testing::internal::GetCapturedStderr();
  }
  EnvGuard env_;
};

TEST_F(Probe, TheSettingChoosesPeriodAndDepth) {
  struct Case {
    const char* value;
    int period;  // 0: off
    int depth;
  } cases[] = {{"120", 120, 3}, {"120:40", 120, 16}, {"120:0", 120, 1}, {"120:", 120, 3}, {"120:-4", 120, 1},
               {"60:2", 60, 2},  {"0", 0, 3},        {"-5", 0, 3},      {"", 0, 3},       {"none", 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    s_frames_seen = 0;
    const uint32_t start = snes_frame_counter;
    const std::string err = play(c.value, 120);
    int runs = -1, fails = -1, depth = -1;
    snes_rb_probe_counts(&runs, &fails, &depth);
    EXPECT_EQ(snes_rb_probe_armed(), c.period ? 1 : 0);
    const std::vector<std::string> lines = probe_lines(err);
    if (!c.period) {
      EXPECT_TRUE(lines.empty()) << err;
      EXPECT_EQ(runs, 0);
      EXPECT_EQ(s_frames_seen, 120);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_EQ(lines[0], "rb_probe: armed — every " + std::to_string(c.period) + " frames, replay depth " +
                            std::to_string(c.depth) + " (CORVANE_RB_PROBE)");
    EXPECT_EQ(depth, c.depth);
    // Every multiple of the period in the span was probed, each with three
    // passes of the depth's frames.
    int due = 0;
    for (uint32_t f = start + 1; f <= start + 120; f++) due += f % (uint32_t)c.period == 0;
    EXPECT_EQ(runs, due);
    EXPECT_EQ(fails, 0);
    EXPECT_EQ(s_frames_seen, 120 + due * 3 * c.depth);
  }
}

TEST_F(Probe, ADeterministicMachineSaysNothingButTheArmedLine) {
  std::string err = play("30", 60, 0x0101);
  EXPECT_EQ(probe_lines(err).size(), 1u) << err;
  env_.set("CORVANE_RB_PROBE_VERBOSE", "1");
  err = play("30", 60, 0x0101);
  const std::vector<std::string> lines = probe_lines(err);
  ASSERT_EQ(lines.size(), 3u) << err;
  for (int i : {1, 2}) EXPECT_EQ(lines[i].rfind("rb_probe: symmetric frame=", 0), 0u) << lines[i];
  int runs = 0, fails = 0;
  snes_rb_probe_counts(&runs, &fails, nullptr);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(fails, 0);
}

TEST_F(Probe, PlayGoesOnAsIfTheProbeNeverRan) {
  // The same frames without the probe, then with it: after every frame the
  // counter and the machine's digest are the same.
  play("0", 125, 0x0010);
  const std::vector<std::pair<uint32_t, uint32_t>> plain = s_trail;
  std::string error;
  const std::vector<uint8_t> rom = vtest::read_file(vtest::rom_path("program_fixture"));
  ASSERT_TRUE(game.open(rom, romrun::Driver::kGeneric, &error)) << error;
  wrap();
  play("120", 125, 0x0010);
  // The probe runs inside frame 120, before its end is recorded: the trail
  // shows frames 1 to 119, the probe's three passes of frames 121 to 123,
  // then frame 120 as it was before the probe and the played frames after it.
  ASSERT_EQ(s_trail.size(), plain.size() + 9);
  for (size_t i = 0; i < 119; i++) EXPECT_EQ(s_trail[i], plain[i]) << i;
  for (size_t i = 119; i < 128; i++) EXPECT_EQ(s_trail[i].first, 121 + (i - 119) % 3) << i;
  for (size_t i = 119; i < plain.size(); i++) EXPECT_EQ(s_trail[i + 9], plain[i]) << i;
  EXPECT_EQ(snes_frame_counter, plain.back().first);
  EXPECT_EQ(snes_state_digest(0), plain.back().second);
}

TEST_F(Probe, StateNoSnapshotCarriesIsFound) {
  struct Case {
    const char* name;
    const char* value;
    bool hidden_in_wram;
    bool drifting_extra;
    std::vector<std::string> starts;  // the lines after the armed one, by their start
  } cases[] = {
      {"a work-RAM byte from host state", "120",
       true,
       false,
       {"rb_probe:   pass3 charged: master+", "rb_probe:   pass2==pass3: NO (a replayed frame mutates unrestored host state)",
        "rb_probe: DIVERGED frame=120 step=1/3 partition=wram ",
        "rb_probe:   (re-run with depth=1 to dump the differing WRAM bytes)"}},
      {"the same at depth 1", "120:1",
       true,
       false,
       {"rb_probe:   pass3 charged: master+", "rb_probe:   pass2==pass3: NO",
        "rb_probe: DIVERGED frame=120 step=1/1 partition=wram ",
        "rb_probe:   wram bytes differ=1 first=$7E:1F00 (bank 0) run=",
        "rb_probe:   Snes tail bytes differ=0/96 first=+0x0 (offsetof=0x0) run=00 replay=00"}},
      {"an extra saved but not restored", "120",
       false,
       true,
       {"rb_probe: ASYMMETRIC frame=120 — byte +"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::vector<uint8_t> rom = vtest::read_file(vtest::rom_path("program_fixture"));
    ASSERT_TRUE(game.open(rom, romrun::Driver::kGeneric, &error)) << error;
    wrap();
    s_write_hidden = c.hidden_in_wram;
    s_extra_drifts = c.drifting_extra;
    const std::string err = play(c.value, 120);
    const std::vector<std::string> lines = probe_lines(err);
    ASSERT_EQ(lines.size(), c.starts.size() + 1) << err;
    for (size_t i = 0; i < c.starts.size(); i++) EXPECT_EQ(lines[i + 1].rfind(c.starts[i], 0), 0u) << lines[i + 1];
    if (c.drifting_extra) {
      EXPECT_NE(lines[1].find("(00->01, guest blob) and is NOT volatile (0 volatile bytes were excluded)"),
                std::string::npos)
          << lines[1];
    }
    int runs = 0, fails = 0;
    snes_rb_probe_counts(&runs, &fails, nullptr);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(fails, c.hidden_in_wram ? 1 : 0);
  }
}

TEST_F(Probe, NeverStartsInsideItsOwnFrames) {
  // Every frame is a multiple of 1, the probe's own ones too.
  const uint32_t start = snes_frame_counter;
  const std::string err = play("1:2", 3);
  int runs = 0;
  snes_rb_probe_counts(&runs, nullptr, nullptr);
  EXPECT_EQ(runs, 3) << err;
  EXPECT_EQ(s_frames_seen, 3 + 3 * 3 * 2);
  EXPECT_EQ(snes_frame_counter, start + 3);
}

}  // namespace
