// The rollback soak: two fixture-title processes under rollback on a bad link
// (80 ms each way, 60 ms jitter, 5% loss) for a long match, once clean and
// once with the guest's machine changed behind the netcode's back at 30% of
// the match. The clean match must end on identical digest logs without a
// desync; the changed one must be found, resynchronised from the host's state
// and end on identical digests too. Both pairs run at once; each seat's
// frames/s, episodes, replayed ticks and wall time are printed, and nothing
// is asserted on timing.
//
// RB_SOAK_FRAMES sets the match length (600 by default, which keeps the run
// inside the test budget; 10000 is the full soak). A run that fails keeps
// every seat's digest log and standard error in "rb_soak-*" in the working
// directory (its path is printed); a run that passes leaves nothing behind.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/net/game/support/fixture_pair.h"

namespace {

using fixturepair::PairSetup;
using fixturepair::SeatRun;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int soak_frames() {
  const char* v = getenv("RB_SOAK_FRAMES");
  const int n = v && *v ? atoi(v) : 0;
  return n >= 300 ? n : 600;
}

// The folder the seats run in: deleted when the test passed, otherwise pruned
// to what shows the failure (digest logs, standard error and output).
class RunFolder {
 public:
  RunFolder() {
    char tmpl[] = "rb_soak-XXXXXX";
    if (mkdtemp(tmpl)) path_ = std::filesystem::absolute(tmpl).string();
    else ADD_FAILURE() << "mkdtemp failed";
  }
  ~RunFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    if (!::testing::Test::HasFailure()) {
      std::filesystem::remove_all(path_, ec);
      return;
    }
    std::vector<std::filesystem::path> drop;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (it->is_regular_file(ec) && name != "digests.txt" && name != "err.txt" && name != "out.txt")
        drop.push_back(it->path());
    }
    for (const auto& f : drop) std::filesystem::remove(f, ec);
    printf("rb_soak: the failing run's digest logs and standard error are kept in %s\n", path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void print_seat(const char* pair, int slot, const SeatRun& seat) {
  printf("rb_soak %s seat %d: frames=%.0f frames_per_s=%.1f episodes=%.0f replayed_ticks=%.0f wall_s=%.1f\n", pair,
         slot, fixturepair::summary_value(seat.err, "frames"), fixturepair::summary_value(seat.err, "frames_per_s"),
         fixturepair::summary_value(seat.err, "episodes"), fixturepair::summary_value(seat.err, "replayed_ticks"),
         fixturepair::summary_value(seat.err, "seconds"));
}

TEST(RbSoak, ALongMatchOnABadLinkStaysInStepAndAChangedMachineIsResynchronised) {
  const int frames = soak_frames();
  const uint32_t changed_at = (uint32_t)frames * 3 / 10;
  PairSetup clean;
  clean.mode = "rollback";
  clean.frames = frames;
  clean.env = {"VORN_SIM_LATENCY_MS=80", "VORN_SIM_JITTER_MS=60", "VORN_SIM_LOSS_PCT=5"};
  clean.seats[0].input_script = fixturepair::input_script(7, frames, 9);
  clean.seats[1].input_script = fixturepair::input_script(8, frames, 13, 5);
  PairSetup changed = clean;
  changed.seats[1].env = {"FIXTURE_CORRUPT_AT_FRAME=" + std::to_string(changed_at)};

  RunFolder root;
  // The bound only catches a hang: a long match on a starved machine may run
  // at a few frames per second.
  const int bound_s = frames > 5000 ? frames / 2 : 1500;
  const std::vector<fixturepair::PairRun> runs = fixturepair::run_pairs({clean, changed}, root.path(), bound_s);
  const char* names[] = {"clean", "changed"};
  for (size_t i = 0; i < runs.size(); i++)
    for (int slot = 0; slot < 2; slot++) print_seat(names[i], slot, runs[i][slot]);

  const uint32_t last = (uint32_t)frames - 30;
  // Every seat played its match to the end: one that ended early (a peer
  // taken for lost, say) would otherwise read below as digests that differ.
  for (size_t i = 0; i < runs.size(); i++)
    for (int slot = 0; slot < 2; slot++) {
      SCOPED_TRACE(std::string(names[i]) + " seat " + std::to_string(slot));
      const SeatRun& seat = runs[i][slot];
      // The first seat to reach the last frame says goodbye, so the other may
      // end on "received_bye"; any other reason is a peer taken for lost.
      const bool lost = contains(seat.err, "peer_disconnect_detail") &&
                        !contains(seat.err, "peer_disconnect_detail reason=received_bye ");
      EXPECT_FALSE(lost) << seat.err.substr(seat.err.size() > 4000 ? seat.err.size() - 4000 : 0);
      EXPECT_TRUE(!seat.digests.empty() && seat.digests.rbegin()->first >= last)
          << "the match ended at frame " << (seat.digests.empty() ? 0 : seat.digests.rbegin()->first);
    }
  {
    SCOPED_TRACE("clean");
    const SeatRun &host = runs[0][0], &guest = runs[0][1];
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(guest.status, 0) << guest.err;
    EXPECT_EQ(fixturepair::first_difference(host, guest, 1, last), 0u);
    for (const SeatRun* seat : {&host, &guest}) {
      EXPECT_EQ(fixturepair::summary_value(seat->err, "desyncs"), 0) << seat->err;
      EXPECT_EQ(fixturepair::summary_value(seat->err, "resyncs"), 0) << seat->err;
      EXPECT_FALSE(contains(seat->err, "peers diverged")) << seat->err;
    }
  }
  {
    SCOPED_TRACE("changed");
    const SeatRun &host = runs[1][0], &guest = runs[1][1];
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(guest.status, 0) << guest.err;
    // Up to the change the seats agree; after it they differ until the
    // host's state is taken.
    EXPECT_EQ(fixturepair::first_difference(host, guest, 1, changed_at - 1), 0u);
    const std::string line = "snes_netplay: resynchronised on the host's state at frame ";
    const double resynced_at = fixturepair::number_after(guest.err, line);
    ASSERT_GE(resynced_at, changed_at) << guest.err << "\n---- host ----\n" << host.err;
    EXPECT_TRUE(contains(host.err, line)) << host.err;
    ASSERT_LT(resynced_at, last) << "resynchronised too late to show play going on";
    EXPECT_EQ(fixturepair::first_difference(host, guest, (uint32_t)resynced_at + 1, last), 0u);
    for (const SeatRun* seat : {&host, &guest}) {
      EXPECT_EQ(fixturepair::summary_value(seat->err, "resyncs"), 1) << seat->err;
      EXPECT_FALSE(contains(seat->err, "the match ends")) << seat->err;
    }
  }
}

}  // namespace
