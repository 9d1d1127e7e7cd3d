// The configuration module: reading config.ini (includes, sections, key lines)
// into g_config and the binding tables, and the section reloads.
#include "game/config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/config_scanner.h"
#include "game/config_text.h"
#include "game/host_services.h"
#include "game/key_bindings.h"
#include "platform/platform.h"

extern "C" {
Config g_config;
}

namespace {

// An include chain reads files up to this depth (the main file is 0).
constexpr int kMaxIncludeDepth = 11;
// Include lines may fan out (a file including another twice, which includes a
// third twice, ...); a whole run reads at most this many files and bytes, so no
// arrangement of includes can keep the program reading for ever.
constexpr int kRunFileBudget = 256;
constexpr size_t kRunByteBudget = (size_t)64 << 20;

// Set when a GamepadDeadzone line held the old value. Only set_defaults clears it, so it outlasts
// a ReloadSection.
bool s_deadzone_migrated = false;
bool s_rewind_keys = false;
// Tells an accepted SourceP line from the default that set_defaults put in player_source.
bool s_player_src_seen[8] = {};
int s_pad_seats = 2;

// Texts of the files read by the current ParseConfigFile run; config_text points
// at the last one. They are released when the next run starts (nothing else
// points into them: the shader path is a copy of its own).
// Held through a pointer that is never destroyed: the texts stay reachable
// (config_text) until the process ends.
std::vector<char*>& s_run_texts = *new std::vector<char*>;
int s_run_files = 0;
size_t s_run_bytes = 0;

struct Header {
  const char* text;
  int section;
};
const Header kHeaders[] = {
    {"[KeyMap]", kConfigSectionKeyMap},         {"[Graphics]", kConfigSectionGraphics},
    {"[Sound]", kConfigSectionSound},           {"[General]", kConfigSectionGeneral},
    {"[Features]", kConfigSectionFeatures},     {"[GamepadMap]", kConfigSectionGamepadMap},
    {"[Netplay]", kConfigSectionNetplay},       {"[Controller]", kConfigSectionController},
    {"[Video]", kConfigSectionVideo},           {"[Emulation]", kConfigSectionVideo},
    {"[Rewind]", kConfigSectionRewind},         {"[Diagnostics]", kConfigSectionDiagnostics},
};

// Returns the section number, or -1 for an unknown header. The whole line must match, brackets
// included, except for profiles, where the start is enough. [Emulation] has the number of [Video],
// so its keys go to the same handler.
int section_of_header(const char* line) {
  for (const Header& h : kHeaders)
    if (StringEqualsNoCase(line, h.text)) return h.section;
  if (StringStartsWithNoCase(line, "[Controller.")) return kConfigSectionControllerProfile;
  return -1;
}

// Reads a configuration file whole. Null when it cannot be opened, is not a
// regular file, is above CONFIG_FILE_LIMIT or cannot be read completely: a
// settings file never ends the program.
char* read_config_text(const char* path, size_t* size) {
  int err = 0;
  uint8_t* data = plat_read_file(path, CONFIG_FILE_LIMIT, size, &err);
  // Lack of memory is the one failure that ends the program; the others give null. The caller owns
  // the text and releases it with free.
  if (!data && err == PLAT_ERR_NOMEM) Die("malloc failed");
  return (char*)data;
}

// Reads as strtol does: "12abc" gives 12, and text without a leading number gives 0 with no error.
// A caller that must tell the two apart checks first, as parse_window_size does with has_number.
long parse_long(const char* value) { return strtol(value, nullptr, 10); }

// Cuts a long value to width - 1 bytes and ends it with a zero: a width of 8 keeps 7. The width
// must be at least 1, since width - 1 would wrap for 0.
void copy_text(char* field, size_t width, const char* value) {
  size_t n = strlen(value);
  if (n > width - 1) n = width - 1;
  memcpy(field, value, n);
  field[n] = 0;
}

bool parse_vsync(const char* value, uint8_t* out) {
  if (StringEqualsNoCase(value, "adaptive") || strcmp(value, "2") == 0) {
    *out = 2;
    return true;
  }
  return ParseBool(value, out);
}

// One number of a WindowSize value: blanks, an optional sign, digits.
bool has_number(const char* s) {
  while (*s == ' ' || *s == '\t') s++;
  if (*s == '+' || *s == '-') s++;
  return *s >= '0' && *s <= '9';
}

// Both numbers are checked before either is stored, so a bad value leaves the old size in place.
// "1280x720" stores 1280 and 720, as strtol stops at the x; an upper-case X is refused. Auto is
// stored as 0 by 0.
bool parse_window_size(const char* value) {
  if (StringEqualsNoCase(value, "Auto")) {
    g_config.window_width = 0;
    g_config.window_height = 0;
    return true;
  }
  const char* x = strchr(value, 'x');
  if (!x || !has_number(value) || !has_number(x + 1)) return false;
  g_config.window_width = (int32_t)parse_long(value);
  g_config.window_height = (int32_t)parse_long(x + 1);
  return true;
}

// A key that is `prefix` followed by exactly one digit 1..8: its index 0..7, else -1.
int numbered_key(const char* key, const char* prefix) {
  // "EnableGamepad3" gives 2, while "EnableGamepad10" gives -1 because a second character follows.
  // rest[1] is read only once rest[0] is known to be a digit, so the test stays inside the string.
  if (!StringStartsWithNoCase(key, prefix)) return -1;
  const char* rest = key + strlen(prefix);
  if (rest[0] < '1' || rest[0] > '8' || rest[1] != 0) return -1;
  return rest[0] - '1';
}

bool key_is(const char* key, const char* name) { return StringEqualsNoCase(key, name); }

// Like the other section handlers, returns 1 for a line it accepts and 0 for one that
// ParseOneConfigFile should report as "Can't parse".
int handle_graphics(const char* key, const char* value) {
  Config& c = g_config;
  if (key_is(key, "WindowSize")) return parse_window_size(value);
  if (key_is(key, "NewRenderer")) return ParseBool(value, &c.new_renderer);
  if (key_is(key, "IgnoreAspectRatio")) return ParseBool(value, &c.ignore_aspect_ratio);
  if (key_is(key, "DisplayAspect")) return SnesDisplayAspect_Parse(value, &c.display_aspect);
  if (key_is(key, "Fullscreen")) return c.fullscreen = (uint8_t)parse_long(value), 1;
  if (key_is(key, "WindowScale")) return c.window_scale = (uint8_t)parse_long(value), 1;
  if (key_is(key, "OutputMethod")) {
    // An unknown name falls to the SDL method and is accepted, so it draws no warning.
    c.output_method = StringEqualsNoCase(value, "SDL-Software") ? kOutputMethodSdlSoftware
                      : StringEqualsNoCase(value, "OpenGL")     ? kOutputMethodOpenGl
                                                                : kOutputMethodSdl;
    return 1;
  }
  if (key_is(key, "LinearFiltering")) return ParseBool(value, &c.linear_filtering);
  if (key_is(key, "NoSpriteLimits")) return ParseBool(value, &c.no_sprite_limits);
  if (key_is(key, "Widescreen")) return ParseBool(value, &c.widescreen);
  if (key_is(key, "Shader")) {
    char* owned = (char*)c.shader;
    StrSet(&owned, value[0] ? value : nullptr);
    c.shader = owned;
    return 1;
  }
  if (key_is(key, "FrameBlend")) return ParseBool(value, &c.frame_blend);
  if (key_is(key, "VSync")) return parse_vsync(value, &c.vsync);
  if (key_is(key, "Renderer")) return copy_text(c.renderer, sizeof c.renderer, value), 1;
  return 0;
}

int handle_sound(const char* key, const char* value) {
  Config& c = g_config;
  if (key_is(key, "Volume")) {
    long v = parse_long(value);
    // Clamped while still a long, before the narrowing cast: 150 becomes 100 and -5 becomes 0.
    c.volume = (int32_t)(v < 0 ? 0 : v > 100 ? 100 : v);
    return 1;
  }
  if (key_is(key, "EnableAudio")) return ParseBool(value, &c.enable_audio);
  if (key_is(key, "AudioFreq")) return c.audio_freq = (uint16_t)parse_long(value), 1;
  if (key_is(key, "AudioChannels")) return c.audio_channels = (uint8_t)parse_long(value), 1;
  if (key_is(key, "AudioSamples")) return c.audio_samples = (uint16_t)parse_long(value), 1;
  return 0;
}

int handle_general(const char* key, const char* value) {
  Config& c = g_config;
  if (key_is(key, "RunAhead")) return c.run_ahead = (int32_t)parse_long(value), 1;
  if (key_is(key, "Autosave")) return c.autosave = parse_long(value) != 0, 1;
  if (key_is(key, "DisplayPerfInTitle")) return ParseBool(value, &c.display_perf_in_title);
  if (key_is(key, "DisableFrameDelay")) return ParseBool(value, &c.disable_frame_delay);
  if (key_is(key, "EnableSnes9xOracle")) return ParseBool(value, &c.enable_snes9x_oracle);
  if (key_is(key, "SkipLauncher")) return ParseBool(value, &c.skip_launcher);
  return 0;
}

int handle_gamepad_map(const char* key, const char* value) {
  Config& c = g_config;
  int n = numbered_key(key, "EnableGamepad");
  if (n >= 0) return ParseBool(value, &c.enable_gamepad[n]);
  if (key_is(key, "GamepadDeadzone")) {
    long v = parse_long(value);
    // A 10000 meant on the new scale cannot be told from an old one, so it is replaced as well;
    // other numbers are stored as given.
    if (v == 10000) {
      // The old full-scale value; 3277 is the same ten percent on today's scale.
      c.gamepad_deadzone = 3277;
      s_deadzone_migrated = true;
    } else {
      c.gamepad_deadzone = (int32_t)v;
    }
    return 1;
  }
  return KeyBindings_HandleGamepadMapRow(key, value);
}

int handle_controller(const char* key, const char* value) {
  Config& c = g_config;
  if (key_is(key, "RewindGesture")) return copy_text(c.rewind_gesture, sizeof c.rewind_gesture, value), 1;
  if (key_is(key, "LauncherGesture")) return copy_text(c.launcher_gesture, sizeof c.launcher_gesture, value), 1;
  int n = numbered_key(key, "SourceP");
  if (n >= 0) {
    long v = parse_long(value);
    // Refused before anything is stored, so the player keeps the source it had and is not marked
    // as having one set.
    if (v < kPlayerSourceNone || v > kPlayerSourceGamepad) return 0;
    c.player_source[n] = (int32_t)v;
    s_player_src_seen[n] = true;
    return 1;
  }
  return 1;  // gamepad GUIDs, dead zones and the like belong to the launcher
}

// Writes some of the same fields as [Graphics] and [General], so when two sections give one of
// them, the line read last wins.
int handle_video(const char* key, const char* value) {
  Config& c = g_config;
  if (key_is(key, "FrameBlend")) return ParseBool(value, &c.frame_blend);
  if (key_is(key, "Vsync")) return parse_vsync(value, &c.vsync);
  if (key_is(key, "Renderer")) {
    const char* name = (value[0] >= '0' && value[0] <= '9') ? GameRendererLegacyName(value) : value;
    copy_text(c.renderer, sizeof c.renderer, name);
    return 1;
  }
  if (key_is(key, "LinearFilter")) return ParseBool(value, &c.linear_filtering);
  if (key_is(key, "RunAhead")) return c.run_ahead = (int32_t)parse_long(value), 1;
  return 1;  // the host loop's own keys, read by the scanner
}

int handle_rewind(const char* key, const char* value) {
  Config& c = g_config;
  if (key_is(key, "Enabled")) return ParseBool(value, &c.rewind_enabled);
  if (key_is(key, "Depth")) return c.rewind_depth = (int32_t)parse_long(value), 1;
  if (key_is(key, "Interval")) return c.rewind_interval = (int32_t)parse_long(value), 1;
  return 1;
}

int handle_diagnostics(const char* key, const char* value) {
  uint8_t on = 0;
  // The value is parsed before the key is looked at, so a non-boolean value is reported whatever
  // the key.
  if (!ParseBool(value, &on)) return 0;
  if (key_is(key, "ExposeCoverageMod")) return g_config.expose_coverage_mod = on, 1;
  if (key_is(key, "CoverageCapture")) return g_config.coverage_capture = on, 1;
  return 0;
}

// Runs before any line is read, so a key present in the files overrides what is set here. The
// first two pads start enabled, and the first player alone has a source, the keyboard.
void set_defaults() {
  Config& c = g_config;
  c.display_aspect = kDisplayAspect4x3;
  c.enable_audio = 1;
  c.audio_freq = 32040;
  c.audio_channels = 2;
  c.audio_samples = 512;
  c.skip_launcher = 0;
  // Stands until a CoverageCapture line is read, which keeps "not given" apart from off and on.
  c.coverage_capture = -1;
  c.vsync = 1;
  c.rewind_enabled = 1;
  c.rewind_depth = 60;
  c.rewind_interval = 6;
  c.volume = 100;
  c.enable_snes9x_oracle = 1;
  c.config_text = nullptr;
  for (int i = 0; i < 8; i++) {
    c.enable_gamepad[i] = i < 2;
    c.player_source[i] = i == 0 ? kPlayerSourceKeyboard : kPlayerSourceNone;
    s_player_src_seen[i] = false;
  }
  c.gamepad_deadzone = 3277;
  c.players_with_keys = 0;
  s_deadzone_migrated = false;
}

// Also restores the budgets, so each run starts with the full allowance. config_text may point at
// freed text until set_defaults clears it, so that call has to follow directly.
void release_run_texts() {
  for (char* t : s_run_texts) free(t);
  s_run_texts.clear();
  s_run_files = 0;
  s_run_bytes = 0;
}

// An include line: "!include " then a word or a quoted name. Reads the file
// beside the including one; prints the warning when it cannot.
void handle_include(const char* path, char* rest, int depth) {
  char* name = NextPossiblyQuotedString(&rest);
  char* joined = ReplaceFilenameWithNewPath(path, name);
  // A file at depth 10 may still include one at 11, but a file at 11 can include nothing. The same
  // warning covers depth, budget and an unreadable file, and the including file carries on.
  if (depth >= kMaxIncludeDepth || !ParseOneConfigFile(joined, depth + 1))
    fprintf(stderr, "Warning: Unable to read %s\n", joined);
  free(joined);
}

}  // namespace

extern "C" {

// The row number is the value stored, so the rows must keep the order of the aspect constants. A
// null out just tests the word.
bool SnesDisplayAspect_Parse(const char* text, uint8_t* out) {
  static const char* const kWords[3][3] = {{"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};
  for (int a = 0; a < 3; a++)
    for (const char* w : kWords[a])
      if (StringEqualsNoCase(text, w)) {
        if (out) *out = (uint8_t)a;
        return true;
      }
  return false;
}

const char* SnesDisplayAspect_Name(int aspect) {
  switch (aspect) {
    case kDisplayAspect8x7: return "8:7";
    case kDisplayAspect1x1: return "1:1";
    default: return "4:3";
  }
}

// Routes one line to its section's handler. ParseOneConfigFile reports a result of 0, while
// ReloadSection ignores it.
int HandleIniConfig(int section, const char* key, const char* value) {
  if (!key || !value) return 0;
  switch (section) {
    case kConfigSectionKeyMap: return KeyBindings_HandleKeyMapRow(key, value);
    case kConfigSectionGraphics: return handle_graphics(key, value);
    case kConfigSectionSound: return handle_sound(key, value);
    case kConfigSectionGeneral: return handle_general(key, value);
    case kConfigSectionFeatures: return 0;
    case kConfigSectionGamepadMap: return handle_gamepad_map(key, value);
    case kConfigSectionNetplay:
      if (key_is(key, "PlayerName")) return copy_text(g_config.player_name, sizeof g_config.player_name, value), 1;
      return 0;
    case kConfigSectionController: return handle_controller(key, value);
    case kConfigSectionControllerProfile: return 1;
    case kConfigSectionVideo: return handle_video(key, value);
    case kConfigSectionRewind: return handle_rewind(key, value);
    case kConfigSectionDiagnostics: return handle_diagnostics(key, value);
    default: return 0;
  }
}

// Returns 1 once the file has been read, however many of its lines were bad, and 0 when it could
// not be read or a budget is spent. The section is a local variable, so an included file begins
// without one and the including file goes on in its own afterwards.
int ParseOneConfigFile(const char* path, int depth) {
  if (s_run_files >= kRunFileBudget) return 0;
  size_t size = 0;
  char* text = read_config_text(path, &size);
  if (!text) return 0;
  // Written as a subtraction so that no sum can overflow; s_run_bytes grows only past this check
  // and so never exceeds the budget. With 100 bytes left, a file of 100 is taken and one of 101
  // refused.
  if (size > kRunByteBudget - s_run_bytes) {
    free(text);
    return 0;
  }
  s_run_files++;
  s_run_bytes += size;
  s_run_texts.push_back(text);
  // Set before the lines are handled, so an include further down replaces it with the included
  // text.
  g_config.config_text = text;

  enum { kNoSection = -2, kInvalidSection = -1 };
  int section = kNoSection;
  char* cursor = text;
  char* end = text + size;
  int line_no = 0;
  while (char* line = NextLineStripComments(&cursor, end)) {
    line_no++;
    if (!*line) continue;
    if (const char* rest = SkipPrefix(line, "!include ")) {
      handle_include(path, (char*)rest, depth);
      continue;
    }
    if (line[0] == '[') {
      section = section_of_header(line);
      if (section < 0) {
        fprintf(stderr, "%s:%d: Invalid .ini section %s\n", path, line_no, line);
        section = kInvalidSection;
      }
      continue;
    }
    if (section == kNoSection) {
      fprintf(stderr, "%s:%d: Expecting [section]\n", path, line_no);
      continue;
    }
    char *key, *value;
    if (!SplitKeyValue(line, &key, &value)) {
      fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, line_no);
      continue;
    }
    // Comes after the split, so malformed lines are still reported. Well-formed keys under an
    // unknown header are dropped quietly, as the header has had its message.
    if (section == kInvalidSection) continue;
    if (!HandleIniConfig(section, key, value)) fprintf(stderr, "%s:%d: Can't parse '%s'\n", path, line_no, key);
  }
  return 1;
}

void ParseConfigFile(const char* path) {
  if (!path) path = "config.ini";
  release_run_texts();
  set_defaults();
  KeyBindings_ClearKeys();
  KeyBindings_ClearGamepad();
  if (!ParseOneConfigFile(path, 0)) fprintf(stderr, "Warning: Unable to read config file %s\n", path);
  // The default bindings come last, when the file's own rows are in place. They are added even if
  // the file could not be read.
  KeyBindings_AddDefaultKeys();
  AddDefaultGamepadControls();
}

// Applies one section again on top of the current settings: keys absent from the files keep their
// values, since no defaults are restored. Includes are not followed and rejected lines are not
// reported. header is given with its brackets, and section must be the number that belongs to it.
void ReloadSection(const char* path, const char* header, int section, bool skip_pad_globals) {
  // With no path given, the file the host reads: a config.ini found in the
  // parent folder must not be mistaken for a missing one.
  if (!header) return;
  // config.local.ini comes second, so its values win over those of the main file.
  const char* files[2] = {path ? path : game_config_resolved_path(), "config.local.ini"};
  for (const char* file : files) {
    size_t size = 0;
    char* text = read_config_text(file, &size);
    if (!text) continue;
    bool in_section = false;
    char* cursor = text;
    while (char* line = NextLineStripComments(&cursor, text + size)) {
      if (line[0] == '[') {
        in_section = StringEqualsNoCase(line, header);
        continue;
      }
      char *key, *value;
      if (!in_section || !SplitKeyValue(line, &key, &value)) continue;
      // Leaves the first two pads' switches and the dead zone as they are; EnableGamepad3 to
      // EnableGamepad8 are still applied.
      if (skip_pad_globals && (key_is(key, "EnableGamepad1") || key_is(key, "EnableGamepad2") ||
                               key_is(key, "GamepadDeadzone")))
        continue;
      HandleIniConfig(section, key, value);
    }
    // Freed as soon as the rows are handled, so no handler may keep a pointer into key or value.
    free(text);
  }
}

bool ConfigDeadzoneMigrated(void) { return s_deadzone_migrated; }

// Held between 2 and 8: 1 gives 2, 5 stays 5, 12 gives 8. A later ParseConfigFile does not change
// it.
void ConfigSetPadSeats(int n) { s_pad_seats = n < 3 ? 2 : n > 8 ? 8 : n; }
int ConfigPadSeats(void) { return s_pad_seats; }
void ConfigEnableRewindKeys(void) { s_rewind_keys = true; }
bool ConfigRewindKeysEnabled(void) { return s_rewind_keys; }
// The range is tested before the array is indexed, so any i may be passed.
bool ConfigHasPlayerSource(int i) { return i >= 0 && i < 8 && s_player_src_seen[i]; }

}  // extern "C"
