// Reader of a package's "manifest.toml".
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "mods/mod_package.h"

namespace Corvane {

// Limits of a manifest. Manifests arrive inside archives from netplay peers; a
// real package declares a few dozen rows, so these bounds only stop a hostile
// file from making the reader allocate without end.
constexpr uint64_t kManifestMaxBytes = 4ull * 1024 * 1024;
// Rows of each section kind (targets, features, options, choices, plug-ins,
// resources with external ROMs, variants, patches).
constexpr size_t kManifestMaxRows = 4096;

// Reads the manifest at path into a freshly made package. False with exactly
// one message (through error when given) on the first problem; the package
// then holds whatever was read so far and is to be thrown away. The reader
// leaves engine_owned and dir alone.
bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error = nullptr);
// The same over a manifest held in memory (archive entries, tests, fuzzing).
bool read_manifest_text(std::string_view text, Package& package, std::string* error = nullptr);

// The checks made after the last line, in their order, with their messages and
// the defaults they fill in. Each uniqueness and cross-reference check is a
// look-up, so the whole pass is n log n in the number of rows.
bool check_manifest(Package& package, std::string* error = nullptr);

// "manifest is too large (at most 4 MiB)": a manifest above kManifestMaxBytes.
std::string manifest_too_large_message();

}  // namespace Corvane
