// The one translation unit that compiles the stb image codecs.
#include "platform/image_codec.h"

#include <stdlib.h>

#include "platform/byte_order.h"
#include "platform/platform.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA  // the launcher's images
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

extern "C" {

uint8_t* plat_image_decode_rgba(const uint8_t* data, size_t size, int max_side, int* out_w, int* out_h) {
  // The decoder takes the size as an int, so larger buffers are refused before the cast.
  if (!data || size == 0 || size > 0x7FFFFFFF) return nullptr;
  int w = 0, h = 0, comp = 0;
  // Reads only the dimensions, so an oversized image is refused before its pixels are decoded.
  if (!stbi_info_from_memory(data, (int)size, &w, &h, &comp)) return nullptr;
  if (w <= 0 || h <= 0 || w > max_side || h > max_side) return nullptr;
  // The final 4 forces RGBA output whatever channel count the file has.
  uint8_t* px = stbi_load_from_memory(data, (int)size, &w, &h, &comp, 4);
  if (!px) return nullptr;
  if (out_w) *out_w = w;
  if (out_h) *out_h = h;
  return px;
}

void plat_image_free(uint8_t* pixels) { free(pixels); }

uint8_t* plat_png_encode(const uint8_t* pixels, int w, int h, int channels, int stride, size_t* out_size) {
  // The stride check also turns away negative strides.
  if (!pixels || w <= 0 || h <= 0 || channels < 1 || channels > 4 || stride < w * channels) return nullptr;
  int len = 0;
  uint8_t* png = stbi_write_png_to_mem(pixels, stride, w, h, channels, &len);
  if (!png) return nullptr;
  if (out_size) *out_size = (size_t)len;
  return png;  // allocated with STBIW_MALLOC = malloc
}

int plat_png_write_file(const char* path, const uint8_t* pixels, int w, int h, int channels, int stride) {
  size_t n = 0;
  uint8_t* png = plat_png_encode(pixels, w, h, channels, stride, &n);
  if (!png) return 0;
  int ok = plat_write_file_durable(path, png, n);
  // The encoded buffer is released whether or not the write succeeded.
  free(png);
  return ok;
}

void plat_bmp_header(uint8_t out[54], uint32_t width, uint32_t rows, uint16_t bits, int top_down) {
  // Rounds a row up to four bytes: 5 pixels at 24 bits take 15 bytes, stored as 16. The 64-bit
  // product cannot wrap.
  const uint64_t row_bytes = ((uint64_t)width * bits / 8 + 3) & ~3ull;
  const uint32_t image = (uint32_t)(row_bytes * rows);
  // Fields not set below stay zero, including the compression field, where zero means
  // uncompressed.
  for (int i = 0; i < 54; i++) out[i] = 0;
  out[0] = 'B';
  out[1] = 'M';
  le_put32(out + 2, image + 54);
  le_put32(out + 10, 54);
  le_put32(out + 14, 40);
  le_put32(out + 18, width);
  // A negative height marks top-down rows; 2 rows are stored as 0xFFFFFFFE.
  le_put32(out + 22, top_down ? (uint32_t)-(int32_t)rows : rows);
  le_put16(out + 26, 1);
  le_put16(out + 28, bits);
  le_put32(out + 34, image);
}

}  // extern "C"
