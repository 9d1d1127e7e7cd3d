// Command numbers for keys and gamepad buttons, the binding tables filled from
// [KeyMap] and [GamepadMap] of config.ini with built-in defaults, and the two
// lookups the frame loop asks: which command a key with its modifiers, or a
// gamepad button with other buttons held, triggers now.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Command numbers. The 12 pad commands of a player, in order: Up, Down, Left,
// Right, Select, Start, A, B, X, Y, L, R.
enum {
  kCmdNone = 0,
  kCmdControls = 1,     // player 1 pad, 1-12
  kCmdControlsP2 = 13,  // player 2 pad, 13-24
  kCmdLoad = 25,        // load slots 1-20: 25-44
  kCmdSave = 45,        // save slots 1-20: 45-64
  kCmdFullscreen = 65,
  kCmdReset = 66,
  kCmdPause = 67,
  kCmdPauseDimmed = 68,
  kCmdTurbo = 69,
  kCmdWindowBigger = 70,
  kCmdWindowSmaller = 71,
  kCmdDisplayPerf = 72,
  kCmdToggleRenderer = 73,
  kCmdToggleWidescreen = 74,
  kCmdVolumeUp = 75,
  kCmdVolumeDown = 76,
  kCmdSaveStateMenu = 77,
  kCmdRewind = 78,
  kCmdScreenshot = 79,
  kCmdOpenLauncher = 80,
  kCmdControlsP3 = 81,  // players 3-8 pads, 12 each
  kCmdControlsP4 = 93,
  kCmdControlsP5 = 105,
  kCmdControlsP6 = 117,
  kCmdControlsP7 = 129,
  kCmdControlsP8 = 141,
  kCmdCount = 153,
};

// A binding row: the key name in [KeyMap] and [GamepadMap], its first command
// and how many commands it has. Rows 0-10 bind one command per value token,
// rows 11-26 bind every token to their one command.
typedef struct KeyNameId {
  const char* name;
  uint16_t id;
  uint16_t size;
} KeyNameId;
enum { kKeyNameIdRows = 27, kKeyNameIdFirstSingle = 11 };
extern const KeyNameId kKeyNameId[kKeyNameIdRows];

// Key code: low 9 bits of the SDL keycode; 0x200 when it is scancode-derived
// (bits 0-8 then hold the scancode); 0x400 Alt, 0x800 Shift, 0x1000 Ctrl.
enum {
  kKeyCodeScancode = 0x200,
  kKeyCodeAlt = 0x400,
  kKeyCodeShift = 0x800,
  kKeyCodeCtrl = 0x1000,
};
// The key code of an SDL keycode with modifier bits; 0 for a keycode that no
// key code can hold (only keycodes below 0x200 and scancode keycodes of
// scancodes below 0x200 fit).
uint16_t KeyCodeFromSdlKey(uint32_t sdl_keycode, uint16_t modifier_bits);

// Binding table limits: further bindings are refused with one message
// ("Too many keys", "Too many joypad keys") per table fill.
enum { kKeyMapMaxEntries = 10240, kJoyMapMaxEntries = 1024 };

// Gamepad buttons per seat: 0-14 SDL's gamepad buttons, 15 left trigger, 16 right trigger.
enum { kGamepadButtons = 17, kGamepadSeats = 8 };

// The command the key triggers with the held SDL modifier state, 0 for none.
// Either Shift, Ctrl or Alt key counts, except for the modifier key itself.
uint16_t FindCmdForSdlKey(uint32_t sdl_keycode, uint16_t sdl_modifiers);
// The command of `seat * 17 + button` with the mask of held buttons: the first
// binding in that button's chain whose modifier buttons are all held; 0 for none.
uint16_t FindCmdForGamepadButton(int index, uint32_t held_mask);

// Adds one key binding. 1 when made or to be ignored silently (a slot key taken
// over by SaveStateMenu or Rewind), 0 for a clash (the caller reports it) or a
// code of 0, -1 when the table is full.
int KeyMapHash_Add(uint16_t code, uint16_t command);
// Binds the tokens of a [GamepadMap] row to `count` commands from `first`.
void ParseGamepadArray(int seat, const char* value, int first_command, int count);
// The default pad buttons of every seat below ConfigPadSeats whose pad row was
// not named in [GamepadMap].
void AddDefaultGamepadControls(void);

// Rebuild one table from [KeyMap] / [GamepadMap] of `path` (null: the resolved
// config path) and of "config.local.ini", then add the defaults.
void ConfigReloadKeyMap(const char* path);
void ConfigReloadGamepadMap(const char* path);

// Patches of the default key table; they take effect from the next time the
// table is filled. SaveStateMenu on F7 and Rewind on F8, load slots 7 and 8 on
// F11 and F12 and their saves on Shift+F11 and Shift+F12; and OpenLauncher on
// Ctrl+L.
void ConfigUseStateMenuDefaults(void);
void ConfigUseInGameLauncherDefaults(void);
// Undoes both patches (the built-in table as the program starts with it).
void ConfigRestoreBuiltInKeyDefaults(void);

// The built-in key code of a command (with the patches above), 0 for none.
uint16_t KeyDefaultCode(int command);
// A key code as the launcher writes and shows it: "Ctrl+", "Alt+", "Shift+"
// then SDL's key name ("Ctrl+R", "F7", "Keypad +"). 0 (empty) for no key.
int KeyCodeLabel(uint16_t code, char* out, size_t capacity);

// Every key code (any key, any modifiers) bound to the command, in the order
// the bindings were made: the count, of which the first `capacity` go to `out`
// (null to count only).
int KeyCodesForCommand(uint16_t command, uint16_t* out, int capacity);
// A number that changes whenever the key table does (a caller's cache of
// anything read from it is stale once this differs).
uint32_t KeyMapGeneration(void);

// Inspection of the tables (tests and diagnostics).
int KeyMapEntryCount(void);
int JoyMapEntryCount(void);

// What the configuration module calls while it reads [KeyMap] and [GamepadMap].
// Both return 1 when the key names a binding row (the line is accepted), 0 when not.
int KeyBindings_HandleKeyMapRow(const char* key, const char* value);
int KeyBindings_HandleGamepadMapRow(const char* key, const char* value);
// Empty the tables (and the per-row and per-seat "named" flags).
void KeyBindings_ClearKeys(void);
void KeyBindings_ClearGamepad(void);
// The default key pass: defaults of every row 1-26 not named in [KeyMap].
void KeyBindings_AddDefaultKeys(void);

#ifdef __cplusplus
}
#endif
