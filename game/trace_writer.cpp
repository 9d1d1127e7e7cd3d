#include "game/trace_writer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kRingMask = kSnesTraceRingBytes - 1;
static_assert((kSnesTraceRingBytes & kRingMask) == 0, "the ring size is a power of two");
constexpr size_t kFileBuffer = 64 * 1024;
constexpr uint64_t kFlushIntervalNs = 1000ull * 1000 * 1000;
constexpr uint64_t kIdleSleepUs = 2000;

std::atomic<int> g_stall{0};

const char* error_text(uint32_t code) {
  switch (code) {
    case kSnesTraceErrorBehind: return "disk writer fell behind; bounded queue full";
    case kSnesTraceErrorRow: return "diagnostic row exceeds its bounded buffer";
    case kSnesTraceErrorFile: return "cannot write diagnostic file";
    default: return nullptr;
  }
}

}  // namespace

struct SnesTraceWriter {
  std::thread thread;
  std::atomic<uint32_t> stop{0};
  std::atomic<uint32_t> error{0};
  std::atomic<uint32_t> read_pos{0};   // published by the writer thread
  std::atomic<uint32_t> write_pos{0};  // published by the producer
  uint32_t producer_pos = 0;           // the producer's own copy of write_pos
  std::string base;
  std::string header;
  uint64_t segment_bytes = 0;
  uint32_t keep = 0;

  // Writer-thread state.
  FILE* file = nullptr;
  uint32_t segment = 0;
  uint64_t segment_used = 0;
  uint8_t row[kSnesTraceMaxRow];
  uint8_t ring[kSnesTraceRingBytes];

  void set_error(uint32_t code) {
    uint32_t none = 0;
    error.compare_exchange_strong(none, code, std::memory_order_acq_rel);
  }
};

namespace {

bool segment_path(const SnesTraceWriter* w, uint32_t k, char* out, size_t cap) {
  int n = snprintf(out, cap, "%s-%03u.csv", w->base.c_str(), k);
  return n > 0 && (size_t)n < cap;
}

// Starts segment k: deletes the one that falls out of the kept window, opens
// the new file and writes the header. False on any failure.
bool open_segment(SnesTraceWriter* w, uint32_t k) {
  char path[kSnesTraceMaxBasePath + 32];
  if (k > w->keep) {
    if (!segment_path(w, k - w->keep, path, sizeof path)) return false;
    if (unlink(path) != 0 && errno != ENOENT) return false;
  }
  if (!segment_path(w, k, path, sizeof path)) return false;
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  setvbuf(f, nullptr, _IOFBF, kFileBuffer);
  if (!w->header.empty() && fwrite(w->header.data(), 1, w->header.size(), f) != w->header.size()) {
    fclose(f);
    return false;
  }
  w->file = f;
  w->segment = k;
  w->segment_used = w->header.size();
  return true;
}

bool close_file(SnesTraceWriter* w) {
  if (!w->file) return true;
  int rc = fclose(w->file);
  w->file = nullptr;
  return rc == 0;
}

void ring_read(const SnesTraceWriter* w, uint32_t pos, void* out, uint32_t n) {
  uint32_t at = pos & kRingMask;
  uint32_t first = kSnesTraceRingBytes - at;
  if (first >= n) {
    memcpy(out, w->ring + at, n);
  } else {
    memcpy(out, w->ring + at, first);
    memcpy((uint8_t*)out + first, w->ring, n - first);
  }
}

void ring_write(SnesTraceWriter* w, uint32_t pos, const void* data, uint32_t n) {
  uint32_t at = pos & kRingMask;
  uint32_t first = kSnesTraceRingBytes - at;
  if (first >= n) {
    memcpy(w->ring + at, data, n);
  } else {
    memcpy(w->ring + at, data, first);
    memcpy(w->ring, (const uint8_t*)data + first, n - first);
  }
}

enum class Step { kEmpty, kWrote, kFatal };

// Moves one record from the ring to the file.
Step take_one(SnesTraceWriter* w, bool* wrote) {
  const uint32_t tail = w->read_pos.load(std::memory_order_relaxed);
  const uint32_t head = w->write_pos.load(std::memory_order_acquire);
  if (tail == head) return Step::kEmpty;
  uint8_t len_bytes[4];
  ring_read(w, tail, len_bytes, 4);
  const uint32_t n = (uint32_t)len_bytes[0] | (uint32_t)len_bytes[1] << 8 | (uint32_t)len_bytes[2] << 16 |
                     (uint32_t)len_bytes[3] << 24;
  if (n == 0 || n > kSnesTraceMaxRow) {
    w->set_error(kSnesTraceErrorRow);
    return Step::kFatal;
  }
  ring_read(w, tail + 4, w->row, n);
  w->read_pos.store((tail + 4 + n) & kRingMask, std::memory_order_release);
  if (w->segment_used >= w->segment_bytes) {
    bool closed = close_file(w);
    if (!closed || !open_segment(w, w->segment + 1)) {
      w->set_error(kSnesTraceErrorFile);
      return Step::kFatal;
    }
  }
  if (fwrite(w->row, 1, n, w->file) != n) {
    w->set_error(kSnesTraceErrorFile);
    return Step::kFatal;
  }
  w->segment_used += n;
  *wrote = true;
  return Step::kWrote;
}

void make_parent_dir(const std::string& base) {
  size_t slash = base.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return;
  (void)plat_mkdirs(base.substr(0, slash).c_str());
}

void writer_main(SnesTraceWriter* w) {
  plat_thread_set_name("snes-trace-writer");
  make_parent_dir(w->base);
  if (!open_segment(w, 1)) {
    w->set_error(kSnesTraceErrorFile);
    return;
  }
  uint64_t last_flush = plat_monotonic_ns();
  bool unflushed = false;
  for (;;) {
    if (g_stall.load(std::memory_order_acquire)) {
      plat_sleep_us(kIdleSleepUs);
      continue;
    }
    Step s = take_one(w, &unflushed);
    if (s == Step::kFatal) break;
    if (s == Step::kEmpty) {
      if (w->stop.load(std::memory_order_acquire) || w->error.load(std::memory_order_acquire)) {
        while ((s = take_one(w, &unflushed)) == Step::kWrote) {
        }
        break;
      }
      plat_sleep_us(kIdleSleepUs);
    }
    if (unflushed) {
      const uint64_t now = plat_monotonic_ns();
      if (now - last_flush >= kFlushIntervalNs) {
        if (fflush(w->file) != 0) {
          w->set_error(kSnesTraceErrorFile);
          break;
        }
        last_flush = now;
        unflushed = false;
      }
    }
  }
  if (!close_file(w)) w->set_error(kSnesTraceErrorFile);
}

}  // namespace

extern "C" {

void snes_trace_writer_test_stall(int on) { g_stall.store(on ? 1 : 0, std::memory_order_release); }

SnesTraceWriter* SnesTraceWriterOpen(const char* base_path, const char* header, uint64_t segment_bytes,
                                     uint32_t keep) {
  if (!base_path || !header || segment_bytes == 0 || keep == 0) return nullptr;
  if (strnlen(base_path, kSnesTraceMaxBasePath + 1) > kSnesTraceMaxBasePath) return nullptr;
  SnesTraceWriter* w = new (std::nothrow) SnesTraceWriter;
  if (!w) return nullptr;
  try {
    w->base = base_path;
    w->header = header;
    w->segment_bytes = segment_bytes;
    w->keep = keep;
    w->thread = std::thread(writer_main, w);
  } catch (const std::exception&) {
    delete w;
    return nullptr;
  }
  return w;
}

int SnesTraceWriterWrite(SnesTraceWriter* w, const void* row, size_t length) {
  if (!w) return 0;
  if (w->stop.load(std::memory_order_acquire) || w->error.load(std::memory_order_acquire)) return 0;
  if (!row || length == 0 || length > kSnesTraceMaxRow) {
    w->set_error(kSnesTraceErrorRow);
    return 0;
  }
  const uint32_t n = (uint32_t)length;
  const uint32_t head = w->producer_pos;
  const uint32_t tail = w->read_pos.load(std::memory_order_acquire);
  const uint32_t used = (head - tail) & kRingMask;
  if ((uint64_t)kSnesTraceRingBytes - used < (uint64_t)n + 5) {
    w->set_error(kSnesTraceErrorBehind);
    return 0;
  }
  const uint8_t len_bytes[4] = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)};
  ring_write(w, head, len_bytes, 4);
  ring_write(w, head + 4, row, n);
  w->producer_pos = (head + 4 + n) & kRingMask;
  w->write_pos.store(w->producer_pos, std::memory_order_release);
  return 1;
}

const char* SnesTraceWriterError(SnesTraceWriter* w) {
  if (!w) return nullptr;
  return error_text(w->error.load(std::memory_order_acquire));
}

const char* SnesTraceWriterClose(SnesTraceWriter* w) {
  if (!w) return nullptr;
  w->stop.store(1, std::memory_order_release);
  if (w->thread.joinable()) w->thread.join();
  const char* text = error_text(w->error.load(std::memory_order_acquire));
  delete w;
  return text;
}

}  // extern "C"
