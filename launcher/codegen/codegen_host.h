// The code-generation host: turns the setup build's launcher into the game's
// installer. It finds the project tree, the build tools, wires the launcher's
// job hooks (toolchain, generate, rebuild) and hands over to a rebuilt game.
#pragma once
#include <stddef.h>

#include "launcher/launcher_config.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the embedding program tells the host; a NULL or empty text selects the default.
typedef struct CorvaneCodegenHostConfig {
  const char* display;           // "Game"
  const char* project_root_env;  // "CORVANE_PROJECT_ROOT"
  const char* build_dir_env;     // "CORVANE_BUILD_DIR"
  const char* force_setup_env;   // "CORVANE_FORCE_SETUP"
  const char* cli_rel;           // "corvane/corvane_cli.py"
  const char* marker_rel;        // "recomp/bank00.cfg"
  const char* cfg_dir;           // "recomp"
  const char* out_dir;           // "src/gen"
  const char* funcs_h;           // NULL: "recomp/funcs.h"; empty: no --funcs-h
  const char* sources_probe;     // "src/gen/dispatch_v2.c"
  const char* build_subdir;      // "build"
  const char* cmake_target;      // required
  const char* exe_name;          // required
  const char* expected_crc32;    // hex; none: option left out
  const char* expected_sha256;   // hex; none: option left out
  int cfg_roots;                 // non-zero: --cfg-roots
  const char* rebuild_tooltip;
  const char* manual_tooltip;
} CorvaneCodegenHostConfig;

void corvane_codegen_host_autowire(RecompLauncherCConfig* config, const char* display);
void corvane_codegen_host_apply(RecompLauncherCConfig* config, const CorvaneCodegenHostConfig* host);
int corvane_codegen_host_sources_missing(const CorvaneCodegenHostConfig* host);
// Records the game file and starts the relaunch path (the rebuild script or a
// rebuilt executable); never returns.
#ifdef __cplusplus
[[noreturn]]
#endif
void corvane_codegen_host_relaunch_or_exit(const char* game_path_text);

// Cancels the host's work (the launcher closing during a job): the generator,
// download or build tool running now is ended, no new one starts and the
// pack's check and unpacking stop, until the next job starts.
void corvane_codegen_host_cancel(void);

// Test seams: the pack's address, digest, version and release document in
// place of the build settings (NULL keeps a value).
void corvane_codegen_set_pack_settings_for_tests(const char* url, const char* sha256, const char* version,
                                                 const char* release_url);

#ifdef __cplusplus
}
#endif
