// Memory-card image formatter.
#include "launcher/launcher_memcard.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// Each frame of block 0 ends with the XOR of its first 127 bytes.
void seal_frame(uint8_t* frame) {
  uint8_t x = 0;
  for (int i = 0; i < LARKSPUR_MEMCARD_FRAME - 1; i++) x ^= frame[i];
  frame[LARKSPUR_MEMCARD_FRAME - 1] = x;
}

}  // namespace

void larkspur_memcard_build(uint8_t* image) {
  std::memset(image, 0, 8192);
  std::memset(image + 8192, 0xFF, LARKSPUR_MEMCARD_SIZE - 8192);
  uint8_t* frame = image;
  frame[0] = 'M';
  frame[1] = 'C';
  seal_frame(frame);
  for (int f = 1; f <= 15; f++) {  // directory: one free entry per block 1-15
    frame = image + f * LARKSPUR_MEMCARD_FRAME;
    frame[0] = 0xA0;
    frame[8] = frame[9] = 0xFF;
    seal_frame(frame);
  }
  for (int f = 16; f <= 35; f++) {  // broken-sector list: no sector replaced
    frame = image + f * LARKSPUR_MEMCARD_FRAME;
    std::memset(frame, 0xFF, 4);
    frame[8] = frame[9] = 0xFF;
    seal_frame(frame);
  }
  std::memcpy(image + 63 * LARKSPUR_MEMCARD_FRAME, image, LARKSPUR_MEMCARD_FRAME);
}

int larkspur_memcard_format_file(const char* path) {
  if (!path || !*path) return -1;
  uint8_t* image = (uint8_t*)std::malloc(LARKSPUR_MEMCARD_SIZE);
  if (!image) return -1;
  larkspur_memcard_build(image);
  int ok = plat_write_file_durable(path, image, LARKSPUR_MEMCARD_SIZE);
  std::free(image);
  return ok ? 0 : -1;
}
