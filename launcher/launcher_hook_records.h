// The result records that the game program's hooks fill for the launcher: the
// BIOS check, the disc verifier, the memory-card inspection and the Transfer Pak
// inspection. The launcher zeroes each record before the call and reads it only
// when the hook answered non-zero. Plain C so a C game program can fill them.
#pragma once
#include "launcher/launcher_c_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a BIOS check decided about one BIOS file (176 bytes).
struct BiosCheckResult {
  int32_t usable;       // this build can run the file now
  int32_t warning;      // the message is a warning
  char message[160];    // text shown with the BIOS
  int32_t needs_build;  // usable only after it has been compiled into the build
  int32_t exempt;       // the game runs without a BIOS
};
typedef struct BiosCheckResult BiosCheckResult;

// Disc verification (272 bytes); every text is terminated inside its field.
typedef struct RecompLauncherCDiscVerify {
  char serial[16];
  char region[8];
  int32_t header_ok;    // the image's header was recognised
  int32_t verdict;      // 1 verified, 2 verified with warnings, 3 failed
  int32_t track_count;
  int32_t tracks_ok;
  char identity[65];    // disc identity text (netplay compares it)
  char note[163];       // shown under the verdict
  int32_t sbi_state;    // 0, 1 or 2: state of the disc's ".sbi" sub-channel file
} RecompLauncherCDiscVerify;

// Memory-card inspection (24 bytes).
typedef struct RecompLauncherCMemcardInfo {
  int32_t valid;        // the image is a formatted card
  uint8_t reserved[4];
  uint8_t block_used[15];  // non-zero: block i is in use
  uint8_t reserved2;
} RecompLauncherCMemcardInfo;

// Transfer Pak inspection (152 bytes).
typedef struct RecompLauncherCTpakInfo {
  uint8_t reserved[4];
  char cart_title[96];
  char save_desc[32];   // empty when the cartridge has no save data
  char save_id[16];
  int32_t cart_kind;    // 1..4 pick a cartridge picture; anything else is unknown
} RecompLauncherCTpakInfo;

RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(BiosCheckResult) == 176, "BIOS check result is 176 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(BiosCheckResult, needs_build) == 168, "needs_build follows the message");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCDiscVerify) == 272, "disc verification is 272 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCDiscVerify, header_ok) == 24, "header flag at +24");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCDiscVerify, identity) == 40, "identity at +40");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCDiscVerify, note) == 105, "note at +105");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCDiscVerify, sbi_state) == 268, "sub-channel state at +268");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCMemcardInfo) == 24, "memory-card result is 24 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCMemcardInfo, block_used) == 8, "block flags at +8");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCTpakInfo) == 152, "Transfer Pak result is 152 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCTpakInfo, cart_kind) == 148, "cartridge kind at +148");

#ifdef __cplusplus
}
#endif
