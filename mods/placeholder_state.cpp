// PLACEHOLDER until the player's state file lands: nothing is read or written.
#include "mods/mod_state.h"

namespace Corvane {

bool load_state(Runtime&, std::string*) { return true; }
bool save_state(Runtime&, std::string*) { return true; }

}  // namespace Corvane
