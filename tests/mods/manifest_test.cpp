/*
 * Checks the manifest reader by feeding it small TOML texts and comparing the message or the
 * Package that comes back. Most texts are a minimal valid manifest of ten lines with a few lines
 * appended, so the expected line numbers in messages start at 11. The read() helper runs each text
 * through both the in-memory and the file entry point and requires the same verdict from them. The
 * last test takes another route: a Python script dumps the same manifest through tomllib as
 * path=value lines, and each line is compared with what the Package holds under that path.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "mods/manifest.h"
#include "tests/support/test_support.h"

namespace Corvane {
namespace {

// Has the shape of a SHA-256 digest in lower-case hex; the failing cases show that upper-case
// digits are refused. It must stay defined above kBase, which copies it while the file's globals
// are being initialised in order.
const std::string kSha(64, 'a');

// The smallest manifest that reads: lines 1-10.
const std::string kBase =
    "format_version = 1\n"
    "id = \"demo.pkg\"\n"
    "version = \"1.0.0\"\n"
    "name = \"Demo\"\n"
    "[[target]]\n"
    "game_id = \"kesh-jp\"\n"
    "rom_sha256 = \"" + kSha + "\"\n"
    "[[feature]]\n"
    "id = \"main\"\n"
    "name = \"Main\"\n";

// The outcome of one in-memory read, kept together so that a test can look at the verdict, the
// message and the records. The package is meaningful to the tests only when ok is true.
struct Read {
  bool ok;
  std::string error;
  Package package;
};

// Reads the text from memory and from a file; both must agree.
Read read(const std::string& text) {
  // The in-memory result is the one returned. The second read goes through a file in a temporary
  // folder and is compared by verdict and message only, so a difference in the records of the two
  // packages would not show here.
  Read r;
  r.ok = read_manifest_text(text, r.package, &r.error);
  vtest::TempDir dir;
  EXPECT_TRUE(vtest::write_file(dir.file("manifest.toml"), text.data(), text.size()));
  Package from_file;
  std::string file_error;
  bool file_ok = read_manifest(dir.file("manifest.toml"), from_file, &file_error);
  EXPECT_EQ(file_ok, r.ok);
  EXPECT_EQ(file_error, r.error);
  return r;
}

// Builds the reader's message for a refused key. The line is counted from 1 over the whole text,
// so with kBase in front the first added line is 11. A line that has no name before its '=' is
// reported with an empty key between the quotes.
std::string field(const std::string& key, int line) {
  return "invalid or unsupported manifest field '" + key + "' on line " + std::to_string(line);
}

// Besides the values that were written, this pins the defaults of a feature that gives only id and
// name: the group is "General" and both flags are off. The package folder stays empty because the
// text was read from memory and not from a path.
TEST(Manifest, MinimalManifestReads) {
  Read r = read(kBase);
  ASSERT_TRUE(r.ok) << r.error;
  const Package& p = r.package;
  EXPECT_EQ(p.format_version, 1);
  EXPECT_EQ(p.id, "demo.pkg");
  EXPECT_EQ(p.version, "1.0.0");
  EXPECT_EQ(p.name, "Demo");
  EXPECT_FALSE(p.engine_owned);
  EXPECT_TRUE(p.dir.empty());
  ASSERT_EQ(p.targets.size(), 1u);
  EXPECT_EQ(p.targets[0].game_id, "kesh-jp");
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].group, "General");
  EXPECT_FALSE(p.features[0].default_enabled);
  EXPECT_FALSE(p.features[0].presentation_only);
}

TEST(Manifest, CannotOpen) {
  // The first path lies in a folder that does not exist, and the message must repeat that path in
  // full. The second call passes the temporary folder itself as the manifest, which must be
  // refused as well.
  vtest::TempDir dir;
  Package p;
  std::string error;
  EXPECT_FALSE(read_manifest(dir.file("nothing/manifest.toml"), p, &error));
  EXPECT_EQ(error, "cannot open manifest: " + dir.file("nothing/manifest.toml"));
  EXPECT_FALSE(read_manifest(dir.path(), p, nullptr));  // no error pointer: no crash
}

// One fixture per message and per failing edge case; each is the base
// manifest with lines added after it (line 11 onwards) unless it says "whole".
struct FailCase {
  // Printed with a failed check, since the table loop runs many rows inside one test.
  const char* name;
  std::string text;
  std::string error;
  // When true, text is the complete manifest and line numbers count from 1. When false, it is
  // appended to kBase and they count from 11.
  bool whole = false;
};

std::vector<FailCase> failing_cases() {
  const std::string opt = "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"Speed\"\n";  // lines 11-14
  const std::string res = "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"ROM\"\n";   // lines 11-14
  const std::string var = "[[variant]]\nfeature = \"main\"\nid = \"v\"\nmodule = \"m\"\n";    // lines 11-14
  const std::string pat = "[[patch]]\nfeature = \"main\"\nid = \"p\"\n";                       // lines 11-13
  std::string empty_version = kBase;
  // The 7 is the length of 1.0.0 with its two quotes, which are replaced by an empty pair of
  // quotes. If kBase stopped holding that version, find would return npos and replace would throw
  // std::out_of_range.
  empty_version.replace(empty_version.find("\"1.0.0\""), 7, "\"\"");
  // Two rows depend on order: with format_version 2 the bad id on the next line must go
  // unreported, and a plug-in must come after its feature. The row with a NUL passes the length 13
  // to std::string, because a plain literal would end at the NUL and the text would be cut to an
  // unclosed string.
  return {
      {"single bracket header", "[feature]\n", "invalid manifest line 11"},
      {"line number counts blank and comment lines", "\n# note\n\njunk\n", "invalid manifest line 14"},
      {"unsupported section", "[[bogus]]\n", "unsupported manifest section [[bogus]]"},
      {"empty section name", "[[ ]]\n", "unsupported manifest section [[]]"},
      {"choice before option", "[[option.choice]]\nvalue = \"a\"\n", "option.choice appears before option"},
      {"top-level key under a feature", "license = \"MIT\"\n", field("license", 11)},
      {"unknown top-level key", "x = 1\n" + kBase, field("x", 1), true},
      {"format_version 2 fails at once", "format_version = 2\nid = 5\n", field("format_version", 1), true},
      {"format_version as string", "format_version = \"1\"\n", field("format_version", 1), true},
      {"resolver other", "resolver = \"imperative\"\n" + kBase, field("resolver", 1), true},
      {"size 0", res + "size = 0\n", field("size", 15)},
      {"size negative", res + "size = -4\n", field("size", 15)},
      {"size as hex", res + "size = 0x10\n", field("size", 15)},
      {"backslash q", "description = \"a\\qb\"\n", field("description", 11)},
      {"backslash before closing quote", "description = \"ab\\\"\n", field("description", 11)},
      {"single-quoted string", "description = 'ab'\n", field("description", 11)},
      {"boolean written True", "default_enabled = True\n", field("default_enabled", 11)},
      {"boolean written as string", "default_enabled = \"true\"\n", field("default_enabled", 11)},
      {"unknown option type", opt + "type = \"float\"\n", field("type", 15)},
      {"option default float", opt + "default = 1.5\n", field("default", 15)},
      {"option min with underscore", opt + "min = 1_000\n", field("min", 15)},
      {"key without name", "= \"x\"\n", field("", 11)},
      {"boot_entry 16777216", var + "boot_entry = 16777216\n", field("boot_entry", 15)},
      {"boot_entry hex too large", var + "boot_entry = \"0x1000000\"\n", field("boot_entry", 15)},
      {"boot_entry negative", var + "boot_entry = -1\n", field("boot_entry", 15)},
      {"boot_entry bad octal", var + "boot_entry = 09\n", field("boot_entry", 15)},
      {"selector_wram address", var + "selector_wram = \"131072=1\"\n", field("selector_wram", 15)},
      {"selector_wram value", var + "selector_wram = \"131071=256\"\n", field("selector_wram", 15)},
      {"selector_wram without =", var + "selector_wram = \"131071\"\n", field("selector_wram", 15)},
      {"selector_wram bare", var + "selector_wram = 5\n", field("selector_wram", 15)},
      {"boot_pokes nine items", var + "boot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9\"\n", field("boot_pokes", 15)},
      {"boot_pokes address", var + "boot_pokes = \"0x1000000=1\"\n", field("boot_pokes", 15)},
      {"boot_pokes value", var + "boot_pokes = \"0x7E0000=0x100\"\n", field("boot_pokes", 15)},
      {"boot_pokes item without =", var + "boot_pokes = \"1=1, 2\"\n", field("boot_pokes", 15)},
      {"plug-in before its feature", "[[plugin]]\nfeature = \"later\"\nid = \"x.y\"\n[[feature]]\nid = \"later\"\nname = \"L\"\n",
       "plugin has an invalid feature or id"},
      {"plug-in with a bad id", "[[plugin]]\nfeature = \"main\"\nid = \"Bad\"\n", "plugin has an invalid feature or id"},
      {"plug-in without feature", "[[plugin]]\nid = \"x.y\"\n", "plugin has an invalid feature or id"},
      {"plug-in without feature after a feature row without id",
       "[[feature]]\nname = \"Unnamed\"\n[[plugin]]\nid = \"x.y\"\n", "plugin has an invalid feature or id"},
      {"plug-in without id", "[[plugin]]\nfeature = \"main\"\n[[target]]\n", "plugin has an invalid feature or id"},
      {"plug-in field", "[[plugin]]\nname = \"x\"\n", field("name", 12)},
      {"missing format_version", kBase.substr(kBase.find('\n') + 1), "manifest is missing required package fields", true},
      {"invalid package id", "format_version = 1\nid = \"Demo\"\nversion = \"1\"\nname = \"n\"\n[[target]]\n",
       "manifest is missing required package fields", true},
      {"no targets", "format_version = 1\nid = \"d\"\nversion = \"1\"\nname = \"n\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n",
       "manifest is missing required package fields", true},
      {"no features", "format_version = 1\nid = \"d\"\nversion = \"1\"\nname = \"n\"\n[[target]]\ngame_id = \"g\"\n",
       "manifest is missing required package fields", true},
      {"empty version", empty_version, "manifest is missing required package fields", true},
      {"target with upper-case digest", "[[target]]\ngame_id = \"x\"\nrom_sha256 = \"" + std::string(64, 'A') + "\"\n",
       "manifest has an invalid target"},
      {"target without game id", "[[target]]\nrom_sha256 = \"" + kSha + "\"\n", "manifest has an invalid target"},
      {"duplicate feature", "[[feature]]\nid = \"main\"\nname = \"Again\"\n", "manifest has an invalid or duplicate feature"},
      {"feature without name", "[[feature]]\nid = \"second\"\n", "manifest has an invalid or duplicate feature"},
      {"option of undeclared feature", "[[option]]\nfeature = \"nope\"\nid = \"o\"\nlabel = \"L\"\n",
       "manifest has an invalid option"},
      {"option without label", "[[option]]\nfeature = \"main\"\nid = \"o\"\n", "manifest has an invalid option"},
      {"duplicate option", opt + opt, "manifest has an invalid option"},
      {"integer option step 0", opt + "type = \"integer\"\nmin = 0\nmax = 10\nstep = 0\ndefault = 0\n",
       "Speed is outside its allowed range"},
      {"integer option without default", opt + "type = \"integer\"\n", "Speed is outside its allowed range"},
      {"choice default unknown",
       opt + "type = \"choice\"\ndefault = \"c\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n",
       "Speed has an unknown choice"},
      {"boolean default yes", opt + "default = \"yes\"\n", "Speed must be true or false"},
      {"choice with empty label",
       opt + "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\n",
       "choice option has no valid choices"},
      {"bad shared key", res + "shared_key = \"Bad Key\"\n", "manifest has an invalid shared resource key or sha256"},
      {"bad normalized sha256", res + "normalized_sha256 = \"abc\"\n", "manifest has an invalid shared resource key or sha256"},
      {"resource of undeclared feature", "[[external_rom]]\nfeature = \"x\"\nid = \"r\"\nlabel = \"L\"\n",
       "manifest has an invalid resource"},
      {"resource without label", "[[resource]]\nfeature = \"main\"\nid = \"r\"\n", "manifest has an invalid resource"},
      {"duplicate resource across headers", res + "[[external_rom]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"Again\"\n",
       "manifest has an invalid resource"},
      {"bad resource sha1", res + "normalized_sha1 = \"" + std::string(40, 'G') + "\"\n", "manifest has an invalid resource sha1"},
      {"bad resource sha256", res + "sha256 = \"" + std::string(63, 'a') + "\"\n", "manifest has an invalid resource sha256"},
      {"patch without file", pat, "manifest has an invalid patch"},
      {"patch file with ..", pat + "file = \"a/../b.bps\"\n", "manifest has an invalid patch"},
      {"patch file with bare ..", pat + "file = \"..\"\n", "manifest has an invalid patch"},
      {"patch file from /", pat + "file = \"/etc/x.bps\"\n", "manifest has an invalid patch"},
      {"patch file from \\", pat + "file = \"\\\\server\\\\x.bps\"\n", "manifest has an invalid patch"},
      {"patch file with drive colon", pat + "file = \"C:x.bps\"\n", "manifest has an invalid patch"},
      {"patch file with NUL", pat + std::string("file = \"a\0b\"\n", 13), "manifest has an invalid patch"},
      {"duplicate patch", pat + "file = \"a\"\n" + pat + "file = \"b\"\n", "manifest has an invalid patch"},
      {"patch of undeclared feature", "[[patch]]\nfeature = \"x\"\nid = \"p\"\nfile = \"a\"\n", "manifest has an invalid patch"},
      {"bad patch target", pat + "file = \"a\"\ntarget_sha256 = \"" + std::string(64, 'F') + "\"\n",
       "manifest has an invalid patch target_sha256"},
      {"same variant id under two features",
       "[[feature]]\nid = \"other\"\nname = \"O\"\n" + var + "[[variant]]\nfeature = \"other\"\nid = \"v\"\nmodule = \"m\"\n",
       "manifest has an invalid or duplicate variant"},
      {"variant without module", "[[variant]]\nfeature = \"main\"\nid = \"v\"\n", "manifest has an invalid or duplicate variant"},
      {"variant source_rom unknown", var + "source_rom = \"rom\"\n",
       "variant 'v' names a source_rom that is not an external_rom of its feature"},
      {"variant source_rom of another feature",
       "[[feature]]\nid = \"other\"\nname = \"O\"\n[[external_rom]]\nfeature = \"other\"\nid = \"rom\"\nlabel = \"R\"\n" + var +
           "source_rom = \"rom\"\n",
       "variant 'v' names a source_rom that is not an external_rom of its feature"},
      {"variant patch unknown", var + "patch = \"p\"\n", "variant 'v' names a patch that is not declared by its feature"},
  };
}

TEST(Manifest, EveryFailureHasItsMessage) {
  // The checks in the loop are EXPECT, not ASSERT, so one wrong message does not hide the rows
  // after it. The message is compared whole, so a manifest refused for another reason than the
  // intended one fails the test.
  auto cases = failing_cases();
  for (const FailCase& c : cases) {
    Read r = read(c.whole ? c.text : kBase + c.text);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

// Returns a reference into r, so the caller must keep the Read in a named variable; the non-const
// parameter refuses a temporary. A failed read is recorded but does not stop the test, because
// ASSERT works only in functions returning void. Callers therefore index with at() or assert the
// size first, so that a missing row does not become an access outside the vector.
const Package& ok_read(Read& r) {
  EXPECT_TRUE(r.ok) << r.error;
  return r.package;
}

// Manifests come inside archives from other players: the file size and the
// rows of each kind are bounded before any record is made.
TEST(Manifest, SizeAndRowLimits) {
  // Pads with comment lines of 1003 bytes until the text is longer than the limit. Comments add
  // size without adding rows, so only the size check can refuse it.
  std::string padded = kBase;
  while (padded.size() <= kManifestMaxBytes) padded += "# " + std::string(1000, 'p') + "\n";
  EXPECT_EQ(read(padded).error, "manifest is too large (at most 4 MiB)");
  // Cut to exactly the limit, which must still be accepted. The cut usually falls inside a
  // comment, and the newline put in the last byte ends that line; what is left is a shorter
  // comment or a blank line.
  padded.resize(kManifestMaxBytes);
  padded.back() = '\n';
  EXPECT_TRUE(read(padded).ok) << read(padded).error;

  // Repeats a bare header n times. The rows have no fields, which keeps the text short and is
  // enough for counting.
  auto rows = [](const std::string& header, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += header;
    return text;
  };
  for (const std::string kind : {"target", "feature", "option", "plugin", "resource", "variant", "patch"}) {
    SCOPED_TRACE(kind);
    const std::string header = "[[" + kind + "]]\n";
    // kBase already holds one target and one feature, and they count towards the limit. For those
    // two kinds 4095 more rows reach 4096; for the others it takes all 4096.
    const size_t in_base = (kind == "target" || kind == "feature") ? 1 : 0;
    // Up to the limit the rows are read and judged by the usual checks ...
    const Read at_limit = read(kBase + rows(header, kManifestMaxRows - in_base));
    // Rows without fields can still be refused for what they lack, so success is not expected
    // here. The test asks only that the refusal is not about the number of rows.
    EXPECT_EQ(at_limit.error.find("too many"), std::string::npos) << at_limit.error;
    // ... one more is refused before its record is made.
    EXPECT_EQ(read(kBase + rows(header, kManifestMaxRows - in_base + 1)).error,
              "manifest has too many [[" + kind + "]] sections (at most 4096)");
  }
  // Both resource headers count as one kind; choices are counted over all options.
  EXPECT_EQ(read(kBase + rows("[[resource]]\n", 2048) + rows("[[external_rom]]\n", 2049)).error,
            "manifest has too many [[external_rom]] sections (at most 4096)");
  // Used twice below, so both options have the same id. On its own that would be refused as an
  // invalid option; the expected message shows that the row limit is met before that check.
  const std::string opt = "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\n";
  // 2048 and 2049 choices make 4097. Neither option passes 4096 alone, so a count that started
  // again at each option would let this text through.
  EXPECT_EQ(read(kBase + opt + rows("[[option.choice]]\n", 2048) + opt + rows("[[option.choice]]\n", 2049)).error,
            "manifest has too many [[option.choice]] sections (at most 4096)");
}

TEST(Manifest, NumbersAtTheirLimits) {
  const std::string var = "[[variant]]\nfeature = \"main\"\nid = \"v\"\nmodule = \"m\"\n";
  // The largest 24-bit number in each accepted spelling: decimal, hex with either prefix, quoted,
  // quoted with blanks and lower-case digits, and octal. The leading 0 marks octal, and eight
  // sevens of three bits each make 24 bits. The table of failing cases holds the next value,
  // 16777216.
  for (const char* entry : {"16777215", "0xFFFFFF", "0XFFFFFF", "\"0xFFFFFF\"", "\" 0xffffff \"", "077777777"}) {
    Read r = read(kBase + var + "boot_entry = " + entry + "\n");
    ASSERT_TRUE(r.ok) << entry << ": " << r.error;
    EXPECT_EQ(r.package.variants[0].boot_entry, 0xFFFFFFu) << entry;
  }
  // A leading zero changes the base, so 010 is 8 and not 10. The failing case 09 is the other side
  // of the same rule, since 9 is no octal digit.
  Read octal = read(kBase + var + "boot_entry = 010\n");
  EXPECT_EQ(ok_read(octal).variants.at(0).boot_entry, 8u);

  // Blanks around the text, around the '=' and around both numbers are ignored. 131071 and 255 are
  // the highest address and value; one more of either is refused in the table of failing cases.
  Read wram = read(kBase + var + "selector_wram = \" 131071 = 255 \"\n");
  const VariantRow& w = ok_read(wram).variants.at(0);
  // The flag tells a pair that was written from one that was left out, which the numbers alone
  // could not do if the pair were 0=0.
  EXPECT_TRUE(w.has_selector_wram);
  EXPECT_EQ(w.selector_wram_address, 131071u);
  EXPECT_EQ(w.selector_wram_value, 255);

  // Splitting at the commas gives four pieces, of which the second is blank and the last is empty.
  // Both are skipped without an error, so two pokes remain, in the order written.
  Read pokes = read(kBase + var + "boot_pokes = \"0x7E0000=1, ,0xFFFFFF = 0xFF,\"\n");
  const VariantRow& p = ok_read(pokes).variants.at(0);
  ASSERT_EQ(p.boot_pokes.size(), 2u);
  EXPECT_EQ(p.boot_pokes[0].address, 0x7E0000u);
  EXPECT_EQ(p.boot_pokes[0].value, 1);
  EXPECT_EQ(p.boot_pokes[1].address, 0xFFFFFFu);
  EXPECT_EQ(p.boot_pokes[1].value, 0xFF);

  // Eight pokes are the most one list may hold. If the second key added to the first list there
  // would be nine, and the read would fail instead of giving a single poke.
  Read eight = read(kBase + var + "boot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8\"\n" + "boot_pokes = \"9=9\"\n");
  const VariantRow& e = ok_read(eight).variants.at(0);
  ASSERT_EQ(e.boot_pokes.size(), 1u);  // a second key replaces the list
  EXPECT_EQ(e.boot_pokes[0].address, 9u);
}

TEST(Manifest, LineFormsAndStrings) {
  // One feature that gathers the line forms the reader takes: blanks inside the header, CRLF
  // endings, '#' inside a string and after one, and the escapes for tab, quote, backslash and
  // newline. The bare quote in the group and the repeated key are not valid TOML, so they are
  // tested here and cannot go into the comparison with tomllib.
  const std::string feature =
      "[[  feature \t]]  # blanks inside the brackets\r\n"      // line 11
      "id = \"second\"\r\n"
      "name = \"Has # hash\" # comment after the quote\r\n"
      "description = \"tab\\there \\\"quoted\\\" back\\\\slash\\nline\"\r\n"
      "group = \"a\"b\"\r\n"
      "default_enabled = true\n"
      "presentation_only = false\n"
      "presentation_only = true\n";                              // line 18
  // The extra first line moves everything down by one, which does not matter here because this
  // read succeeds and no line number is checked.
  Read r = read("format_version = 1\n" + kBase + feature);      // a repeated format_version is harmless
  const Package& p = ok_read(r);
  ASSERT_EQ(p.features.size(), 2u);
  // Index 1, because the feature of kBase comes first.
  const Feature& f = p.features[1];
  EXPECT_EQ(f.id, "second");
  EXPECT_EQ(f.name, "Has # hash");
  EXPECT_EQ(f.description, "tab\there \"quoted\" back\\slash\nline");
  EXPECT_EQ(f.group, "a\"b");
  EXPECT_TRUE(f.default_enabled);
  EXPECT_TRUE(f.presentation_only);  // the last of a repeated key wins

  // After a header, format_version is a field of that section.
  Read bad = read(kBase + feature + "format_version = 1\n");
  EXPECT_EQ(bad.error, field("format_version", 19));
}

TEST(Manifest, RowsAndDefaults) {
  // The options, resources, patch and variant name the feature "late" long before its own row near
  // the end, so those references can only be judged once the whole text has been read. Plug-ins
  // follow another rule: theirs stands after the feature, since the failing cases show that the
  // opposite order is refused.
  const std::string text = kBase +
                           "[[plugin]]\nfeature = \"main\"\nid = \"kesh.one\"\n"
                           "[[plugin]]\nfeature = \"main\"\nid = \"kesh.two\"\n"
                           "[[option]]\nfeature = \"late\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
                           "min = -10\nmax = 10\nstep = 5\ndefault = -005\n"
                           "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"b\"\n"
                           "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
                           "[[target]]\ngame_id = \"other\"\nrom_sha256 = \"" + std::string(64, '0') + "\"\n"
                           "[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n"  // still the last option's
                           "[[option]]\nfeature = \"main\"\nid = \"flag\"\nlabel = \"Flag\"\ndefault = true\n"
                           "[[option]]\nfeature = \"main\"\nid = \"plain\"\nlabel = \"Plain\"\n"
                           "[[option]]\nfeature = \"main\"\nid = \"num\"\nlabel = \"Num\"\ntype = \"integer\"\nmax = 9\ndefault = 007\n"
                           "[[resource]]\nfeature = \"main\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"directory\"\n"
                           "[[resource]]\nfeature = \"main\"\nid = \"file\"\nlabel = \"F\"\nrequired = false\nsize = 42\n"
                           "[[external_rom]]\nfeature = \"late\"\nid = \"n64\"\nlabel = \"N\"\nformat = \"n64\"\n"
                           "shared_key = \"shared.rom\"\nnormalized_sha256 = \"" + kSha + "\"\n"
                           "[[external_rom]]\nfeature = \"late\"\nid = \"own\"\nlabel = \"O\"\nfile_patterns = \"*.x\"\n"
                           "[[patch]]\nfeature = \"late\"\nid = \"fix\"\nfile = \"patches\\\\fix.bps\"\ntarget_sha256 = \"" + kSha + "\"\n"
                           "[[variant]]\nfeature = \"late\"\nid = \"alt\"\nmodule = \"alt_mod\"\nsource_rom = \"n64\"\npatch = \"fix\"\n"
                           "selector_order = -3\nselector_group = \"g\"\n"
                           "[[variant]]\nfeature = \"main\"\nid = \"b\"\nmodule = \"m\"\ndisplay_name = \"Bee\"\nsave_namespace = \"bees\"\n"
                           "[[feature]]\nid = \"late\"\nname = \"Late\"\ngroup = \"Extras\"\n"
                           "[[plugin]]\nfeature = \"late\"\nid = \"kesh.one\"\n";
  Read r = read(text);
  const Package& p = ok_read(r);
  ASSERT_EQ(p.features.size(), 2u);
  // Plug-ins are gathered under the feature they name, in file order. The id kesh.one appears
  // under both features, so it has to be unique neither in the package nor in the file.
  EXPECT_EQ(p.features[0].plugins, (std::vector<std::string>{"kesh.one", "kesh.two"}));
  EXPECT_EQ(p.features[1].plugins, (std::vector<std::string>{"kesh.one"}));  // completed at the end of the file
  EXPECT_EQ(p.features[1].group, "Extras");
  ASSERT_EQ(p.targets.size(), 2u);

  // Options keep the order of the file, and the indexes below rely on it: level, mode, flag,
  // plain, num.
  ASSERT_EQ(p.options.size(), 5u);
  EXPECT_EQ(p.options[0].kind, kOptionInteger);
  // Defaults are held as text, and integers are rewritten in their shortest form: -005 becomes
  // "-5" here, and 007 becomes "7" in the last option.
  EXPECT_EQ(p.options[0].default_value, "-5");
  EXPECT_EQ(p.options[0].min, -10);
  EXPECT_EQ(p.options[1].kind, kOptionChoice);
  // Both choices arrive although a target row stands between them, because a choice belongs to the
  // latest option and not to the latest row.
  ASSERT_EQ(p.options[1].choices.size(), 2u);
  EXPECT_EQ(p.options[1].choices[1].value, "b");
  EXPECT_EQ(p.options[2].default_value, "true");
  // This option gives neither type nor default, so it becomes a boolean that is "false", with a
  // maximum and a step of 1.
  EXPECT_EQ(p.options[3].kind, kOptionBoolean);
  EXPECT_EQ(p.options[3].default_value, "false");
  EXPECT_EQ(p.options[3].max, 1);
  EXPECT_EQ(p.options[3].step, 1);
  // No min or step is given for this one; the defaults of both let 7 pass with a maximum of 9.
  EXPECT_EQ(p.options[4].default_value, "7");

  // Rows from [[resource]] and [[external_rom]] share one list in file order: dir, file, n64, own.
  ASSERT_EQ(p.resources.size(), 4u);
  EXPECT_EQ(p.resources[0].file_patterns, "");  // a folder keeps empty picker texts
  EXPECT_EQ(p.resources[0].file_description, "");
  EXPECT_TRUE(p.resources[0].required);
  // Without a format, the picker texts fall back to general ones. A resource is required unless it
  // says otherwise, as the folder above shows.
  EXPECT_EQ(p.resources[1].file_patterns, "*");
  EXPECT_EQ(p.resources[1].file_description, "Owner resource");
  EXPECT_FALSE(p.resources[1].required);
  EXPECT_EQ(p.resources[1].size, 42);
  // The n64 format picks its own pattern and description when the row gives none.
  EXPECT_EQ(p.resources[2].file_patterns, "*.z64,*.v64,*.n64");
  EXPECT_EQ(p.resources[2].file_description, "Nintendo 64 ROM");
  EXPECT_EQ(p.resources[2].shared_key, "shared.rom");
  // The two picker texts are filled in separately: the written pattern is kept while the missing
  // description still gets its default.
  EXPECT_EQ(p.resources[3].file_patterns, "*.x");
  EXPECT_EQ(p.resources[3].file_description, "Owner resource");

  ASSERT_EQ(p.patches.size(), 1u);
  // The escaped pair of backslashes in the manifest is one backslash in the value. It is allowed
  // inside a relative path and kept as written; only a path that begins with one is among the
  // failing cases.
  EXPECT_EQ(p.patches[0].file, "patches\\fix.bps");
  ASSERT_EQ(p.variants.size(), 2u);
  // A missing display name and a missing save namespace both fall back to the variant's id. The
  // module is called alt_mod, so a fallback to the module would be noticed.
  EXPECT_EQ(p.variants[0].display_name, "alt");
  EXPECT_EQ(p.variants[0].save_namespace, "alt");
  EXPECT_EQ(p.variants[0].selector_order, -3);
  EXPECT_EQ(p.variants[0].boot_entry, 0u);
  EXPECT_FALSE(p.variants[0].has_selector_wram);
  EXPECT_EQ(p.variants[1].display_name, "Bee");
  EXPECT_EQ(p.variants[1].save_namespace, "bees");
}

// --- Agreement with Python's tomllib over manifests inside standard TOML ---

const char* kTomllibDump = R"PY(
import sys, tomllib
with open(sys.argv[1], 'rb') as f:
    d = tomllib.load(f)
def enc(v):
    if isinstance(v, bool): return 'true' if v else 'false'
    if isinstance(v, int): return str(v)
    if isinstance(v, str): return v.encode('utf-8').hex()
    raise SystemExit('unexpected value %r' % (v,))
def pairs(text):
    items = [i.strip() for i in text.split(',') if i.strip()]
    return ';'.join('%d=%d' % tuple(int(x.strip(), 0) for x in i.split('=', 1)) for i in items)
out = []
features = d.get('feature', [])
plugins = {}
for row in d.get('plugin', []):
    plugins.setdefault(row['feature'], []).append(row['id'])
for i, f in enumerate(features):
    if f['id'] in plugins:
        out.append('feature.%d.plugins=%s' % (i, enc(','.join(plugins.pop(f['id'])))))
for k, v in d.items():
    if k == 'plugin': continue
    if not isinstance(v, list):
        out.append('%s=%s' % (k, enc(v))); continue
    for i, row in enumerate(v):
        for kk, vv in row.items():
            if kk == 'choice':
                for j, c in enumerate(vv):
                    for k3, v3 in c.items(): out.append('%s.%d.choice.%d.%s=%s' % (k, i, j, k3, enc(v3)))
            elif kk in ('boot_pokes', 'selector_wram'):
                out.append('%s.%d.%s=%s' % (k, i, kk, pairs(vv)))
            elif kk == 'type':
                out.append('%s.%d.%s=%s' % (k, i, kk, vv))
            else:
                out.append('%s.%d.%s=%s' % (k, i, kk, enc(vv)))
print('\n'.join(out))
)PY";

// Encodes text as Python's bytes.hex() does, in lower-case digits. In this form a newline or a
// non-ASCII byte in a value cannot break the dump, which has one entry per line.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: with a signed char, a byte such as 0xC3 would be negative and c >>
  // 4 would index before the start of digits.
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}
// Spells booleans as enc() in the Python script does, not as Python's own True and False.
std::string b(bool v) { return v ? "true" : "false"; }
// Mirrors pairs() in the Python script: decimal numbers, with ';' between the items. The list
// 0x7E0000=1, 8323073=0x02 becomes 8257536=1;8323073=2 on both sides, whatever base the manifest
// used.
std::string pairs(const std::vector<BootPoke>& pokes) {
  std::string out;
  for (const BootPoke& p : pokes) out += (out.empty() ? "" : ";") + std::to_string(p.address) + "=" + std::to_string(p.value);
  return out;
}

// Marks keys that the comparison skips. It is distinct from the '?' answers below, which are meant
// to fail.
const std::string kNotStored = "(not stored)";

// The value our reader holds for one dumped path, in the dump's encoding.
std::string our_value(const Package& p, const std::string& path) {
  // The path is split at its dots. One part is a top-level key such as id, three are section, row
  // and key such as feature.0.name, and five lead to a choice, such as option.0.choice.1.value.
  std::vector<std::string> parts;
  std::stringstream ss(path);
  for (std::string part; std::getline(ss, part, '.');) parts.push_back(part);
  if (parts.size() == 1) {
    const std::string& k = parts[0];
    if (k == "format_version") return std::to_string(p.format_version);
    if (k == "id") return hex(p.id);
    if (k == "version") return hex(p.version);
    if (k == "name") return hex(p.name);
    if (k == "author") return hex(p.author);
    if (k == "description") return hex(p.description);
    if (k == "license") return hex(p.license);
    if (k == "resolver" || k == "save_compatibility") return kNotStored;
    // The '?' cannot occur in a dumped value, so a key without an entry here shows up as a
    // mismatch instead of being passed over. The same answer is used for unknown keys in the
    // sections below.
    return "?" + k;
  }
  const std::string& section = parts[0];
  // The row number from the dump is used directly as an index, which works because the reader
  // keeps rows in file order. If it held fewer rows, at() would throw.
  size_t i = std::stoul(parts[1]);
  const std::string& k = parts[2];
  if (section == "target") {
    const Target& t = p.targets.at(i);
    return hex(k == "game_id" ? t.game_id : t.rom_sha256);
  }
  if (section == "feature") {
    const Feature& f = p.features.at(i);
    // This is no key of the manifest. The Python script moves each [[plugin]] row to its feature
    // and dumps the ids joined with commas, so the same join is made here.
    if (k == "plugins") {
      std::string joined;
      for (const std::string& id : f.plugins) joined += (joined.empty() ? "" : ",") + id;
      return hex(joined);
    }
    std::map<std::string, std::string> m = {{"id", hex(f.id)}, {"name", hex(f.name)}, {"description", hex(f.description)},
                                            {"group", hex(f.group)}, {"default_enabled", b(f.default_enabled)},
                                            {"presentation_only", b(f.presentation_only)}};
    return m.count(k) ? m[k] : "?" + k;
  }
  if (section == "option") {
    const Option& o = p.options.at(i);
    if (k == "choice") {
      // In a choice path, part 3 is the number of the choice within its option and part 4 is its
      // field.
      const Choice& c = o.choices.at(std::stoul(parts[3]));
      return hex(parts[4] == "value" ? c.value : c.label);
    }
    if (k == "default") {
      // Text in our model; the dump shows integers and booleans bare.
      bool bare = o.default_value == "true" || o.default_value == "false" ||
                  o.default_value.find_first_not_of("-0123456789") == std::string::npos;
      // The option no longer shows whether its default was written bare or in quotes, and the dump
      // gives the two differently. Both forms are returned with '|' between them, for example 4|34
      // for the number 4, and the caller accepts either one.
      return bare ? o.default_value + "|" + hex(o.default_value) : hex(o.default_value);
    }
    // Indexed by the option's kind, so the order must follow the values of the enum. The script
    // dumps the type as plain text, which is why these names are not passed through hex().
    static const char* kinds[] = {"boolean", "choice", "integer"};
    std::map<std::string, std::string> m = {
        {"feature", hex(o.feature)}, {"id", hex(o.id)},       {"label", hex(o.label)},
        {"description", hex(o.description)}, {"group", hex(o.group)}, {"type", kinds[o.kind]},
        {"min", std::to_string(o.min)}, {"max", std::to_string(o.max)}, {"step", std::to_string(o.step)}};
    return m.count(k) ? m[k] : "?" + k;
  }
  // Only the [[resource]] header has an entry. An [[external_rom]] row would be a separate array
  // for tomllib, numbered from 0 again, and would no longer match the reader's single list.
  if (section == "resource") {
    const Resource& r = p.resources.at(i);
    std::map<std::string, std::string> m = {
        {"feature", hex(r.feature)}, {"id", hex(r.id)}, {"label", hex(r.label)}, {"description", hex(r.description)},
        {"format", hex(r.format)}, {"identity", hex(r.identity)}, {"normalized_sha1", hex(r.normalized_sha1)},
        {"normalized_sha256", hex(r.normalized_sha256)}, {"sha256", hex(r.sha256)}, {"shared_key", hex(r.shared_key)},
        {"file_patterns", hex(r.file_patterns)}, {"file_description", hex(r.file_description)},
        {"size", std::to_string(r.size)}, {"required", b(r.required)}};
    return m.count(k) ? m[k] : "?" + k;
  }
  if (section == "variant") {
    const VariantRow& v = p.variants.at(i);
    // The selector pair is put together in the form that pairs() gives, so 0x1FFFF=0xFF is
    // compared as 131071=255.
    std::map<std::string, std::string> m = {
        {"feature", hex(v.feature)}, {"id", hex(v.id)}, {"display_name", hex(v.display_name)}, {"module", hex(v.module)},
        {"save_namespace", hex(v.save_namespace)}, {"selector_group", hex(v.selector_group)},
        {"selector_order", std::to_string(v.selector_order)}, {"source_rom", hex(v.source_rom)}, {"patch", hex(v.patch)},
        {"boot_entry", std::to_string(v.boot_entry)}, {"boot_pokes", pairs(v.boot_pokes)},
        {"selector_wram", std::to_string(v.selector_wram_address) + "=" + std::to_string(v.selector_wram_value)}};
    return m.count(k) ? m[k] : "?" + k;
  }
  if (section == "patch") {
    const PatchRow& r = p.patches.at(i);
    std::map<std::string, std::string> m = {{"feature", hex(r.feature)}, {"id", hex(r.id)}, {"file", hex(r.file)},
                                            {"target_sha256", hex(r.target_sha256)}};
    return m.count(k) ? m[k] : "?" + k;
  }
  return "?" + section;
}

TEST(Manifest, ValuesEqualPythonTomllib) {
  // Uses all sixteen hex digits in order, so a shifted or shortened digest would differ, which a
  // row of equal characters would hide. Its first 40 digits serve as the SHA-1 below.
  const std::string sha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // Each text must be valid both for tomllib and for the reader, so the forms that only the reader
  // accepts stay out. The second one uses each section, with escapes, UTF-8, numbers in decimal
  // and hex, and plug-in rows of two features mixed.
  const std::vector<std::string> manifests = {
      kBase,
      "# A package with every section\n"
      "format_version = 1\n"
      "id = \"kesh.localization\"   # trailing comment\n"
      "version = \"1.10.0\"\n"
      "name = \"Caf\xc3\xa9 # not a comment\"\n"
      "author = \"A \\\"quoted\\\" author\\\\team\"\n"
      "description = \"line one\\nline two\\ttabbed\\r\"\n"
      "license = \"MIT\"\n"
      "resolver = \"declarative\"\n"
      "save_compatibility = \"any\"\n"
      "\n"
      "[[target]]\n"
      "game_id = \"kesh-jp\"\n"
      "rom_sha256 = \"" + sha + "\"\n"
      "\r\n"
      "[[feature]]\n"
      "id = \"text\"\n"
      "name = \"Translation\"\n"
      "description = \"\"\n"
      "group = \"Language\"\n"
      "default_enabled = true\n"
      "presentation_only = false\n"
      "\n"
      "[[plugin]]\n"
      "feature = \"text\"\n"
      "id = \"kesh.localization.runtime\"\n"
      "\n"
      "[[feature]]\n"
      "id = \"hack_1\"\n"
      "name = \"Hack\"\n"
      "[[plugin]]\n"
      "feature = \"hack_1\"\n"
      "id = \"a..b\"\n"
      "[[plugin]]\n"
      "feature = \"text\"\n"
      "id = \"kesh.second\"\n"
      "\n"
      "[[option]]\n"
      "feature = \"text\"\n"
      "id = \"language\"\n"
      "label = \"Language\"\n"
      "type = \"choice\"\n"
      "default = \"de\"\n"
      "[[option.choice]]\n"
      "value = \"en\"\n"
      "label = \"English\"\n"
      "[[option.choice]]\n"
      "value = \"de\"\n"
      "label = \"Deutsch\"\n"
      "\n"
      "[[option]]\n"
      "feature = \"text\"\n"
      "id = \"speed\"\n"
      "label = \"Speed\"\n"
      "type = \"integer\"\n"
      "min = -20\n"
      "max = 9223372036854775807\n"
      "step = 2\n"
      "default = 4\n"
      "[[option]]\n"
      "feature = \"hack_1\"\n"
      "id = \"on\"\n"
      "label = \"On\"\n"
      "default = true\n"
      "\n"
      "[[resource]]\n"
      "feature = \"hack_1\"\n"
      "id = \"source\"\n"
      "label = \"Source ROM\"\n"
      "format = \"n64\"\n"
      "identity = \"US 1.0\"\n"
      "normalized_sha1 = \"" + sha.substr(0, 40) + "\"\n"
      "normalized_sha256 = \"" + sha + "\"\n"
      "sha256 = \"" + sha + "\"\n"
      "shared_key = \"n64.rom\"\n"
      "file_patterns = \"*.z64\"\n"
      "file_description = \"N64\"\n"
      "size = 8388608\n"
      "required = false\n"
      "\n"
      "[[patch]]\n"
      "feature = \"hack_1\"\n"
      "id = \"p1\"\n"
      "file = \"patches/p1.bps\"\n"
      "target_sha256 = \"" + sha + "\"\n"
      "\n"
      "[[variant]]\n"
      "feature = \"hack_1\"\n"
      "id = \"hack\"\n"
      "display_name = \"The Hack\"\n"
      "module = \"hack_module\"\n"
      "save_namespace = \"hack-saves\"\n"
      "selector_group = \"versions\"\n"
      "selector_order = -2\n"
      "selector_wram = \"0x1FFFF=0xFF\"\n"
      "source_rom = \"source\"\n"
      "patch = \"p1\"\n"
      "boot_pokes = \"0x7E0000=1, 8323073=0x02\"\n"
      "boot_entry = 0xFFFFFF\n"
      "[[variant]]\n"
      "feature = \"text\"\n"
      "id = \"plain\"\n"
      "module = \"m\"\n"
      "boot_entry = 16777215\n",
  };
  vtest::TempDir dir;
  for (size_t n = 0; n < manifests.size(); ++n) {
    std::string path = dir.file("m" + std::to_string(n) + ".toml");
    ASSERT_TRUE(vtest::write_file(path, manifests[n].data(), manifests[n].size()));
    std::string dump;
    // Python must have tomllib in its standard library; otherwise the script ends with an error
    // and the test stops here.
    ASSERT_EQ(vtest::run_python(kTomllibDump, {path}, &dump), 0) << dump;
    Package p;
    std::string error;
    ASSERT_TRUE(read_manifest(path, p, &error)) << error;
    std::stringstream lines(dump);
    // Counts the lines really compared. Without it, an empty dump would pass because the loop had
    // nothing to check; the base manifest alone gives eight.
    int compared = 0;
    for (std::string line; std::getline(lines, line);) {
      // Splits at the first '=' only, since a value can contain more of them, as in
      // variant.0.selector_wram=131071=255.
      size_t eq = line.find('=');
      ASSERT_NE(eq, std::string::npos) << line;
      std::string key = line.substr(0, eq), theirs = line.substr(eq + 1), ours = our_value(p, key);
      if (ours == kNotStored) continue;
      // The suffix has 8 characters and must end the key, so default_enabled is not caught. A
      // default in words, such as the choice "de", comes back without '|' and takes the ordinary
      // comparison below.
      if (key.size() > 8 && key.compare(key.size() - 8, 8, ".default") == 0 && ours.find('|') != std::string::npos) {
        // A bare default: tomllib shows the number or boolean, we hold its text.
        EXPECT_TRUE(theirs == ours.substr(0, ours.find('|')) || theirs == ours.substr(ours.find('|') + 1)) << key;
      } else {
        EXPECT_EQ(ours, theirs) << "manifest " << n << " key " << key;
      }
      ++compared;
    }
    EXPECT_GT(compared, 5) << dump;
  }
}

}  // namespace
}  // namespace Corvane
