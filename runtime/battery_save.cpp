// Battery saves and the save roots (see battery_save.h).
#include "runtime/battery_save.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/file_commit.h"
#include "platform/platform.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snapshot.h"

namespace {

char s_save_root[kRtlSaveRootCapacity] = "saves";
char s_quick_save_root[kRtlSaveRootCapacity] = "";
RtlSramFault s_fault = kRtlSramFaultNone;

// Legacy battery saves are read whole only up to this size.
constexpr size_t kLegacySramLimit = 16u << 20;

void set_root(char* root, const char* path, const char* fallback) {
  if (!path || !path[0]) {
    snprintf(root, kRtlSaveRootCapacity, "%s", fallback);
    return;
  }
  snprintf(root, kRtlSaveRootCapacity, "%s", path);
  size_t n = strlen(root);
  while (n > 1 && (root[n - 1] == '/' || root[n - 1] == '\\')) root[--n] = 0;
}

bool has_sram() { return g_sram && g_sram_size > 0; }

// Formats into a fixed buffer; false (and an empty text) when the path would be cut.
bool format_path(char* out, size_t cap, const char* format, const char* a) {
  const int n = snprintf(out, cap, format, a);
  if (n < 0 || (size_t)n >= cap) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool sram_paths(char* p, char* b, char* t) {
  if (RtlSramFilePath(p, kRtlSramPathCapacity) >= kRtlSramPathCapacity) {
    fprintf(stderr, "[saves] battery save path under %s is too long\n", s_save_root);
    return false;
  }
  return format_path(b, kRtlSramSidePathCapacity, "%s.bak", p) &&
         format_path(t, kRtlSramSidePathCapacity, "%s.tmp", p);
}

bool fault(RtlSramFault step) { return s_fault == step; }

RtlSramStepHook s_step_hook = nullptr;
void step(RtlSramStep done) {
  if (s_step_hook) s_step_hook(done);
}

// The main file the last read could not load whole (empty when it loaded or
// was missing). It must not become the backup: that may be the only good copy.
char s_unloadable_main[kRtlSramPathCapacity] = "";

// A main file that would load: at least as long as the battery RAM, and not
// the one the last read found unreadable.
bool main_loadable(const char* p) {
  if (strcmp(s_unloadable_main, p) == 0) return false;
  const int64_t size = plat_file_size(p);
  return size >= 0 && (uint64_t)size >= (uint64_t)g_sram_size;
}

// Reads exactly g_sram_size bytes of path into the battery RAM, or changes nothing.
// 1 read, 0 missing, -1 short or failed.
int read_sram_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  uint8_t* staging = (uint8_t*)malloc(g_sram_size);
  size_t got = staging ? fread(staging, 1, g_sram_size, f) : 0;
  fclose(f);
  if (!staging || got != g_sram_size) {
    fprintf(stderr, "Error reading %s\n", path);
    free(staging);
    return -1;
  }
  memcpy(g_sram, staging, g_sram_size);
  free(staging);
  return 1;
}

}  // namespace

extern "C" {

void RtlSetSaveRoot(const char* path) { set_root(s_save_root, path, "saves"); }
void RtlSetQuickSaveRoot(const char* path) { set_root(s_quick_save_root, path, ""); }
const char* RtlSaveRoot(void) { return s_save_root; }
const char* RtlQuickSaveRoot(void) { return s_quick_save_root; }

int RtlSramFilePath(char* buffer, size_t size) { return snprintf(buffer, size, "%s/save.srm", s_save_root); }

void rtl_sram_inject_fault_for_tests(RtlSramFault f) { s_fault = f; }
void rtl_sram_set_step_hook_for_tests(RtlSramStepHook hook) { s_step_hook = hook; }

void RtlMigrateLegacySram(const char* title) {
  if (!title || !title[0] || strcmp(s_save_root, "saves") != 0) return;
  char path[kRtlSramPathCapacity];
  if (RtlSramFilePath(path, sizeof path) >= (int)sizeof path) return;
  if (plat_file_exists(path)) return;
  // A backup without its main file is a write cut between its two renames: the
  // backup is newer than any legacy file and is what must load.
  char backup[kRtlSramSidePathCapacity];
  if (!format_path(backup, sizeof backup, "%s.bak", path) || plat_file_exists(backup)) return;
  char legacy[64];
  snprintf(legacy, sizeof legacy, "saves/%s.srm", title);  // a longer title is cut, as the old layout did
  if (strcmp(legacy, path) == 0 || !plat_file_exists(legacy)) return;
  size_t size = 0;
  uint8_t* data = plat_read_file(legacy, kLegacySramLimit, &size, nullptr);
  if (!data) return;
  RtlEnsureSaveDir();
  const bool ok = plat_write_file_durable(path, data, size) == 1;
  free(data);
  if (ok) fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, path);
}

bool RtlReadSram(void) {
  if (!has_sram()) return true;
  RtlMigrateLegacySram(rtl_game_title());
  char p[kRtlSramPathCapacity], b[kRtlSramSidePathCapacity], t[kRtlSramSidePathCapacity];
  if (!sram_paths(p, b, t)) return false;
  const int main_read = read_sram_file(p);
  snprintf(s_unloadable_main, sizeof s_unloadable_main, "%s", main_read < 0 ? p : "");
  if (main_read > 0) return true;
  // No whole main file: a crash between the two renames of a write leaves the
  // previous battery save as ".bak" only, and a damaged main file still has
  // its predecessor there.
  const int backup_read = read_sram_file(b);
  if (backup_read > 0) fprintf(stderr, "[saves] %s %s; read %s\n", p, main_read < 0 ? "is incomplete" : "missing", b);
  if (main_read < 0) return backup_read > 0;
  return backup_read >= 0;
}

bool RtlTryWriteSram(void) {
  if (!has_sram()) return true;
  RtlEnsureSaveDir();
  char p[kRtlSramPathCapacity], b[kRtlSramSidePathCapacity], t[kRtlSramSidePathCapacity];
  if (!sram_paths(p, b, t)) return false;
  FILE* f = fault(kRtlSramFaultWrite) ? nullptr : fopen(t, "wb");
  if (!f) {
    fprintf(stderr, "Unable to write %s\n", t);
    return false;
  }
  const size_t half = g_sram_size / 2;
  bool ok = fwrite(g_sram, 1, half, f) == half;
  if (ok) step(kRtlSramStepTmpHalfWritten);
  ok = ok && fwrite(g_sram + half, 1, g_sram_size - half, f) == g_sram_size - half;
  if (ok) step(kRtlSramStepTmpWritten);
  if (ok && (fault(kRtlSramFaultCommit) || plat_commit_stream(f) != 0)) ok = false;
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "Unable to write %s\n", t);
    plat_remove_file(t);
    return false;
  }
  step(kRtlSramStepTmpCommitted);
  // The old file becomes ".bak" in one rename that replaces the older backup.
  // Without a main file that would load (first write, a crash between the
  // renames, a damaged file) the backup is left alone: it may be the only good
  // copy, and the new file simply takes the main name.
  const bool rotate = main_loadable(p);
  if (rotate && (fault(kRtlSramFaultRotate) || !plat_rename_durable(p, b))) {
    fprintf(stderr, "Unable to rotate %s to %s\n", p, b);
    plat_remove_file(t);
    return false;
  }
  if (rotate) step(kRtlSramStepRotated);
  if (fault(kRtlSramFaultPublish) || !plat_rename_durable(t, p)) {
    fprintf(stderr, "Unable to publish %s\n", p);
    if (rotate) plat_rename_durable(b, p);
    plat_remove_file(t);
    return false;
  }
  s_unloadable_main[0] = 0;
  step(kRtlSramStepPublished);
  return true;
}

void RtlWriteSram(void) { (void)RtlTryWriteSram(); }

}  // extern "C"
