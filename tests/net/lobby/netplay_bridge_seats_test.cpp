// Two bridges, each a process of its own (vantaris_bridge_player) as the game
// wires it, meet in an online room of the test lobby server through the
// launcher's slots: the room created, found in the list and joined; a seat move
// of the guest's own, a move by the host and an accepted swap, each seen by
// both sides in cb_member_get. The server's validator checks every message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/net/lobby/support/answer_field.h"
#include "tests/net/lobby/support/command_player.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"
#include "tests/support/test_support.h"

namespace {

using lobbytest::field;
using lobbytest::CommandPlayer;

class BridgeSeats : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.start(), ""); }
  void TearDown() override {
    std::string bad;
    for (const auto& v : server_.violations()) bad += v + "\n";
    EXPECT_EQ(bad, "");
  }
  lobbytest::LobbyServer server_;
  vtest::TempDir dir_;
};

// A vantaris_bridge_player in its commands mode, with its own executable folder.
class SeatPlayer : public CommandPlayer {
 public:
  SeatPlayer(const lobbytest::LobbyServer& server, const vtest::TempDir& dir, const std::string& name)
      : CommandPlayer(server, dir.path(), name, {BRIDGE_PLAYER, folder(dir, name), "commands", name}, {}, 4) {}

 private:
  static std::string folder(const vtest::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name + "-exe");
    std::filesystem::create_directories(path);
    return path;
  }
};

TEST_F(BridgeSeats, CreateJoinMoveAndSwapComeBackInTheMemberRows) {
  SeatPlayer host(server_, dir_, "Ann"), guest(server_, dir_, "Bo");
  ASSERT_TRUE(host.started() && guest.started());
  ASSERT_EQ(field(host.ask("connect"), "ready"), "1") << host.output();
  ASSERT_EQ(field(guest.ask("connect"), "ready"), "1") << guest.output();

  ASSERT_EQ(host.ask("create Den 4"), "rc=0 in=1 host=1") << host.output();
  const std::string list = guest.ask("list");
  const std::string room = field(list, "first");
  ASSERT_FALSE(room.empty()) << list << "\n" << guest.output();
  EXPECT_EQ(field(list, "players"), "1") << list;
  EXPECT_EQ(field(list, "max"), "4") << list;
  ASSERT_EQ(guest.ask("join " + room), "rc=0 in=1 host=0") << guest.output();

  // Each step, then the rows each side must come to: host's view, guest's view.
  struct Step {
    CommandPlayer* who;
    std::string command, answer, host_rows, guest_rows;
  };
  const Step steps[] = {
      {nullptr, "", "", "0:Ann:hlr,1:Bo:--r", "0:Ann:h-r,1:Bo:-lr"},
      {&guest, "move 3", "rc=0", "0:Ann:hlr,3:Bo:--r", "0:Ann:h-r,3:Bo:-lr"},
      {&host, "host_move 3 2", "rc=0", "0:Ann:hlr,2:Bo:--r", "0:Ann:h-r,2:Bo:-lr"},
  };
  for (const Step& s : steps) {
    if (s.who) {
      EXPECT_EQ(s.who->ask(s.command), s.answer) << s.command;
    }
    EXPECT_EQ(host.ask("members " + s.host_rows), s.host_rows) << s.command << "\n" << host.output();
    EXPECT_EQ(guest.ask("members " + s.guest_rows), s.guest_rows) << s.command << "\n" << guest.output();
  }

  // The host asks the guest at seat 2 to swap; the guest sees who and from where.
  EXPECT_EQ(host.ask("swap 2"), "rc=0");
  EXPECT_EQ(guest.ask("swap_asked"), "name=Ann seat=0");
  EXPECT_EQ(guest.ask("swap_answer 1"), "rc=0");
  EXPECT_EQ(host.ask("swap_result"), "outgoing=2");
  const std::string host_rows = host.ask("members 0:Bo:--r,2:Ann:hlr");
  const std::string guest_rows = guest.ask("members 0:Bo:-lr,2:Ann:h-r");
  EXPECT_EQ(host_rows, "0:Bo:--r,2:Ann:hlr") << host.output();
  EXPECT_EQ(guest_rows, "0:Bo:-lr,2:Ann:h-r") << guest.output();
  EXPECT_EQ(host.ask("swap_clear"), "outgoing=0");
}

}  // namespace
