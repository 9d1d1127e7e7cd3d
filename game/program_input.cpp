// The program's input: the two gamepad slots and their button map, the rewind
// gesture, the keyboard players, the input script and turbo switches, and the
// few key lookups the frame loop caches (see program.h).
#include <SDL3/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "game/config_scanner.h"
#include "game/key_bindings.h"
#include "game/keybinds_file.h"
#include "game/program.h"

extern "C" {

// Reduces gamepads, keyboard and scripted input to 12-bit pad words and answers the frame loop's
// questions about held keys. game_open_pads fills the two slots and game_pad_map_load the button
// map; read_gamepad combines both into a word, which game_rewind_gesture_held then compares with
// the gesture set up earlier. Key lookups share caches that are refilled when the key table's
// generation changes, and game_input_reload rereads the bindings and sources from their files.
SDL_Gamepad* g_game_pads[2] = {nullptr, nullptr};
// Indexed by control, giving the bit in the input word: Up (index 0) is bit 4, A (index 6) bit 8
// and B (index 7) bit 0.
const int kGameControlBit[kGamePadControls] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};
// Indexed like kGameControlBit. The face buttons are crossed: control A takes source 1, named "B"
// below, and control B takes source 0, named "A"; X and Y are swapped likewise.
const int kGamePadMapDefault[kGamePadControls] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};
int g_pad_map[kGamePadControls] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};

// The entry count must match kGamePadNameCount: a larger constant would leave null names at the
// end for strcasecmp to read.
const GamePadName kGamePadNames[kGamePadNameCount] = {
    {"DpadUp", 11}, {"DpadDown", 12}, {"DpadLeft", 13}, {"DpadRight", 14}, {"A", 0},   {"B", 1},
    {"X", 2},       {"Y", 3},         {"Back", 4},      {"Start", 6},     {"Guide", 5}, {"Lb", 9},
    {"Rb", 10},     {"L3", 7},        {"R3", 8},        {"Lt", -1},       {"Rt", -2},  {"None", -100},
};

uint16_t g_rewind_pad_mask = 0;
uint8_t g_rewind_need_r3 = 0, g_rewind_need_l3 = 0, g_rewind_gesture_ok = 0;

}  // extern "C"

namespace {

// SDL trigger axes run from 0 to 32767, so a trigger counts as pressed from about a quarter of its
// travel; the stick limit below is a little over a third.
constexpr int kTriggerThreshold = 8000;
constexpr int kStickThreshold = 12000;
// Longer tokens are cut to this length, which cannot create a false match because the longest
// known name, "select", has 6 letters.
constexpr int kGestureTokenChars = 23;
// Room for the longest description: the twelve names, r3 and l3 take 36 letters and 13 plus signs,
// 49 in all.
constexpr int kGestureDescriptionChars = 96;

// The rewind gesture's names, each with its input-word bit.
struct GestureName {
  const char* name;
  int bit;
};
const GestureName kNames[] = {{"b", 0},     {"y", 1},     {"select", 2}, {"start", 3}, {"up", 4},  {"down", 5},
                              {"left", 6},  {"right", 7}, {"a", 8},      {"x", 9},     {"l", 10},  {"r", 11}};

// Caches of what the key table binds, kept while its generation lasts.
constexpr int kTurboKeysMax = 8;
uint32_t s_keys_generation = 0;
int s_menu_bound = -1;
int s_rewind_bound = -1;
uint16_t s_turbo_keys[kTurboKeysMax];
int s_turbo_count = 0;
int s_player_src[2] = {0, 0};
// A separate flag is needed because 0 is a valid source and cannot also mean "not read yet".
bool s_player_src_read[2] = {false, false};

bool blank(char c) { return c == ' ' || c == '\t'; }

// Compares SDL's instance ids, so running the open walk again never puts one pad into both slots.
bool slot_holds(SDL_JoystickID id) {
  for (SDL_Gamepad* g : g_game_pads)
    if (g && SDL_GetGamepadID(g) == id) return true;
  return false;
}

// The stick clicks have no bit of their own in the input word, so the gesture asks the pad in slot
// 0 directly.
bool stick_button(SDL_GamepadButton button) {
  return g_game_pads[0] && SDL_GetGamepadButton(g_game_pads[0], button);
}

}  // namespace

extern "C" {

int game_pad_source_by_name(const char* name) {
  if (!name) return kGamePadNone;
  for (const GamePadName& n : kGamePadNames)
    if (strcasecmp(n.name, name) == 0) return n.source;
  return kGamePadNone;
}

// Blank entries take up no position, unknown names do: "DpadUp, ,Foo" stores 11 and then -100, and
// returns 2.
int game_pad_map_parse(const char* value, int map[kGamePadControls]) {
  if (!value || !map) return 0;
  int stored = 0;
  const char* p = value;
  while (*p && stored < kGamePadControls) {
    const char* end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    const char* a = p;
    const char* b = end;
    while (a < b && blank(*a)) a++;
    while (b > a && (blank(b[-1]) || b[-1] == '\r' || b[-1] == '\n')) b--;
    if (b > a) {
      char name[32];
      size_t n = (size_t)(b - a);
      // No name of the table is this long: it can only be unknown.
      if (n >= sizeof name) {
        map[stored++] = kGamePadNone;
      } else {
        memcpy(name, a, n);
        name[n] = 0;
        map[stored++] = game_pad_source_by_name(name);
      }
    }
    p = *end ? end + 1 : end;
  }
  return stored;
}

void game_pad_map_load(void) {
  // The defaults go in first because the parser overwrites only as many entries as it finds: three
  // names in the file leave the other nine controls at their defaults.
  memcpy(g_pad_map, kGamePadMapDefault, sizeof g_pad_map);
  const char* path = game_config_resolved_path();
  char value[512];
  if (game_config_str("[GamepadMap]", "Controls", value, sizeof value)) {
    int n = game_pad_map_parse(value, g_pad_map);
    fprintf(stderr, "[input] gamepad map: %d binding(s) from %s\n", n, path);
  } else {
    fprintf(stderr, "[input] gamepad map: %s has no [GamepadMap]; using built-in defaults\n", path);
  }
}

// Each connected gamepad not in a slot yet goes to the first empty slot, in
// SDL's order, so a second pad plugged in beside the first becomes player 2.
void game_open_pads(void) {
  int count = 0;
  // The id array belongs to the caller, so both ways out free it; SDL_free accepts null.
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  if (!ids || count <= 0) {
    SDL_free(ids);
    fprintf(stderr, "[input] no gamepads detected\n");
    return;
  }
  for (int i = 0; i < count; i++) {
    if (slot_holds(ids[i])) continue;
    int slot = g_game_pads[0] ? (g_game_pads[1] ? -1 : 1) : 0;
    if (slot < 0) break;
    SDL_Gamepad* pad = SDL_OpenGamepad(ids[i]);
    // A pad that fails to open leaves the slot empty for the next one in the list.
    if (!pad) continue;
    g_game_pads[slot] = pad;
    const char* name = SDL_GetGamepadName(pad);
    fprintf(stderr, "[input] gamepad %d: %s\n", slot, name && *name ? name : "(unnamed)");
  }
  SDL_free(ids);
}

void game_close_pads(void) {
  // Iterates by reference so that the slot itself is cleared; a second call then finds nothing to
  // close.
  for (SDL_Gamepad*& g : g_game_pads) {
    if (g) SDL_CloseGamepad(g);
    g = nullptr;
  }
}

uint16_t read_gamepad(int slot) {
  if (slot < 0 || slot > 1 || !g_game_pads[slot]) return 0;
  SDL_Gamepad* g = g_game_pads[slot];
  uint16_t pad = 0;
  // Source -100 matches none of the three tests, so an unmapped control stays released. A held
  // source 1 at index 6 sets bit 8, 0x100.
  for (int i = 0; i < kGamePadControls; i++) {
    const int src = g_pad_map[i];
    bool live = false;
    if (src == kGamePadRightTrigger) live = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > kTriggerThreshold;
    else if (src == kGamePadLeftTrigger) live = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > kTriggerThreshold;
    else if (src >= 0) live = SDL_GetGamepadButton(g, (SDL_GamepadButton)src);
    if (live) pad |= (uint16_t)(1u << kGameControlBit[i]);
  }
  // The left stick is added to the directions whatever the map says. SDL's Y axis is negative
  // upwards, so x = y = -20000 sets bits 6 and 4, 0x50.
  const int x = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTX);
  const int y = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTY);
  if (x < -kStickThreshold) pad |= 1u << 6;
  if (x > kStickThreshold) pad |= 1u << 7;
  if (y < -kStickThreshold) pad |= 1u << 4;
  if (y > kStickThreshold) pad |= 1u << 5;
  return pad;
}

void game_rewind_gesture_apply(const char* raw) {
  // Clears the previous gesture first, so that "none" returns with g_rewind_gesture_ok at 0 and
  // nothing left over from an earlier call.
  g_rewind_pad_mask = 0;
  g_rewind_need_l3 = g_rewind_need_r3 = 0;
  g_rewind_gesture_ok = 0;
  if (!raw || !*raw) raw = "Select+R3";
  char v[128];
  size_t n = strlen(raw);
  if (n > sizeof v - 1) n = sizeof v - 1;
  // Lower-cased because the names are compared with strcmp against a lower-case table.
  for (size_t i = 0; i < n; i++) v[i] = (char)((raw[i] >= 'A' && raw[i] <= 'Z') ? raw[i] - 'A' + 'a' : raw[i]);
  v[n] = 0;
  if (strcmp(v, "none") == 0) {
    fprintf(stderr, "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n");
    return;
  }
  bool bad = false;
  // Each round takes one name and then skips to the next plus sign. "Select + L3" sets bit 2 and
  // then the l3 flag; in "L R+Start" the R is passed over, which leaves L and Start, mask 0x408.
  for (size_t i = 0; i < n;) {
    while (i < n && (v[i] == ' ' || v[i] == '+')) i++;
    if (i >= n) break;
    char token[kGestureTokenChars + 1];
    size_t t = 0;
    while (i < n && v[i] != ' ' && v[i] != '+') {
      if (t < (size_t)kGestureTokenChars) token[t++] = v[i];
      i++;
    }
    token[t] = 0;
    while (i < n && v[i] != '+') i++;  // a space never separates two names
    if (strcmp(token, "r3") == 0) {
      g_rewind_need_r3 = 1;
      continue;
    }
    if (strcmp(token, "l3") == 0) {
      g_rewind_need_l3 = 1;
      continue;
    }
    bool known = false;
    for (const GestureName& g : kNames)
      if (strcmp(g.name, token) == 0) {
        g_rewind_pad_mask |= (uint16_t)(1u << g.bit);
        known = true;
      }
    if (!known) {
      fprintf(stderr, "[rewind] unknown button \"%s\" in [Controller] RewindGesture\n", token);
      bad = true;
    }
  }
  // Counts distinct buttons, so "a+a" sets one bit, counts as 1 and is refused.
  const int count = __builtin_popcount(g_rewind_pad_mask) + g_rewind_need_r3 + g_rewind_need_l3;
  if (bad || count < 2) {
    fprintf(stderr, "[rewind] \"%s\" is not a usable gesture (%s); using Select+R3 instead\n", raw,
            bad ? "unknown button name" : "a gesture must be two things held at once");
    // Replaces whatever the loop had gathered: 0x004 is bit 2, select.
    g_rewind_pad_mask = 0x004;
    g_rewind_need_r3 = 1;
    g_rewind_need_l3 = 0;
  }
  g_rewind_gesture_ok = 1;
  char description[kGestureDescriptionChars + 1] = "";
  auto add = [&](const char* name) {
    size_t len = strlen(description);
    snprintf(description + len, sizeof description - len, "%s%s", len ? "+" : "", name);
  };
  // Lists the buttons in table order, not as typed: "Select+B" is reported as b+select.
  for (const GestureName& g : kNames)
    if (g_rewind_pad_mask & (1u << g.bit)) add(g.name);
  if (g_rewind_need_r3) add("r3");
  if (g_rewind_need_l3) add("l3");
  fprintf(stderr, "[rewind] pad gesture: %s (mask=0x%03x r3=%d l3=%d)\n", description, g_rewind_pad_mask,
          g_rewind_need_r3, g_rewind_need_l3);
}

void game_rewind_gesture_configure(void) {
  char value[128];
  game_config_str("[Controller]", "RewindGesture", value, sizeof value);
  game_rewind_gesture_apply(value);
}

int game_rewind_gesture_held(uint16_t pad0) {
  if (!g_rewind_gesture_ok) return 0;
  // All mask bits must be held, but further buttons do not spoil the gesture: mask 0x004 accepts
  // pad word 0x005.
  if (g_rewind_pad_mask && (pad0 & g_rewind_pad_mask) != g_rewind_pad_mask) return 0;
  if (g_rewind_need_r3 && !stick_button(SDL_GAMEPAD_BUTTON_RIGHT_STICK)) return 0;
  if (g_rewind_need_l3 && !stick_button(SDL_GAMEPAD_BUTTON_LEFT_STICK)) return 0;
  return 1;
}

uint16_t game_input_script_mask(const char* script, uint32_t frame) {
  uint16_t mask = 0;
  // Walks the whole script and lets later entries override earlier ones, so entries belong in
  // rising frame order. With "10:001,20:100", frame 15 gives 0x001 and frame 25 gives 0x100.
  for (const char* p = script; p && *p;) {
    const char* end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    // The search ends at this entry's comma, so a colon from a later entry is not picked up.
    const char* colon = (const char*)memchr(p, ':', (size_t)(end - p));
    if (!colon) break;
    const unsigned long at = strtoul(p, nullptr, 10);
    // The mask is hexadecimal while the frame number is decimal; strtoul stops by itself at the
    // comma.
    const unsigned long bits = strtoul(colon + 1, nullptr, 16);
    // Only pad 1's twelve buttons: more bits would press pad 2's.
    if (at <= frame) mask = (uint16_t)(bits & 0x0FFF);
    p = *end ? end + 1 : end;
  }
  return mask;
}

int game_turbo_frames_from(const char* value) {
  if (!value || !*value) return 6;
  // Text without a number makes atoi return 0 and so ends at 1, not at the default 6; "45" ends at
  // 30.
  int n = atoi(value);
  return n < 1 ? 1 : n > 30 ? 30 : n;
}

int game_turbo_env_on(const char* value) {
  if (!value || !*value) return 0;
  for (const char* off : {"0", "false", "FALSE", "off", "OFF"})
    if (strcmp(value, off) == 0) return 0;
  return 1;
}

int game_key_bound_to(uint16_t command) {
  // Any key in any form counts: Home, the keypad and every Ctrl, Shift and
  // Alt combination as much as a letter or a function key.
  return KeyCodesForCommand(command, nullptr, 0) > 0 ? 1 : 0;
}

// Takes the bound states as arguments and touches no cache, so the rule can be checked on its own.
uint16_t game_unbound_fallback(uint32_t key, int menu_bound, int rewind_bound) {
  if (key == SDLK_F7 && !menu_bound) return kCmdSaveStateMenu;
  if (key == SDLK_F8 && !rewind_bound) return kCmdRewind;
  return 0;
}

// The caches follow the key table: a reload (at the next session, or when the
// launcher opened from the game hands back) makes them stale.
static void refresh_key_caches(void) {
  if (s_keys_generation == KeyMapGeneration()) return;
  s_keys_generation = KeyMapGeneration();
  s_menu_bound = game_key_bound_to(kCmdSaveStateMenu);
  s_rewind_bound = game_key_bound_to(kCmdRewind);
  s_turbo_count = KeyCodesForCommand(kCmdTurbo, s_turbo_keys, kTurboKeysMax);
  // The returned count can exceed the buffer's capacity, so it is clamped before it serves as a
  // loop limit.
  if (s_turbo_count > kTurboKeysMax) s_turbo_count = kTurboKeysMax;
  if (s_turbo_count == 0) {
    s_turbo_keys[0] = KeyCodeFromSdlKey(SDLK_TAB, 0);  // nothing bound: Tab, as the built-in table has it
    s_turbo_count = 1;
  }
}

uint16_t game_key_fallback(uint32_t key) {
  // Leaves before the cache check, since no other key has a fallback.
  if (key != SDLK_F7 && key != SDLK_F8) return 0;
  refresh_key_caches();
  return game_unbound_fallback(key, s_menu_bound, s_rewind_bound);
}

static SDL_Scancode game_key_code_scancode(uint16_t code) {
  // The low nine bits hold either a scancode or an SDL key code, as the flag tells; a key code is
  // translated through the current keyboard layout. The range check below keeps the result usable
  // as an index into SDL's key state array.
  const uint32_t low = code & 0x1FF;
  const SDL_Scancode sc = (code & kKeyCodeScancode) ? (SDL_Scancode)low : SDL_GetScancodeFromKey((SDL_Keycode)low, nullptr);
  return sc > SDL_SCANCODE_UNKNOWN && sc < SDL_SCANCODE_COUNT ? sc : SDL_SCANCODE_UNKNOWN;
}

int game_key_code_held(uint16_t code, const bool* keys, uint16_t sdl_modifiers) {
  if (!keys || !(code & 0x3FF)) return 0;
  const SDL_Scancode sc = game_key_code_scancode(code);
  if (sc == SDL_SCANCODE_UNKNOWN || !keys[sc]) return 0;
  // SDL's modifier masks cover the left and right keys together, so either side satisfies the
  // binding.
  if ((code & kKeyCodeShift) && !(sdl_modifiers & SDL_KMOD_SHIFT)) return 0;
  if ((code & kKeyCodeCtrl) && !(sdl_modifiers & SDL_KMOD_CTRL)) return 0;
  if ((code & kKeyCodeAlt) && !(sdl_modifiers & SDL_KMOD_ALT)) return 0;
  return 1;
}

SDL_Scancode game_turbo_scancode(void) {
  refresh_key_caches();
  // Looks at the first turbo key only and ignores its modifiers; game_turbo_held checks the full
  // list with them.
  const SDL_Scancode sc = game_key_code_scancode(s_turbo_keys[0]);
  return sc == SDL_SCANCODE_UNKNOWN ? SDL_SCANCODE_TAB : sc;
}

int game_turbo_held(const bool* keys, uint16_t sdl_modifiers) {
  refresh_key_caches();
  for (int i = 0; i < s_turbo_count; i++)
    if (game_key_code_held(s_turbo_keys[i], keys, sdl_modifiers)) return 1;
  return 0;
}

int game_player_src(int player) {
  // Any player number other than 2 is treated as player 1.
  const int i = player == 2 ? 1 : 0;
  if (!s_player_src_read[i]) {
    s_player_src_read[i] = true;
    s_player_src[i] = i == 0 ? game_config_int("[Controller]", "SourceP1", 1) : game_config_int("[Controller]", "SourceP2", 0);
  }
  return s_player_src[i];
}

uint16_t game_keyboard_pad(int player) {
  return (uint16_t)(keybinds_read_player_runner(SDL_GetKeyboardState(nullptr), player) & 0x0FFF);
}

void game_input_reload(void) {
  ConfigReloadKeyMap(nullptr);
  ConfigReloadGamepadMap(nullptr);
  keybinds_init(nullptr);
  game_pad_map_load();
  // Only the flags are cleared; the next game_player_src call for each player reads the file
  // again.
  s_player_src_read[0] = s_player_src_read[1] = false;
}

void game_input_reset_caches_for_tests(void) {
  s_keys_generation = 0;
  s_menu_bound = s_rewind_bound = -1;
  s_turbo_count = 0;
  s_player_src_read[0] = s_player_src_read[1] = false;
}

}  // extern "C"
