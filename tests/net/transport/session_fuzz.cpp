// Random datagram streams into a session: whatever peers send, the dispatcher,
// the input rings, confirmations, profile agreement and admission must stay in
// bounds. The first bytes choose the session's shape; the rest is a series of
// length-prefixed datagrams whose magic, session id and check word are made
// right so that they reach the dispatcher.
//
// With bit 6 of the fourth byte set the datagrams come instead from a third
// socket on 127.0.0.1 into a host's LAN hub that already serves one guest: the
// hub must never learn slot 0 or a slot outside the match, and the guest must
// never take anything of the stranger's (mod set or acknowledgement, blob,
// probe, BYE, a desync from a forged confirmation).
#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "net/transport/vorn_os.h"
#include "net/transport/vorn_session.h"
#include "net/transport/vorn_session_internal.h"
#include "tests/net/transport/fuzz_agent_inbox.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

void sample(uint32_t tick, VornInputRecord* r, void*) {
  r->length = 2;
  r->data[0] = (uint8_t)tick;
  r->data[1] = 0x3C;
}

void publish(uint32_t, const VornInputRecord* rows, uint8_t count, void*) {
  volatile uint32_t sink = 0;
  for (uint8_t i = 0; i < count; i++) sink = sink + rows[i].length;
  (void)sink;
}

void seal(std::vector<uint8_t>* d) {
  if (d->size() < 14) return;
  const uint32_t magic = VORN_PROTO_MAGIC, sid = 1;
  for (int i = 0; i < 4; i++) (*d)[i] = (uint8_t)(magic >> (8 * i));
  for (int i = 0; i < 4; i++) (*d)[6 + i] = (uint8_t)(sid >> (8 * i));
  const size_t n = d->size();
  uint32_t c = vorn_proto_checksum(d->data(), n - 4);
  for (int i = 0; i < 4; i++) (*d)[n - 4 + i] = (uint8_t)(c >> (8 * i));
}

std::string endpoint(VornSocket sock) {
  struct sockaddr_in a {};
  vorn_os_local_address(sock, &a);
  char ip[32];
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

void frame(VornSession* s) {
  vorn_session_pump(s);
  for (int i = 0; i < 3 && vorn_session_try_admit(s, vorn_session_sim_tick(s)); i++) vorn_session_advance(s);
}

void run_through_hub(const uint8_t* data, size_t size, uint8_t slot_count, uint8_t delay) {
  VornSessionConfig cfg{};
  cfg.slot_count = slot_count;
  cfg.input_delay = delay;
  cfg.resend_depth = 3;
  cfg.session_id = 1;
  cfg.magic = VORN_PROTO_MAGIC;
  // Host and guest are the whole match: every other slot (the observer's, which
  // the hub does learn, included) is a stranger's.
  cfg.expected_mask = 0x3;
  VornSessionHooks hooks{};
  hooks.sample_local = sample;
  hooks.publish = publish;
  VornSession* host = vorn_session_create(&cfg, &hooks);
  cfg.local_slot = 1;
  VornSession* guest = vorn_session_create(&cfg, &hooks);
  VornSocket stranger = vorn_os_socket_create_dgram();
  struct sockaddr_in hub {};
  if (!host || !guest || !vorn_os_socket_valid(stranger) || vorn_session_start_lan_hub(host, "127.0.0.1:0") != 0 ||
      vorn_session_start_lan(guest, "127.0.0.1:0", endpoint(host->transport.socket).c_str()) != 0 ||
      vorn_os_resolve_sockaddr("127.0.0.1", 0, &hub) != 0 || vorn_os_bind(stranger, &hub) != 0 ||
      vorn_os_set_nonblocking(stranger) != 0 || vorn_os_local_address(host->transport.socket, &hub) != 0) {
    vorn_os_socket_destroy(&stranger);
    vorn_session_destroy(guest);
    vorn_session_destroy(host);
    return;
  }
  // The guest is in before the stranger speaks.
  for (int i = 0; i < 20 && !host->transport.peer_known[1]; i++) {
    vorn_os_test_clock_advance(5);
    frame(guest);
    frame(host);
  }
  const uint32_t learnable = host->transport.hub_learn_mask;
  if ((learnable & 1u) || !host->transport.peer_known[1]) {
    if (learnable & 1u) __builtin_trap();
    // The guest never got in (its slot would then be anyone's): nothing to judge.
    vorn_os_socket_destroy(&stranger);
    vorn_session_destroy(guest);
    vorn_session_destroy(host);
    return;
  }
  size_t at = 0;
  uint8_t sink[1500];
  while (at + 2 <= size) {
    size_t len = (size_t)data[at] | ((size_t)(data[at + 1] & 0x07) << 8);
    at += 2;
    if (len > size - at) len = size - at;
    std::vector<uint8_t> d(data + at, data + at + len);
    at += len;
    seal(&d);
    if (!d.empty()) vorn_os_sendto(stranger, d.data(), d.size(), &hub);
    vorn_os_test_clock_advance(3);
    frame(host);
    frame(guest);
    while (vorn_os_recvfrom(stranger, sink, sizeof sink, nullptr, nullptr) > 0) {
    }
    const VornTransport& t = host->transport;
    for (uint32_t slot = 0; slot < VORN_TRANSPORT_SLOTS; slot++)
      if (t.peer_known[slot] && !((learnable >> slot) & 1u)) __builtin_trap();
    char text[1100];
    uint8_t status = 0;
    if (vorn_session_take_modset(guest, text, sizeof text) || vorn_session_take_modset_ack(guest, &status, text, sizeof text) ||
        vorn_session_state_inbound_mask(guest) != 0 || vorn_session_peer_gone_mask(guest) != 0 || guest->desync_flag ||
        vorn_session_state_probe_pending(guest, nullptr, nullptr, nullptr, nullptr))
      __builtin_trap();
  }
  vorn_os_socket_destroy(&stranger);
  vorn_session_destroy(guest);
  vorn_session_destroy(host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  if (data[3] & 0x40) {
    vorn_os_test_clock_set(1000000);
    run_through_hub(data + 4, size - 4, (uint8_t)(2 + data[0] % 7), (uint8_t)(2 + data[2] % 19));
    vorn_os_test_clock_release();
    return 0;
  }
  VornSessionConfig cfg{};
  cfg.slot_count = (uint8_t)(2 + data[0] % 7);
  cfg.local_slot = (uint8_t)(data[1] % (cfg.slot_count + 1));
  cfg.input_delay = (uint8_t)(data[2] % 21);
  cfg.resend_depth = 3;
  cfg.session_id = 1;
  cfg.magic = VORN_PROTO_MAGIC;
  cfg.expected_mask = (data[3] & 0x80) ? data[3] : 0;
  VornSessionHooks hooks{};
  hooks.sample_local = sample;
  hooks.publish = publish;
  VornSession* s = vorn_session_create(&cfg, &hooks);
  if (!s) return 0;
  if (data[3] & 1) {
    VornSessionProfile p{1, 2, 3, 4};
    vorn_session_profiles_begin(s, 9, &p);
  }
  vorn_os_test_clock_set(1000000);
  s->transport.kind = VORN_TRANSPORT_ICE;
  s->transport.agent = reinterpret_cast<VornIceAgent*>(s);  // never dereferenced by the stand-ins
  s->transport.send_fn = fuzz_send;
  s->transport.recv_fn = fuzz_recv;
  s->state = VORN_SESSION_TRANSPORT_UP;
  if (data[3] & 2) session_enter_running(s, 0);
  size_t at = 4;
  while (at + 2 <= size) {
    size_t len = (size_t)data[at] | ((size_t)(data[at + 1] & 0x07) << 8);
    at += 2;
    if (len > size - at) len = size - at;
    std::vector<uint8_t> d(data + at, data + at + len);
    at += len;
    seal(&d);
    g_inbox.push_back(d);
    vorn_os_test_clock_advance(3);
    vorn_session_pump(s);
    for (int i = 0; i < 3 && vorn_session_try_admit(s, vorn_session_sim_tick(s)); i++) vorn_session_advance(s);
    VornSessionStats st;
    vorn_session_get_stats(s, &st);
    vorn_session_request_delay_change(s, (int)(len % 25));
  }
  g_inbox.clear();
  vorn_session_destroy(s);
  vorn_os_test_clock_release();
  return 0;
}
