// Widescreen margin policies of background layers. The two entry points,
// PpuDrawBackground_2bpp_policy and PpuDrawBackground_4bpp_policy, are
// declared with the other layer renderers in ppu_render.h; this header names
// the policy decision for tests and tools.
#pragma once
#include "snes/ppu/ppu_render.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kPpuMarginPlain = 0,
  kPpuMarginElastic = 1,
  kPpuMarginWorldMirror = 2,
  kPpuMarginStretch = 3,
  kPpuMarginRepeat = 4,
  kPpuMarginMirror = 5,
};

// The policy in force for a background layer on a line (kPpuMargin*).
int PpuMarginPolicyAt(const Ppu* ppu, int layer, int line);

#ifdef __cplusplus
}
#endif
