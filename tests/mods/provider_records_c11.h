/* Offsets and widths of every field of the launcher's mod records and of every
   slot of the provider table, as a C11 compiler lays them out. */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ModRecordFieldC11 {
  const char* record;
  const char* field; /* "" for the whole record */
  size_t offset;
  size_t size;
} ModRecordFieldC11;

const ModRecordFieldC11* mod_records_c11_fields(size_t* count);

#ifdef __cplusplus
}
#endif
