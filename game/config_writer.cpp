// WriteConfigFile: g_config back into config.ini, keeping every line it does
// not own.
#include "game/config_writer.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "game/config.h"
#include "game/config_text.h"
#include "game/host_services.h"
#include "launcher/ini_text.h"
#include "platform/platform.h"

extern "C" {

// Template only: WriteConfigFile copies it and fills in the copy. Row order matters, because keys
// missing from a section are added in this order, and sections missing from the file are created
// in the order of their first unwritten row.
const ConfigKvsRow kWriteConfigKvs[kWriteConfigKvsRows] = {
    {"Graphics", "WindowScale", "", 0},     {"Graphics", "Fullscreen", "", 0},
    {"Graphics", "DisplayAspect", "", 0},   {"Graphics", "OutputMethod", "", 0},
    {"Graphics", "LinearFiltering", "", 0}, {"Graphics", "Shader", "", 0},
    {"Graphics", "Widescreen", "", 0},      {"Sound", "EnableAudio", "", 0},
    {"Sound", "AudioFreq", "", 0},          {"GamepadMap", "EnableGamepad1", "", 0},
    {"GamepadMap", "EnableGamepad2", "", 0}, {"General", "SkipLauncher", "", 0},
    {"GamepadMap", "GamepadDeadzone", "", 0}, {"Netplay", "PlayerName", "", 0},
    {"Graphics", "FrameBlend", "", 0},      {"Graphics", "VSync", "", 0},
    {"Graphics", "Renderer", "", 0},        {"General", "RunAhead", "", 0},
    {"Sound", "Volume", "", 0},             {"Controller", "SourceP1", "", 0},
    {"Controller", "SourceP2", "", 0},      {"GamepadMap", "EnableGamepad3", "", 0},
    {"Controller", "SourceP3", "", 0},      {"GamepadMap", "EnableGamepad4", "", 0},
    {"Controller", "SourceP4", "", 0},      {"GamepadMap", "EnableGamepad5", "", 0},
    {"Controller", "SourceP5", "", 0},      {"GamepadMap", "EnableGamepad6", "", 0},
    {"Controller", "SourceP6", "", 0},      {"GamepadMap", "EnableGamepad7", "", 0},
    {"Controller", "SourceP7", "", 0},      {"GamepadMap", "EnableGamepad8", "", 0},
    {"Controller", "SourceP8", "", 0},      {"Rewind", "Enabled", "", 0},
    {"Rewind", "Depth", "", 0},             {"Rewind", "Interval", "", 0},
    {"KeyMap", "VolumeUp", "", 0},          {"KeyMap", "VolumeDown", "", 0},
};

// Finds the row by section and key together, and formats the value into it; text longer than the
// row's value field is cut. The written flag is not touched, so fill_rows can decide about it
// afterwards.
void CfgSet(ConfigKvsRow* rows, const char* section, const char* key, const char* format, ...) {
  for (int i = 0; i < kWriteConfigKvsRows; i++) {
    ConfigKvsRow& row = rows[i];
    if (!StringEqualsNoCase(row.section, section) || !StringEqualsNoCase(row.key, key)) continue;
    va_list ap;
    va_start(ap, format);
    vsnprintf(row.value, sizeof row.value, format, ap);
    va_end(ap);
    // A line break inside a value would start lines of its own in the file.
    char* w = row.value;
    // Compacts in place: w never gets ahead of r, so no byte is overwritten before it has been
    // read. "a", a line feed and "b" become "ab".
    for (const char* r = row.value; *r; r++)
      if (*r != '\r' && *r != '\n') *w++ = *r;
    *w = 0;
    return;
  }
  // Reached only when a caller names a key the table lacks. Stopping here keeps a setting from
  // being silently left out of the file.
  Die("WriteConfigFile: no kvs row for the requested key");
}

// Keeps a NUL after the data that size does not count, which is why room for n + 1 bytes is
// needed. Capacity starts at 4096 and doubles until the text fits: a first append of 5000 bytes
// needs 5001 and gets 8192.
void CfgBuf_Append(CfgBuf* out, const char* data, size_t n) {
  if (out->size + n + 1 > out->capacity) {
    size_t cap = out->capacity ? out->capacity : 4096;
    while (cap < out->size + n + 1) cap *= 2;
    char* grown = (char*)realloc(out->data, cap);
    if (!grown) Die("realloc failure");
    out->data = grown;
    out->capacity = cap;
  }
  // An empty append may come with a null data pointer, so the copy is skipped; the terminator
  // below is still written.
  if (n) memcpy(out->data + out->size, data, n);
  out->size += n;
  out->data[out->size] = 0;
}

// The line is built afresh as "key = value", so a line it replaces loses its indentation, its own
// spacing and any comment after the value.
void CfgBuf_EmitKV(CfgBuf* out, const ConfigKvsRow* row) {
  CfgBuf_Append(out, row->key, strlen(row->key));
  CfgBuf_Append(out, " = ", 3);
  CfgBuf_Append(out, row->value, strlen(row->value));
  CfgBuf_Append(out, "\n", 1);
}

// Resetting the struct as well leaves an empty buffer that can be appended to or freed again.
void CfgBuf_Free(CfgBuf* out) {
  free(out->data);
  *out = CfgBuf{};
}

}  // extern "C"

namespace {

constexpr size_t kLineMax = 2047;
constexpr size_t kSectionNameMax = 63;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

size_t skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && is_blank(s[i])) i++;
  return i;
}

bool equal_nocase(std::string_view a, const char* b) { return launcher_ini::equal_nocase(a, b); }

// The text begins with `key` (ignoring case), then blanks or tabs, then '='.
bool begins_with_key(std::string_view text, const char* key) {
  size_t n = strlen(key);
  if (text.size() < n || !equal_nocase(text.substr(0, n), key)) return false;
  // Requiring '=' right after the blanks keeps one key from matching a longer one: "Volume" does
  // not take the line "VolumeUp = x".
  size_t i = skip_blanks(text, n);
  return i < text.size() && text[i] == '=';
}

// Works in two passes: every row first gets its value from g_config, then the rows that must not
// reach the file are marked as written, which makes merge and emit_unwritten pass over them.
void fill_rows(ConfigKvsRow* rows) {
  const Config& c = g_config;
  // A scale of 0 means none was set, and 3 is written in its place.
  CfgSet(rows, "Graphics", "WindowScale", "%d", c.window_scale ? c.window_scale : 3);
  CfgSet(rows, "Graphics", "Fullscreen", "%d", c.fullscreen);
  CfgSet(rows, "Graphics", "DisplayAspect", "%s", SnesDisplayAspect_Name(c.display_aspect));
  CfgSet(rows, "Graphics", "OutputMethod", "%s",
         c.output_method == kOutputMethodSdlSoftware ? "SDL-Software"
         : c.output_method == kOutputMethodOpenGl    ? "OpenGL"
                                                     : "SDL");
  CfgSet(rows, "Graphics", "LinearFiltering", "%d", c.linear_filtering);
  CfgSet(rows, "Graphics", "Shader", "%s", c.shader ? c.shader : "");
  CfgSet(rows, "Graphics", "Widescreen", "%d", c.widescreen);
  CfgSet(rows, "Sound", "EnableAudio", "%d", c.enable_audio);
  CfgSet(rows, "Sound", "AudioFreq", "%d", c.audio_freq);
  CfgSet(rows, "GamepadMap", "GamepadDeadzone", "%d", c.gamepad_deadzone);
  CfgSet(rows, "General", "SkipLauncher", "%d", c.skip_launcher);
  // The precision limits the read to the array's size, so a name that fills all 64 bytes without a
  // terminator is not read past its end. Renderer below is handled the same way.
  CfgSet(rows, "Netplay", "PlayerName", "%.*s", (int)sizeof c.player_name, c.player_name);
  CfgSet(rows, "Graphics", "FrameBlend", "%d", c.frame_blend);
  CfgSet(rows, "Graphics", "VSync", "%s", c.vsync == 2 ? "adaptive" : c.vsync ? "1" : "0");
  CfgSet(rows, "Graphics", "Renderer", "%.*s", (int)sizeof c.renderer, c.renderer[0] ? c.renderer : "auto");
  CfgSet(rows, "General", "RunAhead", "%d", c.run_ahead);
  CfgSet(rows, "Sound", "Volume", "%d", c.volume);
  for (int n = 1; n <= 8; n++) {
    char key[32];
    snprintf(key, sizeof key, "EnableGamepad%d", n);
    CfgSet(rows, "GamepadMap", key, "%s", c.enable_gamepad[n - 1] ? "true" : "false");
    snprintf(key, sizeof key, "SourceP%d", n);
    CfgSet(rows, "Controller", key, "%d", c.player_source[n - 1]);
  }
  CfgSet(rows, "Rewind", "Enabled", "%d", c.rewind_enabled);
  CfgSet(rows, "Rewind", "Depth", "%d", c.rewind_depth);
  CfgSet(rows, "Rewind", "Interval", "%d", c.rewind_interval);
  // These two are fixed texts, not taken from g_config. They reach the file only when
  // ConfigKeyMapMigrated reports that an old binding was read; otherwise the loop below holds them
  // back.
  CfgSet(rows, "KeyMap", "VolumeUp", "%s", "Keypad +");
  CfgSet(rows, "KeyMap", "VolumeDown", "%s", "Keypad -");

  // Rows that are not to be written count as written, so that lines of theirs
  // already in the file stay as they are.
  int seats = ConfigPadSeats();
  for (int i = 0; i < kWriteConfigKvsRows; i++) {
    ConfigKvsRow& row = rows[i];
    int seat = -1;
    // 13 and 7 are the lengths of the two prefixes, so the digit after them gives a zero-based
    // seat: "EnableGamepad3" gives 2. Other keys keep -1 and pass the seat test.
    if (StringStartsWithNoCase(row.key, "EnableGamepad")) seat = atoi(row.key + 13) - 1;
    if (StringStartsWithNoCase(row.key, "SourceP")) seat = atoi(row.key + 7) - 1;
    // Seats 0 and 1 are written whatever the seat count. With 4 seats, the rows for players 5 to 8
    // are held back.
    if (seat >= 2 && seat >= seats) row.written = 1;
    if (StringEqualsNoCase(row.section, "Rewind") && !ConfigRewindKeysEnabled()) row.written = 1;
    if (StringEqualsNoCase(row.section, "KeyMap") && !ConfigKeyMapMigrated()) row.written = 1;
  }
}

// Marking each row as it is emitted makes a second call for the same section add nothing. An empty
// section name matches no row, so nothing is added ahead of the first header.
void emit_unwritten(CfgBuf* out, ConfigKvsRow* rows, std::string_view section) {
  for (int i = 0; i < kWriteConfigKvsRows; i++) {
    if (rows[i].written || !equal_nocase(section, rows[i].section)) continue;
    CfgBuf_EmitKV(out, &rows[i]);
    rows[i].written = 1;
  }
}

// Copies the text line by line and places each unwritten row once: over the first line of its
// section that holds its key, else at the end of that section, else in a new section at the end of
// the file. The written flags carry this state between the steps.
void merge(CfgBuf* out, ConfigKvsRow* rows, std::string_view text) {
  std::string section;  // current section name, empty before the first header
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, std::min(end - pos, kLineMax));
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // The CR is dropped here and a plain LF added on output, so a file with CRLF line ends comes
    // out with LF, and a last line without a line end gains one.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    size_t i = skip_blanks(line, 0);
    if (i < line.size() && line[i] == '[') {
      // The section that ends here gets its missing keys before the new header is copied; after
      // the header they would belong to the wrong section.
      emit_unwritten(out, rows, section);
      std::string_view name = line.substr(i + 1);
      // Without a ']' find returns npos, and the minimum then falls back to the 63-byte limit.
      name = name.substr(0, std::min(name.find(']'), kSectionNameMax));
      section.assign(name);
    } else if (!section.empty()) {
      // A key line, also one the user commented out with a '#'.
      if (i < line.size() && line[i] == '#') i = skip_blanks(line, i + 1);
      std::string_view rest = line.substr(i);
      // Runs after the '#' has been skipped, so commented-out lines of these two keys are dropped
      // as well. The same keys in other sections are kept.
      if (equal_nocase(section, "Sound") && (begins_with_key(rest, "Msu1Enabled") || begins_with_key(rest, "Msu1Dir")))
        continue;  // MSU-1 settings live with the mod packages now
      bool replaced = false;
      for (int r = 0; r < kWriteConfigKvsRows && !replaced; r++) {
        ConfigKvsRow& row = rows[r];
        if (row.written || !equal_nocase(section, row.section) || !begins_with_key(rest, row.key)) continue;
        CfgBuf_EmitKV(out, &row);
        row.written = 1;
        replaced = true;
      }
      if (replaced) continue;
    }
    // Appends line, not rest, so a comment that matched no key keeps its '#' and its indentation.
    CfgBuf_Append(out, line.data(), line.size());
    CfgBuf_Append(out, "\n", 1);
  }
  emit_unwritten(out, rows, section);
  // The rows still unwritten here found no section of their own in the text. The inner call emits
  // all rows of that section at once, so the later ones are skipped and each new header appears a
  // single time.
  for (int r = 0; r < kWriteConfigKvsRows; r++) {
    if (rows[r].written) continue;
    std::string head = std::string("\n[") + rows[r].section + "]\n";
    CfgBuf_Append(out, head.data(), head.size());
    emit_unwritten(out, rows, rows[r].section);
  }
}

}  // namespace

extern "C" {

int WriteConfigFile(const char* path) {
  if (!path) path = "config.ini";
  ConfigKvsRow rows[kWriteConfigKvsRows];
  // A fresh copy for each call, so values and written flags from an earlier save cannot carry
  // over.
  memcpy(rows, kWriteConfigKvs, sizeof rows);
  fill_rows(rows);

  std::string text, file;
  if (launcher_ini::read_file(path, &text, &file) == launcher_ini::ReadResult::Unreadable) {
    // Writing only our own keys over a file we could not read would lose the rest of it.
    fprintf(stderr, "Warning: unable to read config file %s; left unchanged\n", path);
    return 0;
  }
  CfgBuf out{};
  merge(&out, rows, text);
  // The whole new text is built in memory first, so running out of memory in merge ends the
  // program before the file is touched. The target is the name read_file filled in, while messages
  // show the caller's path.
  int ok = plat_write_file_durable(file.c_str(), out.data, out.size);
  CfgBuf_Free(&out);
  if (!ok) fprintf(stderr, "Warning: unable to write config file %s\n", path);
  return ok ? 1 : 0;
}

}  // extern "C"
