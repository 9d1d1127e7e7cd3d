// PLACEHOLDER until the package scan and validation land: the scan finds no
// packages, every selection validates, no variant is declared.
#include "mods/mod_scan.h"

namespace Corvane {

bool scan(Runtime& rt, std::string*) {
  rt.installed.clear();
  return true;
}

Validation validate(Runtime&) { return Validation{}; }

void refresh_validation() {
  Runtime& rt = runtime();
  rt.validation = validate(rt);
}

void publish_variants(Runtime&) {}

}  // namespace Corvane
