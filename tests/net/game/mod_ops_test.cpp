// The bridge's mod-set operations over the mod runtime on a mods root in a
// temporary folder.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "mods/mod_lifecycle.h"
#include "net/game/snes_mod_ops.h"
#include "tests/mods/mod_fixture.h"

namespace {

using namespace Corvane::modtest;

// Drives the operations table g_snes_mods against a real mod runtime, with packages written to
// disk as manifests. The tests write their packages before calling start, since the runtime is
// given the root at initialization, then call through ops with buffers they own and check both
// return codes and contents. The runtime is one object for the whole process, so the export test
// resets it by assignment to play a second machine.
class ModOps : public RuntimeTest {
 protected:
  void add(const std::string& id, const std::string& version, const std::string& body) {
    install_manifest(root(), id, version, manifest(id, version, body));
  }
  // A fatal assertion in a helper returns from the helper alone, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void start(const std::filesystem::path& at) {
    std::string error;
    ASSERT_TRUE(Corvane::mod_runtime_initialize(at, "kesh-jp", kSha, &error)) << error;
  }
  const RecompNetplayModOps& ops = g_snes_mods;
};

TEST_F(ModOps, RowsAreCutToTheCapacityAndTheirTailIsZero) {
  // Ten packages exceed the capacity of 4 asked for below. One-digit suffixes make text order and
  // numeric order agree, so row i can be expected to hold package i.
  for (int i = 0; i < 10; i++) add("pkg" + std::to_string(i), "1." + std::to_string(i), feature("sim") + feature("alt"));
  ASSERT_NO_FATAL_FAILURE(start(root()));
  RecompNetplayModRow rows[RECOMP_NETPLAY_MOD_ROWS_MAX + 2];
  // A nonzero fill tells bytes the call zeroed from bytes it never touched.
  memset(rows, 0xAB, sizeof rows);
  ASSERT_EQ(ops.plan_rows(ops.user, rows, 4), 4);
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].package_id, "pkg" + std::to_string(i));
    EXPECT_EQ(rows[i].version, "1." + std::to_string(i));
    EXPECT_STREQ(rows[i].display_name, "N");
    EXPECT_STREQ(rows[i].detail, "sim,alt");
    // What follows each text, and the 192 bytes after the detail, is zero.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&rows[i]);
    // Starts at the terminator of detail: "sim,alt" has 7 characters, so the scan runs from detail
    // + 7 to the end of the row.
    for (size_t at = offsetof(RecompNetplayModRow, detail) + strlen(rows[i].detail); at < sizeof rows[i]; at++)
      ASSERT_EQ(bytes[at], 0) << "byte " << at;
  }
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&rows[4])[0], 0xAB) << "nothing past the capacity";

  // Installed rows carry no detail; a capacity past the runtime's sixteen rows
  // takes what there is.
  memset(rows, 0xAB, sizeof rows);
  ASSERT_EQ(ops.installed_rows(ops.user, rows, RECOMP_NETPLAY_MOD_ROWS_MAX + 2), 10);
  EXPECT_STREQ(rows[9].detail, "");
  EXPECT_EQ(ops.plan_rows(ops.user, rows, 0), 0);
  EXPECT_EQ(ops.plan_rows(ops.user, nullptr, 4), 0);
}

TEST_F(ModOps, CheckAnswersDiffersWhileAdoptKeepsTheCode) {
  add("pkg", "1.0", feature("main"));
  ASSERT_NO_FATAL_FAILURE(start(root()));
  char message[128];
  const char* wrong_version = "pkg@9.9/main\n";
  // A wrong version and an absent package both give 1 here, while adopt_set tells them apart as 2
  // and 1; 0 means the sets agree.
  EXPECT_EQ(ops.check_set(ops.user, wrong_version, message, sizeof message), 1);
  EXPECT_STREQ(message, "pkg needs version 9.9");
  EXPECT_EQ(ops.adopt_set(ops.user, wrong_version, message, sizeof message), 2);
  EXPECT_EQ(ops.check_set(ops.user, "ghost@1/x\n", message, sizeof message), 1);
  EXPECT_EQ(ops.adopt_set(ops.user, "ghost@1/x\n", message, sizeof message), 1);

  char set[64];
  // The result is the text length without its terminator, 13 here. It also shows that the two
  // refused adoptions left the set in effect unchanged.
  ASSERT_EQ(ops.effective_set(ops.user, set, sizeof set), (int)strlen("pkg@1.0/main\n"));
  EXPECT_EQ(ops.check_set(ops.user, set, message, sizeof message), 0);
  char name[16];
  // 1 means this exact version is installed, 0 another version, -1 no such package.
  EXPECT_EQ(ops.have_package(ops.user, "pkg", "1.0", name, sizeof name), 1);
  EXPECT_EQ(ops.have_package(ops.user, "pkg", "2.0", name, sizeof name), 0);
  EXPECT_EQ(ops.have_package(ops.user, "ghost", nullptr, name, sizeof name), -1);
  char files[32] = "x";
  EXPECT_EQ(ops.missing_files(ops.user, "pkg", files, sizeof files), 0);
}

TEST_F(ModOps, AnExportedPackageInstallsOnThePeerWithItsDigest) {
  const std::filesystem::path dir = install_manifest(root(), "alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f")));
  // The explicit length is needed because the first byte is zero, where a plain C string would
  // end.
  write_text(dir / "data/table.bin", std::string("\x00\x01\x02", 3));
  ASSERT_NO_FATAL_FAILURE(start(root()));
  uint8_t* blob = nullptr;
  int32_t size = 0;
  char digest[65], error[128];
  ASSERT_EQ(ops.export_package("alpha", "1.0.0", &blob, &size, digest, sizeof digest, error, sizeof error, ops.user), 1)
      << error;
  // Copied before the blob is released, since both installs below read the bytes after that.
  const std::vector<uint8_t> archive(blob, blob + size);
  ops.free_blob(blob);

  // The peer: another mods root, which the package reaches only as bytes.
  Corvane::runtime() = Corvane::Runtime{};
  const std::filesystem::path peer = std::filesystem::path(dir_.path()) / "peer";
  std::filesystem::create_directories(peer);
  ASSERT_NO_FATAL_FAILURE(start(peer));
  char id[96], version[32];
  std::string wrong(digest);
  // Changes one character to one that surely differs and keeps the length, so the refusal comes
  // from the digest's value.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  EXPECT_EQ(ops.install(archive.data(), (uint32_t)archive.size(), wrong.c_str(), "alpha", "1.0.0", id, sizeof id,
                        version, sizeof version, error, sizeof error, ops.user),
            0);
  EXPECT_EQ(ops.have_package(ops.user, "alpha", "1.0.0", id, sizeof id), -1) << "nothing installed on a mismatch";
  ASSERT_EQ(ops.install(archive.data(), (uint32_t)archive.size(), digest, "alpha", "1.0.0", id, sizeof id, version,
                        sizeof version, error, sizeof error, ops.user),
            1)
      << error;
  EXPECT_STREQ(id, "alpha");
  EXPECT_STREQ(version, "1.0.0");
  // The installed copy exports to the same archive, so both peers name it by one digest.
  char again[65];
  // No second start comes before this, so the package must be usable in the running runtime once
  // install returns. The call hands out a new blob, which needs its own free_blob.
  ASSERT_EQ(ops.export_package("alpha", "1.0.0", &blob, &size, again, sizeof again, error, sizeof error, ops.user), 1);
  ops.free_blob(blob);
  EXPECT_STREQ(again, digest);
}

}  // namespace
