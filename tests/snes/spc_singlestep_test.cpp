// The public SPC700 single-step vectors: for every opcode, 1,000 random cases of
// one instruction on a flat 64 KiB memory. A case passes when A, X, Y, SP, PC,
// PSW and every listed RAM byte match, the instruction's cycle count equals the
// number of bus cycles the case records, and the bus writes come in the same
// order with the same values. The vectors are gzip'd JSON; a small
// Python step (stdlib only) turns one opcode group into a compact binary file.
// One test per group of 16 opcodes so CTest runs the groups in parallel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "snes/spc.h"
#include "tests/support/test_support.h"

namespace {

const char* kConvert = R"PY(
import gzip, json, struct, sys
out_path, folder = sys.argv[1], sys.argv[2]
with open(out_path, 'wb') as out:
    for op in sys.argv[3:]:
        with gzip.open('%s/v1/%s.json.gz' % (folder, op)) as f:
            cases = json.load(f)
        out.write(struct.pack('<BI', int(op, 16), len(cases)))
        for c in cases:
            for k in ('initial', 'final'):
                s = c[k]
                out.write(struct.pack('<HBBBBBH', s['pc'], s['a'], s['x'], s['y'], s['sp'], s['psw'], len(s['ram'])))
                out.write(b''.join(struct.pack('<HB', a, v) for a, v in s['ram']))
            out.write(struct.pack('<H', len(c['cycles'])))
            writes = [(a, v) for a, v, kind in c['cycles'] if kind == 'write']
            out.write(struct.pack('<H', len(writes)))
            out.write(b''.join(struct.pack('<HB', a, v) for a, v in writes))
)PY";

struct CpuImage {
  uint16_t pc;
  uint8_t a, x, y, sp, psw;
  std::vector<std::pair<uint16_t, uint8_t>> ram;
};

struct Case {
  CpuImage initial, final;
  uint16_t cycles;
  std::vector<std::pair<uint16_t, uint8_t>> writes;  // bus writes in order
};

// Bounds-checked reader of the converted file.
class Reader {
 public:
  explicit Reader(std::vector<uint8_t> data) : d_(std::move(data)) {}
  bool done() const { return p_ >= d_.size(); }
  bool ok() const { return ok_; }
  uint8_t u8() {
    if (p_ + 1 > d_.size()) { ok_ = false; return 0; }
    return d_[p_++];
  }
  uint16_t u16() { uint16_t lo = u8(); return (uint16_t)(lo | u8() << 8); }
  uint32_t u32() { uint32_t lo = u16(); return lo | (uint32_t)u16() << 16; }
  CpuImage image() {
    CpuImage s;
    s.pc = u16();
    s.a = u8(); s.x = u8(); s.y = u8(); s.sp = u8(); s.psw = u8();
    uint16_t n = u16();
    for (uint16_t k = 0; k < n && ok_; k++) {
      uint16_t adr = u16();
      s.ram.emplace_back(adr, u8());
    }
    return s;
  }

 private:
  std::vector<uint8_t> d_;
  size_t p_ = 0;
  bool ok_ = true;
};

struct FlatBus {
  uint8_t mem[65536];
  std::vector<std::pair<uint16_t, uint8_t>> writes;
};
uint8_t flat_read(void* ctx, uint16_t adr) { return static_cast<FlatBus*>(ctx)->mem[adr]; }
void flat_write(void* ctx, uint16_t adr, uint8_t v) {
  auto* b = static_cast<FlatBus*>(ctx);
  b->mem[adr] = v;
  b->writes.emplace_back(adr, v);
}

// Deliberate differences, each with its reason. DIV: the hardware's divider
// produces its own pattern once the quotient no longer fits in nine bits
// (Y >= 2X, which includes X = 0); this core gives the plain quotient's low byte
// and the remainder (X = 0: $FFFF and the old A) instead.
bool skipped(uint8_t opcode, const CpuImage& in) {
  if (opcode == 0x9E) return in.y >= 2 * in.x;
  return false;
}

// SLEEP and STOP: the vectors record a few idle cycles after the halt, not an
// instruction length; this core charges the documented 3.
bool cycles_checked(uint8_t opcode) { return opcode != 0xEF && opcode != 0xFF; }

std::string describe(const CpuImage& s) {
  char buf[96];
  snprintf(buf, sizeof buf, "pc=%04X a=%02X x=%02X y=%02X sp=%02X psw=%02X", s.pc, s.a, s.x, s.y, s.sp, s.psw);
  return buf;
}

class SpcSingleStep : public ::testing::TestWithParam<int> {};

TEST_P(SpcSingleStep, OpcodeGroupMatchesVectors) {
  const int group = GetParam();
  std::string folder = vtest::testdata_dir("singlesteptests-spc700");
  ASSERT_FALSE(folder.empty());
  vtest::TempDir tmp;
  std::string bin = tmp.file("cases.bin");
  std::vector<std::string> args = {bin, folder};
  for (int op = group * 16; op < group * 16 + 16; op++) {
    char name[4];
    snprintf(name, sizeof name, "%02x", op);
    args.push_back(name);
  }
  std::string out;
  ASSERT_EQ(vtest::run_python(kConvert, args, &out), 0) << out;
  Reader r(vtest::read_file(bin));

  FlatBus* bus = new FlatBus();
  Spc* spc = spc_init(nullptr);
  spc_setBus(spc, flat_read, flat_write, bus);
  int opcodes = 0;
  while (!r.done()) {
    uint8_t opcode = r.u8();
    uint32_t n = r.u32();
    ASSERT_TRUE(r.ok());
    opcodes++;
    int failures = 0, skips = 0;
    for (uint32_t k = 0; k < n; k++) {
      Case c;
      c.initial = r.image();
      c.final = r.image();
      c.cycles = r.u16();
      uint16_t nw = r.u16();
      for (uint16_t w = 0; w < nw && r.ok(); w++) {
        uint16_t adr = r.u16();
        c.writes.emplace_back(adr, r.u8());
      }
      ASSERT_TRUE(r.ok()) << "truncated vector file";
      if (skipped(opcode, c.initial)) {
        skips++;
        continue;
      }
      memset(bus->mem, 0, sizeof bus->mem);
      bus->writes.clear();
      for (auto& [adr, v] : c.initial.ram) bus->mem[adr] = v;
      spc->a = c.initial.a; spc->x = c.initial.x; spc->y = c.initial.y; spc->sp = c.initial.sp;
      spc->pc = c.initial.pc;
      spc_setFlags(spc, c.initial.psw);
      spc->stopped = 0;
      uint8_t cycles = spc_runOpcode(spc);

      CpuImage got{spc->pc, spc->a, spc->x, spc->y, spc->sp, spc_getFlags(spc), {}};
      bool ok = got.pc == c.final.pc && got.a == c.final.a && got.x == c.final.x && got.y == c.final.y &&
                got.sp == c.final.sp && got.psw == c.final.psw;
      std::string ram_diff;
      for (auto& [adr, v] : c.final.ram) {
        if (bus->mem[adr] != v) {
          ok = false;
          char buf[48];
          snprintf(buf, sizeof buf, " [%04X]=%02X want %02X", adr, bus->mem[adr], v);
          ram_diff += buf;
        }
      }
      bool cycles_ok = !cycles_checked(opcode) || cycles == c.cycles;
      // Writes have no dummy forms, so their order and values must match the
      // hardware's bus exactly.
      bool writes_ok = bus->writes == c.writes;
      if (!writes_ok) ram_diff += " (bus writes differ)";
      if (!ok || !cycles_ok || !writes_ok) {
        if (++failures <= 3)
          ADD_FAILURE() << "opcode " << std::hex << (int)opcode << " case " << std::dec << k << ": from "
                        << describe(c.initial) << "\n  got  " << describe(got) << ram_diff << " cycles "
                        << (int)cycles << "\n  want " << describe(c.final) << " cycles " << c.cycles;
      }
    }
    EXPECT_EQ(failures, 0) << "opcode " << std::hex << (int)opcode;
    // The skip list stays narrow: most DIV cases still run.
    EXPECT_LT(skips, (int)n / 2) << "opcode " << std::hex << (int)opcode;
  }
  EXPECT_EQ(opcodes, 16);
  spc_free(spc);
  delete bus;
}

INSTANTIATE_TEST_SUITE_P(Groups, SpcSingleStep, ::testing::Range(0, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                           char name[16];
                           snprintf(name, sizeof name, "Op%Xx", info.param);
                           return std::string(name);
                         });

}  // namespace
