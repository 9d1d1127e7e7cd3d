// PLACEHOLDER until the launcher's mod provider lands: there is no table yet.
#include "mods/mod_runtime.h"

namespace Corvane {

const RecompLauncherCModProvider* mod_runtime_launcher_provider() { return nullptr; }

}  // namespace Corvane
