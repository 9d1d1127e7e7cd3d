/*
 * Moves trace rows from a producer to numbered files through a bounded ring in memory.
 * SnesTraceWriterWrite stores a row with its length in front, and the writer thread takes it out
 * in take_one, starting a new segment when the current one is full. Errors from either side are
 * set on the writer as a code that error_text turns into words. SnesTraceWriterClose ends the
 * thread before it frees the writer, so no other call may use the pointer during or after it.
 */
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

#include "game/disk_ring.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace {

constexpr size_t kFileBuffer = 64 * 1024;
// Rows reach the file after about a second even when they do not fill the 64 KiB buffer, so a
// running trace can be followed.
constexpr uint64_t kFlushIntervalNs = 1000ull * 1000 * 1000;
constexpr uint64_t kIdleSleepUs = 2000;

std::atomic<int> g_stall{0};

// Returns string literals, which is why SnesTraceWriterClose can hand the text out after deleting
// the writer.
const char* error_text(uint32_t code) {
  switch (code) {
    case kSnesTraceErrorBehind: return "disk writer fell behind; bounded queue full";
    case kSnesTraceErrorRow: return "diagnostic row exceeds its bounded buffer";
    case kSnesTraceErrorFile: return "cannot write diagnostic file";
    default: return nullptr;
  }
}

}  // namespace

// The first four fields are set before the thread starts and not changed afterwards, so the thread
// reads them without a lock. The rest belongs to the writer thread alone.
struct SnesTraceWriter : DiskRing<kSnesTraceRingBytes> {
  std::string base;
  std::string header;
  uint64_t segment_bytes = 0;
  uint32_t keep = 0;

  // Writer-thread state.
  FILE* file = nullptr;
  uint32_t segment = 0;
  // Counts the header as well as the rows written to the current segment.
  uint64_t segment_used = 0;
  uint8_t row[kSnesTraceMaxRow];
};

namespace {

// The number has at least three digits and grows when needed: 7 gives "-007.csv", 1000 gives
// "-1000.csv".
bool segment_path(const SnesTraceWriter* w, uint32_t k, char* out, size_t cap) {
  int n = snprintf(out, cap, "%s-%03u.csv", w->base.c_str(), k);
  return n > 0 && (size_t)n < cap;
}

// Starts segment k: deletes the one that falls out of the kept window, opens
// the new file and writes the header. False on any failure.
bool open_segment(SnesTraceWriter* w, uint32_t k) {
  // The 32 extra bytes hold the dash, up to ten digits, ".csv" and the terminator after the
  // longest base path.
  char path[kSnesTraceMaxBasePath + 32];
  // With keep 3, starting segment 4 deletes segment 1 and leaves 2, 3 and the new 4.
  if (k > w->keep) {
    if (!segment_path(w, k - w->keep, path, sizeof path)) return false;
    // A file that is already gone is fine; any other failure stops the trace, as old segments
    // would pile up past the limit.
    if (unlink(path) != 0 && errno != ENOENT) return false;
  }
  if (!segment_path(w, k, path, sizeof path)) return false;
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  // setvbuf has to come before the first write to the stream.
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

// Clears the pointer even when fclose fails, since the stream is gone either way; the final close
// in writer_main then finds nothing left to close.
bool close_file(SnesTraceWriter* w) {
  if (!w->file) return true;
  int rc = fclose(w->file);
  w->file = nullptr;
  return rc == 0;
}

// Moves one record from the ring to the file.
DiskRingStep take_one(SnesTraceWriter* w, bool* wrote) {
  uint32_t tail;
  if (w->empty(&tail)) return DiskRingStep::kEmpty;
  uint8_t len_bytes[4];
  w->get(tail, len_bytes, 4);
  const uint32_t n = le_get32(len_bytes);
  // A length outside the range means the position no longer points at a record, and w->row could
  // not hold it, so the writer gives up.
  if (n == 0 || n > kSnesTraceMaxRow) {
    w->set_error(kSnesTraceErrorRow);
    return DiskRingStep::kFatal;
  }
  w->get(tail + 4, w->row, n);
  // The row is already copied to w->row, so its space is given back before the slow disk work
  // begins.
  w->release(tail + 4 + n);
  // Checked before the row, so rows are never split and a segment may run over its limit by part
  // of a row: with a limit of 1,000, a 50-byte row at 990 ends at 1,040 and the next row opens a
  // new file.
  if (w->segment_used >= w->segment_bytes) {
    bool closed = close_file(w);
    if (!closed || !open_segment(w, w->segment + 1)) {
      w->set_error(kSnesTraceErrorFile);
      return DiskRingStep::kFatal;
    }
  }
  if (fwrite(w->row, 1, n, w->file) != n) {
    w->set_error(kSnesTraceErrorFile);
    return DiskRingStep::kFatal;
  }
  w->segment_used += n;
  *wrote = true;
  return DiskRingStep::kDone;
}

// For "traces/run" this makes "traces". A failure is ignored here because opening the first
// segment then fails and reports it.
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
  w->run(
      g_stall, kIdleSleepUs, [&] { return take_one(w, &unflushed); },
      [&] {
        // Nothing is flushed unless a row was written since the last flush, so an idle trace
        // causes no disk work.
        if (!unflushed) return true;
        const uint64_t now = plat_monotonic_ns();
        if (now - last_flush < kFlushIntervalNs) return true;
        if (fflush(w->file) != 0) {
          w->set_error(kSnesTraceErrorFile);
          return false;
        }
        last_flush = now;
        unflushed = false;
        return true;
      });
  // Closing writes out the last buffered rows, so its failure counts as a file error too.
  if (!close_file(w)) w->set_error(kSnesTraceErrorFile);
}

}  // namespace

extern "C" {

void snes_trace_writer_test_stall(int on) { g_stall.store(on ? 1 : 0, std::memory_order_release); }

SnesTraceWriter* SnesTraceWriterOpen(const char* base_path, const char* header, uint64_t segment_bytes,
                                     uint32_t keep) {
  if (!base_path || !header || segment_bytes == 0 || keep == 0) return nullptr;
  // Stops looking one character past the limit, so an overlong path is not scanned to its end.
  if (strnlen(base_path, kSnesTraceMaxBasePath + 1) > kSnesTraceMaxBasePath) return nullptr;
  SnesTraceWriter* w = new (std::nothrow) SnesTraceWriter;
  if (!w) return nullptr;
  try {
    w->base = base_path;
    w->header = header;
    w->segment_bytes = segment_bytes;
    w->keep = keep;
    // Must stay last: writer_main reads the fields above as soon as it runs. A failed string copy
    // or thread start throws and ends in the catch below.
    w->thread = std::thread(writer_main, w);
  } catch (const std::exception&) {
    delete w;
    return nullptr;
  }
  return w;
}

// Must be called from one thread at a time, as producer_pos is read and moved on without a lock.
int SnesTraceWriterWrite(SnesTraceWriter* w, const void* row, size_t length) {
  if (!w) return 0;
  if (!w->accepting()) return 0;
  if (!row || length == 0 || length > kSnesTraceMaxRow) {
    w->set_error(kSnesTraceErrorRow);
    return 0;
  }
  const uint32_t n = (uint32_t)length;
  // The 4 extra bytes are the length prefix; a 100-byte row needs 104 bytes of the ring.
  if (!w->has_room((uint64_t)n + 4)) {
    w->set_error(kSnesTraceErrorBehind);
    return 0;
  }
  const uint32_t head = w->producer_pos;
  uint8_t len_bytes[4];
  le_put32(len_bytes, n);
  w->put(head, len_bytes, 4);
  w->put(head + 4, row, n);
  // Comes after both puts, so the writer thread is not shown a record whose bytes are still being
  // copied.
  w->publish(head + 4 + n);
  return 1;
}

const char* SnesTraceWriterError(SnesTraceWriter* w) {
  if (!w) return nullptr;
  return error_text(w->error.load(std::memory_order_acquire));
}

const char* SnesTraceWriterClose(SnesTraceWriter* w) {
  if (!w) return nullptr;
  // The code has to be fetched before the delete, and finish also covers errors from the last rows
  // and the final close.
  const char* text = error_text(w->finish());
  delete w;
  return text;
}

}  // extern "C"
