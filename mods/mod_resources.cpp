/*
 * Finds the path chosen for a feature's resource and checks such a path for kind, size and
 * contents. Both forms of resource_path share resolve_path and differ in how they visit the rows
 * of a shared key. validate_resource_file works on the path it is given and, for a ROM, compares a
 * digest from sha256_file, kept in a memo that lives as long as the process. Looking a path up is
 * not read-only: it can add entries to rt.selections and rt.shared_paths.
 */
#include "mods/mod_resources.h"

#include <vector>

#include "mods/archive_format.h"
#include "mods/mod_services.h"
#include "platform/digest.h"

namespace Corvane {

static std::string stored_path(Runtime& rt, const Package& package, const Resource& resource) {
  const FeatureSelection& selection = feature_selection(rt, package, resource.feature);
  auto it = selection.resource_paths.find(resource.id);
  return it != selection.resource_paths.end() ? it->second : std::string();
}

SharedResourceIndex shared_resource_index(Runtime& rt) {
  SharedResourceIndex index;
  for (const auto& entry : rt.installed) {
    const Package* selected = selected_package(rt, entry.first);
    if (!selected) continue;
    for (const Resource& other : selected->resources) {
      if (!other.shared_key.empty()) index.by_key[other.shared_key].push_back({selected, &other});
    }
  }
  return index;
}

namespace {

// A resource's own chosen path (made entries included); with a shared key, the
// remembered path of the key, else the first path chosen for a row of the key,
// visiting the rows the lookup gives.
template <typename VisitRows>
std::string resolve_path(Runtime& rt, const Package& package, const Feature& feature, const Resource& resource,
                         VisitRows&& visit_rows) {
  if (resource.shared_key.empty()) {
    const FeatureSelection& selection = feature_selection(rt, package, feature.id);
    auto it = selection.resource_paths.find(resource.id);
    return it != selection.resource_paths.end() ? it->second : std::string();
  }
  // A remembered path wins even over a path stored for this very resource in its own selection.
  auto shared = rt.shared_paths.find(resource.shared_key);
  if (shared != rt.shared_paths.end()) return shared->second;
  std::string found;
  visit_rows([&](const Package& owner, const Resource& other) {
    std::string path = stored_path(rt, owner, other);
    if (path.empty()) return false;
    // The first non-empty path becomes the path of the whole key, so later calls return above
    // without visiting rows. emplace copies the text, so it has to come before the move.
    rt.shared_paths.emplace(resource.shared_key, path);
    found = std::move(path);
    return true;
  });
  return found;
}

}  // namespace

std::string resource_path(Runtime& rt, const Package& package, const Feature& feature, const Resource& resource) {
  return resolve_path(rt, package, feature, resource, [&](auto&& take) {
    for (const auto& entry : rt.installed) {
      const Package* selected = selected_package(rt, entry.first);
      if (!selected) continue;
      for (const Resource& other : selected->resources) {
        if (other.shared_key == resource.shared_key && take(*selected, other)) return;
      }
    }
  });
}

std::string resource_path(Runtime& rt, const Package& package, const Feature& feature, const Resource& resource,
                          SharedResourceIndex& index) {
  return resolve_path(rt, package, feature, resource, [&](auto&& take) {
    // A key noted here skips the visit for the rest of the index's life. A path put in
    // rt.shared_paths later is still found, since resolve_path looks there first; one stored only
    // in a selection is not.
    if (index.unresolved.count(resource.shared_key)) return;
    auto rows = index.by_key.find(resource.shared_key);
    if (rows != index.by_key.end()) {
      for (const SharedResourceIndex::Row& row : rows->second) {
        if (take(*row.package, *row.resource)) return;
      }
    }
    // Reached only when no row had a path, because a successful take returns from the lambda
    // above.
    index.unresolved.insert(resource.shared_key);
  });
}

// A length of 524,800 leaves 512 and gives 512; 524,288 leaves 0 and gives 0. A result of 512
// implies a length of at least 512, so subtracting it from the length cannot wrap.
uint64_t rom_copier_header_bytes(uint64_t length) { return length % 1024 == 512 ? 512 : 0; }

// Only A to Z are folded, so the result does not depend on the locale. Nothing here checks that
// the texts are hex digits, and two empty texts count as equal.
bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Holds the whole file in memory, so a size limit has to be applied by the caller beforehand. hex
// is assigned last and keeps its old text on failure.
bool sha256_file(const std::filesystem::path& path, std::string& hex, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes, error)) return false;
  const uint64_t skip = rom_copier_header_bytes(bytes.size());
  uint8_t digest[32];
  sha256_compute(bytes.data() + skip, bytes.size() - skip, digest);
  char text[65];
  digest_to_hex(digest, 32, text);
  hex = text;
  return true;
}

namespace {

// ROM digests by path, trusted while the file's size and write time stay.
struct HashMemoEntry {
  uint64_t size = 0;
  std::filesystem::file_time_type write_time;
  std::string sha256;
};

TextMap<HashMemoEntry>& hash_memo() {
  static TextMap<HashMemoEntry> memo;
  return memo;
}

bool check(std::string* status, const char* text, bool result) {
  if (status) *status = text;
  return result;
}

}  // namespace

bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status) {
  namespace fs = std::filesystem;
  const bool folder = resource_is_directory(resource);
  if (path.empty()) {
    if (!resource.required) return check(status, "Not selected", true);
    return check(status, folder ? "Required: select a folder" : "Required: select a file", false);
  }
  // The path text is taken as UTF-8; a plain char string would be read in the system code page on
  // Windows.
  const fs::path file(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::error_code ec;
  fs::file_status kind = fs::status(file, ec);
  if (folder) {
    if (ec || !fs::is_directory(kind)) return check(status, "Folder not found", false);
  } else if (ec || !fs::is_regular_file(kind)) {
    return check(status, "File not found", false);
  }
  uint64_t size = 0;
  if (!folder) {
    // A declared size of 0 means none is required. An error here is then not reported at once but
    // stays in ec for the ROM test below.
    size = fs::file_size(file, ec);
    if (resource.size > 0 && (ec || size != static_cast<uint64_t>(resource.size)))
      return check(status, "File size does not match", false);
  }
  if (!resource.normalized_sha256.empty()) {
    if (folder || ec || size > kRomResourceSizeLimit) return check(status, "ROM size is invalid", false);
    // Read before the hashing, so a file rewritten meanwhile is kept under its older time and
    // normally hashed again on the next call.
    fs::file_time_type write_time = fs::last_write_time(file, ec);
    if (ec) return check(status, "Cannot read ROM", false);
    TextMap<HashMemoEntry>& memo = hash_memo();
    auto known = memo.find(path);
    std::string digest;
    if (known != memo.end() && known->second.size == size && known->second.write_time == write_time) {
      digest = known->second.sha256;
    } else {
      if (!sha256_file(file, digest)) return check(status, "Cannot read ROM", false);
      // Stored before the comparison, so a wrong ROM is also answered from the memo until its size
      // or write time changes.
      memo[path] = HashMemoEntry{size, write_time, digest};
    }
    if (!same_digest(digest, resource.normalized_sha256))
      return check(status, "Wrong ROM: select the original supported version", false);
    return check(status, "ROM verified", true);
  }
  // Without a normalized SHA-256 the contents are not read here; a SHA-1 only changes the status
  // text.
  return check(status, resource.normalized_sha1.empty() ? "Selected" : "Selected; identity verified at launch", true);
}

}  // namespace Corvane

extern "C" int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id,
                                                const char* resource_name, char* out, size_t capacity) {
  return Corvane::c_entry(0, [&]() -> int {
    if (out && capacity) out[0] = 0;
    if (!package_id || !feature_id || !resource_name || !out || capacity == 0) return 0;
    Corvane::Runtime& rt = Corvane::runtime();
    if (!rt.initialized) return 0;
    const Corvane::Package* package = Corvane::selected_package(rt, package_id);
    if (!package) return 0;
    const Corvane::Feature* feature = Corvane::find_feature(*package, feature_id);
    if (!feature) return 0;
    const Corvane::Resource* resource = Corvane::find_resource(*package, feature_id, resource_name);
    if (!resource) return 0;
    std::string path = Corvane::resource_path(rt, *package, *feature, *resource);
    // A cut path would name something else, so a path that does not fit is refused: 10 bytes need
    // a capacity of 11.
    if (path.empty() || path.size() >= capacity) return 0;
    Corvane::copy_text(path, out, capacity);
    return 1;
  });
}

extern "C" int snes_mod_runtime_package_root_c(const char* package_id, const char* version, char* out,
                                               int32_t capacity) {
  return Corvane::c_entry(0, [&]() -> int {
    if (out && capacity > 0) out[0] = 0;
    if (!out || !package_id || capacity <= 0) return 0;
    Corvane::Runtime& rt = Corvane::runtime();
    if (!rt.initialized) return 0;
    const Corvane::Package* package = nullptr;
    // A version that is named must be installed exactly; only a null or empty one goes through the
    // selection and its fallback.
    if (version && version[0]) {
      auto versions = rt.installed.find(std::string_view(package_id));
      if (versions == rt.installed.end()) return 0;
      auto found = versions->second.find(std::string_view(version));
      if (found == versions->second.end()) return 0;
      package = &found->second;
    } else {
      package = Corvane::selected_package(rt, package_id);
      if (!package) return 0;
    }
    const std::string dir = package->dir.string();
    if (dir.size() + 1 > static_cast<size_t>(capacity)) return 0;
    Corvane::copy_text(dir, out, static_cast<size_t>(capacity));
    return 1;
  });
}
