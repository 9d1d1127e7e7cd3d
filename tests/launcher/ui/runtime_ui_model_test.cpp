// The in-game menu's model: sections and pages from item paths, the input
// codes, value stepping, confirmations, status, text editing, toast, backdrop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/launcher/ui/runtime_ui_fixture.h"

namespace {

using namespace rtui_test;
using Strings = std::vector<std::string>;

// Owns one menu for the length of a test and destroys it at scope end, also when an ASSERT returns
// early. The tests declare it after the FakeGame and the item array, so it goes first: destroying
// an open menu still calls the game. The conversion operator lets it be passed straight to the C
// functions.
struct MenuPtr {
  RecompRuntimeUi* ui;
  explicit MenuPtr(RecompRuntimeUi* u) : ui(u) {}
  ~MenuPtr() { recomp_runtime_ui_destroy(ui); }
  RecompRuntimeUi* operator->() const { return ui; }
  operator RecompRuntimeUi*() const { return ui; }
};

// Reads the page title through a buffer of the given capacity. The buffer is filled with 'x', so
// an empty result proves that the call wrote the terminator itself. It holds at least one byte, so
// data() stays usable for a capacity of 0, which is passed on unchanged.
std::string title(const RecompRuntimeUi* ui, size_t cap = 256) {
  std::vector<char> buf(cap ? cap : 1, 'x');
  recomp_runtime_ui_page_title(ui, buf.data(), cap);
  return cap ? std::string(buf.data()) : std::string();
}

// Entries keep the order of the item array, and a folder stands where its first item stood.
// "Advanced" comes from i1, between i0 and i4, and the later i2 adds no second entry.
TEST(RuntimeUiModel, FoldersAppearOnceInFirstAppearanceOrder) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {
      item("i0", "Display"),           item("i1", "Display/Advanced"), item("i2", "Display/Advanced"),
      item("i3", "Display/Advanced/Deep"), item("a0", "Audio"),        item("d2", "Display2"),
      item("i4", "Display"),
  };
  auto d = g.desc(items, std::size(items));
  MenuPtr ui(recomp_runtime_ui_create(&d));
  ASSERT_NE(ui.ui, nullptr);
  EXPECT_EQ(sections(ui), (Strings{"Display", "Audio", "Display2"}));
  // Entering a section by index puts the page at the top of that section, with no folder open.
  recomp_runtime_ui_enter_section(ui, 0);
  EXPECT_EQ(page(ui), (Strings{"i0", "[Advanced]", "i4"}));  // Display2 is not inside Display
  EXPECT_EQ(title(ui), "Display");
  ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 0);  // an item, not a folder
  ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 1), 1);
  EXPECT_EQ(page(ui), (Strings{"i1", "i2", "[Deep]"}));
  EXPECT_EQ(title(ui), "Display > Advanced");
  // The folder path leaves out the section name, which only the title shows.
  EXPECT_EQ(std::string(ui->folder_path), "Advanced");
  // Folder indexes count items and folders together: i1 is 0, i2 is 1 and "Deep" is 2.
  ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 2), 1);
  EXPECT_EQ(page(ui), (Strings{"i3"}));
  EXPECT_EQ(title(ui), "Display > Advanced > Deep");
  // Only whole characters fit while the write position plus 4 is below the capacity.
  EXPECT_EQ(title(ui, 8), "Disp");
  // The separator goes in as one unit. "Display" ends at position 7, and 7 + 4 = 11 is below 12,
  // so all of " > " is written. At position 10 the sum is 14 and the title stops there.
  EXPECT_EQ(title(ui, 12), "Display > ");
  // With a capacity of 1 not even the first character passes the test, since 0 + 4 is not below 1,
  // and only the terminator is written.
  EXPECT_EQ(title(ui, 1), "");
  // page_entry returns null both for a folder and for an entry past the end. The name tells them
  // apart: a folder fills it, a missing entry empties it. The old content "xyz" makes the emptying
  // visible.
  char name[4] = "xyz";
  EXPECT_EQ(recomp_runtime_ui_page_entry(ui, 7, name, sizeof name), nullptr);
  EXPECT_STREQ(name, "");  // emptied even when the entry does not exist
  // Two folders are open, so two calls succeed, and the third finds the page already at the top of
  // the section.
  EXPECT_EQ(recomp_runtime_ui_leave_folder(ui), 1);
  EXPECT_EQ(recomp_runtime_ui_leave_folder(ui), 1);
  EXPECT_EQ(recomp_runtime_ui_leave_folder(ui), 0);
  // A folder name is cut to the buffer.
  EXPECT_EQ(recomp_runtime_ui_page_entry(ui, 1, name, sizeof name), nullptr);
  // Four bytes hold three characters of "Advanced" and the terminator.
  EXPECT_STREQ(name, "Adv");
}

// A path with an empty part, from a leading, trailing or doubled slash, drops its item completely
// and creates neither a section nor a folder. A null or empty path is different: it is valid and
// means the section "Settings".
TEST(RuntimeUiModel, InvalidPathsAreOnNoPageAndNullPathIsSettings) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {
      item("lead", "/Display"), item("trail", "Display/"), item("double", "Display//Deep"),
      item("null", nullptr),    item("empty", ""),         item("ok", "Display"),
      item("bad_folder", "Display/x/"),
  };
  auto d = g.desc(items, std::size(items));
  MenuPtr ui(recomp_runtime_ui_create(&d));
  ASSERT_NE(ui.ui, nullptr);
  // "Settings" comes first because the item with the null path precedes the one with "Display";
  // the three invalid paths before it leave no trace.
  EXPECT_EQ(sections(ui), (Strings{"Settings", "Display"}));
  recomp_runtime_ui_enter_section(ui, 0);
  EXPECT_EQ(page(ui), (Strings{"null", "empty"}));
  recomp_runtime_ui_enter_section(ui, 1);
  // "Display/x/" does not even leave a folder "x" behind.
  EXPECT_EQ(page(ui), (Strings{"ok"}));
  // Counted by exact path only: items without a path are not in "Settings" here.
  EXPECT_EQ(recomp_runtime_ui_section_item_count(ui, 0), 0u);
  EXPECT_EQ(recomp_runtime_ui_section_item_count(ui, 1), 1u);
  // The menu hands back the address of the caller's own record, so the item array has to stay
  // alive and in place as long as such pointers are used.
  EXPECT_EQ(recomp_runtime_ui_section_item(ui, 1, 0), &items[5]);
  EXPECT_EQ(recomp_runtime_ui_section_item(ui, 1, 1), nullptr);
  EXPECT_EQ(recomp_runtime_ui_section_item_count(ui, 9), 0u);
}

// A null description, a null item array and a count of 0 each make create return null. Items that
// are present but all have invalid paths do not: the menu exists and has to cope with zero
// sections.
TEST(RuntimeUiModel, CreateRefusesMissingParts) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {item("a", "A")};
  EXPECT_EQ(recomp_runtime_ui_create(nullptr), nullptr);
  auto d = g.desc(nullptr, 1);
  EXPECT_EQ(recomp_runtime_ui_create(&d), nullptr);
  d = g.desc(items, 0);
  EXPECT_EQ(recomp_runtime_ui_create(&d), nullptr);
  // Every path invalid: a menu with no sections, whose pages are empty.
  RecompRuntimeUiItem bad[] = {item("a", "/A")};
  d = g.desc(bad, 1);
  MenuPtr ui(recomp_runtime_ui_create(&d));
  ASSERT_NE(ui.ui, nullptr);
  EXPECT_EQ(ui->section_count, 0u);
  // The values a new menu starts with, before any set_backdrop call.
  EXPECT_EQ(ui->backdrop, 150.0f / 255.0f);
  EXPECT_EQ(ui->opacity, 1.0f);
  EXPECT_EQ(press(ui, RECOMP_RUNTIME_UI_INPUT_MENU), 1);
  // With no sections there is no index to wrap to, yet the key is still taken because the menu is
  // open.
  EXPECT_EQ(press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN), 1);
  EXPECT_EQ(press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT), 1);
  EXPECT_EQ(ui->in_items, 0);  // no valid section to enter
  EXPECT_EQ(recomp_runtime_ui_page_entry_count(ui), 0u);
  EXPECT_EQ(title(ui), "");
}

// A null menu makes each of these calls do nothing and return 0 or null. Callers may therefore
// keep running when create has failed.
TEST(RuntimeUiModel, NullMenuIsIgnored) {
  recomp_runtime_ui_destroy(nullptr);
  recomp_runtime_ui_open(nullptr);
  recomp_runtime_ui_close(nullptr);
  recomp_runtime_ui_adjust_current(nullptr, 1, 1, 0);
  recomp_runtime_ui_set_status(nullptr, "x");
  recomp_runtime_ui_set_toast(nullptr, "x", "y");
  recomp_runtime_ui_set_backdrop(nullptr, 1, 1);
  EXPECT_EQ(recomp_runtime_ui_is_open(nullptr), 0);
  EXPECT_EQ(recomp_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
  EXPECT_EQ(recomp_runtime_ui_page_entry_count(nullptr), 0u);
  // The name buffer is emptied even without a menu, so a caller that prints it never shows old
  // text.
  char buf[8] = "abc";
  EXPECT_EQ(recomp_runtime_ui_page_entry(nullptr, 0, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(recomp_runtime_ui_enter_folder(nullptr, 0), 0);
  EXPECT_EQ(recomp_runtime_ui_leave_folder(nullptr), 0);
  EXPECT_EQ(recomp_runtime_ui_commit_text(nullptr, nullptr, "x"), 0);
  EXPECT_EQ(recomp_runtime_ui_confirm(nullptr, nullptr, "x"), 0);
  EXPECT_EQ(recomp_runtime_ui_toast_visible(nullptr), 0);
  EXPECT_EQ(recomp_runtime_ui_wants_text_input(nullptr), 0);
  EXPECT_EQ(recomp_runtime_ui_create_standard(nullptr), nullptr);
}

// The input codes, open and closed.
TEST(RuntimeUiModel, InputOpensClosesAndSwallows) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {item("a", "A"), item("b", "B")};
  auto d = g.desc(items, 2);
  MenuPtr ui(recomp_runtime_ui_create(&d));
  // Closed: only menu pressed without repeat opens; everything else goes to the game.
  EXPECT_EQ(recomp_runtime_ui_handle_input(ui, 0, 1, 1), 0);
  EXPECT_EQ(recomp_runtime_ui_handle_input(ui, 0, 0, 0), 0);
  for (int code = 1; code <= 7; code++) EXPECT_EQ(press(ui, code), 0) << code;
  EXPECT_EQ(ui->open, 0);
  // Keys that a closed menu passes on must not reach the callbacks either.
  EXPECT_TRUE(g.calls.empty());
  EXPECT_EQ(press(ui, 0), 1);
  EXPECT_EQ(ui->open, 1);
  EXPECT_EQ(g.calls, (Strings{"open 1"}));
  // Open: every code, releases and unknown codes included, is taken.
  for (int code = -1; code <= 9; code++) EXPECT_EQ(recomp_runtime_ui_handle_input(ui, code, 0, 0), 1) << code;
  // Taking unknown codes keeps the game from reacting to them behind the open menu.
  EXPECT_EQ(press(ui, 42), 1);
  EXPECT_EQ(recomp_runtime_ui_handle_input(ui, 0, 1, 1), 1);  // a repeat of menu does not close
  EXPECT_EQ(ui->open, 1);
  EXPECT_EQ(press(ui, RECOMP_RUNTIME_UI_INPUT_MENU), 1);
  EXPECT_EQ(ui->open, 0);
  EXPECT_EQ(g.calls, (Strings{"open 1", "open 0"}));
}

// Walks one menu through its focus levels: section list, section page, folder, and back out again.
// The two items in "A/F" make one entry, so the page of "A" has three entries: a0 at 0, the folder
// at 1 and a1 at 2.
TEST(RuntimeUiModel, NavigationWrapsAndBackWalksOut) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {
      item("a0", "A"), item("f0", "A/F"), item("f1", "A/F"), item("a1", "A"), item("b0", "B"), item("c0", "C"),
  };
  auto d = g.desc(items, std::size(items));
  MenuPtr ui(recomp_runtime_ui_create(&d));
  // Code 0 is the menu key, the one key that opens a closed menu.
  press(ui, 0);
  EXPECT_EQ(ui->section, 0u);
  press(ui, RECOMP_RUNTIME_UI_INPUT_UP);  // up on the first section selects the last
  EXPECT_EQ(ui->section, 2u);
  press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN);
  EXPECT_EQ(ui->section, 0u);
  press(ui, RECOMP_RUNTIME_UI_INPUT_LEFT);  // left and right act on entries only
  EXPECT_EQ(ui->in_items, 0);
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1);  // a repeat does not enter
  EXPECT_EQ(ui->in_items, 0);
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(ui->in_items, 1);
  EXPECT_EQ(page(ui), (Strings{"a0", "[F]", "a1"}));
  press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN);
  press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN);
  EXPECT_EQ(ui->cursor, 2u);
  press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN, 1);  // down on the last entry selects the first; repeats move too
  EXPECT_EQ(ui->cursor, 0u);
  press(ui, RECOMP_RUNTIME_UI_INPUT_UP);
  EXPECT_EQ(ui->cursor, 2u);
  // Moves the cursor from 2 to 1, onto the folder, for the checks on how a folder opens.
  press(ui, RECOMP_RUNTIME_UI_INPUT_UP);
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1);  // a folder opens only without repeat
  EXPECT_EQ(ui->depth, 0u);
  press(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT);  // nor on left/right
  EXPECT_EQ(ui->depth, 0u);
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(ui->depth, 1u);
  EXPECT_EQ(page(ui), (Strings{"f0", "f1"}));
  press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN);
  press(ui, RECOMP_RUNTIME_UI_INPUT_BACK, 1);  // back ignores repeats
  EXPECT_EQ(ui->depth, 1u);
  press(ui, RECOMP_RUNTIME_UI_INPUT_BACK);  // leaves the folder, restoring the parent's cursor
  EXPECT_EQ(ui->depth, 0u);
  EXPECT_EQ(ui->cursor, 1u);
  press(ui, RECOMP_RUNTIME_UI_INPUT_BACK);  // at the top: back to the section list
  EXPECT_EQ(ui->in_items, 0);
  // The cursor belongs to the entries, so it starts from 0 again once the focus is on the section
  // list.
  EXPECT_EQ(ui->cursor, 0u);
  EXPECT_EQ(ui->open, 1);
  // Selects section 1 before closing, so that the check after reopening can tell a kept section
  // from one reset to 0.
  press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN);
  press(ui, RECOMP_RUNTIME_UI_INPUT_BACK);  // on the section list: closes
  EXPECT_EQ(ui->open, 0);
  // Reopening keeps the section but puts the focus on the list.
  recomp_runtime_ui_open(ui);
  EXPECT_EQ(ui->section, 1u);
  EXPECT_EQ(ui->in_items, 0);
  recomp_runtime_ui_open(ui);  // already open: not told again
  // The second open call adds no entry, so the game sees each change of state once.
  EXPECT_EQ(g.calls, (Strings{"open 1", "open 0", "open 1"}));
  // An empty page leaves the cursor at 0.
  RecompRuntimeUiItem only_folder[] = {item("x", "A/F")};
  auto d2 = g.desc(only_folder, 1);
  MenuPtr ui2(recomp_runtime_ui_create(&d2));
  press(ui2, 0);
  press(ui2, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  press(ui2, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  // Writes the state directly, since no input leads to a page without entries. The path "F"
  // becomes "Z", which matches no item.
  ui2->folder_path[0] = 'Z';  // a page no item is on
  // A cursor out of range as well: moving up with zero entries must give 0, not the entry before
  // the first.
  ui2->cursor = 5;
  press(ui2, RECOMP_RUNTIME_UI_INPUT_UP);
  EXPECT_EQ(ui2->cursor, 0u);
}

// Two limits hold for an open folder: at most 8 levels and at most 191 characters of path, without
// the section name. An item beyond them still shows its parent folders, but the folder that would
// pass a limit cannot be entered.
TEST(RuntimeUiModel, FolderDepthAndPathLengthLimits) {
  FakeGame g;
  std::string deep = "S";
  for (int i = 1; i <= 9; i++) deep += "/f" + std::to_string(i);
  std::string a(100, 'a'), b(100, 'b'), c(90, 'c');
  std::string long_path = "S/" + a + "/" + b;  // 100 + 1 + 100 > 191
  std::string fits = "S/" + a + "/" + c;       // 100 + 1 + 90 = 191
  RecompRuntimeUiItem items[] = {item("deep", deep.c_str()), item("long", long_path.c_str()),
                                 item("fits", fits.c_str())};
  auto d = g.desc(items, 3);
  MenuPtr ui(recomp_runtime_ui_create(&d));
  recomp_runtime_ui_enter_section(ui, 0);
  // Entry 0 is the way down at each level: f1 is listed before the long folder at the top, and
  // deeper pages hold a single folder.
  for (int level = 1; level <= 8; level++) ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 1) << level;
  EXPECT_EQ(ui->depth, 8u);
  EXPECT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 0);  // a ninth level
  // An activate value of 1 stands for the accept key, so this takes the same path as a player
  // pressing it.
  recomp_runtime_ui_adjust_current(ui, 1, 1, 0);  // accept on the folder fails the same way
  EXPECT_EQ(ui->depth, 8u);
  EXPECT_EQ(std::string(ui->folder_path), "f1/f2/f3/f4/f5/f6/f7/f8");

  // Entering the section again drops all eight levels at once.
  recomp_runtime_ui_enter_section(ui, 0);
  // Both long items start with the same folder, so it is listed once, after f1.
  EXPECT_EQ(page(ui), (Strings{"[f1]", "[" + a + "]"}));
  ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 1), 1);
  EXPECT_EQ(page(ui), (Strings{"[" + b + "]", "[" + c + "]"}));
  // 100 + 1 + 100 = 201 characters. The refusal must leave the open path as it was, not cut it to
  // a prefix that matches no folder.
  EXPECT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 0);  // 201 characters
  EXPECT_EQ(std::string(ui->folder_path), a);
  ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 1), 1);  // exactly 191
  EXPECT_EQ(std::strlen(ui->folder_path), 191u);
  EXPECT_EQ(page(ui), (Strings{"fits"}));
}

// Value stepping through adjust_current for each kind.
struct StepCase {
  const char* name;
  // The key and path given here do not matter, as the test replaces both.
  RecompRuntimeUiItem item;
  int32_t start;
  // -1 steps left or down in value, 1 steps right or up.
  int direction;
  // activate is 1 for the accept key and 0 for an arrow; repeat is 1 while a key is held down.
  int activate, repeat;
  bool sets;      // set_value is called
  int32_t after;  // the stored value
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of StepCase. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

// The cases keep pointers to these arrays, so they need static lifetime; a local array would be
// gone when the tests run.
const int32_t kValues[] = {10, 20, 30};
const char* const kLabels[] = {"ten", "twenty", "thirty"};

// Turns a choice item into one that stores values from a list. The step then moves through list
// positions, and what is stored is the entry found there: from 20 at position 1, right stores 30,
// not 2. The item is taken by value, so the caller's copy is unchanged.
RecompRuntimeUiItem with_values(RecompRuntimeUiItem it, const int32_t* values, uint64_t count) {
  it.choice_values = values;
  it.choice_count = count;
  it.choices = kLabels;
  return it;
}

// One item, one step. A step that would store the value already there stores nothing, which is why
// a range at its limit and a choice with one option expect no set. An empty choice range, 3 to 1,
// is left alone too.
class RuntimeUiStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(RuntimeUiStep, Steps) {
  const StepCase& c = GetParam();
  FakeGame g;
  RecompRuntimeUiItem items[] = {c.item};
  items[0].key = "v";
  items[0].path = "S";
  auto d = g.desc(items, 1);
  MenuPtr ui(recomp_runtime_ui_create(&d));
  recomp_runtime_ui_open(ui);
  recomp_runtime_ui_enter_section(ui, 0);
  // The start value is set after the section is entered and before the step, because the step
  // reads the current value through the game.
  g.values["v"] = c.start;
  recomp_runtime_ui_adjust_current(ui, c.direction, c.activate, c.repeat);
  EXPECT_EQ(g.sets, c.sets ? 1 : 0);
  EXPECT_EQ(g.values["v"], c.after);
  // The game hears of a change only together with a successful store.
  EXPECT_EQ(g.changes, c.sets ? 1 : 0);
  if (c.sets) {
    EXPECT_STREQ(ui->status, "Saved");
    EXPECT_EQ(ui->status_ticks, 90);
  } else {
    EXPECT_EQ(ui->status_ticks, 0);
  }
}

// Ranges clamp: 90 + 30 = 120 becomes 100. A step of 0 or less counts as 1, so -3 moving left
// takes 4 to 3, not 7. INT32_MAX - 1 plus 1000 does not fit 32 bits and must still end at
// INT32_MAX. Choices wrap: with three options, -10 + 1 = -9 is a multiple of 3 and lands on 0. A
// toggle treats any nonzero value as on, so 7 goes to 0. An unknown kind steps like a choice.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RuntimeUiStep,
    ::testing::Values(
        StepCase{"toggle_on", item("", "", RECOMP_RUNTIME_UI_TOGGLE), 0, -1, 0, 0, true, 1},
        StepCase{"toggle_off_by_accept", item("", "", RECOMP_RUNTIME_UI_TOGGLE), 7, 1, 1, 0, true, 0},
        StepCase{"toggle_repeat", item("", "", RECOMP_RUNTIME_UI_TOGGLE), 0, 1, 0, 1, false, 0},
        StepCase{"range_up", item("", "", RECOMP_RUNTIME_UI_RANGE, 0, 100, 5), 50, 1, 0, 0, true, 55},
        StepCase{"range_down_repeat", item("", "", RECOMP_RUNTIME_UI_RANGE, 0, 100, 5), 50, -1, 0, 1, true, 45},
        StepCase{"range_at_max", item("", "", RECOMP_RUNTIME_UI_RANGE, 0, 100, 5), 100, 1, 0, 0, false, 100},
        StepCase{"range_at_min", item("", "", RECOMP_RUNTIME_UI_RANGE, 0, 100, 5), 0, -1, 0, 0, false, 0},
        StepCase{"range_clamps", item("", "", RECOMP_RUNTIME_UI_RANGE, 0, 100, 30), 90, 1, 0, 0, true, 100},
        StepCase{"range_step_0", item("", "", RECOMP_RUNTIME_UI_RANGE, 0, 10, 0), 4, 1, 0, 0, true, 5},
        StepCase{"range_step_neg", item("", "", RECOMP_RUNTIME_UI_RANGE, 0, 10, -3), 4, -1, 0, 0, true, 3},
        StepCase{"range_outside_pulled_in", item("", "", RECOMP_RUNTIME_UI_RANGE, 0, 10, 1), 50, 1, 0, 0, true, 10},
        StepCase{"range_extremes", item("", "", RECOMP_RUNTIME_UI_RANGE, INT32_MIN, INT32_MAX, 1000), INT32_MAX - 1,
                 1, 0, 0, true, INT32_MAX},
        StepCase{"choice_wraps_up", item("", "", RECOMP_RUNTIME_UI_CHOICE, 0, 2), 2, 1, 0, 0, true, 0},
        StepCase{"choice_wraps_down", item("", "", RECOMP_RUNTIME_UI_CHOICE, 0, 2), 0, -1, 0, 0, true, 2},
        StepCase{"choice_min_offset", item("", "", RECOMP_RUNTIME_UI_CHOICE, 5, 7), 7, 1, 0, 0, true, 5},
        StepCase{"choice_far_outside", item("", "", RECOMP_RUNTIME_UI_CHOICE, 0, 2), -10, 1, 0, 0, true, 0},
        StepCase{"choice_one", item("", "", RECOMP_RUNTIME_UI_CHOICE, 0, 0), 0, 1, 0, 0, false, 0},
        StepCase{"choice_empty", item("", "", RECOMP_RUNTIME_UI_CHOICE, 3, 1), 0, 1, 0, 0, false, 0},
        StepCase{"values_right", with_values(item("", "", RECOMP_RUNTIME_UI_CHOICE), kValues, 3), 20, 1, 0, 0, true,
                 30},
        StepCase{"values_wrap", with_values(item("", "", RECOMP_RUNTIME_UI_CHOICE), kValues, 3), 30, 1, 0, 0, true,
                 10},
        // A value that is in no choice counts as index 0.
        StepCase{"values_unknown_right", with_values(item("", "", RECOMP_RUNTIME_UI_CHOICE), kValues, 3), 99, 1, 0,
                 0, true, 20},
        StepCase{"values_unknown_left", with_values(item("", "", RECOMP_RUNTIME_UI_CHOICE), kValues, 3), 99, -1, 0,
                 0, true, 30},
        StepCase{"unknown_kind_as_choice", item("", "", 9, 0, 3), 3, 1, 0, 0, true, 0},
        StepCase{"action_by_arrow", item("", "", RECOMP_RUNTIME_UI_ACTION), 0, 1, 0, 0, false, 0}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Each way a step can end early is tried in turn: disabled item, failing read, refused store,
// cursor past the page, missing callback. The counters in the fake game are never reset, so later
// checks compare with the total so far.
TEST(RuntimeUiModel, InertItemsAndFailingCallbacks) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {item("t", "S"), item("r", "S", RECOMP_RUNTIME_UI_RANGE, 0, 9)};
  auto d = g.desc(items, 2);
  MenuPtr ui(recomp_runtime_ui_create(&d));
  recomp_runtime_ui_enter_section(ui, 0);
  g.disabled.insert("t");
  recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
  EXPECT_EQ(g.sets, 0);
  EXPECT_EQ(recomp_runtime_ui_item_enabled(ui, &items[0]), 0);
  EXPECT_EQ(recomp_runtime_ui_item_enabled(ui, &items[1]), 1);
  ui->cursor = 1;
  g.get_fails = true;  // a failing read ends the step
  recomp_runtime_ui_adjust_current(ui, 1, 0, 0);
  EXPECT_EQ(g.sets, 0);
  int32_t v = 5;
  EXPECT_EQ(recomp_runtime_ui_current_value(ui, &items[1], &v), 0);
  g.get_fails = false;
  // A null output pointer is refused, even though the read itself would now work.
  EXPECT_EQ(recomp_runtime_ui_current_value(ui, &items[1], nullptr), 0);
  g.set_fails = true;  // a refused store shows nothing and tells nothing
  recomp_runtime_ui_adjust_current(ui, 1, 0, 0);
  // The fake counts the attempt, so 1 set with 0 changes means the store was tried and refused.
  EXPECT_EQ(g.sets, 1);
  EXPECT_EQ(g.changes, 0);
  EXPECT_EQ(ui->status_ticks, 0);
  ui->cursor = 2;  // past the entries: nothing
  recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
  EXPECT_EQ(g.sets, 1);
  // Without get_value or set_value, values are inert.
  d.get_value = nullptr;
  MenuPtr inert(recomp_runtime_ui_create(&d));
  recomp_runtime_ui_enter_section(inert, 0);
  // Clears the earlier obstacles, so that only the missing callback can stop this step.
  g.disabled.clear();
  g.set_fails = false;
  recomp_runtime_ui_adjust_current(inert, 1, 1, 0);
  EXPECT_EQ(g.sets, 1);
  EXPECT_EQ(recomp_runtime_ui_current_value(inert, &items[0], &v), 0);
  // No item_enabled callback: everything is enabled.
  d.item_enabled = nullptr;
  MenuPtr all(recomp_runtime_ui_create(&d));
  g.disabled.insert("t");
  EXPECT_EQ(recomp_runtime_ui_item_enabled(all, &items[0]), 1);
}

// An action with a prompt needs two presses: the first shows the prompt and remembers the item,
// the second runs the action if the prompt is still counting down and nothing else took its place.
TEST(RuntimeUiModel, ConfirmedActionRunsOnSecondPressWithinThePrompt) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {item("quit", "S", RECOMP_RUNTIME_UI_ACTION),
                                 item("plain", "S", RECOMP_RUNTIME_UI_ACTION),
                                 item("vol", "S", RECOMP_RUNTIME_UI_RANGE, 0, 10)};
  auto d = g.desc(items, 3);
  MenuPtr ui(recomp_runtime_ui_create(&d));
  // The prompt table is normally filled by the standard item set; the menu frees it.
  ui->owned_confirm_texts = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
  // The table is indexed like the item array. calloc leaves the other entries null, which means no
  // prompt, and the menu frees the table, so it must come from the C allocator.
  ui->owned_confirm_texts[0] = "Press again to quit";
  press(ui, 0);
  // The first accept only moves the focus into the section; the second one reaches the action.
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(g.activations, 0);
  EXPECT_STREQ(ui->status, "Press again to quit");
  EXPECT_EQ(ui->status_ticks, 180);
  EXPECT_EQ(ui->pending_confirm, &items[0]);
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1);  // a held button does not confirm
  EXPECT_EQ(g.activations, 0);
  ui->status_ticks = 5;  // the renderers count the prompt down; still shown
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(g.activations, 1);
  EXPECT_STREQ(ui->status, "Done");
  EXPECT_EQ(ui->status_ticks, 90);
  EXPECT_EQ(ui->pending_confirm, nullptr);
  // After the prompt expired the next press shows it again.
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  ui->status_ticks = 0;
  // The item may still be remembered here, but with no ticks left the press counts as a first one.
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(g.activations, 1);
  EXPECT_STREQ(ui->status, "Press again to quit");
  // A stored change in between cancels the pending confirmation.
  ui->cursor = 2;
  press(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT);
  // The store shows its own status, so a running tick count alone would not prove that the prompt
  // is still up. The remembered item has to be dropped as well.
  EXPECT_EQ(ui->pending_confirm, nullptr);
  ui->cursor = 0;
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(g.activations, 1);
  // An action without a prompt runs at once; a failing one shows nothing.
  ui->cursor = 1;
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(g.activations, 2);
  EXPECT_STREQ(ui->status, "Done");
  g.activate_fails = true;
  // Removes the ticks left from "Done", so the check below can tell that the failing action set no
  // status.
  ui->status_ticks = 0;
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  // Failed runs are counted too: the callback was called and reported failure.
  EXPECT_EQ(g.activations, 3);
  EXPECT_EQ(ui->status_ticks, 0);
  // Closing drops the pending confirmation with its prompt.
  ui->cursor = 0;
  g.activate_fails = false;
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  recomp_runtime_ui_close(ui);
  EXPECT_EQ(ui->pending_confirm, nullptr);
  EXPECT_EQ(ui->status_ticks, 0);
  EXPECT_STREQ(ui->status, "");
  // Without an activate callback actions are inert.
  d.activate = nullptr;
  MenuPtr inert(recomp_runtime_ui_create(&d));
  recomp_runtime_ui_enter_section(inert, 0);
  recomp_runtime_ui_adjust_current(inert, 1, 1, 0);
  EXPECT_EQ(g.activations, 3);
  EXPECT_EQ(inert->status_ticks, 0);
}

// A confirmation belongs to the key, not to the address of the record, so two records with one key
// confirm each other. A null prompt text falls back to a default one.
TEST(RuntimeUiModel, ConfirmComparesKeys) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {item("k", "S"), item("k", "S"), item(nullptr, "S"), item("", "S")};
  auto d = g.desc(items, 4);
  MenuPtr ui(recomp_runtime_ui_create(&d));
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[0], nullptr), 0);
  EXPECT_STREQ(ui->status, "Press again to confirm");
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[1], nullptr), 1);  // same key, other record
  EXPECT_EQ(ui->pending_confirm, nullptr);
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[2], "Sure?"), 0);
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[3], "Sure?"), 1);  // null key is the empty key
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[0], "Sure?"), 0);
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[2], "Sure?"), 0);  // another key: prompts anew
  // The new prompt replaces the old one; only one item can be pending at a time.
  EXPECT_EQ(ui->pending_confirm, &items[2]);
  // An empty prompt shows nothing, so the next press cannot confirm.
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[0], ""), 0);
  EXPECT_EQ(ui->status_ticks, 0);
  // The second press fails like the first, because confirming needs a prompt with ticks left and
  // an empty text sets none.
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[0], ""), 0);
  // A set status cancels.
  recomp_runtime_ui_confirm(ui, &items[0], nullptr);
  recomp_runtime_ui_set_status(ui, "Hello");
  EXPECT_EQ(ui->pending_confirm, nullptr);
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[0], nullptr), 0);
}

// Only an accept press without repeat starts an edit, which loads the current text into the menu's
// buffer. Committing stores the text but leaves the edit running; closing the menu ends it.
TEST(RuntimeUiModel, TextEditing) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {item("name", "S", RECOMP_RUNTIME_UI_TEXT)};
  g.texts["name"] = "Player";
  auto d = g.desc(items, 1);
  MenuPtr ui(recomp_runtime_ui_create(&d));
  press(ui, 0);
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  press(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT);  // arrows do not start editing
  EXPECT_EQ(ui->text_editing, 0);
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1);
  EXPECT_EQ(ui->text_editing, 0);
  press(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(ui->text_editing, 1);
  EXPECT_EQ(recomp_runtime_ui_wants_text_input(ui), 1);
  EXPECT_STREQ(ui->text_buffer, "Player");
  EXPECT_EQ(recomp_runtime_ui_commit_text(ui, &items[0], "Newname"), 1);
  EXPECT_EQ(g.texts["name"], "Newname");
  EXPECT_STREQ(ui->status, "Saved");
  EXPECT_EQ(ui->status_ticks, 90);
  EXPECT_EQ(g.changes, 1);
  EXPECT_EQ(ui->text_editing, 1);  // the renderer ends the edit
  press(ui, RECOMP_RUNTIME_UI_INPUT_MENU);  // closing ends it
  EXPECT_EQ(ui->text_editing, 0);
  EXPECT_EQ(recomp_runtime_ui_wants_text_input(ui), 0);

  // A text that fills the buffer is terminated; a failing get_text leaves it empty.
  g.texts["name"] = std::string(200, 'x');
  recomp_runtime_ui_enter_section(ui, 0);
  recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
  // 200 characters are cut to 127 plus the terminator.
  EXPECT_EQ(std::strlen(ui->text_buffer), 127u);
  // adjust_current works on a closed menu and starts the edit, but text input is wanted only while
  // the menu is open.
  EXPECT_EQ(recomp_runtime_ui_wants_text_input(ui), 0);  // closed
  g.get_text_fails = true;
  // Starting again while an edit is running reloads the buffer, so the long text from before must
  // not survive the failed read.
  recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
  EXPECT_STREQ(ui->text_buffer, "");
  char buf[4] = "abc";
  recomp_runtime_ui_current_text(ui, &items[0], buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  g.get_text_fails = false;
  recomp_runtime_ui_current_text(ui, &items[0], buf, sizeof buf);
  EXPECT_STREQ(buf, "xxx");
  // Without get_text editing starts empty; without set_text commits fail.
  d.get_text = nullptr;
  d.set_text = nullptr;
  MenuPtr bare(recomp_runtime_ui_create(&d));
  recomp_runtime_ui_enter_section(bare, 0);
  // Puts old text in the buffer, to prove that the start of an edit clears it when there is
  // nothing to read from.
  std::strcpy(bare->text_buffer, "stale");
  recomp_runtime_ui_adjust_current(bare, 1, 1, 0);
  EXPECT_STREQ(bare->text_buffer, "");
  EXPECT_EQ(bare->text_editing, 1);
  EXPECT_EQ(recomp_runtime_ui_commit_text(bare, &items[0], "x"), 0);
  // A failed commit shows no "Saved".
  EXPECT_EQ(bare->status_ticks, 0);
}

// Texts longer than their buffers are cut and terminated: 47 characters of status, 95 of toast
// title and 319 of toast body.
TEST(RuntimeUiModel, StatusToastAndBackdrop) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {item("a", "S")};
  auto d = g.desc(items, 1);
  MenuPtr ui(recomp_runtime_ui_create(&d));
  // The string is a temporary that dies at the end of this statement, so the next check holds only
  // because the menu keeps its own copy.
  recomp_runtime_ui_set_status(ui, std::string(60, 's').c_str());
  EXPECT_EQ(std::strlen(ui->status), 47u);
  EXPECT_EQ(ui->status_ticks, 180);
  // Set by hand so that the reset can be seen: a leftover fraction would carry over into the
  // countdown of the next status.
  ui->status_frac = 0.5f;
  recomp_runtime_ui_set_status(ui, nullptr);
  EXPECT_STREQ(ui->status, "");
  EXPECT_EQ(ui->status_ticks, 0);
  EXPECT_EQ(ui->status_frac, 0.0f);

  EXPECT_EQ(recomp_runtime_ui_toast_visible(ui), 0);
  recomp_runtime_ui_set_toast(ui, std::string(120, 't').c_str(), nullptr);
  EXPECT_EQ(std::strlen(ui->toast_title), 95u);
  EXPECT_EQ(recomp_runtime_ui_toast_visible(ui), 1);
  // One of the two texts is enough to show the toast; it disappears when both are empty.
  recomp_runtime_ui_set_toast(ui, nullptr, std::string(400, 'b').c_str());
  EXPECT_EQ(std::strlen(ui->toast_title), 0u);
  EXPECT_EQ(std::strlen(ui->toast_body), 319u);
  EXPECT_EQ(recomp_runtime_ui_toast_visible(ui), 1);
  recomp_runtime_ui_set_toast(ui, "", "");
  EXPECT_EQ(recomp_runtime_ui_toast_visible(ui), 0);

  // Inputs and expected results. Both values are clamped to 0..1 on their own. NAN is a case
  // apart, since every ordered comparison with it is false, and it has to end as 0.
  struct {
    float in_b, in_o, b, o;
  } cases[] = {{0.25f, 0.75f, 0.25f, 0.75f}, {-1, -0.5f, 0, 0}, {2, 7, 1, 1}, {NAN, NAN, 0, 0}};
  for (auto& c : cases) {
    recomp_runtime_ui_set_backdrop(ui, c.in_b, c.in_o);
    EXPECT_EQ(ui->backdrop, c.b);
    EXPECT_EQ(ui->opacity, c.o);
  }
}

TEST(RuntimeUiModel, DestroyWhileOpenTellsTheGame) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {item("a", "S")};
  auto d = g.desc(items, 1);
  // Held as a plain pointer, because the test needs the destroy call in the middle and checks what
  // it told the game.
  RecompRuntimeUi* ui = recomp_runtime_ui_create(&d);
  recomp_runtime_ui_open(ui);
  recomp_runtime_ui_destroy(ui);
  EXPECT_EQ(g.calls, (Strings{"open 1", "open 0"}));
  ui = recomp_runtime_ui_create(&d);
  recomp_runtime_ui_destroy(ui);  // closed: nothing told
  EXPECT_EQ(g.calls.size(), 2u);
  // The menu works with no callbacks at all.
  RecompRuntimeUiDesc bare{};
  // The empty braces leave all callbacks null, and only the items and their count are filled in.
  bare.items = items;
  bare.item_count = 1;
  ui = recomp_runtime_ui_create(&bare);
  // Each press must be taken, and a closed menu returns 0 for codes 1 to 7. So the menu stays open
  // up to the last press, which closes it.
  for (int code : {0, 6, 5, 4, 6, 1, 1}) EXPECT_EQ(press(ui, code), 1);
  EXPECT_EQ(ui->open, 0);
  recomp_runtime_ui_destroy(ui);
}

}  // namespace
