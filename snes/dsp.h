// The S-DSP sound generator: eight voices playing BRR samples from the audio RAM
// with pitch, pitch modulation, noise, gaussian interpolation and ADSR or GAIN
// envelopes, the main mix, and the echo unit with its eight-tap FIR filter. Each
// dsp_cycle makes one stereo frame and appends it to an 8,192-frame output ring
// that the host's audio output drains (under the APU lock).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DspShadow DspShadow;

#define DSP_STREAM_PART_SIZE 33664
#define DSP_RING_FRAMES 8192

// Envelope states.
#define DSP_ENV_ATTACK 0
#define DSP_ENV_DECAY 1
#define DSP_ENV_SUSTAIN 2
#define DSP_ENV_RELEASE 4

// One voice, 86 bytes, laid out as the machine stream carries it.
typedef struct DspVoice {
  uint16_t pitch;         // 14 bits used
  uint16_t counter;       // bits 12-15 sample within the block, 4-11 interpolation position
  uint8_t pitchMod;       // PMON bit (no effect on voice 0)
  uint8_t reserved0;
  int16_t decodeBuffer[19];  // last three samples of the previous block, then the current 16
  uint8_t srcn;
  uint8_t reserved1;
  uint16_t decodeOffset;  // next BRR byte in RAM
  uint8_t blockFlags;     // END (bit 0) and LOOP (bit 1) of the current block
  uint8_t reserved2;
  int16_t old;
  int16_t older;
  uint8_t useNoise;
  uint8_t reserved3;
  uint16_t attackRate;  // samples per step
  uint16_t decayRate;
  uint16_t sustainRate;
  uint16_t gainRate;
  uint16_t rateCounter;
  uint8_t envState;  // DSP_ENV_*
  uint8_t reserved4;
  uint16_t sustainLevel;
  uint8_t useGain;     // ADSR1 bit 7 clear
  uint8_t gainMode;    // 0-3
  uint8_t directGain;  // GAIN bit 7 clear
  uint8_t reserved5;
  uint16_t gainValue;  // direct gain level
  uint16_t gain;       // envelope level 0-$7FF
  uint8_t keyOn;
  uint8_t keyOff;
  int16_t output;  // enveloped sample
  int8_t volumeL;
  int8_t volumeR;
  uint8_t echoEnable;
  uint8_t reserved6;
} DspVoice;

typedef struct DspFrame {
  int16_t l, r;
} DspFrame;

// The members from registers to the end are the 33,664-byte stream part.
typedef struct Dsp {
  uint8_t* ram;        // 64 KiB audio RAM (not owned)
  DspShadow* shadow;   // floating-point shadow mixer or null (owned)
  uint8_t registers[128];  // mirror of $00-$7F as last written (ENVX/OUTX/ENDX kept by the chip)
  DspVoice voices[8];
  uint16_t dirPage;    // DIR x 256
  uint8_t evenCycle;   // key-poll phase: key-on and key-off act when 1
  uint8_t mute;        // FLG bit 6
  uint8_t reset;       // FLG bit 7
  int8_t masterVolumeL;
  int8_t masterVolumeR;
  uint8_t reserved0;
  int16_t noiseSample;
  uint16_t noiseRate;  // samples per noise step (0 = frozen)
  uint16_t noiseCounter;
  uint8_t echoWrites;  // FLG bit 5 clear
  int8_t echoVolumeL;
  int8_t echoVolumeR;
  int8_t feedbackVolume;
  uint16_t echoBufferAdr;  // ESA x 256
  uint16_t echoDelay;      // samples: EDL x 512, or 1 for EDL 0
  uint16_t echoRemain;
  uint16_t echoBufferIndex;
  uint8_t firBufferIndex;  // 0-7, slot of the newest history entry
  int8_t firValues[8];
  uint8_t reserved1;
  int16_t firBufferL[8];
  int16_t firBufferR[8];
  DspFrame ring[DSP_RING_FRAMES];
  uint32_t ringWrite;  // frames produced, free-running (slot = cursor & 8191)
  uint32_t ringRead;   // frames consumed, free-running
  uint8_t reserved2[4];
} Dsp;

// The output ring with its cursors, copied out and back around snapshots.
typedef struct DspOutputRingState {
  DspFrame ring[DSP_RING_FRAMES];
  uint32_t write;
  uint32_t read;
} DspOutputRingState;

#ifdef __cplusplus
#define DSP_PART_OFFSET(member) (offsetof(Dsp, member) - offsetof(Dsp, registers))
static_assert(sizeof(DspVoice) == 86, "voice layout");
static_assert(offsetof(DspVoice, decodeBuffer) == 6, "voice layout");
static_assert(offsetof(DspVoice, srcn) == 44, "voice layout");
static_assert(offsetof(DspVoice, decodeOffset) == 46, "voice layout");
static_assert(offsetof(DspVoice, old) == 50, "voice layout");
static_assert(offsetof(DspVoice, useNoise) == 54, "voice layout");
static_assert(offsetof(DspVoice, attackRate) == 56, "voice layout");
static_assert(offsetof(DspVoice, rateCounter) == 64, "voice layout");
static_assert(offsetof(DspVoice, envState) == 66, "voice layout");
static_assert(offsetof(DspVoice, sustainLevel) == 68, "voice layout");
static_assert(offsetof(DspVoice, useGain) == 70, "voice layout");
static_assert(offsetof(DspVoice, gainValue) == 74, "voice layout");
static_assert(offsetof(DspVoice, gain) == 76, "voice layout");
static_assert(offsetof(DspVoice, keyOn) == 78, "voice layout");
static_assert(offsetof(DspVoice, output) == 80, "voice layout");
static_assert(offsetof(DspVoice, volumeL) == 82, "voice layout");
static_assert(offsetof(DspVoice, echoEnable) == 84, "voice layout");
static_assert(DSP_PART_OFFSET(voices) == 128, "stream part layout");
static_assert(DSP_PART_OFFSET(dirPage) == 816, "stream part layout");
static_assert(DSP_PART_OFFSET(evenCycle) == 818, "stream part layout");
static_assert(DSP_PART_OFFSET(masterVolumeL) == 821, "stream part layout");
static_assert(DSP_PART_OFFSET(noiseSample) == 824, "stream part layout");
static_assert(DSP_PART_OFFSET(noiseCounter) == 828, "stream part layout");
static_assert(DSP_PART_OFFSET(echoWrites) == 830, "stream part layout");
static_assert(DSP_PART_OFFSET(feedbackVolume) == 833, "stream part layout");
static_assert(DSP_PART_OFFSET(echoBufferAdr) == 834, "stream part layout");
static_assert(DSP_PART_OFFSET(echoDelay) == 836, "stream part layout");
static_assert(DSP_PART_OFFSET(echoRemain) == 838, "stream part layout");
static_assert(DSP_PART_OFFSET(echoBufferIndex) == 840, "stream part layout");
static_assert(DSP_PART_OFFSET(firBufferIndex) == 842, "stream part layout");
static_assert(DSP_PART_OFFSET(firValues) == 843, "stream part layout");
static_assert(DSP_PART_OFFSET(firBufferL) == 852, "stream part layout");
static_assert(DSP_PART_OFFSET(firBufferR) == 868, "stream part layout");
static_assert(DSP_PART_OFFSET(ring) == 884, "stream part layout");
static_assert(DSP_PART_OFFSET(ringWrite) == 33652, "stream part layout");
static_assert(DSP_PART_OFFSET(ringRead) == 33656, "stream part layout");
static_assert(sizeof(Dsp) - offsetof(Dsp, registers) == DSP_STREAM_PART_SIZE, "stream part size");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stream part is transferred raw");
#undef DSP_PART_OFFSET
#endif

// Samples between envelope or noise steps, by rate number (0 never steps).
extern const uint16_t rateValues[32];
// The S-DSP's gaussian interpolation table.
extern const uint16_t gaussValues[512];

// Zeroed generator bound to the 64 KiB audio RAM (not owned), with a shadow
// mixer when CORVANE_AUDIO_SHADOW asks for one. Ends through Die when memory
// runs out (the sound unit cannot run without it).
Dsp* dsp_init(uint8_t* ram);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
// One stereo sample; the sound unit calls it every 32nd APU cycle.
void dsp_cycle(Dsp* dsp);
uint8_t dsp_read(Dsp* dsp, uint8_t adr);
void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val);
// Gaussian interpolation of a voice's decode buffer at sample index (0-15) and
// 8-bit position.
int16_t dsp_getSample(Dsp* dsp, int voice, int index, int position);
// The generator's machine-stream part (33,664 bytes). A load masks every field
// that indexes an array or bounds a loop, so a crafted stream stays in bounds.
void dsp_saveload(Dsp* dsp, SaveLoadInfo* sli);

// Output ring, consumer side (callers hold the APU lock).
uint32_t dsp_available(const Dsp* dsp);
void dsp_peek(const Dsp* dsp, uint32_t offset, int16_t* out_l, int16_t* out_r);
void dsp_advance(Dsp* dsp, uint32_t n);
int dsp_getSamples(Dsp* dsp, int16_t* out, int n);
uint32_t dsp_trimSamples(Dsp* dsp, uint32_t keep);
uint32_t dsp_output_ring_write(const Dsp* dsp);
void dsp_output_ring_set_write(Dsp* dsp, uint32_t cursor);
void dsp_output_ring_save(const Dsp* dsp, DspOutputRingState* out);
void dsp_output_ring_restore(Dsp* dsp, const DspOutputRingState* in);

#ifdef __cplusplus
}
#endif
