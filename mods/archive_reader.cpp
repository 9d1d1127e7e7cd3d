// ZIP reading and package installation. The central directory governs: the
// local header is only used to find where an entry's data starts, so the data
// descriptor flag (sizes after the data) needs no handling.
#include "mods/archive_reader.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>
#include <set>
#include <system_error>

#include "mods/archive_format.h"
#include "mods/cosmetic_allowlist.h"
#include "mods/inflate.h"
#include "mods/manifest.h"
#include "mods/mod_package.h"
#include "mods/mod_runtime.h"
#include "mods/mod_scan.h"
#include "platform/digest.h"
#include "platform/file_commit.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace Corvane {
namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kEndSearchSpan = 22 + 65535;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr const char* kEngineOwnedPackageId = "corvane.diagnostics.coverage";
constexpr const char* kNotEnoughMemoryToInstall = "not enough memory to install the archive";

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Names go into messages shown to the player and written to logs: control bytes
// are shown as '?' so a hostile name cannot forge lines.
std::string printable(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// A name for a private folder in the mods root, unique within this process run.
fs::path unique_private_path(const fs::path& root, const std::string& prefix, const std::string& suffix) {
  uint64_t n = plat_monotonic_ns();
  for (;;) {
    fs::path p = root / (prefix + std::to_string(n) + suffix);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
    ++n;
  }
}

// Writes and commits one extracted file: the rename that publishes the staging
// folder must not reach the disk before the data it names.
bool write_whole(const fs::path& path, const uint8_t* data, size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
  ok = plat_commit_stream(out) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  return ok;
}

// Where an entry's local header begins and its data ends; false when the local
// header or the data lies outside the file.
bool entry_span(const uint8_t* archive, uint64_t file_size, const ZipEntry& e, uint64_t* begin, uint64_t* end,
                std::string* error) {
  const uint64_t at = e.local_header_offset;
  if (at > file_size || file_size - at < kLocalHeaderSize || rd32(archive + at) != kLocalSignature)
    return fail(error, "ZIP local entry is invalid");
  const uint64_t start = at + kLocalHeaderSize + rd16(archive + at + 26) + rd16(archive + at + 28);
  if (start > file_size || file_size - start < e.compressed_size) return fail(error, "ZIP entry payload is invalid");
  *begin = at;
  *end = start + e.compressed_size;
  return true;
}

// Every file entry owns its own bytes of the archive. The expanded-size limit
// counts each entry once, so entries pointing at one shared compressed stream
// would make the decoder run over the same bytes again and again (a small file
// costing minutes); and two file entries that normalise to one path would let
// the second silently replace the first, the manifest included.
bool check_layout(const uint8_t* archive, uint64_t file_size, const std::vector<ZipEntry>& entries,
                  std::string* error) {
  std::set<std::string> paths;
  struct Span {
    uint64_t begin, end;
    size_t index;
  };
  std::vector<Span> spans;
  spans.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    if (e.is_directory) continue;  // never read; creating a folder twice is harmless
    if (!paths.insert(e.path).second) return fail(error, "duplicate ZIP path: " + printable(e.name));
    Span span{0, 0, i};
    if (!entry_span(archive, file_size, e, &span.begin, &span.end, error)) return false;
    spans.push_back(span);
  }
  // Equal starts keep directory order, so the entry named is always the later one.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin != b.begin ? a.begin < b.begin : a.index < b.index; });
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end)
      return fail(error, "ZIP entry data overlaps another entry: " + printable(entries[spans[i].index].name));
  }
  return true;
}

}  // namespace

bool zip_read_directory(const uint8_t* archive, size_t size, std::vector<ZipEntry>& entries, std::string* error) {
  return zip_read_directory(archive, size, entries, error, ZipLimits{});
}

bool zip_read_directory(const uint8_t* archive, size_t size, std::vector<ZipEntry>& entries, std::string* error,
                        const ZipLimits& limits) {
  entries.clear();
  const uint64_t file_size = size;
  if (archive == nullptr || file_size < kEndRecordSize) return fail(error, "not a ZIP archive");

  // The end record: at the very end, or else the match closest to the end within
  // the span a maximal comment allows.
  uint64_t end_pos = file_size - kEndRecordSize;
  if (rd32(archive + end_pos) != kEndSignature) {
    bool found = false;
    uint64_t lowest = file_size > kEndSearchSpan ? file_size - kEndSearchSpan : 0;
    if (file_size >= kEndRecordSize + 1) {
      for (uint64_t p = file_size - kEndRecordSize - 1;; --p) {
        if (rd32(archive + p) == kEndSignature) {
          end_pos = p;
          found = true;
          break;
        }
        if (p == lowest) break;
      }
    }
    if (!found) return fail(error, "ZIP end record is missing");
  }
  const uint8_t* end = archive + end_pos;
  const uint64_t count = rd16(end + 10);
  const uint64_t cd_size = rd32(end + 12);
  const uint64_t cd_offset = rd32(end + 16);
  if (count > limits.max_entries || cd_offset + cd_size > file_size)
    return fail(error, "ZIP central directory is invalid");
  if (count == 0)
    return fail(error, limits.require_root_manifest ? "archive has no root manifest.toml" : "ZIP archive is empty");

  uint64_t pos = cd_offset;
  uint64_t expanded = 0;
  bool root_manifest = false;
  entries.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    if (pos > file_size || file_size - pos < kCentralHeaderSize || rd32(archive + pos) != kCentralSignature)
      return fail(error, "ZIP entry record is invalid");
    const uint8_t* h = archive + pos;
    const uint16_t flags = rd16(h + 8);
    const uint16_t method = rd16(h + 10);
    if (flags & 1u) return fail(error, "encrypted ZIP entries are not supported");
    if (method != 0 && method != 8) return fail(error, "ZIP compression method is not supported");
    const uint64_t name_len = rd16(h + 28);
    const uint64_t next = pos + kCentralHeaderSize + name_len + rd16(h + 30) + rd16(h + 32);
    if (next > file_size) return fail(error, "ZIP entry name is truncated");

    ZipEntry e;
    e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), static_cast<size_t>(name_len));
    for (char& c : e.name) {
      if (c == '\\') c = '/';
    }
    e.method = method;
    e.crc = rd32(h + 16);
    e.compressed_size = rd32(h + 20);
    e.uncompressed_size = rd32(h + 24);
    e.local_header_offset = rd32(h + 42);
    e.made_by = rd16(h + 4);
    e.external_attr = rd32(h + 38);
    e.is_directory = !e.name.empty() && e.name.back() == '/';
    std::string rule_name = e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name;
    if (!normalize_archive_name(rule_name, &e.path)) return fail(error, "unsafe ZIP path: " + printable(e.name));

    expanded += e.uncompressed_size;
    if (expanded > limits.max_expanded) return fail(error, "expanded archive exceeds the size limit");
    if (!e.is_directory && e.name == "manifest.toml") root_manifest = true;
    entries.push_back(std::move(e));
    pos = next;
  }
  if (limits.require_root_manifest && !root_manifest) {
    entries.clear();
    return fail(error, "archive has no root manifest.toml");
  }
  if (!check_layout(archive, file_size, entries, error)) {
    entries.clear();
    return false;
  }
  return true;
}

bool zip_entry_data(const uint8_t* archive, size_t size, const ZipEntry& entry, std::vector<uint8_t>& scratch,
                    const uint8_t** data, size_t* length, std::string* error) {
  *data = nullptr;
  *length = 0;
  uint64_t begin, end;
  if (!entry_span(archive, size, entry, &begin, &end, error)) return false;
  const uint64_t start = end - entry.compressed_size;

  const uint8_t* bytes;
  size_t n;
  if (entry.method == 0) {
    if (entry.compressed_size != entry.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
    bytes = archive + start;
    n = entry.uncompressed_size;
  } else {
    if (!inflate_deflate(archive + start, entry.compressed_size, entry.uncompressed_size, scratch))
      return fail(error, "cannot inflate ZIP entry: " + printable(entry.name));
    bytes = scratch.data();
    n = scratch.size();
  }
  if (crc32_compute(bytes, n) != entry.crc) return fail(error, "ZIP entry checksum failed: " + printable(entry.name));
  *data = bytes;
  *length = n;
  return true;
}

namespace {

// Deletes the staging folder when an install ends without publishing it.
class StagingGuard {
 public:
  explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
  // Also runs while an allocation failure unwinds the install.
  ~StagingGuard() {
    if (path_.empty()) return;
    try {
      std::error_code ec;
      fs::remove_all(path_, ec);
    } catch (...) {
    }
  }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Puts a replaced package copy back in its place when an install ends without
// publishing its successor, whether by a failure or by an exception.
class ReplacedCopy {
 public:
  ReplacedCopy() = default;
  ReplacedCopy(const ReplacedCopy&) = delete;
  ReplacedCopy& operator=(const ReplacedCopy&) = delete;
  ~ReplacedCopy() {
    if (!aside_) return;
    bool back = false;
    for (int attempt = 0; attempt < 2 && !back; ++attempt) {
      try {
        std::error_code ec;
        fs::rename(*aside_, *dest_, ec);
        back = !ec;
        if (ec) break;
      } catch (...) {  // an allocation failure: try once more
      }
    }
    if (!back) std::fprintf(stderr, "mods: the replaced copy of %s stays at %s\n", dest_->c_str(), aside_->c_str());
  }
  void arm(const fs::path* aside, const fs::path* dest) {
    aside_ = aside;
    dest_ = dest;
  }
  void release() { aside_ = nullptr; }

 private:
  const fs::path* aside_ = nullptr;
  const fs::path* dest_ = nullptr;
};

// Deleting the copy a successful install replaced: the install stands whatever
// happens here.
void remove_replaced_copy(const fs::path& aside) noexcept {
  // Walking the folder allocates; one failed allocation earns a second try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      std::error_code ec;
      fs::remove_all(aside, ec);
      if (ec) std::fprintf(stderr, "mods: cannot delete the replaced copy at %s: %s\n", aside.c_str(),
                           ec.message().c_str());
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "mods: cannot delete the replaced copy at %s\n", aside.c_str());
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool install_archive_body(const fs::path& root, const fs::path& archive, std::string& id_out,
                          std::string& version_out, std::string* error, bool replace,
                          const ExpectedPackage* expected) {
  if (archive.extension().string() != ".snesmod") return fail(error, "SNES mod archives must use the .snesmod extension");
  std::vector<uint8_t> bytes;
  if (!read_file(archive, bytes, error)) return false;
  std::vector<ZipEntry> entries;
  if (!zip_read_directory(bytes.data(), bytes.size(), entries, error)) return false;
  // The manifest reader would refuse an oversized manifest too, but only after
  // everything had been decoded and written out.
  for (const ZipEntry& e : entries) {
    if (!e.is_directory && e.name == "manifest.toml" && e.uncompressed_size > kManifestMaxBytes)
      return fail(error, manifest_too_large_message());
  }

  // From here on every failure leaves through the guard, which deletes staging.
  std::error_code ec;
  const fs::path staging = unique_private_path(root, ".staging-", "");
  StagingGuard guard(staging);  // armed first: creating the folder may allocate after making it
  if (!fs::create_directories(staging, ec) || ec)
    return fail(error, "cannot create staging directory: " + (ec ? ec.message() : std::string("it already exists")));

  // Every folder that holds an extracted entry, synced before the publish.
  std::set<fs::path> folders{staging};
  std::vector<uint8_t> scratch;
  for (const ZipEntry& e : entries) {
    // The normalised path, never the raw name: the file system must not resolve
    // ".." or follow anything outside the fresh staging folder.
    const fs::path target = staging / fs::path(e.path);
    if (e.is_directory) {
      fs::create_directories(target, ec);
      if (ec || !fs::is_directory(target)) {
        return fail(error, "cannot create archive directory: " +
                               (ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message()));
      }
      for (fs::path p = target; p != staging && !p.empty(); p = p.parent_path()) folders.insert(p);
      continue;
    }
    const uint8_t* data;
    size_t length;
    if (!zip_entry_data(bytes.data(), bytes.size(), e, scratch, &data, &length, error)) return false;
    fs::create_directories(target.parent_path(), ec);
    if (ec || !fs::is_directory(target.parent_path())) {
      return fail(error, "cannot create archive parent directory: " +
                             (ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message()));
    }
    if (!write_whole(target, data, length)) return fail(error, "cannot extract archive entry: " + printable(e.name));
    for (fs::path p = target.parent_path(); p != staging && !p.empty(); p = p.parent_path()) folders.insert(p);
  }
  bytes.clear();
  bytes.shrink_to_fit();
  scratch.clear();
  scratch.shrink_to_fit();

  Package package;
  std::string message;
  if (!read_manifest(staging / "manifest.toml", package, &message)) return fail(error, message);
  // The manifest reader refuses a bad id already; checked again here because the
  // id becomes a folder name below.
  if (!valid_id(package.id)) return fail(error, "unsafe ZIP path: " + printable(package.id));
  if (!safe_archive_name(package.version) || package.version.find('/') != std::string::npos ||
      package.version.find('\\') != std::string::npos)
    return fail(error, "unsafe ZIP path: " + printable(package.version));
  // Checked before the destination is looked at: an archive of another package
  // than the one asked for must not replace that other package.
  if (expected && (package.id != expected->id || package.version != expected->version))
    return fail(error, "the package that arrived is " + printable(package.id) + "@" + printable(package.version) +
                           ", not the " + printable(expected->id) + "@" + printable(expected->version) +
                           " that was asked for; nothing was installed");

  // The scan refuses a package folder under the engine-owned id and then fails
  // as a whole; installing one would leave every later scan broken.
  if (package.id == kEngineOwnedPackageId)
    return fail(error, "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");

  // Files are committed; their folder entries go to the disk before the rename
  // that makes the package visible, so a crash never publishes names without data.
  for (const fs::path& folder : folders) plat_sync_dir(folder.c_str());

  const fs::path dest = root / "packages" / package.id / package.version;
  const fs::path id_folder = dest.parent_path();
  const fs::path packages_folder = id_folder.parent_path();
  // The outputs before the publish: nothing after it may fail on an allocation,
  // or a package already in place would be reported as not installed.
  id_out = package.id;
  version_out = package.version;
  fs::path aside;
  ReplacedCopy replaced;
  if (exists_no_follow(dest)) {
    if (!replace) return fail(error, package.id + " " + package.version + " is already installed");
    // Move the installed copy aside rather than deleting it: if the publish
    // below fails (or anything throws before it), it goes back, so there is
    // never neither copy.
    aside = unique_private_path(root, ".replaced-", "");
    replaced.arm(&aside, &dest);
    fs::rename(dest, aside, ec);
    if (ec) {
      replaced.release();
      return fail(error, "cannot replace the installed package: " + ec.message());
    }
  }
  fs::create_directories(id_folder, ec);
  if (!ec) fs::rename(staging, dest, ec);
  if (ec) return fail(error, "cannot publish installed package: " + ec.message());
  guard.release();
  replaced.release();
  // The rename itself, and the package's id folder when it was new.
  plat_sync_dir(id_folder.c_str());
  plat_sync_dir(packages_folder.c_str());
  if (!aside.empty()) remove_replaced_copy(aside);
  return true;
}

}  // namespace

bool install_archive_into(const fs::path& root, const fs::path& archive, std::string& id_out, std::string& version_out,
                          std::string* error, bool replace, const ExpectedPackage* expected) {
  // Archives come from other players: whatever they make the installer
  // allocate, running out of memory is one refused install (the staging guard
  // has removed its folder by the time this catches), never an escaping throw.
  try {
    return install_archive_body(root, archive, id_out, version_out, error, replace, expected);
  } catch (const std::bad_alloc&) {
    return fail(error, kNotEnoughMemoryToInstall);
  } catch (const std::exception&) {
    return fail(error, "the package could not be installed");
  }
}

bool install_archive(const fs::path& archive, std::string& id_out, std::string& version_out, std::string* error,
                     bool replace, const ExpectedPackage* expected) {
  Runtime& rt = runtime();
  // Without a root the paths below would land in the working folder.
  if (rt.root.empty()) return fail(error, "mod runtime is not initialized");
  if (!install_archive_into(rt.root, archive, id_out, version_out, error, replace, expected)) return false;
  forget_package_caches(rt, id_out, version_out);
  return true;
}

bool remove_installed_package(const fs::path& root, const std::string& id, const std::string& version,
                              std::string* error) {
  if (!valid_id(id) || !safe_archive_name(version) || version.find('/') != std::string::npos ||
      version.find('\\') != std::string::npos)
    return fail(error, "Cannot remove package version.");
  const fs::path dir = root / "packages" / id / version;
  std::error_code ec;
  auto st = fs::symlink_status(dir, ec);
  if (ec || !fs::is_directory(st)) return fail(error, "Cannot remove package version.");
  fs::remove_all(dir, ec);
  if (ec) return fail(error, "Cannot remove package version.");
  forget_package_caches(runtime(), id, version);
  return true;
}

}  // namespace Corvane

namespace {

int install_blob(const uint8_t* data, uint32_t size, const char* expected_sha256, const char* want_id,
                 const char* want_version, char* id_out, uint32_t id_cap, char* version_out, uint32_t version_cap,
                 char* error_out, uint32_t error_cap) {
  using namespace Corvane;
  auto failed = [&](const std::string& message) {
    copy_text(message, error_out, error_cap);
    return 0;
  };
  if (!data || size == 0) return failed("nothing was received");
  if (!expected_sha256 || !*expected_sha256) return failed("refusing to install without a digest to check against");
  // The package comes from a peer: without knowing which one was asked for,
  // its archive could name, and replace, any package installed here.
  if (!want_id || !*want_id || !want_version || !*want_version)
    return failed("refusing to install without knowing which package was asked for");
  Runtime& rt = runtime();
  if (!rt.initialized) return failed("mod runtime is not initialized");

  uint8_t digest[32];
  sha256_compute(data, size, digest);
  char hex[65];
  digest_to_hex(digest, 32, hex);
  std::string expected = expected_sha256;
  for (char& c : expected) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (expected != hex)
    return failed("the package that arrived is not the one the host sent (digest mismatch); nothing was installed");

  // The installer would refuse it after reading; refusing here spares writing
  // up to 4 GiB to disk first.
  if (size > kArchiveSizeLimit) return failed("archive is too large");

  std::error_code ec;
  fs::create_directories(rt.root, ec);
  const fs::path incoming = unique_private_path(rt.root, ".incoming-", ".snesmod");
  StagingGuard drop_incoming(incoming);  // also when something below throws
  {
    std::ofstream out(incoming, std::ios::binary | std::ios::trunc);
    if (!out) return failed("cannot write the incoming package");
    out.write(reinterpret_cast<const char*>(data), size);
    out.flush();
    if (!out) {
      out.close();
      fs::remove(incoming, ec);
      return failed("cannot write the incoming package");
    }
  }
  std::string id, version, message;
  const ExpectedPackage wanted{want_id, want_version};
  bool installed = install_archive(incoming, id, version, &message, true, &wanted);
  fs::remove(incoming, ec);
  if (!installed) return failed(message.empty() ? "the package could not be installed" : message);

  // The package is on disk from here on, whatever the re-scan says: the caller
  // gets its id and version and a message that says so.
  copy_text(id, id_out, id_cap);
  copy_text(version, version_out, version_cap);
  message.clear();
  if (!scan(rt, &message)) {
    std::string text = "installed, but the mod catalog could not be re-read";
    if (!message.empty()) text += ": " + message;
    return failed(text);
  }
  auto it = rt.selections.find(id);
  if (it == rt.selections.end()) it = rt.selections.emplace(id, PackageSelection{}).first;
  it->second.version = version;
  refresh_validation();
  return 1;
}

}  // namespace

extern "C" int snes_mod_runtime_install_blob_c(const uint8_t* data, uint32_t size, const char* expected_sha256,
                                               const char* want_id, const char* want_version, char* id_out,
                                               uint32_t id_cap, char* version_out, uint32_t version_cap,
                                               char* error_out, uint32_t error_cap) {
  using namespace Corvane;
  copy_text("", id_out, id_cap);
  copy_text("", version_out, version_cap);
  copy_text("", error_out, error_cap);
  // The package comes from the netplay host; no allocation failure on its
  // account may cross into the C caller.
  try {
    return install_blob(data, size, expected_sha256, want_id, want_version, id_out, id_cap, version_out, version_cap,
                        error_out, error_cap);
  } catch (const std::bad_alloc&) {
    copy_text(kNotEnoughMemoryToInstall, error_out, error_cap);
  } catch (const std::exception&) {
    copy_text("the package could not be installed", error_out, error_cap);
  }
  return 0;
}
