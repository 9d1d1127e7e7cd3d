// S-DSP sound generator: tables, BRR decoding, key handling, envelopes, echo
// and FIR, the output ring and the stream part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "snes/dsp.h"
#include "snes/dsp_shadow.h"
#include "tests/support/test_support.h"

namespace {

struct Rig {
  std::vector<uint8_t> ram = std::vector<uint8_t>(65536, 0);
  Dsp* dsp;

  Rig() {
    unsetenv("CORVANE_AUDIO_SHADOW");
    dsp = dsp_init(ram.data());
    dsp_reset(dsp);
  }
  ~Rig() { dsp_free(dsp); }

  void w(uint8_t reg, uint8_t val) { dsp_write(dsp, reg, val); }
  void run(int samples) {
    for (int i = 0; i < samples; i++) dsp_cycle(dsp);
  }
  DspVoice& v(int i) { return dsp->voices[i]; }

  // Directory at $0200; source 0 starts at `start` and loops at `loop`.
  void directory(uint16_t start, uint16_t loop) {
    w(0x5D, 0x02);
    ram[0x200] = (uint8_t)start;
    ram[0x201] = (uint8_t)(start >> 8);
    ram[0x202] = (uint8_t)loop;
    ram[0x203] = (uint8_t)(loop >> 8);
  }
  void block(uint16_t at, uint8_t header, uint8_t fill) {
    ram[at] = header;
    for (int i = 1; i <= 8; i++) ram[at + i] = fill;
  }
  // Unmuted, out of reset, echo writes off; voice 0 at full direct gain.
  void play_voice0(uint16_t pitch) {
    w(0x6C, 0x20);
    w(0x0C, 0x7F);
    w(0x1C, 0x7F);
    w(0x00, 0x7F);
    w(0x01, 0x7F);
    w(0x02, (uint8_t)pitch);
    w(0x03, (uint8_t)(pitch >> 8));
    w(0x04, 0);
    w(0x05, 0x00);
    w(0x07, 0x7F);
    w(0x7C, 0);
    w(0x4C, 0x01);
  }
};

TEST(DspTables, GaussianTableMatchesTheHardwareTable) {
  std::ifstream in(vtest::hwdata_file("sdsp_gauss_table.txt"));
  std::vector<int> file;
  for (int x; in >> x;) file.push_back(x);
  ASSERT_EQ(file.size(), 512u);
  for (int i = 0; i < 512; i++) EXPECT_EQ(gaussValues[i], file[i]) << i;
  for (int i = 0; i < 16; i++) EXPECT_EQ(gaussValues[i], 0);
  EXPECT_EQ(gaussValues[255], 370);
  EXPECT_EQ(gaussValues[256], 374);
  EXPECT_EQ(gaussValues[511], 1305);
  EXPECT_EQ(rateValues[0], 0);
  EXPECT_EQ(rateValues[1], 2048);
  EXPECT_EQ(rateValues[31], 1);
}

TEST(DspTables, ResetState) {
  Rig r;
  EXPECT_EQ(dsp_read(r.dsp, 0x7C), 0xFF);
  EXPECT_EQ(r.dsp->noiseSample, -16384);
  EXPECT_EQ(r.dsp->mute, 1);
  EXPECT_EQ(r.dsp->reset, 1);
  EXPECT_EQ(r.dsp->echoDelay, 1);
  EXPECT_EQ(r.dsp->echoRemain, 1);
  // Muted and in reset: a keyed-on voice stays at gain 0 and nothing is heard.
  r.directory(0x0300, 0x0300);
  r.block(0x0300, 0xB3, 0x77);
  r.w(0x00, 0x7F);
  r.w(0x02, 0x00);
  r.w(0x03, 0x10);
  r.w(0x07, 0x7F);
  r.w(0x4C, 0x01);
  r.run(64);
  EXPECT_EQ(r.v(0).gain, 0);
  ASSERT_EQ(dsp_available(r.dsp), 64u);
  for (uint32_t i = 0; i < 64; i++) {
    int16_t l, rr;
    dsp_peek(r.dsp, i, &l, &rr);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(rr, 0);
  }
}

// One block decoded straight from RAM with a given history.
TEST(DspBrr, BlockDecoding) {
  struct Case {
    uint8_t header;
    uint8_t data;  // every data byte
    int16_t old, older;
    int16_t first, second;  // decoded samples 0 (high nibble) and 1 (low nibble)
  } cases[] = {
      {0xD0, 0xF7, 0, 0, -2048, 0},          // shift 13: negative nibble -2,048, positive 0
      {0xE0, 0x87, 0, 0, -2048, 0},          // shift 14
      {0xF0, 0x8F, 0, 0, -2048, -2048},      // shift 15
      {0xC0, 0x78, 0, 0, 14336, -16384},     // shift 12: (n << 12) >> 1
      {0x00, 0x7F, 0, 0, 3, -1},             // shift 0: (n << 0) >> 1
      {0xD4, 0xF0, 1000, 0, -1111, -1111 + (1111 >> 4)},  // filter 1 after the shift-13 value
      // filter 1 overflowing 15 bits wraps: 14336 + 16383 - 1024 = 29695 -> -3073
      {0xC4, 0x70, 16383, 0, -3073, -3073 + (3073 >> 4)},
  };
  for (const Case& c : cases) {
    Rig r;
    r.block(0x0400, c.header, c.data);
    DspVoice& v = r.v(0);
    v.decodeOffset = 0x0400;
    v.pitch = 1;
    v.counter = 0xFFFF;
    v.old = c.old;
    v.older = c.older;
    r.run(1);
    EXPECT_EQ(v.decodeBuffer[3], c.first) << std::hex << (int)c.header;
    EXPECT_EQ(v.decodeBuffer[4], c.second) << std::hex << (int)c.header;
    EXPECT_EQ(v.decodeOffset, 0x0409);
    EXPECT_EQ(v.blockFlags, c.header & 3);
  }
}

TEST(DspBrr, FiltersTwoAndThree) {
  // A zero nibble leaves only the filter term: filter 2 with o = 1000, q = 500:
  // 2000 + (-3000 >> 5) - 500 + (500 >> 4) = 2000 - 94 - 500 + 31 = 1437.
  // filter 3: 2000 + (-13000 >> 6) - 500 + (1500 >> 4) = 2000 - 204 - 500 + 93 = 1389.
  struct Case {
    uint8_t header;
    int16_t expect;
  } cases[] = {{0x08, 1437}, {0x0C, 1389}};
  for (const Case& c : cases) {
    Rig r;
    r.block(0x0400, c.header, 0x00);
    DspVoice& v = r.v(0);
    v.decodeOffset = 0x0400;
    v.pitch = 1;
    v.counter = 0xFFFF;
    v.old = 1000;
    v.older = 500;
    r.run(1);
    EXPECT_EQ(v.decodeBuffer[3], c.expect);
  }
}

TEST(DspBrr, EndWithoutLoopReleasesAndEndWithLoopContinues) {
  struct Case {
    uint8_t flags;
    bool stops;
  } cases[] = {{1, true}, {3, false}};
  for (const Case& c : cases) {
    Rig r;
    r.directory(0x0300, 0x0309);
    r.block(0x0300, (uint8_t)(0xB0 | c.flags), 0x77);  // first block: END (+LOOP)
    r.block(0x0309, 0xB3, 0x71);                       // loop block
    r.play_voice0(0x1000);
    // Key-on on the second sample; the first block is decoded when the counter
    // first wraps and the END block's flags act at the next boundary.
    r.run(2);
    EXPECT_EQ(r.v(0).envState, DSP_ENV_ATTACK);
    EXPECT_EQ(r.v(0).gain, 0x7F0);
    r.run(16);
    EXPECT_EQ(r.v(0).blockFlags, c.flags);
    EXPECT_EQ(dsp_read(r.dsp, 0x7C) & 1, 0);
    r.run(16);
    EXPECT_EQ(dsp_read(r.dsp, 0x7C) & 1, 1) << (int)c.flags;
    if (c.stops) {
      EXPECT_EQ(r.v(0).envState, DSP_ENV_RELEASE);
      EXPECT_EQ(r.v(0).gain, 0);
    } else {
      EXPECT_NE(r.v(0).envState, DSP_ENV_RELEASE);
      EXPECT_EQ(r.v(0).gain, 0x7F0);
      EXPECT_EQ(r.v(0).decodeOffset, 0x0309 + 9);  // the loop block was decoded
      EXPECT_EQ(r.v(0).decodeBuffer[4], ((1 << 11) >> 1));
    }
    // Any write clears ENDX.
    r.w(0x7C, 0xFF);
    EXPECT_EQ(dsp_read(r.dsp, 0x7C), 0);
  }
}

TEST(DspKeys, KeyOffWinsOverKeyOnWhileItStaysSet) {
  Rig r;
  r.directory(0x0300, 0x0300);
  r.block(0x0300, 0xB3, 0x77);
  r.play_voice0(0x1000);
  r.w(0x5C, 0x01);  // KON and KOFF together
  r.v(0).envState = DSP_ENV_RELEASE;  // silent before the keys
  for (int i = 0; i < 20; i++) {
    r.run(1);
    EXPECT_EQ(r.v(0).envState, DSP_ENV_RELEASE);
    EXPECT_EQ(r.v(0).gain, 0);
  }
  r.w(0x5C, 0x00);  // the pending key-on is taken at the next poll
  r.run(2);
  EXPECT_EQ(r.v(0).envState, DSP_ENV_ATTACK);
  EXPECT_EQ(r.v(0).keyOn, 0);
}

TEST(DspKeys, KeyOnIsPolledEverySecondSample) {
  Rig r;
  r.directory(0x0300, 0x0300);
  r.block(0x0300, 0xB3, 0x77);
  r.play_voice0(0x1000);
  r.w(0x4C, 0x00);
  r.run(1);  // phase 0: no poll
  r.w(0x4C, 0x01);
  r.run(1);  // phase 1: taken
  EXPECT_EQ(r.v(0).keyOn, 0);
  EXPECT_EQ(r.v(0).envState, DSP_ENV_ATTACK);
  // A KON written and cleared between two polls is lost.
  r.w(0x5C, 0x01);
  r.run(2);
  r.w(0x5C, 0x00);
  r.w(0x4C, 0x01);
  r.run(1);  // phase 0
  r.w(0x4C, 0x00);
  r.run(1);
  EXPECT_EQ(r.v(0).envState, DSP_ENV_RELEASE);
}

TEST(DspEnvelope, AttackFifteenReachesDecayInTwoSteps) {
  Rig r;
  r.directory(0x0300, 0x0300);
  r.block(0x0300, 0xB3, 0x77);
  r.play_voice0(0x1000);
  r.w(0x05, 0x8F);  // ADSR, attack 15, decay 0
  r.w(0x06, 0x00);  // sustain level $100
  r.run(2);         // the key-on sample makes the first step
  EXPECT_EQ(r.v(0).gain, 0x400);
  EXPECT_EQ(r.v(0).envState, DSP_ENV_ATTACK);
  r.run(1);
  EXPECT_EQ(r.v(0).gain, 0x7FF);
  EXPECT_EQ(r.v(0).envState, DSP_ENV_DECAY);
  EXPECT_EQ(dsp_read(r.dsp, 0x08), 0x7F);  // ENVX
}

TEST(DspEnvelope, OneStepOfEachMode) {
  struct Case {
    const char* what;
    uint8_t useGain, directGain, gainMode, state;
    uint16_t rate;  // gain or ADSR rate (samples per step)
    uint16_t sustainLevel;
    uint16_t before, after;
    uint8_t stateAfter;
  } cases[] = {
      {"linear decrease", 1, 0, 0, DSP_ENV_SUSTAIN, 1, 0x100, 0x100, 0xE0, DSP_ENV_SUSTAIN},
      {"linear decrease floor", 1, 0, 0, DSP_ENV_SUSTAIN, 1, 0x100, 0x10, 0, DSP_ENV_SUSTAIN},
      {"exponential decrease", 1, 0, 1, DSP_ENV_SUSTAIN, 1, 0x100, 0x7FF, 0x7F7, DSP_ENV_SUSTAIN},
      {"exponential decrease of 0", 1, 0, 1, DSP_ENV_SUSTAIN, 1, 0x100, 0, 0, DSP_ENV_SUSTAIN},
      {"linear increase capped", 1, 0, 2, DSP_ENV_SUSTAIN, 1, 0x100, 0x7F0, 0x7FF, DSP_ENV_SUSTAIN},
      {"linear increase to decay", 1, 0, 2, DSP_ENV_ATTACK, 1, 0x100, 0x7C0, 0x7E0, DSP_ENV_DECAY},
      {"bent increase low", 1, 0, 3, DSP_ENV_SUSTAIN, 1, 0x100, 0x5F0, 0x610, DSP_ENV_SUSTAIN},
      {"bent increase high", 1, 0, 3, DSP_ENV_SUSTAIN, 1, 0x100, 0x600, 0x608, DSP_ENV_SUSTAIN},
      {"bent increase capped", 1, 0, 3, DSP_ENV_SUSTAIN, 1, 0x100, 0x7FC, 0x7FF, DSP_ENV_SUSTAIN},
      {"gain decrease into sustain", 1, 0, 0, DSP_ENV_DECAY, 1, 0x100, 0x110, 0xF0, DSP_ENV_SUSTAIN},
      {"direct gain", 1, 1, 0, DSP_ENV_ATTACK, 1, 0x100, 0x123, 0x7F0, DSP_ENV_ATTACK},
      {"rate 0 never steps", 1, 0, 2, DSP_ENV_SUSTAIN, 0, 0x100, 0x300, 0x300, DSP_ENV_SUSTAIN},
      {"release", 0, 0, 0, DSP_ENV_RELEASE, 0, 0x100, 0x100, 0xF8, DSP_ENV_RELEASE},
      {"release floor", 0, 0, 0, DSP_ENV_RELEASE, 0, 0x100, 5, 0, DSP_ENV_RELEASE},
      {"ADSR attack", 0, 0, 0, DSP_ENV_ATTACK, 2, 0x100, 0x100, 0x120, DSP_ENV_ATTACK},
      {"ADSR decay into sustain", 0, 0, 0, DSP_ENV_DECAY, 1, 0x700, 0x700, 0x6F9, DSP_ENV_SUSTAIN},
      {"ADSR sustain", 0, 0, 0, DSP_ENV_SUSTAIN, 1, 0x100, 0x200, 0x1FE, DSP_ENV_SUSTAIN},
  };
  for (const Case& c : cases) {
    Rig r;
    r.w(0x6C, 0x20);
    DspVoice& v = r.v(0);
    v.useGain = c.useGain;
    v.directGain = c.directGain;
    v.gainMode = c.gainMode;
    v.gainValue = 0x7F0;
    v.envState = c.state;
    v.gainRate = v.attackRate = v.decayRate = v.sustainRate = c.rate;
    v.rateCounter = c.rate ? (uint16_t)(c.rate - 1) : 0;  // the next sample steps
    v.sustainLevel = c.sustainLevel;
    v.gain = c.before;
    r.run(1);
    EXPECT_EQ(v.gain, c.after) << c.what;
    EXPECT_EQ(v.envState, c.stateAfter) << c.what;
  }
}

TEST(DspEcho, EdlZeroReadsAndWritesTheSameFourBytes) {
  Rig r;
  r.w(0x6C, 0x00);  // echo writes on
  r.w(0x6D, 0x40);  // ESA $4000
  r.w(0x7D, 0x00);  // EDL 0
  r.w(0x0D, 0x7F);  // feedback
  r.w(0x7F, 0x40);  // C7 = 64: the FIR passes the newest entry through
  r.ram[0x4000] = 0x00;
  r.ram[0x4001] = 0x40;  // L = $4000
  r.ram[0x4002] = 0x00;
  r.ram[0x4003] = 0xC0;  // R = -$4000
  int16_t l = 0x4000, rr = -0x4000;
  for (int i = 0; i < 10; i++) {
    r.run(1);
    // Read, halved by the history, fed back at 127/128, bit 0 cleared.
    l = (int16_t)(((((l >> 1) & ~1) * 0x7F) >> 7) & ~1);
    rr = (int16_t)(((((rr >> 1) & ~1) * 0x7F) >> 7) & ~1);
    EXPECT_EQ((int16_t)(r.ram[0x4000] | r.ram[0x4001] << 8), l) << i;
    EXPECT_EQ((int16_t)(r.ram[0x4002] | r.ram[0x4003] << 8), rr) << i;
    EXPECT_EQ(r.dsp->echoBufferIndex, 0);
  }
  for (int a = 0x4004; a < 0x4100; a++) ASSERT_EQ(r.ram[a], 0) << a;
}

TEST(DspEcho, FirFirstSevenTapsWrapAndTheEighthSaturates) {
  struct Case {
    int8_t c7;
    int16_t echo;  // FIR result
  } cases[] = {
      // Taps 0-6 at 127: (16,383 x 127) >> 6 = 32,510 each, 227,570 in all,
      // wrapping to 30,962. A saturating sum would reach 32,767 and then give 0.
      {-128, 30962 - 32766},  // -1,804
      {127, 32766},           // 30,962 + 32,510 saturates (wrapping would go negative)
  };
  for (const Case& c : cases) {
    Rig r;
    r.w(0x6C, 0x20);  // unmuted, echo writes off
    r.w(0x2C, 0x7F);  // EVOL L
    for (int k = 0; k < 7; k++) r.w((uint8_t)(k << 4 | 0xF), 127);
    r.w(0x7F, (uint8_t)c.c7);
    for (int k = 0; k < 8; k++) r.dsp->firBufferL[k] = 16383;
    r.ram[0] = 0xFE;
    r.ram[1] = 0x7F;  // the new entry: 32,766 >> 1 = 16,383
    r.run(1);
    int16_t l, rr;
    dsp_peek(r.dsp, 0, &l, &rr);
    EXPECT_EQ(l, (c.echo * 0x7F) >> 7) << (int)c.c7;
    EXPECT_EQ(rr, 0);
  }
}

TEST(DspNoise, LfsrStepsAtTheNoiseRate) {
  Rig r;
  r.w(0x6C, 0x20 | 0x1F);  // fastest noise clock
  int n = r.dsp->noiseSample;
  for (int i = 0; i < 5; i++) {
    r.run(1);
    const uint16_t fed = (uint16_t)((n & 0x7FFE) | ((((n >> 1) ^ n) & 1) << 15));
    n = (int16_t)fed >> 1;
    EXPECT_EQ(r.dsp->noiseSample, n);
  }
  r.w(0x6C, 0x20);  // rate 0 freezes it
  r.run(10);
  EXPECT_EQ(r.dsp->noiseSample, n);
}

TEST(DspRing, FullRingDropsAndConsumerOperations) {
  Rig r;
  r.run(DSP_RING_FRAMES + 10);
  EXPECT_EQ(dsp_available(r.dsp), (uint32_t)DSP_RING_FRAMES);
  EXPECT_EQ(dsp_output_ring_write(r.dsp), (uint32_t)DSP_RING_FRAMES);

  dsp_advance(r.dsp, 100);
  EXPECT_EQ(dsp_available(r.dsp), (uint32_t)DSP_RING_FRAMES - 100);
  std::vector<int16_t> buf(2 * 10000);
  EXPECT_EQ(dsp_getSamples(r.dsp, buf.data(), 0), 0);
  EXPECT_EQ(dsp_getSamples(r.dsp, buf.data(), 92), 92);
  EXPECT_EQ(dsp_available(r.dsp), 8000u);
  dsp_advance(r.dsp, 3000);
  EXPECT_EQ(dsp_trimSamples(r.dsp, 2136), 2864u);
  EXPECT_EQ(dsp_available(r.dsp), 2136u);
  EXPECT_EQ(dsp_trimSamples(r.dsp, 2136), 0u);

  // The producer cursor never moves behind the consumer.
  const uint32_t read = r.dsp->ringRead;
  dsp_output_ring_set_write(r.dsp, read - 5);
  EXPECT_EQ(dsp_output_ring_write(r.dsp), read);
  EXPECT_EQ(dsp_available(r.dsp), 0u);
  dsp_output_ring_set_write(r.dsp, read + 7);
  EXPECT_EQ(dsp_available(r.dsp), 7u);
  dsp_output_ring_set_write(nullptr, 3);
  EXPECT_EQ(dsp_output_ring_write(nullptr), 0u);

  // Save and restore around a blanked ring.
  auto* saved = new DspOutputRingState;
  dsp_output_ring_save(r.dsp, saved);
  auto* blank = new DspOutputRingState();
  dsp_output_ring_restore(r.dsp, blank);
  EXPECT_EQ(dsp_available(r.dsp), 0u);
  dsp_output_ring_restore(r.dsp, saved);
  EXPECT_EQ(dsp_available(r.dsp), 7u);
  dsp_output_ring_save(r.dsp, nullptr);
  delete saved;
  delete blank;
}

std::vector<uint8_t> save_part(Dsp* dsp) {
  std::vector<uint8_t> out(DSP_STREAM_PART_SIZE + 16);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  dsp_saveload(dsp, &m.sli);
  EXPECT_EQ(m.position, (uint64_t)DSP_STREAM_PART_SIZE);
  out.resize(m.position);
  return out;
}

void load_part(Dsp* dsp, std::vector<uint8_t> bytes) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, bytes.data(), bytes.size(), false);
  dsp_saveload(dsp, &m.sli);
}

TEST(DspStream, RoundTripAndLayout) {
  Rig r;
  r.directory(0x0300, 0x0300);
  r.block(0x0300, 0xB3, 0x37);
  r.play_voice0(0x0C00);
  r.w(0x6D, 0x12);
  r.w(0x0F, 0x55);
  r.run(300);
  const std::vector<uint8_t> a = save_part(r.dsp);
  EXPECT_EQ(a[128 + 0], 0x00);        // voice 0 pitch low
  EXPECT_EQ(a[128 + 1], 0x0C);        // voice 0 pitch high
  EXPECT_EQ(a[816 + 1], 0x02);        // directory $0200
  EXPECT_EQ(a[834 + 1], 0x12);        // echo start
  EXPECT_EQ(a[843], 0x55);            // C0
  EXPECT_EQ(a[33652] | a[33653] << 8, 300);  // write cursor
  Rig b;
  std::copy(r.ram.begin(), r.ram.end(), b.ram.begin());
  load_part(b.dsp, a);
  EXPECT_EQ(save_part(b.dsp), a);
  // Both continue identically.
  r.run(500);
  b.run(500);
  EXPECT_EQ(save_part(b.dsp), save_part(r.dsp));
}

TEST(DspStream, LoadedIndicesAreMasked) {
  Rig r;
  std::vector<uint8_t> part = save_part(r.dsp);
  part[842] = 0xFF;  // FIR index
  part[818] = 0x7F;  // key-poll phase
  part[836] = part[837] = 0;  // echo delay 0
  part[838] = part[839] = 0;  // echo remain 0
  part[128 + 66] = 9;     // envelope state
  part[128 + 71] = 0xEE;  // gain mode
  part[128 + 76] = part[128 + 77] = 0xFF;  // gain
  // Cursors: write far ahead of read.
  part[33652] = part[33653] = part[33654] = part[33655] = 0xFF;
  memset(&part[33656], 0, 4);
  Rig b;
  load_part(b.dsp, part);
  EXPECT_EQ(b.dsp->firBufferIndex, 7);
  EXPECT_EQ(b.dsp->evenCycle, 1);
  EXPECT_EQ(b.dsp->echoDelay, 1);
  EXPECT_EQ(b.dsp->echoRemain, 1);
  EXPECT_EQ(b.v(0).envState, DSP_ENV_RELEASE);
  EXPECT_EQ(b.v(0).gainMode, 2);
  EXPECT_EQ(b.v(0).gain, 0x7FF);
  EXPECT_EQ(dsp_available(b.dsp), (uint32_t)DSP_RING_FRAMES);
  b.run(100);  // runs in bounds (checked by the sanitizers)
}

}  // namespace
