// A whole match between two fixture-title processes over loopback, on a link
// that delays, jitters and drops datagrams: both seats must play the very same
// frames from their own pads, in delay-sync and under rollback, and the guest
// must play on the host's battery save without losing its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "tests/net/game/support/fixture_pair.h"
#include "tests/support/test_support.h"

namespace {

using fixturepair::PairSetup;
using fixturepair::SeatRun;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> pattern(uint8_t seed) {
  std::vector<uint8_t> bytes(2048);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (uint8_t)(seed + i * 7);
  return bytes;
}

struct MatchCase {
  const char* name;
  const char* mode;
  std::vector<std::string> env;
};

void PrintTo(const MatchCase& k, std::ostream* os) { *os << k.name; }

class Match : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Match, BothSeatsPlayTheSameFramesAndTheGuestKeepsItsOwnSave) {
  const MatchCase& k = GetParam();
  constexpr int kFrames = 1200;
  PairSetup p;
  p.mode = k.mode;
  p.frames = kFrames;
  p.env = {"VORN_SIM_LATENCY_MS=40", "VORN_SIM_JITTER_MS=10", "VORN_SIM_LOSS_PCT=5"};
  p.env.insert(p.env.end(), k.env.begin(), k.env.end());
  // Pads that change every few frames, differently on each seat, so that the
  // peers' inputs keep arriving late and (under rollback) mispredicted.
  const std::array<std::string, 2> scripts = {fixturepair::pad_script(1, kFrames, 10),
                                              fixturepair::pad_script(2, kFrames, 12)};
  p.seats[0].input_script = scripts[0];
  p.seats[1].input_script = scripts[1];
  const std::vector<uint8_t> host_save = pattern(0x11), guest_save = pattern(0xC3);
  p.seats[0].personal_save = host_save;
  p.seats[1].personal_save = guest_save;

  vtest::TempDir root;
  const fixturepair::PairRun run = fixturepair::run_pairs({p}, root.path(), fixturepair::scaled_seconds(150))[0];
  const SeatRun &host = run[0], &guest = run[1];
  ASSERT_EQ(host.status, 0) << host.err;
  ASSERT_EQ(guest.status, 0) << guest.err;

  EXPECT_EQ(fixturepair::first_difference(host, guest, 1, kFrames - 30), 0u)
      << "host " << host.digests.size() << " frames, guest " << guest.digests.size();
  // Each seat's pad reached the game as that seat's player on both
  // machines: what the title read from joypad 1 and joypad 2 is the host's
  // and the guest's scripts' presses, one after another.
  for (const SeatRun* seat : {&host, &guest}) {
    int presses = 0;
    EXPECT_EQ(fixturepair::pad_mismatches(seat->pad_sums, scripts, 0, kFrames - 30, &presses), "")
        << (seat == &host ? "host" : "guest");
    EXPECT_GT(presses, 60) << "both scripts press through the match";
  }
  for (const SeatRun* seat : {&host, &guest}) {
    EXPECT_TRUE(contains(seat->err, "snes_netplay: started transport=lan ")) << seat->err;
    EXPECT_EQ(fixturepair::summary_value(seat->err, "desyncs"), 0) << seat->err;
    if (std::string(k.mode) == "rollback") {
      EXPECT_TRUE(contains(seat->err, "snes_netplay: ROLLBACK start ")) << seat->err;
      EXPECT_GT(fixturepair::summary_value(seat->err, "episodes"), 0) << seat->err;
    }
  }

  // The guest played on the host's battery save in a folder of the match's,
  // and its own save is as it was.
  EXPECT_TRUE(contains(host.err, "snes_netplay: syncing host SRAM (2048 bytes)\n")) << host.err;
  EXPECT_TRUE(contains(guest.err, "snes_netplay: guest save root -> saves/netplay\n")) << guest.err;
  EXPECT_TRUE(contains(guest.err, "snes_netplay: applied synced SRAM (2048 bytes)\n")) << guest.err;
  EXPECT_TRUE(contains(guest.err, "snes_netplay: guest restored personal save root -> saves\n")) << guest.err;
  EXPECT_FALSE(contains(host.err, "guest save root")) << host.err;
  EXPECT_EQ(vtest::read_file(guest.file("saves/save.srm")), guest_save);
  const std::vector<uint8_t> match_save = vtest::read_file(guest.file("saves/netplay/save.srm"));
  ASSERT_EQ(match_save.size(), host_save.size());
  // The title keeps its pad sum in the first word; the rest is the host's.
  EXPECT_TRUE(std::equal(match_save.begin() + 2, match_save.end(), host_save.begin() + 2));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Match,
    ::testing::Values(
        // Delay-sync waits for every input: a delay above the link's one-way
        // time keeps it from stalling on each frame.
        MatchCase{"DelaySync", "lockstep", {"SNES_NET_DELAY=8"}}, MatchCase{"Rollback", "rollback", {}}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

}  // namespace
