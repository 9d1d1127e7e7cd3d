// A background writer for replay recordings. The emulation side queues
// commands (begin, snapshot, frame, line, remove, end) without ever blocking; a
// thread of its own ("snes-replay-writer") carries them out in order. A
// recording is a text replay file with companions beside it:
//   "<replay>.sav"         the snapshot blobs back to back ("S" lines give offsets)
//   "<replay>.config.ini"  copy of the configuration file at the start (when it exists)
//   "<replay>.mods.toml"   copy of the mods file at the start (when it exists)
//   "<replay>.mods.txt"    the mod set text
// The replay file holds the header text, then in queue order the caller's
// lines, "S <offset> <size> <fnv1a>" and "H <frame> <fnv1a> x4" lines.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SnesReplayWriter SnesReplayWriter;

enum {
  kSnesReplayRingBytes = 16 * 1024 * 1024,
  kSnesReplayCommandHeader = 28,
  // Fields of the begin record, each holding a NUL-terminated text.
  kSnesReplayPathField = 1280,
  kSnesReplayHeaderField = 512,
  kSnesReplayConfigField = 1200,
  kSnesReplayModsField = 1200,
  kSnesReplayModSetField = 16384,
  kSnesReplayBeginRecord = 20576,
  kSnesReplayMaxPart = 16777215,
  kSnesReplayMaxRemovePath = 1399,
};

enum {
  kSnesReplayErrorNone = 0,
  kSnesReplayErrorBehind = 1,   // "replay disk writer fell behind; bounded queue full"
  kSnesReplayErrorInvalid = 2,  // "invalid or oversized replay write"
  kSnesReplayErrorFile = 3,     // "replay file write failed"
};

// The writer with its thread running, or null.
SnesReplayWriter* SnesReplayWriterCreate(void);
// Every text present and shorter than its field (1,280, 512, 1,200, 1,200,
// 16,384), else error 2 and 0.
int SnesReplayWriterBegin(SnesReplayWriter* writer, const char* replay_path, const char* header,
                          const char* config_path, const char* mods_path, const char* mod_set);
int SnesReplayWriterSnapshot(SnesReplayWriter* writer, const void* data, size_t size);
// A null text returns 0 without an error.
int SnesReplayWriterLine(SnesReplayWriter* writer, const char* text);
int SnesReplayWriterFrame(SnesReplayWriter* writer, uint32_t frame, const void* part0, size_t length0,
                          const void* part1, size_t length1, const void* part2, size_t length2,
                          const void* part3, size_t length3);
int SnesReplayWriterRemove(SnesReplayWriter* writer, const char* path);
int SnesReplayWriterEnd(SnesReplayWriter* writer);
// The error text or null.
const char* SnesReplayWriterError(SnesReplayWriter* writer);
// Drains the queue, closes what is open, joins the thread, frees the writer and
// returns the error text or null.
const char* SnesReplayWriterDestroy(SnesReplayWriter* writer);

// Copies a file in 8 KiB pieces; a missing source is a success that creates
// nothing. 1 on success, 0 on any other failure (a partial copy is removed).
int copy_optional(const char* source, const char* destination);

// Test seam: while non-zero, every replay writer thread leaves its ring alone.
void snes_replay_writer_test_stall(int on);

#ifdef __cplusplus
}
#endif
