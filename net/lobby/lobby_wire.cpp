// What the client reads off the lobby's WebSocket before acting on it: the
// server's answer to the upgrade request, and the header of each server frame.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

namespace {

// Judges bytes that came from the server without changing them. The upgrade check wants a first
// line with status 101, then looks for the one header that proves the server saw this client's
// key, and leaves a short reason on failure. The frame parser works on what has arrived so far, so
// it can be asked again about the same frame as the buffer fills.
bool name_is(const char* line, size_t len, const char* name) {
  size_t n = strlen(name);
  if (len < n + 1 || line[n] != ':') return false;
  for (size_t i = 0; i < n; i++)
    if (tolower((unsigned char)line[i]) != tolower((unsigned char)name[i])) return false;
  return true;
}

void set_reason(char* reason, size_t size, const char* text, const char* detail = nullptr, size_t detail_len = 0) {
  if (!reason || size == 0) return;
  if (detail) {
    // Server text is cut to 60 bytes; the precision in the format lets it be printed without a
    // terminating zero.
    if (detail_len > 60) detail_len = 60;
    snprintf(reason, size, "%s: %.*s", text, (int)detail_len, detail);
  } else {
    snprintf(reason, size, "%s", text);
  }
}

}  // namespace

int lobby_upgrade_accepted(const char* response, size_t len, const char* key, char* reason, size_t reason_size) {
  if (!response || !key) {
    set_reason(reason, reason_size, "no answer");
    return 0;
  }
  const char* end = response + len;
  const char* eol = response;
  while (eol + 1 < end && !(eol[0] == '\r' && eol[1] == '\n')) eol++;
  size_t first_len = (size_t)(eol - response);
  // Only a switch of protocols opens the WebSocket; "101" elsewhere means nothing.
  if (first_len < 12 || memcmp(response, "HTTP/1.1 101", 12) != 0 || (first_len > 12 && response[12] != ' ')) {
    set_reason(reason, reason_size, "status", response, first_len);
    return 0;
  }
  char expected[32];
  if (vorn_ws_accept_key(key, expected) != 0) {
    set_reason(reason, reason_size, "no key to check the answer against");
    return 0;
  }
  const char* line = eol + 2;
  while (line < end) {
    const char* le = line;
    while (le + 1 < end && !(le[0] == '\r' && le[1] == '\n')) le++;
    // A last line without its CRLF runs to the end of the buffer, and the step past it then ends
    // the loop.
    if (le + 1 >= end) le = end;
    size_t ll = (size_t)(le - line);
    // An empty line ends the headers, so nothing in a body can pass for the accept header.
    if (ll == 0) break;
    if (name_is(line, ll, "Sec-WebSocket-Accept")) {
      const char* v = line + strlen("Sec-WebSocket-Accept") + 1;
      const char* ve = le;
      while (v < ve && (*v == ' ' || *v == '\t')) v++;
      while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t')) ve--;
      size_t vl = (size_t)(ve - v);
      if (vl == strlen(expected) && memcmp(v, expected, vl) == 0) return 1;
      set_reason(reason, reason_size, "Sec-WebSocket-Accept does not match the key", v, vl);
      return 0;
    }
    line = le + 2;
  }
  set_reason(reason, reason_size, "no Sec-WebSocket-Accept");
  return 0;
}

int lobby_ws_parse_frame(const uint8_t* buf, size_t fill, LobbyWsFrame* out) {
  if (!buf || !out || fill < 2) return kLobbyWsNeedMore;
  if (buf[1] & 0x80) return kLobbyWsMasked;
  size_t len = buf[1] & 0x7Fu;
  size_t header = 2;
  if (len == 127) return kLobbyWsLength64;
  if (len == 126) {
    if (fill < 4) return kLobbyWsNeedMore;
    // The length is big-endian: bytes 0x01 0x2C give 300, behind a 4-byte header.
    len = ((size_t)buf[2] << 8) | buf[3];
    header = 4;
  }
  // Known from the header on: a frame the buffer cannot hold never completes.
  if (header + len > kLobbyRxSize) return kLobbyWsTooLarge;
  // From here on the header fields are filled even when the payload is still incomplete.
  out->opcode = buf[0] & 0x0F;
  out->fin = (buf[0] & 0x80) != 0;
  out->header = header;
  out->payload = len;
  return fill >= header + len ? kLobbyWsFrame : kLobbyWsNeedMore;
}
