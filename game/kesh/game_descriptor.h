// The game module's face towards the runtime: the hook table kGameInfo and
// its callbacks. The run-frame hook drives the guest program through the
// interpreter bridge (reset vector, NMI and IRQ through the guest's vectors,
// idle time skipped up to the frame's deadline); the draw-frame hook renders
// the frame afterwards from the recorded register writes, showing the sprite
// and colour memories latched at the start of the frame; the game's save-state
// chunk carries the resume address, the latch and the runtime's execution
// record. Main thread only.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "runtime/common_rtl.h"
#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const RtlGameInfo kGameInfo;

void GameInitialize(void);
void GameRunOneFrame(void);
void GameDrawPpuFrame(void);
void GameStateSaveExtra(SaveLoadInfo* sli);
void GameStateLoadExtra(SaveLoadInfo* sli, uint32_t version);
void GameOnStateLoaded(uint32_t version);
void GameSessionReset(void);
// 24 characters; the same in every build that shares snapshots.
const char* GameSnapshotIdentity(void);
// Prepares, draws and copies the frame to dest (224 rows pitch bytes apart).
void RtlDrawPpuFrame(uint32_t* dest, uint32_t pitch);

// Frame-driver state.
extern int g_booted;
extern uint32_t g_resume_pc;            // 24-bit
extern uint32_t g_last_good_resume_pc;  // 24-bit
// Work-RAM byte $0022 at each NMI, indexed by the low 8 bits of the frame counter.
extern uint8_t g_q22_at_nmi[256];
// Master clocks skipped by parking in the current frame (CORVANE_PARK_STATS).
extern uint64_t g_park_skipped_master;

// True while the scan-out latch holds a frame's memories.
bool game_scanout_latch_valid(void);
// A park step: from clock, with an IRQ due in until_irq clocks (0 = none), not
// past deadline.
uint64_t game_park_step_target(uint64_t clock, uint64_t deadline, uint32_t until_irq);

// ---- For tests and tools: every guest run of the frame driver is reported
// with its start address (null: none); the GAME_ and CORVANE_PARK_STATS
// switches are read again at the next frame.
typedef void (*GameRunObserver)(uint32_t pc24);
void game_frame_driver_set_run_observer(GameRunObserver fn);
void game_frame_driver_reread_env_for_tests(void);

#ifdef __cplusplus
}
#endif
