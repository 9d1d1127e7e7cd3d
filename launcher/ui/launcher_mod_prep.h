// Mod preparation before the game starts, and the commit job that may run the
// provider's commit on a thread of its own.
#pragma once
#include <stdint.h>

#include <atomic>
#include <thread>

#include "launcher/launcher_mod_provider.h"
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

struct LauncherModCommitJob {
  std::thread thread;
  std::atomic<bool> done{false};
  bool busy = false;
  bool start_pending = false;
  bool ok = false;
  int (*commit)(void* ctx, const char* rom_path) = nullptr;
  const char* (*error)(void* ctx) = nullptr;
  void* ctx = nullptr;
  char rom_path[1024] = {};
  char error_text[1024] = {};

  void start();
  ~LauncherModCommitJob();
};

// Result codes of prepare_if_changed and launch.
enum { MOD_PREP_NOTHING = 0, MOD_PREP_DONE = 1, MOD_PREP_QUEUED = 2, MOD_PREP_FAILED = 3 };

struct LauncherModPreparation {
  LauncherModCommitJob job;
  const RecompLauncherCModProvider* last_provider = nullptr;
  char last_rom_path[1024] = {};
  uint64_t last_fingerprint = 0;
  bool prepared = false;
  bool launch_after_commit = false;
  bool failed = false;
  char prep_error_text[1024] = {};
  bool close_when_done = false;

  // PLAY: 1 done, 2 queued (or still running), 3 failed.
  int launch(const RecompLauncherCModProvider* provider, bool resume, const char* rom_path);
  // After an idle frame: prepares again when the selection or the ROM changed.
  int prepare_if_changed(const RecompLauncherCModProvider* provider, bool resume, const char* rom_path);
  int request(const RecompLauncherCModProvider* provider, const char* rom_path, bool launch_flag);
  int queue(const RecompLauncherCModProvider* provider, const char* rom_path, bool launch_flag);

 private:
  void remember(const RecompLauncherCModProvider* provider, const char* rom_path, uint64_t fingerprint);
};

// The Mods view (view 4).
void draw_mods_view(LauncherModel* model, const LauncherTheme& theme);
