// The Genesis profile's bindings in settings.ini: keyboard keys and gamepad
// bindings of four players, one "[input.p<n>]" section each, in a file that
// otherwise belongs to the runtime. A change rewrites the 24 lines of that
// one player's section in place and keeps every other line as it was.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/binds/launcher_console_binds.h"
#include "launcher/ini_text.h"
#include "launcher/lm_text.h"
#include "platform/platform.h"

namespace {

// The counts size the tables and both loops over them, and in_range checks against them. A fifth
// player would also need the kPlayers loops' section name "input.p5" to be free in settings.ini.
constexpr int kPlayers = 4;
constexpr int kButtons = 12;
// The reader gets this as its line limit, and write_player checks it too: a longer line is never
// taken for a setting of a key and stays in the file.
constexpr size_t kLineMax = 511;

// The code is an SDL gamepad button number for kind 1 and an SDL axis number for kind 2, which is
// how genesis_pad_label looks it up.
struct PadBind {
  int32_t kind;  // 0 none, 1 button, 2 axis
  int32_t code;
  int32_t direction;  // +1 / -1 for an axis, else 0
};

// A button's position here is its number in every other table and in the public calls. The names
// are also the part after "key." and "pad." in the file, so renaming one orphans the lines already
// saved under the old name.
const char* const kGenKeyName[kButtons] = {"Up", "Down", "Left", "Right", "A", "B",
                                           "C",  "Start", "X",  "Y",     "Z", "Mode"};
// Rows exist for the first two players only and follow the order of kGenKeyName: index 4, "A", is
// the Z key and index 7, "Start", is Return.
const uint32_t kGenDefaultKeys[2][kButtons] = {
    {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_Z, SDL_SCANCODE_X,
     SDL_SCANCODE_C, SDL_SCANCODE_RETURN, SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_BACKSPACE},
    {SDL_SCANCODE_I, SDL_SCANCODE_K, SDL_SCANCODE_J, SDL_SCANCODE_L, SDL_SCANCODE_N, SDL_SCANCODE_M,
     SDL_SCANCODE_COMMA, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_U, SDL_SCANCODE_O, SDL_SCANCODE_P, SDL_SCANCODE_SLASH}};
// SDL gamepad button numbers in the order of kGenKeyName. Index 7, "Start", holds 6, which is
// SDL's Start button.
const int32_t kGenDefaultPad[kButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// These tables hold the bindings of one file at a time, the one named by s_path. Loading another
// path replaces them for all four players.
uint32_t s_key[kPlayers][kButtons];
PadBind s_pad[kPlayers][kButtons];
bool s_loaded = false;
std::string s_path;

// Both the load and the check in ensure_loaded go through here, so an empty path and
// "settings.ini" count as the same file and cause no reload.
const char* path_or_default(const char* path) { return lm::empty(path) ? "settings.ini" : path; }

void player_defaults(int p) {
  for (int b = 0; b < kButtons; b++) {
    // Players 3 and 4 start with no keys, stored as 0; the test also keeps p inside the two rows
    // of kGenDefaultKeys. The pad defaults are the same for all four.
    s_key[p][b] = p < 2 ? kGenDefaultKeys[p][b] : 0;
    s_pad[p][b] = {1, kGenDefaultPad[b], 0};
  }
}

void ensure_loaded(const char* path) {
  // The file is read again only when the path text differs or after a forget. Edits made to it by
  // something else in the meantime do not show up in the getters.
  if (!s_loaded || s_path != path_or_default(path)) lark_genesis_binds_init(path);
}

// Like atoi: blanks, a sign, digits; 0 when there are none; kept within int.
long to_number(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && launcher_ini::is_space(s[i])) i++;
  bool neg = false;
  // Either sign is stepped over, but only '-' sets neg.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    n = n * 10 + (s[i++] - '0');
    if (n > 0x7fffffffL) n = 0x7fffffffL;
  }
  return neg ? -n : n;
}

// "axis:3:-" gives {2, 3, -1}: to_number reads "3:-" and stops at the colon, and the character
// after the last colon is the sign. With "axis:3" the last colon is the one before the 3, so the
// direction falls back to +1.
PadBind parse_pad(std::string_view v) {
  if (v.rfind("button:", 0) == 0) return {1, (int32_t)to_number(v.substr(7)), 0};
  if (v.rfind("axis:", 0) == 0) {
    size_t last = v.rfind(':');
    int dir = (last + 1 < v.size() && v[last + 1] == '-') ? -1 : 1;
    return {2, (int32_t)to_number(v.substr(5)), dir};
  }
  // "none" ends up here along with anything unknown, so such a line removes the default binding
  // instead of leaving it.
  return {0, 0, 0};
}

// The player index lives in the caller and carries the current section from line to line; -1 means
// that the lines belong to someone else.
void read_line(std::string_view raw, int* player) {
  std::string_view line = raw;
  while (!line.empty() && launcher_ini::is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && launcher_ini::is_space(line.back())) line.remove_suffix(1);
  if (line.empty() || line[0] == '#' || line[0] == ';') return;
  if (line[0] == '[') {
    std::string_view name = launcher_ini::section_name(line);
    *player = -1;
    // A header that matches none of the four names leaves -1 behind, so "key." lines in a section
    // of the runtime's are not mistaken for a player's.
    for (int p = 0; p < kPlayers; p++) {
      char want[24];
      std::snprintf(want, sizeof want, "input.p%d", p + 1);
      if (name == want) *player = p;
    }
    return;
  }
  size_t eq = line.find('=');
  if (*player < 0 || eq == std::string_view::npos) return;
  std::string_view key = launcher_ini::trim(line.substr(0, eq));
  std::string_view value = launcher_ini::trim(line.substr(eq + 1));
  bool is_key = key.rfind("key.", 0) == 0, is_pad = key.rfind("pad.", 0) == 0;
  if (!is_key && !is_pad) return;
  // Both prefixes are four characters long, so one cut serves both: "pad.Start" leaves "Start",
  // which is button 7. The copy into a string supplies the terminating zero that strcmp needs.
  int b = gen_button_by_name(std::string(key.substr(4)).c_str());
  if (b < 0) return;
  if (is_key) {
    long n = to_number(value);
    s_key[*player][b] = n < 0 ? 0 : (uint32_t)n;
  } else {
    s_pad[*player][b] = parse_pad(value);
  }
}

// Each line has the form "key.A = 29", with a single space right after the name. write_player
// relies on that, because it cuts the name at the first space.
std::vector<std::string> player_lines(int p) {
  std::vector<std::string> out;
  char line[96];
  for (int b = 0; b < kButtons; b++) {
    std::snprintf(line, sizeof line, "key.%s = %d", kGenKeyName[b], (int)s_key[p][b]);
    out.push_back(line);
  }
  for (int b = 0; b < kButtons; b++) {
    const PadBind& pb = s_pad[p][b];
    char field[32];
    // These forms are the ones parse_pad reads back: {2, 3, -1} becomes "axis:3:-" and a kind
    // other than 1 or 2 becomes "none".
    if (pb.kind == 1) std::snprintf(field, sizeof field, "button:%d", (int)pb.code);
    else if (pb.kind == 2) std::snprintf(field, sizeof field, "axis:%d:%c", (int)pb.code, pb.direction < 0 ? '-' : '+');
    else std::snprintf(field, sizeof field, "none");
    std::snprintf(line, sizeof line, "pad.%s = %s", kGenKeyName[b], field);
    out.push_back(line);
  }
  return out;
}

std::string_view after_blanks(std::string_view s) {
  while (!s.empty() && launcher_ini::is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// Whether the line sets this key: the key name after blanks, optional blanks, '='.
bool line_sets(std::string_view line, std::string_view key) {
  // Demanding '=' after the name stops a prefix from matching: for "key.Start" the line
  // "key.Start2 = 5" fails at the '2'. A commented-out line fails at its first character.
  line = after_blanks(line);
  if (line.rfind(key, 0) != 0) return false;
  line = after_blanks(line.substr(key.size()));
  return !line.empty() && line[0] == '=';
}

void write_player(int p) {
  std::string old, target;
  // An unreadable file must not be written, since the text built below would then lack everything
  // it held. The new binding stays in memory even so.
  if (launcher_ini::read_file(s_path.c_str(), &old, &target) == launcher_ini::ReadResult::Unreadable) return;
  std::vector<std::string> lines;
  size_t pos = 0;
  // Trailing white space is cut from each line, and the output ends each one with a plain newline.
  // A final newline makes no extra entry: "a\nb\n" gives two lines, because pos then equals the
  // size.
  while (pos < old.size()) {
    size_t nl = old.find('\n', pos);
    size_t end = nl == std::string::npos ? old.size() : nl;
    std::string line = old.substr(pos, end - pos);
    while (!line.empty() && launcher_ini::is_space(line.back())) line.pop_back();
    lines.push_back(line);
    pos = nl == std::string::npos ? old.size() : nl + 1;
  }
  char header[24];
  // The closing bracket is part of the search text, so "[input.p1]" does not match a section
  // called "[input.p10]".
  std::snprintf(header, sizeof header, "[input.p%d]", p + 1);
  std::vector<std::string> mine = player_lines(p);
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size(); i++)
    if (after_blanks(lines[i]).rfind(header, 0) == 0) {
      start = i;
      break;
    }
  if (start < lines.size()) {
    // end is one past the section's last line, either the next line that opens with '[' or the end
    // of the file.
    size_t end = start + 1;
    while (end < lines.size() && after_blanks(lines[end]).rfind("[", 0) != 0) end++;
    for (const std::string& want : mine) {
      std::string_view key = std::string_view(want).substr(0, want.find(' '));
      // Every line of the section that sets the key takes the new value (the
      // reader keeps the last one).
      bool replaced = false;
      for (size_t i = start + 1; i < end; i++)
        if (lines[i].size() <= kLineMax && line_sets(lines[i], key)) {
          lines[i] = want;
          replaced = true;
        }
      if (replaced) continue;
      // A missing line goes after the last non-blank line of the section, so blank lines before
      // the next header stay where they are. With the header at 5, settings at 6 and 7, a blank at
      // 8 and the next header at 9, it lands at 8. A section with nothing but blanks takes it
      // right under the header.
      size_t at = start + 1;
      for (size_t i = end; i > start + 1; i--)
        if (!after_blanks(lines[i - 1]).empty()) {
          at = i;
          break;
        }
      lines.insert(lines.begin() + (long)at, want);
      // The insertion pushed the next section down by one. Without this step the searches for the
      // remaining keys would stop one line short.
      end++;
    }
  } else {
    // Sets a new section apart with one blank line, unless the file is empty or already ends in a
    // blank one.
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back(header);
    for (const std::string& l : mine) lines.push_back(l);
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  plat_write_file_durable(target.c_str(), out.data(), out.size());
}

bool in_range(int player, int button) { return player >= 0 && player < kPlayers && button >= 0 && button < kButtons; }

}  // namespace

// The match is exact, case included: "Start" gives 7, while "start" gives -1, as null does.
// read_line drops the line on -1.
int gen_button_by_name(const char* name) {
  if (!name) return -1;
  for (int b = 0; b < kButtons; b++)
    if (std::strcmp(name, kGenKeyName[b]) == 0) return b;
  return -1;
}

void lark_genesis_binds_init(const char* path) {
  s_path = path_or_default(path);
  // Defaults go in before the file is read, so a button without a line keeps its default, and so
  // does everything when the file cannot be used.
  for (int p = 0; p < kPlayers; p++) player_defaults(p);
  // Set before the read, so that a missing or unreadable file is not tried again on each access to
  // the same path.
  s_loaded = true;
  std::string text;
  launcher_ini::ReadResult read = launcher_ini::read_file(s_path.c_str(), &text);
  if (read == launcher_ini::ReadResult::Unreadable)
    std::fprintf(stderr, "[lark] cannot read %s; the Genesis bindings stay at their defaults\n", s_path.c_str());
  if (read != launcher_ini::ReadResult::Ok) return;
  // Starts outside any section, so settings above the first player header are ignored.
  int player = -1;
  launcher_ini::for_each_line(text, kLineMax, [&](std::string_view line) { read_line(line, &player); });
}

// An index out of range gives 0, the same answer as a button without a key.
uint32_t lark_genesis_binds_get_key(const char* path, int player, int button) {
  if (!in_range(player, button)) return 0;
  ensure_loaded(path);
  return s_key[player][button];
}

void lark_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* code, int* direction) {
  PadBind pb{0, 0, 0};
  if (in_range(player, button)) {
    ensure_loaded(path);
    pb = s_pad[player][button];
  }
  if (kind) *kind = pb.kind;
  if (code) *code = pb.code;
  if (direction) *direction = pb.direction;
}

void lark_genesis_binds_set_key(const char* path, int player, int button, uint32_t scancode) {
  if (!in_range(player, button)) return;
  // Loading has to come before the change: a load afterwards would overwrite the new value, and
  // write_player saves to s_path, which must be this caller's file by then.
  ensure_loaded(path);
  s_key[player][button] = scancode;
  write_player(player);
}

void lark_genesis_binds_set_pad(const char* path, int player, int button, int kind, int code, int direction) {
  if (!in_range(player, button)) return;
  ensure_loaded(path);
  // The values are brought into the form the reader produces: direction 0 for a button, +1 or -1
  // for an axis, and all zeros for any other kind. Memory and a later reload thus agree.
  if (kind == 1) s_pad[player][button] = {1, code, 0};
  else if (kind == 2) s_pad[player][button] = {2, code, direction < 0 ? -1 : 1};
  else s_pad[player][button] = {0, 0, 0};
  write_player(player);
}

void lark_genesis_binds_reset(const char* path, int player) {
  if (player < 0 || player >= kPlayers) return;
  ensure_loaded(path);
  player_defaults(player);
  write_player(player);
}

// out needs room for 32 characters. Kind 2, code 0, direction -1 gives "leftx-"; an axis SDL
// cannot name shows as "axis" with its sign, while a button without a name stays "(unbound)".
void genesis_pad_label(int kind, int code, int direction, char* out) {
  if (!out) return;
  char text[64] = "(unbound)";
  if (kind == 2) {
    const char* name = (code >= 0 && code < SDL_GAMEPAD_AXIS_COUNT) ? SDL_GetGamepadStringForAxis((SDL_GamepadAxis)code)
                                                                  : nullptr;
    std::snprintf(text, sizeof text, "%s%c", (name && *name) ? name : "axis", direction < 0 ? '-' : '+');
  } else if (kind == 1) {
    const char* name = (code >= 0 && code < SDL_GAMEPAD_BUTTON_COUNT)
                           ? SDL_GetGamepadStringForButton((SDL_GamepadButton)code)
                           : nullptr;
    if (name && *name) std::snprintf(text, sizeof text, "%s", name);
  }
  lm::copy(out, 32, text);
}

void lark_genesis_binds_forget(void) {
  // Nothing is written. Clearing the flag makes the next call with a path read the file afresh,
  // and the defaults keep old bindings out of the tables until then.
  s_loaded = false;
  s_path.clear();
  for (int p = 0; p < kPlayers; p++) player_defaults(p);
}
