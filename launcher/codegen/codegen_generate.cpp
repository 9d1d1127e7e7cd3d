// Running the project's generator on the game file: its JSON progress lines
// feed the launcher's progress bar, every other line goes to the error stream
// and the step log, and the last error-looking lines make the failure message.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/codegen/codegen_internal.h"
#include "launcher/launcher_jobs.h"
#include "platform/platform.h"

namespace {

// Runs the generator as a child process and turns its output into progress updates, a log and a
// failure message. host_prepare_generate checks its inputs, clears the last run's errors, opens
// the log and calls run_generate, whose output arrives line by line in handle_progress_line. Plain
// lines and JSON log or error events go on to step_log_line, which records likely errors and a
// hint in globals. run_generate reads those globals when the exit code reports failure, so they
// must be reset before each run.
FILE* g_step_log = nullptr;
char g_step_log_path[1400] = "";
// The newest six error lines, oldest first, each cut to 199 characters.
char g_step_errs[6][200];
int g_step_err_n = 0;
char g_step_hint[256] = "";

constexpr const char* kTool = "corvane generate";

// Carries the callback and its argument through the line reader's single void pointer. It lives on
// run_generate's stack, so it is valid only during that call.
struct LineCtx {
  RecompLauncherProgressFn progress;
  void* user;
};

void on_line(const char* line, void* ctx) {
  LineCtx* c = static_cast<LineCtx*>(ctx);
  handle_progress_line(line, c->progress, c->user);
}

// Space left in the buffer, counting the terminator. The minimums tested before each append avoid
// adding a line break with only a scrap of text after it.
size_t room(const char* buf, size_t cap) { return cap - strlen(buf); }

int run_generate(const char* rom_path, RecompLauncherProgressFn progress, void* user, char* error, size_t cap) {
  const CorvaneCodegenHostConfig* host = g_host.cfg;
  std::vector<std::string> argv = {g_host.python, g_host.cli_path, "generate", "--project-root", g_host.project_root,
                                   "--rom",       rom_path,        "--cfg-dir", g_host.cfg_dir, "--out-dir",
                                   g_host.out_dir};
  if (g_host.has_funcs_h) {
    argv.push_back("--funcs-h");
    argv.push_back(g_host.funcs_h);
  }
  if (g_host.cfg_roots) argv.push_back("--cfg-roots");
  if (host && host->expected_crc32 && *host->expected_crc32) {
    argv.push_back("--expected-crc32");
    argv.push_back(host->expected_crc32);
  }
  if (host && host->expected_sha256 && *host->expected_sha256) {
    argv.push_back("--expected-sha256");
    argv.push_back(host->expected_sha256);
  }
  argv.push_back("--json-progress");
  LineCtx ctx{progress, user};
  // Starts as a failure, so a run that never sets an exit code cannot pass for success.
  int code = 1;
  const bool started = run_argv_lines(argv, g_host.project_root, on_line, &ctx, &code) != 0;
  // Tested before the start result and exit code, so a cancelled run is reported as cancelled
  // whatever state the child ended in.
  if (launcher_jobs_cancel_requested()) {
    snprintf(error, cap, "Cancelled.");
    return 0;
  }
  if (!started) {
    snprintf(error, cap, "Failed to spawn corvane generate.");
    return 0;
  }
  if (code == 0) return 1;
  if (code == 3) {
    snprintf(error, cap, "ROM verification failed (wrong dump).");
    return 0;
  }
  snprintf(error, cap, "%s failed (exit %d).", kTool, code);
  if (g_step_hint[0] && room(error, cap) >= 8)
    snprintf(error + strlen(error), room(error, cap), "\n%s", g_step_hint);
  // Adds the two newest errors, latest first and at most 120 characters each, because the message
  // has limited room. The error stream below gets all of them in their original order.
  if (g_step_err_n > 0 && room(error, cap) >= 8) {
    snprintf(error + strlen(error), room(error, cap), "\n%.120s", g_step_errs[g_step_err_n - 1]);
    if (g_step_err_n > 1 && room(error, cap) >= 8)
      snprintf(error + strlen(error), room(error, cap), "\n%.120s", g_step_errs[g_step_err_n - 2]);
  }
  if (g_step_log_path[0] && room(error, cap) >= 12)
    snprintf(error + strlen(error), room(error, cap), "\nLog: %s", g_step_log_path);
  fprintf(stderr, "corvane-codegen: %s failed (exit %d)\n", kTool, code);
  if (g_step_hint[0]) fprintf(stderr, "corvane-codegen: %s\n", g_step_hint);
  for (int i = 0; i < g_step_err_n; i++) fprintf(stderr, "corvane-codegen:   %s\n", g_step_errs[i]);
  if (g_step_log_path[0]) fprintf(stderr, "corvane-codegen: full log: %s\n", g_step_log_path);
  return 0;
}

}  // namespace

void step_log_line(const char* line) {
  fprintf(stderr, "  %s\n", line);
  if (g_step_log) {
    fprintf(g_step_log, "%s\n", line);
    // Flushed after each line so the log is already on disk if the launcher stops unexpectedly.
    fflush(g_step_log);
  }
  // Only the first match sets the hint; cg_step_reset clears it for the next run.
  if (strstr(line, "still dirty after 100 tries") && !g_step_hint[0])
    snprintf(g_step_hint, sizeof g_step_hint,
             "Files in this folder are dated in the future (zip from another time zone). In this folder run: find . "
             "-exec touch {} +");
  static const char* const kWords[] = {"error", "Error", "ERROR", "FAILED", "undefined reference",
                                       "fatal", "No such file", "ninja: build stopped"};
  for (const char* w : kWords) {
    if (!strstr(line, w)) continue;
    if (g_step_err_n == 6) {
      // Moves entries 1 to 5 down to 0 to 4, dropping the oldest, and the new line then takes slot
      // 5.
      memmove(g_step_errs[0], g_step_errs[1], sizeof g_step_errs[0] * 5);
      g_step_err_n = 5;
    }
    snprintf(g_step_errs[g_step_err_n++], sizeof g_step_errs[0], "%s", line);
    // One match is enough; a line containing both "error" and "fatal" would otherwise be stored
    // twice.
    break;
  }
}

// A leading brace is what marks a line as JSON. Events other than phase, log and error are
// ignored.
void handle_progress_line(const char* line, RecompLauncherProgressFn progress, void* user) {
  if (!line || !*line) return;
  if (line[0] != '{') return step_log_line(line);
  if (!progress) return;
  char event[64];
  json_get_string(line, "event", event, sizeof event);
  if (strcmp(event, "phase") == 0) {
    static char message[4096];
    char phase[64];
    json_get_string(line, "message", message, sizeof message);
    json_get_string(line, "phase", phase, sizeof phase);
    // Prefers the message, then the phase name, then null. The text sits in buffers that are
    // reused or go out of scope, so the callback must copy whatever it wants to keep.
    const char* text = message[0] ? message : phase[0] ? phase : nullptr;
    progress(user, cg_json_pct(line), text);
  } else if (strcmp(event, "log") == 0 || strcmp(event, "error") == 0) {
    static char message[4096];
    if (!json_get_string(line, "message", message, sizeof message)) return;
    step_log_line(message);
    // These events carry no percentage, so -1 is passed in its place.
    progress(user, -1.0f, message);
  }
}

int cg_step_error_count(void) { return g_step_err_n; }
const char* cg_step_error(int i) { return i >= 0 && i < g_step_err_n ? g_step_errs[i] : ""; }
void cg_step_reset(void) {
  g_step_err_n = 0;
  g_step_hint[0] = 0;
}

// Returns 1 and copies the ROM path to out on success; on failure it returns 0 with a message in
// error and leaves out untouched.
int host_prepare_generate(const char* rom_path, char* out, size_t out_cap, char* error, size_t error_cap,
                          RecompLauncherProgressFn progress, void* user) {
  if (!g_host.ready) {
    snprintf(error, error_cap, "Local codegen tools are not available.");
    return 0;
  }
  if (!rom_path || !*rom_path) {
    snprintf(error, error_cap, "No ROM selected.");
    return 0;
  }
  if (!resolve_tools(error, error_cap)) return 0;
  cg_step_reset();
  size_t blen = strlen(g_host.build_dir);
  // The log stays open for the process, but follows a build folder that changed.
  char want[1400];
  if (g_step_log && (!cg_join(want, sizeof want, g_host.build_dir, "corvane_rebuild.log") ||
                     strcmp(want, g_step_log_path) != 0)) {
    fclose(g_step_log);
    g_step_log = nullptr;
    g_step_log_path[0] = 0;
  }
  if (!g_step_log && blen >= 1 && blen <= 1399) {
    plat_mkdirs(g_host.build_dir);
    // Mode "a" keeps earlier runs in the log, and "e" asks the C library to close the file in
    // child processes, so the generator does not inherit it.
    if (cg_join(g_step_log_path, sizeof g_step_log_path, g_host.build_dir, "corvane_rebuild.log"))
      g_step_log = fopen(g_step_log_path, "ae");
    // Clearing the path stops failure messages from naming a log that could not be opened. The run
    // goes on without one.
    if (!g_step_log) g_step_log_path[0] = 0;
  }
  if (g_step_log) {
    fprintf(g_step_log, "\n==== %s ====\n", kTool);
    fflush(g_step_log);
  }
  fprintf(stderr, "corvane-codegen: ==== %s ====\n", kTool);
  if (progress) progress(user, 0.02f, "Starting corvane generate…");
  if (!run_generate(rom_path, progress, user, error, error_cap)) return 0;
  snprintf(out, out_cap, "%s", rom_path);
  if (progress) progress(user, 1.0f, "Generate complete");
  return 1;
}
