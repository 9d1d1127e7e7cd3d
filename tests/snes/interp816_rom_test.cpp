// An assembled ROM sweeps decimal ADC and SBC on the bare driver over the
// machine's bus; its result table in work RAM must equal the table a Python
// model of the decimal arithmetic computes on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "tests/snes/support/bare_driver.h"
#include "tests/support/test_support.h"

namespace {

// Digit-by-digit decimal arithmetic; prints the expected table as hex, in the
// ROM's order (see interp816_decimal.s).
const char* kModel = R"PY(
OP8 = [0x00, 0x01, 0x09, 0x0A, 0x0F, 0x10, 0x19, 0x45, 0x50, 0x5A, 0x7F, 0x80, 0x99, 0x9A, 0xF0, 0xFF]
OP16 = [0x0000, 0x0001, 0x0009, 0x0099, 0x0100, 0x0999, 0x1234, 0x4999,
        0x5000, 0x7FFF, 0x8000, 0x9999, 0x9A9A, 0xA000, 0xFFFF, 0x0F0F]
ACC16 = [0x0000, 0x0001, 0x0009, 0x000A, 0x0010, 0x0099, 0x00FF, 0x0100,
         0x0999, 0x09FF, 0x1000, 0x1234, 0x1999, 0x2FFF, 0x4567, 0x5000,
         0x7999, 0x7FFF, 0x8000, 0x8001, 0x9000, 0x9876, 0x9999, 0x99FA,
         0xA000, 0xAAAA, 0xC3C3, 0xE000, 0xF0F0, 0xFA00, 0xFFF9, 0xFFFF]

def decimal(a, operand, carry, digits, subtract):
    top = 1 << (4 * digits)
    b = (~operand & (top - 1)) if subtract else operand
    s = 0
    for k in range(digits):
        shift = 4 * k
        unit = 1 << shift
        s += ((a >> shift) & 0xF) * unit + ((b >> shift) & 0xF) * unit + (carry if k == 0 else 0)
        if k == digits - 1:
            break
        limit_hi = 0xA * unit
        if not subtract:
            if s >= limit_hi:
                s = ((s + 6 * unit) & (unit * 16 - 1)) + unit * 16
        else:
            if s < unit * 16:
                s = (s + 0x1A * unit) & ((unit * 16 - 1) if s < 6 * unit else (unit * 32 - 1))
    sign = top >> 1
    v = 1 if (~(a ^ b) & (a ^ s) & sign) else 0
    if not subtract and s >= 0xA * (top >> 4):
        s += 6 * (top >> 4)
    if subtract and s < top:
        s -= 6 * (top >> 4)
    c = 1 if s >= top else 0
    r = s % top
    n = 1 if r & sign else 0
    z = 1 if r == 0 else 0
    return r, n, v, z, c

def status(n, v, z, c, m, x):
    # i = 1 and d = 1 while the sweep runs.
    return (n << 7) | (v << 6) | (m << 5) | (x << 4) | 0x08 | 0x04 | (z << 1) | c

out = bytearray()
for op in OP8:
    for a in range(256):
        for subtract in (False, True):
            for carry in (0, 1):
                r, n, v, z, c = decimal(a, op, carry, 2, subtract)
                out += bytes([r, status(n, v, z, c, 1, 0)])
for op in OP16:
    for a in ACC16:
        for subtract in (False, True):
            for carry in (0, 1):
                r, n, v, z, c = decimal(a, op, carry, 4, subtract)
                out += bytes([r & 0xFF, r >> 8, status(n, v, z, c, 0, 0), 0])
print(out.hex())
)PY";

// Owns the work RAM and the Snes built on it, and publishes them through the globals g_snes and
// g_ppu, so two of these must not be alive at once. The destructor body frees the Snes before the
// wram member is destroyed.
struct Machine {
  std::vector<uint8_t> wram = std::vector<uint8_t>(kSnesWramSize, 0);
  Snes* snes = nullptr;
  Machine() {
    snes = snes_init(wram.data());
    if (snes) {
      snes_reset(snes, 1);
      g_snes = snes;
      g_ppu = snes->ppu;
    }
  }
  ~Machine() {
    g_snes = nullptr;
    g_ppu = nullptr;
    snes_free(snes);
  }
};

// The ROM leaves these two bytes when its sweep is over. Work RAM starts zeroed, so a fresh
// machine cannot look finished. The test uses this both to end the run and to tell a finished
// sweep from a used-up step budget.
bool sweep_done(void* user) {
  const uint8_t* wram = (const uint8_t*)user;
  return wram[0] == 0xA5 && wram[1] == 0x5A;
}

TEST(InterpRom, DecimalSweepMatchesModel) {
  std::vector<uint8_t> rom = vtest::read_file(vtest::rom_path("interp816_decimal"));
  ASSERT_EQ(rom.size(), 0x8000u);

  std::string hex;
  ASSERT_EQ(vtest::run_python(kModel, {}, &hex), 0);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  std::vector<uint8_t> want;
  // The line ending must be gone by now: a leftover CR LF pair would reach stoul as two non-digits
  // and make it throw.
  for (size_t k = 0; k + 1 < hex.size(); k += 2) want.push_back((uint8_t)std::stoul(hex.substr(k, 2), nullptr, 16));
  // Byte sweep: 16 operands x 256 accumulators x 2 operations x 2 carries x 2 bytes = 32768. Word
  // sweep: 16 x 32 x 2 x 2 x 4 bytes = 8192.
  ASSERT_EQ(want.size(), 32768u + 8192u);

  // Each rate gets a new Machine, so the end marker and table of the first pass cannot satisfy the
  // second.
  for (uint32_t clocks : {6u, 8u}) {
    Machine m;
    ASSERT_NE(m.snes, nullptr);
    BareDriver d;
    ASSERT_TRUE(bare_driver_init(&d, m.snes, clocks));
    ASSERT_TRUE(bare_driver_attach_lorom(&d, rom.data(), (uint32_t)rom.size()));
    bare_driver_reset(&d);
    uint64_t clock0 = m.snes->masterClock;
    uint64_t steps = bare_driver_run(&d, 2000000, sweep_done, m.wram.data());
    ASSERT_TRUE(sweep_done(m.wram.data())) << "sweep did not finish in " << steps << " steps, PC=$" << std::hex
                                           << (int)d.cpu->PB << ":" << d.cpu->PC;
    // Every cycle was charged at the chosen rate.
    EXPECT_EQ((m.snes->masterClock - clock0) % clocks, 0u);
    // Holds only if the steps average more than two cycles each.
    EXPECT_GT(m.snes->masterClock - clock0, steps * 2 * clocks);

    int mismatches = 0;
    for (size_t k = 0; k < want.size(); k++) {
      // Work RAM covers banks $7E and $7F, so offset 0x10000 is $7F:0000. The table's 0xA000 bytes
      // fit in that bank.
      uint8_t got = m.wram[0x10000 + k];
      // The counter moves only when the bytes differ. The first ten differences are printed, and
      // the check after the loop still sees the full count.
      if (got != want[k] && ++mismatches <= 10) {
        ADD_FAILURE() << "clocks " << clocks << ": $7F:" << std::hex << k << " = $" << (int)got << ", model $"
                      << (int)want[k];
      }
    }
    EXPECT_EQ(mismatches, 0);
    bare_driver_free(&d);
  }
}

// The driver raises NMI on the machine's vblank edge when NMITIMEN enables it.
TEST(InterpRom, BareDriverDeliversVblankNmi) {
  Machine m;
  ASSERT_NE(m.snes, nullptr);
  // The image appears at $8000-$FFFF, so a ROM offset is the address minus 0x8000: the reset
  // vector $FFFC sits at 0x7FFC and $9000 at 0x1000.
  std::vector<uint8_t> rom(0x8000, 0xEA);  // NOPs
  // $8000: LDA #$80; STA $4200; then NOPs forever (BRA back to $8005).
  const uint8_t prog[] = {0xA9, 0x80, 0x8D, 0x00, 0x42, 0x80, 0xFE};
  memcpy(&rom[0], prog, sizeof prog);
  rom[0x7FFC] = 0x00, rom[0x7FFD] = 0x80;  // reset
  rom[0x7FEA] = 0x00, rom[0x7FEB] = 0x90;  // NMI (the native vector, used in both modes)
  rom[0x1000] = 0x80, rom[0x1001] = 0xFE;  // $9000: BRA $9000
  BareDriver d;
  ASSERT_TRUE(bare_driver_init(&d, m.snes, 8));
  ASSERT_TRUE(bare_driver_attach_lorom(&d, rom.data(), (uint32_t)rom.size()));
  // A size of 0x6000 must be refused, and the run below still needs the mapping made by the call
  // before it.
  EXPECT_FALSE(bare_driver_attach_lorom(&d, rom.data(), 0x6000));
  bare_driver_reset(&d);
  struct Ctx {
    BareDriver* d;
  } ctx{&d};
  // The callback is a plain function pointer, so the lambda captures nothing and gets the driver
  // through ctx. The main program loops at $8005, which leaves the NMI vector as the way to $9000.
  bare_driver_run(&d, 200000, [](void* u) { return ((Ctx*)u)->d->cpu->PC == 0x9000; }, &ctx);
  EXPECT_EQ(d.cpu->PC, 0x9000);
  EXPECT_EQ(m.snes->timing.line, 225);  // reached on the vblank edge
  bare_driver_free(&d);
}

}  // namespace
