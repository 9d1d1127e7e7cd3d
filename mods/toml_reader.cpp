/*
 * Turns mod text into statements and typed values. A LineReader holds one input, either a file it
 * loaded or a caller's text, and next() walks it line by line through cut_comment() and trim().
 * The caller then tests the statement with double_bracket_header() or split_key_value() and hands
 * the value to a parser. Statements, names, keys and values are views into the input, so they last
 * only as long as that text. The parsers write their output only on success, so a caller can keep
 * a default or try another form.
 */
#include "mods/toml_reader.h"

#include <cstdlib>
#include <limits>

#include "platform/platform.h"

namespace Corvane::toml {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string_view cut_comment(std::string_view line) {
  bool in_string = false;
  // String state starts afresh on each call, so a quote left open hides a later '#' only on its
  // own line.
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the next character is ordinary
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

LineReader::~LineReader() { release(); }

// Nulling the pointer lets open(), set_text() and the destructor call this in any order without a
// double free. Views into a file read earlier dangle afterwards.
void LineReader::release() {
  std::free(file_data_);
  file_data_ = nullptr;
}

bool LineReader::open(const std::filesystem::path& path) {
  release();
  // The old view pointed into the buffer just freed; clearing it makes next() report the end if
  // the read below fails.
  text_ = {};
  text_pos_ = 0;
  line_ = 0;
  size_t size = 0;
  file_data_ = plat_read_file(path.string().c_str(), kFileLimit, &size, nullptr);
  if (!file_data_) return false;
  text_ = std::string_view(reinterpret_cast<const char*>(file_data_), size);
  return true;
}

void LineReader::set_text(std::string_view text) {
  release();
  text_ = text;
  text_pos_ = 0;
  line_ = 0;
}

bool LineReader::next(std::string_view* statement) {
  if (text_pos_ >= text_.size()) return false;
  size_t end = text_.find('\n', text_pos_);
  if (end == std::string_view::npos) end = text_.size();
  const std::string_view raw = text_.substr(text_pos_, end - text_pos_);
  // Steps over the line feed. After an unterminated last line this lands one past the size, which
  // the >= test above accepts. "a\n" yields one line, not an extra empty one.
  text_pos_ = end + 1;
  ++line_;
  *statement = trim(cut_comment(raw));
  return true;
}

// "[[ glyph ]]" gives "glyph", and "[[]]" succeeds with an empty name.
bool double_bracket_header(std::string_view statement, std::string_view* name) {
  if (statement.size() < 4) return false;
  if (statement.substr(0, 2) != "[[" || statement.substr(statement.size() - 2) != "]]") return false;
  *name = trim(statement.substr(2, statement.size() - 4));
  return true;
}

bool split_key_value(std::string_view statement, std::string_view* key, std::string_view* value) {
  // Later '=' signs stay in the value: a = "b=c" splits into a and "b=c". An empty key or value is
  // not refused here.
  size_t eq = statement.find('=');
  if (eq == std::string_view::npos) return false;
  *key = trim(statement.substr(0, eq));
  *value = trim(statement.substr(eq + 1));
  return true;
}

bool parse_string(std::string_view value, std::string* out) {
  value = trim(value);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  std::string_view inner = value.substr(1, value.size() - 2);
  std::string result;
  result.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c != '\\') {
      result.push_back(c);
      continue;
    }
    // The value "a\" has the inner text a\, so the index runs off the end here and the string is
    // refused.
    if (++i >= inner.size()) return false;  // a backslash right before the closing quote
    switch (inner[i]) {
      case '\\': result.push_back('\\'); break;
      case '"': result.push_back('"'); break;
      case 'n': result.push_back('\n'); break;
      case 'r': result.push_back('\r'); break;
      case 't': result.push_back('\t'); break;
      default: return false;
    }
  }
  *out = std::move(result);
  return true;
}

bool parse_bool(std::string_view value, bool* out) {
  value = trim(value);
  if (value == "true") {
    *out = true;
    return true;
  }
  if (value == "false") {
    *out = false;
    return true;
  }
  return false;
}

bool parse_int64(std::string_view value, int64_t* out) {
  value = trim(value);
  bool negative = false;
  size_t i = 0;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  if (i >= value.size()) return false;
  // Accumulate the magnitude; the negative range is one larger.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; i < value.size(); ++i) {
    char c = value[i];
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the magnitude never passes the limit. With 922337203685477580
    // gathered, a next digit 8 is refused for a positive number but accepted after '-', giving the
    // smallest int64_t.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

static int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above every base in use, so the one comparison with the base in parse_u32() also refuses
  // non-digits.
  return 99;
}

bool parse_u32(std::string_view value, uint32_t* out, NumberBases bases) {
  value = trim(value);
  unsigned base = 10;
  if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    base = 16;
    // "0x" alone leaves nothing and fails the empty test below.
    value.remove_prefix(2);
  } else if (bases == NumberBases::kDecimalHexOctal && value.size() >= 2 && value[0] == '0') {
    // "010" is 8 here but 10 under kDecimalHex; a lone "0" is too short for this branch and stays
    // decimal.
    base = 8;
    value.remove_prefix(1);
  }
  if (value.empty()) return false;
  uint64_t result = 0;
  for (char c : value) {
    int d = digit_value(c);
    if (d >= static_cast<int>(base)) return false;
    result = result * base + static_cast<unsigned>(d);
    // Checked after each digit, so the 64-bit sum cannot wrap however long the text is.
    if (result > std::numeric_limits<uint32_t>::max()) return false;
  }
  *out = static_cast<uint32_t>(result);
  return true;
}

// parse_string() reads the result back to the same text, since it undoes exactly these five
// escapes.
std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace Corvane::toml
