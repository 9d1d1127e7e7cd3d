// The DSP-1's firmware-free mode: the host protocol with its phases, busy
// times and stop, every command's shape, the reference spot values, and the
// fixed-point routines judged against an independent Python model.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "snes/dsp1.h"
#include "snes/dsp1_hle.h"
#include "tests/support/test_support.h"

namespace {

// A core in firmware-free mode, driven as a host would drive it.
struct Hle {
  // The core is created by the member initialiser, so the constructor body below already has it to
  // configure.
  Dsp1* d = dsp1_create();
  uint64_t clock = 0;
  // The flag is set by hand, which enters the mode without searching for firmware files, and
  // before the reset, so that the reset runs with the mode already chosen.
  Hle() {
    d->hle_active = 1;
    dsp1_reset(d);
  }
  // The struct owns the core and has no copy handling, so pass it by reference; a copy would
  // destroy the same core twice.
  ~Hle() { dsp1_destroy(d); }
  // Polling is not neutral: a status read counts as a host access and, when no sync comes in
  // between, also shortens the busy time.
  bool rqm() { return dsp1_read(d, 1) & 0x80; }
  // Advances the clock 40 master clocks at a time until RQM rises. After 2,000 rounds, or 80,000
  // clocks, it returns without complaint, so calls on a stopped core end too and the caller's
  // checks decide.
  void settle() {
    for (int k = 0; k < 2000 && !rqm(); k++) {
      clock += 40;
      dsp1_sync(d, clock);
    }
  }
  // Sends the low byte first. It does not wait for RQM, so callers settle beforehand; the cast to
  // unsigned keeps the sign out of the shift.
  void write_word(int16_t v) {
    dsp1_write(d, 0, (uint8_t)v);
    dsp1_write(d, 0, (uint8_t)((uint16_t)v >> 8));
  }
  int16_t read_word() {
    settle();
    const uint8_t lo = dsp1_read(d, 0);
    const uint8_t hi = dsp1_read(d, 0);
    return (int16_t)(lo | hi << 8);
  }
  // Plays a whole command: the command byte, each parameter once RQM is up, then the stated number
  // of result words. Passing 0 results leaves any output unread, which suits commands that are
  // expected to stop the chip.
  std::vector<int16_t> command(uint8_t cmd, const std::vector<int16_t>& params, int results) {
    settle();
    dsp1_write(d, 0, cmd);
    for (int16_t p : params) {
      settle();
      write_word(p);
    }
    std::vector<int16_t> out;
    for (int k = 0; k < results; k++) out.push_back(read_word());
    return out;
  }
};

// Feeds the whole input to one Python process and returns what it printed. Its stderr is merged
// into the output, so a traceback shows up in the line comparison. The checks are EXPECTs because
// gtest's ASSERTs need a function returning void.
std::string run_model(const std::string& input) {
  vtest::TempDir dir;
  const std::string in = dir.file("in.txt"), out = dir.file("out.txt");
  EXPECT_TRUE(vtest::write_file(in, input.data(), input.size()));
  const std::string cmd = "/usr/bin/python3 " +
                          vtest::shell_quote(std::string(VANTARIS_SOURCE_DIR) + "/tests/tools/dsp1_hle_model.py") +
                          " < " + vtest::shell_quote(in) + " > " + vtest::shell_quote(out) + " 2>&1";
  EXPECT_EQ(vtest::run_command(cmd), 0);
  const std::vector<uint8_t> bytes = vtest::read_file(out);
  return std::string(bytes.begin(), bytes.end());
}

// The cast keeps negative values at four digits: -1 prints as ffff, where a sign-extended int
// would print eight digits and be cut off by the buffer.
std::string hex4(int16_t v) {
  char buf[8];
  snprintf(buf, sizeof buf, "%04x", (uint16_t)v);
  return buf;
}

TEST(Dsp1Hle, StatusAfterResetAndAnIdleDataRead) {
  Hle h;
  EXPECT_EQ(dsp1_read(h.d, 1), 0x84);  // RQM and DRC
  EXPECT_EQ(dsp1_read(h.d, 0), 0);
  EXPECT_EQ(dsp1_read(h.d, 1), 0x84);
  // Two status reads and one data read: an idle data read is counted although it leaves the status
  // unchanged.
  EXPECT_EQ(dsp1_host_reads(h.d), 3u);
}

TEST(Dsp1Hle, SpotValues) {
  struct Case {
    uint8_t command;
    std::vector<int16_t> params;
    std::vector<int16_t> want;
  };
  // Worked values: 0x4000 * 0x4000 >> 15 is 0x2000, and 0x20 answers one more than 0x00. 0x10
  // returns a coefficient and an exponent: for -0x4000, or -0.5, it gives 0xC000 and 2, so -0.5 *
  // 4 = -2. A zero coefficient gives 0x7FFF and 0x2F instead of failing. 0x08 gives twice the sum
  // of squares, low word first: 2 * (1 + 1 + 1) = 6.
  const Case cases[] = {
      {0x00, {0x4000, 0x4000}, {0x2000}},
      {0x20, {0x4000, 0x4000}, {0x2001}},
      {0x00, {0x4000, 0x4001}, {0x2000}},
      {0x20, {0x4000, 0x4001}, {0x2001}},
      {0x10, {0, 0}, {0x7FFF, 0x002F}},
      {0x10, {0x4000, 0}, {0x7FFF, 1}},
      {0x10, {-0x4000, 0}, {(int16_t)0xC000, 2}},
      {0x08, {1, 1, 1}, {6, 0}},
      {0x28, {0, 0, 0}, {0}},
      {0x80, {}, {}},
  };
  for (const Case& k : cases) {
    // Through the stateless entry point and through the host protocol.
    int16_t out[4] = {0};
    // Starts at -1 so that a call which leaves the count untouched cannot match, not even for
    // 0x80, which has zero results.
    int count = -1;
    ASSERT_TRUE(dsp1_hle_execute(k.command, k.params.data(), (int)k.params.size(), out, 4, &count))
        << (int)k.command;
    ASSERT_EQ(count, (int)k.want.size());
    for (size_t i = 0; i < k.want.size(); i++) EXPECT_EQ(out[i], k.want[i]) << (int)k.command << " r" << i;
    // A fresh core for each case, so that the command count below must be exactly 1.
    Hle h;
    EXPECT_EQ(h.command(k.command, k.params, (int)k.want.size()), k.want) << (int)k.command;
    h.settle();
    EXPECT_EQ(dsp1_read(h.d, 1), 0x84) << (int)k.command;  // idle again, 8-bit mode
    EXPECT_EQ(dsp1_command_count(h.d, k.command), 1u);
  }
}

TEST(Dsp1Hle, CommandShapesAgainstTheTable) {
  struct Shape {
    uint8_t command;
    int params, results;
  };
  const Shape table[] = {{0x00, 2, 1}, {0x20, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x06, 3, 3}, {0x08, 3, 2},
                         {0x0A, 1, 4}, {0x0C, 3, 2}, {0x10, 2, 2}, {0x18, 4, 1}, {0x28, 3, 1}, {0x80, 0, 0}};
  // Covers every byte value: those absent from the table must be refused, not merely left
  // untested.
  for (int c = 0; c < 256; c++) {
    int p = -1, r = -1;
    const Shape* want = nullptr;
    for (const Shape& s : table)
      if (s.command == c) want = &s;
    EXPECT_EQ(dsp1_hle_command_shape((uint8_t)c, &p, &r), want != nullptr) << c;
    if (!want) continue;
    EXPECT_EQ(p, want->params) << c;
    EXPECT_EQ(r, want->results) << c;
  }
  // Through the protocol: each command takes exactly its parameters and hands
  // out exactly its results before the chip is idle again (after a 0x02 that
  // sets up the projection; 0x0A then keeps going until the host writes).
  Hle h;
  // Without a valid projection 0x06 and 0x0A would stop the chip, so one is in place before the
  // loop starts.
  h.command(0x02, {0x0800, 0x0100, 0x0200, 0x0300, 0x0400, 0x0000, 0x1000}, 4);
  for (const Shape& s : table) {
    const std::vector<int16_t> params(s.params, 0x0123);
    std::vector<int16_t> p = params;
    if (s.command == 0x02) p[6] = 0x1000;
    h.settle();
    dsp1_write(h.d, 0, s.command);
    for (int16_t v : p) {
      h.settle();
      // The phase is checked before each word, so a command that took fewer parameters than the
      // table says would fail here.
      EXPECT_EQ(h.d->hle.phase, kDsp1HleReceiving) << (int)s.command;
      h.write_word(v);
    }
    for (int k = 0; k < s.results; k++) {
      // There is no settle before this check: the phase turns to sending with the last parameter
      // byte, while the busy time still runs. RQM, not the phase, tells when a result is ready.
      EXPECT_EQ(h.d->hle.phase, kDsp1HleSending) << (int)s.command;
      h.read_word();
    }
    if (s.command == 0x0A) {
      EXPECT_EQ(h.d->hle.phase, kDsp1HleSending);  // the next line follows
      h.settle();
      h.write_word(0);  // a write during the results ends it after this line
      // Three reads and not four, because the word just written takes the place of one of the
      // line's four results.
      for (int k = 0; k < 3; k++) h.read_word();
    }
    h.settle();
    EXPECT_EQ(h.d->hle.phase, kDsp1HleIdle) << (int)s.command;
    EXPECT_FALSE(dsp1_hle_failed(h.d)) << (int)s.command;
  }
}

TEST(Dsp1Hle, UnknownCommandStopsForGood) {
  Hle h;
  // A good command first, so that the host log has earlier entries whose order can be checked
  // against the failing write.
  h.command(0x00, {0x1000, 0x1000}, 1);
  // The capture spans a single write, which means the report must be printed by that write itself
  // and not by a later sync or read.
  testing::internal::CaptureStderr();
  dsp1_write(h.d, 0, 0x01);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dsp1_hle_failed(h.d));
  EXPECT_EQ(dsp1_hle_failed_command(h.d), 0x01);
  EXPECT_NE(said.find("[dsp1] HLE stopped on unsupported or invalid command 01; provide DSP-1 firmware to continue"),
            std::string::npos)
      << said;
  // The host log, oldest first, ending with the write that stopped it.
  EXPECT_NE(said.find("[dsp1-host] master="), std::string::npos) << said;
  EXPECT_NE(said.find("W=01 sr=84 phase=0"), std::string::npos) << said;
  EXPECT_LT(said.find("W=00 sr="), said.find("W=01 sr="));
  // Neither time nor a valid command such as 0x00 revives the chip. Data reads give 0 and RQM
  // stays low, so a host that polls for it keeps waiting.
  for (int k = 0; k < 50; k++) {
    h.clock += 1000;
    dsp1_sync(h.d, h.clock);
    dsp1_write(h.d, 0, 0x00);
    EXPECT_EQ(dsp1_read(h.d, 0), 0);
    EXPECT_EQ(dsp1_read(h.d, 1) & 0x80, 0);
  }
  EXPECT_TRUE(dsp1_hle_failed(h.d));
  dsp1_reset(h.d);  // only a reset brings it back
  EXPECT_FALSE(dsp1_hle_failed(h.d));
  EXPECT_EQ(dsp1_read(h.d, 1), 0x84);
}

TEST(Dsp1Hle, InvalidParametersStopTheMode) {
  struct Case {
    const char* name;
    // The commands run in order and the last one is the one that must be named as the cause of the
    // stop.
    std::vector<std::pair<uint8_t, std::vector<int16_t>>> commands;
  };
  const Case cases[] = {
      {"project before 0x02", {{0x06, {1, 2, 3}}}},
      {"raster before 0x02", {{0x0A, {5}}}},
      {"Azs above 0x3800", {{0x02, {0, 0, 0, 0, 0x100, 0, 0x3801}}}},
      {"Azs below -0x3800", {{0x02, {0, 0, 0, 0, 0x100, 0, -0x3801}}}},
      {"distance of a sum past 31 bits", {{0x28, {0x7FFF, 0x7FFF, 0x7FFF}}}},
  };
  for (const Case& k : cases) {
    Hle h;
    testing::internal::CaptureStderr();
    // No results are read, since a stopped command has none. In the last case the sum of squares
    // is 3 * 0x7FFF * 0x7FFF = 3,221,028,867, beyond the signed 32-bit maximum of 2,147,483,647.
    for (const auto& c : k.commands) h.command(c.first, c.second, 0);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(dsp1_hle_failed(h.d)) << k.name;
    EXPECT_EQ(dsp1_hle_failed_command(h.d), k.commands.back().first) << k.name;
  }
  // The edges of the Azs range are accepted.
  for (int16_t azs : {(int16_t)0x3800, (int16_t)-0x3800}) {
    Hle h;
    h.command(0x02, {0, 0, 0, 0, 0x100, 0, azs}, 4);
    EXPECT_FALSE(dsp1_hle_failed(h.d)) << azs;
  }
}

TEST(Dsp1Hle, RasterLinesFollowOneAnother) {
  Hle h;
  const std::vector<int16_t> setup = {0x0EE0, 0x0400, 0x0300, 0x0080, 0x0200, 0x00C0, 0x0C00};
  h.command(0x02, setup, 4);
  // A copy of the projection taken straight after 0x02. The loop below steps this copy through the
  // direct entry point and compares it with what the protocol hands out.
  Dsp1HleProjection state = h.d->hle.projection;
  ASSERT_EQ(state.valid, 1);
  h.settle();
  dsp1_write(h.d, 0, 0x0A);
  h.settle();
  h.write_word(0x0010);
  // The host sends the line number 0x0010 once; the chip raises it by one for each further line,
  // which the loop mirrors with 0x0010 to 0x0013.
  for (int16_t vs = 0x0010; vs < 0x0014; vs++) {
    int16_t want[4];
    int n = 0;
    ASSERT_TRUE(dsp1_hle_execute_state(&state, 0x0A, &vs, 1, want, 4, &n));
    for (int k = 0; k < 4; k++) EXPECT_EQ(h.read_word(), want[k]) << "line " << vs << " r" << k;
    EXPECT_EQ(h.d->hle.phase, kDsp1HleSending);
  }
  // This must come straight after the last read, because a status read or a sync would already
  // have run the count down. A following line costs 121 cycles, against 130 for the first one
  // after the parameter.
  EXPECT_EQ(h.d->hle.busy, 121u);  // the next line is on its way
}

TEST(Dsp1Hle, BusyTimesAndPollingWithoutSyncs) {
  // The busy table after the last parameter.
  struct Busy {
    uint8_t command;
    int16_t p0, p1, p5;  // current parameters (p5 only for 0x02)
    int16_t s0, s5;      // the last 0x02's p0 and p5 (for 0x06)
    uint32_t want;
  };
  // The times depend on the data as well as the command: 0x02 with p0 = 0x0EE0 costs 505, 517 or
  // 521 cycles depending on p5, and 0x06 with p0 = 0x0E60 and p1 = 1 costs 353 or 356 depending on
  // the p5 saved from the last 0x02.
  const Busy table[] = {
      {0x00, 0, 0, 0, 0, 0, 4},      {0x20, 0, 0, 0, 0, 0, 4},      {0x04, 0, 0, 0, 0, 0, 4},
      {0x0C, 0, 0, 0, 0, 0, 4},      {0x08, 0, 0, 0, 0, 0, 6},      {0x18, 0, 0, 0, 0, 0, 6},
      {0x0A, 0, 0, 0, 0, 0, 130},    {0x10, 0, 0, 0, 0, 0, 40},     {0x28, 0, 0, 0, 0, 0, 65},
      {0x80, 0, 0, 0, 0, 0, 2},
      {0x02, 0x0EE0, 0, (int16_t)0x8000, 0, 0, 505}, {0x02, 0x0EE0, 0, 0x00C0, 0, 0, 517},
      {0x02, 0x0EE0, 0, 0x0001, 0, 0, 521},          {0x02, 0x0880, 0, 0, 0, 0, 529},
      {0x02, 0x0800, 0, 0, 0, 0, 483},               {0x02, 0x1234, 0, 0, 0, 0, 503},
      {0x06, 0x0430, 0, 0, 0x0EE0, 0x00C0, 327},     {0x06, 0x0100, 0, 0, 0x0EE0, (int16_t)0x8000, 339},
      {0x06, 0x0000, 0, 0, 0x0EE0, 0x0005, 334},     {0x06, 0x0EE0, 0, 0, 0x0EE0, (int16_t)0x8000, 321},
      {0x06, 0x0EE0, 0x0A50, 0, 0x0EE0, 0x00C0, 342}, {0x06, 0x0EE0, 0x0B10, 0, 0x0EE0, 0x00C0, 346},
      {0x06, 0x0EE0, 0x0BD0, 0, 0x0EE0, 0x00C0, 346}, {0x06, 0x0EE0, 0x0001, 0, 0x0EE0, 0x00C0, 344},
      {0x06, 0x0EE0, 0x0BD0, 0, 0x0EE0, 0x0007, 298}, {0x06, 0x0EE0, 0x0001, 0, 0x0EE0, 0x0007, 338},
      {0x06, 0x0E60, 0x0080, 0, 0x0EE0, 0x00C0, 351}, {0x06, 0x0E60, 0x0001, 0, 0x0EE0, 0x00C0, 353},
      {0x06, 0x0E60, 0x0001, 0, 0x0EE0, (int16_t)0x8000, 353}, {0x06, 0x0E60, 0x0001, 0, 0x0EE0, 0x0007, 356},
      {0x06, 0x0500, 0x0001, 0, 0x0EE0, 0x00C0, 338}, {0x06, 0x0500, 0x0B0F, 0, 0x0800, 0, 336},
      {0x06, 0x0500, 0x0B10, 0, 0x0800, 0, 334},     {0x06, 0x0500, 0x0001, 0, 0x1234, 0, 338},
  };
  for (const Busy& b : table) {
    int16_t p[7] = {b.p0, b.p1, 0, 0, 0, b.p5, 0};
    int16_t saved[7] = {b.s0, 0, 0, 0, 0, b.s5, 0};
    EXPECT_EQ(dsp1_hle_busy_cycles(b.command, p, saved), b.want)
        << std::hex << (int)b.command << " p0=" << b.p0 << " p1=" << b.p1 << " s0=" << b.s0 << " s5=" << b.s5;
  }
  // RQM stays low for the busy time of the sync clock, or six cycles for each
  // access that comes without a sync in between.
  Hle h;
  h.settle();
  dsp1_write(h.d, 0, 0x10);
  h.settle();
  h.write_word(0x4000);
  h.settle();
  h.write_word(0);
  EXPECT_EQ(h.d->hle.busy, 40u);
  int polls = 0;
  while (!h.rqm() && polls < 100) polls++;
  EXPECT_EQ(polls, 6);  // the seventh status read sees the result ready
  EXPECT_EQ(h.read_word(), 0x7FFF);
  // With syncs instead: 40 DSP cycles are 113 master clocks.
  Hle s;
  s.settle();
  dsp1_write(s.d, 0, 0x10);
  s.settle();
  s.write_word(0x4000);
  s.settle();
  s.write_word(0);
  // Clears the mark left by the writes, so that the loop below measures the sync clock alone.
  s.d->hle.access_seen = 0;
  uint64_t spent = 0;
  // Watches the busy field directly, since reading the status would count as an access and could
  // shorten the time being measured.
  while (s.d->hle.busy && spent < 1000) {
    s.clock += 1;
    spent++;
    dsp1_sync(s.d, s.clock);
  }
  EXPECT_EQ(s.d->rqm, 1);
  // The expected value is about 113.04. The tolerance covers the whole-clock steps and any
  // fraction of a cycle carried over from earlier syncs.
  EXPECT_NEAR((double)spent, 40.0 * 21477272 / 7600000, 1.5);
}

TEST(Dsp1Hle, LoadedBlocksAreBroughtIntoRange) {
  Hle h;
  // A reference into the live core, so the values below stand in for a damaged saved state that
  // has just been loaded.
  Dsp1HleBlock& b = h.d->hle;
  b.phase = kDsp1HleReceiving;
  b.param_count = 200;
  b.input_index = 250;
  b.result_count = 99;
  b.output_index = 77;
  b.busy = 0xFFFFFFFF;
  dsp1_hle_sanitise(&b);
  // The limits follow from the commands: 0x02 has the longest list with seven parameters, four
  // result words make eight bytes, and 1,024 cycles lies above the longest time in the busy table,
  // 529.
  EXPECT_LE(b.param_count, 7);
  EXPECT_LE(b.result_count, 4);
  EXPECT_LE(b.output_index, 8);
  EXPECT_LE(b.busy, 1024u);
  EXPECT_EQ(b.phase, kDsp1HleIdle);  // nothing left to receive: starts over
  // Receiving with bytes left stays receiving and finishes within the array.
  b.phase = kDsp1HleReceiving;
  b.command = 0x00;
  b.param_count = 7;  // more than the command takes
  // Seven words are 14 bytes, so index 13 leaves exactly one byte to receive, and the write below
  // supplies it.
  b.input_index = 13;
  dsp1_hle_sanitise(&b);
  testing::internal::CaptureStderr();
  dsp1_write(h.d, 0, 0x12);
  testing::internal::GetCapturedStderr();
  // Either outcome will do, a result or a stop; what matters is that the fourteenth byte ends the
  // receiving phase.
  EXPECT_NE(h.d->hle.phase, kDsp1HleReceiving);
  // Sending with a corrupted count finishes instead of reading past the results.
  Hle s;
  s.d->hle.phase = kDsp1HleSending;
  s.d->hle.result_count = 0;
  s.d->hle.output_index = 0;
  // RQM is raised by hand so that the core looks ready for the read that follows.
  s.d->rqm = 1;
  EXPECT_EQ(dsp1_read(s.d, 0), 0);
  EXPECT_EQ(s.d->hle.phase, kDsp1HleIdle);
}

TEST(Dsp1Hle, RoutinesAgreeWithAnIndependentModel) {
  // Every angle of the sine and cosine routines.
  std::string input;
  // Two lines per angle, sine then cosine. The model's answers are read back in this same order,
  // so the two loops must change together.
  for (int a = 0; a < 65536; a++) {
    char line[32];
    snprintf(line, sizeof line, "sin %04x\ncos %04x\n", a, a);
    input += line;
  }
  // Random commands, with projection sequences among them.
  std::mt19937 rng(133);
  // A quarter of the words lie in -0x100 to 0xFF, a quarter in -0x1000 to 0xFFF and half are
  // arbitrary, so small values get tested as well. The subtraction may wrap as unsigned, but the
  // low 16 bits are right: 0 - 0x100 becomes -256.
  auto word = [&]() -> int16_t {
    switch (rng() % 4) {
      case 0: return (int16_t)(rng() % 0x200 - 0x100);
      case 1: return (int16_t)(rng() % 0x2000 - 0x1000);
      default: return (int16_t)rng();
    }
  };
  std::vector<std::pair<uint8_t, std::vector<int16_t>>> commands;
  const uint8_t simple[] = {0x00, 0x20, 0x04, 0x0C, 0x08, 0x18, 0x10, 0x28};
  for (int k = 0; k < 3000; k++) {
    const uint8_t c = simple[rng() % sizeof simple];
    int params = 0;
    dsp1_hle_command_shape(c, &params, nullptr);
    std::vector<int16_t> p;
    for (int i = 0; i < params; i++) p.push_back(word());
    // The second parameter is the exponent here; it is kept to -32 to 31 instead of arbitrary
    // words.
    if (c == 0x10) p[1] = (int16_t)(rng() % 64 - 32);
    commands.push_back({c, p});
  }
  for (int k = 0; k < 300; k++) {
    // The fifth value is at least 1, and the last spans -0x3800 to 0x3800 with both ends included,
    // which is exactly the range 0x02 accepts. The cast to int comes before the subtraction so
    // that the result can be negative.
    std::vector<int16_t> p = {word(), word(), word(), (int16_t)(rng() % 0x1000), (int16_t)(rng() % 0x1000 + 1),
                              word(), (int16_t)((int)(rng() % 0x7001) - 0x3800)};
    commands.push_back({0x02, p});
    // These use the projection left by the 0x02 just before them, so the order of the list matters
    // to the model and to the routines alike.
    for (int j = 0; j < 4; j++) commands.push_back({0x06, {word(), word(), word()}});
    for (int j = 0; j < 4; j++) commands.push_back({0x0A, {(int16_t)(rng() % 0x200 - 0x100)}});
  }
  for (const auto& c : commands) {
    char buf[8];
    snprintf(buf, sizeof buf, "%02x", c.first);
    input += buf;
    for (int16_t v : c.second) input += " " + hex4(v);
    input += "\n";
  }
  std::istringstream model(run_model(input));
  std::string line;
  for (int a = 0; a < 65536; a++) {
    ASSERT_TRUE(std::getline(model, line));
    EXPECT_EQ(line, hex4(dsp1_sin((int16_t)a))) << "sin " << a;
    ASSERT_TRUE(std::getline(model, line));
    EXPECT_EQ(line, hex4(dsp1_cos((int16_t)a))) << "cos " << a;
  }
  // One state runs through all the commands, as in the model; resetting it between commands would
  // make the projection results differ.
  Dsp1HleProjection state;
  dsp1_hle_state_reset(&state);
  int compared = 0, failures = 0;
  for (const auto& c : commands) {
    ASSERT_TRUE(std::getline(model, line));
    int16_t out[4];
    int n = 0;
    std::string mine = "fail";
    if (dsp1_hle_execute_state(&state, c.first, c.second.data(), (int)c.second.size(), out, 4, &n)) {
      mine = "ok";
      for (int i = 0; i < n; i++) mine += " " + hex4(out[i]);
    } else {
      failures++;
    }
    std::string params;
    for (int16_t v : c.second) params += " " + hex4(v);
    EXPECT_EQ(mine, line) << "command " << std::hex << (int)c.first << params;
    compared++;
    // Once something has failed, stops after 21 commands so that one wrong routine does not flood
    // the log.
    if (::testing::Test::HasFailure() && compared > 20) break;
  }
  // Agreement alone would also hold if both sides refused everything; this makes sure that real
  // results were compared.
  EXPECT_LT(failures, compared / 4);  // most inputs lie inside the routines' range
}

}  // namespace
