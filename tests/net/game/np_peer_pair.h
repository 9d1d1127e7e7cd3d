// A match of the glue against a peer the test plays: the glue's session and
// the peer's session, each on a scripted wire, with every datagram carried
// across between pumps; the peer is driven through the session's own state
// transfer functions (answering or sending probes, taking or sending blobs).
// Free of the test framework, so the fuzz target uses it too.
#pragma once
#include <string.h>

#include <functional>

#include "net/game/np_sync.h"
#include "tests/net/game/support/scripted_session.h"

namespace nptest {

struct PeerPair {
  nettest::ScriptedLink glue_wire, peer_wire;
  VornSession* glue = nullptr;
  VornSession* peer = nullptr;
  uint32_t session_id = 63;

  // The glue at glue_slot, the peer at peer_slot, both running; g_np as a
  // match start leaves it (the battery save already in step).
  bool open(uint8_t slots, uint8_t glue_slot, uint8_t peer_slot) {
    glue = scripted_session(slots, glue_slot, session_id, glue_wire);
    peer = scripted_session(slots, peer_slot, session_id, peer_wire);
    if (!glue || !peer) return false;
    memset(&g_np, 0, sizeof g_np);
    g_np_rollback = 0;
    g_np.session = glue;
    g_np.active = 1;
    g_np.slot_count = slots;
    g_np.local_slot = glue_slot;
    g_np.is_host = glue_slot == 0;
    g_np.session_id = session_id;
    g_np.sram_synced = 1;
    g_np.cursor_wanted = g_np.cursor_sent = -1;
    return true;
  }
  void close() {
    free(g_np.pause_blob);
    memset(&g_np, 0, sizeof g_np);
    g_np_rollback = 0;
    vorn_session_destroy(glue);
    vorn_session_destroy(peer);
    glue = peer = nullptr;
  }
  ~PeerPair() { close(); }

  void carry() {
    for (std::vector<uint8_t>& d : glue_wire.outbox) peer_wire.inbox.push_back(std::move(d));
    glue_wire.outbox.clear();
    for (std::vector<uint8_t>& d : peer_wire.outbox) glue_wire.inbox.push_back(std::move(d));
    peer_wire.outbox.clear();
  }

  // Both simulation ticks (delay-sync).
  void set_tick(uint32_t tick) {
    glue->sim_tick = tick;
    peer->sim_tick = tick;
  }

  // The glue's pump: its session, then the state-sync steps with the
  // completed transfers taken as the pump takes them.
  static void glue_pump(VornSession* s) {
    vorn_session_pump(s);
    np_guest_probe_steps();
    for (int i = 0; i <= VORN_SESSION_MAX_SLOTS && g_np.session; i++) {
      int slot = -1;
      uint8_t op = 0, tag = 0;
      const uint8_t* data = nullptr;
      size_t size = 0;
      if (!vorn_session_state_take_ready_from(s, &slot, &op, &tag, &data, &size)) break;
      np_menu_take_transfer(slot, op, tag, data, size);
    }
    np_host_menu_steps();
  }

  // One round: the glue pumps, its datagrams reach the peer, the peer pumps
  // and acts, its datagrams reach the glue.
  void round(const std::function<void()>& peer_acts = nullptr) {
    glue_pump(glue);
    carry();
    vorn_session_pump(peer);
    if (peer_acts) peer_acts();
    carry();
  }

  // Every transfer that came whole to the peer, released unread.
  void peer_drop_received() {
    int slot = 0;
    uint8_t op = 0, tag = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    while (vorn_session_state_take_ready_from(peer, &slot, &op, &tag, &data, &size)) vorn_session_state_finish(peer, 0);
  }
};

}  // namespace nptest
