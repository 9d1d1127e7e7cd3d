// UI script driver (DUV_SCRIPT) for automated launcher runs.
//
// The screenshot path comes from the environment of a test run; whoever can set
// the launcher's environment can already write wherever the process may.
#include "launcher/launcher_script.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <imgui_item_hooks.h>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/lm_text.h"
#include "platform/image_codec.h"

namespace {

// The commands are not copied out: g_cmds and the label of a running wait point into this buffer,
// so its text has to stay unchanged while a script runs.
char g_script[LAUNCHER_SCRIPT_MAX_TEXT + 1];
const char* g_cmds[LAUNCHER_SCRIPT_MAX_COMMANDS];
int g_cmd_count = 0;
int g_cmd_index = 0;
// Counts calls of step still to be skipped. A zero or negative "wait:" value holds nothing.
int g_wait_frames = 0;
bool g_active = false;
char s_text[256];

// "until:LABEL" and "until_enabled:LABEL": the script holds until a frame
// draws an item of that label (enabled, for the second), or stops at the
// deadline ("within:SECONDS" sets it for the waits after it).
constexpr int kUntilDefaultSeconds = 60;
// State of the one wait that can run at a time. Starting or ending a wait replaces the whole
// struct, so no `seen` flag from an earlier wait can satisfy a later one.
struct Until {
  bool active = false, enabled_only = false, seen = false;
  const char* label = nullptr;
  uint64_t started_ms = 0, deadline_ms = 0;
};
Until g_until;
int g_within_seconds = kUntilDefaultSeconds;

// Item hook, registered only while a wait runs. It just records the match; the wait itself ends in
// a later step, through until_done. A disabled item with the right label is ignored by
// "until_enabled:" but satisfies "until:".
void until_watch(const char* label, bool disabled, void*) {
  if (g_until.active && !(g_until.enabled_only && disabled) && std::strcmp(label, g_until.label) == 0)
    g_until.seen = true;
}

void until_end() {
  g_until = Until{};
  imgui_item_watch(nullptr, nullptr);
}

void until_begin(const char* label, bool enabled_only) {
  g_until = Until{};
  g_until.active = true;
  g_until.enabled_only = enabled_only;
  g_until.label = label;
  g_until.started_ms = SDL_GetTicks();
  // The deadline is fixed here, so a later "within:" does not move it. Widening before the
  // multiplication keeps large second counts from overflowing an int; the default 60 gives 60000
  // ms.
  g_until.deadline_ms = g_until.started_ms + (uint64_t)g_within_seconds * 1000u;
  imgui_item_watch(until_watch, nullptr);
}

// While a wait for an item runs: false to hold the script this frame, true
// when it ends (*stop: at the deadline, which ends the script).
bool until_done(bool* stop) {
  *stop = false;
  // Tested before the deadline, so an item that was drawn counts even when this check comes late.
  if (g_until.seen) {
    std::fprintf(stderr, "[dbg] until: \"%s\" after %llu ms\n", g_until.label,
                 (unsigned long long)(SDL_GetTicks() - g_until.started_ms));
    // Comes after the message, because it clears the label and start time that the message prints.
    until_end();
    return true;
  }
  if (SDL_GetTicks() < g_until.deadline_ms) return false;
  std::fprintf(stderr, "[dbg] until: no %sitem \"%s\" within %d s; the script stops\n",
               g_until.enabled_only ? "enabled " : "", g_until.label, (int)((g_until.deadline_ms - g_until.started_ms) / 1000u));
  until_end();
  *stop = true;
  return true;
}

// The colon in each prefix keeps similar commands apart: "until_enabled:X" does not start with
// "until:", so the order of the tests does not matter.
bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Lists the commands that run may execute with a null model. The branches for "view:", "player:",
// "capbtn:" and "caphk:" use the model unchecked, so a new command that touches it must stay off
// this list. Unknown commands are not listed either and are reported only once a model exists.
bool model_free(const char* c) {
  return starts(c, "size:") || starts(c, "click:") || starts(c, "key:") || starts(c, "text:") ||
         starts(c, "wait:") || starts(c, "shot:") || starts(c, "until:") || starts(c, "until_enabled:") ||
         starts(c, "within:") || std::strcmp(c, "quit") == 0;
}

SDL_WindowID window_id(LauncherPlatform* p) { return (p && p->window) ? SDL_GetWindowID(p->window) : 0; }

struct ViewName {
  const char* name;
  int view;
};
// Script names for the numbers given to launcher_model_set_view. The numbers are not contiguous,
// so the position in the table means nothing.
constexpr ViewName kViews[] = {{"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"netplay", 3},
                               {"assist_tools", 5}, {"credits", 6}, {"lobby", 7}, {"netplay_mode", 8}};

// Runs one command; true only for "quit".
bool run(const char* c, LauncherPlatform* p, LauncherModel* m) {
  if (starts(c, "view:")) {
    for (const ViewName& v : kViews) {
      if (std::strcmp(c + 5, v.name) != 0) continue;
      // Cleared before the switch, so launcher_model_set_view already finds it false.
      if (v.view == 3) m->np_list_requested = false;
      launcher_model_set_view(m, v.view);
    }
  } else if (starts(c, "player:")) {
    int n = SDL_atoi(c + 7);
    // Clamped to the eight player slots: "player:12" selects 7, and text that is not a number
    // selects 0.
    m->config_player = n < 0 ? 0 : (n > 7 ? 7 : n);
  } else if (starts(c, "capbtn:")) {
    launcher_model_begin_capture(m, SDL_atoi(c + 7));
  } else if (starts(c, "caphk:")) {
    launcher_model_begin_hk_capture(m, SDL_atoi(c + 6));
  } else if (starts(c, "size:")) {
    int w = 0, h = 0;
    if (std::sscanf(c + 5, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && p && p->window) {
      SDL_SetWindowSize(p->window, w, h);
      // A resize may be carried out asynchronously. Waiting for it before the metrics are
      // refreshed lets a following "shot:" use the new pixel size.
      SDL_SyncWindow(p->window);
      launcher_platform_refresh_metrics(p);
    }
  } else if (starts(c, "click:")) {
    float x = 0, y = 0;
    if (std::sscanf(c + 6, "%f,%f", &x, &y) == 2) synth_click(p, x, y);
  } else if (starts(c, "key:")) {
    const char* name = c + 4;
    SDL_Keycode k = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (k == SDLK_UNKNOWN) std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
    else synth_key(p, k);
  } else if (starts(c, "text:")) {
    // SDL queues the event with the pointer, not the characters, so the text must outlive this
    // call; hence the static buffer.
    lm::copy(s_text, c + 5);
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.windowID = window_id(p);
    e.text.text = s_text;
    SDL_PushEvent(&e);
  } else if (starts(c, "wait:")) {
    g_wait_frames = SDL_atoi(c + 5);
  } else if (starts(c, "until:")) {
    until_begin(c + 6, false);
  } else if (starts(c, "until_enabled:")) {
    until_begin(c + 14, true);
  } else if (starts(c, "within:")) {
    const int seconds = SDL_atoi(c + 7);
    g_within_seconds = seconds > 0 ? seconds : kUntilDefaultSeconds;
  } else if (starts(c, "shot:")) {
    // Uses the size in pixels, which can differ from the window size on scaled displays. Without a
    // platform the size is 0 x 0 and the capture is refused.
    launcher_capture_png(c + 5, p ? p->pixel_width : 0, p ? p->pixel_height : 0);
  } else if (std::strcmp(c, "quit") == 0) {
    return true;
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", c);
  }
  return false;
}

bool step(LauncherPlatform* p, LauncherModel* m) {
  // Once the model has an action set, the script stands still, so no command runs after the
  // launcher has been told to finish.
  if (!g_active || (m && m->action != 0)) return false;
  if (g_wait_frames > 0) {
    g_wait_frames--;
    return false;
  }
  // The frame on which a wait succeeds goes straight on to the next command; a missed deadline
  // ends the script instead.
  if (g_until.active) {
    bool stop = false;
    if (!until_done(&stop)) return false;
    if (stop) return true;
  }
  // Running out of commands ends the script just as "quit" does.
  if (g_cmd_index >= g_cmd_count) return true;
  const char* c = g_cmds[g_cmd_index];
  // The index is not advanced, so the same command is tried again on the next call and the order
  // of the script is kept.
  if (!m && !model_free(c)) return false;
  g_cmd_index++;
  return run(c, p, m);
}

}  // namespace

void launcher_debug_init(void) { launcher_debug_load_text(SDL_getenv("DUV_SCRIPT")); }

// Splits the text in place. "view:settings;; shot:a.png" gives two commands: the empty one is
// dropped and the leading space skipped, while trailing spaces stay part of a command. A ';'
// cannot be part of an argument. Null or empty text returns early and changes nothing, which
// leaves the driver inactive when DUV_SCRIPT is unset.
void launcher_debug_load_text(const char* s) {
  if (!s || !*s) return;
  lm::copy(g_script, s);
  g_cmd_count = 0;
  char* p = g_script;
  while (*p && g_cmd_count < LAUNCHER_SCRIPT_MAX_COMMANDS) {
    while (*p == ';') p++;
    char* start = p;
    while (*p && *p != ';') p++;
    // The terminator goes in before leading spaces are skipped, so that skip cannot run into the
    // next command.
    if (*p) *p++ = 0;
    while (*start == ' ') start++;
    if (*start) g_cmds[g_cmd_count++] = start;
  }
  g_active = g_cmd_count > 0;
  if (g_active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
}

bool launcher_debug_active(void) { return g_active; }

bool launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
  bool done = step(platform, model);
  // Setting the action also makes later steps with this model return false at once.
  if (done && model) model->action = LAUNCHER_ACTION_QUIT;
  return done;
}

bool launcher_debug_step_pending(LauncherPlatform* platform) { return step(platform, nullptr); }

bool launcher_capture_png(const char* path, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  size_t row = (size_t)width * 4;
  uint8_t* px = (uint8_t*)std::malloc(row * (size_t)height);
  if (!px) return false;
  // Alignment 1 means no padding after a row, whatever was set before, so rows lie exactly width *
  // 4 bytes apart.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px);
  size_t n = (size_t)width * (size_t)height;
  // Drops alpha in place. Pixel i moves from byte i * 4 down to i * 3, so going forward never
  // overwrites an unread pixel. The first moves overlap (pixel 1 goes from bytes 4..6 to 3..5),
  // which is why this is memmove.
  for (size_t i = 0; i < n; i++) std::memmove(px + i * 3, px + i * 4, 3);
  size_t row3 = (size_t)width * 3;
  uint8_t* tmp = (uint8_t*)std::malloc(row3);
  if (tmp) {
    // OpenGL returns the bottom row first and PNG stores the top row first, so rows are swapped
    // end for end. With height 5, rows 0 and 4 and rows 1 and 3 trade places and row 2 stays.
    for (int y = 0; y < height / 2; y++) {
      uint8_t* a = px + (size_t)y * row3;
      uint8_t* b = px + (size_t)(height - 1 - y) * row3;
      std::memcpy(tmp, a, row3);
      std::memcpy(a, b, row3);
      std::memcpy(b, tmp, row3);
    }
    std::free(tmp);
  }
  bool ok = path && *path && plat_png_write_file(path, px, width, height, 3, (int)row3);
  std::free(px);
  if (ok) std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  else std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
  return ok;
}

void synth_click(LauncherPlatform* p, float x, float y) {
  // Moves the real cursor as well, so that it agrees with the queued events.
  if (p && p->window) SDL_WarpMouseInWindow(p->window, x, y);
  SDL_WindowID id = window_id(p);
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_MOTION;
  e.motion.windowID = id;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
  // Press first, then release, both after the motion event. They are only queued here and take
  // effect when the event loop reads them.
  for (int down = 1; down >= 0; down--) {
    SDL_Event b{};
    b.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    b.button.windowID = id;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.down = down != 0;
    b.button.clicks = 1;
    b.button.x = x;
    b.button.y = y;
    SDL_PushEvent(&b);
  }
}

void synth_key(LauncherPlatform* p, SDL_Keycode key) {
  SDL_Scancode sc = SDL_GetScancodeFromKey(key, nullptr);
  for (int down = 1; down >= 0; down--) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.windowID = window_id(p);
    e.key.key = key;
    e.key.scancode = sc;
    e.key.mod = SDL_KMOD_NONE;
    e.key.down = down != 0;
    SDL_PushEvent(&e);
  }
}

int launcher_debug_command_count(void) { return g_cmd_count; }
const char* launcher_debug_command(int index) {
  return index >= 0 && index < g_cmd_count ? g_cmds[index] : nullptr;
}
int launcher_debug_next_index(void) { return g_cmd_index; }
void launcher_debug_reset(void) {
  // Stale pointers may remain in g_cmds; the zero count keeps launcher_debug_command from handing
  // them out.
  g_cmd_count = g_cmd_index = g_wait_frames = 0;
  g_within_seconds = kUntilDefaultSeconds;
  until_end();
  g_active = false;
  g_script[0] = 0;
}
