// Two copies of the fixture title playing one match over loopback: each seat
// runs in a folder of its own (its own program copy, ROM, battery saves and
// digest log), on SDL's dummy drivers (or with a real window), with its own
// scripted pad, both started at once and waited for within a bound.
#pragma once
#include <stdint.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace fixturepair {

struct SeatSetup {
  std::string input_script;            // CORVANE_INPUT_SCRIPT
  std::vector<std::string> env;        // more "NAME=value" for this seat only
  std::vector<uint8_t> personal_save;  // written to saves/save.srm first when not empty
};

struct PairSetup {
  std::string mode;              // SNES_NET_MODE
  int frames = 1200;             // --exit-at-frame
  std::vector<std::string> env;  // more "NAME=value" for both seats
  std::array<SeatSetup, 2> seats;
  bool windows = false;          // real windows (under a virtual X server) instead of SDL's dummy video
};

// The title's running sums of joypad 1 and joypad 2 after a frame.
using PadSums = std::array<uint16_t, 2>;

struct SeatRun {
  std::string dir;
  int status = -1;  // the exit code; 128 + the signal; -1 never started; -2 killed at the time-out
  std::string err;  // standard error
  std::map<uint32_t, uint32_t> digests;  // frame -> the digest of the last time it ran
  std::map<uint32_t, PadSums> pad_sums;  // frame -> the pad sums of the last time it ran
  std::string file(const std::string& name) const { return dir + "/" + name; }
};

using PairRun = std::array<SeatRun, 2>;

// How many times longer the seats of this build may take: 3 for the
// sanitized check build, whose processes a loaded machine starves longest,
// else 1. scaled_seconds: a deadline of `seconds` for a test's waits on seats,
// scaled so.
int check_build_scale();
int scaled_seconds(int seconds);
// The fixture title's test clock for the seats of a match: its netcode's
// clocks (transport, lobby client and glue) run check_build_scale() times slower
// ("FIXTURE_NETCODE_SLOWDOWN"), so the product's liveness budgets (1.5 s of
// peer silence ends a match) stretch as much. Nothing in other builds.
std::vector<std::string> netcode_clock_env();

// Runs every pair at once (each on two loopback ports of its own) under
// `root`, killing what still runs after timeout_s seconds.
std::vector<PairRun> run_pairs(const std::vector<PairSetup>& setups, const std::string& root, int timeout_s);

// The pieces of run_pairs, for a test that starts the seats its own way (a
// window driver, say): a loopback UDP port free just now; a seat's whole
// environment; its folder made ready; and, once it ended, its standard error
// and digest log read back into `seat` (whose dir is set).
int free_udp_port();
std::vector<std::string> seat_environment(const PairSetup& p, int slot, int own_port, int peer_port);
bool prepare_folder(const std::string& dir, const SeatSetup& seat);
void read_seat(SeatRun* seat);
// Starts the seat's program in `dir` with `env` only, its output in out.txt
// and err.txt there, ending at frame `frames`; through its launcher or
// without one. 0 when it could not be started.
pid_t spawn_seat(const std::string& dir, const std::vector<std::string>& env, int frames, bool launcher = false);
// A whole file as text; "" when it cannot be read.
std::string slurp(const std::string& path);
// A digest log: frame -> the digest of the last time that frame ran.
std::map<uint32_t, uint32_t> read_digests(const std::string& path);
// The pad sums of a digest log: frame -> the sums of the last time that frame ran.
std::map<uint32_t, PadSums> read_pad_sums(const std::string& path);

// A pad script for `frames` frames: a new mask of the twelve buttons every
// `every` frames, from a seed, starting at frame `offset`.
std::string input_script(uint32_t seed, int frames, int every, int offset = 0);

// Pad scripts a test can check against what each player's game read,
// whatever input delay the match plays with and however it changes it. A
// script of pad_script presses buttons only in the first part of every
// kPadPeriod frames ([kPadActiveFrom, kPadActiveTo) of each period, a new mask
// every `every` frames, at least kPadMinHold, from a seed) and holds none from
// then to the period's end: once a period's presses have reached the game, up
// to kPadShiftBound frames late, the game holds no pad at the period's last
// frame (a checkpoint, kPadPeriod * n - 1). Each press is held that long so
// that an input delay lowered in the match, which skips as many frames of
// the local pad, still leaves some of it.
constexpr uint32_t kPadPeriod = 120, kPadActiveFrom = 30, kPadActiveTo = 80, kPadMinHold = 10;
constexpr uint32_t kPadShiftBound = kPadPeriod - kPadActiveTo - 1;
std::string pad_script(uint32_t seed, int frames, int every);
// What the console reads for a script mask from the port's auto-read
// register: the mask's bit n is the n-th bit the pad shifts out (B first),
// and the register holds the first one at its bit 15. For a mask a pad can
// hold (pad_script's): none with both of Up and Down, or Left and Right.
uint16_t pad_register_value(uint16_t mask);
// The register value a script ("frame:mask" entries in hex, each mask held
// until the next entry) presses at `frame`, read here from the text alone.
uint16_t script_pad(const std::string& script, uint32_t frame);
// Checks what each player's game read against that player's script, from
// the title's running sums (the pad of frame f is the sums' step from f - 1 to
// f): over the frames after `base` (a checkpoint, or 0 for the start) through
// the last checkpoint up to `last`, the pads one after another must be the
// script's, each held for as many frames as it may be (an input delay that
// grows or shrinks stretches or shortens a press, it never drops, adds or
// reorders one). "" when they are; otherwise a line for each player whose are
// not. `presses`, when given, gets how many presses of both scripts that
// covered.
std::string pad_mismatches(const std::map<uint32_t, PadSums>& sums, const std::array<std::string, 2>& scripts,
                           uint32_t base, uint32_t last, int* presses = nullptr);

// The first frame in [from, to] that either log lacks or where they differ; 0 when none.
uint32_t first_difference(const SeatRun& a, const SeatRun& b, uint32_t from, uint32_t to);

// A number of the match summary line ("key=value"); -1 when there is none.
double summary_value(const std::string& err, const std::string& key);

// A number that follows `prefix` in the first line holding it; -1 when there is none.
double number_after(const std::string& text, const std::string& prefix);

}  // namespace fixturepair
