// The mod audio mixer: registration limits and the 16 MiB budget, voice
// choice and stealing, handles going dead, resampling, pitch, gain and
// clamping, loops, channel layouts, unregistering and stop-all.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/mod_audio.h"

namespace {

// Plays short PCM clips through the mixer's C functions and compares the mixed samples exactly.
// The mixer's state is shared by the whole process, so the fixture stops all voices before and
// after each test and unregisters the clips that add() recorded. A test usually registers a clip,
// starts a voice, adjusts it through its handle and then calls mix(), which moves playing voices
// forward, so the order of those calls decides the expected numbers.
struct ModAudioMixer : ::testing::Test {
  std::vector<int> clips;
  void SetUp() override { snes_mod_audio_stop_all(); }
  void TearDown() override {
    snes_mod_audio_stop_all();
    for (int id : clips) snes_mod_audio_unregister(id);
  }
  // Returns the clip id, or 0 when refused; only accepted ids are kept for TearDown. The frame
  // count is samples divided by channels, so channels must not be 0 here, and the refusal rows
  // call the register function directly.
  int add(const std::vector<int16_t>& samples, uint32_t rate, uint32_t channels) {
    const int id = snes_mod_audio_register_pcm_s16(samples.data(), (uint32_t)(samples.size() / channels), rate, channels);
    if (id) clips.push_back(id);
    return id;
  }
  // Sample i holds i * step, so an output value tells which source position was read. With step
  // 100, a value of 450 means position 4.5.
  static std::vector<int16_t> ramp(int frames, int step = 1000) {
    std::vector<int16_t> s(frames);
    for (int i = 0; i < frames; i++) s[i] = (int16_t)(i * step);
    return s;
  }
  // The mixer adds to what the buffer already holds. A nonzero fill therefore shows the summing,
  // and a refused call leaves the fill as it was.
  static std::vector<int16_t> mix(int frames, int rate, int channels, int16_t fill = 0) {
    std::vector<int16_t> out((size_t)frames * channels, fill);
    snes_mod_audio_mix(out.data(), frames, rate, channels);
    return out;
  }
  // The low four bits of a handle hold the voice index plus one, so handle 0 gives -1, no voice.
  static int voice_of(uint32_t handle) { return (int)(handle & 0xF) - 1; }
};

// Several rows claim far more frames than the 16 samples behind the pointer, so the refusal has to
// come before any sample is read. The limit is 8,388,608 samples over all channels: 4,194,305
// stereo frames make 8,388,610 and fail.
TEST_F(ModAudioMixer, RegistrationRefusals) {
  const std::vector<int16_t> one(16, 100);
  struct Row {
    const char* what;
    const int16_t* samples;
    uint32_t frames, rate, channels;
  } rows[] = {
      {"no samples", nullptr, 8, 44100, 1},
      {"no frames", one.data(), 0, 44100, 1},
      {"three channels", one.data(), 4, 44100, 3},
      {"no channels", one.data(), 4, 44100, 0},
      {"rate too low", one.data(), 8, 7999, 1},
      {"rate too high", one.data(), 8, 192001, 1},
      {"over 8 Mi samples", one.data(), 8 * 1024 * 1024 + 1, 44100, 1},
      {"over 8 Mi samples in stereo", one.data(), 4 * 1024 * 1024 + 1, 44100, 2},
      {"frames x channels overflowing 32 bits", one.data(), 0xFFFFFFFFu, 44100, 2},
  };
  for (const Row& r : rows) EXPECT_EQ(snes_mod_audio_register_pcm_s16(r.samples, r.frames, r.rate, r.channels), 0) << r.what;
  // Both ends of the rate range, 8000 and 192000, are accepted.
  EXPECT_NE(add(std::vector<int16_t>(8, 1), 8000, 1), 0);
  EXPECT_NE(add(std::vector<int16_t>(8, 1), 192000, 2), 0);
}

TEST_F(ModAudioMixer, SixteenMebibyteClipFitsOnce) {
  // 4,194,304 frames x 2 channels x 2 bytes is 16,777,216 bytes: exactly the budget, and exactly
  // the sample limit for one clip.
  const std::vector<int16_t> big((size_t)4194304 * 2, 7);
  const int id = add(big, 44100, 2);
  ASSERT_NE(id, 0);
  EXPECT_EQ(add(std::vector<int16_t>(1, 1), 44100, 1), 0) << "the budget is spent";
  snes_mod_audio_unregister(id);
  // The id is dropped from the list because the next add() gets the same number and would list it
  // twice.
  clips.clear();
  const int again = add(std::vector<int16_t>(2, 1), 44100, 1);
  EXPECT_EQ(again, 1) << "the lowest free entry, with the budget back";
}

TEST_F(ModAudioMixer, SixtyFourClipsAtMostLowestFreeEntryFirst) {
  // Ids start at 1, leaving 0 to mean failure. Expecting exactly i needs an empty table, so this
  // relies on earlier tests having released their clips.
  for (int i = 1; i <= 64; i++) ASSERT_EQ(add(std::vector<int16_t>(4, 1), 8000, 1), i);
  EXPECT_EQ(add(std::vector<int16_t>(4, 1), 8000, 1), 0);
  // Freed as 17 then 5 but handed out as 5 then 17, so the order of freeing does not matter.
  snes_mod_audio_unregister(17);
  snes_mod_audio_unregister(5);
  snes_mod_audio_unregister(0);    // ignored
  snes_mod_audio_unregister(65);   // ignored
  snes_mod_audio_unregister(-3);   // ignored
  // Registered without add(), since 5 and 17 are still in the list and TearDown will release them.
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(std::vector<int16_t>(4, 1).data(), 4, 8000, 1), 5);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(std::vector<int16_t>(4, 1).data(), 4, 8000, 1), 17);
}

TEST_F(ModAudioMixer, NinthOneShotStealsTheVoiceAtTheCursor) {
  const int id = add(std::vector<int16_t>(1000, 100), 32000, 1);
  std::vector<uint32_t> handles;
  for (int i = 0; i < 8; i++) {
    handles.push_back(snes_mod_audio_play_voice(id, 100));
    EXPECT_EQ(voice_of(handles.back()), i) << "idle voices in index order";
  }
  // No mix runs in this test, so no voice can finish and all eight are busy. The new handle names
  // voice 0 as handles[0] does, and differs only in its upper bits.
  const uint32_t ninth = snes_mod_audio_play_voice(id, 100);
  EXPECT_EQ(voice_of(ninth), 0);
  EXPECT_EQ(snes_mod_audio_voice_active(handles[0]), 0) << "the stolen voice's handle is dead";
  EXPECT_EQ(snes_mod_audio_set_voice_gain(handles[0], 50), 0);
  EXPECT_EQ(snes_mod_audio_set_voice_pitch(handles[0], 2048), 0);
  snes_mod_audio_stop_voice(handles[0]);
  EXPECT_EQ(snes_mod_audio_voice_active(ninth), 1) << "stopping a dead handle leaves the new sound";
  EXPECT_EQ(snes_mod_audio_voice_active(handles[1]), 1);
  EXPECT_EQ(voice_of(snes_mod_audio_play_voice(id, 100)), 1) << "the cursor moved on";
}

TEST_F(ModAudioMixer, LoopingVoicesAreStolenLast) {
  const int id = add(std::vector<int16_t>(1000, 100), 32000, 1);
  for (int i = 0; i < 8; i++) {
    // Voice 5 is the single one-shot among seven loops.
    const uint32_t h = i == 5 ? snes_mod_audio_play_voice(id, 100) : snes_mod_audio_play_loop(id, 100, 0, 0);
    ASSERT_EQ(voice_of(h), i);
  }
  EXPECT_EQ(voice_of(snes_mod_audio_play_voice(id, 100)), 5);
  EXPECT_EQ(voice_of(snes_mod_audio_play_voice(id, 100)), 5) << "whatever the cursor";
  // A loop replaces the one-shot on voice 5; then all eight loop and the voice
  // at the cursor goes (6, then 7).
  EXPECT_EQ(voice_of(snes_mod_audio_play_loop(id, 100, 0, 0)), 5);
  EXPECT_EQ(voice_of(snes_mod_audio_play_loop(id, 100, 0, 0)), 6);
  EXPECT_EQ(voice_of(snes_mod_audio_play_loop(id, 100, 0, 0)), 7);
}

TEST_F(ModAudioMixer, HandlesNamingNoLiveVoice) {
  const int id = add(std::vector<int16_t>(1000, 100), 32000, 1);
  const uint32_t h = snes_mod_audio_play_voice(id, 100);
  ASSERT_NE(h, 0u);
  // Here h names voice 0, so its low bits are 1. The list tries low bits of 0, then 9 and 15,
  // which lie past the eight voices, then a right voice number with changed upper bits: the whole
  // handle must match.
  for (uint32_t bad : {0u, h & ~0xFu, (h & ~0xFu) | 9u, (h & ~0xFu) | 15u, h + 16u, h ^ 0x40000000u})
    EXPECT_EQ(snes_mod_audio_voice_active(bad), 0) << std::hex << bad;
  // A gain above the range is clamped, not refused, so the call still reports success.
  EXPECT_EQ(snes_mod_audio_set_voice_gain(h, 300), 1);
  EXPECT_EQ(snes_mod_audio_play(0, 100), 0);
  EXPECT_EQ(snes_mod_audio_play(65, 100), 0);
  EXPECT_EQ(snes_mod_audio_play(id + 1, 100), 0) << "not registered";
  snes_mod_audio_stop_voice(h);
  EXPECT_EQ(snes_mod_audio_voice_active(h), 0);
}

TEST_F(ModAudioMixer, HalfRateClipAdvancesHalfAFramePerOutputFrame) {
  const int id = add(ramp(16), 22050, 1);
  ASSERT_EQ(snes_mod_audio_play(id, 100), 1);
  const std::vector<int16_t> out = mix(8, 44100, 1);
  // 22050 / 44100 is a step of 0.5, and odd outputs lie midway between two samples: output 3 is
  // position 1.5, or 1500.
  for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], 500 * i) << i;
}

TEST_F(ModAudioMixer, PitchScalesTheStepAndIsClamped) {
  const int id = add(ramp(64, 100), 32000, 1);
  uint32_t h = snes_mod_audio_play_voice(id, 100);
  // A pitch of 1024 is normal speed, so 2048 steps two frames at a time.
  EXPECT_EQ(snes_mod_audio_set_voice_pitch(h, 2048), 1);
  std::vector<int16_t> out = mix(4, 32000, 1);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 200, 400, 600})) << "an octave up";
  snes_mod_audio_stop_all();
  h = snes_mod_audio_play_voice(id, 100);
  EXPECT_EQ(snes_mod_audio_set_voice_pitch(h, 1), 1);  // clamped to 256: a quarter frame a step
  out = mix(5, 32000, 1);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 25, 50, 75, 100}));
}

TEST_F(ModAudioMixer, GainIsAppliedAndTheSumIsClamped) {
  const int loud = add(std::vector<int16_t>(64, 32767), 32000, 1);
  const int low = add(std::vector<int16_t>(64, -32768), 32000, 1);
  ASSERT_EQ(snes_mod_audio_play(loud, 200), 1);
  // 32767 at gain 200 is 65534; added to the fill it makes 98301, which must stop at 32767.
  EXPECT_EQ(mix(4, 32000, 1, 32767), (std::vector<int16_t>(4, 32767))) << "not a wrapped value";
  snes_mod_audio_stop_all();
  ASSERT_EQ(snes_mod_audio_play(low, 250), 1);  // 200 after clamping
  EXPECT_EQ(mix(2, 32000, 1, -32768), (std::vector<int16_t>(2, -32768)));
  snes_mod_audio_stop_all();
  ASSERT_EQ(snes_mod_audio_play(loud, 50), 1);
  // Half of 32767 is 16383.5, and the fraction is dropped.
  EXPECT_EQ(mix(1, 32000, 1, 10)[0], 10 + 16383);
  snes_mod_audio_stop_all();
  ASSERT_EQ(snes_mod_audio_play(loud, -5), 1);  // 0
  EXPECT_EQ(mix(1, 32000, 1, 10)[0], 10);
}

TEST_F(ModAudioMixer, LoopRulesAndWrapping) {
  const int id = add(ramp(20, 100), 32000, 1);
  EXPECT_EQ(snes_mod_audio_play_loop(id, 100, 10, 11), 0u) << "a loop of one frame";
  // An end of 0 stands for the clip's end, and a loop needs at least two frames.
  EXPECT_EQ(snes_mod_audio_play_loop(id, 100, 19, 0), 0u) << "the end is 20: one frame";
  const uint32_t h = snes_mod_audio_play_loop(id, 100, 0, 0);  // to the clip's end
  ASSERT_NE(h, 0u);
  const std::vector<int16_t> out = mix(45, 32000, 1);
  for (int i = 0; i < 45; i++) EXPECT_EQ(out[i], 100 * (i % 20)) << i;
  EXPECT_EQ(snes_mod_audio_voice_active(h), 1);
  snes_mod_audio_stop_all();
  // A start not below the end becomes 0; an end beyond the clip becomes its end.
  ASSERT_NE(snes_mod_audio_play_loop(id, 100, 30, 99), 0u);
  EXPECT_EQ(mix(21, 32000, 1)[20], 0);
  snes_mod_audio_stop_all();
  // The fraction survives the wrap: steps of 1.5 frames over the loop 4..10.
  const int fast = add(ramp(20, 100), 48000, 1);
  // Playback begins at frame 0, not at the loop start, so the frames before 4 are heard once.
  ASSERT_NE(snes_mod_audio_play_loop(fast, 100, 4, 10), 0u);
  const std::vector<int16_t> w = mix(9, 32000, 1);
  const int16_t want[9] = {0, 150, 300, 450, 600, 750, 900, 450, 600};  // 10.5 -> 4.5
  for (int i = 0; i < 9; i++) EXPECT_EQ(w[i], want[i]) << i;
}

TEST_F(ModAudioMixer, OneShotEndsAtTheClipsEnd) {
  const int id = add(ramp(4, 1000), 32000, 1);
  const uint32_t h = snes_mod_audio_play_voice(id, 100);
  // The voice ends inside this mix, and the last two frames keep the fill.
  EXPECT_EQ(mix(6, 32000, 1), (std::vector<int16_t>{0, 1000, 2000, 3000, 0, 0}));
  EXPECT_EQ(snes_mod_audio_voice_active(h), 0);
}

TEST_F(ModAudioMixer, ChannelLayouts) {
  const int stereo = add({1000, -1000, 3001, 1001}, 32000, 2);
  const int mono = add({700, 701}, 32000, 1);
  // Each mix below uses up its two-frame clip, so the next voice is heard alone.
  ASSERT_EQ(snes_mod_audio_play(stereo, 100), 1);
  EXPECT_EQ(mix(2, 32000, 1), (std::vector<int16_t>{0, 2001})) << "stereo into mono: the truncated mean";
  ASSERT_EQ(snes_mod_audio_play(stereo, 100), 1);
  EXPECT_EQ(mix(2, 32000, 2), (std::vector<int16_t>{1000, -1000, 3001, 1001}));
  ASSERT_EQ(snes_mod_audio_play(mono, 100), 1);
  EXPECT_EQ(mix(2, 32000, 2, 5), (std::vector<int16_t>{705, 705, 706, 706})) << "mono into both channels";
}

TEST_F(ModAudioMixer, UnregisterAndStopAllSilence) {
  const int id = add(std::vector<int16_t>(100, 1000), 32000, 1);
  const uint32_t h = snes_mod_audio_play_voice(id, 100);
  // Unregistering a clip also ends the voices playing it.
  snes_mod_audio_unregister(id);
  clips.clear();
  EXPECT_EQ(snes_mod_audio_voice_active(h), 0);
  EXPECT_EQ(mix(2, 32000, 1), (std::vector<int16_t>(2, 0)));
  const int id2 = add(std::vector<int16_t>(100, 1000), 32000, 1);
  const uint32_t h2 = snes_mod_audio_play_voice(id2, 100);
  const uint32_t gen = snes_mod_audio_reset_generation();
  snes_mod_audio_stop_all();
  EXPECT_EQ(snes_mod_audio_reset_generation(), gen + 1);
  EXPECT_EQ(snes_mod_audio_voice_active(h2), 0);
  EXPECT_EQ(mix(2, 32000, 1), (std::vector<int16_t>(2, 0)));
}

TEST_F(ModAudioMixer, MixRefusesBadArguments) {
  const int id = add(std::vector<int16_t>(100, 1000), 32000, 1);
  const uint32_t h = snes_mod_audio_play_voice(id, 100);
  // The buffer starts at 0 while the clip is 1000 throughout, so zeros mean that nothing was mixed
  // in.
  EXPECT_EQ(mix(2, 7999, 1), (std::vector<int16_t>(2, 0)));
  EXPECT_EQ(mix(2, 192001, 1), (std::vector<int16_t>(2, 0)));
  EXPECT_EQ(mix(2, 32000, 3), (std::vector<int16_t>(6, 0)));
  snes_mod_audio_mix(nullptr, 2, 32000, 1);
  snes_mod_audio_mix(std::vector<int16_t>(2).data(), 0, 32000, 1);
  EXPECT_EQ(snes_mod_audio_voice_active(h), 1) << "nothing advanced";
  EXPECT_EQ(mix(1, 32000, 1)[0], 1000);
}

}  // namespace
