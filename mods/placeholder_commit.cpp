// PLACEHOLDER until the launch-plan commit lands: no ROM check, no state file,
// no MSU-1 pack; a valid selection simply becomes the committed plan.
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "mods/mod_scan.h"

namespace Corvane {

bool mod_runtime_commit(const std::filesystem::path&, std::string* error) {
  Runtime& rt = runtime();
  if (!rt.initialized) return true;
  rt.validation = validate(rt);
  if (!rt.validation.ok) {
    rt.last_error = "Resolve the highlighted mod conflicts before Play.";
    if (error) *error = rt.last_error;
    return false;
  }
  rt.committed = rt.validation;
  rt.last_error.clear();
  return true;
}

}  // namespace Corvane
