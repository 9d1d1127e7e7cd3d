// The SuperFX core on hand-assembled GSU programs: the instruction edge cases,
// clocking and the sync budget, hooks, the CPU's register window, the job log
// and the stream part.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "snes/cart.h"
#include "snes/saveload.h"
#include "snes/snes.h"
#include "snes/superfx.h"
#include "tests/snes/support/superfx_rig.h"

namespace {

using vtest::Gsu;

// One row of the instruction table. The program is copied to the start of the ROM, GSU address
// $00:8000; setup may be null and runs before the job starts, check runs after it has stopped.
struct Case {
  const char* name;
  std::vector<uint8_t> program;
  std::function<void(Gsu&)> setup;
  std::function<void(Gsu&)> check;
};

// Byte helpers for the hand-assembled programs.
constexpr uint8_t IBT(int n) { return (uint8_t)(0xA0 | n); }
// The word follows low byte first: IWT(1), 0x01, 0x02 loads R1 with $0201.
constexpr uint8_t IWT(int n) { return (uint8_t)(0xF0 | n); }
constexpr uint8_t FROM(int n) { return (uint8_t)(0xB0 | n); }
constexpr uint8_t TO(int n) { return (uint8_t)(0x10 | n); }
constexpr uint8_t INC(int n) { return (uint8_t)(0xD0 | n); }
// The byte after STOP is already in the pipeline when STOP executes, so the programs end in STOP,
// NOP. ALT1 to ALT3 select another meaning of the next opcode: $4C is PLOT alone and RPIX after
// ALT1.
constexpr uint8_t STOP = 0x00, NOP = 0x01, ALT1 = 0x3D, ALT2 = 0x3E, ALT3 = 0x3F, PLOT = 0x4C, COLOR = 0x4E;

// Pre-fills the 2 bpp plane bytes of pixel row (0..7, 0) with colour 3.
void fill_row0_2bpp(Gsu& g) { g.ram[0] = g.ram[1] = 0xFF; }
void fill_row0_8bpp(Gsu& g) {
  // The planes lie in pairs 16 bytes apart, so k from 0 to 7 gives offsets 0, 1, 16, 17, 32, 33,
  // 48 and 49; with $FF in each, pixels 0 to 7 have colour $FF.
  for (int k = 0; k < 8; k++) g.ram[(k & 1) + (k >> 1) * 16] = 0xFF;
  g.io(0x303A, 0x03);  // 8 bpp
}

const Case kCases[] = {
    {"CmpEqualSetsZeroAndCarryStoresNothing",
     {IBT(1), 5, IBT(2), 5, FROM(1), ALT3, 0x62, STOP, NOP}, nullptr,
     [](Gsu& g) {
       EXPECT_EQ(g.r(0), 0);
       EXPECT_EQ(g.r(1), 5);
       EXPECT_TRUE(g.flag(kSfxSfrZ));
       EXPECT_TRUE(g.flag(kSfxSfrCy));
       EXPECT_FALSE(g.flag(kSfxSfrS));
       EXPECT_FALSE(g.flag(kSfxSfrOv));
     }},
    {"CmpBelowSetsSignClearsCarry",
     {IBT(1), 3, IBT(2), 5, FROM(1), ALT3, 0x62, STOP, NOP}, nullptr,
     [](Gsu& g) {
       EXPECT_EQ(g.r(1), 3);
       EXPECT_FALSE(g.flag(kSfxSfrZ));
       EXPECT_FALSE(g.flag(kSfxSfrCy));
       EXPECT_TRUE(g.flag(kSfxSfrS));
     }},
    {"Div2OfFFFFIsZeroWhereAsrKeepsIt",
     {IWT(1), 0xFF, 0xFF, FROM(1), TO(3), ALT1, 0x96, FROM(1), TO(4), 0x96, STOP, NOP}, nullptr,
     [](Gsu& g) {
       // ALT1 makes $96 DIV2, which turns -1 into 0; the prefix lasts for one instruction, so the
       // second $96 is ASR and leaves $FFFF. Carry is the 1 shifted out of bit 0.
       EXPECT_EQ(g.r(3), 0);
       EXPECT_EQ(g.r(4), 0xFFFF);
       EXPECT_TRUE(g.flag(kSfxSfrCy));
     }},
    {"MergeSetsZeroWhenMaskedResultIsNonZero",
     {IWT(7), 0x00, 0x12, IWT(8), 0x00, 0x34, 0x70, STOP, NOP}, nullptr,
     [](Gsu& g) {
       // MERGE joins the high bytes of R7 ($1200) and R8 ($3400). The zero flag is set here when
       // masked bits are present, the reverse of its usual sense.
       EXPECT_EQ(g.r(0), 0x1234);
       EXPECT_TRUE(g.flag(kSfxSfrZ));   // $1234 & $F0F0 = $1030
       EXPECT_FALSE(g.flag(kSfxSfrS));  // & $8080 = 0
       EXPECT_TRUE(g.flag(kSfxSfrCy));  // & $E0E0 = $2020
     }},
    {"MergeClearsZeroWhenMaskedResultIsZero",
     {IWT(7), 0x00, 0x0F, IWT(8), 0x00, 0x0F, 0x70, STOP, NOP}, nullptr,
     [](Gsu& g) {
       EXPECT_EQ(g.r(0), 0x0F0F);
       EXPECT_FALSE(g.flag(kSfxSfrZ));
       EXPECT_FALSE(g.flag(kSfxSfrOv));
     }},
    {"TakenBranchRunsItsDelaySlotFirst",
     {0x05, 0x02, INC(5), INC(6), STOP, NOP}, nullptr,  // BRA over INC R6; INC R5 is the delay slot
     [](Gsu& g) {
       // The offset counts from the delay slot at $8002, so 2 leads to STOP at $8004, past INC R6
       // at $8003.
       EXPECT_EQ(g.r(5), 1);
       EXPECT_EQ(g.r(6), 0);
     }},
    {"UntakenBranchRunsDelaySlotAndFallsThrough",
     {0x09, 0x02, INC(5), INC(6), STOP, NOP}, nullptr,  // BEQ with Z clear
     [](Gsu& g) {
       EXPECT_EQ(g.r(5), 1);
       EXPECT_EQ(g.r(6), 1);
     }},
    {"StwAtOddAddressPairsWithTheByteBelow",
     {IWT(1), 0x01, 0x01, IWT(0), 0xCD, 0xAB, 0x31, STOP, NOP}, nullptr,
     [](Gsu& g) {
       // The second byte goes to the address with bit 0 flipped, not to address + 1: for $ABCD at
       // $0101, $CD lands at $0101 and $AB at $0100.
       EXPECT_EQ(g.ram[0x101], 0xCD);
       EXPECT_EQ(g.ram[0x100], 0xAB);
       EXPECT_EQ(g.ram[0x102], 0x00);
     }},
    {"LdwAtOddAddressReadsTheByteBelowAsHigh",
     {IWT(1), 0x01, 0x02, 0x41, STOP, NOP},
     [](Gsu& g) {
       g.ram[0x200] = 0x12;
       g.ram[0x201] = 0x34;
     },
     [](Gsu& g) { EXPECT_EQ(g.r(0), 0x1234); }},
    {"PlotOfColourZeroIsSkipped",
     {IBT(0), 0, COLOR, IBT(1), 0, IBT(2), 0, PLOT, IBT(1), 0, ALT1, PLOT, STOP, NOP}, fill_row0_2bpp,
     [](Gsu& g) {
       // PLOT steps R1, so the program sets it back to 0 before RPIX reads the same pixel. Both
       // plane bytes have bit 7 set, which reads as 3.
       EXPECT_EQ(g.r(0), 3);  // RPIX still sees the old colour
       EXPECT_EQ(g.ram[0], 0xFF);
     }},
    {"PlotOfColourZeroLandsWithTransparentPlotOption",
     {IBT(0), 1, ALT1, COLOR, IBT(0), 0, COLOR, IBT(1), 0, IBT(2), 0, PLOT, IBT(1), 0, ALT1, PLOT, STOP, NOP},
     fill_row0_2bpp,
     [](Gsu& g) {
       // Plot option bit 0 lets colour 0 be drawn, so bit 7 is cleared in both planes while the
       // other seven pixels keep their old bits.
       EXPECT_EQ(g.r(0), 0);
       EXPECT_EQ(g.ram[0], 0x7F);  // pixel 0 is bit 7
       EXPECT_EQ(g.ram[1], 0x7F);
     }},
    {"EightBppFreezeHighSkipsLowNibbleZero",
     {IBT(0), 0x10, COLOR, IBT(0), 0x08, ALT1, COLOR, IBT(1), 0, IBT(2), 0, PLOT, IBT(1), 0, ALT1, PLOT, STOP, NOP},
     fill_row0_8bpp, [](Gsu& g) { EXPECT_EQ(g.r(0), 0xFF); }},
    {"EightBppPlotsNonZeroColourWithLowNibbleZero",
     {IBT(0), 0x10, COLOR, IBT(1), 0, IBT(2), 0, PLOT, IBT(1), 0, ALT1, PLOT, STOP, NOP}, fill_row0_8bpp,
     [](Gsu& g) { EXPECT_EQ(g.r(0), 0x10); }},
    {"DitherTakesTheHighNibbleOnOddPixels",
     {IBT(0), 2, ALT1, COLOR, IBT(0), 0x21, COLOR, IBT(1), 0, IBT(2), 0, PLOT, PLOT,
      IBT(1), 0, TO(3), ALT1, PLOT, IBT(1), 1, TO(4), ALT1, PLOT, STOP, NOP},
     [](Gsu& g) { g.io(0x303A, 0x01); },  // 4 bpp
     [](Gsu& g) {
       // Colour $21 splits into 1 for pixels where x + y is even and 2 where it is odd; the second
       // PLOT lands on x = 1 because the first stepped R1.
       EXPECT_EQ(g.r(3), 1);  // (0, 0): even
       EXPECT_EQ(g.r(4), 2);  // (1, 0): odd, the high nibble
     }},
    {"HighNibbleOptionKeepsColourHighBits",
     {IBT(0), 0x30, COLOR, IBT(0), 4, ALT1, COLOR, IBT(0), 0x50, COLOR, STOP, NOP}, nullptr,
     [](Gsu& g) { EXPECT_EQ(g.fx->s.colr, 0x35); }},
    {"ObjLayoutPutsTheRightHalfAfterCharacter256",
     {IBT(0), 0x10, ALT1, COLOR, IBT(0), 1, COLOR, IWT(1), 128, 0, IBT(2), 0, PLOT, ALT1, PLOT, STOP, NOP}, nullptr,
     [](Gsu& g) {
       // The OBJ layout adds 256 to the character number for x = 128; a plain 128 / 8 would give
       // character 16, the byte checked next. RPIX after the plot forces the pixel cache out to
       // RAM, so the test can look there.
       EXPECT_EQ(g.ram[256 * 16], 0x80);  // 2 bpp: 16 bytes a character
       EXPECT_EQ(g.ram[(128 / 8) * 16], 0);
     }},
    {"HeightMode160SpacesColumnsTwentyCharactersApart",
     {IBT(0), 1, COLOR, IBT(1), 8, IBT(2), 9, PLOT, ALT1, PLOT, STOP, NOP},
     [](Gsu& g) { g.io(0x303A, 0x04); },  // 2 bpp, HT0
     [](Gsu& g) { EXPECT_EQ(g.ram[(20 + 1) * 16 + 1 * 2], 0x80); }},  // column 1 = character 20, row 9 = +1, line 1
    {"LmultIntoR4KeepsTheHighWord",
     {IWT(4), 0xFF, 0xFF, IWT(6), 0x00, 0x08, FROM(4), TO(4), ALT1, 0x9F, STOP, NOP}, nullptr,
     [](Gsu& g) {
       // LMULT writes the low word to R4 and the high word to the destination. With R4 as both,
       // the high word $FFFF must win over $F800, whose bit 15 still goes to carry.
       EXPECT_EQ(g.r(4), 0xFFFF);  // -1 x $0800 = $FFFFF800
       EXPECT_TRUE(g.flag(kSfxSfrS));
       EXPECT_TRUE(g.flag(kSfxSfrCy));
     }},
    {"LoopRunsItsDelaySlotEachPass",
     {IBT(12), 4, 0x2F, TO(13), 0x3C, INC(3), STOP, NOP}, nullptr,  // R13 = address of LOOP
     [](Gsu& g) {
       // LOOP counts R12 down from 4 and jumps while it is not 0. INC R3 follows it in the
       // pipeline, so it runs on the three jumps and on the final fall-through: 4 times.
       EXPECT_EQ(g.r(3), 4);
       EXPECT_EQ(g.r(12), 0);
     }},
    {"GetbReadsTheRomBufferFromR14",
     {IWT(14), 0x10, 0x80, ALT3, 0xEF, STOP, NOP},
     [](Gsu& g) { g.rom[0x10] = 0x80; },
     [](Gsu& g) { EXPECT_EQ(g.r(0), 0xFF80); }},  // GETBS sign-extends
    {"SbkWritesBackToTheLastRamAddress",
     {IWT(1), 0x00, 0x03, 0x41, INC(0), 0x90, STOP, NOP},  // LDW (R1); INC R0; SBK
     [](Gsu& g) {
       g.ram[0x300] = 0xFF;
       g.ram[0x301] = 0x00;
     },
     [](Gsu& g) {
       // LDW loads $00FF and INC makes it $0100; SBK carries no address of its own and stores both
       // bytes back at $0300, where the load read.
       EXPECT_EQ(g.ram[0x300], 0x00);
       EXPECT_EQ(g.ram[0x301], 0x01);
     }},
};

class Instructions : public ::testing::TestWithParam<Case> {};

// The setup comes before start because writing the high byte of R15 launches the job. A program
// that does not stop fails at run, which gives up after 10,000 slices of 64 clocks.
TEST_P(Instructions, ProgramEndsAsTheRulesSay) {
  const Case& c = GetParam();
  Gsu g;
  std::copy(c.program.begin(), c.program.end(), g.rom.begin());
  if (c.setup) c.setup(g);
  g.start();
  ASSERT_TRUE(g.run());
  c.check(g);
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Gsu, Instructions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SuperFxClock, TargetsBelowTheLastResetTheBudgetAndTinyStepsWait) {
  Gsu g({IBT(3), 7, STOP, NOP});
  g.start();
  superfx_sync(g.fx, 5);  // under 6 clocks: nothing runs, the difference is kept
  EXPECT_EQ(g.fx->s.budget, 5);
  EXPECT_EQ(g.r(3), 0);
  superfx_sync(g.fx, 4);  // below the last target
  // Going back from 5 to 4 drops the 5 kept clocks, so the later target of 1004 grants exactly
  // 1,000.
  EXPECT_EQ(g.fx->s.budget, 0);
  EXPECT_EQ(g.fx->s.last_target, 4u);
  EXPECT_EQ(g.r(3), 0);
  superfx_sync(g.fx, 1004);
  EXPECT_EQ(g.r(3), 7);
  EXPECT_FALSE(superfx_is_running(g.fx));
  EXPECT_LT(g.fx->s.budget, 6);
}

TEST(SuperFxClock, CacheRunsFasterThanRomAndFastClockFasterThanSlow) {
  // A tight loop of 200 passes, once from ROM and once from the cache, at both clocks.
  auto clocks = [](bool cached, bool fast) {
    Gsu g({0x02, IWT(12), 200, 0, 0x2F, TO(13), 0x3C, INC(3), STOP, NOP});
    // NOP is as long as CACHE, so the loop keeps its addresses and the two runs differ in where
    // they fetch from.
    if (!cached) g.rom[0] = NOP;  // no CACHE instruction
    g.io(0x3039, fast ? 1 : 0);
    g.start();
    EXPECT_TRUE(g.run());
    EXPECT_EQ(g.r(3), 200);
    SuperFxJobRecord rec;
    EXPECT_EQ(superfx_job_log(&rec, 1), 1);
    return rec.stop_master - rec.start_master;
  };
  const uint64_t rom_slow = clocks(false, false), rom_fast = clocks(false, true);
  const uint64_t cache_slow = clocks(true, false), cache_fast = clocks(true, true);
  EXPECT_LT(cache_fast, cache_slow);
  EXPECT_LT(rom_fast, rom_slow);
  EXPECT_LT(cache_slow * 2, rom_slow);
  EXPECT_LT(cache_fast * 3, rom_fast);
}

TEST(SuperFxClock, ResetReanchorsToTheMachineClock) {
  std::vector<uint8_t> wram(0x20000);
  Snes* snes = snes_init(wram.data());
  ASSERT_NE(snes, nullptr);
  std::vector<uint8_t> rom(0x8000, 0x00);
  cart_load(snes->cart, kCartSuperFx, rom.data(), (int)rom.size(), 0x10000);
  SuperFx* fx = snes->cart->superfx;
  ASSERT_NE(fx, nullptr);
  snes->masterClock = 3600ull * 21477272ull;  // an hour into a session
  // Without the new anchor the next sync would owe the chip an hour of clocks, about 77 billion.
  cart_reset(snes->cart);
  EXPECT_EQ(fx->s.last_target, snes->masterClock);
  EXPECT_EQ(fx->s.budget, 0);
  cart_sync_coprocessors(snes->cart, snes->masterClock + 600);
  EXPECT_LT(fx->s.budget, 6);  // only the 600 clocks since the reset were run
  EXPECT_EQ(fx->s.last_target, snes->masterClock + 600);
  snes_free(snes);
}

void record_and_redirect(SuperFx* core, uint32_t address, void* user) {
  *(uint32_t*)user = address;
  // $8004 is the STOP after the two-byte IBT at $8002, so the hooked instruction is skipped whole.
  superfx_hook_redirect(core, 0x8004);
}
void noop_hook(SuperFx*, uint32_t, void*) {}

TEST(SuperFxHooks, RedirectReplacesTheHookedInstruction) {
  Gsu g({IBT(3), 1, IBT(4), 2, STOP, NOP});
  uint32_t seen = 0;
  ASSERT_TRUE(superfx_set_pc_hook(g.fx, 0x008002, record_and_redirect, &seen));
  g.start();
  ASSERT_TRUE(g.run());
  EXPECT_EQ(seen, 0x008002u);
  EXPECT_EQ(g.r(3), 1);
  EXPECT_EQ(g.r(4), 0);  // IBT R4 never ran
}

TEST(SuperFxHooks, RemovalMovesTheLastHookIntoTheSlot) {
  Gsu g;
  int a = 0, b = 0, c = 0;
  ASSERT_TRUE(superfx_set_pc_hook(g.fx, 0x1008000, noop_hook, &a));  // masked to 24 bits
  ASSERT_TRUE(superfx_set_pc_hook(g.fx, 0x008010, noop_hook, &b));
  ASSERT_TRUE(superfx_set_pc_hook(g.fx, 0x008020, noop_hook, &c));
  EXPECT_EQ(g.fx->hooks[0].address, 0x008000u);
  // A null callback removes the entry. The last one, $008020, fills slot 0 and takes its user
  // pointer along, so the table does not keep the order of registration.
  ASSERT_TRUE(superfx_set_pc_hook(g.fx, 0x008000, nullptr, nullptr));
  ASSERT_EQ(g.fx->hook_count, 2);
  EXPECT_EQ(g.fx->hooks[0].address, 0x008020u);
  EXPECT_EQ(g.fx->hooks[0].user, &c);
  EXPECT_EQ(g.fx->hooks[1].address, 0x008010u);
  EXPECT_TRUE(superfx_set_pc_hook(g.fx, 0x123456, nullptr, nullptr));  // absent: nothing to do
  EXPECT_EQ(g.fx->hook_count, 2);
  ASSERT_TRUE(superfx_set_pc_hook(g.fx, 0x008010, noop_hook, &a));  // replaced in place
  EXPECT_EQ(g.fx->hooks[1].user, &a);
  superfx_clear_pc_hooks(g.fx);
  EXPECT_EQ(g.fx->hook_count, 0);
  for (int i = 0; i < 20; i++) ASSERT_TRUE(superfx_set_pc_hook(g.fx, (uint32_t)i, noop_hook, nullptr));
  EXPECT_EQ(g.fx->hook_count, 20);
  EXPECT_GE(g.fx->hook_capacity, 20);
}

TEST(SuperFxCpuWindow, ReadingHighSfrClearsTheIrqReadingLowDoesNot) {
  Gsu g({STOP, NOP});
  g.start();
  ASSERT_TRUE(g.run());
  EXPECT_TRUE(superfx_irq_line(g.fx));
  EXPECT_EQ(g.io(0x3030) & kSfxSfrGo, 0);
  EXPECT_TRUE(superfx_irq_line(g.fx));
  // Bit 7 of the high byte is the IRQ flag; the read returns it as it was and then clears it, so
  // the second read gives 0.
  EXPECT_EQ(g.io(0x3031) & 0x80, 0x80);
  EXPECT_FALSE(superfx_irq_line(g.fx));
  EXPECT_EQ(g.io(0x3031) & 0x80, 0);
}

TEST(SuperFxCpuWindow, MaskedIrqIsNotRaised) {
  Gsu g({STOP, NOP});
  g.io(0x3037, 0x80);
  g.start();
  ASSERT_TRUE(g.run());
  EXPECT_FALSE(superfx_irq_line(g.fx));
}

TEST(SuperFxCpuWindow, RomReadsSeeTheVectorTableWhileTheChipOwnsTheRom) {
  Gsu g;
  for (size_t i = 0; i < 16; i++) g.rom[0x1230 + i] = 0xEE;
  g.io(0x303A, 0x10);  // RON
  g.io(0x3030, kSfxSfrGo);
  // The low four address bits pick the byte. $7FFA ends in $A and $7FFE in $E, giving the low
  // bytes of the vectors $0108 and $010C.
  const uint8_t expected[16] = {0x00, 0x01, 0x00, 0x01, 0x04, 0x01, 0x00, 0x01,
                                0x00, 0x01, 0x08, 0x01, 0x00, 0x01, 0x0C, 0x01};
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(superfx_cpu_read_rom(g.fx, 0x1230 + i), expected[i]) << i;
  EXPECT_EQ(superfx_cpu_read_rom(g.fx, 0x7FFA), 0x08);
  EXPECT_EQ(superfx_cpu_read_rom(g.fx, 0x7FFE), 0x0C);
  g.io(0x3030, 0);  // GO cleared: the ROM again
  EXPECT_EQ(superfx_cpu_read_rom(g.fx, 0x1230), 0xEE);
  g.ram[0x10] = 0x5A;
  g.io(0x303A, 0x08);  // RAN
  g.io(0x3030, kSfxSfrGo);
  // While the chip owns the RAM the CPU gets the passed bus value $33 back.
  EXPECT_EQ(superfx_cpu_read_ram(g.fx, 0x10, 0x33), 0x33);
  g.io(0x3030, 0);
  EXPECT_EQ(superfx_cpu_read_ram(g.fx, 0x10, 0x33), 0x5A);
}

TEST(SuperFxCpuWindow, RegistersAndVersionReadBack) {
  Gsu g;
  // Register n sits at $3000 + 2n, low byte first, so this pair is R3.
  g.io(0x3006, 0x34);
  g.io(0x3007, 0x12);
  EXPECT_EQ(superfx_reg(g.fx, 3), 0x1234);
  EXPECT_EQ(g.io(0x3007), 0x12);
  EXPECT_EQ(g.io(0x303B), 4);
  g.io(0x3034, 0xFF);
  EXPECT_EQ(g.io(0x3034), 0x7F);
  g.io(0x3036, 0x12);  // ROMBR is the GSU's own
  EXPECT_EQ(g.io(0x3036), 0);
  g.io(0x3037, 0xFF);
  EXPECT_EQ(g.fx->s.cfgr, 0xA0);
  g.io(0x303A, 0xFF);
  EXPECT_EQ(g.fx->s.scmr, 0x3F);
}

TEST(SuperFxCpuWindow, CodeWrittenIntoTheCacheRuns) {
  Gsu g;
  g.rom[0] = IBT(3);  // what the ROM would give at $00:0000
  g.rom[1] = 0x55;
  // Padding fills 16 bytes, a whole cache line, which is valid after the writes. $0000 is offset 0
  // of the cache, so the job gives 9 from the window and not $55 from the ROM.
  const uint8_t code[16] = {IBT(3), 0x09, STOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP};
  for (int i = 0; i < 16; i++) g.io((uint16_t)(0x3100 + i), code[i]);
  EXPECT_EQ(g.fx->s.cache_valid[0], 1);
  EXPECT_EQ(g.io(0x3101), 0x09);
  g.start(0x0000);
  ASSERT_TRUE(g.run());
  EXPECT_EQ(g.r(3), 9);
}

TEST(SuperFxCpuWindow, ClearingGoEmptiesTheCache) {
  Gsu g({0x02, IBT(12), 100, 0x2F, TO(13), 0x3C, NOP, STOP, NOP});
  g.start();
  // The 100 passes of LOOP and NOP need at least 200 clocks, so after 100 the job is still
  // running.
  g.clock += 100;
  superfx_sync(g.fx, g.clock);
  ASSERT_TRUE(superfx_is_running(g.fx));
  g.io(0x3030, 0);
  EXPECT_EQ(g.fx->s.cbr, 0);
  for (uint8_t v : g.fx->s.cache_valid) EXPECT_EQ(v, 0);
}

TEST(SuperFxJobLog, RecordsStartsAndStopsOldestFirst) {
  Gsu g({STOP, NOP});
  SuperFxJobRecord before[SUPERFX_JOB_LOG_SIZE];
  // The log is shared by the cores of the process and outlives them, so earlier tests may have
  // left entries; the count from before is the base for the last check.
  const int old = superfx_job_log(before, SUPERFX_JOB_LOG_SIZE);
  g.clock = 1000;
  superfx_sync(g.fx, g.clock);
  g.start();
  ASSERT_TRUE(g.run());
  g.start(0x8000);
  ASSERT_TRUE(g.run());
  SuperFxJobRecord recs[2];
  ASSERT_EQ(superfx_job_log(recs, 2), 2);
  EXPECT_EQ(recs[0].start_master, 1000u);
  EXPECT_EQ(recs[0].pc24, 0x008000u);
  EXPECT_GT(recs[0].stop_master, recs[0].start_master);
  EXPECT_LE(recs[0].stop_master, recs[1].start_master);
  EXPECT_GT(recs[1].stop_master, 0u);
  EXPECT_EQ(superfx_job_log(recs, 0), 0);
  EXPECT_EQ(superfx_job_log(recs, -3), 0);
  EXPECT_EQ(superfx_job_log(before, SUPERFX_JOB_LOG_SIZE), std::min(old + 2, SUPERFX_JOB_LOG_SIZE));
}

// Saves the block, applies an edit to the bytes and loads them back.
void reload(SuperFx* fx, const std::function<void(SuperFxState*)>& edit) {
  SuperFxState block;
  MemorySaveLoadInfo save;
  memory_sli_init(&save, (uint8_t*)&block, sizeof block, true);
  superfx_saveload(fx, &save.sli);
  // A failed ASSERT leaves this helper, not the test that called it.
  ASSERT_FALSE(save.failed);
  ASSERT_EQ(save.position, (uint64_t)SUPERFX_STATE_SIZE);
  if (edit) edit(&block);
  MemorySaveLoadInfo load;
  memory_sli_init(&load, (uint8_t*)&block, sizeof block, false);
  superfx_saveload(fx, &load.sli);
  ASSERT_FALSE(load.failed);
}

TEST(SuperFxStream, UnchangedLoadKeepsFetchAddressAndRedirect) {
  Gsu g({IBT(3), 1, IBT(4), 2, STOP, NOP});
  g.start();
  superfx_sync(g.fx, 20);
  ASSERT_TRUE(superfx_is_running(g.fx));
  superfx_hook_redirect(g.fx, 0x8004);
  const uint32_t fetch = g.fx->fetch_address;
  reload(g.fx, nullptr);
  EXPECT_EQ(g.fx->fetch_address, fetch);
  EXPECT_EQ(g.fx->redirect_request, 1);
  // A changed block makes the loader rebuild what is derived from it: the pending redirect is
  // dropped and the fetch address becomes R15 - 1, as the pipeline holds one byte fetched ahead.
  reload(g.fx, [](SuperFxState* s) { s->r[5].value = 0x5555; });
  EXPECT_EQ(g.fx->redirect_request, 0);
  EXPECT_EQ(g.fx->fetch_address, (uint32_t)(g.fx->s.r[15].value - 1));
  EXPECT_EQ(superfx_reg(g.fx, 5), 0x5555);
}

TEST(SuperFxStream, OutOfRangeFieldsAreBroughtIntoRange) {
  Gsu g({IBT(3), 1, STOP, NOP});
  reload(g.fx, [](SuperFxState* s) {
    s->src = 0x9F;
    s->dst = 0xFF;
    s->rambr = 7;
    s->rom_countdown = 0xFFFFFFFF;
    s->ram_countdown = 0x80000000;
    s->budget = INT64_MAX;
    s->sfr |= kSfxSfrGo;
    s->r[15].value = 0x8000;
  });
  EXPECT_LT(g.fx->s.src, 16);
  EXPECT_LT(g.fx->s.dst, 16);
  EXPECT_LE(g.fx->s.rambr, 1);
  EXPECT_LE(g.fx->s.rom_countdown, 6u);
  EXPECT_LE(g.fx->s.ram_countdown, 6u);
  EXPECT_LE(g.fx->s.budget, 357368);
  EXPECT_EQ(g.fx->fetch_address, 0x007FFFu);
  superfx_sync(g.fx, g.fx->s.last_target + 100);  // bounded by the clamped budget
  EXPECT_FALSE(superfx_is_running(g.fx));
}

TEST(SuperFxStream, RamPeekSeesThePendingWrite) {
  Gsu g({IWT(1), 0x00, 0x04, IBT(0), 0x77, ALT1, 0x31, STOP, NOP});  // STB (R1)
  g.start();
  // Steps of 6 clocks, the smallest that run anything, end the loop close to STOP, before much
  // time passes for the buffered byte to land.
  for (int i = 0; i < 100 && superfx_is_running(g.fx); i++) superfx_sync(g.fx, g.clock += 6);
  // Right after STOP the byte may still sit in the RAM buffer; the peek sees it either way.
  EXPECT_EQ(superfx_ram_peek(g.fx, 0x400), 0x77);
  superfx_sync(g.fx, g.clock += 64);
  EXPECT_EQ(g.ram[0x400], 0x77);
  EXPECT_EQ(superfx_ram_peek(g.fx, 0x400), 0x77);
}

TEST(SuperFxLifecycle, ResetKeepsHooksAndViewsAndRestoresCreateValues) {
  Gsu g({IBT(3), 1, STOP, NOP});
  ASSERT_TRUE(superfx_set_pc_hook(g.fx, 0x8000, noop_hook, nullptr));
  g.start();
  superfx_sync(g.fx, 30);
  superfx_reset(g.fx);
  EXPECT_EQ(g.fx->hook_count, 1);
  EXPECT_EQ(g.fx->rom, g.rom.data());
  EXPECT_EQ(g.fx->ram, g.ram.data());
  EXPECT_EQ(g.fx->s.vcr, 4);
  EXPECT_EQ(g.fx->s.pipeline, 0x01);
  EXPECT_EQ(g.fx->s.pixel[0].offset, 0xFFFF);
  // A value above 24 bits matches no code address, so nothing counts as fetched yet.
  EXPECT_EQ(g.fx->fetch_address, 0xFFFFFFFFu);
  EXPECT_FALSE(superfx_is_running(g.fx));
  superfx_destroy(nullptr);
  superfx_sync(nullptr, 5);
  EXPECT_FALSE(superfx_is_running(nullptr));
  EXPECT_FALSE(superfx_irq_line(nullptr));
}

}  // namespace
