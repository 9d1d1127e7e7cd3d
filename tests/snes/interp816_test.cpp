// Behaviour of the 65816 interpreter that the public vectors do not reach: the
// edge cases of its bus, stack, interrupt and cycle model (one table), the
// addressing modes, the 28-byte stream part, the counters and the diagnostics.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "snes/saveload.h"
#include "tests/snes/interp816_bus.h"
#include "tests/support/test_support.h"

namespace {

using i816test::Access;
using i816test::Cpu;

// One row of the table below. The name becomes part of the gtest case name, so it must be unique
// and free of spaces and punctuation.
struct EdgeCase {
  const char* name;
  std::function<void(Cpu&)> run;  // sets up, steps and checks
};

// Pushed bytes at SP+1.. after a frame push, lowest address first.
std::vector<uint8_t> stack_bytes(Cpu& cpu, int n) {
  std::vector<uint8_t> v;
  // The cast wraps the address at 16 bits, which keeps the lookup in bank 0 even when SP is near
  // $FFFF.
  for (int k = 1; k <= n; k++) v.push_back(cpu.bus.at((uint16_t)(cpu->SP + k)));
  return v;
}

// Emulation-mode context as after reset, program at $00:8000.
void emulation(Cpu& cpu) {
  // The vector has to be in memory before the reset, because the reset loads PC from it.
  cpu.bus.load(0xFFFC, {0x00, 0x80});
  interp816_reset(cpu.ctx);
  interp816_set_brk_hook_enabled(cpu.ctx, 0);
  // Reset leaves SP at $0100, where the first push would wrap. Starting at the top of page one
  // gives the frame tests simple addresses: a four-byte push ends at $01FB.
  cpu->SP = 0x01FF;
}

const EdgeCase kEdgeCases[] = {
    {"ResetReadsVectorThroughRead8", [](Cpu& cpu) {
       cpu.hooks();
       // The hook is ready to answer, so a reset that fetched its vector through it would show up
       // in read16_calls.
       cpu.bus.hook16_read_answers = true;
       cpu.bus.load(0xFFFC, {0x34, 0x12});
       // A, e and stopped start with values the reset must change; otherwise the checks below
       // could pass without it doing anything.
       cpu->A = 0x5555;
       cpu->e = 0;
       cpu->stopped = 1;
       interp816_reset(cpu.ctx);
       EXPECT_EQ(cpu.bus.read16_calls, 0);
       EXPECT_EQ(cpu->PC, 0x1234);
       EXPECT_EQ(cpu->SP, 0x0100);
       // 0x34 is m (0x20), x (0x10) and i (0x04), with the other flags clear.
       EXPECT_EQ(interp816_get_p(cpu.ctx), 0x34);
       EXPECT_EQ(cpu->e, 1);
       EXPECT_EQ(cpu->A, 0);
       EXPECT_EQ(cpu->stopped, 0);
     }},
    {"EmulationPushAndPullWrapInPageOne", [](Cpu& cpu) {
       emulation(cpu);
       // The push stores at $0100 and then wraps SP to $01FF. The pull increments first, so it
       // wraps back to $0100 before reading.
       cpu->SP = 0x0100;
       cpu->A = 0x00AB;
       cpu.bus.load(0x8000, {0x48, 0x68});  // PHA; PLA
       cpu.bus.logging = true;
       cpu.step();
       EXPECT_EQ(cpu.bus.at(0x000100), 0xAB);
       EXPECT_EQ(cpu->SP, 0x01FF);
       cpu->A = 0;
       cpu.bus.log.clear();
       cpu.step();
       EXPECT_EQ(cpu->A, 0xAB);
       EXPECT_EQ(cpu->SP, 0x0100);
       EXPECT_EQ(cpu.bus.read_addrs().back(), 0x000100u);
     }},
    {"DirectPageWrapsInBankZero", [](Cpu& cpu) {
       cpu.native(false, true);
       // $FFF0 + $20 is $10010, which must be cut to $0010. The 0xEE bytes at $01:0010 are what a
       // carry into bank 1 would load.
       cpu->DP = 0xFFF0;
       cpu.bus.load(0x000010, {0x34, 0x12});
       cpu.bus.load(0x010010, {0xEE, 0xEE});
       cpu.bus.load(0x8000, {0xA5, 0x20});  // LDA $20
       cpu.bus.logging = true;
       EXPECT_EQ(cpu.step(), 5);  // 3 + 1 (m = 0) + 1 (DP low byte not 0)
       EXPECT_EQ(cpu->A, 0x1234);
       std::vector<uint32_t> reads = cpu.bus.read_addrs();
       // The opcode and operand fetches are logged first, so only the last two reads are the data.
       EXPECT_EQ(std::vector<uint32_t>(reads.end() - 2, reads.end()), (std::vector<uint32_t>{0x0010, 0x0011}));
     }},
    {"DirectPageLowByteCostsOneCycle", [](Cpu& cpu) {
       cpu.native(true, true);
       cpu.bus.load(0x8000, {0xA5, 0x20, 0xA5, 0x20});
       cpu->DP = 0x0000;
       int aligned = cpu.step();
       // The same instruction runs twice and only DP changes, so the difference of one cycle is
       // due to its low byte.
       cpu->DP = 0x0001;
       EXPECT_EQ(cpu.step(), aligned + 1);
     }},
    {"EmulationDirectPageIndexLeavesThePage", [](Cpu& cpu) {
       emulation(cpu);
       // $0100 + $FF + 2 is $0201. An index that wrapped inside the page would read $0101 instead,
       // which holds a different value.
       cpu->DP = 0x0100;
       cpu->X = 0x02;
       cpu.bus.at(0x000201) = 0x5A;
       cpu.bus.at(0x000101) = 0xA5;
       cpu.bus.load(0x8000, {0xB5, 0xFF});  // LDA $FF,X
       cpu.step();
       EXPECT_EQ(cpu->A & 0xFF, 0x5A);
     }},
    {"AbsIndexedPageCrossCostsReadsOnly", [](Cpu& cpu) {
       cpu.native(true, true);
       cpu->DB = 0x7E;
       // $7E:FFFF + 1 carries into the next bank, so both the load and the store must reach
       // $7F:0000. The load pays one cycle for the crossing, 4 + 1.
       cpu->X = 1;
       cpu.bus.at(0x7F0000) = 0x42;
       cpu.bus.load(0x8000, {0xBD, 0xFF, 0xFF, 0x9D, 0xFF, 0xFF, 0xBD, 0x00, 0x10});
       cpu.bus.logging = true;
       EXPECT_EQ(cpu.step(), 5);  // LDA $FFFF,X
       EXPECT_EQ(cpu->A & 0xFF, 0x42);
       EXPECT_EQ(cpu.bus.read_addrs().back(), 0x7F0000u);
       // Differs from the 0x42 already at the target, so the store has to happen for the check to
       // pass.
       cpu->A = 0x99;
       EXPECT_EQ(cpu.step(), 5);  // STA $FFFF,X: the table's 5, no extra
       EXPECT_EQ(cpu.bus.at(0x7F0000), 0x99);
       EXPECT_EQ(cpu.step(), 4);  // LDA $1000,X: no crossing
     }},
    {"Write16HookReplacesByteWrites", [](Cpu& cpu) {
       cpu.native(false, true);
       cpu.hooks();
       cpu.bus.hook16_write_answers = true;
       cpu->A = 0xBEEF;
       cpu.bus.load(0x8000, {0x8D, 0x00, 0x20});  // STA $2000
       cpu.bus.logging = true;
       cpu.step();
       std::vector<Access> w = cpu.bus.writes();
       // The hook takes both bytes in one call, logged as a single 'W' entry with two addresses.
       // Falling back to byte writes would leave two entries.
       ASSERT_EQ(w.size(), 1u);
       EXPECT_EQ(w[0].kind, 'W');
       EXPECT_EQ(w[0].addr, 0x2000u);
       EXPECT_EQ(w[0].addr2, 0x2001u);
       EXPECT_FALSE(w[0].high_first);
       EXPECT_EQ(cpu.bus.at(0x2000), 0xEF);
     }},
    {"WideReadModifyWriteWritesHighByteFirst", [](Cpu& cpu) {
       cpu.native(false, true);
       // $8001 shifted left is $10002: the top bit goes to carry and $0002 is stored. The 16-bit
       // hooks are not installed here, so each byte write gets its own log entry and the order can
       // be seen.
       cpu.bus.load(0x2000, {0x01, 0x80});
       cpu.bus.load(0x8000, {0x0E, 0x00, 0x20});  // ASL $2000
       cpu.bus.logging = true;
       EXPECT_EQ(cpu.step(), 8);
       std::vector<Access> w = cpu.bus.writes();
       ASSERT_EQ(w.size(), 2u);
       EXPECT_EQ(w[0].addr, 0x2001u);
       EXPECT_EQ(w[0].value, 0x00u);
       EXPECT_EQ(w[1].addr, 0x2000u);
       EXPECT_EQ(w[1].value, 0x02u);
       EXPECT_EQ(cpu->c, 1);
     }},
    {"EmulationNmiUsesNativeFrameAndVector", [](Cpu& cpu) {
       emulation(cpu);
       // A nonzero bank and a set d flag make the effects visible: the frame must hold PB as a
       // fourth byte, and the entry must clear both PB and d.
       cpu->PB = 0x05;
       cpu->d = 1;
       cpu.bus.load(0xFFEA, {0x00, 0x90});
       cpu->nmi_pending = 1;
       // Taken before the step because the entry itself changes i and d, while the pushed byte
       // must be the old status.
       uint8_t p = interp816_get_p(cpu.ctx);
       // The step does nothing but enter the interrupt: PC rests on the handler's first
       // instruction, which has not run yet.
       EXPECT_EQ(cpu.step(), 8);
       EXPECT_EQ(cpu->PC, 0x9000);
       EXPECT_EQ(cpu->PB, 0);
       EXPECT_EQ(cpu->SP, 0x01FB);
       EXPECT_EQ(stack_bytes(cpu, 4), (std::vector<uint8_t>{p, 0x00, 0x80, 0x05}));
       EXPECT_EQ(cpu->i, 1);
       EXPECT_EQ(cpu->d, 0);
       EXPECT_EQ(cpu->nmi_pending, 0);
     }},
    {"EmulationIrqUsesNativeVector", [](Cpu& cpu) {
       emulation(cpu);
       // Reset leaves i set, which would keep the IRQ from being taken.
       cpu->i = 0;
       cpu.bus.load(0xFFEE, {0x00, 0xA0});
       cpu->irq_pending = 1;
       EXPECT_EQ(cpu.step(), 8);
       EXPECT_EQ(cpu->PC, 0xA000);
       EXPECT_EQ(cpu->SP, 0x01FB);
       EXPECT_EQ(cpu->irq_pending, 0);
     }},
    {"EmulationCopPushesFourBytes", [](Cpu& cpu) {
       emulation(cpu);
       cpu.bus.load(0xFFE4, {0x00, 0xB0});
       // The second byte is the signature. It is skipped, so the pushed return address is $8002
       // and not $8001.
       cpu.bus.load(0x8000, {0x02, 0x77});
       EXPECT_EQ(cpu.step(), 8);
       EXPECT_EQ(cpu->PC, 0xB000);
       EXPECT_EQ(cpu->SP, 0x01FB);
       EXPECT_EQ(cpu.bus.at(0x01FF), 0x00);  // PB
       EXPECT_EQ(cpu.bus.at(0x01FD), 0x02);  // PC low, past the signature
     }},
    {"EmulationBrkPushesThreeBytesWithBreakBit", [](Cpu& cpu) {
       emulation(cpu);
       cpu->i = 0;
       cpu.bus.load(0xFFFE, {0x00, 0xC0});
       // Both BRK vectors are filled with different targets, so PC shows which one was used: $C000
       // from $FFFE, or $D000 from $FFE6.
       cpu.bus.load(0xFFE6, {0x00, 0xD0});
       cpu.bus.load(0x8000, {0x00, 0x77});
       EXPECT_EQ(cpu.step(), 7);
       EXPECT_EQ(cpu->PC, 0xC000);
       // Three bytes, $01FF to $01FC: no program bank is pushed, unlike the COP, NMI and IRQ
       // frames in this mode.
       EXPECT_EQ(cpu->SP, 0x01FC);
       std::vector<uint8_t> s = stack_bytes(cpu, 3);
       EXPECT_EQ(s[0] & 0x10, 0x10);
       EXPECT_EQ(s[1], 0x02);
       EXPECT_EQ(s[2], 0x80);
       EXPECT_EQ(cpu->i, 1);
     }},
    {"NativeBrkPushesProgramBankAndUsesFfe6", [](Cpu& cpu) {
       cpu.native(false, false);
       interp816_set_brk_hook_enabled(cpu.ctx, 0);
       cpu->PB = 0x12;
       cpu.bus.load(0xFFE6, {0x00, 0xD0});
       // The code sits in bank $12 so that the pushed bank byte differs from the PB of 0 after the
       // entry.
       cpu.bus.load(0x128000, {0x00, 0x77});
       EXPECT_EQ(cpu.step(), 7);
       EXPECT_EQ(cpu->PC, 0xD000);
       EXPECT_EQ(cpu->PB, 0);
       std::vector<uint8_t> s = stack_bytes(cpu, 4);
       EXPECT_EQ(s[0] & 0x10, 0x00);  // x = 0, e = 0
       EXPECT_EQ(s[3], 0x12);
     }},
    {"RtiPullsProgramBankInEmulationMode", [](Cpu& cpu) {
       emulation(cpu);
       cpu->SP = 0x01FB;
       // The four bytes match what the NMI entry pushes in this mode, so a handler entered that
       // way returns with the stack balanced at $01FF.
       cpu.bus.load(0x01FC, {0x30, 0x34, 0x12, 0x56});  // P, PC, PB
       cpu.bus.load(0x8000, {0x40});
       EXPECT_EQ(cpu.step(), 7);
       EXPECT_EQ(cpu->PC, 0x1234);
       EXPECT_EQ(cpu->PB, 0x56);
       EXPECT_EQ(cpu->SP, 0x01FF);
     }},
    {"WaiWithIrqMaskedResumesWithoutEnteringIrq", [](Cpu& cpu) {
       cpu.native(true, true);
       cpu.bus.load(0x8000, {0xCB, 0xEA});  // WAI; NOP
       EXPECT_EQ(cpu.step(), 3);
       EXPECT_EQ(cpu->waiting, 1);
       // A waiting step returns 1 although the cycles field stays 0, so code that adds up the
       // return values still moves forward.
       EXPECT_EQ(cpu.step(), 1);
       EXPECT_EQ(cpu->cycles, 0);
       cpu->irq_pending = 1;
       // The masked IRQ only ends the wait. The NOP runs in the same step for its 2 cycles, and
       // the request stays pending because it was not taken.
       EXPECT_EQ(cpu.step(), 2);
       EXPECT_EQ(cpu->PC, 0x8002);
       EXPECT_EQ(cpu->waiting, 0);
       EXPECT_EQ(cpu->irq_pending, 1);
     }},
    {"WaiEndsWithNmi", [](Cpu& cpu) {
       cpu.native(true, true);
       cpu.bus.load(0xFFEA, {0x00, 0x90});
       cpu.bus.load(0x8000, {0xCB});
       cpu.step();
       cpu->nmi_pending = 1;
       // Leaving the wait and entering the NMI share one step, so the cost is the plain 8 cycles
       // of the entry.
       EXPECT_EQ(cpu.step(), 8);
       EXPECT_EQ(cpu->PC, 0x9000);
       EXPECT_EQ(cpu->waiting, 0);
     }},
    {"StoppedStepsCostOneAndChangeNothing", [](Cpu& cpu) {
       cpu.native(true, true);
       cpu.bus.load(0x8000, {0xDB, 0xEA});
       EXPECT_EQ(cpu.step(), 3);
       // The NMI is raised while the processor is stopped: it must be neither taken nor dropped,
       // so it is still pending after three steps.
       cpu->nmi_pending = 1;
       for (int k = 0; k < 3; k++) {
         EXPECT_EQ(cpu.step(), 1);
         EXPECT_EQ(cpu->cycles, 0);
       }
       EXPECT_EQ(cpu->PC, 0x8001);
       EXPECT_EQ(cpu->nmi_pending, 1);
       cpu->stopped = 0;
       EXPECT_EQ(cpu.step(), 8);  // the NMI, once the user clears stopped
     }},
    {"MvnWithZeroCountMovesOneByte", [](Cpu& cpu) {
       cpu.native(true, false);
       // A holds the byte count minus one, so 0 moves one byte and the instruction ends with A at
       // $FFFF.
       cpu->A = 0;
       cpu->X = 0x1000;
       cpu->Y = 0x2000;
       cpu.bus.at(0x7E1000) = 0x11;
       cpu.bus.load(0x8000, {0x54, 0x7F, 0x7E});  // MVN $7F,$7E (destination, source)
       EXPECT_EQ(cpu.step(), 7);
       EXPECT_EQ(cpu.bus.at(0x7F2000), 0x11);
       EXPECT_EQ(cpu->A, 0xFFFF);
       // The block move leaves the destination bank in DB.
       EXPECT_EQ(cpu->DB, 0x7F);
       EXPECT_EQ(cpu->PC, 0x8003);
       EXPECT_EQ(cpu->X, 0x1001);
       EXPECT_EQ(cpu->Y, 0x2001);
     }},
    {"MvnRepeatsUntilCountRunsOut", [](Cpu& cpu) {
       cpu.native(true, false);
       cpu->A = 2;
       cpu->X = 0x1000;
       cpu->Y = 0x2000;
       cpu.bus.load(0x7E1000, {0x11, 0x22, 0x33});
       cpu.bus.load(0x8000, {0x54, 0x7F, 0x7E});
       for (int k = 0; k < 3; k++) {
         EXPECT_EQ(cpu.step(), 7);
         // Each step moves one byte and puts PC back on the instruction until A passes zero: A
         // goes 2, 1, 0, $FFFF, so only the third step ends at $8003.
         EXPECT_EQ(cpu->PC, k < 2 ? 0x8000 : 0x8003);
       }
       EXPECT_EQ(cpu.bus.at(0x7F2000), 0x11);
       EXPECT_EQ(cpu.bus.at(0x7F2002), 0x33);
       EXPECT_EQ(cpu->A, 0xFFFF);
     }},
    {"MvpCountsDownAndMasksNarrowIndexes", [](Cpu& cpu) {
       cpu.native(true, true);
       // Two bytes are moved, starting at the high end. With 8-bit indexes each decrement is
       // masked: X goes $00, $FF, $FE and Y goes $10, $0F, $0E.
       cpu->A = 1;
       cpu->X = 0x0000;
       cpu->Y = 0x0010;
       cpu.bus.load(0x7E0000, {0x44});
       cpu.bus.at(0x7E00FF) = 0x55;
       cpu.bus.load(0x8000, {0x44, 0x7F, 0x7E});  // MVP $7F,$7E
       cpu.step();
       cpu.step();
       EXPECT_EQ(cpu.bus.at(0x7F0010), 0x44);
       EXPECT_EQ(cpu.bus.at(0x7F000F), 0x55);  // X went $0000 -> $FFFF, masked to $FF
       EXPECT_EQ(cpu->X, 0x00FE);
       EXPECT_EQ(cpu->Y, 0x000E);
     }},
    {"PeaC2aeClearsY", [](Cpu& cpu) {
       cpu.native(true, false);
       cpu->Y = 0x1234;
       // The first PEA pushes $C2AE and the interpreter also zeroes Y. The second pushes $1234 and
       // must leave Y alone, so the effect is tied to the operand and not to the opcode.
       cpu.bus.load(0x8000, {0xF4, 0xAE, 0xC2, 0xF4, 0x34, 0x12});
       cpu.step();
       EXPECT_EQ(cpu->Y, 0);
       EXPECT_EQ(cpu.bus.at(0x1FF0), 0xC2);
       EXPECT_EQ(cpu.bus.at(0x1FEF), 0xAE);
       cpu->Y = 0x5678;
       cpu.step();
       EXPECT_EQ(cpu->Y, 0x5678);
     }},
    {"SepIndexClearsHighBytes", [](Cpu& cpu) {
       cpu.native(false, false);
       cpu->X = 0x1234;
       cpu->Y = 0x5678;
       // SEP #$10 sets x alone. The index high bytes are lost at once, $1234 becoming $34, while m
       // stays 0.
       cpu.bus.load(0x8000, {0xE2, 0x10});
       EXPECT_EQ(cpu.step(), 3);
       EXPECT_EQ(cpu->X, 0x34);
       EXPECT_EQ(cpu->Y, 0x78);
       EXPECT_EQ(cpu->x, 1);
       EXPECT_EQ(cpu->m, 0);
     }},
    {"XceIntoEmulationNarrowsEverything", [](Cpu& cpu) {
       cpu.native(false, false);
       // XCE swaps c and e, so carry must be 1 to enter emulation mode, and the old e of 0 comes
       // back in c.
       cpu->c = 1;
       cpu->X = 0x1234;
       cpu->Y = 0x5678;
       cpu->SP = 0x1FF0;
       cpu.bus.load(0x8000, {0xFB, 0xFB});
       cpu.step();
       EXPECT_EQ(cpu->e, 1);
       EXPECT_EQ(cpu->c, 0);
       EXPECT_EQ(cpu->m, 1);
       EXPECT_EQ(cpu->x, 1);
       EXPECT_EQ(cpu->SP, 0x01F0);
       EXPECT_EQ(cpu->X, 0x34);
       EXPECT_EQ(cpu->Y, 0x78);
       cpu.step();  // c = 0 now: back to native, widths stay narrow
       EXPECT_EQ(cpu->e, 0);
       EXPECT_EQ(cpu->c, 1);
       EXPECT_EQ(cpu->m, 1);
       EXPECT_EQ(cpu->x, 1);
       // Going back to native mode restores nothing: the high byte of SP that was forced to $01
       // stays that way.
       EXPECT_EQ(cpu->SP, 0x01F0);
     }},
    {"EmulationTransferToStackKeepsSixteenBits", [](Cpu& cpu) {
       emulation(cpu);
       // TCS copies all 16 bits even in emulation mode. The page-one rule is applied only when the
       // push lowers SP, giving $0133 and not $0233.
       cpu->A = 0x0234;
       cpu.bus.load(0x8000, {0x1B, 0x48});  // TCS; PHA
       cpu.step();
       EXPECT_EQ(cpu->SP, 0x0234);
       cpu.step();
       EXPECT_EQ(cpu.bus.at(0x0234), 0x34);  // written at the copied address
       EXPECT_EQ(cpu->SP, 0x0133);           // then wrapped into page 1
     }},
    {"EmulationBranchPaysNoPageCrossing", [](Cpu& cpu) {
       emulation(cpu);
       // The branch base is the next instruction, $80F2, and $80F2 + $20 = $8112. The move from
       // page $80 to $81 adds nothing to the 3 cycles of a taken branch.
       cpu->PC = 0x80F0;
       cpu.bus.load(0x80F0, {0xD0, 0x20});  // BNE +$20 crosses into $8112
       EXPECT_EQ(cpu.step(), 3);
       EXPECT_EQ(cpu->PC, 0x8112);
     }},
    {"DecimalByteArithmetic", [](Cpu& cpu) {
       cpu.native(true, true);
       cpu->d = 1;
       cpu->A = 0x0099;
       // CLC; ADC #$01; LDA #$00; SEC; SBC #$01. In decimal, 99 + 1 gives 00 with carry set, and
       // 00 - 1 gives 99 with carry clear, which means a borrow.
       cpu.bus.load(0x8000, {0x18, 0x69, 0x01, 0xA9, 0x00, 0x38, 0xE9, 0x01});
       cpu.step();
       cpu.step();
       EXPECT_EQ(cpu->A, 0x0000);
       EXPECT_EQ(cpu->c, 1);
       EXPECT_EQ(cpu->z, 1);
       cpu.step();
       cpu.step();
       cpu.step();
       EXPECT_EQ(cpu->A, 0x0099);
       EXPECT_EQ(cpu->c, 0);
       EXPECT_EQ(cpu->n, 1);
     }},
    {"DecimalWordArithmetic", [](Cpu& cpu) {
       cpu.native(false, true);
       cpu->d = 1;
       cpu->A = 0x9999;
       // The byte sequence again with 16-bit operands: 9999 + 1 wraps to 0000 and 0000 - 1 wraps
       // to 9999.
       cpu.bus.load(0x8000, {0x18, 0x69, 0x01, 0x00, 0xA9, 0x00, 0x00, 0x38, 0xE9, 0x01, 0x00});
       cpu.step();
       // 2 cycles plus 1 for m = 0; decimal mode adds none.
       EXPECT_EQ(cpu.step(), 3);
       EXPECT_EQ(cpu->A, 0x0000);
       EXPECT_EQ(cpu->c, 1);
       cpu.step();
       cpu.step();
       cpu.step();
       EXPECT_EQ(cpu->A, 0x9999);
       EXPECT_EQ(cpu->c, 0);
     }},
    {"WideImmediateIsReadAsData", [](Cpu& cpu) {
       cpu.native(false, true);
       cpu.hooks();
       cpu.bus.hook16_read_answers = true;
       cpu.bus.load(0x8000, {0xA9, 0x34, 0x12, 0x89, 0x00, 0x80});  // LDA #$1234; BIT #$8000
       cpu.bus.logging = true;
       cpu.step();
       EXPECT_EQ(cpu->A, 0x1234);
       // The LDA operand goes through the 16-bit hook like any data word, at $8001. The BIT after
       // it must leave this count at 1.
       EXPECT_EQ(cpu.bus.read16_calls, 1);
       EXPECT_EQ(cpu.bus.log.back().kind, 'R');
       EXPECT_EQ(cpu.bus.log.back().addr, 0x8001u);
       EXPECT_EQ(cpu.step(), 3);  // BIT # fetched as instruction bytes, +1 for m = 0
       EXPECT_EQ(cpu.bus.read16_calls, 1);
       // $1234 and $8000 share no set bit, so the result is zero.
       EXPECT_EQ(cpu->z, 1);
     }},
    {"StackNeverUsesTheHooks", [](Cpu& cpu) {
       cpu.native(false, false);
       cpu.hooks();
       // Both hooks would accept a call, so zero calls means the pushes and pulls went byte by
       // byte. The count also covers the fetch of the JSR target.
       cpu.bus.hook16_read_answers = cpu.bus.hook16_write_answers = true;
       cpu->A = 0x1234;
       cpu.bus.load(0x8000, {0x48, 0x68, 0x20, 0x00, 0x90});  // PHA; PLA; JSR $9000
       cpu.step();
       cpu.step();
       cpu.step();
       EXPECT_EQ(cpu.bus.read16_calls + cpu.bus.write16_calls, 0);
       EXPECT_EQ(cpu->PC, 0x9000);
     }},
};

class InterpEdge : public ::testing::TestWithParam<EdgeCase> {};
TEST_P(InterpEdge, Behaves) {
  // Each row gets its own Cpu, so registers, memory and the access log do not carry over between
  // cases.
  Cpu cpu;
  GetParam().run(cpu);
}
INSTANTIATE_TEST_SUITE_P(Case, InterpEdge, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

// Addressing modes in native mode: each row loads A (m = 0, x = 1 unless noted)
// from a marked word and checks the cycle count.
struct ModeCase {
  const char* name;
  std::vector<uint8_t> program;  // at $12:8000
  // Index width passed to native(): true for 8-bit X and Y, false for 16-bit.
  bool x8;
  int cycles;
};
// The counts include one extra cycle for the 16-bit load: LDA ($10) is 5 + 1. DP is expected to
// have a zero low byte, so no row pays for that.
const ModeCase kModes[] = {
    {"DpIndirect", {0xB2, 0x10}, true, 6},                  // LDA ($10)       -> $7E:3000
    {"DpIndexedIndirect", {0xA1, 0x0E}, true, 7},           // LDA ($0E,X) X=2 -> $7E:3000
    {"DpIndirectIndexed", {0xB1, 0x10}, true, 6},           // LDA ($10),Y Y=0 -> no cross
    {"DpIndirectIndexedWideIndex", {0xB1, 0x10}, false, 7}, // x = 0 pays the cycle
    {"DpIndirectLong", {0xA7, 0x20}, true, 7},              // LDA [$20]       -> $7E:3000
    {"AbsoluteLong", {0xAF, 0x00, 0x30, 0x7E}, true, 6},    // LDA $7E3000
    {"AbsoluteLongX", {0xBF, 0xFE, 0x2F, 0x7E}, true, 6},   // LDA $7E2FFE,X X=2
    {"StackRelative", {0xA3, 0x02}, true, 5},               // LDA $02,S       -> $00:1FF2
    {"StackRelativeIndirectIndexed", {0xB3, 0x04}, true, 8}, // LDA ($04,S),Y  -> $7E:3000
};
class InterpModes : public ::testing::TestWithParam<ModeCase> {};
TEST_P(InterpModes, LoadsTheMarkedWord) {
  const ModeCase& mc = GetParam();
  Cpu cpu;
  cpu.native(false, mc.x8);
  cpu->PB = 0x12;
  cpu->DB = 0x7E;
  // Makes ($0E,X) fetch its pointer from $10, and $7E2FFE,X reach $7E3000.
  cpu->X = 2;
  cpu->Y = 0;
  // With this SP, $02,S is $1FF2, which holds the word itself, and $04,S is $1FF4, which holds the
  // pointer $3000 to be completed with DB.
  cpu->SP = 0x1FF0;
  cpu.bus.load(0x7E3000, {0xCD, 0xAB});
  cpu.bus.load(0x000010, {0x00, 0x30});        // (dp) pointer
  cpu.bus.load(0x000020, {0x00, 0x30, 0x7E});  // [dp] pointer
  cpu.bus.load(0x001FF2, {0xCD, 0xAB, 0x00, 0x30});  // sr,S word, then the (sr,S),Y pointer
  cpu.bus.at(0x123000) = 0xEE;  // a wrong bank would read this
  for (size_t k = 0; k < mc.program.size(); k++) cpu.bus.at(0x128000 + (uint32_t)k) = mc.program[k];
  EXPECT_EQ(cpu.step(), mc.cycles);
  EXPECT_EQ(cpu->A, 0xABCD);
  // Shows that the operand bytes were consumed in full; a wrong length could still load the right
  // word.
  EXPECT_EQ(cpu->PC, 0x8000 + mc.program.size());
}
INSTANTIATE_TEST_SUITE_P(Mode, InterpModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

TEST(InterpControl, CallsJumpsAndReturns) {
  Cpu cpu;
  cpu.native(true, true);
  cpu->PB = 0x12;
  // Index for JMP ($1000,X): the pointer is read from $12:1004, in the program bank.
  cpu->X = 4;
  // $12:8000 JSL $34:9000; $34:9000 JSR $A000; $34:A000 RTS; $34:9003 RTL;
  // $12:8004 JMP ($0300) (bank 0 pointer); $12:C000 JMP ($1000,X) (program-bank pointer);
  // $12:D000 JML [$0310].
  cpu.bus.load(0x128000, {0x22, 0x00, 0x90, 0x34, 0x6C, 0x00, 0x03});
  cpu.bus.load(0x349000, {0x20, 0x00, 0xA0, 0x6B});
  cpu.bus.load(0x34A000, {0x60});
  cpu.bus.load(0x000300, {0x00, 0xC0});
  cpu.bus.load(0x12C000, {0x7C, 0x00, 0x10});
  cpu.bus.load(0x121004, {0x00, 0xD0});
  cpu.bus.load(0x12D000, {0xDC, 0x10, 0x03});
  // Three bytes, because JML [$0310] takes its bank from the pointer. The indirect JMP at $8004
  // reads two and stays in bank $12.
  cpu.bus.load(0x000310, {0x00, 0xE0, 0x56});
  cpu.step();
  EXPECT_EQ(cpu->PB, 0x34);
  EXPECT_EQ(cpu->PC, 0x9000);
  EXPECT_EQ(cpu.bus.at(0x1FF0), 0x12);  // PB, then PC - 1 = $8003
  EXPECT_EQ(cpu.bus.at(0x1FEF), 0x80);
  EXPECT_EQ(cpu.bus.at(0x1FEE), 0x03);
  cpu.step();
  EXPECT_EQ(cpu->PC, 0xA000);
  EXPECT_EQ(cpu.bus.at(0x1FEC), 0x02);  // JSR pushes $9002
  cpu.step();
  // RTS adds one to the pulled $9002 and stays in bank $34.
  EXPECT_EQ(cpu->PC, 0x9003);
  cpu.step();
  EXPECT_EQ(cpu->PB, 0x12);
  EXPECT_EQ(cpu->PC, 0x8004);
  // JSL and RTL, and the JSR and RTS inside them, leave the stack where it started.
  EXPECT_EQ(cpu->SP, 0x1FF0);
  cpu.step();
  EXPECT_EQ(cpu->PC, 0xC000);
  cpu.step();
  EXPECT_EQ(cpu->PC, 0xD000);
  cpu.step();
  EXPECT_EQ(cpu->PB, 0x56);
  EXPECT_EQ(cpu->PC, 0xE000);
}

TEST(InterpControl, PushEffectiveAddresses) {
  Cpu cpu;
  cpu.native(true, true);
  cpu->DP = 0x0100;
  cpu.bus.load(0x000120, {0x78, 0x56});
  // PEI ($20); PER +$0010 (from $8005)
  cpu.bus.load(0x8000, {0xD4, 0x20, 0x62, 0x10, 0x00});
  // PEI pushes a full word although m = 1: $5678 from $0120, which is DP plus $20, high byte
  // first.
  EXPECT_EQ(cpu.step(), 6);  // DP low byte 0: no extra
  EXPECT_EQ(cpu.bus.at(0x1FF0), 0x56);
  EXPECT_EQ(cpu.bus.at(0x1FEF), 0x78);
  cpu.step();
  EXPECT_EQ(cpu.bus.at(0x1FEE), 0x80);
  EXPECT_EQ(cpu.bus.at(0x1FED), 0x15);
}

TEST(InterpState, StreamPartLayoutRoundTrips) {
  Cpu cpu;
  Interp816* c = cpu.ctx;
  // Every byte of the 16-bit registers and the two banks is different, so a swapped field or byte
  // order cannot go unseen. The flags can only be 0 or 1, so they follow a pattern instead.
  c->A = 0x1122, c->X = 0x3344, c->Y = 0x5566, c->SP = 0x7788, c->PC = 0x99AA, c->DP = 0xBBCC;
  c->PB = 0xDD, c->DB = 0xEE;
  c->c = 1, c->z = 0, c->v = 1, c->n = 0, c->i = 1, c->d = 0, c->x = 1, c->m = 0, c->e = 0;
  c->irq_pending = 1, c->nmi_pending = 0, c->waiting = 1, c->stopped = 0, c->brk_hook_enabled = 1;
  uint8_t buf[28];
  MemorySaveLoadInfo save;
  memory_sli_init(&save, buf, sizeof buf, true);
  interp816_saveload(c, &save.sli);
  ASSERT_FALSE(save.failed);
  EXPECT_EQ(save.position, 28u);
  // Six little-endian words take bytes 0-11 and PB and DB take 12 and 13. One byte per flag
  // follows, in the order c, z, v, n, i, d, x, m, e, irq_pending, nmi_pending, waiting, stopped,
  // brk_hook_enabled.
  const uint8_t want[28] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77, 0xAA, 0x99, 0xCC, 0xBB, 0xDD, 0xEE,
                            1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
  EXPECT_EQ(0, memcmp(buf, want, 28));

  Cpu other;
  // Byte 15 is z, the second flag after the 14 register bytes.
  buf[15] = 7;  // a flag byte out of range loads as 1
  MemorySaveLoadInfo load;
  memory_sli_init(&load, buf, sizeof buf, false);
  interp816_saveload(other.ctx, &load.sli);
  EXPECT_EQ(other->A, 0x1122);
  EXPECT_EQ(other->DP, 0xBBCC);
  EXPECT_EQ(other->DB, 0xEE);
  EXPECT_EQ(other->z, 1);
  EXPECT_EQ(other->waiting, 1);
  EXPECT_EQ(other->read8, (Interp816Read8Fn)i816test::FlatBus::read8);  // callbacks untouched

  // A short stream fails and leaves the context as it was.
  MemorySaveLoadInfo shortload;
  // 20 bytes cover all the registers and six flags. A loader that stored fields as it read them
  // would have replaced A before running out, so the 0x4242 below detects a partial load.
  memory_sli_init(&shortload, buf, 20, false);
  other->A = 0x4242;
  interp816_saveload(other.ctx, &shortload.sli);
  EXPECT_TRUE(shortload.failed);
  EXPECT_EQ(other->A, 0x4242);
}

TEST(InterpCounters, TotalsAndPagesAdvance) {
  Cpu cpu;
  cpu.native(true, true);
  cpu->PB = 0x3C;
  cpu.bus.load(0x3C8000, {0xEA, 0xE8, 0xCB});  // NOP; INX; WAI
  // The totals belong to the process and other tests advance them too, so only differences are
  // compared.
  uint64_t insns = interp816_insns_total(), cycles = interp816_cycles_total();
  uint64_t runs = interp816_opcodes_run_total();
  // A page number is the bank followed by the high byte of PC: $3C:8000 lies in page 0x3C80.
  uint64_t page_i = interp816_page_insns(0x3C80), page_c = interp816_page_cycles(0x3C80);
  cpu.step();
  cpu.step();
  cpu.step();
  cpu.step();  // waiting: counted as a call, not as an instruction
  EXPECT_EQ(interp816_insns_total() - insns, 3u);
  // NOP 2 + INX 2 + WAI 3. The fourth step, spent waiting, adds no cycles here.
  EXPECT_EQ(interp816_cycles_total() - cycles, 7u);
  EXPECT_EQ(interp816_opcodes_run_total() - runs, 4u);
  EXPECT_EQ(interp816_page_insns(0x3C80) - page_i, 3u);
  EXPECT_EQ(interp816_page_cycles(0x3C80) - page_c, 7u);
  EXPECT_EQ(g_interp816_cur_pc, 0x3C8002u);
  EXPECT_EQ(interp816_page_count(), 65536u);
  // One past the last page: the query must answer 0 for an index outside the table.
  EXPECT_EQ(interp816_page_insns(0x10000), 0u);
}

TEST(InterpCounters, CycleTableMatchesInstructionLengths) {
  // Cross-check: every opcode steps PC by its documented length (narrow
  // widths), except the control-flow ones, which land elsewhere.
  std::string path = vtest::hwdata_file("w65c816_instruction_length.txt");
  ASSERT_NE(path, "");
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[256];
  int checked = 0;
  while (fgets(line, sizeof line, f)) {
    unsigned op, len, pm, px;
    char mn[16];
    // Fields are the opcode in hex, its length with narrow widths, the extra bytes for m = 0 and
    // for x = 0, and the mnemonic. Lines without all five are skipped.
    if (line[0] == '#' || sscanf(line, "%x %u %u %u %15s", &op, &len, &pm, &px, mn) != 5) continue;
    static const char* kFlow[] = {"BRK", "COP", "JSR", "JSL", "JMP", "JML", "RTS", "RTL", "RTI", "BRA", "BRL",
                                  "MVN", "MVP", "STP", "WAI"};
    bool flow = false;
    for (const char* k : kFlow) flow |= !strcmp(mn, k);
    if (flow) continue;
    for (int wide = 0; wide < 2; wide++) {
      Cpu cpu;
      cpu.native(!wide, !wide);
      // Only the opcode is placed. The operand bytes do not matter, since PC is the only result
      // checked.
      cpu.bus.at(0x8000) = (uint8_t)op;
      cpu->c = cpu->z = cpu->n = cpu->v = 1;  // conditional branches fall through for BPL/BVC/BCC/BNE...
      // An opcode with length 2 and pm 1 must advance PC by 2 in the narrow pass and by 3 in the
      // wide one.
      int expect = (int)len + (wide ? (int)(pm + px) : 0);
      // Matches the eight conditional branches, $10, $30 and so on up to $F0. Bit 5 tells whether
      // the branch is taken on a set flag, and the top two bits pick n, v, c or z. For BNE ($D0)
      // bit 5 is 0 and the top bits are 3, so z is set to 1 and the branch falls through.
      if ((op & 0x1F) == 0x10) {
        // Branch: make it not taken.
        bool flag_set_taken = (op >> 5) & 1;
        uint8_t flag = flag_set_taken ? 0 : 1;
        switch (op >> 6) {
          case 0: cpu->n = flag; break;
          case 1: cpu->v = flag; break;
          case 2: cpu->c = flag; break;
          case 3: cpu->z = flag; break;
        }
      }
      cpu.step();
      EXPECT_EQ(cpu->PC, 0x8000 + expect) << mn << " op " << std::hex << op << " wide=" << wide;
      checked++;
    }
  }
  fclose(f);
  // Guards against a file that opens but yields few usable lines, which would let the loop pass
  // without testing much.
  EXPECT_GT(checked, 400);
}

TEST(InterpHost, ClockIsMonotonicNanoseconds) {
  uint64_t a = corvane_host_now_ns();
  uint64_t b = corvane_host_now_ns();
  EXPECT_GT(a, 0u);
  // Equality is allowed because two quick reads can return the same clock value.
  EXPECT_GE(b, a);
}

// --- once-per-process state, run in a fresh helper process -----------------

std::string run_child(const std::string& env, const std::string& mode) {
  std::string out;
  // Both switches are removed from the inherited environment first, so the settings of whoever
  // runs the tests cannot leak in; env then adds the wanted one. The reports go to standard error,
  // hence the redirection.
  std::string cmd = "env -u CORVANE_PHASE_MS -u CORVANE_INTERP_OPCODE_HIST " + env + " " +
                    vtest::shell_quote(I816_DIAG_CHILD) + " " + mode + " 2>&1";
  // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
  // function that returns a string.
  EXPECT_EQ(vtest::run_command(cmd, &out), 0) << cmd;
  return out;
}

int count_lines_starting(const std::string& text, const std::string& prefix) {
  int n = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // Last line without a newline: it is still compared, and pos then moves past the end and stops
    // the loop.
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, prefix.size(), prefix) == 0) n++;
    pos = end + 1;
  }
  return n;
}

TEST(InterpDiagnostics, BrkReportsAreCappedAtEight) {
  // The helper executes nine BRKs, so eight lines show that the ninth was silent.
  std::string out = run_child("", "brk");
  EXPECT_EQ(count_lines_starting(out, "[brk] "), 8) << out;
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "[brk] architectural BRK at $00:8000 (m=1 x=1 e=0 sp=$1FF0) -- vectoring; a guest that reaches BRK is "
            "off the rails");
}

TEST(InterpDiagnostics, PhaseSamplerEveryEighthStep) {
  // The variable is set but empty, and that is enough to turn the sampler on. 800 steps with one
  // sample in eight give 100.
  std::string on = run_child("CORVANE_PHASE_MS=", "phase");
  EXPECT_EQ(count_lines_starting(on, "[phase] top interp PCs (sampled 100):"), 1) << on;
  // Two PCs alternate; every eighth step lands on the same one.
  EXPECT_EQ(count_lines_starting(on, "  $00800"), 1) << on;
  EXPECT_NE(on.find("  100 (100.0%)"), std::string::npos) << on;
  std::string off = run_child("", "phase");
  EXPECT_EQ(count_lines_starting(off, "[phase] top interp PCs (sampled 0):"), 1) << off;
  // With the switch absent the dump still prints its heading, with a count of 0 and no address
  // rows.
  EXPECT_EQ(count_lines_starting(off, "  $"), 0) << off;
}

TEST(InterpDiagnostics, OpcodeTimerEverySixtyFourthInstruction) {
  // 6,400 instructions with one in 64 timed give 100 samples.
  std::string on = run_child("CORVANE_INTERP_OPCODE_HIST=1", "hist");
  EXPECT_EQ(count_lines_starting(on, "[opcode_hist] samples=100 totalhost_ns="), 1) << on;
  // Instruction 0, 64, 128, ... of an INX/BRA loop: always the INX ($E8).
  EXPECT_EQ(count_lines_starting(on, "  op=E8 cnt=100 tot_ns="), 1) << on;
  // This switch needs a real value: "0", empty and unset all leave the timer off, whereas an empty
  // value turns the PC sampler on.
  for (const char* env : {"CORVANE_INTERP_OPCODE_HIST=0", "CORVANE_INTERP_OPCODE_HIST=", ""}) {
    std::string off = run_child(env, "hist");
    EXPECT_EQ(count_lines_starting(off, "[opcode_hist] samples=0 totalhost_ns=0"), 1) << env << ": " << off;
  }
}

}  // namespace

namespace {

// Random code in random states, with and without the 16-bit hooks: under the
// sanitizers this catches out-of-range arithmetic and bad indexing in any
// instruction; the invariants checked are the ones every step must keep.
TEST(InterpRandom, RandomCodeKeepsInvariants) {
  // A fixed seed makes a failing round repeatable. It must not be zero, because this xorshift
  // generator would then return zero forever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 64; round++) {
    Cpu cpu;
    interp816_set_brk_hook_enabled(cpu.ctx, 0);
    if (round & 1) {
      cpu.hooks();
      // Even rounds have no hooks. Odd rounds install them, and bit 1 decides whether they answer:
      // in round 1 they decline and the byte path has to take over, in round 3 they accept.
      cpu.bus.hook16_read_answers = cpu.bus.hook16_write_answers = (round & 2) != 0;
    }
    // Code and data in a few banks the random addresses are likely to hit.
    for (uint32_t bank : {0x00u, 0x7Eu, 0x7Fu, 0x80u, 0xFFu})
      for (uint32_t k = 0; k < 65536; k += 8) {
        uint64_t r = next();
        for (int b = 0; b < 8; b++) cpu.bus.at((bank << 16) | (k + b)) = (uint8_t)(r >> (8 * b));
      }
    uint8_t state[28];
    // Loading through the stream gives arbitrary registers, while each random flag byte is reduced
    // to 0 or 1.
    for (uint8_t& b : state) b = (uint8_t)next();
    MemorySaveLoadInfo load;
    memory_sli_init(&load, state, sizeof state, false);
    interp816_saveload(cpu.ctx, &load.sli);
    cpu->stopped = 0;
    cpu->waiting = 0;
    interp816_set_p(cpu.ctx, interp816_get_p(cpu.ctx));  // make the widths consistent first
    for (int step = 0; step < 4000; step++) {
      if ((next() & 63) == 0) cpu->irq_pending = 1;
      if ((next() & 255) == 0) cpu->nmi_pending = 1;
      // Releases a stopped processor after about eight steps on average, so an STP in the random
      // code does not idle away the rest of the round.
      if (cpu->stopped && (next() & 7) == 0) cpu->stopped = 0;
      int cyc = cpu.step();
      // Even a waiting or stopped step must report at least one cycle, or a caller counting cycles
      // would never advance.
      ASSERT_GE(cyc, 1);
      ASSERT_LE(cyc, 16);
      const Interp816* c = cpu.ctx;
      for (uint8_t f : {c->c, c->z, c->v, c->n, c->i, c->d, c->x, c->m, c->e}) ASSERT_LE(f, 1);
      // Emulation mode implies 8-bit widths, whatever path led into it.
      if (c->e) {
        ASSERT_EQ(c->m, 1);
        ASSERT_EQ(c->x, 1);
      }
      // With 8-bit indexes the high bytes must be zero after any instruction, including those that
      // narrow x, such as SEP and XCE.
      if (c->x) {
        ASSERT_EQ(c->X >> 8, 0);
        ASSERT_EQ(c->Y >> 8, 0);
      }
    }
  }
}

}  // namespace
