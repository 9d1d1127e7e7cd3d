// The standard in-game menu items, built from a capability mask: a game states
// which features it supports and answers the callbacks by item key; the keys
// below are the contract between menu and game.
#include <cstdlib>
#include <cstring>

#include "launcher/ui/recomp_runtime_ui.h"

namespace {

// A position in one of these lists is also the item's value, since the rows using them set no
// separate value list. The table repeats each length by hand as choice_count and the last position
// as max, so a fourth fullscreen label would need 4 and 3 there.
const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Picks the descriptor field that replaces a row's table limits when the menu is built; kFixed
// keeps them as written. kViewModes replaces the choice list and leaves max alone.
enum Range { kFixed, kWindowScale, kResolutionScale, kStateSlots, kViewModes };

struct StandardItem {
  // A bit number, not a mask. Rows may share one: both menu appearance rows use 19 and so appear
  // or vanish together.
  int bit;
  const char* key;
  const char* section;
  const char* label;
  uint32_t kind;
  int32_t min, max, step;
  Range range;  // where max comes from
  const char* const* choices;
  uint64_t choice_count;
  // Null for rows that act at once. The array receiving these prompts is allocated only when bit
  // 17 or 18 is set, so a prompt on a row with another bit needs that condition widened too.
  const char* confirm;  // prompt of a confirmed action
  const char* help;
};

constexpr uint32_t kToggle = RECOMP_RUNTIME_UI_TOGGLE, kRangeKind = RECOMP_RUNTIME_UI_RANGE,
                   kChoice = RECOMP_RUNTIME_UI_CHOICE, kAction = RECOMP_RUNTIME_UI_ACTION;

// In the order of the item array, which is also the order of sections and rows.
const StandardItem kStandardItems[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", kChoice, 0, 2, 1, kFixed, kFullscreenChoices, 3, nullptr,
     "Choose windowed or fullscreen output."},
    {1, "display.window_scale", "Display", "Window scale", kRangeKind, 1, 8, 1, kWindowScale, nullptr, 0, nullptr,
     "Resize the window in native-size steps."},
    {2, "display.view_mode", "Display", "View mode", kChoice, 0, 2, 1, kViewModes, nullptr, 0, nullptr,
     "Native, fixed widescreen, or live window aspect."},
    {3, "display.widescreen_hud", "Display", "Edge HUD", kToggle, 0, 1, 1, kFixed, nullptr, 0, nullptr,
     "Anchor status groups to widescreen edges."},
    {19, "display.menu_dim", "Display", "Game dimming", kRangeKind, 0, 100, 10, kFixed, nullptr, 0, nullptr,
     "How dark the game gets behind a menu."},
    {19, "display.menu_opacity", "Display", "Menu opacity", kRangeKind, 0, 100, 10, kFixed, nullptr, 0, nullptr,
     "How solid the menus' backgrounds are."},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", kToggle, 0, 1, 1, kFixed, nullptr, 0, nullptr,
     "Snap output to whole native-pixel multiples."},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", kToggle, 0, 1, 1, kFixed, nullptr, 0, nullptr,
     "Smooth the final game image."},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", kChoice, 0, 1, 1, kFixed, kTextureFilterChoices,
     2, nullptr, "Choose nearest or linear sampling."},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", kChoice, 0, 3, 1, kFixed, kFmvFilterChoices, 4, nullptr,
     "Choose how full-motion video is scaled up."},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", kRangeKind, 1, 8, 1, kResolutionScale, nullptr,
     0, nullptr, "Set the internal rendering resolution."},
    {8, "graphics.color_correction", "Graphics", "Color correction", kToggle, 0, 1, 1, kFixed, nullptr, 0, nullptr,
     "Use display-aware handheld color correction."},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", kToggle, 0, 1, 1, kFixed, nullptr, 0, nullptr,
     "Simulate the original LCD response."},
    {10, "audio.enabled", "Audio", "Audio", kToggle, 0, 1, 1, kFixed, nullptr, 0, nullptr,
     "Enable or mute game audio output."},
    {11, "audio.volume", "Audio", "Volume", kRangeKind, 0, 100, 5, kFixed, nullptr, 0, nullptr,
     "Set the in-game mixer volume."},
    {12, "system.resume", "System", "Resume game", kAction, 0, 0, 0, kFixed, nullptr, 0, nullptr,
     "Close settings and return to the game."},
    {21, "system.state_slot", "System", "State slot", kRangeKind, 1, 10, 1, kStateSlots, nullptr, 0, nullptr,
     "The slot Save state and Load state use."},
    {13, "system.save_state", "System", "Save state", kAction, 0, 0, 0, kFixed, nullptr, 0, nullptr,
     "Save the current state."},
    {14, "system.load_state", "System", "Load state", kAction, 0, 0, 0, kFixed, nullptr, 0, nullptr,
     "Load the current state slot."},
    {20, "system.pause_in_menu", "System", "Pause in menu", kToggle, 0, 1, 1, kFixed, nullptr, 0, nullptr,
     "Hold the game while a menu is open."},
    {15, "system.reset", "System", "Reset game", kAction, 0, 0, 0, kFixed, nullptr, 0, nullptr,
     "Reset the emulated machine."},
    {17, "system.return_to_launcher", "System", "Return to launcher", kAction, 0, 0, 0, kFixed, nullptr, 0,
     "Press again for the launcher", "Close the game, open the launcher. Press twice."},
    {18, "system.quit", "System", "Quit game", kAction, 0, 0, 0, kFixed, nullptr, 0, "Press again to quit",
     "Close the game. Press twice."},
};

// bit must lie in 0..63 for the shift to be defined. With caps 0x20000, bit 17 gives 1 and bit 18
// gives 0.
bool has_bit(uint64_t caps, int bit) { return (caps >> bit) & 1u; }

}  // namespace

// Builds the menu in two passes over the table: the first counts the rows the mask enables, the
// second fills an array of exactly that size plus the caller's extra items. Returns null when
// there is nothing to show, an allocation fails or the menu cannot be created.
extern "C" RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardDesc* sd) {
  if (!sd) return nullptr;
  const uint64_t caps = sd->capabilities;
  // A count without an array is treated as no extras, so the copy loop below never reads through
  // null.
  const uint64_t extras = sd->extra_items ? sd->extra_count : 0;
  uint64_t standard = 0;
  // Counts rows rather than mask bits, as bit 19 alone adds two. The test must stay the same as in
  // the filling loop, or n would run past the array or stop short of it.
  for (const StandardItem& s : kStandardItems)
    if (has_bit(caps, s.bit)) standard++;
  // Rearranged so that the check itself cannot wrap: once it passes, both the sum and its size in
  // bytes fit in size_t.
  if (extras > SIZE_MAX / sizeof(RecompRuntimeUiItem) - standard) return nullptr;
  const uint64_t total = standard + extras;
  if (total == 0) return nullptr;

  // Zero filling matters: fields the loop below doesn't set, such as choice_values for the fixed
  // lists, stay null.
  auto* items = static_cast<RecompRuntimeUiItem*>(std::calloc((size_t)total, sizeof(RecompRuntimeUiItem)));
  const char** confirm = nullptr;
  const char** view_labels = nullptr;
  int32_t* view_values = nullptr;
  // Each later step runs only while this holds, so all failures meet in the one cleanup block at
  // the end.
  bool ok = items != nullptr;
  if (ok && (has_bit(caps, 17) || has_bit(caps, 18))) {
    // Runs parallel to items, one slot per item including extras; a null slot means the item has
    // no prompt.
    confirm = static_cast<const char**>(std::calloc((size_t)total, sizeof(const char*)));
    ok = confirm != nullptr;
  }
  uint64_t view_count = 0;
  // Labels and values are filled in step, and Native is always present. With only the adaptive
  // flag set the lists become {Native, Adaptive} and {0, 2}, so adaptive keeps the value 2
  // although it sits at position 1.
  if (ok && has_bit(caps, 2)) {
    const char* labels[3];
    int32_t values[3];
    labels[view_count] = sd->native_label ? sd->native_label : "Native";
    values[view_count++] = 0;
    if (sd->view_modes & RECOMP_RUNTIME_UI_VIEW_FIXED) {
      labels[view_count] = sd->fixed_label ? sd->fixed_label : "16:9 fixed";
      values[view_count++] = 1;
    }
    if (sd->view_modes & RECOMP_RUNTIME_UI_VIEW_ADAPTIVE) {
      labels[view_count] = sd->adaptive_label ? sd->adaptive_label : "Adaptive";
      values[view_count++] = 2;
    }
    view_labels = static_cast<const char**>(std::calloc(view_count, sizeof(const char*)));
    view_values = static_cast<int32_t*>(std::calloc(view_count, sizeof(int32_t)));
    ok = view_labels && view_values;
    if (ok) {
      // The local arrays end with this block, hence the heap copies. Only pointers are copied, so
      // label strings supplied by the caller must outlive their use by the menu.
      std::memcpy(view_labels, labels, view_count * sizeof(const char*));
      std::memcpy(view_values, values, view_count * sizeof(int32_t));
    }
  }
  RecompRuntimeUi* ui = nullptr;
  if (ok) {
    uint64_t n = 0;
    for (const StandardItem& s : kStandardItems) {
      if (!has_bit(caps, s.bit)) continue;
      RecompRuntimeUiItem& it = items[n];
      it.key = s.key;
      it.path = s.section;
      it.label = s.label;
      it.help = s.help;
      it.kind = s.kind;
      it.min = s.min;
      it.max = s.max;
      it.step = s.step;
      it.choices = s.choices;
      it.choice_count = s.choice_count;
      switch (s.range) {
        // A limit below 1 counts as unset and falls back to the default: 0 gives 8, while 4 stays
        // 4. No upper bound is applied.
        case kWindowScale: it.max = sd->window_scale_max < 1 ? 8 : sd->window_scale_max; break;
        case kResolutionScale: it.max = sd->resolution_scale_max < 1 ? 8 : sd->resolution_scale_max; break;
        case kStateSlots: it.max = sd->state_slots < 1 ? 10 : sd->state_slots; break;
        case kViewModes:
          it.choices = view_labels;
          it.choice_values = view_values;
          it.choice_count = view_count;
          break;
        case kFixed: break;
      }
      // n indexes both arrays, so it may advance only after the prompt is stored.
      if (s.confirm) confirm[n] = s.confirm;
      n++;
    }
    // Extras follow the standard rows in the caller's order. The copy is shallow, so whatever
    // their pointers refer to remains the caller's.
    for (uint64_t i = 0; i < extras; i++) items[n++] = sd->extra_items[i];
    // Working on a copy leaves the caller's descriptor unchanged; any items it already listed are
    // replaced, not merged.
    RecompRuntimeUiDesc desc = sd->desc;
    desc.items = items;
    desc.item_count = n;
    ui = recomp_runtime_ui_create(&desc);
  }
  // Also reached when an allocation failed, as ui is then still null. The arrays belong to this
  // function up to here, and free accepts those never allocated.
  if (!ui) {
    std::free(items);
    std::free(confirm);
    std::free(view_labels);
    std::free(view_values);
    return nullptr;
  }
  // From here the menu object holds the arrays, which came from calloc and so need free. The
  // prompts are attached only now, after creation, because the descriptor passed to it doesn't
  // carry them.
  ui->owned_items = items;
  ui->owned_view_labels = view_labels;
  ui->owned_view_values = view_values;
  ui->owned_confirm_texts = confirm;
  return ui;
}
