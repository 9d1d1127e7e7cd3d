// A match started by snes_netplay_start on the fixture title's machine, its
// session's link replaced by a scripted one, fed whatever a peer may send:
// inputs, the handshake, delay and confirm messages, goodbyes, rollback
// control, mod sets, and whole state transfers of any operation (a battery
// save, a machine state to resynchronise on, random or a real state with
// bytes changed) interleaved with frames of the frame loop through the
// barrier, in delay-sync or under rollback, as host or guest. The session
// hooks, both admissions, the battery-save sync and the resync must never
// read or write out of bounds, and the barrier's answers must stay sane.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/game/np_state.h"
#include "net/game/snes_rb_host.h"
#include "net/transport/vorn_proto.h"
#include "net/transport/vorn_session_internal.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"
#include "tests/net/transport/support/scripted_link.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/fuzz_reader.h"
#include "tests/tools/romrun_session.h"

namespace {

constexpr uint32_t kSessionId = 4242;
constexpr int kMaxSteps = 160;
constexpr int kMaxFrames = 48;  // frames of the loop per input, replays aside

void check(bool ok) {
  if (!ok) __builtin_trap();
}

uint64_t test_now() { return vorn_os_monotonic_ms(); }

// The machine every input starts from, and a real state of it a few frames on.
struct Machine {
  romrun::Session game;
  std::vector<uint8_t> start, later;

  static std::vector<uint8_t> state() {
    std::vector<uint8_t> b(RtlRollbackSnapshotBound());
    b.resize(RtlNetplaySnapshotToMemory(b.data(), b.size()));
    return b;
  }
  Machine() {
    // A guest's battery saves go to "saves/netplay" under the working
    // folder, the fuzz run's own.
    std::string error;
    if (!game.open(vtest::fuzz_required_file(VANTARIS_FUZZ_ROM), romrun::Driver::kGeneric, &error)) {
      fprintf(stderr, "fuzz machine: %s\n", error.c_str());
      abort();
    }
    for (int i = 0; i < 3; i++) game.run(0);
    start = state();
    for (int i = 0; i < 5; i++) game.run(0x0F0);
    later = state();
    if (start.empty() || later.empty()) abort();
  }
};

Machine& machine() {
  static Machine* m = new Machine();
  return *m;
}

struct Loop {
  uint16_t pad = 0;
  int quit = 0;
  int running = 1;
  static uint16_t sample(void* u) { return static_cast<Loop*>(u)->pad; }
  static void poll(void* u, int* result) { *result = static_cast<Loop*>(u)->quit; }
};

struct Fuzz : vtest::FuzzReader {
  nettest::ScriptedLink wire;
  uint32_t transfer_id = 1;
  uint8_t peer = 1;  // the slot the scripted peer speaks for

  VornSession* s() const { return g_np.session; }
  uint8_t sender() {
    const uint8_t k = byte();
    return k < 200 ? peer : (uint8_t)(k % 9);
  }
  uint32_t tick_near() {
    const uint32_t now = s() ? vorn_session_sim_tick(s()) : 0;
    const uint8_t k = byte();
    return k < 230 ? now + (uint32_t)(k % 40) - 8 : u32();
  }
  void push(const uint8_t* m, int n, bool control) {
    if (n > 0) wire.push(m, n, control && s() ? (int)s()->epoch : -1);
  }

  void inputs() {
    VornInputRecord rows[VORN_PROTO_MAX_RECORDS];
    memset(rows, 0, sizeof rows);
    const uint32_t count = 1 + byte() % 8;
    const uint32_t first = tick_near();
    for (uint32_t i = 0; i < count; i++) {
      rows[i].tick = first + i;
      rows[i].length = (uint16_t)(byte() % (VORN_PROTO_MAX_RECORD_DATA + 1));
      for (uint16_t j = 0; j < rows[i].length; j++) rows[i].data[j] = byte();
      rows[i].valid = 1;
    }
    uint8_t m[VORN_PROTO_MAX_DATAGRAM];
    const uint8_t slot = sender();
    push(m, vorn_proto_encode_input(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, slot, s() ? s()->epoch : 0, first,
                                    rows, count),
         false);
  }

  // A whole transfer as a peer sends it: the announcement and every chunk.
  void transfer() {
    static const uint8_t kOps[] = {SNES_NP_RESYNC_OP, 2, 1, 4, 7};
    const uint8_t op = kOps[byte() % sizeof kOps];
    const uint8_t tag = byte() < 200 ? SNES_NP_RESYNC_TAG : byte();
    std::vector<uint8_t> blob;
    const uint8_t kind = byte() % 4;
    if (kind == 0) {
      blob = machine().later;
    } else if (kind == 1) {
      blob = machine().later;
      for (int i = 0, n = byte() % 8; i < n; i++) blob[u32() % blob.size()] ^= (uint8_t)(1 + byte());
      if (byte() & 1) blob.resize(u32() % blob.size());
    } else {
      const std::string raw = bytes(kind == 2 ? 2048 : 1 + byte() * 8u);
      blob.assign(raw.begin(), raw.end());
    }
    if (blob.empty()) return;
    const uint8_t slot = sender();
    const uint32_t id = transfer_id++;
    uint8_t m[VORN_PROTO_MAX_DATAGRAM];
    push(m,
         vorn_proto_encode_state_begin(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, slot, op, tag, id,
                                       (uint32_t)blob.size(), vorn_proto_checksum(blob.data(), blob.size())),
         false);
    for (size_t at = 0; at < blob.size(); at += VORN_PROTO_MAX_CHUNK) {
      const size_t n = blob.size() - at < VORN_PROTO_MAX_CHUNK ? blob.size() - at : VORN_PROTO_MAX_CHUNK;
      push(m,
           vorn_proto_encode_state_chunk(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, slot, id, (uint32_t)at,
                                         blob.data() + at, (uint16_t)n),
           false);
      // Big states go in bursts between frames, as a link delivers them.
      if ((at / VORN_PROTO_MAX_CHUNK) % 64 == 63) frame(nullptr);
    }
  }

  void control() {
    uint8_t m[VORN_PROTO_MAX_DATAGRAM];
    const uint8_t slot = sender();
    switch (byte() % 10) {
      case 0: push(m, vorn_proto_encode_hello(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, slot, byte(), byte()), false); break;
      case 1: push(m, vorn_proto_encode_ready(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, slot), false); break;
      case 2: push(m, vorn_proto_encode_start(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, tick_near()), false); break;
      case 3: push(m, vorn_proto_encode_delay_sync(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, byte(), tick_near()), false); break;
      case 4: {
        // Mostly a confirmation that agrees with this side's own hash of the
        // tick, as a peer in step sends it; else any hash.
        const uint32_t tick = tick_near();
        uint32_t hash = u32();
        if (byte() < 200)
          for (const VornSessionConfirm& own : s()->own_confirm)
            if (own.present && own.tick == tick) hash = own.hash;
        push(m,
             vorn_proto_encode_input_confirm(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, slot, s()->epoch, tick, hash),
             false);
        break;
      }
      case 5:
        push(m,
             vorn_proto_encode_rb_sync(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, slot, tick_near(), tick_near(), u32(),
                                       u32(), byte(), byte() % 16, byte()),
             true);
        break;
      case 6: push(m, vorn_proto_encode_rb_resolved(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, slot, tick_near()), true); break;
      case 7: {
        const std::string text = bytes(byte());
        push(m, vorn_proto_encode_modset(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, slot, text.c_str()), false);
        break;
      }
      case 8: {
        // Mostly the whole of what this side is sending (the battery save, a
        // state), as a receiver that got it says.
        const VornStateOutgoing& out = s()->xfer.out;
        const bool whole = byte() < 200;
        push(m,
             vorn_proto_encode_state_ack(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, slot, whole ? out.id : u32(),
                                         whole ? out.size : u32()),
             false);
        break;
      }
      default:
        if (byte() < 16) push(m, vorn_proto_encode_bye(m, sizeof m, VORN_PROTO_MAGIC, kSessionId, slot), false);
        break;
    }
  }

  // One pass of the frame loop: the barrier, the admitted frame, the catch-up.
  void frame(Loop* loop) {
    static Loop idle;
    Loop* l = loop ? loop : &idle;
    // Mostly a frame's time; now and then a long wait (a start-up wait's
    // time-out, a peer's silence).
    const uint8_t wait = byte();
    vorn_os_test_clock_advance(wait < 240 ? 1 + wait % 24 : 250u * (wait - 239u));
    const SnesHostBarrierIo io = {Loop::sample, Loop::poll, l, 0, 0, nullptr};
    const int admitted = snes_host_barrier_admit(1, &l->running, &io);
    check(admitted == 0 || admitted == 1);
    if (!admitted || !snes_netplay_active()) return;
    RtlRunFrame(snes_netplay_published_inputs() | snes_netplay_active_mask());
    snes_netplay_finish_frame();
    const int budget = snes_host_catchup_budget();
    check(budget >= 0 && budget <= 64);
    for (int extra = 0; extra < budget && extra < 4; extra++) {
      snes_netplay_stage_local(l->pad);
      if (!snes_netplay_poll_admit()) break;
      RtlRunFrame(snes_netplay_published_inputs() | snes_netplay_active_mask());
      snes_netplay_finish_frame();
    }
    wire.outbox.clear();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Machine& m = machine();
  if (!RtlRollbackLoadFromMemory(m.start.data(), m.start.size())) __builtin_trap();
  vorn_os_test_clock_set(7000000);
  np_clock_override(test_now);

  Fuzz f;
  f.d = data;
  f.n = size;
  f.at = 0;
  const uint8_t shape = f.byte();
  SnesNetplayConfig c;
  snes_netplay_config_defaults(&c);
  c.enabled = 1;
  c.slot = shape & 1;
  c.rollback = (shape >> 1) & 1;
  c.input_delay = (uint8_t)((shape >> 2) % 7);
  c.session_id = kSessionId;
  snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
  snprintf(c.peer, sizeof c.peer, "127.0.0.1:9");
  if (snes_netplay_start(&c) == 0 && g_np.session) {
    f.peer = (uint8_t)(1 - c.slot);
    f.wire.attach(g_np.session);
    // Most inputs skip the handshake to reach play.
    if (shape & 0x40) g_np.session->state = VORN_SESSION_RUNNING;
    Loop loop;
    int frames = 0;
    for (int step = 0; step < kMaxSteps && f.more() && snes_netplay_active() && frames < kMaxFrames; step++) {
      const uint8_t op = f.byte();
      if (op < 70) f.inputs();
      else if (op < 110) f.control();
      else if (op < 118) f.transfer();
      else if (op < 124) loop.quit = f.byte() % 3;
      else {
        loop.pad = f.u16();
        f.frame(&loop);
        frames++;
      }
      check(!snes_netplay_active() || loop.running == 1);
      check(snes_netplay_local_slot() < 8);
    }
  }
  snes_netplay_shutdown();
  snes_netplay_clear_return_to_lobby();
  memset(&g_starv, 0, sizeof g_starv);
  np_clock_override(nullptr);
  vorn_os_test_clock_release();
  return 0;
}
