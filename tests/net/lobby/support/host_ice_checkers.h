// Host ICE checkers of room members inside one test process, with the server's
// relaying of their signals between them, and the lobby client's room as the
// checkers' tests need it.
#pragma once
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "net/transport/ice_host_check.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace lobbytest {

// One room member's host ICE checker and what its lobby connection would send.
struct Checker {
  struct Out {
    std::string to;
    uint32_t type, generation;
    std::string text;
  };
  VornHostIce* ice = vorn_host_ice_create();
  std::string id;
  int32_t slot;
  bool host;
  std::vector<std::pair<std::string, int32_t>> seats;
  std::vector<Out> out;

  Checker(std::string player, int32_t seat, bool is_host) : id(std::move(player)), slot(seat), host(is_host) {}
  ~Checker() { vorn_host_ice_destroy(&ice); }
  static void send(const char* to, uint32_t type, uint32_t gen, const char* text, void* user) {
    static_cast<Checker*>(user)->out.push_back({to, type, gen, text});
  }
  static int report(const char*, void*) { return 0; }
  void update() {
    std::vector<VornHostIceSeat> list;
    for (auto& s : seats) list.push_back({s.first.c_str(), s.second});
    VornHostIceRoom room = {1, host ? 1 : 0, slot, list.data(), int32_t(list.size()), "", 0, nullptr, send, report, this};
    vorn_host_ice_update(ice, &room);
  }
};

// The server between members: every 131/133/135 reaches the member it names.
inline void relay(const std::vector<Checker*>& all) {
  for (Checker* from : all) {
    std::vector<Checker::Out> out;
    out.swap(from->out);
    for (auto& o : out)
      for (Checker* to : all)
        if (to->id == o.to) vorn_host_ice_push_signal(to->ice, from->id.c_str(), from->slot, o.type, o.generation,
                                                       o.text.c_str());
  }
}

// The lobby client's room as these tests need it.
inline void set_room(const char* me, bool is_host, const char* host_id, const std::vector<std::pair<std::string, int>>& seated,
              const std::vector<std::pair<std::string, int>>& spectators = {}) {
  memset(g_lc.members, 0, sizeof g_lc.members);
  snprintf(g_lc.player_id, sizeof g_lc.player_id, "%s", me);
  snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "%s", host_id);
  g_lc.is_host = is_host ? 1 : 0;
  g_lc.in_room = 1;
  int n = 0;
  for (auto& s : seated) {
    snprintf(g_lc.members[n].player_id, sizeof g_lc.members[n].player_id, "%s", s.first.c_str());
    g_lc.members[n++].slot = s.second;
  }
  for (auto& s : spectators) {
    snprintf(g_lc.members[n].player_id, sizeof g_lc.members[n].player_id, "%s", s.first.c_str());
    g_lc.members[n].spectator = 1;
    g_lc.members[n++].slot = s.second;
  }
  g_lc.member_count = n;
}

// Steps the scripted ICE engine, the checkers and the server's relaying on the
// test clock until done() holds (at most rounds of 50 ms): whether it did.
template <typename Done>
bool connect_on_fake_engine(const std::vector<Checker*>& all, Done done, int rounds = 400) {
  for (int round = 0; round < rounds && !done(); round++) {
    vorn_os_test_clock_advance(50);
    vorn_ice_fake_step();
    relay(all);
    for (Checker* c : all) c->update();
    relay(all);
  }
  return done();
}

}  // namespace lobbytest
