// SaveLoadInfo: the transfer record every machine part is saved and loaded
// through. The same saveload code runs in both directions; the record decides
// which way the bytes move. Kinds: memory (also a counting stream when the base
// is null while saving), file, and a CRC feed defined by the netplay digests.
#pragma once
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SaveLoadInfo SaveLoadInfo;
typedef void (*SaveLoadTransferFn)(SaveLoadInfo* sli, void* data, uint64_t count);
typedef bool (*SaveLoadPeekFn)(SaveLoadInfo* sli, uint64_t offset, void* out, uint64_t count);

struct SaveLoadInfo {
  SaveLoadTransferFn transfer;
  SaveLoadPeekFn peek;  // null for kinds that cannot look ahead
};

typedef struct MemorySaveLoadInfo {
  SaveLoadInfo sli;
  uint8_t* base;  // null while saving: the stream only counts bytes
  uint64_t capacity;
  uint64_t position;
  uint8_t saving;
  uint8_t failed;
} MemorySaveLoadInfo;

typedef struct FileSaveLoadInfo {
  SaveLoadInfo sli;
  FILE* file;
  uint8_t saving;
  uint8_t failed;
} FileSaveLoadInfo;

void memory_sli_func(SaveLoadInfo* sli, void* data, uint64_t count);
bool memory_sli_peek(SaveLoadInfo* sli, uint64_t offset, void* out, uint64_t count);
void file_sli_func(SaveLoadInfo* sli, void* data, uint64_t count);
bool file_sli_peek(SaveLoadInfo* sli, uint64_t offset, void* out, uint64_t count);

// Initialisers for the two kinds (base may be null for a counting save stream).
void memory_sli_init(MemorySaveLoadInfo* m, uint8_t* base, uint64_t capacity, bool saving);
void file_sli_init(FileSaveLoadInfo* f, FILE* file, bool saving);

// True when sli is a memory or file stream that is saving (false for loading,
// for other kinds and for null).
bool sli_is_saving(const SaveLoadInfo* sli);
// True only for a memory or file stream that is loading. Other kinds (the CRC
// feed of the netplay digests) never move bytes into the machine.
bool sli_is_loading(const SaveLoadInfo* sli);
// True when sli is a memory or file stream whose failed flag is set.
bool sli_failed(const SaveLoadInfo* sli);

// Sets the failed flag of a memory or file record; null or another kind is ignored.
void RtlStateStreamFail(SaveLoadInfo* sli);
// Bytes left to read: -1 for null, another kind, a saving or failed stream.
int64_t RtlStateBytesRemaining(SaveLoadInfo* sli);

static inline void sli_transfer(SaveLoadInfo* sli, void* data, uint64_t count) { sli->transfer(sli, data, count); }

#ifdef __cplusplus
}
// Transfers one plain field raw: SLI_FIELD(sli, snes->hIrqEnabled).
#define SLI_FIELD(sli, field) sli_transfer((sli), &(field), sizeof(field))
#endif
