// The canonical ".snesmod" writer: stored entries only, in component-wise path
// order, with no times, attributes, extra fields or comments, so one package
// folder always gives the same bytes (and so the same package digest) on every
// installation.
#include "mods/archive_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <system_error>

#include "mods/archive_format.h"
#include "mods/mod_runtime.h"
#include "platform/digest.h"

namespace Corvane {

namespace {

struct OutEntry {
  std::string name;
  uint32_t crc = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
};

void put16(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void put_name(std::vector<uint8_t>& bytes, const std::string& name) { bytes.insert(bytes.end(), name.begin(), name.end()); }

void local_header(std::vector<uint8_t>& bytes, const OutEntry& e) {
  put32(bytes, 0x04034B50);
  put16(bytes, 20);  // version needed
  put16(bytes, 0);   // flags
  put16(bytes, 0);   // stored
  put16(bytes, 0);   // time
  put16(bytes, 0);   // date
  put32(bytes, e.crc);
  put32(bytes, e.size);
  put32(bytes, e.size);
  put16(bytes, static_cast<uint16_t>(e.name.size()));
  put16(bytes, 0);  // extra length
  put_name(bytes, e.name);
}

void central_header(std::vector<uint8_t>& bytes, const OutEntry& e) {
  put32(bytes, 0x02014B50);
  put16(bytes, 20);  // made by
  put16(bytes, 20);  // needed
  put16(bytes, 0);   // flags
  put16(bytes, 0);   // stored
  put16(bytes, 0);   // time
  put16(bytes, 0);   // date
  put32(bytes, e.crc);
  put32(bytes, e.size);
  put32(bytes, e.size);
  put16(bytes, static_cast<uint16_t>(e.name.size()));
  put16(bytes, 0);  // extra length
  put16(bytes, 0);  // comment length
  put16(bytes, 0);  // disk
  put16(bytes, 0);  // internal attributes
  put32(bytes, 0);  // external attributes
  put32(bytes, e.offset);
  put_name(bytes, e.name);
}

// Component by component, each compared by byte value; a path that is a prefix
// (in whole components) of another sorts first. So "a/c" < "a-b/c" and "B" < "a".
bool component_order(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    int c = ia->native().compare(ib->native());
    if (c != 0) return c < 0;
  }
  return ia == a.end() && ib != b.end();
}

}  // namespace

bool zip_store_tree(const std::filesystem::path& dir, std::vector<uint8_t>& bytes, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  namespace fs = std::filesystem;

  // 1. Every regular file below dir (links to files followed, links to folders
  //    not descended into).
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator walk(dir, fs::directory_options::none, ec);
  if (ec) return fail("cannot walk the package: " + ec.message());
  for (fs::recursive_directory_iterator end; walk != end;) {
    std::error_code status_ec;
    fs::file_status status = walk->status(status_ec);
    if (!status_ec && fs::is_regular_file(status)) files.push_back(walk->path());
    walk.increment(ec);
    if (ec) return fail("cannot walk the package: " + ec.message());
  }

  // 2-3. Order and count.
  std::sort(files.begin(), files.end(), component_order);
  if (files.empty()) return fail("package directory is empty");
  if (files.size() > kArchiveMaxEntries) return fail("package has too many files");

  fs::path base = fs::canonical(dir, ec);
  if (ec) return fail("cannot walk the package: " + ec.message());

  // 4a. Names: both sides resolved first, so a link that leads out of the
  //     package becomes a ".." name and is refused, and no outside file
  //     reaches an archive.
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const fs::path& file : files) {
    std::error_code rel_ec;
    fs::path real = fs::canonical(file, rel_ec);
    fs::path relative;
    if (!rel_ec) relative = real.lexically_relative(base);
    if (rel_ec || relative.empty()) return fail("cannot relativize " + file.string());
    std::string name = relative.generic_string();
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!safe_archive_name(name)) return fail("unsafe path in package: " + name);
    // A link to another file of the package would give a second entry of the
    // same name, which no extractor can honour.
    if (!seen.insert(name).second) return fail("unsafe path in package: " + name);
    names.push_back(std::move(name));
  }

  // 4b. The whole archive's size is known from the names and file sizes: one
  //     that would pass the limit (headers included, so that every archive
  //     written can be read back) is refused before any file is read.
  uint64_t total = 22;
  bool sizes_known = true;
  for (size_t i = 0; i < files.size(); ++i) {
    std::error_code size_ec;
    uint64_t length = fs::file_size(files[i], size_ec);
    if (size_ec || length > kArchiveSizeLimit) sizes_known = false;  // the reader reports it below
    total += 30 + 46 + 2 * static_cast<uint64_t>(names[i].size()) + (size_ec ? 0 : length);
  }
  if (sizes_known && total > kArchiveSizeLimit) return fail("package exceeds the archive size limit");

  // 4c. Local entries.
  std::vector<OutEntry> entries;
  std::vector<uint8_t> data;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!read_file(files[i], data, error)) return false;
    if (bytes.size() + data.size() > kArchiveSizeLimit) return fail("package exceeds the archive size limit");
    OutEntry entry;
    entry.name = std::move(names[i]);
    entry.crc = crc32_compute(data.data(), data.size());
    entry.size = static_cast<uint32_t>(data.size());
    entry.offset = static_cast<uint32_t>(bytes.size());
    local_header(bytes, entry);
    bytes.insert(bytes.end(), data.begin(), data.end());
    entries.push_back(std::move(entry));
  }

  // 5-6. Central directory and end record.
  const uint32_t directory_offset = static_cast<uint32_t>(bytes.size());
  for (const OutEntry& entry : entries) central_header(bytes, entry);
  const uint32_t directory_size = static_cast<uint32_t>(bytes.size() - directory_offset);
  put32(bytes, 0x06054B50);
  put16(bytes, 0);
  put16(bytes, 0);
  put16(bytes, static_cast<uint16_t>(entries.size()));
  put16(bytes, static_cast<uint16_t>(entries.size()));
  put32(bytes, directory_size);
  put32(bytes, directory_offset);
  put16(bytes, 0);
  // Files that grew while being packed.
  if (bytes.size() > kArchiveSizeLimit) return fail("package exceeds the archive size limit");
  return true;
}

}  // namespace Corvane

namespace {

int export_package(const char* package_id, const char* version, uint8_t** blob_out, int32_t* size_out,
                   char* sha256_out, uint32_t sha256_cap, char* error_out, uint32_t error_cap) {
  auto fail = [&](const std::string& message) {
    Corvane::copy_text(message, error_out, error_cap);
    return 0;
  };
  Corvane::Runtime& rt = Corvane::runtime();
  if (!rt.initialized) return fail("mod runtime is not initialized");
  auto versions = rt.installed.find(std::string_view(package_id));
  if (versions == rt.installed.end()) return fail(std::string("not installed: ") + package_id);
  auto package = versions->second.find(std::string_view(version));
  if (package == versions->second.end())
    return fail(std::string(package_id) + " is not installed at version " + version);

  std::vector<uint8_t> archive;
  std::string message;
  if (!Corvane::zip_store_tree(package->second.dir, archive, &message))
    return fail(message.empty() ? "could not pack the package" : message);

  uint8_t digest[32];
  sha256_compute(archive.data(), archive.size(), digest);
  char hex[65];
  digest_to_hex(digest, 32, hex);
  if (sha256_out) {
    if (sha256_cap < 65) return fail("digest buffer too small");
    std::memcpy(sha256_out, hex, 65);
  }
  uint8_t* blob = static_cast<uint8_t*>(std::malloc(archive.empty() ? 1 : archive.size()));
  if (!blob) {
    if (sha256_out && sha256_cap > 0) sha256_out[0] = 0;
    return fail("out of memory packing the package");
  }
  if (!archive.empty()) std::memcpy(blob, archive.data(), archive.size());
  *blob_out = blob;
  *size_out = static_cast<int32_t>(archive.size());
  return 1;
}

}  // namespace

extern "C" {

int snes_mod_runtime_export_package_c(const char* package_id, const char* version, uint8_t** blob_out,
                                      int32_t* size_out, char* sha256_out, uint32_t sha256_cap, char* error_out,
                                      uint32_t error_cap) {
  if (blob_out) *blob_out = nullptr;
  if (size_out) *size_out = 0;
  if (sha256_out && sha256_cap > 0) sha256_out[0] = 0;
  if (error_out && error_cap > 0) error_out[0] = 0;
  // No allocation here: this also runs after one failed.
  auto fail = [&](std::string_view message) {
    if (sha256_out && sha256_cap > 0) sha256_out[0] = 0;
    Corvane::copy_text(message, error_out, error_cap);
    return 0;
  };
  if (!blob_out || !size_out || !package_id || !version) return fail("bad arguments");
  try {
    return export_package(package_id, version, blob_out, size_out, sha256_out, sha256_cap, error_out, error_cap);
  } catch (const std::bad_alloc&) {
    return fail("out of memory packing the package");
  } catch (const std::exception&) {
    return fail("could not pack the package");
  }
}

void snes_mod_runtime_free_blob_c(uint8_t* blob) { std::free(blob); }

}  // extern "C"
