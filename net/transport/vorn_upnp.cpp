// SSDP, device description, SOAP and NAT-PMP routines of the router stages.
#include "net/transport/vorn_upnp.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

// Copies n bytes of src, cut to the buffer; the buffer is always terminated.
void copy_cut(char* out, size_t size, const char* src, size_t n) {
  if (!out || size == 0) return;
  // One byte is kept for the terminator: with size 16 and n 20, n becomes 15 and the NUL lands in
  // out[15].
  if (n >= size) n = size - 1;
  memcpy(out, src, n);
  out[n] = 0;
}

// Appends formatted text at *len; false (and nothing more) once it no longer fits.
bool append(char* out, size_t size, size_t* len, const char* fmt, ...) {
  // Keeps size - *len from wrapping below, as both are unsigned.
  if (*len >= size) return false;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(out + *len, size - *len, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text needs without its NUL, so n equal to the space
  // left already means a lost character. *len then stays put although cut text may sit behind it;
  // vorn_hr_soap_body clears its buffer for that reason.
  if (n < 0 || (size_t)n >= size - *len) return false;
  *len += (size_t)n;
  return true;
}

// In order of preference: vorn_hr_igd_control_url searches the whole description for one entry
// before it tries the next.
const char* const kWanServices[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

}  // namespace

extern "C" {

int vorn_hr_ssdp_location(const char* answer, char* out, size_t size) {
  if (!answer || !out || size == 0) return 0;
  out[0] = 0;
  const char* line = answer;
  while (*line) {
    const char* eol = strchr(line, '\n');
    const char* end = eol ? eol : line + strlen(line);
    // More than 9 leaves at least one character after the colon. A header with nothing but blanks
    // there does not end the search; later lines are still tried.
    if (end - line > 9 && strncasecmp(line, "LOCATION:", 9) == 0) {
      const char* v = line + 9;
      while (v < end && (*v == ' ' || *v == '\t')) v++;
      // The line was split at '\n' alone, so the '\r' of a CRLF ending is still part of the value
      // and is trimmed here.
      const char* ve = end;
      while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t' || ve[-1] == '\r' || ve[-1] == '\n')) ve--;
      if (ve > v) {
        copy_cut(out, size, v, (size_t)(ve - v));
        return 1;
      }
    }
    if (!eol) break;
    line = eol + 1;
  }
  return 0;
}

// A flat scan over every '<' in document order, whatever the nesting, so callers that need one
// element's children must pass just that part of the text.
int vorn_hr_xml_text(const char* xml, const char* name, char* out, size_t size) {
  if (!xml || !name || !*name || !out || size == 0) return 0;
  out[0] = 0;
  size_t nlen = strlen(name);
  for (const char* p = strchr(xml, '<'); p; p = strchr(p + 1, '<')) {
    const char* t = p + 1;
    // Closing tags, declarations and comment openers cannot start an element.
    if (*t == '/' || *t == '?' || *t == '!') continue;
    const char* te = t;
    while (*te && *te != '>' && *te != '/' && *te != ' ' && *te != '\t' && *te != '\r' && *te != '\n') te++;
    size_t tlen = (size_t)(te - t);
    bool match = tlen == nlen && memcmp(t, name, nlen) == 0;
    if (!match) {
      // The prefixed form: for "u:controlURL" the 10 characters after the colon are compared with
      // the name. colon > t refuses an empty prefix.
      const char* colon = (const char*)memchr(t, ':', tlen);
      match = colon && colon > t && (size_t)(te - colon - 1) == nlen && memcmp(colon + 1, name, nlen) == 0;
    }
    if (!match) continue;
    // Searching from the end of the name passes over the attributes.
    const char* gt = strchr(te, '>');
    if (!gt) return 0;
    // out is still empty from the start of the function, so a caller that needs a value must test
    // out[0] as well as the result.
    if (gt[-1] == '/') return 1;  // an empty element written <name/>
    const char* text = gt + 1;
    // Without any closing tag the rest of the input is taken as the text.
    const char* close = strstr(text, "</");
    copy_cut(out, size, text, close ? (size_t)(close - text) : strlen(text));
    return 1;
  }
  return 0;
}

// Joins by the first character of url: against a base whose path is /a/d.xml, "x" gives the path
// /a/x, while "/x" replaces the whole path.
int vorn_hr_absolute_url(const char* url, const char* base, char* out, size_t size) {
  if (!url || !out || size == 0) return 0;
  if (strstr(url, "://") || !base || !*base) {
    copy_cut(out, size, url, strlen(url));
    return 1;
  }
  const char* scheme = strstr(base, "://");
  // A base without "://" is taken to begin with its host.
  const char* host = scheme ? scheme + 3 : base;
  const char* slash = strchr(host, '/');
  size_t origin = slash ? (size_t)(slash - base) : strlen(base);
  if (origin > 255) origin = 255;
  char joined[2048];
  size_t len = 0;
  if (url[0] == '/') {
    len = origin;
    memcpy(joined, base, len);
  } else {
    // The search starts at the path's first slash, so the slashes of "://" cannot be mistaken for
    // a directory.
    const char* last = slash ? strrchr(slash, '/') : nullptr;
    if (last) {
      // The + 1 keeps the slash itself, so that url can follow directly.
      len = (size_t)(last - base) + 1;
      if (len > 1024) len = 1024;
      memcpy(joined, base, len);
    } else {
      len = origin;
      memcpy(joined, base, len);
      // A base that ends with its host has no slash to join at, so one is added.
      joined[len++] = '/';
    }
  }
  size_t ulen = strlen(url);
  // The prefix is at most 1024 bytes long, which leaves url at least 1023 of the 2048.
  if (ulen > sizeof joined - 1 - len) ulen = sizeof joined - 1 - len;
  memcpy(joined + len, url, ulen);
  len += ulen;
  copy_cut(out, size, joined, len);
  return 1;
}

int vorn_hr_igd_control_url(const char* xml, const char* desc_url, char* ctrl, size_t ctrl_size, char* type,
                            size_t type_size) {
  if (!xml || !ctrl || ctrl_size == 0 || !type || type_size == 0) return 0;
  ctrl[0] = 0;
  type[0] = 0;
  char base[512];
  // The description's own URLBase wins over the address it was fetched from. With neither, base is
  // empty and vorn_hr_absolute_url copies the control URL as it stands.
  if (!vorn_hr_xml_text(xml, "URLBase", base, sizeof base) || !base[0])
    copy_cut(base, sizeof base, desc_url ? desc_url : "", desc_url ? strlen(desc_url) : 0);
  // The type is the outer loop, so a preferred service listed last still beats a lesser one listed
  // first.
  for (const char* want : kWanServices) {
    for (const char* p = strstr(xml, "<service>"); p; p = strstr(p + 1, "<service>")) {
      const char* body = p + 9;
      const char* end = strstr(body, "</service>");
      size_t n = end ? (size_t)(end - body) : strlen(body);
      char block[2048];
      // Each service is copied out on its own, so that a lookup in one that lacks a controlURL
      // cannot run on into the next service and return that one's.
      copy_cut(block, sizeof block, body, n);
      char st[128], cu[512];
      if (!vorn_hr_xml_text(block, "serviceType", st, sizeof st) || strcmp(st, want) != 0) continue;
      // A matching type without a usable control URL is passed over, and the search goes on.
      if (!vorn_hr_xml_text(block, "controlURL", cu, sizeof cu) || !cu[0]) continue;
      vorn_hr_absolute_url(cu, base, ctrl, ctrl_size);
      copy_cut(type, type_size, want, strlen(want));
      return 1;
    }
  }
  return 0;
}

int vorn_hr_soap_body(const char* service_type, const char* action, const VornSoapArg* args, int count, char* out,
                      size_t size) {
  if (!service_type || !action || !out || size == 0 || count < 0 || (count > 0 && !args)) return 0;
  out[0] = 0;
  size_t len = 0;
  bool ok = append(out, size, &len,
                   "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:%s xmlns:u=\"%s\">",
                   action, service_type);
  // The first piece that does not fit ends the loop and also skips the closing tags.
  for (int i = 0; ok && i < count; i++) {
    const char* n = args[i].name ? args[i].name : "";
    ok = append(out, size, &len, "<%s>%s</%s>", n, args[i].value ? args[i].value : "", n);
  }
  ok = ok && append(out, size, &len, "</u:%s></s:Body></s:Envelope>\r\n", action);
  // Half an envelope would be malformed XML, so a failure leaves an empty string.
  if (!ok) out[0] = 0;
  return ok ? 1 : 0;
}

void vorn_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime) {
  out[0] = 0;  // version
  out[1] = 1;  // map UDP
  // Bytes 2 and 3 are reserved and sent as zero.
  out[2] = 0;
  out[3] = 0;
  // The numbers go out in network byte order, high byte first: port 5000 (0x1388) becomes 0x13,
  // 0x88.
  out[4] = (uint8_t)(internal_port >> 8);
  out[5] = (uint8_t)internal_port;
  out[6] = (uint8_t)(external_port >> 8);
  out[7] = (uint8_t)external_port;
  out[8] = (uint8_t)(lifetime >> 24);
  out[9] = (uint8_t)(lifetime >> 16);
  out[10] = (uint8_t)(lifetime >> 8);
  out[11] = (uint8_t)lifetime;
}

int vorn_hr_natpmp_parse_mapping(const uint8_t* answer, size_t len, uint16_t* external_port, uint16_t* result) {
  // An answer carries its request's opcode plus 128, so 129 answers the UDP mapping opcode 1.
  if (!answer || len < 16 || answer[0] != 0 || answer[1] != 129) return 0;
  uint16_t rc = (uint16_t)((answer[2] << 8) | answer[3]);
  // Stored before the test, so that a caller can see why the gateway refused. An answer rejected
  // above leaves *result untouched.
  if (result) *result = rc;
  if (rc != 0) return 0;
  // The port the gateway granted, which may differ from the one requested; the caller has to
  // advertise this one.
  if (external_port) *external_port = (uint16_t)((answer[10] << 8) | answer[11]);
  return 1;
}

int vorn_hr_natpmp_parse_address(const uint8_t* answer, size_t len, char* out, size_t size) {
  if (!answer || !out || size == 0 || len < 12) return 0;
  // 128 answers the address request, opcode 0. The last two tests require result code 0.
  if (answer[0] != 0 || answer[1] != 128 || answer[2] != 0 || answer[3] != 0) return 0;
  // A gateway without an external address of its own answers 0.0.0.0: no
  // address to advertise.
  if ((answer[8] | answer[9] | answer[10] | answer[11]) == 0) return 0;
  // Exactly fits the longest quad: 15 characters and the NUL.
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", answer[8], answer[9], answer[10], answer[11]);
  copy_cut(out, size, text, strlen(text));
  return 1;
}

}  // extern "C"
