// The DSP-1's firmware-free mode: the host protocol (command byte, 16-bit
// parameter words, 16-bit result words, status register) served directly, and
// the commands games use computed by fixed-point routines that reproduce the
// chip's arithmetic and busy times. A command outside that set, or outside the
// range the routines cover, stops the mode and asks for firmware.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Dsp1 Dsp1;

// The projection state set by command 0x02 and used by 0x06 and 0x0A (38 bytes).
typedef struct Dsp1HleProjection {
  int16_t sin_aas, cos_aas, sin_azs, cos_azs;
  int16_t nx, ny, nz;
  int16_t gx, gy, gz;
  int16_t c_les, e_les, g_les;
  int16_t vplane_c, vplane_e;
  int16_t voffset;
  int16_t secazs_c, secazs_e;
  uint8_t valid;  // 1 after a successful command 0x02
  uint8_t pad;
} Dsp1HleProjection;

enum { kDsp1HleBlockSize = 104 };

enum {
  kDsp1HleIdle = 0,
  kDsp1HleReceiving = 1,
  kDsp1HleSending = 2,
  kDsp1HleStopped = 3,
};

// The HLE's protocol state, laid out as its 104-byte stream block.
typedef struct Dsp1HleBlock {
  Dsp1HleProjection projection;  // 0
  int16_t params[7];             // 38
  int16_t results[4];            // 52
  uint8_t phase;                 // 60
  uint8_t command;               // 61
  uint8_t param_count;           // 62
  uint8_t result_count;          // 63
  uint8_t input_index;           // 64: parameter byte being received
  uint8_t output_index;          // 65: result byte being sent
  uint8_t written;               // 66: the host wrote during the results
  uint8_t failed_command;        // 67
  uint32_t busy;                 // 68: DSP cycles until RQM rises
  int16_t saved02[7];            // 72: parameters of the last command 0x02
  uint8_t pad86[2];
  uint64_t last_access_master;   // 88
  uint8_t access_seen;           // 96
  uint8_t pad97[7];
} Dsp1HleBlock;

// One stateless computation (commands needing the projection state fail).
bool dsp1_hle_execute(uint8_t command, const int16_t* params, int param_count, int16_t* results,
                      int result_capacity, int* out_result_count);
bool dsp1_hle_execute_state(Dsp1HleProjection* state, uint8_t command, const int16_t* params, int param_count,
                            int16_t* results, int result_capacity, int* out_result_count);
// Parameter and result word counts of a supported command; false for others.
bool dsp1_hle_command_shape(uint8_t command, int* out_param_count, int* out_result_count);
void dsp1_hle_state_reset(Dsp1HleProjection* state);
// DSP cycles a command keeps the chip busy after its last parameter; saved02
// holds the parameters of the last command 0x02 (for 0x06).
uint32_t dsp1_hle_busy_cycles(uint8_t command, const int16_t* params, const int16_t* saved02);

// The host protocol, used by dsp1_read / dsp1_write while the HLE is active.
void dsp1_hle_ready(Dsp1* dsp1);  // clears the block: idle, ready for a command
uint8_t dsp1_hle_read_data(Dsp1* dsp1);
void dsp1_hle_write_data(Dsp1* dsp1, uint8_t value);
// Accounts for an access that came without a sync since the previous one.
void dsp1_hle_note_access(Dsp1* dsp1);
void dsp1_hle_fail(Dsp1* dsp1, uint8_t command);
// Brings a loaded block into range (counts, indexes, phase, busy).
void dsp1_hle_sanitise(Dsp1HleBlock* block);

// Fixed-point routines.
int16_t dsp1_sin(int16_t angle);
int16_t dsp1_cos(int16_t angle);

#ifdef __cplusplus
}

namespace dsp1_hle {
// (coefficient, exponent) pairs.
void normalize(int16_t v, int16_t e, int16_t* out_c, int16_t* out_e);
void normalize_double(int32_t v, int16_t* out_c, int16_t* out_e);
void inverse(int16_t c, int16_t e, int16_t* out_c, int16_t* out_e);
int16_t distance_node(int32_t i);
}  // namespace dsp1_hle
#endif
