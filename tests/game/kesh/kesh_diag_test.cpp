// The performance log with an injected performance counter and frame counter:
// header text, buckets, spikes and their autopsy, gaps, rotation, appending on
// a second activation, reports, the queue and its drops, and the exit report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "game/kesh/kesh_diag.h"
#include "mods/manifest.h"
#include "mods/mod_runtime.h"
#include "runtime/common_rtl.h"
#include "tests/support/test_io.h"
#include "tests/support/test_support.h"

namespace {

// Drives the performance log on simulated time and compares the written text exactly. Tests move
// s_ticks and snes_frame_counter by hand, call the frame hook and the note functions, then close
// the log and read the file back, so time stamps, rates and buckets can be worked out in advance.
// The fixture installs the diagnostics package in a fresh runtime and gives the log its own
// temporary folder. Settings go in before activation, and the file is read only after
// kesh_diag_atexit has finished it.
uint64_t s_ticks = 0;  // nanoseconds
uint64_t fake_counter() { return s_ticks; }

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The spike default of 33 with its range of 1 to 1000 and the "off" default of every_frame are
// what the option tests fall back on; changing them here changes expected text throughout the
// tests.
const char* kManifest =
    "format_version = 1\nid = \"kesh.diagnostics\"\nversion = \"1.0.0\"\nname = \"Diagnostics\"\n"
    "[[target]]\ngame_id = \"kesh-jp\"\n"
    "rom_sha256 = \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n"
    "[[feature]]\nid = \"perf_log\"\nname = \"Performance log\"\ndefault_enabled = true\n"
    "[[option]]\nfeature = \"perf_log\"\nid = \"spike_ms\"\nlabel = \"Spike\"\ntype = \"integer\"\n"
    "default = 33\nmin = 1\nmax = 1000\n"
    "[[option]]\nfeature = \"perf_log\"\nid = \"every_frame\"\nlabel = \"Every frame\"\ntype = \"choice\"\n"
    "default = \"off\"\n[[option.choice]]\nvalue = \"off\"\nlabel = \"Off\"\n"
    "[[option.choice]]\nvalue = \"on\"\nlabel = \"On\"\n";

// The header's explanation block is fixed text, 25 lines, compared with the
// reviewed copy in tests/game/golden/perf_log_explanation.txt (rewritten when
// VANTARIS_UPDATE_GOLDENS=1), so any change to the wording shows in review.
constexpr size_t kExplanationLines = 25;
// Points into the source tree, so an update run rewrites the checked-in copy and not one in the
// build folder.
const std::string kExplanationGolden = std::string(VANTARIS_SOURCE_DIR) + "/tests/game/golden/perf_log_explanation.txt";

// Resets the global runtime, clock, log path and frame counter around each test, because the log
// and the runtime are process-wide state. The helpers keep the order the log needs: option()
// before activate(), then frame() calls, then finish() or body(), which close the log before
// reading it.
class PerfLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment wins over the stored options, so a value left in the developer's shell would
    // change the thresholds expected below.
    for (const char* v : {"KESH_DIAG_SPIKE_MS", "KESH_DIAG_EVERY_FRAME"}) unsetenv(v);
    Corvane::Runtime& rt = Corvane::runtime();
    rt = Corvane::Runtime{};
    Corvane::Package p;
    std::string error;
    ASSERT_TRUE(Corvane::read_manifest_text(kManifest, p, &error)) << error;
    // std::move is only a cast; the package is emptied inside the assignment, after both keys have
    // been used for the lookup.
    rt.installed[p.id][p.version] = std::move(p);
    rt.initialized = true;
    // With 1,000,000,000 ticks per second one tick is one nanosecond. Log stamps count from
    // activation, so the starting value of one second does not show up in them.
    s_ticks = 1000000000ull;
    kesh_diag_test_set_clock(fake_counter, 1000000000ull);
    kesh_diag_set_log_path(log().c_str());
    // The first frame() call makes this 101, so the first measured frame is reported as frame 102.
    snes_frame_counter = 100;
  }
  void TearDown() override {
    // The stall is lifted first, so that a test which stopped halfway does not leave the writer
    // blocked while the log is being closed.
    kesh_diag_test_stall_writer(0);
    // Many tests have already closed the log through finish() or body(), so this is often a second
    // call; it has to come before the fake clock and the path are taken away.
    kesh_diag_atexit();
    kesh_diag_test_set_clock(nullptr, 0);
    kesh_diag_set_log_path(nullptr);
    Corvane::runtime() = Corvane::Runtime{};
    snes_frame_counter = 0;
  }
  // Stores the value as a user selection in the runtime, as text and unchecked, so out-of-range
  // values such as "0" can be tried too. Call it before activate().
  void option(const char* id, const char* value) {
    Corvane::runtime().selections["kesh.diagnostics"].features["perf_log"].values[id] = value;
  }
  // Returns what activation printed to stderr: the start-up line, a failure message or nothing.
  std::string activate() {
    testing::internal::CaptureStderr();
    kesh_diag_activate();
    return testing::internal::GetCapturedStderr();
  }
  // Rounds to the nearest tick: a value such as 16.6 has no exact binary form, and cutting it off
  // could lose a tick and shift a frame across a bucket or spike limit.
  static void advance(double ms) { s_ticks += (uint64_t)std::llround(ms * 1e6); }
  // Plays one emulated frame of the given length. The clock and the counter move before the hook
  // runs, because the hook measures the time since its previous call and expects the counter to
  // have grown by one; a larger step is taken as a gap.
  static void frame(double ms) {
    advance(ms);
    snes_frame_counter++;
    kesh_diag_frame();
  }
  // Closing the log adds the exit report and gets the queued lines into the file, so the text read
  // here is complete.
  std::string finish() {
    kesh_diag_atexit();
    return vtest::read_text(log());
  }
  // The lines after the header's closing empty line.
  std::vector<std::string> body() {
    std::vector<std::string> lines = split_lines(finish());
    // The first empty line ends the header; the exit report starts with another one, which
    // therefore stays in the result. If none is found the expectation fails and an empty list is
    // returned, so callers check the size before indexing.
    auto end = std::find(lines.begin(), lines.end(), "");
    EXPECT_NE(end, lines.end());
    return std::vector<std::string>(end == lines.end() ? end : end + 1, lines.end());
  }
  // rfind with position 0 can match only at the start, which makes it a prefix test that does not
  // search the rest of the line.
  static bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  std::string log() const { return dir_.file("kesh_diagnostics.log"); }

  vtest::TempDir dir_;
};

TEST_F(PerfLogTest, HeaderAndExplanationBlock) {
  option("every_frame", "on");
  EXPECT_EQ(activate(), "[diag] performance log: " + log() + "\n");
  std::vector<std::string> lines = split_lines(finish());
  // A floor that covers the header lines indexed below. The exact total is checked at the end: 9
  // lines, 25 of explanation, the every_frame note, an empty line and 3 of exit report make 39.
  ASSERT_GE(lines.size(), 37u);
  EXPECT_EQ(lines[0], "# Vantaris — performance log");
  EXPECT_EQ(lines[1], "# file    " + log());
  // "# started YYYY-MM-DD HH:MM:SS"
  const std::string digits = "# started 0000-00-00 00:00:00";
  ASSERT_EQ(lines[2].size(), digits.size()) << lines[2];
  // The pattern works as a mask: a 0 accepts any digit, and other characters must match exactly,
  // so the test does not depend on the current time.
  for (size_t i = 0; i < digits.size(); i++)
    EXPECT_TRUE(digits[i] == '0' ? isdigit((unsigned char)lines[2][i]) != 0 : lines[2][i] == digits[i]) << lines[2];
  EXPECT_EQ(lines[3], "# build   f2d774e05fbf");
  int cpus = 0, ram = 0;
  char video[32] = "", audio[32] = "";
  EXPECT_EQ(sscanf(lines[4].c_str(), "# host    linux %d logical cpu(s), %d MB ram, video=%31s audio=%31s", &cpus, &ram,
                   video, audio),
            4)
      << lines[4];
  EXPECT_GT(cpus, 0);
  EXPECT_GT(ram, 0);
  // No SDL driver is started in this test, so both names fall back to "unknown".
  EXPECT_STREQ(video, "unknown");
  EXPECT_STREQ(audio, "unknown");
  EXPECT_EQ(lines[5], "# display widescreen=no frame_width=256");
  EXPECT_EQ(lines[6], "# video   not published yet — the window did not exist when logging began");
  EXPECT_EQ(lines[7], "# netplay no at start");
  EXPECT_EQ(lines[8], "# budget  16.639 ms per frame (60.0988 Hz); spike threshold 33 ms (1.98x budget)");
  size_t at = 9;
  size_t count = 0;
  const char* const* block = kesh_diag_explanation(&count);
  // Adding or removing an explanation line needs kExplanationLines changed as well, even when the
  // golden file is regenerated.
  ASSERT_EQ(count, kExplanationLines);
  ASSERT_GE(lines.size(), at + count);
  std::string written;
  for (size_t i = 0; i < count; i++, at++) {
    EXPECT_EQ(lines[at], block[i]);
    written += lines[at] + "\n";
  }
  // In an update run the file is written first and then read back, so the comparison below passes
  // by construction; the change shows up in the source tree instead.
  if (vtest::update_goldens()) vtest::write_file(kExplanationGolden, written.data(), written.size());
  const std::vector<uint8_t> golden = vtest::read_file(kExplanationGolden);
  ASSERT_FALSE(golden.empty()) << kExplanationGolden;
  EXPECT_EQ(written, std::string(golden.begin(), golden.end())) << "the explanation differs from " << kExplanationGolden;
  EXPECT_EQ(lines[at++], "# every_frame=on: one 'frame' line per frame, plus the per-second summaries.");
  EXPECT_EQ(lines[at++], "");
  // No frames: the exit report straight after the header.
  ASSERT_EQ(lines.size(), at + 3);
  EXPECT_EQ(lines[at], "");
  EXPECT_EQ(lines[at + 1], "# session no frames");
  EXPECT_EQ(lines[at + 2], "# ended   cleanly");
}

// Goldens are rewritten only when asked with exactly "1": a stray "0" or an
// empty value compares as usual.
TEST(Goldens, OnlyOneRewritesThem) {
  const char* before = getenv("VANTARIS_UPDATE_GOLDENS");
  // Copied into a string because the pointer from getenv may become invalid once setenv or
  // unsetenv changes the variable.
  const std::string kept = before ? before : "";
  for (const auto& [value, rewrites] : std::vector<std::pair<const char*, bool>>{
           {nullptr, false}, {"", false}, {"0", false}, {"no", false}, {"10", false}, {"1", true}}) {
    if (value) setenv("VANTARIS_UPDATE_GOLDENS", value, 1);
    else unsetenv("VANTARIS_UPDATE_GOLDENS");
    EXPECT_EQ(vtest::update_goldens(), rewrites) << (value ? value : "(unset)");
  }
  if (before) setenv("VANTARIS_UPDATE_GOLDENS", kept.c_str(), 1);
  else unsetenv("VANTARIS_UPDATE_GOLDENS");
}

TEST_F(PerfLogTest, OptionsAndEnvironment) {
  // A null field leaves that option or variable unset. The rows show the order of precedence: in
  // the second, 40 from the environment beats the stored 50, and "0" turns off a stored "on". In
  // the third, both 0 and -3 are below the minimum of 1, so the default of 33 is used. Empty
  // variables in the last row count as not set.
  struct Case {
    const char* spike_option;
    const char* every_option;
    const char* spike_env;
    const char* every_env;
    const char* budget_line;
    bool every_frame;
  } cases[] = {
      {"50", "off", nullptr, nullptr, "spike threshold 50 ms (3.00x budget)", false},
      {"50", "on", "40", "0", "spike threshold 40 ms (2.40x budget)", false},
      {"0", "ON", "-3", "yes", "spike threshold 33 ms (1.98x budget)", true},
      {nullptr, nullptr, "", "", "spike threshold 33 ms (1.98x budget)", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own file, so no case rotates or reads the log of the one before.
    const std::string path = dir_.file("log" + std::to_string(n++));
    snes_frame_counter = 100;
    kesh_diag_set_log_path(path.c_str());
    Corvane::runtime().selections.clear();
    if (c.spike_option) option("spike_ms", c.spike_option);
    if (c.every_option) option("every_frame", c.every_option);
    if (c.spike_env) setenv("KESH_DIAG_SPIKE_MS", c.spike_env, 1); else unsetenv("KESH_DIAG_SPIKE_MS");
    if (c.every_env) setenv("KESH_DIAG_EVERY_FRAME", c.every_env, 1); else unsetenv("KESH_DIAG_EVERY_FRAME");
    activate();
    frame(16);
    // The frame of 16 ms only starts the clock, so this one is the first that can produce a frame
    // line: counter 102, 20.00 ms.
    frame(20);
    kesh_diag_atexit();
    const std::string text = vtest::read_text(path);
    EXPECT_NE(text.find(c.budget_line), std::string::npos) << c.budget_line << "\n" << text;
    EXPECT_EQ(text.find("every_frame=on") != std::string::npos, c.every_frame) << n;
    EXPECT_EQ(text.find("] frame 102 20.00ms\n") != std::string::npos, c.every_frame) << n;
  }
}

TEST_F(PerfLogTest, FirstFrameCountsNothingThenBuckets) {
  // The limits are multiples of the 16.639 ms budget: 1.25x is 20.799, 1.5x is 24.959, 4x is
  // 66.557 and 8x is 133.114. The values sit just on either side, so 20.79 falls in the first
  // bucket and 20.80 in the next.
  struct Case {
    double ms;
    const char* bucket;
  } cases[] = {{16.0, "<=1.25x"}, {20.79, "<=1.25x"}, {20.80, "<=1.5x"}, {24.95, "<=1.5x"}, {24.97, "<=2x"},
               {66.5, "<=4x"},    {66.6, "<=8x"},     {133.1, "<=8x"},  {133.2, ">8x"}};
  for (const Case& c : cases) {
    const std::string path = dir_.file("b" + std::to_string(c.ms));
    kesh_diag_set_log_path(path.c_str());
    option("every_frame", "on");
    activate();
    frame(500);  // the first frame after activation only starts the clock
    frame(c.ms);
    kesh_diag_atexit();
    std::vector<std::string> lines = split_lines(vtest::read_text(path));
    // Buckets without frames are not printed, so the separator followed by a single bucket at the
    // end of the line proves that the frame was counted once and nowhere else.
    const std::string want = std::string(" | ") + c.bucket + "=1";
    auto session = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("# session frames=1 ", 0) == 0; });
    ASSERT_NE(session, lines.end()) << c.ms;
    EXPECT_EQ(session->substr(session->size() - want.size()), want) << c.ms << ": " << *session;
    EXPECT_FALSE(has_line(lines, "[    0.50s] frame 101")) << "the first frame wrote a line";
  }
}

TEST_F(PerfLogTest, SpikeThreshold) {
  activate();
  frame(16);
  // Exactly the threshold counts as a spike, while 32.9 does not. The rate covers the time since
  // activation, including the first frame: 2 frames in 16 + 33 + 32.9 = 81.9 ms give 24.42 fps,
  // though the average uses just the two measured frames.
  frame(33.0);
  frame(32.9);
  std::vector<std::string> lines = body();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[    0.05s] SPIKE frame 102 33.00ms (1.98x budget) present=0.00ms");
  EXPECT_FALSE(has_line(lines, "[    0.08s] SPIKE"));
  EXPECT_TRUE(has_line(lines, "# session frames=2 fps=24.42 avg=32.95ms min=32.90ms max=33.00ms spikes=1 | <=2x=2"));
}

// Gives each phase its own value, so a swapped argument shows in the text. Draw is clear, blit,
// overlay and osd: 0.5 + 1 + 0.25 + 0.25 = 2. Accounted is emulate, pump, limiter, present and
// upload: 12 + 0.5 + 3 + 4 + 8 = 27.5, leaving 22.5 of 50 as other. That is more than the largest
// named phase, emulation with 12, so the verdict is unattributed.
TEST_F(PerfLogTest, FullSpikeAutopsy) {
  activate();
  frame(16.6);
  KeshDiag_NoteEvent("focus lost");
  // The log keeps the last two iterations: after the second call this one is reported as iter-1
  // and the 45 ms one as iter.
  KeshDiag_NoteIterationMs(10, 9);
  KeshDiag_NoteIterationMs(45, 5);
  KeshDiag_NotePresentMs(4);
  KeshDiag_NotePresentPhases(8, 0.5, 1, 0.25, 0.25, 2);
  KeshDiag_NoteLoopPhases(12, 0.5, 3);
  KeshDiag_NoteEmulateCpuMs(11);
  KeshDiag_NoteUploadCpuMs(7);
  KeshDiag_NoteTextureLockMs(1);
  KeshDiag_NoteInputHeadMs(0.75);
  KeshDiag_NoteTextureFillUnlockMs(2, 5);
  KeshDiag_NotePaceMs(3, 3.5);
  frame(50);
  std::vector<std::string> want = {
      "[    0.02s] EVENT focus lost",
      "[    0.07s] SPIKE frame 102 50.00ms (3.00x budget) present=4.00ms",
      "           autopsy upload=8.00 clear=0.50 blit=1.00 overlay=0.25 osd=0.25 swap=2.00 | draw=2.00 rest=38.00 "
      "(UNATTRIBUTED: outside every measured phase)",
      "           guest   insns=0 cycles=0 | window avg insns=0 -> 0.0x (guest genuinely executed more)",
      "           loop    emulate=12.00 pump=0.50 limiter=3.00 | accounted=27.50 of 50.00 (other=22.50)",
      "           input   head=0.75 (keyboard+gamepad reads and gesture checks, before emulation)",
      "           pacer   asked=3.00 slept=3.50 overshoot=0.50",
      "           iter-1  wall=10.00 cpu=9.00 (the PREVIOUS iteration; the frame interval straddles it and this one)",
      "           iter    wall=45.00 cpu=5.00 -> the missing time is INSIDE the loop, WAITING (unmeasured blocking "
      "call in the body)",
      "           upload  wall=8.00 cpu=7.00 lock=1.00 copy=7.00 -> UNLOCK: the GPU transfer blocks",
      "           texture fill=2.00 unlock=5.00",
      "           cpu     emulate wall=12.00 cpu=11.00 -> cpu-time too coarse on Windows to say",
      "           last event 0.05s ago: focus lost",
      "",
      "# session frames=1 fps=15.02 avg=50.00ms min=50.00ms max=50.00ms spikes=1 | <=4x=1",
      "# session present avg=4.00ms max=4.00ms swapmax=2.00ms uploadmax=8.00ms unlockmax=5.00ms over 1 present(s)",
      "# worst   50.00ms at 0.07s (frame 102)",
      "# spikes  1 over 33 ms in 0.1 s (900.90 per minute)",
      "# ended   cleanly",
  };
  EXPECT_EQ(body(), want);
}

// The autopsy's verdict for one set of phase values (a 40 ms frame unless given).
struct Verdict {
  const char* name;
  // Times in milliseconds; -1 stands for a phase that was not reported. The order differs from the
  // note functions, where pump comes before limit and upload before swap.
  double ms, present, swap, upload, clear, blit, emulate, limit, pump, head, asked, slept;
  const char* label;  // null: no autopsy
};

// GoogleTest finds this by its name and prints the case name in failures instead of the raw bytes
// of the struct.
void PrintTo(const Verdict& v, std::ostream* os) { *os << v.name; }

class PerfLogAutopsy : public PerfLogTest, public ::testing::WithParamInterface<Verdict> {};

// The largest phase names the verdict, and the time left after emulate, pump, limit, present and
// upload competes with them. In the input row 40 - 5 - 10 - 2 = 23 is left, so a head of 25 wins.
// The pacer row counts only the overshoot, 30 - 5 = 25. With present at 45 in a 40 ms frame the
// remainder is negative and no phase is positive, which gives the plain "unattributed".
TEST_P(PerfLogAutopsy, WinnerRules) {
  const Verdict& v = GetParam();
  activate();
  frame(16);
  // The note is left out entirely for a negative value, because a missing present or swap is what
  // suppresses the autopsy line.
  if (v.present >= 0) KeshDiag_NotePresentMs(v.present);
  if (v.swap >= 0 || v.upload >= 0) KeshDiag_NotePresentPhases(v.upload, v.clear, v.blit, -1, -1, v.swap);
  KeshDiag_NoteLoopPhases(v.emulate, v.pump, v.limit);
  KeshDiag_NoteInputHeadMs(v.head);
  KeshDiag_NotePaceMs(v.asked, v.slept);
  frame(v.ms);
  std::vector<std::string> lines = body();
  auto autopsy = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.rfind("           autopsy ", 0) == 0; });
  // The spike itself must still be logged at 16 + 40 = 56 ms, which prints as 0.06s; only the
  // breakdown is missing.
  if (!v.label) {
    EXPECT_EQ(autopsy, lines.end()) << v.name;
    EXPECT_TRUE(has_line(lines, "[    0.06s] SPIKE frame 102")) << v.name;
    return;
  }
  ASSERT_NE(autopsy, lines.end()) << v.name;
  const std::string tail = std::string("(") + v.label + ")";
  EXPECT_EQ(autopsy->substr(autopsy->size() - tail.size()), tail) << v.name << ": " << *autopsy;
}

INSTANTIATE_TEST_SUITE_P(
    PerfLog, PerfLogAutopsy,
    ::testing::Values(
        //      name          ms  pres swap  up  clr  blit emu  lim pump head ask slept
        Verdict{"emulation", 40, 2, 1, 1, -1, -1, 20, -1, -1, -1, -1, -1, "EMULATION: guest frame, ours"},
        Verdict{"upload", 40, 2, 1, 25, -1, -1, 5, -1, -1, -1, -1, -1, "UPLOAD: guest->texture copy, ours"},
        // draw 16 ties the unattributed 16: a tie does not replace the winner
        Verdict{"draw", 40, 18, 1, 1, 3, 13, 5, -1, -1, -1, -1, -1, "DRAW: our render calls"},
        Verdict{"swap", 40, 32, 30, 0, -1, -1, 5, -1, -1, -1, -1, -1, "SWAP: driver/display/swapchain"},
        Verdict{"input", 40, 2, 1, 0, -1, -1, 5, 10, -1, 25, -1, -1, "INPUT/GESTURE: reads before emulation"},
        Verdict{"unattributed", 60, 2, 0, 0, -1, -1, 1, -1, -1, -1, -1, -1,
                "UNATTRIBUTED: outside every measured phase"},
        Verdict{"pump", 40, 2, 1, 0, -1, -1, 5, 10, 30, -1, -1, -1, "EVENT PUMP"},
        Verdict{"pacer", 40, 2, 1, 0, -1, -1, 5, 30, -1, -1, 5, 30, "PACER OVERSHOOT: slept longer than asked"},
        Verdict{"nothing positive", 40, 45, 0, 0, -1, -1, 0, -1, -1, -1, -1, -1, "unattributed"},
        Verdict{"no swap reported", 40, 2, -1, -1, -1, -1, 5, -1, -1, -1, -1, -1, nullptr},
        Verdict{"no present reported", 40, -1, 1, 1, -1, -1, 5, -1, -1, -1, -1, -1, nullptr}),
    [](const ::testing::TestParamInfo<Verdict>& info) {
      std::string name = info.param.name;
      // GoogleTest accepts only letters, digits and underscores in parameter names, so "nothing
      // positive" becomes "nothing_positive".
      for (char& ch : name)
        if (!isalnum((unsigned char)ch)) ch = '_';
      return name;
    });

TEST_F(PerfLogTest, GapLeavesTheRecordsAlone) {
  activate();
  frame(16);
  frame(20);
  advance(50);
  // A counter step of 3 since the last hook call marks the interval as a gap. Its 50 ms would be a
  // spike and the worst frame, but it enters neither; the 18 ms frame after it is measured
  // normally, so the average is (20 + 18) / 2 = 19.
  snes_frame_counter += 3;
  kesh_diag_frame();
  frame(18);
  std::vector<std::string> lines = body();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[    0.09s] GAP  3 frame(s) ran without this hook (session reset, or the mod was toggled) — 50.00ms not "
            "counted");
  EXPECT_TRUE(has_line(lines, "# session frames=2 fps=19.23 avg=19.00ms min=18.00ms max=20.00ms spikes=0 | "
                              "<=1.25x=2"));
  EXPECT_TRUE(has_line(lines, "# worst   20.00ms at 0.04s (frame 102)"));
  EXPECT_TRUE(has_line(lines, "# gaps    1 interval(s) spanned frames this hook did not see and were left out"));
}

TEST_F(PerfLogTest, RotationKeepsFiveOldLogs) {
  vtest::write_file(log(), "current", 7);
  // All five places are taken, so the rotation has to drop "old5" and move the others up by one
  // before the current log becomes .1.
  for (int k = 1; k <= 5; k++) {
    const std::string text = "old" + std::to_string(k);
    vtest::write_file(log() + "." + std::to_string(k), text.data(), text.size());
  }
  activate();
  kesh_diag_atexit();
  EXPECT_EQ(vtest::read_text(log() + ".1"), "current");
  for (int k = 2; k <= 5; k++) EXPECT_EQ(vtest::read_text(log() + "." + std::to_string(k)), "old" + std::to_string(k - 1)) << k;
  EXPECT_FALSE(std::filesystem::exists(log() + ".6"));
  EXPECT_EQ(vtest::read_text(log()).rfind("# Vantaris — performance log\n", 0), 0u);
}

TEST_F(PerfLogTest, SecondActivationAppends) {
  activate();
  frame(16);
  frame(17);
  // Ends the session but leaves the file open, so the next activation continues it. The boundary
  // is stamped 0.03s, after 16 + 17 ms; the 500 ms spent inactive are not in it.
  kesh_diag_reset();
  KeshDiag_NoteEvent("not noted while inactive");
  frame(500);  // inactive: ignored
  EXPECT_EQ(activate(), "");  // already open: no second start-up line
  frame(16);
  // Each session's first frame only restarts the clock, so the 17 and 19 ms frames are the two in
  // the total.
  frame(19);
  const std::string text = finish();
  size_t headers = 0;
  for (size_t at = text.find("# Vantaris"); at != std::string::npos; at = text.find("# Vantaris", at + 1)) headers++;
  EXPECT_EQ(headers, 1u);
  EXPECT_FALSE(std::filesystem::exists(log() + ".1"));  // no rotation either
  std::vector<std::string> lines = split_lines(text);
  EXPECT_TRUE(has_line(lines, "[    0.03s] --- session boundary (rematch or reboot); frame clock restarts, totals "
                              "continue ---"));
  EXPECT_EQ(text.find("not noted"), std::string::npos);
  // The statistics continued over both sessions.
  EXPECT_TRUE(has_line(lines, "# session frames=2 "));
}

TEST_F(PerfLogTest, ReportsEachSecond) {
  activate();
  frame(16.6);
  // A report is due once a full second has been measured: 60 frames make 996 ms, so the 61st, at
  // 1012.6 ms, triggers it. The stamp is 1.03s because the first frame's 16.6 ms come on top.
  for (int i = 0; i < 61; i++) frame(16.6);  // no present noted
  for (int i = 0; i < 61; i++) {
    // One present in 61 takes 3 ms instead of 2, so the average is 123 / 61 = 2.02. The one longer
    // interval likewise lifts the cadence to 16.62, and the zero intervals must not raise the
    // count to 122.
    KeshDiag_NotePresentMs(2 + (i == 30));
    KeshDiag_NotePresentIntervalMs(16.6 + (i == 10));
    KeshDiag_NotePresentIntervalMs(0);  // ignored
    KeshDiag_NotePresentPhases(1, -1, -1, -1, -1, 0.5);
    frame(16.6);
  }
  // With all frames equally long the worst one is the last, frame 223, so a tie moves the record
  // to the later frame.
  std::vector<std::string> want = {
      "[    1.03s] frames=61 fps=60.24 avg=16.60ms min=16.60ms max=16.60ms spikes=0 | <=1.25x=61",
      "[    2.04s] frames=61 fps=60.24 avg=16.60ms min=16.60ms max=16.60ms spikes=0 | <=1.25x=61",
      "[    2.04s] DISPLAY cadence avg=16.62ms max=17.60ms over 61 present(s)  <- what the player feels",
      "[    2.04s] present avg=2.02ms max=3.00ms swapmax=0.50ms uploadmax=1.00ms unlockmax=0.00ms over 61 present(s)",
      "",
      "# session frames=122 fps=59.75 avg=16.60ms min=16.60ms max=16.60ms spikes=0 | <=1.25x=122",
      "# worst   16.60ms at 2.04s (frame 223)",
      "# spikes  0 over 33 ms in 2.0 s (0.00 per minute)",
      "# ended   cleanly",
  };
  EXPECT_EQ(body(), want);
}

TEST_F(PerfLogTest, LongIterationsAndEvents) {
  KeshDiag_NoteEvent("before activation");  // ignored: not active
  activate();
  advance(10);
  KeshDiag_NoteLoopPhases(3, 1, -1);
  // The -1 for cpu, like the limiter's above, is printed as 0.00 and not as a negative time.
  KeshDiag_NoteLongIteration(30.5, -1);
  // An empty name writes no line, which the count of six confirms: one long iteration, two events
  // and three lines of exit report.
  KeshDiag_NoteEvent("");
  KeshDiag_NoteEvent("window resized");
  const std::string long_name(300, 'e');
  KeshDiag_NoteEvent(long_name.c_str());
  std::vector<std::string> lines = body();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[    0.01s] LONGITER frame 100 wall=30.50 cpu=0.00 -> cpu-time too coarse on Windows to say | "
                      "emulate=3.00 pump=1.00 head=0.00 limiter=0.00 present=0.00 upload=0.00 unlock=0.00");
  EXPECT_EQ(lines[1], "[    0.01s] EVENT window resized");
  EXPECT_EQ(lines[2], "[    0.01s] EVENT " + long_name.substr(0, 159));  // the remembered name is cut to 159
}

TEST_F(PerfLogTest, FullQueueDropsLinesAndCountsThem) {
  activate();
  // With the writer held the queue can only fill, so the number of dropped lines does not depend
  // on thread timing. The stall has to end before body(), which needs the writer to empty the
  // queue.
  kesh_diag_test_stall_writer(1);
  const std::string filler(99, 'q');  // 100 bytes with the line feed
  for (int i = 0; i < 10500; i++) diag_line("%s", filler.c_str());
  kesh_diag_test_stall_writer(0);
  std::vector<std::string> lines = body();
  // 1 MiB holds 10,485 such lines while one more byte than the line stays free.
  size_t kept = std::count(lines.begin(), lines.end(), filler);
  // 10,485 lines take 1,048,500 of 1,048,576 bytes; the 76 left cannot hold another 100, so 10,500
  // - 10,485 = 15 are dropped.
  EXPECT_EQ(kept, 10485u);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "# dropped 15 line(s): the log queue filled, which means the writer could not keep up. Lines are missing.");
  EXPECT_EQ(lines.back(), "# ended   cleanly");
}

TEST_F(PerfLogTest, LinesAreCutTo1022Characters) {
  activate();
  const std::string text(2000, 'x');
  diag_line("%s", text.c_str());
  std::vector<std::string> lines = body();
  ASSERT_FALSE(lines.empty());
  // The cut line still ends in its own line feed, otherwise the exit report would run on from it.
  EXPECT_EQ(lines[0], std::string(1022, 'x'));
}

TEST_F(PerfLogTest, DisabledCases) {
  // The feature off: nothing at all.
  Corvane::runtime().selections["kesh.diagnostics"].features["perf_log"].set = true;
  // The manifest enables the feature by default, so only an explicit selection can turn it off.
  Corvane::runtime().selections["kesh.diagnostics"].features["perf_log"].enabled = false;
  EXPECT_EQ(activate(), "");
  EXPECT_FALSE(std::filesystem::exists(log()));
  Corvane::runtime().selections.clear();

  // No performance counter.
  kesh_diag_test_set_clock(fake_counter, 0);
  EXPECT_EQ(activate(), "[diag] no performance counter — performance log disabled for this session\n");
  EXPECT_FALSE(std::filesystem::exists(log()));
  // The working clock is put back so that the next failure can come only from the path.
  kesh_diag_test_set_clock(fake_counter, 1000000000ull);

  // A folder the log cannot be written in.
  const std::string bad = dir_.file("no/such/kesh_diagnostics.log");
  kesh_diag_set_log_path(bad.c_str());
  EXPECT_EQ(activate(), "[diag] could not open " + bad +
                            " for writing — performance log disabled (is the game folder read-only?)\n");
  // After a failed activation the emulator keeps calling these, so they have to return without a
  // log; no output is checked.
  KeshDiag_NoteEvent("x");
  diag_line("nothing without a log");
  kesh_diag_frame();
}

TEST_F(PerfLogTest, VideoLineWhenPublished) {
  // Without a window or renderer every field reads as unknown or zero; the
  // note is kept while the log is closed and used by the header.
  KeshDiag_NoteVideo(nullptr, nullptr, 1);
  activate();
  // A note made while the log is open is written as a line of its own, whereas the earlier one,
  // made before activation, fills the header line.
  KeshDiag_NoteVideo(nullptr, nullptr, 0);
  std::vector<std::string> lines = split_lines(finish());
  const char* video_on =
      "# video   renderer=unknown window=0x0 drawable=0x0 scale=0.00x fullscreen=no vsync=yes display=0.000Hz  "
      "(drawable/window is the DPI scale this process actually got)";
  ASSERT_GT(lines.size(), 7u);
  EXPECT_EQ(lines[6], video_on);
  std::string video_off = video_on;
  video_off.replace(video_off.find("vsync=yes"), 9, "vsync=no");
  EXPECT_TRUE(has_line(lines, video_off));
}

}  // namespace
