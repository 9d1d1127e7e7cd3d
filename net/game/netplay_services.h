// What the runtime asks of the rollback netplay glue.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 while a netplay session runs (rewind and run-ahead are unavailable then).
int snes_netplay_active(void);
// 1 when the rollback determinism probe is armed (CORVANE_RB_PROBE).
int snes_rb_probe_armed(void);
// The determinism probe, called at the end of every frame.
void snes_rb_probe_after_frame(uint32_t input_word);

#ifdef __cplusplus
}
#endif
