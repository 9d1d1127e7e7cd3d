// The default IPv4 gateway of this machine, read from the kernel's route table.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 and the next hop of the first IPv4 route with destination 0.0.0.0 and a
// nonzero next hop as a dotted quad; else 0.
int vorn_hr_default_gateway(char* out, size_t size);
// The same from a route table in the kernel's text form (a header line, then
// lines of interface, destination and gateway in hexadecimal, little-endian).
int vorn_hr_gateway_from_route(const char* table, char* out, size_t size);

#ifdef __cplusplus
}
#endif
