// Reader of a package's "manifest.toml".
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "mods/mod_package.h"

namespace Corvane {

// Reads the manifest at path into a freshly made package. False with exactly
// one message (through error when given) on the first problem; the package
// then holds whatever was read so far and is to be thrown away. The reader
// leaves engine_owned and dir alone.
bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error = nullptr);
// The same over a manifest held in memory (archive entries, tests, fuzzing).
bool read_manifest_text(std::string_view text, Package& package, std::string* error = nullptr);

}  // namespace Corvane
