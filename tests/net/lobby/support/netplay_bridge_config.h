// A bridge configuration for tests: title "Vantaris" 1.0, names resolved into
// a folder that stands for the executable's, a display name kept in memory,
// and two mod tables (with and without package transfer) whose rows, effective
// set and missing files a test can change.
#pragma once
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "net/lobby/vurida_zazplay_host.h"

namespace bridgetest {

// Points the configuration's and both mod tables' user fields at this object, so the capture-free
// lambdas can find it again when the bridge calls them. Answers come from plain fields read at
// call time, so a test may change them after construction. What the bridge asks or stores is
// recorded in other fields for the test to check.
struct TestHost {
  RecompNetplayHostConfig config;
  RecompNetplayModOps mods_with_transfer;
  RecompNetplayModOps mods_without_transfer;
  std::string exe_dir = "/tmp/vantaris-bridge-test";
  std::vector<std::pair<std::string, int>> resolved;  // every resolve_path call: name, capacity
  std::string stored_name, loaded_name;
  std::string effective = "";
  std::vector<std::pair<std::string, std::string>> installed;  // id, missing files
  std::string exempted;
  bool fork = false;
  int fork_asks = 0;

  TestHost() {
    // Callbacks that get no assignment below stay null.
    memset(&config, 0, sizeof config);
    config.title = "Vantaris";
    config.version = "1.0";
    config.platform = "snes";
    config.env_prefix = "SNES_NET_";
    config.max_players = 2;
    config.slots_are_seats = 1;
    config.rematch_ready = 1;
    config.user = this;
    // Records the call first, then reports success even when snprintf had to cut the path to cap -
    // 1 characters.
    config.resolve_path = [](void* u, const char* name, char* out, int cap) {
      TestHost* h = static_cast<TestHost*>(u);
      h->resolved.push_back({name, cap});
      snprintf(out, (size_t)cap, "%s/%s", h->exe_dir.c_str(), name);
      return 1;
    };
    // Goes to stored_name while name_load reads loaded_name, so a stored name does not come back
    // unless the test copies it.
    config.name_store = [](void* u, const char* name) { static_cast<TestHost*>(u)->stored_name = name; };
    config.name_load = [](void* u, char* buf, int cap) {
      TestHost* h = static_cast<TestHost*>(u);
      snprintf(buf, (size_t)cap, "%s", h->loaded_name.c_str());
      return h->loaded_name.empty() ? 0 : 1;
    };
    // Counts the question even when there is no fork; the outputs are then left untouched.
    config.last_fork = [](void* u, uint32_t* tick, const char** partition, uint32_t* mine, uint32_t* theirs) {
      TestHost* h = static_cast<TestHost*>(u);
      h->fork_asks++;
      if (!h->fork) return 0;
      *tick = 1234;
      *partition = "wram";
      *mine = 0xdeadbeef;
      *theirs = 0x01234567;
      return 1;
    };
    memset(&mods_without_transfer, 0, sizeof mods_without_transfer);
    mods_without_transfer.user = this;
    mods_without_transfer.installed_rows = [](void* u, RecompNetplayModRow* rows, int cap) {
      TestHost* h = static_cast<TestHost*>(u);
      int n = 0;
      for (const auto& p : h->installed) {
        // Rows past cap are dropped and the result counts rows written: three installed with cap 2
        // gives 2.
        if (n >= cap) break;
        memset(&rows[n], 0, sizeof rows[n]);
        snprintf(rows[n].package_id, sizeof rows[n].package_id, "%s", p.first.c_str());
        snprintf(rows[n].version, sizeof rows[n].version, "1.0");
        n++;
      }
      return n;
    };
    // Returns the full length even when the text was cut: ten characters into a buffer of 8 write
    // seven and a terminator, and return 10.
    mods_without_transfer.effective_set = [](void* u, char* buf, uint32_t size) {
      TestHost* h = static_cast<TestHost*>(u);
      snprintf(buf, size, "%s", h->effective.c_str());
      return (int)h->effective.size();
    };
    mods_without_transfer.exempted = [](void* u, char* buf, uint32_t size) {
      TestHost* h = static_cast<TestHost*>(u);
      snprintf(buf, size, "%s", h->exempted.c_str());
      return (int)h->exempted.size();
    };
    mods_without_transfer.missing_files = [](void* u, const char* id, char* out, uint32_t size) {
      TestHost* h = static_cast<TestHost*>(u);
      // Cleared first, so an unknown id gives 0 and an empty text, like an installed one that
      // misses nothing.
      out[0] = 0;
      for (const auto& p : h->installed)
        if (p.first == id) {
          snprintf(out, size, "%s", p.second.c_str());
          break;
        }
      return out[0] ? 1 : 0;
    };
    // Must follow the four assignments above: the copy takes the pointers as they are now.
    mods_with_transfer = mods_without_transfer;
    mods_with_transfer.export_package = [](const char*, const char*, uint8_t**, int32_t*, char*, uint32_t, char* err,
                                           uint32_t cap, void*) {
      snprintf(err, cap, "no packages in this test");
      return 0;
    };
    // Nothing to release, since export_package never hands out a blob.
    mods_with_transfer.free_blob = [](uint8_t*) {};
    mods_with_transfer.install = [](const uint8_t*, uint32_t, const char*, const char*, const char*, char*, uint32_t,
                                    char*, uint32_t, char* err, uint32_t cap, void*) {
      snprintf(err, cap, "no packages in this test");
      return 0;
    };
  }
  // A copy's user pointers would still lead to the source object.
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;
};

}  // namespace bridgetest
