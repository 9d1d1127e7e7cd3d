// Text translation at run time on the real machine and picture processor: a
// ca65 game copies two ROM strings into work RAM every frame and uploads them
// to video RAM; the engine's frame work translates ROM, RAM and VRAM, follows
// language chains, encodes texts through glyphs, respects known forms and
// guards, and reports its statistics as JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mods/text_xlate.h"
#include "runtime/rtl_regs.h"
#include "snes/cart.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

using Corvane::xlate::State;

State& st() { return Corvane::xlate::state(); }

constexpr uint32_t kRamText = 0x100;   // work RAM offset of the copied strings
constexpr uint32_t kVramText = 0x2000; // VRAM byte address of the uploaded strings

std::string rom_at(uint32_t offset, size_t n) {
  return std::string(reinterpret_cast<const char*>(g_snes->cart->rom) + offset, n);
}
std::string ram_at(uint32_t offset, size_t n) { return std::string(reinterpret_cast<const char*>(g_snes->wram) + offset, n); }
uint8_t vram_byte(uint32_t a) { return (uint8_t)(a & 1 ? g_ppu->vram[a >> 1] >> 8 : g_ppu->vram[a >> 1]); }
std::string vram_at(uint32_t a, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s.push_back((char)vram_byte(a + (uint32_t)i));
  return s;
}
void put_ram(uint32_t offset, const std::string& bytes) { memcpy(g_snes->wram + offset, bytes.data(), bytes.size()); }
void put_vram(uint32_t a, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); i++) {
    uint16_t& w = g_ppu->vram[(a + i) >> 1];
    w = (a + i) & 1 ? (uint16_t)((w & 0xFF) | (uint8_t)bytes[i] << 8) : (uint16_t)((w & 0xFF00) | (uint8_t)bytes[i]);
  }
}
std::string hex(const std::string& text) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}
struct Counts {
  uint64_t rom, ram, vram;
  bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "rom " << c.rom << " ram " << c.ram << " vram " << c.vram;
}
Counts counts() { return {st().rom_applies, st().ram_applies, st().vram_applies}; }

class XlateRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    rom_ = vtest::read_file(vtest::rom_path("mods_xlate_text"));
    ASSERT_TRUE(session_.open(rom_, romrun::Driver::kGeneric, &error)) << error;
    // Boot and let the NMI handler run: the strings stand in RAM and VRAM.
    for (int i = 0; i < 3; i++) session_.run();
    ASSERT_EQ(ram_at(kRamText, 16), "HELLO___WORLD___");
    ASSERT_EQ(vram_at(kVramText, 16), "HELLO___WORLD___");
  }
  void TearDown() override { snes_text_xlate_shutdown_c(); }

  // Loads a table the way the localization plug-in does: init, then the
  // frame work once before the next frame.
  void load(const std::string& table, const char* language) {
    const std::string path = dir_.file("vantaris.toml");
    ASSERT_TRUE(vtest::write_file(path, table.data(), table.size()));
    ASSERT_EQ(snes_text_xlate_init_c(path.c_str(), language), 1) << snes_text_xlate_last_error_c();
    snes_text_xlate_on_frame_c();
  }
  // One emulated frame and the frame work after it.
  void frame() {
    session_.run();
    snes_text_xlate_on_frame_c();
  }
  std::string stats(const char* command = "stats") {
    char buffer[1024];
    const int n = snes_text_xlate_debug_json_c(command, buffer, sizeof buffer);
    EXPECT_EQ(n, (int)strlen(buffer));
    return buffer;
  }

  std::vector<uint8_t> rom_;
  romrun::Session session_;
  vtest::TempDir dir_;
};

// The game's ROM string patched in ROM, its RAM copy and its VRAM upload, each
// with an English text only, for a German player whose fallback is English.
const std::string kEnglishOnly =
    "default_lang = \"en\"\n"
    "fallback_de = \"en\"\n"
    "[[rom_patch]]\naddress = 0\nsource_hex = \"" + hex("HELLO___") + "\"\nen = \"HALLO!!!\"\n"
    "[[ram_patch]]\naddress = 0x7E0108\nsrc_hex = \"" + hex("WORLD___") + "\"\nen = \"WELT____\"\n"
    "[[vram_patch]]\naddress = 0x2008\nsource_hex = \"" + hex("WORLD___") + "\"\nen_hex = \"" + hex("WELT____") + "\"\n";

TEST_F(XlateRuntime, OneFrameAndBackToOff) {
  load(kEnglishOnly, "de");
  // Before the first frame: the ROM is patched; RAM and VRAM held the game's
  // own bytes, so they are rewritten too.
  EXPECT_EQ(rom_at(0, 8), "HALLO!!!");
  EXPECT_EQ(counts(), (Counts{1, 1, 1}));
  frame();
  // The game copied the patched ROM text and the source RAM text again, and
  // uploaded both; the frame work put the translation back in RAM and VRAM.
  EXPECT_EQ(rom_at(0, 8), "HALLO!!!");
  EXPECT_EQ(ram_at(kRamText, 16), "HALLO!!!WELT____");
  EXPECT_EQ(vram_at(kVramText, 16), "HALLO!!!WELT____");
  EXPECT_EQ(counts(), (Counts{1, 2, 2}));

  // "off": the ROM gets its own bytes back; RAM and VRAM are left alone.
  snes_text_xlate_set_language_c("off");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(rom_at(0, 8), "HELLO___");
  EXPECT_EQ(ram_at(kRamText, 16), "HALLO!!!WELT____");
  EXPECT_EQ(vram_at(kVramText, 16), "HALLO!!!WELT____");
  EXPECT_EQ(counts(), (Counts{2, 2, 2}));
  const std::string image = dir_.file("image.sfc");
  ASSERT_TRUE(vtest::write_file(image, g_snes->cart->rom, g_snes->cart->romSize));
  std::string out;
  ASSERT_EQ(vtest::run_python("import hashlib, sys\n"
                              "a, b = (hashlib.sha256(open(p, 'rb').read()).hexdigest() for p in sys.argv[1:3])\n"
                              "print('same' if a == b else a + ' ' + b)\n",
                              {image, vtest::rom_path("mods_xlate_text")}, &out),
            0);
  EXPECT_EQ(out, "same\n");
  char identity[32];
  EXPECT_EQ(snes_text_xlate_identity_c(identity, sizeof identity), 3);
  EXPECT_STREQ(identity, "off");

  // And back: the switch keeps the counters and rewrites the ROM once.
  snes_text_xlate_set_language_c("de");
  frame();
  frame();
  EXPECT_EQ(rom_at(0, 8), "HALLO!!!");
  EXPECT_EQ(counts(), (Counts{3, 4, 4}));
}

TEST_F(XlateRuntime, LanguageChains) {
  // de -> en -> de is de, en.
  load("de_fallback = \"en\"\nen_fallback = \"de\"\n"
       "[[ram_patch]]\naddress = 0x108\nsource_hex = \"" + hex("WORLD___") + "\"\nen = \"WELT____\"\n",
       "de");
  EXPECT_EQ(Corvane::xlate::language_chain(st(), "de"), (std::vector<std::string>{"de", "en"}));
  EXPECT_EQ(ram_at(0x108, 8), "WELT____");
  EXPECT_NE(stats().find("\"effective_language\":\"en\""), std::string::npos) << stats();

  // l1 -> l2 -> ... -> l9: the chain stops after the 8th language, so only
  // the patch with an l8 text is written.
  std::string table;
  for (int i = 1; i < 9; i++) table += "fallback_l" + std::to_string(i) + " = \"l" + std::to_string(i + 1) + "\"\n";
  table += "[[ram_patch]]\naddress = 0x100\nsource_hex = \"" + hex("HELLO___") + "\"\nl9 = \"NINE____\"\n";
  table += "[[ram_patch]]\naddress = 0x108\nsource_hex = \"" + hex("WORLD___") + "\"\nl8 = \"EIGHT___\"\n";
  put_ram(kRamText, "HELLO___WORLD___");
  load(table, "l1");
  EXPECT_EQ(Corvane::xlate::language_chain(st(), "l1").size(), 8u);
  EXPECT_EQ(ram_at(kRamText, 16), "HELLO___EIGHT___");
  EXPECT_NE(stats().find("\"effective_language\":\"l8\""), std::string::npos) << stats();

  // Without a language the chain starts at the default; "off" in a chain ends it.
  EXPECT_EQ(Corvane::xlate::language_chain(st(), ""), (std::vector<std::string>{"en"}));
  load("default_lang = \"fr\"\nfr_fallback = \"off\"\noff_fallback = \"en\"\n", "de");
  EXPECT_EQ(Corvane::xlate::language_chain(st(), ""), (std::vector<std::string>{"fr"}));
  EXPECT_TRUE(Corvane::xlate::language_chain(st(), "off").empty());
}

TEST_F(XlateRuntime, GlyphsAndMissingGlyphs) {
  // "ü" has no glyph: German fails with the character named and English is
  // used; "ß" maps through its glyph; ASCII without glyphs is written as is.
  load("fallback_de = \"en\"\n"
       "[[glyph]]\nchar = \"\xC3\x9F\"\nhex = \"7B 7C\"\n"
       "[[glyph]]\nchar = \"\xC3\x9F\"\nhex = \"00\"\n"  // only the first glyph counts
       "[[glyph]]\nutf8 = \"E\"\nhex = \"45 45\"\n"
       "[[ram_patch]]\naddress = 0x100\nsource_hex = \"" + hex("HELLO___") + "\"\n"
       "de = \"Gr\xC3\xBC\xC3\x9F""e__\"\nen = \"Hi_there\"\n"
       "[[ram_patch]]\naddress = 0x108\nsource_hex = \"" + hex("WORLD___") + "\"\nde = \"Ma\xC3\x9F""E__\"\n",
       "de");
  EXPECT_EQ(st().last_error, "missing glyph mapping for '\xC3\xBC'");
  EXPECT_EQ(ram_at(kRamText, 16), "Hi_thereMa\x7B\x7C" "EE__");
  EXPECT_EQ(st().ram_applies, 2u);

  // A patch whose only text cannot be encoded is skipped.
  load("[[ram_patch]]\naddress = 0x100\nsource_hex = \"" + hex("Hi_there") + "\"\nde = \"\xE2\x82\xAC_______\"\n",
       "de");
  EXPECT_EQ(st().last_error, "missing glyph mapping for '\xE2\x82\xAC'");
  EXPECT_EQ(ram_at(kRamText, 8), "Hi_there");
  EXPECT_EQ(st().ram_applies, 0u);

  // Encoder details: a cut multi-byte sequence is its lead byte alone; an
  // empty text is no bytes.
  Corvane::xlate::Bytes bytes;
  std::string error;
  EXPECT_FALSE(Corvane::xlate::encode_text(st(), "ab\xE2\x82", &bytes, &error));
  EXPECT_EQ(error, "missing glyph mapping for '\xE2'");
  EXPECT_TRUE(Corvane::xlate::encode_text(st(), "", &bytes, &error));
  EXPECT_TRUE(bytes.empty());
}

TEST_F(XlateRuntime, RamAddressesAndBounds) {
  put_ram(0, "ABCD");
  put_ram(0x10000, "ABCD");
  put_ram(0x1FFFC, "ABCD");
  load("[[ram_patch]]\naddress = 0x7E0000\nsource_hex = \"" + hex("AB") + "\"\nde = \"ab\"\n"
       "[[ram_patch]]\naddress = 0\nsource_hex = \"" + hex("ab") + "\"\nde = \"xy\"\n"
       "[[ram_patch]]\naddress = 0x7F0000\nsource_hex = \"" + hex("ABCD") + "\"\nde = \"7F7F\"\n"
       "[[ram_patch]]\naddress = 0x7FFFFC\nsource_hex = \"" + hex("ABCD") + "\"\nde = \"last\"\n"
       "[[ram_patch]]\naddress = 0x7FFFFD\nsource_hex = \"" + hex("BCD_") + "\"\nde = \"past\"\n"
       "[[ram_patch]]\naddress = 0xFFFFFFF0\nsource_hex = \"" + std::string(64, '4') + "\"\nde_hex = \"" +
           std::string(64, '5') + "\"\n"
       "[[rom_patch]]\naddress = 0xFFFFFFF0\nsource_hex = \"" + std::string(64, '4') + "\"\nde_hex = \"" +
           std::string(64, '5') + "\"\n"
       "[[vram_patch]]\naddress = 0xFFFFFFF0\nsource_hex = \"" + std::string(64, '4') + "\"\nde_hex = \"" +
           std::string(64, '5') + "\"\n"
       "[[vram_patch]]\naddress = 0xFFF8\nsource_hex = \"" + std::string(32, '0') + "\"\nde_hex = \"" +
           std::string(32, '5') + "\"\n",
       "de");
  // $7E0000 and offset 0 are the same byte, so the second patch sees the
  // first one's result in the same pass.
  EXPECT_EQ(ram_at(0, 4), "xyCD");
  EXPECT_EQ(ram_at(0x10000, 4), "7F7F");
  EXPECT_EQ(ram_at(0x1FFFC, 4), "last");
  EXPECT_EQ(counts(), (Counts{0, 4, 0}));
}

TEST_F(XlateRuntime, KnownFormsOnly) {
  load("[[ram_patch]]\naddress = 0x100\nsource_hex = \"" + hex("HELLO___") + "\"\nde = \"HALLO___\"\nfr = \"SALUT___\"\n"
       "en_hex = \"" + hex("HOWDY___") + "\"\n"
       "[[ram_patch]]\naddress = 0x108\nsource_hex = \"" + hex("WORLD___") + "\"\nde = \"WORLD___\"\n",
       "de");
  // The second patch's memory already holds what German wants: no write, no count.
  EXPECT_EQ(counts(), (Counts{0, 1, 0}));
  EXPECT_EQ(ram_at(kRamText, 16), "HALLO___WORLD___");
  // Any language's form is known, not only those of the chain.
  put_ram(0x100, "SALUT___");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(ram_at(0x100, 8), "HALLO___");
  put_ram(0x100, "HOWDY___");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(ram_at(0x100, 8), "HALLO___");
  EXPECT_EQ(st().ram_applies, 3u);
  // The game reused the buffer: neither source nor a translation, never written.
  put_ram(0x100, "SCORE 99");
  for (int i = 0; i < 3; i++) snes_text_xlate_on_frame_c();
  EXPECT_EQ(ram_at(0x100, 8), "SCORE 99");
  EXPECT_EQ(st().ram_applies, 3u);
}

TEST_F(XlateRuntime, VramDueGuardsAndHalves) {
  put_vram(0x4000, "GUARD!");
  put_vram(0x4010, "junk");
  put_vram(0x3000, "\x11\x22\x33\x44");
  put_vram(0xFFFC, "ABCD");
  load("[[vram_patch]]\naddress = 0x4010\nsource_hex = \"" + hex("TEXT") + "\"\nde = \"Text\"\n"
       "guard_address = 0x4000\nguard_hex = \"" + hex("GUARD!") + "\"\n"
       "[[vram_patch]]\naddress = 0x3001\nsource_hex = \"22\"\nde_hex = \"AA\"\n"
       "[[vram_patch]]\naddress = 0xFFFC\nsource_hex = \"" + hex("AB") + "\"\nde = \"ab\"\n"
       "guard_address = 0xFFFE\nguard_hex = \"" + hex("CD") + "00\"\n"  // reaches past 0xFFFF
       "[[vram_patch]]\naddress = 0xFFFE\nsource_hex = \"" + hex("CD") + "\"\nde = \"cd\"\n",
       "de");
  // The guard matched: written over bytes that are no known form.
  EXPECT_EQ(vram_at(0x4010, 4), "Text");
  // The odd byte address changes only the high half of word $1800.
  EXPECT_EQ(g_ppu->vram[0x1800], 0xAA11);
  EXPECT_EQ(g_ppu->vram[0x1801], 0x4433);
  EXPECT_EQ(vram_at(0xFFFC, 4), "ABcd");
  EXPECT_EQ(counts(), (Counts{0, 0, 3}));

  // VRAM is looked at again only after a write through the data ports.
  put_vram(0x4010, "TEXT");
  put_vram(0x3000, "\x11\x22");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(vram_at(0x4010, 4), "TEXT");
  snes_text_xlate_on_vram_write_c(0);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(vram_at(0x4010, 4), "Text");
  EXPECT_EQ(vram_at(0x3000, 2), "\x11\xAA");
  EXPECT_EQ(st().vram_applies, 5u);
  // A whole-word write through the data port by generated code counts too.
  put_vram(0x4010, "TEXT");
  ASSERT_FALSE(st().vram_due);
  WriteRegWord(0x2116, 0x7000);
  WriteRegWord(0x2118, 0x1234);
  EXPECT_TRUE(st().vram_due);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(vram_at(0x4010, 4), "Text");
  EXPECT_EQ(g_ppu->vram[0x7000], 0x1234);
  frame();  // the game's upload sets the flag too
  put_vram(0x4010, "TEXT");
  frame();
  EXPECT_EQ(vram_at(0x4010, 4), "Text");
  // A wrong guard keeps the patch away.
  put_vram(0x4000, "guard!");
  put_vram(0x4010, "TEXT");
  frame();
  EXPECT_EQ(vram_at(0x4010, 4), "TEXT");
}

TEST_F(XlateRuntime, NothingBeforeALoadOrAfterAFailedOne) {
  snes_text_xlate_set_language_c("de");
  snes_text_xlate_on_vram_write_c(0);
  snes_text_xlate_on_frame_c();
  const std::string path = dir_.file("broken.toml");
  const std::string table = "[[rom_patch]]\naddress = 0\nsource_hex = \"" + hex("HELLO___") +
                            "\"\nde = \"HALLO!!!\"\n[broken]\n";
  ASSERT_TRUE(vtest::write_file(path, table.data(), table.size()));
  EXPECT_EQ(snes_text_xlate_init_c(path.c_str(), "de"), 0);
  EXPECT_EQ(st().rom_patches.size(), 1u);
  snes_text_xlate_on_frame_c();
  frame();
  EXPECT_EQ(rom_at(0, 8), "HELLO___");
  EXPECT_EQ(counts(), (Counts{0, 0, 0}));
  EXPECT_TRUE(st().vram_due);  // never cleared: no frame work ran
}

TEST_F(XlateRuntime, StatsJson) {
  load(kEnglishOnly + "[[glyph]]\nchar = \"a\"\nhex = \"01\"\n", "de");
  const std::string text = stats();
  const std::string path = dir_.file("stats.json");
  ASSERT_TRUE(vtest::write_file(path, text.data(), text.size()));
  std::string out;
  ASSERT_EQ(vtest::run_python("import json, sys\n"
                              "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                              "print(' '.join('%s=%s' % (k, d[k]) for k in d))\n",
                              {path}, &out),
            0)
      << text;
  EXPECT_EQ(out, "ok=True language=de effective_language=en table=" + dir_.file("vantaris.toml") +
                     " rom_patches=1 ram_patches=1 vram_patches=1 glyphs=1 language_fallbacks=1 rom_applies=1"
                     " ram_applies=1 vram_applies=1\n");

  // Cut to a capacity of 10: the full length, 9 characters and the terminator.
  char small[16];
  memset(small, 'X', sizeof small);
  EXPECT_EQ(snes_text_xlate_debug_json_c("stats", small, 10), (int)text.size());
  EXPECT_EQ(std::string(small), text.substr(0, 9));
  EXPECT_EQ(small[10], 'X');
  EXPECT_EQ(snes_text_xlate_debug_json_c(nullptr, small, sizeof small), (int)text.size());
  EXPECT_EQ(snes_text_xlate_debug_json_c("stats", nullptr, 10), 0);
  EXPECT_EQ(snes_text_xlate_debug_json_c("stats", small, 0), 0);

  EXPECT_EQ(stats("STATS"), "{\"ok\":false,\"error\":\"unsupported xlate command\"}");
  EXPECT_EQ(stats("dump"), "{\"ok\":false,\"error\":\"unsupported xlate command\"}");

  // Control bytes and quotes in the language still give valid JSON.
  snes_text_xlate_set_language_c("d\"e\\\x01\t\x1f");
  const std::string odd = stats();
  ASSERT_TRUE(vtest::write_file(path, odd.data(), odd.size()));
  out.clear();
  ASSERT_EQ(vtest::run_python("import json, sys\n"
                              "print(repr(json.load(open(sys.argv[1], encoding='utf-8'))['language']))\n",
                              {path}, &out),
            0)
      << odd;
  EXPECT_EQ(out, "'d\"e\\\\\\x01\\t\\x1f'\n");

  // A fresh engine: "off" and the default language.
  snes_text_xlate_shutdown_c();
  EXPECT_EQ(stats(), "{\"ok\":true,\"language\":\"off\",\"effective_language\":\"off\",\"table\":\"\","
                     "\"rom_patches\":0,\"ram_patches\":0,\"vram_patches\":0,\"glyphs\":0,\"language_fallbacks\":0,"
                     "\"rom_applies\":0,\"ram_applies\":0,\"vram_applies\":0}");
}

}  // namespace
