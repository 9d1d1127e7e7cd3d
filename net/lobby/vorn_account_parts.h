// The pieces the account layer (vorn_account.h) is built from, open to its
// tests and its fuzz target: the lobby address, JSON texts in and out, the
// HTTP exchange and the secret file's line. Nothing here keeps state.
#pragma once
#include <stddef.h>

namespace vorn_acct {

constexpr int kDefaultPort = 8765;
constexpr int kSocketTimeoutMs = 5000;
constexpr size_t kResponseMax = 4095;  // bytes of an answer kept, headers included
constexpr size_t kRequestMax = 2048;

// http_post's results below zero.
constexpr int kNoAddress = -1;   // the host did not resolve
constexpr int kNoConnect = -2;   // no address accepted a connection
constexpr int kSendFailed = -3;  // the request could not be sent (or built)
constexpr int kTooShort = -4;    // fewer than 12 bytes came back
constexpr int kTlsRefused = -5;  // the TLS handshake failed or the server's certificate was refused

struct LobbyAddress {
  char host[192];
  int port;
  bool tls;  // "wss://": account requests go over verified TLS
};

// Host and port of a lobby URL: a leading "ws://" or "wss://" dropped, the host
// part up to the first '/', and a port after the last ':' unless a ']' follows
// it (8765 otherwise).
void parse_lobby_url(const char* url, LobbyAddress* out);

// The value of the first "key" in text when it is a string: escapes \n, \r, \t
// become their characters and any other escaped character itself, at most
// cap - 1 characters are kept. 1 when the value is non-empty; 0 (and an empty
// out) when the key is missing, its value is no string, or the string never
// ends (an answer cut short).
int json_str(const char* text, const char* key, char* out, size_t cap);
// A text for a JSON string value: control characters dropped, '"' and '\'
// escaped, at most limit bytes (an escape that does not fit ends the value);
// out holds limit + 1 bytes.
void json_escape(const char* text, char* out, size_t limit);

// Splits a raw HTTP answer: the status (the digits from the 10th byte on) and
// the text after the first blank line copied into body (cap bytes, NUL
// included). kTooShort for fewer than 12 bytes.
int split_response(const char* raw, size_t len, char* body, size_t cap);

// One POST of a JSON body to the lobby (HTTPS when addr.tls), 5 s time-outs on
// connecting and on each wait to send or receive: the HTTP status with the
// answer's body in response, or one of the codes above. A refused TLS
// handshake is logged as one "vorn_account: TLS ..." line.
int http_post(const LobbyAddress& addr, const char* path, const char* body, char* response, size_t cap);

// The secret file's text: up to the first CR or LF, split at the first space
// into the player id (63 characters) and the secret (95). false (both empty)
// without a space.
bool parse_secret_line(const char* text, size_t len, char player_id[64], char secret[96]);

}  // namespace vorn_acct
