// Frame drivers for programs without recompiled code: they run the game's
// program entirely through the interpreter bridge and supply the run_frame and
// draw_ppu_frame hooks of an RtlGameInfo.
//
// The generic driver runs each frame as interpreter slices and draws with a
// simplified HDMA of its own. The beam driver slices the frame against the
// beam, so that H/V timer IRQs and coprocessor IRQs are taken at their lines,
// and draws with the machine's own HDMA and the raster recorder.
#pragma once
#include <stdint.h>

#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ppu Ppu;

enum { kBootPolicyMaxPokes = 8 };

typedef struct SnesGenericBootPolicy {
  struct {
    uint32_t address;  // 24-bit
    uint8_t value;
  } pokes[kBootPolicyMaxPokes];
  uint32_t poke_count;
  uint32_t entry;  // 24-bit; 0 = the reset vector
} SnesGenericBootPolicy;

// Copies the policy (null clears it), keeping at most 8 pokes.
void snes_generic_frame_driver_set_boot_policy(const SnesGenericBootPolicy* policy);
const SnesGenericBootPolicy* snes_generic_frame_driver_boot_policy(void);
// The driver's game-info table with the given title (the default "variant").
const RtlGameInfo* snes_generic_frame_driver_game_info(const char* variant_id);
void snes_generic_frame_driver_run_frame(void);
void snes_generic_frame_driver_draw_ppu_frame(void);
void snes_generic_frame_driver_reset(void);
// Where the generic driver's program continues (0 = not started).
uint32_t snes_generic_frame_driver_resume_pc(void);

// The save-state extra chunk of both drivers ("XSCK", version 2): the resume
// address, the booted flag and the version (16 bytes), a 1,060-byte scan-out
// latch block (the drivers keep no latch: zeros, valid 0), then the execution
// record. A reader takes versions 0 (header only), 1 (and the latch) and 2 or
// more (and the record). A resume address that fails the plausibility rule is
// refused on load and recovered from at the next frame.
enum { kDriverStateExtraVersion = 2, kDriverStateHeaderSize = 16, kDriverStateLatchSize = 1060 };
// p is implausible when 0, in the I/O area ($2000-$5FFF of banks with bit 6
// clear) or in the vector area ($FFE0 and above of banks $00 and $80).
bool snes_frame_driver_resume_plausible(uint32_t p);

typedef void (*SnesBeamLineObserver)(Ppu* ppu, int line, void* user);
void snes_beam_frame_driver_run_frame(void);
void snes_beam_frame_driver_draw_ppu_frame(void);
void snes_beam_frame_driver_draw_ppu_frame_observed(SnesBeamLineObserver observer, void* user);
void snes_beam_frame_driver_reset(void);
// The beam driver's game-info table (title as for the generic one).
const RtlGameInfo* snes_beam_frame_driver_game_info(const char* variant_id);
uint32_t snes_beam_frame_driver_resume_pc(void);

// Pushes an interrupt frame for a return to resume24 on the stack of g_cpu:
// the bank (native mode only), PC high, PC low, then the packed P byte.
void cpu_push_interrupt_frame_at(uint32_t resume24);

// The simplified HDMA channel of the generic driver's drawing.
typedef struct SimpleHdmaState {
  const uint8_t* table;     // null = inactive
  const uint8_t* indirect;  // current indirect data pointer
  uint8_t counter;          // line counter byte
  uint8_t mode;             // indirect << 6 | transfer mode
  uint8_t b_adr;
  uint8_t ind_bank;
} SimpleHdmaState;

void SimpleHdma_Init(SimpleHdmaState* state, int channel);
const uint8_t* SimpleHdma_GetPtr(uint32_t addr24);
void SimpleHdma_DoLine(SimpleHdmaState* state);

#ifdef __cplusplus
}
#endif
