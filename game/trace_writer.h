// A background writer for diagnostic CSV traces. One producer thread hands it
// whole rows; a thread of its own ("snes-trace-writer") writes them into
// numbered segment files "<base>-001.csv", "<base>-002.csv", ... of bounded size,
// keeping only the newest few. The producer never blocks: when the disk cannot
// keep up the trace stops with a sticky error instead of slowing the emulation.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SnesTraceWriter SnesTraceWriter;

enum {
  kSnesTraceRingBytes = 4 * 1024 * 1024,
  kSnesTraceMaxRow = 8192,
  kSnesTraceMaxBasePath = 2047,
};

// Error codes behind SnesTraceWriterError's texts.
enum {
  kSnesTraceErrorNone = 0,
  kSnesTraceErrorBehind = 1,    // "disk writer fell behind; bounded queue full"
  kSnesTraceErrorRow = 2,       // "diagnostic row exceeds its bounded buffer"
  kSnesTraceErrorFile = 3,      // "cannot write diagnostic file"
};

// Starts a trace. Null when any argument is null or zero, the base path is 2,048
// characters or longer, or memory or the thread cannot be had. Each segment
// starts with the header text; a new one is begun before a row once the current
// one holds segment_bytes or more (header included); when segment k starts and
// k > keep, segment k - keep is deleted.
SnesTraceWriter* SnesTraceWriterOpen(const char* base_path, const char* header, uint64_t segment_bytes,
                                     uint32_t keep);
// Queues one row (1 to 8,192 bytes, written as given) without blocking; 1 when
// queued. 0 for a null, stopping or failed writer; a null row, a length of 0 or
// above 8,192 sets error 2, too little room in the ring error 1.
int SnesTraceWriterWrite(SnesTraceWriter* writer, const void* row, size_t length);
// The current error's text, or null.
const char* SnesTraceWriterError(SnesTraceWriter* writer);
// Stops the thread after it has written what is queued, frees the writer and
// returns the error text or null (null for a null writer).
const char* SnesTraceWriterClose(SnesTraceWriter* writer);

// Test seam: while non-zero, every writer thread leaves the ring alone (as a
// disk that has stopped answering would), so a test can fill the ring.
void snes_trace_writer_test_stall(int on);

#ifdef __cplusplus
}
#endif
