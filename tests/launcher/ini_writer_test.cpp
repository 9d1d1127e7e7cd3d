// The INI key writer: before/after fixtures for each of its rules, a standard
// INI reader over every result, a differential run against an independent
// model of the rules, and the files it must not touch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "launcher/launcher_ini.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

// Goes through the byte count, not a C string, so carriage returns and zero bytes in a file
// survive into the comparison.
std::string slurp(const std::string& path) {
  std::vector<uint8_t> data = vtest::read_file(path);
  return std::string(data.begin(), data.end());
}

// Writes exactly text.size() bytes, so random texts holding a zero byte reach the disk whole.
// Callers wrap the result in ASSERT_TRUE, since a failed setup would make the checks after it
// meaningless.
bool spit(const std::string& path, const std::string& text) { return vtest::write_file(path, text.data(), text.size()); }

// Two lowercase digits per byte, high half first: the bytes C9 74 give "c974". The unsigned loop
// variable matters, because a signed char above 0x7F would index before the digits.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// JSON string of printable ASCII test texts (the fixtures use nothing else).
std::string json(const std::string& s) {
  // Escapes only quotes and backslashes, which is enough because just the path, section, key and
  // value pass through here. The before and after texts, with their line breaks, must not.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Quotes the script path and each argument separately for the shell. Error output is merged into
// the returned text, so a Python traceback shows up in the failing assertion's message.
std::string python_tool(const std::string& name, const std::vector<std::string>& args, int* status) {
  std::string cmd = "/usr/bin/python3 " + vtest::shell_quote(std::string(VANTARIS_SOURCE_DIR) + "/tests/tools/" + name);
  for (const std::string& a : args) cmd += " " + vtest::shell_quote(a);
  std::string out;
  *status = vtest::run_command(cmd + " 2>&1", &out);
  return out;
}

// One row is a starting file, one write call and the exact text expected afterwards. The char
// pointers are borrowed, so they must point to literals or static storage.
struct Fixture {
  const char* name;
  // When false, no file is created before the write and the before text is ignored.
  bool exists;
  std::string before;
  const char* section;
  const char* key;
  const char* value;  // nullptr = null value
  std::string after;
  bool duplicates = false;  // the fixture holds a section or key twice on purpose
  // False also for the cut line: the manifest would carry all 800 characters while the file holds
  // fewer, so reading the value back could not match.
  bool standard_ini = true;  // configparser can read the result at all
};

std::vector<Fixture> fixtures() {
  static const std::string long_value(800, 'x');  // outlives the fixtures that point into it
  // Rows that omit the last two fields get their defaults. In the row for the 767 character cut,
  // "k = " takes 4 characters, which leaves 763 of the 800. In the row with a stray CR, only the
  // CR directly before the LF goes, so "\r\r\n" becomes "\r\n".
  return {
      {"missing file", false, "", "S", "k", "v", "[S]\nk = v\n"},
      {"empty file", true, "", "S", "k", "v", "[S]\nk = v\n"},
      {"last line without LF", true, "a = 1", "S", "k", "v", "a = 1\n\n[S]\nk = v\n"},
      {"file ending in an empty line", true, "[A]\nx = 1\n\n", "S", "k", "v", "[A]\nx = 1\n\n[S]\nk = v\n"},
      {"CR LF comes back LF everywhere", true, "[A]\r\nx = 1\r\n[S]\r\nk = old\r\n; note\r\n", "S", "k", "v",
       "[A]\nx = 1\n[S]\nk = v\n; note\n"},
      {"a CR not before an LF stays", true, "[S]\nx = 1\r\r\n", "S", "k", "v", "[S]\nx = 1\r\nk = v\n"},
      {"header in another case matches", true, "[graphics]\nWindowScale=2\n", "Graphics", "WindowScale", "4",
       "[graphics]\nWindowScale = 4\n"},
      {"blank inside the brackets does not match", true, "[ Graphics]\nWindowScale = 2\n", "Graphics", "WindowScale",
       "4", "[ Graphics]\nWindowScale = 2\n\n[Graphics]\nWindowScale = 4\n"},
      {"indented header with text after the bracket", true, "  [S] ; main\nk=1\n", "S", "k", "v",
       "  [S] ; main\nk = v\n"},
      {"header without a closing bracket runs to the end of the line", true, "[S\nk = 1\n", "S", "k", "v",
       "[S\nk = v\n", false, false},
      {"other case, indentation and spacing become canonical", true, "[S]\n\t  WINDOWSCALE \t=3 ; x\n", "S",
       "WindowScale", "4", "[S]\nWindowScale = 4\n"},
      {"ControlsP2 is not Controls", true, "[GamepadMap]\nControlsP2 = a\n", "GamepadMap", "Controls", "b",
       "[GamepadMap]\nControlsP2 = a\nControls = b\n"},
      {"the active line wins over a commented one", true, "[S]\n# k = x\nk = y\n", "S", "k", "v",
       "[S]\n# k = x\nk = v\n"},
      {"a lone commented line is activated in place", true, "[S]\n# k = x\nother = 1\n", "S", "k", "v",
       "[S]\nk = v\nother = 1\n"},
      {"commented without blanks is activated too", true, "[S]\n  #k=x\n", "S", "k", "v", "[S]\nk = v\n"},
      {"two hashes or a semicolon are not a commented setting", true, "[S]\n## k = x\n;k = y\n", "S", "k", "v",
       "[S]\n## k = x\n;k = y\nk = v\n"},
      {"only the first copy of the section is edited", true, "[S]\nk = 1\n[T]\n[S]\nk = 2\n", "S", "k", "v",
       "[S]\nk = v\n[T]\n[S]\nk = 2\n", true},
      {"only the first key line is replaced", true, "[S]\nk = 1\nk = 2\n", "S", "k", "v", "[S]\nk = v\nk = 2\n",
       true},
      {"lines before the first header never match", true, "k = 1\n[S]\nj = 2\n", "S", "k", "v",
       "k = 1\n[S]\nj = 2\nk = v\n"},
      {"empty lines stay before the next header", true, "[S]\na = 1\n\n\n[T]\nb = 2\n", "S", "k", "v",
       "[S]\na = 1\nk = v\n\n\n[T]\nb = 2\n"},
      {"a blank body gets the key right after the header", true, "[S]\n  \n\t\n[T]\n", "S", "k", "v",
       "[S]\nk = v\n  \n\t\n[T]\n"},
      {"a null value writes 'k = '", true, "[S]\n", "S", "k", nullptr, "[S]\nk = \n"},
      {"the key line is cut to 767 characters", true, "[S]\n", "S", "k", long_value.c_str(),
       "[S]\nk = " + std::string(763, 'x') + "\n", false, false},
      {"values keep '=' and blanks", true, "[S]\nk = 1\n", "S", "k", "a = b  c", "[S]\nk = a = b  c\n"},
  };
}

// Checks each result byte for byte first, then hands all the standard ones to a single
// configparser run through one manifest.
TEST(LauncherIniWriter, FixturesBeforeAndAfter) {
  vtest::TempDir dir;
  std::string manifest = "[";
  std::vector<Fixture> all = fixtures();
  for (size_t i = 0; i < all.size(); i++) {
    const Fixture& f = all[i];
    SCOPED_TRACE(f.name);
    // Each fixture needs its own file, because the script opens them only after the loop has
    // ended.
    std::string path = dir.file("case" + std::to_string(i) + ".ini");
    if (f.exists) {
      ASSERT_TRUE(spit(path, f.before));
    }
    EXPECT_EQ(launcher_ini_kv_write(path.c_str(), f.section, f.key, f.value), 1);
    EXPECT_EQ(slurp(path), f.after);
    EXPECT_FALSE(plat_file_exists((path + ".tmp").c_str()));
    // The byte checks above still apply to these rows; only the second reading is skipped.
    if (!f.standard_ini) continue;
    // Tests the text rather than the index, so skipped rows cannot leave a stray comma. A size of
    // 1 means only the opening bracket is there.
    if (manifest.size() > 1) manifest += ",";
    // A null value is recorded as an empty string, since the file then holds "k = ".
    manifest += "{\"file\":" + json(path) + ",\"section\":" + json(f.section) + ",\"key\":" + json(f.key) +
                ",\"value\":" + json(f.value ? f.value : "") + ",\"duplicates\":" + (f.duplicates ? "true" : "false") +
                "}";
  }
  manifest += "]";
  std::string manifest_path = dir.file("manifest.json");
  ASSERT_TRUE(spit(manifest_path, manifest));
  // Starts as a failure value, so a status that is never filled in cannot pass for success.
  int status = -1;
  std::string report = python_tool("ini_configparser_check.py", {manifest_path}, &status);
  EXPECT_EQ(status, 0) << report;
}

// Every refusal is tried twice, on an existing file that must keep its bytes and on a missing one
// that must not appear. A null section or key is refused, while a null value is legal and has its
// own fixture.
TEST(LauncherIniWriter, RefusesTextThatWouldAddOrLoseLinesAndWritesNothing) {
  vtest::TempDir dir;
  const std::string before = "[S]\nk = 1\n";
  struct Refusal {
    const char* section;
    const char* key;
    const char* value;
  };
  for (const Refusal& r : std::vector<Refusal>{{"S", "k", "2\n[Other]\nx = 1"},
                                              {"S", "k", "2\r"},
                                              {"S", "k\nj", "2"},
                                              {"S]\n[T", "k", "2"},
                                              // A header that could never be found again: every
                                              // write would append another copy.
                                              {"Controller.ab]cd", "Controls", "2"},
                                              {"S]", "k", "2"},
                                              // Read back as the key "k".
                                              {"S", "k=j", "2"},
                                              {nullptr, "k", "2"},
                                              {"S", nullptr, "2"}}) {
    // Written afresh for each row, so a wrongly accepted edit in one row cannot disturb the next.
    std::string path = dir.file("config.ini");
    ASSERT_TRUE(spit(path, before));
    EXPECT_EQ(launcher_ini_kv_write(path.c_str(), r.section, r.key, r.value), 0);
    EXPECT_EQ(slurp(path), before);
    std::string missing = dir.file("never.ini");
    EXPECT_EQ(launcher_ini_kv_write(missing.c_str(), r.section, r.key, r.value), 0);
    EXPECT_FALSE(plat_file_exists(missing.c_str()));
  }
  EXPECT_EQ(launcher_ini_kv_write(nullptr, "S", "k", "v"), 0);
  EXPECT_EQ(launcher_ini_kv_write("", "S", "k", "v"), 0);
}

TEST(LauncherIniWriter, FilesItMustNotReplace) {
  vtest::TempDir dir;
  {
    SCOPED_TRACE("config.ini is a folder");
    std::string path = dir.file("config.ini");
    // The inner folder gives the test something to look for afterwards, showing that the folder
    // kept its contents.
    ASSERT_TRUE(plat_mkdirs((path + "/inside").c_str()));
    EXPECT_EQ(launcher_ini_kv_write(path.c_str(), "S", "k", "v"), 0);
    EXPECT_TRUE(plat_is_dir((path + "/inside").c_str()));
    EXPECT_FALSE(plat_file_exists((path + ".tmp").c_str()));
  }
  {
    SCOPED_TRACE("a folder that cannot hold the file: nothing, and no report of success");
    std::string path = dir.file("no/such/folder/config.ini");
    EXPECT_EQ(launcher_ini_kv_write(path.c_str(), "S", "k", "v"), 0);
  }
  {
    SCOPED_TRACE("a file too large to read whole (sparse, so the test stays cheap)");
    std::string path = dir.file("huge.ini");
    ASSERT_TRUE(spit(path, "[S]\nk = 1\n"));
    // Extends the 10 byte file to 65 MiB; the added range reads as zeros without being written.
    ASSERT_EQ(truncate(path.c_str(), (off_t)65 << 20), 0);
    EXPECT_EQ(launcher_ini_kv_write(path.c_str(), "S", "k", "v"), 0);
    EXPECT_EQ(plat_file_size(path.c_str()), (int64_t)65 << 20);
    // Ten bytes cover the whole original text, 4 for the header line and 6 for the key line, so
    // the rest need not be read.
    std::vector<uint8_t> head(10);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(head.data(), 1, head.size(), f), head.size());
    fclose(f);
    EXPECT_EQ(std::string(head.begin(), head.end()), "[S]\nk = 1\n");
  }
  {
    SCOPED_TRACE("a dangling symbolic link is left alone");
    std::string link = dir.file("dangling.ini");
    // The target is never created, so finding it afterwards would mean the write went through the
    // link.
    ASSERT_EQ(symlink(dir.file("gone.ini").c_str(), link.c_str()), 0);
    EXPECT_EQ(launcher_ini_kv_write(link.c_str(), "S", "k", "v"), 0);
    EXPECT_FALSE(plat_file_exists(dir.file("gone.ini").c_str()));
  }
}

TEST(LauncherIniWriter, ReplacesTheLinkedFileAndKeepsItsPermissions) {
  vtest::TempDir dir;
  std::string real = dir.file("real.ini");
  std::string link = dir.file("config.ini");
  ASSERT_TRUE(spit(real, "[S]\nk = 1\nother = 2\n"));
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  // A relative target resolves against the link's own folder, not the working directory, so the
  // write has to follow it the same way.
  ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
  EXPECT_EQ(launcher_ini_kv_write(link.c_str(), "S", "k", "9"), 1);
  struct stat st;
  // lstat describes the link itself, whereas the stat further down follows it to the real file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  EXPECT_EQ(slurp(real), "[S]\nk = 9\nother = 2\n");
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions set above.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Random INI texts built from the pieces the rules care about, with sections
// and keys from small sets so that matches, near-matches and commented lines
// collide often.
class RandomIni {
 public:
  explicit RandomIni(uint32_t seed) : rng_(seed) {}

  std::string text() {
    std::string out;
    // Gives 0 to 11 lines. Together with the optional tail below, about one text in 16 is empty
    // (1/12 times 3/4).
    int lines = pick(12);
    for (int i = 0; i < lines; i++) {
      out += line();
      out += pick(6) == 0 ? "\r\n" : "\n";
    }
    if (pick(4) == 0) out += line();  // a last line without LF
    return out;
  }
  std::string section() {
    // The pick count must equal the table size, here and in the tables below. Case variants, a
    // trailing blank, nested brackets and bytes that are not UTF-8 are all near-matches for one
    // another.
    static const char* names[] = {"S", "s", "Sec", "sEC", "Other", "", "S ", "[S]", "\xC9t\xE9"};
    return names[pick(9)];
  }
  std::string key() {
    static const char* keys[] = {"k", "K", "key", "KEY", "k2", "Controls", "ControlsP2", "", "#k", "\xE9"};
    return keys[pick(10)];
  }
  // Returns false for a null value and then leaves *out untouched.
  bool value(std::string* out) {
    static const char* values[] = {"v", "", "a b", "x=y", " lead", "1\n2", "3\r", "#c", "\xFF\x80"};
    // 0 to 8 index the table, 9 is null and 10 gives 770 to 789 characters, long enough that the
    // key line must be cut.
    int n = pick(11);
    if (n == 9) return false;  // null
    *out = n == 10 ? std::string(770 + pick(20), 'z') : values[n];
    return true;
  }
  std::string edit_section() {
    if (pick(40) == 0) return std::string(90 + pick(10), 'Q');  // around the header cut
    // A line break in the section, which the writer has to refuse; edit_key does the same with a
    // CR.
    if (pick(30) == 0) return "S\nT";
    return section();
  }
  std::string edit_key() { return pick(30) == 0 ? "k\r" : key(); }
  // Yields 0 to n - 1, so n must be positive. The unsigned modulo keeps the result from going
  // negative.
  int pick(int n) { return (int)(rng_() % (uint32_t)n); }

 private:
  // Of nine draws, two make headers, three key lines, one a commented key, one blanks only, one an
  // empty line and one junk.
  std::string line() {
    static const char* blanks[] = {"", " ", "\t", "  \t"};
    std::string lead = blanks[pick(4)];
    switch (pick(9)) {
      case 0:
      case 1: {
        // The plain bracket is listed twice to make it likelier. The empty tail leaves the header
        // unclosed, and "]x]" closes it before its last bracket.
        static const char* tails[] = {"]", "]", "] ; c", "", "]x]"};
        return lead + "[" + section() + tails[pick(5)];
      }
      case 2:
      case 3:
      case 4: {
        // The last two are near-misses: one has no equals sign, the other puts a word between the
        // key and the sign.
        static const char* eqs[] = {" = ", "=", " \t=", "= ", " ", " x ="};
        std::string v;
        // A null value or one with a line break is swapped for "w", because a break would split
        // this into two lines.
        if (!value(&v) || v.find_first_of("\r\n") != std::string::npos) v = "w";
        return lead + key() + eqs[pick(6)] + v;
      }
      case 5: {
        // The first three are a single hash with optional blanks; the others must not count as a
        // commented setting.
        static const char* marks[] = {"#", "# ", "#\t ", "##", ";", "# #"};
        return lead + marks[pick(6)] + key() + " = c";
      }
      case 6: return lead;
      case 7: return "";
      default: {
        std::string junk;
        int n = pick(8);
        for (int i = 0; i < n; i++) {
          static const char chars[] = "ab=[]# \t;\r\x00\xC9\x7F";
          // Subtracting 1 drops only the terminator, so the zero byte inside the table can still
          // be drawn.
          junk += chars[pick(sizeof chars - 1)];
        }
        return junk;
      }
    }
  }
  // Every draw advances this shared state, so adding or removing one changes all later texts and
  // cases.
  std::mt19937 rng_;
};

// Each existing input is stored twice, untouched under before/ and edited under after/, and the
// script judges the pairs with the help of the manifest.
TEST(LauncherIniWriter, MatchesAnIndependentModelOnRandomFiles) {
  vtest::TempDir dir;
  ASSERT_TRUE(plat_mkdirs(dir.file("before").c_str()));
  ASSERT_TRUE(plat_mkdirs(dir.file("after").c_str()));
  RandomIni gen(20240611);
  std::string manifest;
  const int kCases = 2000;
  for (int id = 0; id < kCases; id++) {
    bool exists = gen.pick(15) != 0;
    std::string before = gen.text();
    std::string section = gen.edit_section(), key = gen.edit_key(), value;
    bool has_value = gen.value(&value);
    std::string path = dir.file("after/" + std::to_string(id));
    if (exists) {
      ASSERT_TRUE(spit(dir.file("before/" + std::to_string(id)), before));
      ASSERT_TRUE(spit(path, before));
    }
    // The return value is ignored on purpose: many random edits are refused, and the verdict comes
    // from the files.
    launcher_ini_kv_write(path.c_str(), section.c_str(), key.c_str(), has_value ? value.c_str() : nullptr);
    // One JSON object per line. Hex keeps line breaks and bytes that are not UTF-8 out of the
    // text, and an unquoted null stays distinct from an empty value.
    manifest += "{\"id\":" + std::to_string(id) + ",\"exists\":" + (exists ? "true" : "false") + ",\"section\":\"" +
                hex(section) + "\",\"key\":\"" + hex(key) + "\",\"value\":" +
                (has_value ? "\"" + hex(value) + "\"" : std::string("null")) + "}\n";
  }
  ASSERT_TRUE(spit(dir.file("manifest.jsonl"), manifest));
  int status = -1;
  std::string report = python_tool("ini_kv_model.py", {dir.path()}, &status);
  EXPECT_EQ(status, 0) << report;
  // Guards against a script that exits with 0 after checking too few cases. The number must change
  // together with kCases.
  EXPECT_NE(report.find("2000 cases, 0 differ"), std::string::npos) << report;
}

}  // namespace
