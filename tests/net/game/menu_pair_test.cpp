// The shared save/load menu between two fixture-title processes over loopback,
// with windows on a virtual X server: the host's player opens it with F7,
// saves slot 3, closes it, and later loads slot 3, all with keys in the host's
// window (tests/net/game/menu_pair_driver.py). Both seats must pause on the
// same frame, show the menu (the guest's saying who steers it), write the same
// slot file, and play the very same frames before and after each pause; with
// the validation switch on the guest the host's copy must mend the guest's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "game/overlay_painter.h"
#include "tests/net/game/support/fixture_pair.h"
#include "tests/support/png_image.h"
#include "tests/support/test_support.h"

namespace {

using fixturepair::PairSetup;
using fixturepair::SeatRun;

const std::string kDriver = std::string(VANTARIS_SOURCE_DIR) + "/tests/net/game/menu_pair_driver.py";
constexpr int kFrames = 960;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

using vtest::json_text;

struct Played : vtest::KeyValues {
  SeatRun host, guest;
};

// The exit code the driver reported ("timeout" when it had to kill the seat).
int exit_status(const std::string& text) {
  char* end = nullptr;
  const long v = strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == 0 ? (int)v : -2;
}

// Both seats made ready as a match of p would have them, then played by the
// driver under a virtual X server of their own; `probes` are the menu lines
// the driver waits to see before each screenshot (a JSON object).
Played play(const PairSetup& p, const std::string& root, const std::string& probes) {
  Played out;
  const int ports[2] = {fixturepair::free_udp_port(), fixturepair::free_udp_port()};
  std::string seats;
  for (int slot = 0; slot < 2; slot++) {
    SeatRun& seat = slot == 0 ? out.host : out.guest;
    seat.dir = root + (slot == 0 ? "/host" : "/guest");
    EXPECT_TRUE(fixturepair::prepare_folder(seat.dir, p.seats[slot])) << seat.dir;
    std::string env;
    for (const std::string& e : fixturepair::seat_environment(p, slot, ports[slot], ports[1 - slot])) {
      const size_t eq = e.find('=');
      env += (env.empty() ? "" : ", ") + json_text(e.substr(0, eq)) + ": " + json_text(e.substr(eq + 1));
    }
    seats += std::string(slot ? ", " : "") + "{\"exe\": " + json_text(seat.dir + "/VantarisCorvane") +
             ", \"cwd\": " + json_text(seat.dir) + ", \"args\": [\"--no-launcher\", \"--exit-at-frame\", \"" +
             std::to_string(p.frames) + "\", \"game.sfc\"], \"env\": {" + env + "}}";
  }
  const std::string shots = root + "/shots";
  mkdir(shots.c_str(), 0755);
  const std::string cfg = "{\"seats\": [" + seats + "], \"out\": " + json_text(shots) +
                          ", \"open_at\": 240, \"step_s\": " + std::to_string(fixturepair::scaled_seconds(20)) +
                          ", \"probes\": " + probes + "}";
  vtest::write_file(root + "/drive.json", cfg.data(), cfg.size());
  const int server = 201 + (int)(getpid() % 300) * 2;
  std::string raw;
  vtest::run_command("cd " + vtest::shell_quote(root) + " && timeout 300 xvfb-run -a -n " + std::to_string(server) +
                         " -s '-screen 0 1920x1080x24' /usr/bin/python3 " + vtest::shell_quote(kDriver) +
                         " drive.json 2> driver.err",
                     &raw);
  static_cast<vtest::KeyValues&>(out) = vtest::parse_key_values(raw);
  for (SeatRun* seat : {&out.host, &out.guest}) fixturepair::read_seat(seat);
  out.host.status = exit_status(out["host_exit"]);
  out.guest.status = exit_status(out["guest_exit"]);
  return out;
}

using vtest::Image;
using vtest::load_png;

// The menu's panel (512 x 448) fills the 896 x 672 window, drawn unfiltered.
constexpr int kPanelW = 512, kPanelH = 448, kWindowW = 896, kWindowH = 672;
constexpr uint32_t kBar = 0xFF171B25u, kMuted = 0xFFB8BDC8u, kGold = 0xFFFFD24Du;

int distance(const uint8_t* rgba, uint32_t colour) {
  const int r = (int)(colour >> 16 & 0xFF), g = (int)(colour >> 8 & 0xFF), b = (int)(colour & 0xFF);
  return abs(rgba[0] - r) + abs(rgba[1] - g) + abs(rgba[2] - b);
}

// The window rows a line of text at panel (x, y) covers, and which of their
// pixels are its text: the line is drawn as the menu draws it, into a panel
// of its own, scaled to where the panel lands in the window.
struct LineMask {
  int y0 = 0, rows = 0;
  std::vector<bool> text;  // rows x kWindowW
};

LineMask line_mask(int x, int y, const char* text, uint32_t colour) {
  std::vector<uint32_t> panel((size_t)kPanelW * kPanelH, kBar);
  snes_ovl_draw_text(panel.data(), kPanelW, kPanelH, x, y, text, colour, 1);
  LineMask m;
  m.y0 = y * kWindowH / kPanelH;
  m.rows = (y + 8) * kWindowH / kPanelH - m.y0;
  for (int wy = m.y0; wy < m.y0 + m.rows; wy++) {
    for (int wx = 0; wx < kWindowW; wx++) {
      const int px = (int)((wx + 0.5) * kPanelW / kWindowW), py = (int)((wy + 0.5) * kPanelH / kWindowH);
      m.text.push_back(panel[(size_t)py * kPanelW + px] == colour);
    }
  }
  return m;
}

// How well the shot shows `text` written at panel (x, y) in `colour` on the
// panel's bar: the share of the line's pixels that are text in either the
// line as drawn or the shot (nearer the text colour than the bar) and in both.
double text_seen(const Image& shot, int x, int y, const char* text, uint32_t colour) {
  if (shot.w != kWindowW || shot.h != kWindowH) return 0;
  const LineMask m = line_mask(x, y, text, colour);
  int either = 0, both = 0;
  for (int row = 0; row < m.rows; row++) {
    for (int wx = 0; wx < kWindowW; wx++) {
      const bool want = m.text[(size_t)row * kWindowW + wx];
      const uint8_t* got = shot.at(wx, m.y0 + row);
      const bool seen = distance(got, colour) < distance(got, kBar);
      either += want || seen;
      both += want && seen;
    }
  }
  return either ? (double)both / either : 0;
}

// The same line as the driver's probe, which it judges alike before it
// takes the step's screenshot.
std::string probe_json(int y, const std::string& text, uint32_t colour) {
  const LineMask m = line_mask(20, y, text.c_str(), colour);
  std::string mask;
  for (bool b : m.text) mask += b ? '1' : '0';
  auto rgb = [](uint32_t c) {
    return "[" + std::to_string(c >> 16 & 0xFF) + ", " + std::to_string(c >> 8 & 0xFF) + ", " +
           std::to_string(c & 0xFF) + "]";
  };
  return "{\"y0\": " + std::to_string(m.y0) + ", \"rows\": " + std::to_string(m.rows) + ", \"colour\": " +
         rgb(colour) + ", \"bar\": " + rgb(kBar) + ", \"mask\": \"" + mask + "\"}";
}

bool panel_shown(const Image& shot) {
  // The panel's title bar at panel (256, 30).
  if (shot.w != kWindowW || shot.h != kWindowH) return false;
  return distance(shot.at(448, 45), kBar) < 30;
}

// Which of the lines one menu line may hold the shot shows: the one it
// matches well while it matches none of the others so; "" when none.
std::string line_shown(const Image& shot, int y, uint32_t colour, const std::vector<std::string>& lines) {
  std::string shown;
  for (const std::string& line : lines) {
    const double seen = text_seen(shot, 20, y, line.c_str(), colour);
    if (seen > 0.7) {
      if (!shown.empty()) return "";
      shown = line;
    } else if (seen > 0.6) {
      return "";
    }
  }
  return shown;
}

const std::string kGuestLine = "NETPLAY: THE HOST CONTROLS THIS MENU";
const std::string kHostLine = "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK";
const std::vector<std::string> kKeyLines = {kGuestLine, kHostLine};
const std::vector<std::string> kStatusLines = {
    "PAUSING EVERY PEER ON ONE FRAME...", "SAVING SLOT 03 ON EVERY PEER", "BUSY - TRY AGAIN: SLOT 03",
    "SAVED SLOT 03 ON EVERY PEER",        "SAVED SLOT 03 (SENT TO PEERS)", "SAVED SLOT 03 (VERIFIED)",
    "SLOT 03: HOST COPY RECEIVED",        "SAVE FAILED: SLOT 03"};

struct MenuCase {
  const char* name;
  const char* mode;
  std::vector<std::string> guest_env;
  bool forced;  // the guest's validation switch is on
};

void PrintTo(const MenuCase& k, std::ostream* os) { *os << k.name; }

class MenuPair : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuPair, HostSavesAndLoadsSlotThreeOnEveryPeer) {
  const MenuCase& k = GetParam();
  PairSetup p;
  p.mode = k.mode;
  p.frames = kFrames;
  p.windows = true;
  // A seat writing its save state under the sanitizers on a loaded machine
  // can be silent for longer than the 1.5 s that ends a match: the check
  // build's seats run the fixture's slower netcode clock, and the link's
  // 20 ms (5 ms of jitter) are given in its milliseconds.
  const int scale = fixturepair::check_build_scale();
  p.env = {"VORN_SIM_LATENCY_MS=" + std::to_string(20 / scale), "VORN_SIM_JITTER_MS=" + std::to_string(5 / scale + 1),
           "SNES_NET_DELAY=4"};
  const std::vector<std::string> clock = fixturepair::netcode_clock_env();
  p.env.insert(p.env.end(), clock.begin(), clock.end());
  const std::array<std::string, 2> scripts = {fixturepair::pad_script(5, kFrames, 12),
                                              fixturepair::pad_script(6, kFrames, 10)};
  p.seats[0].input_script = scripts[0];
  p.seats[1].input_script = scripts[1];
  p.seats[1].env = k.guest_env;
  const std::string host_saved = k.forced ? "SAVED SLOT 03 (SENT TO PEERS)" : "SAVED SLOT 03 ON EVERY PEER";
  const std::string guest_saved = k.forced ? "SLOT 03: HOST COPY RECEIVED" : "SAVED SLOT 03 (VERIFIED)";
  const std::string probes = "{\"host_keys\": " + probe_json(422, kHostLine, kMuted) +
                             ", \"guest_keys\": " + probe_json(422, kGuestLine, kMuted) +
                             ", \"host_saved\": " + probe_json(436, host_saved, kGold) +
                             ", \"guest_saved\": " + probe_json(436, guest_saved, kGold) + "}";
  vtest::TempDir root;
  const Played run = play(p, root.path(), probes);
  const SeatRun &host = run.host, &guest = run.guest;
  ASSERT_EQ(run["loaded"], "1") << run.raw << host.err << guest.err;
  EXPECT_EQ(host.status, 0) << run.raw << host.err;
  EXPECT_EQ(guest.status, 0) << run.raw << guest.err;
  // Each key did what it is for at its first press: a lost one is a fault.
  for (const char* press : {"menu", "choose", "save", "close", "menu_again", "choose_again", "load"})
    EXPECT_EQ(run[std::string(press) + "_presses"], "1") << press << "\n" << run.raw;

  // What each player saw with the menu open: the panel on both; the host's
  // keys on the host, and on the guest that the host steers it.
  const Image host_menu = load_png(run["host_menu"]), guest_menu = load_png(run["guest_menu"]);
  EXPECT_TRUE(panel_shown(host_menu)) << run["host_menu"];
  EXPECT_TRUE(panel_shown(guest_menu)) << run["guest_menu"];
  EXPECT_EQ(line_shown(guest_menu, 422, kMuted, kKeyLines), kGuestLine) << run["guest_menu"];
  EXPECT_EQ(line_shown(host_menu, 422, kMuted, kKeyLines), kHostLine) << run["host_menu"];
  // After the save: the host's word that every peer has the slot, and the
  // guest's that its own file was checked, or replaced by the host's.
  EXPECT_EQ(line_shown(load_png(run["host_saved"]), 436, kGold, kStatusLines), host_saved) << run["host_saved"];
  EXPECT_EQ(line_shown(load_png(run["guest_saved"]), 436, kGold, kStatusLines), guest_saved) << run["guest_saved"];
  EXPECT_FALSE(panel_shown(load_png(run["guest_after_close"]))) << run["guest_after_close"];
  EXPECT_EQ(run["frames_after_save"], run["frames_at_menu"]) << "no frame runs while the menu is open";

  // One slot file on both (their digests as the driver took them), the
  // guest's in the match's folder.
  EXPECT_EQ(run["host_slot_sha256"].size(), 64u) << run.raw;
  EXPECT_EQ(run["guest_slot_sha256"], run["host_slot_sha256"]);
  EXPECT_GT(vtest::read_file(host.file("saves/save2.sav")).size(), 100000u);
  EXPECT_NE(access(guest.file("saves/save2.sav").c_str(), F_OK), 0) << "the guest's own saves stay as they were";

  // Both pauses ended on every peer; under rollback the load restarted the
  // driver.
  for (const SeatRun* seat : {&host, &guest}) {
    EXPECT_EQ(count(seat->err, "snes_netplay: menu resumed "), 2) << seat->err;
    // With every pause state alike the first close keeps the frame count;
    // the host's state sent to the guest, or a load, begins a new one.
    EXPECT_EQ(count(seat->err, " epoch=kept\n"), k.forced ? 0 : 1) << seat->err;
    EXPECT_EQ(count(seat->err, " epoch=new\n"), k.forced ? 2 : 1) << seat->err;
    EXPECT_EQ(fixturepair::summary_value(seat->err, "desyncs"), 0) << seat->err;
    if (std::string(k.mode) == "rollback") {
      EXPECT_EQ(count(seat->err, "snes_netplay: ROLLBACK start "), 2) << seat->err;
    }
  }
  EXPECT_TRUE(contains(host.err, "snes_netplay: menu load slot=2 applied on every peer\n")) << host.err;
  if (k.forced) {
    // The switch spoils the guest's pause state, its saved slot and, before
    // the load, the slot itself: each time the host's copy puts it right.
    for (const char* line : {"snes_netplay: menu FORCED state divergence (validation knob)\n",
                             "snes_netplay: menu applied host state at tick ",
                             "snes_netplay: menu FORCED save divergence (validation knob)\n",
                             "snes_netplay: menu save slot=2 replaced by host copy\n",
                             "snes_netplay: menu FORCED empty slot=2 (validation knob)\n",
                             "snes_netplay: menu load slot=2 received host copy\n"})
      EXPECT_TRUE(contains(guest.err, line)) << line << guest.err;
  } else {
    EXPECT_TRUE(contains(guest.err, "snes_netplay: menu save slot=2 verify match\n")) << guest.err;
    EXPECT_TRUE(contains(guest.err, "snes_netplay: menu load slot=2 verify match\n")) << guest.err;
    EXPECT_FALSE(contains(guest.err, "host copy")) << guest.err;
  }

  // Both seats played the very same frames, before the menu, between the
  // pauses and after the load.
  EXPECT_EQ(fixturepair::first_difference(host, guest, 1, kFrames - 30), 0u)
      << "host " << host.digests.size() << " frames, guest " << guest.digests.size();

  // And each seat's pad reached both games as that seat's player: up to the
  // pause the title read the scripts' presses one after another; the load
  // took both back to the state saved there, and from a checkpoint clear of
  // it on the title reads the scripts' presses again.
  const double paused = fixturepair::number_after(host.err, "snes_netplay: menu paused at tick ");
  ASSERT_GT(paused, 0) << host.err;
  const uint32_t hold = (uint32_t)paused, period = fixturepair::kPadPeriod;
  const uint32_t base = (hold + fixturepair::kPadShiftBound) / period * period + period - 1;
  for (const SeatRun* seat : {&host, &guest}) {
    int before = 0, after = 0;
    EXPECT_EQ(fixturepair::pad_mismatches(seat->pad_sums, scripts, 0, hold, &before), "")
        << (seat == &host ? "host" : "guest") << " before the pause at " << hold;
    EXPECT_EQ(fixturepair::pad_mismatches(seat->pad_sums, scripts, base, kFrames - 30, &after), "")
        << (seat == &host ? "host" : "guest") << " after the load, from frame " << base;
    EXPECT_GE(before, 10) << "the menu opens after frame 240";
    EXPECT_GE(after, 5) << "the pause at " << hold << " leaves frames to see after the load";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MenuPair,
    ::testing::Values(MenuCase{"Rollback", "rollback", {}, false},
                      MenuCase{"DelaySyncWithTheValidationSwitch", "lockstep", {"SNES_NET_MENU_FORCE_MISMATCH=1"}, true}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

}  // namespace
