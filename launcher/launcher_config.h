// RecompLauncherCConfig: the one record through which a game program describes
// itself to the launcher (title, console, game-file identity, offered options,
// files, hooks, netplay and mod tables).
//
// The game program zero-fills it, sets what it offers and passes it read-only
// to the launcher; a zero field means "not offered" or the default, and a NULL
// record is allowed everywhere (defaults for every field). The launcher never
// frees or changes anything it points to: every pointer must stay valid for the
// whole launcher run. Flags are int32, non-zero meaning yes; texts are
// NUL-terminated (NULL allowed); lists are a pointer plus a count; hooks are
// optional (NULL = the feature is absent).
#pragma once
#include "launcher/launcher_c_common.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_netplay_table.h"
#include "launcher/launcher_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result record of the BIOS check hooks (176 bytes; its layout belongs to the
// BIOS status code).
typedef struct BiosCheckResult BiosCheckResult;

// One disc of a disc set (24 bytes).
typedef struct RecompLauncherCDisc {
  int32_t number;     // the disc's own number; 0 or less: its position in the list + 1
  const char* label;  // NULL or empty: "Disc %d" with the number
  const char* path;   // default path of the disc image; the first entry without one ends the set
} RecompLauncherCDisc;

// Hooks. Unless noted they return non-zero on success. `err`/`err_cap` receive
// a message on failure (RECOMP_LAUNCHER_ERROR_CAP bytes from the launcher).
// disc_verify fills a 272-byte record, memcard_inspect a 24-byte record and
// tpak_inspect a 152-byte record, each zeroed by the launcher.
typedef int (*RecompLauncherDiscVerifyFn)(const char* game_path, void* result);
typedef int (*RecompLauncherMemcardInspectFn)(const char* card_path, void* result);
typedef int (*RecompLauncherTpakInspectFn)(const char* cart_path, const char* save_path_or_null, void* result);
typedef int (*RecompLauncherBiosCheckFn)(const char* bios_path, BiosCheckResult* result);
typedef int (*RecompLauncherBiosCheckForGameFn)(void* user, const char* bios_path, const char* game_path,
                                                BiosCheckResult* result);
// Prepare / generate / rebuild / optimise hooks: game path in, out path (a
// prepared game file or the relaunch path, RECOMP_LAUNCHER_PATH_CAP bytes).
typedef int (*RecompLauncherJobFn)(const char* in_path, char* out, size_t out_cap, char* err, size_t err_cap,
                                   RecompLauncherProgressFn progress, void* user);
// mode 0 = no download, 1 = download allowed, 2 = update; zip_path NULL when none.
typedef int (*RecompLauncherToolchainEnsureFn)(int mode, const char* zip_path, char* err, size_t err_cap,
                                               RecompLauncherProgressFn progress, void* user);
typedef int (*RecompLauncherBiosPrepareFn)(const char* bios_path, char* err, size_t err_cap,
                                           RecompLauncherProgressFn progress, void* user);
typedef int (*RecompLauncherToolchainReadyFn)(void);
typedef int (*RecompLauncherToolchainUpdateFn)(char* installed, size_t installed_cap, char* latest, size_t latest_cap);
typedef const char* (*RecompLauncherToolchainReasonFn)(void);  // NULL or empty: none
// Both texts are empty when absent; no result.
typedef void (*RecompLauncherPersistSetupFn)(void* user, const char* game_path, const char* bios_path);
typedef void (*RecompLauncherPersistDiscsFn)(void* user, const char* const* disc_paths, int count,
                                             const char* bios_path);
typedef int (*RecompLauncherSbiAttachFn)(const char* game_path, const char* sbi_path, char* out, size_t out_cap,
                                         char* err, size_t err_cap);
typedef void (*RecompLauncherNetplayActivityFn)(int active);  // 1 netplay view entered, 0 dashboard re-entered
typedef void (*RecompLauncherQualityApplyFn)(int preset, RecompLauncherCSettings* settings);
typedef int (*RecompLauncherQualityDetectFn)(void);  // preset 1..4

struct RecompLauncherCConfig {
  const char* title;                 // NULL: "Unknown Game"
  const char* subtitle;              // NULL: ""
  uint32_t expected_crc32;           // of the game file after any copier/iNES header
  int32_t has_expected_crc32;
  const uint8_t (*expected_sha256)[32];  // accepted SHA-256 digests
  uint64_t expected_sha256_count;    // 0 = no SHA-256 check
  const char* const* expected_sha1_hex;  // accepted SHA-1 digests, 40 hex digits, any case
  uint64_t expected_sha1_count;      // 0 = no SHA-1 check
  int32_t widescreen_offered;
  int32_t player_count;              // 0 means 2; clamped 1..8, then to the profile maximum
  int32_t msu1_offered;              // gate of [Sound] Msu1Enabled / Msu1Dir
  const char* msu1_note;
  const char* msu1_patch_path;
  const char* save_path;             // battery save; non-NULL also offers it
  const char* console_name;          // "SUPER NINTENDO" picks the profile and enables the config.ini bridge
  const char* console_tag;           // "snes": picks the theme
  const char* config_path;           // the game's config.ini; NULL/empty: "config.ini" in the working folder
  const char* binds_path;            // the console's binding file
  int32_t pad_modes_offered;
  int32_t pad_mode_per_player;
  int32_t default_pad_mode;          // clamped 0..2
  int32_t tpak_panel;
  uint32_t aspect_mask;              // bit 1 16:9, bit 2 21:9
  int32_t window_size_offered;
  int32_t renderer_offered;          // gate of [Graphics] Renderer
  int32_t supersampling_offered;
  int32_t aa_offered;
  int32_t texture_filter_offered;
  int32_t screen_kind_offered;
  int32_t frame_interp_offered;
  int32_t spu_hq_offered;
  int32_t skip_fmv_offered;
  int32_t turbo_loads_offered;       // copied; not read by the launcher
  int32_t bios_offered;
  int32_t deadzone_pct_offered;
  const char* medium_noun;           // NULL: "ROM"
  const char* const* language_names;
  int32_t language_count;
  RecompLauncherDiscVerifyFn disc_verify;
  RecompLauncherMemcardInspectFn memcard_inspect;
  const char* boxart_path;           // NULL or empty: the default image
  const char* const* aspect_names;   // replaces the built-in 4:3/16:9/21:9 names
  int32_t aspect_count;
  int32_t aspect_experimental;
  const char* const* audio_device_names;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  const char* const* renderer_ids;   // parallel to renderer_labels; NULL = store the index only
  const char* renderer_note;
  int32_t tpak_port_count;           // clamped 0..4
  RecompLauncherTpakInspectFn tpak_inspect;
  int32_t hide_binding_cards;
  int32_t mouse_source_offered;
  int32_t integer_scale_offered;
  int32_t hdpack_offered;
  const char* password_text_file;
  const char* password_title;
  const char* password_save_file;
  const char* password_label;
  int32_t password_file_size;        // 0 or less: 2048
  int32_t password_offset;
  int32_t zapper_offered;
  int32_t solar_offered;
  int32_t adaptive_view_offered;
  int32_t netplay_enabled;           // netplay offered (needs netplay too)
  const RecompLauncherCNetplayCallbacks* netplay;
  int32_t open_netplay_list;         // open the lobby browser at start (back from a match)
  const char* netplay_room_address;  // LAN / Direct IP room to return to
  int32_t netplay_browser_tab;       // with open_netplay_list: the browser left for the room (1 LAN, 2 online; 0 online)
  int32_t setup_forced;
  RecompLauncherBiosCheckFn bios_check;
  RecompLauncherJobFn prepare_disc;  // fallback of job kind 0 when prepare_generate is NULL
  const char* prepare_button_label;
  const char* prepare_button_tooltip;
  const char* rom_sidecar_name;      // NULL or "": "rom.cfg"
  RecompLauncherPersistSetupFn persist_setup;
  void* persist_user;                // user pointer of persist_setup and persist_setup_discs
  const RecompLauncherCModProvider* mod_provider;
  int32_t gyro_offered;
  int32_t scaling_filter_offered;    // gate of the [Graphics] LinearFiltering normalisation
  int32_t affine_filter_offered;
  const char* const* display_layout_names;
  int32_t display_layout_count;
  int32_t toolchain_step_required;   // 1: generate works on the loaded game file
  const char* setup_generate_step_label;
  const char* prepare_progress_text;  // at most 255 characters used
  const char* prepare_done_text;
  RecompLauncherJobFn prepare_generate;  // job kind 0
  RecompLauncherJobFn rebuild;           // job kind 1
  int32_t rebuild_after_prepare;
  int32_t exit_after_rebuild;
  const char* rebuild_progress_text;
  const char* rebuild_done_text;
  RecompLauncherJobFn pgo_optimize;      // job kind 3
  const char* pgo_progress_text;
  const char* pgo_done_text;
  RecompLauncherJobFn fmv_timing_optimize;  // job kind 4
  const char* fmv_timing_progress_text;
  const char* fmv_timing_done_text;
  int32_t setup_mode;                // start in the setup wizard
  int32_t toolchain_managed;
  RecompLauncherToolchainReadyFn toolchain_is_ready;
  RecompLauncherToolchainEnsureFn toolchain_ensure;  // job kind 2
  int32_t perspective_offered;
  int32_t rewind_offered;            // gate of [Rewind] Enabled / Depth / Interval
  int32_t vsync_offered;             // gate of [Graphics] VSync
  int32_t codegen_present;
  RecompLauncherToolchainUpdateFn toolchain_update_available;
  RecompLauncherToolchainReasonFn toolchain_missing_reason;
  const char* aspect_label;
  const char* aspect_tooltip;
  const RecompLauncherCSettings* defaults;  // for Restore Defaults; NULL = not offered
  int32_t assist_tools_offered;
  const char* assist_tools_note;
  const char* credits_text;
  int32_t binds_in_settings;
  const char* const* assist_action_names;
  int32_t assist_action_count;       // clamped 0..8
  int32_t identity_offered;
  const char* identity_note;
  int32_t shader_offered;            // gate of [Graphics] Shader
  int32_t fmv_filter_offered;
  const int32_t* assist_key_defaults;  // 8 codes
  const int32_t* assist_pad_defaults;  // 8 codes
  int32_t fast_forward_min;          // < 1 gives 2
  int32_t fast_forward_max;          // at least fast_forward_min
  int32_t rom_patch_offered;
  const char* rom_patch_note;
  const char* rom_patch_cache_dir;
  const char* rom_patch_expected_sha1;
  const RecompLauncherCDisc* discs;
  int32_t disc_count;                // at most 8 used
  const char* icon_path;
  RecompLauncherPersistDiscsFn persist_setup_discs;
  int32_t virtual_stylus_offered;
  RecompLauncherSbiAttachFn sbi_attach;
  int32_t frame_blend_offered;       // gate of [Graphics] FrameBlend
  int32_t run_ahead_offered;         // gate of [General] RunAhead
  int32_t display_aspect_offered;    // gate of [Graphics] DisplayAspect
  int32_t resume_mode;               // opened from a running game: settings not reloaded
  int32_t extra_hotkeys;             // bit n: the hotkey card also shows hotkey 16 + n
  int32_t scanlines_offered;
  const char* const* netplay_view_names;
  int32_t netplay_view_count;        // clamped 0..16
  const char* const* rom_patterns;
  int32_t rom_pattern_count;
  const char* rom_filter_label;
  const char* bios_name;
  const char* const* bios_patterns;
  int32_t bios_pattern_count;
  const char* bios_filter_label;
  RecompLauncherBiosCheckForGameFn bios_check_for_game;
  void* bios_check_user;
  int32_t host_persists_setup;       // 1: no sidecar files, only the persist hooks
  const char* const* internal_res_labels;
  const int32_t* internal_res_values;  // parallel to internal_res_labels
  int32_t internal_res_count;
  const char* internal_res_note;
  int32_t dynamic_res_offered;
  int32_t render_pipeline_offered;
  RecompLauncherNetplayActivityFn netplay_activity;
  RecompLauncherBiosPrepareFn bios_prepare;  // job kind 5
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_progress_text;
  const char* bios_prepare_done_text;
  int32_t assist_chord_action;       // 1-based; 0 none
  uint32_t quality_mask;             // bit n = preset n + 1 (low 4 bits)
  int32_t quality_detected;          // 1..4
  const char* quality_note;
  const void* quality_reserved;      // copied; not read by the launcher
  RecompLauncherQualityApplyFn quality_apply;
  RecompLauncherQualityDetectFn quality_detect;
  const char* const* texture_filter_names;
  const int32_t* texture_filter_values;  // parallel to texture_filter_names
  int32_t texture_filter_count;      // used only when both lists are set
};

RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCDisc) == 24, "disc entry is 24 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCDisc, label) == 8, "disc label follows the number");
// The record's size pins its field list: adding, dropping or moving a field
// changes it, and every program built against this header must agree.
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCConfig, title) == 0, "title comes first");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCConfig, expected_sha256) == 24, "digest list at +24");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCConfig, netplay) == 400, "netplay table pointer at +400");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCConfig, netplay_browser_tab) == 424,
                              "the browser tab fills the padding after the room address");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCConfig, setup_forced) == 428, "setup_forced at +428");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCConfig, mod_provider) == 488, "mod provider pointer at +488");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCConfig, defaults) == 712, "defaults pointer at +712");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCConfig, texture_filter_count) == 1168, "last field at +1168");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCConfig) == 1176, "configuration record is 1,176 bytes");


#ifdef __cplusplus
}
#endif
