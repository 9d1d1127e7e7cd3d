// Export of an installed package as its canonical ".snesmod" archive (the
// archive itself is built by Corvane::zip_store_tree, mods/archive_format.h).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Packs an installed package version. On success *blob_out is a heap block of
// *size_out bytes that only snes_mod_runtime_free_blob_c may release, and
// sha256_out (optional, at least 65 bytes) gets the archive's SHA-256 in
// lower-case hex. 1 on success; 0 with the message in error_out otherwise.
int snes_mod_runtime_export_package_c(const char* package_id, const char* version, uint8_t** blob_out,
                                      int32_t* size_out, char* sha256_out, uint32_t sha256_cap, char* error_out,
                                      uint32_t error_cap);
// Releases a blob from the export; null is accepted.
void snes_mod_runtime_free_blob_c(uint8_t* blob);

#ifdef __cplusplus
}
#endif
