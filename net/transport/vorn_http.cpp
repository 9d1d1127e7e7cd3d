// The router requests' HTTP client and its answer readers.
#include "net/transport/vorn_http.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "net/transport/vorn_stream.h"

namespace {

// Carries one request at a time from a URL to a buffered answer. Beginning a request formats its
// whole text and starts the connection; repeated pumps then connect, send and receive without
// waiting, until the client is done or failed. While receiving, the header scan finds where the
// body starts and how long it should be, and the status line decides whether the finished answer
// counts. The answer stays in the client's buffer until the next begin, reset or free. A client
// must be initialised first, because begin resets it and so closes and frees what its fields hold.
const char kGet[] =
    "GET %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: tidewire\r\nAccept: text/xml\r\nConnection: close\r\n\r\n";
// The format puts the quotes around the action, so callers pass it bare. The arguments are path,
// host, port, action, body length and body.
const char kPost[] =
    "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: tidewire\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
    "SOAPAction: \"%s\"\r\nContent-Length: %u\r\nConnection: close\r\n\r\n%s";

// Content-Length values beyond this are no answer a router gives; capping keeps
// header + length from wrapping.
const uint64_t kLengthCeiling = 1000000000000ull;

// Closes the socket only; the request text stays owned until the next reset.
void fail(VornHttpClient* c) {
  vorn_os_socket_destroy(&c->sock);
  c->state = VORN_HTTP_FAILED;
}

void complete(VornHttpClient* c) {
  vorn_os_socket_destroy(&c->sock);
  // received is at most 65535 and the buffer has one byte more, so the terminator fits even after
  // a cut answer.
  c->response[c->received] = 0;
  int32_t status = 0;
  // Any three-digit status ends as done, a 500 too; callers must look at status to tell success
  // from refusal.
  if (vorn_http_status_line(c->response, (size_t)c->received, &status)) {
    c->status = status;
    c->state = VORN_HTTP_DONE;
  } else {
    c->state = VORN_HTTP_FAILED;
  }
}

// Reads until the stream has nothing more for now, so one pump takes all that has arrived.
void receive(VornHttpClient* c) {
  VornByteStream st = vorn_stream_socket(&c->sock);
  for (;;) {
    if (c->received >= VORN_HTTP_RESPONSE_MAX) {
      complete(c);  // the rest is cut
      return;
    }
    ptrdiff_t n = vorn_stream_read(&st, c->response + c->received, (size_t)(VORN_HTTP_RESPONSE_MAX - c->received));
    if (n == VORN_STREAM_AGAIN) return;
    if (n == VORN_STREAM_CLOSED) {
      // The request asks for "Connection: close", so the peer closing is the normal end of a body
      // sent without a length.
      complete(c);
      return;
    }
    if (n < 0) {
      // Once the header is in, a broken connection still yields what arrived; before that there is
      // nothing to use.
      if (c->header_len) complete(c);
      else fail(c);
      return;
    }
    c->received += (uint64_t)n;
    // Scans from the start each time, since the blank line may be split between two reads.
    if (!c->header_len) vorn_http_scan_header(c->response, (size_t)c->received, &c->header_len, &c->content_length);
    // With a 200-byte header and a length of 1000 this ends at 1200 bytes, without waiting for the
    // close. A length of 0 waits for the close.
    if (c->header_len && c->content_length && c->received >= c->header_len + c->content_length) {
      complete(c);
      return;
    }
  }
}

}  // namespace

extern "C" {

// Overwrites the fields without freeing, so calling it on a client that holds buffers or a socket
// would leak them.
void vorn_http_init(VornHttpClient* c) {
  if (!c) return;
  memset(c, 0, sizeof *c);
  c->sock = VORN_INVALID_SOCKET;
}

void vorn_http_reset(VornHttpClient* c) {
  if (!c) return;
  vorn_os_socket_destroy(&c->sock);
  free(c->request);
  // Saved across the clearing, so one allocation serves all later requests.
  char* keep = c->response;
  memset(c, 0, sizeof *c);
  c->sock = VORN_INVALID_SOCKET;
  c->response = keep;
}

void vorn_http_free(VornHttpClient* c) {
  if (!c) return;
  vorn_http_reset(c);
  free(c->response);
  c->response = nullptr;
}

// Writes the outputs only after every check has passed, so a refused URL leaves them untouched.
// After the scheme, "router:5000/ctl" gives "router", 5000 and "/ctl".
int vorn_http_split_url(const char* url, char* host, size_t host_size, uint16_t* port, char* path, size_t path_size) {
  if (!url || !host || host_size == 0 || !port || !path || path_size == 0) return -1;
  if (strncmp(url, "http://", 7) != 0) return -1;
  const char* h = url + 7;
  const char* slash = strchr(h, '/');
  const char* hend = slash ? slash : h + strlen(h);
  // Searched only up to the first slash, so a colon in the path is not taken for a port.
  const char* colon = (const char*)memchr(h, ':', (size_t)(hend - h));
  const char* name_end = colon ? colon : hend;
  size_t hlen = (size_t)(name_end - h);
  if (hlen == 0 || hlen > 127 || hlen >= host_size) return -1;
  uint32_t p = 80;
  if (colon) {
    p = 0;
    const char* q = colon + 1;
    if (q == hend) return -1;
    for (; q < hend; q++) {
      if (*q < '0' || *q > '9') return -1;
      p = p * 10 + (uint32_t)(*q - '0');
      // Checked after each digit, so p never exceeds 655359 and a long row of digits cannot wrap.
      if (p > 65535) return -1;
    }
  }
  if (p == 0) return -1;
  const char* pth = slash ? slash : "/";
  size_t plen = strlen(pth);
  if (plen > 511 || plen >= path_size) return -1;
  memcpy(host, h, hlen);
  host[hlen] = 0;
  memcpy(path, pth, plen + 1);
  *port = (uint16_t)p;
  return 0;
}

// A failure leaves the client idle, not failed, so callers must go by the return value and not by
// a later pump.
int vorn_http_begin(VornHttpClient* c, const char* url, const char* soap_action, const char* body, int timeout_ms) {
  if (!c) return -1;
  vorn_http_reset(c);
  char host[128], path[512];
  uint16_t port = 0;
  sockaddr_in to;
  if (!url || vorn_http_split_url(url, host, sizeof host, &port, path, sizeof path) != 0 ||
      vorn_os_resolve_sockaddr(host, port, &to) != 0 || to.sin_addr.s_addr == 0)
    return -1;
  if (!c->response) {
    c->response = (char*)malloc(VORN_HTTP_RESPONSE_MAX + 1);
    if (!c->response) return -1;
  }
  const char* b = body ? body : "";
  size_t blen = strlen(b);
  // The format's own size plus 32 leaves room for the port (5 digits) and the body length (10).
  // The POST format is the longer one, so the bound covers a GET too.
  size_t cap = strlen(path) + strlen(host) + (soap_action ? strlen(soap_action) : 0) + blen + sizeof kPost + 32;
  c->request = (char*)malloc(cap);
  if (!c->request) return -1;
  int n = soap_action ? snprintf(c->request, cap, kPost, path, host, (unsigned)port, soap_action, (unsigned)blen, b)
                      : snprintf(c->request, cap, kGet, path, host, (unsigned)port);
  if (n <= 0 || (size_t)n >= cap) {
    vorn_http_reset(c);
    return -1;
  }
  c->request_len = (uint64_t)n;
  c->sock = vorn_tcp_socket_create();
  if (!vorn_os_socket_valid(c->sock) || vorn_tcp_connect_start(c->sock, &to) != 0) {
    vorn_http_reset(c);
    return -1;
  }
  // One limit for the whole request, not for each step. A timeout of 0 or less has already run out
  // at the first pump.
  c->deadline = vorn_os_monotonic_ms() + (uint64_t)(timeout_ms > 0 ? timeout_ms : 0);
  c->state = VORN_HTTP_CONNECTING;
  return 0;
}

// Falls from one state into the next, so a single call can finish connecting, send the request and
// read the answer.
int vorn_http_pump(VornHttpClient* c) {
  if (!c) return VORN_HTTP_FAILED;
  if (c->state == VORN_HTTP_IDLE || c->state == VORN_HTTP_DONE || c->state == VORN_HTTP_FAILED) return c->state;
  if (vorn_os_monotonic_ms() >= c->deadline) {
    // A peer that keeps the connection open past the deadline still gives a usable answer if its
    // header came.
    if (c->state == VORN_HTTP_RECEIVING && c->header_len) complete(c);
    else fail(c);
    return c->state;
  }
  if (c->state == VORN_HTTP_CONNECTING) {
    int r = vorn_tcp_connect_poll(c->sock);
    if (r < 0) {
      fail(c);
      return c->state;
    }
    if (r == 0) return c->state;
    c->state = VORN_HTTP_SENDING;
  }
  if (c->state == VORN_HTTP_SENDING) {
    VornByteStream st = vorn_stream_socket(&c->sock);
    while (c->request_sent < c->request_len) {
      ptrdiff_t n = vorn_stream_write(&st, c->request + c->request_sent, (size_t)(c->request_len - c->request_sent));
      // request_sent keeps the progress, so the next pump goes on with the first unsent byte.
      if (n == VORN_STREAM_AGAIN) return c->state;
      if (n <= 0) {
        fail(c);
        return c->state;
      }
      c->request_sent += (uint64_t)n;
    }
    c->state = VORN_HTTP_RECEIVING;
  }
  if (c->state == VORN_HTTP_RECEIVING) receive(c);
  return c->state;
}

int vorn_http_scan_header(const char* data, size_t len, uint64_t* header_len, uint64_t* content_length) {
  if (!data || !header_len || !content_length) return 0;
  size_t end = 0;
  // Written as i + 4 <= len because len - 4 would wrap for shorter data.
  for (size_t i = 0; i + 4 <= len; i++) {
    if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
      end = i + 4;
      break;
    }
  }
  if (!end) return 0;
  uint64_t cl = 0;
  const char kName[] = "Content-Length:";
  const size_t nlen = sizeof kName - 1;
  // Stops at the end of the header, so the same words in the body are not read as a length.
  for (size_t i = 0; i + nlen <= end; i++) {
    if (strncasecmp(data + i, kName, nlen) != 0) continue;
    size_t j = i + nlen;
    while (j < end && (data[j] == ' ' || data[j] == '\t')) j++;
    while (j < end && data[j] >= '0' && data[j] <= '9') {
      cl = cl * 10 + (uint64_t)(data[j] - '0');
      // Clamped at each digit, so the next multiplication by ten stays far below the 64-bit limit.
      if (cl > kLengthCeiling) cl = kLengthCeiling;
      j++;
    }
    break;
  }
  *header_len = end;
  *content_length = cl;
  return 1;
}

// In "HTTP/1.1 200 OK" the version ends at index 8 and the digits 9 to 11 give 200.
int vorn_http_status_line(const char* data, size_t len, int32_t* status) {
  if (!data || !status || len < 5 || strncmp(data, "HTTP/", 5) != 0) return 0;
  size_t i = 5;
  while (i < len && data[i] != ' ' && data[i] != '\r' && data[i] != '\n') i++;
  // i == 5 means that no version follows the slash.
  if (i >= len || data[i] != ' ' || i == 5) return 0;
  i++;
  int32_t code = 0;
  size_t digits = 0;
  while (i < len && data[i] >= '0' && data[i] <= '9' && digits < 3) {
    code = code * 10 + (data[i] - '0');
    i++;
    digits++;
  }
  // Refuses "20" and "2000" but accepts a code that ends the data.
  if (digits != 3 || (i < len && data[i] != ' ' && data[i] != '\r' && data[i] != '\n')) return 0;
  *status = code;
  return 1;
}

// Looser than the status line check: a code of another length passes, and no digits give 0. The
// body points into the response and lives only as long as it does.
int vorn_hr_http_split(const char* response, size_t len, int* status, const char** body, size_t* body_len) {
  if (!response || len < 12 || strncmp(response, "HTTP/", 5) != 0 || !status || !body || !body_len) return 0;
  const char* sp = (const char*)memchr(response, ' ', len);
  if (!sp) return 0;
  int code = 0;
  for (const char* p = sp + 1; p < response + len && *p >= '0' && *p <= '9' && code < 1000; p++)
    code = code * 10 + (*p - '0');
  const char* b = nullptr;
  for (size_t i = 0; i + 4 <= len; i++)
    if (memcmp(response + i, "\r\n\r\n", 4) == 0) {
      b = response + i + 4;
      break;
    }
  // LF LF is tried only when no CR LF CR LF occurs anywhere, even if it came earlier in the text.
  if (!b)
    for (size_t i = 0; i + 2 <= len; i++)
      if (response[i] == '\n' && response[i + 1] == '\n') {
        b = response + i + 2;
        break;
      }
  if (!b) b = response + len;
  *status = code;
  *body = b;
  *body_len = (size_t)(response + len - b);
  return 1;
}

}  // extern "C"
