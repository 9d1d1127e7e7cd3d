// A started rollback driver on a toy host whose session is fed by a scripted
// peer: random RB_SYNC (every kind), SEAL_ROWS, BASELINE, POST, RESOLVED,
// FRAME_COMMIT, MODSET and MODSET_ACK contents, INPUT records, from any sender
// slot, interleaved with frames of the host loop, clock steps, holds and a
// quiesce request. Episodes open too: BEGINs and tip extensions with spans
// near our tick, seal rows with any first row and count, baselines and POSTs
// (ours or not), NACK/ABORT/COMMITTED of the running episode, and a run_tick
// that fails mid-replay. Repeats of the running episode's BEGIN or extension,
// POSTs sent as answers, divergence notices and observers' catch-up requests,
// and catch-up states (well-formed or not) from any slot. The driver must never
// read or write out of bounds, and its fixed buffers and episode state must
// stay consistent.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/net/rollback/rb_toy_host.h"
#include "tests/support/fuzz_reader.h"

namespace {

struct Reader : vtest::FuzzReader {
  // A tick near `around` most of the time, anywhere otherwise.
  uint32_t tick(uint32_t around) {
    const uint8_t k = byte();
    if (k < 220) return around + (uint32_t)(k % 96) - 48;
    return u32();
  }
  // An epoch of a plausible seat and generation most of the time.
  uint32_t epoch() {
    const uint8_t k = byte();
    if (k < 230) return (uint32_t)(k & 7) + 8u * (uint32_t)(1 + (byte() % 24));
    return u32();
  }
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Fuzz {
  // Declared so that the node (driver and session) goes first.
  std::string modset;
  rbtoy::ScriptedWire wire;
  rbtoy::ToyNode node;

  int epoch_tag() const { return node.session->epoch; }
  void push(const uint8_t* m, int n, bool control) { wire.push(m, n, control ? epoch_tag() : -1); }

  void frame() {
    vorn_session_pump(node.session);
    const int r = vorn_rb_driver_poll_admit(node.driver);
    check(r >= 0 && r <= 2);
    if (r == 1 || r == 2) {
      node.host.run();
      vorn_rb_driver_finish_frame(node.driver);
    }
    wire.outbox.clear();
    const VornRbDriver* d = node.driver;
    check(d->early_seal_count <= RB_EARLY_SEALS);
    check(d->stage <= VORN_RB_STAGE_TIPHOLD);
    check(d->tip_extends <= 4);
    if (d->diverged) check(d->stage == VORN_RB_STAGE_IDLE && strcmp(vorn_rb_driver_stall_tag(d) ?: "", "diverged") == 0);
    if (d->stage == VORN_RB_STAGE_IDLE) check(!d->in_resim && !d->baseline_loaded && d->ep.epoch_id == 0);
    if (d->stage != VORN_RB_STAGE_IDLE) check(d->ep.target_tick >= d->ep.load_tick && d->ep.target_tick - d->ep.load_tick < 64);
    check(node.host.resim_begins - node.host.resim_ends == (d->in_resim ? 1 : 0));
    if (const char* tag = vorn_rb_driver_stall_tag(d)) check(strlen(tag) < RB_STALL_TAG_CAP);
    char line[96];
    vorn_rb_driver_debug_state(d, line, sizeof line);
    check(strlen(line) < sizeof line);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{{data, size, 0}};
  vorn_os_test_clock_set(3000000);
  const uint8_t slots = (uint8_t)(2 + r.byte() % 3);
  const uint8_t local = (uint8_t)(r.byte() % (slots + 1));  // slot count = an observer
  const uint8_t delay = (uint8_t)(r.byte() % 6);
  const uint8_t setup = r.byte();
  {
    Fuzz f;
    f.node.host.keep_lines = false;
    if (!f.node.create_session(slots, local, delay)) return 0;
    f.wire.attach(f.node.session);
    f.node.session->state = VORN_SESSION_RUNNING;
    f.node.default_config();
    f.node.cfg.incremental_replay = setup & 1;
    if (setup & 2) vorn_rb_driver_set_identity(f.node.driver, 0x1234, 0x5678);
    if (setup & 4) {
      f.modset = "mods: fuzz 1\n";
      vorn_rb_driver_set_modset(f.node.driver, f.modset.c_str(), nullptr, nullptr);
    }
    if (f.node.start() != 1) return 0;
    if (setup & 8) f.node.driver->boot_verified = 1;  // reach live admission sooner

    const uint32_t magic = VORN_PROTO_MAGIC, sid = rbtoy::kSessionId;
    uint8_t m[1300];
    int steps = 0;
    while (r.more() && steps++ < 400) {
      const uint8_t op = r.byte();
      const uint8_t from = r.byte() % 10;  // includes slots the match does not have
      const uint32_t sim = f.node.sim();
      const VornRbEpisode& ep = f.node.driver->ep;
      const bool running = f.node.driver->stage != VORN_RB_STAGE_IDLE;
      switch (op % 19) {
        case 0: {
          const uint32_t a = r.epoch(), b = r.tick(sim), c = r.tick(sim), d = r.tick(sim);
          const uint8_t e = r.byte() % 10, kind = r.byte() % 11, flag = r.byte() & 3;
          f.push(m, vorn_proto_encode_rb_sync(m, sizeof m, magic, sid, from, a, b, c, d, e, kind, flag), true);
          break;
        }
        case 1: {
          const uint32_t a = r.epoch(), b = r.tick(sim), c = r.tick(sim);
          const uint8_t seat = r.byte() % 10;
          const uint32_t first = (r.byte() & 0x80) ? r.u32() : (uint32_t)(r.byte() % 72);
          const uint16_t count = (uint16_t)(r.byte() % 25);
          uint8_t rows[24][10];
          for (uint16_t i = 0; i < 24; i++)
            for (int k = 0; k < 10; k++) rows[i][k] = i < count ? r.byte() : 0;
          f.push(m, vorn_proto_encode_rb_seal_rows(m, sizeof m, magic, sid, from, a, b, c, seat, first, &rows[0][0], count),
                 true);
          break;
        }
        case 2: {
          const uint32_t a = r.epoch(), b = r.tick(sim);
          f.push(m, vorn_proto_encode_rb_baseline(m, sizeof m, magic, sid, from, a, b, r.u32(), r.u32(), r.u32(), r.u32()),
                 true);
          break;
        }
        case 3: {
          const uint32_t a = r.epoch(), b = r.tick(sim), c = r.u32();
          f.push(m, vorn_proto_encode_rb_post(m, sizeof m, magic, sid, from, a, b, c, 0, r.byte() & 1), true);
          break;
        }
        case 4: f.push(m, vorn_proto_encode_rb_resolved(m, sizeof m, magic, sid, from, r.tick(sim)), true); break;
        case 5: {
          // A commit carrying our own digest now and then, so ticks resolve.
          const uint32_t t = r.tick(sim);
          uint32_t v = r.u32();
          if ((v & 3) != 0 && f.node.host.digest_of.count(t)) v = f.node.host.digest_of[t];
          f.push(m, vorn_proto_encode_rb_frame_commit(m, sizeof m, magic, sid, from, t, v), true);
          break;
        }
        case 6: {
          std::string text((size_t)(r.u16() % 1100), 'x');
          for (char& ch : text) ch = (char)(0x20 + r.byte() % 95);
          f.push(m, vorn_proto_encode_modset(m, sizeof m, magic, sid, from, text.c_str()), false);
          break;
        }
        case 7: {
          std::string text((size_t)(r.byte() % 120), 'y');
          for (char& ch : text) ch = (char)(0x20 + r.byte() % 95);
          f.push(m, vorn_proto_encode_modset_ack(m, sizeof m, magic, sid, from, r.byte() % 3, text.c_str()), false);
          break;
        }
        case 8: {
          VornInputRecord recs[21];
          const uint32_t first = r.tick(sim + 2);
          const uint32_t n = 1 + r.byte() % 21;
          for (uint32_t i = 0; i < n; i++) {
            memset(&recs[i], 0, sizeof recs[i]);
            recs[i].tick = first + i;
            recs[i].length = (uint16_t)(r.byte() % 5);
            for (int k = 0; k < 4; k++) recs[i].data[k] = r.byte();
          }
          f.push(m, vorn_proto_encode_input(m, sizeof m, magic, sid, from, f.node.session->epoch, 0, recs, n), false);
          break;
        }
        case 9: vorn_os_test_clock_advance(1 + (uint64_t)r.byte() * 8); break;
        case 10: {
          const uint8_t k = r.byte();
          if (k < 40) vorn_rb_driver_request_quiesce(f.node.driver);
          else if (k < 90) vorn_rb_driver_set_hold(f.node.driver, sim + k % 8);
          else if (k < 140) vorn_rb_driver_clear_hold(f.node.driver);
          else vorn_rb_driver_hold_settled(f.node.driver);
          break;
        }
        case 11: {
          // A catch-up state: a header that mostly adds up, rows, a state.
          std::vector<uint8_t> blob;
          auto put = [&blob](uint32_t v) {
            for (int k = 0; k < 4; k++) blob.push_back((uint8_t)(v >> (8 * k)));
          };
          const uint8_t k = r.byte();
          const uint32_t tick = r.tick(sim + 100), rows = r.byte() % 140, seats = (k & 1) ? slots : r.byte() % 9;
          put((k & 2) ? 0x31554356u : r.u32());
          put(tick);
          put(rows);
          put(seats);
          const uint32_t state = (k & 4) ? 4u : r.u16();
          put(state);
          for (uint32_t i = 0; i < rows * seats && blob.size() < 4000; i++) {
            put((k & 8) ? tick + i / (seats ? seats : 1) : r.u32());
            const uint8_t len = (k & 16) ? (uint8_t)(r.byte() % 5) : r.byte();
            blob.push_back(len);
            for (uint8_t b = 0; b < len && blob.size() < 4000; b++) blob.push_back(r.byte());
          }
          for (uint32_t i = 0; i < state && blob.size() < 4100; i++) blob.push_back(r.byte());
          const uint32_t id = 1 + r.byte();
          const uint8_t sender = (k & 32) ? 0 : from;
          f.push(m,
                 vorn_proto_encode_state_begin(m, sizeof m, magic, sid, sender, 7, 0, id, (uint32_t)blob.size(),
                                               vorn_proto_checksum(blob.data(), blob.size())),
                 false);
          for (size_t at = 0; at < blob.size(); at += 1120) {
            const size_t len = blob.size() - at < 1120 ? blob.size() - at : 1120;
            f.push(m,
                   vorn_proto_encode_state_chunk(m, sizeof m, magic, sid, sender, id, (uint32_t)at, blob.data() + at,
                                                 (uint16_t)len),
                   false);
          }
          break;
        }
        case 18: {
          // The running episode's BEGIN or tip extension again, as a peer repeats it.
          const uint8_t flag = r.byte() & 3;
          const uint32_t target = (r.byte() & 1) ? ep.target_tick : r.tick(sim);
          f.push(m,
                 vorn_proto_encode_rb_sync(m, sizeof m, magic, sid, from, ep.epoch_id, ep.mismatch_tick, ep.load_tick,
                                           target, from, 1, flag),
                 true);
          break;
        }
        case 12: {
          // A BEGIN (or tip extension) of a plausible seat and generation with
          // a span near our tick.
          const uint8_t seat = (uint8_t)(r.byte() % slots);
          const uint32_t epoch = seat + 8u * (1 + r.byte() % 40);
          const uint32_t load = sim - r.byte() % 12, target = load + r.byte() % 20;
          const uint8_t flag = r.byte() & 3;
          f.push(m, vorn_proto_encode_rb_sync(m, sizeof m, magic, sid, seat, epoch, load, load, target, seat, 1, flag),
                 true);
          break;
        }
        case 13: {
          // Seal rows of the running episode (or a held one), any first row and count.
          const uint8_t pick = r.byte();
          const uint32_t other_epoch = r.epoch(), other_load = r.tick(sim), other_target = r.tick(sim);
          const bool ours = running && (pick & 1);
          const uint32_t epoch = ours ? ep.epoch_id : other_epoch;
          const uint32_t load = ours ? ep.load_tick : other_load, target = ours ? ep.target_tick : other_target;
          const uint32_t first = (r.byte() & 0x80) ? r.u32() : (uint32_t)(r.byte() % 72);
          const uint16_t count = (uint16_t)(r.byte() % 25);
          uint8_t rows[24][10];
          memset(rows, 0, sizeof rows);
          for (uint16_t i = 0; i < count; i++) {
            rows[i][0] = r.byte();
            rows[i][1] = r.byte() & 0x0F;
            rows[i][5] = (r.byte() & 7) == 0;  // now and then a guess
            rows[i][6] = (r.byte() & 15) != 0;  // mostly valid
          }
          f.push(m,
                 vorn_proto_encode_rb_seal_rows(m, sizeof m, magic, sid, from, epoch, load, target, from, first,
                                                &rows[0][0], count),
                 true);
          break;
        }
        case 14: {
          // The running episode's baseline: ours (so it agrees) or not.
          const VornRbDriver* d = f.node.driver;
          const bool agree = (r.byte() & 1) && d->baseline_ready;
          uint32_t w[4];
          for (int k = 0; k < 4; k++) {
            const uint32_t v = r.u32();
            w[k] = agree ? d->baseline_local[k] : v;
          }
          f.push(m,
                 vorn_proto_encode_rb_baseline(m, sizeof m, magic, sid, from, ep.epoch_id, ep.load_tick, w[0], w[1],
                                               w[2], w[3]),
                 true);
          break;
        }
        case 15: {
          // The running episode's POST: our digest, or another, for its target or not.
          const VornRbDriver* d = f.node.driver;
          const uint8_t pick = r.byte();
          const uint32_t other_target = r.tick(sim), other_digest = r.u32();
          const uint32_t target = (pick & 3) ? ep.target_tick : other_target;
          const uint32_t digest = (pick & 12) ? d->post_local : other_digest;
          f.push(m, vorn_proto_encode_rb_post(m, sizeof m, magic, sid, from, ep.epoch_id, target, digest, 0, 1), true);
          break;
        }
        case 16: {
          // NACK, ABORT or COMMITTED of the running episode.
          const uint8_t kind = (uint8_t)(r.byte() % 4);
          const uint8_t k = kind == 1 ? 3 : kind;
          const uint32_t b = r.byte() % 4, d = r.tick(sim);
          f.push(m, vorn_proto_encode_rb_sync(m, sizeof m, magic, sid, from, ep.epoch_id, b, ep.load_tick, d, from, k, 0),
                 true);
          break;
        }
        case 17: {
          // The host fails the frame of a tick a replay is about to re-run, or
          // an episode opens here from a known misprediction.
          const uint8_t k = r.byte();
          if (k & 1) {
            f.node.host.fail_run_at = (int64_t)sim - (k >> 1) % 16;
          } else if (f.node.driver->started) {
            rb_begin_episode(f.node.driver, sim - (k >> 1) % 16, 1, 1, 0, 0, 0, 0);
          }
          break;
        }
        default: {
          const int frames = 1 + r.byte() % 8;
          for (int i = 0; i < frames; i++) {
            vorn_os_test_clock_advance(16);
            f.frame();
          }
          break;
        }
      }
      f.frame();
    }
  }
  vorn_os_test_clock_release();
  return 0;
}
