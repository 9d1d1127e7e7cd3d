// What the SuperFX core (superfx.cpp) and its enhancement modes
// (superfx_replay.cpp) share; nothing outside the chip includes this.
#pragma once
#include "snes/superfx.h"

namespace superfx_internal {

constexpr uint32_t kNoFetchAddress = 0xFFFFFFFFu;

// Runs one step of the core (the instruction in the pipeline, or 6 idle clocks
// when stopped).
void step(SuperFx* core);
// Steps the core until GO clears, at most max_steps; true when it stopped.
bool run_until_stopped(SuperFx* core, uint32_t max_steps);
// Writes a pending pixel cache into the bitplanes (charging clocks).
void flush_pixel_cache(SuperFx* core, int which);
// The colour of pixel (x, y) as the bitplanes in RAM hold it, read through the
// GSU bus without charging clocks.
uint8_t read_pixel_uncharged(const SuperFx* core, uint8_t x, uint8_t y);

// Widescreen replay plotting, used while the replay-active flag is set.
void ws_plot(SuperFx* core);
uint8_t ws_rpix(const SuperFx* core);
// The enhancement triggers of a $301F job start, and the work the sync loop
// does after a step (a pending presentation replay, a requested widescreen replay).
void apply_job_start_triggers(SuperFx* core);
void serve_presentation_replay(SuperFx* core);
void serve_widescreen_replay(SuperFx* core);
// Frees the widescreen buffer set and clears its six pointers.
void free_widescreen_buffers(SuperFx* core);

}  // namespace superfx_internal
