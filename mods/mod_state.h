// The player's mod choices between runs: "state.toml" in the mods root.
#pragma once
#include <string>

#include "mods/mod_runtime.h"

namespace Corvane {

// Reads "state.toml" of the runtime's root into its (emptied) selections and
// shared resource paths. A missing file is no error.
bool load_state(Runtime& rt, std::string* error = nullptr);
// Writes the selections to "state.toml" through a ".tmp" file.
bool save_state(Runtime& rt, std::string* error = nullptr);

}  // namespace Corvane
