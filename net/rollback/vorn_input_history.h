// The rollback driver's input history: per seat, the last 128 ticks of input
// frames it used (sampled local input, received remote input, inventions). It
// answers which input seat s used at tick t, invents a frame when a remote
// input is missing (hold the last real input, or go idle), and replaces an
// invention with the real input once it arrives (promotion).
//
// A plain value type: no allocation, no clock, no logging; game loop thread
// only. Every function accepts a null pointer and then returns 0 / does nothing.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "net/rollback/vorn_input_contract.h"
#include "net/transport/vorn_input_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_IH_SEATS 8
#define VORN_IH_TICKS 128

typedef struct VornInputHistory {
  // Tick t of seat s lives at [s][t % 128]; it counts only when valid and its tick is t.
  VornInputFrame frames[VORN_IH_SEATS][VORN_IH_TICKS];
  uint32_t slot_count;      // 1..8
  uint32_t invented_count;  // inventions since the reset
  uint32_t promoted_count;  // promotions since the reset
  uint32_t spare;
  // Each seat's idle input (buttons, sticks, auxiliary bytes; tick and flags 0).
  VornInputFrame neutral[VORN_IH_SEATS];
} VornInputHistory;

void vorn_ih_reset(VornInputHistory* h, uint32_t slot_count);
bool vorn_ih_set_neutral(VornInputHistory* h, uint32_t slot, const VornInputFrame* frame);
bool vorn_ih_put(VornInputHistory* h, uint32_t slot, const VornInputFrame* frame);
bool vorn_ih_get(const VornInputHistory* h, uint32_t slot, uint32_t tick, VornInputFrame* out);
bool vorn_ih_invent_hold_last(VornInputHistory* h, uint32_t slot, uint32_t tick, VornInputFrame* out);
bool vorn_ih_invent_idle(VornInputHistory* h, uint32_t slot, uint32_t tick, VornInputFrame* out);
bool vorn_ih_promote(VornInputHistory* h, uint32_t slot, const VornInputFrame* frame);
void vorn_ih_frame_to_contract(const VornInputFrame* frame, VornContractFrame* view);

#ifdef __cplusplus
}
#endif
