// MSU-1: the environment switch, base paths, pack detection in a folder, the
// registers, the data file, tracks with and without their header, looping and
// the resampling mixer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/audio_output.h"
#include "snes/msu1.h"
#include "tests/support/test_support.h"

namespace {

// Tests the MSU-1 module from outside: its environment variable, its registers at $2000-$2007, and
// the mixed samples. The module's state is global, so each test builds an Msu object that sets the
// variable, runs msu1_init and keeps what it printed, and whose destructor shuts the module down
// and restores resolver, variable and output rate. Playback tests write their track file first,
// create the Msu, set the output rate, load a track, start it through $2007 and then check blocks
// from mix.
struct Msu {
  explicit Msu(const char* env) {
    if (env) setenv("CORVANE_MSU1", env, 1);
    else unsetenv("CORVANE_MSU1");
    // Capture has to start before msu1_init, which prints the messages the setup tests compare.
    testing::internal::CaptureStdout();
    msu1_init();
    out = testing::internal::GetCapturedStdout();
  }
  ~Msu() {
    msu1_shutdown();
    msu1_set_track_resolver(nullptr, nullptr);
    unsetenv("CORVANE_MSU1");
    RtlSetAudioOutputRate(32040);
  }
  uint8_t status() { return msu1_read(0x2000); }
  // The track number is 16 bits wide, low byte first: 258 goes out as $02, then $01.
  void load(uint16_t track) {
    msu1_write(0x2004, (uint8_t)track);
    msu1_write(0x2005, (uint8_t)(track >> 8));
  }
  std::string out;
};

// A track: optional header with a loop point, then frames (L = value, R = -value).
void write_track(const std::string& path, const std::vector<int16_t>& values, bool header, uint32_t loop = 0) {
  std::vector<uint8_t> bytes;
  if (header) {
    // The header is 8 bytes: the magic, then the loop point as a little-endian frame number.
    bytes = {'M', 'S', 'U', '1', (uint8_t)loop, (uint8_t)(loop >> 8), (uint8_t)(loop >> 16), (uint8_t)(loop >> 24)};
  }
  for (int16_t v : values) {
    // The right channel mirrors the left, so swapped or misaligned channels show up as a wrong
    // sign.
    const int16_t r = (int16_t)-v;
    bytes.push_back((uint8_t)v);
    bytes.push_back((uint8_t)((uint16_t)v >> 8));
    bytes.push_back((uint8_t)r);
    bytes.push_back((uint8_t)((uint16_t)r >> 8));
  }
  ASSERT_TRUE(vtest::write_file(path, bytes.data(), bytes.size()));
}

std::vector<int16_t> ramp(int n, int scale) {
  std::vector<int16_t> v(n);
  // Counting from 1 keeps frame 0 different from silence.
  for (int i = 0; i < n; i++) v[i] = (int16_t)((i + 1) * scale);
  return v;
}

std::vector<int16_t> mix(int frames) {
  // Two samples per frame, zeroed first, so silence from the mixer compares equal to zeros.
  std::vector<int16_t> out(2 * frames, 0);
  msu1_mix(out.data(), frames);
  return out;
}

TEST(Msu1Setup, EnvironmentValues) {
  // The switch words match in any case and leave the module waiting for a ROM path, so it
  // announces itself while msu1_enabled is still false. Any other text, even "onx", is taken as
  // the base path.
  struct Case {
    const char* env;
    bool enabled;  // msu1_enabled() before a ROM path
    const char* message;
  } cases[] = {
      {nullptr, false, ""},
      {"", false, ""},
      {"ON", false, "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
      {"True", false, "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
      {"auto", false, "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
      {"onx", true, "[MSU-1] enabled: base='onx'\n"},
  };
  for (const Case& c : cases) {
    Msu m(c.env);
    EXPECT_EQ(msu1_enabled(), c.enabled) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(m.out, c.message);
    if (!c.enabled) {
      // Until a base path is known, the identification registers read 0.
      EXPECT_EQ(msu1_read(0x2002), 0);
    }
  }
}

TEST(Msu1Setup, BaseFromTheRomPath) {
  struct Case {
    const char* rom;
    const char* base;
  } cases[] = {
      {"C:\\games\\pack.sfc", "C:\\games\\pack"},
      {"C:\\my.games\\pack", "C:\\my.games\\pack"},
      {"/roms/game.v2.smc", "/roms/game.v2"},
      {"/roms.d/game", "/roms.d/game"},
  };
  for (const Case& c : cases) {
    Msu m("1");
    // An empty path neither enables the module nor uses up the one chance to set the base.
    msu1_set_rom_path("");
    EXPECT_FALSE(msu1_enabled());
    msu1_set_rom_path(c.rom);
    EXPECT_TRUE(msu1_enabled());
    EXPECT_STREQ(msu1_base_path(), c.base);
    msu1_set_rom_path("/other/x.sfc");  // the first one stays
    EXPECT_STREQ(msu1_base_path(), c.base);
  }
}

TEST(Msu1Setup, OverlongBaseIsRefusedNotShortened) {
  const std::string base(1100, 'a');
  Msu m(base.c_str());
  EXPECT_FALSE(msu1_enabled());
  EXPECT_NE(m.out.find("MSU-1 stays off"), std::string::npos);
  // Calls msu1_init again while m still exists. There is one module state, so the checks below see
  // this setup, and the limit is tested for the ROM path as well.
  Msu r("on");
  msu1_set_rom_path((base + ".sfc").c_str());
  EXPECT_FALSE(msu1_enabled());
}

TEST(Msu1Setup, PackDetectedInAFolder) {
  vtest::TempDir dir;
  // A track needs a base name, a dash, a number and the extension in any case. "-3.pcm", "c-.pcm"
  // and "d1.pcm" each break one of these, so "a" has two tracks and "b" one.
  for (const char* name : {"a-1.pcm", "a-2.PCM", "b-1.pcm", "-3.pcm", "c-.pcm", "notes.txt", "d1.pcm"})
    ASSERT_TRUE(vtest::write_file(dir.file(name), "x", 1));
  Msu m((dir.path() + "/").c_str());
  EXPECT_TRUE(msu1_enabled());
  EXPECT_EQ(std::string(msu1_base_path()), dir.path() + "/a");
  EXPECT_EQ(m.out, "[MSU-1] pack base auto-detected: " + dir.path() + "/a (2 tracks)\n[MSU-1] enabled: base='" +
                       dir.path() + "/a'\n");
}

TEST(Msu1Registers, IdentificationAndStatusWithAMissingTrack) {
  vtest::TempDir dir;
  Msu m(dir.file("pack").c_str());
  const char id[] = "S-MSU1";
  for (int i = 0; i < 6; i++) EXPECT_EQ(msu1_read(0x2002 + i), (uint8_t)id[i]);
  EXPECT_EQ(m.status(), 0x01);
  m.load(7);
  // The low bit is there from the start; $08 marks a missing track, $20 repeat and $10 playing.
  EXPECT_EQ(m.status(), 0x09);
  msu1_write(0x2007, 0x03);  // repeat + play: the track is missing, so not playing
  EXPECT_EQ(m.status(), 0x29);
}

TEST(Msu1Registers, DataFileReadsAndSeeks) {
  vtest::TempDir dir;
  const uint8_t data[] = {10, 11, 12, 13, 14};
  ASSERT_TRUE(vtest::write_file(dir.file("pack.msu"), data, sizeof data));
  Msu m(dir.file("pack").c_str());
  EXPECT_EQ(msu1_read(0x2001), 10);
  EXPECT_EQ(msu1_read(0x2001), 11);
  // The seek offset is four bytes, low byte first, so the next read returns data[3], which is 13.
  const uint8_t seek[] = {3, 0, 0, 0};
  for (int i = 0; i < 4; i++) msu1_write(0x2000 + i, seek[i]);
  EXPECT_EQ(msu1_read(0x2001), 13);
  EXPECT_EQ(msu1_read(0x2001), 14);
  EXPECT_EQ(msu1_read(0x2001), 0);  // end of file
  Msu none(dir.file("other").c_str());
  EXPECT_EQ(msu1_read(0x2001), 0);  // no data file
}

TEST(Msu1Tracks, WithoutMagicPlaysFromByteZeroAndLoopsThere) {
  vtest::TempDir dir;
  write_track(dir.file("pack-1.pcm"), ramp(40, 100), false);
  Msu m(dir.file("pack").c_str());
  RtlSetAudioOutputRate(44100);  // one source frame per output frame
  m.load(1);
  msu1_write(0x2007, 0x03);
  // $31 is the constant 1 plus repeat ($20) and playing ($10), with the missing bit clear although
  // the file has no header.
  EXPECT_EQ(m.status(), 0x31);
  std::vector<int16_t> a = mix(30), b = mix(30);
  for (int j = 0; j < 30; j++) {
    // Block b starts at frame 30, so at j = 10 it passes the end of the 40 frames and starts over
    // at 100.
    const int expect_a = (j % 40 + 1) * 100, expect_b = ((30 + j) % 40 + 1) * 100;
    EXPECT_EQ(a[2 * j], expect_a) << j;
    EXPECT_EQ(a[2 * j + 1], -expect_a) << j;
    EXPECT_EQ(b[2 * j], expect_b) << j;
  }
  EXPECT_EQ(m.status() & 0x10, 0x10);
}

TEST(Msu1Tracks, HeaderLoopPointAndEndWithoutRepeat) {
  vtest::TempDir dir;
  write_track(dir.file("pack-258.pcm"), ramp(20, 10), true, 5);
  Msu m(dir.file("pack").c_str());
  RtlSetAudioOutputRate(44100);
  m.load(258);
  msu1_write(0x2007, 0x03);
  // The loop section is frames 5 to 19, 15 frames long. Block b plays 2 frames to the end, then 16
  // of the loop, so the next block starts on frame 6.
  std::vector<int16_t> a = mix(18), b = mix(18);
  for (int j = 0; j < 18; j++) EXPECT_EQ(a[2 * j], (j + 1) * 10);
  // Frames 18, 19, then the loop from frame 5 on.
  const int expect_b[] = {190, 200, 60, 70, 80};
  for (int j = 0; j < 5; j++) EXPECT_EQ(b[2 * j], expect_b[j]) << j;
  // A loop section shorter than a block repeats within the block.
  std::vector<int16_t> c0 = mix(40);
  EXPECT_EQ(m.status() & 0x10, 0x10);
  for (int j = 0; j < 40; j++) {
    const int frame = 5 + (1 + j) % 15;  // b ended on frame 5 of its second loop pass
    EXPECT_EQ(c0[2 * j], (frame + 1) * 10) << j;
  }

  // Without repeat playback stops at the end, the rest is silent.
  m.load(258);
  msu1_write(0x2007, 0x01);
  std::vector<int16_t> c = mix(30);
  EXPECT_EQ(c[2 * 19], 200);
  EXPECT_EQ(c[2 * 25], 0);
  EXPECT_EQ(m.status() & 0x10, 0);
  EXPECT_EQ(mix(5), std::vector<int16_t>(10, 0));
}

TEST(Msu1Tracks, VolumeAndOutputRate) {
  vtest::TempDir dir;
  std::vector<int16_t> values(3000);
  for (int i = 0; i < 3000; i++) values[i] = (int16_t)i;
  write_track(dir.file("pack-2.pcm"), values, true, 0);
  Msu m(dir.file("pack").c_str());
  RtlSetAudioOutputRate(32040);  // about 1.376 source frames per output frame
  m.load(2);
  msu1_write(0x2006, 128);
  msu1_write(0x2007, 0x01);
  std::vector<int16_t> a = mix(1000);
  const double step = 44100.0 / 32040.0;
  for (int j : {1, 500, 999}) {
    // At j = 500 the position is 688.2, so the sample is 688, and volume 128 scales it to 688 *
    // 128 / 255 = 345.
    const int value = (int)(j * step);  // a ramp interpolates to its position
    EXPECT_EQ(a[2 * j], value * 128 / 255) << j;
  }
  // Volume 0 still advances the track.
  msu1_write(0x2006, 0);
  EXPECT_EQ(mix(100), std::vector<int16_t>(200, 0));
  msu1_write(0x2006, 255);
  std::vector<int16_t> b = mix(1);
  // 1000 audible and 100 muted frames came before, so the position is 1100 * 1.376, about 1514.
  EXPECT_EQ(b[0], (int)(1100 * step));
}

// The context is the pointer given at registration. Returning false declines the track, which then
// reports as missing.
bool resolve_to(void* context, const char* base, uint16_t track, char* out, size_t capacity) {
  const std::string* dir = (const std::string*)context;
  EXPECT_NE(base, nullptr);
  snprintf(out, capacity, "%s/track%u.raw", dir->c_str(), (unsigned)track);
  return track != 9;
}

TEST(Msu1Tracks, ResolverChoosesThePath) {
  vtest::TempDir dir;
  write_track(dir.file("track3.raw"), ramp(8, 1), false);
  Msu m(dir.file("pack").c_str());
  const std::string folder = dir.path();
  // The module holds on to this pointer, so folder must stay alive until the resolver is removed.
  msu1_set_track_resolver(resolve_to, (void*)&folder);
  m.load(3);
  // Only track3.raw exists, not pack-3.pcm, so a clear missing bit shows that the resolver's path
  // was opened.
  EXPECT_EQ(m.status() & 0x08, 0);
  m.load(9);  // the resolver declines
  EXPECT_EQ(m.status() & 0x08, 0x08);
  msu1_set_track_resolver(nullptr, nullptr);
  m.load(3);  // "pack-3.pcm" does not exist
  EXPECT_EQ(m.status() & 0x08, 0x08);
}

}  // namespace
