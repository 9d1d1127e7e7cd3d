// Binding loading, dispatch and labels (launcher_bind_dispatch.h), and the
// hotkeys of config.ini's [KeyMap].
#include "launcher/binds/launcher_bind_dispatch.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_keycode.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/binds/larkspur_keybinds.h"
#include "launcher/binds/launcher_console_binds.h"
#include "launcher/binds/launcher_snes_pads.h"
#include "launcher/ini_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_model.h"
#include "launcher/lm_text.h"

// Only the pointers are kept and they are read again on later edits, so the caller's strings must
// outlive the use of the binds.
const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;
char zor_input_ini_path[1024];
char n64_input_ini_path[1024];

namespace {

using launcher_ini::equal_nocase;

// The keyboard keys are rewritten whole on every change; a write that fails
// leaves them changed in memory only, which the launcher says and retries.
void save_keybinds(LauncherModel* m) {
  // errno is cleared so that a value left by an earlier call is not reported as the cause, and it
  // is copied right after the save, before another call can change it.
  errno = 0;
  bool ok = larkspur_keybinds_save() == 1;
  int err = errno;
  // Set from each attempt, so a later success clears the flag and launcher_binds_save_unsaved has
  // nothing left to retry.
  m->binds_unsaved = !ok;
  if (!ok) launcher_model_note_save_failure(m, err);
}

bool tag_is(const LauncherModel* m, const char* tag) { return launcher_binds_tag_is(m, tag) != 0; }

const char* binds_path(const char* fallback) { return launcher_binds_path_or(fallback); }

// One binds path serves whichever console is active, so these helpers differ only in the default
// name they fall back on or in the sibling file they derive from it.
const char* zor_keybinds() { return binds_path("keybinds.ini"); }
const char* zor_input_ini() { return launcher_binds_zor_input_ini(); }
const char* n64_input_cfg() { return binds_path("input.cfg"); }
const char* n64_input_ini() { return launcher_binds_n64_input_ini(); }
const char* nes_keybinds() { return binds_path("keybinds.ini"); }
const char* genesis_settings() { return binds_path("settings.ini"); }
const char* gb_prefs() { return binds_path("runtime_prefs.ini"); }

// Taking the array by reference makes the compiler reject a buffer of any other size.
void set_label(char (&dst)[LAUNCHER_LABEL_CAP], const char* text) { lm::copy(dst, text); }

int pad_source(const LauncherModel* m, int p) { return m->settings.source[p]; }
const char* guid_of(const LauncherModel* m, int p) { return m->settings.guid[p]; }
bool has_guid(const LauncherModel* m, int p) { return m->settings.guid[p][0] != 0; }

void all_labels(LauncherModel* m) {
  for (int player = 1; player <= RECOMP_LAUNCHER_MAX_PLAYERS; player++) reload_player_display(m, player);
}

// The hotkey labels: the defaults, then config.ini's [KeyMap].
void load_hotkey_labels(LauncherModel* m) {
  // The defaults go in first, so a hotkey the file does not name, or all of them when the file
  // cannot be read, still has a label.
  for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) set_label(m->hotkey_labels[i], kHotkeyDefaultLabels[i]);
  std::string text;
  if (launcher_ini::read_file(launcher_binds_config_path(), &text) != launcher_ini::ReadResult::Ok) return;
  bool in_keymap = false;
  launcher_ini::for_each_line(text, 0, [&](std::string_view raw) {
    // A carriage return is cut from the end along with the blanks, so a file with Windows line
    // ends leaves no stray character in a label.
    std::string_view line = raw;
    while (!line.empty() && launcher_ini::is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && (launcher_ini::is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') return;
    if (line[0] == '[') {
      std::string_view name = launcher_ini::section_name(line);
      // Section and key names match in any case here, unlike the exact "[player1]" of the keybinds
      // file. Any other section switches the flag off again.
      in_keymap = equal_nocase(name, "KeyMap");
      return;
    }
    size_t eq = line.find('=');
    if (!in_keymap || eq == std::string_view::npos) return;
    std::string_view key = launcher_ini::trim(line.substr(0, eq));
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
      if (!equal_nocase(key, kHotkeyKey[i])) continue;
      std::string_view value = line.substr(eq + 1);
      while (!value.empty() && launcher_ini::is_blank(value.front())) value.remove_prefix(1);
      // Text from '#' on is dropped, then the blanks before it: "Ctrl+R  # reset" shows as
      // "Ctrl+R". A value that is only a comment ends up empty and counts as unbound.
      size_t hash = value.find('#');
      if (hash != std::string_view::npos) value = value.substr(0, hash);
      while (!value.empty() && launcher_ini::is_blank(value.back())) value.remove_suffix(1);
      bool none = value.empty() || equal_nocase(value, "None") || equal_nocase(value, "(unbound)");
      // The view does not end in a null, so it is copied, cut to leave one place for the null in
      // the label.
      std::string shown(value.substr(0, LAUNCHER_LABEL_CAP - 1));
      set_label(m->hotkey_labels[i], none ? "(unbound)" : shown.c_str());
    }
  });
}

// Reads device 0, slot 0 and takes no player, because the store keeps N64 keys by device: all
// players show the same keys.
void n64_key_label(int input, char (&dst)[LAUNCHER_LABEL_CAP]) {
  int kind = 0, code = -1;
  lark_n64_binds_get(n64_input_cfg(), 0, input, 0, &kind, &code);
  char label[64];
  lark_n64_binds_label(kind, code, label, sizeof label);
  set_label(dst, label);
}

}  // namespace

// Every pointer on the way is tested, so a null model, profile or tag matches no console instead
// of failing. The comparison is case-sensitive.
int launcher_binds_tag_is(const LauncherModel* m, const char* tag) {
  return (m && m->profile && m->profile->tag && tag && std::strcmp(m->profile->tag, tag) == 0) ? 1 : 0;
}

const char* launcher_binds_path_or(const char* fallback) {
  return lm::empty(g_launcher_keybinds_path) ? fallback : g_launcher_keybinds_path;
}

// The result is the shared buffer itself, not a copy, so a call after a later launcher_binds_load
// changes the text under a caller that kept the pointer.
const char* launcher_binds_zor_input_ini(void) {
  lark_pad_binds_sibling_path(launcher_binds_path_or("keybinds.ini"), "input.ini", zor_input_ini_path,
                              sizeof zor_input_ini_path);
  return zor_input_ini_path;
}

const char* launcher_binds_n64_input_ini(void) {
  lark_n64_pad_binds_path(launcher_binds_path_or("input.cfg"), n64_input_ini_path, sizeof n64_input_ini_path);
  return n64_input_ini_path;
}

const char* launcher_binds_config_path(void) {
  return lm::empty(g_launcher_config_path) ? "config.ini" : g_launcher_config_path;
}

int is_n64_profile(const LauncherModel* m) { return tag_is(m, "n64") ? 1 : 0; }
int is_gb_profile(const LauncherModel* m) { return (tag_is(m, "gb") || tag_is(m, "gbc")) ? 1 : 0; }

// Gives the table that turns a screen row into a button index for the larkspur_keybinds calls.
// Array and count belong together: a row must be tested against the count (10 for gba, 12
// otherwise) before it is looked up.
const int32_t* active_kb_index(const LauncherModel* m, int* count) {
  bool gba = tag_is(m, "gba");
  if (count) *count = gba ? 10 : 12;
  return gba ? kGbaKbIndex : kKbIndexSnes;
}

const char* scancode_label(int code) {
  static const char* const kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  if (code == 0) return "(unbound)";
  // The mouse codes must be tested before the range check: they lie above SDL's 512 scancodes and
  // would come out as unbound. 514 picks kMouseNames[1], "Mouse2".
  if (code >= 513 && code <= 517) return kMouseNames[code - 513];
  if (code < 0 || code >= SDL_SCANCODE_COUNT) return "(unbound)";
  const char* name = SDL_GetScancodeName((SDL_Scancode)code);
  return (name && *name) ? name : "(unbound)";
}

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
  // The paths are stored before anything else because the path helpers used in the branches below
  // read them; they are stored even for a null model.
  g_launcher_config_path = config_path;
  g_launcher_keybinds_path = keybinds_path;
  if (!m) return;
  // One branch runs, so only the active console's store is loaded. The labels are filled after it
  // because they are read from that store.
  if (tag_is(m, "zor")) {
    lark_zor_binds_init(zor_keybinds());
    lark_zor_pad_binds_init(zor_input_ini());
    launcher_binds_hydrate_zor_pad_names(m);
  } else if (tag_is(m, "n64")) {
    lark_n64_binds_init(n64_input_cfg());
    lark_n64_pad_binds_init(n64_input_ini());
  } else if (tag_is(m, "nes")) {
    bool mouse = true, crosshair = true;
    // With the binds kept in the settings the file is not touched; a negative setting means off, 0
    // or more means on.
    if (m->binds_in_settings) {
      mouse = m->settings.zapper_mouse >= 0;
      crosshair = m->settings.zapper_crosshair >= 0;
    } else {
      lark_nes_binds_init(nes_keybinds());
      lark_nes_zapper_get(nes_keybinds(), &mouse, &crosshair);
    }
    m->zapper_mouse = mouse;
    m->zapper_crosshair = crosshair;
  } else if (tag_is(m, "genesis")) {
    lark_genesis_binds_init(genesis_settings());
  } else if (is_gb_profile(m)) {
    lark_gb_binds_init(gb_prefs());
  } else {
    // Null places keybinds.ini in the working folder, so keybinds_path plays no part for these
    // consoles.
    larkspur_keybinds_init(nullptr);
  }
  all_labels(m);
  launcher_binds_refresh_camera(m);
  load_hotkey_labels(m);
}

int launcher_binds_save_unsaved(LauncherModel* m) {
  if (!m) return 1;
  // The retry updates binds_unsaved itself, so the result is taken from the flag afterwards: 1
  // means nothing is left to write.
  if (m->binds_unsaved) save_keybinds(m);
  return m->binds_unsaved ? 0 : 1;
}

void launcher_binds_refresh(LauncherModel* m) {
  if (m) all_labels(m);
}

// Refills one player's label rows by asking the active console's store again; it changes labels,
// not bindings. Rows beyond the console's input count keep what they held.
void reload_player_display(LauncherModel* m, int player) {
  if (!m || player < 1 || player > RECOMP_LAUNCHER_MAX_PLAYERS) return;
  // Label rows and the console stores count players from 0, while the larkspur_keybinds calls take
  // the number from 1 as it came in.
  int p = player - 1;
  if (tag_is(m, "zor")) {
    for (int i = 0; i < RECOMP_LAUNCHER_BIND_INPUTS; i++) {
      set_label(m->key_labels[p][i], scancode_label((int)lark_zor_binds_get_slot(zor_keybinds(), p, i, 0)));
      set_label(m->alt_key_labels[p][i], scancode_label((int)lark_zor_binds_get_slot(zor_keybinds(), p, i, 1)));
      char label[64];
      lark_zor_pad_binds_label(zor_input_ini(), guid_of(m, p), i, label, sizeof label);
      set_label(m->pad_labels[p][i], label);
    }
  } else if (tag_is(m, "nes")) {
    // The load skips the NES file in this case, and asking the store for a key would load it on
    // first use.
    if (m->binds_in_settings) return;
    for (int i = 0; i < 8; i++)
      set_label(m->key_labels[p][i], scancode_label((int)lark_nes_binds_get(nes_keybinds(), p, i)));
  } else if (tag_is(m, "genesis")) {
    for (int i = 0; i < 12; i++) {
      set_label(m->key_labels[p][i], scancode_label((int)lark_genesis_binds_get_key(genesis_settings(), p, i)));
      int kind = 0, code = 0, direction = 0;
      lark_genesis_binds_get_pad(genesis_settings(), p, i, &kind, &code, &direction);
      // genesis_pad_label is given no capacity and expects 32 bytes, so this buffer must not
      // shrink.
      char label[32];
      genesis_pad_label(kind, code, direction, label);
      set_label(m->pad_labels[p][i], label);
    }
  } else if (is_gb_profile(m)) {
    // The Game Boy store has a single set of keys and no player argument, so only the first
    // player's rows are filled.
    if (p != 0) return;
    for (int i = 0; i < 8; i++) {
      set_label(m->key_labels[0][i], scancode_label((int)lark_gb_binds_get_slot(gb_prefs(), i, 0)));
      set_label(m->alt_key_labels[0][i], scancode_label((int)lark_gb_binds_get_slot(gb_prefs(), i, 1)));
    }
  } else if (tag_is(m, "n64")) {
    for (int i = 0; i < 18; i++) {
      n64_key_label(i, m->key_labels[p][i]);
      char label[64];
      lark_n64_pad_binds_source(n64_input_ini(), guid_of(m, p), i, label, sizeof label);
      set_label(m->pad_labels[p][i], label);
    }
  } else {
    // The table has two records and would answer with the first one for player 3 and above, so
    // those players stop here.
    if (p > 1) return;
    int count = 0;
    const int32_t* kb = active_kb_index(m, &count);
    for (int i = 0; i < count; i++)
      set_label(m->key_labels[p][i], scancode_label((int)larkspur_keybinds_get_button(player, kb[i])));
    if (is_snes_profile(m)) {
      SnesPadOrder screen;
      snes_gamepad_read_controls(p, screen);
      for (int i = 0; i < SNES_PAD_POSITIONS; i++)
        snes_gamepad_label(screen[i], m->pad_labels[p][i], LAUNCHER_LABEL_CAP);
    }
  }
}

// Routes an edit of the primary key. The n64, zor and Game Boy branches hand it to a setter with
// its own range checks; the others check, store and relabel here.
void launcher_binds_set_button(LauncherModel* m, int player, int index, int key) {
  if (!m || player < 1 || player > RECOMP_LAUNCHER_MAX_PLAYERS || index < 0) return;
  int p = player - 1;
  if (tag_is(m, "n64")) {
    // Slot 0 and kind 1, a key: with that kind launcher_binds_set_field stays on the keyboard
    // device whatever the player's source is.
    launcher_binds_set_field(m, player, index, 0, 1, key);
  } else if (tag_is(m, "zor")) {
    launcher_binds_set_button_slot(m, player, index, 0, key);
  } else if (tag_is(m, "nes")) {
    if (index > 7 || m->binds_in_settings) return;
    lark_nes_binds_set(nes_keybinds(), p, index, (uint32_t)key);
    set_label(m->key_labels[p][index], scancode_label(key));
  } else if (player > 2) {
    // The place of this test matters: the branches above serve consoles with more than two
    // players, and those below may take player as 1 or 2.
    return;
  } else if (tag_is(m, "genesis")) {
    if (index > 11) return;
    lark_genesis_binds_set_key(genesis_settings(), p, index, (uint32_t)key);
    set_label(m->key_labels[p][index], scancode_label(key));
  } else if (is_gb_profile(m)) {
    launcher_binds_set_button_slot(m, player, index, 0, key);
  } else {
    int count = 0;
    const int32_t* kb = active_kb_index(m, &count);
    if (index >= count) return;
    larkspur_keybinds_set_button(player, kb[index], (uint32_t)key);
    save_keybinds(m);
    // The label changes even when the save failed, because the key has changed in memory;
    // save_keybinds has flagged the difference.
    set_label(m->key_labels[p][index], scancode_label(key));
  }
}

// Only the zor and Game Boy stores are reached here, as they are the ones edited with an alternate
// key; for other consoles the call does nothing.
void launcher_binds_set_button_slot(LauncherModel* m, int player, int index, int slot, int key) {
  if (!m || index < 0) return;
  if (tag_is(m, "zor")) {
    if (player < 1 || player > 8 || index > 23) return;
    // Players 6..8 are outside the keyboard store; it ignores them.
    lark_zor_binds_set_slot(zor_keybinds(), player - 1, index, slot, (uint32_t)key);
    // All of the player's rows are refilled, not just this one slot, because giving a slot the key
    // its other slot holds clears that other slot.
    reload_player_display(m, player);
  } else if (is_gb_profile(m)) {
    if (player != 1 || index > 7) return;
    lark_gb_binds_set_slot(gb_prefs(), index, slot == 1 ? 1 : 0, (uint32_t)key);
    // The store takes the key away from any other action or slot that held it, so rows besides
    // this one may have changed.
    reload_player_display(m, 1);
  }
}

void launcher_binds_set_field(LauncherModel* m, int player, int input, int slot, int kind, int value) {
  if (!is_n64_profile(m) || player < 1 || player > 8 || input < 0 || input > 17) return;
  int p = player - 1;
  // A key goes to device 0. Any other kind, including 0 to unbind, follows the player's source:
  // with source 2 it changes the pad entry on device 1, otherwise the keyboard entry.
  int device = (kind != 1 && pad_source(m, p) == 2) ? 1 : 0;
  lark_n64_binds_set(n64_input_cfg(), device, input, slot == 1 ? 1 : 0, kind, value);
  // The entry belongs to a device, not to a player, so every player's rows may show it.
  all_labels(m);
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int index, int kind, int code, int direction) {
  if (!m || player < 1 || player > RECOMP_LAUNCHER_MAX_PLAYERS || index < 0) return;
  int p = player - 1;
  if (tag_is(m, "zor")) {
    // Pad binds are filed under the controller's GUID, so a player without one has no place to
    // store the edit.
    if (index > 23 || !has_guid(m, p)) return;
    const char* path = zor_input_ini();
    lark_zor_pad_binds_set(path, guid_of(m, p), index, kind, code, direction);
    lark_zor_pad_binds_remember(path, guid_of(m, p), m->pad_names[p], -1);
    // The label is read back from the store, not built from the arguments, so the row shows what
    // the store really holds.
    char label[64];
    lark_zor_pad_binds_label(path, guid_of(m, p), index, label, sizeof label);
    set_label(m->pad_labels[p][index], label);
  } else if (tag_is(m, "n64")) {
    if (index > 17 || !has_guid(m, p)) return;
    const char* path = n64_input_ini();
    lark_n64_pad_binds_set(path, guid_of(m, p), index, kind, code, direction);
    lark_n64_pad_binds_remember(path, guid_of(m, p), m->pad_names[p], -1);
    // The same edit also goes to input.cfg, which numbers kinds differently: 2 is a button, 3 an
    // axis with a direction of 0 or above, 4 an axis with a negative one. Axis 1 with direction -1
    // becomes kind 4, code 1; an unbind stays kind 0 with code -1.
    int cfg_kind = 0, cfg_code = -1;
    if (kind == 1) {
      cfg_kind = 2;
      cfg_code = code;
    } else if (kind == 2) {
      cfg_kind = direction >= 0 ? 3 : 4;
      cfg_code = code;
    }
    // Device 1 is shared by all pads, so the last edit by any player stands here, while the GUID
    // file keeps the controllers apart.
    lark_n64_binds_set(n64_input_cfg(), 1, index, 0, cfg_kind, cfg_code);
    char label[64];
    lark_n64_pad_binds_source(path, guid_of(m, p), index, label, sizeof label);
    set_label(m->pad_labels[p][index], label);
  } else if (is_snes_profile(m)) {
    launcher_binds_set_snes_pad(m, player, index, kind, code, direction);
  } else if (tag_is(m, "genesis")) {
    if (player > 2 || index > 11) return;
    lark_genesis_binds_set_pad(genesis_settings(), p, index, kind, code, direction);
    int k = 0, c = 0, d = 0;
    lark_genesis_binds_get_pad(genesis_settings(), p, index, &k, &c, &d);
    char label[32];
    genesis_pad_label(k, c, d, label);
    set_label(m->pad_labels[p][index], label);
  }
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
  if (!m || player < 1 || player > RECOMP_LAUNCHER_MAX_PLAYERS) return;
  int p = player - 1;
  if (tag_is(m, "n64")) {
    // Resets the side the player is using. With source 2 and a GUID that is both the controller's
    // own entry and the shared device 1; otherwise it is the keyboard, device 0.
    if (pad_source(m, p) == 2 && has_guid(m, p)) {
      lark_n64_pad_binds_reset(n64_input_ini(), guid_of(m, p));
      lark_n64_binds_reset_device(n64_input_cfg(), 1);
    } else {
      lark_n64_binds_reset_device(n64_input_cfg(), 0);
    }
    // A device reset reaches every player's labels, so all are refilled, and the return skips the
    // single-player reload at the end.
    all_labels(m);
    return;
  }
  if (tag_is(m, "zor")) {
    // The GUID alone decides here: with one, that controller's binds are reset and the keyboard
    // keys stay; without one, the player's keys are reset.
    if (has_guid(m, p)) lark_zor_pad_binds_reset(zor_input_ini(), guid_of(m, p));
    else lark_zor_binds_reset(zor_keybinds(), p);
  } else if (tag_is(m, "nes")) {
    if (m->binds_in_settings) return;
    lark_nes_binds_reset(nes_keybinds(), p);
  } else if (tag_is(m, "genesis")) {
    if (player > 2) return;
    lark_genesis_binds_reset(genesis_settings(), p);
  } else if (is_gb_profile(m)) {
    if (player != 1) return;
    lark_gb_binds_reset(gb_prefs());
  } else {
    if (player > 2) return;
    larkspur_keybinds_reset_player(player);
    save_keybinds(m);
    // On the SNES the pad is reset together with the keys. This call takes the 0-based index,
    // while the keybinds reset above takes the player number from 1.
    if (is_snes_profile(m)) snes_gamepad_reset_player(p);
  }
  reload_player_display(m, player);
}

void launcher_binds_set_hotkey(LauncherModel* m, int hotkey, uint32_t key, uint32_t modifiers) {
  if (!m || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT) return;
  // "None" stays in place both for a cleared hotkey and for a key SDL has no name for.
  std::string value = "None";
  if (key != 0) {
    const char* name = SDL_GetKeyName((SDL_Keycode)key);
    if (name && *name) {
      std::string built;
      // Modifiers go in front of the key in a fixed order, so R with all three gives
      // "Ctrl+Alt+Shift+R". Each SDL mask covers the left and the right key, so either side
      // counts.
      if (modifiers & SDL_KMOD_CTRL) built += "Ctrl+";
      if (modifiers & SDL_KMOD_ALT) built += "Alt+";
      if (modifiers & SDL_KMOD_SHIFT) built += "Shift+";
      built += name;
      if (built.size() > 95) built.resize(95);
      if (built.size() > 63) built.resize(63);
      value = built;
    }
  }
  launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kHotkeyKey[hotkey], value.c_str());
  // The file holds "None" where the screen shows "(unbound)", the same pairing load_hotkey_labels
  // makes when it reads the value back.
  set_label(m->hotkey_labels[hotkey], value == "None" ? "(unbound)" : value.c_str());
}
