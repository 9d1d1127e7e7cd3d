// Package archive reader and installer: reads a ".snesmod" file as ZIP (stored
// and deflated entries, from this program's writer or any other archiver),
// checks every entry against the size limits and the name rule, extracts it into
// a private staging folder in the mods root, checks the package manifest and
// publishes the folder as packages/<id>/<version> with one rename.
//
// Archives come from netplay peers: every offset and size is checked in 64-bit
// arithmetic against the file before it is used, names are normalised lexically
// before they touch the file system, and no staging folder or incoming file
// outlives a call.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Corvane {

// One central directory entry, in directory order. name has every '\' turned
// into '/' (a directory's trailing '/' kept); path is the normalised name the
// entry is extracted to.
struct ZipEntry {
  std::string name;
  std::string path;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  uint16_t made_by = 0;        // "version made by": the high byte names the system (3 = Unix)
  uint32_t external_attr = 0;  // Unix archivers keep st_mode in the high 16 bits
  bool is_directory = false;
};

// What zip_read_directory accepts. Packages keep the defaults; other archives
// (the build-tools pack) give their own.
struct ZipLimits {
  uint64_t max_expanded = 0x10000000;  // sum of the entries' uncompressed sizes
  uint32_t max_entries = 4096;
  bool require_root_manifest = true;   // a root "manifest.toml" must be present
};

// Finds the end record and reads the central directory of an archive held in
// memory: entry count, encryption and method, name rule, expanded-size limit and
// the root "manifest.toml". On failure error gets the installer's message.
bool zip_read_directory(const uint8_t* archive, size_t size, std::vector<ZipEntry>& entries, std::string* error);
bool zip_read_directory(const uint8_t* archive, size_t size, std::vector<ZipEntry>& entries, std::string* error,
                        const ZipLimits& limits);

// The uncompressed bytes of one file entry, checked against its local header,
// the archive's end and its CRC-32. A stored entry is handed out in place (data
// points into the archive); a deflated one is decoded into scratch.
bool zip_entry_data(const uint8_t* archive, size_t size, const ZipEntry& entry, std::vector<uint8_t>& scratch,
                    const uint8_t** data, size_t* length, std::string* error);

// The package an install was asked for. An archive whose manifest names another
// id or version is refused once its manifest is read, before anything installed
// is moved, so a peer cannot overwrite a package nobody asked it for.
struct ExpectedPackage {
  std::string id;
  std::string version;
};

// Installs an archive file into the given mods root. replace says whether an
// installed copy of the same id and version is replaced or the install refused.
// A replaced copy is moved aside first and deleted only once its successor is in
// place, so a failed publish puts it back. Does not re-read the catalogue.
// expected (optional): the only package the archive may hold.
bool install_archive_into(const std::filesystem::path& root, const std::filesystem::path& archive, std::string& id_out,
                          std::string& version_out, std::string* error, bool replace,
                          const ExpectedPackage* expected = nullptr);

// The same on the mod runtime's root; on success the package version's cached
// digest and manifest-only verdict are dropped so they are computed afresh.
bool install_archive(const std::filesystem::path& archive, std::string& id_out, std::string& version_out,
                     std::string* error, bool replace, const ExpectedPackage* expected = nullptr);

// Deletes <root>/packages/<id>/<version> recursively, but only when id passes the
// identifier rule, version is one safe folder name, and the folder exists. The
// strings reach here from the launcher's lists; checking them keeps a stray
// "../.." from deleting outside the mods root. Also drops the caches.
bool remove_installed_package(const std::filesystem::path& root, const std::string& id, const std::string& version,
                              std::string* error);

}  // namespace Corvane

extern "C" {
// Installs a package archive received from the netplay host after checking its
// SHA-256 against the digest the host announced (letter case ignored) and its
// manifest against the package the guest asked for (want_id and want_version,
// both required: a host may only ever replace that one package); replaces an
// installed copy of the same version, re-reads the catalogue and selects the
// installed version. 1 on success; 0 with the message in error_out otherwise,
// and nothing of the refused package left on disk.
int snes_mod_runtime_install_blob_c(const uint8_t* data, uint32_t size, const char* expected_sha256,
                                    const char* want_id, const char* want_version, char* id_out, uint32_t id_cap,
                                    char* version_out, uint32_t version_cap, char* error_out, uint32_t error_cap);
}
