/*
 * Keeps one table of two players' keys in memory and mirrors it to an ini file. Init chooses the
 * path, then reads the file over the table or creates the file from it. Setting a key and
 * resetting a player touch memory only, and save writes the whole table, so comments a user added
 * to the file do not survive it. Button indexes pass through the button table to reach a position
 * in a player's record.
 */
#include "launcher/binds/larkspur_keybinds.h"

#include <SDL3/SDL_scancode.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "launcher/binds/larkspur_key_names.h"
#include "launcher/ini_text.h"
#include "platform/platform.h"

namespace {

// A folder part of at most 497 characters, the 12 of "keybinds.ini" and the null make 510, so the
// joined path fits the 512 bytes of s_ini_path uncut.
constexpr size_t kDirMax = 498;
constexpr size_t kLineMax = 255;

const char kHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. ZOR L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";
// sizeof counts the closing null, hence the minus one. An edit to the header text must change this
// number too, or the build stops.
static_assert(sizeof kHeader - 1 == 638, "the header is 638 characters");

struct Button {
  const char* name;
  int position;  // index into a player record
};
constexpr Button s_buttons[LARKSPUR_KEYBIND_BUTTONS] = {
    {"a", 0},  {"b", 1},    {"x", 2},     {"y", 3},      {"l", 4},   {"r", 5},   {"start", 6}, {"select", 7},
    {"up", 8}, {"down", 9}, {"left", 10}, {"right", 11}, {"l2", 12}, {"r2", 13}, {"l3", 14},   {"r3", 15}};

constexpr LarkspurKeybindPlayer s_default_binds = {
    {SDL_SCANCODE_X, SDL_SCANCODE_Z, SDL_SCANCODE_S, SDL_SCANCODE_A, SDL_SCANCODE_C, SDL_SCANCODE_V,
     SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT,
     SDL_SCANCODE_RIGHT, SDL_SCANCODE_Q, SDL_SCANCODE_E, 0, 0}};

LarkspurKeybinds s_binds = {{s_default_binds, s_default_binds}};
char s_ini_path[512] = "";

// Callers count players from 1. Sending every number but 2 to the first record means no player
// value can index past the table.
LarkspurKeybindPlayer& record(int player) { return s_binds.players[player == 2 ? 1 : 0]; }

// The player argument carries the section from line to line: 0 or 1 inside a known one, -1 before
// the first or inside an unknown one, where key lines are dropped.
void read_line(std::string_view raw, int* player) {
  std::string_view line = launcher_ini::trim(raw);
  if (line.empty() || line[0] == '#' || line[0] == ';') return;
  if (line[0] == '[') {
    std::string_view name = launcher_ini::section_name(line);
    *player = name == "player1" ? 0 : (name == "player2" ? 1 : -1);
    return;
  }
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || *player < 0) return;
  std::string button = launcher_ini::lowered(launcher_ini::trim(line.substr(0, eq)));
  // An unknown button name matches nothing and is dropped. A repeated one overwrites, so the last
  // line wins, and an unknown key name stores 0, which unbinds the button instead of keeping its
  // earlier key.
  for (const Button& b : s_buttons)
    if (button == b.name)
      s_binds.players[*player].keys[b.position] = larkspur_key_from_name(launcher_ini::trim(line.substr(eq + 1)));
}

void write_player_section(std::string* out, const char* section, const LarkspurKeybindPlayer& rec) {
  char line[128];
  std::snprintf(line, sizeof line, "[%s]\n", section);
  *out += line;
  for (const Button& b : s_buttons) {
    // Names are padded to seven characters so the equals signs line up. An unbound button is
    // written as "None", which reads back as 0.
    std::snprintf(line, sizeof line, "%-7s = %s\n", b.name, larkspur_key_name_or_none(rec.keys[b.position]));
    *out += line;
  }
  *out += "\n";
}

bool write_table(const char* path) {
  std::string text = kHeader;
  write_player_section(&text, "player1", s_binds.players[0]);
  write_player_section(&text, "player2", s_binds.players[1]);
  if (plat_write_file_durable(path, text.data(), text.size()) != 1) return false;
  // The message names s_ini_path, not path: after a save through a symbolic link the two differ.
  std::printf("[Keybinds] Wrote %s\n", s_ini_path);
  return true;
}

}  // namespace

int larkspur_keybinds_init(const char* path) {
  std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
  if (path && *path) {
    size_t dir = 0;
    // dir ends one past the last separator, so the separator is kept: "roms/a.sfc" gives 5 and the
    // file becomes "roms/keybinds.ini".
    for (size_t i = 0; path[i]; i++)
      if (path[i] == '/' || path[i] == '\\') dir = i + 1;
    if (dir > 0 && dir < kDirMax) std::snprintf(s_ini_path, sizeof s_ini_path, "%.*skeybinds.ini", (int)dir, path);
  }
  std::string text;
  switch (launcher_ini::read_file(s_ini_path, &text)) {
    // Nothing here resets the table, so the new file gets whatever it holds, which is the defaults
    // as long as no key was loaded or changed.
    case launcher_ini::ReadResult::Missing:
      return write_table(s_ini_path) ? 1 : 0;
    case launcher_ini::ReadResult::Unreadable:
      // The user's file stays as it is; saves refuse to replace it too.
      std::fprintf(stderr, "[Keybinds] Unable to read %s; it is left as it is\n", s_ini_path);
      return 0;
    case launcher_ini::ReadResult::Ok:
      break;
  }
  int player = -1;
  launcher_ini::for_each_line(text, kLineMax, [&](std::string_view line) { read_line(line, &player); });
  std::printf("[Keybinds] Loaded %s\n", s_ini_path);
  return 1;
}

LarkspurKeybinds* larkspur_keybinds_get(void) { return &s_binds; }

int larkspur_keybinds_button_count(void) { return LARKSPUR_KEYBIND_BUTTONS; }

const char* larkspur_keybinds_button_name(int index) {
  return (index >= 0 && index < LARKSPUR_KEYBIND_BUTTONS) ? s_buttons[index].name : "?";
}

uint32_t larkspur_keybinds_get_button(int player, int index) {
  if (index < 0 || index >= LARKSPUR_KEYBIND_BUTTONS) return 0;
  return record(player).keys[s_buttons[index].position];
}

void larkspur_keybinds_set_button(int player, int index, uint32_t scancode) {
  if (index < 0 || index >= LARKSPUR_KEYBIND_BUTTONS) return;
  record(player).keys[s_buttons[index].position] = scancode;
}

void larkspur_keybinds_reset_player(int player) { record(player) = s_default_binds; }

int larkspur_keybinds_save(void) {
  // Covers a save before init has run, when the path is still empty.
  if (!s_ini_path[0]) std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
  std::string existing, file;
  // What stands at the path and cannot be read whole is not ours to replace;
  // through a symbolic link, the file it names is the one rewritten.
  if (launcher_ini::read_file(s_ini_path, &existing, &file) == launcher_ini::ReadResult::Unreadable) return 0;
  return write_table(file.c_str()) ? 1 : 0;
}

uint16_t larkspur_keybinds_read_player(const bool* keyboard_state, int player) {
  if (!keyboard_state) return 0;
  // Buttons a .. right (table order) and the bit each drives.
  static const int kBit[12] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4};
  const LarkspurKeybindPlayer& rec = record(player);
  uint16_t word = 0;
  for (int i = 0; i < 12; i++) {
    uint32_t sc = rec.keys[s_buttons[i].position];
    // The range check must come before the lookup, since set_button stores codes unchecked;
    // keyboard_state needs SDL_SCANCODE_COUNT entries. With the default keys, holding X (a) and Up
    // sets bits 3 and 7, giving 0x088.
    if (sc != 0 && sc < SDL_SCANCODE_COUNT && keyboard_state[sc]) word |= (uint16_t)(1u << kBit[i]);
  }
  return word;
}

const char* larkspur_keybinds_path(void) { return s_ini_path[0] ? s_ini_path : "keybinds.ini"; }
