// The performance log: the wall time of every emulated frame against the
// console's frame budget, spikes with an autopsy of where the time went, and
// per-second and per-session statistics in "kesh_diagnostics.log" beside the
// executable (five older logs kept as ".1" to ".5"). The frame loop and the
// picture output feed it phase timings through the notes below; a writer thread
// ("kesh-diag-log") keeps file output off the main thread.
//
// Switched on by feature "perf_log" of package "kesh.diagnostics" (options
// "spike_ms" and "every_frame"; environment KESH_DIAG_SPIKE_MS and
// KESH_DIAG_EVERY_FRAME override them). Every note but the video note is
// ignored while the log is not active. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Window;
struct SDL_Renderer;

// Plug-in entry points: activation, the plug-ins' reset, the per-frame callback
// and the process-exit report.
void kesh_diag_activate(void);
void kesh_diag_reset(void);
void kesh_diag_frame(void);
void kesh_diag_atexit(void);

// Notes from the host, all in milliseconds (-1 or any negative value: not measured).
void KeshDiag_NoteVideo(struct SDL_Window* window, struct SDL_Renderer* renderer, int vsync_on);
void KeshDiag_NotePresentMs(double ms);
void KeshDiag_NotePresentPhases(double upload, double clear, double blit, double overlay, double osd, double swap);
void KeshDiag_NoteLoopPhases(double emulate, double pump, double limit);
void KeshDiag_NoteEmulateCpuMs(double ms);
void KeshDiag_NoteUploadCpuMs(double ms);
void KeshDiag_NoteTextureLockMs(double ms);
void KeshDiag_NoteInputHeadMs(double ms);
void KeshDiag_NoteTextureFillUnlockMs(double fill, double unlock);
void KeshDiag_NoteIterationMs(double wall, double cpu);
void KeshDiag_NotePaceMs(double asked, double slept);
void KeshDiag_NotePresentIntervalMs(double ms);
void KeshDiag_NoteLongIteration(double wall, double cpu);
void KeshDiag_NoteEvent(const char* name);

// One log line (at most 1,022 characters, a line feed is added); nothing
// without an open log.
void diag_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The fixed explanation block of the log's header, one line each; *count gets
// how many.
const char* const* kesh_diag_explanation(size_t* count);

// Where the log goes; null (the default) means "kesh_diagnostics.log" beside
// the executable. Read when the log is opened.
void kesh_diag_set_log_path(const char* path);

// Test seams: a replacement performance counter (null restores the system's)
// with its frequency in ticks per second (0 stands for a machine without one),
// and holding the writer thread so that the ring fills.
void kesh_diag_test_set_clock(uint64_t (*counter)(void), uint64_t frequency);
void kesh_diag_test_stall_writer(int on);

#ifdef __cplusplus
}
#endif
