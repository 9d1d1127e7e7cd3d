// The game program itself: main's start-up (command line, ROM, mods, the
// launcher, the machine, the window, renderer, texture, audio stream and
// input), the frame loop with its pacing, menus, rewind, run-ahead and netplay
// gating, and the launcher hand-off run_gui_launcher with the lobby's three
// hooks. The executable's own entry (game/main.cpp, one per build with its
// build identity) calls corvane_main. Everything here runs on the main thread
// except the audio callback of the stream start-up opens (game/host_output.h).
#pragma once
#include <SDL3/SDL.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "launcher/recomp_launcher.h"
#include "net/game/netplay_services.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Build identity ---------------------------------------------------------
// What a build of the program expects of its ROM: the CRC-32 as 8 hex digits and
// the SHA-256 as 64 hex digits of the ROM image (an empty or malformed text
// means no check), and the default ROM file name looked for beside the
// executable. Each executable's entry passes the record of its generated header.
typedef struct CorvaneBuildIdentity {
  const char* crc32_hex;
  const char* sha256_hex;
  const char* default_rom;
} CorvaneBuildIdentity;

void corvane_set_build_identity(const CorvaneBuildIdentity* identity);
const CorvaneBuildIdentity* corvane_build_identity(void);
// 1 with the decoded expected digests; 0 when the identity has none.
int corvane_identity_crc32(uint32_t* out);
int corvane_identity_sha256(uint8_t out[32]);
// The expected SHA-256 as 64 lower-case hex digits, or "" when there is none.
const char* corvane_identity_sha256_hex(void);

// The whole program: 0 after a normal end or a quit in the launcher, 1 after a
// start-up failure (with its message on standard error).
int corvane_main(int argc, char** argv, const CorvaneBuildIdentity* identity);

// ---- State shared by start-up, the loop and the hand-off --------------------
enum {
  kGameRenderPixelsBytes = 800 * 224 * 4,  // 716,800
  kGamePathCap = 1024,
  kGameModSetCap = 2048,
  kGamePadControls = 12,
  kGamePadNone = -100,
  kGamePadLeftTrigger = -1,
  kGamePadRightTrigger = -2,
};
#define GAME_FRAME_PERIOD_MS 16.639267339780496

extern uint32_t g_render_pixels[800 * 224];
extern int g_mods_ready;
extern SnesNetplayConfig g_netplay_cfg;
extern uint8_t g_netplay_pending;         // a session must be started at the next start-up
extern uint8_t g_netplay_from_lobby;      // the pending or running session came from a lobby launch
extern uint8_t g_netplay_active_session;  // a session was started for the current play session
extern int g_netplay_caps_ws_extra;       // the margin the lobby's match caps pinned, -1 none
extern uint8_t g_netplay_return_to_list;  // the next launcher run opens the room list
// The next launcher run goes back to the room a match came from (0 none, 1 a
// LAN / Direct IP room, 2 an online room): its browser and, for LAN, its address.
extern uint8_t g_netplay_return_to_room;

// Video settings of the play session.
extern int g_fullscreen_mode;  // 0 windowed, 1 borderless, 2 exclusive
extern int g_vsync;
extern double g_pace_period_ms;  // 0 = unknown
extern int g_pace_enabled;       // -1 until KESH_PACE is read

// The session's window, renderer and main streaming texture.
extern SDL_Window* g_window;
extern SDL_Renderer* g_renderer;
extern SDL_Texture* g_texture;

// Audio stream of the session (device 0 = none).
extern SDL_AudioStream* g_audio_stream;
extern SDL_AudioDeviceID g_audio_device;

// ---- Input (game/program_input.cpp) -----------------------------------------
// The two gamepad slots (player 1, player 2) and, for each of the 12 pad
// controls in the order Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R,
// the gamepad source that drives it: an SDL gamepad button, -1 left trigger,
// -2 right trigger, -100 nothing. (The launcher's own gamepad list holds the
// name g_pads, hence g_game_pads.)
extern SDL_Gamepad* g_game_pads[2];
extern int g_pad_map[kGamePadControls];
extern const int kGameControlBit[kGamePadControls];
extern const int kGamePadMapDefault[kGamePadControls];

typedef struct GamePadName {
  const char* name;
  int source;
} GamePadName;
enum { kGamePadNameCount = 18 };
extern const GamePadName kGamePadNames[kGamePadNameCount];

// The source a name stands for (any case), -100 for an unknown name.
int game_pad_source_by_name(const char* name);
// A [GamepadMap] Controls value: entries stored into map from its start, at
// most 12, the rest of the map untouched; the number stored.
int game_pad_map_parse(const char* value, int map[kGamePadControls]);
// Step 22: the built-in map, then [GamepadMap] Controls of the config file.
void game_pad_map_load(void);

// The open walk over the connected gamepads (also run on gamepad-added);
// closing both slots (gamepad-removed, end of session).
void game_open_pads(void);
void game_close_pads(void);
// The slot's pad word (input-word bits 0-11); 0 for an empty slot.
uint16_t read_gamepad(int slot);

// The rewind gesture held on gamepad 0: mask bits of the input word and the
// stick buttons it needs.
extern uint16_t g_rewind_pad_mask;
extern uint8_t g_rewind_need_r3, g_rewind_need_l3, g_rewind_gesture_ok;
// Configures the gesture from a [Controller] RewindGesture value (null or
// empty: "Select+R3") with its messages.
void game_rewind_gesture_apply(const char* value);
// Step 19: the value from the config file.
void game_rewind_gesture_configure(void);
// Whether the configured gesture is held now (pad word of gamepad 0 given).
int game_rewind_gesture_held(uint16_t pad0);

// CORVANE_INPUT_SCRIPT: the mask of the last "frame:mask" entry whose frame is
// not above `frame` (0 before the first); reading stops at an entry without ':'.
uint16_t game_input_script_mask(const char* script, uint32_t frame);
// CORVANE_TURBO_FRAMES: atoi, at least 1 and at most 30; unset or empty 6.
int game_turbo_frames_from(const char* value);
// CORVANE_TURBO: set, not empty and not "0", "false", "FALSE", "off", "OFF".
int game_turbo_env_on(const char* value);

// Whether any key, in any form (with or without Shift, Ctrl, Alt), is bound
// to the command.
int game_key_bound_to(uint16_t command);
// The request a key-down makes when its bound command is none the loop acts on:
// kCmdSaveStateMenu for F7 and kCmdRewind for F8 while no key is bound to that
// command; else 0.
uint16_t game_unbound_fallback(uint32_t key, int menu_bound, int rewind_bound);
// The same with the per-process caches.
uint16_t game_key_fallback(uint32_t key);
// The scancode of the first key bound to Turbo, else Tab (cached with the key table).
SDL_Scancode game_turbo_scancode(void);
// Whether a key code is held in SDL's keyboard state with every modifier it
// names held too (more modifiers do not matter).
int game_key_code_held(uint16_t code, const bool* keys, uint16_t sdl_modifiers);
// Whether a key bound to Turbo is held now, modifiers and all (Tab when no key is bound).
int game_turbo_held(const bool* keys, uint16_t sdl_modifiers);
// [Controller] SourceP1 (default 1) and SourceP2 (default 0), cached.
int game_player_src(int player);
// Keyboard player 1 / 2 from SDL's keyboard state, 12 bits.
uint16_t game_keyboard_pad(int player);
// Reads the key map, the gamepad map, keybinds.ini and the input sources of
// config.ini again: what the launcher opened from the game may have changed.
void game_input_reload(void);
// Forgets every per-process input cache (tests).
void game_input_reset_caches_for_tests(void);

// ---- Pacing (game/program_pacing.cpp) ---------------------------------------
// The mix block's frames for an output rate: the rate's sixtieth, rounded.
int game_frames_per_block(int rate);
// The pacing period for a display refresh rate: 1000/hz, never faster than the
// console's frame; 0 when the rate is unknown (not within 20-400 Hz).
double game_pace_period_for_refresh(float hz);
// KESH_PACE read once: unset or empty on, else atoi != 0.
int game_pace_enabled(void);

// The clocks pacing uses; tests put in a fake one (null restores SDL's).
typedef struct GameClock {
  uint64_t (*ticks_ms)(void);
  void (*delay_ms)(uint32_t ms);
  uint64_t (*counter)(void);
  uint64_t (*frequency)(void);
  void (*delay_precise_ns)(uint64_t ns);
} GameClock;
void game_set_clock_for_tests(const GameClock* clock);
// Vsync off: sleeps to the console's frame period (limiter); sets g_last_limit_ms.
void game_frame_limit(void);
// Vsync on: sleeps to g_pace_period_ms when pacing is on.
void game_pace_to_display(void);
// Forgets both schedules.
void game_pacing_reset(void);

// Timing figures of the loop for the performance log (ms).
extern double g_last_pump_ms, g_last_head_ms, g_last_emulate_ms, g_last_emulate_cpu_ms, g_last_limit_ms;
extern double g_last_pace_want_ms, g_last_pace_slept_ms;

// ---- Netplay identity (game/program_startup.cpp) ----------------------------
// FNV-1a 32 of the build id "f2d774e05fbf".
uint32_t game_build_fingerprint(void);
// Step 12: fills a configuration from the environment when no session is
// pending; with one pending publishes the identity and starts the session.
void game_netplay_session_start(void);

// ---- Hotkeys (game/program_hotkeys.cpp) --------------------------------------
// The pause the loop holds in: none, plain ("PAUSED"), or dimmed (the picture
// darkened as well). The same key again resumes.
enum { kGamePauseNone = 0, kGamePausePlain = 1, kGamePauseDimmed = 2 };
extern int g_game_paused;
void game_pause_toggle(int kind);
// Restarts the machine as the console's reset button does (the battery save stays).
void game_reset_machine(void);
// The session's volume in percent: [Sound] Volume at the start, then steps of
// 10 (clamped to 0-100) with the volume bar shown.
extern int g_game_volume;
void game_volume_start(void);
void game_volume_step(int direction);
// Sets the volume (0-100) without the on-screen bar: the launcher's value on RESUME.
void game_volume_set(int percent);
// Writes the volume into config.ini's [Sound] Volume when it differs from the
// file's, so a volume changed with the keys outlasts the session.
void game_volume_keep(void);
// The window's height in whole multiples of 224 after a step up or down (1-8).
int game_window_scale_for(int window_height, int step);
void game_window_scale_step(int step);
// The next renderer of the list that can be made (with a message).
void game_toggle_renderer(void);
// Widescreen on or off from the next frame, with the sprite bounds to match.
void game_toggle_widescreen(void);
// The first free "screenshots/vantaris_<local time>[_n].png"; 0 when none fits.
int game_screenshot_name(char* out, size_t capacity, int64_t seconds);
// Writes the last picture as a PNG under screenshots/ and names it on screen.
int game_take_screenshot(void);
// The in-game key list --help and the README show: the pad keys of player 1
// and every command key, as the built-in tables bind them.
void game_print_keys(FILE* out);
// What --help prints: the usage line and the options, then the keys.
void game_print_help(FILE* out, const char* program, int with_keys);

// ---- Frame loop (game/program_loop.cpp) --------------------------------------
// What the loop ends with.
enum { kGameLoopQuit = 0, kGameLoopLobbyReturn = 1 };
// Runs the frame loop until the player quits or a match sends the players back;
// exit_at_frame > 0 ends it when the frame counter reaches it.
int game_run_frame_loop(int exit_at_frame);
// The ROM the launcher opened from the game shows.
void game_set_rom_path(const char* path);
// Tears the play session down (window, renderer, textures, audio, gamepads, machine).
void game_end_play_session(void);
// The netplay barrier's two callbacks.
uint16_t netplay_capture_pad(void* user);
void netplay_poll_events(void* user, int* result);

// ---- Launcher hand-off (game/launcher_handoff.cpp) ---------------------------
// Runs the launcher: -1 the player quit, 1 play with a ROM path in output_path
// (1,024 bytes), 0 otherwise (output empty). A relaunch does not return.
int run_gui_launcher(const char* input_path, char* output_path);
// The launcher opened from a running game: RESUME (1) or QUIT GAME (-1); the
// machine stays as it is meanwhile.
int run_gui_launcher_in_game(const char* rom_path);
void KeshFillMatchCaps(void* user, const RecompLauncherCSettings* settings, SnesMatchCaps* caps);
int KeshAutomatchModsEnabled(void* user, const char* ruleset_id, char* message, int capacity);
// The simulation-affecting part of the effective mod set (buffer of at least
// 1,024 bytes).
void KeshSimAffectingModSet(char* buffer);

// The effective mod set as start-up and the hand-off read it.
int game_effective_mod_set(char* out, uint32_t capacity);

// ---- Test seams ---------------------------------------------------------------
typedef int (*GameLauncherWindowFn)(const char* title, RecompLauncherCSettings* settings,
                                    const RecompLauncherCConfig* config, const char* base_folder,
                                    const char* initial_path, char* out_path, size_t out_capacity);
// The launcher window run_gui_launcher calls (null restores the real one).
void game_launcher_set_window_for_tests(GameLauncherWindowFn fn);
// The effective mod set's source (null restores the mod runtime's).
void game_set_effective_mod_set_for_tests(int (*fn)(char* out, uint32_t capacity));
// The lobby's automatch rulesets (null restores the lobby's own).
void game_set_automatch_rulesets_for_tests(int (*count)(void), int (*get)(int index, SnesAutomatchRuleset* out));
// Back to a first call of the process: the lobby registers again.
void game_handoff_reset_for_tests(void);

// ---- Services of the code-generation host the hand-off calls ------------------
// Fills the code-generation host's settings into the configuration record.
void corvane_codegen_host_autowire(RecompLauncherCConfig* config, const char* title);
// Hands over to the rebuilt executable after the launcher asked for it; ends
// the process.
[[noreturn]] void corvane_codegen_host_relaunch_or_exit(const char* rom_path);

#ifdef __cplusplus
}
#endif
