// The input history and the hash-check window: the listed cases, and random
// sequences against naive models (a map of every frame ever stored; a map of
// every digest ever noted with resolution recomputed from scratch).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <utility>

#include "net/rollback/vorn_hash_window.h"
#include "net/rollback/vorn_input_history.h"

namespace {

VornInputFrame frame(uint32_t tick, uint16_t buttons, int8_t x = 0, int8_t y = 0, uint8_t aux0 = 0, uint8_t aux1 = 0) {
  VornInputFrame f{};
  f.tick = tick;
  f.buttons = buttons;
  f.stick_x = x;
  f.stick_y = y;
  f.aux[0] = aux0;
  f.aux[1] = aux1;
  f.aux[2] = aux1;
  f.valid = 1;
  return f;
}

TEST(InputHistory, ResetAndNeutral) {
  VornInputHistory h;
  const struct {
    uint32_t asked, want;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {8, 8}, {12, 8}};
  for (const auto& c : cases) {
    vorn_ih_reset(&h, c.asked);
    EXPECT_EQ(h.slot_count, c.want) << c.asked;
  }
  for (const VornInputFrame& n : h.neutral) EXPECT_EQ(n.buttons, 0xFFFF);
  VornInputFrame out;
  ASSERT_TRUE(vorn_ih_invent_hold_last(&h, 3, 0, &out));  // tick 0: no look-back, the neutral row
  EXPECT_EQ(out.buttons, 0xFFFF);
  EXPECT_EQ(out.invented, 1);
  EXPECT_EQ(out.valid, 1);
  EXPECT_FALSE(vorn_ih_invent_hold_last(&h, 8, 0, &out));
  VornInputFrame n = frame(99, 0x0ABC, 5, -5, 7, 9);
  n.invented = 1;
  ASSERT_TRUE(vorn_ih_set_neutral(&h, 2, &n));
  EXPECT_EQ(h.neutral[2].buttons, 0x0ABC);
  EXPECT_EQ(h.neutral[2].tick, 0u);
  EXPECT_EQ(h.neutral[2].invented, 0);
  EXPECT_EQ(h.neutral[2].valid, 0);
  EXPECT_EQ(h.neutral[2].aux[1], 9);
  EXPECT_FALSE(vorn_ih_set_neutral(&h, 8, &n));
  vorn_ih_reset(nullptr, 2);
}

TEST(InputHistory, InventionsLookBack) {
  VornInputHistory h;
  vorn_ih_reset(&h, 2);
  VornInputFrame neutral = frame(0, 0x0FFF, 0, 0, 0, 4);
  vorn_ih_set_neutral(&h, 1, &neutral);
  VornInputFrame a = frame(10, 0x0001, 3, 3, 1, 1), b = frame(11, 0x0080, 20, -20, 6, 8);
  ASSERT_TRUE(vorn_ih_put(&h, 1, &a));
  ASSERT_TRUE(vorn_ih_put(&h, 1, &b));
  VornInputFrame out;
  ASSERT_TRUE(vorn_ih_invent_hold_last(&h, 1, 13, &out));
  EXPECT_EQ(out.tick, 13u);
  EXPECT_EQ(out.buttons, 0x0080);
  EXPECT_EQ(out.stick_x, 20);
  EXPECT_EQ(out.aux[0], 6);
  EXPECT_EQ(out.aux[1], 8);
  EXPECT_EQ(out.invented, 1);
  ASSERT_TRUE(vorn_ih_invent_idle(&h, 1, 14, &out));  // looks back to the invention at 13
  EXPECT_EQ(out.buttons, 0x0FFF);
  EXPECT_EQ(out.stick_x, 0);
  EXPECT_EQ(out.aux[0], 6);  // only the first auxiliary byte is held
  EXPECT_EQ(out.aux[1], 4);
  EXPECT_EQ(h.invented_count, 2u);
  // Promotion replaces the invention with the real input.
  VornInputFrame real = frame(13, 0x0100);
  real.invented = 1;
  ASSERT_TRUE(vorn_ih_promote(&h, 1, &real));
  ASSERT_TRUE(vorn_ih_get(&h, 1, 13, &out));
  EXPECT_EQ(out.invented, 0);
  EXPECT_EQ(out.buttons, 0x0100);
  EXPECT_EQ(h.promoted_count, 1u);
  // Ticks that share an entry do not answer for each other.
  VornInputFrame five = frame(5, 0x5);
  vorn_ih_put(&h, 0, &five);
  EXPECT_TRUE(vorn_ih_get(&h, 0, 5, nullptr));
  EXPECT_FALSE(vorn_ih_get(&h, 0, 133, &out));
  // Refusals.
  VornInputFrame invalid = frame(6, 1);
  invalid.valid = 0;
  EXPECT_FALSE(vorn_ih_put(&h, 0, &invalid));
  EXPECT_FALSE(vorn_ih_put(&h, 2, &five));  // outside the slot count
  EXPECT_FALSE(vorn_ih_promote(&h, 0, &invalid));
}

// Naive history: every frame ever put, looked up by (seat, tick) with the
// 128-tick reach of the real one.
TEST(InputHistory, AgreesWithANaiveModel) {
  std::mt19937 rng(137);
  for (int round = 0; round < 20; round++) {
    const uint32_t slots = 1 + rng() % 8;
    VornInputHistory h;
    vorn_ih_reset(&h, slots);
    std::map<std::pair<uint32_t, uint32_t>, VornInputFrame> model;  // (seat, tick) -> frame
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> slot_of;      // (seat, index) -> tick held
    uint32_t base = rng() % 1000;
    auto live = [&](uint32_t seat, uint32_t tick) {
      auto it = slot_of.find({seat, tick & 127});
      return it != slot_of.end() && it->second == tick;
    };
    for (int op = 0; op < 2000; op++) {
      const uint32_t seat = rng() % slots;
      const uint32_t tick = base + rng() % 300;
      switch (rng() % 4) {
        case 0: {
          VornInputFrame f = frame(tick, (uint16_t)rng(), (int8_t)rng(), (int8_t)rng(), (uint8_t)rng());
          f.invented = rng() % 2;
          ASSERT_TRUE(vorn_ih_put(&h, seat, &f));
          model[{seat, tick}] = f;
          slot_of[{seat, tick & 127}] = tick;
          break;
        }
        case 1: {
          VornInputFrame out;
          const bool hold = rng() % 2;
          ASSERT_TRUE(hold ? vorn_ih_invent_hold_last(&h, seat, tick, &out) : vorn_ih_invent_idle(&h, seat, tick, &out));
          VornInputFrame want = h.neutral[seat];
          const uint32_t reach = tick < 127 ? tick : 127;
          for (uint32_t k = 1; k <= reach; k++) {
            if (!live(seat, tick - k)) continue;
            const VornInputFrame& last = model[{seat, tick - k}];
            if (hold) {
              want.buttons = last.buttons;
              want.stick_x = last.stick_x;
              want.stick_y = last.stick_y;
              memcpy(want.aux, last.aux, 3);
            } else {
              want.aux[0] = last.aux[0];
            }
            break;
          }
          want.tick = tick;
          want.invented = 1;
          want.valid = 1;
          ASSERT_EQ(memcmp(&out, &want, sizeof out), 0) << "round " << round << " op " << op;
          model[{seat, tick}] = want;
          slot_of[{seat, tick & 127}] = tick;
          break;
        }
        default: {
          VornInputFrame out;
          const bool got = vorn_ih_get(&h, seat, tick, &out);
          ASSERT_EQ(got, live(seat, tick));
          if (got) {
            VornInputFrame want = model[{seat, tick}];
            ASSERT_EQ(memcmp(&out, &want, sizeof out), 0);
          }
          break;
        }
      }
      if (rng() % 200 == 0) base += 50;
    }
  }
}

TEST(HashWindow, ResolvesUpToTheFirstMismatch) {
  VornHashWindow w;
  vorn_hc_reset(&w);
  EXPECT_EQ(vorn_hc_resolved_through(&w), 0u);
  EXPECT_FALSE(vorn_hc_confirm_through(&w, 0));
  for (uint32_t t = 0; t < 10; t++) {
    vorn_hc_note_local(&w, t, 1000 + t);
    vorn_hc_note_peer(&w, t, t == 6 ? 66 : 1000 + t);
  }
  EXPECT_EQ(vorn_hc_resolved_through(&w), 5u);
  EXPECT_TRUE(vorn_hc_confirm_through(&w, 5));
  EXPECT_FALSE(vorn_hc_confirm_through(&w, 6));
  uint32_t tick = 0, local = 0, peer = 0;
  ASSERT_TRUE(vorn_hc_peek_mismatch(&w, &tick, &local, &peer));
  EXPECT_EQ(tick, 6u);
  EXPECT_EQ(local, 1006u);
  EXPECT_EQ(peer, 66u);
  // A corrected peer digest resolves the rest.
  vorn_hc_note_peer(&w, 6, 1006);
  EXPECT_EQ(vorn_hc_resolved_through(&w), 9u);
  EXPECT_FALSE(vorn_hc_peek_mismatch(&w, nullptr, nullptr, nullptr));
  uint32_t d = 0;
  EXPECT_TRUE(vorn_hc_local_digest(&w, 9, &d));
  EXPECT_EQ(d, 1009u);
  EXPECT_FALSE(vorn_hc_peer_digest(&w, 137, &d));
}

TEST(HashWindow, PrimeAfter) {
  VornHashWindow w;
  vorn_hc_reset(&w);
  vorn_hc_set_peer_mask(&w, 0x106);
  EXPECT_EQ(vorn_hc_peer_mask(&w), 0x06u);
  vorn_hc_prime_after(&w, 100);
  EXPECT_EQ(vorn_hc_peer_mask(&w), 0x06u);  // the mask survives
  EXPECT_EQ(vorn_hc_resolved_through(&w), 100u);
  vorn_hc_set_peer_mask(&w, 0);
  vorn_hc_note_local(&w, 100, 1);  // already resolved: no effect
  vorn_hc_note_local(&w, 102, 2);
  vorn_hc_note_peer(&w, 102, 2);
  EXPECT_EQ(vorn_hc_resolved_through(&w), 100u);
  vorn_hc_note_local(&w, 101, 3);
  vorn_hc_note_peer(&w, 101, 3);
  EXPECT_EQ(vorn_hc_resolved_through(&w), 102u);
  // Resolution stops for good at all ones.
  vorn_hc_prime_after(&w, 0xFFFFFFFFu);
  vorn_hc_note_local(&w, 0, 1);
  vorn_hc_note_peer(&w, 0, 1);
  EXPECT_EQ(vorn_hc_resolved_through(&w), 0xFFFFFFFFu);
  EXPECT_FALSE(vorn_hc_peek_mismatch(&w, nullptr, nullptr, nullptr));
  EXPECT_FALSE(vorn_hc_heal_stale_gap(&w));
}

TEST(HashWindow, MaskedPeers) {
  VornHashWindow w;
  vorn_hc_reset(&w);
  vorn_hc_set_peer_mask(&w, 0x6);  // seats 1 and 2
  vorn_hc_note_local(&w, 0, 50);
  vorn_hc_note_peer_from(&w, 1, 0, 50);
  EXPECT_EQ(vorn_hc_resolved_through(&w), 0u);
  EXPECT_FALSE(vorn_hc_confirm_through(&w, 0));  // seat 2 has not reported
  vorn_hc_note_peer_from(&w, 3, 0, 50);          // not in the mask
  vorn_hc_note_peer_from(&w, 9, 0, 50);
  EXPECT_FALSE(vorn_hc_confirm_through(&w, 0));
  vorn_hc_note_peer_from(&w, 2, 0, 50);
  EXPECT_TRUE(vorn_hc_confirm_through(&w, 0));
  // Tick 1: seat 1 agrees with us, seat 2 does not.
  vorn_hc_note_local(&w, 1, 70);
  vorn_hc_note_peer_from(&w, 2, 1, 71);
  vorn_hc_note_peer_from(&w, 1, 1, 70);
  EXPECT_FALSE(vorn_hc_confirm_through(&w, 1));
  uint32_t tick, local, peer;
  ASSERT_TRUE(vorn_hc_peek_mismatch(&w, &tick, &local, &peer));
  EXPECT_EQ(tick, 1u);
  EXPECT_EQ(local, 70u);
  EXPECT_EQ(peer, 71u);  // the first seat that differs, not the lowest
  // Seat 2 reporting again with the agreeing digest settles the tick.
  vorn_hc_note_peer_from(&w, 2, 1, 70);
  EXPECT_TRUE(vorn_hc_confirm_through(&w, 1));
}

// Ticks 0..29 noted on both sides (but for one the peer's digest was lost):
// the machines differ from one tick on, or one digest is wrong, or both.
TEST(HashWindow, AForkForGoodIsTheNewestRunOfDifferingTicks) {
  struct Case {
    const char* name;
    int differ_from;  // the peer differs from this tick on; -1: never
    int wrong_at;     // one wrong digest only at this tick; -1: none
    int lost_at;      // the peer's digest of this tick never came; -1: none
    uint32_t min_ticks;
    bool expected;
    uint32_t expected_tick;
  };
  const Case cases[] = {
      {"differs from tick 10 on", 10, -1, -1, 8, true, 10},
      {"one wrong digest, agreeing ticks after it", -1, 15, -1, 8, false, 0},
      {"one wrong digest, then a fork for good", 20, 5, -1, 8, true, 20},
      {"a run too short yet", 25, -1, -1, 8, false, 0},
      {"a lost digest before the fork does not hide it", 20, -1, 12, 8, true, 20},
      {"a lost digest at the fork starts the run one later", 20, -1, 20, 8, true, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VornHashWindow w;
    vorn_hc_reset(&w);
    for (uint32_t t = 0; t < 30; t++) {
      vorn_hc_note_local(&w, t, 500 + t);
      if ((int)t == c.lost_at) continue;
      const bool differs = (c.differ_from >= 0 && (int)t >= c.differ_from) || (int)t == c.wrong_at;
      vorn_hc_note_peer(&w, t, differs ? 900 + t : 500 + t);
    }
    uint32_t tick = 0;
    EXPECT_EQ(vorn_hc_fork_for_good(&w, c.min_ticks, &tick), c.expected);
    if (c.expected) {
      EXPECT_EQ(tick, c.expected_tick);
    }
  }
  // Resolved past everything: nothing left to judge.
  VornHashWindow w;
  vorn_hc_reset(&w);
  vorn_hc_prime_after(&w, 40);
  for (uint32_t t = 30; t < 40; t++) {
    vorn_hc_note_local(&w, t, 1);
    vorn_hc_note_peer(&w, t, 2);
  }
  EXPECT_FALSE(vorn_hc_fork_for_good(&w, 1, nullptr));
  EXPECT_FALSE(vorn_hc_fork_for_good(nullptr, 0, nullptr));
}

TEST(HashWindow, HealStaleGap) {
  VornHashWindow w;
  vorn_hc_reset(&w);
  EXPECT_FALSE(vorn_hc_heal_stale_gap(&w));  // never resolved
  vorn_hc_prime_after(&w, 50);
  EXPECT_FALSE(vorn_hc_heal_stale_gap(&w));  // nothing beyond 50
  for (uint32_t t : {180u, 181u}) {
    vorn_hc_note_local(&w, t, t * 7);
    vorn_hc_note_peer(&w, t, t * 7);
  }
  VornHashWindow blocked = w;
  vorn_hc_note_local(&blocked, 170, 1);
  vorn_hc_note_peer(&blocked, 170, 2);
  EXPECT_FALSE(vorn_hc_heal_stale_gap(&blocked));
  VornHashWindow near = w;
  vorn_hc_note_local(&near, 51, 5);  // the next tick is still on its way
  EXPECT_FALSE(vorn_hc_heal_stale_gap(&near));
  EXPECT_TRUE(vorn_hc_heal_stale_gap(&w));
  EXPECT_EQ(vorn_hc_resolved_through(&w), 181u);
}

// Naive window: every digest ever noted (both sides), resolution recomputed
// from the primed tick over ticks still held in the 128-entry window.
TEST(HashWindow, AgreesWithANaiveModel) {
  std::mt19937 rng(1137);
  for (int round = 0; round < 30; round++) {
    VornHashWindow w;
    vorn_hc_reset(&w);
    std::map<uint32_t, uint32_t> local, peer;
    bool resolved = false;
    uint32_t through = 0;
    auto held = [](const std::map<uint32_t, uint32_t>& side, uint32_t t, uint32_t* d) {
      // The newest note of an entry wins, so t is held only when no later tick mapped there.
      auto it = side.find(t);
      if (it == side.end()) return false;
      for (auto j = side.upper_bound(t); j != side.end(); ++j)
        if ((j->first & 127) == (t & 127)) return false;
      *d = it->second;
      return true;
    };
    auto advance = [&] {
      uint32_t n = resolved ? through + 1 : 0;
      bool moved = false;
      uint32_t a, b;
      while (held(local, n, &a) && held(peer, n, &b) && a == b) n++, moved = true;
      if (moved) resolved = true, through = n - 1;
    };
    uint32_t top = 0;
    for (int op = 0; op < 600; op++) {
      const uint32_t t = top + rng() % 6 - (top >= 3 ? 3 : 0);
      const uint32_t d = rng() % 20 == 0 ? 7 : t * 31;
      if (rng() % 2) {
        vorn_hc_note_local(&w, t, d);
        local.erase(t);
        local[t] = d;
      } else {
        vorn_hc_note_peer(&w, t, d);
        peer.erase(t);
        peer[t] = d;
      }
      // Re-noting an older tick into a reused entry is the window's rule too.
      advance();
      if (t > top) top = t;
      ASSERT_EQ(vorn_hc_resolved_through(&w), resolved ? through : 0u) << "round " << round << " op " << op;
      ASSERT_EQ(vorn_hc_confirm_through(&w, t), resolved && through >= t);
    }
  }
}

}  // namespace
