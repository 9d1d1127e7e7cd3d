// The scope log and the address-range log, their settings and the halt.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/digest.h"
#include "runtime/call_stack.h"
#include "runtime/write_log.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/test_io.h"
#include "tests/support/test_support.h"

namespace {

// Every variable the tests set must be listed here; one left out would stay set for the tests that
// follow.
const char* const kWlogVars[] = {"CORVANE_WLOG",          "CORVANE_WLOG_MAXCALLS",  "CORVANE_WLOG_FUNC_PREFIX",
                                 "CORVANE_WLOG_ADDR",     "CORVANE_WLOG_ADDR_CAP",  "CORVANE_WLOG_STATE",
                                 "CORVANE_WLOG_ADDR_HALT"};

class WriteLogTest : public ::testing::Test {
 protected:
  rtltest::Session session;
  vtest::TempDir dir;
  // Clearing before the test keeps out settings inherited from the shell, and clearing after it
  // keeps this test's settings from the next.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  void clear() {
    for (const char* v : kWlogVars) unsetenv(v);
    wlog_reset_for_tests();
    recomp_stack_reset_for_tests();
  }
  // Sets the variables and makes the logs read them again.
  void configure(std::initializer_list<std::pair<const char*, std::string>> vars) {
    // The variables must be set before the resets, which make the logs read them anew. Variables
    // that are not named keep the value of an earlier call in the same test.
    for (const auto& v : vars) setenv(v.first, v.second.c_str(), 1);
    wlog_reset_for_tests();
    recomp_stack_reset_for_tests();
  }
};

// The range is compared with the low 16 bits of the address alone, so banks $00 and $7F match like
// $7E, while the line still shows the bank written.
TEST_F(WriteLogTest, AddressRangeLineFormatIgnoresBank) {
  const std::string path = dir.file("addr.log");
  configure({{"CORVANE_WLOG_ADDR", "1200:12FF:" + path}});
  snes_frame_counter = 12;
  RecompStackPush("store_routine");
  cpu_write8(g_cpu, 0x00, 0x1234, 0xAB);
  cpu_write8(g_cpu, 0x7F, 0x1234, 0xCD);
  cpu_write8(g_cpu, 0x7E, 0x1300, 0xEE);  // outside the range
  cpu_write16(g_cpu, 0x7E, 0x12FE, 0xBEEF);
  // Index 0x11210 lies in the second 64 KB of work RAM and is shown as 7F:1210. The value 0x1FF is
  // cut to the byte FF, and the tag becomes "via=dma".
  wlog_addr_note_direct(0x11210, 0x1FF, "dma");
  EXPECT_EQ(1, g_wlog_addr_enabled);
  EXPECT_EQ(
      "f12     00:1234=AB w1 store_routine\n"
      "f12     7F:1234=CD w1 store_routine\n"
      "f12     7E:12FE=BEEF w2 store_routine\n"
      "f12     7F:1210=FF w1 store_routine via=dma\n",
      vtest::read_text(path));
}

TEST_F(WriteLogTest, RangeSettingsNeedAllThreeFields) {
  configure({{"CORVANE_WLOG_ADDR", "1200:12FF"}});
  cpu_write8(g_cpu, 0x7E, 0x1234, 1);
  EXPECT_EQ(0, g_wlog_addr_enabled);
  configure({{"CORVANE_WLOG_ADDR", "1200:12FF:"}});
  cpu_write8(g_cpu, 0x7E, 0x1234, 1);
  EXPECT_EQ(0, g_wlog_addr_enabled);
  // The cap accepts a hexadecimal prefix: "0x10" is 16.
  configure({{"CORVANE_WLOG_ADDR", "1200:12FF:" + dir.file("x.log")}, {"CORVANE_WLOG_ADDR_CAP", "0x10"}});
  cpu_write8(g_cpu, 0x7E, 0x1234, 1);
  EXPECT_EQ(1, g_wlog_addr_enabled);
  EXPECT_EQ(16, g_wlog_addr_cap);
}

TEST_F(WriteLogTest, RegisterDumpReadsDirectPageWithoutBusEffects) {
  const std::string path = dir.file("state.log");
  configure({{"CORVANE_WLOG_ADDR", "0000:FFFF:" + path}, {"CORVANE_WLOG_STATE", ""}});
  // Offset k of the direct page is $04E0 + k, which is entry k - $20 of this block and so holds
  // $60 + k. The three bytes from $34 on are 94, 95 and 96, printed high byte first as 969594.
  for (int i = 0; i < 0x40; i++) g_ram[0x0500 + i] = (uint8_t)(0x80 + i);
  g_cpu->A = 0x1111;
  g_cpu->X = 0x2222;
  g_cpu->Y = 0x3333;
  g_cpu->S = 0x1FF0;
  g_cpu->D = 0x04E0;  // D + $34 = $0514
  g_cpu->DB = 0x7E;
  g_cpu->flag_m = 1;
  g_cpu->flag_x = 0;
  g_interp_wlog_pc24 = 0x00C123;
  RecompStackPush("r");
  cpu_write8(g_cpu, 0x7E, 0x0000, 0x42);
  // This is a global, so it is set back by hand; the halt test expects IPC=000000.
  g_interp_wlog_pc24 = 0;
  // The byte at D + k holds $60 + k.
  EXPECT_EQ(
      "f0      7E:0000=42 w1 r A=1111 X=2222 Y=3333 S=1FF0 D=04E0 DB=7E M=1 Xf=0 IPC=00C123 p34=969594 p38=9998 "
      "p3C=9D9C p3E=9F9E p42=A2 p46=A6 p4A=AA p4E=AE p52=B2 p53=B3 p54=B5B4 p56=B6 p57=B7\n",
      vtest::read_text(path));

  // A direct page over the I/O registers: the dump must not read them (the
  // $4210 read would clear the NMI flag) nor move the open-bus byte.
  g_cpu->D = 0x41DA;  // D + $36 = $4210
  session.snes->nmiFlag = 1;
  // The dump reads three bytes from $34 on, and the third falls on $4210. The open-bus byte must
  // stay at 5C, the value just written.
  cpu_write8(g_cpu, 0x7E, 0x0001, 0x5C);
  EXPECT_EQ(1, session.snes->nmiFlag);
  EXPECT_EQ(0x5C, g_cpu->open_bus);
}

TEST_F(WriteLogTest, CapStopsLinesAndHalt) {
  const std::string path = dir.file("cap.log");
  configure({{"CORVANE_WLOG_ADDR", "1234:1234:" + path},
             {"CORVANE_WLOG_ADDR_CAP", "2"},
             {"CORVANE_WLOG_ADDR_HALT", "1234:80"}});
  cpu_write8(g_cpu, 0x7E, 0x1234, 0x01);
  cpu_write8(g_cpu, 0x7E, 0x1234, 0x02);
  cpu_write8(g_cpu, 0x7E, 0x1234, 0xFF);  // past the cap: no line, no halt
  EXPECT_EQ("f0      7E:1234=01 w1 (none)\nf0      7E:1234=02 w1 (none)\n", vtest::read_text(path));
  // The counter goes on past the cap: three matching writes are counted though only two were
  // logged. With no routine on the stack the name is "(none)".
  EXPECT_EQ(3, g_wlog_addr_n);
}

TEST_F(WriteLogTest, HaltExitsWithStatus42) {
  const std::string path = dir.file("halt.log");
  configure({{"CORVANE_WLOG_ADDR", "1000:1FFF:" + path}, {"CORVANE_WLOG_ADDR_HALT", "1234:80"}});
  cpu_write8(g_cpu, 0x7E, 0x1234, 0x7F);  // below the minimum
  cpu_write16(g_cpu, 0x7E, 0x1235, 0xFFFF);  // neither byte is the watched one
  cpu_write8(g_cpu, 0x7F, 0x1234, 0xFF);  // $7F:1234 is index $11234
  // The statement runs in a child process, so the exit does not end the test, and "halter" is not
  // left on this process's stack. The word is stored low byte first: 00 at $1233 and 90 at $1234.
  EXPECT_EXIT(
      {
        RecompStackPush("halter");
        cpu_write16(g_cpu, 0x7E, 0x1233, 0x9000);  // high byte $90 lands on $1234
      },
      ::testing::ExitedWithCode(kWlogHaltExitStatus),
      "\\[wlog_addr\\] HALT: write of 90 to g_ram\\[1234\\] at frame=0 func=halter IPC=000000 -- exiting for "
      "post-mortem");
  // Bank $00 mirrors the first 8 KB of work RAM, so this reaches the same watched byte. $80 equals
  // the minimum, which is enough to halt.
  EXPECT_EXIT({ cpu_write8(g_cpu, 0x00, 0x1234, 0x80); }, ::testing::ExitedWithCode(42), "write of 80");
}

TEST_F(WriteLogTest, ScopeLogKeepsFirstScopesThatWrite) {
  const std::string path = dir.file("scope.log");
  configure({{"CORVANE_WLOG", path}, {"CORVANE_WLOG_FUNC_PREFIX", "handler_"}});
  g_cpu->A = 0x00AA;
  g_cpu->DB = 0x7E;
  g_cpu->PB = 0x01;
  RecompStackPush("outer");  // no prefix: no scope
  cpu_write8(g_cpu, 0x7E, 0x0100, 1);
  // No call limit is set and logging ends after three scopes. handler_1 uses up none, so
  // handler_0, 2 and 3 are numbered 0, 1 and 2, while handler_4 and 5 are not logged although they
  // write.
  for (int i = 0; i < 6; i++) {
    char name[32];
    snprintf(name, sizeof name, "handler_%d", i);
    RecompStackPush(name);
    if (i != 1) {  // scope 1 writes nothing and does not count
      RecompStackPush("helper");  // writes of callees belong to the scope
      cpu_write16(g_cpu, 0x7E, (uint16_t)(0x0200 + i), (uint16_t)(0x1000 + i));
      RecompStackPop();
    }
    // Changed before the pop, so the EXIT line shows the new value. The next scope opens with it:
    // handler_2 starts with 0101, which the silent handler_1 left.
    g_cpu->A = (uint16_t)(0x0100 + i);
    RecompStackPop();
  }
  RecompStackPop();
  EXPECT_EQ(0, g_wlog_active);
  EXPECT_EQ(
      "# CALL 0 handler_0 A=00AA X=0000 Y=0000 M=1 Xf=1 DB=7E PB=01\n"
      "7E:0200=1000 w2\n"
      "# EXIT 0 A=0100 X=0000 Y=0000 M=1 Xf=1 DB=7E\n"
      "# CALL 1 handler_2 A=0101 X=0000 Y=0000 M=1 Xf=1 DB=7E PB=01\n"
      "7E:0202=1002 w2\n"
      "# EXIT 1 A=0102 X=0000 Y=0000 M=1 Xf=1 DB=7E\n"
      "# CALL 2 handler_3 A=0102 X=0000 Y=0000 M=1 Xf=1 DB=7E PB=01\n"
      "7E:0203=1003 w2\n"
      "# EXIT 2 A=0103 X=0000 Y=0000 M=1 Xf=1 DB=7E\n",
      vtest::read_text(path));
}

TEST_F(WriteLogTest, GameRoutinePrefixIsFencedToTheGameRom) {
  const std::string path = dir.file("fenced.log");
  configure({{"CORVANE_WLOG", path}});
  ASSERT_FALSE(rtl_rom_is_game());
  RecompStackPush("vram_payload_handler_M1");
  EXPECT_EQ(0, g_wlog_active);
  cpu_write8(g_cpu, 0x7E, 0x0100, 1);
  RecompStackPop();

  // Named as the game's own ROM, the built-in prefix applies.
  rtl_rom_set_game_crc32(crc32_compute(session.snes->cart->rom, session.snes->cart->loadedSize));
  ASSERT_TRUE(rtl_rom_is_game());
  RecompStackPush("vram_payload_handler_M1");
  EXPECT_EQ(1, g_wlog_active);
  cpu_write8(g_cpu, 0x7E, 0x0100, 2);
  RecompStackPop();
  // Withdraws the checksum, which would otherwise stay set for later tests. The log holds only the
  // second call, numbered 0, so the first left no trace.
  rtl_rom_set_game_crc32(0);
  EXPECT_EQ("# CALL 0 vram_payload_handler_M1 A=0000 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n7E:0100=02 w1\n"
            "# EXIT 0 A=0000 X=0000 Y=0000 M=1 Xf=1 DB=00\n",
            vtest::read_text(path));
}

}  // namespace
