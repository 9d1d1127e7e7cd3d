// The launcher model: building it from the configuration and settings, the view
// switch, the commit back to the caller, Restore Defaults, and the normalising
// helpers the option operations share.
#include "launcher/launcher_model.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_game_file.h"
#include "launcher/launcher_settings.h"
#include "launcher/lm_text.h"

// Indexed by button: init_labels shows entry i as player 1's key for button i, so the order
// matters. Buttons from index 12 up have no entry and show "(unbound)".
const char* const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};

namespace {

// The range must not be empty, so callers that clamp to a list's count - 1 first make sure the
// count is above 0; a count of 0 would ask for 0 to -1.
template <typename T>
T clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

bool is_netplay_view(int view) {
  return view == LAUNCHER_VIEW_LOBBY_BROWSER || view == LAUNCHER_VIEW_LOBBY_ROOM ||
         view == LAUNCHER_VIEW_NETPLAY_MODE || view == LAUNCHER_VIEW_SIGN_IN;
}

// A null list holds nothing, whatever its count says, so callers then take their fallback value.
bool in_list(const int32_t* values, int32_t count, int32_t v) {
  for (int32_t i = 0; values && i < count; i++)
    if (values[i] == v) return true;
  return false;
}

// An unlisted value goes to a fixed fallback, not to the nearest entry: depth 120 becomes 50 and
// interval 10 becomes 15.
void normalize_rewind(RecompLauncherCSettings& s) {
  static const int32_t kDepths[] = {50, 100, 150, 200};
  static const int32_t kIntervals[] = {1, 4, 8, 12, 15};
  if (!in_list(kDepths, 4, s.rewind_depth)) s.rewind_depth = 50;
  if (!in_list(kIntervals, 5, s.rewind_interval)) s.rewind_interval = 15;
}

// The usable disc entries: the leading ones with a path, at most 8.
int32_t usable_discs(const RecompLauncherCConfig* c) {
  if (!c->discs) return 0;
  // Counting stops at the first entry without a path: with disc_count 4 and an empty path at index
  // 2 the result is 2, even if entry 3 has one. A negative disc_count is raised to 0.
  int32_t limit = clamp<int32_t>(c->disc_count, 0, LAUNCHER_MAX_DISCS), n = 0;
  while (n < limit && !lm::empty(c->discs[n].path)) n++;
  return n;
}

// Group 1 to 3 of the model from the configuration.
void copy_config(LauncherModel* m, const RecompLauncherCConfig* c) {
  // The model keeps this pointer and the configuration's text and list pointers without copying
  // what they point to, so the configuration must outlive the model. Saving reads m->config again
  // long after init.
  m->config = c;
  m->title = c->title ? c->title : "Unknown Game";
  m->subtitle = c->subtitle ? c->subtitle : "";
  m->widescreen_offered = c->widescreen_offered != 0;
  m->msu1_offered = c->msu1_offered != 0;
  m->msu1_note = c->msu1_note;
  m->msu1_patch_path = c->msu1_patch_path;
  m->save_path = c->save_path;
  m->save_offered = c->save_path != nullptr;
  m->console_name = c->console_name;
  m->console_tag = c->console_tag;
  m->config_path = c->config_path;
  m->binds_path = c->binds_path;
  m->pad_modes_offered = c->pad_modes_offered != 0;
  m->pad_mode_per_player = c->pad_mode_per_player != 0;
  m->default_pad_mode = clamp<int32_t>(c->default_pad_mode, 0, 2);
  m->tpak_panel = c->tpak_panel != 0;
  m->window_size_offered = c->window_size_offered != 0;
  m->renderer_offered = c->renderer_offered != 0;
  m->supersampling_offered = c->supersampling_offered != 0;
  m->aa_offered = c->aa_offered != 0;
  m->texture_filter_offered = c->texture_filter_offered != 0;
  m->screen_kind_offered = c->screen_kind_offered != 0;
  m->frame_interp_offered = c->frame_interp_offered != 0;
  m->spu_hq_offered = c->spu_hq_offered != 0;
  m->skip_fmv_offered = c->skip_fmv_offered != 0;
  m->turbo_loads_offered = c->turbo_loads_offered != 0;
  m->bios_offered = c->bios_offered != 0;
  m->deadzone_pct_offered = c->deadzone_pct_offered != 0;
  m->medium_noun = c->medium_noun ? c->medium_noun : "ROM";
  m->language_names = c->language_names;
  m->language_count = c->language_count;
  m->disc_verify = c->disc_verify;
  m->memcard_inspect = c->memcard_inspect;
  m->boxart_path = c->boxart_path;
  m->aspect_names = c->aspect_names;
  m->aspect_count = c->aspect_count;
  m->aspect_experimental = c->aspect_experimental != 0;
  m->aspect_mask = c->aspect_mask;
  m->aspect_label = c->aspect_label;
  m->aspect_tooltip = c->aspect_tooltip;
  m->audio_device_names = c->audio_device_names;
  m->audio_device_count = c->audio_device_count;
  m->renderer_labels = c->renderer_labels;
  m->renderer_count = c->renderer_count;
  m->renderer_ids = c->renderer_ids;
  m->renderer_note = c->renderer_note;
  // Bounded by the number of ports the model has room for, because launcher_model_pak_ports uses
  // this count and init_tpaks indexes tpak_info with the result.
  m->tpak_port_count = clamp<int32_t>(c->tpak_port_count, 0, LAUNCHER_PAK_PORTS);
  m->tpak_inspect = c->tpak_inspect;
  m->hide_binding_cards = c->hide_binding_cards != 0;
  m->mouse_source_offered = c->mouse_source_offered != 0;
  m->integer_scale_offered = c->integer_scale_offered != 0;
  m->hdpack_offered = c->hdpack_offered != 0;
  m->password_text_file = c->password_text_file;
  m->password_title = c->password_title;
  m->password_save_file = c->password_save_file;
  m->password_label = c->password_label;
  m->password_file_size = c->password_file_size;
  m->password_offset = c->password_offset;
  m->zapper_offered = c->zapper_offered != 0;
  m->solar_offered = c->solar_offered != 0;
  m->adaptive_view_offered = c->adaptive_view_offered != 0;
  m->open_netplay_list = c->open_netplay_list != 0;
  m->netplay_room_address = c->netplay_room_address;
  // Tabs 1 and 2 are kept; anything else becomes tab 0.
  m->netplay_browser_tab = c->netplay_browser_tab == 1 || c->netplay_browser_tab == 2 ? c->netplay_browser_tab : 0;
  m->setup_forced = c->setup_forced != 0;
  m->bios_check = c->bios_check;
  m->rom_sidecar_name = c->rom_sidecar_name;
  m->persist_setup = c->persist_setup;
  m->persist_setup_discs = c->persist_setup_discs;
  m->persist_user = c->persist_user;
  m->host_persists_setup = c->host_persists_setup != 0;
  m->gyro_offered = c->gyro_offered != 0;
  m->scaling_filter_offered = c->scaling_filter_offered != 0;
  m->affine_filter_offered = c->affine_filter_offered != 0;
  m->display_layout_names = c->display_layout_names;
  m->display_layout_count = c->display_layout_count;
  m->codegen_present = c->codegen_present != 0;
  // Without codegen these fields keep the zeroes from launcher_model_init, so the callbacks stay
  // null and toolchain_managed stays false, which sends init_toolchain down its short path.
  if (m->codegen_present) {
    m->prepare_disc = c->prepare_disc;
    m->prepare_generate = c->prepare_generate;
    m->rebuild = c->rebuild;
    m->bios_prepare = c->bios_prepare;
    m->bios_prepare_title = c->bios_prepare_title;
    m->bios_prepare_note = c->bios_prepare_note;
    m->bios_prepare_button = c->bios_prepare_button;
    m->bios_prepare_progress_text = c->bios_prepare_progress_text;
    m->bios_prepare_done_text = c->bios_prepare_done_text;
    m->prepare_button_label = c->prepare_button_label;
    m->prepare_button_tooltip = c->prepare_button_tooltip;
    m->setup_generate_step_label = c->setup_generate_step_label;
    m->prepare_progress_text = c->prepare_progress_text;
    m->prepare_done_text = c->prepare_done_text;
    m->rebuild_progress_text = c->rebuild_progress_text;
    m->rebuild_done_text = c->rebuild_done_text;
    m->toolchain_is_ready = c->toolchain_is_ready;
    m->toolchain_ensure = c->toolchain_ensure;
    m->toolchain_update_available = c->toolchain_update_available;
    m->toolchain_missing_reason = c->toolchain_missing_reason;
    m->toolchain_step_required = c->toolchain_step_required != 0;
    m->rebuild_after_prepare = c->rebuild_after_prepare != 0;
    m->exit_after_rebuild = c->exit_after_rebuild != 0;
    m->setup_mode = c->setup_mode != 0;
    m->toolchain_managed = c->toolchain_managed != 0;
  }
  m->pgo_optimize = c->pgo_optimize;
  m->pgo_progress_text = c->pgo_progress_text;
  m->pgo_done_text = c->pgo_done_text;
  m->fmv_timing_optimize = c->fmv_timing_optimize;
  m->fmv_timing_progress_text = c->fmv_timing_progress_text;
  m->fmv_timing_done_text = c->fmv_timing_done_text;
  m->perspective_offered = c->perspective_offered != 0;
  m->rewind_offered = c->rewind_offered != 0;
  m->vsync_offered = c->vsync_offered != 0;
  m->assist_tools_offered = c->assist_tools_offered != 0;
  m->assist_tools_note = c->assist_tools_note;
  m->credits_text = c->credits_text;
  m->binds_in_settings = c->binds_in_settings != 0;
  m->assist_action_names = c->assist_action_names;
  m->assist_action_count = clamp<int32_t>(c->assist_action_count, 0, 8);
  // The configuration counts actions from 1 and the model from 0, with -1 for none. With 4
  // actions, 3 becomes 2, while 0 and 5 both become -1. The action count must already be clamped
  // here.
  m->assist_chord_action = (c->assist_chord_action >= 1 && c->assist_chord_action <= m->assist_action_count)
                               ? c->assist_chord_action - 1
                               : -1;
  m->identity_offered = c->identity_offered != 0;
  m->identity_note = c->identity_note;
  m->shader_offered = c->shader_offered != 0;
  m->fmv_filter_offered = c->fmv_filter_offered != 0;
  // A minimum below 1 becomes 2, not 1, and a maximum below the minimum is raised to it, so the
  // later clamp has a proper range: 0 and 0 give 2 to 2, while 1 and 8 are kept.
  m->fast_forward_min = c->fast_forward_min < 1 ? 2 : c->fast_forward_min;
  m->fast_forward_max = c->fast_forward_max < m->fast_forward_min ? m->fast_forward_min : c->fast_forward_max;
  m->rom_patch_cache_dir = c->rom_patch_cache_dir;
  m->rom_patch_expected_sha1 = c->rom_patch_expected_sha1;
  m->icon_path = c->icon_path;
  m->virtual_stylus_offered = c->virtual_stylus_offered != 0;
  m->sbi_attach = c->sbi_attach;
  m->frame_blend_offered = c->frame_blend_offered != 0;
  m->run_ahead_offered = c->run_ahead_offered != 0;
  m->display_aspect_offered = c->display_aspect_offered != 0;
  m->resume_mode = c->resume_mode != 0;
  m->extra_hotkeys = (uint32_t)c->extra_hotkeys;
  m->scanlines_offered = c->scanlines_offered != 0;
  m->rom_patterns = c->rom_patterns;
  // A count without its list is dropped to 0, so a loop over the patterns does not touch a null
  // pointer. The BIOS patterns and the expected hashes follow the same rule.
  m->rom_pattern_count = c->rom_patterns ? c->rom_pattern_count : 0;
  m->rom_filter_label = c->rom_filter_label;
  m->bios_name = c->bios_name;
  m->bios_patterns = c->bios_patterns;
  m->bios_pattern_count = c->bios_patterns ? c->bios_pattern_count : 0;
  m->bios_filter_label = c->bios_filter_label;
  m->bios_check_for_game = c->bios_check_for_game;
  m->bios_check_user = c->bios_check_user;
  m->internal_res_labels = c->internal_res_labels;
  m->internal_res_values = c->internal_res_values;
  m->internal_res_count = c->internal_res_count;
  m->internal_res_note = c->internal_res_note;
  m->dynamic_res_offered = c->dynamic_res_offered != 0;
  m->render_pipeline_offered = c->render_pipeline_offered != 0;
  m->quality_mask = c->quality_mask;
  m->quality_detected = c->quality_detected;
  m->quality_note = c->quality_note;
  m->quality_reserved = c->quality_reserved;
  m->quality_apply = c->quality_apply;
  m->quality_detect = c->quality_detect;
  // Names and values are parallel lists and are taken only together. Otherwise both stay null, and
  // launcher_model_normalize_texture_filter treats the setting as a plain 0 or 1.
  if (c->texture_filter_names && c->texture_filter_values && c->texture_filter_count > 0) {
    m->texture_filter_names = c->texture_filter_names;
    m->texture_filter_values = c->texture_filter_values;
    m->texture_filter_count = c->texture_filter_count;
  }

  // 2. Netplay and mods.
  m->netplay_enabled = c->netplay_enabled != 0 && c->netplay != nullptr;
  // Kept even when netplay is disabled, since init_netplay still takes a player name and lobby URL
  // from it. The netplay_enabled flag implies a non-null table, so code under that flag may use
  // the table without another test.
  m->netplay = c->netplay;
  m->netplay_activity = c->netplay_activity;
  // When the names are not taken the view count stays 0, and launcher_model_init then resets the
  // stored netplay_view to 0.
  if (m->netplay_enabled && c->netplay_view_names) {
    m->netplay_view_names = c->netplay_view_names;
    m->netplay_view_count = clamp<int32_t>(c->netplay_view_count, 0, 16);
  }
  m->mod_provider = c->mod_provider;
  m->rom_patch_offered = c->rom_patch_offered != 0;
  m->rom_patch_note = c->rom_patch_note;

  // 3. Identity.
  m->player_count = c->player_count == 0 ? 2 : clamp<int32_t>(c->player_count, 1, 8);
  m->expected_crc32 = c->expected_crc32;
  m->has_expected_crc32 = c->has_expected_crc32 != 0;
  m->expected_sha256 = c->expected_sha256;
  // launcher_model_commit reads a non-zero count as "there is a hash to match", so a count without
  // hashes must not get through.
  m->expected_sha256_count = c->expected_sha256 ? c->expected_sha256_count : 0;
  m->expected_sha1_hex = c->expected_sha1_hex;
  m->expected_sha1_count = c->expected_sha1_hex ? c->expected_sha1_count : 0;

  // 4. The disc set.
  m->discs = c->discs;
  // A count of 0 means no disc set at all: the list pointer is cleared with it, and
  // launcher_model_init sets disc_selected to -1.
  m->disc_count = usable_discs(c);
  if (m->disc_count == 0) m->discs = nullptr;
}

// Brings stored display, input and language values into the ranges this configuration offers. Most
// settings that are not offered are left as loaded. It reads the profile and the copied
// configuration, so both must be in place first.
void normalize_display(LauncherModel* m) {
  RecompLauncherCSettings& s = m->settings;
  const LauncherSystemProfile* p = m->profile;

  // A list of names takes precedence over the bit mask, and with neither the stored aspect is left
  // alone.
  if (m->aspect_names && m->aspect_count > 0) {
    s.display_aspect = clamp<int32_t>(s.display_aspect, 0, m->aspect_count - 1);
  } else if (m->aspect_mask) {
    int32_t v = clamp<int32_t>(s.display_aspect, 0, 2);
    // Bit v of the mask allows aspect v, and 0 needs no bit. A disallowed 2 steps down to 1 if
    // that is allowed, otherwise to 0: mask 2 turns 2 into 1, mask 1 turns 2 into 0. A disallowed
    // 1 goes straight to 0.
    if (v > 0 && !(m->aspect_mask & (1u << v)))
      v = (v != 1 && (m->aspect_mask & (1u << (v - 1)))) ? v - 1 : 0;
    s.display_aspect = v;
  }
  if (!m->display_layout_names || m->display_layout_count <= 0) s.display_layout = 0;
  else s.display_layout = clamp<int32_t>(s.display_layout, 0, m->display_layout_count - 1);

  if (m->window_size_offered) {
    int32_t w = s.window_width;
    // The width must be one of the four offered; 1000 becomes 960, and so does 1900.
    if (w != 960 && w != 1280 && w != 1600 && w != 1920) s.window_width = 960;
  }
  if (m->supersampling_offered) {
    // The result lies between 1 and 4: 0 becomes 1 and 7 becomes 4.
    if (s.supersampling < 2) s.supersampling = 1;
    else if (s.supersampling > 4) s.supersampling = 4;
  }
  launcher_model_apply_internal_resolution_settings(m);
  if (m->screen_kind_offered) {
    // Four kinds are assumed when the profile names none, so the index then runs from 0 to 3.
    int32_t n = (p && p->screen_kind_names && p->screen_kind_count > 0) ? p->screen_kind_count : 4;
    s.screen_kind = clamp<int32_t>(s.screen_kind, 0, n - 1);
  }
  if (m->texture_filter_offered) s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
  if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  launcher_model_apply_renderer_settings(m);
  if (m->frame_interp_offered) {
    static const int32_t kFps[] = {0, 90, 120, 144, 165, 240};
    // An unlisted rate turns into 0 and is not rounded to a neighbour, so 100 becomes 0.
    if (!in_list(kFps, 6, s.interp_fps)) s.interp_fps = 0;
  }
  if (m->vsync_offered && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
  if (m->language_count > 0) s.language = clamp<int32_t>(s.language, 0, m->language_count - 1);
  if (m->deadzone_pct_offered) {
    // Integer division rounds down to a step of 5: 23 / 5 * 5 is 20. Negative values become 0 and
    // values over 50 become 50. Entry 0 decides for both, and whatever entry 1 held is
    // overwritten.
    int32_t d = s.deadzone[0] < 0 ? 0 : s.deadzone[0] / 5 * 5;
    if (d > 50) d = 50;
    s.deadzone[0] = s.deadzone[1] = d;
  }
  if (m->mouse_source_offered) {
    // A sensitivity of 0 or less marks mouse settings that were not set up yet, so source,
    // inversion and buttons get their defaults as one group. The floor of 0.01 below keeps a
    // configured mouse from falling back into this branch at the next start.
    if (s.mouse_sensitivity <= 0.0f) {
      s.source[0] = 1;
      s.mouse_source = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_binds[0] = 0;
      s.mouse_binds[1] = 2;
      s.mouse_binds[2] = -1;
    } else {
      s.mouse_sensitivity = clamp(s.mouse_sensitivity, 0.01f, 0.5f);
    }
  }
  if (m->gyro_offered) {
    // Zero or less means unset and gives 1.0, while a small positive value such as 0.1 is raised
    // to 0.25.
    s.gyro_sensitivity = s.gyro_sensitivity > 0.0f ? clamp(s.gyro_sensitivity, 0.25f, 4.0f) : 1.0f;
  }
  // Zero means unset and gives 8; other values are clamped, so 20 becomes 16 and -3 becomes 1.
  if (p && p->ws_cells_supported) s.ws_cells = s.ws_cells == 0 ? 8 : clamp<int32_t>(s.ws_cells, 1, 16);
}

// Needs m->profile, so it runs after the profile has been chosen. It covers every player slot, not
// just the player_count in use.
void normalize_pad_modes(LauncherModel* m) {
  if (!m->pad_modes_offered) return;
  RecompLauncherCSettings& s = m->settings;
  const LauncherSystemProfile* p = m->profile;
  for (int i = 0; i < RECOMP_LAUNCHER_MAX_PLAYERS; i++) {
    // Without a choice per player the configured default replaces whatever was stored for the
    // slot.
    if (!m->pad_mode_per_player) {
      s.pad_mode[i] = m->default_pad_mode;
      continue;
    }
    if (p->pad_modes && p->pad_mode_count > 0) {
      bool found = false;
      for (int32_t k = 0; k < p->pad_mode_count; k++) found |= p->pad_modes[k].mode == s.pad_mode[i];
      // A mode the profile does not list is replaced by the profile's first one, so the order of
      // that table decides the fallback.
      if (!found) s.pad_mode[i] = p->pad_modes[0].mode;
    } else {
      if (s.pad_mode[i] == 0) s.pad_mode[i] = 1;
      // Comes after the zero test so that it wins: a slot with mode 0 and source 1 ends at 2, not
      // 1.
      if (s.source[i] == 1) s.pad_mode[i] = 2;
    }
  }
}

void init_netplay(LauncherModel* m) {
  RecompLauncherCSettings& s = m->settings;
  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  // 11. Player name, lobby URL and room name.
  if (!s.player_name[0] && np && np->cb_player_name) lm::copy(s.player_name, np->cb_player_name(np->user));
  // The edit field starts from the stored name, or from the name the callback has just supplied,
  // so it must be filled after that lookup.
  lm::copy(m->np_name_edit, s.player_name);
  if (np && np->cb_default_url) lm::copy(m->np_lobby_url, np->cb_default_url(np->user));
  // A player called Sam gets "Sam's Lobby". Without a name the field stays empty from the initial
  // clearing.
  if (s.player_name[0]) std::snprintf(m->np_lobby_name, sizeof m->np_lobby_name, "%s's Lobby", s.player_name);
  // 12. Screen defaults.
  lm::copy(m->np_preferred_port, "7777");
  lm::copy(m->np_host_ip, "Detecting...");
  lm::copy(m->np_direct_ip, "127.0.0.1");
  lm::copy(m->np_direct_port, "7777");
  m->np_selected_row = -1;
  m->np_input_delay = 6;
  m->np_prediction = 10;
  // A starting value only: init_room_size and init_lobby_return may replace it with the callbacks'
  // answers, so both must run later.
  m->np_rollback = true;
}

// Chooses the size of a new room from player_count, which the profile has already capped by now,
// or from the netplay callback when that gives a usable answer.
void init_room_size(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  int32_t players = m->player_count < 2 ? 2 : (m->player_count > 8 ? 8 : m->player_count);
  if (m->netplay_enabled && np->cb_create_max_slots) {
    int answer = np->cb_create_max_slots(np->user, 0);
    // An answer below 2 is taken as no answer and keeps the game's own count. The clamp afterwards
    // limits a large one, so 12 becomes 8.
    if (answer >= 2) players = answer;
  }
  m->np_host_max_players = clamp<int32_t>(players, 2, 8);
  if (np && np->cb_create_default_rollback) {
    // The callback is told the room size, so that must be settled first. A negative answer
    // expresses no preference and leaves rollback as it was.
    int answer = np->cb_create_default_rollback(np->user, m->np_host_max_players);
    if (answer >= 0) m->np_rollback = answer != 0;
  }
}

// The number of ports depends on the player count, profile and multitap setting, so this follows
// those steps of launcher_model_init.
void init_tpaks(LauncherModel* m) {
  int ports = launcher_model_pak_ports(m);
  for (int port = 0; port < ports; port++) {
    std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
    m->tpak_info_valid[port] = false;
    const char* rom = m->settings.tpak_rom_path[port];
    if (!m->tpak_inspect || !rom[0]) continue;
    const char* save = m->settings.tpak_save_path[port][0] ? m->settings.tpak_save_path[port] : nullptr;
    // Filled as a local and copied only on success, so a failed inspection leaves the port's
    // record zeroed and marked invalid, even if the callback wrote part of it.
    RecompLauncherCTpakInfo info{};
    if (m->tpak_inspect(rom, save, &info)) {
      m->tpak_info[port] = info;
      m->tpak_info_valid[port] = true;
    }
  }
}

// A refused game file, for the next model only.
char s_refused_notice[512];

// 21. The game file: the caller's, else the remembered one; none at all when
// the caller's was refused, so the player is not shown another game than the
// one asked for.
void init_game_file(LauncherModel* m, const char* initial_path) {
  char path[1024] = "";
  // The notice doubles as the flag: an empty text counts as no refusal. It is moved into the model
  // and cleared, so a later launcher_model_init looks up a game as usual.
  if (s_refused_notice[0]) {
    lm::copy(m->start_notice, s_refused_notice);
    s_refused_notice[0] = 0;
    launcher_model_set_rom(m, nullptr);
    launcher_model_password_reload(m);
    lm_inspect_memcard(m, 0);
    lm_inspect_memcard(m, 1);
    return;
  }
  const char* sidecar = lm::or_default(m->rom_sidecar_name, "rom.cfg");
  // Only the file name is compared below, so a configured sidecar already called rom.cfg or
  // disc.cfg is not looked up a second time under that name.
  const char* part = lm::file_part(sidecar);
  // The first source that works wins: the caller's path if readable, then the configured sidecar,
  // rom.cfg and disc.cfg. The empty branches are deliberate, as the lookup in their condition has
  // already filled path.
  if (initial_path && lm_file_readable(initial_path)) lm::copy(path, initial_path);
  else if (lm_try_cached_rom_name(sidecar, path)) {
  } else if (!lps_streq_ci(part, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", path)) {
  } else if (!lps_streq_ci(part, "disc.cfg") && lm_try_cached_rom_name("disc.cfg", path)) {
  } else {
    // Clears anything a failed lookup may have left in the buffer, so the empty test below really
    // means that no game was found.
    path[0] = 0;
  }
  // The password reload and the card inspections follow the game choice, in the same order as in
  // the refusal branch above.
  launcher_model_set_rom(m, path[0] ? path : nullptr);
  launcher_model_password_reload(m);
  lm_inspect_memcard(m, 0);
  lm_inspect_memcard(m, 1);
}

// Reopens the lobby browser after a match. It must run after launcher_model_init has set the
// dashboard view, which would otherwise overwrite the view chosen here.
void init_lobby_return(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  if (!m->open_netplay_list || !m->netplay_enabled || !np) return;
  bool in_room = np->cb_in_lobby ? np->cb_in_lobby(np->user) != 0 : false;
  // The activity callback hears of changes only. launcher_model_set_view sends the matching 0 when
  // the player returns to the dashboard.
  if (!m->netplay_active) {
    m->netplay_active = true;
    if (m->netplay_activity) m->netplay_activity(1);
  }
  m->view = LAUNCHER_VIEW_LOBBY_BROWSER;
  m->np_list_requested = true;
  // The browser the player came from: Leave Lobby goes back to it, a LAN
  // room's host to the LAN browser rather than to the online one.
  m->np_browser_tab = m->netplay_browser_tab;
  if (in_room) {
    if (!lm::empty(m->netplay_room_address)) {
      m->np_room_lan = true;
      lm::copy(m->np_room_address, m->netplay_room_address);
      // Only tab 0 is corrected; a caller that asked for tab 2 keeps it.
      if (m->np_browser_tab == 0) m->np_browser_tab = 1;  // a LAN room's address: the LAN browser
    } else {
      m->np_room_lan = false;
      m->np_room_address[0] = 0;
    }
    if (np->cb_rollback_get) m->np_rollback = np->cb_rollback_get(np->user) != 0;
    int delay = np->cb_input_delay_get ? np->cb_input_delay_get(np->user) : 0;
    // A delay of 0 or 1, or no callback at all, gives the default of 6, while 2 and above are
    // kept.
    m->np_input_delay = delay >= 2 ? delay : 6;
  } else {
    m->np_room_lan = false;
    m->np_room_address[0] = 0;
  }
}

// Decides whether the toolchain is ready and on which page the setup wizard starts. It reads
// setup_wizard_open and writes job_status, so it must follow the steps that set the one and clear
// the other.
void init_toolchain(LauncherModel* m) {
  // With no managed toolchain there is nothing to install: it counts as ready and the wizard
  // starts at page 1.
  if (!m->toolchain_managed) {
    m->setup_wizard_page = 1;
    m->toolchain_ok = true;
    return;
  }
  m->toolchain_ok = m->toolchain_is_ready ? m->toolchain_is_ready() != 0 : false;
  m->toolchain_update_found = false;
  m->toolchain_installed_version[0] = m->toolchain_latest_version[0] = 0;
  if (!m->toolchain_ok && m->toolchain_missing_reason) {
    const char* reason = m->toolchain_missing_reason();
    if (!lm::empty(reason)) lm::copy(m->job_status, reason);
  }
  // Updates are looked for only when a toolchain is ready; a missing one has to be installed first
  // anyway.
  if (m->toolchain_ok && m->toolchain_update_available) {
    char installed[64] = "", latest[64] = "";
    if (m->toolchain_update_available(installed, sizeof installed, latest, sizeof latest)) {
      m->toolchain_update_found = true;
      lm::copy(m->toolchain_installed_version, installed);
      lm::copy(m->toolchain_latest_version, latest);
    } else {
      // No update was found, but a version the callback reported is still kept. Empty answers
      // leave the fields blank.
      if (installed[0]) lm::copy(m->toolchain_installed_version, installed);
      if (latest[0]) lm::copy(m->toolchain_latest_version, latest);
    }
  }
  // Page 0 is for a toolchain that is missing or can be updated, and is chosen only while the
  // wizard is open. Otherwise the start page is 1.
  if (!m->setup_wizard_open) m->setup_wizard_page = 1;
  else m->setup_wizard_page = (!m->toolchain_ok || m->toolchain_update_found) ? 0 : 1;
}

// Gives each button a first label. The count comes from the profile, or is 12 without one, and is
// cut to RECOMP_LAUNCHER_BIND_INPUTS so the label arrays are not overrun.
void init_labels(LauncherModel* m) {
  int count = m->profile ? m->profile->button_count : 12;
  if (count > RECOMP_LAUNCHER_BIND_INPUTS) count = RECOMP_LAUNCHER_BIND_INPUTS;
  for (int i = 0; i < count; i++) {
    lm::copy(m->key_labels[0][i], i < 12 ? kP1Defaults[i] : "(unbound)");
    lm::copy(m->key_labels[1][i], "(unbound)");
    lm::copy(m->pad_labels[0][i], "(unbound)");
    lm::copy(m->pad_labels[1][i], "(unbound)");
  }
  for (auto& label : m->hotkey_labels) label[0] = 0;
}

}  // namespace

// Call this before the launcher_model_init that should show the notice. The text waits in a
// file-wide buffer until then, and a second call replaces the first.
extern "C" void recomp_launcher_refuse_game_file(const char* notice) { lm::copy(s_refused_notice, notice); }

// Builds the model in numbered steps whose order matters: configuration, then settings, then the
// profile, then whatever depends on them, and last the snapshot for saving. A null config gives
// fixed fallbacks and null settings start from zeroes. Returns m, or null when m is null. Any
// earlier content of m is wiped, so unsaved changes must be saved beforehand.
LauncherModel* launcher_model_init(LauncherModel* m, const RecompLauncherCSettings* settings,
                                   const RecompLauncherCConfig* config, const char* initial_path) {
  if (!m) return nullptr;
  std::memset(m, 0, sizeof *m);
  // 1. Configuration.
  if (config) {
    copy_config(m, config);
  } else {
    m->title = "Unknown Game";
    m->subtitle = "";
    m->medium_noun = "ROM";
    m->player_count = 2;
    // The cleared value 0 would name the first assist action, so "none" has to be set explicitly.
    m->assist_chord_action = -1;
    m->fast_forward_min = m->fast_forward_max = 2;
  }
  RecompLauncherCSettings& s = m->settings;
  // 2. Settings.
  if (settings) s = *settings;
  // 3.
  if (s.netplay_view < 0 || s.netplay_view >= m->netplay_view_count) s.netplay_view = 0;
  // 4.
  if (m->disc_count == 0) m->disc_selected = -1;
  else m->disc_selected = s.disc_number < 1 ? 0 : (s.disc_number < m->disc_count ? s.disc_number : m->disc_count) - 1;
  // 5.
  normalize_rewind(s);
  // 6. The patched-ROM cache is re-validated each run.
  if (m->rom_patch_offered) {
    // An enabled patch needs a stored path; without one the switch is turned off. When patches are
    // not offered, the path is dropped as well.
    if (!s.rom_patch_path[0]) s.rom_patch_enabled = 0;
  } else {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = 0;
  }
  s.rom_patch_source[0] = 0;
  s.rom_patch_sha1[0] = 0;
  s.rom_patch_crc32[0] = 0;
  // 7.
  if (s.fast_forward_speed < 1) s.fast_forward_speed = m->fast_forward_min;
  // With a range of 2 to 8, a stored 0 becomes 2 and 12 becomes 8.
  s.fast_forward_speed = clamp(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);
  // 8. Assist bindings and their defaults.
  if (config && config->assist_key_defaults && config->assist_pad_defaults) {
    // The sizes are those of the model's arrays, so the configuration must supply full-length
    // tables, even when it declares fewer actions.
    std::memcpy(m->assist_key_defaults, config->assist_key_defaults, sizeof m->assist_key_defaults);
    std::memcpy(m->assist_pad_defaults, config->assist_pad_defaults, sizeof m->assist_pad_defaults);
    for (int i = 0; i < m->assist_action_count; i++) {
      // Zero means not bound, so it is filled from the defaults at each start. Key and pad are
      // treated separately, and a bind the player chose is kept.
      if (s.assist_key_binds[i] == 0) s.assist_key_binds[i] = m->assist_key_defaults[i];
      if (s.assist_pad_binds[i] == 0) s.assist_pad_binds[i] = m->assist_pad_defaults[i];
    }
  } else {
    // With either default table missing, the binds just loaded serve as the defaults for this run.
    std::memcpy(m->assist_key_defaults, s.assist_key_binds, sizeof m->assist_key_defaults);
    std::memcpy(m->assist_pad_defaults, s.assist_pad_binds, sizeof m->assist_pad_defaults);
  }
  // 9.
  if (m->scaling_filter_offered) {
    s.linear_filtering = s.linear_filtering != 0;
    // Linear filtering wins when both are on, so at most one of the two filters remains set.
    s.sharp_filter = s.linear_filtering == 0 ? (s.sharp_filter != 0) : 0;
  }
  if (m->frame_blend_offered) s.frame_blend = s.frame_blend != 0;
  if (m->run_ahead_offered) s.run_ahead = clamp(s.run_ahead, 0, 4);
  // 10. A launch block is only ever filled by this run's lobby.
  std::memset(&s.launch_block, 0, sizeof s.launch_block);
  // 11, 12.
  init_netplay(m);
  // 13.
  if (config && config->defaults) {
    // A full copy, taken as the caller gave it; launcher_model_restore_defaults does its own
    // normalising when the copy is used.
    m->defaults = *config->defaults;
    m->can_restore_defaults = true;
  }
  // 14.
  if (!m->adaptive_view_offered) s.adaptive_view = 0;
  // Only a negative value means no card: -1 becomes 0, while 0 and above become 1. Settings that
  // start as zeroes therefore have both cards inserted.
  for (int card = 0; card < 2; card++) s.memcard_inserted[card] = s.memcard_inserted[card] >= 0 ? 1 : 0;
  // 15, 16.
  m->profile = launcher_profile_for_config(config);
  // A max_players of 0 sets no limit. The cap has to come before the room size and the pak ports,
  // which are both worked out from player_count.
  if (m->profile->max_players > 0) m->player_count = clamp(m->player_count, 1, m->profile->max_players);
  // 17.
  init_room_size(m);
  // 18-20.
  normalize_pad_modes(m);
  init_tpaks(m);
  normalize_display(m);
  // 21.
  init_game_file(m, initial_path);
  // 22. View state.
  m->view = LAUNCHER_VIEW_DASHBOARD;
  m->action = LAUNCHER_ACTION_NONE;
  m->config_player = 0;
  m->setup_wizard_open = false;
  m->setup_wizard_page = 1;
  m->toolchain_download = true;
  m->toolchain_ok = m->toolchain_update_found = m->toolchain_keep_current = false;
  m->restore_defaults_prompt = m->bios_confirm_open = m->bios_play_prompt_open = false;
  m->pgo_confirm_open = m->fmv_timing_confirm_open = m->skip_prompt_open = false;
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;
  m->job_title[0] = m->job_status[0] = m->job_error[0] = 0;
  m->media_prepared = false;
  // 23.
  if (!config || !config->toolchain_managed) {
    // copy_config takes these callbacks whenever codegen is present, managed or not. Clearing them
    // here keeps later code from calling them for a toolchain the launcher does not manage.
    m->toolchain_managed = false;
    m->toolchain_is_ready = nullptr;
    m->toolchain_ensure = nullptr;
    m->toolchain_update_available = nullptr;
  }
  launcher_model_refresh_bios_status(m);
  // 24.
  init_lobby_return(m);
  // 25.
  if (m->codegen_present) {
    // A path alone is not enough: a size label of "--" also counts as having no usable game.
    bool usable_game = m->game_path[0] && std::strcmp(m->game_size_label, "--") != 0;
    // Any one reason opens the wizard: setup is forced, no usable game, or an offered BIOS that is
    // neither accepted nor waiting to be built.
    if (m->setup_forced || !usable_game || (m->bios_offered && !m->bios_ok && !m->bios_needs_build))
      m->setup_wizard_open = true;
  }
  // 26.
  init_toolchain(m);
  // 27.
  init_labels(m);
  // Taken last, so the corrections made above do not count as unsaved changes. A new normalising
  // step must go before this line, or the first autosave would see its result as an edit.
  m->settings_saved = m->settings;
  return m;
}

// err is an errno value; 0 means that no system reason is known, and the general wording is used
// instead.
void launcher_model_note_save_failure(LauncherModel* m, int err) {
  if (!m) return;
  std::snprintf(m->save_error, sizeof m->save_error, "Could not save settings: %s",
                err ? std::strerror(err) : "the file could not be written");
}

// Tries settings and binds independently, so a failure in one does not hold back the other.
// Returns 1 when nothing failed, which includes having nothing to save or a null model, and 0
// otherwise.
int launcher_model_save_settings(LauncherModel* m, uint64_t now_ms) {
  if (!m) return 1;
  bool ok = true;
  if (m->settings_supported) {
    int err = 0;
    if (!launcher_settings_save_changes(&m->settings, &m->settings_saved, m->config, &err)) {
      launcher_model_note_save_failure(m, err);
      ok = false;
    }
  }
  if (m->binds_unsaved && !launcher_binds_save_unsaved(m)) ok = false;
  // The error goes away only when both parts succeeded. After a failure the retry time is set
  // instead, which launcher_model_autosave respects.
  if (ok) m->save_error[0] = 0;
  else m->save_retry_ms = now_ms + LAUNCHER_SAVE_RETRY_MS;
  return ok ? 1 : 0;
}

// Made to be called again and again: it compares the settings with the last snapshot and writes
// only when something differs or binds are waiting.
void launcher_model_autosave(LauncherModel* m, uint64_t now_ms) {
  if (!m) return;
  bool pending = m->binds_unsaved ||
                 (m->settings_supported && launcher_settings_unsaved(&m->settings, &m->settings_saved, m->config));
  if (!pending) {
    // Nothing is left to write, for instance because the player undid the change, so an old error
    // no longer applies.
    m->save_error[0] = 0;
    return;
  }
  // The wait applies only while an error is recorded; a first save goes out at once. A direct call
  // to launcher_model_save_settings does not wait.
  if (m->save_error[0] && now_ms < m->save_retry_ms) return;
  launcher_model_save_settings(m, now_ms);
}

// Switches the screen and reports netplay activity as it starts and ends. An out-of-range view is
// ignored.
void launcher_model_set_view(LauncherModel* m, int view) {
  if (!m || view < 0 || view >= LAUNCHER_VIEW_COUNT) return;
  // Activity starts on entering a netplay view and ends only at the dashboard. Other screens
  // change nothing, so a visit to the controller page from a lobby does not end it.
  if (is_netplay_view(view) && m->netplay_enabled) {
    if (!m->netplay_active) {
      m->netplay_active = true;
      if (m->netplay_activity) m->netplay_activity(1);
    }
  } else if (view == LAUNCHER_VIEW_DASHBOARD && m->netplay_active) {
    m->netplay_active = false;
    if (m->netplay_activity) m->netplay_activity(0);
  }
  // Compares the old view with the new one, so it must stay ahead of the assignment below.
  if (m->view == LAUNCHER_VIEW_LOBBY_BROWSER && view != LAUNCHER_VIEW_LOBBY_BROWSER) m->np_list_requested = false;
  m->view = view;
}

// Sets the view directly instead of through launcher_model_set_view, so netplay activity and the
// list request stay as they are. A player index of 9 becomes 7.
void launcher_model_open_config(LauncherModel* m, int player) {
  if (!m) return;
  m->config_player = clamp(player, 0, 7);
  m->view = LAUNCHER_VIEW_CONTROLLER;
}

// Hands the settings back first, whatever happens next; the early returns below only skip
// remembering the game's path.
void launcher_model_commit(LauncherModel* m, RecompLauncherCSettings* out) {
  if (!m) return;
  if (out) *out = m->settings;
  // A single path is remembered only for a plain one-file game, not for codegen builds, disc sets
  // or disc systems.
  if (m->codegen_present || m->disc_count > 1 || m->profile->media_kind == LAUNCHER_MEDIA_DISC || !m->game_path[0])
    return;
  if (!lm_file_readable(m->game_path)) return;
  // Without an expected hash a readable file is enough. With one, a file that fails verification
  // is not remembered.
  bool expected = m->has_expected_crc32 || m->expected_sha256_count || m->expected_sha1_count;
  if (expected && !launcher_model_rom_verified(m)) return;
  char absolute[1024];
  // Stored as an absolute path so that it still resolves when the next run starts in another
  // working folder.
  if (!lm_absolute_path(m->game_path, absolute, sizeof absolute)) return;
  // One sidecar, the one the game program reads and writes too: beside the
  // executable, in the working folder only when that folder cannot take it.
  lm_write_sidecar(lm::or_default(m->rom_sidecar_name, "rom.cfg"), absolute);
}

int launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->can_restore_defaults; }

void launcher_model_request_restore_defaults(LauncherModel* m) {
  if (m && m->can_restore_defaults) m->restore_defaults_prompt = true;
}

void launcher_model_restore_defaults(LauncherModel* m) {
  if (!m || !m->can_restore_defaults) return;
  // Replaces the whole settings record, not just display options. The saved snapshot is left
  // alone, so launcher_model_autosave can see the difference and write it. Rewind and run-ahead
  // are normalised again, since the defaults were copied unchecked.
  m->settings = m->defaults;
  normalize_rewind(m->settings);
  m->settings.run_ahead = clamp(m->settings.run_ahead, 0, 4);
  m->restore_defaults_prompt = false;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
  if (m) m->restore_defaults_prompt = false;
}

// Uses the same rule as init_room_size but tells the callback whether the room is on the LAN. The
// result is from 2 to 8, and a null model gives 2.
int launcher_model_netplay_room_max_players(const LauncherModel* m, int lan) {
  if (!m) return 2;
  int players = m->player_count < 1 ? 2 : m->player_count;
  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  if (m->netplay_enabled && np->cb_create_max_slots) {
    int answer = np->cb_create_max_slots(np->user, lan != 0);
    if (answer >= 2) players = answer;
  }
  return clamp(players, 2, 8);
}

// Returns how many pak ports are in use, 0 to 4: one per player, limited by the multitap setting
// for one profile tag and by the configured port count.
int launcher_model_pak_ports(const LauncherModel* m) {
  if (!m) return 0;
  int n = clamp(m->player_count, 1, 8);
  const LauncherSystemProfile* p = m->profile;
  if (n > 2 && p && std::strcmp(p->tag, "zor") == 0 && !m->settings.multitap) n = 2;
  // Such a profile ignores tpak_port_count, so two players have two ports even when the
  // configuration declares none.
  if (p && p->fixed_pak_ports) return n < 4 ? n : 4;
  int ports = m->tpak_port_count > 0 ? m->tpak_port_count : 0;
  // Four players with a port count of 2 give 2, and a count of 0 gives 0.
  if (n > ports) n = ports;
  return n < 4 ? n : 4;
}

// Applies only when supersampling is offered and both lists are present. A resolution that is not
// listed becomes the first listed value, so the list should start with the preferred fallback.
void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
  if (!m || !m->supersampling_offered || !m->internal_res_labels || !m->internal_res_values ||
      m->internal_res_count <= 0)
    return;
  if (!in_list(m->internal_res_values, m->internal_res_count, m->settings.internal_resolution))
    m->settings.internal_resolution = m->internal_res_values[0];
}

// Without a value list the filter is a plain switch, so 3 becomes 1. With the values 0, 2 and 5, a
// 3 becomes 0, the first entry.
int launcher_model_normalize_texture_filter(const LauncherModel* m, int value) {
  if (!m || !m->texture_filter_values || m->texture_filter_count < 1) return value != 0;
  return in_list(m->texture_filter_values, m->texture_filter_count, value) ? value : m->texture_filter_values[0];
}

// Works in one of three ways: by id text when the configuration has ids, by index when it has only
// labels, and as a 0 or 1 switch when it has neither.
void launcher_model_apply_renderer_settings(LauncherModel* m) {
  if (!m || !m->renderer_offered) return;
  RecompLauncherCSettings& s = m->settings;
  if (m->renderer_ids) {
    int index = -1;
    // The stored id decides and the index is worked out from it, so reordering the list does not
    // change the player's choice. An empty id skips the search.
    for (int i = 0; s.renderer[0] && i < m->renderer_count; i++) {
      if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.renderer) == 0) {
        index = i;
        break;
      }
    }
    if (index < 0) index = 0;
    s.renderer_index = index;
    // Writes back the id actually chosen, which matters when an unknown one fell back to entry 0.
    // An empty list stores an empty id.
    lm::copy(s.renderer, index < m->renderer_count ? m->renderer_ids[index] : "");
  } else if (m->renderer_labels && m->renderer_count > 0) {
    if (s.renderer_index >= 0 && s.renderer_index < m->renderer_count) return;
    int index = 0;
    for (int i = 0; i < m->renderer_count; i++) {
      // Reached only when the stored index is out of range. The first label containing "OpenGL" is
      // taken, else entry 0: a stored 7 with "Software" and "OpenGL" becomes 1.
      if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
        index = i;
        break;
      }
    }
    s.renderer_index = index;
  } else {
    s.renderer_index = s.renderer_index != 0;
  }
}
