// The NES profile's keybinds.ini: keyboard keys of four players, the Zapper
// light-gun options and the keys of the optional 3D camera. A missing file is
// created with a complete commented default; afterwards single keys change in
// place through the INI key writer, so comments and the runtime's gamepad
// sections stay as the user left them.
#include <SDL3/SDL_scancode.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/binds/larkspur_key_names.h"
#include "launcher/binds/launcher_bind_dispatch.h"
#include "launcher/binds/launcher_console_binds.h"
#include "launcher/ini_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_model.h"
#include "launcher/lm_text.h"
#include "platform/platform.h"

namespace {

constexpr int kPlayers = 4;
constexpr int kInputs = 8;
constexpr int kCamera = 12;
// The limit handed to the line reader when keybinds.ini is loaded.
constexpr size_t kLineMax = 255;

// The position is the input number used by the calls below. The names must stay in lower case,
// because read_line lowers the key before comparing.
const char* const kNesKbKeyName[kInputs] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const uint32_t kNesDefaultsP1[kInputs] = {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN,   SDL_SCANCODE_LEFT,      SDL_SCANCODE_RIGHT,
                                          SDL_SCANCODE_Z,  SDL_SCANCODE_X,      SDL_SCANCODE_RETURN,    SDL_SCANCODE_BACKSLASH};
const uint32_t kNesDefaultsP2[kInputs] = {SDL_SCANCODE_W, SDL_SCANCODE_S, SDL_SCANCODE_A,         SDL_SCANCODE_D,
                                          SDL_SCANCODE_K, SDL_SCANCODE_L, SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_RSHIFT};
// Same rule as above for the camera: the position is the action number, and a name with a capital
// letter would never match.
const char* const kNesCameraKeyName[kCamera] = {"look_up",   "look_down",  "look_left",      "look_right",
                                                "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                                "sprite_smaller", "sprite_larger", "reset", "toggle"};
// Ordered like kNesCameraKeyName, so index 0, "look_up", is keypad 8 and index 11, "toggle", is
// keypad 0.
const uint32_t kNesCameraDefaults[kCamera] = {SDL_SCANCODE_KP_8,     SDL_SCANCODE_KP_2,     SDL_SCANCODE_KP_4,
                                              SDL_SCANCODE_KP_6,     SDL_SCANCODE_KP_7,     SDL_SCANCODE_KP_9,
                                              SDL_SCANCODE_KP_PLUS,  SDL_SCANCODE_KP_MINUS, SDL_SCANCODE_KP_1,
                                              SDL_SCANCODE_KP_3,     SDL_SCANCODE_KP_5,     SDL_SCANCODE_KP_0};

uint32_t s_nes_binds[kPlayers][kInputs];
uint32_t s_nes_camera_binds[kCamera];
// Records which camera keys the file supplied, so that lark_nes_binds_init can add just the others
// to it.
bool s_nes_camera_seen[kCamera];
bool s_nes_zapper_mouse = true;
bool s_nes_zapper_crosshair = true;
bool s_loaded = false;
std::string s_path;

const char* path_or_default(const char* path) { return lm::empty(path) ? "keybinds.ini" : path; }

void player_defaults(int p) {
  // Only the first two players have default keys; players 3 and 4 start at 0, without any.
  for (int i = 0; i < kInputs; i++) s_nes_binds[p][i] = p == 0 ? kNesDefaultsP1[i] : (p == 1 ? kNesDefaultsP2[i] : 0);
}

void set_defaults() {
  for (int p = 0; p < kPlayers; p++) player_defaults(p);
  std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
  // The marks describe one file and must be cleared with each load. Left over from another file,
  // they would keep missing camera keys from being added.
  std::memset(s_nes_camera_seen, 0, sizeof s_nes_camera_seen);
  s_nes_zapper_mouse = s_nes_zapper_crosshair = true;
}

void ensure_loaded(const char* path) {
  // Loading can write as well as read: a missing file is created and absent camera keys are added,
  // so even a getter may change the disk on its first call for a path.
  if (!s_loaded || s_path != path_or_default(path)) lark_nes_binds_init(path);
}

bool is_true(std::string_view v) {
  // Case does not matter, so "Yes" and "TRUE" are true, while "on" or an empty value is false. The
  // cut at 15 characters cannot create a match, as the accepted words are shorter.
  std::string s = launcher_ini::lowered(v.substr(0, 15));
  return s == "1" || s == "yes" || s == "true";
}

// Sections: 0..3 the players, 4 zapper, 5 camera, -1 any other.
int section_of(std::string_view name) {
  // "player1" gives 0 and "player4" gives 3, so a result below kPlayers can be used directly as
  // the player index.
  for (int p = 0; p < kPlayers; p++) {
    char want[24];
    std::snprintf(want, sizeof want, "player%d", p + 1);
    if (name == want) return p;
  }
  if (name == "zapper") return 4;
  if (name == "camera") return 5;
  return -1;
}

// The section number belongs to the caller and persists between lines. It starts at -1, so
// settings above the first header are skipped.
void read_line(std::string_view raw, int* section) {
  std::string_view line = launcher_ini::trim(raw);
  if (line.empty() || line[0] == '#' || line[0] == ';') return;
  if (line[0] == '[') {
    std::string_view name = launcher_ini::section_name(line);
    *section = section_of(name);
    return;
  }
  size_t eq = line.find('=');
  // Lines in other sections, such as "[gamepad1]", stop here. Their keys "a" or "up" would
  // otherwise be taken for keyboard keys of a player.
  if (eq == std::string_view::npos || *section < 0) return;
  std::string key = launcher_ini::lowered(launcher_ini::trim(line.substr(0, eq)));
  std::string_view value = launcher_ini::trim(line.substr(eq + 1));
  if (*section < kPlayers) {
    for (int i = 0; i < kInputs; i++)
      if (key == kNesKbKeyName[i]) s_nes_binds[*section][i] = larkspur_key_from_name(value);
  } else if (*section == 4) {
    if (key == "mouse") s_nes_zapper_mouse = is_true(value);
    else if (key == "crosshair") s_nes_zapper_crosshair = is_true(value);
  } else {
    // Section 5 is the only one left at this point. A camera key counts as seen whatever its value
    // is, so one the user has unbound is not written back with its default.
    for (int a = 0; a < kCamera; a++)
      if (key == kNesCameraKeyName[a]) {
        s_nes_camera_binds[a] = larkspur_key_from_name(value);
        s_nes_camera_seen[a] = true;
      }
  }
}

void add_line(std::string* out, const char* key, const char* value) {
  *out += key;
  *out += " = ";
  *out += value;
  *out += "\n";
}

// The values come from the tables, which lark_nes_binds_init has just set to the defaults, so the
// new file and memory agree.
void write_new_file(const char* path) {
  std::string t =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  // The order a person reads a pad in; the store's own order differs.
  static const int kWriteOrder[kInputs] = {4, 5, 7, 6, 0, 1, 2, 3};
  // Only two player sections are written, since players 3 and 4 have no default keys.
  for (int p = 0; p < 2; p++) {
    t += p == 0 ? "[player1]\n" : "[player2]\n";
    // The order starts 4, 5, 7, 6, which gives a, b, select, start and then the four directions.
    // It affects only the layout, because the reader finds keys by name.
    for (int i : kWriteOrder) add_line(&t, kNesKbKeyName[i], larkspur_key_name_or_none(s_nes_binds[p][i]));
    t += "\n";
  }
  t += "[zapper]\n"
       "# Mouse as the Zapper light gun (default on for Zapper games):\n"
       "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  t += std::string("mouse = ") + (s_nes_zapper_mouse ? "true" : "false") + "\n";
  t += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  t += std::string("crosshair = ") + (s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
  t += "[camera]\n"
       "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int a = 0; a < kCamera; a++) add_line(&t, kNesCameraKeyName[a], larkspur_key_name_or_none(s_nes_camera_binds[a]));
  t += "\n";
  t += "# Gamepad bindings (SDL game-controller button names).\n"
       "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
       "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
       "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
       "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
       "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
       "\n";
  // These sections are fixed text for the runtime. read_line ignores them, and nothing in the
  // tables here corresponds to them.
  for (int g = 1; g <= 2; g++) {
    t += g == 1 ? "[gamepad1]\n" : "[gamepad2]\n";
    t += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
         "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  }
  // The camera keys count as present only once the write has reported 1, as all twelve are part of
  // the text.
  if (plat_write_file_durable(path, t.data(), t.size()) == 1)
    for (bool& seen : s_nes_camera_seen) seen = true;
}

void write_key(int p, int i) {
  char section[24];
  std::snprintf(section, sizeof section, "player%d", p + 1);
  // The key is stored by name, not by number, which is the form read_line turns back with
  // larkspur_key_from_name.
  launcher_ini_kv_write(s_path.c_str(), section, kNesKbKeyName[i], larkspur_key_name_or_none(s_nes_binds[p][i]));
}

void write_camera(int a) {
  launcher_ini_kv_write(s_path.c_str(), "camera", kNesCameraKeyName[a], larkspur_key_name_or_none(s_nes_camera_binds[a]));
}

// The camera operations act only on a NES model whose bindings are not kept in the settings; for
// others they do nothing.
bool nes_model(const LauncherModel* m) { return launcher_binds_tag_is(m, "nes") && !m->binds_in_settings; }
const char* binds_file() { return launcher_binds_path_or("keybinds.ini"); }

}  // namespace

void lark_nes_binds_init(const char* path) {
  s_path = path_or_default(path);
  // Defaults come first, so keys absent from the file keep them, and the two early returns below
  // leave a complete set in memory.
  set_defaults();
  s_loaded = true;
  std::string text;
  switch (launcher_ini::read_file(s_path.c_str(), &text)) {
    case launcher_ini::ReadResult::Missing:
      write_new_file(s_path.c_str());
      return;
    // Unlike a missing file, an unreadable one is not replaced, because the user's bindings may
    // still be in it.
    case launcher_ini::ReadResult::Unreadable:
      std::fprintf(stderr, "[lark] cannot read %s; the NES keys stay at their defaults and the file as it is\n",
                   s_path.c_str());
      return;
    case launcher_ini::ReadResult::Ok:
      break;
  }
  int section = -1;
  launcher_ini::for_each_line(text, kLineMax, [&](std::string_view line) { read_line(line, &section); });
  // Runs after the whole file has been read, since only then is it known which camera keys are
  // absent. Those are written with their defaults, which lets the user find and edit them.
  for (int a = 0; a < kCamera; a++)
    if (!s_nes_camera_seen[a]) write_camera(a);
}

uint32_t lark_nes_binds_get(const char* path, int player, int input) {
  // The range check precedes the load, so a bad index returns 0 without touching any file.
  if (player < 0 || player >= kPlayers || input < 0 || input >= kInputs) return 0;
  ensure_loaded(path);
  return s_nes_binds[player][input];
}

void lark_nes_binds_set(const char* path, int player, int input, uint32_t scancode) {
  if (player < 0 || player >= kPlayers || input < 0 || input >= kInputs) return;
  // The load must precede the assignment: lark_nes_binds_init resets the tables and would wipe out
  // the new key.
  ensure_loaded(path);
  s_nes_binds[player][input] = scancode;
  write_key(player, input);
}

void lark_nes_binds_reset(const char* path, int player) {
  if (player < 0 || player >= kPlayers) return;
  ensure_loaded(path);
  player_defaults(player);
  // Each of the eight keys is written on its own, which leaves the other players and sections of
  // the file alone.
  for (int i = 0; i < kInputs; i++) write_key(player, i);
}

void lark_nes_zapper_get(const char* path, bool* mouse, bool* crosshair) {
  ensure_loaded(path);
  if (mouse) *mouse = s_nes_zapper_mouse;
  if (crosshair) *crosshair = s_nes_zapper_crosshair;
}

void lark_nes_zapper_set(const char* path, bool mouse, bool crosshair) {
  ensure_loaded(path);
  s_nes_zapper_mouse = mouse;
  s_nes_zapper_crosshair = crosshair;
  // Both options are written on every call, even when only one has changed.
  launcher_ini_kv_write(s_path.c_str(), "zapper", "mouse", mouse ? "true" : "false");
  launcher_ini_kv_write(s_path.c_str(), "zapper", "crosshair", crosshair ? "true" : "false");
}

uint32_t lark_nes_camera_bind_get(const char* path, int action) {
  if (action < 0 || action >= kCamera) return 0;
  ensure_loaded(path);
  return s_nes_camera_binds[action];
}

void lark_nes_camera_bind_set(const char* path, int action, uint32_t scancode) {
  if (action < 0 || action >= kCamera) return;
  ensure_loaded(path);
  s_nes_camera_binds[action] = scancode;
  write_camera(action);
}

void lark_nes_camera_bind_reset(const char* path) {
  ensure_loaded(path);
  // Only the key table is reset. The seen marks stay, as they matter only while a file is being
  // loaded.
  std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
  for (int a = 0; a < kCamera; a++) write_camera(a);
}

void lark_nes_binds_forget(void) {
  // The file is left alone; the next call with a path loads it again.
  s_loaded = false;
  s_path.clear();
  set_defaults();
}

// Takes no model, so unlike the camera operations it writes the file without checking for the NES
// profile.
void launcher_binds_set_zapper(bool mouse, bool crosshair) { lark_nes_zapper_set(binds_file(), mouse, crosshair); }

void launcher_binds_set_camera(LauncherModel* m, int action, int key_code) {
  if (!nes_model(m) || action < 0 || action >= kCamera) return;
  // A negative key code is stored as 0, no key, because the cast alone would turn -1 into
  // 4294967295.
  lark_nes_camera_bind_set(binds_file(), action, key_code < 0 ? 0u : (uint32_t)key_code);
  lm::copy(m->camera_labels[action], scancode_label(key_code));
}

void launcher_binds_reset_camera(LauncherModel* m) {
  if (!nes_model(m)) return;
  lark_nes_camera_bind_reset(binds_file());
  // The labels are read back from the store after the reset, so they show the keys that are now
  // bound.
  launcher_binds_refresh_camera(m);
}

void launcher_binds_refresh_camera(LauncherModel* m) {
  if (!nes_model(m)) return;
  // Stops at the smaller of the two counts, which keeps the index within both the store's actions
  // and the model's label array.
  for (int a = 0; a < kCamera && a < LAUNCHER_CAMERA_ACTIONS; a++)
    lm::copy(m->camera_labels[a], scancode_label((int)lark_nes_camera_bind_get(binds_file(), a)));
}
