// Battery saves and save roots. The cartridge's battery RAM lives on disk as
// "save.srm" in the save root; it is written to "save.srm.tmp", committed to
// the disk, the previous file becomes "save.srm.bak", and the new one takes its
// name, so a crash at any point leaves a whole battery save behind (as the main
// file, or as ".bak" when the crash fell between the two renames, which the
// reader then falls back to).
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kRtlSaveRootCapacity = 96, kRtlSramPathCapacity = 128, kRtlSramSidePathCapacity = 140 };

// Null or empty restores "saves"; otherwise the path cut to 95 characters with
// trailing '/' and '\\' removed while more than one character remains.
void RtlSetSaveRoot(const char* path);
// The quick slot's folder; null or empty means the save root.
void RtlSetQuickSaveRoot(const char* path);
const char* RtlSaveRoot(void);
const char* RtlQuickSaveRoot(void);
// "%s/save.srm" with the save root; snprintf semantics.
int RtlSramFilePath(char* buffer, size_t size);
// One-time copy of the older "saves/<title>.srm" when the save root is "saves"
// and no battery save exists yet; the old file stays.
void RtlMigrateLegacySram(const char* title);
// Loads the battery save into the battery RAM (".bak" when the main file is
// missing or cannot be read whole). True when a whole save was read or there is
// nothing to read (no battery RAM, no file); false when no whole save could be
// read, which leaves the battery RAM as it was. No legacy file is migrated
// while a ".bak" exists. A main file that could not be read never becomes the
// ".bak" of a later write.
bool RtlReadSram(void);
// Writes the battery save safely; true on success or when there is no battery RAM.
bool RtlTryWriteSram(void);
void RtlWriteSram(void);

// Test hook: make one step of the next writes fail as the disk would.
typedef enum RtlSramFault {
  kRtlSramFaultNone = 0,
  kRtlSramFaultWrite,    // writing the ".tmp" file
  kRtlSramFaultCommit,   // committing it to the disk
  kRtlSramFaultRotate,   // moving the old file to ".bak"
  kRtlSramFaultPublish,  // moving ".tmp" into place
} RtlSramFault;
void rtl_sram_inject_fault_for_tests(RtlSramFault fault);

// Test hook: called after each step of a write, so a test can end the process
// there as a crash would.
typedef enum RtlSramStep {
  kRtlSramStepTmpHalfWritten = 1,  // half of the ".tmp" file written
  kRtlSramStepTmpWritten,          // all of it written, not yet committed
  kRtlSramStepTmpCommitted,        // committed to the disk and closed
  kRtlSramStepRotated,             // the old file moved to ".bak"
  kRtlSramStepPublished,           // ".tmp" moved into place
} RtlSramStep;
typedef void (*RtlSramStepHook)(RtlSramStep done);
void rtl_sram_set_step_hook_for_tests(RtlSramStepHook hook);

#ifdef __cplusplus
}
#endif
