// The audio stream callback (see host_output.h).
#include <SDL3/SDL.h>
#include <stdlib.h>
#include <string.h>

#include "game/host_output.h"
#include "runtime/apu_sync.h"
#include "runtime/audio_output.h"

extern "C" {
int16_t* g_audio_block = nullptr;
int16_t* g_audio_block_cur = nullptr;
int16_t* g_audio_block_end = nullptr;
int g_frames_per_block = 0;
int g_audio_channels = 2;
uint8_t* g_audio_scratch = nullptr;
uint64_t g_audio_scratch_size = 0;
uint64_t g_audio_calls = 0;
uint64_t g_audio_nonzero = 0;
}

namespace {

void* (*s_realloc)(void*, size_t) = realloc;

// The resampler writes stereo frames, so a block is refilled only when it is
// laid out for two channels; anything else is played as silence.
void refill_block() {
  const size_t samples = (size_t)g_frames_per_block * (size_t)g_audio_channels;
  if (g_audio_channels == 2) RtlRenderAudio(g_audio_block, g_frames_per_block, g_audio_channels);
  else memset(g_audio_block, 0, samples * sizeof(int16_t));
  g_audio_block_cur = g_audio_block;
  g_audio_block_end = g_audio_block + samples;
  for (size_t i = 0; i < samples; i++) {
    if (g_audio_block[i] != 0) {
      g_audio_nonzero++;
      break;
    }
  }
}

}  // namespace

extern "C" {

void SDLCALL audio_stream_cb(void* user, SDL_AudioStream* stream, int additional, int total) {
  (void)user;
  (void)total;
  if (additional <= 0) return;
  const uint64_t want = (uint64_t)additional;
  if (g_audio_scratch_size < want) {
    uint8_t* grown = (uint8_t*)s_realloc(g_audio_scratch, (size_t)want);
    if (!grown) return;  // nothing put: SDL plays silence
    g_audio_scratch = grown;
    g_audio_scratch_size = want;
  }
  RtlApuLock();
  g_audio_calls++;
  uint8_t* out = g_audio_scratch;
  uint64_t left = want;
  while (left > 0) {
    if (!g_audio_block || g_frames_per_block <= 0 || g_audio_channels <= 0) {
      memset(out, 0, (size_t)left);  // no mix block: silence
      break;
    }
    if (g_audio_block_cur >= g_audio_block_end) refill_block();
    const uint64_t have = (uint64_t)(g_audio_block_end - g_audio_block_cur) * sizeof(int16_t);
    uint64_t n = have < left ? have : left;
    if (n >= 2) n &= ~(uint64_t)1;  // whole samples
    memcpy(out, g_audio_block_cur, (size_t)n);
    g_audio_block_cur += n / 2;
    if (n & 1) g_audio_block_cur++;  // a lone last byte ends the request
    out += n;
    left -= n;
  }
  RtlApuUnlock();
  SDL_PutAudioStreamData(stream, g_audio_scratch, additional);
}

void game_audio_set_realloc_for_tests(void* (*fn)(void*, size_t)) { s_realloc = fn ? fn : realloc; }

}  // extern "C"
