// DEFLATE (RFC 1951) decoder for the compressed entries of package archives.
//
// The decoder knows in advance how many bytes an entry must produce (the size the
// archive's central directory announces) and treats it as a hard bound: it never
// writes more, and a stream that does not yield exactly that many bytes fails.
// Archives arrive from other players, so every malformed input is one false
// result and nothing outside the output vector is touched.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

namespace Corvane {

// Canonical Huffman decoding table: how many codes have each length (count[0] takes
// no part in decoding) and the symbols with a non-zero length, ordered by code
// length and, within one length, by symbol value.
struct DeflateHuffman {
  std::array<uint16_t, 16> count{};
  std::vector<uint16_t> symbol;
};

// Builds a table from code lengths indexed by symbol. Fails for a length above 15,
// for a set where every length is 0 and for an over-subscribed set; an incomplete
// set is accepted (its unassigned codes fail only when they are read).
bool build_huffman(const std::vector<uint16_t>& lengths, DeflateHuffman& table);

// Decodes a raw DEFLATE stream (no zlib or gzip wrapper) into out, which is cleared
// first. True exactly when the stream decodes without error and out holds
// `expected` bytes. Bytes after the final block are ignored.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);

}  // namespace Corvane
