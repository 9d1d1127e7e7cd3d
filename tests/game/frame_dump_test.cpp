// Frame dumps: the switches and their number forms, file names, the work-RAM
// JSON and its CRC-32 (judged by Python's zlib), the BMP of a presented
// picture (read by Python struct and by ImageMagick) and the PPU files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/frame_dump.h"
#include "game/host_services.h"
#include "snes/ppu/ppu.h"
#include "tests/support/test_io.h"
#include "tests/support/test_support.h"

namespace {

// Feeds invented work RAM, pictures and PPU state to the frame dumper and inspects the files it
// writes. A test sets the environment switches, calls init(), then hands data to
// framedump_callback, FrameDump_Present or FrameDump_Ppu and looks for files named after the frame
// number. Python and ImageMagick read the results, so the writer is not judged by its own code.
// Folder, range, pixel switch and hook are globals filled by FrameDump_Init, so those switches
// must be set before init(); the video switch also works when set later.
class FrameDumpTest : public ::testing::Test {
 protected:
  // Cleared before the test as well as after it, since the shell that starts the tests may have
  // these variables set.
  void SetUp() override { clear_env(); }
  void TearDown() override {
    clear_env();
    // The hook is a global that would otherwise stay installed after the test.
    g_framedump_callback = nullptr;
  }
  static void clear_env() {
    for (const char* v : {"CORVANE_FRAMEDUMP_PIXELS", "CORVANE_FRAMEDUMP_START", "CORVANE_FRAMEDUMP_END",
                          "CORVANE_FRAMEDUMP_VIDEO"})
      unsetenv(v);
  }
  // Initialises on the temporary folder and returns what was printed.
  std::string init() {
    testing::internal::CaptureStderr();
    const int rc = FrameDump_Init(dir_.path().c_str());
    std::string printed = testing::internal::GetCapturedStderr();
    // On success FrameDump_Init returns the number of characters it printed; a refused folder
    // gives -1 instead.
    EXPECT_EQ(rc, (int)printed.size());
    return printed;
  }
  std::string file(uint32_t frame, const char* suffix) const {
    char name[64];
    // %06u pads to six digits but does not cut, so frame 5 gives "frame_000005" and frame 1234567
    // keeps all seven digits.
    snprintf(name, sizeof name, "frame_%06u%s", frame, suffix);
    return dir_.file(name);
  }

  vtest::TempDir dir_;
};

TEST_F(FrameDumpTest, InitPrintsTheRangeAndInstallsTheHook) {
  // With no range set, each 32-bit frame number is inside it: 4294967295 is the largest uint32_t.
  EXPECT_EQ(init(), "framedump: writing to '" + dir_.path() + "' frames 0..4294967295\n");
  EXPECT_EQ(g_framedump_callback, &framedump_callback);
  EXPECT_STREQ(g_framedump_dir, dir_.path().c_str());
  EXPECT_EQ(g_framedump_pixels, 0);

  // A directory that does not exist yet is created.
  const std::string sub = dir_.file("a/b");
  testing::internal::CaptureStderr();
  FrameDump_Init(sub.c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::is_directory(sub));

  // A name that does not fit is refused rather than cut into another folder.
  g_framedump_callback = nullptr;
  // The path comes to exactly 512 characters whatever the folder's length: with a folder of 20 it
  // is 20 + 1 + 491.
  const std::string too_long = dir_.path() + "/" + std::string(511 - dir_.path().size(), 'd');
  testing::internal::CaptureStderr();
  EXPECT_EQ(FrameDump_Init(too_long.c_str()), -1);
  testing::internal::GetCapturedStderr();
  // The hook was cleared just before, so null proves that the refused call installed nothing; the
  // folder name must likewise still be the earlier one.
  EXPECT_EQ(g_framedump_callback, nullptr);
  EXPECT_STREQ(g_framedump_dir, sub.c_str());
}

TEST_F(FrameDumpTest, RangeNumbersInAutomaticBase) {
  // The prefix selects the base: "0x10" and octal "020" both mean 16, and "0X20" means 32. An
  // empty value counts as unset and leaves that end of the range at its default.
  struct Case {
    const char* start;  // null: unset
    const char* end;
    uint32_t want_start, want_end;
  } cases[] = {
      {"0x10", nullptr, 16, 0xFFFFFFFFu}, {"020", "0X20", 16, 32}, {"", "", 0, 0xFFFFFFFFu},
      {"7", "7", 7, 7},                   {nullptr, "4294967295", 0, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    // Without this, a value from the previous row would remain where the row's null means unset.
    clear_env();
    if (c.start) setenv("CORVANE_FRAMEDUMP_START", c.start, 1);
    if (c.end) setenv("CORVANE_FRAMEDUMP_END", c.end, 1);
    EXPECT_EQ(init(), "framedump: writing to '" + dir_.path() + "' frames " + std::to_string(c.want_start) + ".." +
                          std::to_string(c.want_end) + "\n")
        << (c.start ? c.start : "(unset)");
    EXPECT_EQ(g_framedump_start, c.want_start);
    EXPECT_EQ(g_framedump_end, c.want_end);
  }
  // Frames outside start..end write nothing.
  clear_env();
  // Both ends belong to the range, so of the frames 9 to 12 only 10 and 11 leave files.
  setenv("CORVANE_FRAMEDUMP_START", "10", 1);
  setenv("CORVANE_FRAMEDUMP_END", "11", 1);
  init();
  std::vector<uint8_t> wram(131072, 1);
  for (uint32_t f : {9u, 10u, 11u, 12u}) framedump_callback(f, wram.data());
  // Null work RAM for a frame inside the range must be tolerated.
  framedump_callback(10, nullptr);
  EXPECT_FALSE(std::filesystem::exists(file(9, ".json")));
  EXPECT_TRUE(std::filesystem::exists(file(10, ".json")));
  EXPECT_TRUE(std::filesystem::exists(file(11, "_wram.bin")));
  EXPECT_FALSE(std::filesystem::exists(file(12, ".json")));
}

TEST_F(FrameDumpTest, WorkRamFilesAndTheirCrc) {
  init();
  std::vector<uint8_t> wram(131072);
  // i * 31 alone repeats every 256 bytes; adding i >> 9 shifts each 512-byte block by one more, so
  // byte 0 is 0 and byte 512 is 1. A block written in the wrong place therefore changes the file.
  for (size_t i = 0; i < wram.size(); i++) wram[i] = (uint8_t)(i * 31 + (i >> 9));
  framedump_callback(5, wram.data());
  framedump_callback(1234567, wram.data());
  EXPECT_TRUE(std::filesystem::exists(dir_.file("frame_000005.json")));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("frame_1234567_wram.bin")));
  // This ties the file to the memory handed in; the script below then only has to compare the
  // stored CRC with zlib's result for that file.
  EXPECT_EQ(vtest::read_text(dir_.file("frame_000005_wram.bin")), std::string(wram.begin(), wram.end()));
  const char* check = R"(
import sys, json, zlib
text = open(sys.argv[1]).read()
doc = json.loads(text)
crc = zlib.crc32(open(sys.argv[2], 'rb').read())
assert doc == {'frame': 5, 'wram_size': 131072, 'crc32_wram': '0x%08X' % crc}, doc
expected = '{\n  "frame": 5,\n  "wram_size": 131072,\n  "crc32_wram": "0x%08X"\n}\n' % crc
assert text == expected, repr(text)
print('ok')
)";
  std::string out;
  // The script compares the parsed values and also the exact text, so spacing, member order and
  // the eight upper-case digits of the CRC are fixed as well.
  EXPECT_EQ(vtest::run_python(check, {dir_.file("frame_000005.json"), dir_.file("frame_000005_wram.bin")}, &out), 0)
      << out;
  // No picture or video files without CORVANE_FRAMEDUMP_PIXELS.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("frame_000005.bmp")));
}

// A 7 x 5 picture inside rows of 9 pixels: every pixel a different colour.
std::vector<uint32_t> picture(uint32_t width, uint32_t height, uint32_t stride) {
  // Columns beyond the width keep 0xDEADBEEF, which would turn up in the output if a writer
  // ignored the stride.
  std::vector<uint32_t> px((size_t)stride * height, 0xDEADBEEF);
  // For 7 x 5 the largest channel values are 216, 240 and 86, so none spills into its neighbour.
  // Pixel (2, 1) has red 72, green 60 and blue 25, which is 0x483C19.
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) px[(size_t)y * stride + x] = (x * 36) << 16 | (y * 60) << 8 | (x * 7 + y * 11);
  return px;
}

TEST_F(FrameDumpTest, PresentWritesATopDownBmp) {
  setenv("CORVANE_FRAMEDUMP_PIXELS", "1", 1);
  init();
  ASSERT_EQ(g_framedump_pixels, 1);
  const uint32_t w = 7, h = 5, stride = 9;
  std::vector<uint32_t> px = picture(w, h, stride);
  // The pitch is in bytes: 9 * 4 = 36, of which only 28 belong to the picture.
  FrameDump_Present(3, px.data(), stride * 4, w, h);
  const std::string bmp = file(3, ".bmp");
  ASSERT_TRUE(std::filesystem::exists(bmp));
  // 14 bytes of file header and 40 of picture header make 54; with 7 * 5 * 4 bytes of pixels the
  // file has 194. Four-byte pixels need no padding at the row ends.
  EXPECT_EQ(std::filesystem::file_size(bmp), 54u + w * h * 4);

  // Header fields and pixels, read independently.
  const char* check = R"(
import sys, struct
data = open(sys.argv[1], 'rb').read()
w, h = int(sys.argv[2]), int(sys.argv[3])
fields = struct.unpack('<2sIIIIiiHHII16s', data[:54])
assert fields == (b'BM', 54 + w * h * 4, 0, 54, 40, w, -h, 1, 32, 0, w * h * 4, bytes(16)), fields
for y in range(h):
    for x in range(w):
        b, g, r, z = data[54 + (y * w + x) * 4: 58 + (y * w + x) * 4]
        assert (r, g, b, z) == ((x * 36) & 255, (y * 60) & 255, (x * 7 + y * 11) & 255, 0), (x, y)
print('ok')
)";
  std::string out;
  // The script expects the height as -5, the BMP way of saying that the top row is stored first,
  // so row y of the file is row y of the picture. The fourth byte of each pixel must be 0.
  EXPECT_EQ(vtest::run_python(check, {bmp, std::to_string(w), std::to_string(h)}, &out), 0) << out;

  out.clear();
  ASSERT_EQ(vtest::run_command("identify -format '%w %h %m' " + vtest::shell_quote(bmp), &out), 0);
  EXPECT_EQ(out, "7 5 BMP3");  // the 40-byte header of BMP version 3
  const std::string raw = dir_.file("im.rgb");
  ASSERT_EQ(vtest::run_command("convert " + vtest::shell_quote(bmp) + " -depth 8 rgb:" + vtest::shell_quote(raw)),
            0);
  std::string rgb = vtest::read_text(raw);
  ASSERT_EQ(rgb.size(), (size_t)w * h * 3);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      // The source index steps by the stride and the raw file by the width: pixel (2, 1) is entry
      // 11 of px and begins at byte 27 of rgb.
      const uint32_t p = px[(size_t)y * stride + x];
      const size_t at = ((size_t)y * w + x) * 3;
      EXPECT_EQ((uint8_t)rgb[at], (uint8_t)(p >> 16)) << x << "," << y;
      EXPECT_EQ((uint8_t)rgb[at + 1], (uint8_t)(p >> 8)) << x << "," << y;
      EXPECT_EQ((uint8_t)rgb[at + 2], (uint8_t)p) << x << "," << y;
    }
}

TEST_F(FrameDumpTest, PresentRefusesBadGeometry) {
  setenv("CORVANE_FRAMEDUMP_PIXELS", "1", 1);
  setenv("CORVANE_FRAMEDUMP_END", "10", 1);
  init();
  std::vector<uint32_t> px(16385 * 2, 0);
  // Each row breaks a single rule. Four pixels need a pitch of 16, so 15 is refused; 16385 is too
  // large as a width and as a height; and frame 11 lies beyond the end of 10 set above.
  struct Case {
    uint32_t frame;
    const void* pixels;
    uint32_t pitch, width, height;
  } cases[] = {
      {1, px.data(), 4 * 4 - 1, 4, 2},  // pitch one byte short of a row
      {2, px.data(), 16385 * 4, 16385, 1},
      {3, px.data(), 16, 4, 0},
      {4, px.data(), 16, 0, 1},
      {5, nullptr, 16, 4, 1},
      {11, px.data(), 16, 4, 1},  // out of range
      {6, px.data(), 16, 4, 16385},
  };
  for (const Case& c : cases) FrameDump_Present(c.frame, c.pixels, c.pitch, c.width, c.height);
  // No file may be left behind at all, not even an empty one, so a single look at the folder
  // covers all the rows.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  FrameDump_Present(7, px.data(), 16, 4, 1);  // the same call, valid
  EXPECT_TRUE(std::filesystem::exists(file(7, ".bmp")));
}

TEST_F(FrameDumpTest, PixelSwitchMustBeExactlyOne) {
  Ppu* ppu = ppu_init();
  ASSERT_NE(ppu, nullptr);
  std::vector<uint8_t> wram(131072, 0x11);
  std::vector<uint32_t> px(16, 0x00FF00FF);
  // The video switch is on, so only the pixel switch can hold back the PPU files.
  setenv("CORVANE_FRAMEDUMP_VIDEO", "1", 1);
  // "1 " and "11" would pass a check that read a number or looked only at the first character.
  for (const char* value : {"1 ", "11", "", "0"}) {
    setenv("CORVANE_FRAMEDUMP_PIXELS", value, 1);
    // The pixel switch is taken over at initialisation, so each value needs a new init().
    init();
    EXPECT_EQ(g_framedump_pixels, 0) << "'" << value << "'";
    // The geometry is valid, 16 pixels as 4 x 4 with a pitch of 16, so a missing file can only be
    // due to the switch.
    FrameDump_Present(1, px.data(), 16, 4, 4);
    FrameDump_Ppu(1, ppu);
    framedump_callback(1, wram.data());
    EXPECT_FALSE(std::filesystem::exists(file(1, ".bmp"))) << value;
    EXPECT_FALSE(std::filesystem::exists(file(1, "_vram.bin"))) << value;
    EXPECT_FALSE(std::filesystem::exists(file(1, "_ppu.json"))) << value;
    EXPECT_TRUE(std::filesystem::exists(file(1, "_wram.bin"))) << value;  // regardless of the switch
  }
  ppu_free(ppu);
}

TEST_F(FrameDumpTest, PpuFilesNeedTheVideoSwitch) {
  Ppu* ppu = ppu_init();
  ASSERT_NE(ppu, nullptr);
  // Neighbouring words differ and most have two unequal bytes, so swapped bytes are noticed: word
  // 7 is 277, or 0x0115, stored as 0x15 then 0x01.
  for (int i = 0; i < 0x8000; i++) ppu->vram[i] = (uint16_t)(i * 3 + 0x100);
  for (int i = 0; i < 256; i++) ppu->cgram[i] = (uint16_t)(0x7FFF - i);
  // The registers get values that differ from field to field, so that a mix-up between two of them
  // shows in the JSON.
  PpuRegs& r = ppu->regs;
  r.bgmode = 1;
  // The two bytes are joined with bg34nba on top, giving 0x4321 as bg_tile_address.
  r.bg12nba = 0x21;
  r.bg34nba = 0x43;
  for (int i = 0; i < 4; i++) {
    r.bgsc[i] = (uint8_t)(0x10 + i);
    r.hofs[i] = (uint16_t)(0x100 + i);
    r.vofs[i] = (uint16_t)(0x200 + i);
    r.wh[i] = (uint8_t)(0x40 + i);
  }
  r.tm = 0x11;
  r.ts = 0x02;
  r.tmw = 0x01;
  r.tsw = 0x04;
  r.cgadsub = 0xA1;
  r.cgwsel = 0x02;
  r.fixedColor = 0x7C1F;
  // These three become one number with w12sel lowest and wobjsel highest: 0x674523.
  r.w12sel = 0x23;
  r.w34sel = 0x45;
  r.wobjsel = 0x67;

  setenv("CORVANE_FRAMEDUMP_PIXELS", "1", 1);
  init();
  FrameDump_Ppu(8, ppu);  // CORVANE_FRAMEDUMP_VIDEO unset
  EXPECT_FALSE(std::filesystem::exists(file(8, "_ppu.json")));
  setenv("CORVANE_FRAMEDUMP_VIDEO", "1", 1);  // read on every call
  FrameDump_Ppu(8, ppu);
  FrameDump_Ppu(9, nullptr);
  EXPECT_FALSE(std::filesystem::exists(file(9, "_ppu.json")));

  std::string vram = vtest::read_text(file(8, "_vram.bin"));
  // 0x8000 words of two bytes each; the palette's 256 words make 512 bytes in the same way.
  ASSERT_EQ(vram.size(), 65536u);
  EXPECT_EQ((uint8_t)vram[2 * 7], (uint8_t)(7 * 3 + 0x100));  // word 7 low byte at byte 14
  EXPECT_EQ((uint8_t)vram[2 * 7 + 1], (uint8_t)((7 * 3 + 0x100) >> 8));
  std::string cgram = vtest::read_text(file(8, "_cgram.bin"));
  ASSERT_EQ(cgram.size(), 512u);
  EXPECT_EQ((uint8_t)cgram[0], 0xFF);
  EXPECT_EQ((uint8_t)cgram[1], 0x7F);
  const char* check = R"(
import sys, json
text = open(sys.argv[1]).read()
assert text.endswith('}\n') and text.count('\n') == 1, repr(text)
doc = json.loads(text)
want = {'frame': 8, 'bgmode': 1, 'bg_tile_address': 0x4321, 'bg_maps': [16, 17, 18, 19],
        'hscroll': [256, 257, 258, 259], 'vscroll': [512, 513, 514, 515], 'screen_enabled': [0x11, 2],
        'screen_windowed': [1, 4], 'cgadsub': 0xA1, 'cgwsel': 2, 'fixed_color': 0x7C1F,
        'windowsel': 0x674523, 'window_positions': [64, 65, 66, 67]}
assert doc == want, doc
assert list(doc) == list(want), list(doc)
print('ok')
)";
  std::string out;
  // The script wants the whole document on one line with a newline at its end, and comparing the
  // key lists fixes the order of the members too.
  EXPECT_EQ(vtest::run_python(check, {file(8, "_ppu.json")}, &out), 0) << out;
  ppu_free(ppu);
}

}  // namespace
