#include "platform/dialog.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kDialogProgram = "zenity";
constexpr size_t kMaxAnswer = 64 * 1024;

// Result of one run of the dialog program.
struct DialogRun {
  bool started = false;
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
};

// Starts the dialog program with the arguments (searched on PATH), stdin from
// /dev/null, standard error discarded (the toolkit is chatty), and collects its
// standard output until it exits.
DialogRun run_dialog(const std::vector<std::string>& args) {
  DialogRun run;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kDialogProgram));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, kDialogProgram, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return run;
  }
  run.started = true;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (run.out.size() < kMaxAnswer) run.out.append(buf, (size_t)n);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  // posix_spawnp reports a missing program as exit 127 of the child.
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (run.exit_code == 127) run.started = false;
  return run;
}

// "label | *.a *.b": a '|' inside the label would split it, so it becomes '/'.
std::string filter_argument(const PlatFileFilter& f) {
  std::string label = f.label ? f.label : "";
  for (char& c : label)
    if (c == '|') c = '/';
  std::string patterns = f.patterns && *f.patterns ? f.patterns : "*";
  return "--file-filter=" + label + " | " + patterns;
}

typedef bool (*SdlShowSimpleMessageBox)(uint32_t flags, const char* title, const char* message, void* window);
constexpr uint32_t kSdlMessageBoxWarning = 0x20;

// SDL's box when the running program has SDL loaded; found at run time so that
// this layer does not depend on SDL itself.
int sdl_warning_box(const char* title, const char* text) {
  void* sym = dlsym(RTLD_DEFAULT, "SDL_ShowSimpleMessageBox");
  if (!sym) return 0;
  SdlShowSimpleMessageBox show;
  memcpy(&show, &sym, sizeof show);
  return show(kSdlMessageBoxWarning, title, text, nullptr) ? 1 : 0;
}

}  // namespace

extern "C" {

int plat_display_available(void) {
  const char* x = getenv("DISPLAY");
  const char* w = getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

int plat_dialog_available(void) {
  const char* path = getenv("PATH");
  if (!path || !*path) return 0;
  std::string all(path);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + kDialogProgram;
    if (access(candidate.c_str(), X_OK) == 0) return 1;
    start = end + 1;
  }
  return 0;
}

int plat_file_dialog(int kind, const char* title, const PlatFileFilter* filters, int filter_count,
                     const char* initial_path, char* out, size_t cap) {
  if (out && cap) out[0] = 0;
  if (!out || cap == 0) return PLAT_DIALOG_FAILED;
  if (!plat_display_available()) return PLAT_DIALOG_FAILED;
  std::vector<std::string> args = {"--file-selection"};
  if (kind == PLAT_DIALOG_SAVE) args.push_back("--save");
  if (kind == PLAT_DIALOG_DIRECTORY) args.push_back("--directory");
  if (title && *title) args.push_back(std::string("--title=") + title);
  if (initial_path && *initial_path) args.push_back(std::string("--filename=") + initial_path);
  if (kind != PLAT_DIALOG_DIRECTORY && filters)
    for (int i = 0; i < filter_count; i++) args.push_back(filter_argument(filters[i]));
  DialogRun run = run_dialog(args);
  if (!run.started) return PLAT_DIALOG_FAILED;
  if (run.exit_code == 1) return PLAT_DIALOG_CANCELLED;
  if (run.exit_code != 0) return PLAT_DIALOG_FAILED;
  std::string path = run.out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (path.empty()) return PLAT_DIALOG_CANCELLED;
  if (path.find('\0') != std::string::npos || path.size() >= cap) return PLAT_DIALOG_FAILED;
  memcpy(out, path.c_str(), path.size() + 1);
  return PLAT_DIALOG_CHOSEN;
}

int plat_warning_box(const char* title, const char* text) {
  if (!plat_display_available()) return 0;
  if (!title) title = "";
  if (!text) text = "";
  DialogRun run = run_dialog({"--warning", "--no-markup", std::string("--title=") + title,
                              std::string("--text=") + text});
  // 0 is OK, 1 the box closed by its window button: either way the user saw it.
  if (run.started && (run.exit_code == 0 || run.exit_code == 1)) return 1;
  return sdl_warning_box(title, text);
}

}  // extern "C"
