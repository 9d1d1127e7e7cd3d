// The game program's configuration module: "config.ini" (with its include lines
// and, for binding reloads, "config.local.ini") read into the one settings
// record g_config and into the key and gamepad binding tables
// (game/key_bindings.h), and the writer that puts the record back into the file.
//
// Syntax read here: lines end at LF; everything from the first '#' is a comment;
// lines are trimmed and empty ones skipped; "[Header]" opens a section (the whole
// line must be a known header, ignoring case, or begin with "[Controller.");
// "!include name" or "!include \"name with blanks\"" reads another file at that
// point, resolved against the including file's folder, up to 11 levels deep;
// any other line is key=value, the key compared ignoring case. Every message
// goes to standard error with the file and its line number.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Section indexes taken by HandleIniConfig and ReloadSection.
enum {
  kConfigSectionKeyMap = 0,
  kConfigSectionGraphics = 1,
  kConfigSectionSound = 2,
  kConfigSectionGeneral = 3,
  kConfigSectionFeatures = 4,
  kConfigSectionGamepadMap = 5,
  kConfigSectionNetplay = 6,
  kConfigSectionController = 7,
  kConfigSectionControllerProfile = 8,  // "[Controller.<anything>]": the launcher's pad profiles
  kConfigSectionVideo = 9,              // "[Video]" and "[Emulation]"
  kConfigSectionRewind = 10,
  kConfigSectionDiagnostics = 11,
  kConfigSectionCount = 12,
};

enum { kDisplayAspect4x3 = 0, kDisplayAspect8x7 = 1, kDisplayAspect1x1 = 2 };
enum { kOutputMethodSdl = 0, kOutputMethodSdlSoftware = 1, kOutputMethodOpenGl = 2 };
enum { kPlayerSourceNone = 0, kPlayerSourceKeyboard = 1, kPlayerSourceGamepad = 2 };

// Every setting of config.ini that the module reads. Fields marked "kept" keep
// the value of an earlier ParseConfigFile unless the file sets them again; the
// others are set to their defaults at the start of every run.
typedef struct Config {
  int32_t window_width;          // [Graphics] WindowSize, 0 = automatic (kept)
  int32_t window_height;         // (kept)
  uint8_t new_renderer;          // (kept)
  uint8_t ignore_aspect_ratio;   // (kept)
  uint8_t display_aspect;        // kDisplayAspect*, default 4:3
  uint8_t fullscreen;            // (kept)
  uint8_t window_scale;          // (kept)
  uint8_t enable_audio;          // default 1
  uint8_t linear_filtering;      // [Graphics] LinearFiltering, [Video] LinearFilter (kept)
  uint8_t output_method;         // kOutputMethod* (kept)
  uint16_t audio_freq;           // default 32040
  uint8_t audio_channels;        // default 2
  uint16_t audio_samples;        // default 512
  uint8_t autosave;              // (kept)
  uint8_t no_sprite_limits;      // (kept)
  uint8_t widescreen;            // (kept)
  uint8_t display_perf_in_title; // (kept)
  uint8_t disable_frame_delay;   // (kept)
  uint8_t skip_launcher;         // default 0
  uint8_t expose_coverage_mod;   // (kept)
  int32_t coverage_capture;      // -1 not given, 0 off, 1 on; default -1
  char player_name[64];          // [Netplay] PlayerName (kept)
  char rewind_gesture[64];       // [Controller] RewindGesture (kept)
  char launcher_gesture[64];     // [Controller] LauncherGesture (kept)
  uint8_t frame_blend;           // [Graphics] / [Video] FrameBlend (kept)
  uint8_t vsync;                 // 0 off, 1 on, 2 adaptive; default 1
  uint8_t rewind_enabled;        // default 1
  int32_t rewind_depth;          // default 60
  int32_t rewind_interval;       // default 6
  int32_t run_ahead;             // [General] RunAhead, [Video]/[Emulation] RunAhead (kept)
  char renderer[32];             // [Graphics] / [Video] Renderer (kept)
  int32_t volume;                // 0..100, default 100
  uint8_t enable_snes9x_oracle;  // default 1
  const char* config_text;       // text of the last configuration file read this run, or null
  const char* shader;            // [Graphics] Shader, null = none; owned by the module (kept)
  uint8_t enable_gamepad[8];     // default 1, 1, then 0
  int32_t player_source[8];      // kPlayerSource*; default 1, then 0
  int32_t gamepad_deadzone;      // default 3277
  uint8_t players_with_keys;     // bit 0: a key was offered for command 1, bit 1 for command 13
} Config;

extern Config g_config;

// Reads the configuration at `path` (null: "config.ini") with its includes into
// g_config and the binding tables: sets the defaults, empties both tables, reads
// the file, then adds the default key and gamepad bindings. A file that cannot
// be read prints "Warning: Unable to read config file %s\n".
void ParseConfigFile(const char* path);
// Reads one file at the given include depth (the main file is 0). 1 when it
// could be read, whatever its lines held; 0 when not.
int ParseOneConfigFile(const char* path, int depth);
// Applies one key line of a section (kConfigSection*). 1 accepted, 0 refused.
int HandleIniConfig(int section, const char* key, const char* value);
// Re-applies every key line of the section headed `header` (e.g. "[KeyMap]",
// ignoring case) of `path`, then of "config.local.ini" in the working folder,
// through HandleIniConfig with `section`. Null path: the resolved config path
// (game_config_resolved_path). With skip_pad_globals set, EnableGamepad1,
// EnableGamepad2 and GamepadDeadzone are skipped. No includes; refusals are
// silent; a missing file is skipped.
void ReloadSection(const char* path, const char* header, int section, bool skip_pad_globals);

// Writes g_config back into the file at `path` (null: "config.ini"): the keys it
// owns are rewritten in place (also where the user had commented them out),
// every other line is kept, missing keys go into their sections. The file is
// replaced durably; an existing file that cannot be read whole is left as it is.
// Returns 1 when the file was written.
int WriteConfigFile(const char* path);

// "4:3"/"CRT"/"0", "8:7"/"SquarePixels"/"1", "1:1"/"SquareFrame"/"2", ignoring case.
bool SnesDisplayAspect_Parse(const char* text, uint8_t* out);
// "4:3", "8:7", "1:1"; any other value "4:3".
const char* SnesDisplayAspect_Name(int aspect);

// A [KeyMap] VolumeUp / VolumeDown binding of the old Shift+= / Shift+- form was
// read as the keypad key (the writer then writes the new form).
bool ConfigKeyMapMigrated(void);
// GamepadDeadzone 10000 (an old scale) was read as 3277.
bool ConfigDeadzoneMigrated(void);
// Number of player seats (2..8): gamepad defaults and the writer's seat rows.
void ConfigSetPadSeats(int n);
int ConfigPadSeats(void);
// Makes the writer include the [Rewind] keys.
void ConfigEnableRewindKeys(void);
bool ConfigRewindKeysEnabled(void);
// Whether [Controller] SourceP<i+1> was given (i 0..7).
bool ConfigHasPlayerSource(int i);

// Files above this size count as unreadable configuration.
#define CONFIG_FILE_LIMIT ((size_t)16 << 20)

#ifdef __cplusplus
}
#endif
