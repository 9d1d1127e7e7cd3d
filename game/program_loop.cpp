// The frame loop: one pass pumps the window's events, gathers input and then
// runs a netplay pass, a modal pass (save-state menu or rewind view) or a
// normal pass (one frame, or several under turbo), presents and paces; and the
// end of a play session (see program.h).
#include <SDL3/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <ctype.h>
#include <string.h>

#include <string>

#include "game/host_output.h"
#include "game/kesh/kesh_diag.h"
#include "game/key_bindings.h"
#include "game/keybinds_file.h"
#include "game/osd.h"
#include "game/program.h"
#include "game/savestate_menu.h"
#include "launcher/launcher_entry.h"
#include "platform/thread.h"
#include "runtime/audio_output.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/rewind.h"
#include "runtime/runahead.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace {

constexpr uint16_t kPadB = 0x001, kPadLeft = 0x040, kPadRight = 0x080, kPadA = 0x100;
constexpr uint16_t kMenuChord = 0x804;
constexpr uint64_t kHoldDelayMs = 350, kHoldRepeatMs = 90;
constexpr uint32_t kRewindPassMs = 16, kMenuPassMs = 8;

int s_running = 1;
bool s_request_menu = false, s_request_rewind = false, s_request_launcher = false;
constexpr uint32_t kPausedPassMs = 16;
char s_rom_path[kGamePathCap] = "";  // what the launcher opened from the game shows
uint64_t s_iter_top_prev = 0;
double s_iter_cpu_prev = -1;
uint64_t s_head_t0 = 0;

// Read once per process: the input script (main.script), the state trace
// (main.tf), turbo (game_fast_forward_active.env_enabled) and its frames.
bool s_script_read = false;
const char* s_script = nullptr;
bool s_trace_read = false;
FILE* s_trace = nullptr;
int s_turbo_env = -1;
int s_turbo_frames = -1;

double ms_since(uint64_t from) {
  const uint64_t f = SDL_GetPerformanceFrequency();
  return f ? (double)(SDL_GetPerformanceCounter() - from) * 1000.0 / (double)f : 0.0;
}

// The window, display and render events only the performance log hears of.
const char* noted_event(uint32_t type) {
  switch (type) {
    case SDL_EVENT_WINDOW_EXPOSED: return "window exposed";
    case SDL_EVENT_WINDOW_RESIZED: return "window resized";
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: return "window pixel size changed";
    case SDL_EVENT_WINDOW_MINIMIZED: return "window minimized";
    case SDL_EVENT_WINDOW_RESTORED: return "window restored";
    case SDL_EVENT_WINDOW_FOCUS_GAINED: return "focus gained";
    case SDL_EVENT_WINDOW_FOCUS_LOST: return "focus lost";
    case SDL_EVENT_WINDOW_DISPLAY_CHANGED: return "window moved to another display";
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED: return "display scale changed";
    case SDL_EVENT_WINDOW_OCCLUDED: return "window occluded";
    case SDL_EVENT_WINDOW_ENTER_FULLSCREEN: return "entered fullscreen";
    case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN: return "left fullscreen";
    case SDL_EVENT_DISPLAY_ORIENTATION: return "display orientation changed";
    case SDL_EVENT_DISPLAY_ADDED: return "display added";
    case SDL_EVENT_DISPLAY_REMOVED: return "display removed";
    case SDL_EVENT_DISPLAY_DESKTOP_MODE_CHANGED: return "desktop display mode changed";
    case SDL_EVENT_DISPLAY_CURRENT_MODE_CHANGED: return "current display mode changed";
    case SDL_EVENT_RENDER_TARGETS_RESET: return "RENDER TARGETS RESET";
    case SDL_EVENT_RENDER_DEVICE_RESET: return "RENDER DEVICE RESET";
    default: return nullptr;
  }
}

// Gamepad added or removed: the same in every pump of the loop.
bool handle_gamepad_device(const SDL_Event& e) {
  if (e.type == SDL_EVENT_GAMEPAD_ADDED) {
    game_open_pads();
    return true;
  }
  if (e.type == SDL_EVENT_GAMEPAD_REMOVED) {
    game_close_pads();
    game_open_pads();
    return true;
  }
  return false;
}

// Whether a command changes only what this player sees and hears: in a netplay
// session the machine must run the same on every peer, so only those act.
bool presentation_only(uint16_t cmd) {
  switch (cmd) {
    case kCmdFullscreen:
    case kCmdDisplayPerf:
    case kCmdVolumeUp:
    case kCmdVolumeDown:
    case kCmdWindowBigger:
    case kCmdWindowSmaller:
    case kCmdScreenshot: return true;
    default: return false;
  }
}

void handle_command_key(uint32_t key, uint16_t modifiers) {
  const uint16_t cmd = FindCmdForSdlKey(key, modifiers);
  if (cmd != kCmdNone && snes_netplay_active() && !presentation_only(cmd) && cmd != kCmdSaveStateMenu &&
      cmd != kCmdRewind)
    return;
  switch (cmd) {
    case kCmdFullscreen:
      g_fullscreen_mode = (g_fullscreen_mode + 1) % 3;
      game_apply_fullscreen(g_window, g_fullscreen_mode);
      break;
    case kCmdDisplayPerf: snes_osd_toggle_fps(); break;
    case kCmdSaveStateMenu: s_request_menu = true; break;
    case kCmdRewind: s_request_rewind = true; break;
    case kCmdPause: game_pause_toggle(kGamePausePlain); break;
    case kCmdPauseDimmed: game_pause_toggle(kGamePauseDimmed); break;
    case kCmdReset: game_reset_machine(); break;
    case kCmdVolumeUp: game_volume_step(+1); break;
    case kCmdVolumeDown: game_volume_step(-1); break;
    case kCmdWindowBigger: game_window_scale_step(+1); break;
    case kCmdWindowSmaller: game_window_scale_step(-1); break;
    case kCmdToggleRenderer: game_toggle_renderer(); break;
    case kCmdToggleWidescreen: game_toggle_widescreen(); break;
    case kCmdScreenshot: game_take_screenshot(); break;
    case kCmdOpenLauncher: s_request_launcher = true; break;
    default: {
      if (cmd >= kCmdLoad && cmd < kCmdLoad + (int)kSnesMenuSlots) {
        snes_savestate_slot_key_load(cmd - kCmdLoad);
        break;
      }
      if (cmd >= kCmdSave && cmd < kCmdSave + (int)kSnesMenuSlots) {
        snes_savestate_slot_key_save(cmd - kCmdSave);
        break;
      }
      const uint16_t fallback = game_key_fallback(key);
      if (fallback == kCmdSaveStateMenu) s_request_menu = true;
      else if (fallback == kCmdRewind) s_request_rewind = true;
      break;
    }
  }
}

// While the shared netplay menu is open its keys go to it; only the host's
// steer it. A guest's Escape still leaves the match, the host's closes the
// menu. True when the key is used up.
bool netplay_menu_key(const SDL_KeyboardEvent& k) {
  if (!snes_netplay_active() || !snes_savestate_menu_is_open()) return false;
  if (k.key == SDLK_ESCAPE && !snes_netplay_is_host()) return false;
  snes_savestate_menu_handle_key(k.key, k.repeat);
  return k.key == SDLK_ESCAPE;
}

// Step 3 of a pass.
void pump_events() {
  s_request_menu = s_request_rewind = s_request_launcher = false;
  const uint64_t t0 = SDL_GetPerformanceCounter();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (const char* name = noted_event(e.type)) {
      KeshDiag_NoteEvent(name);
      continue;
    }
    if (handle_gamepad_device(e)) continue;
    if (e.type == SDL_EVENT_QUIT) {
      s_running = 0;
      if (snes_netplay_active()) snes_netplay_soft_exit_to_lobby("sdl_quit", g_netplay_from_lobby);
      continue;
    }
    if (e.type != SDL_EVENT_KEY_DOWN) continue;
    if (netplay_menu_key(e.key)) continue;
    if (e.key.key == SDLK_ESCAPE) {
      // A held Escape repeats; only a fresh press leaves the game, so the key
      // that closed a menu does not end the game after it.
      if (e.key.repeat) continue;
      if (!snes_netplay_active()) {
        s_running = 0;
        continue;
      }
      snes_netplay_soft_exit_to_lobby("escape", g_netplay_from_lobby);
      if (snes_netplay_return_to_lobby_requested()) {
        s_running = 0;
        break;
      }
      continue;
    }
    if (!e.key.repeat) handle_command_key(e.key.key, e.key.mod);
  }
  g_last_pump_ms = ms_since(t0);
}

void run_netplay_frame() {
  RtlRunFrame(snes_netplay_published_inputs() | snes_netplay_active_mask());
  snes_osd_note_frame();
  snes_netplay_finish_frame();
}

// A lobby match whose peer never connected: the launcher shows the code, the
// log keeps the whole text, and the barrier returns the player to the room.
void netplay_connect_timed_out(void*) {
  const char* transport = snes_netplay_transport_name();
  const int ice = g_netplay_cfg.ice_hub || (transport && strncmp(transport, "ice", 3) == 0) ? 1 : 0;
  snes_host_lobby_set_runtime_error(snes_host_connect_timeout_error_code(ice));
  fprintf(stderr, "netplay: %s\n", snes_host_connect_timeout_message(ice));
}

// True when the loop must end at once.
bool netplay_pass() {
  // Only a lobby launch waits for its peer against a deadline; a match started
  // from the environment waits as long as the player likes.
  const uint32_t connect_ms = g_netplay_from_lobby ? SNES_HOST_CONNECT_TIMEOUT_MS : 0;
  const SnesHostBarrierIo io = {netplay_capture_pad, netplay_poll_events, nullptr, 0, connect_ms,
                                g_netplay_from_lobby ? netplay_connect_timed_out : nullptr};
  const int admitted = snes_host_barrier_admit(g_netplay_from_lobby, &s_running, &io);
  if (!s_running || snes_netplay_return_to_lobby_requested()) return true;
  // The shared menu opens on the host by key or chord and is steered there;
  // a guest's menu opens and closes with the host's.
  const uint16_t menu_pad = (uint16_t)(game_keyboard_pad(1) | game_keyboard_pad(2) | read_gamepad(0));
  if (s_request_menu && !snes_savestate_menu_is_open()) snes_savestate_menu_poll_open(kMenuChord);
  if (snes_savestate_menu_is_open()) snes_savestate_menu_poll_nav(menu_pad, SDL_GetTicks());
  else snes_savestate_menu_poll_open(menu_pad);
  if (admitted) {
    run_netplay_frame();
    for (int extra = 0; extra < snes_host_catchup_budget(); extra++) {
      snes_netplay_stage_local(netplay_capture_pad(nullptr));
      if (!snes_netplay_poll_admit()) break;
      run_netplay_frame();
    }
  }
  game_present(g_renderer, &g_texture, admitted ? 1 : 0);
  if (!g_vsync) game_frame_limit();
  return false;
}

// Whether a key event is the keyboard pad's button (keybinds.ini index) of
// player 1 or 2.
bool is_pad_key(const SDL_KeyboardEvent& k, int button) {
  for (int player = 1; player <= 2; player++) {
    const uint32_t bound = keybinds_get_button(player, button);
    if (bound && bound == (uint32_t)k.scancode) return true;
  }
  return false;
}

// The strip's footer for keyboard players: the keys bound to A and B, the
// fixed Return and Escape, and the direction keys.
void set_rewind_key_hint() {
  g_rewind_key_hint[0] = 0;
  if (game_player_src(1) != 1) return;  // a gamepad player reads the pad's buttons
  auto name = [](int button) {
    std::string text;
    const uint32_t sc = keybinds_get_button(1, button);
    const char* n = sc ? SDL_GetScancodeName((SDL_Scancode)sc) : "";
    for (const char* p = n; p && *p; p++) text.push_back((char)toupper((unsigned char)*p));
    return text;
  };
  auto with = [](const std::string& key, const char* fixed) { return key.empty() ? std::string(fixed) : key + "/" + fixed; };
  const std::string left = name(10), right = name(11);
  std::string hint = with(name(0), "RETURN") + " SELECT  " + with(name(1), "ESC") + " BACK";
  if (!left.empty() && !right.empty()) hint += "  " + left + " " + right + " STEP";
  snprintf(g_rewind_key_hint, sizeof g_rewind_key_hint, "%s", hint.c_str());
}

// The keys of both keyboard players steer the strip, whatever the sources say,
// as in the save-state menu; they act on their key events, so a quick tap is
// never missed. The first gamepad is read each pass.
void rewind_modal() {
  set_rewind_key_hint();
  uint16_t prev = read_gamepad(0);  // what was held on entry is no press
  int hold_dir = 0;
  uint64_t hold_start = 0, last_repeat = 0;
  while (snes_rewind_is_open()) {
    SDL_Event e;
    while (s_running && SDL_PollEvent(&e)) {
      if (handle_gamepad_device(e)) continue;
      if (e.type == SDL_EVENT_QUIT) {
        snes_rewind_close();
        s_running = 0;
      } else if (e.type == SDL_EVENT_KEY_DOWN && snes_rewind_is_open()) {
        const SDL_KeyboardEvent& k = e.key;
        const bool commit = k.key == SDLK_RETURN || k.key == SDLK_KP_ENTER || k.key == SDLK_SPACE || is_pad_key(k, 0);
        const bool back = k.key == SDLK_ESCAPE || is_pad_key(k, 1);
        if (commit && !k.repeat) snes_rewind_commit();
        else if (back && !k.repeat) snes_rewind_close();
        else if (k.key == SDLK_RIGHT || is_pad_key(k, 11)) snes_rewind_step(+1);  // held: the key repeats
        else if (k.key == SDLK_LEFT || is_pad_key(k, 10)) snes_rewind_step(-1);
      }
    }
    const uint16_t pad = read_gamepad(0);
    const uint16_t pressed = (uint16_t)(pad & ~prev);
    prev = pad;
    if (snes_rewind_is_open() && (pressed & kPadLeft)) snes_rewind_step(-1);
    if (snes_rewind_is_open() && (pressed & kPadRight)) snes_rewind_step(+1);
    if (snes_rewind_is_open() && (pressed & kPadA)) snes_rewind_commit();
    if (snes_rewind_is_open() && (pressed & kPadB)) snes_rewind_close();
    const bool left = pad & kPadLeft, right = pad & kPadRight;
    const int dir = left != right ? (left ? -1 : 1) : 0;
    const uint64_t now = SDL_GetTicks();
    if (dir == 0) {
      hold_dir = 0;
    } else if (dir != hold_dir) {
      hold_dir = dir;
      hold_start = last_repeat = now;
    } else if (now - hold_start >= kHoldDelayMs && now - last_repeat >= kHoldRepeatMs && snes_rewind_is_open()) {
      snes_rewind_step(dir);
      last_repeat = now;
    }
    if (!snes_rewind_is_open()) break;
    game_present(g_renderer, &g_texture, 0);
    SDL_Delay(kRewindPassMs);
  }
  // The keys and buttons that closed the strip are no input for the game.
  snes_savestate_menu_guard_held((uint16_t)(prev | game_keyboard_pad(1) | game_keyboard_pad(2)));
}

// The launcher over a running game: the window and the sound wait meanwhile.
// False when the player chose QUIT GAME.
bool in_game_launcher() {
  if (g_audio_stream) SDL_PauseAudioStreamDevice(g_audio_stream);
  if (g_window) SDL_HideWindow(g_window);
  recomp_launcher_set_preserve_sdl(1);  // the game's window, renderer and audio stay
  const bool resume = run_gui_launcher_in_game(s_rom_path) > 0;
  recomp_launcher_set_preserve_sdl(0);
  // Keys and pads rebound on the launcher's cards answer from now on.
  if (resume) game_input_reload();
  if (g_window) {
    SDL_ShowWindow(g_window);
    SDL_RaiseWindow(g_window);
  }
  if (g_audio_stream && !g_game_paused) SDL_ResumeAudioStreamDevice(g_audio_stream);
  game_pacing_reset();
  return resume;
}

void menu_modal() {
  while (s_running && snes_savestate_menu_is_open()) {
    SDL_Event e;
    while (s_running && SDL_PollEvent(&e)) {
      if (handle_gamepad_device(e)) continue;
      if (e.type == SDL_EVENT_QUIT) {
        snes_savestate_menu_close();
        s_running = 0;
      } else if (e.type == SDL_EVENT_KEY_DOWN) {
        snes_savestate_menu_handle_key(e.key.key, e.key.repeat);
      }
    }
    if (!s_running || !snes_savestate_menu_is_open()) break;
    // Both keyboard players navigate here whatever their sources say.
    snes_savestate_menu_poll_nav((uint16_t)(game_keyboard_pad(1) | game_keyboard_pad(2) | read_gamepad(0)), SDL_GetTicks());
    game_present(g_renderer, &g_texture, 0);
    SDL_Delay(kMenuPassMs);
  }
}

void write_state_trace() {
  if (!s_trace_read) {
    s_trace_read = true;
    const char* path = getenv("CORVANE_STATE_TRACE");
    if (path && *path) s_trace = fopen(path, "w");
  }
  if (!s_trace) return;
  SnesStateDigest d;
  snes_state_digest_parts(&d);
  fprintf(s_trace, "%d %08x cpu=%08x wram=%08x apu=%08x ppu=%08x dma=%08x cart=%08x\n", (int)snes_frame_counter,
          d.master, d.cpu, d.wram, d.apu, d.ppu, d.dma, d.cart);
  fflush(s_trace);  // a trace is read while the game still runs, or after it crashed
}

// Pad 1 with the CORVANE_INPUT_SCRIPT mask of the current frame ORed in.
uint16_t with_input_script(uint16_t pad1) {
  if (!s_script_read) {
    s_script_read = true;
    const char* v = getenv("CORVANE_INPUT_SCRIPT");
    s_script = v && *v ? v : nullptr;
  }
  return s_script ? (uint16_t)(pad1 | game_input_script_mask(s_script, snes_frame_counter)) : pad1;
}

void normal_pass(uint16_t pad1) {
  pad1 = with_input_script(pad1);
  const uint16_t pad2 = (uint16_t)((game_player_src(2) == 1 ? game_keyboard_pad(2) : 0) | read_gamepad(1));

  if (s_turbo_env < 0) s_turbo_env = game_turbo_env_on(getenv("CORVANE_TURBO"));
  const bool* keys = SDL_GetKeyboardState(nullptr);
  const bool turbo = s_turbo_env || game_turbo_held(keys, (uint16_t)SDL_GetModState());
  int frames = 1;
  if (turbo) {
    if (s_turbo_frames < 0) s_turbo_frames = game_turbo_frames_from(getenv("CORVANE_TURBO_FRAMES"));
    frames = s_turbo_frames;
  }
  g_last_head_ms = ms_since(s_head_t0);
  RtlAudioSetFastForward(turbo ? 1 : 0);
  snes_osd_set_turbo(turbo);

  for (int i = 0; i < frames; i++) {
    const uint32_t input = (uint32_t)(pad2 & 0x0FFF) << 12 | (uint32_t)(pad1 & 0x0FFF);
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const double c0 = plat_thread_cpu_ms();
    if (turbo || !snes_runahead_run_frame(input)) RtlRunFrame(input);
    g_last_emulate_ms += ms_since(t0);
    const double c1 = plat_thread_cpu_ms();
    if (c0 >= 0 && c1 >= 0) g_last_emulate_cpu_ms += c1 - c0;
    snes_osd_note_frame();
    snes_rewind_note_frame();
    write_state_trace();
  }
  game_present(g_renderer, &g_texture, 1);
  if (g_vsync) game_pace_to_display();
  else game_frame_limit();

  KeshDiag_NoteLoopPhases(g_last_emulate_ms, g_last_pump_ms, g_last_limit_ms);
  KeshDiag_NoteInputHeadMs(g_last_head_ms);
  KeshDiag_NoteEmulateCpuMs(g_last_emulate_cpu_ms);
  KeshDiag_NoteUploadCpuMs(g_last_upload_cpu_ms);
  KeshDiag_NoteTextureLockMs(g_last_lock_ms);
  KeshDiag_NoteTextureFillUnlockMs(g_last_fill_ms, g_last_unlock_ms);
  g_last_head_ms = g_last_upload_cpu_ms = g_last_lock_ms = g_last_fill_ms = g_last_unlock_ms = g_last_limit_ms = -1;
  g_last_emulate_ms = g_last_emulate_cpu_ms = g_last_pump_ms = 0;
}

}  // namespace

extern "C" {

uint16_t netplay_capture_pad(void*) {
  const uint16_t pad = with_input_script((uint16_t)(game_keyboard_pad(1) | game_keyboard_pad(2) | read_gamepad(0)));
  return (uint16_t)(snes_savestate_menu_filter_guest_input(pad) & 0x0FFF);  // what closed the menu is held back
}

// Events that arrive while the barrier waits: the menu's and the command keys
// are kept, not dropped.
void netplay_poll_events(void*, int* result) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_EVENT_QUIT && result) *result = 2;
    if (e.type != SDL_EVENT_KEY_DOWN || netplay_menu_key(e.key)) continue;
    if (e.key.key == SDLK_ESCAPE) {
      if (result && !e.key.repeat) *result = 1;
    } else if (!e.key.repeat) {
      handle_command_key(e.key.key, e.key.mod);
    }
  }
}

void game_set_rom_path(const char* path) { snprintf(s_rom_path, sizeof s_rom_path, "%s", path ? path : ""); }

int game_run_frame_loop(int exit_at_frame) {
  s_running = 1;
  s_iter_top_prev = 0;
  s_iter_cpu_prev = -1;
  do {
    // 1. Timing of the pass.
    const uint64_t top = SDL_GetPerformanceCounter();
    const double cpu = plat_thread_cpu_ms();
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    if (s_iter_top_prev && frequency) {
      const double pass_ms = (double)(top - s_iter_top_prev) * 1000.0 / (double)frequency;
      const double cpu_delta = (cpu < 0 || s_iter_cpu_prev < 0) ? -1 : cpu - s_iter_cpu_prev;
      KeshDiag_NoteIterationMs(pass_ms, cpu_delta);
      const double limit = (g_pace_period_ms > 0 ? g_pace_period_ms : GAME_FRAME_PERIOD_MS) + 6.0;
      if (pass_ms > 0 && pass_ms > limit) KeshDiag_NoteLongIteration(pass_ms, cpu_delta);
    }
    s_iter_top_prev = top;
    s_iter_cpu_prev = cpu;

    // 2. The harness's exit.
    if (exit_at_frame > 0 && snes_frame_counter >= (uint32_t)exit_at_frame) {
      fprintf(stderr, "[harness] --exit-at-frame %d reached (frame %d)\n", exit_at_frame, (int)snes_frame_counter);
      break;
    }

    // 3. Events; 4. the netplay road.
    pump_events();
    s_head_t0 = SDL_GetPerformanceCounter();
    if (snes_netplay_active()) {
      if (netplay_pass()) break;
      continue;
    }

    // 5. Pad 1, and a menu asked for by key.
    uint16_t pad1 = (uint16_t)((game_player_src(1) == 1 ? game_keyboard_pad(1) : 0) | read_gamepad(0));
    pad1 = snes_savestate_menu_filter_guest_input(pad1);
    if (s_request_menu && !snes_savestate_menu_is_open()) snes_savestate_menu_poll_open(kMenuChord);

    // 6. Rewind.
    const bool want_rewind = s_request_rewind || game_rewind_gesture_held(read_gamepad(0));
    if (want_rewind && !snes_rewind_is_open() && !snes_savestate_menu_is_open()) {
      snes_rewind_open();
      if (snes_rewind_is_open()) rewind_modal();
    }

    // 7. The save-state menu; the launcher; a pause; 8. a normal pass.
    if (snes_savestate_menu_poll_open(pad1) || snes_savestate_menu_is_open()) {
      if (snes_savestate_menu_is_open()) menu_modal();
      continue;
    }
    if (s_request_launcher) {
      if (!in_game_launcher()) break;
      continue;
    }
    if (g_game_paused) {
      game_present(g_renderer, &g_texture, 0);
      SDL_Delay(kPausedPassMs);
      continue;
    }
    normal_pass(pad1);
  } while (s_running);
  return snes_netplay_return_to_lobby_requested() ? kGameLoopLobbyReturn : kGameLoopQuit;
}

void game_end_play_session(void) {
  // A match still open ends while the machine is there: the peers hear the
  // goodbye and a guest's own battery save comes back.
  if (snes_netplay_active()) snes_netplay_shutdown();
  game_volume_keep();
  RtlAudioSetFastForward(0);
  game_close_pads();
  // The audio thread stops with the stream, before the mix block goes.
  if (g_audio_stream) SDL_DestroyAudioStream(g_audio_stream);
  g_audio_stream = nullptr;
  g_audio_device = 0;
  RtlApuLock();
  free(g_audio_block);
  g_audio_block = g_audio_block_cur = g_audio_block_end = nullptr;
  RtlApuUnlock();
  game_present_release();
  if (g_texture && g_renderer) SDL_DestroyTexture(g_texture);
  g_texture = nullptr;
  if (g_renderer) SDL_DestroyRenderer(g_renderer);
  g_renderer = nullptr;
  if (g_window) SDL_DestroyWindow(g_window);
  g_window = nullptr;
  RtlFreeMachine();
}

}  // extern "C"
