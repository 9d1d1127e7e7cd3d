// End to end: a short SPC700 program and a looped BRR sample uploaded through
// the IPL boot protocol on the sound unit's ports; the program sets up the S-DSP
// and keys a voice on. The output must be sound at the programmed pitch,
// measured here from zero crossings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "snes/apu.h"
#include "snes/dsp.h"

namespace {

struct Unit {
  Apu* apu;
  Unit() {
    unsetenv("CORVANE_AUDIO_SHADOW");
    apu = apu_init();
    apu_reset(apu);
  }
  ~Unit() { apu_free(apu); }

  bool run_until(const std::function<bool()>& done, int max_cycles = 200000) {
    for (int i = 0; i < max_cycles; i++) {
      if (done()) return true;
      apu_cycle(apu);
    }
    return done();
  }
  bool echo0(uint8_t v) {
    return run_until([&] { return apu_outPort(apu, 0) == v; });
  }

  // The IPL protocol: announce a block at `dest`, send each byte with its index
  // on port 0 and wait for the echo, then name the start address with port 1 = 0.
  bool upload(uint16_t dest, const std::vector<uint8_t>& bytes, uint16_t start) {
    if (!run_until([&] { return apu_outPort(apu, 0) == 0xAA && apu_outPort(apu, 1) == 0xBB; })) return false;
    apu_writePortNow(apu, 1, 1);
    apu_writePortNow(apu, 2, (uint8_t)dest);
    apu_writePortNow(apu, 3, (uint8_t)(dest >> 8));
    apu_writePortNow(apu, 0, 0xCC);
    if (!echo0(0xCC)) return false;
    uint8_t index = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
      index = (uint8_t)i;
      apu_writePortNow(apu, 1, bytes[i]);
      apu_writePortNow(apu, 0, index);
      if (!echo0(index)) return false;
    }
    uint8_t end = (uint8_t)(index + 2);
    if (end == 0) end = 1;
    apu_writePortNow(apu, 2, (uint8_t)start);
    apu_writePortNow(apu, 3, (uint8_t)(start >> 8));
    apu_writePortNow(apu, 1, 0);
    apu_writePortNow(apu, 0, end);
    return echo0(end);
  }
};

// MOV $F2,#reg ; MOV $F3,#value
void dsp_poke(std::vector<uint8_t>& code, uint8_t reg, uint8_t value) {
  const uint8_t op[] = {0x8F, reg, 0xF2, 0x8F, value, 0xF3};
  code.insert(code.end(), op, op + sizeof op);
}

TEST(DspPlayback, UploadedProgramPlaysAtItsPitch) {
  constexpr uint16_t kBase = 0x0200;  // program
  constexpr uint16_t kDir = 0x0300;   // directory page
  constexpr uint16_t kSample = 0x0310;
  constexpr uint16_t kPitch = 0x0A00;  // 0x1000 = one sample per output sample

  std::vector<uint8_t> image(kSample + 18 - kBase, 0);
  std::vector<uint8_t> code;
  dsp_poke(code, 0x6C, 0x20);  // out of reset, unmuted, echo writes off
  dsp_poke(code, 0x0C, 0x7F);
  dsp_poke(code, 0x1C, 0x7F);
  dsp_poke(code, 0x5D, kDir >> 8);
  dsp_poke(code, 0x00, 0x60);
  dsp_poke(code, 0x01, 0x60);
  dsp_poke(code, 0x02, (uint8_t)kPitch);
  dsp_poke(code, 0x03, (uint8_t)(kPitch >> 8));
  dsp_poke(code, 0x04, 0x00);
  dsp_poke(code, 0x05, 0x00);  // GAIN mode
  dsp_poke(code, 0x07, 0x7F);  // direct gain
  dsp_poke(code, 0x5C, 0x00);
  dsp_poke(code, 0x4C, 0x01);
  code.push_back(0x2F);  // BRA to itself
  code.push_back(0xFE);
  ASSERT_LT(code.size(), (size_t)(kDir - kBase));
  std::copy(code.begin(), code.end(), image.begin());
  // Directory entry 0: start and loop both at the sample.
  uint8_t* dir = &image[kDir - kBase];
  dir[0] = dir[2] = (uint8_t)kSample;
  dir[1] = dir[3] = (uint8_t)(kSample >> 8);
  // Two looped blocks: one period of a 32-sample square wave (shift 11, filter 0).
  uint8_t* brr = &image[kSample - kBase];
  brr[0] = 0xB0;  // first block: no flags
  for (int i = 1; i <= 8; i++) brr[i] = 0x77;
  brr[9] = 0xB3;  // second block: END + LOOP
  for (int i = 10; i <= 17; i++) brr[i] = 0x99;

  Unit u;
  ASSERT_TRUE(u.upload(kBase, image, kBase));
  EXPECT_EQ(u.apu->ram[kSample + 9], 0xB3);

  // Run about 0.4 s of sound and collect it.
  Dsp* dsp = u.apu->dsp;
  dsp_advance(dsp, dsp_available(dsp));
  std::vector<int16_t> left;
  std::vector<int16_t> block(2 * 4096);
  for (int i = 0; i < 13000 * 32; i++) {
    apu_cycle(u.apu);
    if (dsp_available(dsp) >= 4096) {
      const int n = dsp_getSamples(dsp, block.data(), 4096);
      for (int k = 0; k < n; k++) left.push_back(block[2 * k]);
    }
  }
  ASSERT_GT(left.size(), 12000u);

  // Skip the start, then count rising zero crossings.
  const size_t from = 1000;
  int peak = 0, rising = 0;
  size_t first = 0, last = 0;
  for (size_t i = from + 1; i < left.size(); i++) {
    peak = std::max(peak, std::abs((int)left[i]));
    if (left[i - 1] < 0 && left[i] >= 0) {
      if (!rising) first = i;
      last = i;
      rising++;
    }
  }
  EXPECT_GT(peak, 4000) << "no sound";
  ASSERT_GT(rising, 10);
  // Samples per period from the first to the last crossing; the wave is 32 BRR
  // samples long, played at pitch / 0x1000 samples per output sample.
  const double measured = (double)(last - first) / (rising - 1);
  const double expected = 32.0 * 0x1000 / kPitch;
  EXPECT_NEAR(measured / expected, 1.0, 0.02) << measured << " vs " << expected;
  RecordProperty("samples_per_period", std::to_string(measured));
}

}  // namespace
