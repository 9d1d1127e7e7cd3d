/*
 * Writes debugging snapshots of a running game to disk, a few files for each frame number.
 * FrameDump_Init fills the shared switch, range and directory and then installs the work-RAM hook;
 * the picture and video-memory functions read the same globals, and the pixel switch stays 0 until
 * something sets it. Each of the three dump functions first tests its inputs and the frame range,
 * then builds a path and writes a file that is closed again before it returns. A path that does
 * not fit or a file that cannot be opened drops that file only.
 */
#include "game/frame_dump.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/host_services.h"
#include "platform/byte_order.h"
#include "platform/digest.h"
#include "platform/image_codec.h"
#include "platform/platform.h"
#include "snes/ppu/ppu.h"

extern "C" {
int32_t g_framedump_pixels = 0;
uint32_t g_framedump_start = 0;
// The end is inclusive, so with start 0 this default admits every 32-bit frame number.
uint32_t g_framedump_end = 0xFFFFFFFFu;
char g_framedump_dir[kFrameDumpDirMax + 1] = "";
}

namespace {

constexpr uint32_t kWramSize = 131072;

// An unsigned number in automatic base (decimal, 0x hexadecimal, leading-0
// octal); the fallback when unset or empty.
uint32_t env_frame(const char* name, uint32_t fallback) {
  const char* v = getenv(name);
  if (!v || !*v) return fallback;
  // Text that does not begin with a number parses as 0, not as the fallback. Larger values are
  // clamped, not wrapped: 0x100000000 becomes 0xFFFFFFFF, not 0.
  unsigned long long n = strtoull(v, nullptr, 0);
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)n;
}

bool env_is_one(const char* name) {
  const char* v = getenv(name);
  return v && strcmp(v, "1") == 0;
}

// A start above the end matches no frame.
bool in_range(uint32_t frame) { return frame >= g_framedump_start && frame <= g_framedump_end; }

// Builds "<dir>/frame_<frame><suffix>"; false when it does not fit, so a long
// name is skipped rather than cut into another file's name.
bool frame_path(char (&out)[kFrameDumpPathBuffer], uint32_t frame, const char* suffix) {
  // Frame 42 with ".json" gives "frame_000042.json"; numbers beyond six digits are printed in
  // full. snprintf returns the length it needed, so a result of sizeof out or more means the text
  // was cut.
  int n = snprintf(out, sizeof out, "%s/frame_%06u%s", g_framedump_dir, frame, suffix);
  return n > 0 && (size_t)n < sizeof out;
}

void write_file(const char* path, const char* mode, const void* data, size_t size) {
  FILE* f = fopen(path, mode);
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" {

int FrameDump_Init(const char* directory) {
  // An empty name would put the files at the root ("/frame_..."): use the
  // working directory instead.
  if (!directory || !*directory) directory = ".";
  // Tested before any global is written, so a refused name leaves earlier settings and the hook as
  // they were.
  if (strlen(directory) > kFrameDumpDirMax) {
    fprintf(stderr, "framedump: directory name longer than %d characters; frame dumps off\n", kFrameDumpDirMax);
    return -1;
  }
  g_framedump_pixels = env_is_one("CORVANE_FRAMEDUMP_PIXELS") ? 1 : 0;
  g_framedump_start = env_frame("CORVANE_FRAMEDUMP_START", 0);
  g_framedump_end = env_frame("CORVANE_FRAMEDUMP_END", 0xFFFFFFFFu);
  memcpy(g_framedump_dir, directory, strlen(directory) + 1);
  (void)plat_mkdirs(directory);
  // Installed after the range and directory are stored, because the hook reads both on its first
  // call.
  g_framedump_callback = framedump_callback;
  return fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", g_framedump_dir, g_framedump_start,
                 g_framedump_end);
}

// wram must point at no fewer than kWramSize bytes: both the checksum and the binary file read
// that many.
void framedump_callback(uint32_t frame, const uint8_t* wram) {
  if (!wram || !in_range(frame)) return;
  const uint32_t crc = crc32_compute(wram, kWramSize);
  char path[kFrameDumpPathBuffer];
  if (frame_path(path, frame, ".json")) {
    // Even a ten-digit frame number keeps this text well under 128 characters, so n is its true
    // length.
    char text[128];
    int n = snprintf(text, sizeof text, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n",
                     frame, kWramSize, crc);
    write_file(path, "w", text, (size_t)n);
  }
  if (frame_path(path, frame, "_wram.bin")) write_file(path, "wb", wram, kWramSize);
}

void FrameDump_Present(uint32_t frame, const void* pixels, uint32_t pitch, uint32_t width, uint32_t height) {
  if (width < 1 || width > kFrameDumpMaxSide || height < 1 || height > kFrameDumpMaxSide) return;
  // A pitch below width * 4 would make rows overlap: 256 pixels need at least 1024 bytes.
  if (!pixels || !g_framedump_pixels || (uint64_t)pitch < (uint64_t)width * 4 || !in_range(frame)) return;
  char path[kFrameDumpPathBuffer];
  if (!frame_path(path, frame, ".bmp")) return;
  FILE* f = fopen(path, "wb");
  if (!f) return;
  const uint64_t row_bytes = (uint64_t)width * 4;
  // At most 1 GiB of image: it fits the header's 32-bit fields.
  uint8_t h[54];
  plat_bmp_header(h, width, height, 32, 1);
  bool ok = fwrite(h, 1, sizeof h, f) == sizeof h;
  const uint8_t* src = (const uint8_t*)pixels;
  // Rows are written one at a time because pitch may exceed the pixel bytes, and that gap must not
  // reach the file. A 32-bit row is already a multiple of four bytes, so BMP needs no padding. The
  // first short write ends the loop.
  for (uint32_t y = 0; ok && y < height; y++) ok = fwrite(src + (uint64_t)y * pitch, 1, row_bytes, f) == row_bytes;
  fclose(f);
}

void FrameDump_Ppu(uint32_t frame, const Ppu* ppu) {
  // The environment is consulted last, so the lookup happens only for frames that pass the other
  // tests.
  if (!ppu || !g_framedump_pixels || !in_range(frame) || !env_is_one("CORVANE_FRAMEDUMP_VIDEO")) return;
  char path[kFrameDumpPathBuffer];
  if (frame_path(path, frame, "_vram.bin")) {
    std::vector<uint8_t> vram = le_word_bytes(ppu->vram, 0x8000);
    write_file(path, "wb", vram.data(), vram.size());
  }
  if (frame_path(path, frame, "_cgram.bin")) {
    std::vector<uint8_t> cgram = le_word_bytes(ppu->cgram, 256);
    write_file(path, "wb", cgram.data(), cgram.size());
  }
  if (frame_path(path, frame, "_ppu.json")) {
    const PpuRegs& r = ppu->regs;
    // The second register lands in bits 8 and up: 0x12 and 0x34 combine to 0x3412, printed in
    // decimal as 13330.
    const unsigned tile_address = (unsigned)r.bg12nba | (unsigned)r.bg34nba << 8;
    const unsigned window_select = (unsigned)r.w12sel | (unsigned)r.w34sel << 8 | (unsigned)r.wobjsel << 16;
    char text[768];
    int n = snprintf(text, sizeof text,
                     "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],"
                     "\"hscroll\":[%u,%u,%u,%u],\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],"
                     "\"screen_windowed\":[%u,%u],\"cgadsub\":%u,\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,"
                     "\"window_positions\":[%u,%u,%u,%u]}\n",
                     frame, r.bgmode, tile_address, r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3], r.hofs[0], r.hofs[1],
                     r.hofs[2], r.hofs[3], r.vofs[0], r.vofs[1], r.vofs[2], r.vofs[3], r.tm, r.ts, r.tmw, r.tsw,
                     r.cgadsub, r.cgwsel, r.fixedColor, window_select, r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
    // A summary that did not fit is dropped whole, so no file holds half a JSON object.
    if (n > 0 && (size_t)n < sizeof text) write_file(path, "w", text, (size_t)n);
  }
}

}  // extern "C"
