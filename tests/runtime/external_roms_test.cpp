// The public test ROMs that pass, kept passing: each runs 120 frames through
// the generic and the beam driver and its last frame must equal the suite's
// reference image (tests/EXTERNAL.md lists every ROM of the suites, with the
// causes of the failures). The CPU tests' references draw their blue one step
// brighter than the screen colour table does (248 against 247), so those
// compare with a tolerance of 1 per channel; their pass text is part of the
// picture.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/digest.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

struct ExternalRom {
  const char* rom;
  const char* reference;
  int tolerance;
  // Rows the reference shows otherwise (first and last, or -1): it was taken
  // in a state the console does not reach by itself.
  int rows_from = -1, rows_to = -1;
};

const romrun::Driver kDrivers[] = {romrun::Driver::kGeneric, romrun::Driver::kBeam};
const char* driver_name(romrun::Driver d) { return d == romrun::Driver::kGeneric ? "Generic" : "Beam"; }

const ExternalRom kPeterLemon[] = {
    {"BANK/HiROMFastROM/BANKHiROMFastROM.sfc", "BANK/HiROMFastROM/BANKHiROMFastROM.png", 0},
    {"BANK/HiROMSlowROM/BANKHiROMSlowROM.sfc", "BANK/HiROMSlowROM/BANKHiROMSlowROM.png", 0},
    {"BANK/LoROMFastROM/BANKLoROMFastROM.sfc", "BANK/LoROMFastROM/BANKLoROMFastROM.png", 0},
    {"BANK/LoROMSlowROM/BANKLoROMSlowROM.sfc", "BANK/LoROMSlowROM/BANKLoROMSlowROM.png", 0},
    {"BANK/WRAM/BANKWRAM.sfc", "BANK/WRAM/BANKWRAM.png", 0},
    {"CPUTest/CPU/ADC/CPUADC.sfc", "CPUTest/CPU/ADC/CPUADC.png", 1},
    {"CPUTest/CPU/AND/CPUAND.sfc", "CPUTest/CPU/AND/CPUAND.png", 1},
    {"CPUTest/CPU/ASL/CPUASL.sfc", "CPUTest/CPU/ASL/CPUASL.png", 1},
    {"CPUTest/CPU/BIT/CPUBIT.sfc", "CPUTest/CPU/BIT/CPUBIT.png", 1},
    {"CPUTest/CPU/BRA/CPUBRA.sfc", "CPUTest/CPU/BRA/CPUBRA.png", 1},
    {"CPUTest/CPU/CMP/CPUCMP.sfc", "CPUTest/CPU/CMP/CPUCMP.png", 1},
    {"CPUTest/CPU/DEC/CPUDEC.sfc", "CPUTest/CPU/DEC/CPUDEC.png", 1},
    {"CPUTest/CPU/EOR/CPUEOR.sfc", "CPUTest/CPU/EOR/CPUEOR.png", 1},
    {"CPUTest/CPU/INC/CPUINC.sfc", "CPUTest/CPU/INC/CPUINC.png", 1},
    {"CPUTest/CPU/JMP/CPUJMP.sfc", "CPUTest/CPU/JMP/CPUJMP.png", 1},
    {"CPUTest/CPU/LDR/CPULDR.sfc", "CPUTest/CPU/LDR/CPULDR.png", 1},
    {"CPUTest/CPU/LSR/CPULSR.sfc", "CPUTest/CPU/LSR/CPULSR.png", 1},
    {"CPUTest/CPU/MOV/CPUMOV.sfc", "CPUTest/CPU/MOV/CPUMOV.png", 1},
    // STP stops the CPU until a reset ("Please Reset To PASS STP"): the
    // reference, taken after one, shows PASS on the STP row (rows 95-100),
    // which the console leaves blank until then.
    {"CPUTest/CPU/MSC/CPUMSC.sfc", "CPUTest/CPU/MSC/CPUMSC.png", 1, 95, 100},
    {"CPUTest/CPU/ORA/CPUORA.sfc", "CPUTest/CPU/ORA/CPUORA.png", 1},
    {"CPUTest/CPU/PHL/CPUPHL.sfc", "CPUTest/CPU/PHL/CPUPHL.png", 1},
    {"CPUTest/CPU/PSR/CPUPSR.sfc", "CPUTest/CPU/PSR/CPUPSR.png", 1},
    {"CPUTest/CPU/RET/CPURET.sfc", "CPUTest/CPU/RET/CPURET.png", 1},
    {"CPUTest/CPU/ROL/CPUROL.sfc", "CPUTest/CPU/ROL/CPUROL.png", 1},
    {"CPUTest/CPU/ROR/CPUROR.sfc", "CPUTest/CPU/ROR/CPUROR.png", 1},
    {"CPUTest/CPU/SBC/CPUSBC.sfc", "CPUTest/CPU/SBC/CPUSBC.png", 1},
    {"CPUTest/CPU/STR/CPUSTR.sfc", "CPUTest/CPU/STR/CPUSTR.png", 1},
    {"CPUTest/CPU/TRN/CPUTRN.sfc", "CPUTest/CPU/TRN/CPUTRN.png", 1},
    {"HelloWorld/HelloWorld.sfc", "HelloWorld/HelloWorld.png", 0},
    {"PPU/BGMAP/8x8/2BPP/8x8BG1Map2BPP32x328PAL/8x8BG1Map2BPP32x328PAL.sfc", "PPU/BGMAP/8x8/2BPP/8x8BG1Map2BPP32x328PAL/8x8BG1Map2BPP32x328PAL.png", 0},
    {"PPU/BGMAP/8x8/2BPP/8x8BG2Map2BPP32x328PAL/8x8BG2Map2BPP32x328PAL.sfc", "PPU/BGMAP/8x8/2BPP/8x8BG2Map2BPP32x328PAL/8x8BG2Map2BPP32x328PAL.png", 0},
    {"PPU/BGMAP/8x8/2BPP/8x8BG3Map2BPP32x328PAL/8x8BG3Map2BPP32x328PAL.sfc", "PPU/BGMAP/8x8/2BPP/8x8BG3Map2BPP32x328PAL/8x8BG3Map2BPP32x328PAL.png", 0},
    {"PPU/BGMAP/8x8/2BPP/8x8BG4Map2BPP32x328PAL/8x8BG4Map2BPP32x328PAL.sfc", "PPU/BGMAP/8x8/2BPP/8x8BG4Map2BPP32x328PAL/8x8BG4Map2BPP32x328PAL.png", 0},
    {"PPU/BGMAP/8x8/4BPP/8x8BGMap4BPP32x328PAL/8x8BGMap4BPP32x328PAL.sfc", "PPU/BGMAP/8x8/4BPP/8x8BGMap4BPP32x328PAL/8x8BGMap4BPP32x328PAL.png", 0},
    {"PPU/BGMAP/8x8/8BPP/TileFlip/8x8BGMapTileFlip.sfc", "PPU/BGMAP/8x8/8BPP/TileFlip/8x8BGMapTileFlip.png", 0},
    {"PPU/Blend/HiColor/HiColor1241DLair/HiColor1241DLair.sfc", "PPU/Blend/HiColor/HiColor1241DLair/HiColor1241DLair.png", 0},
    {"PPU/Blend/HiColor/HiColor3840/HiColor3840.sfc", "PPU/Blend/HiColor/HiColor3840/HiColor3840.png", 0},
    {"PPU/Blend/HiColor/HiColor575Myst/HiColor575Myst.sfc", "PPU/Blend/HiColor/HiColor575Myst/HiColor575Myst.png", 0},
    {"PPU/GreenSpace/GreenSpace.sfc", "PPU/GreenSpace/GreenSpace.png", 0},
    {"PPU/HDMA/Mode7HDMA/Mode7HDMA.sfc", "PPU/HDMA/Mode7HDMA/Mode7HDMA.png", 0},
    {"PPU/HDMA/RedSpaceHDMA/RedSpaceHDMA.sfc", "PPU/HDMA/RedSpaceHDMA/RedspaceHDMA.png", 0},
    {"PPU/HDMA/RedSpaceIndirectHDMA/RedSpaceIndirectHDMA.sfc", "PPU/HDMA/RedSpaceIndirectHDMA/RedspaceIndirectHDMA.png", 0},
    {"PPU/Mode7/Perspective/Perspective.sfc", "PPU/Mode7/Perspective/Perspective.png", 0},
    {"PPU/Rings/Rings.sfc", "PPU/Rings/Rings.png", 0},
    {"PPU/Window/WindowHDMA/WindowHDMA.sfc", "PPU/Window/WindowHDMA/WindowHDMA.png", 0},
    {"PlotLine/Mode7/PlotLineMode7.sfc", "PlotLine/Mode7/PlotLineMode7.png", 0},
    {"PlotPixel/Mode7/PlotPixelMode7.sfc", "PlotPixel/Mode7/PlotPixelMode7.png", 0},
};

class PeterLemon : public ::testing::TestWithParam<std::tuple<ExternalRom, romrun::Driver>> {};

TEST_P(PeterLemon, LastFrameEqualsTheReference) {
  const std::string dir = vtest::testdata_dir("peterlemon-snes");
  ASSERT_FALSE(dir.empty());
  const ExternalRom& c = std::get<0>(GetParam());
  const auto rom = vtest::read_file(dir + "/" + c.rom);
  const auto ref = vtest::read_file(dir + "/" + c.reference);
  ASSERT_FALSE(rom.empty()) << c.rom;
  ASSERT_FALSE(ref.empty()) << c.reference;
  romrun::Session session;
  std::string error;
  ASSERT_TRUE(session.open(rom, std::get<1>(GetParam()), &error)) << error;
  for (int i = 0; i < 120; i++) session.frame(0);
  std::vector<int> rows, want;
  ASSERT_GE(session.differing_pixels(ref, &error, c.tolerance, &rows), 0) << c.rom << " " << error;
  for (int r = c.rows_from; r >= 0 && r <= c.rows_to; r++) want.push_back(r);
  EXPECT_EQ(rows, want) << c.rom << ": rows that differ from the reference";
}

std::string rom_stem(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string out;
  for (char ch : slash == std::string::npos ? path : path.substr(slash + 1)) {
    if (ch == '.') break;
    out += (isalnum((unsigned char)ch) ? ch : '_');
  }
  return out;
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<ExternalRom, romrun::Driver>>& info) {
  return rom_stem(std::get<0>(info.param).rom) + "_" + driver_name(std::get<1>(info.param));
}

void PrintTo(const ExternalRom& c, std::ostream* os) { *os << c.rom; }

INSTANTIATE_TEST_SUITE_P(Suite, PeterLemon, ::testing::Combine(::testing::ValuesIn(kPeterLemon), ::testing::ValuesIn(kDrivers)),
                         case_name);

// The SuperFX suite (peterlemon-gsu): the 31 self-checking instruction tests
// and the 27 demos, through both drivers. A self-checking ROM prints its
// cases page by page and stops at a failing one, so every frame is also
// searched for the word FAIL in the result column; the last frame must equal
// the reference, which shows the final page all PASS. The three 256x192
// PlotPixel references show the picture two lines higher than their HDMA
// table puts it (the 256x192 PlotLine demos, with the same table, match
// theirs): those match on every row but rows 17 and 18.
const char* const kGsuSelfChecking[] = {
    "ADC", "ADD", "AND", "ASR", "BIC", "CACHEINJECT", "CMP", "DEC", "DIV2", "FMULT", "HIB",
    "IBT", "INC", "IWT", "LMULT", "LOB", "LSR", "MERGE", "MOVE", "MOVES", "MULT", "NOT",
    "OR", "ROL", "ROR", "SBC", "SEX", "SUB", "SWAP", "UMULT", "XOR",
};
const char* const kGsuDepths[] = {"2BPP", "4BPP", "8BPP"};
const char* const kGsuKinds[] = {"FillPoly", "PlotLine", "PlotPixel"};
const char* const kGsuSizes[] = {"256x128", "256x160", "256x192"};

// The word FAIL as the suite's font draws it in white, 32 x 6 pixels from column 200.
const char* const kFailGlyph[6] = {
    ".######....##....######..##.....", ".##.......####.....##....##.....", ".#####....#..#.....##....##.....",
    ".##......######....##....##.....", ".##......##..##..######..######.", ".##......##..##..######..######.",
};

bool shows_fail(const romrun::Session& s) {
  for (int y = 0; y + 6 <= 224; y++) {
    bool match = true;
    for (int r = 0; r < 6 && match; r++)
      for (int x = 0; x < 32 && match; x++)
        match = (s.pixel(200 + x, y + r) == 0xFFFFFF) == (kFailGlyph[r][x] == '#');
    if (match) return true;
  }
  return false;
}

struct GsuRom {
  std::string rom, reference;
  bool self_checking;
  std::vector<int> shifted_rows;  // rows the reference draws elsewhere
};

std::vector<GsuRom> gsu_roms() {
  std::vector<GsuRom> out;
  for (const char* t : kGsuSelfChecking) {
    const std::string base = std::string("CHIP/GSU/GSUTest/") + t + "/GSU" + t;
    out.push_back({base + ".sfc", base + ".png", true, {}});
  }
  for (const char* depth : kGsuDepths)
    for (const char* kind : kGsuKinds)
      for (const char* size : kGsuSizes) {
        const std::string base = std::string("CHIP/GSU/") + depth + "/" + kind + "/" + size + "/GSU" + depth + size + kind;
        std::vector<int> shifted;
        if (!strcmp(kind, "PlotPixel") && !strcmp(size, "256x192")) shifted = {17, 18};
        out.push_back({base + ".sfc", base + ".png", false, shifted});
      }
  return out;
}

class PeterLemonGsu : public ::testing::TestWithParam<std::tuple<GsuRom, romrun::Driver>> {};

TEST_P(PeterLemonGsu, NoFailAndTheLastFrameEqualsTheReference) {
  const std::string dir = vtest::testdata_dir("peterlemon-gsu");
  ASSERT_FALSE(dir.empty());
  const GsuRom& c = std::get<0>(GetParam());
  const auto rom = vtest::read_file(dir + "/" + c.rom);
  const auto ref = vtest::read_file(dir + "/" + c.reference);
  ASSERT_FALSE(rom.empty()) << c.rom;
  ASSERT_FALSE(ref.empty()) << c.reference;
  romrun::Session session;
  std::string error;
  ASSERT_TRUE(session.open(rom, std::get<1>(GetParam()), &error)) << error;
  // Every page has been shown by frame 72; 90 leaves room.
  for (int i = 0; i < 90; i++) {
    session.frame(0);
    if (c.self_checking) {
      ASSERT_FALSE(shows_fail(session)) << c.rom << ": FAIL on screen at frame " << i + 1;
    }
  }
  std::vector<int> rows;
  ASSERT_GE(session.differing_pixels(ref, &error, 0, &rows), 0) << c.rom << " " << error;
  EXPECT_EQ(rows, c.shifted_rows) << c.rom << ": rows that differ from the reference";
}

std::string gsu_name(const ::testing::TestParamInfo<std::tuple<GsuRom, romrun::Driver>>& info) {
  return rom_stem(std::get<0>(info.param).rom) + "_" + driver_name(std::get<1>(info.param));
}

void PrintTo(const GsuRom& c, std::ostream* os) { *os << c.rom; }

INSTANTIATE_TEST_SUITE_P(Suite, PeterLemonGsu, ::testing::Combine(::testing::ValuesIn(gsu_roms()), ::testing::ValuesIn(kDrivers)),
                         gsu_name);

// Suites judged by their text (blargg: "Passed") or perceptually (hvdma, whose
// reference is a photograph of a television): the frames were checked by eye
// once (tests/EXTERNAL.md) and are held here by their CRC-32, the same on both
// drivers, so any change to them is noticed and looked at again.
struct JudgedRom {
  const char* suite;
  const char* rom;
  int frames;
  uint32_t picture_crc;
};

const JudgedRom kJudged[] = {
    {"blargg-snes", "misc_2010-03-14/2-test_single_instr.smc", 240, 0x8A8E1041},
    {"blargg-snes", "misc_2010-03-14/4-test_ram_disable.smc", 240, 0x030CE8F0},
    {"blargg-snes", "misc_2010-03-14/test_ram_disable_ipl.smc", 240, 0x40C1665A},
    {"hvdma-93143", "hvdma.sfc", 120, 0xE1037A95},
};

class Judged : public ::testing::TestWithParam<JudgedRom> {};

TEST_P(Judged, PassingFrameStaysTheSame) {
  const JudgedRom& c = GetParam();
  const std::string dir = vtest::testdata_dir(c.suite);
  ASSERT_FALSE(dir.empty());
  const auto rom = vtest::read_file(dir + "/" + c.rom);
  ASSERT_FALSE(rom.empty()) << c.rom;
  for (romrun::Driver d : kDrivers) {
    romrun::Session session;
    std::string error;
    ASSERT_TRUE(session.open(rom, d, &error)) << error;
    for (int i = 0; i < c.frames; i++) session.frame(0);
    const auto& pic = session.picture();
    EXPECT_EQ(crc32_compute(pic.data(), pic.size() * 4), c.picture_crc) << c.rom << ", " << driver_name(d) << " driver";
  }
}

std::string judged_name(const ::testing::TestParamInfo<JudgedRom>& info) {
  std::string out;
  for (const char* p = info.param.rom; *p && strcmp(p, ".smc") && strcmp(p, ".sfc"); p++)
    out += (isalnum((unsigned char)*p) ? *p : '_');
  return out;
}

INSTANTIATE_TEST_SUITE_P(Suites, Judged, ::testing::ValuesIn(kJudged), judged_name);

// Sour's dma_irq_test counts the instructions run after a general DMA before
// an IRQ or NMI that came due inside it is taken, 19 cases, and shows each
// count: the word its handler left in work RAM at $0013 + 2 x case. The
// hardware's counts are the suite's expected.txt. Its "no interrupt" rows
// read $FFFF there; the ROM stores that marker with an 8-bit store over a
// zeroed word, so it reads $00FF on the screen and in work RAM.
TEST(SourDmaIrq, CountsAfterTheDmaAreTheHardwares) {
  const std::string dir = vtest::testdata_dir("sour-dma-irq-test");
  ASSERT_FALSE(dir.empty());
  std::vector<uint16_t> want;
  std::ifstream expected(dir + "/expected.txt");
  for (std::string line; std::getline(expected, line);) {
    const size_t dollar = line.rfind('$');
    if (dollar == std::string::npos) continue;
    const uint16_t v = (uint16_t)strtoul(line.c_str() + dollar + 1, nullptr, 16);
    want.push_back(v == 0xFFFF ? 0x00FF : v);
  }
  ASSERT_EQ(want.size(), 19u) << "expected.txt";
  const auto rom = vtest::read_file(dir + "/dma_irq_test.sfc");
  ASSERT_FALSE(rom.empty());
  for (romrun::Driver d : kDrivers) {
    romrun::Session session;
    std::string error;
    ASSERT_TRUE(session.open(rom, d, &error)) << error;
    // The cases take two frames each; the results stay on screen afterwards.
    for (int i = 0; i < 90; i++) session.frame(0);
    for (size_t k = 0; k < want.size(); k++) {
      const uint8_t* w = session.wram() + 0x13 + 2 * k;
      EXPECT_EQ((uint16_t)(w[0] | w[1] << 8), want[k]) << driver_name(d) << " driver, case " << k + 1;
    }
  }
}

}  // namespace
