/*
 * Lets tests set how long the account worker waits. Each request is recorded before the override
 * is applied, so the record shows the lengths asked for even while shortened, and one mutex guards
 * both pieces of state across threads.
 */
#include "tests/net/lobby/support/account_waits.h"

#include <mutex>

namespace {

std::mutex s_lock;
int s_fixed_ms = -1;  // -1: as asked
std::vector<int> s_asked;

}  // namespace

extern "C" int vorn_account_wait_override_ms(int requested_ms) {
  std::lock_guard<std::mutex> hold(s_lock);
  s_asked.push_back(requested_ms);
  return s_fixed_ms < 0 ? requested_ms : s_fixed_ms;
}

namespace lobbytest {

void account_waits_shorten(int ms) {
  std::lock_guard<std::mutex> hold(s_lock);
  // Negative values are the marker for "as asked", so a negative length is raised to 0: -5 means
  // no wait.
  s_fixed_ms = ms < 0 ? 0 : ms;
}

void account_waits_as_asked() {
  std::lock_guard<std::mutex> hold(s_lock);
  s_fixed_ms = -1;
}

std::vector<int> account_waits_asked() {
  std::lock_guard<std::mutex> hold(s_lock);
  return s_asked;
}

void account_waits_clear() {
  std::lock_guard<std::mutex> hold(s_lock);
  s_asked.clear();
}

}  // namespace lobbytest
