// The TLS client of the lobby's secure connections (account requests over
// HTTPS, the lobby's wss:// WebSocket): a verified handshake over a connected
// TCP socket, then a byte stream (net/transport/vorn_stream.h) that encrypts
// what is written and decrypts what is read.
//
// Verification is always on: the server's chain must lead to a certificate of
// the system's trust store or of the PEM file named by VORN_TLS_CA_FILE, be
// valid now, and name the host the caller asked for (a DNS name, which is also
// sent as the server name, or an IP address literal).
//
// After the handshake the socket is non-blocking and so is the stream: a read
// or write that cannot go on now answers VORN_STREAM_AGAIN, also when TLS needs
// to move bytes the other way first; the stream's wait knows which way. A write
// that answered VORN_STREAM_AGAIN must be retried with the same bytes first:
// the buffer holding them may have moved and more may follow, and a retry may
// take fewer bytes than offered. Decrypted bytes can wait inside the client
// with nothing left on the socket: a reader keeps reading until
// VORN_STREAM_AGAIN (vorn_tls_pending counts them), and the stream's wait
// answers at once while any are there.
#pragma once
#include <stddef.h>

#include "net/transport/vorn_os.h"
#include "net/transport/vorn_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornTls VornTls;

// Makes the socket non-blocking and runs the verified handshake with host,
// giving up after timeout_ms. The client, or null with the reason in err (a
// short lower-case text, cut to err_size; err may be null). The socket stays
// the caller's: it is closed by the caller after vorn_tls_free.
VornTls* vorn_tls_connect(VornSocket sock, const char* host, int timeout_ms, char* err, size_t err_size);
// The encrypted stream; valid until vorn_tls_free.
VornByteStream vorn_tls_stream(VornTls* tls);
// Decrypted bytes waiting to be read without touching the socket.
size_t vorn_tls_pending(const VornTls* tls);
// Says goodbye to the server when the socket takes it at once, and frees the
// client; null is ignored.
void vorn_tls_free(VornTls* tls);

#ifdef __cplusplus
}
#endif
