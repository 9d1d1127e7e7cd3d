// Copying a rendered frame to the host's surface, and the BMP frame dumps that
// CORVANE_FRAME_BMP and CORVANE_FRAME_BMP_DIR ask for.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/byte_order.h"
#include "platform/image_codec.h"
#include "runtime/common_rtl.h"

namespace {

// Copies each presented picture to the host's surface and then offers the same pixels to two
// independent dumps, a single file and a numbered series. The settings come from the environment
// at the first present and stay in s_dump, which also holds the progress of both dumps. Dumps
// follow snes_frame_counter, except the repeating single file, which counts presents.
struct DumpSettings {
  bool read = false;
  const char* file = nullptr;  // single-file path
  long long file_frame = -1;   // its target frame; -1 = every 60th present
  bool file_done = false;
  const char* dir = nullptr;
  long long next = -1;
  long long last = INT_MAX;
  long long step = 60;
  unsigned long long presents = 0;
};

DumpSettings s_dump;

const char* env_text(const char* name) {
  const char* v = getenv(name);
  return v && v[0] ? v : nullptr;
}

// Text with no leading number gives the fallback; anything after the digits is ignored, so "120x"
// is 120.
long long env_number(const char* name, long long fallback) {
  const char* v = env_text(name);
  if (!v) return fallback;
  char* end = nullptr;
  long long n = strtoll(v, &end, 10);
  return end == v ? fallback : n;
}

void read_settings() {
  if (s_dump.read) return;
  // Starting from defaults also clears the progress, so a re-read can write the single file again.
  s_dump = DumpSettings{};
  s_dump.read = true;
  s_dump.file = env_text("CORVANE_FRAME_BMP");
  s_dump.file_frame = env_number("CORVANE_FRAME_BMP_FRAME", -1);
  s_dump.dir = env_text("CORVANE_FRAME_BMP_DIR");
  if (s_dump.dir) {
    s_dump.next = env_number("CORVANE_FRAME_BMP_START", 0);
    s_dump.last = env_number("CORVANE_FRAME_BMP_END", INT_MAX);
    s_dump.step = env_number("CORVANE_FRAME_BMP_STEP", 60);
    // The series loop advances by this step and would not end with zero or less.
    if (s_dump.step <= 0) s_dump.step = 60;
  }
}

}  // namespace

extern "C" {

bool rtl_write_bmp(const char* path, const uint32_t* src, int width, int rows) {
  if (!path || !src || width <= 0 || rows < 0) return false;
  const uint64_t image = (uint64_t)width * (uint64_t)rows * 4u;
  // Header and pixels together must fit a 32-bit file size.
  if (image > 0xFFFFFFFFull - 54) return false;
  uint8_t h[54];
  plat_bmp_header(h, (uint32_t)width, (uint32_t)rows, 32, 1);
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(h, 1, sizeof h, f) == sizeof h;
  for (int r = 0; ok && r < rows; r++) {
    const uint32_t* row = src + (size_t)r * (size_t)width;
    // Rows go through a fixed buffer in pieces, so width is not limited by it: 1000 pixels are
    // written as 800 and 200.
    uint8_t line[4 * 800];
    int done = 0;
    while (ok && done < width) {
      int n = width - done < 800 ? width - done : 800;
      for (int i = 0; i < n; i++) le_put32(line + 4 * i, row[done + i] & 0x00FFFFFFu);
      ok = fwrite(line, 4, (size_t)n, f) == (size_t)n;
      done += n;
    }
  }
  // Closes the file even after a failed write, and counts a failed close as failure because
  // buffered data may be written only then.
  return fclose(f) == 0 && ok;
}

void RtlWidescreenPresent(void* dest, uint32_t dest_pitch, const uint32_t* src, int width, int rows) {
  if (!src || width <= 0 || rows <= 0) return;
  const size_t row_bytes = (size_t)width * 4;
  // A destination row narrower than the source row gets only what fits.
  const size_t copy = dest_pitch < row_bytes ? dest_pitch : row_bytes;
  if (dest) {
    for (int r = 0; r < rows; r++)
      memcpy((uint8_t*)dest + (size_t)r * dest_pitch, src + (size_t)r * (size_t)width, copy);
  }

  read_settings();
  s_dump.presents++;
  const long long frame = (long long)snes_frame_counter;
  if (s_dump.file) {
    if (s_dump.file_frame >= 0) {
      // At or past the target, since a present need not fall on that exact frame.
      if (!s_dump.file_done && frame >= s_dump.file_frame) {
        s_dump.file_done = true;
        rtl_write_bmp(s_dump.file, src, width, rows);
      }
    } else if (s_dump.presents % 60 == 0) {
      rtl_write_bmp(s_dump.file, src, width, rows);
    }
  }
  if (s_dump.dir) {
    // Catches up on numbers passed between presents: with next 0, step 60 and frame 130, files 0,
    // 60 and 120 all get this picture and next becomes 180.
    while (s_dump.next >= 0 && s_dump.next <= frame && s_dump.next <= s_dump.last) {
      char path[512];
      int n = snprintf(path, sizeof path, "%s/frame_%06lld.bmp", s_dump.dir, s_dump.next);
      if (n > 0 && (size_t)n < sizeof path) rtl_write_bmp(path, src, width, rows);  // a cut-off name is skipped
      s_dump.next += s_dump.step;
    }
  }
}

void rtl_frame_dump_reread_for_tests(void) { s_dump.read = false; }

}  // extern "C"
