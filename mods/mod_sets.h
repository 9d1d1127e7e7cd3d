// Netplay mod sets: the canonical text of the simulation-affecting selection
// (the effective mod set), the check of a host's set against the local
// installation and selection, the adoption of a host's set, and the temporary
// selection that keeps the player's saved choice out of reach of such changes.
//
// Effective mod set: one line per enabled feature that counts, packages in id
// order and features in manifest order,
//   <package id>@<recorded version>/<feature id>[ <option id>=<value>...]\n
// with the feature's options sorted by id; "(none)\n" when no feature counts.
// Features of the engine-owned coverage package never count, nor do exempt
// cosmetic ones.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Check codes (also the results of an adoption that did not adopt).
enum {
  SNES_MODSET_SAME = 0,
  SNES_MODSET_MISSING_PACKAGE = 1,
  SNES_MODSET_WRONG_VERSION = 2,
  SNES_MODSET_DIFFERS = 3,
  SNES_MODSET_LOCAL_TOO_LARGE = 4,
};

// The full length of the effective mod set; the text is copied cut to
// capacity - 1 bytes and terminated when a buffer and a capacity are given.
int snes_mod_runtime_effective_set_c(char* out, uint32_t capacity);
// Compares a host's set with the local one; the message (empty for code 0) is
// copied cut to the capacity.
int snes_mod_runtime_check_set_c(const char* host_set, char* message, uint32_t capacity);
// Switches the local selection to a host's set and saves it: 0 when the sets
// were equal or now are; else the code that stands, with its message. A failed
// adoption leaves the selection as it found it.
int snes_mod_runtime_adopt_set_c(const char* host_set, char* message, uint32_t capacity);
// Sets the player's selection aside: until the end, saves keep writing it (with
// resource paths chosen meanwhile). 1 when active afterwards; 0 before
// initialisation. A second begin keeps the first snapshot.
int snes_mod_runtime_begin_temporary_c(void);
// Puts the set-aside selection back (keeping resource paths chosen meanwhile),
// resets the committed plan and clears the cosmetic allowlist. Nothing when no
// temporary selection is active.
void snes_mod_runtime_end_temporary_c(void);

#ifdef __cplusplus
}

#include <string>

#include "mods/mod_runtime.h"

namespace Corvane {

// The effective mod set as text ("(none)\n" when nothing counts). Reading the
// features' states makes their selection entries, as every state query does.
std::string effective_set(Runtime& rt);

}  // namespace Corvane
#endif
