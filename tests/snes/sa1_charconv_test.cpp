// Character conversion types 1 and 2 at 8, 4 and 2 bits per pixel against an
// independent Python model. The model works from pixel coordinates: a packed
// bitmap of (8 << width) pixels per line, leftmost pixel in the lowest bits, and
// the console's planar tile layout (planes 2k and 2k+1 of row y at bytes
// 16k + 2y and 16k + 2y + 1, bit 7 the leftmost pixel). Source data, I-RAM and
// addresses are random.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "snes/sa1.h"
#include "tests/snes/sa1_fixture.h"
#include "tests/support/test_support.h"

namespace {

using sa1test::Chip;

// Every case runs on the emulated chip first, while its settings, starting memory and stimuli are
// appended to one byte stream. The Python program then runs once over the whole stream, and its
// output is compared with the recorded results case by case. The stream carries no tags, so the
// order of the put32 and insert calls must mirror the order of take and u32 in the script. For
// each case the script writes the type 1 read bytes, if there are any, and then all 2048 bytes of
// I-RAM.
const char* kModel = R"PY(
import sys
data = open(sys.argv[1], 'rb').read()
out = open(sys.argv[2], 'wb')
pos = 0
def take(n):
    global pos
    b = data[pos:pos + n]
    pos += n
    return b
def u32():
    return int.from_bytes(take(4), 'little')

def planar_offset(plane, row):
    return 16 * (plane // 2) + 2 * row + (plane & 1)

cases = u32()
for _ in range(cases):
    kind, depth, width = take(3)
    src, dest = u32(), u32()
    iram = bytearray(take(2048))
    bpp = 8 >> depth
    char_bytes = 8 * bpp
    if kind == 1:
        bwsize = u32()
        bw = take(bwsize)
        nreads = u32()
        reads = [u32() for _ in range(nreads)]
        tiles_per_line = 1 << width
        line_pixels = 8 * tiles_per_line
        got = bytearray()
        for o in reads:
            t = o % char_bytes
            if t == 0:
                k = ((o - src) % (1 << 32)) % bwsize // char_bytes
                tx, ty = k % tiles_per_line, k // tiles_per_line
                tile = bytearray(char_bytes)
                for y in range(8):
                    for x in range(8):
                        bit = ((8 * ty + y) * line_pixels + 8 * tx + x) * bpp
                        byte = bw[(src + bit // 8) % (1 << 32) % bwsize]
                        pixel = (byte >> (bit % 8)) & ((1 << bpp) - 1)
                        for p in range(bpp):
                            if (pixel >> p) & 1:
                                tile[planar_offset(p, y)] |= 0x80 >> x
                for i, b in enumerate(tile):
                    iram[(dest + i) & 0x7FF] = b
            got.append(iram[(dest + t) & 0x7FF])
        out.write(bytes(got))
    else:
        nlines = u32()
        line = 0
        for _ in range(nlines):
            pixels = take(8)
            half, row = line >> 3, line & 7
            base = (dest & ~(2 * char_bytes - 1)) + half * char_bytes
            for p in range(bpp):
                b = 0
                for x in range(8):
                    b |= ((pixels[x] >> p) & 1) << (7 - x)
                iram[(base + planar_offset(p, row)) & 0x7FF] = b
            line = (line + 1) & 15
    out.write(bytes(iram))
)PY";

// Little-endian, as the script's u32() expects: 0x3000 goes out as 00 30 00 00.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back((uint8_t)(x >> (8 * i)));
}

struct Outcome {
  // Stays empty for type 2, so the comparison then covers I-RAM alone.
  std::vector<uint8_t> reads;  // type 1: the bytes the main CPU read
  std::vector<uint8_t> iram;
};

TEST(Sa1CharacterConversion, MatchesTheModelOnRandomData) {
  // The fixed seed makes a failure repeatable. All draws share this generator, so adding or moving
  // one changes every later case.
  std::mt19937 rng(2231);
  std::vector<uint8_t> input;
  std::vector<Outcome> ours;
  const int kRounds = 4;
  // The script loops on this count: 2 types, 3 depths and 4 rounds make 24 cases. It must change
  // together with the loops.
  put32(input, 2 * 3 * kRounds);
  for (int kind = 1; kind <= 2; kind++) {
    for (uint8_t depth = 0; depth < 3; depth++) {
      for (int round = 0; round < kRounds; round++) {
        // Depth 0 takes widths 0 to 3, depth 1 takes 1 to 4 and depth 2 takes 2 to 5, so type 1
        // meets every width from 1 to 32 characters per line.
        const uint8_t width = (uint8_t)(kind == 1 ? (round + depth) % 6 : 0);
        const size_t bw_size = round == 3 ? 0x6000 : 0x8000;  // also a size that is not a power of two
        Chip c(bw_size);
        for (auto& b : c.bwram) b = (uint8_t)rng();
        for (auto& b : c.s->iram) b = (uint8_t)rng();
        // Not aligned to a character. The model converts where the address itself is a multiple of
        // the character size, so reads before the first such address return the random I-RAM.
        const uint32_t src = kind == 1 ? rng() % 0x2000 : 0;
        // A character may run past the end of I-RAM and wrap to its start, which the model follows
        // with its 0x7FF mask.
        const uint32_t dest = 0x3000 + rng() % 0x800;
        input.push_back((uint8_t)kind);
        input.push_back(depth);
        input.push_back(width);
        put32(input, src);
        put32(input, dest);
        // Taken before any register write, because the model has to start from the I-RAM as it was
        // before conversion.
        input.insert(input.end(), c.s->iram, c.s->iram + kSa1IramSize);
        Outcome o;
        c.w(0x2230, kind == 1 ? 0xB0 : 0xA0);
        c.w(0x2231, (uint8_t)(width << 2 | depth));
        c.w(0x2232, (uint8_t)src);
        c.w(0x2233, (uint8_t)(src >> 8));
        c.w(0x2234, (uint8_t)(src >> 16));
        c.w(0x2235, (uint8_t)dest);
        c.w(0x2236, (uint8_t)(dest >> 8));
        // For type 1 this write starts the conversion, so mode, format, source and the low
        // destination byte must already be set.
        c.w(0x2237, 0);
        if (kind == 1) {
          put32(input, (uint32_t)bw_size);
          input.insert(input.end(), c.bwram.begin(), c.bwram.end());
          // Characters in reading order across more than one bitmap line, then
          // a few reads out of order.
          const uint32_t char_bytes = 64u >> depth;
          // Two full bitmap lines and three more characters: width 3 gives 16 + 3 = 19.
          const uint32_t chars = (2u << width) + 3;
          std::vector<uint32_t> reads;
          for (uint32_t k = 0; k < chars * char_bytes; k++) reads.push_back(src + k);
          for (int k = 0; k < 40; k++) reads.push_back(src + (uint32_t)(rng() % (chars * char_bytes)));
          put32(input, (uint32_t)reads.size());
          for (uint32_t off : reads) {
            put32(input, off);
            // A read at a character start rewrites I-RAM and later reads see the result, so the
            // order must match the stream.
            o.reads.push_back(c.cpu_r((uint16_t)off, (uint8_t)(0x40 | (off >> 16))));
          }
        } else {
          const uint32_t lines = 16 + rng() % 24;
          put32(input, lines);
          for (uint32_t line = 0; line < lines; line++) {
            const uint32_t base = (line & 1) ? 0x2248 : 0x2240;
            for (uint32_t x = 0; x < 8; x++) {
              // All eight bits are random, though only the low ones count at lower depths: 0xFE at
              // 2 bpp is pixel 2.
              const uint8_t pixel = (uint8_t)rng();
              input.push_back(pixel);
              c.w(base + x, pixel);  // the eighth write converts the line
            }
          }
        }
        o.iram.assign(c.s->iram, c.s->iram + kSa1IramSize);
        ours.push_back(o);
      }
    }
  }
  vtest::TempDir dir;
  ASSERT_TRUE(vtest::write_file(dir.file("in.bin"), input.data(), input.size()));
  ASSERT_EQ(vtest::run_python(kModel, {dir.file("in.bin"), dir.file("out.bin")}), 0);
  const std::vector<uint8_t> model = vtest::read_file(dir.file("out.bin"));
  size_t at = 0;
  int index = 0;
  for (int kind = 1; kind <= 2; kind++) {
    for (int depth = 0; depth < 3; depth++) {
      for (int round = 0; round < kRounds; round++, index++) {
        const Outcome& o = ours[(size_t)index];
        const std::string what = "type " + std::to_string(kind) + " at " + std::to_string(8 >> depth) +
                                 " bpp, round " + std::to_string(round);
        // Checked before indexing, since a short output would otherwise be read past its end.
        ASSERT_LE(at + o.reads.size() + o.iram.size(), model.size()) << what;
        for (size_t i = 0; i < o.reads.size(); i++) ASSERT_EQ(o.reads[i], model[at + i]) << what << ", read " << i;
        at += o.reads.size();
        for (size_t i = 0; i < o.iram.size(); i++) ASSERT_EQ(o.iram[i], model[at + i]) << what << ", I-RAM " << i;
        at += o.iram.size();
      }
    }
  }
  // Leftover bytes would mean that the two sides disagree on the size or number of cases.
  EXPECT_EQ(at, model.size());
}

}  // namespace
