// Text translation at run time: the language chain, the text encoder, the
// known-form test, the frame work on ROM, work RAM and video RAM, the
// language switch, the VRAM-write notification and the statistics report.
//
// Every address plus length is computed in 64 bits: a table's 32-bit address
// near 0xFFFFFFFF must not wrap past the end of the memory it patches.
#include <cstring>
#include <string>

#include "mods/text_xlate.h"
#include "snes/cart.h"
#include "snes/ppu/ppu.h"
#include "snes/ppu/ws_shadow.h"
#include "snes/snes.h"

namespace Corvane::xlate {

namespace {

constexpr uint32_t kWramBank = 0x7E0000;
constexpr uint64_t kWramSize = 0x20000;
constexpr uint64_t kVramBytes = 0x10000;

bool wanted_language(std::string_view language) { return !language.empty() && language != "off"; }

// The encodings and known forms of a patch, made once: its texts and the
// glyphs stay as they are while the table is loaded.
void prepare(const State& st, const Patch& patch) {
  if (patch.prepared) return;
  patch.encoded.clear();
  patch.known_forms.clear();
  for (const auto& [key, text] : patch.text_by_language) {
    EncodedText& e = patch.encoded[key];
    e.ok = encode_text(st, text, &e.bytes, &e.error);
  }
  patch.known_forms.push_back(&patch.source);
  for (const auto& entry : patch.hex_by_language) patch.known_forms.push_back(&entry.second);
  for (const auto& entry : patch.encoded) {
    if (entry.second.ok) patch.known_forms.push_back(&entry.second.bytes);
  }
  patch.prepared = true;
}

bool same(const Bytes& bytes, const uint8_t* memory, size_t length) {
  return bytes.size() == length && (length == 0 || std::memcmp(bytes.data(), memory, length) == 0);
}

// The chain of the frame's target language: `language`, else `default_lang`.
std::vector<std::string> frame_chain(const State& st) {
  const std::string& target = st.language.empty() ? st.default_lang : st.language;
  if (!wanted_language(target)) return {};
  return language_chain(st, target);
}

uint8_t vram_byte(const Ppu* ppu, uint64_t address) {
  const uint16_t word = ppu->vram[address >> 1];
  return static_cast<uint8_t>(address & 1 ? word >> 8 : word);
}

void apply_rom(State& st, const std::vector<std::string>& chain) {
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || !cart->rom) return;
  for (const Patch& p : st.rom_patches) {
    const size_t n = p.source.size();
    if (n == 0 || static_cast<uint64_t>(p.address) + n > cart->romSize) continue;
    const Bytes* wanted = patch_native_target(st, p, chain);
    if (!wanted) wanted = &p.source;  // "off", or a language the patch lacks: the game's own bytes
    if (wanted->size() != n) continue;
    uint8_t* memory = cart->rom + p.address;
    if (!patch_matches_any_target(st, p, memory, n) || same(*wanted, memory, n)) continue;
    std::memcpy(memory, wanted->data(), n);
    st.rom_applies++;
  }
}

// The RAM patches that can be written for the chain; see State::ram_slots.
void build_ram_slots(State& st, const std::vector<std::string>& chain) {
  st.ram_slots.clear();
  for (const Patch& p : st.ram_patches) {
    const size_t n = p.source.size();
    if (n == 0) continue;
    const bool in_banks = (p.address >> 17) == (kWramBank >> 17);
    const uint64_t offset = in_banks ? (p.address & 0x1FFFF) : p.address;
    if (offset + n > kWramSize) continue;
    const Bytes* wanted = patch_native_target(st, p, chain);
    if (!wanted || wanted->size() != n) continue;  // RAM is never put back to the source
    st.ram_slots.push_back({&p, static_cast<uint32_t>(offset), wanted});
  }
  st.ram_slots_ready = true;
}

void apply_ram(State& st, const std::vector<std::string>& chain) {
  uint8_t* wram = g_snes ? g_snes->wram : nullptr;
  if (!wram) return;
  if (!st.ram_slots_ready) build_ram_slots(st, chain);
  for (const State::RamSlot& slot : st.ram_slots) {
    const size_t n = slot.wanted->size();
    uint8_t* memory = wram + slot.offset;
    // Already translated is the common case: one comparison and on.
    if (same(*slot.wanted, memory, n) || !patch_matches_any_target(st, *slot.patch, memory, n)) continue;
    std::memcpy(memory, slot.wanted->data(), n);
    st.ram_applies++;
  }
}

void apply_vram(State& st, const std::vector<std::string>& chain) {
  Ppu* ppu = g_ppu;
  if (!ppu) return;
  uint8_t current[256];
  Bytes long_current;
  for (const Patch& p : st.vram_patches) {
    const size_t n = p.source.size();
    if (n == 0 || static_cast<uint64_t>(p.address) + n > kVramBytes) continue;
    const Bytes* wanted = patch_native_target(st, p, chain);
    if (!wanted || wanted->size() != n) continue;
    uint8_t* bytes = current;
    if (n > sizeof current) {
      long_current.resize(n);
      bytes = long_current.data();
    }
    for (size_t i = 0; i < n; i++) bytes[i] = vram_byte(ppu, static_cast<uint64_t>(p.address) + i);
    if (!p.guard.empty()) {
      // A guarded patch trusts its guard instead of the known forms.
      if (static_cast<uint64_t>(p.guard_address) + p.guard.size() > kVramBytes) continue;
      bool guard_ok = true;
      for (size_t i = 0; i < p.guard.size() && guard_ok; i++)
        guard_ok = vram_byte(ppu, static_cast<uint64_t>(p.guard_address) + i) == p.guard[i];
      if (!guard_ok) continue;
    } else if (!patch_matches_any_target(st, p, bytes, n)) {
      continue;
    }
    if (same(*wanted, bytes, n)) continue;
    for (size_t i = 0; i < n; i++) {
      const uint64_t a = static_cast<uint64_t>(p.address) + i;
      uint16_t& word = ppu->vram[a >> 1];
      word = a & 1 ? static_cast<uint16_t>((word & 0x00FF) | (*wanted)[i] << 8)
                   : static_cast<uint16_t>((word & 0xFF00) | (*wanted)[i]);
      // The picture processor's own bookkeeping of VRAM writes (the widescreen
      // shadow keeps copies of tile-map cells) must see the translated word.
      if (i + 1 == n || (a & 1)) {
        ppu->vramChanges++;
        WsShadowOnVramWrite(static_cast<uint16_t>(a >> 1), word);
      }
    }
    st.vram_applies++;
  }
}

}  // namespace

std::vector<std::string> language_chain(const State& st, std::string_view language) {
  std::vector<std::string> chain;
  std::string current(language.empty() ? std::string_view(st.default_lang) : language);
  for (size_t round = 0; round < kMaxChain; round++) {
    if (current.empty() || current == "off") break;
    bool seen = false;
    for (const std::string& l : chain) seen = seen || l == current;
    if (seen) break;
    chain.push_back(current);
    auto it = st.fallbacks.find(current);
    if (it == st.fallbacks.end()) break;
    current = it->second;
  }
  return chain;
}

bool encode_text(const State& st, std::string_view text, Bytes* out, std::string* error) {
  Bytes bytes;
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    if (i + length > text.size()) length = 1;  // a cut sequence: its lead byte alone
    const std::string_view point = text.substr(i, length);
    i += length;
    const Glyph* found = nullptr;
    if (st.glyph_index_ready) {
      auto it = st.glyph_index.find(std::string(point));
      if (it != st.glyph_index.end()) found = &st.glyphs[it->second];
    } else {
      for (const Glyph& g : st.glyphs) {
        if (g.utf8 == point) {
          found = &g;
          break;
        }
      }
    }
    if (found) {
      bytes.insert(bytes.end(), found->bytes.begin(), found->bytes.end());
    } else if (length == 1 && lead < 0x80) {
      bytes.push_back(lead);
    } else {
      if (error) *error = "missing glyph mapping for '" + std::string(point) + "'";
      return false;
    }
  }
  *out = std::move(bytes);
  return true;
}

bool patch_matches_any_target(const State& st, const Patch& patch, const uint8_t* memory, size_t length) {
  prepare(st, patch);
  for (const Bytes* form : patch.known_forms) {
    if (same(*form, memory, length)) return true;
  }
  return false;
}

const Bytes* patch_native_target(State& st, const Patch& patch, const std::vector<std::string>& chain) {
  prepare(st, patch);
  for (const std::string& language : chain) {
    auto hex = patch.hex_by_language.find(language);
    if (hex != patch.hex_by_language.end()) return &hex->second;
    auto text = patch.encoded.find(language);
    if (text == patch.encoded.end()) continue;
    if (text->second.ok) return &text->second.bytes;
    st.last_error = text->second.error;
  }
  return nullptr;
}

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (static_cast<uint8_t>(c) < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

}  // namespace Corvane::xlate

using Corvane::xlate::state;

extern "C" {

void snes_text_xlate_on_frame_c(void) {
  using namespace Corvane::xlate;
  try {
    State& st = state();
    if (!st.loaded) return;
    // The chain only matters when something is built or due: the RAM slots
    // carry their wanted bytes from one frame to the next.
    std::vector<std::string> chain;
    if (st.rom_due || st.vram_due || !st.ram_slots_ready) chain = frame_chain(st);
    if (st.rom_due) {
      apply_rom(st, chain);
      st.rom_due = false;
    }
    apply_ram(st, chain);
    if (st.vram_due) {
      apply_vram(st, chain);
      st.vram_due = false;
    }
  } catch (...) {
    // Out of memory while preparing a patch: this frame stays as it is.
  }
}

void snes_text_xlate_on_vram_write_c(uint32_t) {
  Corvane::xlate::State& st = state();
  if (st.loaded) st.vram_due = true;
}

void snes_text_xlate_set_language_c(const char* language) {
  Corvane::xlate::State& st = state();
  st.language = language && *language ? language : "off";
  st.rom_due = true;
  st.vram_due = true;
  st.ram_slots_ready = false;
}

int snes_text_xlate_debug_json_c(const char* command, char* out, int capacity) {
  using namespace Corvane::xlate;
  if (!out || capacity < 1) return 0;
  std::string text;
  try {
    const State& st = state();
    if (!command || std::strcmp(command, "stats") == 0) {
      const std::vector<std::string> chain = language_chain(st, st.language);
      const std::string& effective =
          !chain.empty() ? chain.back() : (!st.language.empty() ? st.language : st.default_lang);
      text = "{\"ok\":true,\"language\":\"" + json_escape(st.language) + "\",\"effective_language\":\"" +
             json_escape(effective) + "\",\"table\":\"" + json_escape(st.table) +
             "\",\"rom_patches\":" + std::to_string(st.rom_patches.size()) +
             ",\"ram_patches\":" + std::to_string(st.ram_patches.size()) +
             ",\"vram_patches\":" + std::to_string(st.vram_patches.size()) +
             ",\"glyphs\":" + std::to_string(st.glyphs.size()) +
             ",\"language_fallbacks\":" + std::to_string(st.fallbacks.size()) +
             ",\"rom_applies\":" + std::to_string(st.rom_applies) +
             ",\"ram_applies\":" + std::to_string(st.ram_applies) +
             ",\"vram_applies\":" + std::to_string(st.vram_applies) + "}";
    } else {
      text = "{\"ok\":false,\"error\":\"unsupported xlate command\"}";
    }
  } catch (...) {
    out[0] = 0;
    return 0;
  }
  const size_t n = text.size() < static_cast<size_t>(capacity) ? text.size() : static_cast<size_t>(capacity) - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return static_cast<int>(text.size());
}

}  // extern "C"
