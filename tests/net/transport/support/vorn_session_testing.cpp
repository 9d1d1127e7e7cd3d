// The record-spoiling hook: defines the store hook the session looks for (a
// weak reference, unresolved in the program) and keeps the pending spoil per
// session here, outside the session object.
#include "tests/net/transport/support/vorn_session_testing.h"

#include <map>

#include "net/transport/vorn_session_internal.h"

namespace {

struct Pending {
  uint32_t slot;
  uint32_t tick;
};

std::map<const VornSession*, Pending>& pending() {
  static std::map<const VornSession*, Pending> table;
  return table;
}

void spoil(VornInputRecord* r) {
  if (r->length == 0) r->length = 1;
  r->data[0] ^= 0x5A;
}

}  // namespace

extern "C" {

void vorn_session_test_on_store_remote(VornSession* s, uint32_t slot, VornInputRecord* record) {
  auto it = pending().find(s);
  if (it == pending().end() || it->second.slot != slot || it->second.tick != record->tick) return;
  pending().erase(it);
  spoil(record);
}

void vorn_session_test_corrupt_remote_input(VornSession* s, int slot, uint32_t tick) {
  if (!s || slot < 0 || slot >= VORN_SESSION_MAX_SLOTS) return;
  VornInputRecord* r = &session_ring_of_slot(s, (uint32_t)slot)->records[tick & VORN_SESSION_TICK_MASK];
  if (r->valid && r->tick == tick) {
    spoil(r);
    s->own_confirm[tick & VORN_SESSION_TICK_MASK].present = 0;
    return;
  }
  pending()[s] = Pending{(uint32_t)slot, tick};
}

}  // extern "C"
