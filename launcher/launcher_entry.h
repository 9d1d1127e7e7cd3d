// The launcher's entry for the game program: one launcher run from the
// configuration and settings block to the play / quit / relaunch result, plus
// its companions (relaunch path, SDL-preserve switch, the netplay hand-off's
// status file, the boot-timing trace and the remembered window size).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "launcher/recomp_launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  RECOMP_LAUNCHER_RESULT_PLAY = 0,
  RECOMP_LAUNCHER_RESULT_QUIT = 1,
  RECOMP_LAUNCHER_RESULT_FAILED = 2,
  RECOMP_LAUNCHER_RESULT_RELAUNCH = 3,
};

// One launcher run. settings and config may be NULL; base_folder is accepted
// and not used; initial_path is the game file the caller already has (or
// NULL); out_path (may be NULL) receives the game file to load for results 0
// and 3. Returns one of RECOMP_LAUNCHER_RESULT_*.
int recomp_launcher_run_window(const char* title, RecompLauncherCSettings* settings,
                               const RecompLauncherCConfig* config, const char* base_folder,
                               const char* initial_path, char* out_path, size_t out_capacity);
// The executable or helper to start after a run that returned 3: 1 with the
// text copied (cut to the capacity), 0 when there is none or no buffer.
int recomp_launcher_relaunch_exe(char* buffer, size_t capacity);
// Non-zero keeps SDL initialised when the launcher window closes.
void recomp_launcher_set_preserve_sdl(int preserve);
// The game file the caller was asked to open cannot be used: the next run
// starts with no game file (not the one a sidecar remembers either) and shows
// the text, which names the file and the reason, on the dashboard. Null or an
// empty text takes a pending notice back.
void recomp_launcher_refuse_game_file(const char* notice);

#ifdef __cplusplus
}
#endif

// The netplay hand-off's status file "<record>.status": {"ok":true} or
// {"ok":false,"why":"<reason>"} and LF. Does nothing for an empty path or a
// file that cannot be created.
void handoff_status(const char* record_path, int ok, const char* reason);
// Prints one boot-timing line when ZOR_LAUNCHER_BOOT_TIMING (or, when that is
// unset or empty, DUV_BOOT_TIMING) switches the trace on; decided once.
void launcher_boot_timing_mark(const char* label);
// For tests: whether the trace is on (decides it when still undecided), and a
// reset to undecided.
bool launcher_boot_timing_enabled(void);
void launcher_boot_timing_reset(void);

// ---- launcher-window.ini ----
enum { LAUNCHER_WINDOW_DEFAULT_W = 1100, LAUNCHER_WINDOW_DEFAULT_H = 880 };
// The size file beside the configuration's config_path, or in the working
// folder (where config.ini then is) when that path is NULL or empty: 1 with
// the path, 0 (empty text) without a configuration or when it does not fit.
int launcher_window_size_path(const RecompLauncherCConfig* config, char* out, size_t cap);
// Parses the file's text: 1 with both values when both keys were valid (the
// last line of each key wins), else 0 with the default size.
int launcher_window_size_parse(const char* data, size_t len, int32_t* width, int32_t* height);
// Reads the file (or stands in the default size): always fills both values.
void launcher_window_size_read(const char* path, int32_t* width, int32_t* height);
// Parses one "key=value" line's value: 1 with the number when it is 200..16384
// followed only by blanks, tabs, CR or LF.
int launcher_window_size_value(const char* text, int32_t* value);
// Replaces the file durably (a crash leaves the old size or the new one, and
// the file keeps its mode) when both values are 200..16384 and the path is
// not empty; a failure is ignored.
void launcher_window_size_write(const char* path, int32_t width, int32_t height);
