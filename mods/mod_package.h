// The records a package manifest is read into, the records validation reports
// in, and the small checks every part of the mod runtime applies to ids,
// digests and option values. Plain value types: whoever holds a record owns
// everything in it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Corvane {

// A stock ROM the package supports.
struct Target {
  std::string game_id;
  std::string rom_sha256;
};

struct Feature {
  std::string id;
  std::string name;
  std::string description;
  std::string group = "General";
  bool default_enabled = false;
  bool presentation_only = false;
  std::vector<std::string> plugins;
};

struct Choice {
  std::string value;
  std::string label;
};

enum OptionKind : int32_t { kOptionBoolean = 0, kOptionChoice = 1, kOptionInteger = 2 };

struct Option {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group;
  int32_t kind = kOptionBoolean;
  std::string default_value = "false";  // the manifest's "default"
  int64_t min = 0;
  int64_t max = 1;
  int64_t step = 1;
  std::vector<Choice> choices;
};

struct Resource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string format;
  std::string identity;
  std::string normalized_sha1;
  std::string normalized_sha256;
  std::string shared_key;
  std::string file_patterns;
  std::string file_description;
  int64_t size = 0;
  bool required = true;
  std::string sha256;
};

struct BootPoke {
  uint32_t address = 0;
  uint8_t value = 0;
};

constexpr size_t kMaxBootPokes = 8;

struct VariantRow {
  std::string feature;
  std::string id;
  std::string display_name;
  std::string module;
  std::string save_namespace;
  std::string selector_group;
  int64_t selector_order = 0;
  bool has_selector_wram = false;
  uint32_t selector_wram_address = 0;
  uint8_t selector_wram_value = 0;
  std::string source_rom;
  std::string patch;
  std::vector<BootPoke> boot_pokes;
  uint32_t boot_entry = 0;
};

struct PatchRow {
  std::string feature;
  std::string id;
  std::string file;
  std::string target_sha256;
};

// One installed version of one package.
struct Package {
  bool engine_owned = false;
  int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::string description;
  std::string license;
  std::filesystem::path dir;
  std::vector<Target> targets;
  std::vector<Feature> features;
  std::vector<Option> options;
  std::vector<Resource> resources;
  std::vector<VariantRow> variants;
  std::vector<PatchRow> patches;
};

// One validation finding.
struct Diagnostic {
  std::string package_id;
  std::string feature_id;
  std::string related_package_id;
  std::string related_feature_id;
  std::string key;
  std::string message;
};

using PluginActivateFn = void (*)(void);

// An enabled feature bound to a compiled-in plug-in.
struct ResolvedPlugin {
  std::string plugin_id;
  std::string package_id;
  std::string feature_id;
  PluginActivateFn activate = nullptr;
};

struct Validation {
  bool ok = true;
  std::vector<Diagnostic> diagnostics;
  std::vector<ResolvedPlugin> plugins;
};

// 1 to 96 characters of a-z, 0-9, '-', '.', '_', not starting or ending with '.'.
bool valid_id(std::string_view text);
// Exactly 64 (or 40) characters of "0123456789abcdef".
bool valid_sha256(std::string_view text);
bool valid_sha1(std::string_view text);
// True for the formats "folder" and "directory".
bool resource_is_directory(const Resource& resource);
// Checks a value text against an option; on failure stores the message (the
// option's label and what is wrong) through error when given.
bool validate_option_value(const Option& option, std::string_view value, std::string* error = nullptr);
// The first resource of the package with this feature id and resource id.
const Resource* find_resource(const Package& package, std::string_view feature_id, std::string_view resource_id);

}  // namespace Corvane
