// Loads and stores of 32-bit pixels in rows whose pitch need not be a multiple
// of 4: every access goes through memcpy, which is defined at any address and
// which compilers turn into plain moves.
#pragma once
#include <stdint.h>
#include <string.h>

#include <cstddef>

inline uint32_t px_load(const void* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void px_store(void* p, uint32_t v) { memcpy(p, &v, 4); }

// Row y of a frame, as bytes.
inline uint8_t* px_row(void* pixels, int pitch_bytes, int y) {
  return (uint8_t*)pixels + (size_t)y * (size_t)pitch_bytes;
}
