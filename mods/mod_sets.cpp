// Mod-set agreement between netplay peers. The host's text comes from the
// network: it is read as a string of any length, split into lines and fields
// without fixed buffers, and only ever used to look things up in the local
// catalogue or to hand values to the option check.
#include "mods/mod_sets.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "mods/cosmetic_allowlist.h"
#include "mods/launcher_provider.h"
#include "mods/mod_scan.h"
#include "mods/mod_state.h"
#include "mods/toml_reader.h"

namespace Corvane {
namespace {

constexpr size_t kLocalSetLimit = 4095;  // the comparison area is 4,096 bytes
constexpr size_t kAdoptMessageCap = 96;  // the adoption's own copy of the check message

// One line of a host's set that names a package version and a feature.
struct HostLine {
  std::string_view package_id;
  std::string_view version;
  std::string_view feature_id;
  std::string_view options;  // what follows the feature id's blank
};

// Splits at line feeds (a carriage return stays in its line) and calls fn for
// every line that is not skipped: empty lines, "(none)", lines without "@" and
// lines without "/" after their first "@". fn returns false to stop.
template <typename Fn>
void for_each_host_line(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line == "(none)") continue;
    const size_t at = line.find('@');
    if (at == std::string_view::npos) continue;
    const size_t slash = line.find('/', at + 1);
    if (slash == std::string_view::npos) continue;
    HostLine h;
    h.package_id = line.substr(0, at);
    h.version = line.substr(at + 1, slash - at - 1);
    const std::string_view rest = line.substr(slash + 1);
    const size_t blank = rest.find(' ');
    h.feature_id = blank == std::string_view::npos ? rest : rest.substr(0, blank);
    h.options = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    if (!fn(h)) return;
  }
}

// Calls fn(token, option id, value) for every white-space separated token of
// an option part that holds "="; tokens without it are ignored. fn returns
// false to stop; the result is false when it did.
template <typename Fn>
bool for_each_option_token(std::string_view options, Fn&& fn) {
  size_t i = 0;
  while (i < options.size()) {
    while (i < options.size() && toml::is_space(options[i])) ++i;
    size_t end = i;
    while (end < options.size() && !toml::is_space(options[end])) ++end;
    const std::string_view token = options.substr(i, end - i);
    i = end;
    if (token.empty()) continue;
    const size_t eq = token.find('=');
    if (eq == std::string_view::npos) continue;
    if (!fn(token, token.substr(0, eq), token.substr(eq + 1))) return false;
  }
  return true;
}

std::string joined(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

int length_result(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

struct CheckResult {
  int code = SNES_MODSET_SAME;
  std::string message;
};

CheckResult check_set(Runtime& rt, std::string_view host) {
  CheckResult r;
  const std::string local = effective_set(rt);
  if (local.size() > kLocalSetLimit) return {SNES_MODSET_LOCAL_TOO_LARGE, "local mod set too large to compare"};
  if (host == local) return r;
  bool stopped = false;
  for_each_host_line(host, [&](const HostLine& h) {
    auto versions = rt.installed.find(h.package_id);
    if (versions == rt.installed.end() || versions->second.empty()) {
      r = {SNES_MODSET_MISSING_PACKAGE, joined("missing mod: ", h.package_id, "")};
    } else if (auto v = versions->second.find(h.version); v == versions->second.end()) {
      r = {SNES_MODSET_WRONG_VERSION, joined(h.package_id, " needs version ", h.version)};
    } else if (!find_feature(v->second, h.feature_id)) {
      r = {SNES_MODSET_DIFFERS, joined(h.package_id, " has no feature ", h.feature_id)};
    } else {
      const Package& package = v->second;
      for_each_option_token(h.options, [&](std::string_view, std::string_view id, std::string_view value) {
        const Option* option = find_option(package, h.feature_id, id);
        if (!option) {
          r = {SNES_MODSET_DIFFERS, joined(h.package_id, " has no option ", id)};
          return false;
        }
        if (!validate_option_value(*option, value)) {
          r = {SNES_MODSET_DIFFERS, joined(id, "=", value) + " not available here"};
          return false;
        }
        return true;
      });
      if (r.code == SNES_MODSET_SAME) return true;
    }
    stopped = true;
    return false;
  });
  if (!stopped) r = {SNES_MODSET_DIFFERS, "your selection differs; match the host's"};
  return r;
}

int report(const CheckResult& r, char* message, uint32_t capacity) {
  copy_text(r.message, message, capacity);
  return r.code;
}

// Switches the local selection to the host's set (the check said code 3).
// Returns the failure's message, or an empty text once the state file is saved.
CheckResult adopt_set(Runtime& rt, std::string_view host) {
  // The host's versions first, so that the switch-off below reaches the
  // features of the versions that will be in use: a feature on by default in
  // the new version would otherwise stay on, and the adopted set would still
  // differ from the host's.
  for_each_host_line(host, [&](const HostLine& h) {
    if (h.package_id == kCoveragePackageId) return true;
    auto versions = rt.installed.find(h.package_id);
    if (versions != rt.installed.end() && versions->second.count(h.version))
      rt.selections[std::string(h.package_id)].version = std::string(h.version);
    return true;
  });
  // Off: every feature that would count toward the agreement.
  for (const auto& entry : rt.selections) {
    const Package* package = selected_package(rt, entry.first);
    if (!package || package->features.empty() || package->engine_owned) continue;
    for (const Feature& feature : package->features) {
      if (!claim_admissible(*package, feature) || !cosmetic_allowed(*package))
        provider_feature_enable(nullptr, package->id.c_str(), feature.id.c_str(), 0);
    }
  }
  CheckResult r;
  for_each_host_line(host, [&](const HostLine& h) {
    const std::string id(h.package_id), feature(h.feature_id);
    // Coverage capture never counts toward the agreement, so a host's line for
    // it could never make the sets equal; it stays a local decision.
    if (id == kCoveragePackageId) return true;
    if (!provider_feature_enable(nullptr, id.c_str(), feature.c_str(), 1)) {
      r = {SNES_MODSET_DIFFERS, "could not enable " + id + "/" + feature};
      return false;
    }
    const bool all_set =
        for_each_option_token(h.options, [&](std::string_view token, std::string_view option, std::string_view value) {
          if (provider_feature_set_option(nullptr, id.c_str(), feature.c_str(), std::string(option).c_str(),
                                          std::string(value).c_str()))
            return true;
          r = {SNES_MODSET_DIFFERS, joined("could not set ", token, "")};
          return false;
        });
    return all_set;
  });
  if (r.code != SNES_MODSET_SAME) return r;
  if (!save_state(rt)) {
    r = {SNES_MODSET_DIFFERS, rt.last_error.empty() ? "could not save the adopted settings" : rt.last_error};
  }
  return r;
}

}  // namespace

std::string effective_set(Runtime& rt) {
  std::string text;
  if (rt.initialized) {
    for (auto& [id, selection] : rt.selections) {
      const Package* package = selected_package(rt, id);
      if (!package) continue;
      for (const Feature& feature : package->features) {
        const bool on = feature_enabled(rt, *package, feature);
        if (package->engine_owned || !on) continue;
        if (claim_admissible(*package, feature) && cosmetic_allowed(*package)) continue;
        TextMap<std::string> options;  // ordered by option id, whatever the manifest's order
        for (const Option& option : package->options) {
          if (option.feature == feature.id) options.emplace(option.id, option_value(rt, *package, feature, option));
        }
        text.append(id).append("@").append(selection.version).append("/").append(feature.id);
        for (const auto& [option_id, value] : options) text.append(" ").append(option_id).append("=").append(value);
        text.append("\n");
      }
    }
  }
  if (text.empty()) text = "(none)\n";
  return text;
}

}  // namespace Corvane

using Corvane::runtime;

extern "C" {

int snes_mod_runtime_effective_set_c(char* out, uint32_t capacity) {
  const std::string text = Corvane::effective_set(runtime());
  Corvane::copy_text(text, out, capacity);
  return Corvane::length_result(text.size());
}

int snes_mod_runtime_check_set_c(const char* host_set, char* message, uint32_t capacity) {
  if (!host_set) return Corvane::report({SNES_MODSET_DIFFERS, "no set supplied"}, message, capacity);
  return Corvane::report(Corvane::check_set(runtime(), host_set), message, capacity);
}

int snes_mod_runtime_adopt_set_c(const char* host_set, char* message, uint32_t capacity) {
  using namespace Corvane;
  if (!host_set) return report({SNES_MODSET_DIFFERS, "no set supplied"}, message, capacity);
  Runtime& rt = runtime();
  const std::string_view host(host_set);
  CheckResult checked = check_set(rt, host);
  if (checked.message.size() > kAdoptMessageCap - 1) checked.message.resize(kAdoptMessageCap - 1);
  if (checked.code != SNES_MODSET_DIFFERS) return report(checked, message, capacity);
  // Without a mods root the save below would land in the working folder.
  if (!rt.initialized) return report({SNES_MODSET_DIFFERS, "mod runtime is not initialized"}, message, capacity);
  // A failure part-way must not leave a half-adopted set in memory, where the
  // launcher would show it and the next save would keep it.
  TextMap<PackageSelection> selections_before = rt.selections;
  Validation validation_before = rt.validation;
  CheckResult adopted = adopt_set(rt, host);
  if (adopted.code != SNES_MODSET_SAME) {
    rt.selections = std::move(selections_before);
    rt.validation = std::move(validation_before);
  }
  return report(adopted, message, capacity);
}

int snes_mod_runtime_begin_temporary_c(void) {
  Corvane::Runtime& rt = runtime();
  if (!rt.initialized) return 0;
  if (rt.temporary) return 1;
  rt.saved_selections = rt.selections;
  rt.temporary = true;
  return 1;
}

void snes_mod_runtime_end_temporary_c(void) {
  Corvane::Runtime& rt = runtime();
  if (!rt.temporary) return;
  // File locations chosen meanwhile are the player's too; everything else goes
  // back to the moment the temporary selection began.
  for (const auto& [id, package] : rt.selections) {
    Corvane::PackageSelection& saved = rt.saved_selections[id];  // new: empty version
    for (const auto& [feature_id, feature] : package.features)
      saved.features[feature_id].resource_paths = feature.resource_paths;  // new: off, not set
  }
  rt.selections = std::move(rt.saved_selections);
  rt.saved_selections.clear();
  rt.temporary = false;
  rt.committed = Corvane::Validation{};
  rt.cosmetic_allow.clear();
}

}  // extern "C"
