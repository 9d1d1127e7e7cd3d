// The standard in-game menu items built from a capability mask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/launcher/ui/runtime_ui_c11.h"
#include "tests/launcher/ui/runtime_ui_fixture.h"

namespace {

using namespace rtui_test;
using Strings = std::vector<std::string>;

// Holds a fake game, the description handed to the menu builder and the menu built from it. A test
// may change sd until it calls make, which stores the mask in it and creates the menu. make
// overwrites ui without destroying what was there, so call it again on the same object only after
// it returned null. The destructor body runs before the members go, so the game still exists while
// the menu is destroyed.
struct Standard {
  FakeGame game;
  RecompRuntimeUiStandardDesc sd{};
  RecompRuntimeUi* ui = nullptr;
  Standard() { sd.desc = game.desc(nullptr, 0); }
  RecompRuntimeUi* make(uint64_t caps) {
    sd.capabilities = caps;
    ui = recomp_runtime_ui_create_standard(&sd);
    return ui;
  }
  ~Standard() { recomp_runtime_ui_destroy(ui); }
  // Searches the menu's flat item array, whatever section is entered. The pointer goes into that
  // array, so it is good only while the menu lives. A key the mask did not build gives null, and
  // callers use the result directly, so ask for keys that are in the mask.
  const RecompRuntimeUiItem* find(const char* key) const {
    for (uint64_t i = 0; i < ui->desc.item_count; i++)
      if (FakeGame::key(&ui->desc.items[i]) == key) return &ui->desc.items[i];
    return nullptr;
  }
  // Selects the item with this key on its section's page.
  void select(const char* key) {
    // Enters the sections in turn and looks for the key among the rows of each page, so the
    // section that holds it stays entered. An item within a group is not found: input.gyro with
    // the path Input/Gyro shows on its page as the row [Gyro]. A missing key fails the test
    // without ending it.
    for (uint64_t s = 0; s < ui->section_count; s++) {
      recomp_runtime_ui_enter_section(ui, s);
      Strings p = page(ui);
      for (size_t i = 0; i < p.size(); i++)
        if (p[i] == key) {
          ui->cursor = i;
          return;
        }
    }
    ADD_FAILURE() << "no item " << key;
  }
};

// One expected item. kind is a plain number, so renumbering the kinds fails the test although the
// names still compile. For the fixed choice tables max is the last index: three fullscreen modes
// give 0 to 2, four FMV filters 0 to 3. Actions have no range and hold zeros.
struct Row {
  const char* key;
  const char* section;
  const char* label;
  uint32_t kind;
  int32_t min, max, step;
  const char* help;
};

// Every bit set: the items in array order, which is also the row order.
const Row kAll[] = {
    {"display.fullscreen", "Display", "Fullscreen", 2, 0, 2, 1, "Choose windowed or fullscreen output."},
    {"display.window_scale", "Display", "Window scale", 1, 1, 8, 1, "Resize the window in native-size steps."},
    {"display.view_mode", "Display", "View mode", 2, 0, 2, 1, "Native, fixed widescreen, or live window aspect."},
    {"display.widescreen_hud", "Display", "Edge HUD", 0, 0, 1, 1, "Anchor status groups to widescreen edges."},
    {"display.menu_dim", "Display", "Game dimming", 1, 0, 100, 10, "How dark the game gets behind a menu."},
    {"display.menu_opacity", "Display", "Menu opacity", 1, 0, 100, 10, "How solid the menus' backgrounds are."},
    {"graphics.integer_scale", "Graphics", "Integer scaling", 0, 0, 1, 1,
     "Snap output to whole native-pixel multiples."},
    {"graphics.linear_filter", "Graphics", "Linear filter", 0, 0, 1, 1, "Smooth the final game image."},
    {"graphics.texture_filter", "Graphics", "Texture filtering", 2, 0, 1, 1, "Choose nearest or linear sampling."},
    {"graphics.fmv_filter", "Graphics", "FMV filtering", 2, 0, 3, 1, "Choose how full-motion video is scaled up."},
    {"graphics.resolution_scale", "Graphics", "Resolution scale", 1, 1, 8, 1, "Set the internal rendering resolution."},
    {"graphics.color_correction", "Graphics", "Color correction", 0, 0, 1, 1,
     "Use display-aware handheld color correction."},
    {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", 0, 0, 1, 1, "Simulate the original LCD response."},
    {"audio.enabled", "Audio", "Audio", 0, 0, 1, 1, "Enable or mute game audio output."},
    {"audio.volume", "Audio", "Volume", 1, 0, 100, 5, "Set the in-game mixer volume."},
    {"system.resume", "System", "Resume game", 3, 0, 0, 0, "Close settings and return to the game."},
    {"system.state_slot", "System", "State slot", 1, 1, 10, 1, "The slot Save state and Load state use."},
    {"system.save_state", "System", "Save state", 3, 0, 0, 0, "Save the current state."},
    {"system.load_state", "System", "Load state", 3, 0, 0, 0, "Load the current state slot."},
    {"system.pause_in_menu", "System", "Pause in menu", 0, 0, 1, 1, "Hold the game while a menu is open."},
    {"system.reset", "System", "Reset game", 3, 0, 0, 0, "Reset the emulated machine."},
    {"system.return_to_launcher", "System", "Return to launcher", 3, 0, 0, 0,
     "Close the game, open the launcher. Press twice."},
    {"system.quit", "System", "Quit game", 3, 0, 0, 0, "Close the game. Press twice."},
};

// The other fields of sd are zero here, so the rows expect the fallback limits: 8 for the two
// scales and 10 for the state slots. The view mode row expects a max of 2 though native is the one
// mode offered, so its max does not follow the number of labels.
TEST(RuntimeUiStandard, EveryBitInTableOrder) {
  Standard s;
  // Sets bits 0 to 21. These 22 bits give 23 items, because the menu look bit builds both the
  // dimming and the opacity row.
  ASSERT_NE(s.make((1ull << 22) - 1), nullptr);
  ASSERT_EQ(s.ui->desc.item_count, std::size(kAll));
  for (size_t i = 0; i < std::size(kAll); i++) {
    const RecompRuntimeUiItem& it = s.ui->desc.items[i];
    const Row& r = kAll[i];
    SCOPED_TRACE(r.key);
    EXPECT_STREQ(it.key, r.key);
    EXPECT_STREQ(it.path, r.section);
    EXPECT_STREQ(it.label, r.label);
    EXPECT_STREQ(it.help, r.help);
    EXPECT_EQ(it.kind, r.kind);
    EXPECT_EQ(it.min, r.min);
    EXPECT_EQ(it.max, r.max);
    EXPECT_EQ(it.step, r.step);
    if (r.kind == RECOMP_RUNTIME_UI_ACTION) {
      EXPECT_EQ(it.choices, nullptr);
      EXPECT_EQ(it.choice_count, 0u);
      EXPECT_EQ(it.choice_values, nullptr);
    }
    // The prompts lie in an array parallel to the items, with null for an item that needs no
    // second press. Without a confirmed action in the menu the array pointer itself is null, so it
    // can be indexed here only because the mask includes quit and the launcher.
    const char* prompt = s.ui->owned_confirm_texts[i];
    if (std::string(r.key) == "system.quit") EXPECT_STREQ(prompt, "Press again to quit");
    else if (std::string(r.key) == "system.return_to_launcher") EXPECT_STREQ(prompt, "Press again for the launcher");
    else EXPECT_EQ(prompt, nullptr);
  }
  EXPECT_EQ(sections(s.ui), (Strings{"Display", "Graphics", "Audio", "System"}));
  EXPECT_EQ(s.ui->owned_items, s.ui->desc.items);
  // The choice tables without value tables: the stored value is the index.
  const RecompRuntimeUiItem* fs = s.find("display.fullscreen");
  ASSERT_EQ(fs->choice_count, 3u);
  EXPECT_STREQ(fs->choices[0], "Windowed");
  EXPECT_STREQ(fs->choices[1], "Borderless");
  EXPECT_STREQ(fs->choices[2], "Exclusive");
  EXPECT_EQ(fs->choice_values, nullptr);
  const RecompRuntimeUiItem* tf = s.find("graphics.texture_filter");
  ASSERT_EQ(tf->choice_count, 2u);
  EXPECT_STREQ(tf->choices[1], "Linear");
  const RecompRuntimeUiItem* fmv = s.find("graphics.fmv_filter");
  ASSERT_EQ(fmv->choice_count, 4u);
  EXPECT_STREQ(fmv->choices[0], "Nearest");
  EXPECT_STREQ(fmv->choices[3], "Bicubic");
}

TEST(RuntimeUiStandard, MaskChoosesItemsAndSections) {
  Standard s;
  ASSERT_NE(s.make(RECOMP_RUNTIME_UI_CAP_FULLSCREEN | RECOMP_RUNTIME_UI_CAP_RESUME), nullptr);
  // A section exists when the menu has an item for it, so section indices depend on the mask:
  // System is 1 here but 3 with all 22 bits set.
  EXPECT_EQ(sections(s.ui), (Strings{"Display", "System"}));
  recomp_runtime_ui_enter_section(s.ui, 0);
  EXPECT_EQ(page(s.ui), (Strings{"display.fullscreen"}));
  recomp_runtime_ui_enter_section(s.ui, 1);
  EXPECT_EQ(page(s.ui), (Strings{"system.resume"}));
  EXPECT_EQ(s.ui->owned_confirm_texts, nullptr);  // no confirmed action
  EXPECT_EQ(s.ui->owned_view_labels, nullptr);
  // Bit 19 brings two items.
  Standard look;
  ASSERT_NE(look.make(RECOMP_RUNTIME_UI_CAP_MENU_LOOK), nullptr);
  recomp_runtime_ui_enter_section(look.ui, 0);
  EXPECT_EQ(page(look.ui), (Strings{"display.menu_dim", "display.menu_opacity"}));
}

TEST(RuntimeUiStandard, NothingToBuildGivesNull) {
  Standard s;
  EXPECT_EQ(s.make(0), nullptr);
  // The shift clears bits 0 to 21 and leaves 22 to 63 set. With no known bit among them there are
  // no items, and so no menu.
  EXPECT_EQ(s.make(~0ull << 22), nullptr);  // bits that build nothing
  s.sd.extra_count = 3;                      // a count without a table is no extras
  EXPECT_EQ(s.make(0), nullptr);
}

TEST(RuntimeUiStandard, ViewModes) {
  // modes goes into view_modes; native is offered whatever it holds. The stored value is the mode
  // and not the index into the labels: with adaptive alone the second label stores 2, so the cycle
  // is 0, 2, 0. The closing 0 is the wrap back to native. The bits 1 and 8 in the last case add no
  // further label.
  struct Case {
    uint32_t modes;
    Strings labels;
    std::vector<int32_t> cycle;  // values stepping right from native
  } cases[] = {
      {0, {"Native"}, {0}},
      {RECOMP_RUNTIME_UI_VIEW_FIXED | RECOMP_RUNTIME_UI_VIEW_ADAPTIVE, {"Native", "16:9 fixed", "Adaptive"}, {0, 1, 2, 0}},
      {RECOMP_RUNTIME_UI_VIEW_ADAPTIVE, {"Native", "Adaptive"}, {0, 2, 0}},
      {RECOMP_RUNTIME_UI_VIEW_FIXED | 1u | 8u, {"Native", "16:9 fixed"}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modes);
    Standard s;
    s.sd.view_modes = c.modes;
    ASSERT_NE(s.make(RECOMP_RUNTIME_UI_CAP_VIEW_MODE), nullptr);
    const RecompRuntimeUiItem* vm = s.find("display.view_mode");
    ASSERT_EQ(vm->choice_count, c.labels.size());
    EXPECT_EQ(vm->choices, s.ui->owned_view_labels);
    EXPECT_EQ(vm->choice_values, s.ui->owned_view_values);
    for (size_t i = 0; i < c.labels.size(); i++) EXPECT_EQ(vm->choices[i], c.labels[i]);
    recomp_runtime_ui_open(s.ui);
    s.select("display.view_mode");
    // Seeds the stored value with native, which is cycle[0], so the loop starts comparing at index
    // 1.
    s.game.values["display.view_mode"] = 0;
    for (size_t i = 1; i < c.cycle.size(); i++) {
      press(s.ui, RECOMP_RUNTIME_UI_INPUT_RIGHT);
      EXPECT_EQ(s.game.values["display.view_mode"], c.cycle[i]);
    }
    EXPECT_EQ(s.game.sets, (int)c.cycle.size() - 1);
    if (c.cycle.size() == 1) {  // native only: left and right change nothing
      press(s.ui, RECOMP_RUNTIME_UI_INPUT_LEFT);
      press(s.ui, RECOMP_RUNTIME_UI_INPUT_RIGHT);
      EXPECT_EQ(s.game.sets, 0);
    } else {  // and back left from native to the last offered mode
      press(s.ui, RECOMP_RUNTIME_UI_INPUT_LEFT);
      // The loop ended on native again, so one step left wraps to the entry before the closing 0:
      // index 2 of {0, 1, 2, 0}, which is 2.
      EXPECT_EQ(s.game.values["display.view_mode"], c.cycle[c.cycle.size() - 2]);
    }
  }
  Standard named;
  named.sd.view_modes = RECOMP_RUNTIME_UI_VIEW_FIXED | RECOMP_RUNTIME_UI_VIEW_ADAPTIVE;
  named.sd.native_label = "4:3";
  named.sd.fixed_label = "Wide";
  named.sd.adaptive_label = "Window";
  ASSERT_NE(named.make(RECOMP_RUNTIME_UI_CAP_VIEW_MODE), nullptr);
  const RecompRuntimeUiItem* vm = named.find("display.view_mode");
  EXPECT_STREQ(vm->choices[0], "4:3");
  EXPECT_STREQ(vm->choices[1], "Wide");
  EXPECT_STREQ(vm->choices[2], "Window");
}

// A limit of zero or less falls back to the default, 8 for the scales and 10 for the slots. A
// positive one is taken as it is, even above the default: 99 slots stay 99. In the last case a
// window limit of -7 becomes 8, while a resolution limit of 1 is kept.
TEST(RuntimeUiStandard, RangeLimits) {
  struct Case {
    int32_t window_max, res_max, slots;
    int32_t want_window, want_res, want_slots;
  } cases[] = {{0, 0, -1, 8, 8, 10}, {3, 4, 0, 3, 4, 10}, {-7, 1, 99, 8, 1, 99}};
  for (const Case& c : cases) {
    Standard s;
    s.sd.window_scale_max = c.window_max;
    s.sd.resolution_scale_max = c.res_max;
    s.sd.state_slots = c.slots;
    ASSERT_NE(s.make(RECOMP_RUNTIME_UI_CAP_WINDOW_SCALE | RECOMP_RUNTIME_UI_CAP_RESOLUTION_SCALE |
                     RECOMP_RUNTIME_UI_CAP_STATE_SLOT),
              nullptr);
    EXPECT_EQ(s.find("display.window_scale")->min, 1);
    EXPECT_EQ(s.find("display.window_scale")->max, c.want_window);
    EXPECT_EQ(s.find("graphics.resolution_scale")->max, c.want_res);
    EXPECT_EQ(s.find("system.state_slot")->min, 1);
    EXPECT_EQ(s.find("system.state_slot")->max, c.want_slots);
  }
}

TEST(RuntimeUiStandard, QuitNeedsTwoAcceptsResumeOne) {
  Standard s;
  ASSERT_NE(s.make(RECOMP_RUNTIME_UI_CAP_RESUME | RECOMP_RUNTIME_UI_CAP_QUIT |
                   RECOMP_RUNTIME_UI_CAP_RETURN_TO_LAUNCHER),
            nullptr);
  recomp_runtime_ui_handle_input(s.ui, RECOMP_RUNTIME_UI_INPUT_MENU, 1, 0);
  s.select("system.resume");
  press(s.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(s.game.calls.back(), "activate system.resume");
  EXPECT_STREQ(s.ui->status, "Done");
  s.select("system.quit");
  press(s.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  // The one activation is still the resume from before; this press set the prompt and activated
  // nothing.
  EXPECT_EQ(s.game.activations, 1);
  EXPECT_STREQ(s.ui->status, "Press again to quit");
  press(s.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(s.game.activations, 2);
  EXPECT_EQ(s.game.calls.back(), "activate system.quit");
  // The launcher prompt is its own: a press on quit in between does not confirm it.
  s.select("system.return_to_launcher");
  press(s.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_STREQ(s.ui->status, "Press again for the launcher");
  s.select("system.quit");
  // The earlier confirmation of quit was used up when it ran, so quit prompts afresh. The
  // launcher's pending prompt does not carry over to it either, and the count stays at 2.
  press(s.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_STREQ(s.ui->status, "Press again to quit");
  EXPECT_EQ(s.game.activations, 2);
}

TEST(RuntimeUiStandard, ExtraItemsFollowTheStandardOnes) {
  Standard s;
  static const char* const kGyro[] = {"Off", "On"};
  RecompRuntimeUiItem extras[] = {
      item("input.gyro", "Input/Gyro", RECOMP_RUNTIME_UI_CHOICE, 0, 1),
      item("display.mine", "Display"),
      item("input.pad", "Input"),
  };
  // The menu keeps this pointer and does not copy the table, so the table has to outlive the menu.
  extras[0].choices = kGyro;
  s.sd.extra_items = extras;
  s.sd.extra_count = std::size(extras);
  ASSERT_NE(s.make(RECOMP_RUNTIME_UI_CAP_FULLSCREEN | RECOMP_RUNTIME_UI_CAP_WIDESCREEN_HUD |
                   RECOMP_RUNTIME_UI_CAP_QUIT),
            nullptr);
  // An extra whose section already exists joins it, so display.mine adds no second Display. A new
  // name such as Input gets a section after the standard ones.
  EXPECT_EQ(sections(s.ui), (Strings{"Display", "System", "Input"}));
  recomp_runtime_ui_enter_section(s.ui, 0);
  EXPECT_EQ(page(s.ui), (Strings{"display.fullscreen", "display.widescreen_hud", "display.mine"}));
  recomp_runtime_ui_enter_section(s.ui, 2);
  EXPECT_EQ(page(s.ui), (Strings{"[Gyro]", "input.pad"}));
  // Extras are copied by value; their strings stay the caller's and get no prompt.
  const RecompRuntimeUiItem* gyro = s.find("input.gyro");
  EXPECT_NE(gyro, &extras[0]);
  EXPECT_EQ(gyro->choices, kGyro);
  // The pointer difference is the item's index, which is valid here because the prompt array has
  // slots for the extras too. The array exists because quit is in the mask.
  EXPECT_EQ(s.ui->owned_confirm_texts[gyro - s.ui->desc.items], nullptr);
  // Extras alone make a menu too.
  Standard only;
  only.sd.extra_items = extras;
  only.sd.extra_count = 1;
  ASSERT_NE(only.make(0), nullptr);
  EXPECT_EQ(sections(only.ui), (Strings{"Input"}));
}

// A C game program builds and drives a standard menu through the header.
TEST(RuntimeUiStandard, UsableFromC) {
  // r starts without values, so the C function has to write each field that is read below.
  RuntimeUiC11Result r;
  runtime_ui_c11_run(&r);
  EXPECT_EQ(r.created, 1);
  EXPECT_EQ(r.sections, 2);
  EXPECT_EQ(r.first_taken, 1);
  EXPECT_EQ(r.volume_after_right, 55);
  EXPECT_EQ(r.changed_calls, 1);
  EXPECT_EQ(r.open_calls, 2);  // opened, then closed by destroy
}

}  // namespace
