// A beacon listener in the router namespace of a lab the test made: the peer
// program listens on UDP 48777 for 20 s and prints what it hears.
#pragma once
#include <string>

#include "tests/net/transport/support/peer_process.h"

namespace lantest {

// Starts lan_peer listening next door; "" once it says it is ready, else what
// went wrong.
inline std::string listen_for_beacons_next_door(const reachtest::RouterLab& lab, reachtest::PeerProcess* listener,
                                                const char* lan_peer) {
  std::string err = lab.start_in_router(listener, {lan_peer, "listen", "48777", "20"});
  if (!err.empty()) return err;
  std::string line;
  if (!listener->read_line(&line, 10000)) return "the listener said nothing";
  return line == "ready" ? "" : "the listener said: " + line;
}

}  // namespace lantest
