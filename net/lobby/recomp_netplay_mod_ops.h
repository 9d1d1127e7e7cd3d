// The game's mod-set operations as the launcher's netplay bridge and the
// lobby's mod transfer call them: a table of fourteen slots over the mod
// runtime. Most slots take the bridge's user pointer first; the export and
// install slots take it last. The two row slots write the bridge's 576-byte
// rows.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One package row as the bridge keeps it (the lobby's mod row layout): four
// texts, then 192 bytes the game leaves zero.
typedef struct RecompNetplayModRow {
  char package_id[96];
  char version[32];
  char display_name[64];
  char detail[192];  // plan rows: the enabled feature ids, comma-separated
  uint8_t reserved[192];
} RecompNetplayModRow;

enum { RECOMP_NETPLAY_MOD_ROWS_MAX = 16 };

typedef struct RecompNetplayModOps {
  int (*plan_rows)(void* user, RecompNetplayModRow* rows, int capacity);                    // 0
  int (*installed_rows)(void* user, RecompNetplayModRow* rows, int capacity);               // 1
  int (*effective_set)(void* user, char* buffer, uint32_t size);                           // 2
  void (*set_cosmetic_allow)(void* user, const char* text);                                // 3
  // 1 when the host's set differs from the local one, 0 when they are equal.
  int (*check_set)(void* user, const char* host_set, char* message, uint32_t size);        // 4
  // The runtime's check code (0 same, 1 package missing, 2 version missing,
  // 3 features differ, 4 the local set is too large).
  int (*adopt_set)(void* user, const char* host_set, char* message, uint32_t size);        // 5
  int (*have_package)(void* user, const char* id, const char* version, char* name, int capacity);  // 6
  int (*unapproved)(void* user, char* buffer, uint32_t size);                              // 7
  int (*exempted)(void* user, char* buffer, uint32_t size);                                // 8
  int (*export_package)(const char* id, const char* version, uint8_t** blob, int32_t* size, char* digest,
                        uint32_t digest_capacity, char* error, uint32_t error_capacity, void* user);  // 9
  void (*free_blob)(uint8_t* blob);                                                        // 10
  // want_id and want_version: the package that was asked for; an archive of any
  // other is refused before anything installed is touched.
  int (*install)(const uint8_t* bytes, uint32_t size, const char* expected_digest, const char* want_id,
                 const char* want_version, char* id, uint32_t id_capacity, char* version, uint32_t version_capacity,
                 char* error, uint32_t error_capacity, void* user);  // 11
  void* user;                                                                              // 12
  int (*missing_files)(void* user, const char* id, char* out, uint32_t size);              // 13
} RecompNetplayModOps;

#ifdef __cplusplus
}
static_assert(sizeof(RecompNetplayModRow) == 576, "a bridge mod row is 576 bytes");
static_assert(sizeof(RecompNetplayModOps) == 14 * sizeof(void*), "fourteen slots");
#endif
