// Helpers of the mod runtime tests: manifests as text, package folders on disk
// and a clean runtime per test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mods/mod_runtime.h"
#include "tests/support/test_support.h"

namespace Corvane::modtest {

inline const std::string kSha = std::string(63, 'a') + "b";
inline const std::string kOtherSha(64, 'c');

// A manifest of one package for the kesh-jp target with the digest above, with
// body appended (its sections; by default one feature "main", as a package
// needs at least one).
inline std::string manifest(const std::string& id, const std::string& version,
                            const std::string& body = "[[feature]]\nid = \"main\"\nname = \"M\"\n",
                            const std::string& target_sha = kSha) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
         "\"\nname = \"N\"\n[[target]]\ngame_id = \"kesh-jp\"\nrom_sha256 = \"" + target_sha + "\"\n" + body;
}

inline std::string feature(const std::string& id, bool on = true) {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"F\"\ndefault_enabled = " + (on ? "true" : "false") + "\n";
}

inline std::string plugin(const std::string& feature_id, const std::string& plugin_id) {
  return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + plugin_id + "\"\n";
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(vtest::write_file(path.string(), text.data(), text.size())) << path;
}

// Writes <root>/packages/<id>/<folder>/manifest.toml.
inline std::filesystem::path install_manifest(const std::filesystem::path& root, const std::string& id,
                                              const std::string& folder, const std::string& text) {
  std::filesystem::path dir = root / "packages" / id / folder;
  write_text(dir / "manifest.toml", text);
  return dir;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = vtest::read_file(path.string());
  return std::string(bytes.begin(), bytes.end());
}

// Makes a sparse file of the given length.
inline void sparse_file(const std::filesystem::path& path, uint64_t length) {
  std::filesystem::create_directories(path.parent_path());
  { std::FILE* f = std::fopen(path.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
  std::filesystem::resize_file(path, length);
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime() = Runtime{}; }
  void TearDown() override { runtime() = Runtime{}; }
  std::filesystem::path root() const { return std::filesystem::path(dir_.path()) / "mods"; }

  vtest::TempDir dir_;
};

}  // namespace Corvane::modtest
