// The launcher as this program runs it, for tests: the configuration is filled
// the way the game program fills it (title "Vantaris", subtitle "(JPN)", the
// SNES console, its renderer list, the expected digests taken from the --rom
// file so that file verifies) with the game's default settings, then one
// launcher run; prints "result=", "out=" and the settings on standard output.
//
// Options (more stand-ins join as the screens behind them are built):
//   --rom PATH         the game file the caller already has
//   --digests-of PATH  expect that file's digests without handing it over
//   --resume           open as from a running game (RESUME / QUIT GAME)
//   --fake-mods        a mod provider whose commit succeeds and is logged
//   --fake-mods-fail   the same provider with a commit that fails
//   --fake-mod-features  the scripted provider (tests/launcher/fake_mod_provider.h)
//                      with its demo catalogue of packages and features
//   --mods-background  with it: background preparation, prepare_begin 0 and a
//                      commit that takes a second
//   --mods-commit-error TEXT  with it: the commit fails with TEXT
//   --rom-patch        the configuration offers ROM patching
//   --fake-netplay     the scripted netplay table (tests/launcher/fake_netplay.h):
//                      not in a room, player "Tester", one LAN address; at the
//                      end "launch_block=" and one "call <text> <count>" line
//                      per distinct call
//   --netplay-bridge   the real netplay bridge (title "Vantaris", test mod
//                      operations that can send and receive) in place of the
//                      scripted table; its files go to the executable's folder;
//                      at the end "launch_block=" as with the scripted table,
//                      and "bridge_in_lobby=", "bridge_is_host=" and
//                      "bridge_input_delay=" as the table answers them
//   --bridge-input-delay N  with it: the bridge's own input delay preference
//   --hold-in-room FILE  with it: once the bridge is in a room, the frames stop
//                      (the bridge still pumped) until FILE exists, at most a
//                      minute; FILE.held is made when the hold begins
//   --hold-at-exit FILE  with it: after the launcher closed, the bridge stays in
//                      its room, pumped, until FILE exists (at most a minute);
//                      FILE.held is made, after the "bridge_" lines, when the
//                      hold begins
//   --fake-launch      the table arms a launch ("fake_launch=" shows its bytes)
//   --fake-chat        the table offers the room and server chat slots
//   --fake-online      the table is connected to the lobby server
//   --chat-line NAME=TEXT   a line from NAME (account "acc-NAME") in the room
//                      and server chat, NAME also online for this game
//   --no-color-emoji   no colour-emoji font: emoji show as monochrome glyphs
//   --fake-room        the local player already hosts a room on the table
//   --fake-room-guest  the local player is a guest in seat 1 of a room that
//                      "Host" holds in seat 0
//   --room-member NAME[@MS]  with either: a ready peer in the next free seat,
//                      its latency MS (default 40)
//   --no-rollback      the table's rollback setting starts off (delay-sync)
//   --defaults         offer Restore Defaults (the game's defaults)
//   --config PATH      the configuration's config_path
//   --exe-dir DIR      the folder that stands for the executable's folder
//                      (default: a fresh temporary folder, removed at exit, so
//                      that no run leaves sidecar files beside the harness
//                      where later runs would read them)
//   --title TEXT|--no-title   the configuration's title (default "Vantaris")
//   --console NAME     the configuration's console name (default "SUPER NINTENDO")
//   --players N        the configuration's player count (default 2)
//   --shader           offer the shader preset row (shader_offered); the
//                      stored Shader value is printed as "shader="
//   --codegen          wire the code-generation host as the program does (the
//                      executable's name is the target), and on result 3 hand
//                      over through it as run_gui_launcher does
//   --pack-url URL, --pack-sha256 HEX, --pack-version V, --release-url URL
//                      the pack settings in place of the build's
// Environment: DUV_ITEM_LOG=PATH writes the item log: for every frame whose
// items differ from the frame before, a line "frame N" and one line per item
// "item<TAB>label<TAB>x0<TAB>y0<TAB>x1<TAB>y1<TAB>disabled".
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/codegen/codegen_host.h"
#include "launcher/emoji/recomp_emoji.h"
#include "launcher/launcher_core.h"
#include "launcher/launcher_entry.h"
#include "platform/digest.h"
#include "platform/platform.h"
#include "tests/launcher/fake_mod_provider.h"
#include "tests/launcher/fake_netplay.h"
#include "tests/net/lobby/support/netplay_bridge_config.h"
#include "tests/launcher/imgui_item_log.h"

// ---- Stand-in tables ----

namespace {

int s_commits = 0;
bool s_commit_fails = false;

int fake_commit(void*, const char* rom) {
  s_commits++;
  std::fprintf(stderr, "[fake-mods] commit %s\n", rom ? rom : "(null)");
  return s_commit_fails ? 0 : 1;
}
const char* fake_error(void*) { return s_commit_fails ? "the fake provider refused the commit" : ""; }

bool read_rom_digests(const char* path, uint32_t* crc, uint8_t sha[32]) {
  size_t n = 0;
  uint8_t* data = plat_read_file(path, (size_t)64 << 20, &n, nullptr);
  if (!data) return false;
  // A copier header is not part of the game's identity.
  size_t skip = (n % 1024 == 512) ? 512 : 0;
  *crc = crc32_compute(data + skip, n - skip);
  sha256_compute(data + skip, n - skip, sha);
  std::free(data);
  return true;
}

void game_defaults(RecompLauncherCSettings* s) {
  std::memset(s, 0, sizeof *s);
  s->output_method = 2;
  s->window_scale = 3;
  s->enable_audio = 1;
  s->audio_freq = 32000;
  s->volume = 100;
  s->source[0] = 1;
  for (int i = 0; i < RECOMP_LAUNCHER_MAX_PLAYERS; i++) s->deadzone[i] = 10;
  s->frame_blend = 1;
  s->vsync = 2;
}

// A second process (a test, another harness) waits for a marker file, and a
// file the test makes ends the wait.
void touch(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
}
bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Pumps the bridge until the file exists or a minute passed.
void hold_until(const RecompLauncherCNetplayCallbacks* t, const std::string& file) {
  touch(file + ".held");
  for (int i = 0; i < 12000 && !exists(file); i++) {
    t->cb_pump(nullptr);
    plat_sleep_us(5000);
  }
}

// The bridge's table as the launcher sees it with --hold-in-room: the same
// slots, but the pump holds once, on the first frame in a room.
RecompLauncherCNetplayCallbacks s_held_table;
std::string s_hold_in_room;
int held_pump(void* user) {
  const RecompLauncherCNetplayCallbacks* real = vurida_zazplay_host_callbacks();
  const int r = real->cb_pump(user);
  if (s_hold_in_room.empty() || real->cb_in_lobby(user) != 1) return r;
  const std::string file = s_hold_in_room;
  s_hold_in_room.clear();
  hold_until(real, file);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const char* rom = nullptr;
  const char* digests_of = nullptr;
  const char* title = "Vantaris";
  const char* config_path = nullptr;
  const char* console = "SUPER NINTENDO";
  int players = 2;
  bool shader = false;
  bool resume = false, fake_mods = false, fake_netplay = false, defaults = false, codegen = false;
  bool mod_features = false, mods_background = false, rom_patch = false;
  const char* mods_commit_error = nullptr;
  bool fake_launch = false, fake_chat = false, fake_online = false;
  std::vector<std::string> chat_lines;
  bool fake_room = false, fake_room_guest = false, no_rollback = false, netplay_bridge = false;
  int bridge_input_delay = 0;
  std::string hold_at_exit;
  std::vector<std::string> room_members;
  std::vector<std::string> lobby_rows;
  const char* return_to_room = nullptr;  // back from a match to a LAN room at this address
  const char* default_url = nullptr;
  bool exe_dir_given = false;
  std::string exe_dir;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--rom" && more) rom = argv[++i];
    else if (a == "--digests-of" && more) digests_of = argv[++i];
    else if (a == "--resume") resume = true;
    else if (a == "--fake-mods") fake_mods = true;
    else if (a == "--fake-mods-fail") fake_mods = s_commit_fails = true;
    else if (a == "--fake-mod-features") mod_features = true;
    else if (a == "--mods-background") mods_background = true;
    else if (a == "--mods-commit-error" && more) mods_commit_error = argv[++i];
    else if (a == "--rom-patch") rom_patch = true;
    else if (a == "--fake-netplay") fake_netplay = true;
    else if (a == "--fake-launch") fake_launch = true;
    else if (a == "--netplay-bridge") netplay_bridge = true;
    else if (a == "--bridge-input-delay" && more) bridge_input_delay = std::atoi(argv[++i]);
    else if (a == "--hold-in-room" && more) s_hold_in_room = argv[++i];
    else if (a == "--hold-at-exit" && more) hold_at_exit = argv[++i];
    else if (a == "--fake-chat") fake_chat = true;
    else if (a == "--fake-online") fake_online = true;
    else if (a == "--defaults") defaults = true;
    else if (a == "--chat-line" && more) chat_lines.push_back(argv[++i]);
    else if (a == "--no-color-emoji") recomp_emoji_set_font_path("");
    else if (a == "--fake-room") fake_room = true;
    else if (a == "--fake-room-guest") fake_room_guest = true;
    else if (a == "--room-member" && more) room_members.push_back(argv[++i]);
    else if (a == "--lobby-row" && more) lobby_rows.push_back(argv[++i]);
    else if (a == "--return-to-room" && more) return_to_room = argv[++i];
    else if (a == "--default-url" && more) default_url = argv[++i];
    else if (a == "--no-rollback") no_rollback = true;
    else if (a == "--config" && more) config_path = argv[++i];
    else if (a == "--exe-dir" && more) exe_dir = argv[++i], lm_set_exe_dir_override(exe_dir.c_str()), exe_dir_given = true;
    else if (a == "--title" && more) title = argv[++i];
    else if (a == "--no-title") title = nullptr;
    else if (a == "--console" && more) console = argv[++i];
    else if (a == "--players" && more) players = std::atoi(argv[++i]);
    else if (a == "--shader") shader = true;
    else if (a == "--codegen") codegen = true;
    else if (a == "--pack-url" && more) corvane_codegen_set_pack_settings_for_tests(argv[++i], nullptr, nullptr, nullptr);
    else if (a == "--pack-sha256" && more) corvane_codegen_set_pack_settings_for_tests(nullptr, argv[++i], nullptr, nullptr);
    else if (a == "--pack-version" && more) corvane_codegen_set_pack_settings_for_tests(nullptr, nullptr, argv[++i], nullptr);
    else if (a == "--release-url" && more) corvane_codegen_set_pack_settings_for_tests(nullptr, nullptr, nullptr, argv[++i]);
    else {
      std::fprintf(stderr, "launcher_harness: unknown option %s\n", argv[i]);
      return 64;
    }
  }
  std::string temp_exe_dir;
  (void)exe_dir_given;
  if (exe_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/launcher_harness.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
      std::perror("launcher_harness: mkdtemp");
      return 70;
    }
    temp_exe_dir = exe_dir = buf.data();
    lm_set_exe_dir_override(temp_exe_dir.c_str());
  }
  FILE* item_log = nullptr;
  if (const char* log = std::getenv("DUV_ITEM_LOG")) item_log = std::fopen(log, "w");
  imgui_item_log::write_to(item_log);

  static const char* const kRenderers[] = {"SDL", "SDL-Software", "OpenGL"};
  static uint8_t sha[1][32];
  RecompLauncherCConfig config;
  std::memset(&config, 0, sizeof config);
  config.title = title;
  config.subtitle = "(JPN)";
  config.player_count = players;
  config.console_name = console;
  config.shader_offered = shader ? 1 : 0;
  config.medium_noun = "ROM";
  config.renderer_offered = 1;
  config.renderer_labels = kRenderers;
  config.renderer_count = 3;
  config.vsync_offered = 1;
  config.frame_blend_offered = 1;
  config.run_ahead_offered = 1;
  config.config_path = config_path;
  config.resume_mode = resume ? 1 : 0;
  uint32_t crc = 0;
  const char* identity = digests_of ? digests_of : rom;
  if (identity && read_rom_digests(identity, &crc, sha[0])) {
    config.expected_crc32 = crc;
    config.has_expected_crc32 = 1;
    config.expected_sha256 = sha;
    config.expected_sha256_count = 1;
  }
  static RecompLauncherCModProvider provider;
  std::memset(&provider, 0, sizeof provider);
  provider.commit = fake_commit;
  provider.error = fake_error;
  provider.archive_extension = ".snesmod";
  if (fake_mods) config.mod_provider = &provider;
  static fakemods::FakeMods scripted;
  static RecompLauncherCModProvider scripted_table;
  if (mod_features) {
    scripted.fill_demo();
    if (mods_background) scripted.commit_sleep_ms = 1000;
    if (mods_commit_error) {
      scripted.commit_mode = fakemods::COMMIT_FAIL;
      scripted.commit_error = mods_commit_error;
    }
    scripted_table = scripted.table();
    scripted_table.background_prepare = mods_background ? 1 : 0;
    config.mod_provider = &scripted_table;
  }
  if (rom_patch) {
    config.rom_patch_offered = 1;
    config.rom_patch_note = "Patches apply to a copy; your game file is never changed.";
  }
  static fakenp::Fake netplay;
  if (fake_launch) netplay.arm_launch();
  if (fake_chat) netplay.enable_chat();
  if (fake_online) {
    netplay.connected = true;
    netplay.enable_online_players();
  }
  for (const std::string& spec : chat_lines) {
    size_t eq = spec.find('=');
    std::string name = spec.substr(0, eq), text = eq == std::string::npos ? "" : spec.substr(eq + 1);
    RecompLauncherCNetplayChatLine line{};
    std::snprintf(line.name, sizeof line.name, "%s", name.c_str());
    std::snprintf(line.player_id, sizeof line.player_id, "acc-%s", name.c_str());
    std::snprintf(line.message_id, sizeof line.message_id, "msg-%zu", netplay.server_chat.size() + 1);
    std::snprintf(line.text, sizeof line.text, "%s", text.c_str());
    line.sequence = (int32_t)netplay.server_chat.size() + 1;
    netplay.server_chat.push_back(line);
    netplay.chat.push_back(line);
    RecompLauncherCNetplayOnlinePlayer who{};
    std::snprintf(who.display_name, sizeof who.display_name, "%s", name.c_str());
    std::snprintf(who.player_id, sizeof who.player_id, "acc-%s", name.c_str());
    netplay.online.push_back(who);
  }
  if (fake_room) {
    netplay.in_lobby = netplay.is_host = true;
    netplay.seat_local(0, true);
  }
  if (fake_room_guest) {
    netplay.in_lobby = true;
    netplay.members.push_back(fakenp::Fake::member(0, "Host", true, false, true));
    netplay.seat_local(1, false);
  }
  for (const std::string& entry : room_members) {
    size_t at = entry.rfind('@');
    std::string name = entry.substr(0, at);
    RecompLauncherCNetplayMember peer =
        fakenp::Fake::member((int)netplay.members.size(), name.c_str(), false, false, true);
    if (at != std::string::npos) peer.latency_ms = (int32_t)std::strtol(entry.c_str() + at + 1, nullptr, 10);
    netplay.members.push_back(peer);
  }
  for (const std::string& name : lobby_rows) {
    RecompLauncherCNetplayRoom row{};
    std::snprintf(row.id, sizeof row.id, "room-%zu", netplay.rooms.size() + 1);
    std::snprintf(row.name, sizeof row.name, "%s", name.c_str());
    row.players = 1;
    row.max_slots = 2;
    row.latency_ms = 12;
    netplay.rooms.push_back(row);
  }
  if (default_url) netplay.url = default_url;
  if (return_to_room) {
    // As the game program fills the record after a LAN match: the room's
    // address and the browser it was hosted from.
    config.open_netplay_list = 1;
    config.netplay_room_address = return_to_room;
    config.netplay_browser_tab = 1;
  }
  if (no_rollback) {
    netplay.rollback = 0;
    netplay.table.cb_create_default_rollback = [](void*, int) { return 0; };  // what the model starts from
  }
  if (fake_netplay) {
    config.netplay_enabled = 1;
    config.netplay = &netplay.table;
  }
  static bridgetest::TestHost bridge;
  if (netplay_bridge) {
    bridge.exe_dir = exe_dir;
    bridge.config.mods = &bridge.mods_with_transfer;
    if (vurida_zazplay_host_init(&bridge.config) != 0) {
      std::fprintf(stderr, "launcher_harness: the netplay bridge refused its configuration\n");
      return 70;
    }
    const RecompLauncherCNetplayCallbacks* real = vurida_zazplay_host_callbacks();
    if (bridge_input_delay) real->cb_input_delay_set(nullptr, bridge_input_delay);
    s_held_table = *real;
    s_held_table.cb_pump = held_pump;
    config.netplay_enabled = 1;
    config.netplay = &s_held_table;
  }
  static RecompLauncherCSettings settings, game_default;
  game_defaults(&settings);
  game_defaults(&game_default);
  if (defaults) config.defaults = &game_default;

  if (codegen) corvane_codegen_host_autowire(&config, "Vantaris");

  char out[1024] = "";
  int r = recomp_launcher_run_window("Vantaris", &settings, &config, ".", rom, out, sizeof out);
  imgui_item_log::end_frame();
  if (item_log) std::fclose(item_log);
  if (netplay_bridge) {
    const RecompLauncherCNetplayCallbacks* t = vurida_zazplay_host_callbacks();
    std::printf("bridge_in_lobby=%d\nbridge_is_host=%d\nbridge_input_delay=%d\n", t->cb_in_lobby(nullptr),
                t->cb_is_host(nullptr), t->cb_input_delay_get(nullptr));
    std::fflush(stdout);
    if (!hold_at_exit.empty()) hold_until(t, hold_at_exit);
    vurida_zazplay_host_shutdown();
  }
  std::printf("result=%d\nout=%s\n", r, out);
  std::printf("settings: skip_launcher=%d window_scale=%d audio_freq=%d volume=%d source1=%d vsync=%d "
              "frame_blend=%d launch_valid=%d\n",
              settings.skip_launcher, settings.window_scale, settings.audio_freq, settings.volume, settings.source[0],
              settings.vsync, settings.frame_blend, settings.launch_block.valid);
  if (shader) std::printf("shader=%s\n", settings.shader);
  std::printf("commits=%d\nlast_frame=%d\n", s_commits + scripted.commits.load(), imgui_item_log::frame_number());
  if (fake_netplay || netplay_bridge)
    std::printf("launch_block=%s\n", fakenp::hex(&settings.launch_block, sizeof settings.launch_block).c_str());
  if (fake_netplay) {
    if (fake_launch) std::printf("fake_launch=%s\n", fakenp::hex(&netplay.launch, sizeof netplay.launch).c_str());
    std::vector<std::pair<std::string, int>> counts;
    for (const std::string& c : netplay.calls) {
      bool found = false;
      for (auto& e : counts)
        if (e.first == c) e.second++, found = true;
      if (!found) counts.push_back({c, 1});
    }
    for (const auto& e : counts) std::printf("call %s %d\n", e.first.c_str(), e.second);
  }
  char relaunch[512] = "";
  std::printf("relaunch=%d\n", recomp_launcher_relaunch_exe(relaunch, sizeof relaunch));
  std::printf("relaunch_path=%s\n", relaunch);
  std::fflush(stdout);
  if (!temp_exe_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(temp_exe_dir, ec);
  }
  if (codegen && r == RECOMP_LAUNCHER_RESULT_RELAUNCH) corvane_codegen_host_relaunch_or_exit(out);
  return 0;
}
