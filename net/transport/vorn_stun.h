// STUN Binding (RFC 5389): the success-response parser shared by the host's
// port mapping and the public-address discovery, the 20-byte request, and a
// blocking discovery that makes one exchange from a fresh UDP socket within a
// short budget (750 ms by default, never more than 1 s).
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_STUN_REQUEST_SIZE 20
#define VORN_STUN_TXID_SIZE 12

typedef struct VornExternalIpv4Config {
  const char* stun_host;  // null or empty: the built-in STUN server
  uint16_t stun_port;     // 0: 19302
  uint32_t budget_ms;     // 0: 750; above 1,000 counts as 1,000
} VornExternalIpv4Config;

// Results of discovery.
enum {
  VORN_STUN_OK = 0,
  VORN_STUN_BAD_ARGUMENT = -1,  // bad argument, unusable bind text, output too small
  VORN_STUN_UNRESOLVED = -2,    // the server or the bind host does not resolve
  VORN_STUN_SOCKET_ERROR = -3,  // socket, send or receive failure
  VORN_STUN_NO_ANSWER = -4,     // nothing within the budget
  VORN_STUN_MALFORMED = -5,     // only unusable answers within the budget
  VORN_STUN_NO_RANDOM = -6,     // no random bytes for the transaction id
  VORN_STUN_BIND_FAILED = -7,   // the local bind failed
};

// Writes the Binding request for a transaction id.
void vorn_stun_binding_request(const uint8_t txid[VORN_STUN_TXID_SIZE], uint8_t out[VORN_STUN_REQUEST_SIZE]);
// 0 with the mapped address (host byte order) and port, 1 for a success
// response of another transaction, -1 for anything else. port may be null.
int vorn_stun_parse_binding_response_ex(const uint8_t* data, size_t len, const uint8_t txid[VORN_STUN_TXID_SIZE],
                                        uint32_t* addr, uint16_t* port);
int vorn_stun_parse_binding_response(const uint8_t* data, size_t len, const uint8_t txid[VORN_STUN_TXID_SIZE],
                                     uint32_t* addr);

void vorn_external_ipv4_config_init(VornExternalIpv4Config* c);
// Blocking: 0 and the public address as a dotted quad, or a result above.
int vorn_external_ipv4_discover(const VornExternalIpv4Config* c, char* out, size_t size);
// Blocking, from the given local "host:port": 0 and "address:port" as the
// server saw it, or a result above (the output is emptied when it cannot hold it).
int vorn_external_udp_endpoint_discover(const VornExternalIpv4Config* c, const char* bind_text, char* out,
                                        size_t size);

#ifdef __cplusplus
}
#endif
