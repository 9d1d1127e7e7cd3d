// A fixed-size little-endian byte block that a chip packs its stream part into
// and unpacks it from, so the stream layout (offsets, padding) is independent
// of how the chip's record is laid out in memory, and a load that fails
// part-way applies nothing.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace snes_state {

class Writer {
 public:
  explicit Writer(uint8_t* p) : p_(p) {}
  void u8(uint8_t v) { p_[pos_++] = v; }
  void u16(uint16_t v) {
    u8((uint8_t)v);
    u8((uint8_t)(v >> 8));
  }
  void u32(uint32_t v) {
    u16((uint16_t)v);
    u16((uint16_t)(v >> 16));
  }
  void u64(uint64_t v) {
    u32((uint32_t)v);
    u32((uint32_t)(v >> 32));
  }
  void bytes(const void* src, size_t n) {
    memcpy(p_ + pos_, src, n);
    pos_ += n;
  }
  void pad(size_t n) {
    memset(p_ + pos_, 0, n);
    pos_ += n;
  }
  size_t position() const { return pos_; }

 private:
  uint8_t* p_;
  size_t pos_ = 0;
};

class Reader {
 public:
  explicit Reader(const uint8_t* p) : p_(p) {}
  uint8_t u8() { return p_[pos_++]; }
  uint16_t u16() {
    const uint16_t lo = u8();
    return (uint16_t)(lo | (uint16_t)u8() << 8);
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | (uint32_t)u16() << 16;
  }
  uint64_t u64() {
    const uint64_t lo = u32();
    return lo | (uint64_t)u32() << 32;
  }
  void bytes(void* dst, size_t n) {
    memcpy(dst, p_ + pos_, n);
    pos_ += n;
  }
  void skip(size_t n) { pos_ += n; }
  size_t position() const { return pos_; }

 private:
  const uint8_t* p_;
  size_t pos_ = 0;
};

}  // namespace snes_state
