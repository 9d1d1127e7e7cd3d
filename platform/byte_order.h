// Little-endian fields of the records, files and datagrams the program reads
// and writes, independent of the host's byte order and alignment.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <vector>
#endif

static inline void le_put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static inline void le_put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static inline void le_put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static inline uint16_t le_get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline uint32_t le_get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline uint64_t le_get64(const uint8_t* p) { return (uint64_t)le_get32(p) | (uint64_t)le_get32(p + 4) << 32; }

#ifdef __cplusplus
// 16-bit words as little-endian bytes, as the console's memories are addressed.
inline std::vector<uint8_t> le_word_bytes(const uint16_t* words, size_t count) {
  std::vector<uint8_t> out(count * 2);
  for (size_t i = 0; i < count; i++) le_put16(&out[i * 2], words[i]);
  return out;
}
#endif
