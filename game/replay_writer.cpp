/*
 * Records game replays to disk from a background thread. The exported calls check their arguments,
 * pack them behind a small header and copy the bytes into a ring, so the caller's buffers are free
 * again when a call returns. The thread takes one command at a time, does its file work and only
 * then gives the ring space back. The ring's state is shared by both sides, while the open files
 * and the snapshot offset belong to the thread. Queueing takes no lock and reuses one scratch
 * record, so a writer must be fed by one thread at a time.
 */
#include "game/replay_writer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>

#include "game/disk_ring.h"
#include "platform/byte_order.h"
#include "platform/digest.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace {

// 16,777,216 - 28 = 16,777,188. push refuses a total equal to it, so the largest payload is
// 16,777,187 bytes, which with its header leaves one ring byte unused.
constexpr uint64_t kMaxPayload = kSnesReplayRingBytes - kSnesReplayCommandHeader;  // payloads stay below this
constexpr size_t kFileBuffer = 64 * 1024;
constexpr size_t kCopyPiece = 8 * 1024;
constexpr uint64_t kFlushIntervalNs = 100ull * 1000 * 1000;
constexpr uint64_t kIdleSleepUs = 2000;
// 1,280 + 512 + 1,200 + 1,200 + 16,384 = 20,576. Changing a field size without the record size
// stops the build here.
static_assert(kSnesReplayPathField + kSnesReplayHeaderField + kSnesReplayConfigField + kSnesReplayModsField +
                      kSnesReplayModSetField ==
                  kSnesReplayBeginRecord,
              "begin record layout");

enum CommandType : uint32_t { kBegin = 0, kSnapshot = 1, kLine = 2, kFrame = 3, kRemove = 4, kEnd = 5 };

// Offsets of the begin record's fields.
constexpr size_t kOffPath = 0;
constexpr size_t kOffHeader = kOffPath + kSnesReplayPathField;
constexpr size_t kOffConfig = kOffHeader + kSnesReplayHeaderField;
constexpr size_t kOffMods = kOffConfig + kSnesReplayConfigField;
constexpr size_t kOffModSet = kOffMods + kSnesReplayModsField;

// One flag for the whole process: it holds back every writer's thread, not a chosen one.
std::atomic<int> g_stall{0};

// The texts are literals, so the pointer stays valid after the writer is deleted. No error, like
// an unknown code, gives null.
const char* error_text(uint32_t code) {
  switch (code) {
    case kSnesReplayErrorBehind: return "replay disk writer fell behind; bounded queue full";
    case kSnesReplayErrorInvalid: return "invalid or oversized replay write";
    case kSnesReplayErrorFile: return "replay file write failed";
    default: return nullptr;
  }
}

// Decoded form of the 28 queued bytes: type at 0, total at 4, value at 8 and the four part lengths
// from 12, each little-endian.
struct CommandHeader {
  uint32_t type, total, value, length[4];
};

}  // namespace

struct SnesReplayWriter : DiskRing<kSnesReplayRingBytes> {
  uint8_t begin_scratch[kSnesReplayBeginRecord];  // the producer's begin record

  // Writer-thread state.
  FILE* replay = nullptr;
  FILE* sav = nullptr;
  std::string replay_path;
  // Bytes written to the current .sav so far, which is where the next snapshot starts.
  size_t snapshot_offset = 0;
  uint64_t last_flush = 0;
  uint8_t begin_copy[kSnesReplayBeginRecord];
};

namespace {

// Queues one command; the parts are copied back to back after the header.
int push(SnesReplayWriter* w, uint32_t type, uint32_t value, const void* const parts[4], const size_t lengths[4]) {
  if (!w) return 0;
  if (!w->accepting()) return 0;
  uint64_t total = 0;
  for (int i = 0; i < 4; i++) total += lengths[i];
  // Tested before the room check, so a payload that could not fit even an empty ring is reported
  // as invalid and not as the disk being slow.
  if (total >= kMaxPayload) {
    w->set_error(kSnesReplayErrorInvalid);
    return 0;
  }
  if (!w->has_room(kSnesReplayCommandHeader + total)) {
    w->set_error(kSnesReplayErrorBehind);
    return 0;
  }
  const uint32_t head = w->producer_pos;
  uint8_t header[kSnesReplayCommandHeader];
  le_put32(header, type);
  le_put32(header + 4, (uint32_t)total);
  le_put32(header + 8, value);
  for (int i = 0; i < 4; i++) le_put32(header + 12 + 4 * i, (uint32_t)lengths[i]);
  w->put(head, header, sizeof header);
  uint32_t pos = head + kSnesReplayCommandHeader;
  for (int i = 0; i < 4; i++) {
    w->put(pos, parts[i], lengths[i]);
    pos += (uint32_t)lengths[i];
  }
  // Publishing comes last: the thread must not see the new position before the header and all four
  // parts are in the ring.
  w->publish(pos);
  return 1;
}

// Puts the data in part 0 and leaves the other lengths zero, so the lengths still add up to the
// total that take_one checks.
int push_one(SnesReplayWriter* w, uint32_t type, const void* data, size_t length) {
  const void* parts[4] = {data, nullptr, nullptr, nullptr};
  const size_t lengths[4] = {length, 0, 0, 0};
  return push(w, type, 0, parts, lengths);
}

FILE* open_buffered(const char* path) {
  FILE* f = fopen(path, "wb");
  // setvbuf has to come before the first read or write on the stream.
  if (f) setvbuf(f, nullptr, _IOFBF, kFileBuffer);
  return f;
}

// Closes each stream even if the other fails, and forgets both, because a stream is gone after
// fclose whatever it returns. fclose also writes out buffered bytes, so its failure can mean lost
// data. With nothing open it succeeds.
bool close_recording(SnesReplayWriter* w) {
  bool ok = true;
  if (w->replay && fclose(w->replay) != 0) ok = false;
  if (w->sav && fclose(w->sav) != 0) ok = false;
  w->replay = nullptr;
  w->sav = nullptr;
  return ok;
}

bool write_all(FILE* f, const void* data, size_t n) { return n == 0 || fwrite(data, 1, n, f) == n; }

bool write_text_file(const std::string& path, const char* text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = write_all(f, text, strlen(text));
  if (fclose(f) != 0) ok = false;
  return ok;
}

bool do_begin(SnesReplayWriter* w, uint32_t pos, uint32_t total) {
  if (total != kSnesReplayBeginRecord) return false;
  uint8_t* rec = w->begin_copy;
  // The fields are used as C strings below, so the record is first copied into one contiguous
  // buffer.
  w->get(pos, rec, kSnesReplayBeginRecord);
  // The producer terminated every field; make sure of it before using them.
  rec[kOffHeader - 1] = rec[kOffConfig - 1] = rec[kOffMods - 1] = rec[kOffModSet - 1] = 0;
  rec[kSnesReplayBeginRecord - 1] = 0;
  // A begin without an end before it finishes the previous recording here. If a later step fails,
  // streams already opened stay in the writer and writer_main closes them.
  if (!close_recording(w)) return false;
  w->replay_path = (const char*)rec + kOffPath;
  const std::string& base = w->replay_path;
  w->replay = open_buffered(base.c_str());
  if (!w->replay) return false;
  w->sav = open_buffered((base + ".sav").c_str());
  if (!w->sav) return false;
  const char* header = (const char*)rec + kOffHeader;
  if (!write_all(w->replay, header, strlen(header))) return false;
  if (!copy_optional((const char*)rec + kOffConfig, (base + ".config.ini").c_str())) return false;
  if (!copy_optional((const char*)rec + kOffMods, (base + ".mods.toml").c_str())) return false;
  if (!write_text_file(base + ".mods.txt", (const char*)rec + kOffModSet)) return false;
  // The new .sav starts empty, so the offsets in the S lines start again from zero.
  w->snapshot_offset = 0;
  return true;
}

// Hashes and writes the blob piece by piece, then adds its S line once the whole blob has been
// accepted. Snapshots of 100 and 50 bytes give lines starting "S 0 100" and "S 100 50", and leave
// the offset at 150.
bool do_snapshot(SnesReplayWriter* w, uint32_t pos, uint32_t size) {
  if (!w->replay || !w->sav) return false;
  uint32_t hash = FNV1A32_OFFSET;
  bool ok = w->pieces(pos, size, [&](const uint8_t* p, size_t n) {
    hash = fnv1a32_update(hash, p, n);
    return write_all(w->sav, p, n);
  });
  if (!ok) return false;
  if (fprintf(w->replay, "S %zu %u %08x\n", w->snapshot_offset, size, hash) < 0) return false;
  w->snapshot_offset += size;
  return true;
}

// Writes the text as it is and adds no line break; the caller supplies it.
bool do_line(SnesReplayWriter* w, uint32_t pos, uint32_t size) {
  if (!w->replay) return false;
  return w->pieces(pos, size, [&](const uint8_t* p, size_t n) { return write_all(w->replay, p, n); });
}

// Stores four hashes in place of the frame's data. The parts lie back to back in the ring, so pos
// moves on by each length; an empty part yields the unchanged starting hash.
bool do_frame(SnesReplayWriter* w, uint32_t pos, const CommandHeader& h) {
  if (!w->replay) return false;
  uint32_t hashes[4];
  for (int i = 0; i < 4; i++) {
    uint32_t hash = FNV1A32_OFFSET;
    w->pieces(pos, h.length[i], [&](const uint8_t* p, size_t n) {
      hash = fnv1a32_update(hash, p, n);
      return true;
    });
    hashes[i] = hash;
    pos += h.length[i];
  }
  return fprintf(w->replay, "H %u %08x %08x %08x %08x\n", h.value, hashes[0], hashes[1], hashes[2], hashes[3]) > 0;
}

bool do_remove(SnesReplayWriter* w, uint32_t pos, uint32_t size) {
  char path[kSnesReplayMaxRemovePath + 1];
  // The size counts the terminator, so the longest path of 1,399 characters gives 1,400 and just
  // fills the buffer.
  if (size == 0 || size > sizeof path) return false;
  w->get(pos, path, size);
  path[size - 1] = 0;
  // A file that is already missing counts as removed; other failures are fatal for the writer.
  return remove(path) == 0 || errno == ENOENT;
}

DiskRingStep take_one(SnesReplayWriter* w) {
  uint32_t tail;
  if (w->empty(&tail)) return DiskRingStep::kEmpty;
  uint8_t raw[kSnesReplayCommandHeader];
  w->get(tail, raw, sizeof raw);
  CommandHeader h;
  h.type = le_get32(raw);
  h.total = le_get32(raw + 4);
  h.value = le_get32(raw + 8);
  uint64_t sum = 0;
  for (int i = 0; i < 4; i++) {
    h.length[i] = le_get32(raw + 12 + 4 * i);
    sum += h.length[i];
  }
  const uint32_t pos = tail + kSnesReplayCommandHeader;
  // The part lengths must add up to the total, because do_frame walks the payload by them.
  bool ok = sum == h.total;
  if (ok) {
    switch (h.type) {
      case kBegin: ok = do_begin(w, pos, h.total); break;
      case kSnapshot: ok = do_snapshot(w, pos, h.total); break;
      case kLine: ok = do_line(w, pos, h.total); break;
      case kFrame: ok = do_frame(w, pos, h); break;
      case kRemove: ok = do_remove(w, pos, h.total); break;
      case kEnd: ok = close_recording(w); break;
      default: ok = false; break;
    }
  }
  // Released after the handler, since handlers read the payload straight from the ring and the
  // producer may reuse the space from here on. A failed command is released too.
  w->release(pos + h.total);
  if (!ok) {
    w->set_error(kSnesReplayErrorFile);
    return DiskRingStep::kFatal;
  }
  if (w->replay || w->sav) {
    const uint64_t now = plat_monotonic_ns();
    // Flushes at most once every 100 ms, and only after a command, so a busy recording does not
    // pay for a flush per line.
    if (now - w->last_flush >= kFlushIntervalNs) {
      if ((w->replay && fflush(w->replay) != 0) || (w->sav && fflush(w->sav) != 0)) {
        w->set_error(kSnesReplayErrorFile);
        return DiskRingStep::kFatal;
      }
      w->last_flush = now;
    }
  }
  return DiskRingStep::kDone;
}

void writer_main(SnesReplayWriter* w) {
  plat_thread_set_name("snes-replay-writer");
  w->last_flush = plat_monotonic_ns();
  w->run(g_stall, kIdleSleepUs, [&] { return take_one(w); }, [] { return true; });
  // Closes a recording that was never ended, and reports lost buffered data as a file error.
  if (!close_recording(w)) w->set_error(kSnesReplayErrorFile);
}

// Strictly shorter than the field, which leaves room for the terminator: a 1,280-byte field takes
// 1,279 characters. strnlen reads no further than the field size.
bool text_fits(const char* text, size_t field) { return text && strnlen(text, field) < field; }

void put_field(uint8_t* record, size_t offset, size_t field, const char* text) {
  size_t n = strlen(text);
  memcpy(record + offset, text, n);
  // Clears the rest of the field, which both terminates the text and removes what an earlier begin
  // left in the reused record.
  memset(record + offset + n, 0, field - n);
}

}  // namespace

extern "C" {

void snes_replay_writer_test_stall(int on) { g_stall.store(on ? 1 : 0, std::memory_order_release); }

int copy_optional(const char* source, const char* destination) {
  if (!source || !destination) return 0;
  FILE* in = fopen(source, "rb");
  // The source is opened first, so a missing one leaves the destination untouched.
  if (!in) return errno == ENOENT ? 1 : 0;
  FILE* out = fopen(destination, "wb");
  if (!out) {
    fclose(in);
    return 0;
  }
  bool ok = true;
  uint8_t piece[kCopyPiece];
  for (;;) {
    size_t n = fread(piece, 1, sizeof piece, in);
    if (n > 0 && fwrite(piece, 1, n, out) != n) {
      ok = false;
      break;
    }
    // A short read means end of file or an error, and ferror tells them apart. A 16,384-byte file
    // takes two full reads and a third that returns zero.
    if (n < sizeof piece) {
      if (ferror(in)) ok = false;
      break;
    }
  }
  if (fclose(in) != 0) ok = false;
  if (fclose(out) != 0) ok = false;
  if (!ok) remove(destination);  // a torn copy would pass for the real file
  return ok ? 1 : 0;
}

SnesReplayWriter* SnesReplayWriterCreate(void) {
  SnesReplayWriter* w = new (std::nothrow) SnesReplayWriter;
  if (!w) return nullptr;
  try {
    w->thread = std::thread(writer_main, w);
  } catch (const std::exception&) {
    // No thread was started, so nothing else uses the writer and it can be deleted directly.
    delete w;
    return nullptr;
  }
  return w;
}

int SnesReplayWriterBegin(SnesReplayWriter* w, const char* replay_path, const char* header, const char* config_path,
                          const char* mods_path, const char* mod_set) {
  if (!w) return 0;
  if (!w->accepting()) return 0;
  // All texts are checked before the first is copied, so a refused begin queues nothing.
  if (!text_fits(replay_path, kSnesReplayPathField) || !text_fits(header, kSnesReplayHeaderField) ||
      !text_fits(config_path, kSnesReplayConfigField) || !text_fits(mods_path, kSnesReplayModsField) ||
      !text_fits(mod_set, kSnesReplayModSetField)) {
    w->set_error(kSnesReplayErrorInvalid);
    return 0;
  }
  uint8_t* rec = w->begin_scratch;
  put_field(rec, kOffPath, kSnesReplayPathField, replay_path);
  put_field(rec, kOffHeader, kSnesReplayHeaderField, header);
  put_field(rec, kOffConfig, kSnesReplayConfigField, config_path);
  put_field(rec, kOffMods, kSnesReplayModsField, mods_path);
  put_field(rec, kOffModSet, kSnesReplayModSetField, mod_set);
  return push_one(w, kBegin, rec, kSnesReplayBeginRecord);
}

int SnesReplayWriterSnapshot(SnesReplayWriter* w, const void* data, size_t size) {
  if (!w) return 0;
  if (!w->accepting()) return 0;
  // Null data is accepted with size zero. Sizes from 16,777,188 to 16,777,215 pass here but are
  // refused in push with the same error.
  if (size > kSnesReplayMaxPart || (!data && size != 0)) {
    w->set_error(kSnesReplayErrorInvalid);
    return 0;
  }
  return push_one(w, kSnapshot, data, size);
}

int SnesReplayWriterLine(SnesReplayWriter* w, const char* text) {
  if (!w || !text) return 0;
  if (!w->accepting()) return 0;
  // Looks one byte past the limit, enough to recognise an oversized text without scanning all of
  // it.
  const size_t n = strnlen(text, (size_t)kSnesReplayMaxPart + 1);
  if (n > kSnesReplayMaxPart) {
    w->set_error(kSnesReplayErrorInvalid);
    return 0;
  }
  return push_one(w, kLine, text, n);
}

int SnesReplayWriterFrame(SnesReplayWriter* w, uint32_t frame, const void* part0, size_t length0, const void* part1,
                          size_t length1, const void* part2, size_t length2, const void* part3, size_t length3) {
  if (!w) return 0;
  if (!w->accepting()) return 0;
  const void* parts[4] = {part0, part1, part2, part3};
  const size_t lengths[4] = {length0, length1, length2, length3};
  // Limits each part alone; push checks the sum. Three parts of 6,000,000 bytes pass here and fail
  // there.
  for (int i = 0; i < 4; i++) {
    if (lengths[i] > kSnesReplayMaxPart || (!parts[i] && lengths[i] != 0)) {
      w->set_error(kSnesReplayErrorInvalid);
      return 0;
    }
  }
  return push(w, kFrame, frame, parts, lengths);
}

int SnesReplayWriterRemove(SnesReplayWriter* w, const char* path) {
  if (!w) return 0;
  if (!w->accepting()) return 0;
  if (!path || strnlen(path, kSnesReplayMaxRemovePath + 1) > kSnesReplayMaxRemovePath) {
    w->set_error(kSnesReplayErrorInvalid);
    return 0;
  }
  // Queues the terminator with the path, so do_remove never sees a size of zero from here.
  return push_one(w, kRemove, path, strlen(path) + 1);
}

// A null writer is caught by push. Ending with nothing open is a success.
int SnesReplayWriterEnd(SnesReplayWriter* w) { return push_one(w, kEnd, nullptr, 0); }

const char* SnesReplayWriterError(SnesReplayWriter* w) {
  if (!w) return nullptr;
  return error_text(w->error.load(std::memory_order_acquire));
}

const char* SnesReplayWriterDestroy(SnesReplayWriter* w) {
  if (!w) return nullptr;
  // The error is fetched before the delete, and finish comes first so that failures while draining
  // or closing are included.
  const char* text = error_text(w->finish());
  delete w;
  return text;
}

}  // extern "C"
