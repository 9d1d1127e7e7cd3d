// A running session on a scripted wire whose pads are four released bytes a
// tick and whose published rows go nowhere: the glue tests' and the fuzz
// targets' stand-in for a peer's or the glue's own session.
#pragma once
#include <string.h>

#include "net/transport/vorn_proto.h"
#include "net/transport/vorn_session_internal.h"
#include "tests/net/transport/support/scripted_link.h"

namespace nptest {

inline void scripted_sample(uint32_t tick, VornInputRecord* r, void*) {
  r->tick = tick;
  r->length = 4;
}
inline void scripted_publish(uint32_t, const VornInputRecord*, uint8_t, void*) {}

// slots seats, this side at local (slots = an observer), not yet started;
// null when the session cannot be made.
inline VornSession* plain_session(uint8_t slots, uint8_t local, uint32_t id, uint8_t delay = 2) {
  VornSessionConfig c;
  memset(&c, 0, sizeof c);
  c.slot_count = slots;
  c.local_slot = local;
  c.input_delay = delay;
  c.resend_depth = 3;
  c.session_id = id;
  c.magic = VORN_PROTO_MAGIC;
  VornSessionHooks h;
  memset(&h, 0, sizeof h);
  h.sample_local = scripted_sample;
  h.publish = scripted_publish;
  return vorn_session_create(&c, &h);
}

// The same on a scripted wire, put in the given state.
inline VornSession* scripted_session(uint8_t slots, uint8_t local, uint32_t id, nettest::ScriptedLink& wire,
                                     VornSessionState state = VORN_SESSION_RUNNING, uint8_t delay = 2) {
  VornSession* s = plain_session(slots, local, id, delay);
  if (!s) return nullptr;
  wire.attach(s);
  s->state = state;
  return s;
}

}  // namespace nptest
