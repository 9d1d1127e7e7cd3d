// Background jobs: the job record, the worker, the progress callback, the poll
// that applies results, and the starters of every job kind.
#include "launcher/launcher_jobs.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_game_file.h"
#include "launcher/lm_text.h"

// Runs the launcher's long operations off the UI thread, using one shared record and one worker. A
// starter fills the record and picks the hook, the worker calls it and stores the outcome, and a
// later poll moves that outcome into the model. A BIOS choice still uncommitted when a prepare,
// BIOS or rebuild-type job ends is committed on success and reverted on failure; a prepare that
// leads into a rebuild leaves that decision to the rebuild. Toolchain jobs do not touch it.
// Cancelling is a separate flag that a running hook has to test for itself.
LauncherPrepJob g_prep_job;
// Not recursive, and the progress callback takes it on the worker thread. Joining the worker or
// starting a job while holding it would deadlock.
std::mutex g_prep_lock;

namespace {

// Must be joined before it is assigned again or destroyed: std::thread ends the program if either
// happens while it is still joinable.
std::thread s_worker;
// Number of coming starts that job_start makes fail; each such start uses one up.
int s_fail_starts = 0;

const char* kind_missing_message(int kind) {
  switch (kind) {
    case PREP_KIND_REBUILD: return "No rebuild callback.";
    case PREP_KIND_TOOLCHAIN: return "No toolchain ensure callback.";
    case PREP_KIND_PGO: return "No PGO optimize callback.";
    case PREP_KIND_FMV_TIMING: return "No FMV timing optimize callback.";
    case PREP_KIND_BIOS: return "No BIOS prepare callback.";
    default: return "No prepare callback.";
  }
}

// Must run only when no worker is alive. Clearing done matters most: a 1 left from the last job
// would make the next poll apply a result before the new worker has produced one. Relaxed order is
// enough because starting the thread makes these writes visible to it.
void clear_record(LauncherPrepJob* job) {
  job->model = nullptr;
  job->in_path[0] = job->out_path[0] = job->error[0] = job->progress_text[0] = job->zip_path[0] = 0;
  job->progress = 0.0f;
  job->kind = job->toolchain_mode = job->ok = 0;
  job->done.store(0, std::memory_order_relaxed);
  job->updated = 0;
  job->job_hook = nullptr;
  job->toolchain_hook = nullptr;
  job->bios_hook = nullptr;
}

// The joinable test lets this be called at any time, since join() on a thread that was never
// started or is already joined throws.
void join_worker() {
  if (s_worker.joinable()) s_worker.join();
}

// The hook of a kind, looked up on the UI thread when the job starts.
void take_hook(LauncherPrepJob* job, const LauncherModel* m) {
  // Sets only the field that belongs to the kind, so it relies on clear_record having emptied the
  // others and on job->kind being set first. A hook the model lacks stays null here and is
  // reported by the worker, not by the starter.
  switch (job->kind) {
    case PREP_KIND_PREPARE: job->job_hook = m->prepare_generate ? m->prepare_generate : m->prepare_disc; break;
    case PREP_KIND_REBUILD: job->job_hook = m->rebuild; break;
    case PREP_KIND_TOOLCHAIN: job->toolchain_hook = m->toolchain_ensure; break;
    case PREP_KIND_PGO: job->job_hook = m->pgo_optimize; break;
    case PREP_KIND_FMV_TIMING: job->job_hook = m->fmv_timing_optimize; break;
    case PREP_KIND_BIOS: job->bios_hook = m->bios_prepare; break;
    default: break;
  }
}

const char* error_or(const char* error, const char* fallback) { return error[0] ? error : fallback; }

// Returns the user to page 1 of the setup wizard, but only in setup mode or when the BIOS switch
// began in the wizard. The flag is cleared either way, so one switch reopens the wizard at most
// once.
void wizard_step(LauncherModel* m) {
  if (m->bios_switch_from_wizard || m->setup_mode) {
    m->setup_wizard_open = true;
    m->setup_wizard_page = 1;
  }
  m->bios_switch_from_wizard = false;
}

// Shared ending of the three kinds that produce a program to relaunch. PREP_KIND_REBUILD takes the
// last branch of the text selection.
void finish_rebuild_kind(LauncherModel* m, int kind, bool ok, const char* out, const char* error) {
  const char* done_text;
  const char* restart_text;
  const char* fail_text;
  if (kind == PREP_KIND_PGO) {
    done_text = lm::or_default(m->pgo_done_text, "FMV optimize complete.");
    restart_text = "FMV optimize complete — restarting…";
    fail_text = "FMV optimize failed.";
  } else if (kind == PREP_KIND_FMV_TIMING) {
    done_text = lm::or_default(m->fmv_timing_done_text, "FMV timing applied.");
    restart_text = "FMV timing applied — restarting…";
    fail_text = "FMV timing apply failed.";
  } else {
    done_text = lm::or_default(m->rebuild_done_text, "Build complete.");
    restart_text = "Build complete — restarting…";
    fail_text = "Rebuild failed.";
  }
  // Success needs a path as well as the ok flag. A hook that answers non-zero but leaves out_path
  // empty lands in the failure part below, with the fallback text if it wrote no error either.
  if (ok && out[0]) {
    lm::copy(m->relaunch_path, out);
    lm_bios_commit_uncommitted(m);
    m->bios_switch_from_wizard = false;
    lm_persist_setup_sidecars(m);
    m->media_prepared = true;
    lm::copy(m->job_status, done_text);
    m->job_error[0] = 0;
    // Without exit_after_rebuild the new path is only remembered in relaunch_path and the launcher
    // stays open with the done text.
    if (m->exit_after_rebuild) {
      lm::copy(m->job_status, restart_text);
      m->action = LAUNCHER_ACTION_RELAUNCH;
    }
    return;
  }
  // Undo the BIOS choice before wizard_step, which clears the flag saying where the switch came
  // from.
  lm_bios_revert_uncommitted(m);
  m->job_status[0] = 0;
  lm::copy(m->job_error, error_or(error, fail_text));
  wizard_step(m);
}

}  // namespace

// Runs on whichever thread the hook calls it from. Only the latest report is kept: two calls
// between polls show just the second fraction. An empty text keeps the previous one, so a hook can
// move the bar without repeating its message.
void prep_progress_cb(void* user, float fraction, const char* text) {
  LauncherPrepJob* job = static_cast<LauncherPrepJob*>(user);
  if (!job) return;
  std::lock_guard<std::mutex> lock(g_prep_lock);
  job->progress = fraction;
  if (!lm::empty(text)) lm::copy(job->progress_text, text);
  job->updated = 1;
}

// A hook answers non-zero for success. Nothing here touches the model, which the UI thread may be
// changing meanwhile.
void prep_thread_main(LauncherPrepJob* job) {
  job->out_path[0] = job->error[0] = 0;
  job->ok = 0;
  int result = 0;
  bool missing = false;
  switch (job->kind) {
    case PREP_KIND_TOOLCHAIN:
      if (!job->toolchain_hook) missing = true;
      else
        result = job->toolchain_hook(job->toolchain_mode, job->zip_path[0] ? job->zip_path : nullptr, job->error,
                                     sizeof job->error, prep_progress_cb, job);
      break;
    case PREP_KIND_BIOS:
      if (!job->bios_hook) missing = true;
      else result = job->bios_hook(job->in_path, job->error, sizeof job->error, prep_progress_cb, job);
      break;
    default:
      if (!job->job_hook) missing = true;
      else
        result = job->job_hook(job->in_path, job->out_path, sizeof job->out_path, job->error, sizeof job->error,
                               prep_progress_cb, job);
      break;
  }
  // Hooks write into fixed buffers; keep them terminated whatever they did.
  job->out_path[sizeof job->out_path - 1] = 0;
  job->error[sizeof job->error - 1] = 0;
  if (missing) {
    lm::copy(job->error, kind_missing_message(job->kind));
  } else if (result) {
    job->ok = 1;
    // These two hooks have no output path parameter, so a fixed text fills the field on success.
    if (job->kind == PREP_KIND_TOOLCHAIN || job->kind == PREP_KIND_BIOS) lm::copy(job->out_path, "ok");
  }
  // Must stay the last write to the record: once the poll sees 1, it reads the result and the
  // record may be reused.
  job->done.store(1, std::memory_order_release);
}

namespace {

// Does not test job_running itself; if a worker is still alive, the join blocks the UI thread
// until it ends. in_path and zip_path must not point into g_prep_job, because clear_record empties
// those fields before they are copied.
void job_start(LauncherModel* m, int kind, const char* in_path, const char* title, const char* status,
               int toolchain_mode, const char* zip_path) {
  // The previous worker has published its result by now (or belongs to a run
  // that has ended); it is finished before its record is reused.
  join_worker();
  // Only after the join: dropping the request earlier would let a cancelled old worker carry on,
  // and leaving it set would stop the new job at its first test.
  launcher_jobs_reset_cancel();
  LauncherPrepJob* job = &g_prep_job;
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    clear_record(job);
    job->model = m;
    job->kind = kind;
    // Negative means no fraction is known yet; the poll then leaves the model's bar value alone.
    job->progress = -1.0f;
    lm::copy(job->in_path, in_path);
    job->toolchain_mode = toolchain_mode;
    lm::copy(job->zip_path, zip_path);
    take_hook(job, m);
  }
  m->job_running = true;
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;
  m->job_error[0] = 0;
  if (title) lm::copy(m->job_title, title);
  lm::copy(m->job_status, status);
  bool started = false;
  // A simulated failure skips thread creation and so takes the same path as a real one.
  if (s_fail_starts > 0) {
    s_fail_starts--;
  } else {
    try {
      s_worker = std::thread(prep_thread_main, job);
      started = true;
    } catch (const std::system_error&) {
    }
  }
  // Undo the running state at once, as no worker will ever set done and the poll would otherwise
  // wait forever.
  if (!started) {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    job->model = nullptr;
    m->job_running = false;
    lm::copy(m->job_error, "Failed to start prepare thread.");
    m->job_status[0] = 0;
  }
}

}  // namespace

void lm_job_start(LauncherModel* m, int kind, const char* in_path, const char* title, const char* status) {
  if (m) job_start(m, kind, in_path, title, status, 0, nullptr);
}

// Each call adds 0.02 to the spinner, so it wraps after about 50 polls. Progress is copied before
// done is tested, so a report made just before the worker finished still reaches the model.
void launcher_model_poll_prepare_disc(LauncherModel* m) {
  if (!m || !m->job_running) return;
  m->job_spinner += 0.02f;
  if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;
  LauncherPrepJob* job = &g_prep_job;
  int kind, ok;
  char out[512], error[256];
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    // A record started by another model, or already taken, is not applied here.
    if (job->model != m) return;
    if (job->updated) {
      if (job->progress >= 0.0f) m->job_progress = job->progress;
      if (job->progress_text[0]) lm::copy(m->job_status, job->progress_text);
      job->updated = 0;
    }
    if (!job->done.load(std::memory_order_acquire)) return;
    kind = job->kind;
    ok = job->ok;
    // Local copies are needed because the rebuild started further down clears the record.
    lm::copy(out, job->out_path);
    lm::copy(error, job->error);
    job->model = nullptr;
  }
  // Outside the lock, and brief, since the worker stores done as its final step.
  join_worker();
  m->job_running = false;
  m->job_progress = -1.0f;
  switch (kind) {
    case PREP_KIND_TOOLCHAIN:
      m->job_title[0] = 0;
      if (ok) {
        m->toolchain_ok = true;
        m->toolchain_update_found = false;
        m->toolchain_keep_current = false;
        m->setup_wizard_page = 1;
        m->job_error[0] = 0;
        lm::copy(m->job_status, "Build tools ready — continue with BIOS and disc.");
      } else {
        // The wizard page is left unchanged, so the user can retry from where the install was
        // started.
        m->job_status[0] = 0;
        lm::copy(m->job_error, error_or(error, "Toolchain install failed."));
      }
      return;
    case PREP_KIND_BIOS:
      m->job_title[0] = 0;
      if (ok) {
        lm_bios_commit_uncommitted(m);
        launcher_model_refresh_bios_status(m);
        m->job_error[0] = 0;
        lm::copy(m->job_status, lm::or_default(m->bios_prepare_done_text, "BIOS ready."));
      } else {
        lm_bios_revert_uncommitted(m);
        m->job_status[0] = 0;
        lm::copy(m->job_error, error_or(error, "BIOS prepare failed."));
      }
      // Runs after success as well as failure: a prepared BIOS is one step of the setup, not its
      // end.
      wizard_step(m);
      return;
    case PREP_KIND_REBUILD:
    case PREP_KIND_PGO:
    case PREP_KIND_FMV_TIMING:
      finish_rebuild_kind(m, kind, ok != 0, out, error);
      return;
    default:
      break;
  }
  if (ok && out[0]) {
    // Has to come before the rebuild, which takes its input from m->game_path.
    launcher_model_set_rom(m, out);
    m->job_error[0] = 0;
    // The BIOS choice stays uncommitted on this path; finish_rebuild_kind commits or reverts it
    // when the rebuild ends.
    if (m->rebuild_after_prepare && m->rebuild) {
      launcher_model_begin_rebuild_locked(m);
      return;
    }
    lm_bios_commit_uncommitted(m);
    m->bios_switch_from_wizard = false;
    m->media_prepared = true;
    lm::copy(m->job_status, lm::or_default(m->prepare_done_text, "Disc ready."));
    return;
  }
  lm_bios_revert_uncommitted(m);
  m->job_status[0] = 0;
  lm::copy(m->job_error, error_or(error, "Disc prepare failed."));
  wizard_step(m);
}

// The path is copied first, so it stays intact even if it points at text in the model that
// launcher_model_set_rom changes. The ROM is set again only when no game is loaded or the path
// differs.
void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
  if (!m || m->job_running || lm::empty(path) || !(m->prepare_generate || m->prepare_disc)) return;
  char in[512];
  lm::copy(in, path);
  if (!m->has_game || std::strcmp(in, m->game_path) != 0) launcher_model_set_rom(m, in);
  lm_persist_setup_sidecars(m);
  lm_job_start(m, PREP_KIND_PREPARE, in, "", lm::or_default(m->prepare_progress_text, "Preparing disc image…"));
}

// An unmanaged toolchain never holds the wizard back, even during a job. With a managed one, an
// installed toolchain that has an unanswered update is not enough: the user must keep the current
// one, allow the download or pick a zip.
bool launcher_model_can_advance_toolchain(const LauncherModel* m) {
  if (!m) return false;
  if (!m->toolchain_managed) return true;
  if (m->job_running) return false;
  return (m->toolchain_ok && (!m->toolchain_update_found || m->toolchain_keep_current)) || m->toolchain_download ||
         m->toolchain_zip_path[0];
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
  if (!m || !m->toolchain_managed || !m->toolchain_ok || !m->toolchain_update_found) return;
  m->toolchain_keep_current = true;
  m->setup_wizard_page = 1;
  m->job_error[0] = 0;
  lm::copy(m->job_status, "Keeping current toolchain — continue with BIOS and disc.");
}

namespace {

// Downloading wins over a chosen zip: with toolchain_download set the zip is not passed on. The
// mode is then 2 for an update and 1 for a first install; a zip install uses 0 even when it
// replaces an older toolchain.
void start_toolchain(LauncherModel* m, bool update) {
  if (!m->toolchain_ensure) {
    lm::copy(m->job_error, "Toolchain install is not available in this build.");
    return;
  }
  bool have = m->toolchain_ok && (!m->toolchain_update_found || m->toolchain_keep_current);
  if (!have && !m->toolchain_download && !m->toolchain_zip_path[0]) {
    lm::copy(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    return;
  }
  const char* title = update ? "Updating build tools…" : "Installing build tools…";
  const char* status = !m->toolchain_download ? "Installing toolchain from zip…"
                       : update              ? "Downloading toolchain update…"
                                             : "Downloading portable cmake/clang…";
  int mode = m->toolchain_download ? (update ? 2 : 1) : 0;
  job_start(m, PREP_KIND_TOOLCHAIN, "", title, status, mode, m->toolchain_download ? nullptr : m->toolchain_zip_path);
}

}  // namespace

// Decides between keeping what is installed and starting a job. The toolchain_is_ready hook is
// asked only while toolchain_ok is false. Example: update found, toolchain_ok false, keep_current
// true: a ready toolchain is used as it is, otherwise a plain install starts with update false.
void launcher_model_start_ensure_toolchain(LauncherModel* m) {
  if (!m || m->job_running) return;
  if (!m->toolchain_managed) {
    m->toolchain_ok = true;
    m->setup_wizard_page = 1;
    return;
  }
  bool ready = false;
  bool use_existing;
  bool update = false;
  if (m->toolchain_update_found && m->toolchain_ok) {
    use_existing = m->toolchain_keep_current;
    update = !use_existing;
  } else if (m->toolchain_update_found) {
    update = !m->toolchain_keep_current;
    ready = m->toolchain_is_ready && m->toolchain_is_ready();
    use_existing = ready && !update;
  } else if (m->toolchain_ok) {
    use_existing = true;
  } else {
    ready = m->toolchain_is_ready && m->toolchain_is_ready();
    use_existing = ready;
  }
  if (use_existing) {
    m->toolchain_ok = true;
    m->setup_wizard_page = 1;
    m->job_error[0] = 0;
    lm::copy(m->job_status, "Using existing portable toolchain.");
    return;
  }
  start_toolchain(m, update);
}

void launcher_model_start_rebuild(LauncherModel* m) {
  if (!m || m->job_running || !m->rebuild) return;
  if (!m->game_path[0]) {
    lm::copy(m->job_error, "Select a ROM before rebuilding.");
    return;
  }
  // The shared start passes a null title, which keeps job_title, so an old title has to be removed
  // here.
  m->job_title[0] = 0;
  launcher_model_begin_rebuild_locked(m);
}

// Despite its name it must be called without g_prep_lock, which job_start takes. It does not check
// for a rebuild hook; if there is none, the worker reports that as the job's error.
void launcher_model_begin_rebuild_locked(LauncherModel* m) {
  if (!m) return;
  char game[512];
  lm::copy(game, m->game_path);
  lm_job_start(m, PREP_KIND_REBUILD, game, nullptr, lm::or_default(m->rebuild_progress_text, "Building game…"));
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
  if (m && !m->job_running && m->pgo_optimize) m->pgo_confirm_open = true;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m) m->pgo_confirm_open = false;
}

// A running job or a missing hook leaves the dialog open; a missing game file closes it and shows
// the error instead.
void launcher_model_pgo_confirm_accept(LauncherModel* m) {
  if (!m || m->job_running || !m->pgo_optimize) return;
  m->pgo_confirm_open = false;
  if (!m->game_path[0]) {
    lm::copy(m->job_error, "Select a disc image before optimizing FMV.");
    return;
  }
  char game[512];
  lm::copy(game, m->game_path);
  lm_job_start(m, PREP_KIND_PGO, game, "Optimize FMV Playback",
               lm::or_default(m->pgo_progress_text, "Optimizing FMV (instrument → train → rebuild)…"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
  if (m && !m->job_running && m->fmv_timing_optimize) m->fmv_timing_confirm_open = true;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m) m->fmv_timing_confirm_open = false;
}

// Same order of checks as the PGO accept: the dialog closes before the game path is tested.
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
  if (!m || m->job_running || !m->fmv_timing_optimize) return;
  m->fmv_timing_confirm_open = false;
  if (!m->game_path[0]) {
    lm::copy(m->job_error, "Select a disc image before applying FMV timing.");
    return;
  }
  char game[512];
  lm::copy(game, m->game_path);
  lm_job_start(m, PREP_KIND_FMV_TIMING, game, "Apply FMV Timing Opt",
               lm::or_default(m->fmv_timing_progress_text, "Regenerating sources and rebuilding…"));
}

namespace {
void (*s_cancel_hook)(void) = nullptr;
std::atomic<bool> s_cancelled{false};
}

// Null removes the hook. The pointer is a plain variable, so set it before another thread may
// request a cancel.
void launcher_jobs_set_cancel_hook(void (*fn)(void)) { s_cancel_hook = fn; }

bool launcher_jobs_cancel_requested(void) { return s_cancelled.load(std::memory_order_acquire); }

void launcher_jobs_request_cancel(void) {
  // The flag goes up before the hook runs, so a job that tests it after its programs were ended
  // already sees the request.
  s_cancelled.store(true, std::memory_order_release);
  if (s_cancel_hook) s_cancel_hook();
}

void launcher_jobs_reset_cancel(void) { s_cancelled.store(false, std::memory_order_release); }

// A worker that has already finished is only joined and raises no cancel request. Clearing model
// drops a result that was not polled, since no later poll can match it.
void launcher_jobs_shutdown(void) {
  // A job still running has outside programs and long loops behind it: the
  // cancel request ends the programs running now, keeps new ones from
  // starting and stops the loops, so the join below is short.
  if (s_worker.joinable() && !g_prep_job.done.load(std::memory_order_acquire)) launcher_jobs_request_cancel();
  join_worker();
  std::lock_guard<std::mutex> lock(g_prep_lock);
  g_prep_job.model = nullptr;
}

void launcher_jobs_fail_thread_starts(int count) { s_fail_starts = count > 0 ? count : 0; }
