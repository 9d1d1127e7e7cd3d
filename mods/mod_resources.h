// Where a feature's resource (a file or folder the player picks) is found: its
// own chosen path, or the path shared by every resource with the same key.
// The machine-facing query is snes_mod_runtime_resource_path_c in
// mods/mod_services.h.
#pragma once
#include <string>

#include "mods/mod_runtime.h"

namespace Corvane {

// The chosen path of a resource of a feature of a package ("" when none). A
// resource with a shared key takes the path stored under the key, else the
// first path chosen for a resource with that key in any selected package
// (which is then remembered under the key). Missing selection entries are made.
std::string resource_path(Runtime& rt, const Package& package, const Feature& feature, const Resource& resource);

}  // namespace Corvane
