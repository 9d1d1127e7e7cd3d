// The registry of a binary linked like the program: nothing here refers to the
// game's plug-ins, so only the whole-archive link brings their static
// constructors in. They register before main, in order, the flash guard as
// presentation-only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/plugin_registry.h"

namespace {

TEST(GamePlugins, RegisteredBeforeMainInOrder) {
  const std::vector<std::string> want = {"kesh.diagnostics.perflog", "kesh.flashguard", "kesh.widescreen",
                                         "kesh.localization.runtime"};
  EXPECT_EQ(Corvane::plugin_registration_order(), want);
  const auto& plugins = Corvane::registered_plugins();
  ASSERT_EQ(plugins.size(), 4u);
  for (const auto& [id, plugin] : plugins) {
    EXPECT_EQ(plugin.presentation, id == "kesh.flashguard") << id;
    EXPECT_NE(plugin.activate, nullptr) << id;
  }
}

}  // namespace
