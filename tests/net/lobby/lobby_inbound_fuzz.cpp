// What the lobby server sends, as the client reads it: a byte stream into the
// pump after the upgrade (framing, pings, handlers) or before it (the upgrade
// answer and the frames behind it), server messages into the JSON readers and
// the mod package rows, and the upgrade answer into its check.
//
// Input: byte 0 the mode, byte 1 the most bytes one read returns, then the data.
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/lobby/lobby_internal.h"
#include "tests/net/lobby/support/json_text.h"

namespace {

// The RFC's sample key: seeds carry the answer that belongs to it.
const char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

struct Script {
  const uint8_t* data;
  size_t size, at, chunk;
};

ptrdiff_t script_read(void* self, void* buf, size_t size) {
  Script* s = static_cast<Script*>(self);
  if (s->at >= s->size) return VORN_STREAM_AGAIN;
  size_t n = s->size - s->at;
  if (n > size) n = size;
  if (n > s->chunk) n = s->chunk;
  memcpy(buf, s->data + s->at, n);
  s->at += n;
  return (ptrdiff_t)n;
}

ptrdiff_t script_write(void*, const void*, size_t len) { return (ptrdiff_t)len; }

int script_wait(void*, int, int) { return 1; }

const VornByteStreamOps kScriptOps = {script_write, script_read, script_wait};

void run_stream(const uint8_t* data, size_t size, size_t chunk, bool upgraded) {
  Script script = {data, size, 0, chunk ? chunk : 1};
  g_lc.socket = vorn_os_socket_create_dgram();  // a real handle for the disconnect to close
  if (g_lc.socket == VORN_INVALID_SOCKET) return;
  g_lc.connected = 1;
  g_lc.upgraded = upgraded;
  memcpy(g_lc.ws_key, kKey, sizeof kKey);
  g_lc.stream.ops = &kScriptOps;
  g_lc.stream.self = &script;
  // Each pump reads until the script runs dry (or 256 reads); a few more pumps
  // let the ones before the upgrade, which read once, get through it all.
  for (size_t i = 0; i < size + 2 && vorn_lobby_connected(); i++) {
    vorn_lobby_pump();
    if (script.at >= script.size && g_lc.upgraded) {
      vorn_lobby_pump();
      break;
    }
  }
  vorn_lobby_disconnect();
}

void run_readers(const std::string& text, uint8_t cap_seed) {
  const char* t = text.c_str();
  const size_t cap = 1 + cap_seed % 200;
  char dst[256];
  for (const char* key : {"op", "player_id", "text", "lobby_id", "n", "detail"}) {
    json_get_str(t, key, dst, cap);
    vorn_lobby_json_get_str(t, key, dst, sizeof dst);
  }
  json_get_int(t, "type", 0);
  json_get_int(t, "player_count", -1);
  json_get_bool(t, "ok", 0);
  json_get_bool(t, "can_transfer", 0);
  VornModRow rows[VORN_LOBBY_MAX_MODS];
  for (const char* key : {"mods", "pkgs", "mod_plan"}) {
    int n = parse_mod_pkg_array(t, key, rows);
    // What was read is written back and read again.
    char arr[12288];
    if (append_mod_pkg_array(arr, sizeof arr, key, rows, n)) {
      std::string again = "{" + std::string(arr) + "}";
      VornModRow back[VORN_LOBBY_MAX_MODS];
      if (parse_mod_pkg_array(again.c_str(), key, back) > n) __builtin_trap();
    }
  }
  char esc[600];
  vorn_lobby_json_escape(t, esc, 1 + cap_seed % sizeof esc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  const uint8_t mode = data[0];
  const uint8_t chunk = data[1];
  const uint8_t* body = data + 2;
  const size_t len = size - 2;
  switch (mode % 4) {
    case 0:
      run_stream(body, len, chunk, true);
      break;
    case 1:
      run_stream(body, len, chunk, false);
      break;
    case 2:
      run_readers(std::string(reinterpret_cast<const char*>(body), len), chunk);
      break;
    case 3: {
      char reason[128];
      lobby_upgrade_accepted(reinterpret_cast<const char*>(body), len, kKey, reason, sizeof reason);
      LobbyWsFrame f;
      lobby_ws_parse_frame(body, len, &f);
      break;
    }
  }
  return 0;
}
