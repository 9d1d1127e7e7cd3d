// TEMPORARY stand-in until the account layer lands: no session, no TLS.
#include <stdio.h>

#include "net/lobby/lobby_internal.h"

extern "C" {
const char* vorn_account_session(void) { return ""; }
VornTls* vorn_tls_connect(VornSocket, const char*, int, char* err, size_t err_size) {
  if (err && err_size) snprintf(err, err_size, "no TLS client in this build");
  return nullptr;
}
VornByteStream vorn_tls_stream(VornTls*) { return VornByteStream{}; }
void vorn_tls_free(VornTls*) {}
}
