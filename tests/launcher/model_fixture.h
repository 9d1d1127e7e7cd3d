// A launcher model in a sandbox: the working folder and the "executable's
// folder" are fresh temporary folders (so sidecars written or read by one test
// never meet another test's), the model lives on the heap, and a background job
// still running at the end is waited for.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_core.h"
#include "platform/digest.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace lmtest {

class Sandbox {
 public:
  Sandbox() {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) old_cwd_ = buf;
    EXPECT_EQ(chdir(work_.path().c_str()), 0);
    lm_set_exe_dir_override(exe_.path().c_str());
    model_.reset(new LauncherModel);
  }
  ~Sandbox() {
    launcher_jobs_shutdown();
    launcher_jobs_fail_thread_starts(0);
    lm_set_exe_dir_override(nullptr);
    if (!old_cwd_.empty()) (void)!chdir(old_cwd_.c_str());
  }
  LauncherModel* m() { return model_.get(); }
  // A file in the working folder.
  std::string work(const std::string& name) const { return work_.file(name); }
  // A file in the stand-in executable's folder.
  std::string exe(const std::string& name) const { return exe_.file(name); }
  const std::string& exe_dir() const { return exe_.path(); }

 private:
  std::string old_cwd_;
  vtest::TempDir work_;
  vtest::TempDir exe_;
  std::unique_ptr<LauncherModel> model_;
};

inline bool put(const std::string& path, const std::string& bytes) {
  return vtest::write_file(path, bytes.data(), bytes.size());
}

inline std::string get(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Bytes 0, 1, 2 ... (mod 251) so every position differs from its neighbours.
inline std::string pattern(size_t size, unsigned seed = 0) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++) s[i] = (char)((i + seed) % 251);
  return s;
}

// Polls the model until its job is over (or 10 s passed).
inline void wait_job(LauncherModel* m) {
  for (int i = 0; i < 10000 && m->job_running; i++) {
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) plat_sleep_us(1000);
  }
}

}  // namespace lmtest
