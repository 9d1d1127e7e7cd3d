// The settings block's bridge to config.ini: the table of bridged keys, their
// words, and loading and saving them.
#include "launcher/launcher_settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/ini_text.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_ini.h"

namespace {

// Byte offsets tie the bridge together: each row of kSettings says where its field lies in the
// settings block and where its gate flag lies in the configuration, and loading and saving both
// work from those rows. A real offset is never negative, so LAUNCHER_SETTING_NO_GATE (-1) cannot
// be mistaken for one.
constexpr int32_t gate_of(size_t offset) { return (int32_t)offset; }

// Fills two columns of a row at once, offset and size.
#define FIELD(name) (uint32_t) offsetof(RecompLauncherCSettings, name), (uint32_t)sizeof(RecompLauncherCSettings::name)
// Locates one player's element of an int32 array: source starts at 40, so index 1 gives offset 44
// and size 4.
#define PLAYER(name, index)                                                        \
  (uint32_t)(offsetof(RecompLauncherCSettings, name) + (index) * sizeof(int32_t)), \
      (uint32_t) sizeof(int32_t)
// The 40 is the length of one GUID text in the block. The array starts at 7360, so index 1 gives
// 7400.
#define GUID(index) (uint32_t)(offsetof(RecompLauncherCSettings, guid) + (index) * 40u), 40u
// Unlike the other macros, this is an offset into RecompLauncherCConfig, not into the settings
// block.
#define GATE(flag) gate_of(offsetof(RecompLauncherCConfig, flag))

constexpr int32_t kNoGate = LAUNCHER_SETTING_NO_GATE;

}  // namespace

extern "C" {

// The number of rows must equal LAUNCHER_SETTING_ROWS: with fewer, the rest would be zero-filled
// rows with null names, which find_row would compare. The last two columns limit numbers on
// reading and every non-text row on saving; boolean and word rows are checked on reading by their
// accepted words and values instead.
const LauncherSettingRow kSettings[LAUNCHER_SETTING_ROWS] = {
    {"Graphics", "WindowScale", FIELD(window_scale), kNoGate, LAUNCHER_SETTING_INT, 1, 8},
    {"Graphics", "Fullscreen", FIELD(fullscreen), kNoGate, LAUNCHER_SETTING_INT, 0, 2},
    {"Graphics", "IgnoreAspectRatio", FIELD(ignore_aspect_ratio), kNoGate, LAUNCHER_SETTING_BOOL, 0, 1},
    {"Graphics", "LinearFiltering", FIELD(linear_filtering), kNoGate, LAUNCHER_SETTING_BOOL, 0, 1},
    {"Graphics", "OutputMethod", FIELD(output_method), kNoGate, LAUNCHER_SETTING_OUTPUT_METHOD, 0, 2},
    {"Graphics", "Shader", FIELD(shader), GATE(shader_offered), LAUNCHER_SETTING_TEXT, 0, 0},
    {"Graphics", "DisplayAspect", FIELD(display_aspect), GATE(display_aspect_offered), LAUNCHER_SETTING_ASPECT, 0, 2},
    {"Graphics", "FrameBlend", FIELD(frame_blend), GATE(frame_blend_offered), LAUNCHER_SETTING_BOOL, 0, 1},
    {"Graphics", "VSync", FIELD(vsync), GATE(vsync_offered), LAUNCHER_SETTING_VSYNC, 1, 3},
    {"Graphics", "Renderer", FIELD(renderer), GATE(renderer_offered), LAUNCHER_SETTING_TEXT, 0, 0},
    {"Sound", "EnableAudio", FIELD(enable_audio), kNoGate, LAUNCHER_SETTING_BOOL, 0, 1},
    {"Sound", "AudioFreq", FIELD(audio_freq), kNoGate, LAUNCHER_SETTING_INT, 8000, 96000},
    {"Sound", "Volume", FIELD(volume), kNoGate, LAUNCHER_SETTING_INT, 0, 100},
    {"Sound", "Msu1Enabled", FIELD(msu1_enabled), GATE(msu1_offered), LAUNCHER_SETTING_BOOL, 0, 1},
    {"Sound", "Msu1Dir", FIELD(msu1_dir), GATE(msu1_offered), LAUNCHER_SETTING_TEXT, 0, 0},
    {"General", "SkipLauncher", FIELD(skip_launcher), kNoGate, LAUNCHER_SETTING_BOOL, 0, 1},
    {"General", "RunAhead", FIELD(run_ahead), GATE(run_ahead_offered), LAUNCHER_SETTING_INT, 0, 4},
    {"Rewind", "Enabled", FIELD(rewind_enabled), GATE(rewind_offered), LAUNCHER_SETTING_BOOL, 0, 1},
    {"Rewind", "Depth", FIELD(rewind_depth), GATE(rewind_offered), LAUNCHER_SETTING_INT, 1, 600},
    {"Rewind", "Interval", FIELD(rewind_interval), GATE(rewind_offered), LAUNCHER_SETTING_INT, 1, 60},
    {"Controller", "SourceP1", PLAYER(source, 0), kNoGate, LAUNCHER_SETTING_INT, 0, 2},
    {"Controller", "SourceP2", PLAYER(source, 1), kNoGate, LAUNCHER_SETTING_INT, 0, 2},
    {"GamepadMap", "Deadzone", PLAYER(deadzone, 0), kNoGate, LAUNCHER_SETTING_INT, 0, 100},
    {"GamepadMap", "DeadzoneP2", PLAYER(deadzone, 1), kNoGate, LAUNCHER_SETTING_INT, 0, 100},
    {"Controller", "GuidP1", GUID(0), kNoGate, LAUNCHER_SETTING_TEXT, 0, 0},
    {"Controller", "GuidP2", GUID(1), kNoGate, LAUNCHER_SETTING_TEXT, 0, 0},
};

// In these three tables the first word listed for a value is the one written to the file, so
// reordering entries changes what is saved. The lengths are repeated in words_of.
const LauncherSettingWord kOutputMethodWords[3] = {{"SDL", 0}, {"SDL-Software", 1}, {"OpenGL", 2}};
// The digits in the file are not the stored values: "0" is stored as 2 and written back as "0",
// while "2" is no word of this kind and leaves the field as it was.
const LauncherSettingWord kVSyncWords[5] = {{"1", 1}, {"true", 1}, {"0", 2}, {"false", 2}, {"adaptive", 3}};
const LauncherSettingWord kAspectWords[9] = {{"4:3", 0}, {"CRT", 0},         {"0", 0},
                                             {"8:7", 1}, {"SquarePixels", 1}, {"1", 1},
                                             {"1:1", 2}, {"SquareFrame", 2},  {"2", 2}};

}  // extern "C"

#undef FIELD
#undef PLAYER
#undef GUID
#undef GATE

namespace {

struct WordTable {
  const LauncherSettingWord* words;
  size_t count;
};

// Number, boolean and text kinds get an empty table, so a lookup finds nothing and save_rows falls
// back to writing digits.
WordTable words_of(int kind) {
  switch (kind) {
    case LAUNCHER_SETTING_OUTPUT_METHOD: return {kOutputMethodWords, 3};
    case LAUNCHER_SETTING_VSYNC: return {kVSyncWords, 5};
    case LAUNCHER_SETTING_ASPECT: return {kAspectWords, 9};
    default: return {nullptr, 0};
  }
}

// The bridge's white space: space, tab, LF, VT, FF, CR.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The result is a view into the same characters, valid only as long as the original text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A base-10 number (optional sign, at least one digit, nothing after it).
bool parse_int(std::string_view s, long long* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Rejects an empty text and a sign with no digit after it.
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    // Checked before the multiplication, so v * 10 + 9 still fits and the negation at the end
    // cannot overflow.
    if (v > (LLONG_MAX - 9) / 10) return false;  // far outside every row's range
    v = v * 10 + (s[i] - '0');
  }
  *out = negative ? -v : v;
  return true;
}

bool gate_open(const LauncherSettingRow& row, const RecompLauncherCConfig* config) {
  if (row.gate == LAUNCHER_SETTING_NO_GATE) return true;
  int32_t flag = 0;
  // Copied bytewise, because the flag is reached by a byte offset and not through its typed
  // member.
  std::memcpy(&flag, reinterpret_cast<const char*>(config) + row.gate, sizeof flag);
  return flag != 0;
}

const char* config_file(const RecompLauncherCConfig* config) {
  return (config->config_path && config->config_path[0]) ? config->config_path : "config.ini";
}

// For rows whose field is an int32, which is every kind except text.
int32_t read_int(const void* block, const LauncherSettingRow& row) {
  int32_t v = 0;
  std::memcpy(&v, static_cast<const char*>(block) + row.offset, sizeof v);
  return v;
}

// A key whose gate is closed is treated like an unknown key: the result is null and the line is
// ignored.
const LauncherSettingRow* find_row(std::string_view section, std::string_view key,
                                   const RecompLauncherCConfig* config) {
  for (const LauncherSettingRow& row : kSettings) {
    if (launcher_ini::equal_nocase(section, row.section) && launcher_ini::equal_nocase(key, row.key) &&
        gate_open(row, config))
      return &row;
  }
  return nullptr;
}

bool is_guid_row(const LauncherSettingRow& row) {
  // Recognises GUID rows by where the field lies, 7360 up to but not including 7680, which covers
  // all eight players.
  return row.offset >= offsetof(RecompLauncherCSettings, guid) &&
         row.offset < offsetof(RecompLauncherCSettings, guid) + sizeof(RecompLauncherCSettings::guid);
}

// A pad GUID is SDL's hexadecimal text. It names a section of config.ini
// ("[Controller.<GUID>]"), so anything else (a ']' above all) is not taken.
bool hex_text(std::string_view s) {
  // Empty text passes, so a GUID key with no value clears the field.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Converts and stores one value; a value that fails leaves the field alone.
void apply_value(RecompLauncherCSettings* settings, const LauncherSettingRow& row, std::string_view value) {
  char* field = reinterpret_cast<char*>(settings) + row.offset;
  // Text is taken whole, including '#' and ';', since both can occur in a path. Only the other
  // kinds have inline comments removed.
  if (row.kind == LAUNCHER_SETTING_TEXT) {
    // Never cut: a shortened path or GUID would name something else.
    if (value.size() >= row.size) return;
    if (is_guid_row(row) && !hex_text(value)) return;
    // Clearing first supplies the terminator and removes the tail of a longer old value. The size
    // check above leaves room: at most 39 characters go into a 40-byte GUID.
    std::memset(field, 0, row.size);
    std::memcpy(field, value.data(), value.size());
    return;
  }
  // Other rows may carry an inline comment.
  size_t cut = value.find_first_of("#;");
  // Trimmed again because the blanks before the comment sign remain: "2 ; note" becomes "2". A
  // value that is only a comment becomes empty and is then rejected.
  if (cut != std::string_view::npos) value = trim(value.substr(0, cut));
  long long v = 0;
  switch (row.kind) {
    case LAUNCHER_SETTING_BOOL:
      if (launcher_ini::equal_nocase(value, "true")) v = 1;
      else if (launcher_ini::equal_nocase(value, "false")) v = 0;
      else if (!parse_int(value, &v) || v < 0 || v > 1) return;
      break;
    case LAUNCHER_SETTING_INT:
      // Out-of-range numbers are dropped, not clamped: AudioFreq 4000 keeps the previous rate
      // instead of becoming 8000.
      if (!parse_int(value, &v) || v < row.min || v > row.max) return;
      break;
    default: {
      WordTable table = words_of(row.kind);
      size_t i = 0;
      while (i < table.count && !launcher_ini::equal_nocase(value, table.words[i].word)) i++;
      if (i == table.count) return;
      v = table.words[i].value;
      break;
    }
  }
  // The cast loses nothing, since v is by now 0 or 1, within the row's int32 limits, or a word's
  // int32 value.
  int32_t stored = (int32_t)v;
  std::memcpy(field, &stored, sizeof stored);
}

constexpr size_t kLineBuffer = 2048;

// Applies the file line by line. When a key occurs twice, the last valid value wins, because each
// one overwrites the field. Keys before the first section header have an empty section name and
// match no row.
void parse_config(RecompLauncherCSettings* settings, const RecompLauncherCConfig* config, std::string_view text) {
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    bool has_newline = nl != std::string_view::npos;
    size_t end = has_newline ? nl : text.size();
    std::string_view raw = text.substr(pos, end - pos);
    // Moved on before any `continue` below, so a skipped line cannot stall the loop.
    pos = has_newline ? nl + 1 : text.size();
    // A line must fit the line buffer with its line feed and terminator; one
    // that does not is dropped whole, so its tail is never read as a line.
    if (raw.size() + (has_newline ? 1 : 0) > kLineBuffer - 1) continue;
    // A line ends at its first NUL byte, as it would when read as a C string.
    size_t nul = raw.find('\0');
    if (nul != std::string_view::npos) raw = raw.substr(0, nul);
    std::string_view line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        // A header without ']' starts no known section. Clearing the name keeps the keys below it
        // from being credited to the section before.
        section.clear();
      } else {
        std::string_view name = trim(line.substr(1, close - 1));
        // Cutting the name cannot create a false match, as the section names in the table are far
        // shorter than 63 characters.
        section.assign(name.substr(0, 63));
      }
      continue;
    }
    // Only the first '=' separates, so a value may contain more: "Msu1Dir = a=b" stores "a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const LauncherSettingRow* row = find_row(section, trim(line.substr(0, eq)), config);
    if (row) apply_value(settings, *row, trim(line.substr(eq + 1)));
  }
}

// Shows that a terminator lies inside the field, so that string functions do not read past its
// end.
bool text_terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" {

int equal(const char* a, const char* b) {
  if (!a || !b) return 0;
  return launcher_ini::equal_nocase(a, b) ? 1 : 0;
}

int launcher_setting_word_value(int kind, const char* text, int32_t* value) {
  if (!text) return 0;
  WordTable table = words_of(kind);
  for (size_t i = 0; i < table.count; i++) {
    if (launcher_ini::equal_nocase(text, table.words[i].word)) {
      // A null `value` is allowed and makes this a plain test of the word.
      if (value) *value = table.words[i].value;
      return 1;
    }
  }
  return 0;
}

// The first match in table order wins: aspect value 1 gives "8:7", never "SquarePixels" or "1".
const char* launcher_setting_word_text(int kind, int32_t value) {
  WordTable table = words_of(kind);
  for (size_t i = 0; i < table.count; i++)
    if (table.words[i].value == value) return table.words[i].word;
  return nullptr;
}

int launcher_settings_supported(const RecompLauncherCConfig* config) {
  return config && equal(config->console_name, "SUPER NINTENDO");
}

void launcher_settings_load(RecompLauncherCSettings* settings, const RecompLauncherCConfig* config) {
  if (!settings || !launcher_settings_supported(config)) return;
  std::string text;
  // A file that cannot be read leaves the whole block as the game program filled it.
  if (launcher_ini::read_file(config_file(config), &text) != launcher_ini::ReadResult::Ok) return;
  parse_config(settings, config, text);
}

namespace {

// Walks the rows that differ between the edited block and `saved` (the block
// as config.ini holds it) and, unless only counting, writes them; a row that
// was written is copied into `saved`, so what is left differing is what still
// has to be saved. Returns the rows that are (still) to be written.
int save_rows(const RecompLauncherCSettings* edited, RecompLauncherCSettings* saved, const RecompLauncherCConfig* config,
              bool write, int* first_error) {
  const char* path = config_file(config);
  int pending = 0;
  // Returns true only when the key was really written, and the callers update `saved` only then.
  // When only counting it returns false each time, so `saved` stays untouched. A failed write is
  // counted as pending and the loop goes on, so one bad key does not hold back the others.
  auto attempt = [&](const char* section, const char* key, const char* value) {
    if (!write) {
      pending++;
      return false;
    }
    // Cleared so that an old errno is not reported for this write. Only the first failure is kept
    // for the caller.
    errno = 0;
    if (launcher_ini_kv_write(path, section, key, value) == 1) return true;
    if (first_error && !*first_error) *first_error = errno ? errno : EIO;
    pending++;
    return false;
  };
  // The gamepad switches follow a change of source; decided before the
  // source rows below bring `saved` up to date.
  bool source_changed[2];
  int32_t source_before[2];
  for (int player = 0; player < 2; player++) {
    // Kept because the row loop may already have copied the new source into `saved` when the
    // switch write fails, and the old value must then be put back.
    source_before[player] = saved->source[player];
    source_changed[player] = edited->source[player] != saved->source[player];
  }
  for (const LauncherSettingRow& row : kSettings) {
    if (!gate_open(row, config)) continue;
    const char* now_bytes = reinterpret_cast<const char*>(edited) + row.offset;
    char* saved_bytes = reinterpret_cast<char*>(saved) + row.offset;
    if (row.kind == LAUNCHER_SETTING_TEXT) {
      // strcmp and strpbrk below need terminated text. A row without a terminator on either side
      // is neither written nor counted.
      if (!text_terminated(now_bytes, row.size) || !text_terminated(saved_bytes, row.size)) continue;
      // A CR or LF inside the text would break the value over several lines of config.ini, so such
      // a text is passed over and not counted as pending.
      if (std::strcmp(now_bytes, saved_bytes) == 0 || std::strpbrk(now_bytes, "\r\n")) continue;
      if (attempt(row.section, row.key, now_bytes)) std::memcpy(saved_bytes, now_bytes, row.size);
      continue;
    }
    int32_t now = read_int(edited, row);
    // An out-of-range value is not counted either, so it does not keep the block reported as
    // unsaved.
    if (now == read_int(saved, row) || now < row.min || now > row.max) continue;
    // Word kinds are written as their word, the others as digits, so a boolean is saved as "0" or
    // "1" although "true" and "false" are also read.
    const char* word = launcher_setting_word_text(row.kind, now);
    char number[16];
    if (!word) {
      std::snprintf(number, sizeof number, "%d", (int)now);
      word = number;
    }
    if (attempt(row.section, row.key, word)) std::memcpy(saved_bytes, now_bytes, row.size);
  }
  // A change from keyboard to gamepad writes SourceP1 = 2 above and EnableGamepad1 = true here.
  // When only counting, that one change therefore adds two writes.
  for (int player = 0; player < 2; player++) {
    if (!source_changed[player]) continue;
    const char* key = player == 0 ? "EnableGamepad1" : "EnableGamepad2";
    // The source counts as saved only together with its switch: without the
    // switch both are tried again.
    if (!attempt("GamepadMap", key, edited->source[player] == 2 ? "true" : "false") && write)
      saved->source[player] = source_before[player];
  }
  // When writing, the number of failed writes; when counting, the number of writes needed.
  return pending;
}

}  // namespace

int launcher_settings_save_changes(const RecompLauncherCSettings* edited, RecompLauncherCSettings* saved,
                                   const RecompLauncherCConfig* config, int* error) {
  // Cleared before the early return, so the caller never reads a stale code after a result of 1.
  if (error) *error = 0;
  if (!edited || !saved || !launcher_settings_supported(config)) return 1;
  return save_rows(edited, saved, config, true, error) == 0 ? 1 : 0;
}

int launcher_settings_unsaved(const RecompLauncherCSettings* edited, const RecompLauncherCSettings* saved,
                              const RecompLauncherCConfig* config) {
  if (!edited || !saved || !launcher_settings_supported(config)) return 0;
  // The cast is sound because nothing is stored in `saved` with `write` false: attempt never
  // returns true, and restoring the source requires `write`.
  return save_rows(edited, const_cast<RecompLauncherCSettings*>(saved), config, false, nullptr);
}

void launcher_settings_save(const RecompLauncherCSettings* edited, const RecompLauncherCSettings* loaded,
                            const RecompLauncherCConfig* config) {
  if (!edited || !loaded || !launcher_settings_supported(config)) return;
  // save_changes records its progress in the block it is given, so it gets a copy and the caller's
  // `loaded` stays as it was. That record is thrown away with the copy, so callers that need to
  // retry or see an error use launcher_settings_save_changes directly.
  RecompLauncherCSettings* saved = new RecompLauncherCSettings(*loaded);
  launcher_settings_save_changes(edited, saved, config, nullptr);
  delete saved;
}

}  // extern "C"
