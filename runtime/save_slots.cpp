// Save-state slot files: slots 0-11 and the quick slot 12, named after the
// game's save prefix (or its title) inside the save root.
#include <stdio.h>
#include <string.h>

#include "game/host_services.h"
#include "platform/platform.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"

namespace {

// Accepts either separator. A root of just "saves" doesn't match and needs no parent step, since
// the root itself is then created.
bool starts_with_saves_folder(const char* root) {
  return strncmp(root, "saves/", 6) == 0 || strncmp(root, "saves\\", 6) == 0;
}

int make_folder(const char* path) { return plat_mkdirs(path) ? 0 : -1; }

}  // namespace

extern "C" {

// Carries on after a failure, so a root that can't be created doesn't keep the other from being
// made; the result remembers any failure.
int RtlEnsureSaveDir(void) {
  const char* root = RtlSaveRoot();
  const char* quick = RtlQuickSaveRoot();
  int result = 0;
  if (starts_with_saves_folder(root) && make_folder("saves") != 0) result = -1;
  if (make_folder(root) != 0) result = -1;
  // An empty quick root means none is set, and one equal to the save root has been handled above.
  if (quick[0] && strcmp(quick, root) != 0) {
    if (starts_with_saves_folder(quick) && make_folder("saves") != 0) result = -1;
    if (make_folder(quick) != 0) result = -1;
  }
  return result;
}

// The prefix wins over the title, and the title over a bare name. For slot 3, prefix "ab" gives
// "ab3.sav", title "ab" gives "ab_save3.sav", and neither gives "save3.sav". The prefix is joined
// without a separator, so it has to bring its own if one is wanted.
int RtlSaveSlotPath(int slot, char* buffer, size_t size) {
  const RtlGameInfo* info = g_rtl_game_info;
  const char* prefix = info && info->save_prefix ? info->save_prefix : nullptr;
  const char* title = info && info->title ? info->title : nullptr;
  if (slot == kRtlQuickSlot) {
    const char* root = RtlQuickSaveRoot()[0] ? RtlQuickSaveRoot() : RtlSaveRoot();
    if (prefix) return snprintf(buffer, size, "%s/%squick.sav", root, prefix);
    if (title) return snprintf(buffer, size, "%s/%s_quick.sav", root, title);
    return snprintf(buffer, size, "%s/quick.sav", root);
  }
  const char* root = RtlSaveRoot();
  if (prefix) return snprintf(buffer, size, "%s/%s%d.sav", root, prefix, slot);
  if (title) return snprintf(buffer, size, "%s/%s_save%d.sav", root, title, slot);
  return snprintf(buffer, size, "%s/save%d.sav", root, slot);
}

bool RtlSaveLoad(int op, int slot) {
  // The result is not checked here: a folder that is missing shows up as a failed write or read
  // below.
  RtlEnsureSaveDir();
  char path[128];
  const int n = RtlSaveSlotPath(slot, path, sizeof path);
  const char* verb = op == 1 ? "Saving" : "Loading";
  // The length excludes the terminating NUL, so 127 characters is the longest path that fits and
  // 128 is refused.
  if (n < 0 || (size_t)n >= sizeof path) {
    // A cut path would name another file: refuse instead.
    printf("*** %s slot %d: path too long\n", verb, slot);
    return false;
  }
  printf("*** %s slot %d: %s\n", verb, slot, path);
  host_report_breadcrumb("savestate %s: %s", op == 1 ? "save" : "load", path);
  return op == 1 ? RtlSaveSnapshot(path) : RtlLoadSnapshot(path);
}

}  // extern "C"
