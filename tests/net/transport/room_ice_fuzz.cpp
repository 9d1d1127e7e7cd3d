// Peer datagrams into the lobby's ICE tools on the scripted engine and the test
// clock: "VORNHP1" pings and replies (and lobby signals) into a host's or a guest's
// path checker whose agent is completed, and "VORNXF1" datagrams of any type,
// length byte, offset, total size and chunk length into a connected blob
// transfer that is itself sending. Nothing may read or write out of bounds, hang
// or leak, and a peer-named total must never be allocated past the largest blob.
//
// The first byte picks the tool and its role; then each step is a flag byte, a
// 16-bit length and that many bytes. Flag bit 0 puts the tool's magic in front of
// the bytes; the other bits advance the clock, take blobs, queue a blob or fail.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "net/transport/ice_host_check.h"
#include "net/transport/ice_xfer.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/fuzz_reader.h"

namespace {

using Reader = vtest::FuzzReader;

void no_send(const char*, uint32_t, uint32_t, const char*, void*) {}
int take_report(const char*, void*) { return 0; }

void fuzz_checker(Reader& r, bool host) {
  VornHostIce* ice = vorn_host_ice_create();
  VornHostIceSeat seat = {host ? "guest" : "host", host ? 1 : 0};
  VornHostIceRoom room = {1, host, host ? 0 : 1, &seat, 1, "", 0, nullptr, no_send, take_report, nullptr};
  vorn_host_ice_update(ice, &room);
  VornIceFake* engine = vorn_ice_fake_agent(vorn_ice_fake_count() - 1);
  vorn_ice_fake_set_state(engine, VORN_ICE_COMPLETED);
  while (r.more()) {
    const uint8_t flags = r.byte();
    const size_t len = r.u16();
    std::string body = r.bytes(len % 2100);
    if (flags & 0x02) vorn_os_test_clock_advance(uint64_t(r.byte()) * 250);
    if (flags & 0x04) {
      // A lobby signal instead: type, generation and the text.
      uint32_t type = 130 + (uint8_t(body.empty() ? 0 : body[0]) % 8);
      vorn_host_ice_push_signal(ice, seat.player_id, flags >> 6, type, flags >> 3, body.c_str());
    } else {
      if (flags & 0x01) body = "VORNHP1" + body;
      vorn_ice_fake_deliver(engine, body.data(), body.size());
    }
    vorn_host_ice_update(ice, &room);
    vorn_ice_fake_step();
    // A new offer or a rebuild replaced the agent: complete the new one too.
    VornIceFake* newest = vorn_ice_fake_agent(vorn_ice_fake_count() - 1);
    if (newest && newest != engine) {
      engine = newest;
      vorn_ice_fake_set_state(engine, VORN_ICE_COMPLETED);
    }
  }
  VornHostIceStatus st;
  vorn_host_ice_status(ice, &st);
  vorn_host_ice_destroy(&ice);
}

void fuzz_xfer(Reader& r) {
  VornIceXfer* x = nullptr;
  VornIceConfig c;
  memset(&c, 0, sizeof c);
  c.gather_at_start = 1;
  if (vorn_ice_xfer_open(&x, &c, nullptr, nullptr) < 0) return;
  VornIceFake* engine = vorn_ice_fake_agent(vorn_ice_fake_count() - 1);
  vorn_ice_fake_set_state(engine, VORN_ICE_COMPLETED);
  // Something to send, so that acknowledgements meet a blob in flight.
  uint8_t* blob = static_cast<uint8_t*>(calloc(1, 3000));
  vorn_ice_xfer_queue_blob(x, blob, 3000);
  while (r.more()) {
    const uint8_t flags = r.byte();
    const size_t len = r.u16();
    std::string body = r.bytes(len % 2100);
    if (flags & 0x01) body = "VORNXF1" + body;
    vorn_ice_fake_deliver(engine, body.data(), body.size());
    if (flags & 0x02) vorn_os_test_clock_advance(uint64_t(r.byte()) * 10);
    vorn_ice_xfer_pump(x);
    vorn_ice_fake_step();  // what it sent goes nowhere
    if (flags & 0x04) {
      uint8_t* d = nullptr;
      uint64_t n = 0;
      while (vorn_ice_xfer_take_blob(x, &d, &n)) free(d);
    }
    if (flags & 0x08) {
      size_t n = 1 + r.byte() * 64;
      vorn_ice_xfer_queue_blob(x, calloc(1, n), n);
    }
    if (flags & 0x10) vorn_ice_xfer_progress(x);
    if ((flags & 0xE0) == 0xE0) vorn_ice_xfer_fail(x, body.c_str());
  }
  char err[96];
  vorn_ice_xfer_failed(x, err, sizeof err);
  vorn_ice_xfer_close(&x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool once = [] {
    vorn_ice_backend_set_default(vorn_ice_backend_fake());
    return true;
  }();
  (void)once;
  vorn_ice_fake_reset();
  vorn_os_test_clock_set(1000000);
  Reader r{data, size, 1};
  switch (data[0] % 3) {
    case 0: fuzz_checker(r, true); break;
    case 1: fuzz_checker(r, false); break;
    default: fuzz_xfer(r); break;
  }
  vorn_ice_fake_reset();
  return 0;
}
