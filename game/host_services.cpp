#include "game/host_services.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "platform/platform.h"

extern "C" {

FrameDumpCallback g_framedump_callback = nullptr;

void Die(const char* message) {
  fprintf(stderr, "VantarisCorvane: fatal: %s\n", message ? message : "(no message)");
  fflush(stderr);
  abort();
}

uint8_t* ReadWholeFile(const char* path, size_t* out_size) {
  int err = 0;
  size_t size = 0;
  uint8_t* buf = plat_read_file(path, READ_WHOLE_FILE_LIMIT, &size, &err);
  if (!buf) {
    if (err == PLAT_ERR_NOMEM) Die("malloc failed");
    if (err == PLAT_ERR_READ) Die("fread failed");
    return nullptr;  // cannot be opened, or larger than any input we accept
  }
  if (out_size) *out_size = size;
  return buf;
}

}  // extern "C"

namespace {

constexpr int kBreadcrumbs = 160;
constexpr int kBreadcrumbLen = 192;

struct BreadcrumbRing {
  std::mutex lock;
  char lines[kBreadcrumbs][kBreadcrumbLen + 24];
  int next = 0;
  int count = 0;
  uint64_t first_ns = 0;
};

BreadcrumbRing& ring() {
  static BreadcrumbRing r;  // created on first use
  return r;
}

}  // namespace

extern "C" {

void host_report_breadcrumb(const char* format, ...) {
  char text[kBreadcrumbLen + 1] = "";
  if (format) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
  }
  BreadcrumbRing& r = ring();
  uint64_t now = plat_monotonic_ns();
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.count == 0 && r.first_ns == 0) r.first_ns = now;
  uint64_t ms = (now - r.first_ns) / 1000000;
  unsigned sec = (unsigned)(ms / 1000), milli = (unsigned)(ms % 1000);
  snprintf(r.lines[r.next], sizeof r.lines[r.next], "+%u.%03us %s", sec, milli, text);
  r.next = (r.next + 1) % kBreadcrumbs;
  if (r.count < kBreadcrumbs) r.count++;
  fprintf(stderr, "[host +%u.%03us] %s\n", sec, milli, text);
}

int host_breadcrumb_dump(char* out, size_t capacity) {
  BreadcrumbRing& r = ring();
  std::lock_guard<std::mutex> guard(r.lock);
  if (out && capacity) out[0] = 0;
  size_t used = 0;
  for (int i = 0; i < r.count; i++) {
    const char* line = r.lines[(r.next - r.count + i + kBreadcrumbs) % kBreadcrumbs];
    if (!out || capacity == 0) continue;
    int n = snprintf(out + used, capacity - used, "%s%s", i ? "\n" : "", line);
    if (n < 0 || (size_t)n >= capacity - used) {
      used = capacity - 1;
      break;
    }
    used += (size_t)n;
  }
  return r.count;
}

void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}
void debug_on_block_enter(uint32_t, uint16_t, uint16_t, uint16_t) {}

}  // extern "C"
