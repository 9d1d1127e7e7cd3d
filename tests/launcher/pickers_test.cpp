// The desktop pickers (through the scriptable zenity), pick requests and the
// built-in browser: its opening rules, listing, confirm rules and completion,
// with headless frames for what its widgets do.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_pick.h"
#include "tests/launcher/ui_frame.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/test_support.h"

namespace {

// Drives the desktop dialogs and the built-in browser through their own functions. Dialog tests
// queue scripted answers in a fake zenity, call a picker, then compare the argument lists it was
// started with. Browser tests open a request on the shared g_picker, often write its folder or
// name field directly, and read back the listing, the message or the confirmed path. Environment
// variables steer the start folder and whether a dialog program is found, so tests change them
// through EnvVar, which undoes the change at scope end. The last three tests draw headless frames
// and look items up by label.
bool has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

// Sets or unsets a variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    // An unset variable and one set to empty are different states, so had_ records which it was.
    // The text is copied before the change below, since setenv may invalidate the pointer getenv
    // returned.
    had_ = old != nullptr;
    if (had_) old_ = old;
    // A null value means unset; an empty string still sets the variable, which SelfTestSwitch
    // relies on.
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Changes to one name must nest. StartFolderAndTitles sets RECOMP_APPIMAGE_PATH over the
  // fixture's own no_appimage_: the local object goes first and puts back "unset", then the member
  // puts back the value from before the test.
  ~EnvVar() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

TEST(LauncherPickers, ExtensionRule) {
  const char* disc[] = {"*.cue", "*.bin"};
  const char* cue[] = {"*.cue"};
  const char* cue_any[] = {"*.cue", "*"};
  // Used through offsets to get short lists: odd + 5 is "*.*" alone, odd + 4 is "*.tar.gz" alone,
  // and a count of 4 from the start covers null, empty, a bare "cue" and "*.", none of which may
  // accept x.cue. With all 6 the "*.*" at the end accepts it.
  const char* odd[] = {nullptr, "", "cue", "*.", "*.tar.gz", "*.*"};
  struct Case {
    const char* path;
    const char* const* patterns;
    int count;
    bool ok;
  } cases[] = {
      {"/g/x.CUE", disc, 2, true},          {"C:\\games\\x.CUE", disc, 2, true}, {"x.iso", disc, 2, false},
      {"readme", cue, 1, false},            {"readme", cue_any, 2, true},        {"a.b/readme", cue, 1, false},
      {"a.b/readme", odd + 5, 1, true},     {"x.tar.gz", odd + 4, 1, false},     {"x.cue", odd, 4, false},
      {"x.cue", odd, 6, true},              {"anything", nullptr, 0, true},      {"", cue, 1, false},
  };
  // One loop runs the whole table, so the path and count are printed to tell which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(launcher_picker_extension_allowed(c.path, c.patterns, c.count), c.ok) << c.path << " " << c.count;
}

TEST(LauncherPickers, OpenDialogAnswersAndTheRefusal) {
  vtest::FakeZenity z;
  const char* disc[] = {"*.cue", "*.bin"};
  char buf[256];
  // Each text is an exit code and, after a blank, the path the dialog prints. The five answers
  // serve the five picks in order; the warning box for x.iso takes none, or the "5" would reach
  // the cancelled pick.
  z.queue({"0 /g/x.CUE", "0 /g/x.iso", "1", "5", "0"});
  EXPECT_EQ(launcher_try_pick_file("Select disc", disc, 2, "Disc (.cue .bin)", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/g/x.CUE");
  // A refused file type gives 0 like a cancel, and the buffer is emptied so that x.CUE from the
  // call before cannot pass for the answer.
  EXPECT_EQ(launcher_try_pick_file("Select disc", disc, 2, "Disc (.cue .bin)", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), 0);   // cancelled
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), -1);  // any other exit
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), 0);   // exit 0, no path
  EXPECT_STREQ(buf, "");

  auto calls = z.calls();
  // Five picks plus one warning box make six calls. The assert stops the test before the indexes
  // below could run past the list.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--file-selection", "--title=Select disc",
                                                "--file-filter=Disc (.cue .bin) | *.cue *.bin"}));
  // The refusal: a warning box titled like the picker.
  EXPECT_TRUE(has(calls[2], "--warning"));
  EXPECT_TRUE(has(calls[2], "--title=Select disc"));
  EXPECT_TRUE(has(calls[2], "--text=That file type is not allowed for this picker.\nPlease choose a file matching the "
                            "filter (for PlayStation discs, select the .cue sheet)."));
  // With null title and no patterns the dialog gets a default title and no filter argument at all.
  EXPECT_EQ(calls[3], (std::vector<std::string>{"--file-selection", "--title=Select file"}));
}

TEST(LauncherPickers, SaveFolderAndBadBuffers) {
  vtest::FakeZenity z;
  const char* pats[] = {"*.srm"};
  char buf[64];
  z.queue({"0 /s/x.iso", "0 /s/dir", "0 /a/path/longer/than/the/eight/bytes"});
  // The pattern only goes into the dialog's filter here: x.iso is returned although the list holds
  // just *.srm.
  EXPECT_EQ(launcher_try_pick_save_file(nullptr, pats, 1, nullptr, buf, sizeof buf), 1);  // no extension check
  EXPECT_STREQ(buf, "/s/x.iso");
  EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/s/dir");
  // Room for seven characters and the terminator, while the third queued path has 35. The answer
  // must be -1, not the 0 of a cancel, and the buffer must end up empty.
  char small[8];
  // A path that does not fit is never cut (it would name another file).
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  auto calls = z.calls();
  ASSERT_EQ(calls.size(), 3u);
  // With a null label the patterns stand in for it, which is why *.srm appears on both sides of
  // the bar.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--file-selection", "--save", "--title=Save file",
                                                "--file-filter=*.srm | *.srm"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"--file-selection", "--directory", "--title=Select folder"}));

  // Bad buffers never start a dialog.
  EXPECT_EQ(launcher_try_pick_folder("x", buf, 0), -1);
  EXPECT_EQ(launcher_try_pick_file("x", nullptr, 0, nullptr, nullptr, 10), -1);
  EXPECT_EQ(launcher_try_pick_save_file("x", nullptr, 0, nullptr, buf, 0), -1);
  EXPECT_FALSE(launcher_pick_save_file("x", nullptr, 0, nullptr, buf, 0));
  // Still the three calls from the first half, which shows that the four bad-buffer calls above
  // returned before starting the program.
  EXPECT_EQ(z.calls().size(), 3u);

  // No display: nothing starts either.
  {
    // Both variables are removed, as either one could name a display. The braces end their scope
    // before the availability check below.
    EnvVar d("DISPLAY", nullptr), w("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(launcher_try_pick_folder("x", buf, sizeof buf), -1);
  }
  EXPECT_EQ(z.calls().size(), 3u);
  EXPECT_TRUE(launcher_native_file_picker_available());
}

TEST(LauncherPickers, AvailableOnlyWithTheDialogProgram) {
  // A PATH that leads nowhere hides any dialog program installed on the machine running the test.
  EnvVar path("PATH", "/nonexistent-folder");
  EXPECT_FALSE(launcher_native_file_picker_available());
}

TEST(LauncherPickers, SelfTestSwitch) {
  vtest::FakeZenity z;
  // Empty, "0" and "false" count as off, just like an unset variable, and off means a false result
  // with no dialog started.
  for (const char* off : {"", "0", "false"}) {
    EnvVar v("LARKSPUR_PICKER_SELFTEST", off);
    EXPECT_FALSE(launcher_file_picker_selftest()) << off;
  }
  {
    EnvVar v("LARKSPUR_PICKER_SELFTEST", nullptr);
    EXPECT_FALSE(launcher_file_picker_selftest());
  }
  EXPECT_TRUE(z.calls().empty());
  EnvVar v("LARKSPUR_PICKER_SELFTEST", "yes");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(launcher_file_picker_selftest());  // the queue is empty: cancelled
  // The whole output is compared, so a change to the wording or order of these lines has to be
  // made here too. result=0 with an empty path is how a cancelled pick is reported.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[picker-selftest] native_available=1\n[picker-selftest] result=0 path=[]\n"
            "[picker-selftest] builtin_fallback=no\n");
  ASSERT_EQ(z.calls().size(), 1u);
  EXPECT_TRUE(has(z.calls()[0], "--title=Select game file"));
}

// A machine with no dialog program says so and falls back to the built-in
// browser instead of claiming a desktop picker it does not have.
TEST(LauncherPickers, SelfTestWithoutADialogProgram) {
  EnvVar path("PATH", "/nonexistent-folder");
  EnvVar v("LARKSPUR_PICKER_SELFTEST", "1");
  testing::internal::CaptureStdout();
  // True although no file could be picked: the result tells that the self-test ran, not that a
  // pick succeeded.
  EXPECT_TRUE(launcher_file_picker_selftest());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[picker-selftest] native_available=0\n[picker-selftest] result=0 path=[]\n"
            "[picker-selftest] builtin_fallback=yes\n");
}

// ---- The built-in browser ----

class LauncherBrowser : public ::testing::Test {
 protected:
  // The browser state and the failure flag are globals that outlive a test, so both start from
  // their defaults each time.
  void SetUp() override {
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = false;
  }
  // A test may end with the browser still open, and the callbacks from request() capture this
  // fixture, so the state is reset while the fixture still exists.
  void TearDown() override { g_picker = BuiltinPickerState{}; }
  // Makes a one-byte file, or a folder when dir is true, under the test's own temporary folder. No
  // parent is made here, so "home" has to exist before "home/save.srm".
  std::string mk(const std::string& rel, bool dir = false) {
    std::string p = dir_.file(rel);
    if (dir) mkdir(p.c_str(), 0755);
    else vtest::write_file(p, "x", 1);
    return p;
  }
  // Builds a request whose completion writes down what happened: how often it ran, with which
  // answer, and whether the browser was still open at that moment.
  PickRequest request(int kind, std::vector<std::string> patterns = {}, std::string label = "") {
    PickRequest r;
    r.kind = kind;
    r.patterns = std::move(patterns);
    r.filter_label = std::move(label);
    r.on_done = [this](const char* p) {
      calls_++;
      // The marker keeps a null answer apart from an empty path and from a callback that never
      // ran.
      answer_ = p ? p : "<null>";
      // Read inside the callback because only there can the order be seen; after finish returns
      // the browser is closed either way.
      open_in_callback_ = g_picker.open;
    };
    return r;
  }
  // Folders get a "d:" prefix, so comparing one list checks order, name and kind together.
  std::vector<std::string> names(const std::vector<PickerEntry>& list) {
    std::vector<std::string> out;
    for (const PickerEntry& e : list) out.push_back((e.is_dir ? "d:" : "") + std::string(lm::file_part(e.path.c_str())));
    return out;
  }
  // Values inherited from the shell would move the start folder or add a hint, so both variables
  // are unset for the length of every browser test.
  EnvVar no_appimage_{"RECOMP_APPIMAGE_PATH", nullptr};
  EnvVar no_hint_{"RECOMP_DISC_HINT", nullptr};
  vtest::TempDir dir_;
  int calls_ = 0;
  std::string answer_;
  // Starts as true so that EXPECT_FALSE also fails when the callback never ran.
  bool open_in_callback_ = true;
};

TEST_F(LauncherBrowser, StartFolderAndTitles) {
  mk("apps", true);
  std::string home = mk("home", true);
  EnvVar h("HOME", home.c_str());
  {
    // Only the folder "apps" exists, not the AppImage file in it; the folder part of the path is
    // enough to start there.
    EnvVar a("RECOMP_APPIMAGE_PATH", (dir_.file("apps") + "/Game.AppImage").c_str());
    open_builtin_picker(nullptr, request(PICK_OPEN_FILE));
    EXPECT_EQ(std::string(g_picker.folder), dir_.file("apps"));
    EXPECT_STREQ(g_picker.title, "Select file");
    EXPECT_TRUE(g_picker.open && g_picker.focus_name);
  }
  {
    // The folder "gone" was never made, so the start falls back to HOME.
    EnvVar a("RECOMP_APPIMAGE_PATH", (dir_.file("gone") + "/Game.AppImage").c_str());
    open_builtin_picker(nullptr, request(PICK_SAVE_FILE));
    EXPECT_EQ(std::string(g_picker.folder), home);
    EXPECT_STREQ(g_picker.title, "Save file");
  }
  // A start file: its folder is listed and, except for folder requests, it is the name.
  std::string file = mk("home/save.srm");
  PickRequest r = request(PICK_OPEN_FILE);
  r.start_path = file;
  // Longer than the browser keeps: the title is cut to its first 95 characters.
  r.title = std::string(200, 'T');
  open_builtin_picker(nullptr, std::move(r));
  EXPECT_EQ(std::string(g_picker.folder), home);
  EXPECT_EQ(std::string(g_picker.name), file);
  EXPECT_EQ(std::string(g_picker.title), std::string(95, 'T'));
  // r was moved from by the open above, so it gets a fresh request before it is used again.
  r = request(PICK_FOLDER);
  r.start_path = file;
  open_builtin_picker(nullptr, std::move(r));
  EXPECT_STREQ(g_picker.title, "Select folder");
  EXPECT_STREQ(g_picker.name, "");
  // A request opened over another replaces it without its callback.
  EXPECT_EQ(calls_, 0);
}

TEST_F(LauncherBrowser, ListingFiltersAndOrder) {
  for (const char* f : {"Disc.CUE", "disc.bin", "disc.img", "alpha", "Beta", "ROM.CFG", "xrom.cfg"}) mk(f);
  mk("zeta", true);
  mk("Apps", true);
  // A link to a folder must be listed as a folder, while the dangling link made next must not be
  // listed at all.
  ASSERT_EQ(symlink(dir_.file("zeta").c_str(), dir_.file("link").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("missing").c_str(), dir_.file("broken").c_str()), 0);
  EnvVar h("HOME", dir_.path().c_str());
  open_builtin_picker(nullptr, request(PICK_OPEN_FILE, {"*.cue", "*.BIN"}));
  // Patterns never hide folders, and letter case counts neither for matching nor for order:
  // disc.bin passes "*.BIN" and sorts before Disc.CUE, while disc.img is dropped.
  EXPECT_EQ(names(builtin_picker_listing()), (std::vector<std::string>{"d:Apps", "d:link", "d:zeta", "disc.bin", "Disc.CUE"}));
  open_builtin_picker(nullptr, request(PICK_OPEN_FILE, {"rom.cfg"}));
  // A pattern with no star is a whole name, not an ending, so ROM.CFG passes and xrom.cfg does
  // not.
  EXPECT_EQ(names(builtin_picker_listing()), (std::vector<std::string>{"d:Apps", "d:link", "d:zeta", "ROM.CFG"}));
  open_builtin_picker(nullptr, request(PICK_OPEN_FILE));
  std::vector<std::string> all = names(builtin_picker_listing());
  ASSERT_GE(all.size(), 5u);
  // Indexes 0 to 2 are the three folders, so the first file is at 3.
  EXPECT_EQ(all[3], "alpha");  // folders first, then alpha before Beta
  EXPECT_EQ(all[4], "Beta");
  EXPECT_EQ(std::count(all.begin(), all.end(), "broken"), 0);
  open_builtin_picker(nullptr, request(PICK_FOLDER));
  EXPECT_EQ(names(builtin_picker_listing()), (std::vector<std::string>{"d:Apps", "d:link", "d:zeta"}));

  // A folder that cannot be opened: no entries, one message (an earlier one stays).
  std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", dir_.file("nope").c_str());
  EXPECT_TRUE(builtin_picker_listing().empty());
  EXPECT_STREQ(g_picker.message, "Unable to open this folder.");
  // Entering a folder puts its own message over the listing's. The listing that follows fails too,
  // but must leave that text alone.
  builtin_picker_folder_entered();
  EXPECT_STREQ(g_picker.message, "That folder does not exist or cannot be opened.");
  builtin_picker_listing();
  EXPECT_STREQ(g_picker.message, "That folder does not exist or cannot be opened.");
  // Going up works even from a folder that does not exist: "nope" is dropped from the path, and
  // the message is cleared.
  builtin_picker_up();
  EXPECT_EQ(std::string(g_picker.folder), dir_.path());
  EXPECT_STREQ(g_picker.message, "");
}

TEST_F(LauncherBrowser, PatternMatching) {
  g_picker.patterns = {};
  EXPECT_TRUE(builtin_picker_matches("/x/anything"));
  g_picker.patterns = {"*.sfc"};
  EXPECT_TRUE(builtin_picker_matches("/x/Game.SFC"));
  // Only the last part of the path is matched, so a folder called x.sfc does not let the file in
  // it through.
  EXPECT_FALSE(builtin_picker_matches("/x.sfc/game"));
  EXPECT_TRUE(builtin_picker_matches("/x/.sfc"));  // a star matches an empty stem
  g_picker.patterns = {"?.sfc", "ga*e"};
  EXPECT_FALSE(builtin_picker_matches("a.sfc"));  // no wildcards but the leading star
  EXPECT_TRUE(builtin_picker_matches("GA*E"));
  // An empty pattern accepts every name here. The desktop rule differs: in ExtensionRule a list
  // holding an empty pattern still refuses x.cue.
  g_picker.patterns = {"*.zip", ""};
  EXPECT_TRUE(builtin_picker_matches("x.rom"));
}

TEST_F(LauncherBrowser, SaveArmsBeforeOverwriting) {
  std::string existing = mk("game.srm");
  EnvVar h("HOME", dir_.path().c_str());
  open_builtin_picker(nullptr, request(PICK_SAVE_FILE));
  std::string path;
  std::snprintf(g_picker.name, sizeof g_picker.name, "new.srm");
  // A bare name is joined to the current folder, and a name not yet taken is confirmed at the
  // first press.
  EXPECT_TRUE(builtin_picker_confirm(&path));
  EXPECT_EQ(path, dir_.file("new.srm"));
  std::snprintf(g_picker.name, sizeof g_picker.name, "game.srm");
  // The first confirm on an existing file only arms and warns; the second, with the name
  // unchanged, returns the path.
  EXPECT_FALSE(builtin_picker_confirm(&path));
  EXPECT_TRUE(g_picker.overwrite_armed);
  EXPECT_STREQ(g_picker.message, "That file already exists. Press Overwrite to replace it.");
  EXPECT_TRUE(builtin_picker_confirm(&path));
  EXPECT_EQ(path, existing);
  // Both leave no file name after the last slash, so there is nothing to save as.
  for (const char* bad : {"sub/", ""}) {
    std::snprintf(g_picker.name, sizeof g_picker.name, "%s", bad);
    EXPECT_FALSE(builtin_picker_confirm(&path)) << bad;
    EXPECT_STREQ(g_picker.message, "Type a file name to save as.") << bad;
  }
  // A name may hold a folder part, but that folder must already exist; confirming does not create
  // it.
  std::snprintf(g_picker.name, sizeof g_picker.name, "nowhere/x.srm");
  EXPECT_FALSE(builtin_picker_confirm(&path));
  EXPECT_STREQ(g_picker.message, "That folder does not exist.");
  // A leading '/' is absolute: not joined under the folder.
  std::snprintf(g_picker.name, sizeof g_picker.name, "%s", dir_.file("abs.srm").c_str());
  EXPECT_TRUE(builtin_picker_confirm(&path));
  EXPECT_EQ(path, dir_.file("abs.srm"));
}

TEST_F(LauncherBrowser, OpenAndFolderConfirmRules) {
  std::string rom = mk("game.sfc");
  mk("notes.txt");
  EnvVar h("HOME", dir_.path().c_str());
  open_builtin_picker(nullptr, request(PICK_OPEN_FILE, {"*.sfc"}, "SNES ROM (.sfc)"));
  std::string path;
  // The file does exist, so the refusal can only come from its type.
  std::snprintf(g_picker.name, sizeof g_picker.name, "%s", dir_.file("notes.txt").c_str());
  EXPECT_FALSE(builtin_picker_confirm(&path));
  EXPECT_STREQ(g_picker.message, "Select an existing file matching: SNES ROM (.sfc)");
  // Choosing an entry fills in the name and clears the old message, which lets the confirm below
  // succeed.
  builtin_picker_select(PickerEntry{rom, false});
  EXPECT_STREQ(g_picker.message, "");
  EXPECT_TRUE(builtin_picker_confirm(&path));
  EXPECT_EQ(path, rom);
  // Opening again starts with an empty name, so confirm fails at once; with no filter label the
  // message uses general wording.
  open_builtin_picker(nullptr, request(PICK_OPEN_FILE, {"*.sfc"}));
  EXPECT_FALSE(builtin_picker_confirm(&path));
  EXPECT_STREQ(g_picker.message, "Select an existing file of the right type.");

  open_builtin_picker(nullptr, request(PICK_FOLDER));
  std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", dir_.file("nope").c_str());
  EXPECT_FALSE(builtin_picker_confirm(&path));
  EXPECT_STREQ(g_picker.message, "Open an existing folder first.");
  // Home leaves the missing folder for HOME, and a folder request is then confirmed with the
  // folder itself as its path.
  builtin_picker_home();
  EXPECT_TRUE(builtin_picker_confirm(&path));
  EXPECT_EQ(path, dir_.path());
}

TEST_F(LauncherBrowser, FinishClosesBeforeTheCallbackRunsOnce) {
  EnvVar h("HOME", dir_.path().c_str());
  open_builtin_picker(nullptr, request(PICK_OPEN_FILE));
  builtin_picker_finish(nullptr);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(answer_, "<null>");
  EXPECT_FALSE(open_in_callback_);
  EXPECT_FALSE(g_picker.open);
  builtin_picker_finish(nullptr);  // nothing left to call
  EXPECT_EQ(calls_, 1);
  // The end of a launcher run drops an open browser without its completion.
  open_builtin_picker(nullptr, request(PICK_OPEN_FILE));
  builtin_picker_discard();
  EXPECT_FALSE(g_picker.open);
  // Discard has dropped the callback as well, so even a finish with a real path leaves the count
  // at 1.
  builtin_picker_finish("/x");
  EXPECT_EQ(calls_, 1);
}

TEST_F(LauncherBrowser, UiPickTriesTheDesktopFirst) {
  vtest::FakeZenity z;
  EnvVar h("HOME", dir_.path().c_str());
  // One answer for each outcome in turn: a file, a cancel, and an exit code that counts as a
  // failed dialog.
  z.queue({"0 /picked/file.sfc", "1", "5"});
  ui_pick(nullptr, request(PICK_OPEN_FILE, {"*.sfc"}));
  EXPECT_EQ(answer_, "/picked/file.sfc");
  ui_pick(nullptr, request(PICK_OPEN_FILE));
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(answer_, "<null>");  // the native cancel: once, with null
  EXPECT_FALSE(g_picker.open);
  EXPECT_FALSE(g_native_picker_failed);
  // Exit code 5 sets the failure flag and opens the browser with the same kind and label. The
  // callback waits, so the count stays at 2 until the browser finishes and makes it 3.
  ui_pick(nullptr, request(PICK_SAVE_FILE, {}, "Battery save (.srm)"));
  EXPECT_EQ(calls_, 2);
  EXPECT_TRUE(g_native_picker_failed);
  EXPECT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, PICK_SAVE_FILE);
  EXPECT_EQ(g_picker.filter_label, "Battery save (.srm)");
  builtin_picker_finish(nullptr);
  EXPECT_EQ(calls_, 3);

  // Without the dialog program the browser opens directly.
  g_native_picker_failed = false;
  EnvVar path("PATH", "/nonexistent-folder");
  ui_pick_folder(nullptr, "Pick", [this](const char*) { calls_++; });
  EXPECT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, PICK_FOLDER);
  EXPECT_STREQ(g_picker.title, "Pick");
  // No dialog was tried, so a missing program is not recorded as a failed one.
  EXPECT_FALSE(g_native_picker_failed);
}

TEST_F(LauncherBrowser, RomRequestStartsAtTheHint) {
  std::string disc = mk("disc.cue");
  {
    EnvVar hint("RECOMP_DISC_HINT", disc.c_str());
    // The null in the middle is skipped and does not end the list: three entries give two
    // patterns.
    const char* pats[] = {"*.cue", nullptr, "*.bin"};
    PickRequest r = rom_pick_request(nullptr, "", pats, 3, nullptr, true);
    EXPECT_EQ(r.title, "Select game file");
    EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.cue", "*.bin"}));
    EXPECT_EQ(r.start_path, disc);
    EXPECT_TRUE(r.in_setup_wizard);
    // The request comes without a completion, so the caller has to set one before opening it.
    EXPECT_FALSE(r.on_done);
  }
  EnvVar hint("RECOMP_DISC_HINT", dir_.path().c_str());  // a folder is no hint
  EXPECT_EQ(rom_pick_request(nullptr, "T", nullptr, 0, "L", false).start_path, "");
}

// The widgets: what a frame shows for each kind, an edit that disarms, Cancel.
TEST_F(LauncherBrowser, WidgetsOfEachKind) {
  mk("game.srm");
  EnvVar h("HOME", dir_.path().c_str());
  uitest::UiFrames ui;
  auto draw = [&] {
    // A click on Cancel closes the browser, and frames drawn after that must not draw its
    // contents.
    if (g_picker.open) draw_builtin_rom_picker_contents(nullptr, ui.theme(), false);
  };
  open_builtin_picker(nullptr, request(PICK_FOLDER));
  ui.frame(draw);
  // A folder request has no name field and no filter line, since the folder shown is itself the
  // answer.
  EXPECT_EQ(ui.count("##builtin_picker_selected"), 0);
  EXPECT_EQ(ui.count("Use this folder"), 1);
  EXPECT_EQ(ui.count("Showing: "), 0);

  open_builtin_picker(nullptr, request(PICK_SAVE_FILE, {"*.srm"}, "Battery save (.srm)"));
  ui.frame(draw);
  EXPECT_EQ(ui.count("Save as"), 1);
  EXPECT_EQ(ui.count("Showing: Battery save (.srm)"), 1);
  EXPECT_EQ(ui.count("game.srm"), 1);
  // Pick the existing file from the list, then confirm: armed, the button reads Overwrite.
  ASSERT_TRUE(ui.click("game.srm", draw));
  EXPECT_EQ(std::string(g_picker.name), dir_.file("game.srm"));
  ASSERT_TRUE(ui.click("Save here", draw));
  EXPECT_TRUE(g_picker.overwrite_armed);
  ui.frame(draw);
  EXPECT_EQ(ui.count("Overwrite"), 1);
  EXPECT_EQ(ui.count("That file already exists. Press Overwrite to replace it."), 1);
  // Typing into the name field disarms.
  ASSERT_TRUE(ui.click("##builtin_picker_selected", draw));
  // Without this the armed state would carry over to a different name, and one press could replace
  // a file nobody was warned about.
  ui.type("x", draw);
  EXPECT_FALSE(g_picker.overwrite_armed);
  ui.frame(draw);
  EXPECT_EQ(ui.count("Save here"), 1);
  ASSERT_TRUE(ui.click("Cancel", draw));
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(answer_, "<null>");
  EXPECT_FALSE(g_picker.open);
}

// Names are shown as they are: "##" and "###" are text, control characters
// blanks, and a click picks the row's own file even when names share a "###" tail.
TEST_F(LauncherBrowser, HostileNamesShowWholeAndPickTheirOwnFile) {
  for (const char* f : {"a##b.sfc", "c###d.sfc", "x###same.sfc", "y###same.sfc", "tab\there.sfc", "%s%n.sfc"}) mk(f);
  mk("line\nbreak.sfc");
  EnvVar h("HOME", dir_.path().c_str());
  uitest::UiFrames ui;
  auto draw = [&] {
    if (g_picker.open) draw_builtin_rom_picker_contents(nullptr, ui.theme(), false);
  };
  open_builtin_picker(nullptr, request(PICK_OPEN_FILE, {"*.sfc"}));
  ui.frame(draw);
  for (const char* shown : {"a##b.sfc", "c###d.sfc", "x###same.sfc", "y###same.sfc", "tab here.sfc", "%s%n.sfc",
                            "line break.sfc"})
    EXPECT_EQ(ui.count(shown), 1) << shown;
  ASSERT_TRUE(ui.click("a##b.sfc", draw));
  EXPECT_EQ(std::string(g_picker.name), dir_.file("a##b.sfc"));
  // Dear ImGui takes a widget's ID from the text after "###" on, so both names would share one ID
  // if they were used as plain labels. Clicking y and then x shows that each row keeps its own.
  ASSERT_TRUE(ui.click("y###same.sfc", draw));
  EXPECT_EQ(std::string(g_picker.name), dir_.file("y###same.sfc"));
  ASSERT_TRUE(ui.click("x###same.sfc", draw));
  EXPECT_EQ(std::string(g_picker.name), dir_.file("x###same.sfc"));
}

// The listing is kept between frames and follows the folder: a file added
// shows on the next frame, another folder text lists that folder, and a big
// folder draws only the rows in view.
TEST_F(LauncherBrowser, ListingFollowsTheFolderAndDrawsOnlyRowsInView) {
  mk("big", true);
  for (int i = 0; i < 2000; i++) {
    char name[32];
    // Gives f0000.sfc to f1999.sfc, nine characters each, the shape the row count below looks for.
    std::snprintf(name, sizeof name, "big/f%04d.sfc", i);
    mk(name);
  }
  mk("one.sfc");
  EnvVar h("HOME", dir_.path().c_str());
  uitest::UiFrames ui;
  auto draw = [&] {
    if (g_picker.open) draw_builtin_rom_picker_contents(nullptr, ui.theme(), false);
  };
  open_builtin_picker(nullptr, request(PICK_OPEN_FILE));
  ui.frame(draw);
  EXPECT_EQ(ui.count("one.sfc"), 1);
  EXPECT_EQ(ui.count("two.sfc"), 0);
  mk("two.sfc");
  ui.frame(draw);
  EXPECT_EQ(ui.count("two.sfc"), 1) << "a new file in the folder shows at once";

  // Writes the folder text directly, with no call to say it changed; the next frame has to notice
  // by itself.
  std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", dir_.file("big").c_str());
  ui.frame(draw);
  EXPECT_EQ(builtin_picker_entries().size(), 2000u);
  EXPECT_EQ(ui.count("f0000.sfc"), 1);
  int rows = 0;
  // Counts drawn labels of the form f, four characters, .sfc. The lower bound below catches an
  // empty list, the upper one a list that draws all 2000 entries.
  for (const uitest::DrawnItem& it : uitest::g_drawn)
    if (it.label.size() == 9 && it.label[0] == 'f' && it.label.compare(5, 4, ".sfc") == 0) rows++;
  EXPECT_GT(rows, 5);
  EXPECT_LT(rows, 40) << "only the rows in the 300-unit list are drawn";
}

}  // namespace
