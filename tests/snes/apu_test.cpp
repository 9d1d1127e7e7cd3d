// The sound unit: boot, IPL upload (real protocol and the high-level shortcut),
// timers, the bus registers, the stamped port-write queue and its guest-clock
// mapping, and the two state records.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "snes/apu.h"
#include "snes/spc.h"
#include "tests/support/test_support.h"

namespace {

// The S-DSP's part of the machine stream lies between the APU's and the SPC700's.
constexpr size_t kDspPart = 33664;

struct ApuFixture : ::testing::Test {
  Apu* apu = nullptr;
  void SetUp() override {
    apu = apu_init();
    apu_reset(apu);
  }
  void TearDown() override { apu_free(apu); }

  // Runs until the IPL has signalled readiness; returns the cycles it took.
  int boot() {
    for (int n = 0; n < 100000; n++) {
      if (apu->outPorts[0] == 0xAA && apu->outPorts[1] == 0xBB) return n;
      apu_cycle(apu);
    }
    ADD_FAILURE() << "IPL never signalled $AA/$BB";
    return -1;
  }
  // Runs until output port 0 reads want (the IPL's echo); false after max cycles.
  bool waitEcho(uint8_t want, int max = 10000) {
    for (int n = 0; n < max; n++) {
      if (apu->outPorts[0] == want) return true;
      apu_cycle(apu);
    }
    return false;
  }
  // Places code in RAM and lets the SPC700 start at its first byte.
  void runFrom(uint16_t at, std::vector<uint8_t> code) {
    memcpy(apu->ram + at, code.data(), code.size());
    apu->spc->pc = at;
    apu->spc->stopped = 0;
    apu->wait = 0;
  }
  void runUntilStopped(int max = 1000) {
    for (int n = 0; n < max && !apu->spc->stopped; n++) apu_cycle(apu);
    ASSERT_TRUE(apu->spc->stopped);
  }
  void cycles(uint64_t n) {
    for (uint64_t k = 0; k < n; k++) apu_cycle(apu);
  }
};

// Writes a marker to output port 1 and spins: MOV A,#$5A; MOV $F5,A; BRA *.
const std::vector<uint8_t> kMarkerProgram = {0xE8, 0x5A, 0xC4, 0xF5, 0x2F, 0xFE};

TEST(ApuRom, BootRomMatchesHardwareTable) {
  std::ifstream f(vtest::hwdata_file("spc700_ipl_rom.txt"));
  ASSERT_TRUE(f.good());
  std::vector<uint8_t> table;
  unsigned v;
  while (f >> std::hex >> v) table.push_back((uint8_t)v);
  ASSERT_EQ(table.size(), 64u);
  EXPECT_EQ(0, memcmp(table.data(), bootRom, 64));
  EXPECT_EQ(bootRom[0], 0xCD);
  EXPECT_EQ(bootRom[3], 0xE8);
  EXPECT_EQ(bootRom[62] | bootRom[63] << 8, 0xFFC0);
}

TEST_F(ApuFixture, ResetStartsTheIplAndSignalsReady) {
  EXPECT_EQ(apu->spc->pc, 0xFFC0);
  EXPECT_EQ(apu->wait, 7);
  EXPECT_EQ(apu->iplMapped, 1);
  int n = boot();
  EXPECT_GT(n, 1000);
  EXPECT_LT(n, 5000);
  // The IPL cleared the direct page and set its stack.
  EXPECT_EQ(apu->spc->sp, 0xEF);
}

TEST_F(ApuFixture, HleTransferStartsTheProgram) {
  boot();
  ASSERT_TRUE(apu_waitForTransferReady(apu, 1, 0, 1 << 20));
  // The direct upload copies the program into RAM itself.
  memcpy(apu->ram + 0x0300, kMarkerProgram.data(), kMarkerProgram.size());
  ASSERT_TRUE(apu_finishHleTransfer(apu, 0x0300, 1 << 20));
  EXPECT_EQ(apu->outPorts[0], 0xCC);
  for (uint8_t p : apu->inPorts) EXPECT_EQ(p, 0);
  cycles(200);
  EXPECT_EQ(apu->outPorts[1], 0x5A);
  EXPECT_EQ(apu->outPorts[0], 0xCC);
  EXPECT_GE(apu->spc->pc, 0x0300);
  EXPECT_LT(apu->spc->pc, 0x0306);
}

TEST_F(ApuFixture, WaitForTransferReadyHoldsThePortAndTimesOut) {
  // Before the IPL gets going it is not ready; the port is set at once.
  EXPECT_FALSE(apu_waitForTransferReady(apu, 5, 0x42, 10));  // port 5 means port 1
  EXPECT_EQ(apu->inPorts[1], 0x42);
  EXPECT_TRUE(apu_waitForTransferReady(apu, 1, 0x42, 1 << 20));
  EXPECT_FALSE(apu_finishHleTransfer(apu, 0x0300, 0));
}

// The CPU side of the standard upload protocol, driven through the ports, runs
// the IPL's whole transfer loop on this core.
TEST_F(ApuFixture, IplUploadProtocolThroughThePorts) {
  boot();
  std::vector<uint8_t> prog = kMarkerProgram;
  const uint16_t dest = 0x0400;
  apu_writePortNow(apu, 1, 1);  // non-zero: a block follows
  apu_writePortNow(apu, 2, dest & 0xFF);
  apu_writePortNow(apu, 3, dest >> 8);
  apu_writePortNow(apu, 0, 0xCC);
  ASSERT_TRUE(waitEcho(0xCC));
  for (size_t i = 0; i < prog.size(); i++) {
    apu_writePortNow(apu, 1, prog[i]);
    apu_writePortNow(apu, 0, (uint8_t)i);
    ASSERT_TRUE(waitEcho((uint8_t)i)) << "byte " << i;
  }
  uint8_t kick = (uint8_t)(prog.size() + 1);
  apu_writePortNow(apu, 1, 0);  // zero: jump to the entry
  apu_writePortNow(apu, 2, dest & 0xFF);
  apu_writePortNow(apu, 3, dest >> 8);
  apu_writePortNow(apu, 0, kick);
  ASSERT_TRUE(waitEcho(kick));
  EXPECT_EQ(0, memcmp(apu->ram + dest, prog.data(), prog.size()));
  cycles(200);
  EXPECT_EQ(apu->outPorts[1], 0x5A);
}

struct TimerCase {
  int timer;
  uint8_t target;
  uint32_t period;  // cycles between counter steps
};
void PrintTo(const TimerCase& c, std::ostream* os) {
  *os << "timer " << c.timer << " target " << (int)c.target << " period " << c.period;
}

class ApuTimerPeriod : public ApuFixture, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(ApuTimerPeriod, StepsAtItsPeriodAndWraps) {
  const TimerCase tc = GetParam();
  apu->spc->stopped = 1;  // the timers run without the processor
  apu_cpuWrite(apu, 0xFA + tc.timer, tc.target);
  apu_cpuWrite(apu, 0xF1, (uint8_t)(1 << tc.timer));
  const uint64_t ticks0 = g_apu_timer0_total_ticks;
  ApuTimer& t = apu->timer[tc.timer];
  // Find the first step, then measure the next sixteen.
  uint64_t n = 0;
  while (t.counter == 0 && n < 2 * (uint64_t)tc.period) { apu_cycle(apu); n++; }
  ASSERT_EQ(t.counter, 1);
  for (int step = 2; step <= 16; step++) {
    cycles(tc.period - 1);
    ASSERT_EQ(t.counter, step - 1) << "stepped early at step " << step;
    apu_cycle(apu);
    ASSERT_EQ(t.counter, step & 15) << "step " << step;
  }
  EXPECT_EQ(t.counter, 0);  // wrapped 15 -> 0
  EXPECT_EQ(g_apu_timer0_total_ticks - ticks0, tc.timer == 0 ? 16u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Timers, ApuTimerPeriod,
                         ::testing::Values(TimerCase{0, 0, 256 * 128}, TimerCase{0, 1, 128}, TimerCase{1, 3, 3 * 128},
                                           TimerCase{2, 1, 16}, TimerCase{2, 0, 256 * 16}));

TEST_F(ApuFixture, TimerEnableClearsOnlyADisabledTimer) {
  apu->spc->stopped = 1;
  apu_cpuWrite(apu, 0xFA, 1);
  apu_cpuWrite(apu, 0xF1, 0x01);
  cycles(128 * 3 + 1);
  ASSERT_EQ(apu->timer[0].counter, 4);
  apu->timer[0].divider = 0;
  uint8_t pre = apu->timer[0].prescaler;
  apu_cpuWrite(apu, 0xF1, 0x01);  // already running: untouched
  EXPECT_EQ(apu->timer[0].counter, 4);
  apu_cpuWrite(apu, 0xF1, 0x00);
  apu->timer[0].divider = 7;
  apu_cpuWrite(apu, 0xF1, 0x01);  // disabled -> enabled: divider and counter cleared
  EXPECT_EQ(apu->timer[0].counter, 0);
  EXPECT_EQ(apu->timer[0].divider, 0);
  EXPECT_EQ(apu->timer[0].prescaler, pre);
  // A counter read clears it.
  apu->timer[0].counter = 9;
  EXPECT_EQ(apu_cpuRead(apu, 0xFD), 9);
  EXPECT_EQ(apu_cpuRead(apu, 0xFD), 0);
}

TEST_F(ApuFixture, StoreDummyReadClearsTheCounterButPostIncrementStoreDoesNot) {
  boot();
  apu->timer[0].counter = 5;
  runFrom(0x0200, {0xC4, 0xFD, 0xFF});  // MOV $FD,A; STOP
  runUntilStopped();
  EXPECT_EQ(apu->timer[0].counter, 0);

  apu->timer[0].counter = 5;
  apu->spc->a = 0x77;
  runFrom(0x0200, {0xCD, 0xFD, 0xAF, 0xFF});  // MOV X,#$FD; MOV (X)+,A; STOP
  runUntilStopped();
  EXPECT_EQ(apu->timer[0].counter, 5);
  EXPECT_EQ(apu->ram[0xFD], 0x77);
  EXPECT_EQ(apu->spc->x, 0xFE);
}

TEST_F(ApuFixture, StoppedCoreKeepsTheUnitRunning) {
  boot();
  runFrom(0x0200, {0xFF});
  runUntilStopped();
  apu_cpuWrite(apu, 0xFC, 1);
  apu_cpuWrite(apu, 0xF1, 0x04);
  uint32_t counter = apu->cycleCounter;
  for (int k = 0; k < 10; k++) EXPECT_EQ(spc_runOpcode(apu->spc), 1);
  cycles(16 * 4 + 1);
  EXPECT_EQ(apu->cycleCounter - counter, 16u * 4 + 1);
  EXPECT_GE(apu->timer[2].counter, 4);
  EXPECT_EQ(apu->wait, 0);
}

TEST_F(ApuFixture, ControlRegisterAndPortMapping) {
  // RAM under the IPL ROM holds what was written; it shows once the ROM is hidden.
  apu_cpuWrite(apu, 0xFFC0, 0x12);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0xCD);
  apu_cpuWrite(apu, 0xF1, 0x00);
  EXPECT_EQ(apu->iplMapped, 0);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0x12);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFFF), 0x00);
  apu_cpuWrite(apu, 0xF1, 0x80);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFFF), 0xFF);

  // Bits 4 and 5 clear the input port pairs.
  for (int p = 0; p < 4; p++) apu_writePortNow(apu, (uint8_t)p, (uint8_t)(0x10 + p));
  apu_cpuWrite(apu, 0xF1, 0x90);
  EXPECT_EQ(apu->inPorts[0], 0);
  EXPECT_EQ(apu->inPorts[1], 0);
  EXPECT_EQ(apu->inPorts[2], 0x12);
  apu_cpuWrite(apu, 0xF1, 0xA0);
  EXPECT_EQ(apu->inPorts[3], 0);

  // Input ports read at $F4-$F7, output ports written there; RAM also keeps the byte.
  apu_writePortNow(apu, 6, 0x66);  // port 2
  EXPECT_EQ(apu_cpuRead(apu, 0xF6), 0x66);
  apu_cpuWrite(apu, 0xF7, 0x99);
  EXPECT_EQ(apu_outPort(apu, 3), 0x99);
  EXPECT_EQ(apu->ram[0xF7], 0x99);
  EXPECT_EQ(apu_cpuRead(apu, 0xF7), 0);  // reads the input port, not the output
  // Register reads that answer 0, the RAM registers, the DSP address.
  apu_cpuWrite(apu, 0xFA, 0x33);
  EXPECT_EQ(apu_cpuRead(apu, 0xFA), 0);
  EXPECT_EQ(apu_cpuRead(apu, 0xF1), 0);
  apu_cpuWrite(apu, 0xF8, 0xAB);
  EXPECT_EQ(apu_cpuRead(apu, 0xF8), 0xAB);
  apu_cpuWrite(apu, 0xF2, 0x8C);
  EXPECT_EQ(apu_cpuRead(apu, 0xF2), 0x8C);
  // The registers live in page 0 only.
  apu_cpuWrite(apu, 0x01F4, 0x44);
  EXPECT_EQ(apu_outPort(apu, 0), 0);
  EXPECT_EQ(apu_cpuRead(apu, 0x01F4), 0x44);
}

// ---- The port-write queue ----

TEST_F(ApuFixture, QueueTakes1024ThenRefusesUntilOneApplies) {
  for (int k = 0; k < APU_PORT_QUEUE_SIZE; k++)
    ASSERT_TRUE(apu_schedulePortWrite(apu, 0, (uint8_t)k, 1000 + (uint64_t)k)) << k;
  EXPECT_EQ(apu_portQueueDepth(apu), 1024u);
  EXPECT_FALSE(apu_schedulePortWrite(apu, 0, 0xEE, 5000));
  EXPECT_EQ(apu_portQueueDepth(apu), 1024u);
  apu_cycle(apu);  // applies the write stamped at the present
  EXPECT_EQ(apu->inPorts[0], 0);
  EXPECT_EQ(apu_portQueueDepth(apu), 1023u);
  EXPECT_TRUE(apu_schedulePortWrite(apu, 0, 0xEE, 5000));
  EXPECT_FALSE(apu_schedulePortWrite(apu, 0, 0xEF, 5001));
  // The stamps follow the guest clock one to one from the anchor.
  for (uint32_t c = apu->queueRead; c != apu->queueWrite - 1; c++)
    EXPECT_EQ(apu->queue[c & 1023].stamp, c & 0xFFFFFFFFu);
  EXPECT_TRUE(apu_runUntilPortQueueEmpty(apu, 100000));
  EXPECT_EQ(apu->inPorts[0], 0xEE);
}

TEST_F(ApuFixture, SameTimeWritesInThePastApplyNextCycleInOrder) {
  ASSERT_TRUE(apu_schedulePortWrite(apu, 2, 0x01, 50));  // anchors: guest 50 = APU 0
  cycles(150);
  // Guest 60 maps to APU cycle 10, long past: both land on the next cycle.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 0xA1, 60));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 0xB2, 60));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 3, 0xC3, 60));
  EXPECT_EQ(apu->inPorts[1], 0);
  EXPECT_EQ(apu->queue[1].stamp, 150u);
  EXPECT_EQ(apu->queue[2].stamp, 150u);
  apu_cycle(apu);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  EXPECT_EQ(apu->inPorts[1], 0xB2);  // later of the two
  EXPECT_EQ(apu->inPorts[3], 0xC3);
  // The mapping moved to the present: guest 70 is ten cycles after guest 60.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x77, 70));
  EXPECT_EQ(apu->queue[4].stamp, 160u);
}

TEST_F(ApuFixture, BackwardGuestTimeReanchorsAtThePresent) {
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x10, 1000));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x11, 1040));
  EXPECT_EQ(apu->queue[1].stamp, 40u);
  ASSERT_TRUE(apu_runUntilPortQueueEmpty(apu, 1000));
  cycles(20);
  const uint64_t now = apu->apuCycles;
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x12, 500));  // guest clock went back
  EXPECT_EQ(apu->queue[2].stamp, now);
  EXPECT_EQ(apu->anchorGuest, 500u);
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x13, 510));
  EXPECT_EQ(apu->queue[3].stamp, now + 10);
  apu_cycle(apu);
  EXPECT_EQ(apu->inPorts[0], 0x12);
  EXPECT_EQ(apu_portQueueDepth(apu), 1u);
}

TEST_F(ApuFixture, StampsNeverDecrease) {
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 1, 1000));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 2, 1300));  // stamp 300
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 3, 900));   // re-anchors at 0, raised to 300
  EXPECT_EQ(apu->queue[2].stamp, 300u);
}

TEST_F(ApuFixture, RunToGuestCycle) {
  // No write ever scheduled: nothing to do, no cycle run.
  EXPECT_TRUE(apu_runToGuestCycle(apu, 123456, 10));
  EXPECT_EQ(apu->apuCycles, 0u);
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x55, 10000));
  cycles(5);
  EXPECT_TRUE(apu_runToGuestCycle(apu, 9000, 10));  // before the anchor
  EXPECT_EQ(apu->apuCycles, 5u);
  EXPECT_FALSE(apu_runToGuestCycle(apu, 10500, 100));
  EXPECT_EQ(apu->apuCycles, 105u);
  EXPECT_TRUE(apu_runToGuestCycle(apu, 10500, 1000));
  EXPECT_EQ(apu->apuCycles, 500u);
  // A pending write at or before the target is applied even when the clock is there.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 0x66, 10500));
  EXPECT_EQ(apu->inPorts[1], 0);
  EXPECT_TRUE(apu_runToGuestCycle(apu, 10500, 1000));
  EXPECT_EQ(apu->inPorts[1], 0x66);
}

TEST_F(ApuFixture, RunUntilQueueEmptyAndClear) {
  EXPECT_TRUE(apu_runUntilPortQueueEmpty(apu, 0));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 1, 100));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 2, 200));
  EXPECT_FALSE(apu_runUntilPortQueueEmpty(apu, 0));
  EXPECT_FALSE(apu_runUntilPortQueueEmpty(apu, 50));
  EXPECT_EQ(apu->inPorts[0], 1);
  cycles(10);
  apu_clearPortQueue(apu);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  EXPECT_EQ(apu->mappingValid, 0);
  EXPECT_EQ(apu->apuCycles, 60u);  // the clock stays
  EXPECT_TRUE(apu_runToGuestCycle(apu, 1u << 30, 10));
}

TEST_F(ApuFixture, FarFutureMappingReanchors) {
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 1, 100));
  // A guest clock that jumped by more than the lead maps to the present instead.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 2, 100 + APU_MAX_STAMP_LEAD + 5));
  EXPECT_EQ(apu->queue[1].stamp, 0u);
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 3, 100 + APU_MAX_STAMP_LEAD + 25));
  EXPECT_EQ(apu->queue[2].stamp, 20u);
}

// ---- State records ----

std::vector<uint8_t> saveStream(Apu* apu) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, nullptr, 0, true);
  apu_saveload(apu, &m.sli);
  std::vector<uint8_t> out(m.position);
  memory_sli_init(&m, out.data(), out.size(), true);
  apu_saveload(apu, &m.sli);
  EXPECT_FALSE(m.failed);
  return out;
}

bool loadStream(Apu* apu, std::vector<uint8_t>& bytes) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, bytes.data(), bytes.size(), false);
  apu_saveload(apu, &m.sli);
  return !m.failed;
}

TEST_F(ApuFixture, StreamLayout) {
  boot();
  apu->spc->pc = 0x1234;
  apu->timer[1] = {3, 4, 5, 6, 1};
  std::vector<uint8_t> s = saveStream(apu);
  ASSERT_EQ(s.size(), (size_t)APU_STREAM_PART_SIZE + kDspPart + SPC_STREAM_PART_SIZE);
  uint32_t cc;
  memcpy(&cc, &s[65540], 4);
  EXPECT_EQ(cc, apu->cycleCounter);
  EXPECT_EQ(s[65536], 1);       // ipl mapped
  EXPECT_EQ(s[65550], 0xAA);    // output port 0
  EXPECT_EQ(s[65551], 0xBB);
  EXPECT_EQ(0, memcmp(&s[65554 + 5], "\x03\x04\x05\x06\x01", 5));
  EXPECT_EQ(s[65569], apu->wait);
  for (int k : {65538, 65539, 65570, 65575}) EXPECT_EQ(s[k], 0) << k;
  const size_t spc = APU_STREAM_PART_SIZE + kDspPart;
  EXPECT_EQ(s[spc + 3], 0xEF);  // SP
  EXPECT_EQ(s[spc + 4], 0x34);  // PC, little-endian
  EXPECT_EQ(s[spc + 5], 0x12);
}

TEST_F(ApuFixture, StateRoundTripRunsIdentically) {
  boot();
  memcpy(apu->ram + 0x0300, kMarkerProgram.data(), kMarkerProgram.size());
  apu_cpuWrite(apu, 0xFB, 2);
  apu_cpuWrite(apu, 0xF1, 0x82);
  for (int k = 0; k < 10; k++) ASSERT_TRUE(apu_schedulePortWrite(apu, (uint8_t)k, (uint8_t)(k * 7), 4000 + 300 * (uint64_t)k));
  cycles(1000);
  std::vector<uint8_t> s = saveStream(apu);
  ApuPortSchedState sched;
  apu_port_sched_save(apu, &sched);

  Apu* other = apu_init();
  apu_reset(other);
  ASSERT_TRUE(loadStream(other, s));
  apu_port_sched_restore(other, &sched);
  for (int k = 0; k < 5000; k++) {
    apu_cycle(apu);
    apu_cycle(other);
  }
  EXPECT_EQ(saveStream(apu), saveStream(other));
  ApuPortSchedState a, b;
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  apu_port_sched_save(apu, &a);
  apu_port_sched_save(other, &b);
  EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
  apu_free(other);
}

TEST_F(ApuFixture, LoadBringsFieldsIntoRange) {
  std::vector<uint8_t> s = saveStream(apu);
  s[65536] = 7;                              // ipl mapped
  s[65554 + 3] = 0xF7;                       // timer 0 counter
  s[65554 + 4] = 9;                          // timer 0 enabled
  s[65570] = 0x55;                           // reserved
  const size_t spc = APU_STREAM_PART_SIZE + kDspPart;
  for (size_t k = spc + 6; k < spc + 15; k++) s[k] = 0x80;  // flags and stopped
  ASSERT_TRUE(loadStream(apu, s));
  EXPECT_EQ(apu->iplMapped, 1);
  EXPECT_EQ(apu->timer[0].counter, 7);
  EXPECT_EQ(apu->timer[0].enabled, 1);
  EXPECT_EQ(apu->reserved1[0], 0);
  EXPECT_EQ(spc_getFlags(apu->spc), 0xFF);
  EXPECT_EQ(apu->spc->stopped, 1);
  // A short stream fails.
  std::vector<uint8_t> shortStream(s.begin(), s.begin() + 1000);
  EXPECT_FALSE(loadStream(apu, shortStream));
}

TEST_F(ApuFixture, SchedStateNullPointersAndReservedBytes) {
  apu_port_sched_save(apu, nullptr);
  apu_port_sched_save(nullptr, nullptr);
  apu_port_sched_restore(apu, nullptr);
  ApuPortSchedState st;
  memset(&st, 0xA5, sizeof st);
  apu_port_sched_save(apu, &st);
  for (uint8_t r : st.reserved) EXPECT_EQ(r, 0xA5);  // the caller's bytes stay
}

// A crafted record (save state, netplay peer) must not leave writes that never
// come due: the runtime retries a refused write by running one cycle at a time.
struct CraftedSched {
  const char* what;
  void (*craft)(ApuPortSchedState*);
};
void PrintTo(const CraftedSched& c, std::ostream* os) { *os << c.what; }

class ApuCraftedSched : public ApuFixture, public ::testing::WithParamInterface<CraftedSched> {};

TEST_P(ApuCraftedSched, RetryLoopTerminates) {
  ApuPortSchedState st;
  memset(&st, 0, sizeof st);
  st.apuCycles = 5000;
  GetParam().craft(&st);
  apu_port_sched_restore(apu, &st);
  EXPECT_LE(apu_portQueueDepth(apu), (uint32_t)APU_PORT_QUEUE_SIZE);
  uint64_t guest = 77777;
  uint64_t spins = 0;
  for (int k = 0; k < 2 * APU_PORT_QUEUE_SIZE; k++) {
    while (!apu_schedulePortWrite(apu, (uint8_t)k, (uint8_t)k, guest + (uint64_t)k)) {
      apu_cycle(apu);
      ASSERT_LT(++spins, 3 * APU_MAX_STAMP_LEAD) << GetParam().what;
    }
  }
  EXPECT_TRUE(apu_runUntilPortQueueEmpty(apu, 3 * APU_MAX_STAMP_LEAD)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Records, ApuCraftedSched,
    ::testing::Values(
        CraftedSched{"CursorsFarApart", [](ApuPortSchedState* s) { s->readCursor = 7; s->writeCursor = 900000; }},
        CraftedSched{"ReadCursorAhead", [](ApuPortSchedState* s) { s->readCursor = 10; s->writeCursor = 3; }},
        CraftedSched{"FarFutureStamps",
                     [](ApuPortSchedState* s) {
                       s->writeCursor = 1024;
                       for (auto& e : s->entries) { e.stamp = UINT64_MAX - 5; e.port = 0xFF; }
                     }},
        CraftedSched{"FallingStamps",
                     [](ApuPortSchedState* s) {
                       s->readCursor = 1000; s->writeCursor = 1000 + 1024;
                       for (int k = 0; k < 1024; k++) s->entries[k].stamp = (uint64_t)(1024 - k) << 40;
                     }},
        CraftedSched{"LastStampFarAhead",
                     [](ApuPortSchedState* s) {
                       s->mappingValid = 1; s->anchorGuest = 77777; s->anchorApu = 5000;
                       s->lastGuest = 77777; s->lastStamp = UINT64_MAX;
                     }},
        CraftedSched{"AnchorInTheFuture",
                     [](ApuPortSchedState* s) {
                       s->mappingValid = 9; s->anchorGuest = 0; s->anchorApu = UINT64_MAX / 2;
                       s->lastGuest = 10; s->lastStamp = 0;
                     }},
        CraftedSched{"ClockNearWrap",
                     [](ApuPortSchedState* s) {
                       s->apuCycles = UINT64_MAX - 3; s->writeCursor = 1024;
                       for (auto& e : s->entries) e.stamp = UINT64_MAX;
                     }},
        CraftedSched{"AnchorGuestFarBehind",
                     [](ApuPortSchedState* s) {
                       s->mappingValid = 1; s->anchorGuest = 0; s->anchorApu = 0;
                       s->lastGuest = 0; s->lastStamp = 0;
                     }}),
    [](const ::testing::TestParamInfo<CraftedSched>& info) { return std::string(info.param.what); });

TEST_F(ApuFixture, RestoreKeepsASoundRecordExactly) {
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 1, 1000));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 2, 1500));
  cycles(100);
  ApuPortSchedState a, b;
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  apu_port_sched_save(apu, &a);
  Apu* other = apu_init();
  apu_port_sched_restore(other, &a);
  apu_port_sched_save(other, &b);
  EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
  apu_free(other);
}

}  // namespace

namespace {

// The unit's whole state: the machine-stream part and the port schedule.
std::vector<uint8_t> whole_state(Apu* apu) {
  std::vector<uint8_t> s = saveStream(apu);
  ApuPortSchedState sched;
  memset(&sched, 0, sizeof sched);
  apu_port_sched_save(apu, &sched);
  const uint8_t* p = (const uint8_t*)&sched;
  s.insert(s.end(), p, p + sizeof sched);
  return s;
}

// A unit running a program that keeps the timers, the S-DSP and the ports
// busy: all three timers on, a port write due every few hundred cycles.
void busy_unit(Apu* apu) {
  apu_reset(apu);
  // MOV A,$FD; MOV $F4,A; MOV A,$F5; INC $00; BRA -10 (timer 0 read, port out and in).
  const uint8_t prog[] = {0xE4, 0xFD, 0xC4, 0xF4, 0xE4, 0xF5, 0xAB, 0x00, 0x2F, 0xF6};
  memcpy(apu->ram + 0x0400, prog, sizeof prog);
  apu->spc->pc = 0x0400;
  apu->spc->stopped = 0;
  apu_cpuWrite(apu, 0xFA, 3);
  apu_cpuWrite(apu, 0xFB, 200);
  apu_cpuWrite(apu, 0xFC, 1);
  apu_cpuWrite(apu, 0xF1, 0x07);
  apu_cpuWrite(apu, 0xF2, 0x4C);  // key on voice 0 from a zeroed directory: the S-DSP has work
  apu_cpuWrite(apu, 0xF3, 0x01);
  for (int k = 0; k < 40; k++) ASSERT_TRUE(apu_schedulePortWrite(apu, (uint8_t)(k & 3), (uint8_t)k, 100 + 377 * (uint64_t)k));
}

}  // namespace

// The batched runners take runs of idle cycles in one step; cycle by cycle
// gives the same unit after any number of cycles, and a run to a guest cycle
// the same unit and answer as the loop it replaces.
TEST(ApuBatches, RunCyclesEqualsOneCycleAtATime) {
  for (uint64_t n : {1ull, 2ull, 3ull, 7ull, 31ull, 32ull, 33ull, 127ull, 128ull, 129ull, 1000ull, 17088ull}) {
    Apu* a = apu_init();
    Apu* b = apu_init();
    busy_unit(a);
    busy_unit(b);
    for (int round = 0; round < 3; round++) {
      apu_run_cycles(a, n);
      for (uint64_t k = 0; k < n; k++) apu_cycle(b);
      ASSERT_EQ(whole_state(a), whole_state(b)) << n << " cycles, round " << round;
    }
    apu_free(a);
    apu_free(b);
  }
}

TEST(ApuBatches, RunToGuestCycleEqualsTheLoopItReplaces) {
  // The loop: cycle while a write is due by the target or the clock is short
  // of it, at most max cycles.
  auto reference = [](Apu* apu, uint64_t guest, uint32_t max) {
    if (!apu->mappingValid || guest < apu->anchorGuest) return true;
    uint64_t target = apu->anchorApu + (guest - apu->anchorGuest);
    if (target < apu->lastStamp) target = apu->lastStamp;
    for (uint32_t n = 0;; n++) {
      const bool due = apu->queueWrite != apu->queueRead &&
                       apu->queue[apu->queueRead & (APU_PORT_QUEUE_SIZE - 1)].stamp <= target;
      if (!due && apu->apuCycles >= target) return true;
      if (n >= max) return false;
      apu_cycle(apu);
    }
  };
  for (uint32_t max : {50u, 1000u, 0x100000u}) {
    Apu* a = apu_init();
    Apu* b = apu_init();
    busy_unit(a);
    busy_unit(b);
    for (uint64_t guest : {120ull, 121ull, 900ull, 2000ull, 2000ull, 6000ull, 20000ull}) {
      const bool ra = apu_runToGuestCycle(a, guest, max);
      const bool rb = reference(b, guest, max);
      ASSERT_EQ(ra, rb) << "guest " << guest << " max " << max;
      ASSERT_EQ(whole_state(a), whole_state(b)) << "guest " << guest << " max " << max;
    }
    apu_free(a);
    apu_free(b);
  }
}
