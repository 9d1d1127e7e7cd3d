// "keybinds.ini": which keyboard keys stand for the twelve pad buttons of each of
// up to eight players. Loaded at the start of every play, created with the
// built-in keys when it does not exist; the launcher edits the same file.
//
// Format: sections "[player1]" .. "[player8]" (exactly, lower case); lines
// "button = key" with the button names below (any case) and SDL scancode names
// (plus a few short aliases such as "enter" and "lshift"); "None", an empty or
// an unknown key leaves the button unbound; '#' and ';' start comment lines.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One player's keys as SDL scancodes (0 = unbound), in the file's order.
typedef struct KeybindPlayer {
  uint32_t a, b, x, y, l, r, start, select, up, down, left, right;
} KeybindPlayer;
enum { kKeybindPlayers = 8, kKeybindButtons = 12 };

// The file is "keybinds.ini" in the folder of `path` (its part through the last
// '/' or '\', when that is at most 498 characters), else in the working folder.
// Resets every player to the built-in keys, then reads the file ("[Keybinds]
// Loaded %s" on standard output); a missing file is written with the current
// table ("[Keybinds] Wrote %s"). A file that exists but cannot be read whole is
// left alone and the built-in keys stay.
void keybinds_init(const char* path);
// The file keybinds_init settled on ("keybinds.ini" before it ran).
const char* keybinds_path(void);

// The player's pad word from SDL's keyboard state (SDL_SCANCODE_COUNT entries):
// B bit 0, Y 1, Select 2, Start 3, Up 4, Down 5, Left 6, Right 7, A 8, X 9, L 10,
// R 11. A null state gives 0; a player outside 2..8 is player 1.
uint16_t keybinds_read_player_runner(const bool* keyboard_state, int player);
// The same buttons in the console's joypad register order: R bit 0, L 1, X 2,
// A 3, Right 4, Left 5, Down 6, Up 7, Start 8, Select 9, Y 10, B 11.
uint16_t keybinds_read_player(const bool* keyboard_state, int player);

// The eight players, player 1 first.
KeybindPlayer* keybinds_get(void);
int keybinds_button_count(void);
// "a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right";
// "?" for any other index.
const char* keybinds_button_name(int i);
// Players are numbered 1..8; other players and buttons above 11 read 0 and are
// not changed.
uint32_t keybinds_get_button(int player, int i);
void keybinds_set_button(int player, int i, uint32_t scancode);
void keybinds_reset_player(int player);
// Writes the current table to the file (durably). 0 when nothing was written:
// the existing file cannot be read whole, or the write failed.
int keybinds_save(void);

#ifdef __cplusplus
}
#endif
