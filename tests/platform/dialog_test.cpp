// The dialog layer against the scriptable zenity stand-in: the argument vectors
// it builds, how each exit is read, and that nothing starts without a display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/dialog.h"
#include "tests/support/fake_zenity.h"

namespace {

using Args = std::vector<std::string>;

// The scripted answer is an exit code, a space and the text zenity prints, so this one means OK
// with a path holding spaces and brackets. The path must come back whole. In the arguments, "A|B"
// turns into "A/B", since zenity splits a filter's name from its patterns at the bar, and null
// patterns become "*".
TEST(PlatformDialog, OpenDialogPassesTitleFiltersAndReturnsThePath) {
  vtest::FakeZenity z;
  z.queue({"0 /roms/My Game (J).sfc"});
  const PlatFileFilter filters[] = {{"Disc images", "*.cue *.bin"}, {"A|B", nullptr}};
  char out[256] = "x";
  ASSERT_EQ(plat_file_dialog(PLAT_DIALOG_OPEN, "Pick one", filters, 2, "/start/here", out, sizeof out),
            PLAT_DIALOG_CHOSEN);
  EXPECT_STREQ(out, "/roms/My Game (J).sfc");
  auto calls = z.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (Args{"--file-selection", "--title=Pick one", "--filename=/start/here",
                            "--file-filter=Disc images | *.cue *.bin", "--file-filter=A/B | *"}));
}

TEST(PlatformDialog, SaveAndDirectoryKinds) {
  vtest::FakeZenity z;
  // Two answers for two calls, taken in order. The second call reuses the buffer, so the check on
  // it sees only the folder's path.
  z.queue({"0 /out/new.srm", "0 /out/folder"});
  char out[256];
  const PlatFileFilter f = {"Saves", "*.srm"};
  EXPECT_EQ(plat_file_dialog(PLAT_DIALOG_SAVE, "Save as", &f, 1, nullptr, out, sizeof out), PLAT_DIALOG_CHOSEN);
  EXPECT_EQ(plat_file_dialog(PLAT_DIALOG_DIRECTORY, "Folder", &f, 1, nullptr, out, sizeof out), PLAT_DIALOG_CHOSEN);
  EXPECT_STREQ(out, "/out/folder");
  auto calls = z.calls();
  ASSERT_EQ(calls.size(), 2u);
  // A null start folder adds no --filename argument at all.
  EXPECT_EQ(calls[0], (Args{"--file-selection", "--save", "--title=Save as", "--file-filter=Saves | *.srm"}));
  EXPECT_EQ(calls[1], (Args{"--file-selection", "--directory", "--title=Folder"}));  // folders take no filter
}

TEST(PlatformDialog, ExitCodesAndLimits) {
  struct Row {
    const char* answer;
    // The size passed to the dialog, not that of the real 256-byte array, so small limits can be
    // tried without a small buffer.
    size_t cap;
    int want;
  } rows[] = {
      {"1", 256, PLAT_DIALOG_CANCELLED},
      {"0", 256, PLAT_DIALOG_CANCELLED},  // OK without a file
      {"5 /late/answer", 256, PLAT_DIALOG_FAILED},
      {"255", 256, PLAT_DIALOG_FAILED},
      {"0 /a/path/longer/than/cap", 8, PLAT_DIALOG_FAILED},  // never a cut path
      {"0 /exact", 6, PLAT_DIALOG_FAILED},  // six characters need room for seven
      {"0 /exact", 7, PLAT_DIALOG_CHOSEN},
  };
  for (const Row& r : rows) {
    vtest::FakeZenity z;
    z.queue({r.answer});
    // The old text shows that a cancelled or failed dialog empties the buffer, so a caller can't
    // mistake earlier contents for a choice.
    char out[256] = "stale";
    EXPECT_EQ(plat_file_dialog(PLAT_DIALOG_OPEN, "t", nullptr, 0, nullptr, out, r.cap), r.want) << r.answer;
    if (r.want != PLAT_DIALOG_CHOSEN) {
      EXPECT_STREQ(out, "") << r.answer;
    }
  }
}

TEST(PlatformDialog, NothingStartsWithoutADisplay) {
  vtest::FakeZenity z;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // An answer is ready, so the failure below comes from the missing display and not from an empty
  // queue. The empty call list then shows that no process ran.
  z.queue({"0 /never"});
  char out[64];
  EXPECT_EQ(plat_display_available(), 0);
  EXPECT_EQ(plat_file_dialog(PLAT_DIALOG_OPEN, "t", nullptr, 0, nullptr, out, sizeof out), PLAT_DIALOG_FAILED);
  EXPECT_EQ(plat_warning_box("Title", "Text"), 0);
  EXPECT_TRUE(z.calls().empty());
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);  // either session kind counts
  EXPECT_EQ(plat_display_available(), 1);
}

TEST(PlatformDialog, MissingProgramFails) {
  vtest::FakeZenity z;
  vtest::TempDir empty;
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string old = getenv("PATH");
  setenv("PATH", empty.path().c_str(), 1);
  EXPECT_EQ(plat_dialog_available(), 0);
  char out[64];
  EXPECT_EQ(plat_file_dialog(PLAT_DIALOG_OPEN, "t", nullptr, 0, nullptr, out, sizeof out), PLAT_DIALOG_FAILED);
  setenv("PATH", old.c_str(), 1);
  // Available again as soon as PATH is back, so the earlier negative result must not be remembered
  // between calls.
  EXPECT_EQ(plat_dialog_available(), 1);
}

TEST(PlatformDialog, WarningBoxShowsTextWithoutMarkup) {
  vtest::FakeZenity z;
  // Tags, quotes, line breaks and a shell substitution must reach zenity unchanged inside one
  // argument, which holds only if no shell reads the command.
  const char* text = "Expected: <b>1</b> & \"2\"\n\nGot: '3' $(rm -rf /)";
  EXPECT_EQ(plat_warning_box("Wrong ROM", text), 1);
  auto calls = z.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (Args{"--warning", "--no-markup", "--title=Wrong ROM", std::string("--text=") + text}));
  setenv("FAKE_ZENITY_BOX_EXIT", "1", 1);  // closed by the window button: still seen
  EXPECT_EQ(plat_warning_box("t", "x"), 1);
  // zenity failing hands over to SDL's box, which this test program does not load.
  setenv("FAKE_ZENITY_BOX_EXIT", "255", 1);
  EXPECT_EQ(plat_warning_box("t", "x"), 0);
}

}  // namespace
