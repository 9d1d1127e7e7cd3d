// The launcher's SNES keyboard binds file, keybinds.ini: two players' keys for
// sixteen buttons, loaded once when the launcher opens, changed one key at a
// time by the controller screen and written back whole after every change. The
// game program reads the same file with a reader of its own (game/keybinds_file),
// which knows twelve buttons for up to eight players and writes a shorter
// header; the two are kept apart because their rules differ.
//
// Format: sections "[player1]" and "[player2]" (exact, case-sensitive; any other
// section's keys are ignored), lines "button = key" with the button names below
// (any case) and SDL scancode names or aliases (larkspur_key_names.h); "#" and
// ";" start comments; lines longer than 255 characters are skipped whole.
#pragma once
#include <stdbool.h>
#include <stdint.h>

enum { LARKSPUR_KEYBIND_BUTTONS = 16, LARKSPUR_KEYBIND_PLAYERS = 2 };

// One player's keys as SDL scancodes (0 = unbound), in button-table order:
// a, b, x, y, l, r, start, select, up, down, left, right, l2, r2, l3, r3.
typedef struct LarkspurKeybindPlayer {
  uint32_t keys[LARKSPUR_KEYBIND_BUTTONS];
} LarkspurKeybindPlayer;

typedef struct LarkspurKeybinds {
  LarkspurKeybindPlayer players[LARKSPUR_KEYBIND_PLAYERS];
} LarkspurKeybinds;

// Places keybinds.ini in the folder of `path` (through its last '/' or '\\'),
// or in the working folder for a null or empty path, one without a separator
// or one whose folder part is 498 characters or longer. An existing file is
// read into the table (keys it does not name keep their values; "[Keybinds]
// Loaded %s" on standard output); a missing one is created from the table
// ("[Keybinds] Wrote %s"). A file that exists but cannot be read whole is left
// as it is, and so are the keys. Returns 0 when the file was neither read nor
// created.
int larkspur_keybinds_init(const char* path);
LarkspurKeybinds* larkspur_keybinds_get(void);
int larkspur_keybinds_button_count(void);
// The button's name; "?" outside 0..15.
const char* larkspur_keybinds_button_name(int index);
// Player 2 is the second record, every other value the first; 0 / ignored for
// an index outside 0..15. set changes the table only; callers save after it.
uint32_t larkspur_keybinds_get_button(int player, int index);
void larkspur_keybinds_set_button(int player, int index, uint32_t scancode);
// The player's record back to the default keys (memory only).
void larkspur_keybinds_reset_player(int player);
// Rewrites the whole file (durably; "[Keybinds] Wrote %s"). 0 when nothing was
// written: the existing file cannot be read whole, or the write failed.
int larkspur_keybinds_save(void);
// The player's 12-bit pad word from a keyboard state indexed by scancode (null
// gives 0): bit 11 b, 10 y, 9 select, 8 start, 7 up, 6 down, 5 left, 4 right,
// 3 a, 2 x, 1 l, 0 r. Unbound buttons and l2, r2, l3, r3 take no part.
uint16_t larkspur_keybinds_read_player(const bool* keyboard_state, int player);
// The file the table was loaded from or is saved to.
const char* larkspur_keybinds_path(void);
