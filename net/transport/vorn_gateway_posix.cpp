/*
 * Walks the kernel's route table line by line and turns the next hop of the first usable default
 * route into a dotted quad. vorn_hr_default_gateway reads the proc file into one NUL-terminated
 * buffer and hands it to vorn_hr_gateway_from_route, which looks at only the first three fields of
 * a line. Given a table and an output buffer, a result of 0 leaves the output an empty string.
 */
#include "net/transport/vorn_gateway.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Reads one whitespace-separated field of a line into out (cut to cap - 1).
const char* next_field(const char* p, const char* end, char* out, size_t cap) {
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  size_t n = 0;
  while (p < end && *p != ' ' && *p != '\t') {
    // Characters past the cap are skipped, not left for the next field to begin with.
    if (n + 1 < cap) out[n++] = *p;
    p++;
  }
  out[n] = 0;
  return p;
}

bool parse_hex8(const char* s, uint32_t* v) {
  if (strlen(s) != 8) return false;
  uint32_t x = 0;
  for (int i = 0; i < 8; i++) {
    char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = (uint32_t)(c - '0');
    else if (c >= 'a' && c <= 'f') d = (uint32_t)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = (uint32_t)(c - 'A' + 10);
    else return false;
    x = (x << 4) | d;
  }
  *v = x;
  return true;
}

}  // namespace

extern "C" int vorn_hr_gateway_from_route(const char* table, char* out, size_t size) {
  if (!table || !out || size == 0) return 0;
  out[0] = 0;
  const char* p = strchr(table, '\n');  // skip the header line
  while (p && *p) {
    p++;
    const char* eol = strchr(p, '\n');
    const char* end = eol ? eol : p + strlen(p);
    char iface[32], dest[16], gw[16];
    const char* q = next_field(p, end, iface, sizeof iface);
    q = next_field(q, end, dest, sizeof dest);
    next_field(q, end, gw, sizeof gw);
    uint32_t d, g;
    if (iface[0] && parse_hex8(dest, &d) && parse_hex8(gw, &g) && d == 0 && g != 0) {
      // The lowest byte is the first octet: the field 0101A8C0 ends in C0, which is printed first
      // as 192.
      snprintf(out, size, "%u.%u.%u.%u", g & 0xFF, (g >> 8) & 0xFF, (g >> 16) & 0xFF, g >> 24);
      return 1;
    }
    p = eol;
  }
  return 0;
}

extern "C" int vorn_hr_default_gateway(char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  // /proc files report size 0, so read until end of file, capped.
  FILE* f = fopen("/proc/net/route", "r");
  if (!f) return 0;
  const size_t cap = 256 * 1024;
  char* buf = (char*)malloc(cap + 1);
  if (!buf) {
    fclose(f);
    return 0;
  }
  size_t n = fread(buf, 1, cap, f);
  fclose(f);
  buf[n] = 0;
  int ok = vorn_hr_gateway_from_route(buf, out, size);
  free(buf);
  return ok;
}
