// Where a feature's resource (a file or folder the player picks) is found: its
// own chosen path, or the path shared by every resource with the same key; how
// a chosen path is checked; and the ROM digest those checks and the commit use.
// The machine-facing path query is snes_mod_runtime_resource_path_c in
// mods/mod_services.h.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The folder of a package version (the selected one for a null or empty
// version). 1 when it was written whole (the engine-owned package answers an
// empty text); 0 with an empty text otherwise.
int snes_mod_runtime_package_root_c(const char* package_id, const char* version, char* out, int32_t capacity);

#ifdef __cplusplus
}

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"

namespace Corvane {

// Largest ROM image a resource check hashes.
constexpr uint64_t kRomResourceSizeLimit = 67108864;  // 64 MiB

// The chosen path of a resource of a feature of a package ("" when none). A
// resource with a shared key takes the path stored under the key, else the
// first path chosen for a resource with that key in any selected package
// (which is then remembered under the key). Missing selection entries are made.
std::string resource_path(Runtime& rt, const Package& package, const Feature& feature, const Resource& resource);

// The resources with a shared key of every selected package, grouped by key in
// the order the shared look-up visits them (package ids ascending, manifest
// order within a package). A pass that resolves many paths (validation) builds
// it once, so each look-up visits only the rows of its own key instead of every
// resource of every package. Valid while the installed map does not change.
struct SharedResourceIndex {
  struct Row {
    const Package* package;
    const Resource* resource;
  };
  TextMap<std::vector<Row>> by_key;
  // Keys looked up in this pass and found without any chosen path: every later
  // look-up would visit the same rows, make the same entries and find nothing.
  std::set<std::string, std::less<>> unresolved;
};
SharedResourceIndex shared_resource_index(Runtime& rt);
// resource_path() through an index of the same runtime.
std::string resource_path(Runtime& rt, const Package& package, const Feature& feature, const Resource& resource,
                          SharedResourceIndex& index);

// Checks a chosen path against the resource: kind, size and, for a ROM with a
// normalized digest, its contents. The status text the player sees is written
// in every case; true when the resource is satisfied.
bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status = nullptr);

// Bytes of copier header in front of a ROM image of this length: 512 when the
// length leaves 512 after division by 1,024, else 0. The one rule for every ROM
// digest (the ROM check at start-up and the mod runtime's), so both agree.
uint64_t rom_copier_header_bytes(uint64_t length);

// The normalized SHA-256 of a ROM file (copier header skipped) as 64 lower-case
// hex digits; false with the whole-file reader's message.
bool sha256_file(const std::filesystem::path& path, std::string& hex, std::string* error = nullptr);

// Whether two hex digest texts are equal, letter case ignored.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace Corvane
#endif
