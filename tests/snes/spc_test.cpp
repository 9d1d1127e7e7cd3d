// The SPC700 core on a flat test bus: cycle table, PSW packing, the arithmetic
// decisions this core makes where the vectors are silent or skipped, branch
// timing, the bus-access rules and the instruction trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "snes/spc.h"
#include "tests/support/test_support.h"

namespace {

struct Access {
  char kind;  // 'r' or 'w'
  uint16_t adr;
};

struct FlatBus {
  uint8_t mem[65536] = {};
  std::vector<Access> log;
};
uint8_t flat_read(void* ctx, uint16_t adr) {
  auto* b = static_cast<FlatBus*>(ctx);
  b->log.push_back({'r', adr});
  return b->mem[adr];
}
void flat_write(void* ctx, uint16_t adr, uint8_t v) {
  auto* b = static_cast<FlatBus*>(ctx);
  b->log.push_back({'w', adr});
  b->mem[adr] = v;
}

struct SpcFixture : ::testing::Test {
  FlatBus* bus = new FlatBus();
  Spc* spc = nullptr;
  void SetUp() override {
    spc = spc_init(nullptr);
    spc_setBus(spc, flat_read, flat_write, bus);
  }
  void TearDown() override {
    spc_free(spc);
    delete bus;
  }
  // Places code at $0200 and runs one instruction; returns its cycles.
  uint8_t step(std::vector<uint8_t> code) {
    memcpy(bus->mem + 0x0200, code.data(), code.size());
    spc->pc = 0x0200;
    bus->log.clear();
    return spc_runOpcode(spc);
  }
  // Accesses other than the opcode and operand fetches at $0200-$0203.
  std::string dataAccesses() const {
    std::string s;
    for (const Access& a : bus->log) {
      if (a.adr >= 0x0200 && a.adr < 0x0204) continue;
      char buf[16];
      snprintf(buf, sizeof buf, "%c%04X ", a.kind, a.adr);
      s += buf;
    }
    return s;
  }
};

TEST(SpcTable, CyclesMatchHardwareTableAndSpotValues) {
  std::ifstream f(vtest::hwdata_file("spc700_cycles.txt"));
  ASSERT_TRUE(f.good());
  std::string line;
  int rows = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string op, cyc, taken;
    in >> op >> cyc >> taken;
    int opcode = std::stoi(op, nullptr, 16);
    rows++;
    if (cyc == "?") continue;  // SLEEP and STOP: undocumented, checked below
    EXPECT_EQ(spcCyclesPerOpcode[opcode], std::stoi(cyc)) << op;
    if (taken != "-") {
      EXPECT_EQ(std::stoi(taken), std::stoi(cyc) + 2) << op;
    }
  }
  EXPECT_EQ(rows, 256);
  struct { uint8_t op, cycles; } spot[] = {
      {0x00, 2}, {0xE8, 2}, {0x2F, 4}, {0x6F, 5}, {0x7F, 6}, {0x4F, 6}, {0x01, 8}, {0xF1, 8}, {0x3F, 8},
      {0x0F, 8}, {0xCF, 9}, {0x9E, 12}, {0xEF, 3}, {0xFF, 3}, {0xD0, 2}, {0x2E, 5}, {0xFE, 4}, {0x03, 5}, {0x13, 5}};
  for (auto s : spot) EXPECT_EQ(spcCyclesPerOpcode[s.op], s.cycles) << std::hex << (int)s.op;
}

TEST_F(SpcFixture, PswPacking) {
  for (int v = 0; v < 256; v++) {
    spc_setFlags(spc, (uint8_t)v);
    ASSERT_EQ(spc_getFlags(spc), v);
  }
  spc_setFlags(spc, 0x80 | 0x20 | 0x01);
  EXPECT_EQ(spc->n, 1);
  EXPECT_EQ(spc->p, 1);
  EXPECT_EQ(spc->c, 1);
  EXPECT_EQ(spc->v | spc->b | spc->h | spc->i | spc->z, 0);
}

TEST_F(SpcFixture, ResetReadsTheVectorThroughTheBus) {
  bus->mem[0xFFFE] = 0x34;
  bus->mem[0xFFFF] = 0x12;
  spc->a = 9;
  spc->stopped = 1;
  spc_setFlags(spc, 0xFF);
  spc_reset(spc);
  EXPECT_EQ(spc->pc, 0x1234);
  EXPECT_EQ(spc->a, 0);
  EXPECT_EQ(spc_getFlags(spc), 0);
  EXPECT_EQ(spc->stopped, 0);
}

struct DivCase {
  uint8_t y, a, x;
  uint8_t wantA, wantY, wantV, wantH;
};

TEST_F(SpcFixture, DivDecisions) {
  const DivCase cases[] = {
      {0x12, 0x34, 0x00, 0xFF, 0x34, 1, 1},  // X = 0: quotient $FFFF, remainder the old A
      {0xFF, 0xFF, 0x01, 0xFF, 0x00, 1, 1},  // $FFFF / 1: low byte of the quotient
      {0x00, 0x64, 0x07, 0x0E, 0x02, 0, 0},  // 100 / 7
      {0x02, 0x00, 0x03, 0xAA, 0x02, 0, 0},  // 512 / 3 = 170 r 2
  };
  for (const DivCase& c : cases) {
    spc->y = c.y; spc->a = c.a; spc->x = c.x;
    spc_setFlags(spc, 0);
    EXPECT_EQ(step({0x9E}), 12);
    EXPECT_EQ(spc->a, c.wantA) << (int)c.y << "/" << (int)c.a << "/" << (int)c.x;
    EXPECT_EQ(spc->y, c.wantY);
    EXPECT_EQ(spc->v, c.wantV);
    EXPECT_EQ(spc->h, c.wantH);
    EXPECT_EQ(spc->z, c.wantA == 0);
    EXPECT_EQ(spc->n, c.wantA >> 7);
  }
}

TEST_F(SpcFixture, AddwHalfCarryFromBit11) {
  struct { uint16_t ya, w; uint8_t h; } cases[] = {{0x07FF, 0x0800, 0}, {0x0FFF, 0x0001, 1}};
  for (auto c : cases) {
    spc->y = c.ya >> 8; spc->a = c.ya & 0xFF;
    bus->mem[0x10] = c.w & 0xFF;
    bus->mem[0x11] = c.w >> 8;
    spc_setFlags(spc, 0);
    step({0x7A, 0x10});
    EXPECT_EQ(spc->h, c.h) << std::hex << c.ya << "+" << c.w;
    EXPECT_EQ((spc->y << 8 | spc->a), (c.ya + c.w) & 0xFFFF);
  }
}

TEST_F(SpcFixture, MulSetsFlagsFromTheHighByte) {
  spc->y = 0x80; spc->a = 0x02;  // $0100: Y = 1, A = 0
  step({0xCF});
  EXPECT_EQ(spc->y, 1);
  EXPECT_EQ(spc->a, 0);
  EXPECT_EQ(spc->z, 0);
  EXPECT_EQ(spc->n, 0);
}

TEST_F(SpcFixture, BranchTiming) {
  spc->z = 0;
  EXPECT_EQ(step({0xD0, 0x10}), 4);  // BNE taken
  EXPECT_EQ(spc->pc, 0x0212);
  spc->z = 1;
  EXPECT_EQ(step({0xD0, 0x10}), 2);  // not taken
  EXPECT_EQ(spc->pc, 0x0202);
  spc->y = 2;
  EXPECT_EQ(step({0xFE, 0xFE}), 6);  // DBNZ Y taken
  EXPECT_EQ(spc->pc, 0x0200);
  spc->y = 1;
  EXPECT_EQ(step({0xFE, 0xFE}), 4);
  EXPECT_EQ(step({0x2F, 0x80}), 4);  // BRA: the table value only
  EXPECT_EQ(spc->pc, 0x0182);
  bus->mem[0x20] = 0x01;
  EXPECT_EQ(step({0x03, 0x20, 0x05}), 7);  // BBS 0 taken
  EXPECT_EQ(step({0x13, 0x20, 0x05}), 5);  // BBC 0 not taken
  spc->a = 0;
  EXPECT_EQ(step({0x2E, 0x20, 0x05}), 7);  // CBNE taken
}

// Stores read their target first (MOV (X)+,A and MOV dp,dp do not); word stores
// read the low byte, then write low and high; RMW reads once and writes once.
TEST_F(SpcFixture, BusAccessRules) {
  spc->x = 0x40; spc->y = 0x05; spc->p = 0;
  struct { std::vector<uint8_t> code; const char* want; } cases[] = {
      {{0xC4, 0x30}, "r0030 w0030 "},             // MOV dp,A
      {{0xC5, 0x00, 0x30}, "r3000 w3000 "},       // MOV abs,A
      {{0xD8, 0x31}, "r0031 w0031 "},             // MOV dp,X
      {{0x8F, 0x77, 0x32}, "r0032 w0032 "},       // MOV dp,#imm (immediate fetch is at $0201)
      {{0xAF}, "w0040 "},                          // MOV (X)+,A
      {{0xFA, 0x10, 0x11}, "r0010 w0011 "},        // MOV dp,dp
      {{0xDA, 0xFF}, "r00FF w00FF w0000 "},        // MOVW dp,YA: the high byte wraps in the page
      {{0xAB, 0x33}, "r0033 w0033 "},              // INC dp
      {{0x09, 0x10, 0x11}, "r0010 r0011 w0011 "},  // OR dp,dp: source first
      {{0x19}, "r0005 r0041 w0041 "},              // OR (X),(Y): X was incremented above
      {{0xCA, 0x00, 0x20}, "r0000 w0000 "},        // MOV1 m.b,C: $2000 = address 0, bit 1
  };
  for (auto& c : cases) {
    step(c.code);
    EXPECT_EQ(dataAccesses(), c.want) << std::hex << (int)c.code[0];
  }
}

TEST_F(SpcFixture, DirectPageFollowsP) {
  spc->p = 1;
  spc->a = 0x5A;
  step({0xC4, 0x10});
  EXPECT_EQ(bus->mem[0x0110], 0x5A);
  spc->x = 0xF0;
  step({0xD4, 0x20});  // dp+X wraps within page 1
  EXPECT_EQ(bus->mem[0x0110], 0x5A);
  EXPECT_EQ(dataAccesses(), "r0110 w0110 ");
}

TEST_F(SpcFixture, CallsAndVectors) {
  spc->sp = 0xEF;
  bus->mem[0xFFDE] = 0x00; bus->mem[0xFFDF] = 0x30;  // BRK / TCALL 0
  bus->mem[0xFFC0] = 0x00; bus->mem[0xFFC1] = 0x31;  // TCALL 15
  spc_setFlags(spc, 0x04);  // I set
  EXPECT_EQ(step({0x0F}), 8);
  EXPECT_EQ(spc->pc, 0x3000);
  EXPECT_EQ(spc->i, 0);
  EXPECT_EQ(spc->b, 1);
  EXPECT_EQ(bus->mem[0x01EF], 0x02);  // PC high pushed first
  EXPECT_EQ(bus->mem[0x01EE], 0x01);
  EXPECT_EQ(bus->mem[0x01ED], 0x04);  // PSW as it was
  EXPECT_EQ(step({0x7F}), 6);  // RETI: PSW, then PC
  EXPECT_EQ(spc->pc, 0x0201);
  EXPECT_EQ(spc->sp, 0xEF);
  EXPECT_EQ(spc_getFlags(spc), 0x04);
  step({0xF1});
  EXPECT_EQ(spc->pc, 0x3100);
  step({0x4F, 0x42});
  EXPECT_EQ(spc->pc, 0xFF42);
}

TEST_F(SpcFixture, StopHaltsUntilReset) {
  EXPECT_EQ(step({0xFF}), 3);
  EXPECT_EQ(spc->stopped, 1);
  EXPECT_EQ(spc->pc, 0x0201);
  bus->log.clear();
  for (int k = 0; k < 5; k++) EXPECT_EQ(spc_runOpcode(spc), 1);
  EXPECT_EQ(spc->pc, 0x0201);
  EXPECT_TRUE(bus->log.empty());
  EXPECT_EQ(step({0xEF}), 1);  // still stopped: nothing runs
  spc_reset(spc);
  EXPECT_EQ(step({0xEF}), 3);  // SLEEP stops too
  EXPECT_EQ(spc->stopped, 1);
}

TEST_F(SpcFixture, StreamPartIsFifteenBytes) {
  spc->a = 1; spc->x = 2; spc->y = 3; spc->sp = 4; spc->pc = 0x0605;
  spc_setFlags(spc, 0xA5);
  spc->stopped = 1;
  uint8_t buf[SPC_STREAM_PART_SIZE + 1] = {};
  MemorySaveLoadInfo m;
  memory_sli_init(&m, buf, sizeof buf, true);
  spc_saveload(spc, &m.sli);
  EXPECT_EQ(m.position, 15u);
  const uint8_t want[15] = {1, 2, 3, 4, 5, 6, /*C*/ 1, /*Z*/ 0, /*V*/ 0, /*N*/ 1, /*I*/ 1, /*H*/ 0, /*P*/ 1, /*B*/ 0, 1};
  EXPECT_EQ(0, memcmp(buf, want, 15));
}

// The trace keeps the last 65,536 instructions and dumps them, oldest first, at
// a halt; a program that halts again and again is reported only a few times.
TEST_F(SpcFixture, TraceDumpsTheLast65536Instructions) {
  // $0200: DBNZ Y,$0200; DEC X; BNE $0200; STOP -- 66,048 instructions, then STOP.
  const std::vector<uint8_t> prog = {0xFE, 0xFE, 0x1D, 0xD0, 0xFB, 0xFF};
  memcpy(bus->mem + 0x0200, prog.data(), prog.size());
  // The expected ring, from an untraced run of the same program.
  spc_trace_configure(0);
  std::vector<uint16_t> pcs;
  spc->pc = 0x0200; spc->x = 0; spc->y = 0;
  while (!spc->stopped) {
    pcs.push_back(spc->pc);
    spc_runOpcode(spc);
  }
  ASSERT_GT(pcs.size(), 65536u);

  spc_reset(spc);
  spc->pc = 0x0200; spc->x = 0; spc->y = 0;
  spc_trace_configure(1);
  testing::internal::CaptureStderr();
  while (!spc->stopped) spc_runOpcode(spc);
  std::string err = testing::internal::GetCapturedStderr();
  std::istringstream in(err);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "[spc] HALT at pc=0205 opcode=ff (STOP) after 65536 traced insns");
  size_t n = 0, start = pcs.size() - 65536;
  while (std::getline(in, line)) {
    ASSERT_LT(n, 65536u);
    uint16_t pc = pcs[start + n];
    uint8_t op = bus->mem[pc];
    char want[32];
    snprintf(want, sizeof want, "[spc] %04x: %02x", pc, op);
    ASSERT_EQ(line, want) << "line " << n;
    n++;
  }
  EXPECT_EQ(n, 65536u);

  // Repeated halts: a few reports, then one line saying the rest are suppressed.
  testing::internal::CaptureStderr();
  for (int k = 0; k < 10; k++) {
    spc_reset(spc);
    step({0x00, 0xEF});
    spc_runOpcode(spc);
  }
  err = testing::internal::GetCapturedStderr();
  size_t headers = 0, pos = 0;
  while ((pos = err.find("HALT at", pos)) != std::string::npos) { headers++; pos++; }
  EXPECT_EQ(headers, 3u);  // one report was used above
  EXPECT_NE(err.find("[spc] HALT at pc=0201 opcode=ef (SLEEP) after 2 traced insns"), std::string::npos);
  EXPECT_NE(err.find("[spc] further HALT reports suppressed"), std::string::npos);
  spc_trace_configure(0);
}

TEST_F(SpcFixture, TraceSwitchIsThePresenceOfTheVariable) {
  struct { const char* value; bool on; } cases[] = {{"", true}, {"0", true}, {nullptr, false}};
  for (auto c : cases) {
    if (c.value) setenv("CORVANE_SPC_TRACE", c.value, 1);
    else unsetenv("CORVANE_SPC_TRACE");
    spc_trace_configure(-1);
    spc_reset(spc);
    testing::internal::CaptureStderr();
    step({0xFF});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[spc] HALT at pc=0200 opcode=ff (STOP) after 1 traced insns\n[spc] 0200: ff\n") == 0, c.on)
        << (c.value ? c.value : "(unset)") << ": " << err;
  }
  unsetenv("CORVANE_SPC_TRACE");
  spc_trace_configure(0);
}

}  // namespace
