// Published PPU test ROMs whose picture is set up once and then held: each
// runs on the bare driver for a number of frames, the line renderer draws the
// resulting PPU state, and the frame must equal the author's reference
// screenshot pixel for pixel (decoded by Python's zlib, independently of this
// code). ROMs that change registers mid-frame (HDMA), use hi-res or
// interlace, animate or wait for input need the frame drivers and are not here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snes/cart.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "tests/snes/support/bare_driver.h"
#include "tests/support/test_support.h"

namespace {

// argv: reference PNG, rendered PPM (256 x 224). Prints "diff N" and the
// first differing pixel.
const char* kComparePng = R"PY(
import sys, zlib, struct
def png(path):
    d = open(path, 'rb').read()
    assert d[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    pos, idat, pal = 8, b'', b''
    while pos < len(d):
        n, = struct.unpack('>I', d[pos:pos + 4]); t = d[pos + 4:pos + 8]; c = d[pos + 8:pos + 8 + n]; pos += 12 + n
        if t == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', c[:10])
        elif t == b'IDAT': idat += c
        elif t == b'PLTE': pal = c
    assert depth == 8
    raw = zlib.decompress(idat)
    bpp = {2: 3, 6: 4, 0: 1, 3: 1}[ctype]
    stride, out, prev, i = w * bpp, [], bytearray(w * bpp), 0
    for y in range(h):
        ft = raw[i]; i += 1
        line = bytearray(raw[i:i + stride]); i += stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0; b = prev[x]; c = prev[x - bpp] if x >= bpp else 0
            if ft == 1: line[x] = (line[x] + a) & 255
            elif ft == 2: line[x] = (line[x] + b) & 255
            elif ft == 3: line[x] = (line[x] + ((a + b) >> 1)) & 255
            elif ft == 4:
                p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else (b if pb <= pc else c))) & 255
        prev = line
        for x in range(w):
            if ctype == 3: k = line[x]; out.append(tuple(pal[3 * k:3 * k + 3]))
            elif ctype == 0: out.append((line[x],) * 3)
            else: out.append(tuple(line[x * bpp:x * bpp + 3]))
    return w, h, out
w, h, ref = png(sys.argv[1])
body = open(sys.argv[2], 'rb').read()
body = body[body.index(b'255\n') + 4:]
got = [tuple(body[i:i + 3]) for i in range(0, 256 * 224 * 3, 3)]
if (w, h) != (256, 224):
    print('size %dx%d' % (w, h)); sys.exit(0)
diff = [(k % 256, k // 256, ref[k], got[k]) for k in range(256 * 224) if ref[k] != got[k]]
print('diff %d %s' % (len(diff), diff[0] if diff else ''))
)PY";

struct Case {
  const char* rom;
  const char* reference;
};

const Case kCases[] = {
    {"HelloWorld/HelloWorld.sfc", "HelloWorld/HelloWorld.png"},
    {"PPU/BGMAP/8x8/2BPP/8x8BG1Map2BPP32x328PAL/8x8BG1Map2BPP32x328PAL.sfc",
     "PPU/BGMAP/8x8/2BPP/8x8BG1Map2BPP32x328PAL/8x8BG1Map2BPP32x328PAL.png"},
    {"PPU/BGMAP/8x8/2BPP/8x8BG4Map2BPP32x328PAL/8x8BG4Map2BPP32x328PAL.sfc",
     "PPU/BGMAP/8x8/2BPP/8x8BG4Map2BPP32x328PAL/8x8BG4Map2BPP32x328PAL.png"},
    {"PPU/BGMAP/8x8/4BPP/8x8BGMap4BPP32x328PAL/8x8BGMap4BPP32x328PAL.sfc",
     "PPU/BGMAP/8x8/4BPP/8x8BGMap4BPP32x328PAL/8x8BGMap4BPP32x328PAL.png"},
    {"PPU/BGMAP/8x8/8BPP/TileFlip/8x8BGMapTileFlip.sfc", "PPU/BGMAP/8x8/8BPP/TileFlip/8x8BGMapTileFlip.png"},
    {"PPU/Blend/HiColor/HiColor575Myst/HiColor575Myst.sfc", "PPU/Blend/HiColor/HiColor575Myst/HiColor575Myst.png"},
    {"PPU/Rings/Rings.sfc", "PPU/Rings/Rings.png"},
    {"PlotPixel/Mode7/PlotPixelMode7.sfc", "PlotPixel/Mode7/PlotPixelMode7.png"},
};

TEST(ReferenceRoms, StaticPicturesMatchScreenshots) {
  const std::string dir = vtest::testdata_dir("peterlemon-snes");
  vtest::TempDir tmp;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rom);
    std::vector<uint8_t> rom = vtest::read_file(dir + "/" + c.rom);
    ASSERT_FALSE(rom.empty());
    std::vector<uint8_t> wram(kSnesWramSize, 0);
    Snes* snes = snes_init(wram.data());
    ASSERT_NE(snes, nullptr);
    ASSERT_TRUE(snes_loadRom(snes, rom.data(), (int)rom.size()));
    snes_reset(snes, 1);
    g_snes = snes;
    g_ppu = snes->ppu;
    BareDriver d;
    ASSERT_TRUE(bare_driver_init(&d, snes, 8));
    bare_driver_reset(&d);
    // 24 frames: set-up done, picture held. The slowest, the blend, spends
    // about six frames in DMA (8 clocks a byte, the DRAM refresh on top) and
    // then fades in over 15 vertical blanks.
    const uint64_t end = snes->masterClock + 357368ull * 24;
    while (snes->masterClock < end) bare_driver_step(&d);

    std::vector<uint32_t> fb(256 * 224, 0xDEADBEEF);
    ASSERT_TRUE(PpuBeginDrawing(snes->ppu, fb.data(), fb.size() * 4, 1024, kPpuRenderLineRenderer));
    for (int line = 0; line <= 224; line++) ppu_runLine(snes->ppu, line);
    std::string ppm = "P6 256 224 255\n";
    for (uint32_t px : fb) {
      ppm += (char)(px >> 16);
      ppm += (char)(px >> 8);
      ppm += (char)px;
    }
    const std::string out = tmp.file("frame.ppm");
    ASSERT_TRUE(vtest::write_file(out, ppm.data(), ppm.size()));
    std::string result;
    ASSERT_EQ(vtest::run_python(kComparePng, {dir + "/" + c.reference, out}, &result), 0) << result;
    EXPECT_EQ(result.substr(0, 7), "diff 0 ") << result;

    bare_driver_free(&d);
    PpuBeginDrawing(snes->ppu, nullptr, 0, 0, 0);
    g_snes = nullptr;
    g_ppu = nullptr;
    snes_free(snes);
  }
}

}  // namespace
