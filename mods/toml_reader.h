// The small TOML subset the mod files are written in ("manifest.toml",
// "state.toml", translation tables): one statement per line, "#" comments
// outside double quotes, double-bracket table headers, key = value with
// double-quoted strings (escapes \\ \" \n \r \t), bare true/false and integers.
// Each file kind decides which headers, keys and number forms it accepts; this
// reader only splits lines and parses values.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Corvane::toml {

// Space, tab, CR, LF, vertical tab and form feed.
bool is_space(char c);
std::string_view trim(std::string_view text);
// The line up to the first '#' that is not inside a double-quoted string.
// Inside a string a backslash makes the next character ordinary.
std::string_view cut_comment(std::string_view line);

// Reads physical lines (ending at a line feed) from a file or a text, numbered
// from 1.
class LineReader {
 public:
  // Largest file open() reads: far above any mod text file, and small enough
  // that a huge file named by mistake cannot exhaust memory.
  static constexpr size_t kFileLimit = 64u * 1024 * 1024;

  LineReader() = default;
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the whole file; false when it cannot be opened, is not a regular
  // file (a folder, or a FIFO, which must never block the reader), is larger
  // than kFileLimit or cannot be read.
  bool open(const std::filesystem::path& path);
  // Reads from a text the caller keeps alive while reading.
  void set_text(std::string_view text);
  // The next line with its comment cut and white space trimmed (possibly
  // empty); false at the end of the input.
  bool next(std::string_view* statement);
  // Number of the line last returned by next().
  uint64_t line_number() const { return line_; }

 private:
  void release();

  uint8_t* file_data_ = nullptr;  // the file open() read (malloc'd), or null
  std::string_view text_;
  size_t text_pos_ = 0;
  uint64_t line_ = 0;
};

// "[[name]]": at least 4 characters, beginning with "[[" and ending with "]]";
// the name is the text between them, trimmed.
bool double_bracket_header(std::string_view statement, std::string_view* name);
// Splits at the first '='; key and value are trimmed. False without '='.
bool split_key_value(std::string_view statement, std::string_view* key, std::string_view* value);

// Value parsers; each trims the value first.
// A double-quoted string of at least 2 characters; an unescaped quote inside is
// kept; a backslash must be followed by one of \ " n r t.
bool parse_string(std::string_view value, std::string* out);
// Exactly "true" or "false".
bool parse_bool(std::string_view value, bool* out);
// Decimal with optional sign, fitting in 64-bit signed, nothing else.
bool parse_int64(std::string_view value, int64_t* out);

enum class NumberBases {
  kDecimalHex,       // decimal, or hexadecimal after "0x"/"0X"
  kDecimalHexOctal,  // also octal after a leading "0"
};
// An unsigned number that fits in 32 bits, no sign, the whole text used.
bool parse_u32(std::string_view value, uint32_t* out, NumberBases bases);

// The writing form of a string: quotes, with tab, LF, CR, double quote and
// backslash escaped; every other byte as it is.
std::string quote(std::string_view text);

}  // namespace Corvane::toml
