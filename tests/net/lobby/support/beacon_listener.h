// A beacon listener in the router namespace of a lab the test made: the peer
// program listens on UDP 48777 for 20 s and prints what it hears.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "tests/net/transport/support/peer_process.h"
#include "tests/support/test_support.h"

namespace lantest {

// Starts lan_peer listening next door; "" once it says it is ready, else what
// went wrong.
inline std::string listen_for_beacons_next_door(const reachtest::RouterLab& lab, reachtest::PeerProcess* listener,
                                                const char* lan_peer) {
  std::string err = lab.start_in_router(listener, {lan_peer, "listen", "48777", "20"});
  if (!err.empty()) return err;
  std::string line;
  if (!listener->read_line(&line, vtest::kEventDeadlineMs)) return "the listener said nothing";
  return line == "ready" ? "" : "the listener said: " + line;
}

// Runs pump() (the publisher's tick) between reads of the listener next door
// until it counts one room; that room's row in *room. "" once it is listed,
// else what went wrong. The tests stand the publisher's clock still, so its
// first tick is the only announcement: a room listed at all was listed from
// that one datagram, however long a loaded machine took to carry it.
inline std::string listed_next_door(reachtest::PeerProcess* listener, const std::function<void()>& pump,
                                    std::string* room) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(vtest::kEventDeadlineMs);
  std::string line;
  while (std::chrono::steady_clock::now() < end) {
    pump();
    if (!listener->read_line(&line, 16)) continue;
    if (line != "count 1") return "the listener said \"" + line + "\" before it counted the room";
    if (!listener->read_line(room, vtest::kEventDeadlineMs)) return "the listener counted the room but gave no row";
    return "";
  }
  return "the listener next door never counted the room";
}

}  // namespace lantest
