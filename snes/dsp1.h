// The DSP-1 maths coprocessor of DSP-1 boards, in one of two modes fixed at
// cartridge load: an interpreter of its signal processor running a user's
// firmware image (2,048 24-bit program words, 1,024 16-bit data words) at
// 7.6 MHz, or, with no image, the firmware-free command set of dsp1_hle.h.
// The console CPU reaches it through a data register and a status register.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "snes/dsp1_hle.h"
#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kDsp1StreamSize = 716,
  kDsp1FirmwareSize = 8192,
  kDsp1ClockHz = 7600000,
  kDsp1HostLogSize = 32,
};

typedef struct Dsp1Flags {
  uint8_t ov0, ov1, z, c, s0, s1;
} Dsp1Flags;

typedef struct Dsp1HostEvent {
  uint64_t master;
  uint8_t value;
  uint8_t direction;  // 0 read, 1 write
  uint8_t status;     // RQM << 7 | DRS << 4 | DRC << 2
  uint8_t phase;
  uint8_t command;
  uint8_t input_index;
  uint8_t output_index;
} Dsp1HostEvent;

typedef struct Dsp1 {
  uint32_t program_rom[2048];  // 24 bits each
  uint16_t data_rom[1024];
  uint16_t data_ram[256];

  uint16_t stack[16];
  uint16_t pc;  // 11 bits
  uint16_t rp;  // 10 bits
  uint16_t dp;  // 8 bits
  uint8_t sp;   // 4 bits
  uint16_t si, so;
  int16_t k, l, m, n, a, b;
  uint16_t tr, trb, dr;
  uint8_t p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm, siack, soack;
  Dsp1Flags flags_a, flags_b;

  uint32_t firmware_loaded;
  uint32_t hle_active;
  uint32_t missing_reports;
  uint32_t stop_reports;  // HLE stops reported, thinned to counts 1, 2, 4, 8, ...
  uint32_t busy;  // set during a firmware-mode sync

  uint64_t last_master;
  uint32_t remainder;  // master-clock units scaled by 7,600,000
  int64_t owed;

  uint64_t instructions, host_reads, host_writes;
  uint64_t cycles_credited;  // DSP cycles the clock has handed out, ever
  uint64_t command_counts[256];

  // Timing trace (firmware mode).
  uint64_t trace_stage_start;
  uint8_t trace_command;
  uint16_t trace_stage;
  uint16_t trace_inputs[7];
  uint8_t trace_input_count;

  Dsp1HostEvent host_log[kDsp1HostLogSize];
  uint64_t host_log_count;

  Dsp1HleBlock hle;
} Dsp1;

Dsp1* dsp1_create(void);
void dsp1_destroy(Dsp1* dsp1);
void dsp1_reset(Dsp1* dsp1);
// Sets the last master clock: after a reset or a fresh load the chip starts
// from the machine's clock rather than replaying everything since power-on.
void dsp1_reanchor(Dsp1* dsp1, uint64_t master);
// 1 when an image was loaded, 0 when the core switched to the HLE.
int dsp1_load_firmware(Dsp1* dsp1, const char* path_hint);
int dsp1_load_firmware_file(Dsp1* dsp1, const char* path);
void dsp1_sync(Dsp1* dsp1, uint64_t master_clock);
// Port 1 is the status register, 0 the data register.
uint8_t dsp1_read(Dsp1* dsp1, uint8_t port);
void dsp1_write(Dsp1* dsp1, uint8_t port, uint8_t value);
uint8_t dsp1_read_data_ram(Dsp1* dsp1, uint16_t address);
void dsp1_write_data_ram(Dsp1* dsp1, uint16_t address, uint8_t value);
void dsp1_saveload(Dsp1* dsp1, SaveLoadInfo* sli);

uint32_t dsp1_firmware_loaded(const Dsp1* dsp1);
uint32_t dsp1_hle_active(const Dsp1* dsp1);
bool dsp1_hle_failed(const Dsp1* dsp1);
uint8_t dsp1_hle_failed_command(const Dsp1* dsp1);
uint64_t dsp1_instructions_executed(const Dsp1* dsp1);
uint64_t dsp1_host_reads(const Dsp1* dsp1);
uint64_t dsp1_host_writes(const Dsp1* dsp1);
uint64_t dsp1_command_count(const Dsp1* dsp1, uint8_t command);

// The status register as the host reads it (its high byte).
uint8_t dsp1_status_byte(const Dsp1* dsp1);
// Logs a host access in the event ring.
void dsp1_log_host(Dsp1* dsp1, uint8_t value, uint8_t direction);

// Processor internals, exposed for tests.
void dsp1_op(Dsp1* dsp1, uint32_t word);
void dsp1_ld(Dsp1* dsp1, uint32_t word);
void dsp1_step(Dsp1* dsp1);  // one firmware instruction

#ifdef __cplusplus
}
#endif
