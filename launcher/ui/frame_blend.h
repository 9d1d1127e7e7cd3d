// The frame blend: against flicker that games make by alternating images
// between frames, each presented frame becomes the per-byte average of itself
// and the frame before it. The present step applies it to every finished frame
// (32-bit pixels, 224 rows of the current frame width) before the flash guard.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RecompFrameBlend RecompFrameBlend;

// A cleared state, or null when memory runs out.
RecompFrameBlend* recomp_frame_blend_create(void);
// Frees the state and its frame; null is ignored.
void recomp_frame_blend_destroy(RecompFrameBlend* state);
// Forgets the stored frame: the next apply only stores its frame.
void recomp_frame_blend_reset(RecompFrameBlend* state);
// Blends the frame in place with the previous input frame and stores this
// frame's input for the next call: 1 when blended; 0 for the first frame after
// creation, a reset or a size change (only stored), or bad arguments (missing
// state or pixels, width or height not positive, pitch below 4 x width).
int recomp_frame_blend_apply(RecompFrameBlend* state, uint32_t* pixels, int width, int height, int pitch_bytes);
// Blends against the stored frame without replacing it (never stores one
// itself, except that a new size restarts the state): 1 when blended.
int recomp_frame_blend_apply_holding(RecompFrameBlend* state, uint32_t* pixels, int width, int height,
                                     int pitch_bytes);

#ifdef __cplusplus
}
#endif
