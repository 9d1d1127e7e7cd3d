// Fixed-size rows and package queries for the netplay lobby: the packages that
// take part in the mod-set agreement (plan rows), every installed package
// version (installed rows), whether a package or one version of it is
// installed, and which features of a package lack a required file.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One package version. Cleared to zero before it is filled. Id, version and
// display name are copied whole or not at all: an id of 96 characters or more
// or a version of 32 or more gives no row, a display name of 64 or more leaves
// the name empty. Only the feature list is cut (to 191 characters).
typedef struct SnesModRow {
  char package_id[96];
  char version[32];
  char display_name[64];  // the manifest's name, or the id when that is empty
  char features[192];     // plan rows: the counting enabled feature ids joined by ","
} SnesModRow;

// Rows written (at most max_rows); 0 for a null array, max_rows <= 0 or an
// uninitialised runtime.
int snes_mod_runtime_plan_rows_c(SnesModRow* rows, int max_rows);
int snes_mod_runtime_installed_rows_c(SnesModRow* rows, int max_rows);
// -1 when the package is not installed; 1 when it is and version is null, empty
// or installed; 0 when that version is not. The name of its first installed
// version (or the id) goes to the buffer, cut to the capacity.
int snes_mod_runtime_have_package_c(const char* package_id, const char* version, char* name_out, int capacity);
// The number of features of the selected version with a required resource that
// fails its check; their ids, joined by ",", as far as each fits whole.
int snes_mod_runtime_missing_files_c(const char* package_id, char* out, uint32_t capacity);

#ifdef __cplusplus
}
static_assert(sizeof(SnesModRow) == 384, "a mod row is 384 bytes");
#endif
