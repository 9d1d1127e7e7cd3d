// Background jobs with fake hooks: progress reaching the model, every result
// text of the poll, the chained generate-then-rebuild, the toolchain starter's
// decisions, the BIOS job's revert, and a worker that cannot be started.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::get;
using lmtest::put;
using lmtest::Sandbox;
using lmtest::wait_job;

// Gate between the test thread, which raises it, and the fake hook on the worker, which waits for
// it; atomic because both touch it at the same time.
std::atomic<int> g_stage{0};
// A plain string with no lock, so a test sets it before it starts the job whose hook reads it.
std::string g_out_path;  // what the fake prepare hook hands back

// Waits in 1 ms steps for up to 10000 rounds, roughly ten seconds, and then returns false. The
// test is >=, so raising g_stage straight to 2 opens the gates for 1 and 2 together.
bool wait_stage(int stage) {
  for (int i = 0; i < 10000; i++) {
    if (g_stage.load() >= stage) return true;
    plat_sleep_us(1000);
  }
  return false;
}

// Reports twice and parks at a gate after each report, so the test can inspect the model while the
// job is known to stand still. If a gate never opens it returns 0, which ends the job as failed
// instead of hanging the worker.
int staged_prepare(const char*, char* out, size_t cap, char*, size_t, RecompLauncherProgressFn progress, void* user) {
  progress(user, -1.0f, "Step A");
  if (!wait_stage(1)) return 0;
  progress(user, 0.5f, nullptr);
  if (!wait_stage(2)) return 0;
  std::snprintf(out, cap, "%s", g_out_path.c_str());
  return 1;
}

// Claims success but leaves the output path unwritten. The tests expect such a result to count as
// a failure with the job's default error text.
int empty_success(const char*, char*, size_t, char*, size_t, RecompLauncherProgressFn, void*) { return 1; }

// Fails with its own message, which must reach job_error in place of the default text.
int failing_with(const char*, char*, size_t, char* err, size_t err_cap, RecompLauncherProgressFn, void*) {
  std::snprintf(err, err_cap, "generator exited with 3");
  return 0;
}

int prepare_to_out(const char*, char* out, size_t cap, char*, size_t, RecompLauncherProgressFn, void*) {
  std::snprintf(out, cap, "%s", g_out_path.c_str());
  return 1;
}

std::string g_rebuild_in, g_relaunch;
// Keeps the input path so that the test can check what the chain passed on, and hands back
// g_relaunch as the path to start next. The test reads g_rebuild_in only after the job has ended.
int rebuild_ok(const char* in, char* out, size_t cap, char*, size_t, RecompLauncherProgressFn progress, void* user) {
  g_rebuild_in = in;
  progress(user, 1.0f, "Linking");
  std::snprintf(out, cap, "%s", g_relaunch.c_str());
  return 1;
}

// Polls on the calling thread until the status matches. After 10000 rounds it gives up without a
// word, so the caller has to check the status again itself.
void poll_until_status(LauncherModel* m, const std::string& status) {
  for (int i = 0; i < 10000 && m->job_status != status; i++) {
    launcher_model_poll_prepare_disc(m);
    plat_sleep_us(1000);
  }
}

TEST(LauncherJobs, ProgressTextOnlyKeepsTheBarIndeterminate) {
  Sandbox box;
  g_out_path = box.work("prepared.sfc");
  ASSERT_TRUE(put(g_out_path, "P"));
  ASSERT_TRUE(put(box.work("game.sfc"), "G"));
  RecompLauncherCConfig config{};
  config.codegen_present = 1;
  config.prepare_generate = staged_prepare;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  // Must be reset before the start: a value of 2 left by another test would let the hook run
  // through both gates at once.
  g_stage = 0;
  launcher_model_start_prepare_disc(m, box.work("game.sfc").c_str());
  ASSERT_TRUE(m->job_running);
  EXPECT_STREQ(m->job_status, "Preparing disc image…");
  EXPECT_EQ(std::string(m->game_path), box.work("game.sfc"));
  // The hook is now held at gate 1, so the status and progress checked next cannot move on in the
  // meantime.
  poll_until_status(m, "Step A");
  EXPECT_STREQ(m->job_status, "Step A");
  EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
  EXPECT_GT(m->job_spinner, 0.0f);
  g_stage = 1;
  // The second report has no text, so the status stays "Step A" and cannot show its arrival; the
  // loop watches progress leave -1 instead.
  for (int i = 0; i < 10000 && m->job_progress < 0; i++) {
    launcher_model_poll_prepare_disc(m);
    plat_sleep_us(1000);
  }
  EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
  EXPECT_STREQ(m->job_status, "Step A");  // an empty text keeps the last one
  g_stage = 2;
  wait_job(m);
  EXPECT_FALSE(m->job_running);
  EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
  EXPECT_STREQ(m->job_status, "Disc ready.");
  EXPECT_STREQ(m->job_error, "");
  EXPECT_TRUE(m->media_prepared);
  // The path given at the start, game.sfc, has been replaced by the one the hook wrote,
  // prepared.sfc.
  EXPECT_EQ(std::string(m->game_path), g_out_path);
}

// Runs the prepare job through either hook slot. A hook's own error text beats the default one,
// and prepare_done_text replaces "Disc ready." when it is set.
TEST(LauncherJobs, PrepareResultTexts) {
  struct Case {
    RecompLauncherJobFn generate;
    RecompLauncherJobFn plain;
    const char* done_text;
    const char* status;
    const char* error;
  } cases[] = {
      {empty_success, nullptr, nullptr, "", "Disc prepare failed."},
      {failing_with, nullptr, nullptr, "", "generator exited with 3"},
      {nullptr, prepare_to_out, nullptr, "Disc ready.", ""},
      {prepare_to_out, nullptr, "Sources ready.", "Sources ready.", ""},
  };
  for (const Case& c : cases) {
    Sandbox box;
    g_out_path = box.work("out.sfc");
    RecompLauncherCConfig config{};
    config.codegen_present = 1;
    config.setup_mode = 1;
    config.prepare_generate = c.generate;
    config.prepare_disc = c.plain;
    config.prepare_done_text = c.done_text;
    LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
    // Closed and on page 0 beforehand, so an open wizard on page 1 after the job can only be the
    // work of the failure.
    m->setup_wizard_open = false;
    m->setup_wizard_page = 0;
    // No file is created at this path; the fake hooks ignore their input.
    launcher_model_start_prepare_disc(m, "/in/game.sfc");
    wait_job(m);
    EXPECT_STREQ(m->job_status, c.status);
    EXPECT_STREQ(m->job_error, c.error);
    // The expected error text also decides the other expectations: an empty one means that the job
    // succeeds.
    bool failed = c.error[0] != 0;
    EXPECT_EQ(m->media_prepared, !failed);
    // A failure in setup mode brings the wizard back on its setup page.
    EXPECT_EQ(m->setup_wizard_open, failed);
    if (failed) {
      EXPECT_EQ(m->setup_wizard_page, 1);
    }
  }
}

TEST(LauncherJobs, ChainedPrepareAndRebuildEndInRelaunch) {
  Sandbox box;
  // A second folder, apart from the sandbox's executable folder, so that the two rom.cfg files
  // checked below are different files.
  vtest::TempDir build;
  g_out_path = box.work("generated.sfc");
  // The script itself is never created; only its path is handed back, and its folder is where the
  // second rom.cfg must appear.
  g_relaunch = build.file("recomp_deferred_rebuild.sh");
  ASSERT_TRUE(put(g_out_path, "G"));
  RecompLauncherCConfig config{};
  config.codegen_present = 1;
  config.prepare_generate = prepare_to_out;
  config.rebuild = rebuild_ok;
  config.rebuild_after_prepare = 1;
  config.exit_after_rebuild = 1;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  // One start call covers both steps, because rebuild_after_prepare is set.
  launcher_model_start_prepare_disc(m, "/in/game.sfc");
  wait_job(m);
  EXPECT_EQ(m->action, LAUNCHER_ACTION_RELAUNCH);
  EXPECT_STREQ(m->job_status, "Build complete — restarting…");
  EXPECT_EQ(std::string(m->relaunch_path), g_relaunch);
  // The rebuild receives the file that the prepare step produced, not the "/in/game.sfc" given at
  // the start.
  EXPECT_EQ(g_rebuild_in, g_out_path);
  EXPECT_TRUE(m->media_prepared);
  // The setup sidecars are written, the relaunch target's folder included.
  EXPECT_EQ(get(box.exe("rom.cfg")), g_out_path + "\n");
  EXPECT_EQ(get(build.file("rom.cfg")), g_out_path + "\n");

  // Without the relaunch flag the rebuild only reports.
  config.exit_after_rebuild = 0;
  config.rebuild_done_text = "Rebuilt.";
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  launcher_model_start_prepare_disc(m, "/in/game.sfc");
  wait_job(m);
  // The same chain ended in RELAUNCH above; with exit_after_rebuild at 0 it must leave the action
  // alone.
  EXPECT_EQ(m->action, LAUNCHER_ACTION_NONE);
  EXPECT_STREQ(m->job_status, "Rebuilt.");
}

TEST(LauncherJobs, RebuildAndOptimisationFailures) {
  struct Case {
    int kind;
    RecompLauncherJobFn hook;
    const char* error;
  } cases[] = {
      {PREP_KIND_REBUILD, empty_success, "Rebuild failed."},
      {PREP_KIND_PGO, empty_success, "FMV optimize failed."},
      {PREP_KIND_FMV_TIMING, empty_success, "FMV timing apply failed."},
      {PREP_KIND_PGO, nullptr, "No PGO optimize callback."},
      {PREP_KIND_FMV_TIMING, nullptr, "No FMV timing optimize callback."},
      {PREP_KIND_REBUILD, nullptr, "No rebuild callback."},
      {PREP_KIND_BIOS, nullptr, "No BIOS prepare callback."},
      {PREP_KIND_TOOLCHAIN, nullptr, "No toolchain ensure callback."},
      {PREP_KIND_PREPARE, nullptr, "No prepare callback."},
      {PREP_KIND_REBUILD, failing_with, "generator exited with 3"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    RecompLauncherCConfig config{};
    config.codegen_present = 1;
    // One hook fills three slots. The BIOS, toolchain and prepare slots stay null from the value
    // initialisation, which is what their rows with "No ... callback." rely on.
    config.rebuild = config.pgo_optimize = config.fmv_timing_optimize = c.hook;
    LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
    // Starts the job directly, because the public starters have checks of their own: without an
    // ensure hook the toolchain starter refuses with a different text and no job runs.
    lm_job_start(m, c.kind, "/in/game.sfc", "", "working");
    wait_job(m);
    EXPECT_STREQ(m->job_error, c.error) << c.kind;
    EXPECT_FALSE(m->media_prepared);
    EXPECT_EQ(m->action, 0);
  }
}

// ---- Toolchain ----

int g_mode = -1;
std::string g_zip;
// Records its arguments and fails without writing an error text. A null zip is stored as "(null)",
// which keeps it distinct from an empty path.
int ensure_silent_fail(int mode, const char* zip, char*, size_t, RecompLauncherProgressFn, void*) {
  g_mode = mode;
  g_zip = zip ? zip : "(null)";
  return 0;
}
int ensure_ok(int mode, const char* zip, char*, size_t, RecompLauncherProgressFn, void*) {
  g_mode = mode;
  g_zip = zip ? zip : "(null)";
  return 1;
}
int is_ready_no(void) { return 0; }
int is_ready_yes(void) { return 1; }

RecompLauncherCConfig toolchain_config(RecompLauncherToolchainEnsureFn ensure, RecompLauncherToolchainReadyFn ready) {
  RecompLauncherCConfig config{};
  config.codegen_present = 1;
  config.toolchain_managed = 1;
  config.toolchain_ensure = ensure;
  config.toolchain_is_ready = ready;
  return config;
}

TEST(LauncherJobs, ToolchainStarter) {
  Sandbox box;
  // No ensure hook: refused at once.
  RecompLauncherCConfig config = toolchain_config(nullptr, is_ready_no);
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_TRUE(launcher_model_can_advance_toolchain(m));  // automatic download is allowed
  launcher_model_start_ensure_toolchain(m);
  EXPECT_FALSE(m->job_running);
  EXPECT_STREQ(m->job_error, "Toolchain install is not available in this build.");

  // A silent failure gets the default text; download allowed: mode 1, no zip.
  config = toolchain_config(ensure_silent_fail, is_ready_no);
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  launcher_model_start_ensure_toolchain(m);
  // Checked before the first poll, so these are the starter's own texts and not something the
  // worker reported.
  EXPECT_STREQ(m->job_title, "Installing build tools…");
  EXPECT_STREQ(m->job_status, "Downloading portable cmake/clang…");
  wait_job(m);
  EXPECT_STREQ(m->job_error, "Toolchain install failed.");
  EXPECT_STREQ(m->job_status, "");
  EXPECT_STREQ(m->job_title, "");
  EXPECT_EQ(g_mode, 1);
  EXPECT_EQ(g_zip, "(null)");

  // Offline with a zip: mode 0 and the zip; success readies the tools.
  config = toolchain_config(ensure_ok, is_ready_no);
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  m->toolchain_download = false;
  // With downloading off and no zip chosen the starter refuses; the same call goes through once
  // the zip path is filled in below.
  launcher_model_start_ensure_toolchain(m);
  EXPECT_STREQ(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
  EXPECT_FALSE(m->job_running);
  std::strcpy(m->toolchain_zip_path, "/dl/cmake-clang-v1.zip");
  launcher_model_start_ensure_toolchain(m);
  EXPECT_STREQ(m->job_status, "Installing toolchain from zip…");
  wait_job(m);
  EXPECT_EQ(g_mode, 0);
  EXPECT_EQ(g_zip, "/dl/cmake-clang-v1.zip");
  // The ready hook still answers no, so this cannot come from asking it again; it follows from the
  // ensure hook's success.
  EXPECT_TRUE(m->toolchain_ok);
  EXPECT_EQ(m->setup_wizard_page, 1);
  EXPECT_STREQ(m->job_status, "Build tools ready — continue with BIOS and disc.");

  // An update on top of working tools: mode 2.
  config = toolchain_config(ensure_ok, is_ready_yes);
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  // Set by hand after init to stand for a finished update check. Together with tools that are
  // ready, it turns the request into mode 2 instead of mode 1.
  m->toolchain_update_found = true;
  launcher_model_start_ensure_toolchain(m);
  EXPECT_STREQ(m->job_title, "Updating build tools…");
  EXPECT_STREQ(m->job_status, "Downloading toolchain update…");
  wait_job(m);
  EXPECT_EQ(g_mode, 2);
  EXPECT_FALSE(m->toolchain_update_found);

  // Keeping the current tools: no job.
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  m->toolchain_update_found = true;
  launcher_model_skip_toolchain_update(m);
  EXPECT_TRUE(m->toolchain_keep_current);
  EXPECT_STREQ(m->job_status, "Keeping current toolchain — continue with BIOS and disc.");
  launcher_model_start_ensure_toolchain(m);
  EXPECT_FALSE(m->job_running);
  EXPECT_STREQ(m->job_status, "Using existing portable toolchain.");
  // Download is still allowed here, so only the running job blocks advancing. The flag is put back
  // afterwards because no worker stands behind it.
  m->job_running = true;
  EXPECT_FALSE(launcher_model_can_advance_toolchain(m));
  m->job_running = false;
}

// ---- BIOS job and thread failures ----

int bios_check_needs_build(void*, const char* path, const char*, BiosCheckResult* r) {
  r->usable = 1;
  // The file name picks the case: open.bin needs no build, while retail.bin does and so leads to
  // the confirmation.
  r->needs_build = std::strstr(path, "retail") != nullptr;
  return 1;
}
int bios_prepare_fail(const char*, char*, size_t, RecompLauncherProgressFn, void*) { return 0; }
int bios_prepare_ok(const char*, char*, size_t, RecompLauncherProgressFn, void*) { return 1; }

// Switches from a stored BIOS to one that needs compiling, once with a failing hook and once with
// a working one. Settings and both bios.cfg files must agree on the outcome: open.bin after a
// failure, retail.bin after a success.
TEST(LauncherJobs, FailedBiosJobRestoresThePreviousBios) {
  Sandbox box;
  std::string open_bios = box.work("open.bin"), retail = box.work("retail.bin");
  ASSERT_TRUE(put(open_bios, "o"));
  ASSERT_TRUE(put(retail, "r"));
  for (RecompLauncherBiosPrepareFn hook : {bios_prepare_fail, bios_prepare_ok}) {
    bool ok = hook == bios_prepare_ok;
    SCOPED_TRACE(ok ? "prepare succeeds" : "prepare fails");
    RecompLauncherCConfig config{};
    config.codegen_present = 1;
    config.bios_offered = 1;
    config.bios_check_for_game = bios_check_needs_build;
    config.bios_prepare = hook;
    RecompLauncherCSettings settings{};
    std::strcpy(settings.bios_path, open_bios.c_str());
    LauncherModel* m = launcher_model_init(box.m(), &settings, &config, nullptr);
    m->setup_wizard_open = false;
    launcher_model_request_bios_path(m, retail.c_str());
    ASSERT_TRUE(m->bios_confirm_open);
    launcher_model_bios_confirm_accept(m);
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_title, "Prepare this BIOS");
    EXPECT_STREQ(m->job_status, "Compiling your BIOS for this build…");
    // The new path is already in the settings while the job runs, so a failure has something to
    // undo.
    EXPECT_EQ(std::string(m->settings.bios_path), retail);
    wait_job(m);
    std::string kept = ok ? retail : open_bios;
    EXPECT_EQ(std::string(m->settings.bios_path), kept);
    EXPECT_EQ(get(box.work("bios.cfg")), kept + "\n");
    EXPECT_EQ(get(box.exe("bios.cfg")), kept + "\n");
    EXPECT_FALSE(m->bios_switch_uncommitted);
    EXPECT_STREQ(m->job_error, ok ? "" : "BIOS prepare failed.");
    EXPECT_STREQ(m->job_status, ok ? "BIOS ready." : "");
  }
}

TEST(LauncherJobs, ThreadStartFailure) {
  Sandbox box;
  RecompLauncherCConfig config{};
  config.codegen_present = 1;
  config.prepare_generate = prepare_to_out;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  // Makes just one start fail; the second start further down succeeds without any reset.
  launcher_jobs_fail_thread_starts(1);
  launcher_model_start_prepare_disc(m, "/in/game.sfc");
  EXPECT_FALSE(m->job_running);
  EXPECT_STREQ(m->job_error, "Failed to start prepare thread.");
  EXPECT_STREQ(m->job_status, "");
  launcher_model_poll_prepare_disc(m);  // nothing to take
  EXPECT_STREQ(m->job_error, "Failed to start prepare thread.");
  // The next start works again.
  g_out_path = box.work("out.sfc");
  launcher_model_start_prepare_disc(m, "/in/game.sfc");
  EXPECT_TRUE(m->job_running);
  wait_job(m);
  EXPECT_STREQ(m->job_status, "Disc ready.");
}

TEST(LauncherJobs, AJobOfAnotherModelIsLeftAlone) {
  Sandbox box;
  RecompLauncherCConfig config{};
  config.codegen_present = 1;
  config.prepare_generate = staged_prepare;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  g_stage = 0;
  g_out_path = box.work("x.sfc");
  launcher_model_start_prepare_disc(m, "/in/game.sfc");
  LauncherModel other;
  launcher_model_init(&other, nullptr, &config, nullptr);
  // Makes this model look as if it waited for a job, although the running worker belongs to m.
  other.job_running = true;
  // Opens both gates at once, so m's job can finish while the other model is polling.
  g_stage = 2;
  for (int i = 0; i < 200; i++) launcher_model_poll_prepare_disc(&other);
  EXPECT_TRUE(other.job_running);
  EXPECT_STREQ(other.job_status, "");
  // The result must still be there for m: the polls of the other model may not have consumed it.
  wait_job(m);
  EXPECT_STREQ(m->job_status, "Disc ready.");
  // Shutting down with nothing running is harmless.
  launcher_jobs_shutdown();
}

}  // namespace
