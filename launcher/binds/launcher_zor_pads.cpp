// The PlayStation profile's controller operations: pad names at load, the
// per-frame assignment of connected pads to gamepad players, profiles saved,
// renamed and deleted from the controller page, and the profile of every
// gamepad player saved before the game starts so the runtime finds a mapping.
#include <cstring>
#include <string>

#include "launcher/binds/lark_pad_binds.h"
#include "launcher/binds/launcher_bind_dispatch.h"
#include "launcher/binds/launcher_console_binds.h"
#include "launcher/binds/launcher_zor_binds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/lm_text.h"

namespace {

// Ties each gamepad player to a controller by GUID and keeps the model in step with the profiles
// stored in the input ini. Names are filled in at load, the per-frame sync gives a GUID to gamepad
// players without one and refreshes ids and names, and the launch step writes a profile for every
// gamepad player with a GUID. The settings hold the GUID and deadzone, while the store holds names
// and saved deadzones under that GUID. Operations that change the model first check for the "zor"
// tag. The controller page passes players from 1, whereas internal indexes start at 0.
constexpr int kMaxPlayers = RECOMP_LAUNCHER_MAX_PLAYERS;

bool is_zor(const LauncherModel* m) { return launcher_binds_tag_is(m, "zor") != 0; }
const char* keybinds() { return launcher_binds_path_or("keybinds.ini"); }
const char* input_ini() { return launcher_binds_zor_input_ini(); }

bool on_pad(const LauncherModel* m, int p) { return m->settings.source[p] == 2; }
const char* guid_of(const LauncherModel* m, int p) { return m->settings.guid[p]; }
bool has_guid(const LauncherModel* m, int p) { return m->settings.guid[p][0] != 0; }
int clamp_pct(int v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

std::string fallback(const char* guid) {
  char name[LARK_PAD_NAME_CAP + 32];
  lark_pad_binds_fallback_name(guid, name, sizeof name);
  return name;
}

std::string stored_name(const char* guid) {
  char name[LARK_PAD_NAME_CAP];
  lark_zor_pad_binds_name(input_ini(), guid, name, sizeof name);
  return name;
}

void set_display(LauncherModel* m, int p, const std::string& name) { lm::copy(m->pad_names[p], name.c_str()); }

// Returns a pointer into the caller's array, or null. An empty GUID matches nothing, so a player
// without a pad is not paired with a device that reports no GUID.
const LauncherPadInfo* connected(const LauncherPadInfo* pads, int count, const char* guid) {
  if (!pads || lm::empty(guid)) return nullptr;
  for (int i = 0; i < count; i++)
    if (std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
  return nullptr;
}

void all_labels(LauncherModel* m) {
  for (int player = 1; player <= kMaxPlayers; player++) reload_player_display(m, player);
}

// Players 1..8 to 0-based, or -1.
int index_of(int player) { return (player >= 1 && player <= kMaxPlayers) ? player - 1 : -1; }

}  // namespace

// Counts only players whose source is the gamepad. A player who cycled to the keyboard may still
// hold a GUID, but that does not reserve the pad. All player slots are searched, including those
// not visible.
int zor_guid_claimed_by_other(const LauncherModel* m, int player_index, const char* guid) {
  if (!m || lm::empty(guid)) return 0;
  for (int q = 0; q < kMaxPlayers; q++)
    if (q != player_index && on_pad(m, q) && std::strcmp(guid_of(m, q), guid) == 0) return 1;
  return 0;
}

// Fills in only blank names, preferring the stored name and then one derived from the GUID, so a
// name already present is kept.
void launcher_binds_hydrate_zor_pad_names(LauncherModel* m) {
  if (!is_zor(m)) return;
  for (int p = 0; p < kMaxPlayers; p++) {
    if (!on_pad(m, p) || !has_guid(m, p) || !lark_pad_binds_name_is_blank(m->pad_names[p])) continue;
    std::string name = stored_name(guid_of(m, p));
    set_display(m, p, lark_pad_binds_name_is_blank(name.c_str()) ? fallback(guid_of(m, p)) : name);
  }
}

// For each visible gamepad player this first finds a GUID if there is none, then updates the id
// and name for that GUID. It runs every frame, so a player who already has a GUID keeps it even
// while the pad is unplugged.
void launcher_binds_sync_zor_pad_sources(LauncherModel* m, const LauncherPadInfo* pads, int count) {
  if (!is_zor(m)) return;
  if (!pads) count = 0;
  int visible = launcher_model_visible_player_count(m);
  if (visible > kMaxPlayers) visible = kMaxPlayers;
  for (int p = 0; p < visible; p++) {
    if (!on_pad(m, p)) continue;
    if (!has_guid(m, p) && count > 0) {
      // The first pad is the answer when every pad is taken: with two pads held by players 0 and
      // 1, player 2 shares pads[0]. Otherwise the first unclaimed pad with a GUID wins.
      const LauncherPadInfo* pick = &pads[0];
      for (int i = 0; i < count; i++)
        if (pads[i].guid[0] && !zor_guid_claimed_by_other(m, p, pads[i].guid)) {
          pick = &pads[i];
          break;
        }
      launcher_model_set_source(m, p, 2, (int)pick->instance_id, pick->name, pick->guid);
    } else if (!has_guid(m, p)) {
      // With nothing connected, the first known profile that no other gamepad player holds is
      // used, so the player still has a GUID to edit and save under.
      int known = lark_zor_pad_binds_known_count(input_ini());
      for (int k = 0; k < known; k++) {
        char guid[LARK_PAD_GUID_CAP], shown[LARK_PAD_NAME_CAP + 32];
        if (!lark_zor_pad_binds_known_at(input_ini(), k, guid, sizeof guid, shown, sizeof shown)) break;
        if (!guid[0] || zor_guid_claimed_by_other(m, p, guid)) continue;
        std::string name = stored_name(guid);
        if (lark_pad_binds_name_is_blank(name.c_str())) name = fallback(guid);
        launcher_model_set_source(m, p, 2, 0, name.c_str(), guid);
        break;
      }
    }
    // Checked again because the search above may have found nothing.
    if (!has_guid(m, p)) continue;
    const char* guid = guid_of(m, p);
    const LauncherPadInfo* pad = connected(pads, count, guid);
    std::string name = stored_name(guid);
    if (!pad) {
      // An unplugged pad keeps its GUID and loses only its id. The stored name comes first, then
      // the name already shown, then the fallback.
      m->pad_ids[p] = 0;
      if (!lark_pad_binds_name_is_blank(name.c_str())) set_display(m, p, name);
      else if (lark_pad_binds_name_is_blank(m->pad_names[p])) set_display(m, p, fallback(guid));
      continue;
    }
    m->pad_ids[p] = (int32_t)pad->instance_id;
    // A name the user chose wins over the one the device reports.
    if (lark_zor_pad_binds_name_is_custom(input_ini(), guid) && !name.empty()) {
      set_display(m, p, name);
    } else if (!lark_pad_binds_name_is_blank(pad->name) && std::strcmp(pad->name, m->pad_names[p]) != 0) {
      // Reached only when the reported name differs from the one shown. Updating the display makes
      // the next frame's comparison match, which keeps the store from being written every frame.
      set_display(m, p, pad->name);
      lark_zor_pad_binds_remember(input_ini(), guid, pad->name, -1);
    }
  }
}

// Takes a 0-based player, hence the p + 1 for the reload. The stored deadzone replaces the one in
// the settings, so an unsaved change to it is lost.
void launcher_binds_apply_zor_pad_profile(LauncherModel* m, int p) {
  if (!is_zor(m) || p < 0 || p >= kMaxPlayers || !on_pad(m, p) || !has_guid(m, p)) return;
  std::string name = stored_name(guid_of(m, p));
  if (!lark_pad_binds_name_is_blank(name.c_str())) set_display(m, p, name);
  m->settings.deadzone[p] = lark_zor_pad_binds_deadzone(input_ini(), guid_of(m, p));
  reload_player_display(m, p + 1);
}

// Needs a GUID but not the gamepad source, since the name belongs to the pad's profile and not to
// the player.
void launcher_binds_rename_zor_gamepad(LauncherModel* m, int player, const char* name) {
  int p = index_of(player);
  if (!is_zor(m) || p < 0 || lm::empty(name) || !has_guid(m, p)) return;
  lark_zor_pad_binds_rename(input_ini(), guid_of(m, p), name);
  lm::copy(m->pad_names[p], name);
}

void launcher_binds_save_zor_gamepad(LauncherModel* m, int player) {
  int p = index_of(player);
  if (!is_zor(m) || p < 0 || !on_pad(m, p) || !has_guid(m, p)) return;
  const char* guid = guid_of(m, p);
  std::string name = lark_pad_binds_name_is_blank(m->pad_names[p]) ? fallback(guid) : std::string(m->pad_names[p]);
  // The custom flag is read back and passed on, so saving neither turns a device name into a
  // custom one nor the reverse.
  int custom = lark_zor_pad_binds_name_is_custom(input_ini(), guid);
  lark_zor_pad_binds_save_profile(input_ini(), guid, name.c_str(), custom, clamp_pct(m->settings.deadzone[p]));
  set_display(m, p, name);
  reload_player_display(m, player);
}

// Saves the key binds as a whole; the player number only selects which display is reloaded.
void launcher_binds_save_zor_keyboard(LauncherModel* m, int player) {
  if (!is_zor(m) || index_of(player) < 0) return;
  lark_zor_binds_save(keybinds());
  reload_player_display(m, player);
}

void launcher_binds_delete_zor_gamepad(LauncherModel* m, int player) {
  int p = index_of(player);
  if (!is_zor(m) || p < 0 || !has_guid(m, p)) return;
  // A copy is needed because launcher_model_set_source clears the GUID in the settings. A pointer
  // to it would be empty after the first player was reset, and others sharing the pad would no
  // longer match.
  std::string guid = guid_of(m, p);
  lark_zor_pad_binds_delete(input_ini(), guid.c_str());
  // Every gamepad player using the deleted profile moves to the keyboard, so none is left pointing
  // at it.
  for (int q = 0; q < kMaxPlayers; q++)
    if (on_pad(m, q) && guid == guid_of(m, q)) launcher_model_set_source(m, q, 1, 0, nullptr, nullptr);
  all_labels(m);
}

// Covers all player slots, not just the visible ones, and fills missing GUIDs from connected pads
// only.
void launcher_binds_prepare_zor_launch(LauncherModel* m, const LauncherPadInfo* pads, int count) {
  if (!is_zor(m)) return;
  if (!pads) count = 0;
  for (int p = 0; p < kMaxPlayers; p++) {
    if (!on_pad(m, p)) continue;
    if (!has_guid(m, p) && count > 0) {
      const LauncherPadInfo* pick = &pads[0];
      for (int i = 0; i < count; i++) {
        bool used = false;
        // A pad counts as used when a lower-numbered gamepad player holds it; those players have
        // already been settled by this loop. If all are used, pads[0] remains the choice.
        for (int q = 0; q < p; q++) used = used || (on_pad(m, q) && std::strcmp(guid_of(m, q), pads[i].guid) == 0);
        if (!used) {
          pick = &pads[i];
          break;
        }
      }
      launcher_model_set_source(m, p, 2, (int)pick->instance_id, pick->name, pick->guid);
    }
    if (!has_guid(m, p)) continue;
    const char* guid = guid_of(m, p);
    int custom = lark_zor_pad_binds_name_is_custom(input_ini(), guid);
    std::string name;
    // A custom name is taken from the store as it is. Otherwise the connected pad's reported name
    // is preferred, then the name shown, then the fallback.
    if (custom) {
      name = stored_name(guid);
      if (name.empty()) name = fallback(guid);
    } else {
      name = lark_pad_binds_name_is_blank(m->pad_names[p]) ? fallback(guid) : std::string(m->pad_names[p]);
      const LauncherPadInfo* pad = connected(pads, count, guid);
      if (pad) {
        m->pad_ids[p] = (int32_t)pad->instance_id;
        if (!lark_pad_binds_name_is_blank(pad->name)) {
          name = pad->name;
          set_display(m, p, name);
        }
      }
    }
    // Saved even when the pad is unplugged or nothing changed, because the game looks the mapping
    // up by GUID.
    lark_zor_pad_binds_save_profile(input_ini(), guid, name.c_str(), custom, clamp_pct(m->settings.deadzone[p]));
  }
}

int launcher_binds_zor_known_count(void) { return lark_zor_pad_binds_known_count(input_ini()); }

int launcher_binds_zor_known_at(int index, char* guid_out, size_t guid_capacity, char* name_out,
                                size_t name_capacity) {
  return lark_zor_pad_binds_known_at(input_ini(), index, guid_out, guid_capacity, name_out, name_capacity);
}

// An empty GUID has no profile, so it answers 0 without asking the store.
int launcher_binds_zor_name_is_custom(const char* guid) {
  if (lm::empty(guid)) return 0;
  return lark_zor_pad_binds_name_is_custom(input_ini(), guid);
}
