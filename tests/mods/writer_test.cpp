/*
 * Checks that zip_store_tree packs a folder into a reproducible, uncompressed ZIP archive, and
 * that the C export call hands out those same bytes with their SHA-256 digest. The archive tests
 * build trees in a temporary folder, pack them and inspect the result byte by byte, through
 * zip_read_directory and through outside tools. The same files must give the same bytes, or the
 * digests of two copies of a package would differ. The export test needs an initialized runtime,
 * and it installs the exported bytes elsewhere to close the loop.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "mods/archive_format.h"
#include "mods/archive_reader.h"
#include "mods/archive_writer.h"
#include "mods/mod_lifecycle.h"
#include "platform/digest.h"
#include "tests/mods/mod_fixture.h"

namespace Corvane {
namespace {

namespace fs = std::filesystem;
using modtest::write_text;

// Packs dir and returns the bytes, or an empty vector on failure. With an error pointer a failure
// is tolerated: its message is handed back, and success sets it to empty, so a later check cannot
// see a stale one. Without the pointer, a failure to pack fails the test.
std::vector<uint8_t> pack(const fs::path& dir, std::string* error = nullptr) {
  std::vector<uint8_t> bytes;
  std::string message;
  bool ok = zip_store_tree(dir, bytes, &message);
  if (error) *error = ok ? std::string() : message;
  EXPECT_TRUE(ok || error) << message;
  return ok ? bytes : std::vector<uint8_t>();
}

std::vector<std::string> entry_names(const std::vector<uint8_t>& archive) {
  std::vector<ZipEntry> entries;
  std::string error;
  EXPECT_TRUE(zip_read_directory(archive.data(), archive.size(), entries, &error)) << error;
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) names.push_back(e.name);
  return names;
}

// Reads a little-endian 32-bit field, the byte order of ZIP headers. The top byte is cast first,
// because shifting it as int would run into the sign bit. at + 3 has to lie inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class ArchiveWriterTest : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return fs::path(dir_.path()) / name; }
  vtest::TempDir dir_;
};

TEST_F(ArchiveWriterTest, ManifestOnlyArchiveLayout) {
  const std::string text = modtest::manifest("alpha", "1.0.0");
  write_text(path("pkg/manifest.toml"), text);
  std::vector<uint8_t> a = pack(path("pkg"));
  const size_t n = text.size();
  // The name manifest.toml has 13 bytes and appears twice: 30 + 13 for the local header, n for the
  // data, 46 + 13 for the central header and 22 for the end record, so 124 + n.
  ASSERT_EQ(a.size(), 124 + n);
  // Local header: stored, version 20, no time, date or extra field.
  EXPECT_EQ(le32(a, 0), 0x04034B50u);
  const uint8_t local[] = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(a.data() + 4, local, sizeof local), 0);
  EXPECT_EQ(le32(a, 14), crc32_compute(text.data(), n));
  EXPECT_EQ(le32(a, 18), n);
  EXPECT_EQ(le32(a, 22), n);
  EXPECT_EQ(a[26] | a[27] << 8, 13);
  EXPECT_EQ(std::string(a.begin() + 30, a.begin() + 43), "manifest.toml");
  // Central header with zero attributes, then the end record.
  const size_t central = 43 + n;
  EXPECT_EQ(le32(a, central), 0x02014B50u);
  EXPECT_EQ(a[central + 4], 20);
  EXPECT_EQ(a[central + 5], 0);
  // External attributes, then the offset of the local header, which is 0 for the first entry.
  EXPECT_EQ(le32(a, central + 38), 0u);
  EXPECT_EQ(le32(a, central + 42), 0u);
  const size_t end = central + 59;
  EXPECT_EQ(le32(a, end), 0x06054B50u);
  EXPECT_EQ(a[end + 8], 1);
  EXPECT_EQ(a[end + 10], 1);
  EXPECT_EQ(le32(a, end + 12), 59u);
  EXPECT_EQ(le32(a, end + 16), central);
}

// Paths are sorted one folder level at a time, not as whole strings. As strings, a-b/c would
// precede a/c, because - sorts before /; by component, a is a prefix of a-b and comes first.
// Comparison is by byte value, so B comes before the lower-case names.
TEST_F(ArchiveWriterTest, OrderIsComponentWiseAndBytesAreReproducible) {
  for (const char* name : {"manifest.toml", "ab", "a-b/c", "a/c", "B", "a/d/e", "empty.bin"}) {
    write_text(path(std::string("one/") + name), name == std::string("empty.bin") ? "" : std::string(name) + "\n");
  }
  // Folders get no entries of their own, so these two must leave no trace in the archive.
  fs::create_directories(path("one/empty-folder/deeper"));
  std::vector<uint8_t> first = pack(path("one"));
  EXPECT_EQ(entry_names(first),
            (std::vector<std::string>{"B", "a/c", "a/d/e", "a-b/c", "ab", "empty.bin", "manifest.toml"}));
  EXPECT_EQ(pack(path("one")), first) << "re-packing is byte-identical";
  // The copy has another parent path and can have other file times, neither of which may reach the
  // archive.
  fs::create_directories(path("elsewhere"));
  fs::copy(path("one"), path("elsewhere/two"), fs::copy_options::recursive);
  EXPECT_EQ(pack(path("elsewhere/two")), first) << "another copy of the folder packs the same";

  // The empty file: size 0, CRC-32 0. Find its local header through the reader.
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(zip_read_directory(first.data(), first.size(), entries, nullptr));
  EXPECT_EQ(entries[5].name, "empty.bin");
  EXPECT_EQ(entries[5].crc, 0u);
  EXPECT_EQ(entries[5].uncompressed_size, 0u);

  // Independent readers: Info-ZIP's test and Python's zipfile, entry by entry.
  const std::string archive = path("one.snesmod").string();
  ASSERT_TRUE(vtest::write_file(archive, first.data(), first.size()));
  std::string out;
  EXPECT_EQ(vtest::run_command("unzip -t " + vtest::shell_quote(archive), &out), 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  // zipfile shows an all-zero DOS date as 1980 with month and day 0, which is how the script sees
  // that no time was stored.
  const std::string script =
      "import sys, zipfile, os\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    assert i.compress_type == 0 and i.date_time == (1980, 0, 0, 0, 0, 0), i\n"
      "    assert i.external_attr == 0 and i.extra == b'' and i.comment == b''\n"
      "    data = z.read(i.filename)\n"
      "    assert data == open(os.path.join(sys.argv[2], i.filename), 'rb').read(), i.filename\n"
      "print(len(z.infolist()))\n";
  out.clear();
  EXPECT_EQ(vtest::run_python(script, {archive, path("one").string()}, &out), 0) << out;
  EXPECT_EQ(out, "7\n");
}

TEST_F(ArchiveWriterTest, Refusals) {
  std::string error;
  // Only files count, so a tree holding nothing but a folder is empty.
  fs::create_directories(path("empty/sub"));
  pack(path("empty"), &error);
  EXPECT_EQ(error, "package directory is empty");

  pack(path("missing"), &error);
  EXPECT_EQ(error.rfind("cannot walk the package: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::strlen("cannot walk the package: "));

  // 4,096 files pack, 4,097 do not.
  fs::create_directories(path("many"));
  for (int i = 0; i < 4096; ++i) {
    std::FILE* f = std::fopen(path("many/f" + std::to_string(i)).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(zip_store_tree(path("many"), bytes, &error)) << error;
  write_text(path("many/manifest.toml"), "x");
  pack(path("many"), &error);
  EXPECT_EQ(error, "package has too many files");

  // A link that leads out of the package is refused; so is a second name for
  // one of its own files. A link to a folder is not followed.
  write_text(path("outside/secret.txt"), "secret");
  write_text(path("links/manifest.toml"), "m");
  fs::create_directory_symlink(path("outside"), path("links/folder-link"));
  std::vector<uint8_t> ok = pack(path("links"));
  EXPECT_EQ(entry_names(ok), (std::vector<std::string>{"manifest.toml"}));
  fs::create_symlink(path("outside/secret.txt"), path("links/leak.txt"));
  pack(path("links"), &error);
  EXPECT_EQ(error, "unsafe path in package: ../outside/secret.txt");
  fs::remove(path("links/leak.txt"));
  // The link stays inside the package, but it resolves to manifest.toml while its own name is
  // again.toml, and that mismatch is refused. The message gives the resolved path, not the link's
  // name.
  fs::create_symlink(path("links/manifest.toml"), path("links/again.toml"));
  pack(path("links"), &error);
  EXPECT_EQ(error, "unsafe path in package: manifest.toml");
}

TEST_F(ArchiveWriterTest, SizeLimits) {
  std::string error;
  write_text(path("big/manifest.toml"), "m");
  // Above 256 MiB the file reader refuses it.
  modtest::sparse_file(path("big/z.bin"), kArchiveSizeLimit + 1);
  pack(path("big"), &error);
  EXPECT_EQ(error, "archive is too large");
  // Exactly 256 MiB after the manifest's entry: the archive would pass the limit.
  modtest::sparse_file(path("big/z.bin"), kArchiveSizeLimit);
  pack(path("big"), &error);
  EXPECT_EQ(error, "package exceeds the archive size limit");
  // Data that fits while the headers after it do not: such an archive could not
  // be read back, so it is refused too.
  modtest::sparse_file(path("big/z.bin"), kArchiveSizeLimit - 44 - 35 - 10);
  // The manifest takes 30 + 13 + 1 = 44 bytes and the local header of z.bin 30 + 5 = 35, so the
  // file data ends 10 bytes below the limit. The central headers (59 and 51 bytes) and the end
  // record (22) need 132.
  pack(path("big"), &error);
  EXPECT_EQ(error, "package exceeds the archive size limit");
}

class ExportTest : public modtest::RuntimeTest {};

TEST_F(ExportTest, ExportGivesTheArchiveAndItsDigest) {
  // Preset with junk so that a failed call must be seen to reset blob to null, size to 0 and the
  // digest to an empty string. The first two calls have to run before mod_runtime_initialize.
  uint8_t* blob = reinterpret_cast<uint8_t*>(1);
  int32_t size = 7;
  char sha[65] = "x";
  char error[128] = "x";
  EXPECT_EQ(snes_mod_runtime_export_package_c("alpha", "1.0.0", &blob, &size, sha, 65, error, 128), 0);
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_STREQ(sha, "");
  EXPECT_STREQ(error, "mod runtime is not initialized");
  // The null id is reported even though the runtime is still not initialized, so arguments are
  // checked first.
  EXPECT_EQ(snes_mod_runtime_export_package_c(nullptr, "1.0.0", &blob, &size, nullptr, 0, error, 128), 0);
  EXPECT_STREQ(error, "bad arguments");

  const fs::path dir =
      modtest::install_manifest(root(), "alpha", "1.0.0", modtest::manifest("alpha", "1.0.0", modtest::feature("f")));
  write_text(dir / "data/table.bin", std::string("\x00\x01\x02", 3));
  ASSERT_TRUE(mod_runtime_initialize(root(), "kesh-jp", modtest::kSha));

  EXPECT_EQ(snes_mod_runtime_export_package_c("beta", "1.0.0", &blob, &size, nullptr, 0, error, 128), 0);
  EXPECT_STREQ(error, "not installed: beta");
  EXPECT_EQ(snes_mod_runtime_export_package_c("alpha", "2.0.0", &blob, &size, nullptr, 0, error, 128), 0);
  EXPECT_STREQ(error, "alpha is not installed at version 2.0.0");
  // 64 hex digits and the terminator need 65 bytes, so 64 is refused rather than cut. A null
  // buffer with capacity 0 is accepted and just skips the digest.
  EXPECT_EQ(snes_mod_runtime_export_package_c("alpha", "1.0.0", &blob, &size, sha, 64, error, 128), 0);
  EXPECT_STREQ(error, "digest buffer too small");
  EXPECT_EQ(blob, nullptr);
  char tiny[8];
  EXPECT_EQ(snes_mod_runtime_export_package_c("beta", "1.0.0", &blob, &size, nullptr, 0, tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "not ins") << "cut to the capacity";

  // On success the caller holds the blob and must give it back through
  // snes_mod_runtime_free_blob_c, which also takes null.
  ASSERT_EQ(snes_mod_runtime_export_package_c("alpha", "1.0.0", &blob, &size, sha, 65, error, 128), 1) << error;
  std::vector<uint8_t> expected = pack(dir);
  ASSERT_EQ(static_cast<size_t>(size), expected.size());
  EXPECT_EQ(std::memcmp(blob, expected.data(), expected.size()), 0);
  uint8_t digest[32];
  sha256_compute(expected.data(), expected.size(), digest);
  char hex[65];
  digest_to_hex(digest, 32, hex);
  EXPECT_STREQ(sha, hex);
  snes_mod_runtime_free_blob_c(blob);

  // The installer takes the archive back, and the installed copy packs to the
  // same bytes (so both sides agree on the package digest).
  const std::string file = dir_.file("alpha.snesmod");
  ASSERT_TRUE(vtest::write_file(file, expected.data(), expected.size()));
  std::string id, version, install_error;
  const fs::path other_root = fs::path(dir_.path()) / "peer";
  ASSERT_TRUE(install_archive_into(other_root, file, id, version, &install_error, false)) << install_error;
  EXPECT_EQ(id + "@" + version, "alpha@1.0.0");
  EXPECT_EQ(pack(other_root / "packages" / "alpha" / "1.0.0"), expected);

  ASSERT_EQ(snes_mod_runtime_export_package_c("alpha", "1.0.0", &blob, &size, nullptr, 0, nullptr, 0), 1);
  snes_mod_runtime_free_blob_c(blob);
  snes_mod_runtime_free_blob_c(nullptr);

  // The engine-owned package has no folder to pack.
  EXPECT_EQ(snes_mod_runtime_export_package_c("corvane.diagnostics.coverage", "1.0.0", &blob, &size, nullptr, 0,
                                              error, 128),
            0);
  EXPECT_EQ(std::string(error).rfind("cannot walk the package: ", 0), 0u) << error;
}

}  // namespace
}  // namespace Corvane
