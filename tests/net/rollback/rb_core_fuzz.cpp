// The episode core under peer-chosen seal rows: random begin / seal / extend /
// re-seal / peer-row / phase calls with peer-chosen epoch, base, target, first
// row (up to 2^32 - 1) and count, mixed with exports, queries, events, input
// history inventions and hash-window notes. After every step the sealed span
// must stay within the seal window (at most 64) and every authority bit must
// lie inside the span; ASan checks every row access.
#include <stdint.h>
#include <string.h>

#include "net/rollback/vorn_hash_window.h"
#include "net/rollback/vorn_input_history.h"
#include "net/rollback/vorn_rb_core.h"
#include "tests/support/fuzz_reader.h"

namespace {

// Adds one draw to the shared reader: ticks that cluster around a moving base, so that separate
// calls have a chance of hitting the same span.
struct Reader : vtest::FuzzReader {
  // A tick near `around` most of the time, anywhere otherwise.
  uint32_t tick(uint32_t around) {
    // Values 0 to 199 give around - 8 to around + 71, which covers ticks just before the base and
    // ticks past a 64-tick window. The arithmetic is unsigned, so a base below 8 can wrap to the
    // top of the range.
    const uint8_t k = byte();
    if (k < 200) return around + (uint32_t)(k % 80) - 8;
    return u32();
  }
};

// The state behind the core's input callback. It reaches get_row through cb.user, so it has to
// outlive the core; op 10 changes both members between core calls.
struct Owner {
  VornInputHistory history;
  uint8_t answer_mask = 0xFF;  // which seats get-input-row answers
};

// Answers from the history first and otherwise invents a held row. The invention is itself stored,
// so asking again for the same tick finds it with vorn_ih_get.
bool get_row(void* user, int slot, uint32_t tick, VornInputFrame* out) {
  Owner* o = static_cast<Owner*>(user);
  // The range test must come first, since shifting by a negative or oversized slot would be
  // undefined.
  if (slot < 0 || slot >= 8 || !(o->answer_mask & (1u << slot))) return false;
  if (vorn_ih_get(&o->history, (uint32_t)slot, tick, out)) return true;
  return vorn_ih_invent_hold_last(&o->history, (uint32_t)slot, tick, out);
}
int load(void*, uint32_t) { return 1; }
int advance(void*, uint32_t) { return 1; }

// Traps when a core invariant is broken, so that the fuzzer reports the input as a crash. It reads
// the struct directly and runs after every operation.
void check(const VornRb* rb) {
  if (rb->seal_span > rb->cfg.seal_window || rb->cfg.seal_window > VORN_RB_MAX_SEAL_WINDOW) __builtin_trap();
  // One bit per sealed row: a span of 5 gives 0x1F. A span of 64 needs its own case because
  // shifting a 64-bit value by 64 is undefined.
  const uint64_t inside = rb->seal_span >= 64 ? ~0ull : (1ull << rb->seal_span) - 1;
  for (uint32_t s = 0; s < VORN_RB_SEATS; s++)
    if (rb->authority[s] & ~inside) __builtin_trap();
  // A seal covers at least one tick, so the flag and an empty span can't go together.
  if (rb->inputs_sealed && rb->seal_span == 0) __builtin_trap();
}

// Builds a frame with every field set from the input. One byte serves several fields: 0x33 gives
// invented 1, valid 1, aux[0] 0x33 and 0x03 in each byte of zero.
VornInputFrame frame_from(Reader& r) {
  VornInputFrame f;
  const uint8_t bits = r.byte();
  f.tick = r.u32();
  f.buttons = (uint16_t)(r.byte() | r.byte() << 8);
  f.stick_x = (int8_t)r.byte();
  f.stick_y = (int8_t)r.byte();
  f.invented = bits & 1;
  f.valid = (bits >> 1) & 1;
  f.aux[0] = bits;
  f.aux[1] = f.aux[2] = 0;
  memset(f.zero, bits >> 4, sizeof f.zero);  // whatever the session left there
  return f;
}

}  // namespace

// The libFuzzer entry point. The first bytes choose a configuration and a base tick, and the rest
// is read as a sequence of operations on one core, one history and two hash windows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{{data, size, 0}};
  Owner owner;
  VornRbConfig cfg{};
  // The moduli reach past the limits on purpose: slots and local slot go up to 9 with 8 seats, and
  // the window up to 69 with a maximum of 64, so the creation clamps are exercised too.
  cfg.slot_count = r.byte() % 10;
  cfg.local_slot = r.byte() % 10;
  cfg.seal_window = r.byte() % 70;
  cfg.tip_runway = r.byte();
  // All ones is a special slack value that plain small numbers would never produce, so it gets its
  // own draw.
  cfg.tip_seal_slack = r.byte() == 0xFF ? 0xFFFFFFFFu : r.byte() % 12;
  cfg.light_tip_max_depth = r.byte() % 40;
  cfg.expected_peer_mask = r.byte();
  VornRbCallbacks cb{};
  cb.user = &owner;
  cb.load_state = load;
  cb.advance_sim = advance;
  cb.get_input_row = get_row;
  vorn_ih_reset(&owner.history, cfg.slot_count);
  VornRb* rb = vorn_rb_create(&cfg, &cb);
  // Creation refuses some configurations, such as a local slot above the clamped slot count. There
  // is then no core to drive or destroy.
  if (!rb) return 0;
  VornHashWindow windows[2];
  vorn_hc_reset(&windows[0]);
  vorn_hc_reset(&windows[1]);
  // The shift by 8 keeps most bases below 2^24. When the extra byte is a multiple of 33 the full
  // 32 bits stay, which brings ticks near the wrap into play.
  uint32_t base = r.u32() >> (r.byte() % 33 == 0 ? 0 : 8);

  while (r.more()) {
    const uint8_t op = r.byte();
    switch (op % 14) {
      case 0: {
        VornRbEpisode ep{};
        // Four possible epochs make repeats and stale matches common. The three ticks are drawn
        // separately, so a load tick above its target does occur.
        ep.epoch_id = r.byte() % 4;
        ep.mismatch_tick = r.tick(base);
        ep.load_tick = r.tick(base);
        ep.target_tick = r.tick(base);
        ep.corrected_slot = (int8_t)r.byte();
        ep.from_peer_notify = r.byte() & 1;
        ep.corr_flags = r.byte();
        vorn_rb_begin_episode(rb, &ep);
        break;
      }
      case 1: {
        const uint32_t from = r.tick(base);
        // Half the draws seal 1 to 72 ticks, on both sides of the 64-tick limit. The others take
        // an unrelated target, which may lie below from.
        vorn_rb_seal_inputs(rb, from, r.byte() < 128 ? from + r.byte() % 72 : r.tick(base));
        break;
      }
      case 2: vorn_rb_extend_target(rb, r.tick(base)); vorn_rb_can_extend_target(rb, r.tick(base)); break;
      case 3: vorn_rb_resign_slot_range(rb, r.byte() % 10, r.tick(base), r.tick(base)); break;
      case 4: {
        // A peer's RB_SEAL_ROWS: every word is theirs.
        VornInputFrame rows[24];
        const uint32_t count = r.byte() % 25;
        for (uint32_t i = 0; i < count; i++) rows[i] = frame_from(r);
        // Each low bit makes one header field plausible. With all fields random the call would
        // nearly always be refused at the epoch, and the row-writing code would hardly run.
        const uint8_t pick = r.byte();
        const uint32_t epoch = pick & 1 ? vorn_rb_get_epoch_id(rb) : r.u32();
        const uint32_t seal_base = pick & 2 ? vorn_rb_get_seal_base_tick(rb) : r.u32();
        const uint32_t target = pick & 4 ? vorn_rb_get_target_tick(rb) + r.byte() % 70 : r.u32();
        // A plausible first row may still lie past the span. The other branch reaches 2^32 - 1,
        // where adding a row index would wrap.
        const uint32_t first_row = pick & 8 ? r.byte() % 70 : r.u32();
        vorn_rb_apply_peer_seal_rows(rb, epoch, seal_base, target, r.byte() % 10, first_row, rows, count);
        break;
      }
      case 5: vorn_rb_set_phase(rb, r.byte() % 10); break;
      case 6: {
        // Sized for the largest span, so an export that writes more rows than that runs off the
        // array.
        VornInputFrame out[64];
        uint32_t n = 0;
        if (vorn_rb_export_seal_rows_chunk(rb, r.byte() % 10, r.byte(), r.byte(), out, &n) && n > 64)
          __builtin_trap();
        break;
      }
      case 7: {
        const uint32_t slot = r.byte() % 10, t = r.tick(base);
        VornInputFrame f;
        vorn_rb_seat_row_authoritative(rb, slot, t);
        vorn_rb_get_sealed_frame(rb, slot, t, &f);
        vorn_rb_peer_seal_rows_complete(rb, slot);
        vorn_rb_all_peer_seal_rows_complete(rb);
        vorn_rb_tick_in_sealed_span(rb, t);
        vorn_rb_suggest_target(rb, r.u32(), r.u32());
        break;
      }
      case 8: {
        VornRbEvent e{};
        e.kind = r.byte();
        if (r.byte() & 1)
          vorn_rb_enqueue_event(rb, &e);
        else
          vorn_rb_drain_next_event(rb, &e);
        break;
      }
      case 9: {
        switch (r.byte() % 6) {
          case 0: vorn_rb_on_post_match(rb); break;
          case 1: vorn_rb_on_post_diverge(rb); break;
          case 2: vorn_rb_enter_tip_hold(rb); break;
          case 3: vorn_rb_demote_resolved_through(rb, r.tick(base)); break;
          case 4: vorn_rb_set_peer_convergence(rb, r.tick(base)); break;
          default: vorn_rb_session_reset(rb); break;
        }
        break;
      }
      case 10: {
        VornInputFrame f = frame_from(r);
        const uint32_t slot = r.byte() % 10;
        // Replaces the random tick with one near the base, so that later seals can find the frame.
        f.tick = r.tick(base);
        if (r.byte() & 1)
          vorn_ih_put(&owner.history, slot, &f);
        else
          vorn_ih_promote(&owner.history, slot, &f);
        // Changing the mask lets a seat that has been answering fall silent, and the reverse,
        // between a seal and a later extension or re-seal.
        owner.answer_mask = r.byte();
        break;
      }
      case 11: {
        VornHashWindow& w = windows[r.byte() & 1];
        const uint32_t t = r.tick(base);
        // With four digests both agreement and mismatch come up often.
        const uint32_t digest = r.byte() % 4;
        switch (r.byte() % 7) {
          case 0: vorn_hc_note_local(&w, t, digest); break;
          case 1: vorn_hc_note_peer(&w, t, digest); break;
          case 2: vorn_hc_note_peer_from(&w, r.byte() % 10, t, digest); break;
          case 3: vorn_hc_set_peer_mask(&w, r.byte()); break;
          case 4: vorn_hc_prime_after(&w, t); break;
          case 5: vorn_hc_heal_stale_gap(&w); break;
          default: {
            uint32_t a, b, c;
            vorn_hc_peek_mismatch(&w, &a, &b, &c);
            vorn_hc_confirm_through(&w, t);
            break;
          }
        }
        break;
      }
      case 12: {
        VornContractFrame p, a;
        VornInputFrame fp = frame_from(r), fa = frame_from(r);
        vorn_ih_frame_to_contract(&fp, &p);
        vorn_ih_frame_to_contract(&fa, &a);
        vorn_rb_decide_stick_replace(rb, &p, &a, r.byte() & 1);
        break;
      }
      // Moves play forward by up to 255 ticks, enough for history entries, which repeat every 128
      // ticks, to be reused.
      default: base += r.byte(); break;
    }
    check(rb);
  }
  vorn_rb_destroy(rb);
  return 0;
}
