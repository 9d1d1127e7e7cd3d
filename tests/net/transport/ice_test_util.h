// Shared pieces of the ICE tests: two agents whose outgoing signals are relayed to
// each other through queues, the way the lobby relays them.
#pragma once
#include <stdint.h>
#include <string.h>

#include <deque>
#include <functional>
#include <string>

#include "net/transport/ice_agent.h"
#include "net/transport/vorn_os.h"
#include "platform/platform.h"

namespace icetest {

inline uint64_t now_ms() { return vorn_os_monotonic_ms(); }

// Outgoing signal types become the incoming ones the peer expects.
inline uint32_t incoming_type(uint32_t outgoing) {
  switch (outgoing) {
    case VORN_ICE_SIG_LOCAL_DESCRIPTION: return VORN_ICE_SIG_REMOTE_DESCRIPTION;
    case VORN_ICE_SIG_LOCAL_CANDIDATE: return VORN_ICE_SIG_REMOTE_CANDIDATE;
    default: return outgoing;
  }
}

struct SignalBox {
  std::deque<VornIceSignal> queue;  // already turned into incoming signals
  int descriptions = 0;
  int candidates = 0;
  int gathering_done = 0;
  std::string last_description;
  static void emit(const VornIceSignal* s, void* user) {
    SignalBox* box = static_cast<SignalBox*>(user);
    VornIceSignal in = *s;
    in.type = incoming_type(s->type);
    if (s->type == VORN_ICE_SIG_LOCAL_DESCRIPTION) {
      box->descriptions++;
      box->last_description = s->text;
    }
    if (s->type == VORN_ICE_SIG_LOCAL_CANDIDATE) box->candidates++;
    if (s->type == VORN_ICE_SIG_GATHERING_DONE) box->gathering_done++;
    box->queue.push_back(in);
  }
};

// Hands every queued signal of a box to `push`, oldest first.
template <class Push>
void drain(SignalBox& box, Push&& push) {
  while (!box.queue.empty()) {
    VornIceSignal s = box.queue.front();
    box.queue.pop_front();
    push(&s);
  }
}

inline VornIceSignal make_signal(uint32_t type, const char* text, uint8_t flag = 0) {
  VornIceSignal s;
  memset(&s, 0, sizeof s);
  s.type = type;
  s.flag = flag;
  s.slot = 255;
  snprintf(s.text, sizeof s.text, "%s", text ? text : "");
  return s;
}

// Two agents, a (the offerer) and b, with signals relayed both ways on pump().
struct Pair {
  VornIceAgent* a = nullptr;
  VornIceAgent* b = nullptr;
  SignalBox from_a, from_b;

  void pump() {
    vorn_ice_agent_poll(a);
    vorn_ice_agent_poll(b);
    drain(from_a, [&](const VornIceSignal* s) { vorn_ice_agent_push_signal(b, s); });
    drain(from_b, [&](const VornIceSignal* s) { vorn_ice_agent_push_signal(a, s); });
  }

  // Pumps until done() holds or the time runs out; between pumps, step() runs (the
  // fake's world step, or a short sleep for a real network).
  bool pump_until(const std::function<bool()>& done, uint64_t timeout_ms, const std::function<void()>& step) {
    uint64_t end = now_ms() + timeout_ms;
    while (now_ms() < end) {
      pump();
      if (done()) return true;
      step();
    }
    pump();
    return done();
  }

  void destroy() {
    vorn_ice_agent_destroy(a);
    vorn_ice_agent_destroy(b);
    a = b = nullptr;
  }
};

inline bool connected(VornIceAgent* x) {
  int s = vorn_ice_agent_state(x);
  return s == VORN_ICE_CONNECTED || s == VORN_ICE_COMPLETED;
}

}  // namespace icetest
