// Mod preparation before the game starts and the commit job: the provider's
// commit runs at PLAY, either at once on this thread or, when the provider
// prepares in the background, on a worker thread while the launcher shows the
// "Preparing game" window. The worker hands its result over through `done`
// alone (release on its side, acquire on ours) and is joined before anyone
// reads `ok` or `error_text`.
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

#include "launcher/lm_text.h"
#include "launcher/ui/launcher_mod_prep.h"

namespace {

constexpr const char* kFailed = "The mod operation failed.";
constexpr const char* kPrepareThrew = "The mod preparation callback raised an exception.";
constexpr const char* kCommitThrew = "The mod operation raised an exception.";

const char* provider_error(const char* (*error)(void*), void* ctx) {
  const char* e = error ? error(ctx) : nullptr;
  return lm::or_default(e, kFailed);
}

// Runs a preparation slot; an exception becomes the text the user sees.
template <typename Fn>
bool guarded(char (&text)[1024], Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    lm::copy(text, lm::or_default(e.what(), kFailed));
  } catch (...) {
    lm::copy(text, kPrepareThrew);
  }
  return false;
}

bool same_path(const char* a, const char* b) { return std::strcmp(lm::or_empty(a), lm::or_empty(b)) == 0; }

}  // namespace

// Does nothing unless queue() has armed the job, so a repeated call cannot run the same commit
// twice. The split from queue() lets the caller show its window before the work begins.
void LauncherModCommitJob::start() {
  if (!start_pending) return;
  start_pending = false;
  // A worker that has finished still counts as joinable, and assigning to a joinable std::thread
  // ends the process.
  if (thread.joinable()) thread.join();
  try {
    thread = std::thread([this] {
      bool result = false;
      char text[1024] = "";
      // An exception leaving a thread function would terminate the launcher, so both the commit
      // and the error query run inside this try.
      try {
        result = commit && commit(ctx, rom_path) != 0;
        if (!result) lm::copy(text, provider_error(error, ctx));
      } catch (const std::exception& e) {
        result = false;
        lm::copy(text, lm::or_default(e.what(), kFailed));
      } catch (...) {
        result = false;
        lm::copy(text, kCommitThrew);
      }
      // These plain fields have to be written before the release store below, because a reader
      // that sees `done` as true takes them as final.
      ok = result;
      std::memcpy(error_text, text, sizeof error_text);
      done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    lm::copy(error_text, lm::or_default(e.what(), kFailed));
    ok = false;
    done.store(true, std::memory_order_release);
  }
}

LauncherModCommitJob::~LauncherModCommitJob() {
  // The worker uses this object through `this`, so destruction waits until the provider's commit
  // has returned.
  if (thread.joinable()) thread.join();
}

int LauncherModPreparation::queue(const RecompLauncherCModProvider* provider, const char* rom_path, bool launch_flag) {
  launch_after_commit = launch_flag;
  // A busy job is refused before its fields are touched, since its worker may still be reading
  // them.
  if (!provider || !provider->commit || job.busy) return MOD_PREP_FAILED;
  job.commit = provider->commit;
  job.error = provider->error;
  job.ctx = provider->ctx;
  lm::copy(job.rom_path, rom_path);
  job.error_text[0] = 0;
  job.ok = false;
  // Relaxed is enough for the reset: creating the thread in start() makes the earlier writes
  // visible to the worker.
  job.done.store(false, std::memory_order_relaxed);
  job.busy = true;
  job.start_pending = true;
  return MOD_PREP_QUEUED;
}

int LauncherModPreparation::request(const RecompLauncherCModProvider* provider, const char* rom_path,
                                    bool launch_flag) {
  prep_error_text[0] = 0;
  int r = 0;
  // The provider and its prepare_begin slot must be present here; launch and prepare_if_changed
  // test both before they call.
  if (!guarded(prep_error_text, [&] { r = provider->prepare_begin(provider->ctx, lm::or_empty(rom_path)); })) {
    failed = true;
    return MOD_PREP_FAILED;
  }
  // A result of 0 means the commit still has to run and is queued, 1 means there is nothing left
  // to commit, and other values are failures described by the provider.
  if (r == 0) return queue(provider, rom_path, launch_flag);
  if (r == 1) return MOD_PREP_DONE;
  lm::copy(prep_error_text, provider_error(provider->error, provider->ctx));
  return MOD_PREP_FAILED;
}

void LauncherModPreparation::remember(const RecompLauncherCModProvider* provider, const char* rom_path,
                                      uint64_t fingerprint) {
  last_provider = provider;
  lm::copy(last_rom_path, rom_path);
  last_fingerprint = fingerprint;
  prepared = true;
}

int LauncherModPreparation::launch(const RecompLauncherCModProvider* provider, bool resume, const char* rom_path) {
  // A second PLAY during a running job reports it as queued and leaves it alone.
  if (job.busy) return MOD_PREP_QUEUED;
  failed = false;
  prep_error_text[0] = 0;
  if (!provider || !provider->commit) return MOD_PREP_DONE;
  // The commit runs on the calling thread here, so this call blocks until the provider returns.
  if (resume || !provider->background_prepare) {
    int r = 0;
    try {
      r = provider->commit(provider->ctx, lm::or_empty(rom_path));
    } catch (const std::exception& e) {
      lm::copy(prep_error_text, lm::or_default(e.what(), kFailed));
      return MOD_PREP_FAILED;
    } catch (...) {
      lm::copy(prep_error_text, kCommitThrew);
      return MOD_PREP_FAILED;
    }
    if (r) return MOD_PREP_DONE;
    lm::copy(prep_error_text, provider_error(provider->error, provider->ctx));
    return MOD_PREP_FAILED;
  }
  if (provider->prepare_begin && provider->selection_fingerprint) {
    uint64_t fp = 0;
    if (!guarded(prep_error_text, [&] { fp = provider->selection_fingerprint(provider->ctx); })) {
      failed = true;
      return MOD_PREP_FAILED;
    }
    // Recording the target and fingerprint keeps the next idle check from preparing the same
    // selection again.
    remember(provider, rom_path, fp);
    failed = false;
    return request(provider, rom_path, true);
  }
  return queue(provider, rom_path, true);
}

int LauncherModPreparation::prepare_if_changed(const RecompLauncherCModProvider* provider, bool resume,
                                               const char* rom_path) {
  if (!provider || resume || job.busy || !provider->background_prepare || !provider->commit ||
      !provider->prepare_begin || !provider->selection_fingerprint || lm::empty(rom_path))
    return MOD_PREP_NOTHING;
  bool same_target = prepared && provider == last_provider && same_path(rom_path, last_rom_path);
  // A failed preparation waits for another ROM or provider before it is tried again.
  if (failed && same_target) return MOD_PREP_NOTHING;
  uint64_t fp = 0;
  if (!guarded(prep_error_text, [&] { fp = provider->selection_fingerprint(provider->ctx); })) {
    // The target is stored even though no fingerprint was read, so that the check on `failed`
    // above recognises it on the next idle frame.
    remember(provider, rom_path, 0);
    failed = true;
    return MOD_PREP_FAILED;
  }
  // With the same ROM and provider, a stored fingerprint of 7 and a new 7 end here, while a new 8
  // goes on to request().
  if (same_target && fp == last_fingerprint) return MOD_PREP_NOTHING;
  remember(provider, rom_path, fp);
  failed = false;
  return request(provider, rom_path, false);
}
