// Register access from generated code and the APU's guest clock: port writes
// stamped and queued, reads synced, the frame boundary, the estimate mode, and
// the high-level SPC upload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "snes/spc.h"
#include "tests/runtime/runtime_fixture.h"

using rtltest::Session;

namespace {

// Checks how CPU-side register accesses reach the sound unit, the PPU and the other ports, and at
// which APU cycle they take effect. The clock tests rest on one ratio: a frame of 357,368 master
// clocks is 17,088 APU cycles. A port write inside a frame is stamped with its cycle and queued, a
// port read runs the APU up to the CPU, and the end of the frame runs it to the boundary. The
// upload tests place a block stream in the ROM image, point the direct page at it and look at APU
// RAM and the registers afterwards.
uint16_t s_word_read = 0;
// Filled in during the frame, since by the time RtlRunFrame returns the APU has run on to the
// boundary and the values at the read are lost.
uint64_t s_cycles_after_read = 0;
uint8_t s_port_after_read = 0;

TEST(ApuStamping, PortWriteAppliesAtItsGuestCycleAndTheFrameEndsAtTheBoundary) {
  Session s;
  s.info.run_frame = [] {
    // 178,684 of 357,368 clocks is half a frame, so the write is stamped 17,088 / 2 = 8,544. The
    // entry can still be read from the queue array after it has been applied.
    g_cpu->master_clock = g_apu_frame_start_master + 178684;  // half a frame
    cpu_write8(g_cpu, 0x00, 0x2140, 0x11);
  };
  RtlRunFrame(0);
  Apu* apu = s.apu();
  EXPECT_EQ(apu->queueWrite, 1u);
  EXPECT_EQ(apu->queueRead, 1u);
  EXPECT_EQ(apu->queue[0].stamp, 8544u);
  EXPECT_EQ(apu->queue[0].value, 0x11);
  EXPECT_EQ(apu->inPorts[0], 0x11);
  EXPECT_EQ(apu->apuCycles, 17088u);
  EXPECT_EQ(snes_frame_counter, 1u);
}

TEST(ApuStamping, WordReadOfThePortsSyncsTheSpcToTheCpuOnce) {
  Session s;
  s.info.run_frame = [] {
    g_cpu->master_clock = g_apu_frame_start_master + 178684;
    cpu_write8(g_cpu, 0x00, 0x2140, 0x11);
    s_word_read = cpu_read16(g_cpu, 0x00, 0x2140);
    s_cycles_after_read = g_snes->apu->apuCycles;
    s_port_after_read = g_snes->apu->inPorts[0];
  };
  RtlRunFrame(0);
  // The write stamped 8,544 is applied as cycle 8,544 begins; the sync runs
  // that cycle so the SPC700 sees it, leaving the count one past the stamp.
  EXPECT_EQ(s_cycles_after_read, 8545u);
  EXPECT_EQ(s_port_after_read, 0x11);
  EXPECT_EQ(s_word_read, 0xBBAA) << "the boot program's ready signal, both ports from one instant";
  EXPECT_EQ(g_cpu->open_bus, 0xBB);
}

std::vector<uint32_t> s_observed;
// Answering false lets the write go on to the port, so the test sees both the order of the calls
// and the queued bytes.
bool note_port_write(uint32_t addr, uint32_t) {
  s_observed.push_back(addr);
  return false;
}
bool swallow_port_write(uint32_t, uint32_t) { return true; }

TEST(ApuStamping, WordWriteToThePortsWritesPort1First) {
  Session s;
  s_observed.clear();
  ASSERT_EQ(RtlAddApuPortObserver(note_port_write), 1);
  // The high byte 0x22 goes to $2141 before 0x11 goes to $2140, so an SPC700 program that waits
  // for a change on port 0 finds port 1 already filled.
  s.info.run_frame = [] { cpu_write16(g_cpu, 0x00, 0x2140, 0x2211); };
  RtlRunFrame(0);
  RtlRemoveApuPortObserver(note_port_write);
  ASSERT_EQ(s_observed.size(), 2u);
  EXPECT_EQ(s_observed[0], 0x2141u);
  EXPECT_EQ(s_observed[1], 0x2140u);
  EXPECT_EQ(s.apu()->queue[0].port, 1);
  EXPECT_EQ(s.apu()->queue[0].value, 0x22);
  EXPECT_EQ(s.apu()->queue[1].port, 0);
  EXPECT_EQ(s.apu()->queue[1].value, 0x11);
}

TEST(ApuStamping, ObserverThatAnswersTrueSwallowsTheWrite) {
  Session s;
  ASSERT_EQ(RtlAddApuPortObserver(swallow_port_write), 1);
  cpu_write8(g_cpu, 0x00, 0x2142, 0x99);
  RtlRemoveApuPortObserver(swallow_port_write);
  EXPECT_EQ(s.apu()->inPorts[2], 0);
  // The same write again with the observer gone: it now arrives, so the earlier 0 came from the
  // swallowing and not from a dead port.
  cpu_write8(g_cpu, 0x00, 0x2142, 0x99);
  EXPECT_EQ(s.apu()->inPorts[2], 0x99);
}

TEST(ApuStamping, WithoutAFrameTimelineWritesApplyAtOnce) {
  Session s;
  ASSERT_EQ(g_apu_frame_time_valid, 0);
  cpu_write8(g_cpu, 0x00, 0x2143, 0x22);
  EXPECT_EQ(s.apu()->inPorts[3], 0x22);
  EXPECT_EQ(apu_portQueueDepth(s.apu()), 0u);
}

TEST(ApuStamping, FrameBoundaryTargetsWithoutExtendedTiming) {
  Session s;
  for (uint64_t n = 1; n <= 10; n++) {
    RtlRunFrame(0);
    EXPECT_EQ(s.apu()->apuCycles, 17088u * n);
  }
  EXPECT_EQ(rtl_apu_frame_boundary_target(), 170880u);
}

TEST(ApuStamping, ClockBehindTheFrameStartStampsAtTheFramesLastCycle) {
  Session s;
  // Moves the clock well away from zero first, so that the subtraction in the next frame cannot
  // wrap around.
  s.info.run_frame = [] { g_cpu->master_clock += 400000; };
  RtlRunFrame(0);
  s.info.run_frame = [] {
    g_cpu->master_clock = g_apu_frame_start_master - 1000;
    cpu_write8(g_cpu, 0x00, 0x2140, 0x33);
  };
  RtlRunFrame(0);
  // The second frame starts at cycle 17,088 and its last cycle is 17,087 further on. A clock
  // behind the frame start is thus kept within the frame instead of becoming a huge unsigned
  // distance.
  EXPECT_EQ(s.apu()->queue[0].stamp, 17088u + 17087u);
}

TEST(ApuStamping, ExtendedFrameTimingFollowsTheFramesLength) {
  Session s;
  RtlEnableExtendedFrameTiming();
  RtlRunFrame(0);
  EXPECT_EQ(s.apu()->apuCycles, 17088u);
  EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 1.0);
  // Twice the normal frame length gives two periods, so the boundary moves by 2 x 17,088 = 34,176
  // cycles instead of a fixed 17,088.
  s.info.run_frame = [] { g_cpu->master_clock += 2 * 357368; };
  RtlRunFrame(0);
  EXPECT_EQ(s.apu()->apuCycles, 17088u + 34176u);
  EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 2.0);
}

TEST(ApuStamping, GuestClockProductsDoNotOverflow) {
  Session s;
  // Far beyond what 32-bit products survive (about 35 minutes of frames).
  snes_frame_counter = 4000000000u;
  g_apu_frame_time_valid = 1;
  g_apu_frame_start_master = g_cpu->master_clock;
  EXPECT_EQ(rtl_apu_guest_cycle(), 4000000000ull * 17088ull);
  g_extended_frame_timing = 1;
  // Element 0 is the master clock and element 1 the APU cycle at which the frame began, so the
  // result is 5 plus the scaled distance from 0. Multiplying before dividing gives about 1.83e19
  // here, beyond a signed 64-bit integer and just under the unsigned limit.
  g_apu_frame_clock[0] = 0;
  g_apu_frame_clock[1] = 5;
  g_cpu->master_clock = 357368ull * 3000000000ull;
  EXPECT_EQ(rtl_apu_guest_cycle(), 5 + 17088ull * 3000000000ull);
}

TEST(ApuStamping, PaceCheckWaitsForTheFirstFrame) {
  Session s;
  // Before the first frame there is no timeline to follow, so the check must leave the sync point
  // alone even though the clock has moved. After a frame the same 5,000 clocks bring it up to
  // date.
  g_cpu->master_clock += 5000;
  const uint64_t before = g_apu_last_sync_master;
  rtl_apu_pace_check();
  EXPECT_EQ(g_apu_last_sync_master, before);
  RtlRunFrame(0);
  g_cpu->master_clock += 5000;
  rtl_apu_pace_check();
  EXPECT_EQ(g_apu_last_sync_master, g_cpu->master_clock);
}

TEST(ApuStamping, TouchScaleFromTheEnvironment) {
  // The scale is the value divided by 256: 512 gives 2.0 and 64 gives 0.25. Unset, zero and
  // negative values fall back to 1.0.
  struct Case {
    const char* value;
    double scale;
  } cases[] = {{nullptr, 1.0}, {"", 1.0}, {"0", 1.0}, {"-5", 1.0}, {"512", 2.0}, {"64", 0.25}};
  for (const Case& c : cases) {
    if (c.value) setenv("CORVANE_APU_TOUCH_CYCLES", c.value, 1);
    else unsetenv("CORVANE_APU_TOUCH_CYCLES");
    rtl_apu_touch_scale_reread_for_tests();
    EXPECT_DOUBLE_EQ(rtl_apu_touch_scale_for_tests(), c.scale) << (c.value ? c.value : "(unset)");
  }
  unsetenv("CORVANE_APU_TOUCH_CYCLES");
  rtl_apu_touch_scale_reread_for_tests();
}

// For a read observer, true means that the stored value stands in for the port's own.
bool replace_read(uint32_t, uint8_t* value) {
  *value = 0x77;
  return true;
}

TEST(Registers, ReadsGoToTheirOwners) {
  Session s;
  // No device answers at these addresses, so the second argument, the byte last on the bus, comes
  // back unchanged.
  EXPECT_EQ(ReadRegOpenBus(0x2184, 0x5A), 0x5A);
  EXPECT_EQ(ReadRegOpenBus(0x4000, 0x5B), 0x5B);
  EXPECT_EQ(ReadRegOpenBus(0x2000, 0x5C), 0x5C);  // no MSU-1
  // $4214: the divider's reset quotient $0101.
  EXPECT_EQ(ReadRegWord(0x4214), 0x0101);
  ASSERT_EQ(RtlAddApuPortReadObserver(replace_read), 1);
  EXPECT_EQ(cpu_read8(g_cpu, 0x00, 0x2141), 0x77);
  RtlRemoveApuPortReadObserver(replace_read);
  // $2180 reads work RAM through the B-bus data port.
  g_ram[0x1234] = 0x66;
  // The data port's address is set in three bytes, low first, here $001234; the read then fetches
  // the 0x66 placed there.
  WriteReg(0x2181, 0x34);
  WriteReg(0x2182, 0x12);
  WriteReg(0x2183, 0x00);
  EXPECT_EQ(ReadReg(0x2180), 0x66);
}

TEST(Registers, PadStrobeAndSerialPortFromGeneratedCode) {
  Session s;
  RtlSetPadState(0, 0x0001);  // B
  cpu_write8(g_cpu, 0x00, 0x4016, 1);
  EXPECT_EQ(s.snes->strobeLatch, 1);
  EXPECT_EQ(cpu_read8(g_cpu, 0x00, 0x4016) & 1, 1) << "strobe high reads the live B button";
  // Dropping the strobe freezes the buttons for serial reading. The 16 reads that follow shift
  // them out one at a time, so a single held button gives a sum of 1.
  cpu_write8(g_cpu, 0x00, 0x4016, 0);
  EXPECT_EQ(s.snes->strobeLatch, 0);
  int ones = 0;
  for (int i = 0; i < 16; i++) ones += cpu_read8(g_cpu, 0x00, 0x4016) & 1;
  EXPECT_EQ(ones, 1) << "one button latched, shifted out serially";
}

TEST(Registers, VramWordWriteStoresWholeWordAtTheUnremappedAddress) {
  Session s;
  // Written as two bytes, 0x00 would advance the address after the low byte and split the word
  // over two addresses, and 0x8C would remap the address. The word write does neither: it stores
  // at $1234, advances by one and counts one change.
  for (uint8_t vmain : {0x80, 0x00, 0x8C}) {
    ppu_write(g_ppu, 0x15, vmain);
    ppu_write(g_ppu, 0x16, 0x34);
    ppu_write(g_ppu, 0x17, 0x12);
    const uint32_t changes = g_ppu->vramChanges;
    cpu_write16(g_cpu, 0x00, 0x2118, 0xBEEF);
    EXPECT_EQ(g_ppu->vram[0x1234], 0xBEEF) << (int)vmain;
    EXPECT_EQ(g_ppu->vramPointer, 0x1235) << (int)vmain;
    EXPECT_EQ(g_ppu->vramChanges, changes + 1);
    // Cleared so that the next mode has to store the word itself and cannot pass on the value left
    // by this one.
    g_ppu->vram[0x1234] = 0;
  }
}

// --- High-level SPC upload ---------------------------------------------------

void put_stream(size_t at, const std::vector<uint8_t>& bytes) {
  // Writes into the loaded ROM image without a bounds check, so offset plus length must stay
  // inside it. Offset 0x100 is what the CPU sees at $00:8100.
  memcpy(g_rom + at, bytes.data(), bytes.size());
}

// Stores the 24-bit stream address low byte first at the start of the direct page, where the
// upload looks for it.
void point_dp_at(uint32_t addr24) {
  g_cpu->D = 0x0040;
  g_ram[0x40] = (uint8_t)addr24;
  g_ram[0x41] = (uint8_t)(addr24 >> 8);
  g_ram[0x42] = (uint8_t)(addr24 >> 16);
}

TEST(SpcUpload, CopiesBlocksAndStartsTheProgramWithoutAHandshake) {
  Session s;
  // A block is a length, a target address and its data, with both words low byte first: 3 bytes to
  // $0200, then 2 to $0FFE. A length of 0 ends the stream, and its address, $0200, is where the
  // SPC700 starts.
  put_stream(0x100, {3, 0, 0x00, 0x02, 0xAA, 0xBB, 0xCC, 2, 0, 0xFE, 0x0F, 0x11, 0x22, 0, 0, 0x00, 0x02});
  point_dp_at(0x008100);
  g_cpu->A = 0x12FF;
  g_cpu->X = 5;
  g_cpu->P = 0x80;
  g_cpu->flag_n = 1;
  ASSERT_TRUE(s.apu()->iplMapped);
  EXPECT_EQ(RtlHandleSpcUpload(g_cpu), 1);
  Apu* apu = s.apu();
  EXPECT_EQ(apu->ram[0x200], 0xAA);
  EXPECT_EQ(apu->ram[0x202], 0xCC);
  EXPECT_EQ(apu->ram[0x0FFE], 0x11);
  EXPECT_EQ(apu->ram[0x0FFF], 0x22);
  EXPECT_EQ(apu->iplMapped, 0);
  EXPECT_EQ(apu->wait, 0);
  EXPECT_EQ(apu->spc->pc, 0x0200);
  EXPECT_EQ(apu->spc->a | apu->spc->x | apu->spc->y, 0);
  EXPECT_EQ(apu->outPorts[0] | apu->outPorts[1] | apu->inPorts[0], 0);
  // The low byte of A is cleared and the high byte kept. P and the separate flag fields both have
  // to show zero set and negative clear.
  EXPECT_EQ(g_cpu->A, 0x1200);
  EXPECT_EQ(g_cpu->X, 0);
  EXPECT_EQ(g_cpu->flag_n, 0);
  EXPECT_EQ(g_cpu->flag_z, 1);
  EXPECT_EQ(g_cpu->P, 0x02);
}

TEST(SpcUpload, EmptyStreamWithEntryZeroLeavesTheSpcRegistersAlone) {
  Session s;
  put_stream(0x100, {0, 0, 0, 0});
  point_dp_at(0x008100);
  Spc* spc = s.apu()->spc;
  // Entry address 0 means there is no program to start: pc and a must survive, though the ports
  // are still cleared and the boot ROM unmapped.
  const uint16_t pc = spc->pc;
  spc->a = 9;
  s.apu()->outPorts[0] = 0xAA;
  EXPECT_EQ(RtlUploadSpcImageFromDp(g_cpu), 1);
  EXPECT_EQ(spc->pc, pc);
  EXPECT_EQ(spc->a, 9);
  EXPECT_EQ(s.apu()->outPorts[0], 0);
  EXPECT_EQ(s.apu()->iplMapped, 0);
}

TEST(SpcUpload, MalformedStreamsAreRefused) {
  {
    Session s;  // more than 512 data blocks
    std::vector<uint8_t> stream;
    // 513 one-byte blocks with a proper end marker, so the count is the sole reason for refusal.
    // The low address byte wraps after 255, which just makes later blocks reuse earlier targets.
    for (int i = 0; i < 513; i++) stream.insert(stream.end(), {1, 0, (uint8_t)i, 0x10, 0x5A});
    stream.insert(stream.end(), {0, 0, 0, 0});
    put_stream(0x100, stream);
    point_dp_at(0x008100);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlHandleSpcUpload(g_cpu), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[apu] bad SPC upload stream at 00:8100"),
              std::string::npos);
    EXPECT_EQ(g_cpu->flag_z, 0) << "registers untouched on failure";
  }
  {
    Session s;  // a block running past the end of the ROM image
    // These 8 bytes are the last of the image, and the block claims 0xFFFF bytes of data where 4
    // remain.
    put_stream(0x1FFF8, {0xFF, 0xFF, 0x00, 0x10, 1, 2, 3, 4});
    point_dp_at(0x03FFF8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlUploadSpcImageFromDp(g_cpu), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bad SPC upload stream"), std::string::npos);
  }
}

}  // namespace
