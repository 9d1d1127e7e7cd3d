// Scan of the package folder, validation of the player's selection and the
// declaration of the selected packages' ROM variants.
#pragma once
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "runtime/variant_registry.h"

namespace Corvane {

// Id of the coverage-capture package the program owns itself.
inline constexpr const char* kCoveragePackageId = "corvane.diagnostics.coverage";

// Rebuilds the runtime's installed-package map from "<root>/packages" (one
// folder per id, one per version, each holding "manifest.toml") and adds the
// engine-owned coverage-capture package. False with the message on failure:
// one broken package stops the scan.
bool scan(Runtime& rt, std::string* error = nullptr);
// The engine-owned package for the runtime's target and ROM digest.
Package engine_owned_package(const Runtime& rt);
// Checks every enabled feature of every selected package version against the
// stock ROM, its required resources and the registered plug-ins.
Validation validate(Runtime& rt);
// validate() of the process's runtime, moved into its current validation.
void refresh_validation();
// The declared-variant records of the selected package versions, in package-id
// and then manifest order, whether their features are enabled or not.
std::vector<SnesDeclaredVariant> declared_variants(Runtime& rt);
// Replaces the package-declared variants of the runtime's variant registry by
// declared_variants().
void publish_variants(Runtime& rt);

}  // namespace Corvane
