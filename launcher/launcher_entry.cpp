// recomp_launcher_run_window and its companions: the netplay hand-off, the
// remembered window size, the boot-timing trace and the hand-back of results.
#include "launcher/launcher_entry.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_core.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_theme.h"
#include "platform/platform.h"

namespace {

// Outlives the model: a run empties it on entry and fills it only when it ends with a relaunch, so
// an empty string means there is no relaunch path to report.
char g_last_relaunch_exe[512];

// Boot-timing state: -1 undecided, 0 off, 1 on.
int s_on = -1;
// Tick rate, first reading and latest mark of the performance counter; they are set when timing is
// found to be on and mean nothing while s_on is not 1.
uint64_t s_freq = 0, s_t0 = 0, s_prev = 0;

// Largest accepted record in bytes, 4 * 1024 * 1024; the size is checked against it before memory
// is allocated.
constexpr long kLaunchRecordMax = 4194304;
constexpr const char* kNoNegotiation =
    "this build of the game cannot start a match it did not negotiate itself; update the game";

// Both ends are accepted. Reading and writing share this test, so a size that gets written is also
// accepted when it is read back.
bool in_range(long v) { return v >= 200 && v <= 16384; }

// The hand-off of an accepted match negotiated by another process (the record
// named by VURIDA_ZAZPLAY_LAUNCH). Returns 0 (play) or 1 (refused).
int run_handoff(const char* value, RecompLauncherCSettings* settings, const RecompLauncherCConfig* config,
                const char* initial_path, char* out_path, size_t out_cap) {
  char record_path[1024];
  char error[512] = "";
  // The copy has to come before unsetenv, because value points at the text getenv returned and may
  // not survive the removal.
  lm::copy(record_path, value);
  // The variable names this one hand-off only: neither a later launcher run of
  // this process nor a child may apply the same record again.
  unsetenv("VURIDA_ZAZPLAY_LAUNCH");
  // SDL keeps its own copy of the environment, which unsetenv does not reach, so the variable is
  // removed there as well.
  SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), "VURIDA_ZAZPLAY_LAUNCH");
  char* record = nullptr;
  const RecompLauncherCNetplayCallbacks* np = config ? config->netplay : nullptr;
  // Shared exit for a refusal: error must be filled first. The captures are by reference, so it
  // frees whatever record holds at that moment, and a null pointer is fine before the allocation.
  auto refuse = [&](void) {
    std::free(record);
    std::fprintf(stderr, "netplay handoff: %s\n", error);
    handoff_status(record_path, 0, error);
    return RECOMP_LAUNCHER_RESULT_QUIT;
  };
  // A null config gives a null np and is refused here, which is why config can be dereferenced
  // without a test further down.
  if (!np || !np->cb_accept_launch_record || !np->cb_fill_launch) {
    lm::copy(error, kNoNegotiation);
    return refuse();
  }
  FILE* f = std::fopen(record_path, "rb");
  if (!f) {
    std::snprintf(error, sizeof error, "cannot read the launch record %.480s", record_path);
    return refuse();
  }
  // Stays -1 when the seek fails, and ftell also reports failure as -1, so the test for an empty
  // file catches both.
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size <= 0 || size > kLaunchRecordMax) {
    std::fclose(f);
    std::snprintf(error, sizeof error, "the launch record %.460s is empty or too large", record_path);
    return refuse();
  }
  std::rewind(f);
  // One extra byte for the terminating NUL, since the hook receives the record as text without a
  // length.
  record = (char*)std::malloc((size_t)size + 1);
  if (!record || std::fread(record, 1, (size_t)size, f) != (size_t)size) {
    std::fclose(f);
    std::snprintf(error, sizeof error, "cannot read the launch record %.480s", record_path);
    return refuse();
  }
  std::fclose(f);
  record[size] = 0;
  if (!np->cb_accept_launch_record(np->user, record, error, (int)sizeof error)) {
    if (!error[0]) lm::copy(error, "the game refused the launch record");
    return refuse();
  }
  // Zeroed first so that valid reads 0 unless the hook sets it; the match counts as settled only
  // if the hook succeeds and valid is non-zero.
  RecompLauncherCNetplayLaunch block;
  std::memset(&block, 0, sizeof block);
  if (!np->cb_fill_launch(np->user, &block) || block.valid == 0) {
    const char* last = np->cb_last_error ? np->cb_last_error(np->user) : nullptr;
    bool has = last && *last;
    std::snprintf(error, sizeof error, "the game could not settle the match%s%s", has ? ": " : "", has ? last : "");
    return refuse();
  }
  // The mods are committed once the match is settled but before settings or out_path are touched,
  // so a refusal here leaves the caller's data as it was.
  const RecompLauncherCModProvider* mp = config->mod_provider;
  if (mp && mp->commit_for_netplay && !mp->commit_for_netplay(mp->ctx, initial_path ? initial_path : "")) {
    lm::copy(error, "the game's mods could not be cleared for the match");
    return refuse();
  }
  // From here on nothing can refuse: the pending launch is cleared, then the block and the
  // unchanged initial path go back to the caller.
  if (np->cb_clear_launch_pending) np->cb_clear_launch_pending(np->user);
  if (settings) std::memcpy(&settings->launch_block, &block, sizeof block);
  if (out_path && out_cap) lm::copy(out_path, out_cap, initial_path);
  std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, block.session_id,
               block.local_slot);
  handoff_status(record_path, 1, nullptr);
  std::free(record);
  return RECOMP_LAUNCHER_RESULT_PLAY;
}

}  // namespace

// Leaves the outcome as one line of JSON in a file named after the record, so "match.json" is
// answered in "match.json.status". An empty path or a file that cannot be opened is passed over
// silently, and the hand-off result does not depend on it.
void handoff_status(const char* record_path, int ok, const char* reason) {
  if (!record_path || !*record_path) return;
  char name[1100];
  std::snprintf(name, sizeof name, "%s.status", record_path);
  FILE* f = std::fopen(name, "wb");
  if (!f) return;
  if (ok) {
    std::fputs("{\"ok\":true}\n", f);
  } else {
    std::fputs("{\"ok\":false,\"why\":\"", f);
    // Keeps the reason a valid JSON string: quotes and backslashes get a backslash in front,
    // control characters such as a newline become spaces, and bytes from 0x80 up pass unchanged.
    for (const unsigned char* p = (const unsigned char*)(reason ? reason : ""); *p; p++) {
      if (*p == '\\' || *p == '"') std::fputc('\\', f);
      std::fputc(*p < 0x21 ? ' ' : *p, f);
    }
    std::fputs("\"}\n", f);
  }
  std::fclose(f);
}

// Decides on the first call and remembers the answer until a reset. A non-empty first variable
// settles it alone, so "0" there turns timing off even if the second one says "1".
bool launcher_boot_timing_enabled(void) {
  if (s_on < 0) {
    const char* z = std::getenv("ZOR_LAUNCHER_BOOT_TIMING");
    bool on;
    if (z && *z) {
      on = z[0] != '0';
    } else {
      const char* d = std::getenv("DUV_BOOT_TIMING");
      on = d && d[0] && d[0] != '0';
    }
    // Off is the answer until the counter proves usable; a zero frequency leaves it off, which
    // protects the divisions in the mark function.
    s_on = 0;
    if (on) {
      s_freq = SDL_GetPerformanceFrequency();
      if (s_freq) {
        s_t0 = s_prev = SDL_GetPerformanceCounter();
        s_on = 1;
      }
    }
  }
  return s_on == 1;
}

// The next query reads the environment again and, if timing is on, restarts the total from zero.
void launcher_boot_timing_reset(void) { s_on = -1; }

void launcher_boot_timing_mark(const char* label) {
  if (!launcher_boot_timing_enabled()) return;
  uint64_t now = SDL_GetPerformanceCounter();
  // Ticks to milliseconds: 2,500,000 ticks at 1,000,000,000 per second give 2.5 ms.
  double step = (double)(now - s_prev) * 1000.0 / (double)s_freq;
  double total = (double)(now - s_t0) * 1000.0 / (double)s_freq;
  s_prev = now;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", step, total,
               (label && *label) ? label : "?");
  std::fflush(stderr);
}

int launcher_window_size_path(const RecompLauncherCConfig* config, char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (!config) return 0;
  // Without a path the settings live in config.ini in the working folder, and
  // the window size is remembered beside them.
  const char* cp = lm::empty(config->config_path) ? "config.ini" : config->config_path;
  // Length of the folder part including its last separator, of either kind: 9 for
  // "cfg/game/config.ini", giving "cfg/game/launcher-window.ini", and 0 for a bare file name.
  size_t folder = 0;
  for (size_t i = 0; cp[i]; i++)
    if (cp[i] == '/' || cp[i] == '\\') folder = i + 1;
  // 1004 characters of folder, 19 of file name and the NUL make exactly 1024, the size of the
  // buffer the launcher run passes in.
  if (folder > 1004) return 0;
  int n = std::snprintf(out, cap, "%.*slauncher-window.ini", (int)folder, cp);
  if (n < 0 || (size_t)n >= cap) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

// Accepts digits followed by nothing but blanks or line ends: "1280\r\n" gives 1280, while
// "1280px", "-5" and " 1280" fail. The output is left alone on failure.
int launcher_window_size_value(const char* text, int32_t* value) {
  if (!text) return 0;
  const char* p = text;
  if (*p < '0' || *p > '9') return 0;
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    // Stops long before the number could overflow a 32-bit long; a value this large would fail the
    // range test anyway.
    if (v > 100000) return 0;
    p++;
  }
  for (; *p; p++)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
  if (!in_range(v)) return 0;
  if (value) *value = (int32_t)v;
  return 1;
}

// The two sizes stand or fall together: if either is absent or invalid, both outputs get the
// defaults and the result is 0, so a saved width is not paired with a default height.
int launcher_window_size_parse(const char* data, size_t len, int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  bool w_ok = false, h_ok = false;
  // Lines are read 255 bytes at a time: a longer line goes on as a new line,
  // which begins with neither key unless the file says so.
  size_t pos = 0;
  while (data && pos < len) {
    char line[256];
    size_t n = 0;
    while (pos < len && n < sizeof line - 1) {
      char c = data[pos++];
      line[n++] = c;
      if (c == '\n') break;
    }
    line[n] = 0;
    // The last line for a key wins, even a bad one: "logical_width=abc" after a valid width makes
    // the whole parse fall back to the defaults.
    if (std::strncmp(line, "logical_width=", 14) == 0) w_ok = launcher_window_size_value(line + 14, &w);
    else if (std::strncmp(line, "logical_height=", 15) == 0) h_ok = launcher_window_size_value(line + 15, &h);
  }
  bool ok = w_ok && h_ok;
  if (!ok) {
    w = LAUNCHER_WINDOW_DEFAULT_W;
    h = LAUNCHER_WINDOW_DEFAULT_H;
  }
  if (width) *width = w;
  if (height) *height = h;
  return ok ? 1 : 0;
}

// A missing or unreadable file reaches the parser as empty data, so the outputs are set to the
// defaults and the caller needs no error check.
void launcher_window_size_read(const char* path, int32_t* width, int32_t* height) {
  size_t n = 0;
  uint8_t* data = (path && *path) ? plat_read_file(path, (size_t)1 << 20, &n, nullptr) : nullptr;
  launcher_window_size_parse((const char*)data, data ? n : 0, width, height);
  std::free(data);
}

// A size outside the range is dropped without writing, which leaves the previously remembered one
// in place.
void launcher_window_size_write(const char* path, int32_t width, int32_t height) {
  if (!path || !*path || !in_range(width) || !in_range(height)) return;
  char text[128];
  int n = std::snprintf(text, sizeof text, "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                        (int)width, (int)height);
  if (n > 0 && (size_t)n < sizeof text) plat_write_file_durable(path, text, (size_t)n);
}

// Returns 0 and leaves the buffer untouched when the latest run set no relaunch path.
int recomp_launcher_relaunch_exe(char* buffer, size_t capacity) {
  if (!buffer || capacity == 0 || !g_last_relaunch_exe[0]) return 0;
  lm::copy(buffer, capacity, g_last_relaunch_exe);
  return 1;
}

void recomp_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(!preserve); }

int recomp_launcher_run_window(const char* title, RecompLauncherCSettings* settings,
                               const RecompLauncherCConfig* config, const char* /*base_folder*/,
                               const char* initial_path, char* out_path, size_t out_capacity) {
  g_last_relaunch_exe[0] = 0;
  if (launcher_file_picker_selftest()) return RECOMP_LAUNCHER_RESULT_FAILED;
  // A hand-off returns before the window, the settings load and the model, so the match starts
  // without showing the launcher.
  const char* handoff = std::getenv("VURIDA_ZAZPLAY_LAUNCH");
  if (handoff && *handoff) return run_handoff(handoff, settings, config, initial_path, out_path, out_capacity);
  launcher_boot_timing_mark("lark:run_window:enter");

  char size_path[1024];
  // The result can be ignored because a failure leaves size_path empty, and both the read and the
  // write below test for that.
  launcher_window_size_path(config, size_path, sizeof size_path);
  int32_t width = LAUNCHER_WINDOW_DEFAULT_W, height = LAUNCHER_WINDOW_DEFAULT_H;
  if (size_path[0]) launcher_window_size_read(size_path, &width, &height);

  // The model is large (several pages of binding labels); keep it off the stack.
  LauncherModel* model = (LauncherModel*)std::calloc(1, sizeof(LauncherModel));
  if (!model) return RECOMP_LAUNCHER_RESULT_FAILED;
  LauncherPlatform platform{};
  if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height)) {
    std::free(model);
    return RECOMP_LAUNCHER_RESULT_FAILED;
  }
  launcher_platform_set_icon(&platform, config ? config->icon_path : nullptr);
  if (!(config && config->resume_mode)) launcher_settings_load(settings, config);
  launcher_model_init(model, settings, config, initial_path);
  model->settings_supported = launcher_settings_supported(config) != 0;
  launcher_binds_load(model, config ? config->config_path : nullptr, config ? config->binds_path : nullptr);
  // The screens save what they change as they go; this is what config.ini
  // holds when they start.
  model->settings_saved = model->settings;
  launcher_boot_timing_mark("lark:model+binds_ready");
  LauncherTheme theme = launcher_theme_by_name(config ? config->console_tag : nullptr);

  int action = launcher_backend_run(&platform, model, &theme);

  // Runs for every action, quitting included, and takes the size from the platform record before
  // it is closed.
  if (size_path[0]) launcher_window_size_write(size_path, platform.logical_width, platform.logical_height);
  launcher_platform_close(&platform);
  launcher_boot_timing_mark("lark:platform_closed");
  launcher_model_commit(model, settings);
  // Whatever is still unsaved (changed in the last frames, or a write that
  // failed while the window was open) is tried once more.
  launcher_model_save_settings(model, 0);
  // A job started from the screens must not outlive the run (it may still be
  // writing into the model, which is freed below).
  launcher_jobs_shutdown();

  int result;
  // Any action other than play or relaunch counts as quitting; the launch block is then zeroed so
  // the caller is not left holding a match to start.
  if (action != LAUNCHER_ACTION_PLAY && action != LAUNCHER_ACTION_RELAUNCH) {
    if (settings) std::memset(&settings->launch_block, 0, sizeof settings->launch_block);
    result = RECOMP_LAUNCHER_RESULT_QUIT;
  } else {
    if (out_path && out_capacity) {
      const char* eff = launcher_model_effective_rom_path(model);
      lm::copy(out_path, out_capacity, !lm::empty(eff) ? eff : initial_path);
    }
    if (action == LAUNCHER_ACTION_PLAY) {
      result = RECOMP_LAUNCHER_RESULT_PLAY;
    } else {
      // Copied out because the model is freed below; the caller fetches it afterwards through
      // recomp_launcher_relaunch_exe.
      if (model->relaunch_path[0]) lm::copy(g_last_relaunch_exe, model->relaunch_path);
      result = RECOMP_LAUNCHER_RESULT_RELAUNCH;
    }
  }
  std::free(model);
  return result;
}
