// PNG/JPEG decoding and PNG encoding for screenshots, thumbnails and launcher
// images, and the header of the uncompressed BMPs the frame dumps write. Pixels are 8-bit RGBA rows unless a channel count says otherwise.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Decodes an image held in memory into newly allocated RGBA pixels (free with
// plat_image_free). Null on any decoding failure or when either side exceeds
// max_side pixels.
uint8_t* plat_image_decode_rgba(const uint8_t* data, size_t size, int max_side, int* out_w, int* out_h);
void plat_image_free(uint8_t* pixels);
// Encodes pixels (channels 1-4, rows stride bytes apart) as PNG into a newly
// allocated buffer (free with plat_image_free); null on failure.
uint8_t* plat_png_encode(const uint8_t* pixels, int w, int h, int channels, int stride, size_t* out_size);
// Encodes and writes through the durable replace. 1 on success.
int plat_png_write_file(const char* path, const uint8_t* pixels, int w, int h, int channels, int stride);

// Fills the 54-byte header of an uncompressed BMP of width by rows pixels at
// bits (24 or 32) per pixel, rows padded to four bytes; top_down non-zero stores
// the rows top to bottom (a negative height). The caller keeps the image within
// the 32-bit size fields.
void plat_bmp_header(uint8_t out[54], uint32_t width, uint32_t rows, uint16_t bits, int top_down);

#ifdef __cplusplus
}
#endif
