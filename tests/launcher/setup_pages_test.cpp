// The setup wizard's progress modal and the launcher dialogs in headless
// frames: a refused BIOS switch without code generation, and the two-line
// status area of the progress modal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_core.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_setup_ui.h"
#include "tests/launcher/ui_frame.h"

namespace {

// Draws the launcher's dialogs and progress modal into headless ImGui frames and checks what was
// drawn and what the model holds afterwards. Bare supplies a zeroed model with a few fields filled
// by hand, so each test sets just the state its dialog reads. A test hands a draw lambda to
// UiFrames, then finds items by label in the frame just drawn, so a frame has to run before a
// lookup or a click. The status fitting is called directly, but still inside a frame, because it
// is checked against ImGui's text measurements.
struct Bare {
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  explicit Bare(const char* tag) {
    std::memset(m.get(), 0, sizeof *m);
    m->profile = launcher_profile_by_tag(tag);
    m->player_count = 2;
    m->medium_noun = "Disc";
    m->title = m->subtitle = "Zor";
    m->console_name = "PlayStation";
  }
  LauncherModel* operator->() { return m.get(); }
  LauncherModel* get() { return m.get(); }
};

// Answers the same for whatever path it gets: not usable as it is, but buildable. That pair of
// flags leads to the confirmation dialog instead of a plain switch.
int needs_build(const char*, BiosCheckResult* r) {
  r->usable = 0;
  r->needs_build = 1;
  std::snprintf(r->message, sizeof r->message, "This BIOS must be compiled into the build.");
  return 1;
}

TEST(SetupDialogs, SwitchBiosWithoutGenerateHookOffersNoRebuild) {
  uitest::UiFrames ui;
  Bare b("zor");
  b->bios_offered = true;
  b->bios_check = needs_build;
  // The request only opens the confirmation; bios_path is still empty at the end, so the chosen
  // path must not reach the settings here.
  launcher_model_request_bios_path(b.get(), "/bios/SCPH1001.BIN");
  ASSERT_TRUE(b->bios_confirm_open);
  auto draw = [&] { draw_launcher_dialogs(b.get(), ui.theme()); };
  // ImGui measures a new popup from its first frame's contents, so the items are looked up after a
  // second one.
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_NE(ui.item("Switch BIOS?"), nullptr);
  ASSERT_NE(ui.item("Generate & rebuild…"), nullptr);
  EXPECT_NE(ui.item("Selected:"), nullptr);
  EXPECT_NE(ui.item("/bios/SCPH1001.BIN"), nullptr);
  EXPECT_NE(ui.item("This BIOS must be compiled into the build."), nullptr);
  // The disabled button does nothing when clicked.
  ASSERT_TRUE(ui.click("Generate & rebuild…", draw));
  EXPECT_TRUE(b->bios_confirm_open);
  EXPECT_STREQ(b->settings.bios_path, "");
  // Use OpenBIOS dismisses it and keeps the built-in BIOS.
  ASSERT_TRUE(ui.click("Use OpenBIOS", draw));
  EXPECT_FALSE(b->bios_confirm_open);
  EXPECT_STREQ(b->settings.bios_path, "");
  // The popup closes in the frame that finds its flag cleared.
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_EQ(ui.item("Switch BIOS?"), nullptr);
}

TEST(SetupProgress, StatusOfThreeLinesEndsWithAnEllipsisOnTwo) {
  uitest::UiFrames ui;
  const float width = 420;
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"ascii", "Downloading the portable pack from the release host, then checking it against the pinned digest, "
                "then unpacking every file into the staging folder and moving it into place."},
      {"two-byte", std::string(300, 'x').replace(0, 300, std::string(150, 'a') + "é") + std::string(40, ' ') +
                       [] { std::string s; for (int i = 0; i < 120; i++) s += "é "; return s; }()},
      {"three-byte", [] { std::string s; for (int i = 0; i < 90; i++) s += "日本語 "; return s; }()},
  };
  ui.frame([&] {
    // Two text lines plus one pixel of slack for rounding.
    const float area = ImGui::GetTextLineHeight() * 2 + 1;
    for (const Case& c : cases) {
      std::string shown = setup_status_fit_for_tests(c.text.c_str(), width, area);
      // The ellipsis is three bytes in UTF-8. A shorter result would make size() - 3 wrap around
      // in the substr below.
      ASSERT_GE(shown.size(), 3u) << c.what;
      EXPECT_EQ(shown.substr(shown.size() - 3), "…") << c.what;
      EXPECT_LE(ImGui::CalcTextSize(shown.c_str(), nullptr, false, width).y, area) << c.what;
      std::string kept = shown.substr(0, shown.size() - 3);
      EXPECT_EQ(c.text.compare(0, kept.size(), kept), 0) << c.what << ": a prefix of the status";
      // Never cut inside a character: the next byte of the text starts one.
      ASSERT_LT(kept.size(), c.text.size());
      // UTF-8 continuation bytes look like 10xxxxxx. "é" is C3 A9: a cut between the two would
      // leave A9 next, and A9 & C0 is 80, which fails here.
      EXPECT_NE((unsigned char)c.text[kept.size()] & 0xC0, 0x80) << c.what;
      EXPECT_GT(kept.size(), 60u) << c.what << ": two lines are used";
    }
    // Text that already fits comes back unchanged, with no second ellipsis.
    EXPECT_EQ(setup_status_fit_for_tests("Unpacking toolchain…", width, area), "Unpacking toolchain…");
  });
}

TEST(SetupProgress, BarStaysPutWhateverTheStatus) {
  uitest::UiFrames ui;
  Bare b("snes");
  b->console_name = "SUPER NINTENDO";
  b->title = "Vantaris";
  b->job_running = true;
  b->job_progress = -1;
  b->job_spinner = 0.25f;
  std::snprintf(b->job_title, sizeof b->job_title, "Installing build tools…");
  // Returns the distance from the title down to the bar, not a screen position, so a modal that
  // moves as a whole does not affect the result.
  auto bar_y = [&](const char* status) {
    std::snprintf(b->job_status, sizeof b->job_status, "%s", status);
    auto draw = [&] { draw_setup_progress_modal(b.get(), ui.theme()); };
    ui.frame(draw);
    ui.frame(draw);
    const uitest::DrawnItem* bar = ui.item("##setup_progress_bar");
    EXPECT_NE(bar, nullptr);
    EXPECT_NE(ui.item("Please wait — Vantaris is working. Do not close this window."), nullptr);
    return bar ? bar->rect.Min.y - ui.item("Installing build tools…")->rect.Min.y : -1.0f;
  };
  float one = bar_y("Unpacking toolchain…");
  float three = bar_y(
      "WARNING: a very long status that goes on and on about what the job is doing right now, far more than two "
      "lines can hold in a modal this narrow, so it has to be shortened before it is drawn in the area.");
  // Rules out the -1 of a missing bar, which would otherwise make the two results equal.
  EXPECT_GT(one, 0);
  EXPECT_EQ(one, three);
}

}  // namespace
