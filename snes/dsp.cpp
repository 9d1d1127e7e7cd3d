// The S-DSP sound generator. The arithmetic here decides every output sample:
// BRR decoding, gaussian interpolation, envelopes, noise, the main mix and the
// echo unit with its FIR filter follow the chip's documented integer rules.
#include "snes/dsp.h"

#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "snes/dsp_shadow.h"

extern "C" {

// Samples between two steps of an envelope or of the noise, indexed by a 5-bit rate field: entry
// 31 steps on each sample, entry 1 once in 2048. Entry 0 means no stepping at all; step_envelope
// and dsp_cycle both test for it.
const uint16_t rateValues[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                                 192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                                 16,  12,   10,   8,    6,    5,   4,   3,   2,   1};

// One half of a symmetric bell curve, read from both ends by dsp_getSample. At fraction 0 the four
// weights are 370, 1305, 374 and 0; they add up to 2049, so with the shift by 10 a steady input
// comes out about doubled and can pass 16 bits.
const uint16_t gaussValues[512] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
    2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5,
    6, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10,
    11, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 15, 16, 16, 17, 17,
    18, 19, 19, 20, 20, 21, 21, 22, 23, 23, 24, 24, 25, 26, 27, 27,
    28, 29, 29, 30, 31, 32, 32, 33, 34, 35, 36, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    58, 59, 60, 61, 62, 64, 65, 66, 67, 69, 70, 71, 73, 74, 76, 77,
    78, 80, 81, 83, 84, 86, 87, 89, 90, 92, 94, 95, 97, 99, 100, 102,
    104, 106, 107, 109, 111, 113, 115, 117, 118, 120, 122, 124, 126, 128, 130, 132,
    134, 137, 139, 141, 143, 145, 147, 150, 152, 154, 156, 159, 161, 163, 166, 168,
    171, 173, 175, 178, 180, 183, 186, 188, 191, 193, 196, 199, 201, 204, 207, 210,
    212, 215, 218, 221, 224, 227, 230, 233, 236, 239, 242, 245, 248, 251, 254, 257,
    260, 263, 267, 270, 273, 276, 280, 283, 286, 290, 293, 297, 300, 304, 307, 311,
    314, 318, 321, 325, 328, 332, 336, 339, 343, 347, 351, 354, 358, 362, 366, 370,
    374, 378, 381, 385, 389, 393, 397, 401, 405, 410, 414, 418, 422, 426, 430, 434,
    439, 443, 447, 451, 456, 460, 464, 469, 473, 477, 482, 486, 491, 495, 499, 504,
    508, 513, 517, 522, 527, 531, 536, 540, 545, 550, 554, 559, 563, 568, 573, 577,
    582, 587, 592, 596, 601, 606, 611, 615, 620, 625, 630, 635, 640, 644, 649, 654,
    659, 664, 669, 674, 678, 683, 688, 693, 698, 703, 708, 713, 718, 723, 728, 732,
    737, 742, 747, 752, 757, 762, 767, 772, 777, 782, 787, 792, 797, 802, 806, 811,
    816, 821, 826, 831, 836, 841, 846, 851, 855, 860, 865, 870, 875, 880, 884, 889,
    894, 899, 904, 908, 913, 918, 923, 927, 932, 937, 941, 946, 951, 955, 960, 965,
    969, 974, 978, 983, 988, 992, 997, 1001, 1005, 1010, 1014, 1019, 1023, 1027, 1032, 1036,
    1040, 1045, 1049, 1053, 1057, 1061, 1066, 1070, 1074, 1078, 1082, 1086, 1090, 1094, 1098, 1102,
    1106, 1109, 1113, 1117, 1121, 1125, 1128, 1132, 1136, 1139, 1143, 1146, 1150, 1153, 1157, 1160,
    1164, 1167, 1170, 1174, 1177, 1180, 1183, 1186, 1190, 1193, 1196, 1199, 1202, 1205, 1207, 1210,
    1213, 1216, 1219, 1221, 1224, 1227, 1229, 1232, 1234, 1237, 1239, 1241, 1244, 1246, 1248, 1251,
    1253, 1255, 1257, 1259, 1261, 1263, 1265, 1267, 1269, 1270, 1272, 1274, 1275, 1277, 1279, 1280,
    1282, 1283, 1284, 1286, 1287, 1288, 1290, 1291, 1292, 1293, 1294, 1295, 1296, 1297, 1297, 1298,
    1299, 1300, 1300, 1301, 1302, 1302, 1303, 1303, 1303, 1304, 1304, 1304, 1304, 1304, 1305, 1305,
};

}  // extern "C"

namespace {

inline int clamp16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// Low byte first. The second address wraps from 0xFFFF to 0, so the RAM block must cover the full
// 64 KB.
inline uint16_t read_word(const uint8_t* ram, uint16_t adr) {
  return (uint16_t)(ram[adr] | (ram[(uint16_t)(adr + 1)] << 8));
}

// Directory entry of a source: bytes 0-1 the start address, 2-3 the loop address.
inline uint16_t dir_entry(const Dsp* dsp, uint8_t srcn, int which) {
  // The entry address wraps at 16 bits. With dirPage 0x0200 and source 5 the entry is at 0x0214
  // and its loop word at 0x0216.
  const uint16_t entry = (uint16_t)(srcn * 4 + dsp->dirPage);
  return read_word(dsp->ram, (uint16_t)(entry + which * 2));
}

// Decodes the next 9-byte block (a header and 8 bytes of nibble pairs) into slots 3-18. Slots 0-2
// first receive the last three samples of the block before, because dsp_getSample reads four
// neighbours and would otherwise break at the block edge.
void decode_brr(Dsp* dsp, int v) {
  DspVoice& vc = dsp->voices[v];
  vc.decodeBuffer[0] = vc.decodeBuffer[16];
  vc.decodeBuffer[1] = vc.decodeBuffer[17];
  vc.decodeBuffer[2] = vc.decodeBuffer[18];
  // These flags still belong to the block that has just been played; the new header replaces them
  // further down. The end is thus acted on when the following block is due, not when the last
  // block is decoded.
  if (vc.blockFlags & 1) {
    vc.decodeOffset = dir_entry(dsp, vc.srcn, 1);
    if (vc.blockFlags == 1) {  // END without LOOP: the voice stops
      vc.envState = DSP_ENV_RELEASE;
      vc.gain = 0;
    }
    // The voice's end bit is set for looping and stopping samples alike, and stays until a write
    // to 0x7C or a reset.
    dsp->registers[0x7C] |= (uint8_t)(1 << v);
  }
  const uint8_t header = dsp->ram[vc.decodeOffset++];
  const int shift = header >> 4;
  const int filter = (header >> 2) & 3;
  vc.blockFlags = header & 3;
  uint8_t byte = 0;
  for (int k = 0; k < 16; k++) {
    int n;
    if ((k & 1) == 0) {
      byte = dsp->ram[vc.decodeOffset++];
      n = byte >> 4;
    } else {
      n = byte & 0xF;
    }
    // Sign-extends the nibble: 7 stays 7, 8 becomes -8, 15 becomes -1.
    n = n > 7 ? n - 16 : n;
    int x;
    // Multiplying rather than shifting keeps negative nibbles well defined: n = -8 with shift 12
    // gives -32768, halved to -16384. Shifts 13 to 15 keep just the sign, as -2048 or 0.
    if (shift <= 12) {
      x = (n * (1 << shift)) >> 1;
    } else {
      x = n < 0 ? -2048 : 0;
    }
    // The predictor works on the two samples decoded last, also across blocks. The weights are
    // about 15/16 for filter 1, 61/32 and -15/16 for filter 2, 115/64 and -13/16 for filter 3.
    // Each shift rounds down on its own, so merging the terms would change the low bits.
    const int o = vc.old, q = vc.older;
    switch (filter) {
      case 1: x += o + ((-o) >> 4); break;
      case 2: x += 2 * o + ((-3 * o) >> 5) - q + (q >> 4); break;
      case 3: x += 2 * o + ((-13 * o) >> 6) - q + ((3 * q) >> 4); break;
      default: break;
    }
    x = clamp16(x);
    // Saturation comes first, then the value wraps: 20000 doubles to 40000, reads as -25536 in 16
    // bits and ends as -12768. The wrapped value also enters the predictor history, so swapping
    // the two steps would alter later samples too.
    x = (int16_t)(uint16_t)(x << 1) >> 1;  // 15 bits, sign from bit 14
    vc.decodeBuffer[3 + k] = (int16_t)x;
    vc.older = vc.old;
    vc.old = (int16_t)x;
  }
}

// Takes off 1/256 of the gain, rounded up: 2047 loses 8 and becomes 2039, 1 becomes 0. At 0 the
// shift yields -1, the step is 0 and the gain cannot go negative.
inline int exp_decrease(int gain) { return gain - (((gain - 1) >> 8) + 1); }

// Moves one voice's gain on by one sample. The tests are in order of precedence: chip reset,
// release, direct gain, then the rate-driven modes. Gain stays within 0 to 0x7FF.
void step_envelope(Dsp* dsp, DspVoice& vc) {
  if (dsp->reset) {
    vc.envState = DSP_ENV_RELEASE;
    vc.gain = 0;
    return;
  }
  int gain = vc.gain;
  // Release ignores the rates and the GAIN settings and falls by 8 a sample, so full gain takes
  // 256 samples to reach 0.
  if (vc.envState == DSP_ENV_RELEASE) {
    vc.gain = (uint16_t)(gain < 8 ? 0 : gain - 8);
    return;
  }
  if (vc.useGain && vc.directGain) {
    vc.gain = vc.gainValue;
    return;
  }
  uint16_t rate;
  if (vc.useGain) {
    rate = vc.gainRate;
  } else {
    rate = vc.envState == DSP_ENV_ATTACK ? vc.attackRate
                                         : (vc.envState == DSP_ENV_DECAY ? vc.decayRate : vc.sustainRate);
  }
  // Rate 0 freezes the gain where it is, which is how a sustain can hold indefinitely.
  if (rate == 0) return;
  vc.rateCounter++;
  // The counter carries over when the state or rate changes. Testing for "less than" rather than
  // equality lets a switch to a shorter period step at once instead of missing its mark.
  if (vc.rateCounter < rate) return;
  vc.rateCounter = 0;
  if (vc.useGain) {
    // Linear fall, exponential fall, linear rise, and a rise that slows from 32 to 8 a step once
    // the gain reaches 0x600.
    switch (vc.gainMode & 3) {
      case 0: gain = gain < 32 ? 0 : gain - 32; break;
      case 1: gain = exp_decrease(gain); break;
      case 2: gain = gain + 32 > 0x7FF ? 0x7FF : gain + 32; break;
      default:
        gain += gain < 0x600 ? 32 : 8;
        if (gain > 0x7FF) gain = 0x7FF;
        break;
    }
    // The envelope state follows the gain even while GAIN drives it, so a later switch back to
    // ADSR carries on from the matching phase.
    if (vc.envState == DSP_ENV_ATTACK && gain >= 0x7E0) vc.envState = DSP_ENV_DECAY;
    else if (vc.envState == DSP_ENV_DECAY && gain < vc.sustainLevel) vc.envState = DSP_ENV_SUSTAIN;
  } else if (vc.envState == DSP_ENV_ATTACK) {
    // Period 1 comes from attack setting 15 and uses the large step: 0, 0x400, then 0x7FF, so the
    // attack is over in two steps. Steps of 32 need 63 to get from 0 to 0x7E0.
    gain += vc.attackRate == 1 ? 0x400 : 32;
    if (gain > 0x7FF) gain = 0x7FF;
    if (gain >= 0x7E0) vc.envState = DSP_ENV_DECAY;
  } else if (vc.envState == DSP_ENV_DECAY) {
    gain = exp_decrease(gain);
    if (gain < vc.sustainLevel) vc.envState = DSP_ENV_SUSTAIN;
  } else {
    gain = exp_decrease(gain);
  }
  vc.gain = (uint16_t)gain;
}

// Seven wrapping taps, then the eighth with saturation; bit 0 cleared.
int fir_filter(const int16_t* h, const int8_t* c, int j) {
  // Slot j holds the newest sample and j + 1 the oldest, so c[0] weights the oldest and c[7] the
  // newest.
  int sum = 0;
  for (int k = 0; k < 7; k++) sum += (h[(j + k + 1) & 7] * c[k]) >> 6;
  // The first seven products may overflow and wrap here; 40000 becomes -25536 before the last tap
  // is added. Clamping the whole sum instead would give different echo.
  sum = (int16_t)(uint16_t)sum;
  sum = clamp16(sum + ((h[j] * c[7]) >> 6));
  return sum & ~1;
}

// Keeps a loaded part inside the ranges the sample loop relies on.
void sanitize_loaded(Dsp* dsp) {
  dsp->firBufferIndex &= 7;
  dsp->evenCycle &= 1;
  dsp->mute = dsp->mute ? 1 : 0;
  dsp->reset = dsp->reset ? 1 : 0;
  dsp->echoWrites = dsp->echoWrites ? 1 : 0;
  // The sample loop counts echoRemain down before testing it for 0, so starting from 0 would step
  // past the end of the echo buffer.
  if (dsp->echoDelay == 0) dsp->echoDelay = 1;
  if (dsp->echoRemain == 0) dsp->echoRemain = dsp->echoDelay;
  // The cursors run freely and are masked on access, so their unsigned difference is the fill
  // level. If it exceeds the ring, the oldest frames are given up.
  if (dsp->ringWrite - dsp->ringRead > DSP_RING_FRAMES) dsp->ringRead = dsp->ringWrite - DSP_RING_FRAMES;
  dsp->reserved0 = dsp->reserved1 = 0;
  memset(dsp->reserved2, 0, sizeof dsp->reserved2);
  for (DspVoice& vc : dsp->voices) {
    vc.gainMode &= 3;
    vc.gain &= 0x7FF;
    vc.gainValue &= 0x7FF;
    vc.pitch &= 0x3FFF;
    if (vc.envState != DSP_ENV_ATTACK && vc.envState != DSP_ENV_DECAY && vc.envState != DSP_ENV_SUSTAIN)
      vc.envState = DSP_ENV_RELEASE;
    vc.blockFlags &= 3;
    vc.reserved0 = vc.reserved1 = vc.reserved2 = vc.reserved3 = vc.reserved4 = vc.reserved5 = vc.reserved6 = 0;
  }
}

}  // namespace

extern "C" {

// The RAM stays the caller's; dsp_free releases just the Dsp and its shadow. The zeroed state is
// not ready to run (echoDelay is 0), so dsp_reset or a load must come before dsp_cycle.
Dsp* dsp_init(uint8_t* ram) {
  Dsp* dsp = (Dsp*)calloc(1, sizeof(Dsp));
  if (!dsp) Die("out of memory creating the S-DSP");
  dsp->ram = ram;
  dsp->shadow = dsp_shadow_create();
  return dsp;
}

void dsp_free(Dsp* dsp) {
  if (!dsp) return;
  dsp_shadow_free(dsp->shadow);
  free(dsp);
}

// Leaves the chip muted and held in reset, so nothing sounds until register 0x6C is written. The
// RAM and shadow pointers are kept, while output still waiting in the ring is discarded.
void dsp_reset(Dsp* dsp) {
  memset(dsp->registers, 0, sizeof dsp->registers);
  dsp->registers[0x7C] = 0xFF;
  memset(dsp->voices, 0, sizeof dsp->voices);
  dsp->dirPage = 0;
  dsp->evenCycle = 0;
  dsp->mute = 1;
  dsp->reset = 1;
  dsp->masterVolumeL = dsp->masterVolumeR = 0;
  dsp->reserved0 = 0;
  // The noise generator needs a non-zero start: from 0 its feedback bit would be 0 for ever.
  dsp->noiseSample = (int16_t)0xC000;
  dsp->noiseRate = 0;
  dsp->noiseCounter = 0;
  dsp->echoWrites = 0;
  dsp->echoVolumeL = dsp->echoVolumeR = 0;
  dsp->feedbackVolume = 0;
  dsp->echoBufferAdr = 0;
  dsp->echoDelay = 1;
  dsp->echoRemain = 1;
  dsp->echoBufferIndex = 0;
  dsp->firBufferIndex = 0;
  memset(dsp->firValues, 0, sizeof dsp->firValues);
  dsp->reserved1 = 0;
  memset(dsp->firBufferL, 0, sizeof dsp->firBufferL);
  memset(dsp->firBufferR, 0, sizeof dsp->firBufferR);
  memset(dsp->ring, 0, sizeof dsp->ring);
  dsp->ringWrite = 0;
  dsp->ringRead = 0;
  memset(dsp->reserved2, 0, sizeof dsp->reserved2);
}

// Interpolates between decoded samples: index picks the first of four neighbours, position is the
// fraction in 1/256 steps. Index 15 reaches slot 18, the last one decode_brr fills.
int16_t dsp_getSample(Dsp* dsp, int voice, int index, int position) {
  const int16_t* b = dsp->voices[voice & 7].decodeBuffer + (index & 15);
  const int f = position & 0xFF;
  int t = ((gaussValues[255 - f] * b[0]) >> 10) + ((gaussValues[511 - f] * b[1]) >> 10) +
          ((gaussValues[256 + f] * b[2]) >> 10);
  // Three taps wrap at 16 bits, and the sum saturates when the fourth is added. The final halving
  // undoes the table's doubling and returns a 15-bit sample.
  t = (int16_t)(uint16_t)t;
  t = clamp16(t + ((gaussValues[f] * b[3]) >> 10));
  return (int16_t)(t >> 1);
}

// Produces one stereo frame. Voices must run in ascending order, since pitch modulation reads the
// output the preceding voice has just computed in this same call.
void dsp_cycle(Dsp* dsp) {
  int sumL = 0, sumR = 0;
  for (int v = 0; v < 8; v++) {
    DspVoice& vc = dsp->voices[v];
    // 1. Step, with pitch modulation from the previous voice's output.
    uint32_t step = vc.pitch;
    if (v > 0 && vc.pitchMod) {
      // An output of 0 gives the factor 0x400, which leaves the pitch as it is. With a factor of
      // 0x600, pitch 0x1000 becomes 0x1800; results of 0x4000 or more are held at 0x3FFF.
      const int16_t m = (int16_t)((dsp->voices[v - 1].output >> 4) + 0x400);
      const uint32_t p = (uint32_t)((int32_t)m * (int32_t)vc.pitch);
      step = (p & 0x03000000u) ? 0x3FFF : (p >> 10) & 0xFFFF;
    }
    // 2-3. The next BRR block when the counter crosses one.
    if ((uint32_t)vc.counter + step >= 0x10000) decode_brr(dsp, v);
    vc.counter = (uint16_t)(vc.counter + step);
    // 4. The sample. It only matters when the envelope leaves the voice with
    // a gain (0 times any sample is 0), so the interpolation waits for step 6
    // unless a key-on here is about to clear the history it reads.
    int sample = 0;
    bool have_sample = false;
    if (vc.useNoise) {
      sample = dsp->noiseSample;
      have_sample = true;
    } else if (dsp->evenCycle && !vc.keyOff && vc.keyOn) {
      sample = dsp_getSample(dsp, v, vc.counter >> 12, (vc.counter >> 4) & 0xFF);
      have_sample = true;
    }
    // 5. Key polling.
    if (dsp->evenCycle) {
      // Key-off wins and leaves keyOn set, so a key-on requested meanwhile starts the voice at the
      // first poll after key-off is cleared.
      if (vc.keyOff) {
        vc.envState = DSP_ENV_RELEASE;
      } else if (vc.keyOn) {
        vc.keyOn = 0;
        // With the flags cleared, the next decode_brr starts at the address loaded here instead of
        // jumping to the loop point. No block is decoded yet: the zeroed buffer plays until the
        // counter crosses a block.
        vc.blockFlags = 0;
        vc.decodeOffset = dir_entry(dsp, vc.srcn, 0);
        memset(vc.decodeBuffer, 0, sizeof vc.decodeBuffer);
        vc.gain = 0;
        vc.envState = DSP_ENV_ATTACK;
      }
    }
    // 6. Envelope.
    step_envelope(dsp, vc);
    if (!have_sample && vc.gain != 0) sample = dsp_getSample(dsp, v, vc.counter >> 12, (vc.counter >> 4) & 0xFF);
    // 7. Output and the chip-maintained registers.
    const int product = (int)vc.gain * sample;
    vc.output = (int16_t)(product >> 11);
    // Replaces whatever was written to these two registers: the top 7 bits of the gain, and the
    // voice output divided by 128.
    dsp->registers[(v << 4) | 8] = (uint8_t)(vc.gain >> 4);
    dsp->registers[(v << 4) | 9] = (uint8_t)(product >> 18);
    // 8. Mix.
    sumL = clamp16(sumL + ((vc.output * vc.volumeL) >> 6));
    // Saturates after each voice, so the result can depend on voice order; adding all eight and
    // clamping once would sound different in loud passages.
    sumR = clamp16(sumR + ((vc.output * vc.volumeR) >> 6));
  }
  // 9. Master volume.
  int mainL = (sumL * dsp->masterVolumeL) >> 7;
  int mainR = (sumR * dsp->masterVolumeR) >> 7;
  // Only the positive side can overflow: -32768 times -128, shifted by 7, is 32768.
  if (mainL > 32767) mainL = 32767;
  if (mainR > 32767) mainR = 32767;
  // 10. The shadow mix may stand in for the hardware one.
  if (dsp->shadow) dsp_shadow_process(dsp->shadow, dsp, mainL, mainR, &mainL, &mainR);
  // 11. Echo input from RAM into the FIR history.
  uint8_t* ram = dsp->ram;
  // Used for both the read and the write-back below, so a sample written now is heard when the
  // index comes round again. The address wraps at 64 KB.
  const uint16_t a = (uint16_t)(dsp->echoBufferAdr + dsp->echoBufferIndex * 4);
  const int j = dsp->firBufferIndex & 7;
  dsp->firBufferL[j] = (int16_t)((int16_t)read_word(ram, a) >> 1);
  dsp->firBufferR[j] = (int16_t)((int16_t)read_word(ram, (uint16_t)(a + 2)) >> 1);
  // 12. FIR.
  const int echoL = fir_filter(dsp->firBufferL, dsp->firValues, j);
  const int echoR = fir_filter(dsp->firBufferR, dsp->firValues, j);
  // 13. Output with echo.
  int outL = clamp16(mainL + ((echoL * dsp->echoVolumeL) >> 7));
  int outR = clamp16(mainR + ((echoR * dsp->echoVolumeR) >> 7));
  // 14-15. Echo feedback written back to RAM.
  int inL = 0, inR = 0;
  // Mixed again from the echo-enabled voices alone, before master volume, which therefore has no
  // effect on what enters the echo.
  for (const DspVoice& vc : dsp->voices) {
    if (!vc.echoEnable) continue;
    inL = clamp16(inL + ((vc.output * vc.volumeL) >> 6));
    inR = clamp16(inR + ((vc.output * vc.volumeR) >> 6));
  }
  // With writes off, the buffer is still read and played, so its contents repeat unchanged by the
  // chip.
  if (dsp->echoWrites) {
    const int wl = clamp16(inL + ((echoL * dsp->feedbackVolume) >> 7)) & ~1;
    const int wr = clamp16(inR + ((echoR * dsp->feedbackVolume) >> 7)) & ~1;
    ram[a] = (uint8_t)wl;
    ram[(uint16_t)(a + 1)] = (uint8_t)(wl >> 8);
    ram[(uint16_t)(a + 2)] = (uint8_t)wr;
    ram[(uint16_t)(a + 3)] = (uint8_t)(wr >> 8);
  }
  // 16. Advance the FIR history and the echo buffer.
  dsp->firBufferIndex = (uint8_t)((j + 1) & 7);
  dsp->echoRemain--;
  dsp->echoBufferIndex++;
  if (dsp->echoRemain == 0) {
    // A new echo delay takes effect here, once the current pass through the buffer is finished.
    dsp->echoRemain = dsp->echoDelay;
    dsp->echoBufferIndex = 0;
  }
  // 17. Mute.
  if (dsp->mute) outL = outR = 0;
  // 18. Noise.
  if (dsp->noiseRate != 0) {
    dsp->noiseCounter++;
    if (dsp->noiseCounter >= dsp->noiseRate) {
      dsp->noiseCounter = 0;
      const int n = dsp->noiseSample;
      // Bits 0 and 1 are XORed into the top bit, then everything shifts down by one: 0xC000
      // becomes 0x4000, then 0x2000.
      const uint16_t fed = (uint16_t)((n & 0x7FFE) | ((((n >> 1) ^ n) & 1) << 15));
      dsp->noiseSample = (int16_t)((int16_t)fed >> 1);
    }
  }
  // 19. Output ring.
  const uint32_t waiting = dsp->ringWrite - dsp->ringRead;
  // A full ring loses the new frame and keeps the waiting ones; the chip state advances
  // regardless.
  const int dropped = waiting >= DSP_RING_FRAMES ? 1 : 0;
  if (!dropped) {
    DspFrame& f = dsp->ring[dsp->ringWrite & (DSP_RING_FRAMES - 1)];
    f.l = (int16_t)outL;
    f.r = (int16_t)outR;
    dsp->ringWrite++;
  }
  audio_trace_on_sample((int16_t)outL, (int16_t)outR, dropped, (int)(dsp->ringWrite - dsp->ringRead));
  // 20. Key-poll phase.
  dsp->evenCycle ^= 1;
}

uint8_t dsp_read(Dsp* dsp, uint8_t adr) { return dsp->registers[adr & 0x7F]; }

// The high digit of the address is the voice, or for low digits 0xC and 0xD picks a global
// register. Decoded fields are what the sample loop uses; the raw byte is stored at the end for
// dsp_read.
void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val) {
  adr &= 0x7F;
  audio_trace_on_reg_write(adr, val);
  const int v = adr >> 4;
  DspVoice& vc = dsp->voices[v];
  switch (adr & 0xF) {
    case 0x0: vc.volumeL = (int8_t)val; break;
    case 0x1: vc.volumeR = (int8_t)val; break;
    case 0x2: vc.pitch = (uint16_t)((vc.pitch & 0x3F00) | val); break;
    case 0x3: vc.pitch = (uint16_t)(((val & 0x3F) << 8) | (vc.pitch & 0xFF)); break;
    case 0x4: vc.srcn = val; break;
    case 0x5:
      // Attack uses the odd table entries 1-31 and decay the even ones 16-30, so neither can pick
      // entry 0 and stall.
      vc.attackRate = rateValues[(val & 0xF) * 2 + 1];
      vc.decayRate = rateValues[((val >> 4) & 7) * 2 + 16];
      vc.useGain = (val & 0x80) ? 0 : 1;
      break;
    case 0x6:
      vc.sustainRate = rateValues[val & 0x1F];
      // Levels run from 0x100 to 0x800. At 0x800 any gain is already below, so decay passes to
      // sustain at its first step.
      vc.sustainLevel = (uint16_t)(((val >> 5) + 1) * 0x100);
      break;
    case 0x7:
      vc.directGain = (val & 0x80) ? 0 : 1;
      if (vc.directGain) {
        vc.gainValue = (uint16_t)(val * 16);
      } else {
        vc.gainMode = (val >> 5) & 3;
        vc.gainRate = rateValues[val & 0x1F];
      }
      break;
    case 0xF: dsp->firValues[v] = (int8_t)val; break;
    case 0xC:
      switch (v) {
        case 0: dsp->masterVolumeL = (int8_t)val; break;
        case 1: dsp->masterVolumeR = (int8_t)val; break;
        case 2: dsp->echoVolumeL = (int8_t)val; break;
        case 3: dsp->echoVolumeR = (int8_t)val; break;
        case 4:
          // Replaces all eight requests: a 0 bit cancels a key-on that has not been polled yet.
          for (int i = 0; i < 8; i++) dsp->voices[i].keyOn = (val >> i) & 1;
          break;
        case 5:
          for (int i = 0; i < 8; i++) dsp->voices[i].keyOff = (val >> i) & 1;
          break;
        case 6:
          dsp->reset = (val >> 7) & 1;
          dsp->mute = (val >> 6) & 1;
          dsp->echoWrites = (val & 0x20) ? 0 : 1;
          dsp->noiseRate = rateValues[val & 0x1F];
          break;
        default:  // ENDX: cleared by any write
          // Changing val makes the common store at the end write 0, whatever the program sent.
          val = 0;
          break;
      }
      break;
    case 0xD:
      switch (v) {
        case 0: dsp->feedbackVolume = (int8_t)val; break;
        case 2:
          for (int i = 0; i < 8; i++) dsp->voices[i].pitchMod = (val >> i) & 1;
          break;
        case 3:
          for (int i = 0; i < 8; i++) dsp->voices[i].useNoise = (val >> i) & 1;
          break;
        case 4:
          for (int i = 0; i < 8; i++) dsp->voices[i].echoEnable = (val >> i) & 1;
          break;
        case 5: dsp->dirPage = (uint16_t)(val << 8); break;
        case 6: dsp->echoBufferAdr = (uint16_t)(val << 8); break;
        // Counted in 4-byte frames: setting 2 gives 1024 frames, or 4 KB. Setting 0 still cycles
        // through one frame.
        case 7: dsp->echoDelay = (uint16_t)((val & 0xF) ? (val & 0xF) * 512 : 1); break;
        default: break;
      }
      break;
    default: break;
  }
  dsp->registers[adr] = val;
}

void dsp_saveload(Dsp* dsp, SaveLoadInfo* sli) {
  // Starts at registers and runs on through the fields behind it, so the order and sizes of those
  // fields are part of the saved format.
  sli_transfer(sli, dsp->registers, DSP_STREAM_PART_SIZE);
  if (sli_is_loading(sli)) sanitize_loaded(dsp);
}

// Unsigned subtraction stays right when the cursors wrap: write 5 and read 0xFFFFFFFE give 7.
uint32_t dsp_available(const Dsp* dsp) { return dsp->ringWrite - dsp->ringRead; }

// The offset is not checked against the fill level; beyond dsp_available the caller gets stale
// frames.
void dsp_peek(const Dsp* dsp, uint32_t offset, int16_t* out_l, int16_t* out_r) {
  const DspFrame& f = dsp->ring[(dsp->ringRead + offset) & (DSP_RING_FRAMES - 1)];
  *out_l = f.l;
  *out_r = f.r;
}

void dsp_advance(Dsp* dsp, uint32_t n) {
  const uint32_t avail = dsp_available(dsp);
  const uint32_t take = n < avail ? n : avail;
  if (take == 0) return;
  const uint32_t old = dsp->ringRead;
  dsp->ringRead += take;
  audio_trace_on_consume(old, take, avail - take);
}

// Writes interleaved left and right values, so out needs room for 2 * n. When fewer frames are
// waiting, the rest of out is left untouched and the return value tells how many arrived.
int dsp_getSamples(Dsp* dsp, int16_t* out, int n) {
  if (n <= 0) return 0;
  const uint32_t avail = dsp_available(dsp);
  const uint32_t take = (uint32_t)n < avail ? (uint32_t)n : avail;
  for (uint32_t i = 0; i < take; i++) dsp_peek(dsp, i, &out[2 * i], &out[2 * i + 1]);
  dsp_advance(dsp, take);
  return (int)take;
}

// Drops the oldest frames so that the newest keep frames remain, and returns how many went.
uint32_t dsp_trimSamples(Dsp* dsp, uint32_t keep) {
  const uint32_t avail = dsp_available(dsp);
  if (avail <= keep) return 0;
  dsp->ringRead = dsp->ringWrite - keep;
  return avail - keep;
}

uint32_t dsp_output_ring_write(const Dsp* dsp) { return dsp ? dsp->ringWrite : 0; }

void dsp_output_ring_set_write(Dsp* dsp, uint32_t cursor) {
  if (!dsp) return;
  // The signed difference detects a cursor behind the read position, even across a wrap: read 100
  // and cursor 90 give -10, and the ring becomes empty instead of seeming to hold billions of
  // frames.
  dsp->ringWrite = (int32_t)(cursor - dsp->ringRead) < 0 ? dsp->ringRead : cursor;
}

void dsp_output_ring_save(const Dsp* dsp, DspOutputRingState* out) {
  if (!dsp || !out) return;
  memcpy(out->ring, dsp->ring, sizeof out->ring);
  out->write = dsp->ringWrite;
  out->read = dsp->ringRead;
}

void dsp_output_ring_restore(Dsp* dsp, const DspOutputRingState* in) {
  if (!dsp || !in) return;
  memcpy(dsp->ring, in->ring, sizeof dsp->ring);
  dsp->ringWrite = in->write;
  dsp->ringRead = in->read;
  // Same limit as after a load: a saved pair of cursors too far apart keeps just the newest ring's
  // worth.
  if (dsp->ringWrite - dsp->ringRead > DSP_RING_FRAMES) dsp->ringRead = dsp->ringWrite - DSP_RING_FRAMES;
}

}  // extern "C"
