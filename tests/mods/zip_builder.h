// Builds ZIP archives byte by byte for the reader's tests, including the broken
// and hostile ones no archiver would write.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/digest.h"

namespace ziptest {

// Turns a list of entries into a complete ZIP archive in memory. The builder collects entries, and
// build() walks them once, writing each local header and payload to one buffer while the matching
// central directory records gather in a second. That second buffer is then appended, followed by
// the end record. Overrides replace announced numbers or stored bytes without any consistency
// check, so a test can make one field disagree with the rest.
struct Entry {
  std::string name;
  std::vector<uint8_t> data;     // the uncompressed bytes
  uint16_t method = 0;           // 0 stored, 8 deflated (fixed-code literals)
  uint16_t flags = 0;
  bool bad_crc = false;
  int64_t uncompressed_override = -1;  // a size to announce instead of the real one
  // Reaches the central directory only; the local header and the data descriptor keep the
  // payload's real size, whereas the uncompressed override goes into all of them.
  int64_t compressed_override = -1;
  int64_t offset_override = -1;  // a local header offset to announce
  std::vector<uint8_t> payload_override;  // compressed bytes to store instead
  // A separate flag, so that an empty payload can also be an override.
  bool has_payload_override = false;
};

// Low byte first, as ZIP requires; bits above the sixteenth are dropped, so 0x12345 is written as
// 45 23.
inline void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A final fixed-code block of literals only: a valid DEFLATE stream any decoder
// must accept, made without a compressor.
inline std::vector<uint8_t> deflate_literals(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  int n = 0;
  // Bits fill each byte from the least significant end; n is the next free position, and 0 means a
  // new byte is due.
  auto put = [&](uint32_t bit) {
    if (n == 0) out.push_back(0);
    out.back() |= static_cast<uint8_t>(bit << n);
    n = (n + 1) & 7;
  };
  // Huffman codes go out most significant bit first, unlike DEFLATE's other fields.
  auto code = [&](uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) put((c >> i) & 1u);
  };
  put(1);
  put(1);
  put(0);  // final, fixed
  for (uint8_t byte : data) {
    // The fixed table has two literal ranges: byte 65 becomes 0x71 in 8 bits, byte 200 becomes
    // 0x1C8 in 9.
    if (byte < 144) code(0x30u + byte, 8);
    else code(0x190u + (byte - 144u), 9);
  }
  // The end-of-block code, seven zero bits; empty input therefore yields the two bytes 03 00.
  code(0, 7);
  return out;
}

inline std::string text_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
inline std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class Builder {
 public:
  Builder& add(const std::string& name, const std::string& data, uint16_t method = 0) {
    Entry e;
    e.name = name;
    e.data = bytes_of(data);
    e.method = method;
    entries.push_back(e);
    return *this;
  }
  // The name is written as given, so the caller supplies the trailing slash that marks a
  // directory.
  Builder& dir(const std::string& name) { return add(name, ""); }

  std::vector<Entry> entries;
  std::string comment;
  // Any negative value means no override, which leaves 0 usable as an announced count.
  int64_t count_override = -1;
  int64_t cd_offset_override = -1;

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out, central;
    for (const Entry& e : entries) {
      std::vector<uint8_t> payload =
          e.has_payload_override ? e.payload_override : (e.method == 8 ? deflate_literals(e.data) : e.data);
      // Taken over the uncompressed data even when the payload is overridden; flipping one bit
      // guarantees a mismatch.
      uint32_t crc = crc32_compute(e.data.data(), e.data.size()) ^ (e.bad_crc ? 1u : 0u);
      uint32_t usize = e.uncompressed_override >= 0 ? static_cast<uint32_t>(e.uncompressed_override)
                                                    : static_cast<uint32_t>(e.data.size());
      // Must be read before the header is appended, since the central record points at the
      // header's first byte.
      uint32_t offset = static_cast<uint32_t>(out.size());
      put32(out, 0x04034B50);
      put16(out, 20);
      put16(out, e.flags);
      put16(out, e.method);
      put32(out, 0);
      // With a data descriptor the local header carries zeros; the reader must
      // take the central directory's values.
      bool descriptor = (e.flags & 8) != 0;
      put32(out, descriptor ? 0 : crc);
      put32(out, descriptor ? 0 : static_cast<uint32_t>(payload.size()));
      put32(out, descriptor ? 0 : usize);
      put16(out, static_cast<uint32_t>(e.name.size()));
      put16(out, 0);
      out.insert(out.end(), e.name.begin(), e.name.end());
      out.insert(out.end(), payload.begin(), payload.end());
      if (descriptor) {
        put32(out, 0x08074B50);
        put32(out, crc);
        put32(out, static_cast<uint32_t>(payload.size()));
        put32(out, usize);
      }
      put32(central, 0x02014B50);
      put16(central, 20);
      put16(central, 20);
      put16(central, e.flags);
      put16(central, e.method);
      put32(central, 0);
      put32(central, crc);
      put32(central, e.compressed_override >= 0 ? static_cast<uint32_t>(e.compressed_override)
                                                : static_cast<uint32_t>(payload.size()));
      put32(central, usize);
      put16(central, static_cast<uint32_t>(e.name.size()));
      put16(central, 0);
      put16(central, 0);
      put16(central, 0);
      put16(central, 0);
      put32(central, 0);
      put32(central, e.offset_override >= 0 ? static_cast<uint32_t>(e.offset_override) : offset);
      central.insert(central.end(), e.name.begin(), e.name.end());
    }
    // Taken before the directory is appended, while the buffer's end is still where the directory
    // starts.
    uint32_t cd_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    uint32_t count = count_override >= 0 ? static_cast<uint32_t>(count_override) : static_cast<uint32_t>(entries.size());
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, cd_offset_override >= 0 ? static_cast<uint32_t>(cd_offset_override) : cd_offset);
    put16(out, static_cast<uint32_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
  }
};

}  // namespace ziptest
