// LauncherModel: the whole state of one launcher run, and the console profiles.
//
// The entry builds one model with launcher_model_init from the game program's
// configuration and settings block, every screen reads it and changes it only
// through the launcher_model_ operations (or the fields its own code owns), and
// at the end launcher_model_commit hands the edited settings back. The model is
// one plain record (zero-filled at init, never copied); configuration fields the
// launcher reads after start-up are copied into it under their own names, with
// int32 flags as bools, so nothing later has to go back to the configuration.
//
// The operations of the game file, jobs, BIOS, password and patch code are
// declared in their own headers (launcher_game_file.h, launcher_jobs.h,
// launcher_bios.h, launcher_rom_patch.h); launcher_core.h includes them all.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "launcher/launcher_hook_records.h"
#include "launcher/recomp_launcher.h"

struct LauncherModel;

// ---- Console profiles ----

typedef struct LauncherButton {
  const char* name;
  int32_t id;
} LauncherButton;

typedef struct LauncherPadMode {
  int32_t mode;          // the id stored in the settings' pad_mode
  const char* label;
  int32_t flag;
  int32_t button_count;  // replaces the profile's button count for this mode
  int32_t reserved;
} LauncherPadMode;

// Profile-specific disc verification used when the configuration has no
// verifier: (model, serial buffer of 16 bytes) -> true when it decided.
typedef bool (*LauncherDiscVerifyFallbackFn)(LauncherModel* model, char* serial);

enum { LAUNCHER_MEDIA_CARTRIDGE = 0, LAUNCHER_MEDIA_DISC = 1 };
enum { LAUNCHER_SAVE_NONE = 0, LAUNCHER_SAVE_BATTERY = 1, LAUNCHER_SAVE_CARDS = 2 };

// One constant row per console family. Texts may be NULL; panel and name lists
// without a count are NULL-terminated.
typedef struct LauncherSystemProfile {
  const char* tag;           // "snes", "zor", "n64", "genesis", "gba", "nes", "gbc", "gb", "nds", "smsgg", "vb"
  const char* console_name;
  const char* asset_tag;
  const char* medium_noun;   // "ROM" or "Disc"
  const LauncherButton* buttons;
  int32_t button_count;
  const char* pad_image;
  const char* pad_analog_image;
  const char* pad_digital_image;
  int32_t max_players;
  int32_t multitap_flag;
  int32_t key_columns;
  int32_t reserved_a;
  const LauncherPadMode* pad_modes;
  int32_t pad_mode_count;
  int32_t pad_binds_shown;
  const int32_t* grid;
  int32_t grid_rows;
  int32_t grid_columns;
  int32_t fixed_pak_ports;   // pak ports follow the player count, not the configuration's port count
  int32_t reserved_b;
  int32_t save_kind;         // LAUNCHER_SAVE_*
  int32_t card_slots;
  int32_t flags[18];         // not read by the launcher
  int32_t ws_cells_supported;
  int32_t reserved_c;
  int32_t media_kind;        // LAUNCHER_MEDIA_*
  int32_t reserved_d;
  LauncherDiscVerifyFallbackFn disc_verify_fallback;
  uint32_t hotkey_mask;      // bit i: hotkey i shown
  const char* const* dashboard_panels;
  const char* const* settings_panels;
  const char* const* controller_panels;
  const char* const* screen_kind_names;
  int32_t screen_kind_count;
  const char* const* rom_patterns;
  int32_t rom_pattern_count;
  const char* rom_filter_label;
  const char* const* renderer_names;
  int32_t fixed_audio_rate;
  int32_t reserved_e;
  const char* brand_image;     // NULL: "brand_mark.tga"; empty: none
  const char* wordmark_image;
} LauncherSystemProfile;

enum { LAUNCHER_PROFILE_COUNT = 11 };
// The rows in table order: snes, psx ("zor"), n64, genesis, gba, nes, gbc, gb,
// nds, smsgg, vb.
extern const LauncherSystemProfile kSystemProfiles[LAUNCHER_PROFILE_COUNT];

// The profile a configuration runs with (by console name, then by the disc-style
// capability flags); the SNES profile for a NULL configuration or name.
const LauncherSystemProfile* launcher_profile_for_config(const RecompLauncherCConfig* config);
// The row with this tag, or NULL.
const LauncherSystemProfile* launcher_profile_by_tag(const char* tag);

// ---- The model ----

enum {
  LAUNCHER_VIEW_DASHBOARD = 0,
  LAUNCHER_VIEW_SETTINGS = 1,
  LAUNCHER_VIEW_CONTROLLER = 2,
  LAUNCHER_VIEW_LOBBY_BROWSER = 3,
  LAUNCHER_VIEW_MODS = 4,
  LAUNCHER_VIEW_ASSIST = 5,
  LAUNCHER_VIEW_CREDITS = 6,
  LAUNCHER_VIEW_LOBBY_ROOM = 7,
  LAUNCHER_VIEW_NETPLAY_MODE = 8,
  LAUNCHER_VIEW_SIGN_IN = 9,
  LAUNCHER_VIEW_COUNT = 10,
};

enum { LAUNCHER_ACTION_NONE = 0, LAUNCHER_ACTION_PLAY = 1, LAUNCHER_ACTION_QUIT = 2, LAUNCHER_ACTION_RELAUNCH = 3 };

enum {
  LAUNCHER_MAX_DISCS = 8,
  LAUNCHER_LABEL_CAP = 32,     // binding labels: 31 characters and a terminator
  LAUNCHER_HOTKEY_COUNT = 20,
  LAUNCHER_CAMERA_ACTIONS = 12,
  LAUNCHER_PAK_PORTS = 4,
};

// Disc verdicts of the verifier.
enum { LAUNCHER_DISC_VERIFIED = 1, LAUNCHER_DISC_WARNINGS = 2, LAUNCHER_DISC_FAILED = 3 };

struct LauncherModel {
  // 1. Configuration copies (texts and lists point into the game program's data).
  const RecompLauncherCConfig* config;  // the record itself, for the entry's own reads
  const char* title;                     // never NULL after init
  const char* subtitle;                  // never NULL after init
  bool widescreen_offered;
  bool msu1_offered;
  const char* msu1_note;
  const char* msu1_patch_path;
  const char* save_path;
  bool save_offered;
  const char* console_name;
  const char* console_tag;
  const char* config_path;
  const char* binds_path;
  bool pad_modes_offered;
  bool pad_mode_per_player;
  int32_t default_pad_mode;              // 0..2
  bool tpak_panel;
  bool window_size_offered;
  bool renderer_offered;
  bool supersampling_offered;
  bool aa_offered;
  bool texture_filter_offered;
  bool screen_kind_offered;
  bool frame_interp_offered;
  bool spu_hq_offered;
  bool skip_fmv_offered;
  bool turbo_loads_offered;
  bool bios_offered;
  bool deadzone_pct_offered;
  const char* medium_noun;               // never NULL after init
  const char* const* language_names;
  int32_t language_count;
  RecompLauncherDiscVerifyFn disc_verify;
  RecompLauncherMemcardInspectFn memcard_inspect;
  const char* boxart_path;
  const char* const* aspect_names;
  int32_t aspect_count;
  bool aspect_experimental;
  uint32_t aspect_mask;
  const char* aspect_label;
  const char* aspect_tooltip;
  const char* const* audio_device_names;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  const char* const* renderer_ids;
  const char* renderer_note;
  int32_t tpak_port_count;               // 0..4
  RecompLauncherTpakInspectFn tpak_inspect;
  bool hide_binding_cards;
  bool mouse_source_offered;
  bool integer_scale_offered;
  bool hdpack_offered;
  const char* password_text_file;
  const char* password_title;
  const char* password_save_file;
  const char* password_label;
  int32_t password_file_size;
  int32_t password_offset;
  bool zapper_offered;
  bool solar_offered;
  bool adaptive_view_offered;
  bool open_netplay_list;
  const char* netplay_room_address;
  int32_t netplay_browser_tab;  // the browser the room was entered from (1 LAN, 2 online)
  bool setup_forced;
  RecompLauncherBiosCheckFn bios_check;
  const char* rom_sidecar_name;
  RecompLauncherPersistSetupFn persist_setup;
  RecompLauncherPersistDiscsFn persist_setup_discs;
  void* persist_user;
  bool host_persists_setup;
  bool gyro_offered;
  bool scaling_filter_offered;
  bool affine_filter_offered;
  const char* const* display_layout_names;
  int32_t display_layout_count;
  // Code-generation group: all zero unless codegen_present.
  bool codegen_present;
  RecompLauncherJobFn prepare_disc;
  RecompLauncherJobFn prepare_generate;
  RecompLauncherJobFn rebuild;
  RecompLauncherBiosPrepareFn bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_progress_text;
  const char* bios_prepare_done_text;
  const char* prepare_button_label;
  const char* prepare_button_tooltip;
  const char* setup_generate_step_label;
  const char* prepare_progress_text;
  const char* prepare_done_text;
  const char* rebuild_progress_text;
  const char* rebuild_done_text;
  RecompLauncherToolchainReadyFn toolchain_is_ready;
  RecompLauncherToolchainEnsureFn toolchain_ensure;
  RecompLauncherToolchainUpdateFn toolchain_update_available;
  RecompLauncherToolchainReasonFn toolchain_missing_reason;
  bool toolchain_step_required;
  bool rebuild_after_prepare;
  bool exit_after_rebuild;
  bool setup_mode;
  bool toolchain_managed;
  // Copied in any build.
  RecompLauncherJobFn pgo_optimize;
  const char* pgo_progress_text;
  const char* pgo_done_text;
  RecompLauncherJobFn fmv_timing_optimize;
  const char* fmv_timing_progress_text;
  const char* fmv_timing_done_text;
  bool perspective_offered;
  bool rewind_offered;
  bool vsync_offered;
  bool assist_tools_offered;
  const char* assist_tools_note;
  const char* credits_text;
  bool binds_in_settings;
  const char* const* assist_action_names;
  int32_t assist_action_count;           // 0..8
  int32_t assist_chord_action;           // 0-based, -1 none
  bool identity_offered;
  const char* identity_note;
  bool shader_offered;
  bool fmv_filter_offered;
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  const char* rom_patch_cache_dir;
  const char* rom_patch_expected_sha1;
  const char* icon_path;
  bool virtual_stylus_offered;
  RecompLauncherSbiAttachFn sbi_attach;
  bool frame_blend_offered;
  bool run_ahead_offered;
  bool display_aspect_offered;
  bool resume_mode;
  uint32_t extra_hotkeys;  // bit n: hotkey 16 + n shown as well
  bool scanlines_offered;
  const char* const* rom_patterns;
  int32_t rom_pattern_count;             // 0 without a list
  const char* rom_filter_label;
  const char* bios_name;
  const char* const* bios_patterns;
  int32_t bios_pattern_count;            // 0 without a list
  const char* bios_filter_label;
  RecompLauncherBiosCheckForGameFn bios_check_for_game;
  void* bios_check_user;
  const char* const* internal_res_labels;
  const int32_t* internal_res_values;
  int32_t internal_res_count;
  const char* internal_res_note;
  bool dynamic_res_offered;
  bool render_pipeline_offered;
  uint32_t quality_mask;
  int32_t quality_detected;
  const char* quality_note;
  const void* quality_reserved;
  RecompLauncherQualityApplyFn quality_apply;
  RecompLauncherQualityDetectFn quality_detect;
  const char* const* texture_filter_names;  // both lists or neither
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
  char relaunch_path[512];               // rebuild script or rebuilt executable to hand over to
  bool media_prepared;                   // a prepare, rebuild or optimisation job succeeded this run
  RecompLauncherCTpakInfo tpak_info[LAUNCHER_PAK_PORTS];
  bool tpak_info_valid[LAUNCHER_PAK_PORTS];
  RecompLauncherCSettings quality_snapshot;
  bool quality_snapshot_valid;

  // 2. Netplay and mods.
  bool netplay_enabled;                  // the flag and a table
  bool netplay_active;                   // netplay_activity was last told 1
  const RecompLauncherCNetplayCallbacks* netplay;
  RecompLauncherNetplayActivityFn netplay_activity;
  const char* const* netplay_view_names;
  int32_t netplay_view_count;            // 0..16
  const RecompLauncherCModProvider* mod_provider;
  bool rom_patch_offered;
  const char* rom_patch_note;

  // 3. Identity of the console and the game.
  int32_t player_count;                  // 1..8, within the profile's maximum
  uint32_t expected_crc32;
  bool has_expected_crc32;
  const uint8_t (*expected_sha256)[32];
  uint64_t expected_sha256_count;        // 0 without a list
  const char* const* expected_sha1_hex;
  uint64_t expected_sha1_count;          // 0 without a list
  const LauncherSystemProfile* profile;  // never NULL after init

  // 4. The game file and the disc set.
  bool has_game;
  char game_path[512];
  char game_sha1_hex[41];
  char game_name[128];
  char game_size_label[48];              // "--" when the file cannot be sized
  bool crc32_ok;
  bool sha256_ok;
  bool sha1_ok;
  bool msu1_patch_pending;
  bool msu1_patch_done;
  const RecompLauncherCDisc* discs;
  int32_t disc_count;                    // usable leading entries, 0..8
  int32_t disc_selected;                 // -1 without a disc set
  char disc_paths[LAUNCHER_MAX_DISCS][512];
  char disc_labels[LAUNCHER_MAX_DISCS][32];
  char disc_serial[16];
  char disc_region[8];
  bool disc_header_ok;
  int32_t disc_verdict;
  int32_t disc_track_count;
  int32_t disc_tracks_ok;
  char disc_digest[65];
  char disc_note[160];
  int32_t sbi_state;
  // Password, memory cards and BIOS status.
  char password_text[128];
  uint16_t memcard_blocks[2];
  bool memcard_formatted[2];
  bool memcard_inspected[2];
  bool memcard_fresh[2];                 // the card was just created by the launcher
  // The light-gun options (the mouse aims, a crosshair is shown).
  bool zapper_mouse;
  bool zapper_crosshair;
  bool bios_ok;
  bool bios_warning;
  bool bios_needs_build;
  bool bios_exempt;
  char bios_message[256];
  // The patched-ROM cache.
  char rom_patch_status[256];
  char prepared_rom_path[512];
  char prepared_rom_sha1[41];

  // 5. The live settings the screens edit.
  RecompLauncherCSettings settings;
  // The settings as config.ini holds them, as far as the launcher knows: the
  // block as it was loaded, then every row written since. A row that differs
  // from `settings` is unsaved and is written again.
  RecompLauncherCSettings settings_saved;
  bool binds_unsaved;                    // the last write of the key bindings failed
  char save_error[192];                  // "Could not save settings: <reason>", or empty
  uint64_t save_retry_ms;                // after a failure, no new attempt before this time

  // 6. Defaults.
  RecompLauncherCSettings defaults;
  bool can_restore_defaults;
  bool settings_supported;

  // 7. View and prompts.
  int32_t view;                          // LAUNCHER_VIEW_*
  int32_t action;                        // LAUNCHER_ACTION_*
  int32_t config_player;                 // 0..7
  bool restore_defaults_prompt;
  bool bios_rejected;
  bool bios_confirm_open;
  char bios_proposed_path[512];
  bool bios_switch_from_wizard;
  bool bios_switch_uncommitted;
  char bios_previous_path[512];
  bool bios_play_prompt_open;
  bool pgo_confirm_open;
  bool fmv_timing_confirm_open;
  bool skip_prompt_open;
  bool setup_wizard_open;
  int32_t setup_wizard_page;             // 0 toolchain page, 1 setup page
  bool toolchain_download;
  bool toolchain_ok;
  bool toolchain_update_found;
  bool toolchain_keep_current;
  char toolchain_installed_version[64];
  char toolchain_latest_version[64];
  char toolchain_zip_path[512];

  // 8. The background job.
  bool job_running;
  float job_spinner;                     // 0..1, for indeterminate progress
  float job_progress;                    // -1 indeterminate
  char job_title[128];
  char job_status[256];
  char job_error[256];
  char start_notice[512];  // why the game file the caller named could not be used; empty: none

  // 9. Netplay screens (the fields the model sets up; the screens own the rest).
  char np_name_edit[64];
  char np_name_error[128];
  char np_lobby_url[256];        // the lobby address in use
  char np_lobby_url_typed[256];  // the one the player typed in Network Settings (kept in the file); empty: the built-in or the environment's
  char np_lobby_url_edit[256];   // Network Settings' field while it is open
  char np_lobby_name[96];
  char np_preferred_port[16];
  char np_host_ip[64];
  char np_preferred_ip[64];
  char np_direct_ip[64];
  char np_direct_port[16];
  char np_status[160];
  int32_t np_browser_tab;
  int32_t np_selected_row;
  int32_t np_input_delay;
  int32_t np_prediction;
  bool np_input_delay_manual;
  bool np_prediction_manual;
  bool np_rollback;
  int32_t np_host_max_players;
  bool np_list_requested;
  bool np_room_lan;
  char np_room_address[96];
  int32_t np_room_max_seats;
  // Open requests and texts of the netplay dialogs (set by the footer and the
  // header, read by the netplay screens).
  bool np_show_network_settings;
  bool np_show_join_direct;
  bool np_show_rulesets;
  bool np_show_room_info;
  bool np_show_lobby_mods;
  bool np_show_player_name;
  bool np_show_host_lobby;
  bool np_host_lan;
  char np_lobby_password[64];
  // The rest of the netplay screens' fields (zero at init).
  bool np_name_prompted;                 // the one automatic name prompt was made
  char np_host_error[128];               // the Host Lobby dialog's name error
  bool np_show_join_lobby;
  char np_join_password[64];             // Join Lobby and Join Direct; cleared after cb_join
  struct NpHostIp {
    char address[64];
    char label[64];
  } np_host_ips[8];                      // addresses the host may advertise
  int32_t np_host_ip_count;
  char np_public_ip[64];
  bool np_public_ip_fetched;             // asked once per launcher run
  char np_relay_text[200];
  bool np_match_prompted;                // the Match found dialog was opened for this offer
  char np_lobby_chat_input[256];         // the room chat's input line and panel state
  int32_t np_lobby_chat_seq;
  bool np_lobby_chat_refocus;
  char np_server_chat_input[256];        // the server chat's input line and panel state
  int32_t np_server_chat_seq;
  bool np_server_chat_refocus;
  // The player menu's dialogs: the moderation list and a chat report.
  bool np_show_moderation;
  bool np_show_report;
  char np_report_message_id[40];
  char np_report_name[64];
  int32_t np_report_reason;  // index into the report reasons, 0..6
  char np_report_note[512];
  char np_report_error[128];

  // The Mods view's error line (commit failures at PLAY and of the preparation).
  char mod_error[256];
  // The Mods view's page (0 features, 1 installed packages), the provider
  // indices of the selected package and feature, and the shared search text.
  bool mods_page;
  int32_t mod_package_index;
  int32_t mod_feature_index;
  char mod_search[96];

  // 10. Input capture and binding labels.
  int32_t assist_key_defaults[8];
  int32_t assist_pad_defaults[8];
  int32_t pad_ids[RECOMP_LAUNCHER_MAX_PLAYERS];
  char pad_names[RECOMP_LAUNCHER_MAX_PLAYERS][64];
  bool capture_active;
  int32_t capture_index;
  int32_t capture_slot;
  bool capture_pad;
  bool capture_accept_mouse;
  bool assist_capture;
  bool map_all_active;
  bool map_all_wait_rest;
  int32_t map_all_step;
  bool camera_capture_active;
  int32_t camera_capture_index;
  bool hotkey_capture_active;
  int32_t hotkey_capture_index;
  char key_labels[RECOMP_LAUNCHER_MAX_PLAYERS][RECOMP_LAUNCHER_BIND_INPUTS][LAUNCHER_LABEL_CAP];
  char alt_key_labels[RECOMP_LAUNCHER_MAX_PLAYERS][RECOMP_LAUNCHER_BIND_INPUTS][LAUNCHER_LABEL_CAP];
  char pad_labels[RECOMP_LAUNCHER_MAX_PLAYERS][RECOMP_LAUNCHER_BIND_INPUTS][LAUNCHER_LABEL_CAP];
  char camera_labels[LAUNCHER_CAMERA_ACTIONS][LAUNCHER_LABEL_CAP];
  char hotkey_labels[LAUNCHER_HOTKEY_COUNT][LAUNCHER_LABEL_CAP];
};

// init zero-fills the record.
static_assert(std::is_trivially_copyable_v<LauncherModel>, "the model is a plain record");

// Player 1's default key names of the first 12 inputs (SNES order).
extern const char* const kP1Defaults[12];

// ---- Model operations ----

// Builds the whole model. settings and config may be NULL (defaults stand in);
// initial_path is the game file the caller already has, or NULL.
LauncherModel* launcher_model_init(LauncherModel* model, const RecompLauncherCSettings* settings,
                                   const RecompLauncherCConfig* config, const char* initial_path);
// Values outside 0..9 are ignored; entering a netplay view tells netplay_activity 1
// once, returning to the dashboard tells it 0.
void launcher_model_set_view(LauncherModel* model, int view);
void launcher_model_open_config(LauncherModel* model, int player);
// Copies the live settings out (when given), then remembers a verified cartridge
// game in the game-path sidecar of the working and the executable's folders.
void launcher_model_commit(LauncherModel* model, RecompLauncherCSettings* settings_out);
// Writes what is unsaved now: the settings rows that differ from
// settings_saved (to config.ini) and the key bindings when their last write
// failed (the frame step below and the launcher's close call it). 1 when
// nothing is left unsaved, and save_error is cleared; 0 when a write failed:
// the values stay unsaved in memory, save_error says why, and the frame step
// makes no new attempt before now_ms + LAUNCHER_SAVE_RETRY_MS.
int launcher_model_save_settings(LauncherModel* model, uint64_t now_ms);
// The frame step: saves what is unsaved unless a failed attempt was too recent.
void launcher_model_autosave(LauncherModel* model, uint64_t now_ms);
// Records a failed write of a settings file (errno err, 0 for unknown) in
// save_error.
void launcher_model_note_save_failure(LauncherModel* model, int err);
enum { LAUNCHER_SAVE_RETRY_MS = 2000 };
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
// The largest room the host dialog offers, 2..8.
int launcher_model_netplay_room_max_players(const LauncherModel* model, int lan);
// How many player ports show a pak or card slot, 0..4.
int launcher_model_pak_ports(const LauncherModel* model);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);
int launcher_model_normalize_texture_filter(const LauncherModel* model, int value);
void launcher_model_apply_renderer_settings(LauncherModel* model);
