// A session transport the caller scripts: datagrams queued in `inbox` are what
// the session receives, and everything it sends is kept in `outbox`. Free of
// the test framework, so fuzz targets use it too.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <deque>
#include <vector>

#include "net/transport/vorn_proto.h"
#include "net/transport/vorn_session_internal.h"

namespace nettest {

struct ScriptedLink {
  std::deque<std::vector<uint8_t>> inbox;
  std::vector<std::vector<uint8_t>> outbox;

  static int send(VornIceAgent* agent, const void* data, size_t length) {
    ScriptedLink* l = reinterpret_cast<ScriptedLink*>(agent);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    l->outbox.emplace_back(p, p + length);
    return (int)length;
  }
  static int recv(VornIceAgent* agent, void* buffer, size_t capacity, size_t* length_out) {
    ScriptedLink* l = reinterpret_cast<ScriptedLink*>(agent);
    if (l->inbox.empty()) return -1;
    std::vector<uint8_t>& d = l->inbox.front();
    const size_t n = d.size() < capacity ? d.size() : capacity;
    memcpy(buffer, d.data(), n);
    *length_out = n;
    l->inbox.pop_front();
    return 0;
  }
  // Attaches to a session as its (single-agent) transport.
  void attach(VornSession* s) {
    s->transport.kind = VORN_TRANSPORT_ICE;
    s->transport.agent = reinterpret_cast<VornIceAgent*>(this);
    s->transport.send_fn = send;
    s->transport.recv_fn = recv;
  }
  // Queues an encoded message, tagged with the epoch when it is rollback
  // control. False, with nothing queued, for an empty message or one that
  // cannot be tagged.
  bool push(const uint8_t* msg, int n, int epoch = -1) {
    if (n <= 0) return false;
    std::vector<uint8_t> d(msg, msg + n);
    if (epoch >= 0) {
      d.resize((size_t)n + 2);
      if (vorn_proto_tag_rb_epoch(d.data(), (size_t)n, d.size(), (uint16_t)epoch) != n + 2) return false;
    }
    inbox.push_back(d);
    return true;
  }
  // Decoded messages sent since the last call, optionally of one type only.
  std::vector<VornMsg> sent(int type = -1) {
    std::vector<VornMsg> out;
    for (const std::vector<uint8_t>& d : outbox) {
      VornMsg m;
      if (vorn_proto_decode(d.data(), d.size(), VORN_PROTO_MAGIC, &m) == 0 && (type < 0 || m.type == type))
        out.push_back(m);
    }
    outbox.clear();
    return out;
  }
};

}  // namespace nettest
