/*
 * Holds the small checks that manifest reading builds on: the form of ids and digests, and whether
 * a value fits its option. They judge their arguments alone and change nothing but the error text.
 */
#include "mods/mod_package.h"

#include "mods/toml_reader.h"

namespace Corvane {

bool valid_id(std::string_view text) {
  if (text.empty() || text.size() > 96) return false;
  // Inner dots are allowed: "a.b" is valid, ".a" and "a." are not.
  if (text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

static bool lower_hex_of_length(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    // Upper-case digits are refused, so a digest has only one accepted spelling.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool valid_sha256(std::string_view text) { return lower_hex_of_length(text, 64); }
bool valid_sha1(std::string_view text) { return lower_hex_of_length(text, 40); }

bool resource_is_directory(const Resource& resource) {
  return resource.format == "folder" || resource.format == "directory";
}

bool validate_option_value(const Option& option, std::string_view value, std::string* error) {
  const char* problem = nullptr;
  if (option.kind == kOptionChoice) {
    bool found = false;
    for (const Choice& choice : option.choices) {
      if (choice.value == value) {
        found = true;
        break;
      }
    }
    if (!found) problem = " has an unknown choice";
  } else if (option.kind == kOptionInteger) {
    int64_t number = 0;
    // Testing step > 0 here keeps the remainder below from dividing by zero. With min -10, max 10
    // and step 5, the value 5 gives 15 % 5 = 0 and passes, while 7 gives 17 % 5 = 2 and is
    // refused.
    bool ok = toml::parse_int64(toml::trim(value), &number) && option.step > 0 && number >= option.min &&
              number <= option.max;
    // The difference can exceed 64 bits when min is far below zero.
    if (ok) ok = (static_cast<__int128>(number) - option.min) % option.step == 0;
    if (!ok) problem = " is outside its allowed range";
  } else {
    if (value != "true" && value != "false") problem = " must be true or false";
  }
  if (!problem) return true;
  if (error) *error = option.label + problem;
  return false;
}

// The result points into package.resources, so it is good only until that list changes.
const Resource* find_resource(const Package& package, std::string_view feature_id, std::string_view resource_id) {
  for (const Resource& resource : package.resources) {
    if (resource.feature == feature_id && resource.id == resource_id) return &resource;
  }
  return nullptr;
}

}  // namespace Corvane
