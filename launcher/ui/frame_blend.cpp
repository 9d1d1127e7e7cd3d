// The frame blend (see frame_blend.h).
#include "launcher/ui/frame_blend.h"

#include <stdlib.h>
#include <string.h>

#include "launcher/ui/pixel_io.h"

struct RecompFrameBlend {
  uint32_t* previous;  // the previous input frame, rows packed
  uint64_t capacity;   // pixels; only grows
  uint32_t width, height;
  int32_t valid;
};

namespace {

// The floor of the mean of each byte pair, all four bytes at once.
inline uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Four pixels a step (the compiler's vector extension; SSE2 on x86-64).
typedef uint32_t Pixels4 __attribute__((vector_size(16)));
inline Pixels4 load4(const void* p) {
  Pixels4 v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(void* p, Pixels4 v) { memcpy(p, &v, sizeof v); }
inline Pixels4 average4(Pixels4 a, Pixels4 b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// row[x] = average(row[x], prev[x]); with `keep_input`, prev[x] = the old row[x].
// The row is bytes: a frame's pitch need not keep its pixels 4-byte aligned.
void blend_row(uint8_t* row, uint32_t* prev, size_t w, bool keep_input) {
  size_t x = 0;
  for (; x + 4 <= w; x += 4) {
    const Pixels4 p = load4(row + 4 * x), q = load4(prev + x);
    store4(row + 4 * x, average4(p, q));
    if (keep_input) store4(prev + x, p);
  }
  for (; x < w; x++) {
    const uint32_t p = px_load(row + 4 * x);
    px_store(row + 4 * x, average(p, prev[x]));
    if (keep_input) prev[x] = p;
  }
}

bool args_ok(const RecompFrameBlend* state, const uint32_t* pixels, int width, int height, int pitch_bytes) {
  return state && pixels && width > 0 && height > 0 && (int64_t)pitch_bytes >= 4 * (int64_t)width;
}

// Makes `previous` fit a frame of this size and records the size (clearing
// `valid`) when it differs from the stored one; false when memory runs out.
bool fit_size(RecompFrameBlend* state, int width, int height) {
  if (state->previous && state->width == (uint32_t)width && state->height == (uint32_t)height) return true;
  const uint64_t need = (uint64_t)width * (uint64_t)height;
  if (state->capacity < need) {
    if (need > SIZE_MAX / 4) return false;
    uint32_t* grown = (uint32_t*)realloc(state->previous, (size_t)need * 4);
    if (!grown) return false;
    state->previous = grown;
    state->capacity = need;
  }
  state->width = (uint32_t)width;
  state->height = (uint32_t)height;
  state->valid = 0;
  return true;
}

}  // namespace

extern "C" {

RecompFrameBlend* recomp_frame_blend_create(void) {
  return (RecompFrameBlend*)calloc(1, sizeof(RecompFrameBlend));
}

void recomp_frame_blend_destroy(RecompFrameBlend* state) {
  if (!state) return;
  free(state->previous);
  free(state);
}

void recomp_frame_blend_reset(RecompFrameBlend* state) {
  if (state) state->valid = 0;
}

int recomp_frame_blend_apply(RecompFrameBlend* state, uint32_t* pixels, int width, int height, int pitch_bytes) {
  if (!args_ok(state, pixels, width, height, pitch_bytes) || !fit_size(state, width, height)) return 0;
  const size_t w = (size_t)width;
  const int result = state->valid ? 1 : 0;
  if (!state->valid && (size_t)pitch_bytes == w * 4) {
    memcpy(state->previous, pixels, w * 4 * (size_t)height);
  } else {
    for (int y = 0; y < height; y++) {
      uint8_t* row = px_row(pixels, pitch_bytes, y);
      uint32_t* prev = state->previous + (size_t)y * w;
      // The next frame is blended with this frame's input, not its output.
      if (state->valid) blend_row(row, prev, w, true);
      else memcpy(prev, row, w * 4);
    }
  }
  state->valid = 1;
  return result;
}

int recomp_frame_blend_apply_holding(RecompFrameBlend* state, uint32_t* pixels, int width, int height,
                                     int pitch_bytes) {
  if (!args_ok(state, pixels, width, height, pitch_bytes) || !fit_size(state, width, height)) return 0;
  if (!state->valid) return 0;
  const size_t w = (size_t)width;
  for (int y = 0; y < height; y++)
    blend_row(px_row(pixels, pitch_bytes, y), state->previous + (size_t)y * w, w, false);
  return 1;
}

}  // extern "C"
