// The DEFLATE decoder against an independent encoder (Python's zlib, every level
// and strategy) and against hand-built streams for each way a stream can be bad.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mods/inflate.h"
#include "tests/support/test_support.h"

using Corvane::inflate_deflate;

namespace {

// Writes DEFLATE bits: header fields and extra bits least significant first,
// Huffman codes most significant first.
class BitWriter {
 public:
  void bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1u);
  }
  void code(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) put((code >> i) & 1u);
  }
  // Fixed-code literal/length symbol.
  void fixed_lit(int sym) {
    if (sym < 144) code(0x30 + sym, 8);
    else if (sym < 256) code(0x190 + (sym - 144), 9);
    else if (sym < 280) code(sym - 256, 7);
    else code(0xC0 + (sym - 280), 8);
  }
  void align() {
    while (nbits_ != 0) put(0);
  }
  void byte(uint8_t b) {
    align();
    out_.push_back(b);
  }
  std::vector<uint8_t> done() {
    align();
    return out_;
  }

 private:
  void put(uint32_t b) {
    if (nbits_ == 0) out_.push_back(0);
    out_.back() |= static_cast<uint8_t>(b << nbits_);
    nbits_ = (nbits_ + 1) & 7;
  }
  std::vector<uint8_t> out_;
  int nbits_ = 0;
};

bool inflate(const std::vector<uint8_t>& in, size_t expected, std::vector<uint8_t>* out = nullptr) {
  std::vector<uint8_t> tmp;
  bool ok = inflate_deflate(in.data(), in.size(), expected, tmp);
  if (out) *out = tmp;
  return ok;
}

// A dynamic block whose literal/length code gives 'a' a 1-bit code and 256 the
// code length `eob_len`, and whose single distance code has length `dist_len`;
// the block holds `literals` times 'a', then the end code.
std::vector<uint8_t> dynamic_block(int eob_len, int dist_len, int literals, bool unassigned_end = false) {
  BitWriter w;
  w.bits(1, 1);   // final
  w.bits(2, 2);   // dynamic
  w.bits(0, 5);   // HLIT: 257 literal/length lengths
  w.bits(0, 5);   // HDIST: 1 distance length
  w.bits(14, 4);  // HCLEN: 18 code-length code lengths (enough to reach symbol 1)
  // Code-length code: 18 gets 1 bit, 0 and 1 get 2 bits, 2 gets 2 bits when needed.
  // order: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
  const int cl_len[19] = {/*0*/ 2, /*1*/ 2, /*2*/ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /*18*/ 1};
  static const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  // With 2 as the end code's length the code-length code needs symbol 2 too:
  // lengths 18:1, 0:2, 1:3, 2:3 stay complete.
  int cl[19];
  for (int i = 0; i < 19; ++i) cl[i] = cl_len[i];
  if (eob_len == 2) cl[1] = 3, cl[2] = 3;
  for (int i = 0; i < 18; ++i) w.bits(static_cast<uint32_t>(cl[order[i]]), 3);
  // Canonical codes of the code-length code: 18 -> "0"; 0 -> "10"; then 1 ("11",
  // or "110" with 2 -> "111" when 2 is present).
  auto sym18 = [&](int zeros) {
    w.code(0, 1);
    w.bits(static_cast<uint32_t>(zeros - 11), 7);
  };
  auto sym0 = [&] { w.code(2, 2); };
  auto sym1 = [&] {
    if (cl[2]) w.code(6, 3);
    else w.code(3, 2);
  };
  auto sym2 = [&] { w.code(7, 3); };
  sym18(97);  // symbols 0..96
  sym1();     // 'a'
  sym18(138);
  sym18(20);  // symbols 98..255
  if (eob_len == 1) sym1();
  else sym2();  // 256
  if (dist_len == 0) sym0();
  else sym1();  // the distance code
  // Literal/length code: 'a' -> "0", 256 -> "1" (length 1) or "10" (length 2).
  for (int i = 0; i < literals; ++i) w.code(0, 1);
  if (unassigned_end) w.code(3, 2);  // "11" is assigned to nothing with eob_len 2
  else if (eob_len == 1) w.code(1, 1);
  else w.code(2, 2);
  w.byte(0);
  w.byte(0);  // padding, so a failure is the code's and not the input's end
  return w.done();
}

}  // namespace

TEST(Inflate, DecodesEveryZlibLevelAndStrategy) {
  vtest::TempDir dir;
  // Raw streams (negative window bits) at every level and strategy, for data that
  // is random, text-like, long runs and a tiny alphabet, with mid-stream flushes
  // that insert empty stored blocks and block boundaries.
  const char* script = R"PY(
import os, random, sys, zlib
out = sys.argv[1]
strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
sizes = [0, 1, 2, 3, 257, 1000, 4096, 40000, 70000, 33000, 5, 300000]
def make(kind, n, rng):
    if kind == 0: return bytes(rng.getrandbits(8) for _ in range(n))
    if kind == 1:
        words = [b"vantaris", b"corvane", b"mod", b"package", b" ", b"\n", b"the", b"of"]
        b = bytearray()
        while len(b) < n: b += rng.choice(words)
        return bytes(b[:n])
    if kind == 2:
        b = bytearray()
        while len(b) < n: b += bytes([rng.randrange(4)]) * rng.randrange(1, 600)
        return bytes(b[:n])
    return bytes(rng.choice(b"ab") for _ in range(n))
count = 0
for level in range(10):
    for strategy in strategies:
        for seed in range(6):
            rng = random.Random(level * 1000 + strategy * 100 + seed)
            n = sizes[(level + strategy + seed * 3) % len(sizes)] + rng.randrange(3)
            kind = (seed + level) % 4
            data = make(kind, n, rng)
            wbits = -15 if seed != 3 else -9
            c = zlib.compressobj(level, zlib.DEFLATED, wbits, 1 + (seed * 3 + level) % 9, strategy)
            if seed == 2 and n > 4:
                h = n // 2
                comp = c.compress(data[:h]) + c.flush(zlib.Z_SYNC_FLUSH) + c.compress(data[h:]) + c.flush(zlib.Z_FULL_FLUSH) + c.flush()
            elif seed == 5:
                # Many small pieces with partial flushes: blocks end mid-byte.
                comp = b""
                for i in range(0, n, 977):
                    comp += c.compress(data[i:i + 977]) + c.flush(getattr(zlib, "Z_PARTIAL_FLUSH", zlib.Z_SYNC_FLUSH))
                comp += c.flush()
            else:
                comp = c.compress(data) + c.flush()
            name = "s%03d" % count
            open(os.path.join(out, name + ".raw"), "wb").write(data)
            open(os.path.join(out, name + ".def"), "wb").write(comp)
            print(name, level, strategy, seed, n)
            count += 1
)PY";
  std::string listing;
  ASSERT_EQ(vtest::run_python(script, {dir.path()}, &listing), 0);
  std::istringstream lines(listing);
  std::string name;
  int level, strategy, seed;
  size_t n;
  int cases = 0;
  while (lines >> name >> level >> strategy >> seed >> n) {
    SCOPED_TRACE(name + " level " + std::to_string(level) + " strategy " + std::to_string(strategy) + " seed " +
                 std::to_string(seed) + " size " + std::to_string(n));
    std::vector<uint8_t> raw = vtest::read_file(dir.file(name + ".raw"));
    std::vector<uint8_t> def = vtest::read_file(dir.file(name + ".def"));
    ASSERT_EQ(raw.size(), n);
    std::vector<uint8_t> got;
    ASSERT_TRUE(inflate(def, n, &got));
    ASSERT_EQ(got, raw);
    // The announced size is a hard bound in both directions.
    EXPECT_FALSE(inflate(def, n + 1));
    if (n > 0) {
      EXPECT_FALSE(inflate(def, n - 1));
    }
    ++cases;
  }
  EXPECT_EQ(cases, 10 * 5 * 6);
}

TEST(Inflate, TruncatedStreamsFail) {
  std::string out;
  ASSERT_EQ(vtest::run_python("import zlib,sys\n"
                              "c=zlib.compressobj(9,zlib.DEFLATED,-15)\n"
                              "sys.stdout.write((c.compress(b'hello hello hello corvane '*20)+c.flush()).hex())\n",
                              {}, &out),
            0);
  std::vector<uint8_t> def;
  for (size_t i = 0; i + 1 < out.size(); i += 2) def.push_back(static_cast<uint8_t>(std::stoi(out.substr(i, 2), nullptr, 16)));
  const size_t n = 26 * 20;
  ASSERT_TRUE(inflate(def, n));
  for (size_t cut = 0; cut < def.size(); ++cut) {
    std::vector<uint8_t> prefix(def.begin(), def.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(inflate(prefix, n)) << "prefix of " << cut << " bytes";
  }
  // Bytes after the final block are ignored.
  def.push_back(0xAB);
  EXPECT_TRUE(inflate(def, n));
}

TEST(Inflate, StoredBlocks) {
  // Final stored block of length 0: fine for expected 0, not for 1.
  std::vector<uint8_t> empty = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  std::vector<uint8_t> got{1, 2, 3};
  EXPECT_TRUE(inflate(empty, 0, &got));
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(inflate(empty, 1));

  std::vector<uint8_t> five = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c', 'd', 'e'};
  EXPECT_TRUE(inflate(five, 5, &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "abcde");
  EXPECT_FALSE(inflate(five, 4));  // LEN passes the bound

  std::vector<uint8_t> bad_nlen = {0x01, 0x05, 0x00, 0x05, 0x00, 'a', 'b', 'c', 'd', 'e'};
  EXPECT_FALSE(inflate(bad_nlen, 5));
  std::vector<uint8_t> short_data = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'};
  EXPECT_FALSE(inflate(short_data, 5));

  // Two blocks, the first not final, the second stored after a fixed block's bits.
  BitWriter w;
  w.bits(0, 1);
  w.bits(1, 2);
  w.fixed_lit('x');
  w.fixed_lit(256);
  w.bits(1, 1);
  w.bits(0, 2);
  w.byte(0x02);
  w.byte(0x00);
  w.byte(0xFD);
  w.byte(0xFF);
  w.byte('y');
  w.byte('z');
  EXPECT_TRUE(inflate(w.done(), 3, &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "xyz");
}

TEST(Inflate, BlockTypeThreeFails) {
  EXPECT_FALSE(inflate({0x07, 0x00, 0x00, 0x00}, 0));  // final, type 3
  EXPECT_FALSE(inflate({0x06, 0x00, 0x00, 0x00}, 0));  // not final, type 3
  EXPECT_FALSE(inflate({}, 0));                        // no block at all
}

TEST(Inflate, FixedBlocksAndBackReferences) {
  {  // Only the end code: an empty result.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_lit(256);
    std::vector<uint8_t> got{9};
    EXPECT_TRUE(inflate(w.done(), 0, &got));
    EXPECT_TRUE(got.empty());
  }
  {  // Distance 1 after one literal repeats it for the whole length (258).
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_lit('q');
    w.fixed_lit(285);  // length 258, no extra bits
    w.code(0, 5);      // distance code 0: distance 1
    w.fixed_lit(256);
    std::vector<uint8_t> stream = w.done();
    std::vector<uint8_t> got;
    EXPECT_TRUE(inflate(stream, 259, &got));
    EXPECT_EQ(got, std::vector<uint8_t>(259, 'q'));
    EXPECT_FALSE(inflate(stream, 258));  // the copy would pass the bound
    EXPECT_FALSE(inflate(stream, 260));  // one short at the end
  }
  {  // A distance reaching before the first output byte.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_lit('a');
    w.fixed_lit(257);  // length 3
    w.code(1, 5);      // distance 2
    w.fixed_lit(256);
    EXPECT_FALSE(inflate(w.done(), 4));
  }
  {  // Length and distance codes with extra bits: 'abcd' then length 11 (sym 265,
     // 1 extra bit = 0... base 11) at distance 4 (code 3).
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (char c : std::string("abcd")) w.fixed_lit(c);
    w.fixed_lit(265);
    w.bits(0, 1);
    w.code(3, 5);
    w.fixed_lit(256);
    std::vector<uint8_t> got;
    EXPECT_TRUE(inflate(w.done(), 15, &got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "abcdabcdabcdabc");
  }
  {  // One literal too many: fails at that literal.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_lit('a');
    w.fixed_lit('b');
    w.fixed_lit(256);
    std::vector<uint8_t> stream = w.done();
    EXPECT_TRUE(inflate(stream, 2));
    EXPECT_FALSE(inflate(stream, 1));
    EXPECT_FALSE(inflate(stream, 3));
  }
  {  // Literal/length symbols 286 and 287 and distance symbols 30 and 31 exist in
     // the fixed code but are invalid.
    for (int sym : {286, 287}) {
      BitWriter w;
      w.bits(1, 1);
      w.bits(1, 2);
      w.fixed_lit('a');
      w.fixed_lit(sym);
      w.code(0, 5);
      w.fixed_lit(256);
      EXPECT_FALSE(inflate(w.done(), 4)) << sym;
    }
    for (int dist : {30, 31}) {
      BitWriter w;
      w.bits(1, 1);
      w.bits(1, 2);
      w.fixed_lit('a');
      w.fixed_lit(257);
      w.code(static_cast<uint32_t>(dist), 5);
      w.fixed_lit(256);
      EXPECT_FALSE(inflate(w.done(), 4)) << dist;
    }
  }
}

TEST(Inflate, DynamicBlocks) {
  std::vector<uint8_t> got;
  // Complete code, one distance code: literals decode.
  EXPECT_TRUE(inflate(dynamic_block(1, 1, 3), 3, &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "aaa");
  // All distance lengths zero: refused although only literals follow.
  EXPECT_FALSE(inflate(dynamic_block(1, 0, 3), 3));
  // Incomplete literal/length code ('a' "0", 256 "10", "11" unassigned) decodes.
  EXPECT_TRUE(inflate(dynamic_block(2, 1, 2), 2, &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "aa");
  // ... but the unassigned code fails when it occurs.
  EXPECT_TRUE(inflate(dynamic_block(2, 1, 0), 0));
  EXPECT_FALSE(inflate(dynamic_block(2, 1, 0, true), 0));
  {  // Repeat code 16 before any length was read.
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(0, 4);  // 4 code-length code lengths: 16, 17, 18, 0
    w.bits(1, 3);  // 16: length 1
    w.bits(0, 3);
    w.bits(0, 3);
    w.bits(1, 3);  // 0: length 1
    w.code(1, 1);  // canonical: 0 -> "0", 16 -> "1": a 16 first
    w.bits(0, 2);
    EXPECT_FALSE(inflate(w.done(), 0));
  }
  {  // A zero run passing the number of lengths.
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(0, 4);
    w.bits(0, 3);
    w.bits(0, 3);
    w.bits(1, 3);  // 18: length 1
    w.bits(1, 3);  // 0: length 1  -> 0 "0", 18 "1"
    w.code(1, 1);
    w.bits(127, 7);  // 138 zeros
    w.code(1, 1);
    w.bits(127, 7);  // 276
    w.code(1, 1);
    w.bits(0, 7);  // 287 > 258 lengths in total
    EXPECT_FALSE(inflate(w.done(), 0));
  }
}

TEST(Inflate, HuffmanTableRules) {
  Corvane::DeflateHuffman h;
  EXPECT_FALSE(Corvane::build_huffman({0, 0, 0}, h));      // all zero
  EXPECT_FALSE(Corvane::build_huffman({1, 1, 1}, h));      // over-subscribed
  EXPECT_FALSE(Corvane::build_huffman({16, 1}, h));        // length above 15
  EXPECT_TRUE(Corvane::build_huffman({1}, h));             // incomplete is accepted
  ASSERT_TRUE(Corvane::build_huffman({3, 3, 3, 3, 3, 2, 4, 4}, h));  // RFC 1951's example
  EXPECT_EQ(h.count[2], 1);
  EXPECT_EQ(h.count[3], 5);
  EXPECT_EQ(h.count[4], 2);
  EXPECT_EQ(h.symbol, (std::vector<uint16_t>{5, 0, 1, 2, 3, 4, 6, 7}));
}
