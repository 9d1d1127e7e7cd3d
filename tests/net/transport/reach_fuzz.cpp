// Outside input of the reachability toolkit: STUN answers, SSDP answers, device
// descriptions, SOAP and HTTP answers, and NAT-PMP answers, each read the way
// the host-port stages read them.
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/transport/vorn_http.h"
#include "net/transport/vorn_stun.h"
#include "net/transport/vorn_upnp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const uint8_t* body = data + 1;
  const size_t len = size - 1;
  // The text readers get what the stages hand them: NUL-terminated copies.
  const std::string text(reinterpret_cast<const char*>(body), len);
  switch (mode % 6) {
    case 0: {  // STUN answer, for the request's transaction and for another
      uint8_t tx[VORN_STUN_TXID_SIZE] = {0};
      if (len >= 20) memcpy(tx, body + 8, sizeof tx);
      uint32_t a;
      uint16_t p;
      vorn_stun_parse_binding_response_ex(body, len, tx, &a, &p);
      tx[0] ^= 1;
      vorn_stun_parse_binding_response(body, len, tx, &a);
      break;
    }
    case 1: {  // SSDP answer, then its LOCATION as a URL
      char loc[512], host[128], path[512];
      uint16_t port;
      if (vorn_hr_ssdp_location(text.c_str(), loc, 1 + (mode >> 3) % sizeof loc) &&
          vorn_http_split_url(loc, host, sizeof host, &port, path, sizeof path) == 0) {
        char abs[512];
        vorn_hr_absolute_url(path, loc, abs, sizeof abs);
      }
      break;
    }
    case 2: {  // device description
      char ctl[512], type[96], base[512];
      vorn_hr_igd_control_url(text.c_str(), "http://10.0.0.1:5000/d/root.xml", ctl, sizeof ctl, type, sizeof type);
      if (vorn_hr_xml_text(text.c_str(), "URLBase", base, sizeof base)) {
        char abs[64];
        vorn_hr_absolute_url("ctl", base, abs, sizeof abs);
        vorn_hr_absolute_url("/ctl", base, abs, sizeof abs);
      }
      break;
    }
    case 3: {  // SOAP answer inside an HTTP answer
      int status;
      const char* b;
      size_t blen;
      if (vorn_hr_http_split(text.c_str(), text.size(), &status, &b, &blen)) {
        char ext[48];
        vorn_hr_xml_text(b, "NewExternalIPAddress", ext, 1 + (mode >> 3) % sizeof ext);
      }
      break;
    }
    case 4: {  // HTTP answer as the client reads it
      uint64_t hl, cl;
      int32_t st;
      vorn_http_scan_header(text.data(), text.size(), &hl, &cl);
      vorn_http_status_line(text.data(), text.size(), &st);
      int status;
      const char* b;
      size_t blen;
      vorn_hr_http_split(text.data(), text.size(), &status, &b, &blen);
      break;
    }
    case 5: {  // NAT-PMP answers
      uint16_t port, result;
      char addr[16];
      vorn_hr_natpmp_parse_mapping(body, len, &port, &result);
      vorn_hr_natpmp_parse_address(body, len, addr, 1 + (mode >> 3) % sizeof addr);
      break;
    }
  }
  return 0;
}
