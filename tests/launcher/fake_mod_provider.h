// A scripted mod provider for the launcher's tests: packages with versions,
// features with groups, tiers, options of every kind, resources and
// diagnostics, and a commit that can succeed, fail, sleep or throw. Every slot
// checks that it received the fake as its ctx word and logs its calls.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "launcher/launcher_mod_provider.h"

namespace fakemods {

struct Option {
  RecompLauncherCModOption record{};
  std::vector<RecompLauncherCModChoice> choices;
};

struct Resource {
  RecompLauncherCModResource record{};
};

struct Feature {
  RecompLauncherCModFeature record{};
  std::vector<Option> options;
  std::vector<Resource> resources;
  std::vector<RecompLauncherCModDiagnostic> diagnostics;
  bool enable_fails = false;  // feature_enable(…, 0) fails with "cannot switch <name>"
};

struct Package {
  RecompLauncherCModPackage record{};
  std::vector<RecompLauncherCModVersion> versions;
};

enum CommitMode { COMMIT_OK, COMMIT_FAIL, COMMIT_THROW_STD, COMMIT_THROW_OTHER };

class FakeMods {
 public:
  FakeMods();
  // The table with every slot this fake offers; clear slots on the copy to
  // test their absence.
  RecompLauncherCModProvider table() const;

  // A small catalogue: two packages ("alpha" 1.2.0 with versions 1.0.0 and
  // 1.2.0, MIT; "beta" 0.9) and features in groups "" , "AUDIO" and "display",
  // options of every kind, two required resources on one feature.
  void fill_demo();
  Feature& add_feature(const char* package_id, const char* id, const char* name, const char* group, bool enabled);
  Package& add_package(const char* id, const char* name, const char* version);

  std::vector<Package> packages;
  std::vector<Feature> features;
  std::vector<RecompLauncherCModDiagnostic> failed_packages;
  std::string error;

  // Commit behaviour.
  CommitMode commit_mode = COMMIT_OK;
  std::string commit_error = "bad mod";
  int commit_sleep_ms = 0;
  std::atomic<int> commits{0};
  // Preparation: prepare_begin's answer, the fingerprint (and whether reading it throws).
  int prepare_answer = 0;
  int prepare_calls = 0;
  uint64_t fingerprint = 1;
  bool fingerprint_throws = false;
  bool install_ok = true;
  bool remove_ok = true;
  int bad_ctx = 0;  // slots called with another ctx word
  std::vector<std::string> calls;
  std::string last_install, last_remove;
  std::vector<std::string> option_sets;  // "pkg/feature/option=value"
};

}  // namespace fakemods
