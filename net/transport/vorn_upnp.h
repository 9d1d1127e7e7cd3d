// Text and datagram routines of the host's router stages: SSDP answers, the
// gateway device's description, SOAP envelopes, and NAT-PMP (RFC 6886)
// requests and answers. Each copies into a caller buffer with a size and cuts
// the text to fit; none allocates.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornSoapArg {
  const char* name;
  const char* value;
} VornSoapArg;

// 1 and the value of the answer's LOCATION header (the name in any case, then
// the colon; surrounding blanks removed) when non-empty, else 0.
int vorn_hr_ssdp_location(const char* answer, char* out, size_t size);
// 1 and the text of the first element named name or prefix:name, up to the
// next "</"; else 0.
int vorn_hr_xml_text(const char* xml, const char* name, char* out, size_t size);
// 1 and the URL made absolute against base (a URL with "://", or no base, is
// copied as it is).
int vorn_hr_absolute_url(const char* url, const char* base, char* out, size_t size);
// 1 when a WAN connection service with a control URL was found: its absolute
// control URL and its service type.
int vorn_hr_igd_control_url(const char* xml, const char* desc_url, char* ctrl, size_t ctrl_size, char* type,
                            size_t type_size);
// 1 when the whole SOAP envelope for action with these arguments fitted.
int vorn_hr_soap_body(const char* service_type, const char* action, const VornSoapArg* args, int count, char* out,
                      size_t size);

// The 12-byte UDP mapping request (a deletion is external port 0, lifetime 0).
void vorn_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime);
// 1 for a UDP mapping answer with result 0: its external port. The result code
// is written for any mapping answer (result may be null).
int vorn_hr_natpmp_parse_mapping(const uint8_t* answer, size_t len, uint16_t* external_port, uint16_t* result);
// 1 and the public address as a dotted quad for a successful address answer.
int vorn_hr_natpmp_parse_address(const uint8_t* answer, size_t len, char* out, size_t size);

#ifdef __cplusplus
}
#endif
