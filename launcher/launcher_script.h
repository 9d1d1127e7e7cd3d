// The UI script driver: DUV_SCRIPT holds up to 64 ';'-separated commands that
// the frame loop runs one per frame (switch views, pick the configured player,
// start captures, resize, click, press keys, type, wait, take screenshots,
// quit). Input is injected as SDL events, so it takes the same road as real
// input. "wait:N" holds the script for N frames; "until:LABEL" holds it until
// a frame draws an item labelled exactly LABEL (the whole label, "##" part
// included), "until_enabled:LABEL" until it is drawn enabled, each for at most
// the seconds "within:SECONDS" set before it (60 otherwise): at that deadline
// the script says so on standard error and stops as "quit" would. A state
// that hangs on a server or a peer is waited for so, not by a frame count.
// Main thread only.
#pragma once
#include <SDL3/SDL_keycode.h>

struct LauncherPlatform;
struct LauncherModel;

enum { LAUNCHER_SCRIPT_MAX_COMMANDS = 64, LAUNCHER_SCRIPT_MAX_TEXT = 2047 };

void launcher_debug_init(void);
// The loading step of init on a given text (init passes DUV_SCRIPT).
void launcher_debug_load_text(const char* text);
bool launcher_debug_active(void);
// Runs the next step with the model; true when the script ended or said
// "quit" (the model's action then becomes 2).
bool launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// The same without a model: commands that need the model wait.
bool launcher_debug_step_pending(LauncherPlatform* platform);
// Writes the current framebuffer's lower-left width x height pixels as PNG.
bool launcher_capture_png(const char* path, int width, int height);
void synth_click(LauncherPlatform* platform, float x, float y);
void synth_key(LauncherPlatform* platform, SDL_Keycode key);

// For tests: the loaded commands, the next index, and a reset to the state at
// program start (the frame loop never resets the driver).
int launcher_debug_command_count(void);
const char* launcher_debug_command(int index);
int launcher_debug_next_index(void);
void launcher_debug_reset(void);
