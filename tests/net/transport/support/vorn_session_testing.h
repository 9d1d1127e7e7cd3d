// Test-only hooks of the netplay session (library vantaris_net_transport_testing,
// linked only by test binaries).
#pragma once
#include <stdint.h>

#include "net/transport/vorn_session.h"

#ifdef __cplusplus
extern "C" {
#endif

// Flips the first data byte of slot's record for tick as it is stored (or at
// once, when already stored, dropping this side's confirmation of it): the two
// sides then disagree on that tick, as after a desync.
void vorn_session_test_corrupt_remote_input(VornSession* s, int slot, uint32_t tick);

#ifdef __cplusplus
}
#endif
