// A mods root on disk and the launcher's provider table over it: the tests
// reach the runtime only through the table, as the launcher does.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/launcher_provider.h"
#include "mods/mod_lifecycle.h"
#include "runtime/tier2_capture.h"
#include "tests/mods/mod_fixture.h"

namespace Corvane::modtest {

inline const char* const kCoverageId = "corvane.diagnostics.coverage";

class ProviderTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    for (const char* name : {"CORVANE_TIER2_CAPTURE", "CORVANE_TIER2", "CORVANE_TIER2_JOURNAL"}) unsetenv(name);
    tier2_capture_configure(0, -1, -1);
    tier2_capture_set_selection(0);
  }
  void TearDown() override {
    tier2_capture_configure(0, -1, -1);
    tier2_capture_set_selection(0);
    RuntimeTest::TearDown();
  }

  void add(const std::string& id, const std::string& version, const std::string& body) {
    install_manifest(root(), id, version, manifest(id, version, body));
  }
  // Initialises the runtime on the root and takes the table it hands out.
  void start() {
    ASSERT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root(), "kesh-jp", kSha, &error)) << error;
    p = snes_mod_runtime_launcher_provider_c();
    ASSERT_NE(p, nullptr);
  }

  // Records are handed over full of 0xFF: whatever the provider leaves must be 0.
  template <typename Record>
  static Record dirty() {
    Record r;
    std::memset(&r, 0xFF, sizeof r);
    return r;
  }
  RecompLauncherCModPackage package_at(int index) {
    auto r = dirty<RecompLauncherCModPackage>();
    EXPECT_EQ(p->package_get(p->ctx, index, &r), 1) << index;
    return r;
  }
  // The feature record of package/feature, found by walking the list.
  RecompLauncherCModFeature feature_of(const std::string& package_id, const std::string& feature_id) {
    for (int i = 0, n = p->feature_count(p->ctx); i < n; ++i) {
      auto r = dirty<RecompLauncherCModFeature>();
      EXPECT_EQ(p->feature_get(p->ctx, i, &r), 1);
      if (package_id == r.package_id && feature_id == r.id) return r;
    }
    ADD_FAILURE() << "no feature " << package_id << "/" << feature_id;
    return RecompLauncherCModFeature{};
  }
  RecompLauncherCModVersion version_at(const std::string& package_id, int index) {
    auto r = dirty<RecompLauncherCModVersion>();
    EXPECT_EQ(p->version_get(p->ctx, package_id.c_str(), index, &r), 1) << package_id << " " << index;
    return r;
  }
  std::string error() { return p->error(p->ctx); }

  const RecompLauncherCModProvider* p = nullptr;
};

template <size_t N>
bool all_zero(const char (&field)[N]) {
  for (char c : field) {
    if (c) return false;
  }
  return true;
}

inline bool all_zero_bytes(const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i]) return false;
  }
  return true;
}

}  // namespace Corvane::modtest
