/*
 * Keeps SNES pad layouts as text in config.ini and moves them between the players' live entries
 * and the per-controller profiles. Reads go through config_value, which parses the file anew on
 * each call, and layouts are held only in local SnesPadOrder arrays, so an edit is a read, a
 * change of one token and a write of the whole list. Applying a profile copies its list over the
 * player's live entry; saving copies the live entry back. The launcher_binds functions that take a
 * player count from 1, while the snes_gamepad functions and the model's arrays count from 0. The
 * lark functions at the end pass their arguments to a separate generic store.
 */
#include "launcher/binds/launcher_snes_pads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/binds/launcher_bind_dispatch.h"
#include "launcher/binds/launcher_input.h"
#include "launcher/ini_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_model.h"
#include "launcher/lm_text.h"

// Screen order and config order agree only for the four directions. Screen index 4 maps to
// position 6, whose default token is "B", and indexes 10 and 11 map to 5 and 4. Each position
// appears exactly once, so every token can be reached from the screen.
const int kSnesUiToGamepadConfig[SNES_PAD_POSITIONS] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
const char* const kSnesDefaultConfigOrder[SNES_PAD_POSITIONS] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};

namespace {

using launcher_ini::equal_nocase;
using launcher_ini::trim;

// A full list needs at most 12 * 47 characters plus 11 separators of 2, which is 586, so lists
// built from SnesPadOrder stay below this limit.
constexpr size_t kControlsMax = 767;

// Runs in the same order as the config positions and pairs by index with kSnesFieldDefaults: entry
// 6, "a", defaults to the pad's "b". Reordering one array means reordering the other.
const char* const kSnesFieldNames[12] = {"up", "down", "left", "right", "select", "start",
                                         "a",  "b",    "x",    "y",     "l",      "r"};
const char* const kSnesFieldDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                            "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char kSnesHeader[] =
    "; corvane input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";

// Tokens written for SDL gamepad buttons 0..14.
const char* const kButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                       "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

const char* const kControlsKey[2] = {"Controls", "ControlsP2"};

// Tests the profile first, which also rejects a null model, so callers may read m->settings once
// this returns true. Player numbers start at 1 here.
bool snes_player(const LauncherModel* m, int player) { return is_snes_profile(m) && (player == 1 || player == 2); }

const char* guid_of(const LauncherModel* m, int p) { return m->settings.guid[p]; }

// The buffer leaves 84 characters for the GUID after "Controller."; a GUID of 32 digits gives a
// name of 43.
std::string profile_section(const char* guid) {
  char section[96];
  std::snprintf(section, sizeof section, "Controller.%s", guid);
  return section;
}

bool has_line_break(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

// The first "key = value" of `section` in config.ini (section and key compared
// ignoring case, both in full); the value without leading blanks and trailing
// white space.
bool config_value(const char* section, const char* key, std::string* value) {
  std::string text;
  if (launcher_ini::read_file(launcher_binds_config_path(), &text) != launcher_ini::ReadResult::Ok) return false;
  bool in_section = false, found = false;
  launcher_ini::for_each_line(text, 0, [&](std::string_view raw) {
    // The callback cannot stop the walk, so once a match is stored the remaining lines are passed
    // over. This is what makes the first match win.
    if (found) return;
    std::string_view line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      std::string_view name = launcher_ini::section_name(line);
      // Recomputed at each heading, so a section that appears twice in the file is searched in
      // both places.
      in_section = equal_nocase(name, section);
      return;
    }
    // Splits at the first '=' only, so a value may itself contain that character. A key with
    // nothing after it still counts as found, with an empty value.
    size_t eq = line.find('=');
    if (!in_section || eq == std::string_view::npos || !equal_nocase(trim(line.substr(0, eq)), key)) return;
    *value = std::string(trim(line.substr(eq + 1)));
    found = true;
  });
  return found;
}

// A string_view need not end in a zero byte, so the length is limited by hand and the terminator
// added here.
void copy_token(char (&dst)[SNES_PAD_TOKEN_CAP], std::string_view src) {
  size_t n = src.size() < SNES_PAD_TOKEN_CAP - 1 ? src.size() : SNES_PAD_TOKEN_CAP - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

void default_order(SnesPadOrder out) {
  for (int i = 0; i < SNES_PAD_POSITIONS; i++) lm::copy(out[i], kSnesDefaultConfigOrder[i]);
}

// A Controls value: cut at its first '#', split at ',', each piece trimmed of
// spaces and tabs and cut to 47 characters; twelve pieces at most, positions
// without one keep their default. An empty value holds no piece.
void parse_order(std::string_view value, SnesPadOrder out) {
  default_order(out);
  size_t hash = value.find('#');
  if (hash != std::string_view::npos) value = value.substr(0, hash);
  auto blank_trim = [](std::string_view s) {
    while (!s.empty() && launcher_ini::is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && launcher_ini::is_blank(s.back())) s.remove_suffix(1);
    return s;
  };
  // Without this return the loop would store one empty piece and unbind position 0 instead of
  // leaving all the defaults.
  if (blank_trim(value).empty()) return;
  int i = 0;
  size_t pos = 0;
  while (i < SNES_PAD_POSITIONS) {
    size_t comma = value.find(',', pos);
    std::string_view piece = value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    // An empty piece does replace the default, which is how an unbound position is stored. "A,,B"
    // gives "A", an empty token and "B", and positions 3 to 11 keep their defaults.
    copy_token(out[i++], blank_trim(piece));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
}

// Empty tokens still get their separators, so the later ones keep their positions when parse_order
// reads the value back.
std::string join_order(const SnesPadOrder order) {
  std::string value;
  for (int i = 0; i < SNES_PAD_POSITIONS; i++) {
    if (i) value += ", ";
    value += order[i];
  }
  if (value.size() > kControlsMax) value.resize(kControlsMax);
  return value;
}

// Only 1 selects the second player; any other number falls back to the first, which keeps the
// index into kControlsKey in range.
int player_index(int player_index) { return player_index == 1 ? 1 : 0; }

void rebuild_labels(LauncherModel* m, int player) { reload_player_display(m, player); }

}  // namespace

const LarkPadBindsSpec kSnesPadSpec = {kSnesFieldNames, kSnesFieldDefaults, 12, 4, 10, 0, kSnesHeader, nullptr, 0};

int is_snes_profile(const LauncherModel* m) {
  return m && m->profile && m->profile->tag && std::strcmp(m->profile->tag, "snes") == 0;
}

// Null equals nothing, not even another null.
int token_eq(const char* a, const char* b) { return a && b && equal_nocase(a, b) ? 1 : 0; }

// Clears out before any check, so a failed lookup leaves an empty string rather than old text.
// Passing a null out with capacity 0 only asks whether a value is there.
int snes_profile_get(const char* guid, const char* key, char* out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  if (lm::empty(guid) || !key) return 0;
  std::string value;
  if (!config_value(profile_section(guid).c_str(), key, &value) || value.empty()) return 0;
  if (out && capacity) lm::copy(out, capacity, value.c_str());
  return 1;
}

// A missing file, section or key yields the default order, so out is filled in every case.
void snes_gamepad_read_config_order(int player_index_, SnesPadOrder out) {
  std::string value;
  if (config_value("GamepadMap", kControlsKey[player_index(player_index_)], &value)) parse_order(value, out);
  else default_order(out);
}

void snes_gamepad_write_config_order(int player_index_, const SnesPadOrder order) {
  launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", kControlsKey[player_index(player_index_)],
                        join_order(order).c_str());
}

// Gives the tokens in screen order, while the read above it in the call chain uses config order:
// out[4] comes from order[6]. Do not pass this result to snes_gamepad_write_config_order, which
// expects config order.
void snes_gamepad_read_controls(int player_index_, SnesPadOrder out) {
  SnesPadOrder order;
  snes_gamepad_read_config_order(player_index_, order);
  for (int i = 0; i < SNES_PAD_POSITIONS; i++)
    std::memcpy(out[i], order[kSnesUiToGamepadConfig[i]], SNES_PAD_TOKEN_CAP);
}

// Resets only the live entry in [GamepadMap]; a saved controller profile keeps its own list until
// it is saved again.
void snes_gamepad_reset_player(int player_index_) {
  SnesPadOrder order;
  default_order(order);
  snes_gamepad_write_config_order(player_index_, order);
}

void snes_gamepad_label(const char* token, char* out, size_t capacity) {
  if (!out || !capacity) return;
  struct Row {
    const char* token;
    const char* label;
  };
  static const Row kLabels[] = {{"DpadUp", "D-Pad Up"},
                                {"DpadDown", "D-Pad Down"},
                                {"DpadLeft", "D-Pad Left"},
                                {"DpadRight", "D-Pad Right"},
                                {"Back", "Back"},
                                {"Guide", "Guide"},
                                {"Start", "Start"},
                                {"L1", "L1"},
                                {"Lb", "L1"},
                                {"R1", "R1"},
                                {"Rb", "R1"},
                                {"L2", "L2"},
                                {"R2", "R2"},
                                {"L3", "L3"},
                                {"R3", "R3"}};
  if (lm::empty(token)) {
    lm::copy(out, capacity, "(unbound)");
    return;
  }
  // Both spellings of a shoulder button, such as "Lb" and "L1", end in one label. Tokens without a
  // row, among them "A" and "B", are shown as they stand, after the cut below.
  for (const Row& r : kLabels)
    if (token_eq(token, r.token)) {
      lm::copy(out, capacity, r.label);
      return;
    }
  char cut[32];
  lm::copy(cut, token);
  lm::copy(out, capacity, cut);
}

// Either a layout or a name is enough to make a profile; a section with nothing but a Deadzone
// does not count.
int launcher_binds_snes_profile_exists(const LauncherModel* m, int player) {
  if (!snes_player(m, player)) return 0;
  const char* guid = guid_of(m, player - 1);
  if (lm::empty(guid)) return 0;
  return snes_profile_get(guid, "Controls", nullptr, 0) || snes_profile_get(guid, "Name", nullptr, 0);
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
  if (!snes_player(m, player)) return;
  int p = player - 1;
  const char* guid = guid_of(m, p);
  if (lm::empty(guid)) return;
  char value[kControlsMax + 1];
  // A profile without a Controls value leaves the player's live layout as it was.
  if (snes_profile_get(guid, "Controls", value, sizeof value))
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", kControlsKey[p], value);
  char dz[32];
  // Set before the lookup so that a profile without a Deadzone does not inherit the value of the
  // controller used before.
  m->settings.deadzone[p] = 10;
  if (snes_profile_get(guid, "Deadzone", dz, sizeof dz)) {
    // Text that does not start with a number reads as 0, and the result is held to 0..100, so
    // "150" becomes 100.
    long v = std::strtol(dz, nullptr, 10);
    m->settings.deadzone[p] = v < 0 ? 0 : (v > 100 ? 100 : (int)v);
  }
  char name[64];
  if (snes_profile_get(guid, "Name", name, sizeof name)) lm::copy(m->pad_names[p], name);
  rebuild_labels(m, player);
}

// Takes the layout from config.ini and not from the model, so changes must already have been
// written there. If the player has no live entry, the default order is what gets saved.
void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
  if (!snes_player(m, player)) return;
  int p = player - 1;
  const char* guid = guid_of(m, p);
  if (lm::empty(guid)) return;
  std::string section = profile_section(guid);
  const char* path = launcher_binds_config_path();
  SnesPadOrder order;
  snes_gamepad_read_config_order(p, order);
  launcher_ini_kv_write(path, section.c_str(), "Controls", join_order(order).c_str());
  int dz = m->settings.deadzone[p];
  char number[16];
  std::snprintf(number, sizeof number, "%d", dz < 0 ? 0 : (dz > 100 ? 100 : dz));
  launcher_ini_kv_write(path, section.c_str(), "Deadzone", number);
  // An empty name or one with a line break is skipped, and a Name already in the profile stays. A
  // line break would otherwise start a new line in the file.
  if (m->pad_names[p][0] && !has_line_break(m->pad_names[p]))
    launcher_ini_kv_write(path, section.c_str(), "Name", m->pad_names[p]);
}

// Writes the name to the profile along with a NameCustom mark of "1", then updates the model.
// launcher_binds_save_snes_gamepad leaves that mark alone.
void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
  if (!snes_player(m, player) || lm::empty(name) || has_line_break(name)) return;
  int p = player - 1;
  const char* guid = guid_of(m, p);
  if (lm::empty(guid)) return;
  std::string section = profile_section(guid);
  const char* path = launcher_binds_config_path();
  launcher_ini_kv_write(path, section.c_str(), "Name", name);
  launcher_ini_kv_write(path, section.c_str(), "NameCustom", "1");
  lm::copy(m->pad_names[p], name);
}

// Blanks the values instead of removing the section. That is enough because snes_profile_get
// treats an empty value as missing, so the profile no longer counts as existing. The player's live
// layout and the model are not touched.
void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
  if (!snes_player(m, player)) return;
  const char* guid = guid_of(m, player - 1);
  if (lm::empty(guid)) return;
  std::string section = profile_section(guid);
  const char* path = launcher_binds_config_path();
  launcher_ini_kv_write(path, section.c_str(), "Controls", "");
  launcher_ini_kv_write(path, section.c_str(), "Name", "");
  launcher_ini_kv_write(path, section.c_str(), "NameCustom", "0");
  launcher_ini_kv_write(path, section.c_str(), "Deadzone", "");
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherPadInfo* pads, int count) {
  if (!is_snes_profile(m)) return;
  // With no pad list, nothing is assigned, but names from saved profiles are still filled in
  // below.
  if (!pads) count = 0;
  auto on_pad = [&](int p) { return m->settings.source[p] == 2; };
  // Steps 1 and 2: a gamepad player without a controller takes the first
  // connected one the other player does not hold.
  for (int p = 0; p < 2 && count > 0; p++) {
    if (!on_pad(p) || m->settings.guid[p][0]) continue;
    int other = 1 - p;
    // Looked up inside the loop, so on the second player's turn it reflects what the model holds
    // after the first player's.
    const char* taken = on_pad(other) ? m->settings.guid[other] : "";
    for (int i = 0; i < count; i++) {
      if (!pads[i].guid[0] || (taken[0] && std::strcmp(pads[i].guid, taken) == 0)) continue;
      // The source must be set first, because applying the profile reads the GUID from the model.
      // The first call takes the player from 0, the second from 1.
      launcher_model_set_source(m, p, 2, (int)pads[i].instance_id, pads[i].name, pads[i].guid);
      launcher_binds_apply_snes_pad_profile(m, p + 1);
      break;
    }
  }
  // Steps 3 and 4: the profile's name, else the connected pad's.
  for (int p = 0; p < 2; p++) {
    if (!on_pad(p) || !m->settings.guid[p][0]) continue;
    const LauncherPadInfo* pad = nullptr;
    for (int i = 0; i < count && !pad; i++)
      if (std::strcmp(pads[i].guid, m->settings.guid[p]) == 0) pad = &pads[i];
    char name[64];
    if (snes_profile_get(m->settings.guid[p], "Name", name, sizeof name)) lm::copy(m->pad_names[p], name);
    else if (pad) lm::copy(m->pad_names[p], pad->name);
    // The connected pad's id follows it across replugs even when the profile
    // names it, so captures listen to the pad that is there now.
    if (pad) m->pad_ids[p] = (int32_t)pad->instance_id;
  }
}

// Stores one captured input for a screen position: kind 0 unbinds, 1 is a button and 2 an axis.
// Index 8 with kind 1 and code 9 puts "Lb" at config position 10 and shows "L1". Anything outside
// the accepted ranges returns before config.ini is touched.
void launcher_binds_set_snes_pad(LauncherModel* m, int player, int index, int kind, int code, int direction) {
  if (!snes_player(m, player) || index < 0 || index >= SNES_PAD_POSITIONS) return;
  const char* token = "";
  if (kind == 1) {
    if (code < 0 || code > 14) return;
    token = kButtonTokens[code];
  } else if (kind == 2) {
    // Of the axes only the two triggers have a token, so stick movement is refused, as is a
    // negative direction.
    if (direction < 0 || (code != 4 && code != 5)) return;
    token = code == 4 ? "L2" : "R2";
  } else if (kind != 0) {
    return;
  }
  int p = player - 1;
  SnesPadOrder order;
  snes_gamepad_read_config_order(p, order);
  // The file list is indexed by config position, but the label below by screen index; mixing them
  // up would show the change on the wrong button.
  lm::copy(order[kSnesUiToGamepadConfig[index]], token);
  snes_gamepad_write_config_order(p, order);
  snes_gamepad_label(token, m->pad_labels[p][index], LAUNCHER_LABEL_CAP);
}

// ---- The SNES pad description on the generic store ----

void lark_snes_pad_binds_init(const char* path) { lark_pad_binds_init(&kSnesPadSpec, path); }
// Like its neighbours, this adds only kSnesPadSpec and hands the path, GUID and remaining
// arguments on unchanged.
void lark_snes_pad_binds_label(const char* path, const char* guid, int field, char* out, size_t capacity) {
  lark_pad_binds_label(&kSnesPadSpec, path, guid, field, out, capacity);
}
void lark_snes_pad_binds_set(const char* path, const char* guid, int field, int kind, int code, int direction) {
  lark_pad_binds_set(&kSnesPadSpec, path, guid, field, kind, code, direction);
}
void lark_snes_pad_binds_reset(const char* path, const char* guid) { lark_pad_binds_reset(&kSnesPadSpec, path, guid); }
void lark_snes_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
  lark_pad_binds_remember(&kSnesPadSpec, path, guid, name, deadzone);
}
void lark_snes_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
  lark_pad_binds_save_profile(&kSnesPadSpec, path, guid, name, custom, deadzone);
}
void lark_snes_pad_binds_rename(const char* path, const char* guid, const char* name) {
  lark_pad_binds_rename(&kSnesPadSpec, path, guid, name);
}
void lark_snes_pad_binds_delete(const char* path, const char* guid) {
  lark_pad_binds_delete(&kSnesPadSpec, path, guid);
}
int lark_snes_pad_binds_known_count(const char* path) { return lark_pad_binds_known_count(&kSnesPadSpec, path); }
int lark_snes_pad_binds_known_at(const char* path, int index, char* guid_out, size_t guid_capacity, char* name_out,
                                 size_t name_capacity) {
  return lark_pad_binds_known_at(&kSnesPadSpec, path, index, guid_out, guid_capacity, name_out, name_capacity);
}
void lark_snes_pad_binds_name(const char* path, const char* guid, char* out, size_t capacity) {
  lark_pad_binds_name(&kSnesPadSpec, path, guid, out, capacity);
}
int lark_snes_pad_binds_name_is_custom(const char* path, const char* guid) {
  return lark_pad_binds_name_is_custom(&kSnesPadSpec, path, guid);
}
int lark_snes_pad_binds_deadzone(const char* path, const char* guid) {
  return lark_pad_binds_deadzone(&kSnesPadSpec, path, guid);
}

// The result also indexes kSnesFieldNames, which follows config order: screen index 4 gives 6,
// "a", and 10 gives 5, "start".
int lark_snes_pad_binds_index_from_ui(int index) {
  return (index >= 0 && index < SNES_PAD_POSITIONS) ? kSnesUiToGamepadConfig[index] : -1;
}

// Matches without regard to case, so "Rb" and "R1" both give "rightshoulder". The result points to
// a string constant and must not be freed; an empty or unknown token gives null.
const char* lark_snes_pad_binds_legacy_token(const char* token) {
  if (!token) return nullptr;
  size_t n = std::strlen(token);
  // The longest token in the table has 9 characters, so this limit turns away nothing that could
  // match.
  if (n >= 24) return nullptr;
  std::string low = launcher_ini::lowered(token);
  struct Row {
    const char* from;
    const char* to;
  };
  static const Row kLegacyToken[] = {{"dpadup", "dpup"},
                                     {"dpaddown", "dpdown"},
                                     {"dpadleft", "dpleft"},
                                     {"dpadright", "dpright"},
                                     {"a", "a"},
                                     {"b", "b"},
                                     {"x", "x"},
                                     {"y", "y"},
                                     {"back", "back"},
                                     {"start", "start"},
                                     {"guide", "guide"},
                                     {"l1", "leftshoulder"},
                                     {"lb", "leftshoulder"},
                                     {"r1", "rightshoulder"},
                                     {"rb", "rightshoulder"},
                                     {"l2", "lefttrigger"},
                                     {"r2", "righttrigger"},
                                     {"l3", "leftstick"},
                                     {"r3", "rightstick"}};
  for (const Row& r : kLegacyToken)
    if (low == r.from) return r.to;
  return nullptr;
}
