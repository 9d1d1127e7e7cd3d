// A lobby client the test scripts, linked into test programs in place of the
// stand-in the program has: whether it is connected and in a room, its join
// record, TURN credentials (ready at once or after some pumps), the ICE
// hand-over, and the signal channel in both directions. It also stands in for
// the glue's two calls into the lobby binding (the default address and the
// runtime error), so a glue test links no lobby client and no bridge. Reset to "not
// connected" by lobby_double::reset.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "net/lobby/vorn_lobby.h"

namespace lobby_double {

struct Signal {
  int type;
  int flag;
  std::string text;
};

struct Lobby {
  int connected = 0;
  int in_room = 0;
  int is_host = 0;
  std::string url;
  VornLobbyJoinInfo join{};
  VornLobbyTurnCredentials turn{};  // what the record holds once it is ready
  int turn_ready_after_pumps = 0;   // pumps after a request until the record is valid; -1 never
  int turn_requests = 0;
  int pumps = 0;
  int hub_result = -1;              // vorn_lobby_ice_take_hub's answer
  std::vector<VornIceHubSeat> hub;  // the seats it hands over
  struct VornIceAgent* guest_agent = nullptr;
  std::string launch_error;
  std::string launch_refusal;  // what a guest that refused the launch said (host side)
  std::deque<Signal> to_game;  // what vorn_lobby_poll_signal hands out
  std::vector<Signal> sent;    // what the game sent to the room
  std::string default_url;     // what the glue's default lobby address answers
  std::string runtime_error;   // the last error code the glue gave the lobby bridge
};

Lobby& lobby();
void reset();

}  // namespace lobby_double
