// The player's mod choices between runs: "state.toml" in the mods root.
#pragma once
#include <string>
#include <string_view>

#include "mods/mod_runtime.h"

namespace Corvane {

// Reads "state.toml" of the runtime's root into its selections and shared
// resource paths (the caller empties them first). A missing file is no error;
// one that exists but cannot be opened fails with "cannot read mod state".
// Lines that do not fit the file's grammar are skipped one by one.
bool load_state(Runtime& rt, std::string* error = nullptr);
// The same over a text held in memory (tests, fuzzing); never fails.
void load_state_text(Runtime& rt, std::string_view text);
// The file's text for the runtime's choices: the current selections, or while
// a temporary selection is active the player's own choices with the temporary
// one's new entries and resource paths merged in.
std::string state_text(const Runtime& rt);
// Writes state_text() to "state.toml.tmp" and moves it over "state.toml" (the
// old file stays in place until the move replaces it). False with last_error
// set on failure.
bool save_state(Runtime& rt, std::string* error = nullptr);
// The writing form of a string value.
std::string quote_toml(std::string_view text);

}  // namespace Corvane
