// The in-game settings menu a rebuilt game shows over its own picture.
//
// A plain C interface so that generated game code can call it: the game keeps
// its settings, and the menu only navigates sections and folders, steps values,
// asks for confirmations and shows a status line and a toast, reading and
// writing every value through the game's callbacks (each one optional, each
// given the user pointer first). Items are placed by path: a section name,
// optionally followed by folder names, separated by "/".
//
// Two renderers draw a menu: recomp_runtime_ui_render_argb8888 into a finished
// 32-bit frame (built-in 5x7 font, integer arithmetic only) and
// recomp_runtime_ui_render_imgui inside a running Dear ImGui frame. A game that
// also runs the frame blend and the flash guard draws the menu after both, so
// that opening the menu is neither averaged with the previous frame nor held
// back as a flash.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Item kinds.
enum {
  RECOMP_RUNTIME_UI_TOGGLE = 0,
  RECOMP_RUNTIME_UI_RANGE = 1,
  RECOMP_RUNTIME_UI_CHOICE = 2,
  RECOMP_RUNTIME_UI_ACTION = 3,
  RECOMP_RUNTIME_UI_TEXT = 4,
};

// Input codes of recomp_runtime_ui_handle_input; other codes are ignored.
enum {
  RECOMP_RUNTIME_UI_INPUT_MENU = 0,  // open or close
  RECOMP_RUNTIME_UI_INPUT_BACK = 1,
  RECOMP_RUNTIME_UI_INPUT_UP = 2,
  RECOMP_RUNTIME_UI_INPUT_DOWN = 3,
  RECOMP_RUNTIME_UI_INPUT_LEFT = 4,
  RECOMP_RUNTIME_UI_INPUT_RIGHT = 5,
  RECOMP_RUNTIME_UI_INPUT_ACCEPT = 6,
};

// Bit 0 of RecompRuntimeUiDesc.flags: the ImGui renderer's large-screen (touch) layout.
enum { RECOMP_RUNTIME_UI_FLAG_LARGE_SCREEN = 1u << 0 };

enum {
  RECOMP_RUNTIME_UI_MAX_DEPTH = 8,          // folder levels below a section
  RECOMP_RUNTIME_UI_FOLDER_PATH_CAP = 192,  // folder path, at most 191 characters
  RECOMP_RUNTIME_UI_STATUS_CAP = 48,
  RECOMP_RUNTIME_UI_TEXT_CAP = 128,
  RECOMP_RUNTIME_UI_TOAST_TITLE_CAP = 96,
  RECOMP_RUNTIME_UI_TOAST_BODY_CAP = 320,
  RECOMP_RUNTIME_UI_SAVED_TICKS = 90,    // "Saved" and "Done", in ticks of 1/60 s
  RECOMP_RUNTIME_UI_STATUS_TICKS = 180,  // set status and confirmation prompts
};

// One menu item. The menu keeps a pointer to the caller's array and never
// copies items or their strings.
typedef struct RecompRuntimeUiItem {
  const char* key;    // stable identifier ("display.fullscreen"); confirmations compare keys
  const char* path;   // "Section" or "Section/Folder/..."; null or empty means "Settings"
  const char* label;  // text of the row
  const char* help;   // help line while selected; may be null
  uint32_t kind;      // RECOMP_RUNTIME_UI_TOGGLE ... RECOMP_RUNTIME_UI_TEXT
  int32_t min;        // lowest value (range); value of the first choice without choice_values
  int32_t max;        // highest value (range); with min, the choice count when choice_count is 0
  int32_t step;       // range step; values below 2 count as 1
  const char* const* choices;   // labels of a choice item; may be null
  uint64_t choice_count;        // 0 means max - min + 1
  const int32_t* choice_values; // value behind each choice; null means min + i
} RecompRuntimeUiItem;

typedef int (*RecompRuntimeUiGetValueFn)(void* user, const RecompRuntimeUiItem* item, int32_t* out);
typedef int (*RecompRuntimeUiSetValueFn)(void* user, const RecompRuntimeUiItem* item, int32_t value);
typedef int (*RecompRuntimeUiActivateFn)(void* user, const RecompRuntimeUiItem* item);
typedef int (*RecompRuntimeUiItemEnabledFn)(void* user, const RecompRuntimeUiItem* item);
typedef int (*RecompRuntimeUiChangedFn)(void* user);  // result ignored
typedef void (*RecompRuntimeUiOpenChangedFn)(void* user, int open);
typedef int (*RecompRuntimeUiGetTextFn)(void* user, const RecompRuntimeUiItem* item, char* buffer, size_t capacity);
typedef int (*RecompRuntimeUiSetTextFn)(void* user, const RecompRuntimeUiItem* item, const char* text);

// Given to recomp_runtime_ui_create and copied whole; the strings and the item
// array it points to must outlive the menu.
typedef struct RecompRuntimeUiDesc {
  const char* title;     // null shows "Settings"
  const char* subtitle;
  const RecompRuntimeUiItem* items;
  uint64_t item_count;
  void* user;
  RecompRuntimeUiGetValueFn get_value;        // non-zero when *out was written
  RecompRuntimeUiSetValueFn set_value;        // non-zero when the value was stored
  RecompRuntimeUiActivateFn activate;         // non-zero when the action ran
  RecompRuntimeUiItemEnabledFn item_enabled;  // zero disables the item; null: all enabled
  RecompRuntimeUiChangedFn changed;           // after every stored change
  RecompRuntimeUiOpenChangedFn open_changed;  // 1 on open, 0 on close
  RecompRuntimeUiGetTextFn get_text;          // non-zero when text was written
  RecompRuntimeUiSetTextFn set_text;          // non-zero when the text was stored
  const char* theme;         // console tag for launcher_theme_by_name
  const char* accept_label;  // accept key named in the ImGui renderer's footer hint; null: "Enter"
  const char* back_label;    // back key named there; null: "Esc"
  uint32_t flags;            // RECOMP_RUNTIME_UI_FLAG_*
} RecompRuntimeUiDesc;

// The menu. Allocated zeroed by recomp_runtime_ui_create; callers use it only
// through the functions below (the fields are visible for renderers and tests).
typedef struct RecompRuntimeUi {
  RecompRuntimeUiDesc desc;
  char** sections;  // owned names, first path components in first-appearance order
  uint64_t section_count;
  uint64_t section;  // current section; the section list's cursor while it has the focus
  uint64_t cursor;   // selected entry of the current page
  int32_t open;
  int32_t in_items;  // 1: focus on the page entries; 0: on the section list
  char folder_path[RECOMP_RUNTIME_UI_FOLDER_PATH_CAP];  // below the section, "/"-separated
  uint64_t depth;                                      // 0..8
  uint64_t cursor_stack[RECOMP_RUNTIME_UI_MAX_DEPTH];  // parent pages' cursors
  int32_t status_ticks;  // ticks of 1/60 s the status line stays
  float status_frac;     // fraction of a tick carried between ImGui frames
  char status[RECOMP_RUNTIME_UI_STATUS_CAP];
  RecompRuntimeUiItem* owned_items;      // freed on destruction (standard menus)
  const char** owned_view_labels;
  int32_t* owned_view_values;
  const char** owned_confirm_texts;      // one prompt (or null) per item, by index in items
  const RecompRuntimeUiItem* pending_confirm;  // action waiting for its second press
  int32_t text_editing;
  char text_buffer[RECOMP_RUNTIME_UI_TEXT_CAP];
  float backdrop;  // 0..1, default 150/255
  float opacity;   // 0..1, default 1
  char toast_title[RECOMP_RUNTIME_UI_TOAST_TITLE_CAP];
  char toast_body[RECOMP_RUNTIME_UI_TOAST_BODY_CAP];
} RecompRuntimeUi;

// New menu, or null without desc, items or item count, or when memory runs out.
RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiDesc* desc);
// Tells open_changed(0) when open, then frees the menu and the tables it owns.
void recomp_runtime_ui_destroy(RecompRuntimeUi* ui);
int recomp_runtime_ui_is_open(const RecompRuntimeUi* ui);
void recomp_runtime_ui_open(RecompRuntimeUi* ui);
void recomp_runtime_ui_close(RecompRuntimeUi* ui);
// 1 when the menu took the input: a closed menu takes only code 0 pressed
// without repeat (and opens); an open menu takes everything, releases included.
int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, int code, int pressed, int repeat);
// Changes, runs or opens the selected entry (direction < 0 decreases).
void recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int direction, int activate, int repeat);
void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, uint64_t section);
void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui);
uint64_t recomp_runtime_ui_page_entry_count(const RecompRuntimeUi* ui);
// The item of entry index, or null; for a folder entry null is returned and its
// name is copied into name (emptied first, cut to capacity - 1).
const RecompRuntimeUiItem* recomp_runtime_ui_page_entry(const RecompRuntimeUi* ui, uint64_t index, char* name,
                                                        size_t capacity);
int recomp_runtime_ui_enter_folder(RecompRuntimeUi* ui, uint64_t entry);
int recomp_runtime_ui_leave_folder(RecompRuntimeUi* ui);
// The page path with each "/" shown as " > ".
void recomp_runtime_ui_page_title(const RecompRuntimeUi* ui, char* buffer, size_t capacity);
// Items whose path is exactly the section's name.
uint64_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi* ui, uint64_t section);
const RecompRuntimeUiItem* recomp_runtime_ui_section_item(const RecompRuntimeUi* ui, uint64_t section, uint64_t n);
int recomp_runtime_ui_item_enabled(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item);
int recomp_runtime_ui_current_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int32_t* out);
void recomp_runtime_ui_current_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buffer,
                                    size_t capacity);
int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* text);
int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi* ui);
// 1 when this press confirms a pending confirmation of an item with the same key.
int recomp_runtime_ui_confirm(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* prompt);
void recomp_runtime_ui_set_status(RecompRuntimeUi* ui, const char* text);
void recomp_runtime_ui_set_toast(RecompRuntimeUi* ui, const char* title, const char* body);
int recomp_runtime_ui_toast_visible(const RecompRuntimeUi* ui);
void recomp_runtime_ui_set_backdrop(RecompRuntimeUi* ui, float backdrop, float opacity);

// The standard item set, built from a capability mask (bits below).
enum {
  RECOMP_RUNTIME_UI_CAP_FULLSCREEN = 1ull << 0,
  RECOMP_RUNTIME_UI_CAP_WINDOW_SCALE = 1ull << 1,
  RECOMP_RUNTIME_UI_CAP_VIEW_MODE = 1ull << 2,
  RECOMP_RUNTIME_UI_CAP_WIDESCREEN_HUD = 1ull << 3,
  RECOMP_RUNTIME_UI_CAP_INTEGER_SCALE = 1ull << 4,
  RECOMP_RUNTIME_UI_CAP_LINEAR_FILTER = 1ull << 5,
  RECOMP_RUNTIME_UI_CAP_TEXTURE_FILTER = 1ull << 6,
  RECOMP_RUNTIME_UI_CAP_RESOLUTION_SCALE = 1ull << 7,
  RECOMP_RUNTIME_UI_CAP_COLOR_CORRECTION = 1ull << 8,
  RECOMP_RUNTIME_UI_CAP_LCD_GHOSTING = 1ull << 9,
  RECOMP_RUNTIME_UI_CAP_AUDIO_ENABLED = 1ull << 10,
  RECOMP_RUNTIME_UI_CAP_VOLUME = 1ull << 11,
  RECOMP_RUNTIME_UI_CAP_RESUME = 1ull << 12,
  RECOMP_RUNTIME_UI_CAP_SAVE_STATE = 1ull << 13,
  RECOMP_RUNTIME_UI_CAP_LOAD_STATE = 1ull << 14,
  RECOMP_RUNTIME_UI_CAP_RESET = 1ull << 15,
  RECOMP_RUNTIME_UI_CAP_FMV_FILTER = 1ull << 16,
  RECOMP_RUNTIME_UI_CAP_RETURN_TO_LAUNCHER = 1ull << 17,
  RECOMP_RUNTIME_UI_CAP_QUIT = 1ull << 18,
  RECOMP_RUNTIME_UI_CAP_MENU_LOOK = 1ull << 19,  // two items: game dimming and menu opacity
  RECOMP_RUNTIME_UI_CAP_PAUSE_IN_MENU = 1ull << 20,
  RECOMP_RUNTIME_UI_CAP_STATE_SLOT = 1ull << 21,
};
// Bits of RecompRuntimeUiStandardDesc.view_modes; the native mode is always offered.
enum { RECOMP_RUNTIME_UI_VIEW_FIXED = 1u << 1, RECOMP_RUNTIME_UI_VIEW_ADAPTIVE = 1u << 2 };

typedef struct RecompRuntimeUiStandardDesc {
  RecompRuntimeUiDesc desc;  // its items and item_count are replaced
  uint64_t capabilities;
  uint32_t view_modes;
  const char* native_label;    // null: "Native"
  const char* fixed_label;     // null: "16:9 fixed"
  const char* adaptive_label;  // null: "Adaptive"
  int32_t window_scale_max;      // below 1 means 8
  int32_t resolution_scale_max;  // below 1 means 8
  const RecompRuntimeUiItem* extra_items;  // the game's own items, after the standard ones
  uint64_t extra_count;
  int32_t state_slots;  // below 1 means 10
} RecompRuntimeUiStandardDesc;

// A menu of the standard items of the set capability bits plus the extras, or
// null when that is no item at all or memory runs out. Destroy it with
// recomp_runtime_ui_destroy, which also frees the generated tables.
RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardDesc* desc);

// Draws the menu (when open) and the toast into a frame of 32-bit 0xAARRGGBB
// pixels, rows pitch_bytes apart; every pixel written gets alpha 0xFF. Does
// nothing without a menu or pixels, for a size that is not positive or a pitch
// below 4 x width. Counts the status line down by one tick per call.
void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                       int pitch_bytes);

// Draws the menu and its toast with Dear ImGui, between the host's new-frame and
// render calls; turns clicks into the menu's operations. Does nothing without a
// menu or a current ImGui context.
void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui);

#ifdef __cplusplus
}
#endif
