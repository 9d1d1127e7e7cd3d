// The shared save/load menu and the load sync in one process: the glue as the
// host or as a guest against a peer the test plays on a scripted wire, the
// front end's menu replaced by a recording stand-in, over the fixture title's
// machine; and the slot files with their "PNST" copies in a temporary folder.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/savestate_menu.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snapshot.h"
#include "tests/net/game/np_peer_pair.h"
#include "tests/net/game/np_test_machine.h"
#include "tests/net/game/np_test_match.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

using nptest::EnvGuard;
using nptest::PeerPair;

// Runs the netplay menu glue against a peer scripted by the test, with both clocks stepped by
// hand. A fixture opens a session pair with the glue as host or guest. Its rounds move datagrams
// and let the peer act, and the tests then read three records: the menu calls in g_calls, the
// probes and transfers the peer saw, and stderr. Shared state lives in g_np and in slot files
// under a temporary directory, so the save root has to be set before a slot is written. The last
// fixture calls the slot file functions directly, without a session.
uint64_t s_now = 0;
uint64_t test_clock() { return s_now; }

// ---- The recording stand-in for the front end's menu ----

std::vector<std::string> g_calls;
bool g_write_fails = false;

// Slots count from 0 in the code and from 1 in what the player reads, so slot 3 comes out as 04 in
// a status such as SAVED SLOT 04.
std::string format_status(const char* format, int slot) {
  char text[64];
  snprintf(text, sizeof text, format, slot + 1);
  return text;
}

// Stands in for the front end by logging each call as a short string, so a test can compare the
// whole order at once. The write entry also saves a real snapshot, because the slot checks that
// follow a save compare the size and CRC of an actual file.
const SnesNpMenuServices kRecorder = {
    [] { g_calls.push_back("show"); },
    [] { g_calls.push_back("hide"); },
    [](int slot) { g_calls.push_back("cursor " + std::to_string(slot)); },
    [](const char* format, int slot) { g_calls.push_back("status " + format_status(format, slot)); },
    [](int slot) {
      g_calls.push_back("write " + std::to_string(slot));
      char path[512];
      if (g_write_fails || !np_slot_path(slot, path, sizeof path)) return 0;
      RtlEnsureSaveDir();
      return RtlSaveSnapshotRingBlanked(path) ? 1 : 0;
    },
    [](int slot) { g_calls.push_back("saved " + std::to_string(slot)); },
    [](int slot) { g_calls.push_back("loaded " + std::to_string(slot)); },
};

// One question from the host. Op 0 with tag 255 and size 0 is a menu command. Otherwise the tag
// names a slot, with op 0 for a saved slot and op 1 for a slot to load, and op 6 asks about the
// paused state. For these, size and code hold the length and the checksum or hash to compare.
struct Probe {
  uint8_t op, tag;
  uint32_t size, code;
  // A command's code packs the command in the top 4 bits, a counter in the next 20 and the
  // argument in the low 8. Command 1 carries the hold tick in place of a counter, so a hold of 500
  // (0x1F4) reads here as argument 0xF4.
  uint32_t command() const { return code >> 28; }
  uint32_t argument() const { return code & 0xFF; }
  bool control() const { return op == 0 && tag == 255 && size == 0; }
  // Compares the full code, counter included, so two commands with the same argument still count
  // as different probes.
  bool operator==(const Probe& o) const { return op == o.op && tag == o.tag && size == o.size && code == o.code; }
};

struct Taken {
  uint8_t op, tag;
  std::vector<uint8_t> data;
};

// A guest the test plays against the glue as host: every probe it is asked is
// kept and answered by `answer` (-1 leaves it unanswered); every transfer it
// receives is kept and finished.
struct GuestScript {
  std::vector<Probe> seen;
  std::vector<Taken> taken;
  // Returns 1 for yes, 0 for no and -1 for silence. It is called again on each act while a probe
  // is pending, so an answer that keeps state has to allow for repeats.
  std::function<int(const Probe&)> answer = [](const Probe&) { return 1; };

  void act(VornSession* peer) {
    Probe p{};
    if (vorn_session_state_probe_pending(peer, &p.op, &p.tag, &p.size, &p.code)) {
      // A probe left unanswered is still pending on the next act. Comparing with the last one kept
      // records it once, however many rounds it waits.
      if (seen.empty() || !(seen.back() == p)) seen.push_back(p);
      const int a = answer(p);
      if (a >= 0) vorn_session_state_probe_reply(peer, a);
    }
    int slot = 0;
    uint8_t op = 0, tag = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    while (vorn_session_state_take_ready_from(peer, &slot, &op, &tag, &data, &size)) {
      // The bytes are copied before the transfer is finished, so taken does not depend on the
      // session's buffer.
      taken.push_back({op, tag, std::vector<uint8_t>(data, data + size)});
      vorn_session_state_finish(peer, 0);
    }
  }
  // Drops the slot and state checks and leaves the counter out, so that a test can list the
  // command order in the form cmd() builds.
  std::vector<uint32_t> commands() const {
    std::vector<uint32_t> out;
    for (const Probe& p : seen)
      if (p.control()) out.push_back(p.command() << 8 | p.argument());
    return out;
  }
};

// Builds the value commands() yields: cmd(3, 3) is 0x303. The commands seen here are 1 hold, 2
// pause at the hold, 3 cursor, 4 save, 5 load, 6 resume and 7 resync. The argument of 6 tells
// whether the machine changed during the pause.
uint32_t cmd(uint32_t command, uint32_t argument = 0) { return command << 8 | argument; }

class Menu : public nptest::Machine {
 protected:
  // The working directory moves into the temporary folder first, so relative save roots such as
  // "saves" land there. The validation switch is cleared and then read again, since changing the
  // environment alone does not reach the glue's stored copy.
  void SetUp() override {
    Machine::SetUp();
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    env_.unset("SNES_NET_MENU_FORCE_MISMATCH");
    np_menu_reread_env_for_tests();
    s_now = 200000;
    np_clock_override(test_clock);
    vorn_os_test_clock_set(5000000);
    np_menu_set_services_for_tests(&kRecorder);
    g_calls.clear();
    g_write_fails = false;
    run(30);
  }
  // Undoes the process-wide overrides (clocks, menu services, save root, switch) that would
  // otherwise leak into the next test. Going back to the old directory happens here because the
  // temporary folder is a member and is destroyed only after TearDown.
  void TearDown() override {
    pair_.close();
    snes_netplay_clear_return_to_lobby();
    np_menu_set_services_for_tests(nullptr);
    np_clock_override(nullptr);
    vorn_os_test_clock_release();
    RtlSetSaveRoot(nullptr);
    np_menu_reread_env_for_tests();
    ASSERT_EQ(chdir(cwd_), 0);
  }
  // Rounds of the glue and the peer, the clocks a millisecond on each time.
  void rounds(int n, const std::function<void()>& peer_acts = nullptr) {
    // The clocks move after the round, so the first round runs at the time the caller set. A test
    // that counts to an exact deadline relies on this.
    for (int i = 0; i < n; i++) {
      pair_.round(peer_acts);
      s_now++;
      vorn_os_test_clock_advance(1);
    }
  }
  std::string slot_file(int slot) {
    char path[512];
    return np_slot_path(slot, path, sizeof path) ? path : "";
  }
  // Writes through the current save root, so a test that changes the root must do so before
  // calling this.
  void save_slot(int slot) {
    RtlEnsureSaveDir();
    ASSERT_TRUE(RtlSaveSnapshot(slot_file(slot).c_str()));
  }

  vtest::TempDir dir_;
  char cwd_[4096];
  EnvGuard env_;
  PeerPair pair_;
};

// ---- The glue as host ----

class MenuHost : public Menu {
 protected:
  void SetUp() override {
    Menu::SetUp();
    RtlSetSaveRoot("saves");
    // Two seats, with the glue in slot 0, which makes it the host, and the scripted guest in slot
    // 1.
    ASSERT_TRUE(pair_.open(2, 0, 1));
  }
  void act() { guest_.act(pair_.peer); }
  // Hides the base version so that the guest script acts in each round. Without its replies the
  // host would never get past its first command.
  void rounds(int n) { Menu::rounds(n, [this] { act(); }); }
  // Opens at sim 482 (hold 500) and runs until every peer is paused on it.
  void open_and_pause() {
    // The hold is set 18 ticks ahead of the current one, hence 482 + 18 = 500. The rounds before
    // the tick moves let the guest answer command 1, and those after it carry command 2 and the
    // state check.
    pair_.set_tick(482);
    ASSERT_EQ(snes_netplay_menu_open(), 1);
    EXPECT_EQ(g_np.hold_tick, 500u);
    rounds(4);
    pair_.set_tick(500);
    rounds(8);
    ASSERT_EQ(g_np.menu_state, 6) << "paused";
  }
  GuestScript guest_;
};

// Each case spoils one condition on a fresh session and expects the open to be refused without a
// command going out. The last case spoils nothing, which shows that the refusals come from the
// arranged condition and not from the setup.
TEST_F(MenuHost, OpensOnlyWhenEveryPeerCanPause) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int opened;
  } cases[] = {
      {"the battery save is not synced yet", [] { g_np.sram_synced = 0; }, 0},
      {"a load sync runs", [] { g_np.load_state = 1; }, 0},
      {"the menu runs", [] { g_np.menu_state = 6; }, 0},
      {"the session is not running", [this] { pair_.glue->state = VORN_SESSION_HELLO_OK; }, 0},
      {"a transfer nobody took yet", [this] {
         uint8_t blob[16] = {1};
         // No round runs between this and the open, so the transfer is still outstanding when the
         // glue looks.
         ASSERT_EQ(vorn_session_state_begin(pair_.glue, 0, 3, blob, sizeof blob), 0);
       }, 0},
      {"a guest", [] { g_np.local_slot = 1; }, 0},
      {"nothing in the way", [] {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pair_.close();
    pair_ = PeerPair();
    ASSERT_TRUE(pair_.open(2, 0, 1));
    guest_ = GuestScript();
    pair_.set_tick(100);
    c.arrange();
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_netplay_menu_open(), c.opened);
    const std::string err = testing::internal::GetCapturedStderr();
    rounds(2);
    if (c.opened) {
      // The whole of stderr is compared, so the capture spans the open call alone. The hold is 100
      // + 18 = 118.
      EXPECT_EQ(err, "snes_netplay: menu serial=1 hold at tick 118 (sim 100)\n");
      ASSERT_EQ(guest_.seen.size(), 1u);
      EXPECT_EQ(guest_.seen[0].code, 1u << 28 | 118u) << "command 1 carries the hold";
      // Paused holds from the moment the menu opens, while ready waits until the peers have
      // stopped on the hold and agreed on the state.
      EXPECT_TRUE(snes_netplay_menu_paused());
      EXPECT_FALSE(snes_netplay_menu_ready());
    } else {
      EXPECT_TRUE(guest_.commands().empty());
    }
  }
}

// The guest answers command 1 at once, so only the host's own tick can be holding command 2 back.
// It is tried up to 499, one short of the hold.
TEST_F(MenuHost, CommandTwoWaitsUntilTheHostReachedTheHold) {
  pair_.set_tick(482);
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_netplay_menu_open(), 1);
  for (uint32_t tick : {482u, 490u, 499u}) {
    pair_.set_tick(tick);
    rounds(3);
    EXPECT_EQ(guest_.commands(), std::vector<uint32_t>{cmd(1, 500 & 0xFF)}) << tick;
  }
  pair_.set_tick(500);
  rounds(3);
  testing::internal::GetCapturedStderr();
  ASSERT_GE(guest_.commands().size(), 2u);
  EXPECT_EQ(guest_.commands()[1], cmd(2, 0));
}

// The guest says yes to everything, so nothing needs sending and the machine stays as it was. The
// resume therefore carries argument 0 and the frame count goes on, logged as epoch=kept.
TEST_F(MenuHost, PausedOnOneStateASaveIsVerifiedAndTheEpochIsKept) {
  testing::internal::CaptureStderr();
  open_and_pause();
  EXPECT_EQ(g_calls, std::vector<std::string>{"show"});
  EXPECT_TRUE(snes_netplay_menu_ready());
  EXPECT_FALSE(snes_netplay_menu_save(12)) << "the quick slot is not shared";
  EXPECT_FALSE(snes_netplay_menu_load(-1));
  snes_netplay_menu_cursor(3);
  ASSERT_TRUE(snes_netplay_menu_save(3));
  EXPECT_FALSE(snes_netplay_menu_save(4)) << "one request at a time";
  // One save takes several exchanges: the cursor command, the save command, then a probe with the
  // host's size and CRC. Only after the guest's yes to the last do the status and "saved" calls
  // follow.
  rounds(12);
  EXPECT_TRUE(snes_netplay_menu_idle());
  ASSERT_TRUE(snes_netplay_menu_close());
  rounds(6);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_np.menu_state, 0);
  EXPECT_EQ(guest_.commands(), (std::vector<uint32_t>{cmd(1, 500 & 0xFF), cmd(2), cmd(3, 3), cmd(4, 3), cmd(6, 0)}));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"show", "write 3", "status SAVED SLOT 04 ON EVERY PEER", "saved 3",
                                               "hide"}));
  // The slot check asked for the host's file.
  uint32_t size = 0, crc = 0;
  // Computed again from the file that the recorder's write entry left on disk, so the probe is
  // checked against real contents.
  ASSERT_TRUE(np_slot_crc(3, &size, &crc));
  bool asked = false;
  for (const Probe& p : guest_.seen) asked |= p.op == 0 && p.tag == 3 && p.size == size && p.code == crc;
  EXPECT_TRUE(asked);
  EXPECT_NE(err.find("snes_netplay: menu paused at tick 500 hash="), std::string::npos) << err;
  EXPECT_NE(err.find(" peers match\n"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: menu save slot=3 verify peers match\n"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: menu resumed serial=1 hold=500 epoch=kept\n"), std::string::npos) << err;
  // Every peer's cursor was on the slot, said once the guest answered, before the save went out.
  const size_t cursor = err.find("snes_netplay: menu cursor slot=3 on every peer\n");
  EXPECT_NE(cursor, std::string::npos) << err;
  EXPECT_LT(cursor, err.find("snes_netplay: menu save slot=3 verify peers")) << err;
  // The counter rises with each command after the first.
  std::vector<uint32_t> counters;
  // Command 1 is left out because those bits belong to its hold tick. Commands 2, 3, 4 and 6 then
  // give 1, 2, 3, 4.
  for (const Probe& p : guest_.seen)
    if (p.control() && p.command() != 1) counters.push_back(p.code >> 8 & 0xFFFFF);
  EXPECT_EQ(counters, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(guest_.taken.empty()) << "nothing had to be sent";
}

// Covers both repairs the host can make: sending its paused state (op 6) and sending a slot file
// (op 1). Either way the host asks first and transfers only after a no.
TEST_F(MenuHost, AGuestThatDiffersGetsTheHostsStateAndSlotAndClosingResyncs) {
  save_slot(5);
  uint8_t* file = nullptr;
  size_t file_size = 0;
  ASSERT_EQ(np_read_slot_file(5, &file, &file_size), 0);
  const std::vector<uint8_t> slot5(file, file + file_size);
  // np_read_slot_file hands over a buffer that the caller frees, so the bytes are copied out first
  // and serve later as the expected contents of the transfer.
  free(file);
  // The guest differs at the pause and lacks slot 5.
  guest_.answer = [](const Probe& p) { return p.control() ? 1 : 0; };
  testing::internal::CaptureStderr();
  pair_.set_tick(482);
  ASSERT_EQ(snes_netplay_menu_open(), 1);
  rounds(4);
  pair_.set_tick(500);
  // A transfer takes many rounds, so the loop waits for the state and uses 400 only as a bound.
  // The assertion after it tells a finished pause from an exhausted loop.
  for (int i = 0; i < 400 && g_np.menu_state != 6; i++) rounds(1);
  ASSERT_EQ(g_np.menu_state, 6);
  EXPECT_EQ(g_np.menu_changed, 1);
  ASSERT_EQ(guest_.taken.size(), 1u);
  EXPECT_EQ(guest_.taken[0].op, 6);
  EXPECT_EQ(guest_.taken[0].data.size(), g_np.pause_blob_size);

  // A load: the guest answers no to the slot check, gets the copy, then yes.
  bool checked = false;
  // Refuses just the first load check. The yes to the repeated one is what lets the host go on to
  // command 5; a steady no would keep it from seeing the copy accepted.
  guest_.answer = [&checked](const Probe& p) {
    if (p.op == 1 && p.size != 0 && !checked) {
      checked = true;
      return 0;
    }
    return 1;
  };
  ASSERT_TRUE(snes_netplay_menu_load(5));
  for (int i = 0; i < 400 && g_np.menu_state != 0; i++) rounds(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_np.menu_state, 0) << err;
  ASSERT_EQ(guest_.taken.size(), 2u);
  EXPECT_EQ(guest_.taken[1].op, 1);
  EXPECT_EQ(guest_.taken[1].tag, 5);
  const std::vector<uint8_t>& blob = guest_.taken[1].data;
  // The copy is a 4-byte tag, a 4-byte little-endian file length and the file, optionally followed
  // by a thumbnail. The size is therefore a lower bound here.
  ASSERT_GE(blob.size(), 8 + slot5.size());
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "PNST");
  EXPECT_EQ(le_get32(blob.data() + 4), slot5.size());
  EXPECT_TRUE(std::equal(slot5.begin(), slot5.end(), blob.begin() + 8));
  // The load closes the menu by itself: a hard resync first, then the resume
  // with the machine changed.
  const std::vector<uint32_t> c = guest_.commands();
  ASSERT_GE(c.size(), 5u);
  EXPECT_EQ(std::vector<uint32_t>(c.end() - 3, c.end()), (std::vector<uint32_t>{cmd(5, 5), cmd(7, 1), cmd(6, 1)}));
  EXPECT_NE(err.find("MISMATCH - sending host state"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: menu state sent; every peer paused on host state\n"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: menu load slot=5 verify peers MISMATCH - sending host slot\n"), std::string::npos);
  EXPECT_NE(err.find("snes_netplay: menu load slot=5 applied on every peer\n"), std::string::npos) << err;
  EXPECT_NE(err.find("epoch=new\n"), std::string::npos) << err;
  EXPECT_EQ(g_calls.back(), "hide");
  EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "loaded 5"), g_calls.end());
}

// Opened at 200000, the glue runs one round at exactly 230000 and still waits, then one at 230002
// and gives up. Only s_now jumps, so the session's own clock has barely moved and the failure
// comes from the menu's limit.
TEST_F(MenuHost, AStepThatNeverEndsFailsAfterThirtySeconds) {
  guest_.answer = [](const Probe&) { return -1; };
  pair_.set_tick(10);
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_netplay_menu_open(), 1);
  rounds(2);
  s_now += 30000 - 2;
  rounds(1);
  EXPECT_FALSE(snes_netplay_return_to_lobby_requested());
  s_now += 1;
  rounds(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snes_netplay: menu sync failed: timeout\n"), std::string::npos) << err;
  EXPECT_TRUE(snes_netplay_return_to_lobby_requested());
  EXPECT_EQ(g_np.menu_changed, 1) << "no tick is admitted any more";
}

// Loads and saves asked for without the menu use the same op numbers but no commands. A return of
// 1 does not mean that a load began: it also comes back during the cooldown and for an empty slot,
// where only the log tells the difference.
TEST_F(MenuHost, RequestsOutsideTheMenu) {
  save_slot(19);
  save_slot(2);
  testing::internal::CaptureStderr();
  // A slot past the last is the last.
  EXPECT_EQ(snes_netplay_request_load(25), 1);
  rounds(1);
  ASSERT_EQ(guest_.seen.size(), 1u);
  EXPECT_EQ(guest_.seen[0].op, 1);
  EXPECT_EQ(guest_.seen[0].tag, 19);
  rounds(6);
  EXPECT_EQ(g_np.load_state, 0) << "committed";
  // A second load within 1,500 ms waits.
  s_now += 1000;
  EXPECT_EQ(snes_netplay_request_load(2), 1);
  s_now += 500;
  // By now at least 1,500 ms have passed since the commit, so the same request starts a load, as
  // load_state shows.
  EXPECT_EQ(snes_netplay_request_load(2), 1);
  EXPECT_EQ(g_np.load_state, 1);
  rounds(6);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snes_netplay: host load slot=19 — hash probe ("), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: host load slot=19 — hashes match, skip transfer\n"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: load slot=19 — waiting mutual ready\n"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: load sync committed (hard_resync)\nsnes_netplay: load cooldown\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("snes_netplay: host load slot=2 — hash probe ("), std::string::npos) << err;

  // A guest that lacks the slot gets the file; a missing slot is told.
  guest_.answer = [](const Probe& p) { return p.size == 0 ? 1 : 0; };
  // Moves past the cooldown of the previous load, which would otherwise swallow both requests. The
  // request for the missing slot 7 starts no cooldown, so slot 2 can follow at once.
  s_now += 2000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_netplay_request_load(7), 1);
  EXPECT_EQ(snes_netplay_request_load(2), 1);
  rounds(40);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snes_netplay: no save in slot 7\n"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: host load slot=2 — transferring "), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: applied synced load slot=2 ("), std::string::npos) << err;
  ASSERT_FALSE(guest_.taken.empty());
  EXPECT_EQ(guest_.taken.back().op, 1);
  EXPECT_EQ(guest_.taken.back().tag, 2);
  EXPECT_EQ(g_np.load_state, 0);

  // A save goes out as the raw snapshot.
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_netplay_request_save(4), 1);
  rounds(40);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snes_netplay: host saved; async sync slot=4 ("), std::string::npos) << err;
  EXPECT_EQ(guest_.taken.back().op, 0);
  EXPECT_EQ(guest_.taken.back().tag, 4);
  ASSERT_GT(guest_.taken.back().data.size(), 8u);
  EXPECT_NE(std::string(guest_.taken.back().data.begin(), guest_.taken.back().data.begin() + 4), "PNST");
}

// ---- The glue as guest ----

class MenuGuest : public Menu {
 protected:
  void SetUp() override {
    Menu::SetUp();
    RtlSetSaveRoot("saves/netplay");
    // The glue takes slot 1 and the test's peer slot 0, so here the test speaks as the host. The
    // save root is the match's own folder, which one test below changes back on purpose.
    ASSERT_TRUE(pair_.open(2, 1, 0));
  }
  // The host's probe, and rounds until the guest answered (1 yes, 0 no) or
  // the rounds ran out (-1, the probe left waiting).
  int ask(uint8_t op, uint8_t tag, uint32_t size, uint32_t code, int n = 6) {
    EXPECT_EQ(vorn_session_state_probe(pair_.peer, op, tag, size, code), 0);
    return wait_answer(n);
  }
  // Kept apart from ask() so that a probe that got no answer can be waited on again later. It is
  // finished only once a reply came, which frees the session for the next probe.
  int wait_answer(int n = 6) {
    for (int i = 0; i < n; i++) {
      rounds(1);
      int all = 0;
      if (vorn_session_state_probe_take_reply(pair_.peer, &all)) {
        vorn_session_state_probe_finish(pair_.peer);
        return all;
      }
    }
    return -1;
  }
  // Numbers commands as a host would. The counter moves on even when the answer is no or missing,
  // so a later command never reuses a code by accident.
  int command(uint32_t c, uint32_t argument) {
    const uint32_t code = np_ctl_code(c, argument, counter_);
    if (c != 1) counter_++;
    return ask(0, 255, 0, code);
  }
  // Sends a blob as the host and runs until the guest took it.
  void send(uint8_t op, uint8_t tag, const std::vector<uint8_t>& blob) {
    ASSERT_EQ(vorn_session_state_begin(pair_.peer, op, tag, blob.data(), blob.size()), 0);
    for (int i = 0; i < 200 && vorn_session_state_busy(pair_.peer); i++) rounds(1);
    rounds(2);
    pair_.peer_drop_received();
  }
  // Pause at 500 from sim 480: the guest's own state is the host's.
  void pause(bool expect_match = true) {
    pair_.set_tick(480);
    ASSERT_EQ(command(1, 500), 1);
    EXPECT_EQ(g_np.menu_state, 2);
    pair_.set_tick(500);
    ASSERT_EQ(command(2, 0), 1);
    ASSERT_TRUE(np_snapshot(&host_blob_, &host_size_, &host_hash_));
    EXPECT_EQ(ask(6, 0, (uint32_t)host_size_, host_hash_), expect_match ? 1 : 0);
  }
  // np_snapshot allocates the blob and the fixture owns it until here. A test should fill
  // host_blob_ only once, as a second snapshot would lose the first buffer.
  void TearDown() override {
    free(host_blob_);
    Menu::TearDown();
  }
  uint32_t counter_ = 0;
  uint8_t* host_blob_ = nullptr;
  uint64_t host_size_ = 0;
  uint32_t host_hash_ = 0;
};

// Walks through a pause, a cursor move, a save and a resume with a guest that agrees throughout,
// then compares the full list of menu calls.
TEST_F(MenuGuest, FollowsTheHostsCommands) {
  testing::internal::CaptureStderr();
  pair_.set_tick(480);
  ASSERT_EQ(command(1, 500), 1);
  EXPECT_EQ(g_np.menu_state, 2);
  // Command 2 waits for the hold.
  EXPECT_EQ(command(2, 0), -1);
  pair_.set_tick(500);
  EXPECT_EQ(wait_answer(), 1);
  ASSERT_TRUE(np_snapshot(&host_blob_, &host_size_, &host_hash_));
  EXPECT_EQ(ask(6, 0, (uint32_t)host_size_, host_hash_), 1);
  EXPECT_EQ(g_np.menu_state, 6);
  EXPECT_EQ(command(3, 4), 1);
  EXPECT_EQ(command(4, 3), 1);
  uint32_t size = 0, crc = 0;
  ASSERT_TRUE(np_slot_crc(3, &size, &crc));
  EXPECT_EQ(ask(0, 3, size, crc), 1);
  // The same command 4 again (its code unchanged) writes nothing.
  EXPECT_EQ(command(3, 3), 1);
  // The counter stands at 4 here: commands 2, 3, 4 and 3 took 0 to 3. So counter_ - 2 is 2, the
  // number the save went out with, and the guest sees a repeat. It answers yes again, and "write
  // 3" appears only once in the calls.
  EXPECT_EQ(ask(0, 255, 0, np_ctl_code(4, 3, counter_ - 2)), 1);
  EXPECT_EQ(command(6, 0), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_np.menu_state, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"show", "cursor 4", "cursor 3", "write 3",
                                               "status SAVED SLOT 04 (VERIFIED)", "cursor 3", "hide"}));
  EXPECT_NE(err.find("snes_netplay: menu serial=1 hold at tick 500 (sim 480)\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" match\n"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: menu save slot=3 written locally\n"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: menu save slot=3 verify match\n"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: menu resumed serial=1 hold=500 epoch=kept\n"), std::string::npos) << err;
}

// The snapshot is taken before the machine runs on, so it stands for a host that is behind the
// guest. At tick 510 the guest cannot stop at 500 any more and can only be put back by the host's
// state.
TEST_F(MenuGuest, AGuestPastTheHoldWaitsForTheHostsState) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(np_snapshot(&host_blob_, &host_size_, &host_hash_));
  const std::vector<uint8_t> host_state(host_blob_, host_blob_ + host_size_);
  run(3);  // this guest ran past the host's state
  pair_.set_tick(510);
  ASSERT_EQ(command(1, 500), 1);
  EXPECT_EQ(command(2, 0), 1) << "past the hold counts as there";
  EXPECT_EQ(ask(6, 0, (uint32_t)host_size_, host_hash_), 0);
  EXPECT_EQ(g_np.menu_state, 4);
  send(6, 0, host_state);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snes_netplay: menu serial=1 hold at tick 500 (sim 510, already past - host state will follow)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("MISMATCH - waiting for host state\n"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: menu applied host state at tick 500 ("), std::string::npos) << err;
  EXPECT_EQ(g_np.menu_state, 6);
  EXPECT_EQ(g_np.menu_changed, 1);
  EXPECT_EQ(g_calls, std::vector<std::string>{"show"});
  uint8_t* now_blob = nullptr;
  uint64_t now_size = 0;
  uint32_t now_hash = 0;
  // Compares the machine itself and not just the log: a new snapshot has to hash to the same value
  // as the host's.
  ASSERT_TRUE(np_snapshot(&now_blob, &now_size, &now_hash));
  free(now_blob);
  EXPECT_EQ(now_hash, host_hash_) << "the guest stands on the host's state";
  // Resuming after a change restarts input exchange.
  testing::internal::CaptureStderr();
  EXPECT_EQ(command(7, 1), 1);
  EXPECT_EQ(g_np.menu_resynced, 1);
  EXPECT_EQ(command(6, 1), 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("epoch=new\n"), std::string::npos) << err;
  // A resume with argument 1 begins a new epoch, so the tick count starts again from 0 and does
  // not go on from 510.
  EXPECT_EQ(vorn_session_sim_tick(pair_.glue), 0u);
}

TEST_F(MenuGuest, HostSlotCopiesAndOutOfRangeSlots) {
  pause();
  // A command for a slot the menu does not have is refused.
  EXPECT_EQ(command(4, 12), 0);
  EXPECT_EQ(command(5, 200), 0);
  // The host's copy of a slot replaces the guest's.
  std::vector<uint8_t> blob = {'P', 'N', 'S', 'T', 0, 0, 0, 0};
  // Any bytes will do, as the copy is stored without being loaded. The file must end up as exactly
  // these 4000 bytes, with the 8-byte header stripped.
  std::vector<uint8_t> state(host_blob_, host_blob_ + 4000);
  le_put32(blob.data() + 4, (uint32_t)state.size());
  blob.insert(blob.end(), state.begin(), state.end());
  testing::internal::CaptureStderr();
  send(0, 6, blob);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snes_netplay: menu save slot=6 replaced by host copy\n"), std::string::npos) << err;
  EXPECT_EQ(g_calls.back(), "status SLOT 07: HOST COPY RECEIVED");
  uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(np_read_slot_file(6, &data, &size), 0);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), state);
  free(data);
  // A copy for a slot past the menu's is not stored.
  send(0, 12, blob);
  EXPECT_FALSE(plat_file_exists(slot_file(12).c_str()));
}

// Only the host may steer the menu. The datagrams carry the right session id and are well formed,
// so the sender's slot is the one thing that can get them refused.
TEST_F(MenuGuest, TakesNothingFromAnotherGuest) {
  // Three seats: the glue at slot 2, and a datagram that says it is slot 1.
  pair_.close();
  pair_ = PeerPair();
  ASSERT_TRUE(pair_.open(3, 2, 0));
  uint8_t d[VORN_PROTO_MAX_DATAGRAM];
  const int commands[] = {
      vorn_proto_encode_state_probe(d, sizeof d, VORN_PROTO_MAGIC, pair_.session_id, 1, 0, 255, 0,
                                    np_ctl_code(1, 500, 0))};
  for (int n : commands) ASSERT_GT(n, 0);
  // Put straight on the glue's wire, because the test's peer sits in slot 0 and would send as the
  // host.
  pair_.glue_wire.push(d, commands[0]);
  uint8_t b[VORN_PROTO_MAX_DATAGRAM];
  const int begin = vorn_proto_encode_state_begin(b, sizeof b, VORN_PROTO_MAGIC, pair_.session_id, 1, 1, 3, 9, 16, 0);
  ASSERT_GT(begin, 0);
  pair_.glue_wire.push(b, begin);
  PeerPair::glue_pump(pair_.glue);
  PeerPair::glue_pump(pair_.glue);
  EXPECT_EQ(g_np.menu_state, 0);
  EXPECT_EQ(g_np.hold_valid, 0);
  EXPECT_EQ(vorn_session_state_inbound_mask(pair_.glue), 0u);
  // Neither a reply nor an acknowledgement may go out, so the other guest gets no sign that its
  // probe or transfer was taken up.
  for (const VornMsg& m : pair_.glue_wire.sent())
    EXPECT_TRUE(m.type != VORN_MSG_STATE_PROBE_REPLY && m.type != VORN_MSG_STATE_ACK) << m.type;
  EXPECT_TRUE(g_calls.empty());
}

// Each forced divergence has to show up once and then be out of the way. The state, save and load
// checks are tried in turn on a guest that would otherwise match.
TEST_F(MenuGuest, TheValidationSwitchMakesEachDivergenceOnce) {
  env_.set("SNES_NET_MENU_FORCE_MISMATCH", "1");
  np_menu_reread_env_for_tests();
  testing::internal::CaptureStderr();
  pause(false);  // the state was changed before the check
  const std::vector<uint8_t> host_state(host_blob_, host_blob_ + host_size_);
  send(6, 0, host_state);
  EXPECT_EQ(g_np.menu_state, 6);
  // The first save written is changed after it was written; the second is not.
  EXPECT_EQ(command(4, 2), 1);
  uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(np_read_slot_file(2, &data, &size), 0);
  std::vector<uint8_t> forced(data, data + size);
  free(data);
  // The same call the recorder's write entry makes, on a machine that has not moved since. The two
  // files can then be compared byte for byte around the one that was changed.
  RtlSaveSnapshotRingBlanked("reference.sav");
  const std::vector<uint8_t> reference = vtest::read_file("reference.sav");
  ASSERT_EQ(forced.size(), reference.size());
  // The switch flips bits of the middle byte with 0x5A, which always changes its value, so the CRC
  // check is bound to see a difference.
  EXPECT_EQ(forced[forced.size() / 2], reference[reference.size() / 2] ^ 0x5A);
  // The first load check finds its slot deleted.
  save_slot(8);
  uint32_t s8 = 0, c8 = 0;
  // Size and CRC are read while the file exists, so the probe describes the guest's own slot. A no
  // can then only come from the slot having been deleted.
  ASSERT_TRUE(np_slot_crc(8, &s8, &c8));
  EXPECT_EQ(ask(1, 8, s8, c8), 0);
  EXPECT_FALSE(plat_file_exists(slot_file(8).c_str()));
  save_slot(9);
  uint32_t s9 = 0, c9 = 0;
  ASSERT_TRUE(np_slot_crc(9, &s9, &c9));
  EXPECT_EQ(ask(1, 9, s9, c9), 1) << "once per program run";
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* line :
       {"snes_netplay: menu FORCED state divergence (validation knob)\n",
        "snes_netplay: menu FORCED save divergence (validation knob)\n",
        "snes_netplay: menu FORCED empty slot=8 (validation knob)\n"}) {
    const size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << line << err;
    // Searches on from just past the first hit to find a second copy. If there was no first hit,
    // npos + 1 wraps to 0 and the search covers the whole text, again finding nothing.
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "once: " << line;
  }
}

// The same switch and load check as before, but with the root at "saves" in place of
// "saves/netplay". The state still diverges at the pause, while the slot file has to survive and
// match.
TEST_F(MenuGuest, TheValidationSwitchLeavesPersonalSavesAlone) {
  env_.set("SNES_NET_MENU_FORCE_MISMATCH", "1");
  np_menu_reread_env_for_tests();
  RtlSetSaveRoot("saves");
  save_slot(8);
  uint32_t s8 = 0, c8 = 0;
  ASSERT_TRUE(np_slot_crc(8, &s8, &c8));
  pause(false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ask(1, 8, s8, c8), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(plat_file_exists(slot_file(8).c_str()));
  EXPECT_EQ(err.find("FORCED empty"), std::string::npos) << err;
}

// ---- Slot files and their copies ----

class SlotFiles : public ::testing::Test {
 protected:
  void SetUp() override { RtlSetSaveRoot(dir_.path().c_str()); }
  void TearDown() override { RtlSetSaveRoot(nullptr); }
  std::string path(int slot, const char* suffix = "") {
    char p[512];
    EXPECT_TRUE(np_slot_path(slot, p, sizeof p));
    return std::string(p) + suffix;
  }
  // A thumbnail is a 12-byte header of tag, width and height, each little-endian, then 4 bytes a
  // pixel: 128 * 112 * 4 = 57344, or 57356 in all. Each argument lets a case spoil one of these
  // and keep the rest right.
  static std::vector<uint8_t> thumb(uint32_t magic = SNES_THUMB_MAGIC, uint32_t w = 128, uint32_t h = 112,
                                    size_t pixels = 128 * 112 * 4) {
    std::vector<uint8_t> t(12 + pixels, 0x33);
    le_put32(t.data(), magic);
    le_put32(t.data() + 4, w);
    le_put32(t.data() + 8, h);
    return t;
  }
  // The length field can be set apart from the real file size through n, and -1 means the true
  // size. With a 100-byte file and n = 101 the blob has 108 bytes where its header asks for 109.
  static std::vector<uint8_t> pnst(const std::vector<uint8_t>& file, const std::vector<uint8_t>& rest,
                                   int64_t n = -1) {
    std::vector<uint8_t> b = {'P', 'N', 'S', 'T', 0, 0, 0, 0};
    le_put32(b.data() + 4, n < 0 ? (uint32_t)file.size() : (uint32_t)n);
    b.insert(b.end(), file.begin(), file.end());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  }
  vtest::TempDir dir_;
};

// A bad header or length refuses the whole copy, while a bad thumbnail costs only the thumbnail
// and the file is still stored.
TEST_F(SlotFiles, APnstCopyIsStoredOnlyWhole) {
  const std::vector<uint8_t> file(100, 0x41);
  const std::vector<uint8_t> good = thumb();
  std::vector<uint8_t> wrong_magic = pnst(file, {});
  wrong_magic[0] = 'X';
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
    bool stored;
    bool thumb_written;
  } cases[] = {
      {"shorter than its header", {'P', 'N', 'S', 'T', 1, 0, 0}, false, false},
      {"another magic", wrong_magic, false, false},
      {"N beyond the blob", pnst(file, {}, 101), false, false},
      {"an empty slot file", pnst({}, good), false, false},
      {"no thumbnail bytes", pnst(file, {}), true, false},
      {"a whole thumbnail", pnst(file, good), true, true},
      {"a thumbnail of another size", pnst(file, thumb(SNES_THUMB_MAGIC, 64, 112)), true, false},
      {"a thumbnail without its tag", pnst(file, thumb(0x12345678)), true, false},
      {"a thumbnail cut short", pnst(file, thumb(SNES_THUMB_MAGIC, 128, 112, 128 * 112 * 4 - 1)), true, false},
      {"a thumbnail with more", pnst(file, thumb(SNES_THUMB_MAGIC, 128, 112, 128 * 112 * 4 + 4)), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case without a slot file, so one found afterwards was written by this case's
    // copy.
    remove(path(3).c_str());
    // The last copy's thumbnail would name another moment: it goes unless a
    // new one comes.
    ASSERT_TRUE(vtest::write_file(path(3, ".thumb"), good.data(), good.size()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_store_slot_blob(3, c.blob.data(), c.blob.size()), c.stored ? 1 : 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(plat_file_exists(path(3).c_str()) != 0, c.stored);
    if (!c.stored) continue;
    EXPECT_EQ(vtest::read_file(path(3)), file);
    EXPECT_EQ(plat_file_exists(path(3, ".thumb").c_str()) != 0, c.thumb_written);
  }
  // The copy the host builds carries the file and the thumbnail.
  ASSERT_TRUE(vtest::write_file(path(3, ".thumb"), good.data(), good.size()));
  uint8_t* blob = nullptr;
  size_t size = 0;
  // Reads the slot file that the last case above stored, so that case has to stay one that is
  // accepted. Slot 4 was never written and gives 0.
  ASSERT_EQ(np_slot_blob(3, &blob, &size), 1);
  EXPECT_EQ(std::vector<uint8_t>(blob, blob + size), pnst(file, good));
  free(blob);
  EXPECT_EQ(np_slot_blob(4, &blob, &size), 0);
}

// The largest file accepted is 8388600 bytes, which is 8 MiB less the 8 bytes of a PNST header.
// The sizes tried are the two ends of the range and one byte outside each.
TEST_F(SlotFiles, ASlotFileOverTheLimitCountsAsMissing) {
  struct Case {
    uint64_t bytes;
    bool reads;
  } cases[] = {{0, false}, {1, true}, {8388600, true}, {8388601, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    {
      FILE* f = fopen(path(1).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fclose(f);
    }
    // Sets the length without writing the data, which keeps the 8 MiB cases quick. The file was
    // truncated to nothing just before, so what is added reads as zeros.
    std::filesystem::resize_file(path(1), c.bytes);
    uint8_t* data = nullptr;
    size_t size = 0;
    // The two functions report success differently: np_read_slot_file gives 0 for success and -1
    // for failure, np_slot_crc gives 1 and 0.
    EXPECT_EQ(np_read_slot_file(1, &data, &size), c.reads ? 0 : -1);
    EXPECT_EQ(size, c.reads ? c.bytes : 0u);
    free(data);
    uint32_t crc_size = 0, crc = 0;
    EXPECT_EQ(np_slot_crc(1, &crc_size, &crc), c.reads ? 1 : 0);
  }
  uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(np_read_slot_file(20, &data, &size), -1) << "slots stop at 19";
  EXPECT_EQ(np_read_slot_file(-1, &data, &size), -1);
}

}  // namespace
