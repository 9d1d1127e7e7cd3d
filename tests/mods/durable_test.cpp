// What reaches the disk before a file is published: "state.toml" and every file
// an installed package is made of are committed before the rename that makes
// them visible, and the folder is synced after it. The test binary puts its own
// fsync and rename in front of the C library's, records the order of the calls
// (by path), then makes the real system calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/archive_reader.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "tests/mods/zip_builder.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct Call {
  std::string what;  // "fsync" or "rename"
  std::string path;  // the file or folder synced; the source of a rename
  std::string to;
};

bool g_recording = false;
std::vector<Call>& calls() {
  static std::vector<Call> list;
  return list;
}

std::string path_of_fd(int fd) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return "?";
  target[n] = 0;
  return target;
}

}  // namespace

extern "C" int fsync(int fd) {
  if (g_recording) calls().push_back({"fsync", path_of_fd(fd), ""});
  return (int)syscall(SYS_fsync, fd);
}

extern "C" int rename(const char* from, const char* to) {
  if (g_recording) calls().push_back({"rename", fs::absolute(from).lexically_normal().string(),
                                      fs::absolute(to).lexically_normal().string()});
  return (int)syscall(SYS_rename, from, to);
}

namespace {

class Durable : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(tmp.path()) / "mods";
    fs::create_directories(root);
    calls().clear();
  }
  void TearDown() override { g_recording = false; }
  // Index of the first call matching, or -1.
  static int find(const std::string& what, const std::string& path) {
    for (size_t i = 0; i < calls().size(); ++i)
      if (calls()[i].what == what && calls()[i].path == path) return static_cast<int>(i);
    return -1;
  }
  static std::string dump() {
    std::string out;
    for (const Call& c : calls()) out += c.what + " " + c.path + (c.to.empty() ? "" : " -> " + c.to) + "\n";
    return out;
  }

  vtest::TempDir tmp;
  fs::path root;
};

TEST_F(Durable, StateFileIsCommittedBeforeItsRename) {
  Corvane::Runtime rt;
  rt.root = root;
  rt.selections["a.pkg"].version = "1.0";
  g_recording = true;
  ASSERT_TRUE(Corvane::save_state(rt, nullptr));
  g_recording = false;
  const std::string tmp_file = (root / "state.toml.tmp").string();
  const int synced = find("fsync", tmp_file);
  const int renamed = find("rename", tmp_file);
  ASSERT_GE(renamed, 0) << dump();
  EXPECT_EQ(calls()[renamed].to, (root / "state.toml").string());
  ASSERT_GE(synced, 0) << "state.toml.tmp never reached the disk\n" << dump();
  EXPECT_LT(synced, renamed) << dump();
  // The folder's entry list after the rename.
  bool folder_after = false;
  for (size_t i = renamed + 1; i < calls().size(); ++i)
    folder_after = folder_after || (calls()[i].what == "fsync" && calls()[i].path == root.string());
  EXPECT_TRUE(folder_after) << dump();
}

TEST_F(Durable, InstalledFilesAndFoldersAreCommittedBeforeThePublish) {
  const std::string manifest =
      "format_version = 1\nid = \"d.pkg\"\nversion = \"1.0\"\nname = \"D\"\n[[target]]\ngame_id = \"kesh-jp\"\n"
      "rom_sha256 = \"" + std::string(64, 'a') + "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
  ziptest::Builder b;
  b.add("manifest.toml", manifest).add("gfx/deep/tiles.bin", "tiles", 8).add("readme.txt", "").dir("empty/");
  const fs::path file = fs::path(tmp.path()) / "d.snesmod";
  const std::vector<uint8_t> bytes = b.build();
  ASSERT_TRUE(vtest::write_file(file.string(), bytes.data(), bytes.size()));

  std::string id, version, error;
  g_recording = true;
  ASSERT_TRUE(Corvane::install_archive_into(root, file, id, version, &error, false)) << error;
  g_recording = false;
  const fs::path dest = root / "packages" / "d.pkg" / "1.0";
  int publish = -1;
  for (size_t i = 0; i < calls().size(); ++i)
    if (calls()[i].what == "rename" && calls()[i].to == dest.string()) publish = static_cast<int>(i);
  ASSERT_GE(publish, 0) << dump();
  const fs::path staging = calls()[publish].path;
  EXPECT_EQ(staging.filename().string().rfind(".staging-", 0), 0u);
  for (const char* name : {"manifest.toml", "gfx/deep/tiles.bin", "readme.txt", "", "gfx", "gfx/deep", "empty"}) {
    const std::string p = (fs::path(staging) / name).lexically_normal().string();
    const std::string want = p.back() == '/' ? p.substr(0, p.size() - 1) : p;
    const int synced = find("fsync", want);
    EXPECT_GE(synced, 0) << want << " was never synced\n" << dump();
    EXPECT_LT(synced, publish) << want << "\n" << dump();
  }
  bool parent_after = false;
  for (size_t i = publish + 1; i < calls().size(); ++i)
    parent_after = parent_after || (calls()[i].what == "fsync" && calls()[i].path == dest.parent_path().string());
  EXPECT_TRUE(parent_after) << dump();
}

}  // namespace
