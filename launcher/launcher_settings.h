// The settings block shared by the game program and the launcher, and its
// bridge to config.ini.
//
// The game program fills RecompLauncherCSettings before the launcher opens, the
// launcher edits a copy and hands it back on commit, and the game then plays
// with it; the block also carries an accepted netplay match (launch_block).
// For the console whose game program keeps its settings in config.ini in the
// launcher's format ("SUPER NINTENDO"), the 26 rows of kSettings are read from
// that file when the launcher opens and the rows the user changed are written
// back, one key at a time through launcher_ini_kv_write, so every other line of
// the file stays as it was.
#pragma once
#include "launcher/launcher_c_common.h"
#include "launcher/launcher_netplay_table.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RecompLauncherCConfig RecompLauncherCConfig;

enum { RECOMP_LAUNCHER_MAX_PLAYERS = 8, RECOMP_LAUNCHER_BIND_INPUTS = 24 };

// 11,196 bytes, fields in this order. int32 flags are 0 or 1; char[n] holds at
// most n - 1 characters and a terminator. Arrays are per player or per slot.
typedef struct RecompLauncherCSettings {
  int32_t output_method;        // 0..2 (2 = shader output)        [Graphics] OutputMethod
  int32_t window_scale;         // 1..8                             [Graphics] WindowScale
  int32_t fullscreen;           // 0 windowed, 1 borderless, 2 exclusive  [Graphics] Fullscreen
  int32_t ignore_aspect_ratio;  //                                  [Graphics] IgnoreAspectRatio
  int32_t linear_filtering;     // with sharp_filter: Nearest / Linear / Sharp  [Graphics] LinearFiltering
  int32_t widescreen_fixed;     // fixed 16:9 view
  int32_t reserved;             // not used by the launcher
  int32_t enable_audio;         //                                  [Sound] EnableAudio
  int32_t audio_freq;           // 8000..96000 Hz                   [Sound] AudioFreq
  int32_t volume;               // 0..100                           [Sound] Volume
  int32_t source[RECOMP_LAUNCHER_MAX_PLAYERS];    // 0 none, 1 keyboard, 2 gamepad  [Controller] SourceP1/P2
  int32_t deadzone[RECOMP_LAUNCHER_MAX_PLAYERS];  // percent 0..100   [GamepadMap] Deadzone/DeadzoneP2
  int32_t skip_launcher;        //                                  [General] SkipLauncher
  int32_t msu1_enabled;         //                                  [Sound] Msu1Enabled
  char msu1_dir[512];           //                                  [Sound] Msu1Dir
  int32_t pad_mode[RECOMP_LAUNCHER_MAX_PLAYERS];
  int32_t display_aspect;       // 0..2                             [Graphics] DisplayAspect
  int32_t window_width;         // 960, 1280, 1600 or 1920
  int32_t renderer_index;       // index into the configuration's renderer list
  int32_t supersampling;        // 1..4
  int32_t aa;                   // 0, 2, 4, 8
  int32_t texture_filter;
  int32_t screen_kind;
  int32_t frame_interp;
  int32_t interp_fps;           // 0 (display refresh), 90, 120, 144, 165, 240
  int32_t spu_hq;
  int32_t skip_fmv;
  int32_t turbo_loads;
  int32_t language;
  char bios_path[512];
  char memcard_path[2][512];
  int32_t memcard_inserted[2];
  char audio_device[128];       // "" = system default
  char tpak_rom_path[4][512];
  char tpak_save_path[4][512];
  int32_t tpak_enabled[4];
  int32_t mouse_source;
  float mouse_sensitivity;      // 0.01..0.5
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_binds[3];       // left, right, middle button; -1 none
  int32_t integer_scale;
  int32_t hdpack_enabled;
  char hdpack_dir[512];
  int32_t ws_cells;             // 1..16 (0 reads as 8)
  int32_t adaptive_view;
  char player_name[64];         // local netplay player name
  RecompLauncherCNetplayLaunch launch_block;  // valid != 0: launch pending
  char guid[RECOMP_LAUNCHER_MAX_PLAYERS][40];  // SDL joystick GUID text  [Controller] GuidP1/P2
  float gyro_sensitivity;       // 0.25..4
  int32_t sharp_filter;
  int32_t affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int32_t solar_source;         // 0 live, 1 fixed
  int32_t solar_manual_step;    // 0..8
  int32_t solar_full_sun;       // 300..1200
  int32_t display_layout;
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t multitap;
  int32_t multitap_analog;
  int32_t assist_tools_enabled;
  int32_t key_binds[RECOMP_LAUNCHER_MAX_PLAYERS][RECOMP_LAUNCHER_BIND_INPUTS];
  int32_t pad_binds[RECOMP_LAUNCHER_MAX_PLAYERS][RECOMP_LAUNCHER_BIND_INPUTS];
  int32_t fast_forward_speed;
  int32_t assist_key_binds[8];
  int32_t assist_pad_binds[8];  // 0 none, b + 1 button, 100 + 2 * axis + positive, 1000 + mask
  int32_t rewind_depth;         // 1..600                           [Rewind] Depth
  int32_t rewind_interval;      // 1..60                            [Rewind] Interval
  char identity_name[64];
  char shader[512];             // shader preset path               [Graphics] Shader
  int32_t fmv_filter;           // 1 Nearest, 2 Bilinear, 3 Sharp, 4 Bicubic
  int32_t vsync;                // 1 on, 2 off, 3 adaptive          [Graphics] VSync
  int32_t rom_patch_enabled;
  char rom_patch_path[512];
  char rom_patch_source[512];
  char rom_patch_sha1[41];
  char rom_patch_crc32[9];      // "%08x"; two bytes of padding follow
  int32_t rewind_enabled;       //                                  [Rewind] Enabled
  int32_t disc_number;          // 1-based (0 = first)
  int32_t virtual_stylus;
  int32_t frame_blend;          //                                  [Graphics] FrameBlend
  int32_t run_ahead;            // 0..4                             [General] RunAhead
  char renderer[64];            // renderer id                      [Graphics] Renderer
  int32_t pad_slot[RECOMP_LAUNCHER_MAX_PLAYERS];  // pad instance id + 1, 0 none
  int32_t scanlines;
  int32_t scanline_strength;    // 1..100
  int32_t netplay_view;
  int32_t internal_resolution;
  int32_t zapper_mouse;
  int32_t zapper_crosshair;
  int32_t dynamic_res;
  int32_t dynamic_res_min;
  int32_t render_thread;
  int32_t present_thread;
  int32_t smooth_motion;
  int32_t quality_preset;       // 1..4, 5 = custom
  int32_t quality_base;         // last chosen preset
} RecompLauncherCSettings;

#define RECOMP_SETTINGS_AT(field, off) \
  RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCSettings, field) == (off), #field " offset")
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCSettings) == 11196, "settings block is 11,196 bytes");
RECOMP_SETTINGS_AT(source, 40);
RECOMP_SETTINGS_AT(deadzone, 72);
RECOMP_SETTINGS_AT(msu1_dir, 112);
RECOMP_SETTINGS_AT(display_aspect, 656);
RECOMP_SETTINGS_AT(bios_path, 708);
RECOMP_SETTINGS_AT(audio_device, 2252);
RECOMP_SETTINGS_AT(tpak_rom_path, 2380);
RECOMP_SETTINGS_AT(mouse_sensitivity, 6496);
RECOMP_SETTINGS_AT(hdpack_dir, 6528);
RECOMP_SETTINGS_AT(player_name, 7048);
RECOMP_SETTINGS_AT(launch_block, 7112);
RECOMP_SETTINGS_AT(guid, 7360);
RECOMP_SETTINGS_AT(gyro_sensitivity, 7680);
RECOMP_SETTINGS_AT(key_binds, 7752);
RECOMP_SETTINGS_AT(pad_binds, 8520);
RECOMP_SETTINGS_AT(rewind_depth, 9356);
RECOMP_SETTINGS_AT(shader, 9428);
RECOMP_SETTINGS_AT(vsync, 9944);
RECOMP_SETTINGS_AT(rom_patch_sha1, 10976);
RECOMP_SETTINGS_AT(rom_patch_crc32, 11017);
RECOMP_SETTINGS_AT(rewind_enabled, 11028);
RECOMP_SETTINGS_AT(frame_blend, 11040);
RECOMP_SETTINGS_AT(run_ahead, 11044);
RECOMP_SETTINGS_AT(renderer, 11048);
RECOMP_SETTINGS_AT(pad_slot, 11112);
RECOMP_SETTINGS_AT(quality_base, 11192);
#undef RECOMP_SETTINGS_AT

// ---- The config.ini bridge table ----

// Kinds of kSettings rows. For text rows the limits are not used.
enum {
  LAUNCHER_SETTING_INT = 0,            // base-10 number within min..max
  LAUNCHER_SETTING_BOOL = 1,           // "true" / "false", or 0 / 1
  LAUNCHER_SETTING_TEXT = 2,           // copied whole when it fits, never cut
  LAUNCHER_SETTING_OUTPUT_METHOD = 3,  // "SDL" 0, "SDL-Software" 1, "OpenGL" 2
  LAUNCHER_SETTING_VSYNC = 4,          // "1"/"true" 1, "0"/"false" 2, "adaptive" 3
  LAUNCHER_SETTING_ASPECT = 5,         // "4:3"/"CRT"/"0" 0, "8:7"/"SquarePixels"/"1" 1, "1:1"/"SquareFrame"/"2" 2
};

enum { LAUNCHER_SETTING_NO_GATE = -1, LAUNCHER_SETTING_ROWS = 26 };

// One bridged key. `offset` and `size` locate the field (or the array element
// of one player) inside RecompLauncherCSettings; `gate` is the byte offset of
// the int32 flag of RecompLauncherCConfig that must be non-zero for the row to
// be read or written, or LAUNCHER_SETTING_NO_GATE.
typedef struct LauncherSettingRow {
  const char* section;
  const char* key;
  uint32_t offset;
  uint32_t size;
  int32_t gate;
  int32_t kind;
  int32_t min;
  int32_t max;
} LauncherSettingRow;

extern const LauncherSettingRow kSettings[LAUNCHER_SETTING_ROWS];

// The words of the word kinds, in table order. Reading accepts every word of
// a kind ignoring ASCII case; writing uses the first word listed for a value.
typedef struct LauncherSettingWord {
  const char* word;
  int32_t value;
} LauncherSettingWord;

extern const LauncherSettingWord kOutputMethodWords[3];
extern const LauncherSettingWord kVSyncWords[5];
extern const LauncherSettingWord kAspectWords[9];

// The value of a word of a word kind: 1 and *value set when `text` is one of
// the kind's words (ignoring ASCII case), else 0.
int launcher_setting_word_value(int kind, const char* text, int32_t* value);
// The word written for a value of a word kind; NULL when the kind has none.
const char* launcher_setting_word_text(int kind, int32_t value);

// 1 when the configuration's console_name is "SUPER NINTENDO" (ignoring ASCII
// case); 0 for a NULL configuration, a NULL name or any other name.
int launcher_settings_supported(const RecompLauncherCConfig* config);

// Reads the bridged keys of config.ini (the configuration's config_path, or
// "config.ini" in the working folder when that is NULL or empty) into the
// block. Does nothing unless the block is given and the configuration is
// supported. Values that fail to parse, are out of range, or belong to a row
// whose gate is off leave the field as the game program set it. A line that
// does not fit a 2,048-byte buffer together with its line feed (2,047
// characters or more before the line feed) is skipped whole.
void launcher_settings_load(RecompLauncherCSettings* settings, const RecompLauncherCConfig* config);

// Writes every bridged key whose value differs between the edited block and the
// block as it was loaded, then [GamepadMap] EnableGamepad1/EnableGamepad2 when a
// player's source changed. Only in-range values and texts without CR or LF are
// written. Does nothing unless both blocks are given and the configuration is
// supported.
void launcher_settings_save(const RecompLauncherCSettings* edited, const RecompLauncherCSettings* loaded,
                            const RecompLauncherCConfig* config);

// The same as a step that can fail and be taken again: `saved` is the block as
// config.ini holds it, and every row written is copied into it, so a row whose
// write failed stays different there (unsaved) and is tried again by the next
// call. Returns 1 when nothing is left unsaved (also when there is nothing to
// do or the configuration is not supported), else 0 with *error (when given)
// set to the first failed write's errno (EIO when the writer gave none). A
// changed source and its EnableGamepad switch count as saved only together.
int launcher_settings_save_changes(const RecompLauncherCSettings* edited, RecompLauncherCSettings* saved,
                                   const RecompLauncherCConfig* config, int* error);
// The number of writes launcher_settings_save_changes would make (0 when all
// is saved, either block is missing or the configuration is not supported).
int launcher_settings_unsaved(const RecompLauncherCSettings* edited, const RecompLauncherCSettings* saved,
                              const RecompLauncherCConfig* config);

// 1 when the texts are equal ignoring ASCII case (same length), else 0; 0 when
// either is NULL.
int equal(const char* a, const char* b);

#ifdef __cplusplus
}
#endif
