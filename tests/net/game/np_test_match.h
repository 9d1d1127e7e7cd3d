// Pieces the glue tests share: environment variables set for one test and
// restored after it, and a match of the glue over a session on a scripted
// wire (the peers are the test), without the match start.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "net/game/np_state.h"
#include "net/transport/vorn_proto.h"
#include "net/transport/vorn_session_internal.h"
#include "tests/net/game/support/scripted_session.h"

namespace nptest {

constexpr uint32_t kSessionId = 61;

// Sets variables for the life of the object; each is restored (or unset) after.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const char* value) {
    remember(name);
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
  void unset(const std::string& name) { set(name, nullptr); }

 private:
  void remember(const std::string& name) {
    const char* v = getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A session on a scripted wire that the glue's state record points at, as a
// match start would leave it (active, seats, local slot).
struct GlueMatch {
  nettest::ScriptedLink wire;
  VornSession* session = nullptr;

  // slots seats, this peer at local (slots = an observer), in the given state.
  void open(uint8_t slots, uint8_t local, VornSessionState state = VORN_SESSION_RUNNING, uint8_t delay = 2) {
    session = scripted_session(slots, local, kSessionId, wire, state, delay);
    ASSERT_NE(session, nullptr);
    memset(&g_np, 0, sizeof g_np);
    g_np.session = session;
    g_np.active = 1;
    g_np.slot_count = slots;
    g_np.local_slot = local;
    g_np.session_id = kSessionId;
  }
  void close() {
    memset(&g_np, 0, sizeof g_np);
    g_np_rollback = 0;
    vorn_session_destroy(session);
    session = nullptr;
  }
  ~GlueMatch() { close(); }
};

}  // namespace nptest
