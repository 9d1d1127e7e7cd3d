// Chat lines into the word filter, with the built-in list or with a list read
// from the input: the filter must never grow a text, must leave it terminated
// within its capacity, and what it writes back must be valid UTF-8.
//
// Input: byte 0 picks the list (odd: the input up to its first blank line is
// the list) and the capacity; the rest is the line, which may run past the
// 1,023 characters the filter takes.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool valid_utf8(const char* s, size_t n) {
  for (size_t i = 0; i < n;) {
    const size_t k = plat_utf8_decode((const unsigned char*)s + i, n - i, nullptr);
    if (k == 0) return false;
    i += k;
  }
  return true;
}

std::string s_list;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const uint8_t mode = data[0];
  std::string rest((const char*)data + 1, size - 1);
  if (mode & 1) {
    const size_t cut = rest.find("\n\n");
    s_list = rest.substr(0, cut);
    rest = cut == std::string::npos ? std::string() : rest.substr(cut + 2);
    chat_filter_use_words(s_list.c_str());
  } else {
    chat_filter_use_words(nullptr);
  }
  // The capacity: the whole line, or a buffer the line fills without a terminator.
  const size_t text_len = strnlen(rest.c_str(), rest.size());
  const size_t cap = (mode & 2) ? (text_len ? text_len : 1) : text_len + 1;
  std::vector<char> buf(cap + 1, '\x7f');
  memcpy(buf.data(), rest.data(), text_len < cap ? text_len : cap);
  if (text_len < cap) buf[text_len] = 0;
  const std::string before(buf.data(), strnlen(buf.data(), cap));
  const int masked = vorn_chat_filter_apply(buf.data(), cap);
  check(masked >= 0);
  check(buf[cap] == '\x7f');
  const size_t after = strnlen(buf.data(), cap);
  if (masked == 0) {
    check(std::string(buf.data(), after) == before);
  } else {
    check(after < cap);
    check(after <= before.size());
    check(valid_utf8(buf.data(), after));
  }
  for (uint32_t cp : {0x41u, 0x30u, 0xC5u, 0xDFu, 0x178u, 0x391u, 0x3C2u, 0x401u, 0x42Fu, 0xFF10u, 0xFF21u, 0xFF5Eu, 0x20ACu})
    check(fold(fold(cp)) == fold(cp));  // folding twice changes nothing
  return 0;
}
