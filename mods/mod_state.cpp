// "state.toml": a lenient reader (anything it cannot use is skipped, so the
// player's other choices survive a damaged line) and a deterministic writer
// (every map is ordered, so the same choices always give the same bytes).
#include "mods/mod_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "mods/toml_reader.h"
#include "platform/file_commit.h"
#include "platform/platform.h"

namespace Corvane {

namespace {

enum class Table { kNone, kPackage, kFeature, kFeatureValues, kResource, kSharedResource };

// The reader's position: the current table and the ids its keys refer to.
struct StateReader {
  explicit StateReader(Runtime& runtime) : rt(runtime) {}

  Runtime& rt;
  Table table = Table::kNone;
  std::string package_id;
  std::string feature_id;
  std::string resource_id;

  PackageSelection& package() { return rt.selections[package_id]; }
  FeatureSelection& feature() { return package().features[feature_id]; }

  void set_package(std::string id) {
    package_id = std::move(id);
    package();
  }
  void set_feature(std::string id) {
    feature_id = std::move(id);
    if (!package_id.empty()) feature();
  }

  bool header(std::string_view statement) {
    if (statement == "[[package]]" || statement == "[[feature]]" || statement == "[[resource]]") {
      table = statement == "[[package]]" ? Table::kPackage
              : statement == "[[feature]]" ? Table::kFeature
                                           : Table::kResource;
      package_id.clear();
      feature_id.clear();
      resource_id.clear();
      return true;
    }
    if (statement == "[feature.values]") {
      table = Table::kFeatureValues;  // the values belong to the feature before
      return true;
    }
    if (statement == "[[shared_resource]]") {
      table = Table::kSharedResource;
      resource_id.clear();
      return true;
    }
    return false;
  }

  void key_value(std::string_view key, std::string_view value) {
    std::string text;
    bool is_text = toml::parse_string(value, &text);
    switch (table) {
      case Table::kNone:
        return;
      case Table::kPackage:
        if (!is_text) return;
        if (key == "id") {
          set_package(std::move(text));
        } else if (key == "version" && !package_id.empty()) {
          package().version = std::move(text);
        }
        return;
      case Table::kFeature:
        if (key == "package_id" && is_text) {
          set_package(std::move(text));
        } else if (key == "id" && is_text) {
          set_feature(std::move(text));
        } else if (key == "enabled" && !package_id.empty() && !feature_id.empty()) {
          bool on = false;
          if (!toml::parse_bool(value, &on)) return;
          FeatureSelection& selection = feature();
          selection.enabled = on;
          selection.set = true;
        }
        return;
      case Table::kFeatureValues:
        // Only option ids can name an option, and only they are written back bare
        // without changing how the line reads.
        if (is_text && valid_id(key) && !package_id.empty() && !feature_id.empty())
          feature().values[std::string(key)] = std::move(text);
        return;
      case Table::kResource:
        if (!is_text) return;
        if (key == "package_id") {
          set_package(std::move(text));
        } else if (key == "feature_id") {
          set_feature(std::move(text));
        } else if (key == "id") {
          resource_id = std::move(text);
          if (!package_id.empty() && feature_id.empty()) attach_to_declaring_feature();
          if (!package_id.empty() && !feature_id.empty()) feature().resource_paths[resource_id];
        } else if (key == "path" && !package_id.empty() && !feature_id.empty() && !resource_id.empty()) {
          feature().resource_paths[resource_id] = std::move(text);
        }
        return;
      case Table::kSharedResource:
        if (!is_text) return;
        if (key == "id") {
          resource_id = std::move(text);
        } else if (key == "path" && !resource_id.empty()) {
          rt.shared_paths[resource_id] = std::move(text);
        }
        return;
    }
  }

  // A resource row without its feature id belongs to the first feature of the
  // selected version that declares a resource of that id.
  void attach_to_declaring_feature() {
    const Package* selected = selected_package(rt, package_id);
    if (!selected) return;
    for (const Feature& f : selected->features) {
      if (find_resource(*selected, f.id, resource_id)) {
        set_feature(f.id);
        return;
      }
    }
  }

  void statement(std::string_view line) {
    if (line.empty() || header(line)) return;
    std::string_view key, value;
    if (!toml::split_key_value(line, &key, &value)) return;
    key_value(key, value);
  }
};

void read_lines(Runtime& rt, toml::LineReader& lines) {
  StateReader reader(rt);
  std::string_view line;
  while (lines.next(&line)) reader.statement(line);
}

// While a temporary selection is active the file keeps the player's own
// choices; packages and features seen only in the temporary one are added
// unset, and resource files picked meanwhile are kept.
TextMap<PackageSelection> choices_to_save(const Runtime& rt) {
  if (!rt.temporary) return rt.selections;
  TextMap<PackageSelection> merged = rt.saved_selections;
  for (const auto& [id, current] : rt.selections) {
    PackageSelection& package = merged[id];  // a new one has an empty version
    for (const auto& [feature_id, feature] : current.features) {
      FeatureSelection& target = package.features[feature_id];  // new: off, not set
      target.resource_paths = feature.resource_paths;
    }
  }
  return merged;
}

}  // namespace

std::string quote_toml(std::string_view text) { return toml::quote(text); }

void load_state_text(Runtime& rt, std::string_view text) {
  toml::LineReader lines;
  lines.set_text(text);
  read_lines(rt, lines);
}

bool load_state(Runtime& rt, std::string* error) {
  const std::filesystem::path path = rt.root / "state.toml";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return true;  // no choices made yet
  toml::LineReader lines;
  if (!lines.open(path)) {
    rt.last_error = "cannot read mod state";
    if (error) *error = rt.last_error;
    return false;
  }
  read_lines(rt, lines);
  return true;
}

std::string state_text(const Runtime& rt) {
  const TextMap<PackageSelection> choices = choices_to_save(rt);
  std::string out = "format_version = 1\n";
  for (const auto& [key, path] : rt.shared_paths) {
    out += "\n[[shared_resource]]\nid = " + quote_toml(key) + "\npath = " + quote_toml(path) + "\n";
  }
  for (const auto& [id, package] : choices) {
    out += "\n[[package]]\nid = " + quote_toml(id) + "\nversion = " + quote_toml(package.version) + "\n";
  }
  for (const auto& [id, package] : choices) {
    for (const auto& [feature_id, feature] : package.features) {
      out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) +
             "\nenabled = " + (feature.enabled ? "true" : "false") + "\n";
      if (!feature.values.empty()) {
        out += "\n[feature.values]\n";
        for (const auto& [option_id, value] : feature.values) out += option_id + " = " + quote_toml(value) + "\n";
      }
      for (const auto& [resource_id, path] : feature.resource_paths) {
        if (path.empty()) continue;
        out += "\n[[resource]]\npackage_id = " + quote_toml(id) + "\nfeature_id = " + quote_toml(feature_id) +
               "\nid = " + quote_toml(resource_id) + "\npath = " + quote_toml(path) + "\n";
      }
    }
  }
  return out;
}

bool save_state(Runtime& rt, std::string* error) {
  auto fail = [&](std::string message) {
    rt.last_error = std::move(message);
    if (error) *error = rt.last_error;
    return false;
  };
  const std::string text = state_text(rt);
  std::error_code ec;
  std::filesystem::create_directories(rt.root, ec);  // the open below reports a failure
  const std::filesystem::path tmp = rt.root / "state.toml.tmp";
  const std::filesystem::path path = rt.root / "state.toml";
  std::FILE* file = std::fopen(tmp.c_str(), "wb");
  if (!file) return fail("cannot write mod state");
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The data reaches the disk before the rename that publishes it: otherwise a
  // crash right after the rename could leave an empty "state.toml" in place of
  // the player's choices.
  written = plat_commit_stream(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (!written) return fail("cannot finish writing mod state");
  // The rename replaces the old file in one step (and the folder is synced after
  // it): whatever happens, the player is left with either the old choices or the
  // new ones, never with no file.
  if (!plat_rename_durable(tmp.c_str(), path.c_str())) {
    int code = errno;
    return fail(std::string("cannot publish mod state: ") + std::strerror(code));
  }
  return true;
}

}  // namespace Corvane
