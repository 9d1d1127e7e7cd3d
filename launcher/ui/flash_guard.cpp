// The flash guard (see flash_guard.h).
#include "launcher/ui/flash_guard.h"

#include <stdlib.h>
#include <string.h>

#include "launcher/ui/pixel_io.h"

// Keeps the last shown frame and two sets of channel means, and pulls a frame whose mean jumps too
// far back towards what was shown before. Each apply sizes the buffer, measures the untouched
// input and updates the reversal tracking from it, then either stores the frame as it is or steps
// it in place and measures the result. in_mean follows the incoming frames and serves the flip
// detection; out_mean and last_output follow what was shown and set the step. valid is 0 until a
// frame has been stored at the current size.
struct RecompFlashGuard {
  uint32_t* last_output;  // the last output frame, rows packed
  uint64_t capacity;      // pixels; only grows
  uint32_t width, height;
  int32_t valid;
  int32_t limit;
  int32_t out_mean[3];  // blue, green, red of the last output frame
  int32_t in_mean[3];   // blue, green, red of the last input frame
  // Frames limited in a row; at 2 the next one passes whole unless a hold is running.
  int32_t consecutive;
  // Direction of the last large input change: 1 brighter, -1 darker, 0 none seen since a restart.
  int32_t polarity;
  int32_t hold;
  uint64_t frames, limited, reversals;
  int32_t largest_change;
};

namespace {

inline int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

// Mean blue, green and red over every fourth column of every second row.
// Rows are bytes: a frame's pitch need not keep its pixels 4-byte aligned.
void measure(uint32_t* pixels, int width, int height, int pitch_bytes, int32_t out[3]) {
  uint64_t sum[3] = {0, 0, 0};
  uint64_t count = 0;
  for (int y = 0; y < height; y += 2) {
    const uint8_t* row = px_row(pixels, pitch_bytes, y);
    for (int x = 0; x < width; x += 4) {
      const uint32_t p = px_load(row + 4 * (size_t)x);
      sum[0] += p & 0xFF;
      sum[1] += (p >> 8) & 0xFF;
      sum[2] += (p >> 16) & 0xFF;
    }
    // Sampled columns per row, rounded up: width 10 reads columns 0, 4 and 8, and 9 / 4 + 1 = 3.
    count += (uint64_t)((width - 1) / 4) + 1;
  }
  if (count == 0) count = 1;
  for (int c = 0; c < 3; c++) out[c] = (int32_t)(sum[c] / count);
}

// The largest difference of a single channel, so a jump in one colour counts in full instead of
// being averaged away by the other two.
int32_t max_distance(const int32_t a[3], const int32_t b[3]) {
  int32_t d = 0;
  for (int c = 0; c < 3; c++)
    if (abs32(a[c] - b[c]) > d) d = abs32(a[c] - b[c]);
  return d;
}

// The limit, the buffer and the statistics survive. The old means may stay too, because with valid
// at 0 the next apply overwrites them before comparing.
void restart(RecompFlashGuard* g) {
  g->valid = 0;
  g->consecutive = 0;
  g->polarity = 0;
  g->hold = 0;
}

// Equal area is not enough to keep the stored frame: rows are packed by width, so any change of
// shape restarts the guard even when the buffer is large enough. On failure the old buffer, size
// and capacity stay as they were.
bool fit_size(RecompFlashGuard* g, int width, int height) {
  if (g->last_output && g->width == (uint32_t)width && g->height == (uint32_t)height) return true;
  const uint64_t need = (uint64_t)width * (uint64_t)height;
  if (g->capacity < need) {
    if (need > SIZE_MAX / 4) return false;
    uint32_t* grown = (uint32_t*)realloc(g->last_output, (size_t)need * 4);
    if (!grown) return false;
    g->last_output = grown;
    g->capacity = need;
  }
  g->width = (uint32_t)width;
  g->height = (uint32_t)height;
  restart(g);
  return true;
}

void store_frame(RecompFlashGuard* g, uint32_t* pixels, int width, int height, int pitch_bytes) {
  if ((size_t)pitch_bytes == (size_t)width * 4) {  // packed rows: one copy
    memcpy(g->last_output, pixels, (size_t)width * 4 * (size_t)height);
    return;
  }
  for (int y = 0; y < height; y++)
    memcpy(g->last_output + (size_t)y * (size_t)width, px_row(pixels, pitch_bytes, y), (size_t)width * 4);
}

// One channel a / 256 of the way from the last output towards the input.
inline uint32_t step_channel(uint32_t in, uint32_t last, int shift, int32_t a) {
  const int32_t i = (int32_t)((in >> shift) & 0xFF), l = (int32_t)((last >> shift) & 0xFF);
  // Since a is at most 255, the result stays between last and input. With a = 128, a difference of
  // -10 gives -1280 >> 8 = -5; with a = 25, a difference of -1 still moves by -1 while +1 moves by
  // 0.
  return (uint32_t)(l + (((i - l) * a) >> 8)) << shift;  // >> 8 floors negative steps too
}

inline uint32_t step_pixel(uint32_t p, uint32_t l, int32_t a) {
  return (p & 0xFF000000u) | step_channel(p, l, 16, a) | step_channel(p, l, 8, a) | step_channel(p, l, 0, a);
}

// The same four pixels a step (the compiler's vector extension; SSE2 on x86-64).
typedef int32_t Lanes4 __attribute__((vector_size(16)));
inline Lanes4 step_lanes(Lanes4 in, Lanes4 last, int shift, int32_t a) {
  const Lanes4 i = (in >> shift) & 0xFF, l = (last >> shift) & 0xFF;
  return (l + (((i - l) * a) >> 8)) << shift;
}

// Writes each result to both the frame and the stored output, so the next step starts from what
// was really shown. Width 10 takes two lane steps and two single pixels; both paths must round
// alike, or the last columns would differ.
void step_row(uint8_t* row, uint32_t* last, int width, int32_t a) {
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    Lanes4 p, l;
    memcpy(&p, row + 4 * x, sizeof p);
    memcpy(&l, last + x, sizeof l);
    // Shifts of the signed lanes by 16 or less keep the top byte out of the way.
    const Lanes4 out = (p & (int32_t)0xFF000000u) | step_lanes(p, l, 16, a) | step_lanes(p, l, 8, a) |
                       step_lanes(p, l, 0, a);
    memcpy(row + 4 * x, &out, sizeof out);
    memcpy(last + x, &out, sizeof out);
  }
  for (; x < width; x++) {
    last[x] = step_pixel(px_load(row + 4 * x), last[x], a);
    px_store(row + 4 * x, last[x]);
  }
}

}  // namespace

extern "C" {

RecompFlashGuard* recomp_flash_guard_create(void) {
  // The zeroed block is a valid start: no buffer, capacity 0 and valid 0, so the first apply
  // allocates and stores.
  RecompFlashGuard* g = (RecompFlashGuard*)calloc(1, sizeof(RecompFlashGuard));
  if (g) g->limit = kRecompFlashGuardDefaultLimit;
  return g;
}

void recomp_flash_guard_destroy(RecompFlashGuard* state) {
  if (!state) return;
  free(state->last_output);
  free(state);
}

void recomp_flash_guard_set_limit(RecompFlashGuard* state, int limit) {
  if (state) state->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int recomp_flash_guard_get_limit(const RecompFlashGuard* state) { return state ? state->limit : 0; }

void recomp_flash_guard_reset(RecompFlashGuard* state) {
  if (state) restart(state);
}

int recomp_flash_guard_apply(RecompFlashGuard* g, uint32_t* pixels, int width, int height, int pitch_bytes) {
  if (!g || !pixels || width <= 0 || height <= 0 || (int64_t)pitch_bytes < 4 * (int64_t)width || g->limit == 0)
    return 0;
  if (!fit_size(g, width, height)) return 0;
  g->frames++;
  int32_t in[3];
  measure(pixels, width, height, pitch_bytes, in);

  if (g->valid) {
    // Reversal tracking against the previous input.
    const int32_t c = max_distance(in, g->in_mean);
    if (c > g->largest_change) g->largest_change = c;
    // The net change over the three channels gives the direction. A pure colour swap, such as red
    // +20 and blue -20, sums to 0 and leaves the polarity alone.
    const int32_t sum = (in[0] - g->in_mean[0]) + (in[1] - g->in_mean[1]) + (in[2] - g->in_mean[2]);
    if (c >= g->limit && sum != 0) {
      const int32_t s = sum > 0 ? 1 : -1;
      if (g->polarity != 0 && g->polarity != s) {
        // Only the flip that starts a hold is counted; later flips just set the hold back to 45.
        // The decrement below runs in the same call, so this frame already leaves with 44.
        if (g->hold == 0) g->reversals++;
        g->hold = kRecompFlashGuardHoldFrames;
      }
      g->polarity = s;
    }
  }
  if (g->hold > 0) g->hold--;
  memcpy(g->in_mean, in, sizeof in);

  if (!g->valid) {
    store_frame(g, pixels, width, height, pitch_bytes);
    memcpy(g->out_mean, in, sizeof in);
    g->valid = 1;
    g->consecutive = 0;
    return 0;
  }
  const int32_t d = max_distance(in, g->out_mean);
  // Two limited frames in a row let the third through whole, which bounds the delay after a real
  // scene change; a running hold suspends that release.
  if (d <= g->limit || (g->consecutive >= 2 && g->hold == 0)) {
    g->consecutive = 0;
    store_frame(g, pixels, width, height, pitch_bytes);
    memcpy(g->out_mean, in, sizeof in);
    return 0;
  }
  // Here d exceeds a limit of at least 1, so the division is defined and the quotient stays below
  // 256. Limit 12 and distance 120 give 3072 / 120 = 25, moving the mean by about 120 * 25 / 256 =
  // 11.7.
  int32_t a = (int32_t)(((int64_t)g->limit * 256) / d);
  if (a < 1) a = 1;
  if (a > 255) a = 255;
  for (int y = 0; y < height; y++)
    step_row(px_row(pixels, pitch_bytes, y), g->last_output + (size_t)y * (size_t)width, width, a);
  // Measured again from the stepped pixels, because rounding per pixel makes the real mean differ
  // from the computed one.
  measure(pixels, width, height, pitch_bytes, g->out_mean);
  g->consecutive++;
  g->limited++;
  return 1;
}

void recomp_flash_guard_get_stats(const RecompFlashGuard* state, RecompFlashGuardStats* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  if (!state) return;
  out->frames = state->frames;
  out->limited = state->limited;
  out->reversals = state->reversals;
  out->largest_change = (uint32_t)state->largest_change;
  out->hold_active = state->hold > 0 ? 1u : 0u;
}

}  // extern "C"
