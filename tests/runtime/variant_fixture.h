// Shared set-up of the variant tests: an empty registry, no program modules,
// a fresh mod runtime, and the save root inside a temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/variant_registry.h"
#include "tests/support/test_support.h"

namespace varianttest {

class VariantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Corvane::runtime() = Corvane::Runtime{};
    snes_variant_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    RtlSetSaveRoot(saves().c_str());
  }
  void TearDown() override {
    RtlRegisterGame(nullptr);
    snes_generic_frame_driver_set_boot_policy(nullptr);
    snes_variant_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    RtlSetSaveRoot(nullptr);
    Corvane::runtime() = Corvane::Runtime{};
  }
  std::string saves() const { return dir_.path() + "/saves"; }

  // A declared record of package "alpha", feature "f".
  static SnesDeclaredVariant declared(const char* id, const char* module = "main") {
    SnesDeclaredVariant d;
    memset(&d, 0, sizeof d);
    snprintf(d.id, sizeof d.id, "%s", id);
    snprintf(d.module, sizeof d.module, "%s", module);
    snprintf(d.package_id, sizeof d.package_id, "alpha");
    snprintf(d.feature_id, sizeof d.feature_id, "f");
    return d;
  }

  vtest::TempDir dir_;
};

}  // namespace varianttest
