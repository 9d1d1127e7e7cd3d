// The sound output: audio_stream_cb feeding a real SDL audio stream (SDL's
// disk driver writes what the device plays to a file), with a 1 kHz sine clip
// played by the mod audio mixer over a silent ca65 ROM, judged by an
// independent Python reader; and the callback's edge cases on a bare stream.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game/host_output.h"
#include "game/mod_audio.h"
#include "runtime/apu_sync.h"
#include "runtime/audio_output.h"
#include "tests/game/kesh/game_fixture.h"
#include "tests/support/test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kAmplitude = 8000;

// The mix block as start-up sets it up for a stream of that source format.
struct MixBlock {
  std::vector<int16_t> block;
  // A channel count of 0 falls back to stereo. The globals point into the member vector, so the
  // object must outlive any callback that mixes and must not be copied while it is installed.
  explicit MixBlock(int rate, int channels) {
    g_audio_channels = channels ? channels : 2;
    RtlSetAudioOutputRate(rate);
    // One sixtieth of a second in frames, since 32040 / 60 = 534. Adding half the divisor, 16020,
    // rounds to the nearest: 48,000 Hz gives 25,648,020 / 32040 = 800.
    g_frames_per_block = (rate * 534 + 16020) / 32040;
    block.assign((size_t)g_frames_per_block * g_audio_channels, 0);
    // Current position and end both start at the front, which marks the block as used up, so the
    // first callback has to mix before it can copy.
    g_audio_block = g_audio_block_cur = g_audio_block_end = block.data();
  }
  // The body runs before the vector is freed, so the globals are cleared while their memory still
  // exists; rate and channel count go back to 32,040 Hz stereo for the next test.
  ~MixBlock() {
    g_audio_block = g_audio_block_cur = g_audio_block_end = nullptr;
    g_frames_per_block = 0;
    g_audio_channels = 2;
    RtlSetAudioOutputRate(32040);
  }
};

const char* format_name(SDL_AudioFormat f) {
  switch (f) {
    case SDL_AUDIO_S16LE: return "s16";
    case SDL_AUDIO_S32LE: return "s32";
    case SDL_AUDIO_F32LE: return "f32";
    case SDL_AUDIO_U8: return "u8";
    case SDL_AUDIO_S8: return "s8";
    default: return "unknown";
  }
}

TEST(AudioOutput, SineClipThroughTheMixerReachesTheDevice) {
  vtest::TempDir dir;
  const std::string raw = dir.file("device.raw");
  // SDL picks its driver from the environment, so both variables must be set before SDL_Init
  // starts the audio subsystem.
  setenv("SDL_AUDIO_DRIVER", "disk", 1);
  setenv("SDL_AUDIO_DISK_OUTPUT_FILE", raw.c_str(), 1);
  gametest::GameSession game("game_host_output");
  ASSERT_TRUE(game.open);
  ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();

  RtlApuLock();  // the mutex exists before the audio thread starts
  RtlApuUnlock();
  const SDL_AudioSpec want = {SDL_AUDIO_S16LE, 2, 32040};
  // The device opens paused, so the callback stays quiet until SDL_ResumeAudioStreamDevice; that
  // gap lets the mix block and the clip be set up without racing the audio thread.
  SDL_AudioStream* stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &want, audio_stream_cb, nullptr);
  ASSERT_NE(stream, nullptr) << SDL_GetError();
  SDL_AudioSpec src{}, device{};
  int device_frames = 0;
  ASSERT_TRUE(SDL_GetAudioStreamFormat(stream, &src, nullptr));
  ASSERT_TRUE(SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(stream), &device, &device_frames));
  MixBlock mix(src.freq, src.channels);
  EXPECT_EQ(g_frames_per_block, 534);

  // One second of a 1 kHz sine at 48,000 Hz: 1,000 whole periods, so the loop is seamless.
  std::vector<int16_t> sine(48000);
  for (int i = 0; i < 48000; i++) sine[i] = (int16_t)std::lround(kAmplitude * std::sin(2 * kPi * 1000.0 * i / 48000));
  const int clip = snes_mod_audio_register_pcm_s16(sine.data(), 48000, 48000, 1);
  ASSERT_NE(clip, 0);
  ASSERT_NE(snes_mod_audio_play_loop(clip, 100, 0, 0), 0u);
  const uint64_t calls = g_audio_calls;
  ASSERT_TRUE(SDL_ResumeAudioStreamDevice(stream));
  for (int f = 0; f < 45; f++) {  // the silent game keeps running meanwhile
    game.run(1);
    SDL_Delay(16);
  }
  // Destroying the stream also closes the device, which ends the callbacks before the clip is
  // unregistered and the mix block goes away, and finishes the raw file before Python opens it.
  SDL_DestroyAudioStream(stream);
  SDL_Quit();
  snes_mod_audio_stop_all();
  snes_mod_audio_unregister(clip);
  EXPECT_GT(g_audio_calls, calls);
  EXPECT_GT(g_audio_nonzero, 0u);

  std::string out;
  // The reader scales samples to -1..1, keeps the first channel and passes it through a mono WAV
  // file. Frequency is whole periods over the distance between the first and last rising zero
  // crossing: at 48,000 Hz, crossings 48 frames apart give 1,000 Hz.
  const int rc = vtest::run_python(R"PY(
import struct, sys, wave
raw, fmt, channels, rate, wav = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
data = open(raw, 'rb').read()
if fmt == 's16':
    vals = [v / 32768.0 for v in struct.unpack('<%dh' % (len(data) // 2), data[:len(data) // 2 * 2])]
elif fmt == 's32':
    vals = [v / 2147483648.0 for v in struct.unpack('<%di' % (len(data) // 4), data[:len(data) // 4 * 4])]
elif fmt == 'f32':
    vals = list(struct.unpack('<%df' % (len(data) // 4), data[:len(data) // 4 * 4]))
else:
    sys.exit('format ' + fmt)
left = vals[0::channels]
w = wave.open(wav, 'wb')
w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
w.writeframes(struct.pack('<%dh' % len(left), *[max(-32768, min(32767, int(round(v * 32768)))) for v in left]))
w.close()
r = wave.open(wav, 'rb')
n = r.getnframes()
pcm = struct.unpack('<%dh' % n, r.readframes(n))
fr = r.getframerate()
# The steady part: skip the first and last 50 ms.
seg = pcm[fr // 20: n - fr // 20]
ups = [i for i in range(1, len(seg)) if seg[i - 1] < 0 <= seg[i]]
if len(ups) < 20:
    sys.exit('only %d rising zero crossings in %d frames' % (len(ups), len(seg)))
freq = (len(ups) - 1) * fr / (ups[-1] - ups[0])
peak = max(abs(v) for v in seg)
print('%.2f %d %d' % (freq, peak, len(seg)))
)PY",
                                   {raw, format_name(device.format), std::to_string(device.channels),
                                    std::to_string(device.freq), dir.file("device.wav")},
                                   &out);
  ASSERT_EQ(rc, 0) << out;
  double freq = 0;
  int peak = 0, frames = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%lf %d %d", &freq, &peak, &frames), 3) << out;
  // The 1 percent margin catches a missing resampling step: the clip's samples played unconverted
  // at 32,040 Hz would give 1000 * 32040 / 48000 = 667.5 Hz.
  EXPECT_NEAR(freq, 1000.0, 10.0) << out << " device " << format_name(device.format) << " " << device.freq;
  EXPECT_NEAR(peak, kAmplitude, kAmplitude * 0.05) << out;
  EXPECT_GT(frames, device.freq / 4) << "a quarter second of steady sound at least";
}

TEST(AudioOutput, CallbackFillsFromTheMixBlockInWholeSamples) {
  ASSERT_TRUE(SDL_Init(0));
  const SDL_AudioSpec spec = {SDL_AUDIO_S16LE, 2, 32040};
  SDL_AudioStream* stream = SDL_CreateAudioStream(&spec, &spec);
  ASSERT_NE(stream, nullptr);
  MixBlock mix(32040, 2);
  // A constant tone makes the loop position irrelevant: 64 values are 32 stereo frames, and an
  // output other than 1234 means a gap, a misaligned copy or a wrong gain.
  const std::vector<int16_t> tone(64, 1234);
  const int clip = snes_mod_audio_register_pcm_s16(tone.data(), 32, 32040, 2);
  ASSERT_NE(clip, 0);
  ASSERT_NE(snes_mod_audio_play_loop(clip, 100, 0, 0), 0u);
  const uint64_t calls = g_audio_calls;
  // One block is 534 frames of 4 bytes, 2,136 bytes. The fourth size is 2 frames more, so no
  // single block can serve it and the join must not show.
  for (int n : {4, 1000, 4 * 534, 4 * 534 + 8, 12}) {  // SDL asks for whole frames
    SDL_ClearAudioStream(stream);
    audio_stream_cb(nullptr, stream, n, n);
    ASSERT_EQ(SDL_GetAudioStreamAvailable(stream), n);
    std::vector<int16_t> got(n / 2);
    ASSERT_EQ(SDL_GetAudioStreamData(stream, got.data(), n), n);
    for (int16_t v : got) ASSERT_EQ(v, 1234) << n;
  }
  EXPECT_EQ(g_audio_calls, calls + 5);
  EXPECT_GE(g_audio_scratch_size, (uint64_t)(4 * 534 + 8));
  audio_stream_cb(nullptr, stream, 0, 0);
  audio_stream_cb(nullptr, stream, -4, 0);
  EXPECT_EQ(g_audio_calls, calls + 5) << "nothing wanted, nothing done";
  snes_mod_audio_stop_all();
  snes_mod_audio_unregister(clip);
  SDL_DestroyAudioStream(stream);
  SDL_Quit();
}

TEST(AudioOutput, FailedScratchGrowthPutsNothing) {
  ASSERT_TRUE(SDL_Init(0));
  const SDL_AudioSpec spec = {SDL_AUDIO_S16LE, 2, 32040};
  SDL_AudioStream* stream = SDL_CreateAudioStream(&spec, &spec);
  MixBlock mix(32040, 2);
  game_audio_set_realloc_for_tests([](void*, size_t) -> void* { return nullptr; });
  const uint64_t calls = g_audio_calls;
  // The scratch buffer keeps its size between calls, so the request is built 64 bytes above it; a
  // smaller one would fit and never reach the failing allocator.
  const int n = (int)g_audio_scratch_size + 64;
  audio_stream_cb(nullptr, stream, n, n);
  game_audio_set_realloc_for_tests(nullptr);
  EXPECT_EQ(SDL_GetAudioStreamAvailable(stream), 0) << "SDL plays silence";
  EXPECT_EQ(g_audio_calls, calls) << "the lock was not even taken";
  SDL_DestroyAudioStream(stream);
  SDL_Quit();
}

TEST(AudioOutput, NoMixBlockOrAnotherLayoutPlaysSilence) {
  ASSERT_TRUE(SDL_Init(0));
  const SDL_AudioSpec spec = {SDL_AUDIO_S16LE, 2, 32040};
  SDL_AudioStream* stream = SDL_CreateAudioStream(&spec, &spec);
  const std::vector<int16_t> tone(64, 999);
  const int clip = snes_mod_audio_register_pcm_s16(tone.data(), 64, 32040, 1);
  snes_mod_audio_play_loop(clip, 100, 0, 0);
  // 0 and 1 pick the case, not the channel count given to MixBlock, which is rebuilt on each pass
  // so that one setup does not leak into the other.
  for (int channels : {0, 1}) {
    MixBlock mix(32040, 2);
    if (channels == 0) g_audio_block = nullptr;  // no device block
    else g_audio_channels = 1;                   // the resampler writes stereo only
    audio_stream_cb(nullptr, stream, 400, 400);
    // The 7s would remain if nothing had been written. 400 bytes are 200 samples, and here the
    // callback itself puts zeros, unlike the failed allocation, where it puts nothing.
    std::vector<int16_t> got(200, 7);
    ASSERT_EQ(SDL_GetAudioStreamData(stream, got.data(), 400), 400);
    EXPECT_EQ(got, std::vector<int16_t>(200, 0)) << channels;
  }
  snes_mod_audio_stop_all();
  snes_mod_audio_unregister(clip);
  SDL_DestroyAudioStream(stream);
  SDL_Quit();
}

}  // namespace
