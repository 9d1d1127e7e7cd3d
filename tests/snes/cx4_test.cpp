// The CX4 core on its own: data ROM closed forms and firmware files, the
// clock, the memories, DMA, the run ring, registers, the bus port, IRQ and the
// vector override, the program cache, and the stream part.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "snes/cx4.h"
#include "snes/int_math.h"
#include "snes/saveload.h"
#include "tests/snes/chip_part.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint64_t kMasterHz = kSnesMasterHz;

// Instruction words.
constexpr uint16_t kNop = 0x0000;
constexpr uint16_t kHalt = 0xFC00;
constexpr uint16_t ld_a_reg(uint8_t r) { return (uint16_t)(0x6000 | r); }
constexpr uint16_t ld_a_imm(uint8_t i) { return (uint16_t)(0x6400 | i); }
constexpr uint16_t st_reg_a(uint8_t r) { return (uint16_t)(0xE000 | r); }
constexpr uint16_t rdram_a(uint8_t b) { return (uint16_t)(0x6800 | b << 8); }
constexpr uint16_t wrram_a(uint8_t b) { return (uint16_t)(0xE800 | b << 8); }
constexpr uint16_t rdrom_imm(uint16_t i) { return (uint16_t)(0x7400 | (i & 0x3FF)); }
constexpr uint16_t jmp(uint8_t i) { return (uint16_t)(0x0800 | i); }
constexpr uint16_t kWait = 0x1C00;
constexpr uint8_t kRegR0 = 0x60, kRegR1 = 0x61, kRegRam = 0x0C, kRegRom = 0x08, kRegMdr = 0x03;

// A core on a 64 KiB ROM and 8 KiB of SRAM, with its own master clock.
struct Chip {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000);
  std::vector<uint8_t> sram = std::vector<uint8_t>(0x2000);
  Cx4* c = nullptr;
  uint64_t clock = 0;

  Chip() {
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i * 7 + 3);
    c = cx4_create(rom.data(), (uint32_t)rom.size(), sram.data(), (uint32_t)sram.size());
    cx4_synthesize_data_rom(c);
  }
  ~Chip() { cx4_destroy(c); }

  // Places words at PC 0 of the page the chip finds cached for base 0, PB 0.
  void program(std::initializer_list<uint16_t> words) {
    int k = 0;
    for (uint16_t w : words) c->cache[0][k++] = w;
  }
  void set_r(int n, uint32_t v) {
    for (int b = 0; b < 3; b++) cx4_io_write(c, (uint16_t)(0x380 + 3 * n + b), (uint8_t)(v >> (8 * b)));
  }
  uint32_t r(int n) {
    uint32_t v = 0;
    for (int b = 0; b < 3; b++) v |= (uint32_t)cx4_io_read(c, (uint16_t)(0x380 + 3 * n + b)) << (8 * b);
    return v;
  }
  void start(uint8_t pc = 0) { cx4_io_write(c, 0x34F, pc); }
  void run(uint64_t master = 20000) {
    clock += master;
    cx4_sync(c, clock);
  }
  // Starts the program at 0 and runs it to its HALT.
  void execute() {
    start();
    for (int k = 0; k < 100 && !c->halt; k++) run();
    ASSERT_TRUE(c->halt);
  }
};

std::vector<uint8_t> save_part(Cx4* c) { return chiptest::save_part(c, cx4_saveload, kCx4StreamSize); }
void load_part(Cx4* c, std::vector<uint8_t> part) { chiptest::load_part(c, cx4_saveload, std::move(part)); }

std::vector<uint8_t> data_rom_file(const Cx4* c) {
  std::vector<uint8_t> f(3 * kCx4DataRomEntries);
  for (int k = 0; k < kCx4DataRomEntries; k++)
    for (int b = 0; b < 3; b++) f[3 * k + b] = (uint8_t)(c->data_rom[k] >> (8 * b));
  return f;
}

// Runs the search from inside a fresh folder, with CORVANE_CX4_ROM as given.
struct InFolder : chiptest::InFolder {
  InFolder() : chiptest::InFolder("CORVANE_CX4_ROM") {}
};

TEST(Cx4DataRom, SpotValuesOfTheClosedForms) {
  Chip chip;
  const uint32_t* d = chip.c->data_rom;
  EXPECT_EQ(d[0], 0xFFFFFFu);
  EXPECT_EQ(d[1], 0x800000u);
  EXPECT_EQ(d[3], 0x800000u / 3);
  EXPECT_EQ(d[256], 0u);
  EXPECT_EQ(d[257], 0x100000u);      // sqrt(2^40)
  EXPECT_EQ(d[256 + 4], 0x200000u);  // sqrt(4 * 2^40)
  EXPECT_EQ(d[768 + 64], 0x010000u);  // tan at a quarter turn's half
  EXPECT_EQ(d[896], 0xFFFFFFu);       // cos 0
  EXPECT_EQ(d[512], 0u);              // sin 0
  EXPECT_EQ(d[640], 0u);              // asin 0
  EXPECT_EQ(cx4_firmware_loaded(chip.c), 1u);
}

TEST(Cx4DataRom, WholeTableAgreesWithAnIndependentModel) {
  const char* script = R"(
import math
out = []
for k in range(1024):
    if k == 0: v = 0xFFFFFF
    elif k < 256: v = 0x800000 // k
    elif k < 512: v = math.isqrt((k - 256) << 40)
    else:
        j = k & 127
        t = (j * 3.141592653589793) * 0.00390625
        if k < 640: v = math.floor(math.sin(t) * 16777216)
        elif k < 768: v = math.floor(math.asin(j * 0.0078125) * 5340353.715440872)
        elif k < 896: v = 0x10000 if j == 64 else math.floor(math.tan(t) * 65536)
        else:
            c = math.floor(math.cos(t) * 16777216)
            v = 0xFFFFFF if c > 16777215.0 else c
    out.append('%06x' % (v & 0xFFFFFF))
print(' '.join(out))
)";
  std::string text;
  ASSERT_EQ(vtest::run_python(script, {}, &text), 0) << text;
  Chip chip;
  std::istringstream in(text);
  for (int k = 0; k < kCx4DataRomEntries; k++) {
    std::string word;
    ASSERT_TRUE(in >> word) << k;
    EXPECT_EQ(chip.c->data_rom[k], (uint32_t)std::stoul(word, nullptr, 16)) << "entry " << k;
  }
}

TEST(Cx4DataRom, FileSizeRule) {
  vtest::TempDir dir;
  Chip chip;
  std::vector<uint8_t> file = data_rom_file(chip.c);
  file[3 * 5] ^= 0x55;  // a file that differs is trusted over the closed forms
  const uint32_t changed = chip.c->data_rom[5] ^ 0x55;
  struct Case {
    size_t size;
    bool accepted;
  };
  for (const Case& k : {Case{3071, false}, Case{3072, true}, Case{4000, true}, Case{0, false}}) {
    std::vector<uint8_t> bytes(file.begin(), file.begin() + (k.size < file.size() ? k.size : file.size()));
    bytes.resize(k.size, 0xAB);
    const std::string path = dir.file("cx4_" + std::to_string(k.size) + ".rom");
    ASSERT_TRUE(vtest::write_file(path, bytes.data(), bytes.size()));
    cx4_synthesize_data_rom(chip.c);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cx4_verify_against_file(chip.c, path.c_str()), k.accepted ? 1 : 0) << k.size;
    const std::string said = testing::internal::GetCapturedStderr();
    if (k.accepted) {
      EXPECT_EQ(chip.c->data_rom[5], changed) << k.size;
      EXPECT_NE(said.find("SYNTHESIS MISMATCH"), std::string::npos) << said;
      EXPECT_NE(said.find("1 of 1024"), std::string::npos) << said;
    } else {
      EXPECT_NE(chip.c->data_rom[5], changed) << k.size;
      EXPECT_NE(said.find(path + " is " + std::to_string(k.size) + " bytes, expected 3072"), std::string::npos)
          << said;
    }
  }
  // An identical file is reported as verified; a missing one is passed over silently.
  const std::string same = dir.file("same.rom");
  cx4_synthesize_data_rom(chip.c);
  std::vector<uint8_t> exact = data_rom_file(chip.c);
  ASSERT_TRUE(vtest::write_file(same, exact.data(), exact.size()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(cx4_verify_against_file(chip.c, same.c_str()), 1);
  EXPECT_EQ(cx4_verify_against_file(chip.c, dir.file("missing.rom").c_str()), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("VERIFIED bit-exact against " + same + " (1024/1024)"), std::string::npos) << said;
  EXPECT_EQ(said.find("missing.rom"), std::string::npos) << said;
}

TEST(Cx4DataRom, FirmwareSearchOrder) {
  InFolder folder;
  Chip chip;
  // Each candidate carries its own marker in entry 2.
  auto plant = [&](const std::string& name, uint8_t marker) {
    std::vector<uint8_t> f = data_rom_file(chip.c);
    f[6] = marker;
    ASSERT_TRUE(vtest::write_file(folder.dir.file(name), f.data(), f.size()));
  };
  auto marker = [&]() { return (uint8_t)chip.c->data_rom[2]; };
  testing::internal::CaptureStderr();
  cx4_load_firmware(chip.c, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("synthesized from closed forms"), std::string::npos);

  ASSERT_EQ(mkdir(folder.dir.file("firmware").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(folder.dir.file("game").c_str(), 0777), 0);
  plant("game/cx4.rom", 0x11);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cx4_load_firmware(chip.c, "game/title.sfc"), 1);  // the hint's folder
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(marker(), 0x11);
  const std::string long_hint = "game/" + std::string(1010, 'x');
  testing::internal::CaptureStderr();
  cx4_load_firmware(chip.c, long_hint.c_str());  // too long a hint is not followed
  testing::internal::GetCapturedStderr();
  EXPECT_NE(marker(), 0x11);
  plant("firmware/cx4.rom", 0x22);
  plant("cx4.data.rom", 0x33);
  plant("cx4.rom", 0x44);
  plant("named.rom", 0x55);
  struct Step {
    const char* remove;  // before loading; null for none
    bool env;
    uint8_t want;
  };
  const Step steps[] = {{nullptr, true, 0x55}, {nullptr, false, 0x44}, {"cx4.rom", false, 0x33},
                        {"cx4.data.rom", false, 0x22}, {"firmware/cx4.rom", false, 0x11}};
  for (const Step& s : steps) {
    if (s.remove) {
      ASSERT_EQ(unlink(folder.dir.file(s.remove).c_str()), 0);
    }
    if (s.env) setenv("CORVANE_CX4_ROM", folder.dir.file("named.rom").c_str(), 1);
    else unsetenv("CORVANE_CX4_ROM");
    testing::internal::CaptureStderr();
    EXPECT_EQ(cx4_load_firmware(chip.c, "game/title.sfc"), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(marker(), s.want);
  }
}

TEST(Cx4Clock, OneSecondGivesExactlyTwentyMillionCycles) {
  for (uint32_t seed : {1u, 49u, 20000u}) {
    Chip chip;
    chip.c->lock = 1;  // a locked chip spends every cycle it is given
    std::mt19937 rng(seed);
    uint64_t done = 0;
    while (done < kMasterHz) {
      uint64_t step = rng() % 3 == 0 ? rng() % 7 : rng() % 50000;
      if (done + step > kMasterHz) step = kMasterHz - done;
      done += step;
      cx4_sync(chip.c, done);
    }
    EXPECT_EQ(chip.c->cycles_credited + (uint64_t)chip.c->owed, 20000000u) << seed;
    EXPECT_EQ(chip.c->remainder, 0u) << seed;
  }
}

TEST(Cx4Clock, EarlierTargetsOnlyMoveTheLastClock) {
  Chip chip;
  chip.c->lock = 1;
  chip.c->owed = -5000;  // ahead of the clock: nothing runs, what is owed is kept
  cx4_sync(chip.c, 1001);
  EXPECT_EQ(chip.c->owed, -5000 + (int64_t)(1001ull * 20000000 / kMasterHz));
  const int64_t owed = chip.c->owed;
  const uint32_t rem = chip.c->remainder;
  cx4_sync(chip.c, 500);
  EXPECT_EQ(chip.c->last_master, 500u);
  EXPECT_EQ(chip.c->owed, owed);
  EXPECT_EQ(chip.c->remainder, rem);
  // A busy core ignores syncs altogether.
  chip.c->busy = 1;
  cx4_sync(chip.c, 90000);
  EXPECT_EQ(chip.c->last_master, 500u);
  chip.c->busy = 0;
}

TEST(Cx4Clock, HugeGapsAndCraftedOwedCountsStayBounded) {
  Chip chip;
  // A running program that never halts: a jump to itself.
  chip.program({jmp(0)});
  chip.start();
  // Hours ahead, and the far end of the clock: both overflow 64 bits when
  // multiplied by the chip's rate; neither may hang.
  for (uint64_t target : {(uint64_t)kMasterHz * 3600 * 12, (uint64_t)(~0ull / 2), (uint64_t)~0ull}) {
    cx4_sync(chip.c, target);
    EXPECT_EQ(chip.c->last_master, target);
    EXPECT_LE(chip.c->owed, 0);
    EXPECT_LT(chip.c->remainder, kMasterHz);
  }
  std::vector<uint8_t> part = save_part(chip.c);
  for (int b = 0; b < 8; b++) part[4325 + b] = b == 7 ? 0x7F : 0xFF;  // owed = INT64_MAX
  for (int b = 0; b < 4; b++) part[4333 + b] = 0xFF;                  // remainder past its modulus
  load_part(chip.c, part);
  EXPECT_LE(chip.c->owed, 4000000);
  EXPECT_LT(chip.c->remainder, kMasterHz);
  const uint64_t before = chip.c->instructions;
  cx4_reanchor(chip.c, 1000);
  cx4_sync(chip.c, 1001);
  EXPECT_GT(chip.c->instructions, before);
  EXPECT_LE(chip.c->instructions - before, 4000000u);
}

TEST(Cx4Memory, RdramAndWrramFoldHighIndexes) {
  Chip chip;
  chip.c->data_ram[0x805] = 0x5A;
  chip.c->data_ram[0x400] = 0x11;
  chip.set_r(0, 0xC05);  // index $C05 lands on $805
  chip.program({ld_a_reg(kRegR0), rdram_a(1), ld_a_reg(kRegRam), st_reg_a(kRegR1), kHalt});
  chip.execute();
  EXPECT_EQ(chip.r(1), 0x5A00u);
  // WRRAM at $FFF writes $BFF.
  chip.set_r(0, 0xFFF);
  chip.set_r(1, 0x00C300);
  chip.program({ld_a_reg(kRegR1), st_reg_a(kRegRam), ld_a_reg(kRegR0), wrram_a(1), kHalt});
  chip.execute();
  EXPECT_EQ(chip.c->data_ram[0xBFF], 0xC3);
}

TEST(Cx4Memory, CpuWindowAndHostPointer) {
  Chip chip;
  cx4_write(chip.c, 0x6123, 0x77);
  EXPECT_EQ(chip.c->data_ram[0x123], 0x77);
  EXPECT_EQ(cx4_read(chip.c, 0x7123), 0x77);  // $7000-$7BFF mirrors $6000-$6BFF
  cx4_write(chip.c, 0x7BFF, 0x99);
  EXPECT_EQ(cx4_read(chip.c, 0x6BFF), 0x99);
  cx4_write(chip.c, 0x6F40, 0x12);  // $6C00 + $340: DMA source byte 0
  EXPECT_EQ(chip.c->dma_source & 0xFF, 0x12u);
  EXPECT_EQ(cx4_read(chip.c, 0x7F40), 0x12);
  EXPECT_EQ(cx4_read(chip.c, 0x5FFF), 0);
  EXPECT_EQ(cx4_read(chip.c, 0x8000), 0);
  struct Ptr {
    uint32_t addr;
    int index;  // -1: no pointer
  };
  for (const Ptr& p : {Ptr{0x006000, 0}, Ptr{0x006BFF, 0xBFF}, Ptr{0x006C00, -1}, Ptr{0x807123, 0x123},
                       Ptr{0x007BFF, 0xBFF}, Ptr{0x007C00, -1}, Ptr{0x005FFF, -1}, Ptr{0x008000, -1}}) {
    uint8_t* q = cx4_ram_ptr(chip.c, p.addr);
    uint8_t* want = p.index < 0 ? nullptr : chip.c->data_ram + p.index;
    EXPECT_EQ(q, want) << std::hex << p.addr;
  }
  EXPECT_EQ(cx4_ram_ptr(nullptr, 0x6000), nullptr);
}

void start_dma(Chip& chip, uint32_t source, uint32_t target, uint16_t length) {
  for (int b = 0; b < 3; b++) cx4_io_write(chip.c, (uint16_t)(0x340 + b), (uint8_t)(source >> (8 * b)));
  cx4_io_write(chip.c, 0x343, (uint8_t)length);
  cx4_io_write(chip.c, 0x344, (uint8_t)(length >> 8));
  for (int b = 0; b < 3; b++) cx4_io_write(chip.c, (uint16_t)(0x345 + b), (uint8_t)(target >> (8 * b)));
}

TEST(Cx4Dma, RomToRomLocksAndOtherPairsCopy) {
  Chip chip;
  start_dma(chip, 0x008000, 0x008100, 16);
  EXPECT_TRUE(chip.c->dma_enable);
  EXPECT_TRUE(cx4_owns_bus(chip.c));
  chip.run();
  EXPECT_TRUE(cx4_locked(chip.c));
  EXPECT_TRUE(chip.c->dma_enable);  // stays enabled
  EXPECT_EQ(cx4_io_read(chip.c, 0x35E) & 0x80, 0x80);
  cx4_io_write(chip.c, 0x353, 0);  // the CPU clears the lock
  EXPECT_FALSE(cx4_locked(chip.c));

  // ROM to SRAM, then SRAM to the data RAM.
  Chip copy;
  start_dma(copy, 0x008010, 0x700020, 32);
  copy.run();
  EXPECT_FALSE(copy.c->dma_enable);
  EXPECT_FALSE(cx4_locked(copy.c));
  for (int k = 0; k < 32; k++) ASSERT_EQ(copy.sram[0x20 + k], copy.rom[0x10 + k]) << k;
  start_dma(copy, 0x700020, 0x006100, 32);
  copy.run();
  for (int k = 0; k < 32; k++) ASSERT_EQ(copy.c->data_ram[0x100 + k], copy.rom[0x10 + k]) << k;
  // SRAM to SRAM locks too.
  start_dma(copy, 0x700000, 0x700100, 4);
  copy.run();
  EXPECT_TRUE(cx4_locked(copy.c));
}

TEST(Cx4RunRing, CopyReturnsTheNewestRunsOldestFirst) {
  Chip chip;
  for (uint32_t k = 0; k < 5000; k++) {
    cx4_io_write(chip.c, 0x349, (uint8_t)k);
    chip.start((uint8_t)(k * 3));
    cx4_io_write(chip.c, 0x353, 0);  // halt again
  }
  EXPECT_EQ(cx4_run_ring_count(chip.c), 5000u);
  std::vector<Cx4RunRecord> out(5000);
  ASSERT_EQ(cx4_run_ring_copy(chip.c, out.data(), 4096), 4096u);
  for (uint32_t k = 0; k < 4096; k++) {
    ASSERT_EQ(out[k].sequence, 904 + k);
    ASSERT_EQ(out[k].pc, (uint8_t)((904 + k) * 3));
    ASSERT_EQ(out[k].base & 0xFF, (904 + k) & 0xFF);
  }
  EXPECT_EQ(cx4_run_ring_copy(chip.c, out.data(), 5000), 4096u);
  ASSERT_EQ(cx4_run_ring_copy(chip.c, out.data(), 3), 3u);
  EXPECT_EQ(out[0].sequence, 4997u);
  EXPECT_EQ(cx4_run_ring_copy(chip.c, nullptr, 3), 0u);
  EXPECT_EQ(cx4_run_ring_copy(chip.c, out.data(), 0), 0u);
  // Starting is only possible from a halt.
  chip.start();
  chip.start();
  EXPECT_EQ(cx4_run_ring_count(chip.c), 5001u);
}

TEST(Cx4Registers, ConstantsAndAssignedNumbers) {
  Chip chip;
  const uint32_t want[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
                             0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};
  for (int k = 0; k < 16; k++) {
    cx4_write_register(chip.c, (uint8_t)(0x50 + k), 0x123456);  // ignored
    EXPECT_EQ(cx4_read_register(chip.c, (uint8_t)(0x50 + k)), want[k]) << k;
  }
  // Through a program too: LD A, constant; ST R1, A.
  chip.program({ld_a_reg(0x5D), st_reg_a(kRegR1), kHalt});
  chip.execute();
  EXPECT_EQ(chip.r(1), 0xFEFFFFu);
  cx4_write_register(chip.c, 0x28, 0xFFFFFF);
  EXPECT_EQ(cx4_read_register(chip.c, 0x28), 0x7FFFu);  // P keeps 15 bits
  cx4_write_register(chip.c, 0x75, 0xABCDEF);
  EXPECT_EQ(chip.c->r[5], 0xABCDEFu);
  cx4_write_register(chip.c, 0x01, 0x123456);
  cx4_write_register(chip.c, 0x02, 0x789ABC);
  EXPECT_EQ(chip.c->mul, 0x123456789ABCull);
  EXPECT_EQ(cx4_read_register(chip.c, 0x01), 0x123456u);
  EXPECT_EQ(cx4_read_register(chip.c, 0x40), 0u);  // unassigned
}

TEST(Cx4Alu, ArithmeticFlagsShiftsAndProducts) {
  struct Case {
    const char* name;
    uint32_t a, r0;
    uint16_t op;
    uint32_t want;
    int n, z, c, v;  // -1: not checked
  };
  const Case cases[] = {
      {"add carry", 0xFFFFFF, 1, 0x8000 | kRegR0, 0, 0, 1, 1, 0},
      {"add overflow", 0x7FFFFF, 1, 0x8000 | kRegR0, 0x800000, 1, 0, 0, 1},
      {"add shifted by 8", 0x000012, 0x34, 0x8200 | kRegR0, 0x001234, 0, 0, 0, 0},
      // SUB reg, A computes reg - A; SUBR computes A - reg. V follows the addition rule.
      // 3 - 5: the subtraction rule would give V = 0, the addition rule gives 1.
      {"sub", 5, 3, 0x8800 | kRegR0, 0xFFFFFE, 1, 0, 0, 1},
      {"subr", 5, 3, 0x9000 | kRegR0, 2, 0, 0, 1, 0},
      // 0x800000 - 1: the subtraction rule would give V = 1, the addition rule 0.
      {"subr at the sign boundary", 0x800000, 1, 0x9000 | kRegR0, 0x7FFFFF, 0, 0, 1, 0},
      {"xnor", 0x0F0F0F, 0x00FF00, 0xA000 | kRegR0, 0xF00FF0, 1, 0, -1, -1},
      {"and imm clears N", 0x8000FF, 0, 0xB400 | 0x0F, 0x00000F, 0, 0, -1, -1},
      {"or", 0x800000, 0x000001, 0xB800 | kRegR0, 0x800001, 1, 0, -1, -1},
      {"shr 4", 0x800000, 0, 0xC400 | 4, 0x080000, 0, 0, -1, -1},
      {"shr 25 acts as 0", 0x800000, 0, 0xC400 | 25, 0x800000, 1, 0, -1, -1},
      {"asr 4", 0x800000, 0, 0xCC00 | 4, 0xF80000, 1, 0, -1, -1},
      {"asr 24 negative", 0x800001, 0, 0xCC00 | 24, 0xFFFFFF, 1, 0, -1, -1},
      {"asr 24 positive", 0x7FFFFF, 0, 0xCC00 | 24, 0, 0, 1, -1, -1},
      {"ror 4", 0x000012, 0, 0xD400 | 4, 0x200001, 0, 0, -1, -1},
      {"ror 24 unchanged", 0x123456, 0, 0xD400 | 24, 0x123456, 0, 0, -1, -1},
      {"shl by register", 0x000001, 23, 0xD800 | kRegR0, 0x800000, 1, 0, -1, -1},
      {"sign-extend byte", 0x000080, 0, 0x5900, 0xFFFF80, 1, 0, -1, -1},
      {"sign-extend word", 0x007FFF, 0, 0x5A00, 0x007FFF, 0, 0, -1, -1},
  };
  for (const Case& k : cases) {
    Chip chip;
    chip.c->a = k.a;
    chip.set_r(0, k.r0);
    chip.c->c = chip.c->v = 0;
    chip.program({k.op, kHalt});
    chip.execute();
    EXPECT_EQ(chip.c->a, k.want) << k.name;
    const int got[4] = {chip.c->n, chip.c->z, chip.c->c, chip.c->v};
    const int want[4] = {k.n, k.z, k.c, k.v};
    for (int f = 0; f < 4; f++) {
      if (want[f] >= 0) {
        EXPECT_EQ(got[f], want[f]) << k.name << " flag " << "NZCV"[f];
      }
    }
  }
  // Compares set flags only; MUL is signed 24 x signed 24, or by an unsigned immediate.
  Chip chip;
  chip.c->a = 3;
  chip.set_r(0, 3);
  chip.program({0x5000 | kRegR0, 0x9800 | kRegR0, kHalt});
  chip.execute();
  EXPECT_EQ(chip.c->a, 3u);
  EXPECT_EQ(chip.c->z, 1);
  EXPECT_EQ(chip.c->mul, 9u);
  chip.c->a = 0xFFFFFE;  // -2
  chip.set_r(0, 0x000005);
  chip.program({0x9800 | kRegR0, kHalt});
  chip.execute();
  EXPECT_EQ(chip.c->mul, 0xFFFFFFFFFFF6ull);
  chip.program({0x9C00 | 0xFF, kHalt});
  chip.execute();
  EXPECT_EQ(chip.c->mul, (uint64_t)(-2 * 255) & 0xFFFFFFFFFFFFull);
}

TEST(Cx4Flow, CallsReturnsSkipsAndPageRegister) {
  Chip chip;
  // 0: JSR 4; 1: LD A,#1 (after return); 2: HALT; 4: LD A,#9; 5: SKIP Z clear -> skips 6; 6: HALT; 7: RTS
  chip.program({0x2800 | 4, ld_a_imm(1), kHalt, kNop, ld_a_imm(9), 0x2600, kHalt, 0x3C00});
  chip.execute();
  EXPECT_EQ(chip.c->a, 1u);
  EXPECT_EQ(chip.c->stack[0], 0u);
  // P through LD PL / LD PH and register 0x28.
  chip.program({0x7C00 | 0x34, 0x7D00 | 0xFF, ld_a_reg(0x28), st_reg_a(kRegR1), kHalt});
  chip.execute();
  EXPECT_EQ(chip.r(1), 0x7F34u);
}

TEST(Cx4Bus, PortReadLoadsMdrAfterTheWaitAndWaitSkipsIt) {
  Chip chip;
  cx4_io_write(chip.c, 0x350, 0x52);  // ROM wait 5, RAM wait 2
  chip.c->mar = 0x008004;
  cx4_read_register(chip.c, 0x2E);
  EXPECT_TRUE(chip.c->bus_enable);
  EXPECT_EQ(chip.c->bus_pending, 6);
  cx4_step(chip.c, 5);
  EXPECT_TRUE(chip.c->bus_enable);
  EXPECT_EQ(chip.c->mdr, 0u);
  cx4_step(chip.c, 1);
  EXPECT_FALSE(chip.c->bus_enable);
  EXPECT_EQ(chip.c->mdr, chip.rom[4]);
  // In a program: reading register 0x2F gives 0 at once; WAIT completes the read.
  cx4_write_register(chip.c, 0x13, 0x700010);
  chip.sram[0x10] = 0xBE;
  chip.program({ld_a_reg(0x2F), st_reg_a(kRegR1), kWait, ld_a_reg(kRegMdr), st_reg_a(kRegR0), kHalt});
  chip.set_r(1, 0xFFFFFF);
  chip.execute();
  EXPECT_EQ(chip.r(1), 0u);
  EXPECT_EQ(chip.r(0), 0xBEu);
  // A write through register 0x2F stores MDR's low byte.
  cx4_write_register(chip.c, 0x13, 0x700011);
  cx4_write_register(chip.c, 0x03, 0x1234CD);
  cx4_write_register(chip.c, 0x2F, 0);
  cx4_step(chip.c, 3);
  EXPECT_EQ(chip.sram[0x11], 0xCD);
}

TEST(Cx4Irq, HaltRaisesTheLineAndRegistersClearIt) {
  Chip chip;
  chip.program({kHalt});
  chip.execute();
  EXPECT_TRUE(cx4_irq_pending(chip.c));
  EXPECT_EQ(cx4_io_read(chip.c, 0x353) & 0x02, 0x02);  // I flag in the status
  cx4_io_write(chip.c, 0x35E, 0);                     // clears I, the line stays
  EXPECT_EQ(cx4_io_read(chip.c, 0x353) & 0x02, 0);
  EXPECT_TRUE(cx4_irq_pending(chip.c));
  cx4_irq_acknowledge(chip.c);
  EXPECT_FALSE(cx4_irq_pending(chip.c));
  chip.execute();
  EXPECT_TRUE(cx4_irq_pending(chip.c));
  cx4_io_write(chip.c, 0x351, 1);  // IRQ disable clears the line and keeps later halts quiet
  EXPECT_FALSE(cx4_irq_pending(chip.c));
  chip.execute();
  EXPECT_FALSE(cx4_irq_pending(chip.c));
  cx4_reset(chip.c);
  EXPECT_FALSE(cx4_irq_pending(chip.c));
  EXPECT_EQ(chip.c->rom_wait, 3);
  EXPECT_EQ(chip.c->halt, 1);
  // Vector bytes and the override: register $7F40 + (address & $3F).
  for (int k = 0; k < 32; k++) cx4_io_write(chip.c, (uint16_t)(0x360 + k), (uint8_t)(0xA0 + k));
  EXPECT_EQ(cx4_read_vector_override(chip.c, 0xFFEA), 0xA0 + 0x0A);
  cx4_io_write(chip.c, 0x340, 0x5C);
  EXPECT_EQ(cx4_read_vector_override(chip.c, 0xFFC0), 0x5C);
  // Running with the status bits: suspended, then resumed.
  cx4_io_write(chip.c, 0x356, 0);  // suspend for 32 clocks
  EXPECT_EQ(cx4_io_read(chip.c, 0x353) & 1, 1);
  chip.run(100);
  EXPECT_EQ(chip.c->suspend_enable, 0);
  cx4_io_write(chip.c, 0x355, 0);  // until resumed
  chip.run(100);
  EXPECT_EQ(chip.c->suspend_enable, 1);
  cx4_io_write(chip.c, 0x35D, 0);
  EXPECT_EQ(chip.c->suspend_enable, 0);
}

TEST(Cx4Cache, PagesLoadFromRomThroughTheChipBus) {
  Chip chip;
  // The program at ROM offset $200 (bus $008200): LD A,#$42; ST R1,A; HALT.
  const uint16_t words[] = {ld_a_imm(0x42), st_reg_a(kRegR1), kHalt};
  for (int k = 0; k < 3; k++) {
    chip.rom[0x200 + 2 * k] = (uint8_t)words[k];
    chip.rom[0x201 + 2 * k] = (uint8_t)(words[k] >> 8);
  }
  cx4_io_write(chip.c, 0x350, 0x00);  // no waits
  for (int b = 0; b < 3; b++) cx4_io_write(chip.c, (uint16_t)(0x349 + b), (uint8_t)(0x008000 >> (8 * b)));
  cx4_io_write(chip.c, 0x34D, 1);  // PB 1: base + 512
  cx4_io_write(chip.c, 0x34E, 0);
  chip.start();
  chip.run();
  EXPECT_TRUE(chip.c->halt);
  EXPECT_EQ(chip.r(1), 0x42u);
  const uint8_t page = chip.c->cache_page;
  EXPECT_EQ(chip.c->cache_address[page], 0x008200u);
  // Both pages locked and neither holding the code: the start halts at once.
  cx4_io_write(chip.c, 0x34C, 3);
  cx4_io_write(chip.c, 0x34D, 2);
  chip.set_r(1, 0);
  chip.start();
  chip.run();
  EXPECT_TRUE(chip.c->halt);
  EXPECT_EQ(chip.r(1), 0u);
  // Running off the end of page 1 halts.
  Chip end;
  end.c->cache_page = 1;
  end.c->cache_address[1] = 0;
  end.c->cache_address[0] = 0xFFFFFF;
  end.start(0xFE);
  end.run();
  EXPECT_TRUE(end.c->halt);
  EXPECT_EQ(end.c->pc, 0);
}

TEST(Cx4Stream, RoundTripAndLoadedFieldsMasked) {
  Chip chip;
  chip.program({ld_a_imm(7), rdrom_imm(0x101), ld_a_reg(kRegRom), st_reg_a(kRegR1), kHalt});
  chip.execute();
  EXPECT_EQ(chip.r(1), 0x100000u);
  EXPECT_EQ(cx4_rdrom_hits(chip.c), 1u);
  EXPECT_EQ(cx4_rdrom_block_hits(chip.c, 1), 1u);
  EXPECT_EQ(cx4_rdrom_distinct(chip.c), 1u);
  uint32_t lo = 0, hi = 0;
  EXPECT_EQ(cx4_rdrom_index_range(chip.c, &lo, &hi), 1u);
  EXPECT_EQ(lo, 0x101u);
  EXPECT_EQ(hi, 0x101u);
  const std::vector<uint8_t> first = save_part(chip.c);
  Chip other;
  load_part(other.c, first);
  EXPECT_EQ(save_part(other.c), first);
  EXPECT_EQ(other.r(1), 0x100000u);

  // Crafted values: the cache page, widths and flags come back in range.
  std::vector<uint8_t> crafted = first;
  crafted[4208 + 41] = 0xFF;  // cache page
  crafted[4096 + 0] = 0xFF;   // PB
  crafted[4096 + 1] = 0xFF;
  crafted[4096 + 3] = 7;      // N
  crafted[4208 + 36] = 0xFF;  // ROM wait
  load_part(other.c, crafted);
  EXPECT_EQ(other.c->cache_page, 1);
  EXPECT_EQ(other.c->pb, 0x7FFF);
  EXPECT_EQ(other.c->n, 1);
  EXPECT_EQ(other.c->rom_wait, 7);
  other.start();
  other.run();
  // Random parts load and run without leaving their ranges.
  std::mt19937 rng(4931);
  for (int round = 0; round < 20; round++) {
    std::vector<uint8_t> noise(kCx4StreamSize);
    for (uint8_t& b : noise) b = (uint8_t)rng();
    load_part(other.c, noise);
    other.run(5000);
    const std::vector<uint8_t> again = save_part(other.c);
    load_part(other.c, again);
    EXPECT_EQ(save_part(other.c), again) << round;
  }
  // The clock part: 8 bytes, the last master clock.
  std::vector<uint8_t> clock(8);
  other.c->last_master = 0x0102030405060708ull;
  MemorySaveLoadInfo m;
  memory_sli_init(&m, clock.data(), clock.size(), true);
  cx4_saveload_clock(other.c, &m.sli);
  EXPECT_EQ(clock[0], 0x08);
  other.c->last_master = 0;
  memory_sli_init(&m, clock.data(), clock.size(), false);
  cx4_saveload_clock(other.c, &m.sli);
  EXPECT_EQ(other.c->last_master, 0x0102030405060708ull);
  // A short stream fails and changes nothing.
  std::vector<uint8_t> shorter(100);
  const std::vector<uint8_t> before = save_part(other.c);
  memory_sli_init(&m, shorter.data(), shorter.size(), false);
  cx4_saveload(other.c, &m.sli);
  EXPECT_TRUE(m.failed);
  EXPECT_EQ(save_part(other.c), before);
}

}  // namespace
