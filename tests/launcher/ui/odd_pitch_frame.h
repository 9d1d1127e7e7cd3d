// A frame whose rows do not start on 4-byte boundaries: the buffer starts one
// byte into its storage and the pitch is 4 x width + 3, as a host may hand over
// a texture lock or a sub-rectangle. Pixels are read and written as bytes; the
// row padding is filled with 0xA5 so that a test can see it stay untouched.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace pxtest {

struct OddPitchFrame {
  int w, h, pitch;
  std::vector<uint8_t> storage;
  OddPitchFrame(int width, int height)
      : w(width), h(height), pitch(4 * width + 3), storage((size_t)pitch * height + 8, 0xA5) {}
  uint8_t* base() { return storage.data() + 1; }
  // The filters take 32-bit pixels; the address is passed on, never read through this type here.
  uint32_t* pixels() { return reinterpret_cast<uint32_t*>(base()); }
  uint32_t at(int x, int y) {
    uint32_t v;
    std::memcpy(&v, base() + (size_t)y * pitch + 4 * (size_t)x, 4);
    return v;
  }
  void fill(uint32_t v) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) std::memcpy(base() + (size_t)y * pitch + 4 * (size_t)x, &v, 4);
  }
  bool padding_untouched() {
    for (int y = 0; y < h; y++)
      for (int i = 4 * w; i < pitch; i++)
        if (base()[(size_t)y * pitch + i] != 0xA5) return false;
    return storage[0] == 0xA5;
  }
};

}  // namespace pxtest
