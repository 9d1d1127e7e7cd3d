// DEFLATE decoder: bit-serial decoding through canonical Huffman tables (counts
// per length and the sorted symbol list), no further lookup tables. The output is
// bounded by the caller's expected size before every byte is appended.
#include "mods/inflate.h"

#include <algorithm>

namespace Corvane {
namespace {

constexpr int kMaxBits = 15;

constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Input bits, least significant bit of each byte first. Only the bits of the
// current byte are held, so a stored block's byte alignment is "drop them".
struct BitReader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint32_t bits = 0;
  int nbits = 0;

  // Returns the next bit, or -1 once the input is exhausted.
  int bit() {
    if (nbits == 0) {
      if (pos >= size) return -1;
      bits = data[pos++];
      nbits = 8;
    }
    int b = static_cast<int>(bits & 1u);
    bits >>= 1;
    --nbits;
    return b;
  }

  // Reads `count` bits (at most 16), least significant first. False when the
  // input runs out.
  bool read(int count, uint32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      int b = bit();
      if (b < 0) return false;
      value |= static_cast<uint32_t>(b) << i;
    }
    return true;
  }

  void align() {
    bits = 0;
    nbits = 0;
  }
};

// Decodes one symbol; -1 on exhausted input or an unassigned code.
int decode_symbol(BitReader& in, const DeflateHuffman& h) {
  int code = 0;   // bits read so far, first bit most significant
  int first = 0;  // first code of the current length
  int index = 0;  // position of the current length's first symbol
  for (int len = 1; len <= kMaxBits; ++len) {
    int b = in.bit();
    if (b < 0) return -1;
    code |= b;
    int count = h.count[len];
    if (code - first < count) {
      size_t at = static_cast<size_t>(index) + static_cast<size_t>(code - first);
      if (at >= h.symbol.size()) return -1;
      return h.symbol[at];
    }
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return -1;
}

// Literal/length and distance symbols of one compressed block.
bool inflate_codes(BitReader& in, const DeflateHuffman& lencode, const DeflateHuffman& distcode, size_t expected,
                   std::vector<uint8_t>& out) {
  for (;;) {
    int sym = decode_symbol(in, lencode);
    if (sym < 0) return false;
    if (sym < 256) {
      if (out.size() >= expected) return false;
      out.push_back(static_cast<uint8_t>(sym));
      continue;
    }
    if (sym == 256) return true;
    sym -= 257;
    if (sym >= 29) return false;
    uint32_t extra;
    if (!in.read(length_extra[sym], extra)) return false;
    size_t length = length_base[sym] + extra;

    int dsym = decode_symbol(in, distcode);
    if (dsym < 0 || dsym >= 30) return false;
    if (!in.read(distance_extra[dsym], extra)) return false;
    size_t distance = distance_base[dsym] + extra;

    if (distance == 0 || distance > out.size()) return false;
    if (length > expected - out.size()) return false;
    size_t from = out.size() - distance;
    // Byte by byte, so an overlapping copy repeats what it has just written.
    for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
  }
}

bool inflate_stored(BitReader& in, size_t expected, std::vector<uint8_t>& out) {
  in.align();
  if (in.size - in.pos < 4) return false;
  const uint8_t* p = in.data + in.pos;
  uint32_t len = p[0] | (static_cast<uint32_t>(p[1]) << 8);
  uint32_t nlen = p[2] | (static_cast<uint32_t>(p[3]) << 8);
  in.pos += 4;
  if (len != (~nlen & 0xFFFFu)) return false;
  if (len > expected - out.size()) return false;
  if (in.size - in.pos < len) return false;
  out.insert(out.end(), in.data + in.pos, in.data + in.pos + len);
  in.pos += len;
  return true;
}

// The fixed codes never change: they are built once, not for every block. A
// stream of empty fixed blocks costs ten bits each, so rebuilding two tables per
// block would let a small archive keep the decoder busy for minutes.
struct FixedTables {
  DeflateHuffman lencode, distcode;
  bool ok = false;
  FixedTables() {
    std::vector<uint16_t> lengths(288);
    for (int s = 0; s < 144; ++s) lengths[s] = 8;
    for (int s = 144; s < 256; ++s) lengths[s] = 9;
    for (int s = 256; s < 280; ++s) lengths[s] = 7;
    for (int s = 280; s < 288; ++s) lengths[s] = 8;
    std::vector<uint16_t> dist(32, 5);
    ok = build_huffman(lengths, lencode) && build_huffman(dist, distcode);
  }
};

const FixedTables& fixed_tables() {
  static const FixedTables tables;
  return tables;
}

bool dynamic_tables(BitReader& in, DeflateHuffman& lencode, DeflateHuffman& distcode) {
  uint32_t hlit, hdist, hclen;
  if (!in.read(5, hlit) || !in.read(5, hdist) || !in.read(4, hclen)) return false;
  size_t nlen = hlit + 257;
  size_t ndist = hdist + 1;
  size_t ncode = hclen + 4;

  std::vector<uint16_t> lengths(19, 0);
  for (size_t i = 0; i < ncode; ++i) {
    uint32_t v;
    if (!in.read(3, v)) return false;
    lengths[order[i]] = static_cast<uint16_t>(v);
  }
  DeflateHuffman lencodes;
  if (!build_huffman(lengths, lencodes)) return false;

  const size_t total = nlen + ndist;
  lengths.assign(total, 0);
  size_t index = 0;
  while (index < total) {
    int sym = decode_symbol(in, lencodes);
    if (sym < 0) return false;
    if (sym < 16) {
      lengths[index++] = static_cast<uint16_t>(sym);
      continue;
    }
    uint16_t value = 0;
    uint32_t repeat;
    if (sym == 16) {
      if (index == 0) return false;
      value = lengths[index - 1];
      if (!in.read(2, repeat)) return false;
      repeat += 3;
    } else if (sym == 17) {
      if (!in.read(3, repeat)) return false;
      repeat += 3;
    } else {
      if (!in.read(7, repeat)) return false;
      repeat += 11;
    }
    if (repeat > total - index) return false;
    while (repeat--) lengths[index++] = value;
  }

  std::vector<uint16_t> lit(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(nlen));
  std::vector<uint16_t> dist(lengths.begin() + static_cast<std::ptrdiff_t>(nlen), lengths.end());
  // An all-zero distance set fails here too, although such a block could only
  // hold literals: the format's decoders have always refused it.
  return build_huffman(lit, lencode) && build_huffman(dist, distcode);
}

}  // namespace

bool build_huffman(const std::vector<uint16_t>& lengths, DeflateHuffman& table) {
  table.count.fill(0);
  table.symbol.clear();
  for (uint16_t len : lengths) {
    if (len > kMaxBits) return false;
    table.count[len]++;
  }
  size_t used = lengths.size() - table.count[0];
  if (used == 0) return false;

  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= table.count[len];
    if (left < 0) return false;
  }

  std::array<size_t, kMaxBits + 2> offs{};
  for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + table.count[len];
  table.symbol.assign(used, 0);
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) table.symbol[offs[lengths[s]]++] = static_cast<uint16_t>(s);
  }
  return true;
}

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
  out.clear();
  if (data == nullptr && size != 0) return false;
  // Reserve what the stream could possibly produce, never more than announced:
  // one input byte yields at most 1,032 output bytes (a 258-byte match per two bits).
  const size_t ceiling = size > (SIZE_MAX - 1024) / 1032 ? SIZE_MAX : size * 1032 + 1024;
  out.reserve(std::min(expected, ceiling));

  BitReader in{data, size};
  DeflateHuffman lencode, distcode;
  for (;;) {
    uint32_t final_block, type;
    if (!in.read(1, final_block) || !in.read(2, type)) return false;
    bool ok;
    switch (type) {
      case 0:
        ok = inflate_stored(in, expected, out);
        break;
      case 1: {
        const FixedTables& fixed = fixed_tables();
        ok = fixed.ok && inflate_codes(in, fixed.lencode, fixed.distcode, expected, out);
        break;
      }
      case 2:
        ok = dynamic_tables(in, lencode, distcode) && inflate_codes(in, lencode, distcode, expected, out);
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) return false;
    if (final_block) break;
  }
  return out.size() == expected;
}

}  // namespace Corvane
