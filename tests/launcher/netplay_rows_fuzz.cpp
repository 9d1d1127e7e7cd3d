// Arbitrary bytes as the rows the netplay table fills (room list, members,
// room and server chat, players online), texts unterminated and numbers of any
// value, drawn through headless frames of the lobby browser (view 3) and the
// lobby room (view 7) with their dialogs, and the host's lobby start over the
// member rows. Input: one byte per kind giving the row count (mod 5), a flags
// byte, a match-settings byte, then the rows' bytes in that order (a short
// tail is zero-filled). The seed corpus holds whole rows of every kind.
#include <cstdint>
#include <cstring>
#include <memory>

#include "launcher/launcher_core.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_netplay_internal.h"
#include "tests/launcher/fake_netplay.h"
#include "tests/launcher/ui_frame.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t left;
  uint8_t byte() {
    if (!left) return 0;
    left--;
    return *p++;
  }
  template <typename T>
  T row() {
    T r;
    std::memset(&r, 0, sizeof r);
    size_t n = left < sizeof r ? left : sizeof r;
    std::memcpy(&r, p, n);
    p += n;
    left -= n;
    return r;
  }
};

struct World {
  fakenp::Fake fake;
  RecompLauncherCConfig config{};
  std::unique_ptr<LauncherModel> model{new LauncherModel()};
  uitest::UiFrames ui{1200, 880};
  World() {
    config.title = "Vantaris";
    config.console_name = "SUPER NINTENDO";
    config.player_count = 2;
    config.netplay_enabled = 1;
    config.netplay = &fake.table;
    fake.enable_chat();
    fake.enable_online_players();
    launcher_model_init(model.get(), nullptr, &config, nullptr);
    ui.frame([] {});  // the font atlas is built on the first frame
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* w = new World();
  Reader in{data, size};
  fakenp::Fake& f = w->fake;
  int rooms = in.byte() % 5, members = in.byte() % 5, chat = in.byte() % 5, online = in.byte() % 5;
  uint8_t flags = in.byte();
  uint8_t match = in.byte();
  f.rooms.clear();
  f.members.clear();
  f.chat.clear();
  f.server_chat.clear();
  f.online.clear();
  for (int i = 0; i < rooms; i++) f.rooms.push_back(in.row<RecompLauncherCNetplayRoom>());
  for (int i = 0; i < members; i++) f.members.push_back(in.row<RecompLauncherCNetplayMember>());
  for (int i = 0; i < chat; i++) {
    f.chat.push_back(in.row<RecompLauncherCNetplayChatLine>());
    f.server_chat.push_back(f.chat.back());
  }
  for (int i = 0; i < online; i++) f.online.push_back(in.row<RecompLauncherCNetplayOnlinePlayer>());
  f.connected = true;
  f.allow_spectators = flags & 1;
  f.max_spectators = (flags >> 1) & 7;
  f.spectator_base = (flags & 0x10) ? 8 : -1;
  f.lobby_max_slots = (flags >> 5) & 7;
  f.is_host = flags & 0x80;
  f.calls.clear();

  LauncherModel* m = w->model.get();
  m->np_browser_tab = (flags & 8) ? 1 : 2;
  m->np_selected_row = rooms ? 0 : -1;
  auto draw = [&](int view) {
    return [m, view]() {
      draw_netplay_view(m, w->ui.theme(), view);
      draw_netplay_dialogs(m, w->ui.theme());
    };
  };
  f.in_lobby = false;
  w->ui.frame(draw(LAUNCHER_VIEW_LOBBY_BROWSER));
  w->ui.frame(draw(LAUNCHER_VIEW_LOBBY_BROWSER));
  if (rooms) np_join_selected(m);
  f.in_lobby = true;
  m->np_show_room_info = flags & 4;
  w->ui.frame(draw(LAUNCHER_VIEW_LOBBY_ROOM));
  w->ui.frame(draw(LAUNCHER_VIEW_LOBBY_ROOM));
  if (f.is_host) {
    // The automatic match settings come from the peers' latencies.
    m->np_rollback = match & 1;
    m->np_input_delay_manual = match & 2;
    m->np_prediction_manual = match & 4;
    f.launch_pending = false;
    np_lobby_start(m);
    if (!m->np_input_delay_manual && (m->np_input_delay < 3 || m->np_input_delay > 20)) __builtin_trap();
    if (m->np_rollback && !m->np_prediction_manual && (m->np_prediction < 6 || m->np_prediction > 16)) __builtin_trap();
    m->action = 0;
  }
  LobbySnapshot snap;
  np_lobby_snapshot(m, &snap);
  if (snap.max_seats < 2 || snap.max_seats > 8 || snap.spectator_cap < 0 || snap.spectator_cap > 4) __builtin_trap();
  if (std::strlen(snap.not_ready_names) >= sizeof snap.not_ready_names) __builtin_trap();
  f.in_lobby = false;
  m->np_show_room_info = false;
  m->np_show_join_lobby = false;
  m->np_show_player_name = false;
  w->ui.frame(draw(LAUNCHER_VIEW_LOBBY_BROWSER));
  return 0;
}
