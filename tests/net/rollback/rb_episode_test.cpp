// Episodes of one rollback driver whose peers are the test (a scripted wire):
// opening as initiator and follower with their refusals, the seal rows it
// sends and takes, the baseline, the replay (inline and incremental) with its
// digests, verification, commit and tip hold, tip extensions, aborts, the
// re-sends, and the control messages that need an episode.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/net/rollback/rb_wire_node.h"

namespace {

using rbtoy::WireNode;

constexpr uint8_t kNack = 0, kBegin = 1, kAbort = 2, kCommitted = 3;
constexpr uint16_t kLocalPad = 0x0123, kRemotePad = 0x0456;

// The state the toy machine had when the snapshot of a tick was taken here.
uint32_t state_at(uint32_t tick) { return 1000u + tick; }

// The digest the toy machine ends with after running first..last from the
// state of `first`'s snapshot, seat s playing pads[s] throughout.
uint32_t replayed(uint32_t first, uint32_t last, const std::vector<uint16_t>& pads) {
  rbtoy::ToyHost h;
  h.state = state_at(first);
  for (uint32_t t = first; t <= last; t++) {
    h.row_tick = t;
    h.row_count = (uint32_t)pads.size();
    for (size_t s = 0; s < pads.size(); s++) {
      memset(&h.rows[s], 0, sizeof h.rows[s]);
      h.rows[s].tick = t;
      h.rows[s].buttons = pads[s];
      h.rows[s].valid = 1;
    }
    h.run();
  }
  return h.state;
}

struct EpisodeNode : WireNode {
  std::vector<VornMsg> out;  // everything sent, in order

  // Puts the driver at `sim` with snapshots of snaps_from..sim-1 and input
  // rows of every seat for the ticks before `sim` (real ones for remote seats
  // when remote_real, predictions otherwise). The hold keeps live admission
  // from moving the sim tick.
  void at(uint32_t sim, uint32_t snaps_from, bool remote_real = true, bool local_rows = true) {
    driver->boot_verified = 1;
    for (uint32_t t = snaps_from; t < sim; t++) {
      host.state = state_at(t);
      host.snap_save(&host, t);
    }
    host.saved.clear();
    host.state = 0xC0DE;  // the live state
    const uint32_t n = (uint32_t)slot_count;
    const uint32_t lo = sim > 127 ? sim - 127 : 0;
    for (uint32_t t = lo; t < sim; t++) {
      for (uint32_t s = 0; s < n; s++) {
        if (s == local_slot && !local_rows) continue;
        VornInputFrame f;
        memset(&f, 0, sizeof f);
        f.tick = t;
        f.buttons = s == local_slot ? kLocalPad : kRemotePad;
        f.valid = 1;
        f.invented = s != local_slot && !remote_real;
        vorn_ih_put(&driver->history, s, &f);
      }
    }
    jump_to(sim);
    vorn_rb_driver_set_hold(driver, sim);
  }
  int step() {
    const int r = poll();
    collect();
    return r;
  }
  void collect() {
    std::vector<VornMsg> v = wire.sent();
    out.insert(out.end(), v.begin(), v.end());
  }
  std::vector<VornMsg> of(int type, int kind = -1) {
    collect();
    std::vector<VornMsg> r;
    for (const VornMsg& m : out)
      if (m.type == type && (kind < 0 || m.sync_kind == kind)) r.push_back(m);
    return r;
  }
  std::vector<VornMsg> syncs(uint8_t kind) { return of(VORN_MSG_RB_SYNC, kind); }
  void forget() {
    collect();
    out.clear();
  }
  // Seat 1's real rows for load..target, in chunks of 24.
  void peer_rows(uint32_t epoch, uint32_t load, uint32_t target, uint8_t seat = 1) {
    const uint32_t n = target - load + 1;
    for (uint32_t first = 0; first < n; first += 24) {
      const uint32_t count = n - first < 24 ? n - first : 24;
      seal_rows(seat, epoch, load, target, seat, first, std::vector<uint16_t>(count, kRemotePad));
    }
  }
  uint32_t stage() const { return driver->stage; }
  const VornRbEpisode& ep() const { return driver->ep; }
};

class Episode : public ::testing::Test {
 protected:
  std::vector<std::string> vars;
  void SetUp() override { vorn_os_test_clock_set(7000000); }
  void TearDown() override {
    for (const std::string& v : vars) unsetenv(v.c_str());
    vorn_os_test_clock_release();
  }
  void env(const std::string& name, const char* value) {
    setenv(name.c_str(), value, 1);
    vars.push_back(name);
  }
  // An initiator's episode 95..99 at sim 100, driven into "verifying".
  void to_verifying(EpisodeNode& n) {
    ASSERT_EQ(rb_begin_episode(n.driver, 95, 1, 1, 0, 0, 0, 0), 1) << n.host.all();
    n.step();
    ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING) << n.host.all();
  }
  // Seat 0 following seat 1's episode 9 over 95..99 at sim 100 (seat 1's
  // rows predicted, so that its sealed rows are needed).
  void follow_nine(EpisodeNode& n) {
    n.open(2, 0);
    ASSERT_EQ(n.start(), 1);
    n.at(100, 60, false);
    n.sync(1, 9, 95, 95, 99, 1, kBegin);
  }
  // Commits the running episode with the POST of every peer.
  void commit(EpisodeNode& n, std::vector<uint8_t> peers = {1}) {
    for (uint8_t p : peers) n.post(p, n.ep().epoch_id, n.ep().target_tick, n.driver->post_local);
    n.step();
  }
};

// ---- Opening ------------------------------------------------------------------------------------

TEST_F(Episode, OpeningAsInitiatorOrFollower) {
  struct Case {
    const char* name;
    uint32_t sim, snaps_from;
    std::function<void(EpisodeNode&)> setup;
    std::function<int(EpisodeNode&)> open;
    int opened;
    uint32_t load, target;
    const char* line;
  };
  auto none = [](EpisodeNode&) {};
  auto initiate = [](uint32_t mismatch) {
    return [mismatch](EpisodeNode& n) { return rb_begin_episode(n.driver, mismatch, 1, 1, 0, 0, 0, 0); };
  };
  auto follow = [](uint32_t load, uint32_t target) {
    return [load, target](EpisodeNode& n) { return rb_begin_episode(n.driver, load, 1, 0, load, target, 9, 0); };
  };
  const std::vector<Case> cases = {
      {"initiator loads at the mismatch", 100, 60, none, initiate(95), 1, 95, 99,
       "rbe: RESIM episode #1 initiator slot=1 mismatch=95 load=95 target=99 (rewind 5 frames, replay 5) epoch=8"},
      {"the fork cap loads from before it", 100, 60, [](EpisodeNode& n) { n.driver->fork_cap = 90; }, initiate(95), 1,
       89, 99, "rbe: RESIM episode #1 initiator slot=1 mismatch=95 load=89 target=99"},
      {"the newest snapshot at or below the fork cap", 100, 60,
       [](EpisodeNode& n) {
         n.driver->fork_cap = 90;
         rbe_snap_ring_drop_tick(n.host.ring, 89);
       },
       initiate(95), 1, 88, 99, "mismatch=95 load=88 target=99"},
      {"a fork cap the ring no longer reaches is lifted", 100, 60, [](EpisodeNode& n) { n.driver->fork_cap = 50; },
       initiate(95), 1, 95, 99, "RB fork cap 50 aged out (oldest snap 60) — lifted"},
      {"older than the oldest snapshot", 100, 60, none, initiate(55), 0, 0, 0,
       "RB episode refused at mismatch=55 — no snapshot in reach (ring oldest=60, confirmed through=0, fork_cap=0)"},
      {"a span of 64 rows", 100, 36, none, initiate(36), 1, 36, 99, "load=36 target=99 (rewind 64 frames, replay 64)"},
      {"a span of 65 rows", 101, 38, [](EpisodeNode& n) { n.host.snap_save(&n.host, 36); }, initiate(36), 0, 0, 0,
       "RB episode refused — span 36..100 exceeds the 64-row seal mask (fork_cap=0)"},
      {"no mismatch tick", 100, 60, none, initiate(0), 0, 0, 0, ""},
      {"a mismatch far beyond our tick", 100, 60, none, initiate(0xFFFFFFF0u), 0, 0, 0,
       "RB episode refused — span 99..4294967280 exceeds the 64-row seal mask (fork_cap=0)"},
      {"a cooldown", 100, 60, [](EpisodeNode& n) { n.driver->cooldown_until = 101; }, initiate(95), 0, 0, 0, ""},
      {"draining", 100, 60, [](EpisodeNode& n) { vorn_rb_driver_request_quiesce(n.driver); }, initiate(95), 0, 0, 0,
       "RB drain: correction not opened mismatch=95 slot=1 — draining, so no new episode opens (1 so far)"},
      {"follower", 100, 60, none, follow(95, 99), 1, 95, 99,
       "rbe: RESIM episode #1 follower slot=1 mismatch=95 load=95 target=99 (rewind 5 frames, replay 5) epoch=9"},
      {"follower at its live tip", 100, 60,
       [](EpisodeNode& n) { ASSERT_EQ(vorn_session_prepare_local_tip(n.session, 100), 1); }, follow(100, 100), 1, 100,
       100, "RB follow at our live tip epoch=9 load=100 — the load snapshot is the live state; taken now"},
      {"follower without the load snapshot", 100, 60, none, follow(50, 60), 0, 0, 0,
       "RB follow refused epoch=9 span=50..60 — no snapshot at load tick (ring oldest=60, our sim=100)"},
      {"follower owing an older correction", 60, 30, [](EpisodeNode& n) { rb_owe(n.driver, 40, 1); }, follow(50, 55), 0,
       0, 0,
       "RB follow refused epoch=9 span=50..55 — we owe a correction at tick=40 slot=1 before it; NACK at frontier=39"},
      {"follower owing a correction at the load", 60, 30, [](EpisodeNode& n) { rb_owe(n.driver, 40, 1); },
       follow(40, 55), 1, 40, 55, "rbe: RESIM episode #1 follower slot=1 mismatch=40 load=40 target=55"},
      {"follower without its own rows", 100, 60,
       [](EpisodeNode& n) {
         vorn_ih_reset(&n.driver->history, 2);
         n.at(100, 100, true, false);
       },
       follow(95, 99), 0,
       0, 0, "RB follow refused epoch=9 span=95..99 — no local row at tick=95 (our sim=100); NACK at frontier=0"},
      {"follower whose input for the target is not sampled yet", 100, 60, none, follow(95, 104), 0, 0, 0,
       "RB follow deferred epoch=9 span=95..104 — our input for tick=100 is not sampled yet (our sim=100); following "
       "when it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EpisodeNode n;
    n.open(2, 0);
    ASSERT_EQ(n.start(), 1);
    n.at(c.sim, c.snaps_from);
    c.setup(n);
    n.forget();
    EXPECT_EQ(c.open(n), c.opened) << n.host.all();
    if (*c.line) {
      EXPECT_EQ(n.host.count(c.line), 1u) << n.host.all();
    }
    const std::vector<VornMsg> begins = n.syncs(kBegin);
    const std::vector<VornMsg> nacks = n.syncs(kNack);
    if (c.opened) {
      EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_SEALING);
      EXPECT_EQ(n.ep().load_tick, c.load);
      EXPECT_EQ(n.ep().target_tick, c.target);
      EXPECT_EQ(vorn_rb_get_seal_span(n.driver->core), c.target - c.load + 1);
      EXPECT_EQ(vorn_rb_driver_episode_count(n.driver), 1u);
      // Our sealed rows go out in chunks of 24.
      const std::vector<VornMsg> rows = n.of(VORN_MSG_RB_SEAL_ROWS);
      ASSERT_EQ(rows.size(), (c.target - c.load + 24) / 24);
      for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(rows[i].seal_first_row, 24u * i);
        EXPECT_EQ(rows[i].seal_d, 0);
        EXPECT_EQ(rows[i].seal_b, c.load);
        EXPECT_EQ(rows[i].seal_c, c.target);
        EXPECT_EQ(rows[i].seal_rows[0][0] | rows[i].seal_rows[0][1] << 8, kLocalPad);
      }
      if (n.driver->initiator) {
        ASSERT_EQ(begins.size(), 1u);
        EXPECT_EQ(begins[0].sync_a, n.ep().epoch_id);
        EXPECT_EQ(begins[0].sync_c, c.load);
        EXPECT_EQ(begins[0].sync_d, c.target);
        EXPECT_EQ(begins[0].sync_e, 1);
      } else {
        EXPECT_TRUE(begins.empty()) << "a follower does not announce";
      }
      EXPECT_TRUE(nacks.empty());
    } else {
      EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_IDLE);
      EXPECT_TRUE(begins.empty());
      EXPECT_TRUE(n.of(VORN_MSG_RB_SEAL_ROWS).empty());
      const bool follower_refusal = std::string(c.line).find("RB follow refused") == 0;
      EXPECT_EQ(nacks.size(), follower_refusal ? 1u : 0u) << "every refusal to follow is answered";
      if (c.name == std::string("follower owing an older correction")) {
        EXPECT_EQ(nacks[0].sync_d, 39u);
      }
    }
  }
}

TEST_F(Episode, EpochsNumberTheInitiatorsEpisodesAfterItsSeat) {
  EpisodeNode n;
  n.open(3, 2);
  ASSERT_EQ(n.start(), 1);
  n.at(100, 60);
  for (uint32_t k = 1; k <= 3; k++) {
    ASSERT_EQ(rb_begin_episode(n.driver, 95, 1, 1, 0, 0, 0, 0), 1);
    EXPECT_EQ(n.ep().epoch_id, 2u + 8u * k);
    rb_episode_clear(n.driver);
  }
}

TEST_F(Episode, HeldMessagesOfAnEpisodeAreTakenWhenItsBeginIsFollowed) {
  EpisodeNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.at(100, 60, false);
  const uint32_t good[4] = {state_at(95), state_at(95) * 3u, state_at(95) * 5u, state_at(95) * 7u};
  const uint32_t other[4] = {1, 2, 3, 4};
  n.peer_rows(9, 95, 99);
  n.baseline(1, 9, 95, good);
  n.post(1, 9, 99, 0x1234);
  n.seal(1, 17, 95, 99, 1, 0, 5);  // a later generation: still held after the follow
  n.step();
  EXPECT_EQ(n.host.count("RB BASELINE epoch=9 arrived before its BEGIN — held for it"), 1u) << n.host.all();
  EXPECT_EQ(n.host.count("RB POST epoch=9 arrived before its BEGIN — held for it"), 1u);
  EXPECT_EQ(n.driver->early_seal_count, 2u);
  n.sync(1, 9, 95, 95, 99, 1, kBegin);
  n.step();
  EXPECT_EQ(n.host.count("RB SEAL_ROWS epoch=9: 1 chunk(s) taken from the early buffer"), 1u) << n.host.all();
  EXPECT_EQ(n.host.count("RB BASELINE epoch=9 taken from the early buffer"), 1u);
  EXPECT_EQ(n.host.count("RB POST epoch=9 taken from the early buffer"), 1u);
  ASSERT_EQ(n.driver->early_seal_count, 1u);
  EXPECT_EQ(n.driver->early_seals[0].epoch, 17u);
  // The held rows completed the seal at once: replayed, baseline compared
  // without a fork, and the held POST (another digest) waits in verifying.
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING) << n.host.all();
  EXPECT_EQ(n.host.count("FORK"), 0u);
  EXPECT_EQ(n.driver->post_mask, 2u);

  // A held BASELINE of the same epoch for another load tick is dropped.
  EpisodeNode m;
  m.open(2, 0);
  ASSERT_EQ(m.start(), 1);
  m.at(100, 60, false);
  m.baseline(1, 9, 94, other);
  m.sync(1, 9, 95, 95, 99, 1, kBegin);
  m.step();
  EXPECT_EQ(m.host.count("RB BASELINE epoch=9 taken from the early buffer"), 0u);
  EXPECT_EQ(m.driver->early_baseline_mask, 0u);
  EXPECT_EQ(m.driver->baseline_pending, 0u);
  // So is one for the running episode that names another load tick.
  m.baseline(1, 9, 94, other);
  m.step();
  EXPECT_EQ(m.driver->baseline_pending, 0u);
  EXPECT_EQ(m.host.count("FORK"), 0u);
}

// ---- Phases ---------------------------------------------------------------------------------------

TEST_F(Episode, ASixtyFourTickSpanReplaysWithinOnePollAndSendsEveryDigest) {
  EpisodeNode n;
  n.open(2, 0);
  n.host.resize_ring(80);  // the 64 snapshots of the span and the live tip
  ASSERT_EQ(n.start(), 1);
  n.at(100, 36, false);
  const uint32_t live = n.host.digest();
  ASSERT_EQ(rb_begin_episode(n.driver, 36, 1, 1, 0, 0, 0, 0), 1);
  n.step();
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_SEALING) << "seat 1's rows are predictions: wait for its own";
  n.peer_rows(8, 36, 99);
  n.forget();
  EXPECT_EQ(n.step(), 0);
  // All of it in that one poll: the live tip saved, the load, the baseline,
  // 64 re-run ticks, their frame commits, the POST.
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING) << n.host.all();
  EXPECT_EQ(n.host.saved.front(), 100u) << "the live tip, before the load";
  EXPECT_EQ(n.host.resim_begins, 1);
  EXPECT_EQ(n.host.resim_ends, 1);
  EXPECT_EQ(n.driver->in_resim, 0);
  EXPECT_EQ(vorn_rb_driver_resim_ticks(n.driver), 64u);
  EXPECT_EQ(n.sim(), 100u);
  const std::vector<VornMsg> baselines = n.of(VORN_MSG_RB_BASELINE);
  ASSERT_EQ(baselines.size(), 1u);
  EXPECT_EQ(baselines[0].baseline_a, 8u);
  EXPECT_EQ(baselines[0].baseline_b, 36u);
  EXPECT_EQ(baselines[0].baseline_digest[0], state_at(36));
  EXPECT_EQ(baselines[0].baseline_digest[1], state_at(36) * 3u);
  const std::vector<VornMsg> commits = n.of(VORN_MSG_RB_FRAME_COMMIT);
  ASSERT_EQ(commits.size(), 64u);
  for (uint32_t i = 0; i < 64; i++) {
    EXPECT_EQ(commits[i].commit_tick, 36 + i);
    EXPECT_EQ(commits[i].commit_value, n.host.digest_of[36 + i]);
    uint32_t noted = 0;
    ASSERT_TRUE(vorn_hc_local_digest(&n.driver->hc[1], 36 + i, &noted));
    EXPECT_EQ(noted, commits[i].commit_value);
  }
  const uint32_t expected = replayed(36, 99, {kLocalPad, kRemotePad});
  EXPECT_EQ(n.host.digest_of[99], expected);
  const std::vector<VornMsg> posts = n.of(VORN_MSG_RB_POST);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].post_a, 8u);
  EXPECT_EQ(posts[0].post_b, 99u);
  EXPECT_EQ(posts[0].post_c, expected);
  EXPECT_EQ(posts[0].post_flag, 1);
  EXPECT_NE(expected, live);
  // Snapshots past the target went; the replay saved every tick again.
  EXPECT_FALSE(rbe_snap_ring_has(n.host.ring, 100));
  EXPECT_TRUE(rbe_snap_ring_has(n.host.ring, 99));
  // The peer agrees: committed into a tip hold, the fork cap lifted, windows primed.
  n.driver->fork_cap = 37;
  commit(n);
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_TIPHOLD);
  EXPECT_EQ(n.host.count("RB committed epoch=8 span=36..99 — tip-hold for 12 ticks"), 1u) << n.host.all();
  EXPECT_EQ(n.host.count("RB fork cap lifted (episode 8 committed through 99)"), 1u);
  EXPECT_EQ(vorn_rb_driver_confirmed_through(n.driver), 99u);
  EXPECT_EQ(vorn_hc_resolved_through(&n.driver->hc[1]), 99u);
  const std::vector<VornMsg> committed = n.syncs(kCommitted);
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0].sync_a, 8u);
  EXPECT_EQ(committed[0].sync_c, 36u);
  EXPECT_EQ(committed[0].sync_d, 99u);
  const std::vector<VornMsg> resolved = n.of(VORN_MSG_RB_RESOLVED);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].resolved_tick, 99u);
  // The peer's COMMITTED ends the hold.
  n.sync(1, 8, 36, 36, 99, 1, kCommitted);
  n.step();
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_IDLE);
  EXPECT_EQ(n.host.count("RB tip-hold ended epoch=8 held=0 ticks (runway 12) — every peer committed"), 1u);
}

TEST_F(Episode, IncrementalReplayPublishesOneTickPerPoll) {
  EpisodeNode n;
  n.open(2, 0);
  n.cfg.incremental_replay = 1;
  n.host.with_run_tick = false;
  ASSERT_EQ(n.start(), 1);
  n.at(100, 60);
  ASSERT_EQ(rb_begin_episode(n.driver, 95, 1, 1, 0, 0, 0, 0), 1);
  for (uint32_t t = 95; t <= 99; t++) {
    SCOPED_TRACE(t);
    ASSERT_EQ(n.step(), 2) << n.host.all();
    EXPECT_STREQ(vorn_rb_driver_stall_tag(n.driver), "replay");
    EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_REPLAYING);
    EXPECT_EQ(n.host.row_tick, t);
    EXPECT_EQ(n.host.row_replay, 1);
    EXPECT_EQ(n.host.rows[1].buttons, kRemotePad);
    EXPECT_EQ(vorn_rb_driver_in_resim(n.driver), 1);
    n.host.run();
    vorn_rb_driver_finish_frame(n.driver);
  }
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING);
  EXPECT_EQ(vorn_rb_driver_in_resim(n.driver), 0);
  EXPECT_EQ(vorn_rb_driver_resim_ticks(n.driver), 5u);
  EXPECT_EQ(n.of(VORN_MSG_RB_FRAME_COMMIT).size(), 5u);
  EXPECT_EQ(n.of(VORN_MSG_RB_POST)[0].post_c, replayed(95, 99, {kLocalPad, kRemotePad}));
  EXPECT_EQ(n.step(), 0);
  EXPECT_STREQ(vorn_rb_driver_stall_tag(n.driver), "episode");
}

TEST_F(Episode, APostForTheTargetBeforeATipExtensionNoLongerCounts) {
  EpisodeNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.at(100, 60);
  to_verifying(n);
  ASSERT_EQ(vorn_session_prepare_local_tip(n.session, 100), 1);  // our input for 100..102
  n.forget();
  ASSERT_TRUE(rb_tip_extend(n.driver, 101, 1, true));
  EXPECT_EQ(n.host.count("RB tip-extend epoch=8 99→101 tick=101 slot=1 (#1, local)"), 1u) << n.host.all();
  const std::vector<VornMsg> ext = n.syncs(kBegin);
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(ext[0].sync_flag, 2);
  EXPECT_EQ(ext[0].sync_b, 101u);
  EXPECT_EQ(ext[0].sync_d, 101u);
  EXPECT_EQ(n.of(VORN_MSG_RB_SEAL_ROWS).size(), 1u) << "our rows again, now 95..101";
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_SEALING);
  n.post(1, 8, 99, 0x5555);  // the peer's POST from before it saw the extension
  n.step();
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_SEALING) << "seat 1's rows for 100 and 101 are missing";
  n.peer_rows(8, 95, 101);
  n.step();
  ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING) << n.host.all();
  EXPECT_EQ(n.sim(), 102u);
  EXPECT_EQ(n.driver->post_mask, 2u);
  n.step();
  EXPECT_EQ(n.driver->post_mask, 0u) << "the old target's POST left the mask";
  n.post(1, 8, 99, n.driver->post_local);
  n.step();
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING);
  commit(n);
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_TIPHOLD) << n.host.all();
}

TEST_F(Episode, APostForkSetsLockstepAndAborts) {
  EpisodeNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.at(500, 470);
  ASSERT_EQ(rb_begin_episode(n.driver, 495, 1, 1, 0, 0, 0, 0), 1);
  n.step();
  ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING);
  ASSERT_EQ(n.sim(), 500u);
  const uint32_t ours = n.driver->post_local;
  n.forget();
  n.post(1, 8, 499, ours ^ 1);
  n.step();
  EXPECT_EQ(n.host.count("RB POST FORK tick=499 local="), 1u) << n.host.all();
  EXPECT_EQ(n.host.count("RB lockstep for 60 ticks (through 560) — post fork"), 1u);
  EXPECT_EQ(n.host.count("RB abort epoch=8 load=495 target=499 class=1 — post digest fork"), 1u);
  EXPECT_EQ(n.driver->lockstep_until, 560u);
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_IDLE);
  EXPECT_EQ(vorn_rb_driver_desync_count(n.driver), 1u);
  uint32_t tick = 0, local = 0, peer = 0;
  const char* partition = nullptr;
  ASSERT_EQ(vorn_rb_driver_last_fork(n.driver, &tick, &partition), 1);
  EXPECT_EQ(tick, 499u);
  EXPECT_STREQ(partition, "post");
  ASSERT_EQ(vorn_rb_driver_fork_digests(n.driver, &local, &peer), 1);
  EXPECT_EQ(local, ours);
  EXPECT_EQ(peer, ours ^ 1);
  const std::vector<VornMsg> aborts = n.syncs(kAbort);
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].sync_b, 1u);
  EXPECT_EQ(aborts[0].sync_c, 500u);
  EXPECT_EQ(n.driver->cooldown_until, 530u);
  EXPECT_EQ(n.host.count("RB tip restored"), 0u) << "the replay had finished: nothing to restore";
  // A later, shorter lockstep does not shorten it.
  n.driver->sim_tick = 510;
  rb_lockstep_after_fork(n.driver, "post fork");
  EXPECT_EQ(n.driver->lockstep_until, 570u);
  n.driver->lockstep_until = 600;
  rb_lockstep_after_fork(n.driver, "post fork");
  EXPECT_EQ(n.driver->lockstep_until, 600u);
}

TEST_F(Episode, ABaselineForkCapsTheNextLoadAndAbortsWithTheLiveTipBack) {
  struct Case {
    const char* name;
    int force_fork;
    uint32_t peer_word[4];  // XORed into our baseline words
    const char* partition;
    bool fork;
  } cases[] = {
      {"agreeing", 0, {0, 0, 0, 0}, "", false},
      {"the master and ppu words differ", 0, {1, 0, 0, 4}, "ppu", true},
      {"only a part word differs: the master word decides", 0, {0, 0, 0, 4}, "", false},
      {"only the master word differs", 0, {8, 0, 0, 0}, "other", true},
      {"wram and apu differ: the first counts", 0, {8, 1, 1, 0}, "wram", true},
      {"forced on the first comparison", 1, {0, 0, 0, 0}, "other", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EpisodeNode n;
    n.open(2, 0);
    ASSERT_EQ(n.start(), 1);
    n.driver->force_fork = c.force_fork;
    n.at(100, 60, false);
    ASSERT_EQ(rb_begin_episode(n.driver, 95, 1, 1, 0, 0, 0, 0), 1);
    const uint32_t w0 = state_at(95);
    const uint32_t peer[4] = {w0 ^ c.peer_word[0], (w0 * 3u) ^ c.peer_word[1], (w0 * 5u) ^ c.peer_word[2],
                              (w0 * 7u) ^ c.peer_word[3]};
    n.baseline(1, 8, 95, peer);
    n.peer_rows(8, 95, 99);
    n.step();
    if (!c.fork) {
      EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING) << n.host.all();
      EXPECT_EQ(n.host.count("FORK"), 0u);
      continue;
    }
    EXPECT_EQ(n.host.count(std::string("RB BASELINE FORK tick=95 partition=") + c.partition), 1u) << n.host.all();
    EXPECT_EQ(n.host.count("RB fork cap — next load must be < 95"), 1u);
    EXPECT_EQ(n.host.count("rbe: forced fork verdict at load=95 (digests actually agree)"), c.force_fork ? 1u : 0u);
    EXPECT_EQ(n.host.count("RB lockstep for 60 ticks (through 160) — baseline fork"), 1u);
    EXPECT_EQ(n.host.count("class=1 — baseline digest fork"), 1u);
    EXPECT_EQ(n.host.count("RB tip restored after the episode ended mid-replay (tick 100) — the baseline load is undone"),
              1u);
    EXPECT_EQ(n.host.digest(), 0xC0DEu) << "the live state is back";
    EXPECT_EQ(n.host.resim_begins, 0) << "aborted before the replay began";
    EXPECT_EQ(n.driver->fork_cap, 95u);
    EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_IDLE);
    // The next episode loads from before the forked tick.
    n.driver->cooldown_until = 0;
    ASSERT_EQ(rb_begin_episode(n.driver, 97, 1, 1, 0, 0, 0, 0), 1);
    EXPECT_EQ(n.ep().load_tick, 94u);
  }
}

TEST_F(Episode, ForcedForksHitEveryThirdComparison) {
  EpisodeNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.driver->force_fork = 3;
  n.at(100, 60, false);
  for (int k = 1; k <= 6; k++) {
    SCOPED_TRACE(k);
    n.driver->cooldown_until = 0;
    n.driver->fork_cap = 0;
    ASSERT_EQ(rb_begin_episode(n.driver, 95, 1, 1, 0, 0, 0, 0), 1);
    const uint32_t w0 = state_at(95);
    const uint32_t same[4] = {w0, w0 * 3u, w0 * 5u, w0 * 7u};
    n.baseline(1, n.ep().epoch_id, 95, same);
    n.peer_rows(n.ep().epoch_id, 95, 99);
    n.step();
    const bool forked = k % 3 == 0;
    EXPECT_EQ(n.stage(), forked ? (uint32_t)VORN_RB_STAGE_IDLE : (uint32_t)VORN_RB_STAGE_VERIFYING) << n.host.all();
    if (!forked) rb_episode_clear(n.driver);
  }
  EXPECT_EQ(n.host.count("rbe: forced fork verdict at load=95 (digests actually agree)"), 2u);
  EXPECT_EQ(vorn_rb_driver_desync_count(n.driver), 2u);
}

// Forks that keep coming back, with no commit between them, mean the machines
// differ for good: the third reports the peers diverged at the first one's tick.
TEST_F(Episode, ThreeForksInARowReportThePeersDiverged) {
  struct Case {
    const char* name;
    std::vector<bool> forks;  // per episode: fork (true) or commit
    bool diverged;
  } cases[] = {
      {"three forks", {true, true, true}, true},
      {"a commit between", {true, true, false, true, true}, false},
      {"three after a commit", {true, false, true, true, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EpisodeNode n;
    n.open(2, 0);
    ASSERT_EQ(n.start(), 1);
    n.at(100, 60, false);
    uint32_t first_of_run = 0;
    for (size_t k = 0; k < c.forks.size(); k++) {
      const uint32_t epoch = 9 + 8 * (uint32_t)k, target = 90 + (uint32_t)k;
      n.sync(1, epoch, 85, 85, target, 1, kBegin);
      n.peer_rows(epoch, 85, target);
      n.step();
      ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING) << n.host.all();
      if (c.forks[k] && (k == 0 || !c.forks[k - 1])) first_of_run = target;
      n.post(1, epoch, target, c.forks[k] ? n.driver->post_local ^ 1 : n.driver->post_local);
      n.step();
      n.driver->stage = VORN_RB_STAGE_IDLE;  // past a tip hold
    }
    uint32_t tick = 0;
    const char* why = nullptr;
    EXPECT_EQ(vorn_rb_driver_peers_diverged(n.driver, &tick, &why), c.diverged ? 1 : 0) << n.host.all();
    if (c.diverged) {
      EXPECT_EQ(tick, first_of_run);
      EXPECT_STREQ(why, "episodes fork again and again");
      EXPECT_EQ(n.host.count("RB peers DIVERGED at tick=" + std::to_string(first_of_run) +
                             " — episodes fork again and again."),
                1u)
          << n.host.all();
    }
  }
}

TEST_F(Episode, ACommitTheCoreRefusesATipHoldForEndsAtOnce) {
  EpisodeNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.at(100, 60);
  to_verifying(n);
  vorn_rb_set_phase(n.driver->core, VORN_RB_PHASE_REPLAYING);
  n.forget();
  commit(n);
  EXPECT_EQ(n.host.count("RB committed epoch=8 span=95..99 — no tip-hold (the core refused it); cleared"), 1u)
      << n.host.all();
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_IDLE);
  EXPECT_EQ(vorn_rb_get_phase(n.driver->core), 0u);
  EXPECT_EQ(vorn_rb_driver_confirmed_through(n.driver), 99u);
  EXPECT_EQ(n.syncs(kCommitted).size(), 1u);
  EXPECT_EQ(n.host.count("RB tip-hold ended"), 0u);
}

TEST_F(Episode, TipHoldEndsWhenItsRunwayIsSpentOrItsWatchdogExpires) {
  for (bool watchdog : {false, true}) {
    SCOPED_TRACE(watchdog ? "watchdog" : "runway");
    EpisodeNode n;
    n.open(2, 0);
    ASSERT_EQ(n.start(), 1);
    n.at(100, 60);
    to_verifying(n);
    commit(n);
    ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_TIPHOLD);
    if (watchdog) {
      vorn_os_test_clock_advance(2001);
    } else {
      n.jump_to(111);  // the runway of 12 covers 100..111
      n.step();
      EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_TIPHOLD);
      n.jump_to(112);
    }
    n.step();
    EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_IDLE);
    if (watchdog) {
      EXPECT_EQ(n.host.count("RB tip-hold expired epoch=8 target=99 sim=100 — releasing"), 1u) << n.host.all();
      EXPECT_EQ(n.host.count("RB tip-hold ended epoch=8 held=0 ticks (runway 12) — watchdog expired"), 1u);
    } else {
      EXPECT_EQ(n.host.count("RB tip-hold ended epoch=8 held=12 ticks (runway 12) — runway spent"), 1u)
          << n.host.all();
    }
  }
}

TEST_F(Episode, AnAbortInTipHoldEndsTheHoldAsAborted) {
  EpisodeNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.at(100, 60);
  to_verifying(n);
  commit(n);
  ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_TIPHOLD);
  n.jump_to(103);
  rb_episode_abort(n.driver, 1, nullptr);
  EXPECT_EQ(n.host.count("RB abort epoch=8 load=95 target=99 class=1 — ?"), 1u) << n.host.all();
  EXPECT_EQ(n.host.count("RB tip-hold ended epoch=8 held=3 ticks (runway 12) — aborted"), 1u);
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_IDLE);
  EXPECT_EQ(n.driver->cooldown_until, 133u);
  EXPECT_EQ(n.ep().epoch_id, 0u);
  // A clear of a tip hold without a message says "cleared".
  EpisodeNode m;
  m.open(2, 0);
  ASSERT_EQ(m.start(), 1);
  m.at(100, 60);
  to_verifying(m);
  commit(m);
  rb_episode_clear(m.driver);
  EXPECT_EQ(m.host.count("RB tip-hold ended epoch=8 held=0 ticks (runway 12) — cleared"), 1u) << m.host.all();
  EXPECT_EQ(m.driver->cooldown_until, 0u);
}

TEST_F(Episode, TheFifthTipExtensionOfAnEpisodeIsRefused) {
  EpisodeNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.at(100, 60);
  to_verifying(n);
  for (uint32_t k = 1; k <= 4; k++) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(rb_tip_extend(n.driver, 97, 1, k % 2 == 0));
    EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_SEALING);
    n.step();  // every row is real: re-run at once
    ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING) << n.host.all();
  }
  EXPECT_EQ(n.host.count("RB tip-extend epoch=8 99→99 tick=97 slot=1 (#4, local)"), 1u) << n.host.all();
  EXPECT_EQ(n.host.count("RB tip-extend epoch=8 99→99 tick=97 slot=1 (#3, from peer)"), 1u);
  EXPECT_FALSE(rb_tip_extend(n.driver, 97, 1, true));
  EXPECT_EQ(n.host.count("RB tip-extend refused epoch=8 tick=97 — 4 already spent on this episode; let it commit so "
                         "a fresh one covers it"),
            1u);
  EXPECT_EQ(vorn_rb_driver_resim_ticks(n.driver), 25u);
  // Nor while sealing, nor draining, nor once the load snapshot has gone.
  n.driver->tip_extends = 0;
  vorn_rb_driver_request_quiesce(n.driver);
  EXPECT_FALSE(rb_tip_extend(n.driver, 97, 1, true));
  EXPECT_EQ(n.host.count("RB tip-extend refused epoch=8 tick=97 — draining, so no new work opens"), 1u);
  rbe_snap_ring_drop_tick(n.host.ring, 95);
  EXPECT_FALSE(rb_tip_extend(n.driver, 97, 1, false));
  EXPECT_EQ(n.host.count("RB tip-extend refused epoch=8 — load snapshot 95 has aged out of the ring"), 1u);
  n.driver->stage = VORN_RB_STAGE_SEALING;
  const size_t lines = n.host.lines.size();
  EXPECT_FALSE(rb_tip_extend(n.driver, 97, 1, false));
  EXPECT_EQ(n.host.lines.size(), lines) << "silently";
}

// A tip extension goes again while the peer's part of the longer span is
// missing, from whichever side extended (here the follower); the peer that
// already runs it answers the repeat with its part instead of extending twice.
TEST_F(Episode, ATipExtensionIsSentAgainAndItsRepeatIsAnsweredNotFollowed) {
  EpisodeNode n;
  follow_nine(n);
  n.peer_rows(9, 95, 99);
  n.step();
  ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING) << n.host.all();
  n.post(1, 9, 99, n.driver->post_local);
  n.step();
  ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_TIPHOLD) << n.host.all();
  ASSERT_EQ(vorn_session_prepare_local_tip(n.session, 100), 1);
  ASSERT_TRUE(rb_tip_extend(n.driver, 101, 1, true));
  n.forget();
  for (int k = 0; k < 5; k++) {
    vorn_os_test_clock_advance(10);
    n.step();
  }
  std::vector<VornMsg> again = n.syncs(kBegin);
  ASSERT_EQ(again.size(), 1u) << "one interval (50 ms) later";
  EXPECT_EQ(again[0].sync_a, 9u);
  EXPECT_EQ(again[0].sync_flag, 2) << "as an extension, not as a BEGIN";
  EXPECT_EQ(again[0].sync_d, 101u);
  EXPECT_EQ(n.of(VORN_MSG_RB_SEAL_ROWS).size(), 1u);

  // The peer extends the same episode as well (its rows reach 101): our
  // extension's repeat reaches it, and its repeat reaches us.
  n.peer_rows(9, 95, 101);
  n.step();
  ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING) << n.host.all();
  n.forget();
  n.sync(1, 9, 101, 95, 101, 1, kBegin, 2);
  n.step();
  EXPECT_EQ(n.driver->tip_extends, 1u);
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING);
  EXPECT_EQ(n.host.count("(#2"), 0u) << n.host.all();
  EXPECT_EQ(n.of(VORN_MSG_RB_SEAL_ROWS).size(), 1u);
  const std::vector<VornMsg> posts = n.of(VORN_MSG_RB_POST);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].post_b, 101u);
  EXPECT_EQ(posts[0].post_flag, 0);
  EXPECT_TRUE(n.syncs(kNack).empty());

  // An extension for a target we never reached is still declined once the
  // episode has ended.
  n.post(1, 9, 101, n.driver->post_local);
  n.step();
  n.driver->stage = VORN_RB_STAGE_IDLE;
  n.forget();
  n.sync(1, 9, 104, 95, 104, 1, kBegin, 2);
  n.step();
  EXPECT_EQ(n.syncs(kNack).size(), 1u) << n.host.all();
}

TEST_F(Episode, ResendsComeTwicePerRoundTripWithAFloorOf50Ms) {
  for (uint32_t rtt : {30u, 140u, 240u}) {
    SCOPED_TRACE(rtt);
    const uint32_t interval = rtt / 2 > 50 ? rtt / 2 : 50;
    // BEGIN re-sends while sealing, until the time-out aborts.
    EpisodeNode n;
    n.open(2, 0);
    ASSERT_EQ(n.start(), 1);
    n.at(100, 60, false);
    n.driver->rtt_ms = rtt;
    ASSERT_EQ(rb_begin_episode(n.driver, 95, 1, 1, 0, 0, 0, 0), 1);
    n.forget();
    std::vector<uint32_t> at;
    for (uint32_t ms = 10; ms <= 2000; ms += 10) {
      vorn_os_test_clock_advance(10);
      n.step();
      for (size_t k = at.size(); k < n.syncs(kBegin).size(); k++) at.push_back(ms);
    }
    ASSERT_FALSE(at.empty());
    EXPECT_EQ(at[0], interval);
    for (size_t i = 1; i < at.size(); i++) EXPECT_EQ(at[i] - at[i - 1], interval);
    EXPECT_EQ(n.driver->begins_resent, at.size());
    EXPECT_EQ(n.of(VORN_MSG_RB_SEAL_ROWS).size(), at.size()) << "our rows go with every BEGIN";
    EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_SEALING);
    vorn_os_test_clock_advance(10);
    n.step();
    EXPECT_EQ(n.host.count("RB abort epoch=8 load=95 target=99 class=1 — timed out waiting for peer seal rows"), 1u)
        << n.host.all();

    // POST re-sends while verifying. The peer's POST is still missing, and it
    // may be missing because our rows never reached it, so BEGIN and our rows
    // go again on the same beat.
    EpisodeNode v;
    v.open(2, 0);
    ASSERT_EQ(v.start(), 1);
    v.at(100, 60, false);
    ASSERT_EQ(rb_begin_episode(v.driver, 95, 1, 1, 0, 0, 0, 0), 1);
    v.peer_rows(8, 95, 99);
    v.step();
    ASSERT_EQ(v.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING);
    v.driver->rtt_ms = rtt;
    v.forget();
    at.clear();
    for (uint32_t ms = 10; ms <= 600; ms += 10) {
      vorn_os_test_clock_advance(10);
      v.step();
      for (size_t k = at.size(); k < v.of(VORN_MSG_RB_POST).size(); k++) at.push_back(ms);
    }
    ASSERT_FALSE(at.empty());
    EXPECT_EQ(at[0], interval);
    for (size_t i = 1; i < at.size(); i++) EXPECT_EQ(at[i] - at[i - 1], interval);
    EXPECT_EQ(v.syncs(kBegin).size(), at.size());
    for (const VornMsg& m : v.of(VORN_MSG_RB_POST)) EXPECT_EQ(m.post_c, v.driver->post_local);
  }
}

// The initiator repeats its BEGIN only while something of ours is missing, so
// a follower answers each repeat with its part: its rows while sealing, rows
// and POST once it has one, and after the commit its POST and COMMITTED. Such
// answers carry POST flag 0, which nobody answers again.
TEST_F(Episode, ARepeatedBeginGetsTheFollowersPartAgain) {
  EpisodeNode n;
  follow_nine(n);
  n.step();
  ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_SEALING) << n.host.all();
  ASSERT_EQ(n.of(VORN_MSG_RB_SEAL_ROWS).size(), 1u);

  struct Step {
    const char* name;
    std::function<void(EpisodeNode&)> before;
    size_t rows, posts, committed;
  };
  const Step steps[] = {
      {"sealing: our rows again", [](EpisodeNode&) {}, 1, 0, 0},
      {"verifying: rows and POST",
       [](EpisodeNode& m) {
         m.peer_rows(9, 95, 99);
         m.step();
         ASSERT_EQ(m.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING) << m.host.all();
       },
       1, 1, 0},
      {"committed: POST and COMMITTED",
       [](EpisodeNode& m) {
         m.post(1, 9, 99, m.driver->post_local);
         m.step();
         ASSERT_EQ(m.host.count("RB committed epoch=9"), 1u) << m.host.all();
         m.driver->stage = VORN_RB_STAGE_IDLE;  // past the tip hold
       },
       0, 1, 1},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    st.before(n);
    n.forget();
    n.sync(1, 9, 95, 95, 99, 1, kBegin);
    n.step();
    EXPECT_EQ(n.of(VORN_MSG_RB_SEAL_ROWS).size(), st.rows);
    const std::vector<VornMsg> posts = n.of(VORN_MSG_RB_POST);
    ASSERT_EQ(posts.size(), st.posts);
    for (const VornMsg& m : posts) {
      EXPECT_EQ(m.post_a, 9u);
      EXPECT_EQ(m.post_b, 99u);
      EXPECT_EQ(m.post_c, n.driver->post_local);
      EXPECT_EQ(m.post_flag, 0) << "an answer is not answered";
    }
    EXPECT_EQ(n.syncs(kCommitted).size(), st.committed);
    EXPECT_EQ(n.stage() == VORN_RB_STAGE_IDLE, st.committed != 0);
  }

  // The initiator that missed our POST sends its own again: that gets ours, but
  // an answering POST (flag 0) or a POST of another epoch gets nothing.
  n.forget();
  n.post(1, 9, 99, n.driver->post_local, 0);
  n.post(1, 17, 99, n.driver->post_local);
  n.step();
  EXPECT_TRUE(n.of(VORN_MSG_RB_POST).empty());
  n.post(1, 9, 99, n.driver->post_local);
  n.step();
  EXPECT_EQ(n.of(VORN_MSG_RB_POST).size(), 1u);
  EXPECT_EQ(n.syncs(kCommitted).size(), 1u);
}

TEST_F(Episode, VerificationTimesOutWithoutThePeersPost) {
  EpisodeNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.at(100, 60);
  to_verifying(n);
  vorn_os_test_clock_advance(2000);
  n.step();
  EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_VERIFYING);
  vorn_os_test_clock_advance(1);
  n.step();
  EXPECT_EQ(n.host.count("RB abort epoch=8 load=95 target=99 class=1 — timed out waiting for peer POST"), 1u)
      << n.host.all();
}

TEST_F(Episode, AReplayThatCannotGoOnAbortsAndPutsTheLiveTipBack) {
  struct Case {
    const char* name;
    bool before_open;
    std::function<void(EpisodeNode&)> setup;
    const char* reason;
    uint32_t abort_class;
    bool restored;
  } cases[] = {
      {"run_tick fails", false, [](EpisodeNode& n) { n.host.fail_run_at = 97; },
       "host run_tick failed mid-replay at tick=97 (span 95..99)", 1, true},
      {"our own row is missing", true,
       [](EpisodeNode& n) {
         vorn_ih_reset(&n.driver->history, 2);
         n.at(100, 100, true, false);
       },
       "sealed row missing mid-replay: slot=0 tick=95 (span 95..99, seal_base=95 span_len=5)", 1, true},
      {"the load snapshot is gone", false, [](EpisodeNode& n) { rbe_snap_ring_drop_tick(n.host.ring, 95); },
       "no snapshot at load tick", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EpisodeNode n;
    n.open(2, 0);
    ASSERT_EQ(n.start(), 1);
    n.at(100, 60);
    if (c.before_open) c.setup(n);
    const uint32_t live = n.host.digest();
    ASSERT_EQ(rb_begin_episode(n.driver, 95, 1, 1, 0, 0, 0, 0), 1);
    if (!c.before_open) c.setup(n);
    n.forget();
    n.step();
    EXPECT_EQ(n.host.count(std::string("RB abort epoch=8 load=95 target=99 class=") + std::to_string(c.abort_class) +
                           " — " + c.reason),
              1u)
        << n.host.all();
    EXPECT_EQ(n.host.count("RB tip restored after the episode ended mid-replay (tick 100) — the baseline load is undone"),
              c.restored ? 1u : 0u);
    EXPECT_EQ(n.host.digest(), live) << "the live tip's state";
    EXPECT_EQ(n.host.resim_begins, n.host.resim_ends);
    EXPECT_EQ(n.driver->in_resim, 0);
    EXPECT_EQ(n.driver->baseline_loaded, 0);
    EXPECT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_IDLE);
    EXPECT_EQ(n.sim(), 100u);
    const std::vector<VornMsg> aborts = n.syncs(kAbort);
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].sync_b, c.abort_class);
  }
}

TEST_F(Episode, ASecondRefusalKeepsTheFirst) {
  EpisodeNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  rb_refuse(n.driver, "boot_digest_mismatch");
  rb_refuse(n.driver, "mod_set_mismatch");
  EXPECT_STREQ(vorn_rb_driver_refusal(n.driver), "boot_digest_mismatch");
  EXPECT_EQ(n.host.lobby_calls, 1);
  EXPECT_EQ(n.host.count("RB match refused ("), 1u);
  EXPECT_EQ(n.host.count("RB match refused (boot_digest_mismatch) at sim=0 — no further tick is admitted"), 1u);
  EXPECT_EQ(n.step(), 0);
  EXPECT_STREQ(vorn_rb_driver_stall_tag(n.driver), "refused");
}

// ---- Control messages that need an episode ---------------------------------------------------------

TEST_F(Episode, TwoSeatsOpeningAtOnceLeaveTheLowerSeatsEpisode) {
  // Seat 1 opened its own, then seat 0's BEGIN arrives: seat 1 drops its own
  // without the "switched" line (it initiated it) and follows seat 0.
  EpisodeNode one;
  one.open(3, 1);
  ASSERT_EQ(one.start(), 1);
  one.at(100, 60);
  ASSERT_EQ(rb_begin_episode(one.driver, 96, 2, 1, 0, 0, 0, 0), 1);
  ASSERT_EQ(one.ep().epoch_id, 9u);
  one.sync(0, 8, 95, 95, 99, 2, kBegin);
  one.step();
  EXPECT_EQ(one.host.count("switched"), 0u) << one.host.all();
  EXPECT_EQ(one.host.count("rbe: RESIM episode #2 follower slot=2 mismatch=95 load=95 target=99"), 1u);
  EXPECT_EQ(one.ep().epoch_id, 8u);
  EXPECT_TRUE(one.syncs(kNack).empty());

  // Seat 0 refuses seat 1's BEGIN while its own runs.
  EpisodeNode zero;
  zero.open(3, 0);
  ASSERT_EQ(zero.start(), 1);
  zero.at(100, 60);
  ASSERT_EQ(rb_begin_episode(zero.driver, 95, 2, 1, 0, 0, 0, 0), 1);
  zero.forget();
  zero.sync(1, 9, 96, 96, 99, 2, kBegin);
  zero.step();
  EXPECT_EQ(zero.host.count("RB follow refused epoch=9 — busy in sealing (ours epoch=8); NACK at frontier=0"), 1u)
      << zero.host.all();
  const std::vector<VornMsg> nacks = zero.syncs(kNack);
  ASSERT_EQ(nacks.size(), 1u);
  EXPECT_EQ(nacks[0].sync_a, 9u);
  // Seat 1 opened its own rather than follow ours, so ours never reached it:
  // our BEGIN goes again right behind the NACK (not an interval later).
  const std::vector<VornMsg> again = zero.syncs(kBegin);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].sync_a, 8u);
  EXPECT_EQ(zero.of(VORN_MSG_RB_SEAL_ROWS).size(), 1u);
  // One that needs an earlier load than ours waits for ours to end instead:
  // its initiator owes a correction before our load and refuses ours.
  zero.sync(1, 17, 90, 90, 99, 2, kBegin);
  zero.step();
  EXPECT_EQ(zero.host.count("RB follow deferred epoch=17 span=90..99 — busy in verifying with our epoch=8, whose load "
                            "is later; following when it ends"),
            1u)
      << zero.host.all();
  EXPECT_TRUE(zero.syncs(kNack).size() == 1u);
  zero.sync(1, 8, 0, 0, 90, 2, kNack);  // seat 1 refuses ours
  zero.step();
  EXPECT_EQ(zero.host.count("RB abort epoch=8 load=95 target=99 class=0 — peer NACK"), 1u);
  EXPECT_EQ(zero.host.count("RB follow resumed epoch=17"), 1u) << zero.host.all();
  EXPECT_EQ(zero.host.count("rbe: RESIM episode #2 follower slot=2 mismatch=90 load=90 target=99"), 1u);
  EXPECT_EQ(zero.ep().epoch_id, 17u);

  // Seat 2, following seat 1, switches to seat 0's episode with the line.
  EpisodeNode two;
  two.open(3, 2);
  ASSERT_EQ(two.start(), 1);
  two.at(100, 60, false);
  two.sync(1, 9, 96, 96, 99, 1, kBegin);
  two.step();
  ASSERT_EQ(two.ep().epoch_id, 9u) << two.host.all();
  two.sync(0, 8, 95, 95, 99, 1, kBegin);
  two.step();
  EXPECT_EQ(two.host.count("RB follow switched epoch=9 → epoch=8 — the lower seat's episode wins, and seat 1 will yield "
                           "to it too"),
            1u)
      << two.host.all();
  EXPECT_EQ(two.ep().epoch_id, 8u);
}

// Seat 1 opened epoch 9, which seat 0 defers (its load lies ahead of seat 0)
// and seat 2 follows; then seat 0's own epoch 8 wins. Seat 1 drops 9 and
// says so at once with an ABORT; whatever still comes in for 9 (a follower's
// rows or POST, a repeated BEGIN) is answered with the ABORT again, once per
// resend interval. A follower still missing the initiator's part sends its
// own again now and then, so that a lost ABORT costs an interval, not the
// two-second time-out; the ABORT ends a deferred follow and a running one at once.
TEST_F(Episode, AnInitiatorThatDropsItsEpisodeTellsEverySeatThatWaitsOnIt) {
  EpisodeNode one;
  one.open(3, 1);
  ASSERT_EQ(one.start(), 1);
  one.at(100, 60);
  ASSERT_EQ(rb_begin_episode(one.driver, 96, 2, 1, 0, 0, 0, 0), 1);
  ASSERT_EQ(one.ep().epoch_id, 9u);
  one.forget();
  one.sync(0, 8, 95, 95, 99, 2, kBegin);
  one.step();
  ASSERT_EQ(one.ep().epoch_id, 8u) << one.host.all();
  EXPECT_EQ(one.host.count("RB episode dropped epoch=9 — seat 0's epoch=8 wins; every seat is told (ABORT class 0)"),
            1u)
      << one.host.all();
  std::vector<VornMsg> aborts = one.syncs(kAbort);
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].sync_a, 9u);
  EXPECT_EQ(aborts[0].sync_b, 0u) << "class 0: no cooldown for those told";
  // Seat 2 still verifies 9 and keeps sending its POST; its rows come too.
  one.forget();
  one.post(2, 9, 99, 0x1234);
  one.seal(2, 9, 96, 99, 2, 0, 4);
  one.step();
  EXPECT_TRUE(one.syncs(kAbort).empty()) << "not again within the resend interval";
  vorn_os_test_clock_advance(50);
  one.post(2, 9, 99, 0x1234);
  one.step();
  aborts = one.syncs(kAbort);
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].sync_a, 9u);
  one.forget();
  vorn_os_test_clock_advance(50);
  one.seal(2, 9, 96, 99, 2, 0, 4);
  one.step();
  EXPECT_EQ(one.syncs(kAbort).size(), 1u) << "rows of the dropped episode get the same answer";
  EXPECT_EQ(one.ep().epoch_id, 8u) << "and ours (seat 0's) goes on";

  // Seat 0 deferred epoch 9 (its load, 96, is ahead of its sim): the ABORT
  // ends the deferral, so it never resumes an episode nobody runs.
  EpisodeNode zero;
  zero.open(3, 0);
  ASSERT_EQ(zero.start(), 1);
  zero.at(90, 50);
  zero.sync(1, 9, 96, 96, 99, 2, kBegin);
  zero.step();
  ASSERT_EQ(zero.driver->deferred, 1) << zero.host.all();
  zero.sync(1, 9, 0, 90, 0, 2, kAbort);
  zero.step();
  EXPECT_EQ(zero.driver->deferred, 0);
  EXPECT_EQ(zero.host.count("RB follow refused epoch=9 span=96..99 — its initiator aborted it (class 0)"), 1u)
      << zero.host.all();

  // Seat 2 follows 9 without seat 1's rows (they were lost): it sends its own
  // again every interval, and ends at once on the ABORT they draw.
  EpisodeNode two;
  two.open(3, 2);
  ASSERT_EQ(two.start(), 1);
  two.at(100, 60, false);
  two.sync(1, 9, 96, 96, 99, 1, kBegin);
  two.peer_rows(9, 96, 99, 0);
  two.step();
  ASSERT_EQ(two.stage(), (uint32_t)VORN_RB_STAGE_SEALING) << two.host.all();
  two.forget();
  for (int i = 0; i < 3; i++) {
    vorn_os_test_clock_advance(50);
    two.step();
  }
  EXPECT_GE(two.of(VORN_MSG_RB_SEAL_ROWS).size(), 3u) << "its rows go again while seat 1's are missing";
  two.sync(1, 9, 0, 100, 0, 1, kAbort);
  two.step();
  EXPECT_EQ(two.stage(), (uint32_t)VORN_RB_STAGE_IDLE);
  EXPECT_EQ(two.host.count("RB episode dropped by peer epoch=9 load=96 target=99 class=0 (peer aborted)"), 1u)
      << two.host.all();
}

TEST_F(Episode, PostRoundTripSamplesBlendIntoTheEstimate) {
  EpisodeNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.at(100, 60);
  for (uint32_t sample : {40u, 80u, 1500u}) {
    SCOPED_TRACE(sample);
    to_verifying(n);
    vorn_os_test_clock_advance(sample);
    commit(n);
    ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_TIPHOLD) << n.host.all();
    n.sync(1, n.ep().epoch_id, 95, 95, 99, 1, kCommitted);
    n.step();
    ASSERT_EQ(n.stage(), (uint32_t)VORN_RB_STAGE_IDLE);
    EXPECT_EQ(vorn_rb_driver_rtt_estimate_ms(n.driver), sample == 40 ? 40u : 50u);
  }
}

TEST_F(Episode, APersistentMismatchWithTwoPeersOpensAChainRepair) {
  EpisodeNode n;
  n.open(3, 0);
  ASSERT_EQ(n.start(), 1);
  n.at(10, 0);
  for (uint32_t t = 0; t < 10; t++) {
    rb_hc_note_local(n.driver, t, 100 + t);
    vorn_hc_note_peer(&n.driver->hc[1], t, t == 5 ? 0xBAD : 100 + t);
    vorn_hc_note_peer(&n.driver->hc[2], t, 100 + t);
  }
  n.forget();
  for (int i = 0; i < 40 && !n.host.count("RB chain repair"); i++) {
    vorn_os_test_clock_advance(10);
    n.step();
  }
  EXPECT_EQ(n.host.count("RB chain repair tick=5 local=00000069 peer=00000bad seat=1 after 300ms"), 1u)
      << n.host.all();
  EXPECT_EQ(n.host.count("rbe: RESIM episode #1 initiator slot=1 mismatch=5 load=5 target=9"), 1u);
  int seat = -1;
  EXPECT_TRUE(rb_owed_at(n.driver, 5, &seat));
  EXPECT_EQ(seat, 1);
  const std::vector<VornMsg> begins = n.syncs(kBegin);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].sync_b, 5u);
  EXPECT_EQ(n.host.count("ADVISORY"), 0u);
}

}  // namespace
