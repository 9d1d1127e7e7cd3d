// Run-ahead: depth and its messages, speculative frames and their flags, the
// roll back to the real frame, and the cases that switch it off.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/runahead.h"
#include "snes/dsp.h"
#include "tests/runtime/snapshot_fixture.h"

using snaptest::Game;

namespace {

// s_flags and s_speculative gain one entry per emulated frame, in step with each other, so index 0
// is the real frame once they have been cleared.
std::vector<int> s_flags;
std::vector<int> s_speculative;
std::vector<uint64_t> s_capture_calls;

// The flags are noted before the frame's work, as the game would see them on entry.
void recording_frame() {
  s_flags.push_back(g_snes->pictureNotNeeded);
  s_speculative.push_back(RtlSpeculativeFrame());
  snaptest::busy_frame();
}

void capture(void*, uint64_t resume) { s_capture_calls.push_back(resume); }

// The hooks are set after the base game is built and taken down before it is destroyed, so
// run-ahead never outlives the game it drives.
struct RunaheadGame : Game {
  RunaheadGame() {
    info.run_frame = recording_frame;
    s_flags.clear();
    s_speculative.clear();
    s_capture_calls.clear();
    snes_runahead_set_capture(capture, nullptr);
  }
  ~RunaheadGame() {
    // Switching the depth to 0 prints a message, which is captured to keep it out of the test
    // output.
    testing::internal::CaptureStderr();
    snes_runahead_set_frames(0);
    testing::internal::GetCapturedStderr();
    snes_runahead_set_capture(nullptr, nullptr);
    snes_runahead_shutdown();
  }
};

TEST(Runahead, DepthMessages) {
  struct Case {
    int n;
    int want;
    const char* log;
  } cases[] = {{7, 4, "[runahead] 4 frame(s)\n"}, {4, 4, ""}, {-1, 0, "[runahead] 0 frame(s) (off)\n"},
               {2, 2, "[runahead] 2 frame(s)\n"}, {0, 0, "[runahead] 0 frame(s) (off)\n"}};
  // The depth carries over from case to case: 7 is limited to 4 and logged, then asking for 4 is
  // no change and prints nothing. Reordering the cases would change the expected logs.
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    snes_runahead_set_frames(c.n);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.n;
    EXPECT_EQ(snes_runahead_frames(), c.want);
  }
  setenv("CORVANE_RUNAHEAD", "9", 1);
  testing::internal::CaptureStderr();
  snes_runahead_configure();
  // The second call finds the depth already at 4, so the message appears once.
  snes_runahead_configure();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runahead] 4 frame(s)\n");
  setenv("CORVANE_RUNAHEAD", "", 1);
  // An empty variable leaves the current depth alone rather than turning run-ahead off.
  snes_runahead_configure();
  EXPECT_EQ(snes_runahead_frames(), 4);
  unsetenv("CORVANE_RUNAHEAD");
  testing::internal::CaptureStderr();
  snes_runahead_set_frames(0);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(snes_runahead_active());
}

TEST(Runahead, SpeculativeFramesAndTheRollBack) {
  struct Case {
    int depth;
    // One entry per frame, so depth + 1 in all. Only the speculative frames between the real one
    // and the last skip their picture: depth 3 gives 0, 1, 1, 0.
    std::vector<int> flags;  // real frame first
  } cases[] = {{1, {0, 0}}, {3, {0, 1, 1, 0}}, {4, {0, 1, 1, 1, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    // The same two frames without run-ahead, for reference.
    std::vector<uint8_t> reference;
    DspOutputRingState ref_ring;
    {
      // This game must be gone before the next is built, because both work on the same global
      // machine and frame counter.
      Game plain;
      plain.frames(2);
      reference = snaptest::snapshot();
      dsp_output_ring_save(plain.snes->apu->dsp, &ref_ring);
    }
    RunaheadGame g;
    testing::internal::CaptureStderr();
    snes_runahead_set_frames(c.depth);
    EXPECT_TRUE(snes_runahead_active());
    g.frames(1);
    s_flags.clear();
    s_speculative.clear();
    EXPECT_TRUE(snes_runahead_run_frame(0));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_flags, c.flags);
    std::vector<int> speculative_flags(c.flags.size(), 1);
    speculative_flags[0] = 0;
    EXPECT_EQ(s_speculative, speculative_flags);
    // Two captures whatever the depth, with resume 0 and then 1. The list was not cleared after
    // the plain frame, so this also shows that such a frame captures nothing.
    EXPECT_EQ(s_capture_calls, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(RtlSpeculativeFrame(), 0);
    EXPECT_EQ(g.snes->pictureNotNeeded, 0);
    EXPECT_EQ(snes_frame_counter, 2u);
    DspOutputRingState ring;
    dsp_output_ring_save(g.snes->apu->dsp, &ring);
    // A rollback load keeps the live audio ring, so the speculative frames' output has to be
    // dropped separately; otherwise the write cursor would stay ahead of the reference.
    EXPECT_EQ(ring.write, ref_ring.write);
    EXPECT_EQ(ring.read, ref_ring.read);
    EXPECT_EQ(snaptest::snapshot(), reference);
  }
}

TEST(Runahead, WithoutCaptureHookItTurnsItselfOff) {
  RunaheadGame g;
  snes_runahead_set_capture(nullptr, nullptr);
  testing::internal::CaptureStderr();
  snes_runahead_set_frames(2);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  // False means no frame was run, as the zero counter and empty s_flags confirm, so the caller
  // still has to run it.
  EXPECT_FALSE(snes_runahead_run_frame(0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runahead] host provided no frame capture; disabling run-ahead\n");
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_EQ(snes_frame_counter, 0u);
  EXPECT_TRUE(s_flags.empty());
}

TEST(Runahead, UnrewindableGameForOneHundredTwentyFrames) {
  RunaheadGame g;
  // The cast makes the lambda return uint64_t, which its conversion to the hook's function pointer
  // type needs.
  g.info.rollback_extra_bound = [] { return (uint64_t)0; };
  testing::internal::CaptureStderr();
  snes_runahead_set_frames(2);
  testing::internal::GetCapturedStderr();
  for (int i = 0; i < 119; i++) {
    ASSERT_TRUE(snes_runahead_run_frame(0));
    ASSERT_EQ(snes_runahead_frames(), 2) << i;
  }
  EXPECT_EQ(snes_frame_counter, 119u);
  EXPECT_EQ(s_flags.size(), 119u);  // only real frames ran
  testing::internal::CaptureStderr();
  // The 120th call still runs its real frame and returns true, but switches run-ahead off; the
  // call after it returns false and captures nothing.
  EXPECT_TRUE(snes_runahead_run_frame(0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_FALSE(snes_runahead_run_frame(0));
  EXPECT_EQ(s_capture_calls.size(), 120u);
  // With no speculative frame to show, each call makes a single capture, with resume 1.
  for (uint64_t v : s_capture_calls) EXPECT_EQ(v, 1u);
}

}  // namespace
