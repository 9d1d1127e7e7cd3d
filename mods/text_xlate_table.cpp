// Translation tables: the engine's state, the table loader with its section
// and key rules, the identity text for netplay, and the reset entry points.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mods/text_xlate.h"
#include "mods/toml_reader.h"
#include "platform/platform.h"

namespace Corvane::xlate {

State& state() {
  static State instance;
  return instance;
}

namespace {

enum class Section { kTop, kGlyph, kRomPatch, kRamPatch, kVramPatch, kUnknown };

Section section_of(std::string_view name) {
  if (name.empty()) return Section::kTop;
  if (name == "glyph") return Section::kGlyph;
  if (name == "rom_patch") return Section::kRomPatch;
  if (name == "ram_patch" || name == "entry" || name == "glyph_label") return Section::kRamPatch;
  if (name == "vram_patch") return Section::kVramPatch;
  return Section::kUnknown;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted string of hex digit pairs; white space, '-', ':' and '_' between
// them are dropped. An empty string is no bytes.
bool parse_bytes(std::string_view value, Bytes* out) {
  std::string text;
  if (!toml::parse_string(value, &text)) return false;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  int high = -1;
  for (char c : text) {
    if (toml::is_space(c) || c == '-' || c == ':' || c == '_') continue;
    int d = hex_digit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) return false;  // an odd number of digits
  *out = std::move(bytes);
  return true;
}

bool parse_number(std::string_view value, uint32_t* out) {
  return toml::parse_u32(value, out, toml::NumberBases::kDecimalHex);
}

void top_level_key(State& st, std::string_view key, std::string_view value) {
  std::string text;
  if (!toml::parse_string(value, &text)) return;  // every top-level rule wants a string
  if (key == "default_lang") {
    st.default_lang = std::move(text);
  } else if (starts_with(key, "fallback_")) {
    st.fallbacks[std::string(key.substr(9))] = std::move(text);
  } else if (key.size() >= 10 && ends_with(key, "_fallback")) {
    st.fallbacks[std::string(key.substr(0, key.size() - 9))] = std::move(text);
  }
}

void glyph_key(Glyph& glyph, std::string_view key, std::string_view value) {
  if (key == "char" || key == "utf8") {
    std::string text;
    if (toml::parse_string(value, &text)) glyph.utf8 = std::move(text);
  } else if (key == "bytes_hex" || key == "hex") {
    Bytes bytes;
    if (parse_bytes(value, &bytes)) glyph.bytes = std::move(bytes);
  }
}

// The rules in table order; a value that does not parse under one rule is
// offered to the later ones.
void patch_key(Patch& patch, std::string_view key, std::string_view value) {
  if (key == "address" || key == "addr") {
    if (parse_number(value, &patch.address)) return;
  }
  if (key == "source_hex" || key == "src_hex") {
    if (parse_bytes(value, &patch.source)) return;
  }
  if (key == "guard_address") {
    if (parse_number(value, &patch.guard_address)) return;
  }
  if (key == "guard_hex") {
    if (parse_bytes(value, &patch.guard)) return;
  }
  if (key.size() > 4 && ends_with(key, "_hex")) {
    Bytes bytes;
    if (parse_bytes(value, &bytes)) {
      patch.hex_by_language[std::string(key.substr(0, key.size() - 4))] = std::move(bytes);
      return;
    }
  }
  std::string text;
  if (toml::parse_string(value, &text)) patch.text_by_language[std::string(key)] = std::move(text);
}

std::vector<Patch>* patches_of(State& st, Section section) {
  switch (section) {
    case Section::kRomPatch: return &st.rom_patches;
    case Section::kRamPatch: return &st.ram_patches;
    case Section::kVramPatch: return &st.vram_patches;
    default: return nullptr;
  }
}

// A patch is complete once its section ends. One without source bytes can
// never match memory, so it is not kept (a table of bare headers costs nothing).
void close_section(State& st, Section section) {
  std::vector<Patch>* list = patches_of(st, section);
  if (list && !list->empty() && list->back().source.empty()) list->pop_back();
}

// Starts the element a header opens; false when its list is full.
bool open_section(State& st, Section section) {
  if (section == Section::kGlyph) {
    if (st.glyphs.size() >= kMaxTableEntries) return false;
    st.glyphs.emplace_back();
    return true;
  }
  std::vector<Patch>* list = patches_of(st, section);
  if (!list) return true;
  if (list->size() >= kMaxTableEntries) return false;
  list->emplace_back();
  return true;
}

}  // namespace

int load_table_text(std::string_view text, const char* path, const char* language) {
  // Copied before the reset: a caller may pass texts the old state holds.
  std::string table = path ? path : "";
  std::string wanted = language && *language ? language : "off";
  State& st = state();
  st = State{};
  st.table = std::move(table);
  st.language = std::move(wanted);
  toml::LineReader reader;
  reader.set_text(text);
  Section section = Section::kTop;
  std::string_view statement;
  while (reader.next(&statement)) {
    if (statement.empty()) continue;
    std::string_view name;
    if (toml::double_bracket_header(statement, &name)) {
      close_section(st, section);
      section = section_of(name);
      if (!open_section(st, section)) {
        // Refused whole: nothing of an oversized table stays behind.
        std::string table_path = std::move(st.table), language_wanted = std::move(st.language);
        st = State{};
        st.table = std::move(table_path);
        st.language = std::move(language_wanted);
        st.last_error = "translation table has too many entries (at most " + std::to_string(kMaxTableEntries) + ")";
        return 0;
      }
      continue;
    }
    std::string_view key, value;
    if (!toml::split_key_value(statement, &key, &value)) {
      st.last_error = "invalid translation line " + std::to_string(reader.line_number());
      return 0;
    }
    switch (section) {
      case Section::kTop: top_level_key(st, key, value); break;
      case Section::kGlyph: glyph_key(st.glyphs.back(), key, value); break;
      case Section::kRomPatch: patch_key(st.rom_patches.back(), key, value); break;
      case Section::kRamPatch: patch_key(st.ram_patches.back(), key, value); break;
      case Section::kVramPatch: patch_key(st.vram_patches.back(), key, value); break;
      case Section::kUnknown: break;
    }
  }
  close_section(st, section);
  for (size_t i = 0; i < st.glyphs.size(); i++) st.glyph_index.emplace(st.glyphs[i].utf8, i);
  st.glyph_index_ready = true;
  st.loaded = true;
  st.vram_due = true;
  return 1;
}

}  // namespace Corvane::xlate

using Corvane::xlate::state;

extern "C" {

int snes_text_xlate_init_c(const char* table_path, const char* language) {
  try {
    using namespace Corvane::xlate;
    State& st = state();
    if (!table_path || !*table_path) {
      st = State{};
      st.last_error = "missing translation table path";
      return 0;
    }
    // Only a regular file of sane size: a FIFO would hang the reader and a
    // huge file would exhaust memory before its first line is read.
    size_t size = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> data(plat_read_file(table_path, kTableSizeLimit, &size, nullptr),
                                                    std::free);
    if (!data) {
      std::string table = table_path;
      std::string wanted = language && *language ? language : "off";
      st = State{};
      st.last_error = "cannot open translation table: " + table;
      st.table = std::move(table);
      st.language = std::move(wanted);
      return 0;
    }
    return load_table_text(std::string_view(reinterpret_cast<const char*>(data.get()), size), table_path, language);
  } catch (...) {
    // Out of memory part-way: no half-loaded table may be applied.
    Corvane::xlate::State& st = state();
    st.loaded = false;
    st.last_error = "not enough memory for the translation table";
    return 0;
  }
}

void snes_text_xlate_shutdown_c(void) { state() = Corvane::xlate::State{}; }

const char* snes_text_xlate_last_error_c(void) { return state().last_error.c_str(); }

int snes_text_xlate_identity_c(char* out, int capacity) {
  if (!out || capacity < 1) return 0;
  const Corvane::xlate::State& st = state();
  const std::string& identity = st.loaded && !st.language.empty() ? st.language : std::string("off");
  const size_t n = identity.size() < static_cast<size_t>(capacity) ? identity.size() : static_cast<size_t>(capacity) - 1;
  if (n) std::memcpy(out, identity.data(), n);
  out[n] = 0;
  return static_cast<int>(identity.size());
}

}  // extern "C"
