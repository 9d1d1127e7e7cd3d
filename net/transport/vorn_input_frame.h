// The per-seat, per-tick input frame of rollback play: what the rollback driver
// samples, predicts, seals with its peers and publishes to the game. Sixteen
// bytes with a fixed layout, because seal rows travel as a fixed selection of
// these bytes (see vorn_session_send_rb_seal_rows).
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornInputFrame {
  uint32_t tick;     // simulation tick the frame belongs to
  uint16_t buttons;  // the seat's button word (12-bit pad word here; neutral is 0xFFFF)
  int8_t stick_x;    // analog stick, -128..127, 0 = centre
  int8_t stick_y;
  uint8_t invented;  // 1: guessed (held or neutral), not received or sampled
  uint8_t valid;     // 1: the frame holds an input at all
  uint8_t aux[3];    // auxiliary analog bytes, carried unchanged
  uint8_t zero[3];   // always written as 0
} VornInputFrame;

#ifdef __cplusplus
}
static_assert(sizeof(VornInputFrame) == 16, "VornInputFrame is 16 bytes");
static_assert(offsetof(VornInputFrame, buttons) == 4 && offsetof(VornInputFrame, stick_x) == 6 &&
                  offsetof(VornInputFrame, stick_y) == 7 && offsetof(VornInputFrame, invented) == 8 &&
                  offsetof(VornInputFrame, valid) == 9 && offsetof(VornInputFrame, aux) == 10 &&
                  offsetof(VornInputFrame, zero) == 13,
              "VornInputFrame layout");
#endif
