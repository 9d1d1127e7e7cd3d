// The state dump on a machine made from a ca65 ROM: the files and their order,
// the JSON files (parsed by Python's json), the memories, the picture (the BMP
// read back by ImageMagick), and machines without a PPU, a DMA unit or with a
// SuperFX; refused geometry and names that do not fit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game/audio_trace.h"
#include "game/state_dump.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "snes/cart.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "tests/support/test_io.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

// Dumps the state of a live ROM session and compares each file with the machine's globals, with
// the logs collected again, or with what Python and ImageMagick read. This list is in the order in
// which the dump writes; a test removes what its case should not produce, then compares the rest
// with the error messages or the folder listing. The machine does not run between a dump and its
// checks, so the live values still match the files. Tests that swap a machine part or the working
// folder put it back right after the dump.
const std::vector<std::string> kAllSuffixes = {".fb.bgrx",  ".fb.bmp",   ".wram.bin", ".vram.bin", ".cgram.bin",
                                               ".oam.bin",  ".sram.bin", ".regs.json", ".ppuw.tsv", ".dma.tsv",
                                               ".gsu.tsv",  ".apu.tsv",  ".info.json"};

// Keeps the writing order, which the comparison of error messages needs. A name that is not in the
// list removes nothing and is not reported.
std::vector<std::string> suffixes_without(std::initializer_list<const char*> left_out) {
  std::vector<std::string> out;
  for (const std::string& s : kAllSuffixes)
    if (std::none_of(left_out.begin(), left_out.end(), [&](const char* x) { return s == x; })) out.push_back(s);
  return out;
}

// A set, because directory iteration has no fixed order. Comparing whole sets also catches files
// that should not be there.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// A picture with side margins of 16 pixels; every row and column distinct.
struct Picture {
  static constexpr int kMargin = 16;
  // 288 pixels per row, so a dump that ignored the pitch or the margin would pick up shifted rows.
  static constexpr int kStride = 256 + 2 * kMargin;
  int height;
  std::vector<uint32_t> px;
  // Starts all white, and only the inner 256 columns are overwritten. Inner pixels have 0xAB in
  // the top byte, so a white one in the output can only come from a margin.
  explicit Picture(int h) : height(h), px((size_t)kStride * h, 0xFFFFFFFF) {
    // Red is x, green is 3y modulo 256 and blue is x XOR y: the pixel at (5, 2) is 0xAB050607. A
    // swap of channels, rows or columns therefore shows.
    for (int y = 0; y < h; y++)
      for (int x = 0; x < 256; x++) at(x, y) = (uint32_t)(x << 16 | (y * 3 & 255) << 8 | ((x ^ y) & 255)) | 0xAB000000u;
  }
  // Counts x from the first column after the left margin: (0, 1) is element 288 + 16 = 304.
  // Nothing is range-checked.
  uint32_t& at(int x, int y) { return px[(size_t)y * kStride + kMargin + x]; }
  // In bytes, as the dump expects, and not in pixels: 288 x 4 = 1152.
  int pitch() const { return kStride * 4; }
};

class StateDumpTest : public ::testing::Test {
 protected:
  // Runs four frames, so the ROM has set its registers and its NMI handler has written before a
  // test dumps the machine.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(session_.open(vtest::read_file(vtest::rom_path("game_state_dump")), romrun::Driver::kGeneric, &error))
        << error;
    for (int i = 0; i < 4; i++) session_.frame();
    ASSERT_NE(g_snes, nullptr);
    ASSERT_NE(g_ppu, nullptr);
  }
  // Without a picture it passes null pixels, pitch 0 and height 0, which the dump accepts as no
  // picture. The messages go to stderr_, which each call overwrites, so a test must check them
  // before its next dump.
  int dump(const std::string& directory, const Picture* pic, const char* prefix = "snap") {
    testing::internal::CaptureStderr();
    int rc = snes_state_dump(directory.c_str(), prefix, pic ? pic->px.data() : nullptr, pic ? pic->pitch() : 0,
                             Picture::kMargin, pic ? pic->height : 0, snes_frame_counter);
    stderr_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  std::set<std::string> expected(const std::vector<std::string>& suffixes, const char* prefix = "snap") {
    std::set<std::string> names;
    for (const std::string& s : suffixes) names.insert(prefix + s);
    return names;
  }
  // A Python assertion that fails ends the script with a nonzero status, and its output then
  // explains the test failure. The check is not fatal, so callers also compare the returned text.
  std::string python(const char* script, const std::vector<std::string>& args) {
    std::string out;
    EXPECT_EQ(vtest::run_python(script, args, &out), 0) << out;
    return out;
  }

  romrun::Session session_;
  vtest::TempDir dir_;
  std::string stderr_;
};

TEST_F(StateDumpTest, WritesEveryFileInOrder) {
  Picture pic(224);
  // Into a folder that does not exist every open fails, and the messages show
  // the order in which the files are written.
  const std::string absent = dir_.file("absent");
  // The result is -1, yet the dump goes on to the other files after a failed open; otherwise only
  // the first message would appear.
  EXPECT_EQ(dump(absent, &pic), -1);
  std::string want;
  for (const std::string& s : suffixes_without({".gsu.tsv"}))
    want += "state_dump: cannot open '" + absent + "/snap" + s + "'\n";
  EXPECT_EQ(stderr_, want);

  EXPECT_EQ(dump(dir_.path(), &pic), 0);
  EXPECT_EQ(stderr_, "");
  EXPECT_EQ(listing(dir_.path()), expected(suffixes_without({".gsu.tsv"})));

  // A cartridge with a SuperFX adds its job log between the DMA and audio files.
  SuperFx* saved = g_snes->cart->superfx;
  g_snes->cart->superfx = reinterpret_cast<SuperFx*>(&pic);  // only tested for presence
  EXPECT_EQ(dump(absent, nullptr, "gsu"), -1);
  g_snes->cart->superfx = saved;
  want.clear();
  for (const std::string& s : suffixes_without({".fb.bgrx", ".fb.bmp"}))
    want += "state_dump: cannot open '" + absent + "/gsu" + s + "'\n";
  EXPECT_EQ(stderr_, want);
  g_snes->cart->superfx = reinterpret_cast<SuperFx*>(&pic);
  EXPECT_EQ(dump(dir_.path(), nullptr, "gsu"), 0);
  g_snes->cart->superfx = saved;
  // No job ran, so the log holds only its heading.
  EXPECT_EQ(vtest::read_text(dir_.file("gsu.gsu.tsv")), "# start_master\tstop_master\tclocks\tpc24\n");
}

TEST_F(StateDumpTest, MemoriesAndRegisters) {
  ASSERT_EQ(dump(dir_.path(), nullptr), 0);
  EXPECT_EQ(listing(dir_.path()), expected(suffixes_without({".fb.bgrx", ".fb.bmp", ".gsu.tsv"})));
  // The length is given because the memory contains zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(vtest::read_text(dir_.file("snap.wram.bin")), std::string((const char*)g_ram, 131072));
  std::string cgram = vtest::read_text(dir_.file("snap.cgram.bin"));
  ASSERT_EQ(cgram.size(), 512u);
  // Colours are stored as words with the low byte first: 0x1234 and 0x001F. The explicit length
  // keeps the final zero byte.
  EXPECT_EQ(cgram.substr(0, 4), std::string("\x34\x12\x1F\x00", 4));
  std::string vram = vtest::read_text(dir_.file("snap.vram.bin"));
  ASSERT_EQ(vram.size(), 65536u);
  EXPECT_EQ(vram.substr(0x2000, 4), std::string("\xFF\x00\xFF\x00", 4));  // word $1000 = byte $2000
  std::string oam = vtest::read_text(dir_.file("snap.oam.bin"));
  ASSERT_EQ(oam.size(), 544u);
  EXPECT_EQ(oam.substr(0, 4), "\x40\x30\x02\x31");
  // The 32-byte high table follows the 512 bytes of the main one, which makes 544.
  EXPECT_EQ(oam.substr(512), std::string((const char*)g_ppu->highOam, 32));
  std::string sram = vtest::read_text(dir_.file("snap.sram.bin"));
  ASSERT_EQ(sram.size(), 8192u);
  EXPECT_EQ(sram.substr(0, 2), "\x5A\xA5");

  std::ostringstream info_args;
  // The order has to match the script's split: frame, master clock, line, dot, layer mask. The
  // cast makes the mask print as a number even if its type is a character type.
  info_args << snes_frame_counter << " " << g_cpu->master_clock << " " << g_snes->timing.line << " "
            << g_snes->timing.dot << " " << (int)g_snes_ppu_dbg_layer_mask;
  // The end of the register file is checked as text, because a JSON parser accepts other layouts
  // too. Only the named register values are compared, while the summary is compared as a whole, so
  // an extra or missing key fails there.
  const char* check = R"(
import sys, json
regs_text = open(sys.argv[1]).read()
regs = json.loads(regs_text)
frame, master, vpos, hpos, mask = map(int, sys.argv[3].split())
assert regs_text.endswith('  ]\n}\n'), repr(regs_text[-20:])
assert regs['frame'] == frame
assert (regs['bgmode'], regs['bgsc'], regs['bg_tile_adr']) == (1, [4, 0, 0, 0], 1), regs
assert regs['vscroll'][1] == 0x105, regs
assert regs['window'] == [0x40, 0xC0, 0, 0] and regs['windowsel'] == 0x23, regs
assert (regs['tm'], regs['cgwsel'], regs['cgadsub'], regs['inidisp']) == (0x11, 2, 0xA1, 15), regs
assert len(regs['m7matrix']) == 8
dma = regs['dma']
assert [c['ch'] for c in dma] == list(range(8)), dma
assert dma[5] == {'ch': 5, 'mode': 2, 'indirect': 1, 'fromB': 0, 'bAdr': 13, 'aBank': 0x7E, 'aAdr': 0x1234,
                  'indBank': 0x7F, 'size': 256, 'hdmaActive': 0}, dma[5]
info = json.loads(open(sys.argv[2]).read())
want = {'frame': frame, 'fb_width': 256, 'fb_height': 0, 'pixel_format': 'BGRX8888', 'source': 'corvane',
        'layer_mask': mask, 'sram_size': 8192, 'master_clock': master, 'vpos': vpos, 'hpos': hpos}
assert info == want, (info, want)
print('ok')
)";
  EXPECT_EQ(python(check, {dir_.file("snap.regs.json"), dir_.file("snap.info.json"), info_args.str()}), "ok\n");
}

TEST_F(StateDumpTest, LogsOfTheFrame) {
  ASSERT_EQ(dump(dir_.path(), nullptr), 0);
  // The PPU write log: the NMI handler's two BG1HOFS writes are in every frame.
  std::vector<PpuWlogEntry> items(65536);
  int evicted = 0;
  // Collects the same frame that was dumped and shrinks the vector to the number of entries
  // returned.
  items.resize(ppu_wlog_collect(snes_frame_counter, items.data(), 65536, &evicted));
  ASSERT_FALSE(items.empty());
  // The heading carries a note when the ring no longer holds the whole frame, so the expected text
  // has to follow the same flag.
  std::string want = std::string("# frame\tline\taddr\tvalue\tsource") + (evicted ? "\t(ring evicted part of this frame)" : "") + "\n";
  bool saw_hofs = false;
  for (const PpuWlogEntry& e : items) {
    char row[64];
    const char* names[] = {"cpu", "dma", "hdma", "replay"};
    snprintf(row, sizeof row, "%u\t%d\t%04X\t%02X\t%s\n", e.frame, e.line, e.reg, e.value,
             e.source < 4 ? names[e.source] : "?");
    want += row;
    // Register $210D is BG1HOFS and source 0 is the CPU. Finding such a row shows that the log
    // holds real writes and not just matching text.
    saw_hofs |= e.reg == 0x210D && e.source == 0;
  }
  EXPECT_TRUE(saw_hofs);
  EXPECT_EQ(vtest::read_text(dir_.file("snap.ppuw.tsv")), want);
  // The DMA probe is built empty.
  EXPECT_EQ(vtest::read_text(dir_.file("snap.dma.tsv")), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
  // Audio-port events: the newest ones the trace holds.
  std::vector<AudioTracePortEvent> ports(65536);
  uint64_t oldest = 0, total = 0;
  ports.resize(audio_trace_copy_port_events(0, 65536, ports.data(), &oldest, &total));
  std::string apu = "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n";
  const char* names[] = {"cpu_wr", "spc_rd", "spc_wr", "cpu_rd", "cpu_ap"};
  for (const AudioTracePortEvent& e : ports) {
    char row[96];
    // Kinds 4 to 8 are port events and map to the five names by subtracting 4, so kind 4 is
    // cpu_wr; other kinds print a question mark.
    snprintf(row, sizeof row, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", e.frame, e.scanline, e.hclock,
             e.kind >= 4 && e.kind <= 8 ? names[e.kind - 4] : "?", e.port, e.value, (unsigned long long)e.sample);
    apu += row;
  }
  EXPECT_EQ(vtest::read_text(dir_.file("snap.apu.tsv")), apu);
  EXPECT_GT(ports.size(), 0u);  // the IPL ROM's ready signal at least
}

TEST_F(StateDumpTest, PictureFiles) {
  Picture pic(224);
  ASSERT_EQ(dump(dir_.path(), &pic), 0);
  std::string bgrx = vtest::read_text(dir_.file("snap.fb.bgrx"));
  // 256 pixels per row and not 288: the margins are left out of the file.
  ASSERT_EQ(bgrx.size(), 256u * 224 * 4);
  // Samples rows 0, 37 and so on up to 222. The file has the pixels' own memory layout, 1024 bytes
  // a row, so the unused 0xAB byte must survive too.
  for (int y = 0; y < 224; y += 37)
    EXPECT_EQ(memcmp(bgrx.data() + (size_t)y * 1024, &pic.at(0, y), 1024), 0) << y;
  const std::string bmp = dir_.file("snap.fb.bmp");
  // A row takes 256 x 3 = 768 bytes, already a multiple of four, so the format needs no padding.
  EXPECT_EQ(std::filesystem::file_size(bmp), 54u + 224 * 768);
  // The positive height in the header means that the rows are stored from the bottom up.
  const char* header = R"(
import sys, struct
f = struct.unpack('<2sIIIIiiHHII16s', open(sys.argv[1], 'rb').read()[:54])
assert f == (b'BM', 224 * 768 + 54, 0, 54, 40, 256, 224, 1, 24, 0, 224 * 768, bytes(16)), f
print('ok')
)";
  EXPECT_EQ(python(header, {bmp}), "ok\n");
  std::string out;
  ASSERT_EQ(vtest::run_command("identify -format '%w %h %m' " + vtest::shell_quote(bmp), &out), 0);
  EXPECT_EQ(out, "256 224 BMP3");
  const std::string raw = dir_.file("im.rgb");
  // ImageMagick undoes the bottom-up rows and the blue-first byte order, so the result can be
  // compared with the source from the top in red, green, blue.
  ASSERT_EQ(vtest::run_command("convert " + vtest::shell_quote(bmp) + " -depth 8 rgb:" + vtest::shell_quote(raw)),
            0);
  std::string rgb = vtest::read_text(raw);
  ASSERT_EQ(rgb.size(), 256u * 224 * 3);
  long differ = 0;
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) {
      const uint32_t p = pic.at(x, y);
      const uint8_t* q = (const uint8_t*)rgb.data() + ((size_t)y * 256 + x) * 3;
      if (q[0] != (uint8_t)(p >> 16) || q[1] != (uint8_t)(p >> 8) || q[2] != (uint8_t)p) differ++;
    }
  EXPECT_EQ(differ, 0);
}

TEST_F(StateDumpTest, PictureOmittedOrRefused) {
  Picture pic(10);
  struct Case {
    const char* prefix;
    const uint32_t* pixels;
    int32_t pitch, index, height;
    int result;
    int info_height;  // -1: no files at all
  } cases[] = {
      {"h0", pic.px.data(), pic.pitch(), 16, 0, 0, 0},
      {"null", nullptr, pic.pitch(), 16, 50, 0, 0},
      {"negpitch", pic.px.data(), -4, 16, 10, -1, -1},
      {"negindex", pic.px.data(), pic.pitch(), -1, 10, -1, -1},
      {"negheight", pic.px.data(), pic.pitch(), 16, -1, -1, -1},
      {"tall", pic.px.data(), pic.pitch(), 16, 4097, -1, -1},
  };
  for (const Case& c : cases) {
    // Refusals may print messages; they are captured here to keep them out of the test log and
    // then dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_state_dump(dir_.path().c_str(), c.prefix, c.pixels, c.pitch, c.index, c.height, 1), c.result)
        << c.prefix;
    testing::internal::GetCapturedStderr();
    const std::string info = dir_.file(std::string(c.prefix) + ".info.json");
    if (c.info_height < 0) {
      EXPECT_FALSE(std::filesystem::exists(info)) << c.prefix;
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file(std::string(c.prefix) + ".fb.bmp"))) << c.prefix;
    EXPECT_NE(vtest::read_text(info).find("\"fb_height\": " + std::to_string(c.info_height) + ","), std::string::npos)
        << c.prefix;
  }
  // The tallest accepted picture.
  std::vector<uint32_t> tall((size_t)256 * 4096, 0x123456);
  EXPECT_EQ(snes_state_dump(dir_.path().c_str(), "max", tall.data(), 1024, 0, 4096, 1), 0);
  EXPECT_EQ(std::filesystem::file_size(dir_.file("max.fb.bmp")), 54u + 4096u * 768);
}

TEST_F(StateDumpTest, WithoutPpuOrDma) {
  Ppu* ppu = g_ppu;
  // The three video memories are skipped without a PPU, but the register file is still created and
  // stays empty.
  g_ppu = nullptr;
  EXPECT_EQ(dump(dir_.path(), nullptr, "noppu"), 0);
  g_ppu = ppu;
  EXPECT_EQ(listing(dir_.path()),
            expected(suffixes_without({".fb.bgrx", ".fb.bmp", ".vram.bin", ".cgram.bin", ".oam.bin", ".gsu.tsv"}),
                     "noppu"));
  EXPECT_EQ(vtest::read_text(dir_.file("noppu.regs.json")), "");

  Dma* dma = g_snes->dma;
  // Without a DMA unit the list of channels is empty, and the register file must still be valid
  // JSON.
  g_snes->dma = nullptr;
  EXPECT_EQ(dump(dir_.path(), nullptr, "nodma"), 0);
  g_snes->dma = dma;
  const std::string regs = vtest::read_text(dir_.file("nodma.regs.json"));
  const std::string tail = "  \"hdmaen_last\": " + std::to_string(g_corvane_last_hdmaen) + ",\n  \"dma\": [\n  ]\n}\n";
  // Stops the test if the file is shorter than the tail, because the subtraction below would then
  // wrap around.
  ASSERT_GE(regs.size(), tail.size());
  EXPECT_EQ(regs.substr(regs.size() - tail.size()), tail);
  EXPECT_EQ(python("import sys, json\nprint(json.loads(open(sys.argv[1]).read())['dma'])\n", {dir_.file("nodma.regs.json")}),
            "[]\n");

  // No machine at all: work RAM and the text files only, zeros in the summary.
  Snes* snes = g_snes;
  // Save RAM is reached through the machine's cartridge, so it disappears with g_snes, while work
  // RAM is a global of its own.
  g_snes = nullptr;
  g_ppu = nullptr;
  EXPECT_EQ(dump(dir_.path(), nullptr, "bare"), 0);
  g_snes = snes;
  g_ppu = ppu;
  EXPECT_TRUE(std::filesystem::exists(dir_.file("bare.wram.bin")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("bare.sram.bin")));
  EXPECT_NE(vtest::read_text(dir_.file("bare.info.json")).find("\"sram_size\": 0, "), std::string::npos);
  EXPECT_NE(vtest::read_text(dir_.file("bare.info.json")).find("\"vpos\": 0, \"hpos\": 0}"), std::string::npos);
}

TEST_F(StateDumpTest, NamesInTheWorkingFolderOrTooLong) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  // An empty directory must give bare names in the working folder; joining it with a slash would
  // point at the root of the file system.
  const int rc = dump("", nullptr, "here");
  // The working folder belongs to the whole process, so it is restored before the result is
  // checked.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("here.wram.bin")));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("here.info.json")));

  // A directory whose names cannot fit 1,024 bytes: nothing is written under a
  // cut name, and the binary files count as failed.
  const std::string deep = dir_.path() + "/" + std::string(1010 - dir_.path().size(), 'd');
  // The directory is 1011 bytes long, and "/toolong" with a suffix of at least 8 makes 1027 or
  // more, so none of the names fits.
  EXPECT_EQ(dump(deep, nullptr, "toolong"), -1);
  EXPECT_NE(stderr_.find("does not fit"), std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find("toolong"), std::string::npos) << e.path();
}

}  // namespace
