#include "mods/mod_resources.h"

#include "mods/mod_services.h"

namespace Corvane {

static std::string stored_path(Runtime& rt, const Package& package, const Resource& resource) {
  const FeatureSelection& selection = feature_selection(rt, package, resource.feature);
  auto it = selection.resource_paths.find(resource.id);
  return it != selection.resource_paths.end() ? it->second : std::string();
}

std::string resource_path(Runtime& rt, const Package& package, const Feature& feature, const Resource& resource) {
  if (resource.shared_key.empty()) {
    const FeatureSelection& selection = feature_selection(rt, package, feature.id);
    auto it = selection.resource_paths.find(resource.id);
    return it != selection.resource_paths.end() ? it->second : std::string();
  }
  auto shared = rt.shared_paths.find(resource.shared_key);
  if (shared != rt.shared_paths.end()) return shared->second;
  for (const auto& entry : rt.installed) {
    const Package* selected = selected_package(rt, entry.first);
    if (!selected) continue;
    for (const Resource& other : selected->resources) {
      if (other.shared_key != resource.shared_key) continue;
      std::string path = stored_path(rt, *selected, other);
      if (!path.empty()) {
        rt.shared_paths.emplace(resource.shared_key, path);
        return path;
      }
    }
  }
  return std::string();
}

}  // namespace Corvane

extern "C" int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id,
                                                const char* resource_name, char* out, size_t capacity) {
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
  if (path.empty() || path.size() >= capacity) return 0;
  Corvane::copy_text(path, out, capacity);
  return 1;
}
