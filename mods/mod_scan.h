// Scan of the package folder and validation of the player's selection.
#pragma once
#include <string>

#include "mods/mod_runtime.h"

namespace Corvane {

// Rebuilds the runtime's installed-package map from "<root>/packages" and adds
// the engine-owned coverage-capture package. False with the message on failure.
bool scan(Runtime& rt, std::string* error = nullptr);
// Checks every enabled feature of every selected package version against the
// stock ROM, its required resources and the registered plug-ins.
Validation validate(Runtime& rt);
// validate() of the process's runtime, moved into its current validation.
void refresh_validation();
// Declares the ROM variants of the selected package versions to the runtime's
// variant registry.
void publish_variants(Runtime& rt);

}  // namespace Corvane
