// The deferred rebuild: a running executable should not be rebuilt under
// itself, so the rebuild hook only writes a shell script that waits for the
// setup build to end, builds the game and starts it; the relaunch starts it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "launcher/codegen/codegen_internal.h"
#include "launcher/launcher_entry.h"
#include "platform/dialog.h"
#include "platform/platform.h"
#include "platform/process.h"

std::string cg_rebuild_script(long parent_pid) {
  std::string s = "#!/bin/sh\n";
  std::string title = g_host.display;
  for (char& c : title)
    if (c == '\n' || c == '\r') c = ' ';
  s += "# " + title + " - rebuilding\n";
  char pid[32];
  snprintf(pid, sizeof pid, "%ld", parent_pid);
  // DISPLAY_NAME, not DISPLAY: that one is the X server the rebuilt game opens its window on.
  const struct {
    const char* name;
    const char* value;
  } vars[] = {{"PARENT_PID", pid},
              {"CMAKE", g_host.cmake},
              {"BUILD_DIR", g_host.build_dir},
              {"EXE", g_host.exe_path},
              {"ROOT", g_host.project_root},
              {"TARGET", g_host.cmake_target},
              {"DISPLAY_NAME", g_host.display},
              {"PACK", g_host.toolchain_root}};
  for (const auto& v : vars) s += std::string(v.name) + "=" + cg_sh_quote(v.value) + "\n";
  s +=
      "LOG=\"$BUILD_DIR/corvane_rebuild.log\"\n"
      // The helper runs with no terminal: a failure is shown in a message box,
      // or, without one, kept for the next start of the launcher.
      "fail() {\n"
      "  echo\n"
      "  echo \"$1\"\n"
      "  text=$(printf '%s\\n\\nLog: %s\\n\\n%s' \"$1\" \"$LOG\" \"$(tail -n 12 \"$LOG\" 2>/dev/null)\")\n"
      "  if [ -n \"$DISPLAY$WAYLAND_DISPLAY\" ] && command -v zenity >/dev/null 2>&1 &&\n"
      "     zenity --error --no-markup --title=\"$DISPLAY_NAME\" --text=\"$text\" >/dev/null 2>&1; then\n"
      "    :\n"
      "  else\n"
      "    printf '%s\\n' \"$text\" > \"$BUILD_DIR/corvane_rebuild_failed.txt\"\n"
      "  fi\n"
      "  exit \"$2\"\n"
      "}\n"
      "echo \"Waiting for $DISPLAY_NAME to exit...\"\n"
      // Descriptor 3 is a pipe only the setup build holds open: its end is the
      // setup build's end, whatever became of its process id. It is tested
      // with a regular built-in: a failed redirection on a special one (':')
      // would end the whole script.
      "if true 2>/dev/null <&3; then\n"
      "  while IFS= read -r _corvane_line <&3; do :; done\n"
      "  exec 3<&-\n"
      "else\n"
      "  while kill -0 \"$PARENT_PID\" 2>/dev/null; do sleep 1; done\n"
      "fi\n"
      "if [ -n \"$PACK\" ] && [ -f \"$PACK/env.sh\" ]; then . \"$PACK/env.sh\"; fi\n"
      "cd \"$ROOT\" || fail \"Cannot enter $ROOT.\" 1\n"
      "mkdir -p \"$BUILD_DIR\" || fail \"Cannot create $BUILD_DIR.\" 1\n"
      "rm -f \"$BUILD_DIR/corvane_rebuild_failed.txt\"\n"
      "if [ ! -f \"$BUILD_DIR/CMakeCache.txt\" ]; then\n"
      // Files dated in the future (a zip from another time zone) would keep
      // the build dirty for ever: they get the current time.
      "  : > \"$BUILD_DIR/.corvane_now\"\n"
      "  find \"$ROOT\" -path \"$BUILD_DIR\" -prune -o -type f -newer \"$BUILD_DIR/.corvane_now\" -exec touch {} + "
      "2>/dev/null\n"
      "  rm -f \"$BUILD_DIR/.corvane_now\"\n"
      "  echo \"Configuring...\"\n"
      "  printf '\\n==== cmake configure ====\\n' >>\"$LOG\"\n"
      "  if ! \"$CMAKE\" -S \"$ROOT\" -B \"$BUILD_DIR\" -G Ninja -DCMAKE_BUILD_TYPE=Release >>\"$LOG\" 2>&1; then\n"
      "    fail \"Configure failed. Fix the errors in the log, then retry.\" 1\n"
      "  fi\n"
      "fi\n"
      "echo \"Building...\"\n"
      "printf '\\n==== cmake build ====\\n' >>\"$LOG\"\n"
      "\"$CMAKE\" --build \"$BUILD_DIR\" --parallel --target \"$TARGET\" >>\"$LOG\" 2>&1\n"
      "status=$?\n"
      "if [ \"$status\" -ne 0 ]; then\n"
      "  fail \"Build failed (status $status). Fix the errors in the log, then rebuild manually.\" \"$status\"\n"
      "fi\n"
      "echo \"Starting $DISPLAY_NAME...\"\n"
      "cd \"$ROOT\" || exit 1\n"
      "exec \"$EXE\" --launcher\n";
  return s;
}

void cg_report_failed_rebuild(void) {
  char note[1400];
  if (!g_host.build_dir[0] || !cg_join(note, sizeof note, g_host.build_dir, "corvane_rebuild_failed.txt")) return;
  uint8_t text[4096];
  size_t got = 0;
  if (!plat_read_file_head(note, text, sizeof text - 1, &got) || got == 0) return;
  text[got] = 0;
  fprintf(stderr, "corvane-codegen: the last rebuild failed:\n%s\n", (const char*)text);
  char title[192];
  snprintf(title, sizeof title, "%s - rebuild failed", g_host.display);
  // Said once: shown now, the note goes; when no box could be shown it stays
  // for the next start.
  if (plat_warning_box(title, (const char*)text)) plat_remove_file(note);
}

int host_rebuild_game(const char*, char* out, size_t out_cap, char* error, size_t error_cap,
                      RecompLauncherProgressFn progress, void* user) {
  g_host.relaunch_is_helper = false;
  if (!g_host.ready || !g_host.build_dir[0]) {
    snprintf(error, error_cap, "Project tree is not available.");
    return 0;
  }
  char why[256];
  if (!resolve_tools(why, sizeof why)) {
    if (progress) progress(user, 0.02f, "Toolchain missing — fetching…");
    if (!host_ensure_toolchain_with_progress(1, nullptr, error, error_cap, progress, user)) return 0;
  }
  if (!g_host.cmake[0]) {
    snprintf(error, error_cap, "CMake build environment is not available.");
    return 0;
  }
  if (progress) progress(user, 0.4f, "Scheduling the rebuild after exit…");
  if (!cg_join(g_host.helper_path, sizeof g_host.helper_path, g_host.build_dir, "recomp_deferred_rebuild.sh")) {
    snprintf(error, error_cap, "Failed to form helper path.");
    return 0;
  }
  plat_mkdirs(g_host.build_dir);
  const std::string text = cg_rebuild_script((long)getpid());
  if (!plat_write_file_durable(g_host.helper_path, text.data(), text.size())) {
    snprintf(error, error_cap, "Failed to write rebuild helper: %s", g_host.helper_path);
    return 0;
  }
  g_host.relaunch_is_helper = true;
  snprintf(out, out_cap, "%s", g_host.helper_path);
  if (progress) progress(user, 1.0f, "Exiting so the game can be rebuilt safely…");
  return 1;
}

extern "C" void corvane_codegen_host_relaunch_or_exit(const char* game_path_text) {
  char path[512];
  if (!recomp_launcher_relaunch_exe(path, sizeof path) || !path[0]) {
    fprintf(stderr, "corvane-codegen: relaunch requested but no path\n");
    exit(1);
  }
  if (game_path_text && *game_path_text) {
    std::string line = std::string(game_path_text) + "\n";
    plat_write_file_durable("rom.cfg", line.data(), line.size());
  }
  const char* cwd = g_host.project_root[0] ? g_host.project_root : nullptr;
  PlatSpawn spec{};
  spec.new_session = 1;
  spec.cwd = cwd;
  spec.fd3 = -1;
  int pipefd[2] = {-1, -1};
  const char* helper_argv[] = {"/bin/sh", path, nullptr};
  const char* exe_argv[] = {path, "--launcher", nullptr};
  if (g_host.relaunch_is_helper) {
    fprintf(stderr, "corvane-codegen: starting deferred rebuild helper\n");
    // The script reads this pipe to its end: that end comes when this process
    // has exited, however its id is reused later.
    if (pipe2(pipefd, O_CLOEXEC) == 0) spec.fd3 = pipefd[0];
    spec.argv = helper_argv;
  } else {
    fprintf(stderr, "corvane-codegen: relaunching %s\n", path);
    spec.argv = exe_argv;
  }
  pid_t pid;
  if (!plat_spawn(&spec, &pid, nullptr)) {
    fprintf(stderr, "corvane-codegen: could not start %s (%d)\n", path, errno);
    exit(1);
  }
  if (pipefd[0] >= 0) close(pipefd[0]);
  fflush(stderr);
  exit(0);
}
