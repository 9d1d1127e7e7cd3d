/*
 * Turns manifest text into a Package in two passes. The first goes line by line: a section header
 * in double brackets opens a row, usually by appending an empty record to the matching list, and
 * the key lines after it fill that record. The second, check_manifest, looks at the finished
 * package, compares ids across rows and fills in defaults. The entry points for a file and for
 * text in memory both apply the size limit and then share read_lines. The first failure ends the
 * work and leaves the package partly filled.
 */
#include "mods/manifest.h"

#include <set>
#include <system_error>
#include <utility>

#include "mods/toml_reader.h"

namespace Corvane {
namespace {

// kTop lasts until the first section header and no header leads back to it, so the package's own
// fields must come before all sections.
enum class Section { kTop, kTarget, kFeature, kOption, kChoice, kPlugin, kResource, kVariant, kPatch };

// Splits "ADDRESS=VALUE" into two numbers (white space around each allowed).
bool parse_address_value(std::string_view item, uint32_t address_limit, uint32_t* address, uint8_t* value) {
  size_t eq = item.find('=');
  if (eq == std::string_view::npos) return false;
  uint32_t a = 0, v = 0;
  if (!toml::parse_u32(item.substr(0, eq), &a, toml::NumberBases::kDecimalHexOctal)) return false;
  if (!toml::parse_u32(item.substr(eq + 1), &v, toml::NumberBases::kDecimalHexOctal)) return false;
  // The address limit is exclusive and the value must fit a byte: with a limit of 0x20000,
  // 0x1FFFF=255 passes, while 0x20000=0 and 0=256 are refused. The outputs are written only after
  // this test, so a failed call leaves them alone.
  if (a >= address_limit || v >= 256) return false;
  *address = a;
  *value = static_cast<uint8_t>(v);
  return true;
}

// A number given bare or as a string.
bool parse_number(std::string_view value, uint32_t* out) {
  // The bare form is tried first. Only when that fails is the value read as a quoted string and
  // its content parsed, so 32768 and "32768" give the same number.
  if (toml::parse_u32(value, out, toml::NumberBases::kDecimalHexOctal)) return true;
  std::string text;
  return toml::parse_string(value, &text) && toml::parse_u32(text, out, toml::NumberBases::kDecimalHexOctal);
}

// Judges the text of the name alone, without touching the disk. It refuses an empty name, a
// leading slash or backslash, a colon (as in a drive prefix such as C:) and two dots in a row
// anywhere, so a plain name like a..b.ips is refused as well.
bool safe_patch_file(std::string_view file) {
  if (file.empty()) return false;
  if (file.find("..") != std::string_view::npos) return false;
  if (file.front() == '/' || file.front() == '\\') return false;
  if (file.find(':') != std::string_view::npos) return false;
  // An embedded NUL would name a different, shorter path than the one checked.
  if (file.find('\0') != std::string_view::npos) return false;
  return true;
}

// Row counters of the sections that make records; the plug-in rows are
// counted by their headers.
struct RowCounts {
  // The counts run over the whole manifest, so choices adds up the choice rows of all options
  // instead of starting again for each one.
  size_t targets = 0, features = 0, options = 0, choices = 0, plugins = 0, resources = 0, variants = 0, patches = 0;
};

// Keeps the state between lines: section_ tells which kind of row is open, and the open row is the
// last element of its list. Plug-in rows differ, waiting in two strings until the row ends. Call
// statement for the lines in file order, then finish once, since the cross-row checks run only
// there. Both write through error without a null test, so it must point to a string.
class ManifestReader {
 public:
  // The package is held by reference and must outlive the reader.
  explicit ManifestReader(Package& package) : package_(package) {}

  // One trimmed, comment-free, non-empty statement of the given line.
  bool statement(std::string_view text, uint64_t line, std::string* error) {
    std::string_view name;
    if (toml::double_bracket_header(text, &name)) return header(name, error);
    std::string_view key, value;
    if (!toml::split_key_value(text, &key, &value)) {
      *error = "invalid manifest line " + std::to_string(line);
      return false;
    }
    // An unknown key and a value of the wrong type both come back as false, so they share one
    // message.
    if (!field(key, value)) {
      *error = "invalid or unsupported manifest field '" + std::string(key) + "' on line " + std::to_string(line);
      return false;
    }
    return true;
  }

  bool finish(std::string* error) {
    // No header follows the last row, so a plug-in row at the end of the manifest would be lost
    // without this call.
    if (!complete_plugin(error)) return false;
    return check_manifest(package_, error);
  }

 private:
  // A section header starts a new row. Every row kind is counted against the
  // limit before its record is made, so a small archive holding a huge manifest
  // of headers cannot make the reader allocate without bound.
  bool header(std::string_view name, std::string* error) {
    // Runs before the new row is appended, so a plug-in row can only name a feature declared above
    // it.
    if (!complete_plugin(error)) return false;
    auto room = [&](size_t& count) {
      // The test comes before the increment: rows 1 to 4096 of a kind pass and the 4097th is
      // refused.
      if (count >= kManifestMaxRows) {
        *error = "manifest has too many [[" + std::string(name) + "]] sections (at most " +
                 std::to_string(kManifestMaxRows) + ")";
        return false;
      }
      ++count;
      return true;
    };
    if (name == "target") {
      if (!room(rows_.targets)) return false;
      section_ = Section::kTarget;
      // The record has to exist before the next key line, because field() writes to back() of this
      // list without testing for an empty one.
      package_.targets.emplace_back();
    } else if (name == "feature") {
      if (!room(rows_.features)) return false;
      section_ = Section::kFeature;
      package_.features.emplace_back();
    } else if (name == "option") {
      if (!room(rows_.options)) return false;
      section_ = Section::kOption;
      package_.options.emplace_back();
    } else if (name == "option.choice") {
      // A choice belongs to the nearest option above it, even when rows of other kinds stand
      // between them. With no option at all, back() below would have nothing to refer to.
      if (package_.options.empty()) {
        *error = "option.choice appears before option";
        return false;
      }
      if (!room(rows_.choices)) return false;
      section_ = Section::kChoice;
      package_.options.back().choices.emplace_back();
    } else if (name == "plugin") {
      if (!room(rows_.plugins)) return false;
      section_ = Section::kPlugin;
    } else if (name == "resource" || name == "external_rom") {
      // Both names make the same record and share one counter, so the row limit applies to the two
      // together.
      if (!room(rows_.resources)) return false;
      section_ = Section::kResource;
      package_.resources.emplace_back();
    } else if (name == "variant") {
      if (!room(rows_.variants)) return false;
      section_ = Section::kVariant;
      package_.variants.emplace_back();
    } else if (name == "patch") {
      if (!room(rows_.patches)) return false;
      section_ = Section::kPatch;
      package_.patches.emplace_back();
    } else {
      *error = "unsupported manifest section [[" + std::string(name) + "]]";
      return false;
    }
    return true;
  }

  // A plug-in row becomes an entry of its feature's list once the row ends.
  bool complete_plugin(std::string* error) {
    // Two empty strings mean that no plug-in row is waiting, as when a header follows a row of
    // another kind.
    if (plugin_feature_.empty() && plugin_id_.empty()) return true;
    Feature* owner = nullptr;
    // A row without a feature names none, even while a feature row that has not
    // been given its id yet is open.
    for (Feature& feature : package_.features) {
      if (plugin_feature_.empty()) break;
      // The first feature with the id takes the entry. Two features may still share an id at this
      // point, as duplicates are refused only in check_manifest.
      if (feature.id == plugin_feature_) {
        owner = &feature;
        break;
      }
    }
    if (!owner || !valid_id(plugin_id_)) {
      *error = "plugin has an invalid feature or id";
      return false;
    }
    owner->plugins.push_back(std::move(plugin_id_));
    // plugin_id_ has just been moved from and has no promised content, and plugin_feature_ still
    // holds the old name. Left like that, they would be taken for another waiting row at the next
    // header.
    plugin_feature_.clear();
    plugin_id_.clear();
    return true;
  }

  static bool str(std::string_view value, std::string& field) { return toml::parse_string(value, &field); }

  static bool boolean(std::string_view value, bool& field) { return toml::parse_bool(value, &field); }

  static bool integer(std::string_view value, int64_t& field) { return toml::parse_int64(value, &field); }

  // Sends the key to the open row. The calls to back() are valid because section_ changes only in
  // header(), which appends the matching record in the same call. Keys already seen are not
  // tracked, so a repeated key is simply parsed into the same field again.
  bool field(std::string_view key, std::string_view value) {
    switch (section_) {
      case Section::kTop: return top_field(key, value);
      case Section::kTarget: {
        Target& t = package_.targets.back();
        if (key == "game_id") return str(value, t.game_id);
        if (key == "rom_sha256") return str(value, t.rom_sha256);
        return false;
      }
      case Section::kFeature: {
        Feature& f = package_.features.back();
        if (key == "id") return str(value, f.id);
        if (key == "name") return str(value, f.name);
        if (key == "description") return str(value, f.description);
        if (key == "group") return str(value, f.group);
        if (key == "default_enabled") return boolean(value, f.default_enabled);
        if (key == "presentation_only") return boolean(value, f.presentation_only);
        return false;
      }
      case Section::kOption: return option_field(package_.options.back(), key, value);
      case Section::kChoice: {
        Choice& c = package_.options.back().choices.back();
        if (key == "value") return str(value, c.value);
        if (key == "label") return str(value, c.label);
        return false;
      }
      case Section::kPlugin:
        // The two keys may come in either order, so they are only stored here and the owner is
        // looked up once the row is complete.
        if (key == "feature") return str(value, plugin_feature_);
        if (key == "id") return str(value, plugin_id_);
        return false;
      case Section::kResource: return resource_field(package_.resources.back(), key, value);
      case Section::kVariant: return variant_field(package_.variants.back(), key, value);
      case Section::kPatch: {
        PatchRow& p = package_.patches.back();
        if (key == "feature") return str(value, p.feature);
        if (key == "id") return str(value, p.id);
        if (key == "file") return str(value, p.file);
        if (key == "target_sha256") return str(value, p.target_sha256);
        return false;
      }
    }
    return false;
  }

  bool top_field(std::string_view key, std::string_view value) {
    if (key == "format_version") {
      int64_t v = 0;
      // Version 1 is the only one accepted; another number stops the reading at this line, before
      // later keys are looked at.
      if (!toml::parse_int64(value, &v) || v != 1) return false;
      package_.format_version = 1;
      return true;
    }
    if (key == "id") return str(value, package_.id);
    if (key == "version") return str(value, package_.version);
    if (key == "name") return str(value, package_.name);
    if (key == "author") return str(value, package_.author);
    if (key == "description") return str(value, package_.description);
    if (key == "license") return str(value, package_.license);
    std::string text;
    // Neither this key nor the next one is stored in the package. The resolver must be exactly
    // "declarative", while save_compatibility only has to be a string.
    if (key == "resolver") return toml::parse_string(value, &text) && text == "declarative";
    if (key == "save_compatibility") return toml::parse_string(value, &text);
    return false;
  }

  static bool option_field(Option& o, std::string_view key, std::string_view value) {
    if (key == "feature") return str(value, o.feature);
    if (key == "id") return str(value, o.id);
    if (key == "label") return str(value, o.label);
    if (key == "description") return str(value, o.description);
    if (key == "group") return str(value, o.group);
    if (key == "type") {
      std::string text;
      if (!toml::parse_string(value, &text)) return false;
      if (text == "boolean") {
        o.kind = kOptionBoolean;
      } else if (text == "choice") {
        o.kind = kOptionChoice;
      } else if (text == "integer") {
        o.kind = kOptionInteger;
      } else {
        return false;
      }
      return true;
    }
    if (key == "default") {
      bool b = false;
      int64_t n = 0;
      // Options of all kinds keep their default as text, so a bare true becomes "true" and a bare
      // 5 becomes "5". Whether it suits the option is left to check_manifest, because the type,
      // range and choices may come on later lines.
      if (toml::parse_string(value, &o.default_value)) return true;
      if (toml::parse_bool(value, &b)) {
        o.default_value = b ? "true" : "false";
        return true;
      }
      if (toml::parse_int64(value, &n)) {
        o.default_value = std::to_string(n);
        return true;
      }
      return false;
    }
    if (key == "min") return integer(value, o.min);
    if (key == "max") return integer(value, o.max);
    if (key == "step") return integer(value, o.step);
    return false;
  }

  static bool resource_field(Resource& r, std::string_view key, std::string_view value) {
    if (key == "feature") return str(value, r.feature);
    if (key == "id") return str(value, r.id);
    if (key == "label") return str(value, r.label);
    if (key == "description") return str(value, r.description);
    if (key == "format") return str(value, r.format);
    if (key == "identity") return str(value, r.identity);
    if (key == "normalized_sha1") return str(value, r.normalized_sha1);
    if (key == "normalized_sha256") return str(value, r.normalized_sha256);
    if (key == "sha256") return str(value, r.sha256);
    if (key == "shared_key") return str(value, r.shared_key);
    if (key == "file_patterns") return str(value, r.file_patterns);
    if (key == "file_description") return str(value, r.file_description);
    if (key == "size") {
      int64_t n = 0;
      // Zero and negative sizes are refused, so a size taken from a manifest is at least 1.
      if (!toml::parse_int64(value, &n) || n <= 0) return false;
      r.size = n;
      return true;
    }
    if (key == "required") return boolean(value, r.required);
    return false;
  }

  static bool variant_field(VariantRow& v, std::string_view key, std::string_view value) {
    if (key == "feature") return str(value, v.feature);
    if (key == "id") return str(value, v.id);
    if (key == "display_name") return str(value, v.display_name);
    if (key == "module") return str(value, v.module);
    if (key == "save_namespace") return str(value, v.save_namespace);
    if (key == "selector_group") return str(value, v.selector_group);
    if (key == "selector_order") return integer(value, v.selector_order);
    if (key == "source_rom") return str(value, v.source_rom);
    if (key == "patch") return str(value, v.patch);
    if (key == "selector_wram") {
      std::string text;
      uint32_t address = 0;
      uint8_t byte = 0;
      if (!toml::parse_string(value, &text) || !parse_address_value(text, 0x20000, &address, &byte)) return false;
      // Set together with the address and value, and only after the whole text has parsed. Address
      // 0 and value 0 are both legal, so this flag is what tells a given pair from an absent one.
      v.has_selector_wram = true;
      v.selector_wram_address = address;
      v.selector_wram_value = byte;
      return true;
    }
    if (key == "boot_pokes") {
      std::string text;
      if (!toml::parse_string(value, &text)) return false;
      // Gathered in a local list first: a bad item leaves the row's pokes as they were, and a good
      // text replaces the whole list.
      std::vector<BootPoke> pokes;
      std::string_view rest = text;
      while (true) {
        size_t comma = rest.find(',');
        // Without a further comma, comma is npos and substr takes all that is left. The text
        // "16=1, 32=2," yields 16=1, 32=2 and an empty item after the last comma; the empty one is
        // skipped, which leaves two pokes.
        std::string_view item = toml::trim(rest.substr(0, comma));
        if (!item.empty()) {
          BootPoke poke;
          // An item beyond kMaxBootPokes fails the whole field instead of being dropped. Empty
          // items do not count towards the limit.
          if (pokes.size() >= kMaxBootPokes || !parse_address_value(item, 0x1000000, &poke.address, &poke.value))
            return false;
          pokes.push_back(poke);
        }
        // Must come before remove_prefix: npos + 1 wraps round to 0, so nothing would be removed
        // and the same item would be read again.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      v.boot_pokes = std::move(pokes);
      return true;
    }
    if (key == "boot_entry") {
      uint32_t entry = 0;
      // 0xFFFFFF itself is accepted, so the entry fits in 24 bits.
      if (!parse_number(value, &entry) || entry > 0xFFFFFF) return false;
      v.boot_entry = entry;
      return true;
    }
    return false;
  }

  Package& package_;
  RowCounts rows_;
  Section section_ = Section::kTop;
  std::string plugin_feature_;
  std::string plugin_id_;
};

// (feature, id) of a row, for the uniqueness and cross-reference checks.
using RowKey = std::pair<std::string_view, std::string_view>;

// Returns false in every case, so a check can set its message and leave in one statement. A null
// error just drops the text.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

// The order of the loops matters, because later rows are checked against sets that earlier loops
// fill. The sets hold views into the package's own strings, so no row may be added or removed, and
// no id or feature changed, while they are in use. The defaults filled in below touch other fields
// only.
bool check_manifest(Package& p, std::string* error) {
  if (p.format_version != 1 || !valid_id(p.id) || p.version.empty() || p.name.empty() || p.targets.empty() ||
      p.features.empty())
    return fail(error, "manifest is missing required package fields");

  for (const Target& t : p.targets) {
    if (t.game_id.empty() || !valid_sha256(t.rom_sha256)) return fail(error, "manifest has an invalid target");
  }

  std::set<std::string_view> feature_ids;
  for (const Feature& f : p.features) {
    // insert().second is false for an id that is already in the set, which is how duplicates are
    // found here and in the loops below.
    if (!valid_id(f.id) || f.name.empty() || !feature_ids.insert(f.id).second)
      return fail(error, "manifest has an invalid or duplicate feature");
  }

  std::set<RowKey> seen;
  for (const Option& o : p.options) {
    // Option ids are unique per feature: ("a", "x") and ("b", "x") can stand side by side, but a
    // second ("a", "x") is refused.
    if (!feature_ids.count(o.feature) || !valid_id(o.id) || o.label.empty() || !seen.emplace(o.feature, o.id).second)
      return fail(error, "manifest has an invalid option");
    std::string message;
    // The default must itself be a legal value: on a step within the range for an integer, or one
    // of the declared choices.
    if (!validate_option_value(o, o.default_value, &message)) return fail(error, std::move(message));
    if (o.kind == kOptionChoice) {
      bool ok = !o.choices.empty();
      for (const Choice& c : o.choices) ok = ok && !c.value.empty() && !c.label.empty();
      if (!ok) return fail(error, "choice option has no valid choices");
    }
  }

  // Resources and patches by (feature, id): the variant checks below look them
  // up instead of walking every row for every variant.
  std::set<RowKey> resources;
  for (Resource& r : p.resources) {
    // The shared key and the digests are optional. Empty means not given, and only a given one has
    // to be well formed.
    if ((!r.shared_key.empty() && !valid_id(r.shared_key)) ||
        (!r.normalized_sha256.empty() && !valid_sha256(r.normalized_sha256)))
      return fail(error, "manifest has an invalid shared resource key or sha256");
    if (!feature_ids.count(r.feature) || !valid_id(r.id) || r.label.empty() ||
        !resources.emplace(r.feature, r.id).second)
      return fail(error, "manifest has an invalid resource");
    if (!r.normalized_sha1.empty() && !valid_sha1(r.normalized_sha1))
      return fail(error, "manifest has an invalid resource sha1");
    if (!r.sha256.empty() && !valid_sha256(r.sha256)) return fail(error, "manifest has an invalid resource sha256");
    // Has to run before the general defaults below, which fill only empty fields; the other way
    // round "*" would win. Texts given in the manifest are kept by both steps.
    if (r.format == "n64") {
      if (r.file_patterns.empty()) r.file_patterns = "*.z64,*.v64,*.n64";
      if (r.file_description.empty()) r.file_description = "Nintendo 64 ROM";
    }
    if (!resource_is_directory(r)) {
      if (r.file_patterns.empty()) r.file_patterns = "*";
      if (r.file_description.empty()) r.file_description = "Owner resource";
    }
  }

  std::set<RowKey> patches;
  for (const PatchRow& patch : p.patches) {
    if (!safe_patch_file(patch.file) || !feature_ids.count(patch.feature) || !valid_id(patch.id) ||
        !patches.emplace(patch.feature, patch.id).second)
      return fail(error, "manifest has an invalid patch");
    if (!patch.target_sha256.empty() && !valid_sha256(patch.target_sha256))
      return fail(error, "manifest has an invalid patch target_sha256");
  }

  std::set<std::string_view> variant_ids;
  for (VariantRow& v : p.variants) {
    // Variant ids are unique across the whole package, not per feature as with options, resources
    // and patches.
    if (!feature_ids.count(v.feature) || !valid_id(v.id) || v.module.empty() || !variant_ids.insert(v.id).second)
      return fail(error, "manifest has an invalid or duplicate variant");
    if (v.display_name.empty()) v.display_name = v.id;
    if (v.save_namespace.empty()) v.save_namespace = v.id;
    // The look-up uses the variant's own feature, so a resource with the same id under another
    // feature does not count.
    if (!v.source_rom.empty() && !resources.count(RowKey(v.feature, v.source_rom)))
      return fail(error, "variant '" + v.id + "' names a source_rom that is not an external_rom of its feature");
    if (!v.patch.empty() && !patches.count(RowKey(v.feature, v.patch)))
      return fail(error, "variant '" + v.id + "' names a patch that is not declared by its feature");
  }
  return true;
}

namespace {

bool read_lines(toml::LineReader& lines, Package& package, std::string* error) {
  ManifestReader reader(package);
  // The reader needs a real string to write to, while the caller's pointer may be null. The
  // caller's string is written only on failure.
  std::string message;
  std::string_view text;
  bool ok = true;
  while (ok && lines.next(&text)) {
    if (!text.empty()) ok = reader.statement(text, lines.line_number(), &message);
  }
  // Skipped after a failed line, so that a later message cannot replace the first one.
  if (ok) ok = reader.finish(&message);
  if (!ok && error) *error = std::move(message);
  return ok;
}

}  // namespace

std::string manifest_too_large_message() {
  // Integer division: 4194304 / 1048576 gives 4. A limit that is not a whole number of MiB would
  // be shown rounded down.
  return "manifest is too large (at most " + std::to_string(kManifestMaxBytes / (1024 * 1024)) + " MiB)";
}

bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error) {
  // The size first: the reader would take a file far above the limit whole.
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // When the size cannot be read, ec is set and this test is passed over, so a missing file is
  // reported below as one that cannot be opened, not as too large. A file of exactly the limit
  // passes.
  if (!ec && size > kManifestMaxBytes) return fail(error, manifest_too_large_message());
  toml::LineReader lines;
  if (!lines.open(path)) {
    if (error) *error = "cannot open manifest: " + path.string();
    return false;
  }
  return read_lines(lines, package, error);
}

bool read_manifest_text(std::string_view text, Package& package, std::string* error) {
  if (text.size() > kManifestMaxBytes) return fail(error, manifest_too_large_message());
  toml::LineReader lines;
  lines.set_text(text);
  return read_lines(lines, package, error);
}

}  // namespace Corvane
