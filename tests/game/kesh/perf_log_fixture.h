// The performance log switched on through the mod runtime as a player would
// have it: a bare "kesh.diagnostics" package whose "perf_log" feature is on by
// default, writing to a log the test names.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "game/kesh/kesh_diag.h"
#include "mods/mod_runtime.h"

namespace perflogtest {

// Installs the package and points the log at log_path (read when it opens).
inline void install(const std::string& log_path) {
  Corvane::Runtime& rt = Corvane::runtime();
  Corvane::Package p;
  p.id = "kesh.diagnostics";
  p.version = "1.0.0";
  Corvane::Feature f;
  f.id = "perf_log";
  f.default_enabled = true;
  p.features.push_back(f);
  rt.installed[p.id][p.version] = p;
  rt.initialized = true;
  kesh_diag_set_log_path(log_path.c_str());
}

// Opens the log, its start-up notes kept off the test's output.
inline void activate_quietly() {
  testing::internal::CaptureStderr();
  kesh_diag_activate();
  testing::internal::GetCapturedStderr();
}

}  // namespace perflogtest
