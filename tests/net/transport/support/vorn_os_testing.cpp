// The test clock: defines the clock override that vorn_os_monotonic_ms looks for
// (a weak reference, unresolved in the program).
#include "tests/net/transport/support/vorn_os_testing.h"

#include <atomic>

namespace {

std::atomic<int> s_clock_override{0};
std::atomic<uint64_t> s_clock_override_ms{0};

}  // namespace

extern "C" {

int vorn_os_clock_override_ms(uint64_t* now_ms) {
  if (!s_clock_override.load(std::memory_order_acquire)) return 0;
  *now_ms = s_clock_override_ms.load(std::memory_order_acquire);
  return 1;
}

void vorn_os_test_clock_set(uint64_t now_ms) {
  s_clock_override_ms.store(now_ms, std::memory_order_release);
  s_clock_override.store(1, std::memory_order_release);
}

void vorn_os_test_clock_advance(uint64_t delta_ms) { s_clock_override_ms.fetch_add(delta_ms, std::memory_order_acq_rel); }

void vorn_os_test_clock_release(void) { s_clock_override.store(0, std::memory_order_release); }

}  // extern "C"
