// Rows for the lobby. A row carries ids a peer uses to ask for a package, so an
// id or version that does not fit its field is never cut: a shortened id would
// name another package.
#include "mods/mod_rows.h"

#include <cstring>
#include <string>
#include <string_view>

#include "mods/cosmetic_allowlist.h"
#include "mods/mod_resources.h"
#include "mods/mod_runtime.h"

namespace Corvane {
namespace {

// The length must be strictly below the array size to leave room for the closing zero: 95
// characters fit in package_id, 96 do not.
template <size_t N>
bool fits(std::string_view text, const char (&)[N]) {
  return text.size() < N;
}

// Clears and fills a row; false (the row left cleared) when id or version do
// not fit.
bool fill_row(SnesModRow& row, std::string_view id, std::string_view version, const Package& package,
              std::string_view features) {
  std::memset(&row, 0, sizeof row);
  if (!fits(id, row.package_id) || !fits(version, row.version)) return false;
  copy_text(id, row.package_id, sizeof row.package_id);
  copy_text(version, row.version, sizeof row.version);
  const std::string_view name = package.name.empty() ? std::string_view(package.id) : std::string_view(package.name);
  if (fits(name, row.display_name)) copy_text(name, row.display_name, sizeof row.display_name);
  copy_text(features, row.features, sizeof row.features);
  return true;
}

}  // namespace
}  // namespace Corvane

using Corvane::runtime;

extern "C" {

int snes_mod_runtime_plan_rows_c(SnesModRow* rows, int max_rows) {
  using namespace Corvane;
  Runtime& rt = runtime();
  if (!rows || max_rows <= 0 || !rt.initialized) return 0;
  int written = 0;
  // Walks the selections, so an installed package without a selection entry gives no row.
  // feature_enabled below may add entries during the loop, which is allowed because inserting into
  // a std::map keeps its iterators valid.
  for (auto& [id, selection] : rt.selections) {
    if (written == max_rows) break;
    const Package* package = selected_package(rt, id);
    if (!package) continue;
    std::string features;
    for (const Feature& feature : package->features) {
      // Asked before the engine_owned test because the call also passes the engine-owned package's
      // choice to the capture switch; testing first would drop that.
      const bool on = feature_enabled(rt, *package, feature);
      if (package->engine_owned || !on) continue;
      // A feature is left out only when both checks hold; failing either one keeps it in the row.
      if (claim_admissible(*package, feature) && cosmetic_allowed(*package)) continue;
      if (!features.empty()) features += ',';
      features += feature.id;
    }
    if (features.empty()) continue;
    SnesModRow& row = rows[written];
    // A refused row does not advance written, so the next package reuses the slot and the array
    // has no gaps.
    if (fill_row(row, id, selection.version, *package, features)) ++written;
  }
  return written;
}

int snes_mod_runtime_installed_rows_c(SnesModRow* rows, int max_rows) {
  using namespace Corvane;
  Runtime& rt = runtime();
  if (!rows || max_rows <= 0 || !rt.initialized) return 0;
  int written = 0;
  for (const auto& [id, versions] : rt.installed) {
    for (const auto& [version, package] : versions) {
      if (written == max_rows) return written;
      if (package.engine_owned) continue;
      if (fill_row(rows[written], id, version, package, "")) ++written;
    }
  }
  return written;
}

int snes_mod_runtime_have_package_c(const char* package_id, const char* version, char* name_out, int capacity) {
  using namespace Corvane;
  // A negative capacity has to become 0 here, since the cast alone would turn it into a huge size.
  const size_t cap = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  copy_text("", name_out, cap);
  if (!package_id) return -1;
  Runtime& rt = runtime();
  auto versions = rt.installed.find(std::string_view(package_id));
  if (versions == rt.installed.end() || versions->second.empty()) return -1;
  // The byte-wise smallest version supplies the name, whichever version was asked about; "1.10.0"
  // comes before "1.9.0".
  const Package& first = versions->second.begin()->second;
  copy_text(first.name.empty() ? first.id : first.name, name_out, cap);
  if (!version || !*version) return 1;
  return versions->second.count(std::string_view(version)) ? 1 : 0;
}

int snes_mod_runtime_missing_files_c(const char* package_id, char* out, uint32_t capacity) {
  using namespace Corvane;
  copy_text("", out, capacity);
  Runtime& rt = runtime();
  if (!package_id || !rt.initialized) return 0;
  const Package* package = selected_package(rt, package_id);
  if (!package || package->features.empty() || package->resources.empty()) return 0;
  int count = 0;
  size_t used = 0;
  // Whether a feature is enabled is not asked, and one failing required resource is enough to
  // count it.
  for (const Feature& feature : package->features) {
    bool missing = false;
    for (const Resource& resource : package->resources) {
      if (resource.feature != feature.id || !resource.required) continue;
      if (!validate_resource_file(resource, resource_path(rt, *package, feature, resource))) {
        missing = true;
        break;
      }
    }
    if (!missing) continue;
    // Counted before the buffer is looked at, so the result can exceed the number of ids written,
    // and a null buffer still gives the count.
    ++count;
    if (!out || capacity == 0) continue;
    // Only whole ids: separator, id and the closing zero byte must all fit.
    const size_t separator = used ? 1 : 0;
    // With a capacity of 8 and "abc" written, "defg" needs 3 + 1 + 4 + 1 = 9 bytes and is skipped,
    // while a later "de" needs 7 and gives "abc,de".
    if (used + separator + feature.id.size() + 1 > capacity) continue;
    if (separator) out[used++] = ',';
    std::memcpy(out + used, feature.id.data(), feature.id.size());
    used += feature.id.size();
    out[used] = 0;
  }
  return count;
}

}  // extern "C"
