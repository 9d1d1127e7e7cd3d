/*
 * Checks the line-level TOML helpers and the LineReader that supplies lines. The tables pair an
 * input with the expected success and result, and run each row through one helper. The parsing
 * helpers return whether the input was valid and store the result through a pointer, while
 * cut_comment and quote return their text. quote has to be undone exactly by parse_string, and
 * LineReader must give the same lines from a file as from memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "mods/toml_reader.h"
#include "tests/support/test_support.h"

namespace Corvane::toml {
namespace {

TEST(TomlReader, CutComment) {
  struct Case {
    const char* line;
    const char* kept;
  } cases[] = {
      {"a = 1 # c", "a = 1 "},
      {"name = \"a # b\" # c", "name = \"a # b\" "},
      {"name = \"a \\\" # b\" # c", "name = \"a \\\" # b\" "},  // escaped quote keeps the string open
      {"name = \"a\\\\\" # c", "name = \"a\\\\\" "},           // escaped backslash, then the quote closes
      {"x = 'a # b'", "x = 'a "},                              // single quotes mean nothing
      {"# whole line", ""},
      {"path = a\\\"#b", "path = a\\\"#b"},                   // outside a string a backslash is ordinary
      {"unterminated = \"a # b", "unterminated = \"a # b"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_comment(c.line), c.kept) << c.line;
}

// parse_string trims the value, requires a quote at each end and decodes what lies between. Only
// the outermost pair delimits, so triple quotes around abc give abc with two quotes left on each
// side.
TEST(TomlReader, Strings) {
  struct Case {
    const char* value;
    bool ok;
    const char* text;
  } cases[] = {
      {"\"abc\"", true, "abc"},
      {"  \"abc\"\t", true, "abc"},
      {"\"\"", true, ""},
      {"\"a\\tb\"", true, "a\tb"},
      {"\"C:\\temp\"", true, "C:\temp"},  // a single backslash before t is a tab
      {"\"\\\\ \\\" \\n \\r\"", true, "\\ \" \n \r"},
      {"\"a\"b\"", true, "a\"b"},  // an unescaped quote inside is kept
      {"\"a\\q\"", false, ""},
      {"\"a\\\"", false, ""},  // backslash right before the closing quote
      {"\"", false, ""},
      {"abc", false, ""},
      {"'abc'", false, ""},
      {"\"abc", false, ""},
      {"\"\"\"abc\"\"\"", true, "\"\"abc\"\""},
  };
  for (const Case& c : cases) {
    // The preset text shows that a failed parse leaves the output alone: each failing row has to
    // end with it unchanged.
    std::string out = "untouched";
    EXPECT_EQ(parse_string(c.value, &out), c.ok) << c.value;
    EXPECT_EQ(out, c.ok ? c.text : "untouched") << c.value;
  }
}

TEST(TomlReader, BooleansAndIntegers) {
  bool b = false;
  EXPECT_TRUE(parse_bool(" true ", &b) && b);
  EXPECT_TRUE(parse_bool("false", &b) && !b);
  EXPECT_FALSE(parse_bool("True", &b));
  EXPECT_FALSE(parse_bool("\"true\"", &b));
  EXPECT_FALSE(parse_bool("yes", &b));

  // The minimum is accepted although its magnitude, 9223372036854775808, is one more than the
  // largest int64 value, so parsing the digits as a positive int64 and negating them would not do.
  // Leading zeros do not mean octal here: 007 is 7.
  struct Case {
    const char* value;
    bool ok;
    int64_t number;
  } cases[] = {
      {"0", true, 0},
      {"007", true, 7},
      {"-5", true, -5},
      {"+5", true, 5},
      {" 12 ", true, 12},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"1_000", false, 0},
      {"0x10", false, 0},
      {"\"5\"", false, 0},
      {"1.5", false, 0},
      {"5 6", false, 0},
  };
  for (const Case& c : cases) {
    // 42 is no row's expected number, so a parser that reports success without storing is caught.
    int64_t n = 42;
    EXPECT_EQ(parse_int64(c.value, &n), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.value;
    }
  }
}

TEST(TomlReader, Numbers) {
  using B = NumberBases;
  // bases decides how a leading 0 reads: 010 is 8 with octal allowed and 10 without, and 08 fails
  // as octal because 8 is not an octal digit. The 32-bit limit is tried in each base: octal
  // 037777777777 is 4294967295 and fits, 040000000000 is one more and is refused. Unlike
  // parse_int64, a leading plus is refused.
  struct Case {
    const char* value;
    B bases;
    bool ok;
    uint32_t number;
  } cases[] = {
      {"16777215", B::kDecimalHexOctal, true, 16777215},
      {"0xFFFFFF", B::kDecimalHexOctal, true, 0xFFFFFF},
      {"0Xffffff", B::kDecimalHexOctal, true, 0xFFFFFF},
      {"010", B::kDecimalHexOctal, true, 8},
      {"010", B::kDecimalHex, true, 10},
      {"0", B::kDecimalHexOctal, true, 0},
      {"08", B::kDecimalHexOctal, false, 0},
      {"4294967295", B::kDecimalHex, true, 0xFFFFFFFFu},
      {"4294967296", B::kDecimalHex, false, 0},
      {"0x100000000", B::kDecimalHex, false, 0},
      {"0xFFFFFFFF", B::kDecimalHex, true, 0xFFFFFFFFu},
      {"037777777777", B::kDecimalHexOctal, true, 0xFFFFFFFFu},
      {"040000000000", B::kDecimalHexOctal, false, 0},
      {"0x", B::kDecimalHex, false, 0},
      {"", B::kDecimalHex, false, 0},
      {"-1", B::kDecimalHex, false, 0},
      {"+1", B::kDecimalHex, false, 0},
      {" 0x10 ", B::kDecimalHex, true, 16},
      {"0x1g", B::kDecimalHex, false, 0},
      {"12a", B::kDecimalHex, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t n = 42;
    EXPECT_EQ(parse_u32(c.value, &n, c.bases), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.value;
    }
  }
}

TEST(TomlReader, HeadersAndKeys) {
  std::string_view name, key, value;
  EXPECT_TRUE(double_bracket_header("[[feature]]", &name));
  EXPECT_EQ(name, "feature");
  EXPECT_TRUE(double_bracket_header("[[  option.choice \t]]", &name));
  EXPECT_EQ(name, "option.choice");
  EXPECT_TRUE(double_bracket_header("[[]]", &name));
  EXPECT_EQ(name, "");
  EXPECT_FALSE(double_bracket_header("[[]", &name));
  EXPECT_FALSE(double_bracket_header("[feature]", &name));
  EXPECT_FALSE(double_bracket_header("[[feature]] x", &name));

  // The first = splits the line, so later ones belong to the value. Only the outer blanks go; the
  // one inside the key stays. An empty key or value is not an error at this level.
  EXPECT_TRUE(split_key_value(" a b = c = d ", &key, &value));
  EXPECT_EQ(key, "a b");
  EXPECT_EQ(value, "c = d");
  EXPECT_TRUE(split_key_value("=", &key, &value));
  EXPECT_EQ(key, "");
  EXPECT_EQ(value, "");
  EXPECT_FALSE(split_key_value("no equals", &key, &value));
}

TEST(TomlReader, QuoteReadsBack) {
  // The embedded NUL means the length must be given explicitly, and sizeof minus 1 leaves out just
  // the literal's own terminator. Byte 1 and the NUL have no escape in the expected text: quote
  // passes them through unchanged.
  const char raw[] = "a\"b\\c\td\ne\rf#g\x01h\0z";
  const std::string text(raw, sizeof raw - 1);
  std::string quoted = quote(text);
  const char expected[] = "\"a\\\"b\\\\c\\td\\ne\\rf#g\x01h\0z\"";
  EXPECT_EQ(quoted, std::string(expected, sizeof expected - 1));
  std::string back;
  ASSERT_TRUE(parse_string(quoted, &back));
  EXPECT_EQ(back, text);
  // The comment scan keeps the quoted "#".
  EXPECT_EQ(cut_comment("k = " + quoted + " # c"), "k = " + quoted + " ");
}

// Lines from a file and from memory: numbering, CR LF, a last line without
// a line feed, and lines longer than the reader's chunk.
TEST(TomlReader, LinesFromFileAndText) {
  const std::string long_value(70000, 'x');
  // Seven lines, the last without a line feed. Blank and comment-only lines must come back as
  // empty text and still count, or later lines would get the wrong number.
  const std::string text = "a = 1\r\n\r\n  # note\n[[s]]\nlong = \"" + long_value + "\"\n\nlast = 2";
  vtest::TempDir dir;
  ASSERT_TRUE(vtest::write_file(dir.file("m.toml"), text.data(), text.size()));

  auto collect = [](LineReader& reader) {
    std::vector<std::pair<uint64_t, std::string>> lines;
    std::string_view s;
    while (reader.next(&s)) lines.emplace_back(reader.line_number(), std::string(s));
    return lines;
  };
  LineReader from_file;
  ASSERT_TRUE(from_file.open(dir.file("m.toml")));
  LineReader from_text;
  from_text.set_text(text);
  auto a = collect(from_file), b = collect(from_text);
  EXPECT_EQ(a, b);
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[0], (std::pair<uint64_t, std::string>{1, "a = 1"}));
  EXPECT_EQ(a[1].second, "");
  EXPECT_EQ(a[2].second, "");
  EXPECT_EQ(a[3], (std::pair<uint64_t, std::string>{4, "[[s]]"}));
  EXPECT_EQ(a[4].second, "long = \"" + long_value + "\"");
  EXPECT_EQ(a[6], (std::pair<uint64_t, std::string>{7, "last = 2"}));

  LineReader missing;
  EXPECT_FALSE(missing.open(dir.file("absent.toml")));
  EXPECT_FALSE(missing.open(dir.path()));  // a folder is not a file
  // Nor is a FIFO, and opening one must not wait for a writer.
  ASSERT_EQ(mkfifo(dir.file("state.fifo").c_str(), 0600), 0);
  EXPECT_FALSE(missing.open(dir.file("state.fifo")));
  std::string_view s;
  // After a failed open the reader has no input, so next must report the end at once.
  EXPECT_FALSE(missing.next(&s));
}

}  // namespace
}  // namespace Corvane::toml
