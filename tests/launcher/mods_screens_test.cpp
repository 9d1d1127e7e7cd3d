// The Mods view, the features screen, the lobby's mod plan and files, the
// commit job and the folder URLs: bare models with the scripted provider, and
// headless frames for what the widgets do. Pickers fall to the built-in
// browser (no desktop dialog program on PATH), which the tests finish by hand.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_mod_prep.h"
#include "launcher/ui/launcher_mods_ui.h"
#include "launcher/ui/launcher_pick.h"
#include "tests/launcher/fake_mod_provider.h"
#include "tests/launcher/fake_netplay.h"
#include "tests/launcher/ui_frame.h"
#include "tests/support/test_support.h"

namespace {

using fakemods::FakeMods;

// A model with the scripted provider and no desktop dialogs.
class LauncherModsScreens : public ::testing::Test {
 protected:
  // PATH is copied into a string before setenv, because the pointer from getenv may go stale once
  // the variable changes. An unset PATH is remembered as an empty string. The model keeps the
  // address of table, not a copy, so a test can clear or replace provider slots after this setup
  // and the screens see the change on their next call.
  void SetUp() override {
    const char* path = getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", "/nonexistent-dialogs", 1);
    fake.fill_demo();
    table = fake.table();
    m->mod_provider = &table;
  }
  // The open picker, PATH and the files prompt's memory all live outside the fixture, so each is
  // put back here. Otherwise a picker left open, or a prompt put off with "Later", would carry
  // over into the next test.
  void TearDown() override {
    builtin_picker_discard();
    setenv("PATH", old_path_.c_str(), 1);
    lobby_files_prompt_reset();
  }
  void frame(const std::function<void()>& draw) { ui.frame(draw); }
  // Move, press and release each get a frame of their own: the widget must be hovered before the
  // press and held before the release for ImGui to report a click.
  void click_at(ImVec2 p, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(p.x, p.y);
    frame(draw);
    io.AddMouseButtonEvent(0, true);
    frame(draw);
    io.AddMouseButtonEvent(0, false);
    frame(draw);
  }
  // The closure captures the fixture and reads the model anew on each draw, so changes made
  // between two frames show up in the second.
  std::function<void()> features() {
    return [this] { draw_mod_features(m.get(), ui.theme()); };
  }

  FakeMods fake;
  RecompLauncherCModProvider table{};
  // Declared after table, so it is destroyed first and its provider pointer stays valid for the
  // model's whole life.
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  uitest::UiFrames ui;
  std::string old_path_;
};

// Compares the whole label. A list row that joins name and package with a newline is a single
// label and has to be given in full.
bool has_item(const std::string& label) {
  for (const uitest::DrawnItem& d : uitest::g_drawn)
    if (d.label == label) return true;
  return false;
}

// ---- Screen rules ----

TEST_F(LauncherModsScreens, DisableAllRollsBackWhenOneFeatureRefuses) {
  fake.features.clear();
  fake.add_feature("alpha", "one", "One", "", true);
  fake.add_feature("alpha", "two", "Two", "", true).enable_fails = true;
  fake.add_feature("alpha", "three", "Three", "", true);
  mod_disable_all_features(m.get());
  // All three still read as enabled, for different reasons: "one" was switched off and restored,
  // "two" refused the change, and "three" was not reached because the run stops at the first
  // refusal.
  for (const fakemods::Feature& f : fake.features) EXPECT_EQ(f.record.enabled, 1) << f.record.name;
  EXPECT_STREQ(m->mod_error, "cannot switch Two");
  // Only the first was switched off, so only it is switched back on.
  std::vector<std::string> enables;
  // The call log holds other provider calls too. Only those starting with feature_enable are kept,
  // in call order, so the comparison below also proves that "three" was not touched.
  for (const std::string& c : fake.calls)
    if (c.rfind("feature_enable", 0) == 0) enables.push_back(c);
  EXPECT_EQ(enables, (std::vector<std::string>{"feature_enable one=0", "feature_enable two=0",
                                               "feature_enable one=1"}));

  // With the refusal lifted, the same call gets through the whole list and mod_error changes from
  // the provider's message to the success line.
  fake.features[1].enable_fails = false;
  mod_disable_all_features(m.get());
  for (const fakemods::Feature& f : fake.features) EXPECT_EQ(f.record.enabled, 0);
  EXPECT_STREQ(m->mod_error, "All mod features disabled. Changes apply on PLAY.");
}

TEST_F(LauncherModsScreens, IntegerOptionRules) {
  RecompLauncherCModOption o{};
  o.min = 10;
  o.max = 100;
  o.step = 5;
  // A typed value is first limited to min..max and then rounded down to the grid that starts at
  // min. For 58: (58 - 10) % 5 = 3, so 55. For 99: 89 % 5 = 4, so 95, although 100 is nearer. 1000
  // is limited to 100, which lies on the grid.
  struct Case {
    int64_t typed, committed;
  } cases[] = {{58, 55}, {1000, 100}, {-3, 10}, {10, 10}, {100, 100}, {99, 95}};
  for (const Case& c : cases) EXPECT_EQ(mod_integer_commit(&o, c.typed), c.committed) << c.typed;
  // Text with anything besides the number, before or after it, and a number too large for 64 bits
  // all count as unreadable and give the minimum.
  EXPECT_EQ(mod_integer_value(&o, "x12"), 10);
  EXPECT_EQ(mod_integer_value(&o, "12x"), 10);
  EXPECT_EQ(mod_integer_value(&o, "99999999999999999999"), 10);
  // Reading is not committing: empty text gives 0 and "-40" gives -40, both below the minimum of
  // 10. Only mod_integer_commit applies the limits.
  EXPECT_EQ(mod_integer_value(&o, ""), 0);
  EXPECT_EQ(mod_integer_value(&o, "-40"), -40);
  // A grid over the whole 64-bit range does not overflow.
  RecompLauncherCModOption wide{};
  wide.min = INT64_MIN;
  wide.max = INT64_MAX;
  wide.step = 3;
  // The distance from min to max is 2^64 - 1, which fits only in unsigned arithmetic, hence the
  // casts before the subtraction. It is divisible by 3, so the expected result is INT64_MAX
  // itself.
  EXPECT_EQ(mod_integer_commit(&wide, INT64_MAX), INT64_MAX - ((uint64_t)INT64_MAX - (uint64_t)INT64_MIN) % 3);
}

TEST_F(LauncherModsScreens, IntegerFieldSnapsTypedValuesAndShowsMinimumForJunk) {
  RecompLauncherCModOption o{};
  std::strcpy(o.id, "n");
  std::strcpy(o.label, "Number");
  o.min = 10;
  o.max = 100;
  o.step = 5;
  char value[128] = "not a number";
  int changes = 0;
  std::string shown;
  // The widget returns true in a frame that commits a new value, so changes counts commits, not
  // keystrokes.
  auto draw = [&] {
    if (draw_mod_integer_option(&o, value)) changes++;
  };
  frame(draw);
  // The field shows the minimum for a value that does not parse, and reports nothing.
  EXPECT_EQ(changes, 0);
  EXPECT_STREQ(value, "not a number");
  // The passes share one value: the second starts from the 55 that the first committed. 58
  // exercises the snapping to the grid, 1000 the upper limit.
  for (const char* typed : {"58", "1000"}) {
    // The number field sits left of the step buttons (and selects all on a click).
    const uitest::DrawnItem* minus = ui.item("-");
    ASSERT_TRUE(minus);
    click_at(ImVec2(minus->rect.Min.x - 30, minus->rect.GetCenter().y), draw);
    ui.type(typed, draw);
    EXPECT_EQ(changes, 0) << "typing alone commits nothing";
    // Enter and the click far outside the field that follows are both able to end the edit. The
    // count of exactly 1 shows that together they report a single change.
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    frame(draw);
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    frame(draw);
    ImGui::GetIO().AddMousePosEvent(1000, 800);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    frame(draw);
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    frame(draw);
    EXPECT_EQ(changes, 1) << typed;
    // Reset so that the next pass again expects exactly one commit.
    changes = 0;
    if (std::string(typed) == "58") EXPECT_STREQ(value, "55");
    else EXPECT_STREQ(value, "100");
  }
}

TEST_F(LauncherModsScreens, TextOptionCommitsOnlyOnFocusLoss) {
  RecompLauncherCModOption o{};
  std::strcpy(o.id, "t");
  std::strcpy(o.label, "Motto");
  char value[128] = "hi";
  int changes = 0;
  // As with the number field, changes counts the frames in which the option reports a commit.
  auto draw = [&] {
    if (draw_mod_text_option(&o, value)) changes++;
  };
  ASSERT_TRUE(ui.click("##text", draw));
  ui.type("XYZ", draw);
  frame(draw);
  // After the typing and one more idle frame the caller's buffer still holds the old text. The
  // edit stays inside the widget while it has the focus.
  EXPECT_EQ(changes, 0);
  EXPECT_STREQ(value, "hi");
  // The press lands far from the field and takes the focus away, and that is what commits the
  // text.
  ImGui::GetIO().AddMousePosEvent(1000, 800);
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  frame(draw);
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  frame(draw);
  EXPECT_EQ(changes, 1);
  // The typed letters follow the old text, so the click placed the caret behind "hi" and did not
  // select it. The number field differs: there a click selects everything and typing replaces it.
  EXPECT_STREQ(value, "hiXYZ");
}

TEST_F(LauncherModsScreens, RemovalMovesTheSelectionUp) {
  for (int i = 0; i < 3; i++) fake.add_package(("p" + std::to_string(i)).c_str(), "P", "1");
  m->mod_package_index = 3;
  mod_remove_package(m.get(), "p1", "1");
  // The index steps back by one, from 3 to 2. The next removal starts at 0 and must stay there,
  // since -1 would point before the list.
  EXPECT_EQ(m->mod_package_index, 2);
  m->mod_package_index = 0;
  mod_remove_package(m.get(), "alpha", "1.2.0");
  EXPECT_EQ(m->mod_package_index, 0);
  // When the provider refuses the removal, the screen reports it with a fixed text of its own.
  fake.remove_ok = false;
  mod_remove_package(m.get(), "beta", "0.9");
  EXPECT_STREQ(m->mod_error, "Cannot remove package version.");
}

TEST_F(LauncherModsScreens, InstallButtonWithoutExtensionFallsBack) {
  // One text is null and the other empty, so both forms of a missing value are covered. The button
  // label, the file pattern and the filter label must all come from the built-in defaults.
  table.archive_extension = nullptr;
  table.archive_description = "";
  m->mods_page = true;
  auto draw = [this] { draw_mods_view(m.get(), ui.theme()); };
  ASSERT_TRUE(ui.click("Install .zivedi", draw));
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Install Mod Package");
  // The pattern is the extension with a star in front.
  EXPECT_EQ(g_picker.patterns, std::vector<std::string>{"*.zivedi"});
  EXPECT_EQ(g_picker.filter_label, "Lumora mod package (.zivedi)");
  // Finishing the picker runs the install at once, without another frame, so the provider's record
  // and the message can be checked directly.
  builtin_picker_finish("/tmp/x.zivedi");
  EXPECT_EQ(fake.last_install, "/tmp/x.zivedi");
  EXPECT_STREQ(m->mod_error, "Package installed. Changes apply when you press PLAY.");
  // The features screen's own Install button uses the same fallbacks.
  m->mods_page = false;
  ASSERT_TRUE(ui.click("Install .zivedi", draw));
  // Set after the picker has opened and before it is finished: the provider is only asked to
  // install once a file has been chosen. The message then is the provider's own.
  fake.install_ok = false;
  builtin_picker_finish("/tmp/y.zivedi");
  EXPECT_STREQ(m->mod_error, "not a package");
}

TEST_F(LauncherModsScreens, UngroupedFeaturesSortFirstUnderGeneral) {
  // The first frame lets ImGui settle the layout, and the positions compared below are taken from
  // the second.
  frame(features());
  frame(features());
  const uitest::DrawnItem* general = ui.item("General");
  const uitest::DrawnItem* audio = ui.item("AUDIO");
  const uitest::DrawnItem* display = ui.item("display");
  ASSERT_TRUE(general && audio && display);
  // A plain byte order would give "AUDIO", "General", "display", since 'A' is 65, 'G' is 71 and
  // 'd' is 100. "General" standing first therefore shows that features without a group are placed
  // ahead of the sorted groups.
  EXPECT_LT(general->rect.Min.y, audio->rect.Min.y);
  EXPECT_LT(audio->rect.Min.y, display->rect.Min.y) << "upper case sorts before lower case";
  const uitest::DrawnItem* hud = ui.item("Clean HUD\nAlpha Pack  1.2.0");
  ASSERT_TRUE(hud);
  // "Clean HUD" has no group, so its row has to lie between the "General" heading and the next
  // one.
  EXPECT_LT(general->rect.Min.y, hud->rect.Min.y);
  EXPECT_LT(hud->rect.Min.y, audio->rect.Min.y);
  EXPECT_TRUE(has_item("EXP"));
  EXPECT_TRUE(has_item("DEV"));
  // The selection (index 0, listed) shows its detail.
  EXPECT_TRUE(has_item("From Alpha Pack 1.2.0"));
  EXPECT_TRUE(has_item("Sound ROM is missing."));
  EXPECT_TRUE(has_item("Resource: sound_rom"));
  EXPECT_TRUE(has_item("Display"));
  EXPECT_TRUE(has_item("Configuration"));
}

// The detail pane shows only what the list shows: a search that hides the
// selected feature moves the selection to its first match, and a search
// without a match leaves the pane empty.
TEST_F(LauncherModsScreens, SearchMovesTheSelectionToItsFirstMatch) {
  // With no match at all the list shows its own notice and the detail pane its empty text, even
  // though index 2 still names an existing feature.
  std::strcpy(m->mod_search, "nothing matches");
  m->mod_feature_index = 2;
  frame(features());
  EXPECT_TRUE(has_item("No matching features."));
  EXPECT_TRUE(has_item("Install or select a feature to configure it."));
  EXPECT_FALSE(has_item("Debug Grid")) << "no detail of a hidden feature";
  std::strcpy(m->mod_search, "calm");
  frame(features());
  // The index counts positions in the provider's list, not in the filtered one: "Calm Music" is
  // the only row shown, yet the selection becomes 1. The match also ignores case.
  EXPECT_EQ(m->mod_feature_index, 1);
  EXPECT_TRUE(has_item("Calm Music"));
  EXPECT_FALSE(has_item("Debug Grid"));
  m->mod_search[0] = 0;
  m->mod_feature_index = 7;  // clamped to the last feature, which is listed
  frame(features());
  EXPECT_EQ(m->mod_feature_index, 2);
  // The selected feature now disappears from the list without any search, which must move the
  // selection in the same way. "Clean HUD" takes over because it stands under "General", the first
  // group.
  fake.features[2].record.concealable = 1;
  fake.features[2].record.enabled = 0;  // concealable and off: not listed
  frame(features());
  EXPECT_EQ(m->mod_feature_index, 0) << "first shown item in sorted order";
}

// Ticking a feature that still needs a file opens no dialog: the line names
// the file, and the file's own button under Files opens the picker.
TEST_F(LauncherModsScreens, TickingNamesTheMissingFileWithoutOpeningAPicker) {
  // The search leaves one row, so "##enabled" can only be the tick box of "Calm Music".
  std::strcpy(m->mod_search, "calm");
  frame(features());
  ASSERT_TRUE(ui.click("##enabled", features()));
  // The feature is switched on although its file is missing. The message only reminds the user and
  // does not undo the tick.
  EXPECT_EQ(fake.features[1].record.enabled, 1);
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(m->mod_error, "Music bank A not selected. Select it under Files before PLAY.");
  for (int i = 0; i < 20; i++) frame(features());  // a second click, not a double click
  ASSERT_TRUE(ui.click("Select file", features()));
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Music bank A");
  builtin_picker_finish("/data/a.bin");
  EXPECT_STREQ(m->mod_error, "Music bank A verified. Changes apply on PLAY.");
  // Bank B is still missing here, but the button serves only its own file. The chain that goes on
  // to the next file belongs to prompt_missing_mod_resources.
  EXPECT_FALSE(g_picker.open) << "one pick per press";
}

TEST_F(LauncherModsScreens, TwoRequiredResourcesPromptInTurn) {
  // Switching on "Calm Music" asks for bank A, then bank B.
  prompt_missing_mod_resources(m.get(), "alpha", "music", 0);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Music bank A");
  // Finishing the first pick stores the file and opens the picker for the next missing one within
  // the same call, so bank B can be checked without drawing a frame.
  builtin_picker_finish("/data/a.bin");
  EXPECT_STREQ(m->mod_error, "Music bank A verified. Changes apply on PLAY.");
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Music bank B");
  builtin_picker_finish("/data/b.bin");
  EXPECT_FALSE(g_picker.open) << "the optional folder is not asked for";
  // The second file went to the second resource, so the chain keeps track of which resource each
  // pick belongs to.
  EXPECT_STREQ(fake.features[1].resources[1].record.path, "/data/b.bin");

  // A resource that has a path counts as supplied. The paths are cleared so that the next prompt
  // starts again at bank A.
  for (fakemods::Resource& r : fake.features[1].resources) r.record.path[0] = 0;
  prompt_missing_mod_resources(m.get(), "alpha", "music", 0);
  // A null path stands for a cancelled picker. The chain stops there, names the file that was not
  // chosen and does not go on to bank B.
  builtin_picker_finish(nullptr);
  EXPECT_STREQ(m->mod_error, "Music bank A not selected. Select it under Files before PLAY.");
  EXPECT_FALSE(g_picker.open);
  // A refused file ends the chain with the provider's message.
  prompt_missing_mod_resources(m.get(), "alpha", "music", 0);
  builtin_picker_finish("/data/reject.bin");
  EXPECT_STREQ(m->mod_error, "that file is not the right one");
  EXPECT_FALSE(g_picker.open);
}

TEST_F(LauncherModsScreens, ResourcePatternsAndKinds) {
  // Empty pieces between or after commas are dropped, so a trailing comma adds no pattern. Spaces
  // are kept, as the next case shows with " *.a ", and a null list gives no patterns.
  EXPECT_EQ(mod_resource_patterns("*.z64,*.v64,*.n64,"), (std::vector<std::string>{"*.z64", "*.v64", "*.n64"}));
  EXPECT_EQ(mod_resource_patterns(",, *.a ,"), (std::vector<std::string>{" *.a "}));
  EXPECT_TRUE(mod_resource_patterns(nullptr).empty());
  RecompLauncherCModResource r{};
  for (const char* fmt : {"directory", "folder"}) {
    std::strcpy(r.format, fmt);
    EXPECT_TRUE(mod_resource_is_folder(&r)) << fmt;
  }
  // The format has to match exactly, including case, so "Folder" counts as a file, as does an
  // empty format.
  for (const char* fmt : {"Folder", "", "file"}) {
    std::strcpy(r.format, fmt);
    EXPECT_FALSE(mod_resource_is_folder(&r)) << fmt;
  }
  // The Sound ROM's picker gets the three patterns and the file description.
  pick_mod_feature_resource(m.get(), "alpha", "hud", &fake.features[0].resources[0].record, nullptr);
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.z64", "*.v64", "*.n64"}));
  EXPECT_EQ(g_picker.filter_label, "N64 ROM");
  builtin_picker_discard();
}

TEST_F(LauncherModsScreens, FeatureScreenWithoutFeatureSlotsShowsPackages) {
  // Without this slot the provider cannot offer feature options, so the features screen is not
  // available. Drawing it switches mods_page over by itself, and the "Features" tab goes away as
  // well.
  table.feature_set_option = nullptr;
  m->mods_page = false;
  auto draw = [this] { draw_mods_view(m.get(), ui.theme()); };
  frame(draw);
  EXPECT_TRUE(m->mods_page);
  EXPECT_FALSE(has_item("Features"));
  EXPECT_TRUE(has_item("Alpha Pack\n1.2.0  [enabled]"));
  EXPECT_TRUE(has_item("Enabled"));
  EXPECT_TRUE(has_item("License: MIT"));
}

TEST_F(LauncherModsScreens, AuthorLinksAndSourceLink) {
  // Three links are prepared, but the first drawing passes a count of 2. The third comes in only
  // for the second drawing, to show how it changes the split.
  RecompLauncherCModAuthorLink links[3] = {};
  std::strcpy(links[0].label, "Studio North");  // no URL: never used
  std::strcpy(links[1].label, "Kim Lee");
  std::strcpy(links[1].url, "https://example.org/kim");
  std::strcpy(links[2].label, "Studio");
  std::strcpy(links[2].url, "file:///etc");  // not a web address: shown as text
  auto draw = [&] { draw_linkified_mod_author("Studio North and Kim Lee", links, 2, ui.theme()); };
  frame(draw);
  std::vector<std::string> labels;
  // Skips the labels of the surrounding test windows, so that only the pieces of the author line
  // remain, in drawing order.
  for (const uitest::DrawnItem& d : uitest::g_drawn)
    if (d.label.rfind("Debug", 0) != 0 && d.label != "##test") labels.push_back(d.label);
  // "Studio North" has a link entry without a URL, so it is not cut out and stays in one run with
  // the following " and ".
  EXPECT_EQ(labels, (std::vector<std::string>{"by: ", "Studio North and ", "Kim Lee"}));
  const uitest::DrawnItem* plain = ui.item("Studio North and ");
  const uitest::DrawnItem* link = ui.item("Kim Lee");
  ASSERT_TRUE(plain && link);
  EXPECT_EQ(plain->rect.Max.x, link->rect.Min.x) << "on one line without spacing";
  // With the third link "Studio" becomes a piece of its own, although its address may not be
  // opened. Cutting the text up needs a URL of any kind; whether it can be opened is a separate
  // question.
  frame([&] { draw_linkified_mod_author("Studio North and Kim Lee", links, 3, ui.theme()); });
  EXPECT_TRUE(has_item("Studio"));
  EXPECT_TRUE(has_item(" North and "));
  // The first argument is empty, so the link is shown under the stand-by text "Project page".
  frame([&] { draw_mod_source_link("", "https://example.org/alpha", ui.theme()); });
  EXPECT_TRUE(has_item("Source: "));
  EXPECT_TRUE(has_item("Project page"));
}

TEST_F(LauncherModsScreens, OnlyWebLinksAreOpenable) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"https://example.org/x", true}, {"HTTP://a", true},   {"http://", false},
               {"file:///etc/passwd", false},   {"javascript:x", false}, {"", false}, {nullptr, false}};
  for (const Case& c : cases) EXPECT_EQ(mod_link_openable(c.url), c.ok) << (c.url ? c.url : "(null)");
  RecompLauncherCModPackage p{};
  std::strcpy(p.name, "Alpha");
  std::strcpy(p.description, "Sharper SPRITES");
  // The match ignores case and also looks into the description: "sprites" finds "SPRITES" there.
  // An empty search matches every package.
  EXPECT_TRUE(mod_text_matches("sprites", &p));
  EXPECT_TRUE(mod_text_matches("", &p));
  EXPECT_FALSE(mod_text_matches("beta", &p));
}

// ---- The lobby's mods ----

struct FakeRoom {
  std::vector<RecompLauncherCNetplayLobbyMod> rows;
  // A row without an entry here reports -1. The dialog shows -2 as a failed download.
  std::vector<int> progress;  // per row
  int missing = 0;
  int pushes = 0;
  bool host = false;
  // The slots are plain function pointers, so the lambdas capture nothing and find the room
  // through user. The room must therefore stay in place while the table is in use. Slots not set
  // here are null after the memset.
  RecompLauncherCNetplayCallbacks table() {
    RecompLauncherCNetplayCallbacks t;
    std::memset(&t, 0, sizeof t);
    t.user = this;
    t.cb_lobby_mods_count = [](void* u) { return (int)static_cast<FakeRoom*>(u)->rows.size(); };
    t.cb_lobby_mods_get = [](void* u, int i, RecompLauncherCNetplayLobbyMod* out) {
      FakeRoom* r = static_cast<FakeRoom*>(u);
      // An index outside the rows returns 0 and leaves out untouched.
      if (i < 0 || i >= (int)r->rows.size()) return 0;
      *out = r->rows[(size_t)i];
      return 1;
    };
    t.cb_is_host = [](void* u) { return static_cast<FakeRoom*>(u)->host ? 1 : 0; };
    t.cb_lobby_mods_missing = [](void* u) { return static_cast<FakeRoom*>(u)->missing; };
    t.cb_lobby_mods_progress_one = [](void* u, int i) {
      FakeRoom* r = static_cast<FakeRoom*>(u);
      return i < (int)r->progress.size() ? r->progress[(size_t)i] : -1;
    };
    t.cb_push_match_caps = [](void* u) {
      static_cast<FakeRoom*>(u)->pushes++;
      return 1;
    };
    return t;
  }
  // The hints go into detail, which the tests fill with feature ids separated by commas. The
  // returned reference is good only until the next add, which may move the rows.
  RecompLauncherCNetplayLobbyMod& add(const char* id, const char* name, const char* version, bool installed,
                                      const char* note, const char* hints) {
    rows.emplace_back();
    RecompLauncherCNetplayLobbyMod& r = rows.back();
    std::memset(&r, 0, sizeof r);
    lm::copy(r.id, id);
    lm::copy(r.name, name);
    lm::copy(r.version, version);
    r.installed = installed;
    lm::copy(r.note, note);
    lm::copy(r.detail, hints);
    return r;
  }
};

class LauncherLobbyMods : public LauncherModsScreens {
 protected:
  void SetUp() override {
    LauncherModsScreens::SetUp();
    // np holds the slots and a pointer to room, not a copy of its data, so later changes to
    // room.host, room.missing or a row take effect at the next draw.
    np = room.table();
    m->netplay = &np;
  }
  FakeRoom room;
  RecompLauncherCNetplayCallbacks np{};
};

TEST_F(LauncherLobbyMods, GuestPlanShowsVersionMismatchAndFailedDownloads) {
  room.add("alpha", "Alpha Pack", "2.0", true, "host runs 2.0; you have another version", "");
  room.add("gamma", "Gamma", "1.0", false, "", "");
  room.progress = {-1, -2};
  // The count in the warning line comes from this callback value. The dialog does not work it out
  // from the rows.
  room.missing = 2;
  m->np_show_lobby_mods = true;
  auto draw = [this] { draw_lobby_mods_dialog(m.get(), ui.theme()); };
  frame(draw);
  // The second frame gives ImGui time to lay out a dialog that has just opened.
  frame(draw);
  // The row's note follows its version after a dash, written here as its UTF-8 bytes. The second
  // row has an empty note, so its text comes from the progress value -2.
  EXPECT_TRUE(has_item("2.0  \xE2\x80\x94 host runs 2.0; you have another version"));
  EXPECT_TRUE(has_item("1.0  \xE2\x80\x94 download failed"));
  EXPECT_TRUE(has_item("2 mod(s) unavailable. The match cannot start until they are."));
  EXPECT_TRUE(has_item("Download All"));
  ASSERT_TRUE(ui.click("Close", draw));
  EXPECT_FALSE(m->np_show_lobby_mods);
}

TEST_F(LauncherLobbyMods, SharedResourceLabelGivesOneEntryAndLabelsJoin) {
  fakemods::Feature& other = fake.add_feature("alpha", "other", "Other", "", true);
  // A copy of the first feature's resource, so two features of the plan now ask for a file with
  // the same label.
  other.resources.push_back(fake.features[0].resources[0]);  // "Sound ROM" again
  room.add("alpha", "Alpha Pack", "1.2.0", true, "", "hud,,other");
  room.add("beta", "Beta Tools", "0.9", false, "", "grid");
  std::vector<LobbyMissingFile> files = lobby_local_missing_files(m.get(), &np);
  // "hud" comes first in the hints and supplies the entry. "other" repeats its label and adds
  // nothing, the empty hint between the commas is skipped, and the uninstalled beta package
  // contributes no entry.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].package_id, "alpha");
  EXPECT_EQ(files[0].feature_id, "hud");
  EXPECT_EQ(files[0].mod_name, "Alpha Pack");
  EXPECT_STREQ(files[0].resource.label, "Sound ROM");
  // Traced by piece: "alpha/hud" gives "Sound ROM", "alpha/other" repeats it and is dropped, the
  // empty piece and "nonsense" without a slash are skipped, "beta/grid" falls back to its feature
  // id, and "alpha/music" adds its two required banks.
  EXPECT_EQ(lobby_files_labels(m.get(), "alpha/hud;alpha/other;;beta/grid;nonsense;alpha/music"),
            "Sound ROM, grid, Music bank A, Music bank B");
  EXPECT_EQ(lobby_files_labels(m.get(), nullptr), "");
  // Without the slot for reading resources there is nothing to look up, so the list is empty and
  // no null pointer is called.
  table.feature_resource_get = nullptr;
  EXPECT_TRUE(lobby_local_missing_files(m.get(), &np).empty());
}

TEST_F(LauncherLobbyMods, FilesPromptStaysClosedAfterLaterUntilANewFile) {
  room.add("alpha", "Alpha Pack", "1.2.0", true, "", "hud");
  auto draw = [this] { draw_lobby_mod_files_prompt(m.get(), ui.theme()); };
  frame(draw);
  frame(draw);
  EXPECT_TRUE(lobby_files_prompt_open());
  EXPECT_TRUE(has_item("Sound ROM"));
  EXPECT_TRUE(has_item("(Alpha Pack)"));
  ASSERT_TRUE(ui.click("Later", draw));
  EXPECT_FALSE(lobby_files_prompt_open());
  // The plan still lacks the same file, so drawing further frames must not bring the prompt back.
  for (int i = 0; i < 3; i++) frame(draw);
  EXPECT_FALSE(lobby_files_prompt_open());
  EXPECT_FALSE(has_item("Sound ROM"));
  // A second feature of the plan needs two more files: the prompt comes back.
  std::strcpy(room.rows[0].detail, "hud,music");
  frame(draw);
  frame(draw);
  EXPECT_TRUE(lobby_files_prompt_open());
  EXPECT_TRUE(has_item("Music bank B"));
}

TEST_F(LauncherLobbyMods, HostListEnablesAndPushesTheCaps) {
  // The same dialog serves both roles: a host gets a list of features to switch, a guest gets the
  // plan with its downloads.
  room.host = true;
  m->np_show_lobby_mods = true;
  auto draw = [this] { draw_lobby_mods_dialog(m.get(), ui.theme()); };
  frame(draw);
  frame(draw);
  EXPECT_TRUE(has_item("Everyone in this lobby runs the mods you pick here."));
  EXPECT_TRUE(has_item("(Alpha Pack 1.2.0)"));
  ASSERT_TRUE(ui.click("##en", draw));  // the first row: Clean HUD, on → off
  EXPECT_EQ(fake.features[0].record.enabled, 0);
  // One click sends the match caps exactly once, so the room learns of the change without repeated
  // pushes from later frames.
  EXPECT_EQ(room.pushes, 1);
}

TEST_F(LauncherLobbyMods, NoProviderNoDialog) {
  m->mod_provider = nullptr;
  // The flag asks for the dialog, but without a provider there are no mods to list and nothing is
  // drawn.
  m->np_show_lobby_mods = true;
  frame([this] { draw_lobby_mods_dialog(m.get(), ui.theme()); });
  EXPECT_FALSE(has_item("Close"));
}

// The lobby room with the scripted netplay table: its footer's Mods button
// opens the dialog; without a provider neither appears.
TEST_F(LauncherLobbyMods, RoomFooterOpensTheDialogOnlyWithAProvider) {
  fakenp::Fake net;
  net.in_lobby = true;
  net.is_host = true;
  net.seat_local(0, true);
  m->netplay = &net.table;
  m->netplay_enabled = true;
  m->view = LAUNCHER_VIEW_LOBBY_ROOM;
  s_lobby_rom_dismissed = true;  // no game here: the room's ROM prompt was put off
  // Footer and room are drawn separately. The button in the footer only sets np_show_lobby_mods,
  // and the room view draws the dialog in a later frame.
  auto footer = [this] { draw_footer(m.get(), ui.theme()); };
  auto draw = [this] { draw_netplay_view(m.get(), ui.theme(), LAUNCHER_VIEW_LOBBY_ROOM); };
  ASSERT_TRUE(ui.click("Mods", footer));
  EXPECT_TRUE(m->np_show_lobby_mods);
  frame(draw);
  frame(draw);
  EXPECT_TRUE(has_item("Everyone in this lobby runs the mods you pick here."));
  EXPECT_TRUE(has_item("Clean HUD"));
  ASSERT_TRUE(ui.click("Close", draw));
  EXPECT_FALSE(m->np_show_lobby_mods);

  m->mod_provider = nullptr;
  // The flag is forced on to show that the room view checks for the provider itself and does not
  // rely on the footer having hidden its button.
  m->np_show_lobby_mods = true;
  frame(draw);
  frame(draw);
  EXPECT_FALSE(has_item("Everyone in this lobby runs the mods you pick here."));
  frame(footer);
  EXPECT_FALSE(has_item("Mods"));
  EXPECT_TRUE(has_item("Leave Lobby")) << "the room footer itself is drawn";
  // This flag lives outside the model, so a later test would otherwise start with the prompt
  // already put off.
  s_lobby_rom_dismissed = false;
}

// ---- The commit rules ----

class LauncherModCommit : public ::testing::Test {
 protected:
  void SetUp() override { table = fake.table(); }
  // Polls the job as the launcher frame does and returns when it is idle.
  void finish(LauncherModPreparation& prep) {
    // A queued job does not run until start is called. Tests that started it by hand skip this
    // step.
    if (prep.job.start_pending) prep.job.start();
    // Waits up to 5000 sleeps of at least 1 ms each, so about five seconds or more. The acquire
    // load keeps the later reads of the job's results from moving ahead of this check.
    for (int i = 0; i < 5000 && !prep.job.done.load(std::memory_order_acquire); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Checked before the join, which would block without limit on a job that hangs.
    ASSERT_TRUE(prep.job.done.load(std::memory_order_acquire));
    prep.job.thread.join();
    prep.job.busy = false;
  }
  FakeMods fake;
  RecompLauncherCModProvider table{};
};

TEST_F(LauncherModCommit, WithoutPreparationSlotsPlayCommitsAtOnce) {
  // Background work needs both the flag and the slots. Here the flag is set and the slots are
  // missing; further down it is the other way round. Neither case prepares anything ahead of PLAY.
  table.background_prepare = 1;
  table.prepare_begin = nullptr;
  table.selection_fingerprint = nullptr;
  LauncherModPreparation prep;
  EXPECT_EQ(prep.prepare_if_changed(&table, false, "/g.sfc"), MOD_PREP_NOTHING);
  table.background_prepare = 0;
  table.prepare_begin = fake.table().prepare_begin;
  table.selection_fingerprint = fake.table().selection_fingerprint;
  EXPECT_EQ(prep.prepare_if_changed(&table, false, "/g.sfc"), MOD_PREP_NOTHING);
  // With no background work the commit runs inside launch, so the answer is DONE instead of QUEUED
  // and the job stays idle.
  EXPECT_EQ(prep.launch(&table, false, "/g.sfc"), MOD_PREP_DONE);
  EXPECT_EQ(fake.commits, 1);
  EXPECT_FALSE(prep.job.busy);
  // Without a provider there is nothing to commit, and the game may start at once.
  EXPECT_EQ(prep.launch(nullptr, false, "/g.sfc"), MOD_PREP_DONE);
}

TEST_F(LauncherModCommit, ResumeAlwaysCommitsSynchronously) {
  table.background_prepare = 1;
  LauncherModPreparation prep;
  // The second argument marks a resume. It wins over the background flag: no preparation ahead of
  // time, and launch commits before it returns.
  EXPECT_EQ(prep.prepare_if_changed(&table, true, "/g.sfc"), MOD_PREP_NOTHING);
  EXPECT_EQ(prep.launch(&table, true, "/g.sfc"), MOD_PREP_DONE);
  EXPECT_EQ(fake.commits, 1);
  EXPECT_EQ(fake.prepare_calls, 0);
}

TEST_F(LauncherModCommit, BackgroundCommitQueuesAndPlayWhileBusyWaits) {
  table.background_prepare = 1;
  // Keeps the commit running long enough for the second launch below to arrive while the job is
  // busy.
  fake.commit_sleep_ms = 50;
  LauncherModPreparation prep;
  EXPECT_EQ(prep.launch(&table, false, "/g.sfc"), MOD_PREP_QUEUED);
  EXPECT_TRUE(prep.launch_after_commit);
  // launch only queues the job. The thread begins with start, which leaves the caller a chance to
  // draw the waiting window first.
  EXPECT_TRUE(prep.job.busy && prep.job.start_pending);
  prep.job.start();
  // A second PLAY during the commit joins the running job: it gets the same answer, and neither
  // another preparation nor another commit follows.
  EXPECT_EQ(prep.launch(&table, false, "/g.sfc"), MOD_PREP_QUEUED);
  EXPECT_EQ(fake.prepare_calls, 1);
  finish(prep);
  EXPECT_TRUE(prep.job.ok);
  EXPECT_EQ(fake.commits, 1);
}

TEST_F(LauncherModCommit, UnchangedFingerprintPreparesOnce) {
  table.background_prepare = 1;
  // With this answer the preparation is complete by itself and no commit job is queued.
  fake.prepare_answer = 1;
  LauncherModPreparation prep;
  EXPECT_EQ(prep.prepare_if_changed(&table, false, "/g.sfc"), MOD_PREP_DONE);
  EXPECT_EQ(prep.prepare_if_changed(&table, false, "/g.sfc"), MOD_PREP_NOTHING);
  EXPECT_EQ(fake.prepare_calls, 1);
  // Fingerprint and ROM path together decide whether anything changed. A new fingerprint prepares
  // again, and so does a new path with the same fingerprint, which makes three calls with the
  // first.
  fake.fingerprint = 2;
  EXPECT_EQ(prep.prepare_if_changed(&table, false, "/g.sfc"), MOD_PREP_DONE);
  EXPECT_EQ(prep.prepare_if_changed(&table, false, "/other.sfc"), MOD_PREP_DONE);
  EXPECT_EQ(fake.prepare_calls, 3);
  // Without a ROM there is nothing to prepare for, so the provider is not asked.
  EXPECT_EQ(prep.prepare_if_changed(&table, false, ""), MOD_PREP_NOTHING);
  fake.prepare_answer = 7;
  // The fingerprint has to change too; otherwise the call could be skipped as unchanged and the
  // refusal would not show.
  fake.fingerprint = 3;
  EXPECT_EQ(prep.prepare_if_changed(&table, false, "/g.sfc"), MOD_PREP_FAILED);
  EXPECT_STREQ(prep.prep_error_text, "preparation refused");
}

TEST_F(LauncherModCommit, ThrowingFingerprintIsNotRetriedForTheSameRom) {
  table.background_prepare = 1;
  fake.fingerprint_throws = true;
  LauncherModPreparation prep;
  EXPECT_EQ(prep.prepare_if_changed(&table, false, "/g.sfc"), MOD_PREP_FAILED);
  EXPECT_STREQ(prep.prep_error_text, "fingerprint unavailable");
  // The failure is remembered together with the ROM path. Without that, the idle launcher would
  // ask again and report the same error every frame.
  EXPECT_EQ(prep.prepare_if_changed(&table, false, "/g.sfc"), MOD_PREP_NOTHING);
  fake.fingerprint_throws = false;
  fake.prepare_answer = 1;
  EXPECT_EQ(prep.prepare_if_changed(&table, false, "/h.sfc"), MOD_PREP_DONE);
  fake.fingerprint_throws = true;
  // PLAY is an explicit request, so the fingerprint is asked for again and its failure reported,
  // even though this ROM was prepared just before.
  EXPECT_EQ(prep.launch(&table, false, "/h.sfc"), MOD_PREP_FAILED);
  EXPECT_TRUE(prep.failed);
}

TEST_F(LauncherModCommit, CommitFailureTexts) {
  // A failure without a text gets a fixed one. An exception that is not a std::exception carries
  // no readable text, so it has a fixed text of its own.
  struct Case {
    fakemods::CommitMode mode;
    const char* error;
    const char* text;
  } cases[] = {{fakemods::COMMIT_FAIL, "bad mod", "bad mod"},
               {fakemods::COMMIT_FAIL, "", "The mod operation failed."},
               {fakemods::COMMIT_THROW_STD, "disk on fire", "disk on fire"},
               {fakemods::COMMIT_THROW_STD, "", "The mod operation failed."},
               {fakemods::COMMIT_THROW_OTHER, "", "The mod operation raised an exception."}};
  // Both ways must give the same texts, but they arrive in different places: a commit in the
  // background leaves its text in the job, a direct one in prep_error_text.
  for (bool background : {false, true}) {
    for (const Case& c : cases) {
      fake.commit_mode = c.mode;
      fake.commit_error = c.error;
      table.background_prepare = background;
      table.prepare_begin = nullptr;  // straight to the job
      LauncherModPreparation prep;
      int r = prep.launch(&table, false, "/g.sfc");
      if (background) {
        ASSERT_EQ(r, MOD_PREP_QUEUED);
        finish(prep);
        EXPECT_FALSE(prep.job.ok);
        EXPECT_STREQ(prep.job.error_text, c.text) << "background";
      } else {
        EXPECT_EQ(r, MOD_PREP_FAILED);
        EXPECT_STREQ(prep.prep_error_text, c.text);
      }
    }
  }
}

// ---- Folder URLs ----

TEST(LauncherFolderUrl, PathsBecomeFileUrls) {
  // Backslashes become slashes, and a server name takes the host's place in the URL. The colon
  // stays only in a drive prefix followed by a separator, so "C:x" and "/a:b" have it encoded. Dot
  // segments are resolved before encoding, and bytes outside ASCII are encoded one by one.
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {
      {"C:\\Games\\My Mods", "file:///C:/Games/My%20Mods"},
      {"\\\\server\\share", "file://server/share"},
      {"//server/share/x", "file://server/share/x"},
      {"/home/u/x y", "file:///home/u/x%20y"},
      {"/home/\xC3\xA9t\xC3\xA9", "file:///home/%C3%A9t%C3%A9"},
      {"C:x", "file:///C%3Ax"},
      {"/a:b/c", "file:///a%3Ab/c"},
      {"/a/./b/../c", "file:///a/c"},
      {"/keep-._~/#?%", "file:///keep-._~/%23%3F%25"},
      {"", "file:///"},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;
}

TEST(LauncherFolderUrl, UrlsDecodeBackToThePath) {
  vtest::TempDir dir;
  // The name mixes a space, a two-byte letter, '%' and '#'. A '%' left as it is could be read as
  // the start of an escape, and '#' would cut the path off.
  std::string folder = dir.file("x y \xC3\xA9%#");
  // The folder has to exist, because launcher_directory_url checks it before building the URL.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string url, error;
  ASSERT_TRUE(launcher_directory_url(folder.c_str(), &url, &error)) << error;
  EXPECT_TRUE(error.empty());
  ASSERT_EQ(url.rfind("file:///", 0), 0u);
  std::string script = dir.file("unquote.py");
  std::string code = "import sys, urllib.parse\nprint(urllib.parse.unquote(sys.argv[1][len('file://'):]), end='')\n";
  vtest::write_file(script, code.data(), code.size());
  std::string out = dir.file("out.txt");
  ASSERT_EQ(vtest::run_command("/usr/bin/python3 " + vtest::shell_quote(script) + " " + vtest::shell_quote(url) +
                               " > " + vtest::shell_quote(out)),
            0);
  std::vector<uint8_t> back = vtest::read_file(out);
  EXPECT_EQ(std::string(back.begin(), back.end()), folder);
}

TEST(LauncherFolderUrl, FailuresSayWhy) {
  vtest::TempDir dir;
  std::string file = dir.file("plain.txt");
  vtest::write_file(file, "x", 1);
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {{nullptr, "No folder selected."}, {"", "No folder selected."},
               {file.c_str(), "The selected folder does not exist."}};
  for (const Case& c : cases) {
    // The output starts with old text to show that a failure clears it, so a caller cannot open
    // the previous folder by mistake.
    std::string url = "stale", error;
    EXPECT_FALSE(launcher_directory_url(c.path, &url, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(url.empty());
  }
  std::string url, error;
  // For a path that does not exist only the presence of a message is checked, not its wording.
  EXPECT_FALSE(launcher_directory_url(dir.file("missing").c_str(), &url, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
