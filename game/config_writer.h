// The pieces of WriteConfigFile (game/config.h): the table of the keys it owns
// and the growing output text.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One key the writer owns: its section (no brackets), key, the value text it
// gets and whether its line has been written yet.
typedef struct ConfigKvsRow {
  const char* section;
  const char* key;
  char value[600];
  uint8_t written;
} ConfigKvsRow;

enum { kWriteConfigKvsRows = 38 };
extern const ConfigKvsRow kWriteConfigKvs[kWriteConfigKvsRows];

// Formats the value (printf-style) into the row whose section and key match
// ignoring case; CR and LF are left out of the value so that it stays one line.
// A key with no row is a programming error and ends the program.
void CfgSet(ConfigKvsRow* rows, const char* section, const char* key, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The output text, grown by doubling.
typedef struct CfgBuf {
  char* data;
  size_t size;
  size_t capacity;
} CfgBuf;
void CfgBuf_Append(CfgBuf* out, const char* data, size_t n);
// Appends "key = value\n" for the row.
void CfgBuf_EmitKV(CfgBuf* out, const ConfigKvsRow* row);
void CfgBuf_Free(CfgBuf* out);

#ifdef __cplusplus
}
#endif
