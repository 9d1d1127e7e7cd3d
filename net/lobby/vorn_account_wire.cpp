// What the account layer sends and reads: the lobby address, JSON texts, the
// HTTP exchange over a plain or TLS stream, and the secret file's line.
#include <stdio.h>
#include <string.h>

#include "net/lobby/vorn_account_parts.h"
#include "net/lobby/vorn_dial.h"
#include "net/lobby/vorn_tls.h"
#include "net/transport/vorn_stream.h"
#include "platform/platform.h"

namespace vorn_acct {

namespace {

// cap must be at least 1, since cap - 1 would wrap at zero. The text needs no terminator: 70 bytes
// into a 64-byte field leave 63 and the NUL.
void copy_cut(char* out, size_t cap, const char* text, size_t len) {
  if (len >= cap) len = cap - 1;
  memcpy(out, text, len);
  out[len] = 0;
}

// Waits until the stream may move again, at most the socket time-out; a wait
// cut short by a signal goes on.
bool wait_ready(const VornByteStream* st, int for_write) {
  const uint64_t deadline = plat_monotonic_ns() + (uint64_t)kSocketTimeoutMs * 1000000u;
  for (;;) {
    uint64_t now = plat_monotonic_ns();
    if (now >= deadline) return false;
    // Rounded up to whole milliseconds, so a remainder of 0.3 ms waits 1 ms instead of polling
    // with 0 in a busy loop. A zero result goes back to the deadline check.
    int r = vorn_stream_wait(st, for_write, (int)((deadline - now + 999999) / 1000000));
    if (r != 0) return r > 0;
  }
}

// A write may take only part of the data, so done marks where the next one starts. Each wait gets
// its own full time-out, so a slow peer can stretch the whole send beyond 5 s.
bool write_all(const VornByteStream* st, const char* data, size_t len) {
  size_t done = 0;
  while (done < len) {
    ptrdiff_t n = vorn_stream_write(st, data + done, len - done);
    if (n > 0) {
      done += (size_t)n;
    } else if (n != VORN_STREAM_AGAIN || !wait_ready(st, 1)) {
      return false;
    }
  }
  return true;
}

// Until the server closes, an error, a time-out or kResponseMax bytes.
size_t read_answer(const VornByteStream* st, char* raw) {
  // Whatever arrived before an error or time-out is still returned, without a terminator;
  // split_response works from the length alone.
  size_t got = 0;
  while (got < kResponseMax) {
    ptrdiff_t n = vorn_stream_read(st, raw + got, kResponseMax - got);
    if (n > 0) {
      got += (size_t)n;
    } else if (n != VORN_STREAM_AGAIN || !wait_ready(st, 0)) {
      break;
    }
  }
  return got;
}

}  // namespace

void parse_lobby_url(const char* url, LobbyAddress* out) {
  memset(out, 0, sizeof *out);
  out->port = kDefaultPort;
  if (!url) return;
  if (strncmp(url, "ws://", 5) == 0) {
    url += 5;
  } else if (strncmp(url, "wss://", 6) == 0) {
    url += 6;
    out->tls = true;
  }
  char part[192];
  copy_cut(part, sizeof part, url, strcspn(url, "/"));
  char* colon = strrchr(part, ':');
  if (colon && !strchr(colon, ']')) {
    *colon = 0;
    int port = 0;
    // Stopping once the value passes 65535 keeps it from overflowing: "700000" ends as 70000 or
    // 700000 at most. Such a port, or the 0 of an empty one, is refused by vorn_tcp_dial, so
    // http_post reports kNoAddress.
    for (const char* p = colon + 1; *p >= '0' && *p <= '9' && port <= 65535; ++p) port = port * 10 + (*p - '0');
    out->port = port;
  }
  snprintf(out->host, sizeof out->host, "%s", part);
}

int json_str(const char* text, const char* key, char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (!text || !key) return 0;
  const size_t key_len = strlen(key);
  const char* p = text;
  for (;;) {  // the first occurrence of the key between quotes
    p = strchr(p, '"');
    if (!p) return 0;
    // The byte after the key is read only once the whole key matched, so this cannot run past the
    // end of text.
    if (strncmp(p + 1, key, key_len) == 0 && p[1 + key_len] == '"') break;
    ++p;
  }
  p = strchr(p + key_len + 2, ':');
  if (!p) return 0;
  ++p;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (*p != '"') return 0;
  ++p;
  size_t n = 0;
  for (; *p && *p != '"'; ++p) {
    char c = *p;
    if (c == '\\') {
      // Steps onto the escaped character, so an escaped quote does not end the loop. A backslash
      // as the last byte leaves p on the NUL, which the check below treats as cut short.
      if (!*++p) break;
      c = *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p == 't' ? '\t' : *p;
    }
    // A value too long for out is still scanned to its closing quote: it comes back shortened, not
    // refused.
    if (n + 1 < cap) out[n++] = c;
  }
  if (*p != '"') {  // cut short: no value rather than a wrong one
    out[0] = 0;
    return 0;
  }
  out[n] = 0;
  return n > 0;
}

void json_escape(const char* text, char* out, size_t limit) {
  size_t n = 0;
  // Read as unsigned, so UTF-8 bytes from 0x80 up are not negative and dropped as control
  // characters.
  for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; ++p) {
    if (*p < 32) continue;
    bool esc = *p == '"' || *p == '\\';
    if (n + (esc ? 2 : 1) > limit) break;
    if (esc) out[n++] = '\\';
    out[n++] = (char)*p;
  }
  out[n] = 0;
}

int split_response(const char* raw, size_t len, char* body, size_t cap) {
  if (body && cap) body[0] = 0;
  if (!raw || len < 12) return kTooShort;
  int status = 0;
  // "HTTP/1.1 200 OK" has its status at index 9. At most nine digits are taken, which fits an int;
  // no digit there gives 0.
  for (size_t i = 9; i < len && i < 18 && raw[i] >= '0' && raw[i] <= '9'; ++i) status = status * 10 + (raw[i] - '0');
  for (size_t i = 0; i + 4 <= len; ++i) {
    if (memcmp(raw + i, "\r\n\r\n", 4) == 0) {
      if (body && cap) copy_cut(body, cap, raw + i + 4, len - i - 4);
      break;
    }
  }
  return status;
}

int http_post(const LobbyAddress& addr, const char* path, const char* body, char* response, size_t cap) {
  if (response && cap) response[0] = 0;
  char request[kRequestMax];
  // "Connection: close" asks the server to end the stream after its answer, which is what
  // read_answer waits for; the answer's own length header is not read.
  int len = snprintf(request, sizeof request,
                     "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                     "Connection: close\r\n\r\n%s",
                     path, addr.host, addr.port, (int)strlen(body), body);
  // snprintf returns the length it needed, so a request that did not fit is refused here rather
  // than sent with a body shorter than its Content-Length.
  if (len < 0 || (size_t)len >= sizeof request) return kSendFailed;
  VornSocket sock;
  int dial = vorn_tcp_dial(addr.host, addr.port, kSocketTimeoutMs, &sock);
  if (dial == VORN_DIAL_NO_ADDRESS) return kNoAddress;
  if (dial != 0) return kNoConnect;
  VornByteStream st = vorn_stream_socket(&sock);
  VornTls* tls = nullptr;
  if (addr.tls) {
    char why[192];
    tls = vorn_tls_connect(sock, addr.host, kSocketTimeoutMs, why, sizeof why);
    if (!tls) {
      fprintf(stderr, "vorn_account: TLS connection to %s:%d failed: %s\n", addr.host, addr.port, why);
      vorn_os_socket_destroy(&sock);
      return kTlsRefused;
    }
    st = vorn_tls_stream(tls);
  }
  int result = kSendFailed;
  if (write_all(&st, request, (size_t)len)) {
    char raw[kResponseMax + 1];
    size_t got = read_answer(&st, raw);
    result = split_response(raw, got, response, cap);
  }
  // The TLS session runs over the socket, so it goes first, while the socket is still open.
  vorn_tls_free(tls);
  vorn_os_socket_destroy(&sock);
  return result;
}

bool parse_secret_line(const char* text, size_t len, char player_id[64], char secret[96]) {
  player_id[0] = 0;
  secret[0] = 0;
  if (!text) return false;
  size_t line = 0;
  while (line < len && text[line] && text[line] != '\r' && text[line] != '\n') ++line;
  const char* space = (const char*)memchr(text, ' ', line);
  if (!space) return false;
  copy_cut(player_id, 64, text, (size_t)(space - text));
  // Everything after the first space belongs to the secret, later spaces included. For "ab cd",
  // line is 5 and the space is at 2, leaving 2 bytes.
  copy_cut(secret, 96, space + 1, line - (size_t)(space - text) - 1);
  return true;
}

}  // namespace vorn_acct
