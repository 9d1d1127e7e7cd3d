// How much longer a wait on another process's answer is in the "check" build:
// its processes run under AddressSanitizer several times slower, and a loaded
// machine can starve one of them for seconds, which must not read as a peer
// that is gone. Release builds wait exactly the budget they name. A library
// that uses it defines VANTARIS_CHECK_BUILD in its check configuration.
#pragma once

#ifdef VANTARIS_CHECK_BUILD
constexpr int kBudgetScale = 4;
#else
constexpr int kBudgetScale = 1;
#endif

// A budget in milliseconds, as this build waits it.
constexpr int scaled_budget_ms(int ms) { return ms * kBudgetScale; }
