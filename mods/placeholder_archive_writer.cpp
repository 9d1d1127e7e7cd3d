// PLACEHOLDER until the package archive writer lands: no canonical archive can
// be built yet, so package digests cannot be made (a pinned allowlist entry then
// approves nothing, and exempted-package lines carry an empty digest).
#include "mods/archive_format.h"

namespace Corvane {

bool zip_store_tree(const std::filesystem::path&, std::vector<uint8_t>& bytes, std::string* error) {
  bytes.clear();
  if (error) *error = "could not pack the package";
  return false;
}

}  // namespace Corvane
