// A second play session in one process (after a netplay match the program
// goes back to the launcher and starts a new session with the ROM in memory)
// computes what a session in a fresh process computes: per frame the same work
// RAM, the same sound and the same saved state.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/process.h"
#include "runtime/audio_output.h"
#include "runtime/snapshot.h"
#include "tests/support/test_io.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

using romrun::Driver;

constexpr int kFrames = 20;

// Per frame: the CRC-32 of work RAM, of the sound produced in the frame and of
// the saved state.
struct SessionTrace {
  uint32_t wram[kFrames];
  uint32_t audio[kFrames];
  uint32_t state[kFrames];
  uint32_t audio_frames;
};

SessionTrace run_session(const std::vector<uint8_t>& image, Driver driver, int frames = kFrames) {
  SessionTrace t{};
  romrun::Session session;
  std::string error;
  if (!session.open(image, driver, &error)) return t;
  uint32_t cursor = rtl_dsp_output_write_cursor();
  std::vector<int16_t> sound(2 * 8192);
  std::vector<uint8_t> state;
  for (int f = 0; f < frames; f++) {
    session.frame(0);
    t.wram[f] = crc32_compute(session.wram(), 0x20000);
    const uint32_t n = rtl_dsp_output_take(&cursor, sound.data(), 8192);
    t.audio[f] = crc32_compute(sound.data(), n * 4);
    t.audio_frames += n;
    state.resize(RtlSaveSnapshotToMemory(nullptr, 0));
    const uint64_t size = RtlSaveSnapshotToMemory(state.data(), state.size());
    t.state[f] = crc32_compute(state.data(), (size_t)size);
  }
  return t;
}

// A fresh process is this test program started again: a fork would inherit
// whatever the tests run before in this process left behind. The child finds
// the ROM and the driver in its environment and answers on descriptor 3.
constexpr const char* kChildEnv = "VANTARIS_FRESH_SESSION";

bool run_fresh(const char* rom, Driver driver, SessionTrace* out) {
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return false;
  self[len] = 0;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const std::string job = std::string(kChildEnv) + "=" + rom + " " + std::to_string((int)driver);
  std::vector<const char*> env;
  for (char** e = environ; *e; e++)
    if (strncmp(*e, kChildEnv, strlen(kChildEnv)) != 0) env.push_back(*e);
  env.push_back(job.c_str());
  env.push_back(nullptr);
  const char* argv[] = {self, filter.c_str(), nullptr};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  PlatSpawn spawn{};
  spawn.argv = argv;
  spawn.envp = env.data();
  spawn.quiet = 1;
  spawn.fd3 = fds[1];
  pid_t pid = 0;
  const bool started = plat_spawn(&spawn, &pid, nullptr) != 0;
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    return false;
  }
  const bool whole = vtest::read_record(fds[0], out);
  return plat_wait(pid) == 0 && whole;
}

// In the child: run the one session asked for, answer and leave.
void serve_fresh_session_if_asked() {
  const char* job = getenv(kChildEnv);
  if (!job) return;
  char rom[64] = {0};
  int driver = 0;
  if (sscanf(job, "%63s %d", rom, &driver) != 2) _exit(2);
  const SessionTrace t = run_session(vtest::read_file(vtest::rom_path(rom)), (Driver)driver);
  const bool ok = write(3, &t, sizeof t) == (ssize_t)sizeof t;
  _exit(ok ? 0 : 1);
}

void expect_same(const SessionTrace& a, const SessionTrace& b, const std::string& what) {
  for (int f = 0; f < kFrames; f++) {
    EXPECT_EQ(a.wram[f], b.wram[f]) << what << ": work RAM after frame " << f + 1;
    EXPECT_EQ(a.audio[f], b.audio[f]) << what << ": sound of frame " << f + 1;
    EXPECT_EQ(a.state[f], b.state[f]) << what << ": saved state after frame " << f + 1;
    if (a.wram[f] != b.wram[f] || a.audio[f] != b.audio[f] || a.state[f] != b.state[f]) return;
  }
}

// drv_ipl uploads a sound program through the IPL and talks to it; drv_busy
// runs NMIs, a V-IRQ, DMA, HDMA and APU port traffic; irq_sa1 has the SA-1.
// Each follows a session of drv_hdma, whose HDMA channels must not reach it.
TEST(PlaySessions, SecondSessionInAProcessComputesWhatAFreshProcessDoes) {
  serve_fresh_session_if_asked();
  for (const char* rom : {"drv_ipl", "drv_busy", "irq_sa1"}) {
    const auto image = vtest::read_file(vtest::rom_path(rom));
    ASSERT_FALSE(image.empty()) << rom;
    for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
      const std::string what = std::string(rom) + (d == Driver::kGeneric ? ", generic" : ", beam");
      SessionTrace fresh{};
      ASSERT_TRUE(run_fresh(rom, d, &fresh)) << what;
      EXPECT_GT(fresh.audio_frames, 500u) << what << ": the sound unit ran";
      // In this process: a session of another ROM first, then this one twice.
      run_session(vtest::read_file(vtest::rom_path("drv_hdma")), d, 5);
      expect_same(run_session(image, d), fresh, what + ", first in this process");
      expect_same(run_session(image, d), fresh, what + ", again");
    }
  }
}

}  // namespace
