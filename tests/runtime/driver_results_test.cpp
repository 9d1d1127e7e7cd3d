// What the interpreter road computes, held still: every public test ROM of
// tests/EXTERNAL.md and every ca65 driver ROM runs a fixed number of frames
// through the generic and the beam driver, and the last drawn frame, work RAM
// and the whole saved state (machine stream and execution record) must give
// the CRC-32s recorded in driver_results_expected.inc. Those were taken from
// the drivers before their hot paths were made fast; a speed change that
// alters any of them changed a result.
//
// To record the table again (only when a result is meant to change), run
//   VANTARIS_DRIVER_RESULTS_RECORD=out.inc test_runtime_drivers_results
// which appends one row per ROM to out.inc instead of comparing. Each run
// takes place in a child process of its own, so the rows are the same in the
// check and release builds, run together or one by one.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/digest.h"
#include "runtime/snapshot.h"
#include "tests/support/test_io.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

enum { kResultFrames = 60 };

struct DriverResult {
  uint32_t picture;
  uint32_t wram;
  uint32_t state;
};

struct RecordedRom {
  const char* suite;  // a folder of the public test data, or "" for a ca65 ROM
  const char* rom;    // path under the suite, or the ca65 ROM's name
  DriverResult generic;
  DriverResult beam;
};

const RecordedRom kRecorded[] = {
#include "tests/runtime/driver_results_expected.inc"
};

DriverResult run_rom(const std::vector<uint8_t>& image, romrun::Driver driver) {
  romrun::Session session;
  std::string error;
  DriverResult r{};
  if (!session.open(image, driver, &error)) return r;
  for (int i = 0; i < kResultFrames; i++) session.frame(0);
  const auto& pic = session.picture();
  r.picture = crc32_compute(pic.data(), pic.size() * sizeof pic[0]);
  r.wram = crc32_compute(session.wram(), 0x20000);
  std::vector<uint8_t> state(RtlSaveSnapshotToMemory(nullptr, 0));
  const uint64_t n = RtlSaveSnapshotToMemory(state.data(), state.size());
  r.state = n ? crc32_compute(state.data(), (size_t)n) : 0;
  return r;
}

// One driver's results, taken in a child process of its own, so that a row
// stays the same whichever rows ran before it even should some process-wide
// state again outlive a session (session_test.cpp checks that none does).
bool run_isolated(const std::vector<uint8_t>& image, romrun::Driver driver, DriverResult* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    const DriverResult r = run_rom(image, driver);
    const bool ok = write(fds[1], &r, sizeof r) == (ssize_t)sizeof r;
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  const bool whole = vtest::read_record(fds[0], out);
  int status = 0;
  waitpid(pid, &status, 0);
  return whole && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string image_path(const RecordedRom& c) {
  if (!*c.suite) return vtest::rom_path(c.rom);
  const std::string dir = vtest::testdata_dir(c.suite);
  return dir.empty() ? std::string() : dir + "/" + c.rom;
}

class DriverResults : public ::testing::TestWithParam<RecordedRom> {};

TEST_P(DriverResults, FrameWramAndStateAsRecorded) {
  const RecordedRom& c = GetParam();
  const std::string path = image_path(c);
  ASSERT_FALSE(path.empty()) << c.rom;
  const auto image = vtest::read_file(path);
  ASSERT_FALSE(image.empty()) << path;
  DriverResult g{}, b{};
  ASSERT_TRUE(run_isolated(image, romrun::Driver::kGeneric, &g)) << "the generic run of " << c.rom << " failed";
  ASSERT_TRUE(run_isolated(image, romrun::Driver::kBeam, &b)) << "the beam run of " << c.rom << " failed";
  if (const char* out = getenv("VANTARIS_DRIVER_RESULTS_RECORD")) {
    FILE* f = fopen(out, "a");
    ASSERT_NE(f, nullptr) << out;
    fprintf(f, "    {\"%s\", \"%s\", {0x%08X, 0x%08X, 0x%08X}, {0x%08X, 0x%08X, 0x%08X}},\n", c.suite, c.rom, g.picture,
            g.wram, g.state, b.picture, b.wram, b.state);
    fclose(f);
    return;
  }
  EXPECT_EQ(g.picture, c.generic.picture) << "generic driver, last frame of " << c.rom;
  EXPECT_EQ(g.wram, c.generic.wram) << "generic driver, work RAM of " << c.rom;
  EXPECT_EQ(g.state, c.generic.state) << "generic driver, saved state of " << c.rom;
  EXPECT_EQ(b.picture, c.beam.picture) << "beam driver, last frame of " << c.rom;
  EXPECT_EQ(b.wram, c.beam.wram) << "beam driver, work RAM of " << c.rom;
  EXPECT_EQ(b.state, c.beam.state) << "beam driver, saved state of " << c.rom;
}

std::string case_name(const ::testing::TestParamInfo<RecordedRom>& info) {
  std::string out = *info.param.suite ? "" : "ca65_";
  for (const char* p = info.param.rom; *p && *p != '.'; p++)
    out += isalnum((unsigned char)*p) ? *p : '_';
  return out + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Roms, DriverResults, ::testing::ValuesIn(kRecorded), case_name);

}  // namespace
