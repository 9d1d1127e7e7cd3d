// The launcher hand-off run_gui_launcher: the settings block and the
// configuration record filled from config.ini and the game's identity, the
// lobby registered once per process, one launcher run, and the values the
// player changed written back; and the three hooks the lobby calls (see
// program.h).
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "game/config_scanner.h"
#include "game/exe_paths.h"
#include "game/host_output.h"
#include "game/kesh/kesh_display.h"
#include "game/kesh/kesh_plugins.h"
#include "game/program.h"
#include "launcher/launcher_entry.h"
#include "mods/cosmetic_allowlist.h"
#include "mods/launcher_provider.h"

namespace {

// Carries one launcher run from start to finish. The settings and configuration records are filled
// from config.ini and the game's identity, the lobby is registered before its callbacks are handed
// over, and the window then runs on both records. Its result decides what follows: a play result
// writes changed settings back and may leave a netplay launch in the g_netplay globals, while
// quitting writes nothing. A snapshot taken when the settings are filled tells the write-back what
// changed. The Kesh hooks work apart from that run: they describe the display for a match and
// compare the local mod set with a queue's.
constexpr const char* kTitle = "Vantaris";
constexpr const char* kFlashGuardPackage = "kesh.accessibility.flashguard";
constexpr const char* kFlashGuardVersion = "1.0.0";
// KeshSimAffectingModSet takes no size argument and fills up to this many bytes, so a buffer
// passed to it must be at least this large.
constexpr size_t kSimSetCap = 1024;
constexpr size_t kAutomatchKeyMax = 159;

GameLauncherWindowFn s_window = nullptr;
// While these are null, ruleset_count and ruleset_get go to the lobby's own functions.
int (*s_ruleset_count)(void) = nullptr;
int (*s_ruleset_get)(int, SnesAutomatchRuleset*) = nullptr;

// host_lobby_ensure_init.once and KeshCosmeticAllowList.entry
bool s_lobby_once = false;
// Static storage keeps the pointer placed in the lobby options valid after lobby_register_once
// returns.
char s_allow_entry[160] = "";

// The expected SHA-256 in the configuration record; it must stay valid for the
// whole launcher run.
uint8_t s_expected_sha[1][32];

// The values read at fill time, which the write-back compares against.
struct ReadBack {
  // These are the values after defaults and range limits, not the raw file text. A Fullscreen of 7
  // is held as 0, so the file keeps its 7 unless the player picks another mode. vsync_on is 0 or 1
  // here, while the settings record uses 1 and 2.
  int frame_blend, linear, run_ahead, vsync_on, fullscreen, renderer_index, audio_freq;
};

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Whether [section] has the key at all (even with an empty value).
bool config_has_key(const char* header, const char* key) {
  // An absent key returns whichever default it is given, so both comparisons fail. A stored number
  // can equal only one of the two defaults, so even a key holding INT_MIN is found by the second
  // lookup.
  return game_config_int(header, key, INT_MIN) != INT_MIN || game_config_int(header, key, INT_MAX) != INT_MAX;
}

void fill_settings(RecompLauncherCSettings* s, ReadBack* rb) {
  memset(s, 0, sizeof *s);
  s->output_method = 2;
  s->window_scale = 3;
  int fullscreen = game_config_int("[Video]", "Fullscreen", 0);
  // An out-of-range mode falls back to 0 instead of the nearest limit: 7 becomes 0, not 2.
  if (fullscreen < 0 || fullscreen > 2) fullscreen = 0;
  s->fullscreen = fullscreen;
  s->renderer_index = game_renderer_choice();
  s->enable_audio = 1;
  // The rate the sound device opens at: the console's own unless chosen.
  s->audio_freq = clamp(game_config_int("[Sound]", "AudioFreq", 32040), 8000, 96000);
  s->volume = 100;
  // Player 1 starts on source 1 and the loop below never clears it. SourceP1 = 0, or 2 without a
  // GUID, therefore leaves player 1 at 1, while any other slot in that situation stays at 0.
  s->source[0] = 1;
  for (int slot = 1; slot <= RECOMP_LAUNCHER_MAX_PLAYERS; slot++) {
    const int i = slot - 1;
    char key[32];
    snprintf(key, sizeof key, "SourceP%d", slot);
    const int source = game_config_int("[Controller]", key, slot == 1 ? 1 : 0);
    char guid[64] = "";
    snprintf(key, sizeof key, "GuidP%d", slot);
    game_config_str("[Controller]", key, guid, sizeof guid);
    // A stored GUID is taken over only together with source 2. With source 1 the slot's GUID stays
    // empty even if the file has one.
    if (source == 1) {
      s->source[i] = 1;
    } else if (source == 2 && guid[0]) {
      s->source[i] = 2;
      // The copy below takes the field's full size, so the terminator has to be inside that size
      // before it runs.
      guid[sizeof s->guid[i] - 1] = 0;  // a GUID text holds 39 characters
      memcpy(s->guid[i], guid, sizeof s->guid[i]);
    }
    snprintf(key, sizeof key, "DeadzoneP%d", slot);
    s->deadzone[i] = clamp(game_config_int("[Controller]", key, 10), 0, 100);
    if (s->source[i] || s->guid[i][0])
      fprintf(stderr, "controller: slot %d restored src=%d deadzone=%d%%%s%s\n", slot, s->source[i], s->deadzone[i],
              s->guid[i][0] ? " guid=" : "", s->guid[i]);
  }
  s->linear_filtering = game_config_int("[Video]", "LinearFilter", 0) != 0;
  s->run_ahead = clamp(game_config_int("[Emulation]", "RunAhead", 0), 0, 4);
  s->frame_blend = game_config_int("[Video]", "FrameBlend", 1) != 0;
  const int vsync_on = game_config_int("[Video]", "Vsync", 0) != 0;
  // The record uses 1 for on and 2 for off; write_back counts every value except 2 as on.
  s->vsync = vsync_on ? 1 : 2;
  *rb = ReadBack{s->frame_blend, s->linear_filtering, s->run_ahead, vsync_on, s->fullscreen, s->renderer_index,
                 s->audio_freq};
}

void fill_config(RecompLauncherCConfig* c) {
  memset(c, 0, sizeof *c);
  c->title = kTitle;
  c->subtitle = "(JPN)";
  uint32_t crc = 0;
  // The has flag and the count stay 0 from the memset when the identity has no digest to give, so
  // the launcher can tell an absent checksum from one that is 0.
  if (corvane_identity_crc32(&crc)) {
    c->expected_crc32 = crc;
    c->has_expected_crc32 = 1;
  }
  if (corvane_identity_sha256(s_expected_sha[0])) {
    c->expected_sha256 = s_expected_sha;
    c->expected_sha256_count = 1;
  }
  c->player_count = 2;
  c->console_name = "SUPER NINTENDO";
  c->medium_noun = "ROM";
  c->renderer_offered = 1;
  c->vsync_offered = 1;
  c->frame_blend_offered = 1;
  c->run_ahead_offered = 1;
  // The enumeration runs before the labels and the count are copied into the record. write_back
  // checks the chosen index against the same count.
  game_renderer_enumerate();
  c->renderer_labels = g_renderer_label_ptr;
  c->renderer_count = g_renderer_count;
  c->netplay_enabled = 1;
  c->mod_provider = g_mods_ready ? snes_mod_runtime_launcher_provider_c() : nullptr;
  // Keys the game answers beyond the console's card: Open launcher (16),
  // Toggle widescreen (18) and Screenshot (19), so every one can be rebound.
  c->extra_hotkeys = (1 << 0) | (1 << 2) | (1 << 3);
  // The card writes its keys into the config.ini the game reads them from.
  c->config_path = game_config_resolved_path();
}

void lobby_register_once() {
  // The flag is set before the work is done, so a failing lobby start is logged once and not tried
  // again on later launcher runs.
  if (s_lobby_once) return;
  s_lobby_once = true;
  char digest[80];
  // The entry reads package@version#digest, or package@version when no digest is available. The
  // longest case is 29 + 1 + 5 + 1 + 79 = 115 characters, which fits the 160-byte entry.
  if (snes_mod_runtime_package_digest_c(kFlashGuardPackage, kFlashGuardVersion, digest, sizeof digest))
    snprintf(s_allow_entry, sizeof s_allow_entry, "%s@%s#%s", kFlashGuardPackage, kFlashGuardVersion, digest);
  else
    snprintf(s_allow_entry, sizeof s_allow_entry, "%s@%s", kFlashGuardPackage, kFlashGuardVersion);
  const SnesHostLobbyInfo info = {kTitle, "0.1.12", "netplay_lan_lobby.txt", "Netplay Lobby"};
  SnesHostLobbyOptions options;
  memset(&options, 0, sizeof options);
  options.option_word[0] = 0;
  options.option_word[1] = 1;
  options.fill_match_caps = KeshFillMatchCaps;
  options.automatch_mods_enabled = KeshAutomatchModsEnabled;
  options.cosmetic_allow = s_allow_entry;
  options.max_slots = 0;
  vorn_lobby_set_disc_fp(corvane_identity_sha256_hex());
  // The mod runtime gets the list before the mod set is computed below. KeshAutomatchModsEnabled
  // keeps this order, but with the queue's own list in place of this one.
  snes_mod_runtime_set_cosmetic_allow_c(s_allow_entry);
  char sim[kSimSetCap];
  KeshSimAffectingModSet(sim);
  fprintf(stderr, "netplay: sim-affecting mod set for automatch:\n%s", sim[0] ? sim : "(none)\n");
  fprintf(stderr, "netplay: cosmetic allowlist: %s\n", s_allow_entry);
  if (snes_host_lobby_init(&info, &options) != 0) fprintf(stderr, "netplay: snes_host_lobby_init failed\n");
}

// The section is given without brackets here, unlike the headers passed to game_config_int. A
// failed write is only logged, so the caller carries on with the remaining values.
void write_value(const char* path, const char* section, const char* key, const char* value) {
  if (!launcher_ini_kv_write(path, section, key, value))
    fprintf(stderr, "config: could not write [%s] %s to %s\n", section, key, path);
}

void write_number(const char* path, const char* section, const char* key, int value) {
  // The longest int, -2147483648, needs 11 characters and a terminator.
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  write_value(path, section, key, text);
}

void write_back(const RecompLauncherCSettings& s, const ReadBack& rb) {
  const char* path = game_config_resolved_path();
  // On/off values are compared as true or false, so a launcher that returns another nonzero number
  // for "on" causes no write.
  if ((s.frame_blend != 0) != (rb.frame_blend != 0)) write_value(path, "Video", "FrameBlend", s.frame_blend ? "1" : "0");
  if ((s.linear_filtering != 0) != (rb.linear != 0))
    write_value(path, "Video", "LinearFilter", s.linear_filtering ? "1" : "0");
  if (s.run_ahead != rb.run_ahead) write_number(path, "Emulation", "RunAhead", s.run_ahead);
  const int vsync_on = s.vsync != 2;
  if (vsync_on != rb.vsync_on) write_value(path, "Video", "Vsync", vsync_on ? "1" : "0");
  if (s.fullscreen != rb.fullscreen) write_number(path, "Video", "Fullscreen", s.fullscreen);
  if (s.audio_freq != rb.audio_freq) write_number(path, "Sound", "AudioFreq", s.audio_freq);
  if (s.renderer_index != rb.renderer_index) {
    const int r = s.renderer_index;
    // Index 0 and any index outside the enumerated list are stored as "auto"; other choices are
    // stored by their id text, not by number.
    write_value(path, "Video", "Renderer", (r > 0 && r < g_renderer_count) ? g_renderer_id[r] : "auto");
  }
  for (int slot = 1; slot <= RECOMP_LAUNCHER_MAX_PLAYERS; slot++) {
    const int i = slot - 1;
    char key[32];
    snprintf(key, sizeof key, "SourceP%d", slot);
    // A slot with no source, no GUID and no SourceP key is skipped, which keeps unused slots out
    // of the file. A slot that already has the key is written even when its source is now 0;
    // otherwise a controller the player removed would come back at the next start.
    if (!s.source[i] && !s.guid[i][0] && !config_has_key("[Controller]", key)) continue;
    char guid[sizeof s.guid[i] + 1];
    // The precision limits the read to one less than the field's size, so a GUID field without a
    // terminator is not read past its end.
    snprintf(guid, sizeof guid, "%.*s", (int)sizeof s.guid[i] - 1, s.guid[i]);
    write_number(path, "Controller", key, s.source[i]);
    snprintf(key, sizeof key, "GuidP%d", slot);
    write_value(path, "Controller", key, guid);
    snprintf(key, sizeof key, "DeadzoneP%d", slot);
    write_number(path, "Controller", key, s.deadzone[i]);
    fprintf(stderr, "controller: slot %d saved src=%d deadzone=%d%%%s%s\n", slot, s.source[i], s.deadzone[i],
            guid[0] ? " guid=" : "", guid);
  }
}

// The text of a mod set that counts as empty: "" or one beginning with "(none)".
std::string_view set_text(const char* text) {
  std::string_view t = text ? text : "";
  // A reverse search limited to position 0 tests only the beginning of the text, so it works as a
  // prefix check.
  if (t.rfind("(none)", 0) == 0) return {};
  return t;
}

// The line's key: the text up to and including its first '@'; empty when the
// line has none or it comes too late.
std::string_view line_key(std::string_view line) {
  const size_t at = line.find('@');
  if (at == std::string_view::npos || at >= kAutomatchKeyMax) return {};
  return line.substr(0, at + 1);
}

// The line up to its first space or its end, at most 159 characters.
std::string line_name(std::string_view line) {
  size_t end = line.find(' ');
  if (end == std::string_view::npos) end = line.size();
  if (end > kAutomatchKeyMax) end = kAutomatchKeyMax;
  return std::string(line.substr(0, end));
}

// Null means the line has no friendly name; the caller then shows line_name's text instead.
const char* display_name(std::string_view line) {
  if (line.rfind("kesh.enhancement.widescreen@", 0) == 0) return "widescreen";
  if (line.rfind("kesh.localization@", 0) == 0) return "the English patch";
  return nullptr;
}

// Passes each non-empty line to fn, without its newline, until fn returns false. A last line
// without a newline is still passed.
template <typename Fn>
bool for_each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    if (!fn(line)) return false;
  }
  return true;
}

int ruleset_count() { return s_ruleset_count ? s_ruleset_count() : vorn_lobby_automatch_ruleset_count(); }
int ruleset_get(int i, SnesAutomatchRuleset* out) {
  return s_ruleset_get ? s_ruleset_get(i, out) : snes_lobby_automatch_ruleset_get(i, out);
}

}  // namespace

extern "C" {

void game_launcher_set_window_for_tests(GameLauncherWindowFn fn) { s_window = fn; }

void game_set_automatch_rulesets_for_tests(int (*count)(void), int (*get)(int, SnesAutomatchRuleset*)) {
  s_ruleset_count = count;
  s_ruleset_get = get;
}

// Only the registration state is cleared, so the next launcher run registers the lobby again. A
// replacement window or ruleset source stays in place.
void game_handoff_reset_for_tests(void) {
  s_lobby_once = false;
  s_allow_entry[0] = 0;
}

namespace {

// Returns -1 for quit, 1 for play with a path in output_path, and 0 otherwise, including play
// without a path. output_path may be null; if given, it must hold kGamePathCap bytes, and it is
// emptied for every result it returns other than 1.
int run_launcher(const char* input_path, char* output_path, bool in_game) {
  char exe_dir[kGamePathCap];
  if (!corvane_exe_dir_path("", exe_dir, sizeof exe_dir)) snprintf(exe_dir, sizeof exe_dir, ".");

  // Both records are large; neither lives past this call.
  RecompLauncherCSettings* settings = (RecompLauncherCSettings*)calloc(1, sizeof(RecompLauncherCSettings));
  RecompLauncherCConfig* config = (RecompLauncherCConfig*)calloc(1, sizeof(RecompLauncherCConfig));
  // Either allocation may have failed on its own; freeing a null pointer does nothing, so both can
  // be released here.
  if (!settings || !config) {
    free(settings);
    free(config);
    fprintf(stderr, "VantarisCorvane: not enough memory for the launcher\n");
    if (output_path) output_path[0] = 0;
    return 0;
  }
  ReadBack read_back;
  fill_settings(settings, &read_back);
  fill_config(config);
  if (in_game) {
    // The launcher keeps what it is given here: the session's own values.
    config->resume_mode = 1;
    // This has to follow fill_settings, which sets the volume to 100.
    settings->volume = g_game_volume;
  }
  lobby_register_once();
  config->netplay = snes_host_lobby_callbacks();
  // The return flags are cleared as they are used, so a later launcher run does not open the
  // netplay list or room again.
  config->open_netplay_list = g_netplay_return_to_list ? 1 : 0;
  g_netplay_return_to_list = 0;
  if (g_netplay_return_to_room) {
    // Back to the room after a match, with the browser it was entered from
    // and, for a LAN / Direct IP room, its address.
    config->open_netplay_list = 1;
    // A value of 1 selects browser tab 1 and is the only one that asks for an endpoint; any other
    // nonzero value selects tab 2.
    config->netplay_browser_tab = g_netplay_return_to_room == 1 ? 1 : 2;
    const char* endpoint = g_netplay_return_to_room == 1 ? snes_host_lobby_resume_endpoint() : nullptr;
    if (endpoint && *endpoint) config->netplay_room_address = endpoint;
    g_netplay_return_to_room = 0;
  }
  corvane_codegen_host_autowire(config, kTitle);
  char out[kGamePathCap] = "";

  GameLauncherWindowFn window = s_window ? s_window : recomp_launcher_run_window;
  const int r = window(kTitle, settings, config, exe_dir, input_path && *input_path ? input_path : nullptr, out,
                       sizeof out);

  // The launch data is moved into the globals here, while the settings record that holds the
  // launch block still exists.
  if (r == RECOMP_LAUNCHER_RESULT_PLAY && settings->launch_block.valid) {
    SnesHostAppLaunch launch;
    snes_host_app_apply_launch(&settings->launch_block, &launch);
    g_netplay_cfg = launch.config;
    g_netplay_pending = 1;
    g_netplay_from_lobby = 1;
    g_netplay_caps_ws_extra = launch.ws_extra;
    fprintf(stderr, "netplay: lobby launch slot=%d bind=%s peer=%s delay=%d caps_ws_extra=%d\n",
            g_netplay_cfg.slot, g_netplay_cfg.bind, g_netplay_cfg.peer, g_netplay_cfg.input_delay,
            g_netplay_caps_ws_extra);
  }
  int result = 0;
  if (r == RECOMP_LAUNCHER_RESULT_QUIT) {
    result = -1;
  } else if (r == RECOMP_LAUNCHER_RESULT_RELAUNCH) {
    free(settings);
    free(config);
    snes_host_lobby_leave();
    corvane_codegen_host_relaunch_or_exit(out);
  } else if (r == RECOMP_LAUNCHER_RESULT_PLAY) {
    // Settings are saved even if no path came back, in which case the result is still 0.
    write_back(*settings, read_back);
    // RESUME: the volume the launcher's slider left is the game's now.
    if (in_game) game_volume_set(settings->volume);
    result = out[0] ? 1 : 0;
  }
  if (output_path) {
    if (result == 1) snprintf(output_path, kGamePathCap, "%s", out);
    else output_path[0] = 0;
  }
  free(settings);
  free(config);
  return result;
}

}  // namespace

int run_gui_launcher(const char* input_path, char* output_path) { return run_launcher(input_path, output_path, false); }

int run_gui_launcher_in_game(const char* rom_path) {
  char out[kGamePathCap];
  // Only quitting is reported separately: both 0 and 1 become 1, so a launcher that could not get
  // its memory does not end the session.
  return run_launcher(rom_path, out, true) < 0 ? -1 : 1;
}

void KeshFillMatchCaps(void*, const RecompLauncherCSettings*, SnesMatchCaps* caps) {
  if (!caps) return;
  const int w = KeshDisplay_ComputeFrameWidth(KeshDisplay_IsWidescreenSelected() != 0);
  caps->valid = 1;
  // 258 is the smallest width that gives at least one extra column per side: (258 - 256) / 2 = 1,
  // while 257 still gives 0. A width of 352 gives 48.
  caps->widescreen = caps->widescreen_hud = w >= 258 ? 1 : 0;
  caps->ignore_aspect = game_config_int("[Video]", "IgnoreAspect", 0) != 0;
  caps->ws_extra = (w - 256) / 2;
  fprintf(stderr, "netplay: publishing match caps widescreen=%d hud=%d ws_extra=%d ignore_aspect=%d\n",
          caps->widescreen, caps->widescreen_hud, caps->ws_extra, caps->ignore_aspect);
}

void KeshSimAffectingModSet(char* buffer) {
  if (!buffer) return;
  buffer[0] = 0;
  char set[kGameModSetCap];
  set[0] = 0;
  const int n = game_effective_mod_set(set, sizeof set);
  if (n <= 0) return;
  size_t used = 0;
  std::string_view text(set);
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;  // a line cut by the buffer is no line of the set
    const std::string_view line = text.substr(0, nl + 1);
    text.remove_prefix(nl + 1);
    if (line.rfind("kesh.diagnostics@", 0) == 0 || line.rfind("(none)", 0) == 0) continue;
    // The comparison leaves room for the terminator: with 1000 bytes used, a 23-byte line fits and
    // a 24-byte line does not. A line that is too long is passed over, and a shorter one after it
    // may still be added.
    if (used + line.size() >= kSimSetCap) continue;
    memcpy(buffer + used, line.data(), line.size());
    used += line.size();
    buffer[used] = 0;
  }
}

// Returns 0 when the local mods match the queue and 1 with a reason in message when they do not.
// The queue's cosmetic list is applied before the local set is computed, and it stays applied
// after the return.
int KeshAutomatchModsEnabled(void*, const char* ruleset_id, char* message, int capacity) {
  auto say = [&](const std::string& text) {
    if (message && capacity > 0) snprintf(message, (size_t)capacity, "%s", text.c_str());
    return 1;
  };
  if (message && capacity > 0) message[0] = 0;
  // The ruleset record is large (its caps carry the mod rows): off the stack.
  SnesAutomatchRuleset* rs = (SnesAutomatchRuleset*)calloc(1, sizeof(SnesAutomatchRuleset));
  if (!rs) return say("That queue is no longer offered -- reopen netplay to refresh");
  bool found = false;
  const int count = ruleset_count();
  for (int i = 0; i < count && !found; i++) {
    memset(rs, 0, sizeof *rs);
    if (!ruleset_get(i, rs)) continue;
    rs->id[sizeof rs->id - 1] = 0;
    // A null or empty id accepts the first ruleset that can be read.
    if (!ruleset_id || !*ruleset_id || strcmp(rs->id, ruleset_id) == 0) found = true;
  }
  if (!found) {
    free(rs);
    return say("That queue is no longer offered -- reopen netplay to refresh");
  }
  rs->caps.mod_cosmetic_allow[sizeof rs->caps.mod_cosmetic_allow - 1] = 0;
  rs->caps.mod_set[sizeof rs->caps.mod_set - 1] = 0;
  snes_mod_runtime_set_cosmetic_allow_c(rs->caps.mod_cosmetic_allow);
  char ours_buf[kSimSetCap];
  KeshSimAffectingModSet(ours_buf);
  // The text is copied because the record is freed next, while the views below are used until the
  // end.
  const std::string theirs_text(rs->caps.mod_set);
  free(rs);
  const std::string_view ours = set_text(ours_buf);
  const std::string_view theirs = set_text(theirs_text.c_str());
  if (ours == theirs) return 0;

  std::string refusal;
  // Looks for the first local line whose key the queue's text lacks; a line without a key counts
  // as lacking. With kesh.localization on and an empty queue set, the answer is "This queue needs
  // the English patch OFF".
  for_each_line(ours, [&](std::string_view line) {
    const std::string_view key = line_key(line);
    if (!key.empty() && theirs.find(key) != std::string_view::npos) return true;
    if (const char* name = display_name(line)) refusal = std::string("This queue needs ") + name + " OFF";
    else refusal = line_name(line) + " is not on this queue's approved list";
    return false;
  });
  if (!refusal.empty()) return say(refusal);
  // The same check in the other direction finds what the queue runs and the player does not.
  for_each_line(theirs, [&](std::string_view line) {
    const std::string_view key = line_key(line);
    if (!key.empty() && ours.find(key) != std::string_view::npos) return true;
    if (const char* name = display_name(line)) refusal = std::string("This queue needs ") + name + " ON";
    else refusal = "This queue runs " + line_name(line) + " -- turn it on to join";
    return false;
  });
  if (!refusal.empty()) return say(refusal);
  // Reached when every key was found on both sides but the texts differ, for example the same mod
  // at 1.0 and 1.1, or the same lines in another order.
  return say("This queue runs different mod settings than yours");
}

}  // extern "C"
