// Frame drivers for programs without recompiled code: they run the game's
// program entirely through the interpreter bridge and supply the run_frame and
// draw_ppu_frame hooks of an RtlGameInfo.
//
// The generic driver runs each frame as interpreter slices, taking the IRQ
// between slices on the same line as the beam driver (H/V timer or a
// coprocessor), and draws with a simplified HDMA of its own. The beam driver slices the frame against the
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

// The save-state extra chunk ("XSCK", version 2) of every frame driver, the
// game's included: the resume address, the booted flag and the version (16
// bytes, one transfer), a 1,060-byte scan-out latch block (one transfer; the
// generic and beam drivers keep no latch and write zeros, valid 0), then the
// execution record. A reader takes versions 0 (header only), 1 (and the latch)
// and 2 or more (and the record). A booted chunk whose resume address fails the
// plausibility rule is refused on load and recovered from at the next frame.
enum { kDriverStateExtraVersion = 2, kDriverStateHeaderSize = 16, kDriverStateLatchSize = 1060 };

// The latch block: the sprite and colour memories a frame's drawing shows.
// Stream layout (little-endian): OAM at 0, high OAM at 512, CGRAM at 544,
// valid (u32, 0 or 1) at 1056.
typedef struct SnesScanoutLatch {
  uint8_t oam[512];
  uint8_t high_oam[32];
  uint8_t cgram[512];
  uint32_t valid;
} SnesScanoutLatch;

// What the reader took from an accepted chunk.
typedef struct SnesDriverStateExtra {
  uint32_t resume_pc;     // masked to 24 bits
  bool booted;            // the header's flag, normalised
  uint32_t version;
  bool has_latch;         // version 1 or more: latch holds the chunk's block
  bool execution_loaded;  // version 2 or more with a valid record, pending RtlApplyExecutionState
  SnesScanoutLatch latch; // zeros without a block; valid normalised to 0 or 1
} SnesDriverStateExtra;

// Writes the chunk; a null latch writes the zero block.
void snes_frame_driver_save_extra(SaveLoadInfo* sli, uint32_t resume_pc, bool booted, const SnesScanoutLatch* latch);
// Reads a chunk into out. False, with nothing of the caller's to change, for a
// bad magic ("game: state extra chunk bad magic $%08X — ignored"), a booted
// header with an implausible resume address ("game: state extra carries an
// implausible resume pc $%06X — ignoring it") or a stream that ran short.
bool snes_frame_driver_load_extra(SaveLoadInfo* sli, SnesDriverStateExtra* out);
// p is implausible when 0, in the I/O area ($2000-$5FFF of banks with bit 6
// clear) or in the vector area ($FFE0 and above of banks $00 and $80).
bool snes_frame_driver_resume_plausible(uint32_t p);
// At the start of a frame after the first: a resume address that passes the
// rule becomes the last good one; one that fails it falls back to the last good
// one ("game: resume pc $%06X implausible — recovering to last good $%06X"), or,
// when that fails too, both are cleared for a cold boot ("... no good cursor to
// fall back to — cold booting ..."), and the answer is false.
bool snes_frame_driver_recover_resume(uint32_t* resume, uint32_t* last_good);

typedef void (*SnesBeamLineObserver)(Ppu* ppu, int line, void* user);
void snes_beam_frame_driver_run_frame(void);
void snes_beam_frame_driver_draw_ppu_frame(void);
void snes_beam_frame_driver_draw_ppu_frame_observed(SnesBeamLineObserver observer, void* user);
void snes_beam_frame_driver_reset(void);
// The beam driver's game-info table (title as for the generic one).
const RtlGameInfo* snes_beam_frame_driver_game_info(const char* variant_id);
uint32_t snes_beam_frame_driver_resume_pc(void);

// The CPU's IRQ line: the H/V timer (TIMEUP) or a coprocessor's IRQ output.
bool snes_frame_driver_irq_line(void);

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
