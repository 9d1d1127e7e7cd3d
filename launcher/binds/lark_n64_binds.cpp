// The N64 profile's bindings: input.cfg, which the runtime reads (one keyboard
// device and one pad device shared by every gamepad, two bindings per input),
// the N64 description of the generic pad-binds store (input.ini beside it),
// and the launcher's controller-profile operations.
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/binds/lark_pad_binds.h"
#include "launcher/binds/launcher_bind_dispatch.h"
#include "launcher/binds/launcher_console_binds.h"
#include "launcher/ini_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/lm_text.h"
#include "platform/platform.h"

namespace {

constexpr int kInputs = LARK_N64_INPUTS;
constexpr size_t kLineMax = 255;

// What code means depends on kind: an SDL scancode for 1, a gamepad button for 2 and a gamepad
// axis for 3 and 4, where the kind itself carries the axis direction.
struct Bind {
  int32_t kind;  // 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 joybtn, 6 joyaxis+, 7 joyaxis-
  int32_t code;
};
// The empty binding has code -1, so that it cannot be confused with button 0 or axis 0. Lookups
// out of range return it as well.
constexpr Bind kNone{0, -1};

// The position is the device number used throughout: 0 for the keyboard, 1 for the pad.
const char* const kDevice[2] = {"kb", "pad"};
// The position is the kind stored in Bind, and the text is what stands before the colon in
// input.cfg. Reordering this table would change the meaning of saved files.
const char* const kField[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// Rows follow kN64InputKey and each holds slots 0 and 1. Row 2, "z", has two keys, scancodes 225
// and 44.
const Bind kN64DefaultsKb[kInputs][2] = {
    {{1, 27}, kNone},  {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone}, {{1, 81}, kNone},
    {{1, 80}, kNone},  {{1, 79}, kNone}, {{1, 20}, kNone},    {{1, 8}, kNone},    {{1, 12}, kNone}, {{1, 14}, kNone},
    {{1, 13}, kNone},  {{1, 15}, kNone}, {{1, 26}, kNone},    {{1, 22}, kNone},   {{1, 4}, kNone},  {{1, 7}, kNone}};
// Here "z" answers to either trigger, axis 4 or axis 5 in the plus direction. Row 10, "c_up", is
// {4, 3}, which lark_n64_binds_label shows as "R-Stick Up".
const Bind kN64DefaultsPad[kInputs][2] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone}, {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},  {{2, 10}, kNone}, {{4, 3}, kNone}, {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  {{4, 0}, kNone}, {{3, 0}, kNone}};

// The same inputs in the same order, but as text for the pad-binds store and with one source each:
// "z" has only the left trigger here.
const char* const kN64PadDefaults[kInputs] = {
    "a",      "b",       "lefttrigger+", "start",   "dpup",    "dpdown",  "dpleft",  "dpright", "leftshoulder",
    "rightshoulder", "righty-", "righty+", "rightx-", "rightx+", "lefty-", "lefty+", "leftx-", "leftx+"};

const char kN64PadHeader[] =
    "; ferrow input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

// Each line starts with '#', which read_line skips. save_file puts this text first in every file
// it writes, so it never piles up.
const char kInputCfgHeader[] =
    "# Brightfield input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

// Indexed by device, input and slot, and filled from one file at a time, the one named by s_path.
Bind s_binds[2][kInputs][2];
bool s_loaded = false;
std::string s_path;

const char* path_or_default(const char* path) { return lm::empty(path) ? "input.cfg" : path; }

void device_defaults(int device) {
  // One copy fills a whole device. It works only while both default tables have exactly the shape
  // of s_binds[device], so a change to the inputs or the slots must be made in all three.
  std::memcpy(s_binds[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof s_binds[device]);
}

void ensure_loaded(const char* path) {
  // Loading a different path drops the bindings held in memory for both devices and takes that
  // file's instead.
  if (!s_loaded || s_path != path_or_default(path)) lark_n64_binds_init(path);
}

int index_in(const char* const* names, int count, std::string_view name) {
  for (int i = 0; i < count; i++)
    if (name == names[i]) return i;
  return -1;
}

// A decimal number: an optional '-' and at least one digit, nothing after.
bool parse_int(std::string_view s, int32_t* out) {
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  // Ten digits are enough for the int32 range and far too few to overflow the long long below.
  // "9999999999" passes here and is refused by the range check; the sign is not counted.
  if (s.empty() || s.size() > 10) return false;
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (neg) n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return false;
  *out = (int32_t)n;
  return true;
}

// "kb.z.1=key:44" splits at the first and last dot into device 0, input 2 and slot 1, then at the
// colon into kind 1 and code 44. Blanks around '=' are not trimmed, so "kb.z.1 = key:44" is
// ignored because "1 " is not a number.
void read_line(std::string_view raw) {
  std::string_view line = raw;
  while (!line.empty() && launcher_ini::is_space(line.back())) line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view name = line.substr(0, eq), field = line.substr(eq + 1);
  size_t first = name.find('.'), last = name.rfind('.');
  // A name needs two separate dots. With only one, the first and last positions are equal and no
  // input name would lie between them.
  if (first == std::string_view::npos || first == last) return;
  int device = index_in(kDevice, 2, name.substr(0, first));
  int input = index_in(kN64InputKey, kInputs, name.substr(first + 1, last - first - 1));
  int32_t slot = -1;
  if (device < 0 || input < 0 || !parse_int(name.substr(last + 1), &slot) || slot < 0 || slot > 1) return;
  Bind b = kNone;
  // A plain "none" has no colon and is accepted as it is. It leaves b empty, which clears the
  // slot's default.
  if (field != "none") {
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) return;
    int kind = index_in(kField, 8, field.substr(0, colon));
    // Kind 0 is refused along with unknown names, so "none:5" changes nothing. b is stored only
    // after every part has been checked, so a bad line leaves the earlier binding alone.
    if (kind < 1 || !parse_int(field.substr(colon + 1), &b.code)) return;
    b.kind = kind;
  }
  // Order matters within one input. "kb.z.0=key:27" alone also removes the default second key, and
  // a slot-1 line placed before its slot-0 line is lost. save_file therefore writes slot 0 first.
  s_binds[device][input][slot] = b;
  // A slot-0 line stands for the whole input; a later slot-1 line adds to it.
  if (slot == 0) s_binds[device][input][1] = kNone;
}

// The whole file is rebuilt from memory, not edited in place, so comments and lines unknown to
// read_line are not carried over.
void save_file() {
  std::string text = kInputCfgHeader;
  char line[96];
  for (int d = 0; d < 2; d++)
    for (int i = 0; i < kInputs; i++)
      for (int s = 0; s < 2; s++) {
        const Bind& b = s_binds[d][i][s];
        if (b.kind == 0) continue;
        char field[32];
        // lark_n64_binds_set stores the kind as given, so the range is checked here before it
        // indexes the eight entries of kField.
        if (b.kind < 0 || b.kind > 7) std::snprintf(field, sizeof field, "none");
        else std::snprintf(field, sizeof field, "%s:%d", kField[b.kind], (int)b.code);
        std::snprintf(line, sizeof line, "%s.%s.%d=%s\n", kDevice[d], kN64InputKey[i], s, field);
        text += line;
      }
  std::string old, target;
  // The old text itself is not used. The read supplies the path to write to and stops the save
  // when the existing file cannot be read.
  if (launcher_ini::read_file(s_path.c_str(), &old, &target) == launcher_ini::ReadResult::Unreadable) return;
  plat_write_file_durable(target.c_str(), text.data(), text.size());
}

bool in_range(int device, int input, int slot) {
  return (device == 0 || device == 1) && input >= 0 && input < kInputs && (slot == 0 || slot == 1);
}

// ---- Launcher operations ----

bool is_n64(const LauncherModel* m) { return launcher_binds_tag_is(m, "n64") != 0; }
const char* pad_ini() { return launcher_binds_n64_input_ini(); }
// The launcher operations count players from 1, the settings arrays from 0: player 1 gives 0, and
// player 0 or one past the maximum gives -1.
int index_of(int player) { return (player >= 1 && player <= RECOMP_LAUNCHER_MAX_PLAYERS) ? player - 1 : -1; }

void all_labels(LauncherModel* m) {
  // Every player is reloaded, because several of them can be using the gamepad whose profile
  // changed.
  for (int player = 1; player <= RECOMP_LAUNCHER_MAX_PLAYERS; player++) reload_player_display(m, player);
}

}  // namespace

// This order defines the input numbers for both devices and for the pad store. The names are
// written into input.cfg, so a renamed input no longer finds its saved lines.
const char* const kN64InputKey[LARK_N64_INPUTS] = {
    "a",      "b",     "z",     "start",   "dpad_up",  "dpad_down",  "dpad_left",  "dpad_right",  "l",
    "r",      "c_up",  "c_down", "c_left", "c_right", "stick_up",  "stick_down", "stick_left", "stick_right"};

// Every pad-store call in this file passes this one description, which ties the names, defaults
// and header together; the first two tables must stay in step, entry by entry.
const LarkPadBindsSpec kN64PadSpec = {kN64InputKey, kN64PadDefaults, kInputs, 4, 15, 0, kN64PadHeader, nullptr, 4};

void lark_n64_binds_init(const char* path) {
  s_path = path_or_default(path);
  // Both devices get their defaults before the file is read, so inputs that have no line in it
  // keep them.
  device_defaults(0);
  device_defaults(1);
  s_loaded = true;
  std::string text;
  launcher_ini::ReadResult read = launcher_ini::read_file(s_path.c_str(), &text);
  if (read == launcher_ini::ReadResult::Unreadable)
    std::fprintf(stderr, "[lark] cannot read %s; the N64 bindings stay at their defaults\n", s_path.c_str());
  // read_line can be passed directly because each line names its own device, input and slot; no
  // section has to be remembered between lines.
  if (read == launcher_ini::ReadResult::Ok) launcher_ini::for_each_line(text, kLineMax, read_line);
}

void lark_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* code) {
  // Out-of-range arguments report kind 0 and code -1, and in that case no file is loaded.
  Bind b = kNone;
  if (in_range(device, input, slot)) {
    ensure_loaded(path);
    b = s_binds[device][input][slot];
  }
  if (kind) *kind = b.kind;
  if (code) *code = b.code;
}

void lark_n64_binds_set(const char* path, int device, int input, int slot, int kind, int code) {
  if (!in_range(device, input, slot)) return;
  // The load comes first, because save_file writes all of s_binds to s_path and both must belong
  // to this caller's file.
  ensure_loaded(path);
  s_binds[device][input][slot] = {kind, code};
  save_file();
}

void lark_n64_binds_reset_device(const char* path, int device) {
  if (device != 0 && device != 1) return;
  ensure_loaded(path);
  // Only this device goes back to its defaults; the save still writes both, with the other one as
  // it is in memory.
  device_defaults(device);
  save_file();
}

void lark_n64_binds_forget(void) {
  // Affects memory only. The cleared flag makes the next access read its file again, even under
  // the same path.
  s_loaded = false;
  s_path.clear();
  device_defaults(0);
  device_defaults(1);
}

void lark_n64_binds_label(int kind, int code, char* out, size_t capacity) {
  static const char* const kButtons[15] = {"A",   "B",  "X",  "Y",  "Back",     "Guide",      "Start",      "L3",
                                           "R3",  "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  // Both axis tables are indexed by the axis number. Kind 4 with code 3 reads "R-Stick Up", kind 3
  // with code 3 "R-Stick Down". The triggers have the same name in both.
  static const char* const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char* const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  char text[64];
  switch (kind) {
    case 1: {
      // Scancode 0 and values outside SDL's range are not looked up. They show their number
      // instead, such as "Key 0", as does a scancode for which SDL has no name.
      const char* name =
          (code > 0 && code < SDL_SCANCODE_COUNT) ? SDL_GetScancodeName((SDL_Scancode)code) : nullptr;
      if (name && *name) std::snprintf(text, sizeof text, "%s", name);
      else std::snprintf(text, sizeof text, "Key %d", code);
      break;
    }
    case 2:
      std::snprintf(text, sizeof text, "%s", (code >= 0 && code < 15) ? kButtons[code] : "Button");
      break;
    case 3:
      std::snprintf(text, sizeof text, "%s", (code >= 0 && code < 6) ? kAxisPlus[code] : "Axis+");
      break;
    case 4:
      std::snprintf(text, sizeof text, "%s", (code >= 0 && code < 6) ? kAxisMinus[code] : "Axis-");
      break;
    case 5:
      std::snprintf(text, sizeof text, "Btn %d", code);
      break;
    case 6:
      std::snprintf(text, sizeof text, "Axis %d+", code);
      break;
    case 7:
      std::snprintf(text, sizeof text, "Axis %d-", code);
      break;
    default:
      // The bytes are a dash in UTF-8, shown for kind 0 and for any kind outside 1 to 7.
      std::snprintf(text, sizeof text, "\xE2\x80\x94");
      break;
  }
  if (out && capacity) lm::copy(out, capacity, text);
}

// ---- Pad store forwards ----

void lark_n64_pad_binds_path(const char* input_cfg_path, char* out, size_t capacity) {
  lark_pad_binds_sibling_path(input_cfg_path, "input.ini", out, capacity);
}
// This and the calls that follow add only kN64PadSpec; the work and the file access happen in the
// shared pad-binds store.
void lark_n64_pad_binds_init(const char* path) { lark_pad_binds_init(&kN64PadSpec, path); }
void lark_n64_pad_binds_source(const char* path, const char* guid, int field, char* out, size_t capacity) {
  lark_pad_binds_label(&kN64PadSpec, path, guid, field, out, capacity);
}
void lark_n64_pad_binds_set(const char* path, const char* guid, int field, int kind, int code, int direction) {
  lark_pad_binds_set(&kN64PadSpec, path, guid, field, kind, code, direction);
}
void lark_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
  lark_pad_binds_remember(&kN64PadSpec, path, guid, name, deadzone);
}
void lark_n64_pad_binds_reset(const char* path, const char* guid) { lark_pad_binds_reset(&kN64PadSpec, path, guid); }
void lark_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
  lark_pad_binds_save_profile(&kN64PadSpec, path, guid, name, custom, deadzone);
}
void lark_n64_pad_binds_rename(const char* path, const char* guid, const char* name) {
  lark_pad_binds_rename(&kN64PadSpec, path, guid, name);
}
void lark_n64_pad_binds_delete(const char* path, const char* guid) { lark_pad_binds_delete(&kN64PadSpec, path, guid); }
int lark_n64_pad_binds_known_count(const char* path) { return lark_pad_binds_known_count(&kN64PadSpec, path); }
int lark_n64_pad_binds_known_at(const char* path, int index, char* guid_out, size_t guid_capacity, char* name_out,
                                size_t name_capacity) {
  return lark_pad_binds_known_at(&kN64PadSpec, path, index, guid_out, guid_capacity, name_out, name_capacity);
}
void lark_n64_pad_binds_name(const char* path, const char* guid, char* out, size_t capacity) {
  lark_pad_binds_name(&kN64PadSpec, path, guid, out, capacity);
}
int lark_n64_pad_binds_name_is_custom(const char* path, const char* guid) {
  return lark_pad_binds_name_is_custom(&kN64PadSpec, path, guid);
}
int lark_n64_pad_binds_deadzone(const char* path, const char* guid) {
  return lark_pad_binds_deadzone(&kN64PadSpec, path, guid);
}

void launcher_binds_save_n64_gamepad(LauncherModel* m, int player) {
  int p = index_of(player);
  // Only a player with source 2 and a non-empty guid has a profile to save, since the guid is the
  // key it is stored under.
  if (!is_n64(m) || p < 0 || m->settings.source[p] != 2 || !m->settings.guid[p][0]) return;
  const char* guid = m->settings.guid[p];
  char name[LARK_PAD_NAME_CAP + 32];
  if (lark_pad_binds_name_is_blank(m->pad_names[p])) lark_pad_binds_fallback_name(guid, name, sizeof name);
  else lm::copy(name, sizeof name, m->pad_names[p]);
  int dz = m->settings.deadzone[p];
  // The deadzone is kept within 0 to 100 before it is stored: -5 becomes 0 and 140 becomes 100.
  dz = dz < 0 ? 0 : (dz > 100 ? 100 : dz);
  // The stored custom-name flag is read and handed back, so saving a profile does not change
  // whether its name counts as chosen by the user.
  lark_n64_pad_binds_save_profile(pad_ini(), guid, name, lark_n64_pad_binds_name_is_custom(pad_ini(), guid), dz);
  lm::copy(m->pad_names[p], name);
  all_labels(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name) {
  int p = index_of(player);
  // An empty name is refused, so a rename cannot blank out the name a profile already has.
  if (!is_n64(m) || p < 0 || lm::empty(name) || !m->settings.guid[p][0]) return;
  lark_n64_pad_binds_rename(pad_ini(), m->settings.guid[p], name);
  lm::copy(m->pad_names[p], name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player) {
  int p = index_of(player);
  if (!is_n64(m) || p < 0 || !m->settings.guid[p][0]) return;
  // A copy is needed because the loop below changes the source of matching players, this one
  // included, while it still compares against the guid.
  std::string guid = m->settings.guid[p];
  lark_n64_pad_binds_delete(pad_ini(), guid.c_str());
  // Every player on the deleted gamepad is moved to source 1, not just the one who asked. Here q
  // counts from 0, unlike the player argument.
  for (int q = 0; q < RECOMP_LAUNCHER_MAX_PLAYERS; q++)
    if (m->settings.source[q] == 2 && guid == m->settings.guid[q]) launcher_model_set_source(m, q, 1, 0, nullptr, nullptr);
  all_labels(m);
}
