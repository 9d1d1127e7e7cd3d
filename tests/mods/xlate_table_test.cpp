// Translation tables: the line grammar, every section and key rule (a value
// that does not parse is offered to the later rules), the loader's failures,
// and the identity text, each over a tiny table file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "mods/text_xlate.h"
#include "tests/support/test_support.h"

namespace {

using Corvane::xlate::Bytes;
using Corvane::xlate::State;

// Returns a reference to the engine's own state, so the row checks below can capture nothing and
// still read what the latest load left there.
State& st() { return Corvane::xlate::state(); }

// Asks for the identity with a buffer of 32 bytes and checks that the returned length is the
// length of the text written. That holds just for names of up to 31 characters: a longer one is
// cut while its full length is still returned.
std::string identity() {
  char buffer[32];
  const int n = snes_text_xlate_identity_c(buffer, sizeof buffer);
  EXPECT_EQ(n, (int)strlen(buffer));
  return buffer;
}

// Each test writes its table into a temporary folder and loads it through the C entry point. The
// engine's state is shared by the whole process, so TearDown resets it, also after a failed
// ASSERT.
class XlateTable : public ::testing::Test {
 protected:
  void TearDown() override { snes_text_xlate_shutdown_c(); }
  // Tables written under the default name replace one another, so later checks can compare the
  // state's table path with that one file.
  std::string write(const std::string& text, const std::string& name = "vantaris.toml") {
    std::string path = dir_.file(name);
    EXPECT_TRUE(vtest::write_file(path, text.data(), text.size()));
    return path;
  }
  // Gives back the loader's result, 1 or 0, and does not assert it, because many tables here are
  // meant to fail. A null language is passed on as it is.
  int load(const std::string& text, const char* language = "de") {
    return snes_text_xlate_init_c(write(text).c_str(), language);
  }
  vtest::TempDir dir_;
};

// One small table and the check to run on the state after loading it, whether or not the load
// succeeded.
struct Row {
  const char* name;
  const char* table;
  std::function<void()> check;
};

TEST_F(XlateTable, GrammarAndKeyRules) {
  const Row rows[] = {
      {"single brackets on line 1 fail the load", "[rom_patch]\naddress = 1\n",
       [] {
         EXPECT_FALSE(st().loaded);
         EXPECT_EQ(st().last_error, "invalid translation line 1");
       }},
      {"line numbers count comments and blank lines; what was read stays",
       "# comment\n\n[[glyph]]\nchar = \"a\"\n   \nno equals sign here\n[[glyph]]\n",
       [] {
         EXPECT_FALSE(st().loaded);
         EXPECT_EQ(st().last_error, "invalid translation line 6");
         ASSERT_EQ(st().glyphs.size(), 1u);
         EXPECT_EQ(st().glyphs[0].utf8, "a");
       }},
      {"a spaced header starts a ROM patch", "[[ rom_patch ]]\naddress = 0x10\nsource_hex = \"00\"\n",
       [] {
         EXPECT_TRUE(st().loaded);
         // The table gives source bytes because a patch without them would be dropped and the list
         // would be empty.
         ASSERT_EQ(st().rom_patches.size(), 1u);
         EXPECT_EQ(st().rom_patches[0].address, 0x10u);
       }},
      {"an empty header returns to the top level",
       "[[glyph]]\ndefault_lang = \"xx\"\n[[]]\ndefault_lang = \"ja\"\n[[ ]]\nfallback_ja = \"en\"\n",
       [] {
         // The "xx" stands inside a glyph section, where default_lang is no known key, so it has
         // no effect. Both forms of the empty header lead back to the top level, where "ja" and
         // the fallback count.
         EXPECT_EQ(st().default_lang, "ja");
         EXPECT_EQ(st().fallbacks.at("ja"), "en");
         EXPECT_EQ(st().glyphs.size(), 1u);
       }},
      {"other top-level keys are ignored", "schema = 2\nname = \"x\"\nlanguage = \"fr\"\n_fallback = \"en\"\n",
       [] {
         EXPECT_TRUE(st().loaded);
         EXPECT_EQ(st().default_lang, "en");
         // A bare "_fallback" does not name the empty language, unlike "fallback_" in the next
         // row.
         EXPECT_TRUE(st().fallbacks.empty());
       }},
      {"fallback_ with nothing after it names the empty language", "fallback_ = \"en\"\n",
       [] {
         ASSERT_EQ(st().fallbacks.size(), 1u);
         EXPECT_EQ(st().fallbacks.at(""), "en");
       }},
      {"de_fallback then fallback_de: the later wins", "de_fallback = \"en\"\nfallback_de = \"fr\"\n",
       [] { EXPECT_EQ(st().fallbacks.at("de"), "fr"); }},
      {"fallback_de then de_fallback: the later wins", "fallback_de = \"fr\"\nde_fallback = \"en\"\n",
       [] { EXPECT_EQ(st().fallbacks.at("de"), "en"); }},
      {"an unquoted fallback is ignored", "fallback_de = en\ndefault_lang = 5\n",
       [] {
         EXPECT_TRUE(st().fallbacks.empty());
         EXPECT_EQ(st().default_lang, "en");
       }},
      {"bare hexadecimal and decimal numbers",
       "[[ram_patch]]\naddress = 0x7E0000\nsrc_hex = \"00\"\n[[entry]]\naddr = 4294967295\nguard_address = 0X1f\n"
       "src_hex = \"00\"\n",
       [] {
         // "entry" adds to the same list as "ram_patch". The values cover a hexadecimal address
         // (0x7E0000 is 8257536), the largest 32-bit number in decimal, and an upper-case "0X"
         // prefix.
         ASSERT_EQ(st().ram_patches.size(), 2u);
         EXPECT_EQ(st().ram_patches[0].address, 8257536u);
         EXPECT_EQ(st().ram_patches[1].address, 0xFFFFFFFFu);
         EXPECT_EQ(st().ram_patches[1].guard_address, 0x1Fu);
       }},
      {"numbers beyond 32 bits, with a sign or in octal are dropped",
       "[[rom_patch]]\naddress = 0x100000000\naddr = -1\nguard_address = 4294967296\nsrc_hex = \"00\"\n"
       "[[rom_patch]]\naddress = 017\nsrc_hex = \"00\"\n",
       [] {
         ASSERT_EQ(st().rom_patches.size(), 2u);
         // A number that is refused leaves the field at 0, and since it is not quoted it does not
         // become a text either.
         EXPECT_EQ(st().rom_patches[0].address, 0u);
         EXPECT_EQ(st().rom_patches[0].guard_address, 0u);
         EXPECT_TRUE(st().rom_patches[0].text_by_language.empty());
         EXPECT_EQ(st().rom_patches[1].address, 17u);  // decimal with a leading zero
       }},
      {"two digit pairs with a space give two bytes", "[[rom_patch]]\nsource_hex = \"12 34\"\n",
       [] { EXPECT_EQ(st().rom_patches[0].source, (Bytes{0x12, 0x34})); }},
      {"an odd digit count is no byte string and falls through to a text",
       "[[rom_patch]]\nsrc_hex = \"01\"\nsource_hex = \"123\"\n",
       [] {
         // Both spellings of the source key set the same field. Three digits make no whole bytes,
         // so the 0x01 read before stays, and the value is kept as a text under the whole key
         // name.
         EXPECT_EQ(st().rom_patches[0].source, (Bytes{0x01}));
         EXPECT_EQ(st().rom_patches[0].text_by_language.at("source_hex"), "123");
       }},
      {"':', '-', '_' and white space between digits are dropped",
       "[[vram_patch]]\nsrc_hex = \"de:ad-BE_ef\\t01\"\nguard_hex = \"\"\nen_hex = \"aB\"\n",
       [] {
         const auto& p = st().vram_patches.at(0);
         // The doubled backslash puts the escape \t into the table, which becomes a tab before the
         // digits are paired. Upper and lower case digits may be mixed.
         EXPECT_EQ(p.source, (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x01}));
         EXPECT_TRUE(p.guard.empty());
         EXPECT_EQ(p.hex_by_language.at("en"), (Bytes{0xAB}));
       }},
      {"a quoted address becomes the text \"address\"", "[[glyph_label]]\naddress = \"0x10\"\nsrc_hex = \"00\"\n",
       [] {
         // "glyph_label" is one more name for a RAM patch, not for a glyph. The quoted value is no
         // number, so the address stays 0.
         const auto& p = st().ram_patches.at(0);
         EXPECT_EQ(p.address, 0u);
         EXPECT_EQ(p.text_by_language.at("address"), "0x10");
       }},
      {"an unknown section ignores its keys until the next header",
       "[[rom_patch]]\naddress = 1\nsrc_hex = \"00\"\n[[Rom_Patch]]\naddress = 2\nen = \"x\"\n[[rom_patch]]\naddress = 3\n"
       "src_hex = \"00\"\n",
       [] {
         EXPECT_TRUE(st().loaded);
         // Section names are case-sensitive, so "Rom_Patch" is unknown. The patch before it is
         // still finished and kept, and the keys that follow must not change it.
         ASSERT_EQ(st().rom_patches.size(), 2u);
         EXPECT_EQ(st().rom_patches[0].address, 1u);
         EXPECT_TRUE(st().rom_patches[0].text_by_language.empty());
         EXPECT_EQ(st().rom_patches[1].address, 3u);
       }},
      {"glyph keys, and a repeated key overwrites",
       "[[glyph]]\nchar = \"\xC3\xA4\"\nhex = \"01\"\n[[glyph]]\nutf8 = \"b\"\nbytes_hex = \"02 03\"\n"
       "bytes_hex = \"04\"\nbytes_hex = \"zz\"\nchar = 7\n",
       [] {
         ASSERT_EQ(st().glyphs.size(), 2u);
         EXPECT_EQ(st().glyphs[0].utf8, "\xC3\xA4");
         EXPECT_EQ(st().glyphs[0].bytes, (Bytes{0x01}));
         EXPECT_EQ(st().glyphs[1].utf8, "b");
         // "hex" and "bytes_hex" set the same bytes. "04" replaces "02 03", while "zz" does not
         // parse and leaves 04 in place; the unquoted 7 likewise leaves the character "b".
         EXPECT_EQ(st().glyphs[1].bytes, (Bytes{0x04}));
       }},
      {"language keys: _hex bytes, texts, and \"_hex\" alone is a text",
       "[[rom_patch]]\nsrc_hex = \"00\"\nde_hex = \"0a0b\"\nde = \"Text # not a comment\" # a comment\n_hex = \"00\"\n"
       "en = bare\nfr_hex = \"x1\"\n",
       [] {
         const auto& p = st().rom_patches.at(0);
         // Bytes and text for one language live in separate maps, so "de_hex" and "de" do not
         // overwrite each other.
         EXPECT_EQ(p.hex_by_language.at("de"), (Bytes{0x0A, 0x0B}));
         EXPECT_EQ(p.text_by_language.at("de"), "Text # not a comment");
         EXPECT_EQ(p.text_by_language.at("_hex"), "00");
         EXPECT_EQ(p.text_by_language.count("en"), 0u);
         // "x1" is no byte string, so the language rule for bytes refuses it and the text rule
         // takes it under the full key "fr_hex".
         EXPECT_EQ(p.text_by_language.at("fr_hex"), "x1");
         EXPECT_EQ(p.hex_by_language.size(), 1u);
       }},
      {"escapes in texts; a bad escape drops the value", "[[entry]]\nsrc_hex = \"00\"\nde = \"a\\\"b\\\\c\\n\"\nen = \"bad\\q\"\n",
       [] {
         const auto& p = st().ram_patches.at(0);
         EXPECT_EQ(p.text_by_language.at("de"), "a\"b\\c\n");
         EXPECT_EQ(p.text_by_language.count("en"), 0u);
       }},
      {"CR LF line ends and a header with a key-like name", "default_lang = \"fr\"\r\n[[a = b]]\r\nx = \"1\"\r\n",
       [] {
         // The header is recognised before the line is split at "=", so "[[a = b]]" opens an
         // unknown section, and the key x inside it is ignored.
         EXPECT_TRUE(st().loaded);
         EXPECT_EQ(st().default_lang, "fr");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int result = load(row.table);
    // The return value and the loaded flag must agree in the failing rows as well as in the good
    // ones.
    EXPECT_EQ(result, st().loaded ? 1 : 0);
    // The requested language is stored even when the table is refused.
    EXPECT_EQ(st().language, "de");
    row.check();
    // Resets between rows, so that no row passes on what an earlier one left behind.
    snes_text_xlate_shutdown_c();
  }
}

// Each list of a table is capped: exactly the cap loads, one more refuses the
// whole table and leaves nothing behind. Patches without source bytes are not
// kept, so a flood of bare headers costs neither memory nor frame time.
TEST_F(XlateTable, EntryCapsAndSourcelessPatches) {
  const size_t cap = Corvane::xlate::kMaxTableEntries;
  auto repeat = [](const std::string& block, size_t n) {
    std::string text;
    text.reserve(block.size() * n);
    for (size_t i = 0; i < n; i++) text += block;
    return text;
  };
  struct CapRow {
    const char* name;
    std::string block;  // one entry
    // A function rather than a number, because the list is measured after the load.
    std::function<size_t()> size;
  };
  const CapRow rows[] = {
      {"glyphs", "[[glyph]]\nchar = \"a\"\nhex = \"01\"\n", [] { return st().glyphs.size(); }},
      {"ROM patches", "[[rom_patch]]\nsource_hex = \"01\"\n", [] { return st().rom_patches.size(); }},
      {"RAM patches under three names", "[[ram_patch]]\nsource_hex = \"01\"\n", [] { return st().ram_patches.size(); }},
      {"VRAM patches", "[[vram_patch]]\nsource_hex = \"01\"\n", [] { return st().vram_patches.size(); }},
  };
  for (const CapRow& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(load(repeat(row.block, cap)), 1) << st().last_error;
    EXPECT_EQ(row.size(), cap);
    EXPECT_EQ(identity(), "de");
    EXPECT_EQ(load(repeat(row.block, cap) + row.block), 0);
    EXPECT_EQ(st().last_error, "translation table has too many entries (at most 4096)");
    EXPECT_FALSE(st().loaded);
    // The language is still "de" here, but without a loaded table the identity is "off".
    EXPECT_EQ(identity(), "off");
    EXPECT_EQ(st().table, dir_.file("vantaris.toml"));
    // Going over the cap empties the lists, unlike a bad line, which keeps the entries read before
    // it.
    EXPECT_TRUE(st().glyphs.empty() && st().rom_patches.empty() && st().ram_patches.empty() &&
                st().vram_patches.empty())
        << "nothing half-loaded";
  }
  // "entry" and "glyph_label" fill the same RAM list as "ram_patch".
  EXPECT_EQ(load(repeat("[[entry]]\nsrc_hex = \"01\"\n", cap / 2) + repeat("[[glyph_label]]\nsrc_hex = \"01\"\n", cap / 2) +
                 "[[ram_patch]]\nsrc_hex = \"01\"\n"),
            0);
  // 2,048 entries under each of two names fill the cap of 4,096, and the single "ram_patch" is
  // number 4,097.
  EXPECT_EQ(st().last_error, "translation table has too many entries (at most 4096)");

  // A million bare headers (the size of a small deflated mod blob) keep nothing.
  ASSERT_EQ(load(repeat("[[ram_patch]]\n", 1000000)), 1);
  // A million headers are far above the cap and still load, so sections dropped for lack of source
  // bytes do not count towards it.
  EXPECT_TRUE(st().ram_patches.empty());
  // A patch is dropped only when its section ends without source bytes.
  ASSERT_EQ(load("[[rom_patch]]\nen = \"x\"\n[[rom_patch]]\nen = \"y\"\nsource_hex = \"02\"\n[[glyph]]\n"
                 "[[vram_patch]]\naddress = 4\n"),
            1);
  ASSERT_EQ(st().rom_patches.size(), 1u);
  // The first patch ended without source bytes, so the second one stands at index 0; its source
  // came after its text, which is allowed.
  EXPECT_EQ(st().rom_patches[0].text_by_language.at("en"), "y");
  EXPECT_TRUE(st().vram_patches.empty()) << "the last patch of the file is checked too";
  // Glyphs are not held to the source rule: this one has neither a character nor bytes and is
  // kept.
  EXPECT_EQ(st().glyphs.size(), 1u);
}

TEST_F(XlateTable, LoadedStateAndReset) {
  ASSERT_EQ(load("[[rom_patch]]\naddress = 1\nsrc_hex = \"00\"\n", nullptr), 1);
  EXPECT_TRUE(st().loaded);
  // Loading marks ROM and VRAM as due, so that the next frame work looks at both. No frame work
  // runs in this test, so the flags are still set.
  EXPECT_TRUE(st().rom_due);
  EXPECT_TRUE(st().vram_due);
  EXPECT_EQ(st().language, "off");
  EXPECT_EQ(st().last_error, "");
  EXPECT_EQ(identity(), "off");  // loaded, but the language asked for is "off"
  ASSERT_EQ(load("[[rom_patch]]\n", "pt-BR"), 1);
  // The identity follows the language asked for, even though this table's one patch was dropped.
  EXPECT_EQ(identity(), "pt-BR");
  EXPECT_EQ(st().table, dir_.file("vantaris.toml"));
  // A second load discards the first table entirely.
  ASSERT_EQ(load("", "de"), 1);
  EXPECT_TRUE(st().rom_patches.empty());
  snes_text_xlate_shutdown_c();
  EXPECT_FALSE(st().loaded);
  EXPECT_EQ(st().table, "");
  EXPECT_EQ(st().language, "off");
  EXPECT_EQ(st().default_lang, "en");
  EXPECT_EQ(identity(), "off");
}

TEST_F(XlateTable, FilesThatCannotBeRead) {
  // A missing file keeps the table path and the language; nothing is loaded.
  const std::string missing = dir_.file("absent.toml");
  EXPECT_EQ(snes_text_xlate_init_c(missing.c_str(), "de"), 0);
  EXPECT_EQ(st().last_error, "cannot open translation table: " + missing);
  EXPECT_EQ(st().table, missing);
  EXPECT_EQ(st().language, "de");
  EXPECT_FALSE(st().loaded);
  EXPECT_EQ(identity(), "off");

  // A folder, a FIFO (which must not hang the loader) and a file above 16 MiB.
  std::filesystem::create_directories(dir_.file("folder.toml"));
  const std::string fifo = dir_.file("fifo.toml");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir_.file("huge.toml");
  {
    FILE* f = fopen(huge.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Growing the file by resizing spares the test from writing the 16 MiB itself; the added bytes
    // read as NUL.
    std::filesystem::resize_file(huge, Corvane::xlate::kTableSizeLimit + 1);
  }
  for (const std::string& path : {dir_.file("folder.toml"), fifo, huge}) {
    EXPECT_EQ(snes_text_xlate_init_c(path.c_str(), "de"), 0) << path;
    EXPECT_EQ(st().last_error, "cannot open translation table: " + path);
    EXPECT_FALSE(st().loaded);
  }
  // Exactly 16 MiB is read.
  std::filesystem::resize_file(huge, Corvane::xlate::kTableSizeLimit);
  EXPECT_EQ(snes_text_xlate_init_c(huge.c_str(), "de"), 0);  // NUL bytes: no "=" on line 1
  // The error is now about a line and no longer about opening, which shows that a file of exactly
  // the limit gets past the size check.
  EXPECT_EQ(st().last_error, "invalid translation line 1");

  // The cast gives both list elements one type, which the loop's braced list needs.
  for (const char* path : {(const char*)nullptr, ""}) {
    EXPECT_EQ(snes_text_xlate_init_c(path, "de"), 0);
    EXPECT_EQ(st().last_error, "missing translation table path");
    // Without a path not even the language is kept: "de" was passed, yet the state is back at its
    // defaults, unlike after a missing file.
    EXPECT_EQ(st().language, "off");
    EXPECT_EQ(st().table, "");
  }
}

TEST_F(XlateTable, IdentityBuffer) {
  // An empty table is enough, but it has to load, or the identity would be "off" instead of the 7
  // letters used below.
  ASSERT_EQ(load("", "deutsch"), 1);
  struct {
    int capacity;
    const char* written;
  } rows[] = {{32, "deutsch"}, {8, "deutsch"}, {7, "deutsc"}, {2, "d"}, {1, ""}};
  for (const auto& r : rows) {
    // Larger than the largest capacity, so that the byte just after it, at index 32, can be
    // checked too.
    char buffer[40];
    memset(buffer, 'X', sizeof buffer);
    // The full length is returned even when the text is cut: a capacity of 7 leaves room for 6
    // letters and the terminator, but the result is still 7.
    EXPECT_EQ(snes_text_xlate_identity_c(buffer, r.capacity), 7) << r.capacity;
    EXPECT_STREQ(buffer, r.written) << r.capacity;
    EXPECT_EQ(buffer[r.capacity], 'X') << "nothing past the capacity";
  }
  char untouched = 'X';
  // With no room at all, or no buffer, the result is 0 instead of the length, and not even a
  // terminator is written.
  EXPECT_EQ(snes_text_xlate_identity_c(&untouched, 0), 0);
  EXPECT_EQ(snes_text_xlate_identity_c(&untouched, -5), 0);
  EXPECT_EQ(untouched, 'X');
  EXPECT_EQ(snes_text_xlate_identity_c(nullptr, 32), 0);
}

}  // namespace
