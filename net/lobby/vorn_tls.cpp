// The TLS client over OpenSSL. OpenSSL never touches the socket itself: a small
// BIO hands its bytes to the plain socket stream, whose send never raises
// SIGPIPE and whose would-block answers become OpenSSL's retry flags.
#include "net/lobby/vorn_tls.h"

#include <arpa/inet.h>
#include <limits.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"

struct VornTls {
  VornSocket sock = VORN_INVALID_SOCKET;
  VornByteStream lower{};  // the plain socket stream the BIO writes and reads through
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  bool eof = false;        // the socket stream reported the peer's end
  bool failed = false;     // a fatal TLS error: no goodbye is sent
  bool connected = false;  // the handshake finished
  // Which way the last read or write that answered "again" needs the socket to
  // move: -1 none (its own way), 0 readable, 1 writable.
  int read_wants = -1;
  int write_wants = -1;

  ~VornTls() {
    SSL_free(ssl);  // frees the BIO too
    SSL_CTX_free(ctx);
  }
};

namespace {

int bio_write_ex(BIO* b, const char* data, size_t len, size_t* written) {
  BIO_clear_retry_flags(b);
  auto* t = static_cast<VornTls*>(BIO_get_data(b));
  ptrdiff_t n = vorn_stream_write(&t->lower, data, len);
  if (n > 0) {
    *written = (size_t)n;
    return 1;
  }
  if (n == VORN_STREAM_AGAIN) BIO_set_retry_write(b);
  return 0;
}

int bio_read_ex(BIO* b, char* buf, size_t size, size_t* got) {
  BIO_clear_retry_flags(b);
  auto* t = static_cast<VornTls*>(BIO_get_data(b));
  ptrdiff_t n = vorn_stream_read(&t->lower, buf, size);
  if (n > 0) {
    *got = (size_t)n;
    return 1;
  }
  if (n == VORN_STREAM_AGAIN) BIO_set_retry_read(b);
  if (n == VORN_STREAM_CLOSED) t->eof = true;
  return 0;
}

long bio_ctrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is held here
    case BIO_CTRL_EOF:
      return static_cast<VornTls*>(BIO_get_data(b))->eof ? 1 : 0;
    default:
      return 0;
  }
}

BIO_METHOD* stream_bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vorn byte stream");
    if (m) {
      BIO_meth_set_write_ex(m, bio_write_ex);
      BIO_meth_set_read_ex(m, bio_read_ex);
      BIO_meth_set_ctrl(m, bio_ctrl);
    }
    return m;
  }();
  return method;
}

void init_openssl() {
  static std::once_flag once;
  // No clean-up at exit: a worker thread still inside a request when the
  // process ends must not find the library torn down under it.
  std::call_once(once, [] { OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr); });
}

void put_err(char* err, size_t size, const char* text) {
  if (err && size) snprintf(err, size, "%s", text);
}

SSL_CTX* new_context(const std::string& ca_file, char* err, size_t err_size) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    put_err(err, err_size, "the TLS library could not start");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A system without a trust store still verifies against VORN_TLS_CA_FILE, and
  // without either every server is refused.
  SSL_CTX_set_default_verify_paths(ctx);
  if (!ca_file.empty() && SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
    put_err(err, err_size, "the certificates named by VORN_TLS_CA_FILE cannot be read");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_clear_mode(ctx, SSL_MODE_AUTO_RETRY);
  return ctx;
}

// One context for every connection: reading the system's trust store takes
// tens of milliseconds, too long to repeat for each request. It is made again
// when VORN_TLS_CA_FILE names another file. The caller owns one reference.
SSL_CTX* client_context(char* err, size_t err_size) {
  static std::mutex lock;
  static SSL_CTX* cached = nullptr;
  static std::string cached_ca;
  const char* env = getenv("VORN_TLS_CA_FILE");
  std::string ca_file = env ? env : "";
  std::lock_guard<std::mutex> hold(lock);
  if (!cached || cached_ca != ca_file) {
    SSL_CTX* fresh = new_context(ca_file, err, err_size);
    if (!fresh) return nullptr;
    SSL_CTX_free(cached);  // connections still using it hold their own reference
    cached = fresh;
    cached_ca = ca_file;
  }
  SSL_CTX_up_ref(cached);
  return cached;
}

bool is_ip_literal(const char* host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

// Why a handshake failed, in a few words: the certificate check's verdict when
// it refused, else OpenSSL's reason, else what the socket did.
void describe_failure(SSL* ssl, int ssl_err, char* err, size_t size) {
  long verdict = SSL_get_verify_result(ssl);
  if (verdict != X509_V_OK) {
    char text[160];
    snprintf(text, sizeof text, "certificate refused: %s", X509_verify_cert_error_string(verdict));
    put_err(err, size, text);
    return;
  }
  unsigned long code = ERR_peek_error();
  if (code) {
    char text[160];
    ERR_error_string_n(code, text, sizeof text);
    put_err(err, size, text);
    return;
  }
  put_err(err, size,
          ssl_err == SSL_ERROR_SYSCALL || ssl_err == SSL_ERROR_ZERO_RETURN
              ? "the server closed the connection during the handshake"
              : "the handshake failed");
}

int ms_until(uint64_t deadline_ns) {
  uint64_t now = plat_monotonic_ns();
  if (now >= deadline_ns) return 0;
  uint64_t ms = (deadline_ns - now + 999999) / 1000000;
  return ms > INT_MAX ? INT_MAX : (int)ms;
}

// The way a call that could not go on needs the socket to move, or -2 when
// the error is fatal.
int wanted_direction(int ssl_err) {
  if (ssl_err == SSL_ERROR_WANT_READ) return 0;
  if (ssl_err == SSL_ERROR_WANT_WRITE) return 1;
  return -2;
}

int clamp_len(size_t len) { return len > (size_t)INT_MAX ? INT_MAX : (int)len; }

ptrdiff_t tls_write(void* self, const void* data, size_t len) {
  auto* t = static_cast<VornTls*>(self);
  if (!t || !t->connected || t->failed || !data || len == 0) return VORN_STREAM_FAILED;
  ERR_clear_error();
  int n = SSL_write(t->ssl, data, clamp_len(len));
  if (n > 0) {
    t->write_wants = -1;
    return n;
  }
  int dir = wanted_direction(SSL_get_error(t->ssl, n));
  if (dir >= 0) {
    t->write_wants = dir;
    return VORN_STREAM_AGAIN;
  }
  t->failed = true;
  return VORN_STREAM_FAILED;
}

ptrdiff_t tls_read(void* self, void* buf, size_t size) {
  auto* t = static_cast<VornTls*>(self);
  if (!t || !t->connected || t->failed || !buf || size == 0) return VORN_STREAM_FAILED;
  ERR_clear_error();
  int n = SSL_read(t->ssl, buf, clamp_len(size));
  if (n > 0) {
    t->read_wants = -1;
    return n;
  }
  int e = SSL_get_error(t->ssl, n);
  if (e == SSL_ERROR_ZERO_RETURN) return VORN_STREAM_CLOSED;  // the server's orderly goodbye
  int dir = wanted_direction(e);
  if (dir >= 0) {
    t->read_wants = dir;
    return VORN_STREAM_AGAIN;
  }
  // An end without the goodbye may be a cut-off answer: an error, not an end.
  t->failed = true;
  return VORN_STREAM_FAILED;
}

int tls_wait(void* self, int for_write, int timeout_ms) {
  auto* t = static_cast<VornTls*>(self);
  if (!t || !t->connected) return -1;
  if (!for_write && SSL_pending(t->ssl) > 0) return 1;
  int wants = for_write ? t->write_wants : t->read_wants;
  return vorn_stream_wait(&t->lower, wants >= 0 ? wants : for_write, timeout_ms);
}

const VornByteStreamOps kTlsOps = {tls_write, tls_read, tls_wait};

}  // namespace

extern "C" {

VornTls* vorn_tls_connect(VornSocket sock, const char* host, int timeout_ms, char* err, size_t err_size) {
  put_err(err, err_size, "");
  if (!vorn_os_socket_valid(sock) || !host || !*host) {
    put_err(err, err_size, "no socket or no host name");
    return nullptr;
  }
  if (vorn_os_set_nonblocking(sock) != 0) {
    put_err(err, err_size, "the socket cannot be made non-blocking");
    return nullptr;
  }
  init_openssl();
  auto t = std::make_unique<VornTls>();
  t->sock = sock;
  t->lower = vorn_stream_socket(&t->sock);
  t->ctx = client_context(err, err_size);
  if (!t->ctx) return nullptr;
  t->ssl = SSL_new(t->ctx);
  if (!t->ssl) {
    put_err(err, err_size, "the TLS library could not start");
    return nullptr;
  }
  bool named = false;
  if (is_ip_literal(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(t->ssl), host) == 1;
  } else {
    SSL_set_hostflags(t->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set_tlsext_host_name(t->ssl, host) == 1 && SSL_set1_host(t->ssl, host) == 1;
  }
  if (!named) {
    put_err(err, err_size, "the host name cannot be checked");
    return nullptr;
  }
  BIO* bio = BIO_new(stream_bio_method());
  if (!bio) {
    put_err(err, err_size, "the TLS library could not start");
    return nullptr;
  }
  BIO_set_data(bio, t.get());
  BIO_set_init(bio, 1);
  SSL_set_bio(t->ssl, bio, bio);

  const uint64_t deadline = plat_monotonic_ns() + (uint64_t)(timeout_ms > 0 ? timeout_ms : 0) * 1000000ull;
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(t->ssl);
    if (r == 1) break;
    int e = SSL_get_error(t->ssl, r);
    int dir = wanted_direction(e);
    if (dir < 0) {
      describe_failure(t->ssl, e, err, err_size);
      t->failed = true;
      return nullptr;
    }
    int left = ms_until(deadline);
    if (left <= 0) {
      put_err(err, err_size, "the handshake timed out");
      return nullptr;
    }
    if (vorn_stream_wait(&t->lower, dir, left) < 0) {
      put_err(err, err_size, "the socket failed during the handshake");
      return nullptr;
    }
  }
  t->connected = true;
  return t.release();
}

VornByteStream vorn_tls_stream(VornTls* tls) {
  VornByteStream st;
  st.ops = &kTlsOps;
  st.self = tls;
  return st;
}

size_t vorn_tls_pending(const VornTls* tls) {
  if (!tls || !tls->connected) return 0;
  int n = SSL_pending(tls->ssl);
  return n > 0 ? (size_t)n : 0;
}

void vorn_tls_free(VornTls* tls) {
  if (!tls) return;
  // One try at the goodbye; the socket may be full, and nobody waits for the
  // server's answer.
  if (tls->connected && !tls->failed) {
    ERR_clear_error();
    SSL_shutdown(tls->ssl);
  }
  ERR_clear_error();
  delete tls;
}

}  // extern "C"
