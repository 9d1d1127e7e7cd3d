// The in-game menu's model: sections and pages derived from the item paths,
// navigation by the seven input codes, value stepping, confirmations, the
// status line, text editing, the toast and the backdrop. The menu owns no
// settings; every value goes through the game's callbacks.
#include <cstdlib>
#include <cstring>

#include "launcher/lm_text.h"
#include "launcher/ui/recomp_runtime_ui.h"
#include "launcher/ui/runtime_ui_internal.h"

namespace {

// Never returns null, so the result can go straight to strcmp.
const char* key_of(const RecompRuntimeUiItem* item) { return (item && item->key) ? item->key : ""; }

// Every new message withdraws a waiting confirmation, since the prompt it belonged to is no longer
// shown. An empty text gets 0 ticks, which the renderer treats as no status.
void show_status(RecompRuntimeUi* ui, const char* text, int32_t ticks) {
  lm::copy(ui->status, text);
  ui->status_ticks = ui->status[0] ? ticks : 0;
  ui->status_frac = 0;
  ui->pending_confirm = nullptr;
}

// Goes to the top page of the current section; the section index is kept. The folder path and
// depth must be cleared together, because the depth counts the saved cursors of the folders in
// that path.
void reset_page(RecompRuntimeUi* ui) {
  ui->cursor = 0;
  ui->folder_path[0] = 0;
  ui->depth = 0;
}

void focus_entries(RecompRuntimeUi* ui) {
  reset_page(ui);
  ui->in_items = 1;
}

void focus_sections(RecompRuntimeUi* ui) {
  reset_page(ui);
  ui->in_items = 0;
}

// Opening and closing update ui->open before calling this, so a callback that asks
// recomp_runtime_ui_is_open gets the new state.
void tell_open(RecompRuntimeUi* ui, int open) {
  if (ui->desc.open_changed) ui->desc.open_changed(ui->desc.user, open);
}

// Called after the game has accepted a value or text, never for a refused one; its result is
// ignored.
void tell_changed(RecompRuntimeUi* ui) {
  if (ui->desc.changed) (void)ui->desc.changed(ui->desc.user);
}

// Appends "/" and name to the folder path and descends; false when the depth
// or the path length would be exceeded.
bool descend(RecompRuntimeUi* ui, const char* name, size_t name_len) {
  // Both limits are checked before anything is written, so a refused descent leaves the page as it
  // was.
  if (ui->depth >= RECOMP_RUNTIME_UI_MAX_DEPTH || name_len == 0) return false;
  size_t cur = std::strlen(ui->folder_path);
  // Counts the separator when the path is not empty: "Mixer" (5) plus "Voice" (5) gives 11. The
  // name is not terminated, hence the explicit length and the terminator written at next.
  size_t next = cur + (cur ? 1 : 0) + name_len;
  if (next > RECOMP_RUNTIME_UI_FOLDER_PATH_CAP - 1) return false;
  if (cur) ui->folder_path[cur++] = '/';
  std::memcpy(ui->folder_path + cur, name, name_len);
  ui->folder_path[next] = 0;
  // The row left behind is kept at this depth, and recomp_runtime_ui_leave_folder takes it back
  // from there.
  ui->cursor_stack[ui->depth++] = ui->cursor;
  ui->cursor = 0;
  return true;
}

// The C++ remainder takes the sign of a, so -1 % 4 is -1; adding m turns it into 3, which lets a
// step back from the first choice wrap to the last. m must be positive.
int64_t pos_mod(int64_t a, int64_t m) {
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Reads the value from the game, works out its neighbour in 64 bits and offers it back. Nothing is
// cached, so the next frame shows whatever the game then reports.
void step_value(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int direction, int repeat) {
  const RecompRuntimeUiDesc& d = ui->desc;
  if (!d.set_value || !d.get_value) return;
  int32_t v = 0;
  if (!d.get_value(d.user, item, &v)) return;
  const int dir = direction < 0 ? -1 : 1;
  int64_t n = v;
  switch (item->kind) {
    case RECOMP_RUNTIME_UI_TOGGLE:
      // A held button would otherwise flip the toggle over and over; ranges and choices do accept
      // repeats.
      if (repeat) return;
      n = v == 0 ? 1 : 0;
      break;
    case RECOMP_RUNTIME_UI_RANGE: {
      // A step of 0, 1 or less counts as 1, so the direction is never reversed or lost.
      int64_t step = item->step < 2 ? 1 : item->step;
      n = (int64_t)v + dir * step;
      // Ranges stop at their ends instead of wrapping: 95 with step 10 and max 100 becomes 100,
      // and a further step gives n == v, which returns below without calling the game.
      if (n > item->max) n = item->max;
      if (n < item->min) n = item->min;
      break;
    }
    default: {  // choice, and any other kind
      int64_t count = runtime_ui::choice_count_of(item);
      if (count <= 0) return;
      if (item->choice_values) {
        // A value missing from the table counts as the first entry, so +1 leads to the second and
        // -1 to the last. With the values 30, 60, 120 and v = 120, +1 gives index 3 mod 3 = 0,
        // that is 30.
        int64_t idx = 0;
        for (int64_t i = 0; i < count; i++)
          if (item->choice_values[i] == v) {
            idx = i;
            break;
          }
        n = item->choice_values[pos_mod(idx + dir, count)];
      } else {
        // Without a table the choices are consecutive from min. With min = 1, count = 3 and v = 3,
        // +1 gives (3 + 1 + 3 - 1) mod 3 = 0, so the value wraps to 1.
        n = (int64_t)item->min + pos_mod((int64_t)v + dir + count - item->min, count);
      }
      break;
    }
  }
  // A choice count larger than the int32 range could step outside it.
  if (n == v || n < INT32_MIN || n > INT32_MAX) return;
  if (d.set_value(d.user, item, (int32_t)n)) {
    show_status(ui, "Saved", RECOMP_RUNTIME_UI_SAVED_TICKS);
    tell_changed(ui);
  }
}

}  // namespace


extern "C" {

// Returns null for a missing or empty item list or when memory runs out. The caller releases the
// result with recomp_runtime_ui_destroy.
RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiDesc* desc) {
  if (!desc || !desc->items || desc->item_count == 0) return nullptr;
  if (desc->item_count > SIZE_MAX / sizeof(char*)) return nullptr;
  // Zeroed memory is the starting state: closed, first section, no status, no toast, and null
  // owned pointers that destroy can pass to free.
  auto* ui = static_cast<RecompRuntimeUi*>(std::calloc(1, sizeof(RecompRuntimeUi)));
  if (!ui) return nullptr;
  // This copies the description but not what it points to, so the item array and its strings must
  // stay valid for as long as the menu exists.
  ui->desc = *desc;
  // Each item adds at most one section, so one slot per item is enough.
  ui->sections = static_cast<char**>(std::calloc((size_t)desc->item_count, sizeof(char*)));
  if (!ui->sections) {
    std::free(ui);
    return nullptr;
  }
  ui->backdrop = 150.0f / 255.0f;
  ui->opacity = 1.0f;
  // Sections are the distinct first path components in order of first appearance: "Audio/Mixer"
  // and "Audio" together yield the one section "Audio". Items with a malformed path add none and
  // are skipped by the page walk too.
  for (uint64_t i = 0; i < desc->item_count; i++) {
    const char* path = runtime_ui::valid_path(&desc->items[i]);
    if (!path) continue;
    const char* slash = std::strchr(path, '/');
    size_t len = slash ? (size_t)(slash - path) : std::strlen(path);
    bool known = false;
    for (uint64_t s = 0; s < ui->section_count && !known; s++)
      known = std::strlen(ui->sections[s]) == len && std::memcmp(ui->sections[s], path, len) == 0;
    if (known) continue;
    char* name = static_cast<char*>(std::malloc(len + 1));
    if (!name) continue;  // a name that cannot be copied is left out
    std::memcpy(name, path, len);
    name[len] = 0;
    ui->sections[ui->section_count++] = name;
  }
  return ui;
}

void recomp_runtime_ui_destroy(RecompRuntimeUi* ui) {
  if (!ui) return;
  // The game is told of the closing while the menu is still intact, before any memory is released.
  if (ui->open) tell_open(ui, 0);
  for (uint64_t s = 0; s < ui->section_count; s++) std::free(ui->sections[s]);
  std::free(ui->sections);
  std::free(ui->owned_items);
  std::free(ui->owned_view_labels);
  std::free(ui->owned_view_values);
  std::free(ui->owned_confirm_texts);
  std::free(ui);
}

int recomp_runtime_ui_is_open(const RecompRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

// On a menu that is already open this returns to the section list without a second open_changed
// call.
void recomp_runtime_ui_open(RecompRuntimeUi* ui) {
  if (!ui) return;
  focus_sections(ui);
  if (!ui->open) {
    ui->open = 1;
    tell_open(ui, 1);
  }
}

void recomp_runtime_ui_close(RecompRuntimeUi* ui) {
  if (!ui) return;
  // An edit in progress is dropped, not committed.
  ui->text_editing = 0;
  // The prompt goes together with its confirmation, so a press after reopening cannot answer it.
  // Other status messages are kept.
  if (ui->pending_confirm) {
    ui->pending_confirm = nullptr;
    ui->status[0] = 0;
    ui->status_ticks = 0;
    ui->status_frac = 0;
  }
  if (ui->open) {
    ui->depth = 0;
    ui->folder_path[0] = 0;
    ui->open = 0;
    ui->in_items = 0;
    tell_open(ui, 0);
  }
}

// Returns 1 when the menu took the event. While open it takes all of them, releases, repeats and
// unknown codes included, so the game does not react to them as well; while closed it takes a
// fresh press of Menu alone.
int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, int code, int pressed, int repeat) {
  if (!ui) return 0;
  if (!ui->open) {
    if (code != RECOMP_RUNTIME_UI_INPUT_MENU || !pressed || repeat) return 0;
    reset_page(ui);
    ui->open = 1;
    ui->in_items = 0;
    tell_open(ui, 1);
    return 1;
  }
  if (!pressed) return 1;
  switch (code) {
    case RECOMP_RUNTIME_UI_INPUT_MENU:
      if (!repeat) recomp_runtime_ui_close(ui);
      break;
    case RECOMP_RUNTIME_UI_INPUT_BACK:
      if (repeat) break;
      if (!ui->in_items) recomp_runtime_ui_close(ui);
      else if (!recomp_runtime_ui_leave_folder(ui)) focus_sections(ui);
      break;
    case RECOMP_RUNTIME_UI_INPUT_UP:
    case RECOMP_RUNTIME_UI_INPUT_DOWN: {
      uint64_t count = ui->in_items ? recomp_runtime_ui_page_entry_count(ui) : ui->section_count;
      uint64_t& index = ui->in_items ? ui->cursor : ui->section;
      // Both directions wrap: of 3 rows, Up from 0 goes to 2 and Down from 2 to 0. An index beyond
      // the end also lands on a valid row.
      if (count == 0) index = 0;
      else if (code == RECOMP_RUNTIME_UI_INPUT_UP) index = (index == 0 || index > count) ? count - 1 : index - 1;
      else index = index + 1 >= count ? 0 : index + 1;
      break;
    }
    case RECOMP_RUNTIME_UI_INPUT_ACCEPT:
      if (ui->in_items) recomp_runtime_ui_adjust_current(ui, +1, 1, repeat);
      else if (!repeat && ui->section < ui->section_count) focus_entries(ui);
      break;
    case RECOMP_RUNTIME_UI_INPUT_LEFT:
    case RECOMP_RUNTIME_UI_INPUT_RIGHT:
      if (ui->in_items)
        recomp_runtime_ui_adjust_current(ui, code == RECOMP_RUNTIME_UI_INPUT_LEFT ? -1 : +1, 0, repeat);
      break;
    default:
      break;
  }
  return 1;
}

// The one place where an entry is acted on, for input codes and for the renderer's clicks.
// Activate is 1 for Accept or a row click and 0 for a sideways step; folders, texts and actions
// answer just to the former, and not to repeats.
void recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int direction, int activate, int repeat) {
  if (!ui) return;
  runtime_ui::Entry e;
  if (!runtime_ui::entry_at(ui, ui->cursor, &e)) return;
  if (!e.item) {
    if (activate && !repeat) descend(ui, e.name, e.name_len);
    return;
  }
  const RecompRuntimeUiItem* item = e.item;
  if (!recomp_runtime_ui_item_enabled(ui, item)) return;
  const RecompRuntimeUiDesc& d = ui->desc;
  switch (item->kind) {
    case RECOMP_RUNTIME_UI_TEXT:
      if (!activate || repeat) return;
      // The field starts from the game's current text, so the buffer is filled before the renderer
      // sees the editing flag.
      recomp_runtime_ui_current_text(ui, item, ui->text_buffer, sizeof ui->text_buffer);
      ui->text_editing = 1;
      return;
    case RECOMP_RUNTIME_UI_ACTION: {
      if (!activate || repeat || !d.activate) return;
      const char* prompt = nullptr;
      // Prompts are stored in parallel with the items, so the item's position in the array is the
      // index. This works because page entries point into desc.items.
      if (ui->owned_confirm_texts) prompt = ui->owned_confirm_texts[item - d.items];
      // The first press shows the prompt and ends here; a second press while it is still shown
      // goes on to run the action.
      if (prompt && !recomp_runtime_ui_confirm(ui, item, prompt)) return;
      if (d.activate(d.user, item)) show_status(ui, "Done", RECOMP_RUNTIME_UI_SAVED_TICKS);
      return;
    }
    default:
      // Activate is not passed on, so Accept steps a value forward just as Right does.
      step_value(ui, item, direction, repeat);
      return;
  }
}

void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, uint64_t section) {
  if (!ui || section >= ui->section_count) return;
  ui->section = section;
  focus_entries(ui);
}

void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui) {
  if (ui) focus_sections(ui);
}

// Counts by walking the page, so a folder named by several items counts once, matching the indices
// used elsewhere.
uint64_t recomp_runtime_ui_page_entry_count(const RecompRuntimeUi* ui) {
  if (!ui) return 0;
  uint64_t count = 0;
  runtime_ui::walk_page(ui, [&](uint64_t, const RecompRuntimeUiItem*, const char*, size_t) {
    count++;
    return true;
  });
  return count;
}

// The result has three cases: an item; null with a name for a folder; null with an empty name when
// the index is past the end. A folder name too long for the buffer is cut.
const RecompRuntimeUiItem* recomp_runtime_ui_page_entry(const RecompRuntimeUi* ui, uint64_t index, char* name,
                                                        size_t capacity) {
  if (name && capacity) name[0] = 0;
  if (!ui) return nullptr;
  runtime_ui::Entry e;
  if (!runtime_ui::entry_at(ui, index, &e)) return nullptr;
  if (!e.item && name && capacity) {
    size_t n = e.name_len < capacity - 1 ? e.name_len : capacity - 1;
    std::memcpy(name, e.name, n);
    name[n] = 0;
  }
  return e.item;
}

// The position saved for the way back is ui->cursor, not entry, so the caller should move the
// cursor onto the folder first, as the ImGui renderer does.
int recomp_runtime_ui_enter_folder(RecompRuntimeUi* ui, uint64_t entry) {
  if (!ui || ui->depth >= RECOMP_RUNTIME_UI_MAX_DEPTH) return 0;
  runtime_ui::Entry e;
  if (!runtime_ui::entry_at(ui, entry, &e) || e.item) return 0;
  return descend(ui, e.name, e.name_len) ? 1 : 0;
}

// Cuts the last path component and restores the row it was entered from. Returns 0 at the top of a
// section, which callers take as the sign to leave the section itself.
int recomp_runtime_ui_leave_folder(RecompRuntimeUi* ui) {
  if (!ui || !ui->folder_path[0]) return 0;
  char* last = std::strrchr(ui->folder_path, '/');
  if (last) *last = 0;
  else ui->folder_path[0] = 0;
  if (ui->depth > 0) ui->cursor = ui->cursor_stack[--ui->depth];
  else ui->cursor = 0;
  return 1;
}

void recomp_runtime_ui_page_title(const RecompRuntimeUi* ui, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = 0;
  if (!ui) return;
  char page[runtime_ui::kPageCap];
  if (!runtime_ui::page_string(ui, page)) return;
  size_t pos = 0;
  // One "/" turns into three characters, so a step needs room for those and the terminator.
  // "Audio/Mixer" becomes "Audio > Mixer".
  for (const char* c = page; *c && pos + 4 < capacity; c++) {
    if (*c == '/') {
      buffer[pos++] = ' ';
      buffer[pos++] = '>';
      buffer[pos++] = ' ';
    } else {
      buffer[pos++] = *c;
    }
  }
  buffer[pos] = 0;
}

uint64_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi* ui, uint64_t section) {
  if (!ui || section >= ui->section_count) return 0;
  uint64_t n = 0;
  for (uint64_t i = 0; i < ui->desc.item_count; i++) {
    const char* p = ui->desc.items[i].path;
    if (p && std::strcmp(p, ui->sections[section]) == 0) n++;
  }
  return n;
}

const RecompRuntimeUiItem* recomp_runtime_ui_section_item(const RecompRuntimeUi* ui, uint64_t section, uint64_t n) {
  if (!ui || section >= ui->section_count) return nullptr;
  for (uint64_t i = 0; i < ui->desc.item_count; i++) {
    const char* p = ui->desc.items[i].path;
    // The counter n is reduced on matching items alone, since the comparison comes first, so it
    // counts down to the wanted match.
    if (p && std::strcmp(p, ui->sections[section]) == 0 && n-- == 0) return &ui->desc.items[i];
  }
  return nullptr;
}

int recomp_runtime_ui_item_enabled(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item) {
  if (!ui) return 0;
  // Without a callback every item is enabled.
  if (!ui->desc.item_enabled) return 1;
  return ui->desc.item_enabled(ui->desc.user, item) ? 1 : 0;
}

int recomp_runtime_ui_current_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int32_t* out) {
  if (!ui || !ui->desc.get_value || !out) return 0;
  return ui->desc.get_value(ui->desc.user, item, out) ? 1 : 0;
}

void recomp_runtime_ui_current_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buffer,
                                    size_t capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = 0;
  if (!ui) return;
  // A refused read may have left part of a text behind, so the buffer is emptied; the line below
  // ends the text even if the callback filled the buffer to its end.
  if (ui->desc.get_text && !ui->desc.get_text(ui->desc.user, item, buffer, capacity)) buffer[0] = 0;
  buffer[capacity - 1] = 0;
}

// Returns 0 without a message when the game has no text callback or refuses the text. A null text
// is passed on as an empty one.
int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* text) {
  if (!ui || !ui->desc.set_text) return 0;
  if (!ui->desc.set_text(ui->desc.user, item, text ? text : "")) return 0;
  show_status(ui, "Saved", RECOMP_RUNTIME_UI_SAVED_TICKS);
  tell_changed(ui);
  return 1;
}

int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi* ui) {
  return ui && ui->open && ui->text_editing ? 1 : 0;
}

// Asks by being called twice: the first call shows the prompt and returns 0, and a second call for
// the same key returns 1 while the status is still running. Once it has run out, the question is
// put again.
int recomp_runtime_ui_confirm(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* prompt) {
  if (!ui) return 0;
  if (ui->pending_confirm && ui->status_ticks != 0 &&
      std::strcmp(key_of(ui->pending_confirm), key_of(item)) == 0) {
    ui->pending_confirm = nullptr;
    return 1;
  }
  show_status(ui, prompt ? prompt : "Press again to confirm", RECOMP_RUNTIME_UI_STATUS_TICKS);
  // Must follow show_status, which clears the pending item.
  ui->pending_confirm = item;
  return 0;
}

// Also withdraws a waiting confirmation, because its prompt is replaced.
void recomp_runtime_ui_set_status(RecompRuntimeUi* ui, const char* text) {
  if (ui) show_status(ui, text, RECOMP_RUNTIME_UI_STATUS_TICKS);
}

// The toast has no tick count of its own: it stays until it is set again, and empty texts for both
// parts hide it.
void recomp_runtime_ui_set_toast(RecompRuntimeUi* ui, const char* title, const char* body) {
  if (!ui) return;
  lm::copy(ui->toast_title, title);
  lm::copy(ui->toast_body, body);
}

int recomp_runtime_ui_toast_visible(const RecompRuntimeUi* ui) {
  return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

void recomp_runtime_ui_set_backdrop(RecompRuntimeUi* ui, float backdrop, float opacity) {
  if (!ui) return;
  // NaN counts as 0: the renderers turn these into integer alphas.
  auto clamp01 = [](float v) { return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); };
  ui->backdrop = clamp01(backdrop);
  ui->opacity = clamp01(opacity);
}

}  // extern "C"
