// Round trips through the DEFLATE decoder on streams made here from the fuzzer's
// bytes: stored blocks split at chosen points, a fixed-code literal stream of our
// own, and, when the fuzz build found the system's zlib, zlib's raw deflate at the
// level, strategy, window and memory level the input picks.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "mods/inflate.h"

#ifdef VANTARIS_FUZZ_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// With the true size n the stream must decode to the payload, and with n + 1 or n - 1 it must be
// refused. For n = 0 the last call is left out, because n - 1 would wrap round to the largest
// size_t.
void check(const std::vector<uint8_t>& stream, const uint8_t* payload, size_t n) {
  std::vector<uint8_t> out;
  if (!Corvane::inflate_deflate(stream.data(), stream.size(), n, out)) __builtin_trap();
  if (out.size() != n || (n && memcmp(out.data(), payload, n) != 0)) __builtin_trap();
  if (Corvane::inflate_deflate(stream.data(), stream.size(), n + 1, out)) __builtin_trap();
  if (n && Corvane::inflate_deflate(stream.data(), stream.size(), n - 1, out)) __builtin_trap();
}

std::vector<uint8_t> stored_stream(const uint8_t* p, size_t n, size_t piece) {
  std::vector<uint8_t> s;
  size_t at = 0;
  // The loop body runs at least once, so an empty payload still gives one final block of length 0.
  do {
    size_t len = n - at < piece ? n - at : piece;
    bool last = at + len == n;
    s.push_back(last ? 1 : 0);
    s.push_back(static_cast<uint8_t>(len));
    s.push_back(static_cast<uint8_t>(len >> 8));
    // The length is followed by its one's complement, low byte first: 5 is written as 05 00 FA FF.
    s.push_back(static_cast<uint8_t>(~len));
    s.push_back(static_cast<uint8_t>(~len >> 8));
    s.insert(s.end(), p + at, p + at + len);
    at += len;
  } while (at < n);
  return s;
}

struct Bits {
  std::vector<uint8_t> out;
  int n = 0;
  void put(uint32_t b) {
    if (n == 0) out.push_back(0);
    out.back() |= static_cast<uint8_t>(b << n);
    n = (n + 1) & 7;
  }
  void bits(uint32_t v, int c) {
    for (int i = 0; i < c; ++i) put((v >> i) & 1u);
  }
  // Huffman codes go in from their highest bit, unlike the fields written by bits().
  void code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) put((c >> i) & 1u);
  }
};

std::vector<uint8_t> fixed_literal_stream(const uint8_t* p, size_t n) {
  Bits w;
  w.bits(1, 1);
  w.bits(1, 2);
  for (size_t i = 0; i < n; ++i) {
    // Literals up to 143 take 8 bits and the rest 9: 143 becomes 0xBF, 144 becomes 0x190.
    if (p[i] < 144) w.code(0x30u + p[i], 8);
    else w.code(0x190u + (p[i] - 144u), 9);
  }
  w.code(0, 7);
  return w.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t* payload = data + 4;
  size_t n = size - 4;
  // Keeps piece within 1 to 65535: with 0 the loop in stored_stream would not advance, and a
  // larger length would not fit its two bytes.
  size_t piece = 1 + ((static_cast<size_t>(data[0]) << 8 | data[1]) % 65535);
  check(stored_stream(payload, n, piece), payload, n);
  check(fixed_literal_stream(payload, n), payload, n);
#ifdef VANTARIS_FUZZ_HAVE_ZLIB
  static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  int level = data[2] % 10;
  int strategy = strategies[(data[2] / 10) % 5];
  // Negative window bits, here -9 to -15, ask zlib for a raw stream without header or checksum.
  int wbits = -(9 + data[3] % 7);
  int mem = 1 + (data[3] / 7) % 9;
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit2(&z, level, Z_DEFLATED, wbits, mem, strategy) != Z_OK) return 0;
  std::vector<uint8_t> stream(deflateBound(&z, n) + 16);
  z.next_in = const_cast<Bytef*>(payload);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  int rc = deflate(&z, Z_FINISH);
  size_t produced = stream.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) __builtin_trap();
  stream.resize(produced);
  check(stream, payload, n);
#endif
  return 0;
}
