// Folder URLs for "Open folder": the folder is checked, made absolute and
// written as a file: URL that the desktop's opener shows in its file manager.
#include <filesystem>
#include <system_error>

#include "launcher/ui/launcher_mods_ui.h"

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool plain_url_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string launcher_directory_path_url(const std::string& path) {
  std::string text = fs::path(path).lexically_normal().generic_string();
  for (char& c : text)
    if (c == '\\') c = '/';
  // A network folder keeps its two leading slashes even where normalising
  // folded them into one.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]) && text.compare(0, 2, "//") != 0)
    text = (!text.empty() && text[0] == '/' ? "/" : "//") + text;
  std::string url;
  if (text.compare(0, 2, "//") == 0) url = "file:";
  else if (!text.empty() && text[0] == '/') url = "file://";
  else url = "file:///";
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = (unsigned char)text[i];
    // The colon of a drive letter ("C:/") stays as it is.
    bool drive_colon = c == ':' && i == 1 && i + 1 < text.size() && text[i + 1] == '/';
    if (plain_url_byte(c) || drive_colon) {
      url += (char)c;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool launcher_directory_url(const char* path, std::string* url, std::string* error) {
  std::string ignored_url, ignored_error;
  if (!url) url = &ignored_url;
  if (!error) error = &ignored_error;
  url->clear();
  error->clear();
  if (!path || !*path) {
    *error = "No folder selected.";
    return false;
  }
  try {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) {
      *error = ec.message();
      return false;
    }
    fs::file_status st = fs::status(absolute, ec);
    if (!ec && fs::is_directory(st)) {
      *url = launcher_directory_path_url(absolute.string());
      return true;
    }
    *error = ec ? ec.message() : "The selected folder does not exist.";
    return false;
  } catch (const std::exception& e) {
    url->clear();
    *error = std::string("Invalid folder path: ") + e.what();
    return false;
  }
}
