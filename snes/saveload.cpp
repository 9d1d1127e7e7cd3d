/*
 * Moves bytes between a caller's data and either a memory block or an open file, in the direction
 * stored in the record. Callers reach the two kinds through the transfer and peek pointers set by
 * the initialisers; each routine casts the record back to its full kind, so sli has to stay the
 * first member. The query functions tell the kinds apart by comparing the transfer pointer. A
 * failure is sticky: once failed is set, later transfers do nothing, so a caller can run a whole
 * sequence and check once at the end.
 */
#include "snes/saveload.h"

#include <string.h>
#include <sys/stat.h>

extern "C" {

void memory_sli_init(MemorySaveLoadInfo* m, uint8_t* base, uint64_t capacity, bool saving) {
  memset(m, 0, sizeof *m);
  m->sli.transfer = memory_sli_func;
  m->sli.peek = memory_sli_peek;
  m->base = base;
  m->capacity = capacity;
  m->saving = saving ? 1 : 0;
}

void file_sli_init(FileSaveLoadInfo* f, FILE* file, bool saving) {
  memset(f, 0, sizeof *f);
  f->sli.transfer = file_sli_func;
  f->sli.peek = file_sli_peek;
  f->file = file;
  f->saving = saving ? 1 : 0;
}

void memory_sli_func(SaveLoadInfo* sli, void* data, uint64_t count) {
  MemorySaveLoadInfo* m = (MemorySaveLoadInfo*)sli;
  if (m->failed) return;
  uint64_t end = m->position + count;
  if (end < m->position) {  // position would overflow
    m->failed = 1;
    return;
  }
  // Without a base, a save only advances position, and capacity is not checked, so position ends
  // as the size needed. A load has nothing to read and fails.
  if (!m->base) {
    if (m->saving) m->position = end;
    else m->failed = 1;
    return;
  }
  // A transfer is all or nothing: with capacity 10, position 8 and count 4, end is 12, so no byte
  // moves and position stays 8.
  if (end > m->capacity) {
    m->failed = 1;
    return;
  }
  if (count) {
    if (m->saving) memcpy(m->base + m->position, data, (size_t)count);
    else memcpy(data, m->base + m->position, (size_t)count);
  }
  m->position = end;
}

bool memory_sli_peek(SaveLoadInfo* sli, uint64_t offset, void* out, uint64_t count) {
  MemorySaveLoadInfo* m = (MemorySaveLoadInfo*)sli;
  if (m->saving || m->failed || !m->base) return false;
  if (m->position > m->capacity) return false;
  uint64_t left = m->capacity - m->position;
  // Subtracting from what is left, instead of adding offset and count, keeps huge arguments from
  // wrapping past the check.
  if (offset > left || count > left - offset) return false;
  if (count) memcpy(out, m->base + m->position + offset, (size_t)count);
  return true;
}

void file_sli_func(SaveLoadInfo* sli, void* data, uint64_t count) {
  FileSaveLoadInfo* f = (FileSaveLoadInfo*)sli;
  if (f->failed || count == 0) return;
  if (!f->file) {
    f->failed = 1;
    return;
  }
  // Unlike the memory kind, a short read may already have changed part of data when failed is set.
  size_t done = f->saving ? fwrite(data, 1, (size_t)count, f->file) : fread(data, 1, (size_t)count, f->file);
  if (done != count) f->failed = 1;
}

bool file_sli_peek(SaveLoadInfo* sli, uint64_t offset, void* out, uint64_t count) {
  FileSaveLoadInfo* f = (FileSaveLoadInfo*)sli;
  if (f->saving || f->failed || !f->file) return false;
  long pos = ftell(f->file);
  if (pos < 0) return false;
  if (offset > (uint64_t)(0x7FFFFFFF - pos)) return false;
  if (fseek(f->file, pos + (long)offset, SEEK_SET) != 0) return false;
  size_t got = count ? fread(out, 1, (size_t)count, f->file) : 0;
  // The position is restored even after a short read, so a failed peek does not disturb the next
  // transfer.
  bool back = fseek(f->file, pos, SEEK_SET) == 0;
  return back && got == count;
}

bool sli_is_saving(const SaveLoadInfo* sli) {
  if (!sli) return false;
  if (sli->transfer == memory_sli_func) return ((const MemorySaveLoadInfo*)sli)->saving != 0;
  if (sli->transfer == file_sli_func) return ((const FileSaveLoadInfo*)sli)->saving != 0;
  return false;
}

bool sli_is_loading(const SaveLoadInfo* sli) {
  if (!sli) return false;
  if (sli->transfer == memory_sli_func) return ((const MemorySaveLoadInfo*)sli)->saving == 0;
  if (sli->transfer == file_sli_func) return ((const FileSaveLoadInfo*)sli)->saving == 0;
  return false;
}

bool sli_failed(const SaveLoadInfo* sli) {
  if (!sli) return false;
  if (sli->transfer == memory_sli_func) return ((const MemorySaveLoadInfo*)sli)->failed != 0;
  if (sli->transfer == file_sli_func) return ((const FileSaveLoadInfo*)sli)->failed != 0;
  return false;
}

void RtlStateStreamFail(SaveLoadInfo* sli) {
  if (!sli) return;
  if (sli->transfer == memory_sli_func) ((MemorySaveLoadInfo*)sli)->failed = 1;
  else if (sli->transfer == file_sli_func) ((FileSaveLoadInfo*)sli)->failed = 1;
}

int64_t RtlStateBytesRemaining(SaveLoadInfo* sli) {
  if (!sli) return -1;
  if (sli->transfer == memory_sli_func) {
    MemorySaveLoadInfo* m = (MemorySaveLoadInfo*)sli;
    if (m->saving || m->failed || m->position > m->capacity) return -1;
    return (int64_t)(m->capacity - m->position);
  }
  if (sli->transfer == file_sli_func) {
    FileSaveLoadInfo* f = (FileSaveLoadInfo*)sli;
    if (f->saving || f->failed || !f->file) return -1;
    long pos = ftell(f->file);
    // The size is found by seeking to the end and back.
    if (pos < 0 || fseek(f->file, 0, SEEK_END) != 0) return -1;
    long end = ftell(f->file);
    if (fseek(f->file, pos, SEEK_SET) != 0 || end < pos) return -1;
    return (int64_t)(end - pos);
  }
  return -1;
}

}  // extern "C"
