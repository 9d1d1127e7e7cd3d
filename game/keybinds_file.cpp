/*
 * Keeps a table of keyboard scancodes per player and button, loaded from keybinds.ini, and turns
 * the live keyboard state into a 12-bit pad word. keybinds_init must come first: it settles the
 * path, fills in the defaults and lays the file's lines over them, or writes a new file if there
 * is none. The setters and the pointer from keybinds_get change the table in memory, where the
 * next read sees it at once; only keybinds_save puts it on disk.
 */
#include "game/keybinds_file.h"

#include <SDL3/SDL_scancode.h>
#include <SDL3/SDL_keyboard.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "launcher/binds/larkspur_key_names.h"
#include "launcher/ini_text.h"
#include "platform/platform.h"

namespace {

// 498 characters of directory plus the 12 of "keybinds.ini" and the closing zero make 511, which
// fits the 512-byte path buffer.
constexpr size_t kDirMax = 498;
constexpr size_t kChunk = 255;  // a line is read this many characters at a time

const char kHeader[] =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";
// Pins the header text, so changing its wording stops the build until this number is changed as
// well.
static_assert(sizeof kHeader - 1 == 497);

// Ties a button's name in the file to its place in KeybindPlayer. The position in s_buttons is the
// button index used throughout, and kRunnerBit must keep the same order.
struct Button {
  const char* name;
  size_t offset;
};
const Button s_buttons[kKeybindButtons] = {
    {"a", offsetof(KeybindPlayer, a)},         {"b", offsetof(KeybindPlayer, b)},
    {"x", offsetof(KeybindPlayer, x)},         {"y", offsetof(KeybindPlayer, y)},
    {"l", offsetof(KeybindPlayer, l)},         {"r", offsetof(KeybindPlayer, r)},
    {"start", offsetof(KeybindPlayer, start)}, {"select", offsetof(KeybindPlayer, select)},
    {"up", offsetof(KeybindPlayer, up)},       {"down", offsetof(KeybindPlayer, down)},
    {"left", offsetof(KeybindPlayer, left)},   {"right", offsetof(KeybindPlayer, right)},
};

const KeybindPlayer s_default_binds = {
    SDL_SCANCODE_X,      SDL_SCANCODE_Z,  SDL_SCANCODE_S,    SDL_SCANCODE_A,    SDL_SCANCODE_C,    SDL_SCANCODE_V,
    SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
};

KeybindPlayer s_binds[kKeybindPlayers];
uint8_t s_extra_named = 0;  // bit p-3 for players 3..8 whose section the file had
char s_ini_path[512] = "keybinds.ini";

// Reaches a field by its byte offset, which requires the button fields of KeybindPlayer to be
// 32-bit scancodes.
uint32_t& slot(KeybindPlayer& p, int i) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(&p) + s_buttons[i].offset);
}
uint32_t slot(const KeybindPlayer& p, int i) {
  return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(&p) + s_buttons[i].offset);
}

// Players 1 and 2 get the default keys; the others start with 0 everywhere, which means unbound.
void reset_player(int index) { s_binds[index] = index < 2 ? s_default_binds : KeybindPlayer{}; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The launcher's binds file and this one spell keys the same way.
uint32_t key_from_text(std::string_view text) { return larkspur_key_from_name(text); }

// Handles one line, with player carrying the current section from call to call. Lines before the
// first section or under an unknown one are dropped, because player is then -1.
void read_line(std::string_view line, int* player) {
  line = trim(line);
  if (line.empty() || line[0] == '#' || line[0] == ';') return;
  if (line[0] == '[') {
    std::string_view name = launcher_ini::section_name(line);
    *player = -1;
    for (int p = 0; p < kKeybindPlayers; p++) {
      if (name == "player" + std::to_string(p + 1)) {
        *player = p;
        // Remembered even if the section binds nothing, so that a later save writes it again.
        if (p >= 2) s_extra_named |= (uint8_t)(1u << (p - 2));
      }
    }
    return;
  }
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || *player < 0) return;
  std::string button = launcher_ini::lowered(trim(line.substr(0, eq)));
  // Splitting at the first '=' lets the key itself be '='. A button named twice keeps the last
  // value, and an unknown name matches nothing.
  for (int i = 0; i < kKeybindButtons; i++)
    if (button == s_buttons[i].name) slot(s_binds[*player], i) = key_from_text(trim(line.substr(eq + 1)));
}

void read_text(std::string_view text) {
  int player = -1;
  size_t pos = 0;
  while (pos < text.size()) {
    // As a 256-byte line buffer reads: up to 255 bytes, or through a line feed.
    size_t n = std::min(kChunk, text.size() - pos);
    // A line of 300 bytes is handled as two, of 255 and 45 bytes, and the second is parsed as a
    // line of its own.
    size_t nl = text.substr(pos, n).find('\n');
    if (nl != std::string_view::npos) n = nl + 1;
    read_line(text.substr(pos, n), &player);
    pos += n;
  }
}

const char* key_name(uint32_t scancode) { return larkspur_key_name_or_none(scancode); }

void write_player_section(std::string* out, const char* section, const KeybindPlayer& rec) {
  char line[160];
  snprintf(line, sizeof line, "[%s]\n", section);
  *out += line;
  for (int i = 0; i < kKeybindButtons; i++) {
    // Names are padded to 7 characters so that the equals signs line up.
    snprintf(line, sizeof line, "%-7s = %s\n", s_buttons[i].name, key_name(slot(rec, i)));
    *out += line;
  }
  *out += "\n";
}

bool has_bound_button(const KeybindPlayer& p) {
  for (int i = 0; i < kKeybindButtons; i++)
    if (slot(p, i)) return true;
  return false;
}

// Builds the whole file from the header and the table, so comments and unknown lines of the old
// file are not carried over. Players from 3 on are left out unless the file named them or they
// have a key.
bool write_table(const char* path) {
  std::string text = kHeader;
  for (int p = 0; p < kKeybindPlayers; p++) {
    if (p >= 2 && !(s_extra_named & (1u << (p - 2))) && !has_bound_button(s_binds[p])) continue;
    write_player_section(&text, ("player" + std::to_string(p + 1)).c_str(), s_binds[p]);
  }
  return plat_write_file_durable(path, text.data(), text.size()) == 1;
}

void write_defaults() {
  if (write_table(s_ini_path)) printf("[Keybinds] Wrote %s\n", s_ini_path);
}

// Turns a 1-based player number into an index, or -1 when out of range, which the accessors treat
// as nothing to do.
int player_index(int player) { return (player >= 1 && player <= kKeybindPlayers) ? player - 1 : -1; }

// Pad-word bit of each button (a, b, x, y, l, r, start, select, up, down, left, right).
constexpr int kRunnerBit[kKeybindButtons] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};

// Unlike the accessors, a player number out of range reads as player 1. The state array must hold
// SDL_SCANCODE_COUNT entries.
uint16_t read_word(const bool* state, int player, bool joypad_order) {
  if (!state) return 0;
  int index = (player >= 2 && player <= kKeybindPlayers) ? player - 1 : 0;
  uint16_t word = 0;
  for (int i = 0; i < kKeybindButtons; i++) {
    uint32_t sc = slot(s_binds[index], i);
    // Skips unbound buttons and stored scancodes that would index past the state array.
    if (sc == 0 || sc >= SDL_SCANCODE_COUNT || !state[sc]) continue;
    int bit = kRunnerBit[i];
    // Joypad order mirrors the 12 bits: B moves from bit 0 to bit 11, and A from bit 8 to bit 3.
    word |= (uint16_t)(1u << (joypad_order ? 11 - bit : bit));
  }
  return word;
}

}  // namespace

extern "C" {

void keybinds_init(const char* path) {
  snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
  if (path) {
    size_t dir = 0;
    // Only the directory of the given path is used: "cfg/config.ini" gives dir = 4 and
    // "cfg/keybinds.ini". Without a separator, or with too long a directory, the bare file name
    // stays.
    for (size_t i = 0; path[i]; i++)
      if (path[i] == '/' || path[i] == '\\') dir = i + 1;
    if (dir > 0 && dir <= kDirMax) snprintf(s_ini_path, sizeof s_ini_path, "%.*skeybinds.ini", (int)dir, path);
  }
  // Defaults go in before the file is read, so buttons the file does not mention keep them.
  for (int p = 0; p < kKeybindPlayers; p++) reset_player(p);
  s_extra_named = 0;
  std::string text;
  switch (launcher_ini::read_file(s_ini_path, &text)) {
    case launcher_ini::ReadResult::Missing:
      write_defaults();
      return;
    // Nothing is written here, so a file that exists but cannot be read stays as it is.
    case launcher_ini::ReadResult::Unreadable:
      fprintf(stderr, "[Keybinds] Unable to read %s; using the built-in keys\n", s_ini_path);
      return;
    case launcher_ini::ReadResult::Ok:
      break;
  }
  read_text(text);
  printf("[Keybinds] Loaded %s\n", s_ini_path);
}

const char* keybinds_path(void) { return s_ini_path; }

uint16_t keybinds_read_player_runner(const bool* keyboard_state, int player) {
  return read_word(keyboard_state, player, false);
}

uint16_t keybinds_read_player(const bool* keyboard_state, int player) { return read_word(keyboard_state, player, true); }

KeybindPlayer* keybinds_get(void) { return s_binds; }
int keybinds_button_count(void) { return kKeybindButtons; }
const char* keybinds_button_name(int i) { return (i >= 0 && i < kKeybindButtons) ? s_buttons[i].name : "?"; }

uint32_t keybinds_get_button(int player, int i) {
  int p = player_index(player);
  return (p < 0 || i < 0 || i >= kKeybindButtons) ? 0 : slot(s_binds[p], i);
}

// The scancode is stored unchecked, since read_word ignores values out of range; 0 unbinds the
// button.
void keybinds_set_button(int player, int i, uint32_t scancode) {
  int p = player_index(player);
  if (p >= 0 && i >= 0 && i < kKeybindButtons) slot(s_binds[p], i) = scancode;
}

void keybinds_reset_player(int player) {
  int p = player_index(player);
  if (p >= 0) reset_player(p);
}

// Returns 1 only when the write succeeded. A missing file is no obstacle.
int keybinds_save(void) {
  std::string existing, file;
  // Whatever stands at the path and cannot be read whole is not ours to replace;
  // through a symbolic link, the file it names is the one rewritten.
  if (launcher_ini::read_file(s_ini_path, &existing, &file) == launcher_ini::ReadResult::Unreadable) return 0;
  return write_table(file.c_str()) ? 1 : 0;
}

}  // extern "C"
