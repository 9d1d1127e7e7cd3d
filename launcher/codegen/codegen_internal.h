// State and helpers shared by the host's files (one host per process).
#pragma once
#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "launcher/codegen/codegen_host.h"

struct CodegenHost {
  const CorvaneCodegenHostConfig* cfg = nullptr;
  bool ready = false;
  bool relaunch_is_helper = false;
  char project_root[1024] = "";
  char cli_path[1100] = "";
  char python[512] = "";
  char cmake[512] = "";
  char build_dir[1100] = "";
  char exe_path[1100] = "";
  char helper_path[1100] = "";
  char display[128] = "";
  char cfg_dir[256] = "";
  char out_dir[256] = "";
  char funcs_h[256] = "";
  char cmake_target[256] = "";
  bool has_funcs_h = false;
  int cfg_roots = 0;
  char exe_dir[1100] = "";
  char toolchain_root[1100] = "";
};
extern CodegenHost g_host;

// ---- Paths and checks (codegen_host.cpp) ----
// a joined with b ('/' between unless a is empty or ends in a separator); false when it does not fit.
bool cg_join(char* out, size_t cap, const char* a, const char* b);
bool cg_is_file(const char* path);
bool cg_is_dir(const char* path);
// A real (not a symlink) file or folder owned by this user or root and writable
// by nobody else (group write is accepted for the user's own private group,
// which umask 002 leaves on): what the host is willing to run or trust. On a
// refusal `why` (when given) says what is wrong, e.g. "is writable by every user".
bool cg_trusted(const char* path, bool want_dir, std::string* why = nullptr);
int discover_project_root(void);
int looks_like_project_root(const char* dir);

// ---- Tools and the pack (codegen_toolchain.cpp) ----
int resolve_pack_under(const char* dir, char* out, size_t cap);
int collect_cache_bases(char bases[5][1400]);
int preferred_cache_root(char out[1400]);
void activate_toolchain(void);
int resolve_tools(char* error, size_t error_cap);
int host_toolchain_is_ready(void);
int host_ensure_toolchain_with_progress(int mode, const char* zip, char* error, size_t error_cap,
                                        RecompLauncherProgressFn progress, void* user);
int host_toolchain_update_available(char* installed, size_t installed_cap, char* latest, size_t latest_cap);
int extract_zip(const char* zip, const char* dest, char* error, size_t error_cap);
// The environment every outside program gets: the process's own, with the
// pack's tool variables and PATH in front. Entries stay valid until the next
// activation.
std::vector<std::string> cg_tool_env(void);
// Runs a program to its end with the tool environment (no output captured);
// 1 when it started, its exit code in *exit_code.
int run_argv_wait(const std::vector<std::string>& argv, const char* cwd, int* exit_code);
// Runs with stdout on a pipe, each line handed to on_line; the child leads its
// own process group, which cg_end_children ends. Neither starts a program once
// the launcher's jobs were asked to cancel (0: not started).
int run_argv_lines(const std::vector<std::string>& argv, const char* cwd, void (*on_line)(const char*, void*),
                   void* ctx, int* exit_code);
// The launcher's cancel hook: ends the process group of the program running now.
void cg_end_children(void);
// The pack settings in force (build settings or the test seam).
const char* cg_pack_url(void);
const char* cg_pack_sha256(void);
const char* cg_pack_version(void);
const char* cg_release_url(void);

// ---- Text readers (codegen_text.cpp) ----
int json_get_string(const char* json, const char* key, char* out, size_t cap);
// 1 when `latest` is a newer version than `installed` (numeric components,
// a leading v or V skipped); 0 for anything that is not a number.
int cg_version_newer(const char* installed, const char* latest);
// The same text with one leading v/V dropped.
const char* cg_version_core(const char* v);
// The number after the first "pct": key of a JSON line, -1 when none.
float cg_json_pct(const char* line);
// value in single quotes for a POSIX shell ("'" written as '\'').
std::string cg_sh_quote(const char* value);

// ---- Generation (codegen_generate.cpp) ----
int host_prepare_generate(const char* rom_path, char* out, size_t out_cap, char* error, size_t error_cap,
                          RecompLauncherProgressFn progress, void* user);
void handle_progress_line(const char* line, RecompLauncherProgressFn progress, void* user);
void step_log_line(const char* line);
// For tests: the held error lines (oldest first) and the hint.
int cg_step_error_count(void);
const char* cg_step_error(int i);
void cg_step_reset(void);

// ---- Rebuild (codegen_rebuild.cpp) ----
int host_rebuild_game(const char* in_path, char* out, size_t out_cap, char* error, size_t error_cap,
                      RecompLauncherProgressFn progress, void* user);
// The script text for the current host state and parent id. The script
// appends the whole configure and build output to corvane_rebuild.log; a
// failure is shown with zenity, or, without a box, left in
// corvane_rebuild_failed.txt beside it.
std::string cg_rebuild_script(long parent_pid);
// A failure the last rebuild left in corvane_rebuild_failed.txt: printed and
// shown in a warning box (the note goes once shown). Called at start-up.
void cg_report_failed_rebuild(void);
