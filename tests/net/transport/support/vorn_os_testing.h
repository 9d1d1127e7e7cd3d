// The test clock of the netplay tests: while it is set, vorn_os_monotonic_ms
// answers the test's time instead of the system clock, so timer behaviour can be
// tested without waiting. Only test binaries link it (library
// vantaris_net_transport_testing); the program has no way to set its clock.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void vorn_os_test_clock_set(uint64_t now_ms);
void vorn_os_test_clock_advance(uint64_t delta_ms);
void vorn_os_test_clock_release(void);

#ifdef __cplusplus
}
#endif
