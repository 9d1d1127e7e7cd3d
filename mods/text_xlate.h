// The text-translation engine: a translation table lists byte patches for the
// cartridge ROM, work RAM and video RAM, each with the game's own bytes and the
// replacement bytes or texts per language, and a glyph map that turns texts
// (UTF-8) into the game's character codes. After every emulated frame the
// engine rewrites the patched places that still hold one of a patch's known
// forms, so it never overwrites memory the game uses for something else and
// can switch languages both ways.
//
// One process-wide engine, independent of the mod runtime; main thread only.
// The VRAM-write notification the picture processor calls is declared in
// mods/mod_services.h.
#pragma once
#include <stdint.h>

#include "mods/mod_services.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resets the engine and loads a table for a language (null or empty = "off").
// 1 on success; 0 with the reason in snes_text_xlate_last_error_c.
int snes_text_xlate_init_c(const char* table_path, const char* language);
// Back to a fresh engine: no table, nothing applied, counters cleared.
void snes_text_xlate_shutdown_c(void);
// The last failure's text ("" when none); valid until the next change.
const char* snes_text_xlate_last_error_c(void);
// The engine's identity for netplay: the language while a table is loaded,
// else "off". Copied cut to capacity - 1 characters and terminated; returns the
// identity's length. A null buffer or a capacity below 1 gets nothing and 0.
int snes_text_xlate_identity_c(char* out, int capacity);
// Applies the due patches (ROM and VRAM when due, RAM always); nothing until a
// table is loaded.
void snes_text_xlate_on_frame_c(void);
// Switches the language during play (null or empty = "off"); ROM and VRAM are
// rewritten at the next frame, RAM follows by itself.
void snes_text_xlate_set_language_c(const char* language);
// Diagnostics: "stats" (also for a null command) writes a JSON object with the
// languages, table, list sizes and counters; anything else an error object.
// Returns the full length of the text even when it was cut to the capacity;
// 0 for a null buffer or a capacity below 1.
int snes_text_xlate_debug_json_c(const char* command, char* out, int capacity);

#ifdef __cplusplus
}

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Corvane::xlate {

using Bytes = std::vector<uint8_t>;

// One character of the game's font.
struct Glyph {
  std::string utf8;
  Bytes bytes;
};

// The encoding of one replacement text, made once per loaded table (the glyphs
// never change while a table stays loaded).
struct EncodedText {
  bool ok = false;
  Bytes bytes;
  std::string error;  // "missing glyph mapping for '…'" when not ok
};

// One place in memory and what may stand there.
struct Patch {
  uint32_t address = 0;  // ROM offset, RAM address ($7E0000-$7FFFFF or offset), VRAM byte address
  Bytes source;          // the game's own bytes; their length is the patch's length
  std::map<std::string, Bytes> hex_by_language;
  std::map<std::string, std::string> text_by_language;
  uint32_t guard_address = 0;  // VRAM byte address of the guard bytes
  Bytes guard;                 // must stand there before a VRAM patch is written

  // Filled on first use after loading: the encoding of every text (same keys
  // as text_by_language) and every known form of the patch.
  mutable bool prepared = false;
  mutable std::map<std::string, EncodedText, std::less<>> encoded;
  mutable std::vector<const Bytes*> known_forms;
};

struct State {
  std::string table;
  std::string default_lang = "en";
  std::string language = "off";
  std::map<std::string, std::string> fallbacks;
  std::string last_error;
  std::vector<Glyph> glyphs;
  std::vector<Patch> rom_patches, ram_patches, vram_patches;
  bool loaded = false;
  bool rom_due = true;
  bool vram_due = true;
  uint64_t ram_applies = 0, rom_applies = 0, vram_applies = 0;

  // Made by a successful load: the first glyph (file order) of each text, so
  // encoding does not walk every glyph for every character.
  bool glyph_index_ready = false;
  std::unordered_map<std::string, size_t> glyph_index;

  // The RAM patches that can be written for the current target language: in
  // work RAM's bounds, with wanted bytes of the source's length. Made on the
  // first frame after a load or a language switch, so a frame only looks at
  // patches that can ever match.
  struct RamSlot {
    const Patch* patch;
    uint32_t offset;
    const Bytes* wanted;
  };
  bool ram_slots_ready = false;
  std::vector<RamSlot> ram_slots;
};

// The process's one engine, made on first use.
State& state();

// Largest table file the loader reads.
constexpr uint64_t kTableSizeLimit = 16u * 1024 * 1024;
// Most glyphs, and most patches of each kind (ROM, RAM, VRAM), one table may
// hold: the game's whole script fits many times over, and a table sent by a
// peer cannot make the frame work walk millions of patches.
constexpr size_t kMaxTableEntries = 4096;
// Longest language chain.
constexpr size_t kMaxChain = 8;

// Resets the engine and reads a table from text (the loader's steps after the
// file is read); `path` is what the engine reports as its table. 1 or 0 as
// snes_text_xlate_init_c.
int load_table_text(std::string_view text, const char* path, const char* language);

// The languages to try for a language, most wanted first (0 to 8 entries).
std::vector<std::string> language_chain(const State& st, std::string_view language);
// UTF-8 text to the game's bytes through the glyphs; false with the message.
bool encode_text(const State& st, std::string_view text, Bytes* out, std::string* error);
// Whether memory bytes are one of the patch's known forms: its source, any of
// its hex values or the encoding of any of its texts, in any language.
bool patch_matches_any_target(const State& st, const Patch& patch, const uint8_t* memory, size_t length);
// The bytes the patch wants for a language chain; null when no language of
// the chain gives any. A text whose encoding fails sets last_error.
const Bytes* patch_native_target(State& st, const Patch& patch, const std::vector<std::string>& chain);
// JSON string contents: TAB, LF, CR, quote and backslash escaped, every other
// control byte as \u00XX.
std::string json_escape(std::string_view text);

}  // namespace Corvane::xlate
#endif
