// The rewind ring: configuration from the host and the environment, snapshots
// every interval frames, the view, stepping, commit, thumbnails and the strip.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/rewind.h"
#include "tests/runtime/snapshot_fixture.h"

using snaptest::Game;

namespace {

struct RewindEnv {
  RewindEnv(const char* on, const char* depth, const char* interval) {
    set("CORVANE_REWIND", on);
    set("CORVANE_REWIND_DEPTH", depth);
    set("CORVANE_REWIND_INTERVAL", interval);
    snes_rewind_shutdown();
    snes_rewind_set_defaults(true, 0, 0);
    testing::internal::CaptureStderr();
    snes_rewind_configure();
    log = testing::internal::GetCapturedStderr();
  }
  ~RewindEnv() {
    snes_rewind_shutdown();
    unsetenv("CORVANE_REWIND");
    unsetenv("CORVANE_REWIND_DEPTH");
    unsetenv("CORVANE_REWIND_INTERVAL");
  }
  static void set(const char* name, const char* v) {
    if (v) setenv(name, v, 1);
    else unsetenv(name);
  }
  std::string log;
};

// Frames with rewind noting each one, as the host's loop does.
void play(Game& g, int frames) {
  for (int i = 0; i < frames; i++) {
    g.frames(1);
    snes_rewind_note_frame();
  }
}

TEST(RewindConfig, EnvironmentRanges) {
  struct Case {
    const char *on, *depth, *interval;
    bool enabled;
    int want_depth, want_interval;
  } cases[] = {
      {nullptr, nullptr, nullptr, true, 60, 6}, {nullptr, "2", nullptr, true, 4, 6},
      {nullptr, "1000", "0", true, 240, 1},     {nullptr, "", "99", true, 60, 60},
      {"0off", nullptr, nullptr, false, 60, 6}, {"10", nullptr, nullptr, true, 60, 6},
      {"1", "8", "3", true, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.on ? c.on : "-") << " " << (c.depth ? c.depth : "-") << " "
                                    << (c.interval ? c.interval : "-"));
    RewindEnv env(c.on, c.depth, c.interval);
    EXPECT_EQ(snes_rewind_enabled(), c.enabled);
    EXPECT_EQ(snes_rewind_depth(), c.want_depth);
    EXPECT_EQ(snes_rewind_interval(), c.want_interval);
    if (c.enabled) {
      char want[128];
      snprintf(want, sizeof want, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", c.want_depth,
               c.want_interval, c.want_interval * c.want_depth / 60.0);
      EXPECT_EQ(env.log, want);
    }
  }
  // Host defaults are not limited; the host may turn rewind off.
  snes_rewind_shutdown();
  snes_rewind_set_defaults(true, 300, 2);
  testing::internal::CaptureStderr();
  snes_rewind_configure();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_rewind_depth(), 300);
  EXPECT_EQ(snes_rewind_interval(), 2);
  snes_rewind_shutdown();
  EXPECT_FALSE(snes_rewind_set_defaults(false, 0, 0));
  snes_rewind_configure();
  EXPECT_FALSE(snes_rewind_enabled());
  snes_rewind_shutdown();
  snes_rewind_set_defaults(true, 0, 0);
}

TEST(RewindRing, OpenStepAndLabels) {
  Game g;
  RewindEnv env(nullptr, "8", "6");
  play(g, 6);
  EXPECT_EQ(snes_rewind_count(), 1);
  EXPECT_FALSE(snes_rewind_open());
  play(g, 6);
  EXPECT_EQ(snes_rewind_count(), 2);
  ASSERT_TRUE(snes_rewind_open());
  snes_rewind_step(+1);
  EXPECT_EQ(snes_rewind_selection(), 0);
  snes_rewind_step(-1);
  snes_rewind_step(-1);
  EXPECT_EQ(snes_rewind_selection(), 1);
  // While the view is open no snapshot is taken.
  play(g, 30);
  EXPECT_EQ(snes_rewind_count(), 2);
  snes_rewind_close();
  play(g, 60);
  EXPECT_EQ(snes_rewind_count(), 8);  // full: the oldest are overwritten

  struct Label {
    int interval, selection;
    const char* want;
  } labels[] = {{6, 5, "-0.5S"}, {6, 10, "-1.0S"}, {7, 1, "-0.1S"}, {6, 0, "-0.0S"}, {60, 3, "-3.0S"}};
  for (const Label& l : labels) {
    RewindEnv e(nullptr, "240", std::to_string(l.interval).c_str());
    play(g, l.interval * (l.selection + 2));
    ASSERT_TRUE(snes_rewind_open());
    for (int i = 0; i < l.selection; i++) snes_rewind_step(-1);
    char text[16];
    snes_rewind_age_label(text, sizeof text);
    EXPECT_STREQ(text, l.want);
    EXPECT_FLOAT_EQ(snes_rewind_selected_seconds(), l.interval * l.selection / 60.0f);
  }
}

TEST(RewindRing, CommitLoadsTheSelectionAndDropsNewer) {
  Game g;
  RewindEnv env(nullptr, "12", "1");
  play(g, 10);  // snapshots after frames 1..10
  ASSERT_EQ(snes_rewind_count(), 10);
  ASSERT_TRUE(snes_rewind_open());
  for (int i = 0; i < 3; i++) snes_rewind_step(-1);
  snes_rewind_commit();
  EXPECT_FALSE(snes_rewind_is_open());
  EXPECT_EQ(snes_rewind_count(), 7);
  EXPECT_EQ(snes_rewind_selection(), 0);
  EXPECT_EQ(snes_frame_counter, 7u);  // snapshot 3 was taken after frame 7
  // The next snapshot comes an interval later and goes on top of the loaded one.
  play(g, 1);
  EXPECT_EQ(snes_rewind_count(), 8);
  ASSERT_TRUE(snes_rewind_open());
  snes_rewind_step(-1);
  snes_rewind_commit();
  EXPECT_EQ(snes_frame_counter, 7u);
  // Committing without an open view does nothing.
  snes_rewind_commit();
  EXPECT_EQ(snes_rewind_count(), 7);
}

// The game's state grew after the size was measured: the snapshot does not fit
// its slot, the slot is not valid and the same slot is tried again next time.
TEST(RewindRing, SnapshotOutgrowingItsSlot) {
  Game g;
  static uint32_t s_extra = 0;
  s_extra = 0;
  g.info.save_extra = [](SaveLoadInfo* sli) {
    snaptest::save_exec(sli);
    std::vector<uint8_t> pad(s_extra, 0x55);
    if (s_extra) sli_transfer(sli, pad.data(), pad.size());
  };
  RewindEnv env(nullptr, "4", "1");
  play(g, 2);
  ASSERT_EQ(snes_rewind_count(), 2);
  s_extra = 200000;  // beyond size / 8 + 4,096
  play(g, 3);
  EXPECT_EQ(snes_rewind_count(), 2);
  s_extra = 0;
  play(g, 1);
  EXPECT_EQ(snes_rewind_count(), 3);
  ASSERT_TRUE(snes_rewind_open());
  snes_rewind_step(-1);
  snes_rewind_commit();
  EXPECT_EQ(snes_frame_counter, 2u);  // the second snapshot, taken after frame 2
}

TEST(RewindStrip, ColumnsFramesAndThumbnails) {
  Game g;
  RewindEnv env(nullptr, "16", "1");
  std::vector<uint32_t> picture(256 * 224);
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) picture[y * 256 + x] = (uint32_t)(y << 8 | x);
  snes_rewind_note_framebuffer(picture.data(), 256, 224);
  play(g, 3);
  ASSERT_TRUE(snes_rewind_open());
  const int want3[6] = {-1, -1, -1, 2, 1, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(snes_rewind_strip_column_snapshot(i), want3[i]) << i;
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(snes_rewind_overlay_image(&px, &w, &h));
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 176);
  auto at = [&](int x, int y) { return px[y * 512 + x]; };
  EXPECT_EQ(at(12, 60), 0xE0101014u);                 // column 0 empty
  EXPECT_EQ(at(12 + 78 * 5 - 1, 41), 0xFFFFFFFFu);     // the selection (newest) framed white
  EXPECT_EQ(at(12 + 78 * 5, 42), 0xFFFFFFFFu);         // two pixels wide, over the picture
  EXPECT_EQ(at(12 + 78 * 4 - 1, 41), 0xFF404048u);     // others framed grey
  EXPECT_EQ(at(12 + 78 * 4, 42), picture[0] | 0xFF000000u);
  // Picture (r, c) samples thumbnail [(r*112)/63][(c*128)/72], which sampled the frame.
  const int r = 40, c = 50;
  const int tr = r * 112 / 63, tc = c * 128 / 72;
  EXPECT_EQ(at(12 + 78 * 4 + c, 42 + r), picture[(224 * tr / 112) * 256 + (256 * tc / 128)] | 0xFF000000u);
  EXPECT_EQ(at(12, 31), 0xFFE0E0E0u);   // time track bright at the newest
  EXPECT_EQ(at(499, 31), 0xFFE0E0E0u);
  EXPECT_EQ(at(256, 140), 0xFF171B25u);  // hint bar
  snes_rewind_step(-1);
  snes_rewind_step(-1);
  ASSERT_TRUE(snes_rewind_overlay_image(&px, nullptr, nullptr));
  EXPECT_EQ(at(12 + 78 * 3 - 1, 41), 0xFFFFFFFFu);
  EXPECT_EQ(at(12 + 1, 31), 0xFFE0E0E0u);  // oldest: 2 bright pixels
  EXPECT_EQ(at(12 + 2, 31), 0xFF303030u);
  snes_rewind_close();
  EXPECT_FALSE(snes_rewind_overlay_image(&px, &w, &h));
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);

  // Twelve stored and selection 8: snapshots 10 down to 5, the white frame on column 2.
  play(g, 9);
  ASSERT_EQ(snes_rewind_count(), 12);
  ASSERT_TRUE(snes_rewind_open());
  for (int i = 0; i < 8; i++) snes_rewind_step(-1);
  const int want12[6] = {10, 9, 8, 7, 6, 5};
  for (int i = 0; i < 6; i++) EXPECT_EQ(snes_rewind_strip_column_snapshot(i), want12[i]) << i;
  ASSERT_TRUE(snes_rewind_overlay_image(&px, nullptr, nullptr));
  EXPECT_EQ(at(12 + 78 * 2 - 1, 41), 0xFFFFFFFFu);
  EXPECT_EQ(at(12 + 78 * 1 - 1, 41), 0xFF404048u);
  // While the view is open the live thumbnail is not updated.
  std::vector<uint32_t> black(256 * 224, 0);
  snes_rewind_note_framebuffer(black.data(), 256, 224);
  snes_rewind_close();
  play(g, 1);
  ASSERT_TRUE(snes_rewind_open());
  ASSERT_TRUE(snes_rewind_overlay_image(&px, nullptr, nullptr));
  EXPECT_EQ(at(12 + 78 * 5 + c, 42 + r), picture[(224 * tr / 112) * 256 + (256 * tc / 128)] | 0xFF000000u);
}

}  // namespace
