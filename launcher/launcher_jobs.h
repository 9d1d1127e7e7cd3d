// Background jobs: one job at a time on a worker thread that calls one hook of
// the configuration (prepare / generate, rebuild, toolchain, FMV optimisations,
// BIOS preparation). The hook reports progress through prep_progress_cb; the UI
// thread polls once per frame (launcher_model_poll_prepare_disc), copies the
// progress into the model and, once the worker is done, applies the result.
//
// Threading: the UI thread writes the record only while no job runs. The worker
// writes out_path, error and ok and then publishes `done` with release order;
// the poll reads them only after it saw `done` with acquire order. progress,
// progress_text, updated and model are guarded by g_prep_lock, which is
// statically initialised. The worker is joined before the next job starts and
// by launcher_jobs_shutdown, which the launcher entry calls before it returns.
#pragma once
#include <atomic>
#include <mutex>

#include "launcher/launcher_model.h"

enum LauncherPrepJobKind {
  PREP_KIND_PREPARE = 0,     // prepare_generate, else prepare_disc
  PREP_KIND_REBUILD = 1,     // rebuild
  PREP_KIND_TOOLCHAIN = 2,   // toolchain_ensure
  PREP_KIND_PGO = 3,         // pgo_optimize
  PREP_KIND_FMV_TIMING = 4,  // fmv_timing_optimize
  PREP_KIND_BIOS = 5,        // bios_prepare
};

struct LauncherPrepJob {
  LauncherModel* model;     // the model that started the job; NULL once the UI took the result
  char in_path[512];        // game file, or the BIOS path for PREP_KIND_BIOS
  char out_path[512];       // written by the hook: prepared game file, relaunch path, or "ok"
  char error[256];          // written by the hook
  char progress_text[256];
  char zip_path[512];       // toolchain zip chosen in the wizard
  float progress;           // -1: text only
  int32_t kind;             // LauncherPrepJobKind
  int32_t toolchain_mode;   // 0 no download, 1 download allowed, 2 update
  int32_t ok;               // hook result, 1 = success
  std::atomic<int32_t> done;
  int32_t updated;          // set by the progress callback, cleared by the poll
  // The hook of the kind, taken from the model when the job starts so the
  // worker never reads the model; all NULL for a missing hook.
  RecompLauncherJobFn job_hook;
  RecompLauncherToolchainEnsureFn toolchain_hook;
  RecompLauncherBiosPrepareFn bios_hook;
};

extern LauncherPrepJob g_prep_job;
extern std::mutex g_prep_lock;

// The progress callback every hook receives, with the job as its user pointer.
void prep_progress_cb(void* job, float fraction, const char* text);
// The worker's body (runs on the job thread).
void prep_thread_main(LauncherPrepJob* job);

// UI-thread operations.
void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
void launcher_model_start_ensure_toolchain(LauncherModel* model);
bool launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
void launcher_model_poll_prepare_disc(LauncherModel* model);

// Rebuild and the two optimisation requests.
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_begin_rebuild_locked(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);

// The common start (clears the record, sets the model's job fields, starts the
// worker). title NULL leaves job_title as it is. Used by every starter.
void lm_job_start(LauncherModel* model, int kind, const char* in_path, const char* title, const char* status);

// Waits for a worker still running (a job whose launcher run has ended) and
// forgets it. The launcher entry calls it before it returns.
void launcher_jobs_shutdown(void);
// Called by launcher_jobs_request_cancel: ends the job's outside programs
// running at that moment (the code-generation host sets it).
void launcher_jobs_set_cancel_hook(void (*fn)(void));
// A cancel request: set by launcher_jobs_shutdown for a job still running (or
// by launcher_jobs_request_cancel), it holds until the next job starts (or
// launcher_jobs_reset_cancel). Hooks test it to start no new program and to
// stop their long loops; any thread may ask.
bool launcher_jobs_cancel_requested(void);
void launcher_jobs_request_cancel(void);
void launcher_jobs_reset_cancel(void);
// For tests: the next `count` worker starts fail as if no thread could be made.
void launcher_jobs_fail_thread_starts(int count);
