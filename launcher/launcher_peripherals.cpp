// Save media and peripheral operations.
#include "launcher/launcher_peripherals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_game_file.h"
#include "launcher/launcher_memcard.h"
#include "launcher/launcher_rom_patch.h"
#include "launcher/lm_text.h"
#include "platform/platform.h"

namespace {

// Changes the launcher model's settings for save media and peripherals, and carries out the few
// actions that touch files. Most entry points check the model and, where one applies, an index or
// offered flag, then write a bounded value into the settings; a rejected call leaves the model as
// it was. Setting a card or Transfer Pak path also runs the inspection again, so the cached
// results follow the path. Save import and clear both go through backup_save first and stop if it
// fails. The MSU-1 patch reads two files, writes a new one and then loads it as the game.
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool card_ok(int card) { return card == 0 || card == 1; }

bool is_zor(const LauncherModel* m) { return m->profile && m->profile->tag && std::strcmp(m->profile->tag, "zor") == 0; }

// Brings the model's player count into 1..8, so a count of 0 is treated as 1 and 12 as 8.
int player_total(const LauncherModel* m) { return clampi(m->player_count, 1, 8); }

bool port_ok(const LauncherModel* m, int port) { return port >= 0 && port < launcher_model_pak_ports(m); }

// Copies a file through the durable replace: the target is either its old self
// or a complete copy, never a torn mix. False when the source cannot be read or
// the target cannot be written.
// A new copy takes the source's permissions (the durable replace keeps those
// of a target that exists), so the backup of a private save is private too.
bool copy_file_durable(const char* from, const char* to) {
  size_t n = 0;
  uint8_t* data = plat_read_file(from, kLauncherGameFileMax, &n, nullptr);
  if (!data) return false;
  bool ok = plat_write_file_durable_like(to, data, n, from) != 0;
  std::free(data);
  return ok;
}

// Keeps the current battery save as "<save>.bak"; true when there was nothing
// to keep or the copy is in place.
bool backup_save(const char* save) {
  // Callers must check the result before they replace or remove the save; a missing save counts as
  // success because nothing can be lost.
  if (!plat_file_exists(save)) return true;
  char bak[1024];
  int n = std::snprintf(bak, sizeof bak, "%s.bak", save);
  // snprintf returns the length it wanted, so a cut name is caught here instead of writing to some
  // other file. A save path of 1019 characters still fits with ".bak" and the terminator; 1020 is
  // refused.
  if (n < 0 || (size_t)n >= sizeof bak || !copy_file_durable(save, bak)) {
    std::fprintf(stderr, "launcher: cannot back up the battery save %s; it was left as it is\n", save);
    return false;
  }
  return true;
}

// Strips spaces and tabs from both ends, then cuts to max_chars and to the buffer, so the limit
// counts from the first visible character: "  US " becomes "US". A null text gives an empty
// string. cap must be at least 1, and text must not overlap out, because memcpy does the copy.
void trim_into(char* out, size_t cap, size_t max_chars, const char* text) {
  const char* s = text ? text : "";
  while (*s == ' ' || *s == '\t') s++;
  size_t n = std::strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
  if (n > max_chars) n = max_chars;
  if (n >= cap) n = cap - 1;
  std::memcpy(out, s, n);
  out[n] = 0;
}

// Clears the cached result first, so no ROM, no inspector or a failed inspection leaves zeroed
// info marked invalid. The inspector fills a local struct that is copied only on success, which
// keeps a half-filled answer out of the model.
void inspect_tpak(LauncherModel* m, int port) {
  std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
  m->tpak_info_valid[port] = false;
  const char* rom = m->settings.tpak_rom_path[port];
  if (!m->tpak_inspect || !rom[0]) return;
  RecompLauncherCTpakInfo info;
  std::memset(&info, 0, sizeof info);
  const char* save = m->settings.tpak_save_path[port];
  // An unset save path is handed over as null, not as an empty string.
  if (!m->tpak_inspect(rom, save[0] ? save : nullptr, &info)) return;
  m->tpak_info[port] = info;
  m->tpak_info_valid[port] = true;
}

}  // namespace

// ---- Memory cards ----

void launcher_model_set_memcard_path(LauncherModel* m, int card, const char* path) {
  if (!m || !card_ok(card)) return;
  lm::copy_max(m->settings.memcard_path[card], path, 511);
  // The fresh mark belongs to the card just formatted, so choosing another path drops it before
  // the new file is inspected.
  m->memcard_fresh[card] = false;
  lm_inspect_memcard(m, card);
}

void launcher_model_toggle_memcard(LauncherModel* m, int card) {
  if (m && card_ok(card)) m->settings.memcard_inserted[card] = m->settings.memcard_inserted[card] ? 0 : 1;
}

int launcher_model_memcard_blocks_used(const LauncherModel* m, int card) {
  if (!m || !card_ok(card)) return 0;
  // A real reading wins. A fresh card, or an inspector that gave no formatted result, shows as
  // empty; only with no inspector at all does the sample mask appear. As bits, 37 marks blocks 0,
  // 2 and 5, and 9 marks blocks 0 and 3.
  if (m->memcard_inspected[card] && m->memcard_formatted[card]) return m->memcard_blocks[card];
  if (m->memcard_fresh[card] || m->memcard_inspect) return 0;
  // No profile carries a card-usage reader of its own: the sample layout.
  return card == 0 ? 37 : 9;
}

int launcher_model_new_memcard(LauncherModel* m, int card, const char* path) {
  if (!m || card > 1 || card < 0) return 1;
  if (lm::empty(path)) return 0;
  // Formatting comes before the path is selected, so a failure leaves the model on its earlier
  // card.
  if (larkspur_memcard_format_file(path) != 0) return -1;
  launcher_model_set_memcard_path(m, card, path);
  // Must follow launcher_model_set_memcard_path, which clears this mark.
  m->memcard_fresh[card] = true;
  return (!m->memcard_inspect || m->memcard_inspected[card]) ? 1 : 0;
}

// ---- Players, multitap, stylus ----

bool launcher_model_multitap_available(const LauncherModel* m) { return m && is_zor(m) && player_total(m) > 2; }

bool launcher_model_multitap_enabled(const LauncherModel* m) {
  return launcher_model_multitap_available(m) && m->settings.multitap != 0;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return;
  m->settings.multitap = m->settings.multitap ? 0 : 1;
  // The visible count is taken after the flip, and the zero-based config_player is pulled back
  // into it. With four players and player index 3 selected, turning the multitap off shows two
  // players and moves the selection to index 1.
  int last = launcher_model_visible_player_count(m) - 1;
  if (m->config_player > last) m->config_player = last;
}

int launcher_model_visible_player_count(const LauncherModel* m) {
  if (!m) return 1;
  int n = player_total(m);
  // The same condition as launcher_model_multitap_available, with the multitap off: more than two
  // players then shrink to two. Other profiles show their full count whatever the setting says.
  if (is_zor(m) && n > 2 && !m->settings.multitap) return 2;
  return n;
}

bool launcher_model_multitap_analog_available(const LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return false;
  // Withheld only when both hold: pad modes are not offered and the default pad mode is 2.
  return !(!m->pad_modes_offered && m->default_pad_mode == 2);
}

bool launcher_model_multitap_analog_enabled(const LauncherModel* m) {
  return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog != 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
  if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

bool launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->virtual_stylus_offered; }

bool launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
  // Zero counts as on, so an untouched setting of 0 is enabled. The toggle writes -1 or 1 and
  // never returns to 0.
  return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
  if (launcher_model_virtual_stylus_available(m)) m->settings.virtual_stylus = m->settings.virtual_stylus >= 0 ? -1 : 1;
}

// ---- Transfer Paks ----

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
  if (!m || !port_ok(m, port)) return;
  lm::copy_max(m->settings.tpak_rom_path[port], path, 511);
  // Choosing a ROM switches the pak on even after an explicit off; an empty path leaves the on/off
  // state alone.
  if (!lm::empty(path)) m->settings.tpak_enabled[port] = 1;
  inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
  if (!m || !port_ok(m, port)) return;
  lm::copy_max(m->settings.tpak_save_path[port], path, 511);
  inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
  if (!m || !port_ok(m, port)) return;
  m->settings.tpak_rom_path[port][0] = 0;
  m->settings.tpak_save_path[port][0] = 0;
  // Back to 0, the state that follows the ROM path, so the port reads as off until a ROM is set
  // again.
  m->settings.tpak_enabled[port] = 0;
  inspect_tpak(m, port);
}

bool launcher_model_tpak_enabled(const LauncherModel* m, int port) {
  if (!m || port < 0 || port >= LAUNCHER_PAK_PORTS) return false;
  int32_t state = m->settings.tpak_enabled[port];
  // Three states: positive is on, negative is off, and 0 is on exactly when a ROM path is set.
  return state > 0 || (state == 0 && m->settings.tpak_rom_path[port][0]);
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
  if (!m || port < 0 || port >= LAUNCHER_PAK_PORTS) return;
  // Stores an explicit -1 or 1 from the effective state. A port at 0 with a ROM is on, so the
  // first toggle writes -1 and the ROM path no longer decides.
  m->settings.tpak_enabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

// ---- Audio device, battery save, MSU-1 ----

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
  if (m) lm::copy_max(m->settings.audio_device, name, 127);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
  // The result may point into the model's settings, so it changes with the next
  // launcher_model_set_audio_device and must not outlive the model.
  return (m && m->settings.audio_device[0]) ? m->settings.audio_device : "(system default)";
}

void launcher_model_import_sram(LauncherModel* m, const char* path) {
  if (!m || lm::empty(m->save_path) || lm::empty(path)) return;
  size_t n = 0;
  // The source is read completely before the backup is written. An unreadable source therefore
  // changes nothing, and importing the save's own ".bak" works although backup_save then
  // overwrites that file.
  uint8_t* data = plat_read_file(path, kLauncherGameFileMax, &n, nullptr);
  if (!data) {
    std::fprintf(stderr, "launcher: cannot read %s\n", path);
    return;
  }
  if (backup_save(m->save_path) && !plat_write_file_durable(m->save_path, data, n))
    std::fprintf(stderr, "launcher: cannot write %s\n", m->save_path);
  std::free(data);
}

void launcher_model_clear_sram(LauncherModel* m) {
  if (!m || lm::empty(m->save_path) || !plat_file_exists(m->save_path)) return;
  // The save is removed only once its backup is in place.
  if (backup_save(m->save_path)) plat_remove_file(m->save_path);
}

void launcher_model_toggle_msu1(LauncherModel* m) {
  if (m && m->msu1_offered) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
  if (m) lm::copy_max(m->settings.msu1_dir, path, 511);
}

// Inserts ".msu1" before the last extension, or appends it when there is none. out is emptied
// first and stays empty on failure, so it must not be the same buffer as game_path.
int lm_msu1_target_path(const char* game_path, char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (lm::empty(game_path)) return 0;
  const char* name = lm::file_part(game_path);
  const char* dot = std::strrchr(name, '.');
  // The dot is sought in the file name only, so dots in folder names do not count, but the stem is
  // measured from the start of the path. For "/g/rom.sfc" the stem is 6, which gives "/g/rom" +
  // ".msu1" + ".sfc".
  int stem = (int)((dot ? dot : name + std::strlen(name)) - game_path);
  char buf[600];
  int n = std::snprintf(buf, sizeof buf, "%.*s.msu1%s", stem, game_path, dot ? dot : "");
  if (n < 0 || (size_t)n >= sizeof buf || (size_t)n >= cap) return 0;
  std::memcpy(out, buf, (size_t)n + 1);
  return 1;
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_patch_pending || !m->has_game || lm::empty(m->msu1_patch_path)) return;
  uint8_t *rom = nullptr, *patch = nullptr, *out = nullptr;
  size_t rom_len = 0, patch_len = 0, out_len = 0;
  if (!lm_read_whole_file(m->game_path, &rom, &rom_len) || !lm_read_whole_file(m->msu1_patch_path, &patch, &patch_len)) {
    std::free(rom);
    return;
  }
  // The patched image arrives in its own buffer, so both inputs can be released at once, whatever
  // the result.
  bool patched = ips_apply(rom, rom_len, patch, patch_len, &out, &out_len);
  std::free(rom);
  std::free(patch);
  if (!patched) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  char target[600];
  if (!lm_msu1_target_path(m->game_path, target, sizeof target)) {
    std::fprintf(stderr, "launcher: cannot write %s.msu1\n", m->game_path);
    std::free(out);
    return;
  }
  // Through the durable replace, so an earlier patched copy is never left torn.
  int err = 0;
  bool written = plat_write_file_durable_err(target, out, out_len, &err) != 0;
  std::free(out);
  if (!written) {
    if (err == PLAT_ERR_OPEN) std::fprintf(stderr, "launcher: cannot write %s\n", target);
    else std::fprintf(stderr, "launcher: short write to %s\n", target);
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
  m->msu1_patch_done = true;
  // The game path moves to the patched copy only after the write succeeded; the failure exits
  // above leave the current game loaded.
  launcher_model_set_rom(m, target);
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_patch_pending) return;
  m->msu1_patch_pending = false;
  m->msu1_patch_done = true;
}

// ---- Solar sensor, scaling, HD packs, light gun ----

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
  // The limits are 15 characters here and 7 for the country, counted after the outer blanks are
  // gone.
  if (m && m->solar_offered) trim_into(m->settings.solar_zip, sizeof m->settings.solar_zip, 15, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
  if (m && m->solar_offered) trim_into(m->settings.solar_country, sizeof m->settings.solar_country, 7, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int source) {
  if (m && m->solar_offered) m->settings.solar_source = source != 0 ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
  if (m && m->solar_offered) m->settings.solar_manual_step = clampi(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int watts) {
  // Out-of-range values are pulled to the nearest end, not rejected: 100 becomes 300 and 1500
  // becomes 1200.
  if (m && m->solar_offered) m->settings.solar_full_sun = clampi(watts, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
  if (m && m->integer_scale_offered) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
  if (m && m->hdpack_offered) m->settings.hdpack_enabled = m->settings.hdpack_enabled ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
  if (m) lm::copy_max(m->settings.hdpack_dir, path, 511);
}

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
  if (!m || !m->zapper_offered) return;
  m->zapper_mouse = !m->zapper_mouse;
  // The live flag flips first, then goes to one of two stores. The settings form uses 1 and -1, so
  // an explicit off differs from 0; the binds call takes both light-gun flags together, so the
  // unchanged one is passed along.
  if (m->binds_in_settings) m->settings.zapper_mouse = m->zapper_mouse ? 1 : -1;
  else launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
  if (!m || !m->zapper_offered) return;
  m->zapper_crosshair = !m->zapper_crosshair;
  if (m->binds_in_settings) m->settings.zapper_crosshair = m->zapper_crosshair ? 1 : -1;
  else launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}
