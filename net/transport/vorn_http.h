// A minimal non-blocking HTTP/1.1 client for the router requests of the host's
// port mapping: one GET or SOAP POST at a time with "Connection: close",
// advanced by a pump, the answer kept in a 64 KiB buffer (longer bodies are
// cut). Beside it the pure routines that read an answer.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/vorn_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_HTTP_RESPONSE_MAX 65535u

enum {
  VORN_HTTP_IDLE = 0,
  VORN_HTTP_CONNECTING = 1,
  VORN_HTTP_SENDING = 2,
  VORN_HTTP_RECEIVING = 3,
  VORN_HTTP_DONE = 4,
  VORN_HTTP_FAILED = 5,
};

typedef struct VornHttpClient {
  int32_t state;
  VornSocket sock;
  char* request;  // owned
  uint64_t request_len;
  uint64_t request_sent;
  char* response;  // owned, VORN_HTTP_RESPONSE_MAX + 1 bytes, kept across requests
  uint64_t received;
  uint64_t content_length;  // 0 when none
  uint64_t header_len;      // 0 until the blank line was seen
  uint64_t deadline;        // monotonic ms
  int32_t status;
} VornHttpClient;

// An idle client holding no socket; call before first use.
void vorn_http_init(VornHttpClient* c);
// Starts a GET (action null) or a SOAP POST of body with that SOAPAction to an
// "http://" URL whose host is a dotted quad or a name. 0, or -1 (the client is
// reset).
int vorn_http_begin(VornHttpClient* c, const char* url, const char* soap_action, const char* body, int timeout_ms);
// Advances the request; the state after the step.
int vorn_http_pump(VornHttpClient* c);
// Closes the socket, frees the request and zeroes the state (the response
// buffer stays for the next request).
void vorn_http_reset(VornHttpClient* c);
// As reset, and frees the response buffer too.
void vorn_http_free(VornHttpClient* c);

// Splits "http://host[:port][/path]": host (127 characters at most), port
// (default 80, nonzero) and path (511 at most, default "/"). 0 or -1.
int vorn_http_split_url(const char* url, char* host, size_t host_size, uint16_t* port, char* path, size_t path_size);
// Scans received bytes for the end of the header (after the first CR LF CR LF):
// 1 with its length and the first Content-Length (0 when none), 0 while the
// header is incomplete.
int vorn_http_scan_header(const char* data, size_t len, uint64_t* header_len, uint64_t* content_length);
// Reads "HTTP/" version, a space and a status code: 1 with the code, else 0.
int vorn_http_status_line(const char* data, size_t len, int32_t* status);
// 1 for a text of at least 12 bytes beginning "HTTP/": the status code after
// the first space and the body after the first blank line (CR LF CR LF, else
// LF LF; an empty body at the end of the text when there is none).
int vorn_hr_http_split(const char* response, size_t len, int* status, const char** body, size_t* body_len);

#ifdef __cplusplus
}
#endif
