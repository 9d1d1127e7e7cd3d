/*
 * Checks the plug-in registry through its C entry points: which ids are accepted, what a repeated
 * registration does, which synthetic SRAM sizes are granted, and in what order the frame,
 * audio-port and reset callbacks run. The registry is process-wide and the tests share it, so each
 * test registers ids of its own, and the tests of per-activation state start with
 * plugin_registry_begin_activation. The callbacks append to g_calls, and comparing that log shows
 * both the order and the number of calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "mods/mod_services.h"
#include "mods/plugin_registry.h"

namespace Corvane {
namespace {

// Two empty functions that differ only in their address, which is how the tests tell the function
// the registry kept from the one it refused.
void activate_a() {}
void activate_b() {}

TEST(PluginRegistry, CompiledInPluginsAreRegistered) {
  // Every plug-in compiled into this binary; each registers from a static
  // constructor in an object nothing refers to, so it is only here when the
  // link kept it.
  const char* compiled_in[] = {"corvane.test.linked-plugin"};
  for (const char* id : compiled_in) {
    auto it = registered_plugins().find(id);
    // Must stop the test on failure: the lines below dereference the iterator, which end() does
    // not allow.
    ASSERT_NE(it, registered_plugins().end()) << id << " was dropped by the link";
    EXPECT_NE(it->second.activate, nullptr);
    EXPECT_FALSE(it->second.presentation);
  }
}

TEST(PluginRegistry, IdRules) {
  // The length limit is tried on both sides: 96 characters pass, 97 do not. Dots (even two in a
  // row), underscores, hyphens and digits pass inside an id; a dot at either end, an upper-case
  // letter, a space and the empty id are refused.
  struct Case {
    std::string id;
    int result;
  } cases[] = {
      {"test.ids.two..dots", 1}, {"test_ids-3", 1},   {".test.lead", 0},        {"test.trail.", 0},
      {"test.Upper", 0},         {"test space", 0},   {std::string(97, 'x'), 0}, {std::string(96, 'x'), 1},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snes_mod_register_activation_plugin(c.id.c_str(), activate_a), c.result) << c.id;
    // result doubles as the expected count: a refused id (0) must leave no entry behind, an
    // accepted one (1) exactly one.
    EXPECT_EQ(registered_plugins().count(c.id), static_cast<size_t>(c.result)) << c.id;
  }
  EXPECT_EQ(snes_mod_register_activation_plugin(nullptr, activate_a), 0);
  EXPECT_EQ(snes_mod_register_activation_plugin("test.null.fn", nullptr), 0);
  // The capital T is the only thing wrong here, so this shows that the presentation entry point
  // refuses bad ids too.
  EXPECT_EQ(snes_mod_register_presentation_plugin("Test.bad", activate_a), 0);
  EXPECT_EQ(registered_plugins().count("test.null.fn"), 0u);
}

TEST(PluginRegistry, SameIdTwice) {
  EXPECT_EQ(snes_mod_register_activation_plugin("test.twice", activate_a), 1);
  EXPECT_EQ(snes_mod_register_activation_plugin("test.twice", activate_a), 1);
  // Id and function together decide: the same pair again succeeds, while a known id with another
  // function is refused through either entry point and leaves the stored entry as it was.
  EXPECT_EQ(snes_mod_register_activation_plugin("test.twice", activate_b), 0);
  EXPECT_EQ(snes_mod_register_presentation_plugin("test.twice", activate_b), 0);
  EXPECT_EQ(registered_plugins().at("test.twice").activate, activate_a);  // the first stays
  EXPECT_FALSE(registered_plugins().at("test.twice").presentation);
  // Registering again as presentation-only with the same function marks it.
  EXPECT_EQ(snes_mod_register_presentation_plugin("test.twice", activate_a), 1);
  EXPECT_TRUE(registered_plugins().at("test.twice").presentation);
  EXPECT_EQ(snes_mod_register_activation_plugin("test.twice", activate_a), 1);
  EXPECT_TRUE(registered_plugins().at("test.twice").presentation);  // the flag stays
  EXPECT_EQ(snes_mod_register_presentation_plugin("test.cosmetic", activate_b), 1);
  EXPECT_TRUE(registered_plugins().at("test.cosmetic").presentation);
}

TEST(PluginRegistry, SyntheticSramRequests) {
  plugin_registry_begin_activation();
  // The rows depend on their order. The first five are refused and leave the size at 0; 8192 is
  // then granted and may be repeated. 4096 and 131072 are sizes that a fresh activation grants, as
  // shown further down, but here they fail because 8192 is already held.
  struct Step {
    uint32_t bytes;
    int result;
    int size_after;
  } steps[] = {
      {3000, 0, 0},   {262144, 0, 0}, {0, 0, 0},       {512, 0, 0},       {1023, 0, 0},
      {8192, 1, 8192}, {8192, 1, 8192}, {4096, 0, 8192}, {131072, 0, 8192},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(s.bytes), s.result) << s.bytes;
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), s.size_after) << s.bytes;
  }
  plugin_registry_begin_activation();  // the next activation drops the request
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
  EXPECT_EQ(snes_mod_request_synthetic_sram_c(4096), 1);
  plugin_registry_begin_activation();
  // 1024 and 131072 are accepted, while 1023 and 262144 were refused above. Each size needs its
  // own activation, since a second size is refused while the first is held.
  for (uint32_t bytes : {1024u, 131072u}) {
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(bytes), 1) << bytes;
    plugin_registry_begin_activation();
  }
}

// The callbacks are plain function pointers without a context argument, so they can only report
// through a global. It has to be emptied between walks, or the earlier calls show up in the next
// comparison.
std::vector<std::string> g_calls;

// A nonzero return takes the write and ends the walk. Only 0x2140 is taken, so a write to 0x2141
// goes on to the next filter.
int filter_takes_2140(uint32_t address, uint32_t value) {
  g_calls.push_back("first " + std::to_string(address) + "=" + std::to_string(value));
  return address == 0x2140 ? 7 : 0;
}
int filter_never(uint32_t address, uint32_t) {
  g_calls.push_back("second " + std::to_string(address));
  return 0;
}
void frame_a() { g_calls.push_back("frame a"); }
void frame_b() { g_calls.push_back("frame b"); }
void reset_a() { g_calls.push_back("reset a"); }

TEST(PluginRegistry, FrameAndApuWalks) {
  plugin_registry_begin_activation();
  g_calls.clear();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);  // nothing registered
  EXPECT_TRUE(g_calls.empty());

  EXPECT_EQ(snes_mod_register_frame_callback(nullptr), 0);
  EXPECT_EQ(snes_mod_register_apu_write_callback(nullptr), 0);
  EXPECT_EQ(snes_mod_register_reset_callback(nullptr), 0);
  // frame_b goes in before frame_a, so the expected "frame b", "frame a" can only come from
  // registration order and not from sorting by name.
  EXPECT_EQ(snes_mod_register_frame_callback(frame_b), 1);
  EXPECT_EQ(snes_mod_register_frame_callback(frame_a), 1);
  EXPECT_EQ(snes_mod_register_frame_callback(frame_b), 1);  // already there: not added again
  EXPECT_EQ(snes_mod_register_apu_write_callback(filter_takes_2140), 1);
  EXPECT_EQ(snes_mod_register_apu_write_callback(filter_never), 1);
  EXPECT_EQ(snes_mod_register_apu_write_callback(filter_takes_2140), 1);

  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"frame b", "frame a"}));
  g_calls.clear();
  // The filter returns 7 but the walk answers 1. The log is decimal: 0x2140 is 8512 and 0xAB is
  // 171.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 0xAB), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"first 8512=171"}));  // the filters after it are not called
  g_calls.clear();
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 2), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"first 8513=2", "second 8513"}));

  // Reset callbacks survive an activation; frame and audio-port lists do not.
  EXPECT_EQ(snes_mod_register_reset_callback(reset_a), 1);
  EXPECT_EQ(snes_mod_register_reset_callback(reset_a), 1);
  plugin_registry_begin_activation();
  // Emptied after the activation began, so the log holds only what the next three calls add. A
  // frame callback or filter that had survived would appear as an extra entry.
  g_calls.clear();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);
  plugin_registry_run_reset_callbacks();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"reset a"}));
}

}  // namespace
}  // namespace Corvane
