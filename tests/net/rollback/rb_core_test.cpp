// The rollback episode core: configuration clamps, sealing and its window,
// authority of local, remote, invented and peer rows, extension, re-sealing,
// the peer-row refusals (including a peer naming our own seat), phases and
// resolved-through, the event FIFO, and the expected-peer mask.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>

#include "net/rollback/vorn_rb_core.h"

namespace {

// The owner's inputs: what get-input-row answers per (seat, tick).
struct Owner {
  // Keyed by seat and tick. A test may add rows after sealing; the core sees them when it next
  // asks, on an extension or a re-seal.
  std::map<std::pair<int, uint32_t>, VornInputFrame> frames;
  int calls = 0;

  void put(int slot, uint32_t tick, uint16_t buttons, uint8_t invented = 0, uint8_t valid = 1) {
    VornInputFrame f{};
    f.tick = 0xDEAD;  // the core forces the tick
    f.buttons = buttons;
    f.invented = invented;
    f.valid = valid;
    f.aux[1] = (uint8_t)slot;
    frames[{slot, tick}] = f;
  }
  // The get-input-row callback. A missing key returns false, which is how the tests express a seat
  // with nothing sampled for a tick.
  static bool get(void* user, int slot, uint32_t tick, VornInputFrame* out) {
    Owner* o = static_cast<Owner*>(user);
    o->calls++;
    auto it = o->frames.find({slot, tick});
    if (it == o->frames.end()) return false;
    *out = it->second;
    return true;
  }
  // The core under test is never asked for a real simulation, so loading and advancing just report
  // 1. Both are supplied because the core is created with a full callback set, and creation
  // refuses one without advance_sim.
  static int load(void*, uint32_t) { return 1; }
  static int advance(void*, uint32_t) { return 1; }
};

// A window of 0 is turned into 64 at creation, so tests that don't pass one get the largest
// window.
VornRbConfig config(uint32_t local, uint32_t slots, uint32_t window = 0) {
  VornRbConfig c{};
  c.local_slot = local;
  c.slot_count = slots;
  c.seal_window = window;
  return c;
}

// The Owner pointer becomes the callbacks' user value, so the Owner has to live as long as the
// core that was created with it.
VornRbCallbacks callbacks(Owner* o) {
  VornRbCallbacks cb{};
  cb.user = o;
  cb.load_state = Owner::load;
  cb.advance_sim = Owner::advance;
  cb.get_input_row = Owner::get;
  return cb;
}

// Ties a core to its owner for one test. The destructor body destroys the core while the owner
// member still exists, and the callback pointer refers to that member, so a Core has to stay where
// it was built.
struct Core {
  Owner owner;
  VornRb* rb;
  explicit Core(VornRbConfig c) {
    const VornRbCallbacks cb = callbacks(&owner);
    rb = vorn_rb_create(&c, &cb);
  }
  ~Core() { vorn_rb_destroy(rb); }
  // Starts an episode whose mismatch and load tick are the same, with seat 1 as the corrected one.
  // It doesn't seal anything; tests call vorn_rb_seal_inputs themselves.
  void begin(uint32_t epoch, uint32_t load, uint32_t target) {
    VornRbEpisode ep{};
    ep.epoch_id = epoch;
    ep.mismatch_tick = load;
    ep.load_tick = load;
    ep.target_tick = target;
    ep.corrected_slot = 1;
    vorn_rb_begin_episode(rb, &ep);
  }
};

// Clamping comes before the local-slot check. With 9 slots asked, the count becomes 8, so local
// slot 8 equals the count and is accepted as an observer, while 9 is above it and is refused. A
// slot count of 0 becomes 2, and windows of 0 and 65 both become 64.
TEST(RbCore, CreationClamps) {
  Owner o;
  const VornRbCallbacks cb = callbacks(&o);
  struct {
    uint32_t window, slots, local;
    bool ok;
    uint32_t want_window, want_slots;
  } cases[] = {
      {0, 2, 0, true, 64, 2},  {65, 2, 0, true, 64, 2}, {10, 2, 1, true, 10, 2}, {64, 0, 1, true, 64, 2},
      {64, 9, 7, true, 64, 8}, {64, 2, 2, true, 64, 2}, {64, 2, 3, false, 0, 0}, {64, 9, 8, true, 64, 8},
      {64, 9, 9, false, 0, 0},
  };
  for (const auto& c : cases) {
    VornRbConfig cfg = config(c.local, c.slots, c.window);
    VornRb* rb = vorn_rb_create(&cfg, &cb);
    EXPECT_EQ(rb != nullptr, c.ok) << c.window << "/" << c.slots << "/" << c.local;
    if (rb) {
      EXPECT_EQ(rb->cfg.seal_window, c.want_window);
      EXPECT_EQ(rb->cfg.slot_count, c.want_slots);
      // A local slot equal to the clamped slot count has no seat of its own: it only watches.
      EXPECT_EQ(vorn_rb_is_observer(rb), c.local == c.want_slots);
      EXPECT_EQ(vorn_rb_get_corrected_slot(rb), -1);
    }
    // Also runs for the refused rows, where the handle is null.
    vorn_rb_destroy(rb);
  }
  VornRbConfig cfg = config(0, 2);
  EXPECT_EQ(vorn_rb_create(nullptr, &cb), nullptr);
  EXPECT_EQ(vorn_rb_create(&cfg, nullptr), nullptr);
  // Each refusal starts again from the complete set, so exactly one callback is missing at a time.
  VornRbCallbacks missing = cb;
  missing.get_input_row = nullptr;
  EXPECT_EQ(vorn_rb_create(&cfg, &missing), nullptr);
  missing = cb;
  missing.advance_sim = nullptr;
  EXPECT_EQ(vorn_rb_create(&cfg, &missing), nullptr);
}

// A slack of 0 asks for the default, which is 2 with a runway of 12 but 0 with no runway. To get
// no slack with a runway, the caller passes all ones. Larger values are capped: slack 20 becomes
// 8, runway 40 becomes 32, depth 40 becomes 32, and a depth of 0 means 16.
TEST(RbCore, SlackRunwayAndLightTipClamps) {
  Owner o;
  const VornRbCallbacks cb = callbacks(&o);
  struct {
    uint32_t runway, slack, depth;
    uint32_t want_runway, want_slack, want_depth;
  } cases[] = {
      {12, 0, 0, 12, 2, 16}, {0, 0, 0, 0, 0, 16}, {12, 0xFFFFFFFFu, 20, 12, 0, 20},
      {12, 20, 40, 12, 8, 32}, {40, 5, 32, 32, 5, 32},
  };
  for (const auto& c : cases) {
    VornRbConfig cfg = config(0, 2);
    cfg.tip_runway = c.runway;
    cfg.tip_seal_slack = c.slack;
    cfg.light_tip_max_depth = c.depth;
    VornRb* rb = vorn_rb_create(&cfg, &cb);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(vorn_rb_get_tip_runway(rb), c.want_runway);
    EXPECT_EQ(vorn_rb_get_tip_seal_slack(rb), c.want_slack) << c.runway << "/" << c.slack;
    EXPECT_EQ(vorn_rb_get_light_tip_max_depth(rb), c.want_depth);
    vorn_rb_destroy(rb);
  }
  EXPECT_EQ(vorn_rb_get_light_tip_max_depth(nullptr), 16u);
}

TEST(RbCore, SuggestTarget) {
  Owner o;
  const VornRbCallbacks cb = callbacks(&o);
  VornRbConfig cfg = config(0, 2);
  cfg.tip_runway = 12;  // slack 0 -> 2
  VornRb* rb = vorn_rb_create(&cfg, &cb);
  // The larger tick plus the slack, whichever argument it comes in: 45 + 2 = 47.
  EXPECT_EQ(vorn_rb_suggest_target(rb, 40, 45), 47u);
  EXPECT_EQ(vorn_rb_suggest_target(rb, 45, 40), 47u);
  vorn_rb_destroy(rb);
  // The slack is clamped at creation, so a new core is needed to try another value.
  cfg.tip_seal_slack = 8;
  rb = vorn_rb_create(&cfg, &cb);
  // Adding 8 to a tick only 6 below the maximum would wrap to 1 and put the target far in the
  // past.
  EXPECT_EQ(vorn_rb_suggest_target(rb, 0xFFFFFFFFu - 6, 5), 0xFFFFFFFFu - 6);  // overflow: the larger tick alone
  // Without a core there is no slack to add, which leaves the larger tick.
  EXPECT_EQ(vorn_rb_suggest_target(nullptr, 40, 45), 45u);
  vorn_rb_destroy(rb);
}

TEST(RbCore, SealingRespectsTheWindow) {
  Core c(config(0, 2));
  // Both ends count: 163 - 100 + 1 = 64 ticks, exactly the full window.
  c.begin(8, 100, 163);
  EXPECT_TRUE(vorn_rb_seal_inputs(c.rb, 100, 163));
  EXPECT_EQ(vorn_rb_get_seal_span(c.rb), 64u);
  EXPECT_EQ(vorn_rb_get_target_tick(c.rb), 163u);
  EXPECT_TRUE(vorn_rb_tick_in_sealed_span(c.rb, 163));
  EXPECT_FALSE(vorn_rb_tick_in_sealed_span(c.rb, 164));
  // One tick more is 65 and is refused. The failed call also drops the seal that was in place, as
  // the next two checks show, so a caller can't go on with the old rows.
  EXPECT_FALSE(vorn_rb_seal_inputs(c.rb, 100, 164));
  EXPECT_FALSE(vorn_rb_inputs_sealed(c.rb));
  EXPECT_EQ(vorn_rb_get_seal_span(c.rb), 0u);
  EXPECT_FALSE(vorn_rb_seal_inputs(c.rb, 10, 9));
}

// Seat 0 is local and seat 1 remote. The three ticks give a real row, an invented one and none at
// all, to separate what is stored from what counts as authoritative.
TEST(RbCore, SealedRowsAndAuthority) {
  Core c(config(0, 2));
  c.owner.put(0, 10, 0x111);     // local
  c.owner.put(1, 10, 0x222);     // remote, real
  c.owner.put(1, 11, 0x333, 1);  // remote, invented
  // tick 12: nothing for either seat
  c.begin(8, 10, 12);
  ASSERT_TRUE(vorn_rb_seal_inputs(c.rb, 10, 12));
  VornInputFrame f;
  // The result tells whether the row is a valid one. The frame is written in both cases, so a 0
  // still comes with the right tick.
  EXPECT_EQ(vorn_rb_get_sealed_frame(c.rb, 0, 10, &f), 1);
  EXPECT_EQ(f.buttons, 0x111);
  EXPECT_EQ(f.tick, 10u);
  EXPECT_EQ(vorn_rb_get_sealed_frame(c.rb, 1, 10, &f), 1);
  EXPECT_EQ(f.buttons, 0x222);
  EXPECT_EQ(vorn_rb_get_sealed_frame(c.rb, 1, 11, &f), 0);  // invented: a zero row
  EXPECT_EQ(f.buttons, 0);
  EXPECT_EQ(f.tick, 11u);
  // Authority bits are indexed from the seal base, so bit 0 is tick 10. The local seat is judged
  // by the valid byte of its row instead, which is why it is authoritative at tick 10 with no bits
  // set.
  EXPECT_EQ(c.rb->authority[0], 0u);    // the local seat gets no bits from sealing
  EXPECT_EQ(c.rb->authority[1], 0x1u);  // only the real remote row
  EXPECT_TRUE(vorn_rb_seat_row_authoritative(c.rb, 0, 10));   // local: its valid byte
  EXPECT_FALSE(vorn_rb_seat_row_authoritative(c.rb, 0, 12));  // nothing sampled
  EXPECT_TRUE(vorn_rb_seat_row_authoritative(c.rb, 1, 10));
  EXPECT_FALSE(vorn_rb_seat_row_authoritative(c.rb, 1, 11));
  EXPECT_FALSE(vorn_rb_seat_row_authoritative(c.rb, 1, 13));
  EXPECT_FALSE(vorn_rb_peer_seal_rows_complete(c.rb, 1));
  EXPECT_EQ(vorn_rb_get_sealed_frame(c.rb, 8, 10, &f), 0);
  EXPECT_EQ(vorn_rb_get_sealed_frame(c.rb, 0, 10, nullptr), 0);

  VornInputFrame out[4];
  // A starting value the export can't produce here, so the check proves that the count was
  // written.
  uint32_t n = 99;
  // Three rows are sealed and the export starts at row 1, so the limit of 8 is cut to the two that
  // remain, ticks 11 and 12.
  EXPECT_TRUE(vorn_rb_export_seal_rows_chunk(c.rb, 1, 1, 8, out, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[0].tick, 11u);
  // Starting right at the end of the span is not an error: the call succeeds with no rows, which
  // lets a sender loop until the count is 0.
  EXPECT_TRUE(vorn_rb_export_seal_rows_chunk(c.rb, 1, 3, 8, out, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(vorn_rb_export_seal_rows_chunk(c.rb, 8, 0, 8, out, &n));
  EXPECT_FALSE(vorn_rb_export_seal_rows_chunk(c.rb, 1, 0, 8, nullptr, &n));
}

// A row as a peer would send it, with a tick that matches nothing. The core has to derive the tick
// from the seal base and the row's index.
VornInputFrame peer_frame(uint16_t buttons, uint8_t invented = 0, uint8_t valid = 1) {
  VornInputFrame f{};
  f.tick = 0xFFFF;
  f.buttons = buttons;
  f.invented = invented;
  f.valid = valid;
  f.zero[0] = 0x77;  // the session leaves these bytes as they were; the core zeroes them
  return f;
}

// Four ticks are sealed and five rows offered: a guess, a real row, an invalid one, another guess,
// and a real row beyond the span. Only row 0 already holds a real input.
TEST(RbCore, PeerRows) {
  Core c(config(0, 2));
  c.owner.put(1, 20, 0xAAA);  // a real stored row at row 0
  c.begin(8, 20, 23);
  ASSERT_TRUE(vorn_rb_seal_inputs(c.rb, 20, 23));
  const VornInputFrame rows[] = {peer_frame(0xBBB, 1), peer_frame(0xCCC), peer_frame(0, 0, 0), peer_frame(0xDDD, 1),
                                 peer_frame(0xEEE)};
  // Refusals change nothing.
  EXPECT_FALSE(vorn_rb_apply_peer_seal_rows(c.rb, 9, 20, 23, 1, 0, rows, 5));   // another epoch
  EXPECT_FALSE(vorn_rb_apply_peer_seal_rows(c.rb, 8, 21, 23, 1, 0, rows, 5));   // another base
  EXPECT_FALSE(vorn_rb_apply_peer_seal_rows(c.rb, 8, 20, 22, 1, 0, rows, 5));   // a lower target
  EXPECT_FALSE(vorn_rb_apply_peer_seal_rows(c.rb, 8, 20, 23, 8, 0, rows, 5));   // no such seat
  EXPECT_FALSE(vorn_rb_apply_peer_seal_rows(c.rb, 8, 20, 23, 1, 0, nullptr, 5));
  EXPECT_FALSE(vorn_rb_apply_peer_seal_rows(c.rb, 8, 20, 23, 0, 0, rows, 5));  // our own seat
  // Still the single bit from sealing the stored row, so none of the refused calls marked
  // anything.
  EXPECT_EQ(c.rb->authority[1], 0x1u);

  ASSERT_TRUE(vorn_rb_apply_peer_seal_rows(c.rb, 8, 20, 23, 1, 0, rows, 5));
  VornInputFrame f;
  vorn_rb_get_sealed_frame(c.rb, 1, 20, &f);
  EXPECT_EQ(f.buttons, 0xAAA);  // a guess never replaces a real row...
  EXPECT_EQ(f.zero[0], 0);
  vorn_rb_get_sealed_frame(c.rb, 1, 21, &f);
  EXPECT_EQ(f.buttons, 0xCCC);
  EXPECT_EQ(f.tick, 21u);
  EXPECT_EQ(f.zero[0], 0);
  vorn_rb_get_sealed_frame(c.rb, 1, 23, &f);
  EXPECT_EQ(f.buttons, 0xDDD);  // ...but fills an empty one
  // 0xB is bits 0, 1 and 3.
  EXPECT_EQ(c.rb->authority[1], 0xBu);  // ...and marks authority either way; row 2 was skipped, row 4 is past the span
  EXPECT_FALSE(vorn_rb_peer_seal_rows_complete(c.rb, 1));
  const VornInputFrame fill = peer_frame(0x123);
  // A message may carry part of the span. One row starting at index 2 supplies tick 22, and 0xB
  // with bit 2 added is 0xF, all four rows.
  ASSERT_TRUE(vorn_rb_apply_peer_seal_rows(c.rb, 8, 20, 23, 1, 2, &fill, 1));
  EXPECT_TRUE(vorn_rb_peer_seal_rows_complete(c.rb, 1));
  // With two slots and local seat 0, seat 1 is the only peer waited for.
  EXPECT_TRUE(vorn_rb_all_peer_seal_rows_complete(c.rb));
  // A first row far past the span (the peer's word) is ignored, not wrapped.
  ASSERT_TRUE(vorn_rb_apply_peer_seal_rows(c.rb, 8, 20, 23, 1, 0xFFFFFFFFu, rows, 5));
  EXPECT_EQ(c.rb->authority[1], 0xFu);
}

// A peer that names a later target pulls the sealed span along before its rows are stored, within
// the same window limit that sealing has.
TEST(RbCore, PeerRowsWithAHigherTargetExtend) {
  Core c(config(0, 2, 8));
  c.begin(8, 50, 52);
  ASSERT_TRUE(vorn_rb_seal_inputs(c.rb, 50, 52));
  // Set beforehand so that the return to replaying is visible: the added ticks have not been
  // simulated yet.
  vorn_rb_set_phase(c.rb, VORN_RB_PHASE_VERIFYING);
  const VornInputFrame rows[] = {peer_frame(1), peer_frame(2), peer_frame(3), peer_frame(4), peer_frame(5)};
  // Ticks 50 to 58 are nine, one too many. Ticks 50 to 54 are five, so the second call grows the
  // span from 3 to 5 and its five rows complete it.
  EXPECT_FALSE(vorn_rb_apply_peer_seal_rows(c.rb, 8, 50, 58, 1, 0, rows, 5));  // beyond the 8-tick window
  ASSERT_TRUE(vorn_rb_apply_peer_seal_rows(c.rb, 8, 50, 54, 1, 0, rows, 5));
  EXPECT_EQ(vorn_rb_get_seal_span(c.rb), 5u);
  EXPECT_EQ(vorn_rb_get_target_tick(c.rb), 54u);
  EXPECT_EQ(vorn_rb_get_phase(c.rb), (uint32_t)VORN_RB_PHASE_REPLAYING);
  EXPECT_TRUE(vorn_rb_peer_seal_rows_complete(c.rb, 1));
}

TEST(RbCore, ExtendTarget) {
  // With a window of 16 and a base of 10, the last tick that fits is 10 + 16 - 1 = 25.
  Core c(config(0, 2, 16));
  EXPECT_FALSE(vorn_rb_extend_target(c.rb, 5));  // nothing sealed
  c.begin(8, 10, 12);
  ASSERT_TRUE(vorn_rb_seal_inputs(c.rb, 10, 12));
  // Stored after the seal, so the authority found at tick 14 below can only come from the
  // extension asking for the new rows.
  c.owner.put(1, 14, 0x55);
  EXPECT_TRUE(vorn_rb_can_extend_target(c.rb, 25));
  EXPECT_FALSE(vorn_rb_can_extend_target(c.rb, 26));
  EXPECT_TRUE(vorn_rb_can_extend_target(c.rb, 3));  // inside the target
  ASSERT_TRUE(vorn_rb_extend_target(c.rb, 14));
  EXPECT_EQ(vorn_rb_get_seal_span(c.rb), 5u);
  EXPECT_TRUE(vorn_rb_seat_row_authoritative(c.rb, 1, 14));
  // Unlike a refused seal, a refused extension keeps the rows already sealed; the next extension
  // works on them.
  EXPECT_FALSE(vorn_rb_extend_target(c.rb, 26));
  vorn_rb_set_phase(c.rb, VORN_RB_PHASE_VERIFYING);
  EXPECT_TRUE(vorn_rb_extend_target(c.rb, 12));  // inside the target: still back to replaying
  EXPECT_EQ(vorn_rb_get_phase(c.rb), (uint32_t)VORN_RB_PHASE_REPLAYING);
  // Tick 13 is already inside the target of 14, so the refusal is due to the phase alone.
  for (uint32_t phase : {0u, 6u, 7u}) {
    vorn_rb_set_phase(c.rb, phase);
    EXPECT_FALSE(vorn_rb_extend_target(c.rb, 13)) << phase;
    EXPECT_FALSE(vorn_rb_can_extend_target(c.rb, 13)) << phase;
  }
  vorn_rb_set_phase(c.rb, 9);  // phases above 7 are not refused
  EXPECT_TRUE(vorn_rb_extend_target(c.rb, 13));
}

// Re-sealing reads the owner's rows again for one seat and part of the span. Everything is put in
// after the first seal, so each change seen here comes from the re-seal.
TEST(RbCore, ResignSlotRange) {
  Core c(config(0, 2));
  c.begin(8, 30, 33);
  ASSERT_TRUE(vorn_rb_seal_inputs(c.rb, 30, 33));
  EXPECT_EQ(c.rb->authority[0], 0u);
  c.owner.put(0, 31, 0x10);
  c.owner.put(0, 32, 0x20, 1);  // local invented: replaced, authoritative for the local seat
  c.owner.put(1, 31, 0x30, 1);  // remote invented: neither
  c.owner.put(1, 32, 0x40);
  ASSERT_TRUE(vorn_rb_resign_slot_range(c.rb, 0, 31, 32));
  // The range runs past the target and is cut at tick 33 instead of being refused.
  ASSERT_TRUE(vorn_rb_resign_slot_range(c.rb, 1, 31, 40));
  // Bits 1 and 2 stand for ticks 31 and 32. Sealing gives the local seat no bits, but re-sealing
  // does, even for the invented row.
  EXPECT_EQ(c.rb->authority[0], 0x6u);
  // Only tick 32 had a real remote row. Tick 31 was invented and tick 33 had nothing, so neither
  // is marked.
  EXPECT_EQ(c.rb->authority[1], 0x4u);
  VornInputFrame f;
  vorn_rb_get_sealed_frame(c.rb, 0, 32, &f);
  EXPECT_EQ(f.buttons, 0x20);
  vorn_rb_get_sealed_frame(c.rb, 1, 31, &f);
  EXPECT_EQ(f.buttons, 0);
  EXPECT_FALSE(vorn_rb_resign_slot_range(c.rb, 8, 30, 33));
  EXPECT_FALSE(vorn_rb_resign_slot_range(c.rb, 1, 33, 30));
}

// Follows one episode through its phases and watches resolved-through, which moves to the target
// on a tip hold or a match but not on a divergence.
TEST(RbCore, PhasesAndResolvedThrough) {
  Core c(config(0, 2));
  c.begin(8, 10, 20);
  EXPECT_EQ(vorn_rb_get_phase(c.rb), 1u);
  EXPECT_TRUE(vorn_rb_is_active(c.rb));
  EXPECT_FALSE(vorn_rb_enter_tip_hold(c.rb));  // only from verifying
  ASSERT_TRUE(vorn_rb_seal_inputs(c.rb, 10, 20));
  vorn_rb_set_phase(c.rb, 2);
  EXPECT_TRUE(vorn_rb_is_resimulating(c.rb));
  vorn_rb_on_post_diverge(c.rb);
  EXPECT_EQ(vorn_rb_get_phase(c.rb), 4u);
  EXPECT_EQ(vorn_rb_resolved_through(c.rb), 0u);
  // The divergence left the core in a phase that allows the hold, which the first attempt above
  // did not have.
  EXPECT_TRUE(vorn_rb_enter_tip_hold(c.rb));
  EXPECT_TRUE(vorn_rb_is_tip_holding(c.rb));
  EXPECT_EQ(vorn_rb_resolved_through(c.rb), 20u);
  vorn_rb_demote_resolved_through(c.rb, 15);
  EXPECT_EQ(vorn_rb_resolved_through(c.rb), 15u);
  // Demotion can only lower the value: it is 15 already, so 18 has no effect.
  vorn_rb_demote_resolved_through(c.rb, 18);
  EXPECT_EQ(vorn_rb_resolved_through(c.rb), 15u);
  // The peer's convergence tick is kept apart and does not pull resolved-through down to 12.
  vorn_rb_set_peer_convergence(c.rb, 12);
  EXPECT_EQ(vorn_rb_resolved_through(c.rb), 15u);
  // A match resolves up to the episode's target again, which undoes the demotion.
  vorn_rb_on_post_match(c.rb);
  EXPECT_EQ(vorn_rb_get_phase(c.rb), 6u);
  EXPECT_EQ(vorn_rb_resolved_through(c.rb), 20u);
  vorn_rb_session_reset(c.rb);
  EXPECT_EQ(vorn_rb_get_phase(c.rb), 0u);
  EXPECT_EQ(vorn_rb_resolved_through(c.rb), 20u);  // survives the reset
  EXPECT_EQ(vorn_rb_get_corrected_slot(c.rb), -1);
  EXPECT_FALSE(vorn_rb_inputs_sealed(c.rb));
}

// The arguments are load tick, target tick and resolved-through. With nothing resolved the depth
// limit is 2, so 12 passes and 13 fails. Otherwise the load tick must not lie before
// resolved-through and the depth may reach 16.
TEST(RbCore, LightTipRecommendation) {
  EXPECT_TRUE(vorn_rb_is_light_tip_candidate(10, 12, 0));    // short and nothing resolved yet
  EXPECT_FALSE(vorn_rb_is_light_tip_candidate(10, 13, 0));
  EXPECT_TRUE(vorn_rb_is_light_tip_candidate(10, 26, 10));   // after resolved-through, 16 deep
  EXPECT_FALSE(vorn_rb_is_light_tip_candidate(10, 27, 10));
  EXPECT_FALSE(vorn_rb_is_light_tip_candidate(9, 12, 10));
  EXPECT_FALSE(vorn_rb_is_light_tip_candidate(12, 10, 0));
  // The extended form takes the depth limit from the caller, here 20, which is exactly 30 - 10.
  EXPECT_TRUE(vorn_rb_is_light_tip_candidate_ex(10, 30, 5, 20));
  Core c(config(0, 2));
  c.begin(1, 10, 11);
  EXPECT_TRUE(vorn_rb_recommend_light_tip(c.rb));
  // The same two ticks as the episode just recommended. Only the peer notification and the flags
  // differ, so they decide the refusal.
  VornRbEpisode ep{};
  ep.load_tick = 10;
  ep.target_tick = 11;
  ep.from_peer_notify = 1;
  ep.corr_flags = 0x4;
  vorn_rb_begin_episode(c.rb, &ep);
  EXPECT_FALSE(vorn_rb_recommend_light_tip(c.rb));
  EXPECT_EQ(vorn_rb_get_corr_flags(c.rb), 0x4);
  EXPECT_TRUE(vorn_rb_is_from_peer_notify(c.rb));
}

// A full queue drops the newest event and keeps the older ones in order, so one more than it holds
// is offered.
TEST(RbCore, EventFifoHoldsSeven) {
  Core c(config(0, 2));
  EXPECT_FALSE(vorn_rb_has_pending_events(c.rb));
  for (uint32_t i = 1; i <= 8; i++) {
    VornRbEvent e{};
    e.kind = i;
    vorn_rb_enqueue_event(c.rb, &e);
  }
  VornRbEvent out;
  for (uint32_t i = 1; i <= 7; i++) {
    ASSERT_TRUE(vorn_rb_drain_next_event(c.rb, &out));
    EXPECT_EQ(out.kind, i);
  }
  EXPECT_FALSE(vorn_rb_drain_next_event(c.rb, &out));  // the eighth was dropped
  VornRbEvent e{};
  vorn_rb_enqueue_event(c.rb, &e);
  // Draining into null must not consume the event, or it would be lost without anyone having seen
  // it.
  EXPECT_FALSE(vorn_rb_drain_next_event(c.rb, nullptr));
  EXPECT_TRUE(vorn_rb_has_pending_events(c.rb));
}

// Without a configured mask every seat below the slot count is expected except the local one: four
// slots with local seat 1 give 0xF less 0x2, which is 0xD. An observer has no seat to leave out,
// so two slots give 0x3. A configured mask replaces this.
TEST(RbCore, ExpectedPeerMask) {
  struct {
    uint32_t local, slots, configured, want;
  } cases[] = {{0, 2, 0, 0x2}, {2, 2, 0, 0x3}, {1, 4, 0, 0xD}, {1, 4, 0x4, 0x4}, {0, 8, 0, 0xFE}, {8, 8, 0, 0xFF}};
  for (const auto& k : cases) {
    VornRbConfig cfg = config(k.local, k.slots);
    cfg.expected_peer_mask = k.configured;
    Core c(cfg);
    ASSERT_NE(c.rb, nullptr);
    EXPECT_EQ(vorn_rb_expected_peer_mask(c.rb), k.want) << k.local << "/" << k.slots;
  }
  // With no peers expected every seat's rows count as complete once sealed.
  VornRbConfig solo = config(0, 2);
  // A mask of 0 would bring back the default and wait for seat 1. Naming just the local seat
  // leaves no peer to wait for.
  solo.expected_peer_mask = 0x1;
  Core c(solo);
  // Having no one to wait for is not enough; there must be a sealed span first.
  EXPECT_FALSE(vorn_rb_all_peer_seal_rows_complete(c.rb));
  c.begin(1, 5, 6);
  ASSERT_TRUE(vorn_rb_seal_inputs(c.rb, 5, 6));
  EXPECT_TRUE(vorn_rb_all_peer_seal_rows_complete(c.rb));
}

TEST(RbCore, DecideStickReplaceUsesDefaults) {
  Core c(config(0, 2));
  VornContractFrame p{}, a{};
  p.stick_x = 30, p.stick_y = 30, a.stick_x = 32, a.stick_y = 29, a.tick = 1;
  EXPECT_EQ(vorn_rb_decide_stick_replace(c.rb, &p, &a, 1), 5u);
  // Nothing else changes between the two calls, so the invented flag alone turns the result from 5
  // to 0.
  p.invented = 1;
  EXPECT_EQ(vorn_rb_decide_stick_replace(c.rb, &p, &a, 1), 0u);
  EXPECT_EQ(vorn_rb_decide_stick_replace(nullptr, &p, &a, 1), 0u);
}

// Every call accepts a null handle and gives its neutral answer. CreationClamps depends on this
// when it destroys the result of a refused creation.
TEST(RbCore, NullHandles) {
  EXPECT_FALSE(vorn_rb_seal_inputs(nullptr, 1, 2));
  EXPECT_FALSE(vorn_rb_extend_target(nullptr, 1));
  EXPECT_EQ(vorn_rb_get_phase(nullptr), 0u);
  EXPECT_EQ(vorn_rb_expected_peer_mask(nullptr), 0u);
  EXPECT_FALSE(vorn_rb_all_peer_seal_rows_complete(nullptr));
  vorn_rb_session_reset(nullptr);
  vorn_rb_begin_episode(nullptr, nullptr);
  vorn_rb_destroy(nullptr);
}

}  // namespace
