// Key and gamepad binding tables: reading [KeyMap] and [GamepadMap] rows, the
// built-in defaults, the SaveStateMenu/Rewind takeover of slot keys, and the
// lookups of the frame loop.
#include "game/key_bindings.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_keycode.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <bit>
#include <string>

#include "game/config.h"
#include "game/config_text.h"
#include "game/host_services.h"

extern "C" {

// Turns config rows into two in-memory tables, one from key codes and one from gamepad buttons to
// command numbers, which the frame loop then searches. A reload clears a table, feeds it the
// file's rows through the Handle functions and adds the defaults last; for keys that order
// matters, because the first binding of a code normally wins. Both tables are growing arrays whose
// entries link by 1-based index, so a realloc cannot break a chain. The default key table can
// itself be patched, which shows only after the next fill. All of this is plain global state
// without locking.
const KeyNameId kKeyNameId[kKeyNameIdRows] = {
    {"Null", kCmdNone, 65535},
    {"Controls", kCmdControls, 12},
    {"ControlsP2", kCmdControlsP2, 12},
    {"ControlsP3", kCmdControlsP3, 12},
    {"ControlsP4", kCmdControlsP4, 12},
    {"ControlsP5", kCmdControlsP5, 12},
    {"ControlsP6", kCmdControlsP6, 12},
    {"ControlsP7", kCmdControlsP7, 12},
    {"ControlsP8", kCmdControlsP8, 12},
    {"Load", kCmdLoad, 20},
    {"Save", kCmdSave, 20},
    {"Fullscreen", kCmdFullscreen, 1},
    {"Reset", kCmdReset, 1},
    {"Pause", kCmdPause, 1},
    {"PauseDimmed", kCmdPauseDimmed, 1},
    {"Turbo", kCmdTurbo, 1},
    {"WindowBigger", kCmdWindowBigger, 1},
    {"WindowSmaller", kCmdWindowSmaller, 1},
    {"VolumeUp", kCmdVolumeUp, 1},
    {"VolumeDown", kCmdVolumeDown, 1},
    {"DisplayPerf", kCmdDisplayPerf, 1},
    {"ToggleRenderer", kCmdToggleRenderer, 1},
    {"ToggleWidescreen", kCmdToggleWidescreen, 1},
    {"SaveStateMenu", kCmdSaveStateMenu, 1},
    {"Rewind", kCmdRewind, 1},
    {"Screenshot", kCmdScreenshot, 1},
    {"OpenLauncher", kCmdOpenLauncher, 1},
};

}  // extern "C"

namespace {

// Packs an SDL keycode and modifier bits into 16 bits; 0 means the key does not fit, so callers
// test for 0. SDLK_F1 is 0x4000003A: the scancode bit is stripped, 0x3A stays and 0x200 marks it,
// giving 0x23A, or 0xA3A with Shift.
constexpr uint16_t key_code(uint32_t k, uint16_t modifier_bits) {
  if (k == 0) return 0;
  if (k < 0x200) return (uint16_t)(k | modifier_bits);
  // Without the 0x200 mark, F1 (scancode 0x3A) and the character ':' (0x3A) would get the same
  // code.
  if ((k & SDLK_SCANCODE_MASK) && (k & ~SDLK_SCANCODE_MASK) < 0x200)
    return (uint16_t)((k & 0x1FF) | kKeyCodeScancode | modifier_bits);
  return 0;
}

// Commands not set here stay 0 and get no default binding: the pads of players 2 to 8, slots 11 to
// 20, the two window size commands and OpenLauncher.
constexpr std::array<uint16_t, kCmdCount> built_in_keys() {
  std::array<uint16_t, kCmdCount> t{};
  // The order must match the pad commands: SDLK_X at index 6 lands on command 7, player 1's A.
  const uint32_t pad[12] = {SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_RSHIFT, SDLK_RETURN,
                            SDLK_X,  SDLK_Z,    SDLK_S,    SDLK_A,     SDLK_C,      SDLK_V};
  for (int i = 0; i < 12; i++) t[kCmdControls + i] = key_code(pad[i], 0);
  for (int i = 0; i < 10; i++) {
    // F1 to F10 have consecutive scancodes, so adding i steps through them.
    t[kCmdLoad + i] = key_code(SDLK_F1 + i, 0);
    t[kCmdSave + i] = key_code(SDLK_F1 + i, kKeyCodeShift);
  }
  t[kCmdFullscreen] = key_code(SDLK_RETURN, kKeyCodeAlt);
  t[kCmdReset] = key_code(SDLK_R, kKeyCodeCtrl);
  t[kCmdPause] = key_code(SDLK_P, kKeyCodeShift);
  t[kCmdPauseDimmed] = key_code(SDLK_P, 0);
  t[kCmdTurbo] = key_code(SDLK_TAB, 0);
  t[kCmdDisplayPerf] = key_code(SDLK_F, 0);
  t[kCmdToggleRenderer] = key_code(SDLK_R, 0);
  t[kCmdToggleWidescreen] = key_code(SDLK_W, kKeyCodeAlt);
  t[kCmdVolumeUp] = key_code(SDLK_KP_PLUS, 0);
  t[kCmdVolumeDown] = key_code(SDLK_KP_MINUS, 0);
  t[kCmdSaveStateMenu] = key_code(SDLK_F11, 0);
  t[kCmdRewind] = key_code(SDLK_F12, 0);
  t[kCmdScreenshot] = key_code(SDLK_PRINTSCREEN, 0);
  return t;
}

// Not constant: the ConfigUse functions patch it at run time. It is read when the key table is
// filled and by KeyDefaultCode, not by the lookups.
std::array<uint16_t, kCmdCount> kDefaultKbdControls = built_in_keys();

// The default button of each of a seat's 12 pad commands.
constexpr uint8_t kDefaultGamepadCmds[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};

struct GamepadKeyId {
  const char* name;
  uint8_t button;
};
// Tried in this order as case-insensitive prefixes ("L3" before "L1" and so on).
constexpr GamepadKeyId kGamepadKeyIds[] = {
    {"Back", 4},      {"Guide", 5},      {"Start", 6},     {"L3", 7},          {"R3", 8},
    {"L1", 9},        {"R1", 10},        {"DpadUp", 11},   {"DpadDown", 12},   {"DpadLeft", 13},
    {"DpadRight", 14}, {"L2", 15},       {"R2", 16},       {"Lb", 9},          {"Rb", 10},
    {"A", 0},         {"B", 1},          {"X", 2},         {"Y", 3},
};

// One binding. A code occurs at most once in the table, so a key with given modifiers triggers one
// command.
struct KeyMapEntry {
  uint16_t code;
  uint16_t cmd;
  uint16_t next;  // 1-based index of the next entry of the bucket, 0 = end
};
static_assert(sizeof(KeyMapEntry) == 6);

struct JoyMapEntry {
  uint32_t modifiers;  // bit n: button n must be held
  uint16_t cmd;
  uint16_t next;
};
static_assert(sizeof(JoyMapEntry) == 8);

constexpr int kBuckets = 255;
constexpr int kJoyChains = kGamepadSeats * kGamepadButtons;

// Entries stand in the order they were added, which KeyCodesForCommand relies on; chains run
// through them by index.
KeyMapEntry* keymap_hash = nullptr;
int keymap_hash_size = 0;
// Chain heads hold 1-based indexes, so zeroed memory means that all buckets are empty.
uint16_t keymap_hash_first[kBuckets];
// Set for a row as soon as the file names it, even with an empty value, which withholds the
// defaults of that row.
bool has_keynameid[kKeyNameIdRows];
bool s_keymap_migrated = false;
bool s_state_menu_defaults = false;
bool s_keys_full_reported = false;
// Starts at 1 and is not reset by a clear, so a cache cannot mistake a refilled table for the one
// it read.
uint32_t s_keymap_generation = 1;

JoyMapEntry* joymap_ents = nullptr;
int joymap_size = 0;
// One chain per button of each seat, at seat * 17 + button; button 3 of seat 2 is chain 37.
uint16_t joymap_first[kJoyChains];
uint8_t has_assigned_joypad_controls = 0;
bool s_joy_full_reported = false;

bool is_slot_cmd(int cmd) { return cmd >= kCmdLoad && cmd < kCmdSave + 20; }
bool is_menu_cmd(int cmd) { return cmd == kCmdSaveStateMenu || cmd == kCmdRewind; }

int find_row(const char* name) {
  for (int i = 0; i < kKeyNameIdRows; i++)
    if (StringEqualsNoCase(name, kKeyNameId[i].name)) return i;
  return -1;
}

// Seats count from 0. Pads 3 to 8 follow the other commands, so seat 2 gives 12 * 2 + 57 = 81 and
// seat 7 gives 141.
int seat_first_command(int seat) {
  return seat == 0 ? kCmdControls : seat == 1 ? kCmdControlsP2 : 12 * seat + 57;
}

// Strips modifier prefixes in whatever order they come, resolves the rest as an SDL key name, then
// rewrites keys of older layouts before packing the code. An empty or "None" token binds nothing,
// yet the caller still counts its place in the row.
void bind_key_token(const char* token, uint16_t cmd) {
  if (!*token || StringEqualsNoCase(token, "None") || StringEqualsNoCase(token, "(unbound)")) return;
  uint16_t mods = 0;
  bool prefixed = false;
  for (;;) {
    if (StringStartsWithNoCase(token, "Shift+"))
      mods |= kKeyCodeShift, token += 6;
    else if (StringStartsWithNoCase(token, "Ctrl+"))
      mods |= kKeyCodeCtrl, token += 5;
    else if (StringStartsWithNoCase(token, "Alt+"))
      mods |= kKeyCodeAlt, token += 4;
    else
      break;
    prefixed = true;
  }
  // SDL answers 0 for a name it does not know, which key_code passes on as 0 and the message below
  // reports.
  SDL_Keycode key = SDL_GetKeyFromName(token);
  if (s_state_menu_defaults && (!prefixed || mods == kKeyCodeShift)) {
    // The state menu and rewind sit on F7 and F8 here, so a file written for
    // the usual layout keeps reaching slots 7 and 8 on their new keys, for
    // loading (F7, F8) and for saving (Shift+F7, Shift+F8) alike.
    const int load = prefixed ? -1 : (int)cmd - kCmdLoad, save = prefixed ? (int)cmd - kCmdSave : -1;
    // For command 31 (load slot 7) a plain F7 becomes F11, and for command 51 (save slot 7)
    // Shift+F7 becomes Shift+F11. F7 on another command is left as written.
    if ((load == 6 || save == 6) && key == SDLK_F7) key = SDLK_F11;
    if ((load == 7 || save == 7) && key == SDLK_F8) key = SDLK_F12;
  }
  if (mods == kKeyCodeShift) {
    // Older files bound the volume to Shift+= and Shift+-; those are the
    // keypad keys now (and the writer stores the new form).
    if (cmd == kCmdVolumeUp && key == SDLK_EQUALS) {
      // Shift goes together with the old key; if it stayed, the volume would need Shift plus the
      // keypad key.
      key = SDLK_KP_PLUS, mods = 0, s_keymap_migrated = true;
    } else if (cmd == kCmdVolumeDown && key == SDLK_MINUS) {
      key = SDLK_KP_MINUS, mods = 0, s_keymap_migrated = true;
    }
  }
  uint16_t code = key_code(key, mods);
  if (code == 0) {
    fprintf(stderr, "Unknown key: '%s'\n", token);
    return;
  }
  // Only 0 is a clash. A full table gives -1 and has already printed its own message.
  if (KeyMapHash_Add(code, cmd) == 0) fprintf(stderr, "Duplicate key: '%s'\n", token);
}

// Inserts a binding so that its chain stays sorted by number of modifier buttons, largest first.
// The lookup takes the first match, so with L1+A and plain A both bound, holding L1 must meet the
// L1+A entry before the plain one.
void joy_add(int index, uint32_t modifiers, uint16_t cmd) {
  if (joymap_size >= kJoyMapMaxEntries) {
    if (!s_joy_full_reported) fprintf(stderr, "Too many joypad keys\n");
    s_joy_full_reported = true;
    return;
  }
  // The block is full exactly when the size is a multiple of 64. Growing comes before the walk
  // because the walk holds references into the block, which realloc may move.
  if (joymap_size % 64 == 0) {
    void* grown = realloc(joymap_ents, sizeof(JoyMapEntry) * (size_t)(joymap_size + 64));
    if (!grown) Die("realloc failure");
    joymap_ents = (JoyMapEntry*)grown;
  }
  int weight = std::popcount(modifiers);
  uint16_t prev = 0, cur = joymap_first[index];
  while (cur) {
    const JoyMapEntry& e = joymap_ents[cur - 1];
    // Stopping at an equal count puts the newer of two equally specific bindings first, so it is
    // the one found.
    if (e.modifiers == 0 || std::popcount(e.modifiers) <= weight) break;
    prev = cur;
    cur = e.next;
  }
  uint16_t idx = (uint16_t)(++joymap_size);
  joymap_ents[idx - 1] = {modifiers, cmd, cur};
  if (prev)
    joymap_ents[prev - 1].next = idx;
  else
    joymap_first[index] = idx;
}

// One gamepad token: button names joined by '+' (blanks allowed before each '+'
// and at the end); the last is the button, the others must be held with it.
void bind_pad_token(int seat, const char* token, uint16_t cmd) {
  // For seat 1, "L1+A" first matches button 9 and sets modifier bit 0x200, then matches A (button
  // 0) at the end of the text and lands in chain 1 * 17 + 0 = 17.
  const char* p = token;
  uint32_t modifiers = 0;
  for (;;) {
    int button = -1;
    for (const GamepadKeyId& id : kGamepadKeyIds) {
      // The match is by prefix and the first hit wins, so "Back" has to stand before "B" in the
      // table, or the rest "ack" would make the token unknown.
      if (StringStartsWithNoCase(p, id.name)) {
        button = id.button;
        p += strlen(id.name);
        break;
      }
    }
    if (button < 0) break;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '+') {
      modifiers |= 1u << button;
      p++;
      continue;
    }
    if (*p == 0) {
      joy_add(seat * kGamepadButtons + button, modifiers, cmd);
      return;
    }
    break;
  }
  fprintf(stderr, "Unknown gamepad button: '%s'\n", token);
}

}  // namespace

extern "C" {

// Other bits are masked off so that a caller cannot disturb the key number or the scancode mark.
uint16_t KeyCodeFromSdlKey(uint32_t sdl_keycode, uint16_t modifier_bits) {
  return key_code(sdl_keycode, modifier_bits & (kKeyCodeAlt | kKeyCodeShift | kKeyCodeCtrl));
}

// Searches the code's bucket first and appends only when the code is new. An existing binding
// stays, except that SaveStateMenu and Rewind replace a slot command whichever of the two arrives
// first. Code 0x23A (570) falls in bucket 570 % 255 = 60.
int KeyMapHash_Add(uint16_t code, uint16_t command) {
  // Binding the first command of pad 1 or 2 (Up) marks that player as using keys; this happens
  // before the checks, so a refused code marks the player too.
  if (command == kCmdControls) g_config.players_with_keys |= 1;
  if (command == kCmdControlsP2) g_config.players_with_keys |= 2;
  if (code == 0) return 0;
  int bucket = code % kBuckets;
  uint16_t last = 0;
  for (uint16_t i = keymap_hash_first[bucket]; i; i = keymap_hash[i - 1].next) {
    KeyMapEntry& e = keymap_hash[i - 1];
    last = i;
    if (e.code != code) continue;
    // The entry is changed in place, so it needs no room and works even when the table is full.
    if (is_menu_cmd(command) && is_slot_cmd(e.cmd)) {
      e.cmd = command;  // the state menu and rewind take their key from a slot
      s_keymap_generation++;
      return 1;
    }
    // The menu command came first and keeps the key; returning 1 keeps the caller from reporting a
    // duplicate.
    if (is_menu_cmd(e.cmd) && is_slot_cmd(command)) return 1;
    return 0;
  }
  if (keymap_hash_size >= kKeyMapMaxEntries) {
    // A settings file must never end the program: refuse, and say so once.
    if (!s_keys_full_reported) fprintf(stderr, "Too many keys\n");
    s_keys_full_reported = true;
    return -1;
  }
  if (keymap_hash_size % 256 == 0) {
    void* grown = realloc(keymap_hash, sizeof(KeyMapEntry) * (size_t)(keymap_hash_size + 256));
    if (!grown) Die("realloc failure");
    keymap_hash = (KeyMapEntry*)grown;
  }
  // The index is stored as 1-based and fits 16 bits because the table stops at 10240 entries.
  uint16_t idx = (uint16_t)(++keymap_hash_size);
  keymap_hash[idx - 1] = {code, command, 0};
  s_keymap_generation++;
  if (last)
    keymap_hash[last - 1].next = idx;
  else
    keymap_hash_first[bucket] = idx;
  return 1;
}

// Builds the same kind of code the table was filled with and compares it whole, so modifiers must
// match exactly: Ctrl+P does not trigger a binding of plain P.
uint16_t FindCmdForSdlKey(uint32_t sdl_keycode, uint16_t sdl_modifiers) {
  uint16_t bits = 0;
  // Pressing Right Shift may set the Shift state itself. Without this exception its code would
  // carry the Shift bit and miss the default Select binding, which is a bare Right Shift.
  bool shift_key = sdl_keycode == SDLK_LSHIFT || sdl_keycode == SDLK_RSHIFT;
  bool ctrl_key = sdl_keycode == SDLK_LCTRL || sdl_keycode == SDLK_RCTRL;
  bool alt_key = sdl_keycode == SDLK_LALT || sdl_keycode == SDLK_RALT;
  if ((sdl_modifiers & SDL_KMOD_SHIFT) && !shift_key) bits |= kKeyCodeShift;
  if ((sdl_modifiers & SDL_KMOD_CTRL) && !ctrl_key) bits |= kKeyCodeCtrl;
  if ((sdl_modifiers & SDL_KMOD_ALT) && !alt_key) bits |= kKeyCodeAlt;
  uint16_t code = key_code(sdl_keycode, bits);
  if (code == 0) return 0;
  for (uint16_t i = keymap_hash_first[code % kBuckets]; i; i = keymap_hash[i - 1].next)
    if (keymap_hash[i - 1].code == code) return keymap_hash[i - 1].cmd;
  return 0;
}

// Further held buttons do not prevent a match, since only the entry's own modifiers are tested.
// The sorted chain makes the most specific binding answer first.
uint16_t FindCmdForGamepadButton(int index, uint32_t held_mask) {
  if (index < 0 || index >= kJoyChains) return 0;
  for (uint16_t i = joymap_first[index]; i; i = joymap_ents[i - 1].next) {
    const JoyMapEntry& e = joymap_ents[i - 1];
    if ((e.modifiers & held_mask) == e.modifiers) return e.cmd;
  }
  return 0;
}

// Splits a copy of the value, because the tokenizer works through a writable pointer. Tokens
// beyond count are ignored.
void ParseGamepadArray(int seat, const char* value, int first_command, int count) {
  if (seat < 0 || seat >= kGamepadSeats || !value) return;
  std::string text(value);
  char* cursor = text.data();
  int cmd = first_command;
  for (int i = 0; i < count; i++) {
    char* token = NextDelim(&cursor, ',');
    if (!token) break;
    if (*token) bind_pad_token(seat, token, (uint16_t)cmd);
    // An empty token still uses up its command, so later tokens keep their places. Command 0, from
    // the Null row, is not advanced, as 1 would be player 1's Up.
    if (cmd != 0) cmd++;
  }
}

// Must run after the rows are read, since it skips seats they named. For seat 2, Up goes to chain
// 2 * 17 + 11 = 45 with command 81.
void AddDefaultGamepadControls(void) {
  int seats = ConfigPadSeats();
  for (int s = 0; s < seats && s < kGamepadSeats; s++) {
    if (has_assigned_joypad_controls & (1u << s)) continue;
    for (int j = 0; j < 12; j++)
      joy_add(s * kGamepadButtons + kDefaultGamepadCmds[j], 0, (uint16_t)(seat_first_command(s) + j));
  }
}

int KeyBindings_HandleKeyMapRow(const char* key, const char* value) {
  int row = find_row(key);
  if (row < 0) return 0;
  // Set before the tokens are looked at, so a row of only "None" leaves its commands unbound
  // rather than restoring the defaults.
  has_keynameid[row] = true;
  const KeyNameId& r = kKeyNameId[row];
  bool multi = row < kKeyNameIdFirstSingle;
  std::string text(value);
  char* cursor = text.data();
  int i = 0;
  while (char* token = NextDelim(&cursor, ',')) {
    if (multi && i >= r.size) break;
    // Row 0 binds its keys to command 0. That occupies the code, so a default on the same key is
    // refused and the lookup answers none.
    uint16_t cmd = row == 0 ? (uint16_t)kCmdNone : multi ? (uint16_t)(r.id + i) : r.id;
    i++;
    bind_key_token(token, cmd);
  }
  return 1;
}

int KeyBindings_HandleGamepadMapRow(const char* key, const char* value) {
  int row = find_row(key);
  if (row < 0) return 0;
  int seat = 0;
  // Rows 1 to 8 are the pads, so the row gives the seat. The other rows bind to seat 0, which
  // leaves their commands to the first pad.
  if (row >= 1 && row <= 8) {
    seat = row - 1;
    has_assigned_joypad_controls |= (uint8_t)(1u << seat);
  }
  ParseGamepadArray(seat, value, kKeyNameId[row].id, kKeyNameId[row].size);
  return 1;
}

// Forgets bindings and named rows but keeps the default table and its patches. The generation
// moves on even if the table was empty.
void KeyBindings_ClearKeys(void) {
  free(keymap_hash);
  keymap_hash = nullptr;
  keymap_hash_size = 0;
  memset(keymap_hash_first, 0, sizeof keymap_hash_first);
  memset(has_keynameid, 0, sizeof has_keynameid);
  g_config.players_with_keys = 0;
  s_keymap_migrated = false;
  s_keys_full_reported = false;
  s_keymap_generation++;
}

void KeyBindings_ClearGamepad(void) {
  free(joymap_ents);
  joymap_ents = nullptr;
  joymap_size = 0;
  memset(joymap_first, 0, sizeof joymap_first);
  has_assigned_joypad_controls = 0;
  s_joy_full_reported = false;
}

void KeyBindings_AddDefaultKeys(void) {
  for (int row = 1; row < kKeyNameIdRows; row++) {
    if (has_keynameid[row]) continue;
    int count = kKeyNameId[row].size ? kKeyNameId[row].size : 1;
    for (int i = 0; i < count; i++) {
      int cmd = kKeyNameId[row].id + i;
      // The result is dropped on purpose: a default whose key the file already uses for something
      // else gives way without a message.
      if (kDefaultKbdControls[cmd]) KeyMapHash_Add(kDefaultKbdControls[cmd], (uint16_t)cmd);
    }
  }
}

// Clearing first also resets the named flags; otherwise rows deleted from the file would still
// withhold their defaults.
void ConfigReloadKeyMap(const char* path) {
  KeyBindings_ClearKeys();
  ReloadSection(path, "[KeyMap]", kConfigSectionKeyMap, false);
  KeyBindings_AddDefaultKeys();
}

void ConfigReloadGamepadMap(const char* path) {
  KeyBindings_ClearGamepad();
  ReloadSection(path, "[GamepadMap]", kConfigSectionGamepadMap, true);
  AddDefaultGamepadControls();
}

void ConfigUseStateMenuDefaults(void) {
  kDefaultKbdControls[kCmdSaveStateMenu] = key_code(SDLK_F7, 0);
  kDefaultKbdControls[kCmdRewind] = key_code(SDLK_F8, 0);
  kDefaultKbdControls[kCmdLoad + 6] = key_code(SDLK_F11, 0);
  kDefaultKbdControls[kCmdLoad + 7] = key_code(SDLK_F12, 0);
  // Slots 7 and 8 save with Shift on the keys that load them; Shift+F7 and
  // Shift+F8 are left with nothing of their own.
  kDefaultKbdControls[kCmdSave + 6] = key_code(SDLK_F11, kKeyCodeShift);
  kDefaultKbdControls[kCmdSave + 7] = key_code(SDLK_F12, kKeyCodeShift);
  s_state_menu_defaults = true;
}

void ConfigUseInGameLauncherDefaults(void) { kDefaultKbdControls[kCmdOpenLauncher] = key_code(SDLK_L, kKeyCodeCtrl); }

// Leaves the live table alone; the old defaults return with the next ConfigReloadKeyMap.
void ConfigRestoreBuiltInKeyDefaults(void) {
  kDefaultKbdControls = built_in_keys();
  s_state_menu_defaults = false;
}

bool ConfigKeyMapMigrated(void) { return s_keymap_migrated; }

uint16_t KeyDefaultCode(int command) {
  return command >= 0 && command < kCmdCount ? kDefaultKbdControls[(size_t)command] : 0;
}

// Empties the output before any check on the code, so a caller can show it even after a 0. Code
// 0xA3A splits into Shift, the scancode mark and 0x3A, and reads "Shift+F1". A label longer than
// the buffer is cut off.
int KeyCodeLabel(uint16_t code, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  out[0] = 0;
  if ((code & 0x3FF) == 0) return 0;
  const uint32_t low = code & 0x1FF;
  const SDL_Keycode key = (code & kKeyCodeScancode) ? SDL_SCANCODE_TO_KEYCODE(low) : (SDL_Keycode)low;
  const char* name = SDL_GetKeyName(key);
  if (!name || !*name) return 0;
  // The order the launcher writes modifiers in.
  snprintf(out, capacity, "%s%s%s%s", (code & kKeyCodeCtrl) ? "Ctrl+" : "", (code & kKeyCodeAlt) ? "Alt+" : "",
           (code & kKeyCodeShift) ? "Shift+" : "", name);
  return 1;
}

// The result can exceed capacity, so a caller must not read more than capacity entries from out. A
// slot entry taken over by a menu command keeps its old place in the order.
int KeyCodesForCommand(uint16_t command, uint16_t* out, int capacity) {
  int n = 0;
  for (int i = 0; i < keymap_hash_size; i++) {
    if (keymap_hash[i].cmd != command) continue;
    if (out && n < capacity) out[n] = keymap_hash[i].code;
    n++;
  }
  return n;
}

uint32_t KeyMapGeneration(void) { return s_keymap_generation; }

int KeyMapEntryCount(void) { return keymap_hash_size; }
int JoyMapEntryCount(void) { return joymap_size; }

}  // extern "C"
