// The mod-set operations table over the mod runtime (see snes_mod_ops.h).
#include "net/game/snes_mod_ops.h"

#include <string.h>

#include "mods/archive_reader.h"
#include "mods/archive_writer.h"
#include "mods/cosmetic_allowlist.h"
#include "mods/mod_rows.h"
#include "mods/mod_sets.h"

namespace {

// Each pair of text fields must keep the same width on both sides, so a change to one header stops
// the build here. The runtime's features text is the one that lands in the bridge's detail field.
static_assert(sizeof(SnesModRow::package_id) == sizeof(RecompNetplayModRow::package_id));
static_assert(sizeof(SnesModRow::version) == sizeof(RecompNetplayModRow::version));
static_assert(sizeof(SnesModRow::display_name) == sizeof(RecompNetplayModRow::display_name));
static_assert(sizeof(SnesModRow::features) == sizeof(RecompNetplayModRow::detail));

// Reads at most M - 1 bytes, so a source without a terminator still ends: with M = 4, the bytes
// "abcd" copy as "abc" and the zero goes to to[3]. N >= M keeps that last write inside the target.
template <size_t N, size_t M>
void copy_text(char (&to)[N], const char (&from)[M]) {
  static_assert(N >= M);
  const size_t n = strnlen(from, M - 1);
  memcpy(to, from, n);
  to[n] = 0;
}

// Returns how many rows were written, counted from rows[0]; a null array, a capacity of zero or
// less, or a fill result of zero or less gives 0 and leaves the rows untouched.
int repack(int (*fill)(SnesModRow*, int), RecompNetplayModRow* rows, int capacity) {
  if (!rows || capacity <= 0) return 0;
  SnesModRow got[RECOMP_NETPLAY_MOD_ROWS_MAX];
  // The fill gets the local array's full size, not the caller's, so its count may exceed what
  // fits: 10 returned with a capacity of 4 writes 4 rows.
  const int returned = fill(got, RECOMP_NETPLAY_MOD_ROWS_MAX);
  int n = returned < capacity ? returned : capacity;
  // Keeps the loop inside got even when both the returned count and the caller's capacity are
  // larger than the array.
  if (n > RECOMP_NETPLAY_MOD_ROWS_MAX) n = RECOMP_NETPLAY_MOD_ROWS_MAX;
  if (n <= 0) return 0;
  for (int i = 0; i < n; i++) {
    RecompNetplayModRow& row = rows[i];
    // Clears the fields that have no counterpart in the runtime's row, and the bytes behind each
    // text's terminator.
    memset(&row, 0, sizeof row);
    copy_text(row.package_id, got[i].package_id);
    copy_text(row.version, got[i].version);
    copy_text(row.display_name, got[i].display_name);
    copy_text(row.detail, got[i].features);
  }
  return n;
}

int m_plan_rows(void*, RecompNetplayModRow* rows, int capacity) {
  return repack(snes_mod_runtime_plan_rows_c, rows, capacity);
}
int m_installed_rows(void*, RecompNetplayModRow* rows, int capacity) {
  return repack(snes_mod_runtime_installed_rows_c, rows, capacity);
}
int m_effective_set(void*, char* buffer, uint32_t size) { return snes_mod_runtime_effective_set_c(buffer, size); }
void m_set_cosmetic_allow(void*, const char* text) { snes_mod_runtime_set_cosmetic_allow_c(text); }
// Any nonzero answer becomes 1 here, while m_adopt_set passes the runtime's result on unchanged.
int m_check_set(void*, const char* host_set, char* message, uint32_t size) {
  return snes_mod_runtime_check_set_c(host_set, message, size) != 0 ? 1 : 0;
}
int m_adopt_set(void*, const char* host_set, char* message, uint32_t size) {
  return snes_mod_runtime_adopt_set_c(host_set, message, size);
}
int m_have_package(void*, const char* id, const char* version, char* name, int capacity) {
  return snes_mod_runtime_have_package_c(id, version, name, capacity);
}
int m_unapproved(void*, char* buffer, uint32_t size) { return snes_mod_runtime_unapproved_cosmetics_c(buffer, size); }
int m_exempted(void*, char* buffer, uint32_t size) { return snes_mod_runtime_exempted_packages_c(buffer, size); }
int m_export(const char* id, const char* version, uint8_t** blob, int32_t* size, char* digest, uint32_t digest_capacity,
             char* error, uint32_t error_capacity, void*) {
  return snes_mod_runtime_export_package_c(id, version, blob, size, digest, digest_capacity, error, error_capacity);
}
// The blob goes back to the runtime that handed it out in m_export, so this layer needs no
// knowledge of how it was allocated.
void m_free(uint8_t* blob) { snes_mod_runtime_free_blob_c(blob); }
int m_install(const uint8_t* bytes, uint32_t size, const char* expected_digest, const char* want_id,
              const char* want_version, char* id, uint32_t id_capacity, char* version, uint32_t version_capacity,
              char* error, uint32_t error_capacity, void*) {
  return snes_mod_runtime_install_blob_c(bytes, size, expected_digest, want_id, want_version, id, id_capacity, version,
                                         version_capacity, error, error_capacity);
}
int m_missing_files(void*, const char* id, char* out, uint32_t size) {
  return snes_mod_runtime_missing_files_c(id, out, size);
}

}  // namespace

// Filled by position, so the order must follow the struct's declaration. Several neighbours share
// a signature, such as m_check_set and m_adopt_set, and swapping them would still compile. The
// nullptr is the user pointer, which every wrapper ignores.
extern "C" const RecompNetplayModOps g_snes_mods = {
    m_plan_rows, m_installed_rows, m_effective_set, m_set_cosmetic_allow, m_check_set, m_adopt_set, m_have_package,
    m_unapproved, m_exempted, m_export, m_free, m_install, nullptr, m_missing_files,
};
