// main's start-up: from the command line to the first frame of a play session,
// and the cycle of play sessions a lobby match adds (see program.h).
#include <SDL3/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/config.h"
#include "game/config_scanner.h"
#include "game/exe_paths.h"
#include "game/frame_dump.h"
#include "game/host_services.h"
#include "game/host_output.h"
#include "game/kesh/game_descriptor.h"
#include "game/kesh/kesh_diag.h"
#include "game/kesh/kesh_display.h"
#include "game/kesh/kesh_plugins.h"
#include "game/kesh/kesh_ws_patch.h"
#include "game/key_bindings.h"
#include "game/keybinds_file.h"
#include "game/program.h"
#include "game/rom_select.h"
#include "launcher/launcher_entry.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "mods/mod_sets.h"
#include "mods/text_xlate.h"
#include "platform/digest.h"
#include "platform/platform.h"
#include "runtime/apu_sync.h"
#include "runtime/audio_output.h"
#include "runtime/common_rtl.h"
#include "runtime/exec_modes.h"
#include "runtime/rewind.h"
#include "runtime/runahead.h"

extern "C" {
uint32_t g_render_pixels[800 * 224];
int g_mods_ready = 0;
SnesNetplayConfig g_netplay_cfg;
uint8_t g_netplay_pending = 0;
uint8_t g_netplay_from_lobby = 0;
uint8_t g_netplay_active_session = 0;
int g_netplay_caps_ws_extra = -1;
uint8_t g_netplay_return_to_list = 0;
uint8_t g_netplay_return_to_room = 0;
int g_fullscreen_mode = 0;
int g_vsync = 0;
SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;
SDL_AudioStream* g_audio_stream = nullptr;
SDL_AudioDeviceID g_audio_device = 0;
}

namespace {

constexpr const char* kProgram = "VantarisCorvane";
constexpr const char* kDefaultRom = "Kaiten Vantaris (Japan).sfc";
constexpr const char* kModsRoot = "mods/preloaded";
constexpr const char* kModTarget = "kesh-jp";
constexpr const char* kBuildId = "f2d774e05fbf";
constexpr uint64_t kRomLimit = (uint64_t)64 << 20;
constexpr int kWindowHeight = 672;
constexpr double kGuestHz = 60.0988;

const CorvaneBuildIdentity kNoIdentity = {"", "", kDefaultRom};
const CorvaneBuildIdentity* s_identity = &kNoIdentity;
char s_sha_hex[65] = "";

int (*s_effective_set)(char*, uint32_t) = nullptr;

// kesh_publish_identity.s_modset: the text handed to the rollback driver, which
// keeps it by address for the whole match.
char s_modset[kGameModSetCap];

// main.framedump_abs
char s_framedump_abs[kGamePathCap];

// A regular file that opens for reading. The open never waits: a FIFO named
// as the default ROM must not hang the start.
bool opens(const char* path) { return path && *path && plat_read_file_head(path, nullptr, 0, nullptr); }

void copy_cut(char* out, size_t cap, const char* text) { snprintf(out, cap, "%s", text ? text : ""); }

struct Options {
  const char* rom_arg = nullptr;
  const char* framedump = nullptr;
  int exit_at_frame = 0;
  bool launcher = false;
  bool no_launcher = false;
  bool help = false;
  const char* unknown = nullptr;  // the first argument that is no option of ours
  const char* missing_value = nullptr;  // an option given without its value
  const char* bad_number = nullptr;     // --exit-at-frame's value when it is no frame number
};

// A frame number: decimal digits only, 0 to INT_MAX.
bool frame_number(const char* text, int* out) {
  if (!text || !*text) return false;
  long long v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 0x7FFFFFFF) return false;
  }
  *out = (int)v;
  return true;
}

// Step 2. The two options with a value take the argument after them, which is
// never the ROM path. Anything else beginning with "-" is no option of this
// program: the caller says so and shows the usage, rather than running with a
// typing error unnoticed.
Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (!a || !a[0]) continue;
    if (strcmp(a, "--framedump") == 0 || strcmp(a, "--exit-at-frame") == 0) {
      if (i + 1 >= argc || !argv[i + 1]) {
        if (!o.missing_value) o.missing_value = a;
        continue;
      }
      const char* value = argv[++i];
      if (a[2] == 'f') {
        if (!corvane_abspath(value, s_framedump_abs, sizeof s_framedump_abs))
          copy_cut(s_framedump_abs, sizeof s_framedump_abs, value);
        o.framedump = s_framedump_abs;
      } else if (!frame_number(value, &o.exit_at_frame) && !o.bad_number) {
        o.bad_number = value;
      }
    } else if (strcmp(a, "--launcher") == 0) {
      o.launcher = true;
    } else if (strcmp(a, "--no-launcher") == 0) {
      o.no_launcher = true;
    } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      o.help = true;
    } else if (a[0] == '-') {
      if (!o.unknown) o.unknown = a;
    } else if (!o.rom_arg) {
      o.rom_arg = a;
    }
  }
  return o;
}

// Why the ROM argument cannot be played, or null when it can be tried: the
// launcher names the reason beside the file.
const char* rom_arg_problem(const char* path) {
  if (!plat_file_exists(path)) return "no such file";
  if (plat_is_dir(path)) return "a folder, not a file";
  const int64_t size = plat_file_size(path);
  if (size < 0) return "not a regular file";
  if (size == 0) return "the file is empty";
  if ((uint64_t)size > kRomLimit) return "larger than 64 MiB";
  if (!opens(path)) return "it cannot be read";
  return nullptr;
}

// Step 8, with the size in 64 bits and a bound: a ROM image is a few MiB, and
// nothing larger is read into memory whole. Read without blocking, so a FIFO
// or a device named as the ROM is refused rather than waited on.
uint8_t* load_rom(const char* path, size_t* out_size) {
  int err = 0;
  size_t size = 0;
  uint8_t* data = plat_read_file(path, (size_t)kRomLimit, &size, &err);
  if (!data) {
    if (err == PLAT_ERR_OPEN && plat_file_exists(path) && plat_file_size(path) < 0)
      fprintf(stderr, "%s: not a regular file: %s\n", kProgram, path);
    else if (err == PLAT_ERR_OPEN)
      fprintf(stderr, "%s: cannot open ROM: %s\n", kProgram, path);
    else if (err == PLAT_ERR_TOO_LARGE)
      fprintf(stderr, "%s: ROM too large: %s\n", kProgram, path);
    else
      fprintf(stderr, "%s: short read: %s\n", kProgram, path);
    return nullptr;
  }
  if (size == 0) {
    free(data);
    fprintf(stderr, "%s: ROM is empty: %s\n", kProgram, path);
    return nullptr;
  }
  *out_size = size;
  return data;
}

// Step 21.
void open_audio() {
  RtlApuLock();  // the mutex exists before the audio thread starts
  RtlApuUnlock();
  // [Sound] AudioFreq (the launcher's sample rate), else the console's own rate.
  const int chosen = g_config.audio_freq;
  const bool asked = chosen >= RTL_AUDIO_MIN_RATE && chosen <= RTL_AUDIO_MAX_RATE && chosen != 32040;
  const SDL_AudioSpec want = {SDL_AUDIO_S16LE, 2, asked ? chosen : 32040};
  if (asked) {
    // The device itself runs at the chosen rate, not only the stream.
    char rate[16];
    snprintf(rate, sizeof rate, "%d", chosen);
    SDL_SetHint(SDL_HINT_AUDIO_FREQUENCY, rate);
  }
  g_audio_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &want, audio_stream_cb, nullptr);
  if (asked) SDL_ResetHint(SDL_HINT_AUDIO_FREQUENCY);
  g_audio_device = g_audio_stream ? SDL_GetAudioStreamDevice(g_audio_stream) : 0;
  if (!g_audio_stream || !g_audio_device) {
    fprintf(stderr, "audio: device open failed: %s\n", SDL_GetError());
    if (g_audio_stream) SDL_DestroyAudioStream(g_audio_stream);
    g_audio_stream = nullptr;
    g_audio_device = 0;
    return;
  }
  // SDL opens the device at its own rate when that is higher than the one
  // asked for (44,100 Hz at least). Feeding the stream at the device's rate
  // leaves the runtime's resampler the only rate conversion.
  SDL_AudioSpec device{};
  if (SDL_GetAudioDeviceFormat(g_audio_device, &device, nullptr) && device.freq != want.freq &&
      device.freq >= RTL_AUDIO_MIN_RATE && device.freq <= RTL_AUDIO_MAX_RATE) {
    const SDL_AudioSpec at_device = {SDL_AUDIO_S16LE, 2, device.freq};
    SDL_SetAudioStreamFormat(g_audio_stream, &at_device, nullptr);
  }
  SDL_AudioSpec src = want;
  SDL_GetAudioStreamFormat(g_audio_stream, &src, nullptr);
  const int channels = src.channels ? src.channels : 2;
  const int rate = src.freq;
  const int frames = game_frames_per_block(rate);
  RtlApuLock();
  g_audio_channels = channels;
  RtlSetAudioOutputRate(rate);
  g_frames_per_block = frames;
  int16_t* block = frames > 0 ? (int16_t*)calloc((size_t)frames * (size_t)channels, sizeof(int16_t)) : nullptr;
  free(g_audio_block);
  g_audio_block = g_audio_block_cur = g_audio_block_end = block;
  RtlApuUnlock();
  if (!block) {
    fprintf(stderr, "audio: out of memory for mix block\n");
    SDL_DestroyAudioStream(g_audio_stream);
    g_audio_stream = nullptr;
    g_audio_device = 0;
    return;
  }
  SDL_ResumeAudioStreamDevice(g_audio_stream);
  fprintf(stderr, "audio: %d Hz, %d ch, %d frames/block\n", rate, channels, frames);
}

// Steps 15 and 16.
void open_window_and_renderer() {
  int aspect = game_config_int("[Video]", "Aspect", 0);
  if (aspect < 0 || aspect > 2) aspect = 0;
  KeshDisplay_SetPresentation(aspect, game_config_int("[Video]", "IgnoreAspect", 0) != 0,
                              game_config_int("[Video]", "IntegerScale", 0) != 0);
  const int w = KeshDisplay_GetCurrentFrameWidth();
  g_fullscreen_mode = game_config_int("[Video]", "Fullscreen", 0);
  if (g_fullscreen_mode < 0 || g_fullscreen_mode > 2) g_fullscreen_mode = 0;
  g_window = SDL_CreateWindow("Vantaris", KeshDisplay_GetWindowBaseWidth(w, kWindowHeight), kWindowHeight,
                              SDL_WINDOW_RESIZABLE);
  if (g_window && g_fullscreen_mode != 0) game_apply_fullscreen(g_window, g_fullscreen_mode);
  g_vsync = game_config_int("[Video]", "Vsync", 0) != 0;

  const int r = game_renderer_choice();
  game_renderer_enumerate();
  if (r > 0 && r < g_renderer_count) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, g_renderer_id[r]);
    fprintf(stderr, "[video] renderer request: %s ([Video] Renderer)\n", g_renderer_id[r]);
  }
  if (g_window) {
    g_renderer = SDL_CreateRenderer(g_window, nullptr);
    if (!g_renderer && r >= 1) {
      fprintf(stderr, "[video] %s could not create a renderer (%s); falling back to Auto\n",
              r < g_renderer_count ? g_renderer_id[r] : "", SDL_GetError());
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
      g_renderer = SDL_CreateRenderer(g_window, nullptr);
    }
    if (g_renderer) {
      SDL_SetRenderVSync(g_renderer, g_vsync);
      fprintf(stderr, "[video] renderer in use: %s\n", SDL_GetRendererName(g_renderer));
    }
  }
  static const char* const kModes[3] = {"windowed", "borderless fullscreen", "exclusive fullscreen"};
  fprintf(stderr, "[video] window: %s, resizable ([Video] Fullscreen=%d)\n", kModes[g_fullscreen_mode],
          g_fullscreen_mode);
  fprintf(stderr, "[video] vsync %s (config.ini [Video] Vsync)\n",
          g_vsync ? "on" : "off \xE2\x80\x94 pacing on the 60.0988 Hz SNES clock");
  KeshDiag_NoteVideo(g_window, g_renderer, g_vsync);
}

// Step 17.
void configure_pacing() {
  float hz = 0;
  if (g_window) {
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(g_window));
    if (mode) hz = mode->refresh_rate;
  }
  g_pace_period_ms = game_pace_period_for_refresh(hz);
  game_pacing_reset();
  char note[256];
  if (game_pace_enabled() && g_pace_period_ms > 0)
    snprintf(note, sizeof note,
             "pacing: %.3f ms/frame (display %.3f Hz = %.3f ms, guest %.4f Hz = %.3f ms; the slower wins)",
             g_pace_period_ms, (double)hz, 1000.0 / (double)hz, kGuestHz, GAME_FRAME_PERIOD_MS);
  else
    snprintf(note, sizeof note, "pacing: off (KESH_PACE=0, or display rate unknown)");
  KeshDiag_NoteEvent(note);
}

// Step 18.
void configure_runahead_and_filters() {
  snes_runahead_set_frames(game_config_int("[Emulation]", "RunAhead", 0));
  snes_runahead_configure();
  snes_runahead_set_capture(game_present_runahead_capture, nullptr);
  g_frame_blend = game_config_int("[Video]", "FrameBlend", 1) != 0;
  if (g_frame_blend) {
    if (!g_blend) g_blend = recomp_frame_blend_create();
    if (!g_blend) {
      fprintf(stderr, "[video] frame blending unavailable (out of memory)\n");
      g_frame_blend = 0;
    }
  }
  recomp_frame_blend_reset(g_blend);
  if (g_frame_blend) fprintf(stderr, "[video] frame blending on (config.ini [Video] FrameBlend)\n");
  g_flash_guard_limit = KeshFlashGuard_Limit();
  if (g_flash_guard_limit > 0) {
    if (!g_flash_guard) g_flash_guard = recomp_flash_guard_create();
    if (!g_flash_guard) {
      fprintf(stderr, "[video] flash reduction UNAVAILABLE (out of memory) -- the game will strobe\n");
      g_flash_guard_limit = 0;
    }
  }
  recomp_flash_guard_set_limit(g_flash_guard, g_flash_guard_limit);
  recomp_flash_guard_reset(g_flash_guard);
  if (g_flash_guard_limit > 0)
    fprintf(stderr, "[video] flash reduction on, step limit %d/255 (mod kesh.accessibility.flashguard)\n",
            g_flash_guard_limit);
}

// Steps 10 to 22: 0 when the play session is ready for the frame loop, else 1
// (the message printed).
int start_play_session(const uint8_t* rom, size_t rom_size, const Options& options) {
  snes_host_session_reset();
  if (!SnesInit(rom, rom_size)) {
    if (!host_no_game_code()) fprintf(stderr, "%s: SnesInit failed\n", kProgram);
    return 1;
  }
  if (g_mods_ready) snes_mod_runtime_activate_plugins_c();
  KeshDisplay_SetNetplayWsExtra((g_netplay_pending || g_netplay_active_session) ? g_netplay_caps_ws_extra : -1);
  KeshDisplay_BeginSession(g_render_pixels, kGameRenderPixelsBytes, 1);
  corvane_execution_mode(kSnesExecutionOff);
  snes_rewind_configure();
  (void)getenv("CORVANE_DEBUG_PORT");  // read for parity with the debug build; no effect here

  game_netplay_session_start();
  KeshWsPatch_SetNetplaySession(g_netplay_active_session != 0, g_netplay_caps_ws_extra);
  KeshWsPatch_Arm(g_ws_extra);

  const char* config_path = game_config_resolved_path();
  ParseConfigFile(config_path);
  if (!SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  keybinds_init(nullptr);

  open_window_and_renderer();
  configure_pacing();
  configure_runahead_and_filters();
  game_rewind_gesture_configure();

  g_linear_filter = game_config_int("[Video]", "LinearFilter", 0) != 0;
  fprintf(stderr, "[video] linear filtering %s (config.ini [Video] LinearFilter)\n", g_linear_filter ? "on" : "off");
  const int w = KeshDisplay_GetCurrentFrameWidth();
  if (g_renderer && g_window)
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, 224);
  if (!g_renderer || !g_window || !g_texture) {
    fprintf(stderr, "SDL setup failed: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SetTextureScaleMode(g_texture, g_linear_filter ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
  SDL_SetTextureBlendMode(g_texture, SDL_BLENDMODE_NONE);

  open_audio();
  game_volume_start();
  if (g_game_paused) game_pause_toggle(g_game_paused);  // a new session starts running
  game_pad_map_load();
  game_open_pads();
  if (options.framedump) FrameDump_Init(options.framedump);
  return 0;
}

}  // namespace

extern "C" {

void corvane_set_build_identity(const CorvaneBuildIdentity* identity) {
  s_identity = identity ? identity : &kNoIdentity;
  uint8_t sha[32];
  // The mod runtime takes lower-case digits only; the identity may hold either case.
  if (digest_from_hex(s_identity->sha256_hex, sha, sizeof sha)) digest_to_hex(sha, sizeof sha, s_sha_hex);
  else s_sha_hex[0] = 0;
}

const CorvaneBuildIdentity* corvane_build_identity(void) { return s_identity; }

int corvane_identity_crc32(uint32_t* out) {
  uint8_t b[4];
  if (!digest_from_hex(s_identity->crc32_hex, b, sizeof b)) return 0;
  if (out) *out = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
  return 1;
}

int corvane_identity_sha256(uint8_t out[32]) { return digest_from_hex(s_sha_hex, out, 32); }

const char* corvane_identity_sha256_hex(void) { return s_sha_hex; }

int game_effective_mod_set(char* out, uint32_t capacity) {
  if (s_effective_set) return s_effective_set(out, capacity);
  return snes_mod_runtime_effective_set_c(out, capacity);
}

void game_set_effective_mod_set_for_tests(int (*fn)(char*, uint32_t)) { s_effective_set = fn; }

uint32_t game_build_fingerprint(void) { return fnv1a32(kBuildId, strlen(kBuildId)); }

void game_netplay_session_start(void) {
  g_netplay_active_session = 0;
  if (!g_netplay_pending) {
    SnesNetplayConfig config;
    snes_netplay_config_defaults(&config);
    snes_netplay_apply_env(&config);
    if (config.enabled) {
      g_netplay_cfg = config;
      g_netplay_pending = 1;
      g_netplay_from_lobby = 0;
    }
  }
  if (!g_netplay_pending) return;
  char text[kGameModSetCap];
  text[0] = 0;
  int n = game_effective_mod_set(text, sizeof text);
  if (n < 0) n = 0;
  char xlate[32];
  xlate[0] = 0;
  snes_text_xlate_identity_c(xlate, (int)sizeof xlate);
  // The set and its "xlate=" line must fit together: a fingerprint without the
  // translation would let peers with different languages look alike.
  const size_t total = (size_t)n + sizeof "xlate=\n" - 1 + strlen(xlate);
  if (total >= (size_t)kGameModSetCap) {
    // Peers that cannot check each other's mods must not play one match: the
    // session would desynchronise without anyone knowing why.
    fprintf(stderr, "game: mod set is %zu bytes, larger than the %zu-byte buffer \xE2\x80\x94 identity not published\n",
            n >= kGameModSetCap ? (size_t)n : total, (size_t)kGameModSetCap);
    fprintf(stderr, "netplay: session not started without an identity \xE2\x80\x94 continuing offline\n");
    g_netplay_pending = 0;
    return;
  }
  memcpy(s_modset, text, (size_t)n + 1);
  snes_netplay_rb_set_modset(s_modset, snes_mod_runtime_check_set_c, snes_mod_runtime_adopt_set_c);
  snprintf(text + n, sizeof text - (size_t)n, "xlate=%s\n", xlate);
  const uint32_t modset_fp = fnv1a32(text, strlen(text));
  const uint32_t build_fp = game_build_fingerprint();
  fprintf(stderr, "game: build %s (fp=%08x)\n", kBuildId, build_fp);
  fprintf(stderr, "game: mod set (fp=%08x):\n%s", modset_fp, text);
  snes_netplay_rb_set_identity(build_fp, modset_fp);
  const int r = snes_netplay_start(&g_netplay_cfg);
  if (r == 0) g_netplay_active_session = 1;
  else fprintf(stderr, "netplay: snes_netplay_start failed (%d) \xE2\x80\x94 continuing offline\n", r);
  g_netplay_pending = 0;
}

int corvane_main(int argc, char** argv, const CorvaneBuildIdentity* identity) {
  corvane_set_build_identity(identity);
  // One key table for the game and the launcher's hotkey card, which shows
  // the save-state menu on F7, rewind on F8 and the launcher on Ctrl+L.
  ConfigUseStateMenuDefaults();
  ConfigUseInGameLauncherDefaults();
  const char* program = argc > 0 && argv[0] ? argv[0] : kProgram;

  // Step 1: the expected digests.
  uint8_t sha_bytes[32];
  const uint8_t* expected_sha = corvane_identity_sha256(sha_bytes) ? sha_bytes : nullptr;
  uint32_t crc = 0;
  if (corvane_identity_crc32(&crc)) rtl_rom_set_game_crc32(crc);

  // Steps 2 and 3.
  const Options options = read_options(argc, argv);
  if (options.help) {
    game_print_help(stdout, program, 1);
    return 0;
  }
  if (options.unknown || options.missing_value || options.bad_number) {
    if (options.unknown) fprintf(stderr, "unknown option: %s\n\n", options.unknown);
    else if (options.missing_value) fprintf(stderr, "%s needs a value\n\n", options.missing_value);
    else fprintf(stderr, "--exit-at-frame needs a frame number, not '%s'\n\n", options.bad_number);
    game_print_help(stderr, program, 0);
    return 2;
  }
  const char* video = getenv("SDL_VIDEODRIVER");
  const bool no_launcher = options.no_launcher || (video && strcmp(video, "dummy") == 0);
  const char* rom_arg = options.rom_arg;
  if (rom_arg) {
    char full[kGamePathCap];
    if (!corvane_abspath(rom_arg, full, sizeof full)) copy_cut(full, sizeof full, rom_arg);
    const char* why = rom_arg_problem(full);
    if (why && options.launcher && !no_launcher) {
      // The launcher opens anyway, without that file (and without the one
      // rom.cfg remembers, which the player did not ask for), and says why.
      char notice[kGamePathCap + 160];
      snprintf(notice, sizeof notice, "The ROM named on the command line cannot be used: %s (%s). Choose one below.",
               full, why);
      fprintf(stderr, "%s: cannot use the ROM argument %s (%s); the launcher opens without it\n", kProgram, full, why);
      recomp_launcher_refuse_game_file(notice);
      rom_arg = nullptr;
    } else if (plat_file_exists(full) && plat_file_size(full) < 0) {
      // A folder, FIFO or device named as the ROM: one clear line, nothing else.
      fprintf(stderr, "%s: not a regular file: %s\n", kProgram, full);
      return 1;
    }
  }
  const bool rom_arg_refused = options.rom_arg && !rom_arg;
  char default_path[kGamePathCap] = "";
  if (!options.rom_arg) {
    const char* name = s_identity->default_rom && *s_identity->default_rom ? s_identity->default_rom : kDefaultRom;
    char beside[kGamePathCap];
    if (corvane_exe_dir_path(name, beside, sizeof beside) && opens(beside)) copy_cut(default_path, sizeof default_path, beside);
    else if (opens(name)) copy_cut(default_path, sizeof default_path, name);
  }

  // Step 4.
  char mods_dir[kGamePathCap];
  if (corvane_exe_dir_path(kModsRoot, mods_dir, sizeof mods_dir)) {
    g_mods_ready = snes_mod_runtime_initialize_c(mods_dir, kModTarget, s_sha_hex);
    if (!g_mods_ready) fprintf(stderr, "SNES mods unavailable: %s\n", snes_mod_runtime_last_error_c());
  }

  // Step 5.
  char rom_out[kGamePathCap] = "";
  if (!no_launcher && (!options.rom_arg || options.launcher)) {
    char input[kGamePathCap] = "";
    copy_cut(input, sizeof input, rom_arg ? rom_arg : default_path);
    if (!input[0] && (rom_arg_refused || !corvane_rom_cache_read(input, sizeof input))) input[0] = 0;
    if (run_gui_launcher(input, rom_out) < 0) return 0;
  }

  // Step 6.
  if (!rom_out[0]) {
    const char* given = rom_arg ? rom_arg : (default_path[0] ? default_path : nullptr);
    char* av[3] = {(char*)program, (char*)given, nullptr};
    if (!corvane_launcher_resolve_rom_sha256(given ? 2 : 1, av, rom_out, sizeof rom_out, expected_sha)) {
      fprintf(stderr, "usage: %s [path-to-rom.sfc]\nYou must legally own a copy of Vantaris.\n", program);
      return 1;
    }
  }

  // Step 8 before step 7: a file that cannot be read says so, rather than being
  // reported by the mod plan as a ROM that does not match. The bytes stay for
  // the whole process; a lobby rematch reuses them.
  size_t rom_size = 0;
  uint8_t* rom = load_rom(rom_out, &rom_size);
  if (!rom) return 1;

  // Step 7.
  if (g_mods_ready && !snes_mod_runtime_commit_c(rom_out)) {
    fprintf(stderr, "SNES mod plan rejected: %s\n", snes_mod_runtime_last_error_c());
    free(rom);
    return 1;
  }
  game_set_rom_path(rom_out);

  // Step 9.
  RtlRegisterGame(&kGameInfo);
  if (snes_host_ensure_sdl() != 0) {
    fprintf(stderr, "%s: SDL re-init failed\n", kProgram);
    free(rom);
    return 1;
  }

  for (;;) {
    if (start_play_session(rom, rom_size, options) != 0) {
      game_end_play_session();
      free(rom);
      return 1;
    }
    // Only a ROM that started is remembered: a start that failed must not
    // send the next start without an argument to the same file.
    corvane_rom_cache_write(rom_out);
    game_run_frame_loop(options.exit_at_frame);
    game_end_play_session();
    if (!(snes_netplay_return_to_lobby_requested() && g_netplay_from_lobby)) break;

    // Back to the lobby after a match: the launcher again, then a new play
    // session with the same ROM bytes.
    snes_netplay_shutdown();
    snes_netplay_clear_return_to_lobby();
    if (vorn_lobby_automatch_room()) {
      snes_host_lobby_leave();
      g_netplay_return_to_list = 1;
    } else {
      snes_host_app_begin_soft_return(nullptr, 0);
      // Which browser the room belongs to outlives the match, so Leave Lobby
      // takes a LAN room's players back to the LAN browser.
      g_netplay_return_to_room = snes_host_lobby_in_lan() ? 1 : 2;
    }
    g_netplay_from_lobby = 0;
    g_netplay_pending = 0;
    char copy[kGamePathCap];
    copy_cut(copy, sizeof copy, rom_out);
    if (run_gui_launcher(copy[0] ? copy : nullptr, rom_out) < 0) {
      snes_host_lobby_disconnect();
      SDL_Quit();
      free(rom);
      return 0;
    }
    SDL_Quit();
    if (snes_host_ensure_sdl() != 0) {
      fprintf(stderr, "%s: SDL re-init failed\n", kProgram);
      free(rom);
      return 1;
    }
  }
  SDL_Quit();
  free(rom);
  return 0;
}

}  // extern "C"
