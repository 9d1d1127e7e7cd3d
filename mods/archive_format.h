// The ".snesmod" package archive: a ZIP subset. Routines shared by the archive
// writer (which builds the canonical stored archive of a package folder) and the
// reader that installs archives from other players or other tools.
#pragma once
#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Corvane {

// Largest archive file, largest single packed file and largest expanded total.
constexpr uint64_t kArchiveSizeLimit = 0x10000000;  // 256 MiB
constexpr uint32_t kArchiveMaxEntries = 4096;
constexpr size_t kArchiveMaxNameBytes = 512;

// Reads a whole file, bytes unchanged. Fails with "cannot open <path>", "archive
// is too large" (length unknown or above 256 MiB) or "cannot read <path>".
// error is optional.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error);

// Whether an entry name ('/'-separated) may be written to or extracted from an
// archive: 1 to 512 bytes, no byte below 0x20 (a NUL would cut the path the file
// system sees short of the name that was checked), no leading '/' or '\', no
// drive prefix "X:", and after lexical normalisation no empty, "." or ".."
// component ("a/../b" is accepted, "../a", "a/..", "a/." and "a/" are not).
bool safe_archive_name(const std::string& name);

// The same rule, also giving the normalised name ("a/./b/../c" -> "a/c") that is
// joined to a destination folder. Extraction uses the normalised name so that the
// file system never resolves ".." itself (it would fail for a missing "a", and
// its meaning would depend on what "a" is).
bool normalize_archive_name(const std::string& name, std::string* normalized);

// Appends value as four little-endian bytes.
void put32(std::vector<uint8_t>& bytes, uint32_t value);

// Builds the canonical stored archive of a package folder into bytes.
bool zip_store_tree(const std::filesystem::path& dir, std::vector<uint8_t>& bytes, std::string* error);

}  // namespace Corvane
