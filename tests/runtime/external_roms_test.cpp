// The public test ROMs that pass, kept passing: each runs 120 frames through
// the beam driver and its last frame must equal the suite's reference image
// (tests/EXTERNAL.md lists every ROM of the suites, with the causes of the
// failures). The CPU tests' references draw their blue one step brighter than
// the screen colour table does (248 against 247), so those compare with a
// tolerance of 1 per channel; their pass text is part of the picture.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "platform/digest.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

struct ExternalRom {
  const char* rom;
  const char* reference;
  int tolerance;
};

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
    {"CPUTest/CPU/MSC/CPUMSC.sfc", "CPUTest/CPU/MSC/CPUMSC.png", 1},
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

class PeterLemon : public ::testing::TestWithParam<ExternalRom> {};

TEST_P(PeterLemon, LastFrameEqualsTheReference) {
  const std::string dir = vtest::testdata_dir("peterlemon-snes");
  ASSERT_FALSE(dir.empty());
  const ExternalRom& c = GetParam();
  const auto rom = vtest::read_file(dir + "/" + c.rom);
  const auto ref = vtest::read_file(dir + "/" + c.reference);
  ASSERT_FALSE(rom.empty()) << c.rom;
  ASSERT_FALSE(ref.empty()) << c.reference;
  romrun::Session session;
  std::string error;
  ASSERT_TRUE(session.open(rom, romrun::Driver::kBeam, &error)) << error;
  for (int i = 0; i < 120; i++) session.frame(0);
  EXPECT_EQ(session.differing_pixels(ref, &error, c.tolerance), 0) << c.rom << " " << error;
}

std::string case_name(const ::testing::TestParamInfo<ExternalRom>& info) {
  std::string s = info.param.rom;
  const size_t slash = s.rfind('/');
  if (slash != std::string::npos) s = s.substr(slash + 1);
  std::string out;
  for (char ch : s) {
    if (ch == '.') break;
    out += (isalnum((unsigned char)ch) ? ch : '_');
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Suite, PeterLemon, ::testing::ValuesIn(kPeterLemon), case_name);

// The SuperFX suite (peterlemon-gsu): the 31 self-checking instruction tests
// and the 27 demos, through the beam driver. A self-checking ROM prints its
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

class PeterLemonGsu : public ::testing::TestWithParam<GsuRom> {};

TEST_P(PeterLemonGsu, NoFailAndTheLastFrameEqualsTheReference) {
  const std::string dir = vtest::testdata_dir("peterlemon-gsu");
  ASSERT_FALSE(dir.empty());
  const GsuRom& c = GetParam();
  const auto rom = vtest::read_file(dir + "/" + c.rom);
  const auto ref = vtest::read_file(dir + "/" + c.reference);
  ASSERT_FALSE(rom.empty()) << c.rom;
  ASSERT_FALSE(ref.empty()) << c.reference;
  romrun::Session session;
  std::string error;
  ASSERT_TRUE(session.open(rom, romrun::Driver::kBeam, &error)) << error;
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

std::string gsu_name(const ::testing::TestParamInfo<GsuRom>& info) {
  std::string s = info.param.rom;
  const size_t slash = s.rfind('/');
  std::string out;
  for (char ch : s.substr(slash + 1)) {
    if (ch == '.') break;
    out += (isalnum((unsigned char)ch) ? ch : '_');
  }
  return out;
}

void PrintTo(const GsuRom& c, std::ostream* os) { *os << c.rom; }

INSTANTIATE_TEST_SUITE_P(Suite, PeterLemonGsu, ::testing::ValuesIn(gsu_roms()), gsu_name);

// Suites judged by their text (blargg: "Passed") or perceptually (hvdma, whose
// reference is a photograph of a television): the frames were checked by eye
// once (tests/EXTERNAL.md) and are held here by their CRC-32, so any change
// to them is noticed and looked at again.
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
  romrun::Session session;
  std::string error;
  ASSERT_TRUE(session.open(rom, romrun::Driver::kBeam, &error)) << error;
  for (int i = 0; i < c.frames; i++) session.frame(0);
  const auto& pic = session.picture();
  EXPECT_EQ(crc32_compute(pic.data(), pic.size() * 4), c.picture_crc) << c.rom;
}

std::string judged_name(const ::testing::TestParamInfo<JudgedRom>& info) {
  std::string out;
  for (const char* p = info.param.rom; *p && strcmp(p, ".smc") && strcmp(p, ".sfc"); p++)
    out += (isalnum((unsigned char)*p) ? *p : '_');
  return out;
}

INSTANTIATE_TEST_SUITE_P(Suites, Judged, ::testing::ValuesIn(kJudged), judged_name);

}  // namespace
