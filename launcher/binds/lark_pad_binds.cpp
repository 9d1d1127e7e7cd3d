/*
 * Keeps gamepad bindings in a fixed table of stores, each bound to one spec and mirrored in an ini
 * file. Nearly all exported calls go through open, which finds or claims the store and lets
 * ensure_init read the file when needed; parse then fills the defaults and the per-GUID maps.
 * Calls that change a map edit it in memory and finish with write_ini, which rereads the file,
 * keeps the lines of other sections and appends the store's sections anew. All state sits in
 * s_stores without a lock, so calls must not overlap.
 */
#include "launcher/binds/lark_pad_binds.h"

#include <SDL3/SDL_gamepad.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/ini_text.h"
#include "launcher/lm_text.h"
#include "platform/platform.h"

namespace {

using launcher_ini::lowered;
using launcher_ini::trim;

// Shared by parse and write_ini, so both agree on which lines are too long to count as headers.
constexpr size_t kLineMax = 255;
// Leaves room for the longest header the store writes: "mapping." takes 8 characters and a stored
// GUID at most 39, so 47 in all.
constexpr size_t kSectionMax = 95;

// Static storage starts zeroed, and a null desc marks a free slot, so every store is free at
// startup without any set-up call.
LarkPadBindsStore s_stores[LARK_PAD_MAX_STORES];

// Bounds the spec's count to the size of the token arrays: -1 gives 0, 30 gives 24. Loops and
// index checks over fields must use this value, never desc->field_count itself.
int field_count(const LarkPadBindsSpec* desc) {
  int n = desc->field_count;
  return n < 0 ? 0 : (n > LARK_PAD_MAX_FIELDS ? LARK_PAD_MAX_FIELDS : n);
}

const char* desc_default(const LarkPadBindsSpec* desc, int field) {
  const char* d = desc->default_bindings ? desc->default_bindings[field] : nullptr;
  return d ? d : "";
}

bool has_line_break(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

// A GUID an operation may act on: not empty, and no line break that would add
// lines of its own to the file.
bool usable_guid(const char* guid) { return !lm::empty(guid) && !has_line_break(guid); }

// A string_view carries no terminator, so the copy stops at 47 characters and adds the zero
// itself.
void copy_token(char (&dst)[LARK_PAD_TOKEN_CAP], std::string_view src) {
  size_t n = src.size() < LARK_PAD_TOKEN_CAP - 1 ? src.size() : LARK_PAD_TOKEN_CAP - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

template <size_t N>
void copy_view(char (&dst)[N], std::string_view src, size_t max_chars) {
  size_t n = src.size();
  if (n > max_chars) n = max_chars;
  if (n > N - 1) n = N - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

// A decimal as atoi reads it, without overflow: leading blanks, a sign, digits.
long parse_decimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && launcher_ini::is_space(s[i])) i++;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long v = 0;
  // Digits stop adding up once v reaches 100000000, so the result never passes 999999999 and fits
  // a 32-bit long. Reading ends at the first non-digit: "12abc" gives 12, and text without digits
  // gives 0.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
    if (v < 100000000) v = v * 10 + (s[i] - '0');
  return neg ? -v : v;
}

// The range test runs on the long, before the cast, so a large value cannot wrap into the valid
// range.
int clamp_pct(long v) { return v < 0 ? 0 : (v > 100 ? 100 : (int)v); }

// Stores are matched by the address of the spec, not its contents, so a caller must pass the same
// object each time and keep it alive while the store is bound. An unknown spec claims the first
// free slot, zeroed, with loaded at 0 so that ensure_init will read its file.
LarkPadBindsStore* find_store(const LarkPadBindsSpec* desc) {
  if (!desc) return nullptr;
  for (LarkPadBindsStore& s : s_stores)
    if (s.desc == desc) return &s;
  for (LarkPadBindsStore& s : s_stores) {
    if (s.desc) continue;
    std::memset(&s, 0, sizeof s);
    s.desc = desc;
    return &s;
  }
  std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise LARK_PAD_MAX_STORES\n",
               (const void*)desc);
  return nullptr;
}

// Maps are keyed by the GUID cut to 39 characters, as it is stored.
LarkPadBindsMap* find_map(LarkPadBindsStore* s, std::string_view guid) {
  guid = guid.substr(0, LARK_PAD_GUID_CAP - 1);
  for (LarkPadBindsMap& m : s->maps)
    if (m.in_use && guid == m.guid) return &m;
  return nullptr;
}

// Returns the map of this GUID, creating it in the first free slot if there is none; null when all
// 16 slots are taken. A slot freed by a delete is reused, so slot order need not be the order of
// creation.
LarkPadBindsMap* alloc_map(LarkPadBindsStore* s, std::string_view guid) {
  char key[LARK_PAD_GUID_CAP];
  copy_view(key, guid, LARK_PAD_GUID_CAP - 1);
  if (LarkPadBindsMap* m = find_map(s, key)) return m;
  for (LarkPadBindsMap& m : s->maps) {
    if (m.in_use) continue;
    std::memset(&m, 0, sizeof m);
    m.in_use = 1;
    std::memcpy(m.guid, key, sizeof key);
    m.deadzone = s->desc->default_deadzone;
    int n = field_count(s->desc);
    // Each field starts from the spec's binding, and a non-empty default of the store replaces it.
    // While parsing, only the [mapping] lines already read can take part, so the order of sections
    // in the file matters for fields a map does not list.
    for (int f = 0; f < n; f++) {
      lm::copy(m.tokens[f], desc_default(s->desc, f));
      if (s->defaults[f][0]) std::memcpy(m.tokens[f], s->defaults[f], LARK_PAD_TOKEN_CAP);
    }
    return &m;
  }
  return nullptr;
}

// Compares exactly, so callers pass a lowered key and the spec's names must be lower case. Entries
// with a null name are passed over.
int field_index(const LarkPadBindsSpec* desc, std::string_view key) {
  int n = field_count(desc);
  for (int f = 0; f < n; f++)
    if (desc->field_names && desc->field_names[f] && key == desc->field_names[f]) return f;
  return -1;
}

// A field line's value: cut to 47 characters and at its first ',', trimmed,
// lowered; "none" and "disabled" unbind.
void set_field_token(char (&dst)[LARK_PAD_TOKEN_CAP], std::string_view value) {
  value = value.substr(0, LARK_PAD_TOKEN_CAP - 1);
  size_t comma = value.find(',');
  if (comma != std::string_view::npos) value = value.substr(0, comma);
  std::string token = lowered(trim(value));
  if (token == "none" || token == "disabled") token.clear();
  copy_token(dst, token);
}

// The store's own sections: [gamepads], [mapping] and [mapping.<guid>].
enum class Section { Foreign, Gamepads, Mapping, Map };

Section section_of(std::string_view name) {
  if (name == "gamepads") return Section::Gamepads;
  if (name == "mapping") return Section::Mapping;
  if (name.rfind("mapping.", 0) == 0) return Section::Map;
  return Section::Foreign;
}

// The lowered name of a header line (after trimming), cut to 95 characters.
bool header_name(std::string_view trimmed, std::string* name) {
  if (trimmed.empty() || trimmed[0] != '[') return false;
  std::string_view n = trimmed.substr(1);
  size_t close = n.find(']');
  if (close != std::string_view::npos) n = n.substr(0, close);
  *name = lowered(n.substr(0, kSectionMax));
  return true;
}

// Adds to what ensure_init has seeded: a field without a line keeps its seeded value, and of
// repeated field lines the last one wins. Lines ahead of the first header count as foreign and are
// ignored.
void parse(LarkPadBindsStore* s, std::string_view text) {
  Section section = Section::Foreign;
  LarkPadBindsMap* map = nullptr;
  launcher_ini::for_each_line(text, kLineMax, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    std::string name;
    if (header_name(line, &name)) {
      section = section_of(name);
      // Cleared at each header, so that after a [mapping.] without a GUID, or one that finds no
      // free slot, the lines below are dropped instead of landing in the previous map.
      map = nullptr;
      if (section == Section::Map) {
        std::string_view guid = std::string_view(name).substr(8);
        if (!guid.empty()) map = alloc_map(s, guid);
      }
      return;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && launcher_ini::is_space(key.back())) key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && launcher_ini::is_space(value.front())) value.remove_prefix(1);
    switch (section) {
      case Section::Gamepads: {
        // Lowered because header names are lowered too; otherwise a GUID in capitals would get one
        // map here and a second from its [mapping.<guid>] section.
        std::string guid = lowered(key.substr(0, LARK_PAD_GUID_CAP - 1));
        if (guid.empty()) return;
        if (LarkPadBindsMap* m = alloc_map(s, guid)) copy_view(m->name, value, LARK_PAD_NAME_CAP - 1);
        return;
      }
      case Section::Mapping: {
        // The key is cut to 31 characters before the lookup, so a field name longer than that can
        // never match.
        int f = field_index(s->desc, lowered(key.substr(0, 31)));
        if (f >= 0) set_field_token(s->defaults[f], value);
        return;
      }
      case Section::Map: {
        if (!map) return;
        std::string k = lowered(key.substr(0, 31));
        if (k == "deadzone") {
          map->deadzone = clamp_pct(parse_decimal(value));
        } else if (k == "name_custom") {
          map->name_custom = parse_decimal(value) != 0;
        } else if (k == "name") {
          // A name inside a map section counts only while the map has none, so an entry read
          // earlier from [gamepads] takes precedence.
          if (!map->name[0]) copy_view(map->name, value, LARK_PAD_NAME_CAP - 1);
        } else {
          int f = field_index(s->desc, k);
          if (f >= 0) set_field_token(map->tokens[f], value);
        }
        return;
      }
      case Section::Foreign:
        return;
    }
  });
}

// Undoes doubled directions. A field goes back to its own default when it holds another
// direction's default and that other direction still holds it as well. With defaults dpup and
// dpdown, up = dpdown and down = dpdown restores up to dpup, while a full swap stays, since
// neither field then holds its own default. Returns whether anything changed, so the caller knows
// to save.
bool heal_cardinals(const LarkPadBindsSpec* desc, char (*tokens)[LARK_PAD_TOKEN_CAP]) {
  int start = desc->first_cardinal_field < 1 ? 0 : desc->first_cardinal_field;
  int n = field_count(desc);
  int end = start + (desc->cardinal_count < 0 ? 0 : desc->cardinal_count);
  if (end > n) end = n;
  bool changed = false;
  for (int i = start; i < end; i++) {
    const char* own = desc_default(desc, i);
    // Unbound fields are left unbound, and a field already at its own default needs no repair.
    if (!tokens[i][0] || std::strcmp(tokens[i], own) == 0) continue;
    for (int k = start; k < end; k++) {
      if (k == i) continue;
      const char* theirs = desc_default(desc, k);
      if (std::strcmp(tokens[k], theirs) == 0 && std::strcmp(tokens[i], theirs) == 0) {
        lm::copy(tokens[i], own);
        changed = true;
        break;
      }
    }
  }
  return changed;
}

// Tells whether any line, after leading blanks, begins with one of the spec's prefixes. Empty
// prefixes are skipped because they would match every line. The caller must have checked that the
// prefix list is not null.
bool starts_with_probe(const LarkPadBindsSpec* desc, std::string_view text) {
  bool found = false;
  launcher_ini::for_each_line(text, 0, [&](std::string_view line) {
    size_t i = 0;
    while (i < line.size() && launcher_ini::is_space(line[i])) i++;
    for (const char* const* p = desc->legacy_probe_prefixes; *p; p++)
      if (**p && line.substr(i).rfind(*p, 0) == 0) found = true;
  });
  return found;
}

int name_width(const LarkPadBindsSpec* desc) {
  if (desc->name_column_width > 0) return desc->name_column_width;
  // 11 is the length of "name_custom", the longest key the store writes besides the field names,
  // so the equals signs line up even when all field names are short.
  int w = 11;
  int n = field_count(desc);
  for (int f = 0; f < n; f++) {
    int len = desc->field_names && desc->field_names[f] ? (int)std::strlen(desc->field_names[f]) : 0;
    if (len > w) w = len;
  }
  return w;
}

// The format must take a width, a key and a value in that order, as "%-*s = %s\n" does. The buffer
// holds 255 characters, newline included, so key, padding and value together have to stay below
// that.
void append(std::string* out, const char* fmt, int width, const char* key, const char* value) {
  char line[256];
  std::snprintf(line, sizeof line, fmt, width, key, value);
  *out += line;
}

// Rebuilds the whole file from two sources: foreign lines from the copy on disk, and the store's
// sections from memory. A deleted map therefore vanishes simply by not being written. Blank lines,
// and comments inside the store's own sections, are not carried over.
void write_ini(LarkPadBindsStore* s) {
  const LarkPadBindsSpec* desc = s->desc;
  std::string old, target;
  launcher_ini::ReadResult read = launcher_ini::read_file(s->path, &old, &target);
  // A file that is there but cannot be read would lose everything the store
  // does not own: leave it alone.
  if (read == launcher_ini::ReadResult::Unreadable) return;

  std::string out;
  bool kept_any = false;
  // Starts false so that lines ahead of the first header, such as the header comment from an
  // earlier write, are kept as foreign text.
  bool in_store = false;
  launcher_ini::for_each_line(old, 0, [&](std::string_view line) {
    std::string_view t = trim(line);
    std::string name;
    // Measured as the reader measures it: a line it skips is no header.
    if (line.size() <= kLineMax && header_name(t, &name)) {
      in_store = section_of(name) != Section::Foreign;
      if (in_store) return;
    }
    if (in_store || t.empty()) return;
    out.append(line.data(), line.size());
    out += '\n';
    kept_any = true;
  });
  // Added only when nothing was kept, otherwise each rewrite would put another copy of the comment
  // on top of the one already carried over.
  if (!kept_any && desc->header_comment) out = desc->header_comment;

  int n = field_count(desc);
  int width = name_width(desc);
  // Found out first, so that no empty [gamepads] section is written when no map has a name.
  bool named = false;
  for (const LarkPadBindsMap& m : s->maps)
    if (m.in_use && m.name[0]) named = true;
  if (named) {
    out += "[gamepads]\n";
    for (const LarkPadBindsMap& m : s->maps) {
      if (!m.in_use || !m.name[0]) continue;
      out += m.guid;
      out += " = ";
      out += m.name;
      out += '\n';
    }
    out += '\n';
  }
  // Written ahead of the map sections so that, on the next load, maps first created there start
  // from these defaults. An empty token is written as "none", which set_field_token turns back
  // into an empty one.
  out += "[mapping]\n";
  for (int f = 0; f < n; f++)
    append(&out, "%-*s = %s\n", width, desc->field_names[f], s->defaults[f][0] ? s->defaults[f] : "none");
  out += '\n';
  for (const LarkPadBindsMap& m : s->maps) {
    if (!m.in_use) continue;
    out += "[mapping.";
    out += m.guid;
    out += "]\n";
    char number[16];
    std::snprintf(number, sizeof number, "%d", clamp_pct(m.deadzone));
    append(&out, "%-*s = %s\n", width, "deadzone", number);
    append(&out, "%-*s = %s\n", width, "name_custom", m.name_custom ? "1" : "0");
    for (int f = 0; f < n; f++)
      append(&out, "%-*s = %s\n", width, desc->field_names[f], m.tokens[f][0] ? m.tokens[f] : "none");
    out += '\n';
  }
  plat_write_file_durable(target.c_str(), out.data(), out.size());
}

// Brings the store in line with the file: seeds the defaults, clears the maps, parses, heals, and
// saves if something has to be put on disk. The seeding must come before parse, which only
// overrides and adds. If the file cannot be read, the store runs on the spec's defaults.
void ensure_init(LarkPadBindsStore* s, const char* path) {
  // A null path never passes this test, so such calls reload each time and a change lasts only as
  // far as write_ini got it into the file.
  if (s->loaded && path && std::strcmp(s->path, path) == 0) return;
  lm::copy(s->path, path ? path : "input.ini");
  const LarkPadBindsSpec* desc = s->desc;
  int n = field_count(desc);
  std::memset(s->defaults, 0, sizeof s->defaults);
  for (int f = 0; f < n; f++) lm::copy(s->defaults[f], desc_default(desc, f));
  std::memset(s->maps, 0, sizeof s->maps);

  std::string text;
  launcher_ini::ReadResult read = launcher_ini::read_file(s->path, &text);
  if (read == launcher_ini::ReadResult::Ok) parse(s, text);
  // Healing waits until the whole file is parsed, because it compares directions with each other
  // and their lines may come in any order.
  bool healed = heal_cardinals(desc, s->defaults);
  for (LarkPadBindsMap& m : s->maps)
    if (m.in_use && heal_cardinals(desc, m.tokens)) healed = true;
  // Set when the file was read and the spec lists prefixes but no line starts with one; the file
  // is then rewritten in the present layout.
  bool legacy = read == launcher_ini::ReadResult::Ok && desc->legacy_probe_prefixes && !starts_with_probe(desc, text);
  if (read == launcher_ini::ReadResult::Missing || healed || legacy) write_ini(s);
  s->loaded = 1;
}

// The loaded store of a desc, or null (no free store).
LarkPadBindsStore* open(const LarkPadBindsSpec* desc, const char* path) {
  LarkPadBindsStore* s = find_store(desc);
  if (s) ensure_init(s, path);
  return s;
}

void copy_out(char* out, size_t capacity, const char* text) {
  if (out && capacity) lm::copy(out, capacity, text);
}

}  // namespace

extern "C" {

// Clearing loaded forces a fresh read even for the same path, which picks up edits made to the
// file since the last load.
void lark_pad_binds_init(const LarkPadBindsSpec* desc, const char* path) {
  LarkPadBindsStore* s = find_store(desc);
  if (!s) return;
  s->loaded = 0;
  ensure_init(s, path);
}

// Records a controller, creating its map if needed, and saves even if nothing changed. A name the
// user gave is kept; an empty name, "Gamepad" or one with a line break never replaces the stored
// one. A negative deadzone keeps the current value, and one above 100 becomes 100.
void lark_pad_binds_remember(const LarkPadBindsSpec* desc, const char* path, const char* guid, const char* name,
                             int deadzone) {
  LarkPadBindsStore* s = open(desc, path);
  if (!s || !usable_guid(guid)) return;
  LarkPadBindsMap* m = alloc_map(s, guid);
  if (!m) return;
  if (!lm::empty(name) && std::strcmp(name, "Gamepad") != 0 && !has_line_break(name) &&
      (!m->name[0] || !m->name_custom))
    lm::copy(m->name, name);
  if (deadzone >= 0) m->deadzone = deadzone > 100 ? 100 : deadzone;
  write_ini(s);
}

// Unlike remember, this overwrites a custom name and sets the custom flag as given, even when the
// name itself is empty and the old one stays. A negative deadzone selects the spec's default here.
void lark_pad_binds_save_profile(const LarkPadBindsSpec* desc, const char* path, const char* guid, const char* name,
                                 int custom, int deadzone) {
  LarkPadBindsStore* s = open(desc, path);
  if (!s || !usable_guid(guid)) return;
  LarkPadBindsMap* m = alloc_map(s, guid);
  if (!m) return;
  if (!lm::empty(name) && !has_line_break(name)) lm::copy(m->name, name);
  m->name_custom = custom != 0;
  m->deadzone = clamp_pct(deadzone < 0 ? desc->default_deadzone : deadzone);
  write_ini(s);
}

void lark_pad_binds_rename(const LarkPadBindsSpec* desc, const char* path, const char* guid, const char* name) {
  LarkPadBindsStore* s = open(desc, path);
  // A line break in the name would split its [gamepads] entry in two, so such names are refused
  // before a map is created.
  if (!s || !usable_guid(guid) || lm::empty(name) || has_line_break(name)) return;
  LarkPadBindsMap* m = alloc_map(s, guid);
  if (!m) return;
  lm::copy(m->name, name);
  m->name_custom = 1;
  write_ini(s);
}

void lark_pad_binds_delete(const LarkPadBindsSpec* desc, const char* path, const char* guid) {
  LarkPadBindsStore* s = open(desc, path);
  if (!s || !usable_guid(guid)) return;
  // Looks up without creating, so an unknown GUID leaves both store and file as they are. Zeroing
  // the map clears in_use and frees the slot.
  LarkPadBindsMap* m = find_map(s, guid);
  if (!m) return;
  std::memset(m, 0, sizeof *m);
  write_ini(s);
}

void lark_pad_binds_set(const LarkPadBindsSpec* desc, const char* path, const char* guid, int field, int kind, int code,
                        int direction) {
  LarkPadBindsStore* s = open(desc, path);
  if (!s || !usable_guid(guid) || field < 0 || field >= field_count(desc)) return;
  LarkPadBindsMap* m = alloc_map(s, guid);
  if (!m) return;
  char* token = m->tokens[field];
  // Cleared first, so an unknown kind, or a button code for which SDL has no name, leaves the
  // field unbound.
  token[0] = 0;
  if (kind == 1) {
    const char* name = (code >= 0 && code < SDL_GAMEPAD_BUTTON_COUNT)
                           ? SDL_GetGamepadStringForButton((SDL_GamepadButton)code)
                           : nullptr;
    if (name) lm::copy(m->tokens[field], name);
  } else if (kind == 2) {
    const char* name =
        (code >= 0 && code < SDL_GAMEPAD_AXIS_COUNT) ? SDL_GetGamepadStringForAxis((SDL_GamepadAxis)code) : nullptr;
    // The sign picks the half of the axis: code 1 with direction -1 gives "lefty-". A code without
    // a name gives "axis" plus the sign.
    std::snprintf(token, 32, "%s%c", name ? name : "axis", direction >= 0 ? '+' : '-');
  }
  write_ini(s);
}

void lark_pad_binds_reset(const LarkPadBindsSpec* desc, const char* path, const char* guid) {
  LarkPadBindsStore* s = open(desc, path);
  if (!s || !usable_guid(guid)) return;
  LarkPadBindsMap* m = alloc_map(s, guid);
  if (!m) return;
  int n = field_count(desc);
  // Restores the spec's bindings, not the [mapping] defaults from the file. Name, custom flag and
  // deadzone stay as they are.
  for (int f = 0; f < n; f++) lm::copy(m->tokens[f], desc_default(desc, f));
  write_ini(s);
}

void lark_pad_binds_label(const LarkPadBindsSpec* desc, const char* path, const char* guid, int field, char* out,
                          size_t capacity) {
  LarkPadBindsStore* s = open(desc, path);
  if (!s || field < 0 || field >= field_count(desc)) {
    copy_out(out, capacity, "(unbound)");
    return;
  }
  const LarkPadBindsMap* m = lm::empty(guid) ? nullptr : find_map(s, guid);
  // Falls back step by step: the map's token, the store's default, then the spec's. "(unbound)"
  // appears only when all of these are empty, and an unknown GUID starts at the store's default.
  const char* text = (m && m->tokens[field][0]) ? m->tokens[field] : s->defaults[field];
  if (!*text) text = desc_default(desc, field);
  copy_out(out, capacity, *text ? text : "(unbound)");
}

int lark_pad_binds_known_count(const LarkPadBindsSpec* desc, const char* path) {
  LarkPadBindsStore* s = open(desc, path);
  int n = 0;
  if (s)
    for (const LarkPadBindsMap& m : s->maps) n += m.in_use ? 1 : 0;
  return n;
}

int lark_pad_binds_known_at(const LarkPadBindsSpec* desc, const char* path, int index, char* guid_out,
                            size_t guid_capacity, char* name_out, size_t name_capacity) {
  LarkPadBindsStore* s = open(desc, path);
  if (!s || index < 0) return 0;
  for (const LarkPadBindsMap& m : s->maps) {
    // The index counts maps in use, not slots. With slots 0 and 2 taken, index 1 passes slot 0 and
    // drops to 0, slot 1 is skipped without counting, and slot 2 is returned.
    if (!m.in_use || index-- > 0) continue;
    copy_out(guid_out, guid_capacity, m.guid);
    char shown[LARK_PAD_NAME_CAP + 16];
    size_t len = std::strlen(m.guid);
    if (m.name[0] && std::strcmp(m.name, "Gamepad") != 0) std::snprintf(shown, sizeof shown, "%s", m.name);
    else if (len > 7) std::snprintf(shown, sizeof shown, "Controller \xE2\x80\xA6%s", m.guid + len - 8);
    else std::snprintf(shown, sizeof shown, "Controller");
    copy_out(name_out, name_capacity, shown);
    return 1;
  }
  return 0;
}

void lark_pad_binds_name(const LarkPadBindsSpec* desc, const char* path, const char* guid, char* out, size_t capacity) {
  LarkPadBindsStore* s = open(desc, path);
  const LarkPadBindsMap* m = (s && !lm::empty(guid)) ? find_map(s, guid) : nullptr;
  copy_out(out, capacity, m ? m->name : "");
}

int lark_pad_binds_name_is_custom(const LarkPadBindsSpec* desc, const char* path, const char* guid) {
  LarkPadBindsStore* s = open(desc, path);
  const LarkPadBindsMap* m = (s && !lm::empty(guid)) ? find_map(s, guid) : nullptr;
  return m && m->name_custom ? 1 : 0;
}

int lark_pad_binds_deadzone(const LarkPadBindsSpec* desc, const char* path, const char* guid) {
  // Checked ahead of open because the fallback below reads the default from desc, also when no
  // store was free.
  if (!desc) return 0;
  LarkPadBindsStore* s = open(desc, path);
  const LarkPadBindsMap* m = (s && !lm::empty(guid)) ? find_map(s, guid) : nullptr;
  return m ? clamp_pct(m->deadzone) : desc->default_deadzone;
}

void lark_pad_binds_fallback_name(const char* guid, char* out, size_t capacity) {
  const char* g = lm::or_empty(guid);
  size_t len = std::strlen(g);
  char shown[LARK_PAD_GUID_CAP + 32];
  if (len < 8) std::snprintf(shown, sizeof shown, "Controller %s", g);
  else std::snprintf(shown, sizeof shown, "Controller \xE2\x80\xA6%.8s", g + len - 8);
  copy_out(out, capacity, shown);
}

int lark_pad_binds_name_is_blank(const char* name) { return (lm::empty(name) || std::strcmp(name, "Gamepad") == 0) ? 1 : 0; }

void lark_pad_binds_sibling_path(const char* path, const char* file_name, char* out, size_t capacity) {
  if (!out || !capacity) return;
  out[0] = 0;
  if (lm::empty(file_name)) return;
  // Ends up just past the last separator: for "games/rom/a.cfg" it is 10, so "input.ini" gives
  // "games/rom/input.ini". Without a separator it stays 0 and only the file name remains.
  size_t dir = 0;
  if (path)
    for (size_t i = 0; path[i]; i++)
      if (path[i] == '/' || path[i] == '\\') dir = i + 1;
  std::string joined = std::string(path ? path : "", dir) + file_name;
  lm::copy(out, capacity, joined.c_str());
}

// Searches without claiming a slot, unlike find_store, so asking about an unknown spec changes
// nothing. The desc test keeps null from matching a free store.
const LarkPadBindsStore* lark_pad_binds_store_of(const LarkPadBindsSpec* desc) {
  for (const LarkPadBindsStore& s : s_stores)
    if (desc && s.desc == desc) return &s;
  return nullptr;
}

// Zeroing sets each desc to null, which frees the slots; pointers obtained from
// lark_pad_binds_store_of then show an empty store. Files on disk are not touched.
void lark_pad_binds_reset_all_stores(void) { std::memset(s_stores, 0, sizeof s_stores); }

}  // extern "C"
