// What the coprocessor core tests share: a chip's stream part saved and loaded
// on its own, and a firmware search run from inside a fresh folder.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "snes/saveload.h"
#include "tests/support/test_support.h"

namespace chiptest {

// The chip's part alone, which must be exactly size bytes.
template <typename Chip>
std::vector<uint8_t> save_part(Chip* c, void (*saveload)(Chip*, SaveLoadInfo*), size_t size) {
  std::vector<uint8_t> out(size);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  saveload(c, &m.sli);
  EXPECT_FALSE(m.failed);
  EXPECT_EQ(m.position, (uint64_t)size);
  return out;
}

template <typename Chip>
void load_part(Chip* c, void (*saveload)(Chip*, SaveLoadInfo*), std::vector<uint8_t> part) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, part.data(), part.size(), false);
  saveload(c, &m.sli);
  EXPECT_FALSE(m.failed);
}

// Runs the search from inside a fresh folder, with the firmware variable
// env_name unset (a test may set it).
struct InFolder {
  vtest::TempDir dir;
  std::string old_cwd;
  std::string env;
  explicit InFolder(const char* env_name) : env(env_name) {
    char buf[4096];
    old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
    unsetenv(env.c_str());
  }
  ~InFolder() {
    EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    unsetenv(env.c_str());
  }
};

}  // namespace chiptest
