// The input history: a 128-tick ring per seat, inventions by look-back, and
// promotion of real input over an invention.
#include "net/rollback/vorn_input_history.h"

#include <string.h>

namespace {

// Keeps each seat's recent input frames addressable by tick and fills gaps with invented frames
// until real ones arrive. Every write lands in the slot given by the low seven bits of the tick,
// so tick 130 uses slot 2 and replaces tick 2, which entry() then reports as absent because the
// stored tick differs. The mask works only while VORN_IH_TICKS is a power of two. Call
// vorn_ih_reset before setting neutral frames, since the reset clears them.
constexpr uint32_t kMask = VORN_IH_TICKS - 1;

bool seat_ok(const VornInputHistory* h, uint32_t slot) { return h && slot < h->slot_count && slot < VORN_IH_SEATS; }

const VornInputFrame* entry(const VornInputHistory* h, uint32_t slot, uint32_t tick) {
  const VornInputFrame& e = h->frames[slot][tick & kMask];
  return e.valid && e.tick == tick ? &e : nullptr;
}

// The newest real entry before tick t within the ring's reach, or null.
const VornInputFrame* look_back(const VornInputHistory* h, uint32_t slot, uint32_t t) {
  // Stopping at 127 keeps the search off tick t's own slot, and stopping at t keeps t - k from
  // wrapping below zero: t=5 tries 4 down to 0, t=500 tries 499 down to 373.
  const uint32_t reach = t < kMask ? t : kMask;
  for (uint32_t k = 1; k <= reach; k++)
    if (const VornInputFrame* e = entry(h, slot, t - k)) return e;
  return nullptr;
}

bool store_invention(VornInputHistory* h, uint32_t slot, uint32_t tick, VornInputFrame f, VornInputFrame* out) {
  f.tick = tick;
  f.invented = 1;
  f.valid = 1;
  memset(f.zero, 0, sizeof f.zero);
  h->frames[slot][tick & kMask] = f;
  h->invented_count++;
  if (out) *out = f;
  return true;
}

}  // namespace

extern "C" {

void vorn_ih_reset(VornInputHistory* h, uint32_t slot_count) {
  if (!h) return;
  // Zeroing clears every valid flag; without that flag a blank slot would pass for tick 0.
  memset(h, 0, sizeof *h);
  h->slot_count = slot_count < 2 ? 1 : slot_count > VORN_IH_SEATS ? VORN_IH_SEATS : slot_count;
  for (VornInputFrame& n : h->neutral) n.buttons = 0xFFFF;
}

bool vorn_ih_set_neutral(VornInputHistory* h, uint32_t slot, const VornInputFrame* frame) {
  if (!h || !frame || slot >= VORN_IH_SEATS) return false;
  VornInputFrame n;
  memset(&n, 0, sizeof n);
  n.buttons = frame->buttons;
  n.stick_x = frame->stick_x;
  n.stick_y = frame->stick_y;
  memcpy(n.aux, frame->aux, sizeof n.aux);
  h->neutral[slot] = n;
  return true;
}

bool vorn_ih_put(VornInputHistory* h, uint32_t slot, const VornInputFrame* frame) {
  if (!frame || !frame->valid || !seat_ok(h, slot)) return false;
  VornInputFrame f = *frame;
  f.valid = 1;
  // The caller's invented flag is kept, so this stores real and predicted rows alike.
  h->frames[slot][f.tick & kMask] = f;
  return true;
}

bool vorn_ih_get(const VornInputHistory* h, uint32_t slot, uint32_t tick, VornInputFrame* out) {
  if (!seat_ok(h, slot)) return false;
  const VornInputFrame* e = entry(h, slot, tick);
  if (!e) return false;
  if (out) *out = *e;
  return true;
}

bool vorn_ih_invent_hold_last(VornInputHistory* h, uint32_t slot, uint32_t tick, VornInputFrame* out) {
  if (!seat_ok(h, slot)) return false;
  // Starting from the neutral frame leaves a complete input even when look_back finds nothing.
  VornInputFrame f = h->neutral[slot];
  if (const VornInputFrame* last = look_back(h, slot, tick)) {
    f.buttons = last->buttons;
    f.stick_x = last->stick_x;
    f.stick_y = last->stick_y;
    memcpy(f.aux, last->aux, sizeof f.aux);
  }
  return store_invention(h, slot, tick, f, out);
}

bool vorn_ih_invent_idle(VornInputHistory* h, uint32_t slot, uint32_t tick, VornInputFrame* out) {
  if (!seat_ok(h, slot)) return false;
  VornInputFrame f = h->neutral[slot];
  if (const VornInputFrame* last = look_back(h, slot, tick)) f.aux[0] = last->aux[0];
  return store_invention(h, slot, tick, f, out);
}

bool vorn_ih_promote(VornInputHistory* h, uint32_t slot, const VornInputFrame* frame) {
  if (!frame || !frame->valid || !seat_ok(h, slot)) return false;
  VornInputFrame f = *frame;
  f.invented = 0;
  f.valid = 1;
  h->frames[slot][f.tick & kMask] = f;
  // Counts each accepted call, whether or not the slot held an invention.
  h->promoted_count++;
  return true;
}

void vorn_ih_frame_to_contract(const VornInputFrame* frame, VornContractFrame* view) {
  if (!view) return;
  memset(view, 0, sizeof *view);
  if (!frame) return;
  view->tick = frame->tick;
  view->buttons = frame->buttons;
  view->stick_x = frame->stick_x;
  view->stick_y = frame->stick_y;
  view->invented = frame->invented ? 1 : 0;
}

}  // extern "C"
