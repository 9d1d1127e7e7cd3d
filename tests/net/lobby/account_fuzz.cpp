// Outside input of the account layer: the lobby server's HTTP answers, split
// into status and body, and the body's fields read with the capacities the
// jobs use; also the secret file's line and the lobby URL, both of which a
// user or another program may have written.
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/lobby/vorn_account_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t knob = data[0];
  const char* raw = reinterpret_cast<const char*>(data + 1);
  const size_t len = size - 1 > vorn_acct::kResponseMax ? vorn_acct::kResponseMax : size - 1;

  // The jobs' answer buffers range from 512 bytes to the whole answer.
  const size_t caps[] = {1, 512, 1024, 2048, vorn_acct::kResponseMax + 1};
  char body[vorn_acct::kResponseMax + 1];
  vorn_acct::split_response(raw, len, body, caps[knob % 5]);

  static const struct {
    const char* key;
    size_t cap;
  } fields[] = {{"url", 1024},   {"code", 128},    {"nonce", 128},          {"session", 1024},
                {"handle", 64},  {"player_id", 64}, {"discord_username", 64}, {"netplay_secret", 96}};
  for (const auto& f : fields) {
    std::string out(f.cap, '\0');
    if (vorn_acct::json_str(body, f.key, out.data(), f.cap) && strlen(out.c_str()) >= f.cap) __builtin_trap();
  }
  // A value read back goes into the next request's body.
  char value[128], escaped[160];
  vorn_acct::json_str(body, "code", value, sizeof value);
  vorn_acct::json_escape(value, escaped, 159);

  const std::string text(raw, len);
  char pid[64], secret[96];
  vorn_acct::parse_secret_line(text.data(), len > 167 ? 167 : len, pid, secret);
  vorn_acct::LobbyAddress addr;
  vorn_acct::parse_lobby_url(text.c_str(), &addr);
  return 0;
}
