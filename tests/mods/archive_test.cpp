// The package archive reader and installer: archives from Info-ZIP and hand-built
// hostile ones (and the ones tests/mods/hostile_archives.py builds), the name
// rule, the limits, publishing and replacing, the blob entry point with its
// digest check and the real re-scan, and that no private file outlives a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/archive_format.h"
#include "mods/archive_reader.h"
#include "mods/archive_writer.h"
#include "mods/cosmetic_allowlist.h"
#include "mods/manifest.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "mods/mod_scan.h"
#include "platform/digest.h"
#include "tests/mods/zip_builder.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using ziptest::Builder;

namespace {

// Puts archives through the installer and compares the resulting folder tree or the exact refusal
// message. Installer gives a test its own mods root and checks at the end that no temporary names
// remain there. Blob adds the global runtime, initialised on that same root, and sends bytes
// together with a digest and the id and version that were asked for. The manifests name the ROM
// digest below, which is also the one the runtime is initialised with, so the packages target the
// running game. The runtime is shared by the whole process, so a test that needs a second one has
// to move the first aside and put it back.
const char* kRomSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The values are pasted between quotes without escaping, so a caller must supply TOML's own
// escapes: "1\\\\0" in C++ source puts 1\\0 in the manifest, which reads as the version 1\0.
std::string manifest(const std::string& id, const std::string& version, const std::string& name = "Test package") {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
         "\"\n[[target]]\ngame_id = \"kesh-jp\"\nrom_sha256 = \"" + kRomSha +
         "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(vtest::write_file(p.string(), text.data(), text.size()));
}

// Built from the byte range and not from a C string, so contents with NUL bytes compare in full.
std::string read_text(const fs::path& p) {
  std::vector<uint8_t> v = vtest::read_file(p.string());
  return std::string(v.begin(), v.end());
}

// Every file and folder below dir, relative, with file contents ("" for folders).
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).generic_string();
    // The marker keeps an empty folder apart from an empty file, whose value is the empty string;
    // without it, a folder extracted as a file could go unnoticed.
    out[rel] = e.is_directory() ? std::string("<dir>") : read_text(e.path());
  }
  return out;
}

// Names in the mods root that an install must never leave behind.
std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // With an error code, a root that does not exist gives an empty walk instead of an exception and
  // so counts as having no leftovers.
  for (auto& e : fs::directory_iterator(root, ec)) {
    std::string n = e.path().filename().string();
    // rfind with position 0 can match at the start of the name and nowhere else, which makes it a
    // prefix test.
    if (n.rfind(".staging-", 0) == 0 || n.rfind(".incoming-", 0) == 0 || n.rfind(".replaced-", 0) == 0)
      out.push_back(n);
  }
  return out;
}

// root lies one level below the temporary folder, so a file that escapes from it by one step lands
// where the test can still look for it.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(tmp.path()) / "mods";
    fs::create_directories(root);
  }
  // Also runs for the Blob tests, through their own TearDown, so a temporary name left by a failed
  // install is caught even where the test body does not look.
  void TearDown() override { EXPECT_TRUE(leftovers(root).empty()); }

  // Written beside the mods root, not inside it. The default name carries the required extension,
  // and a second call with the same name overwrites the first archive.
  fs::path archive(const std::vector<uint8_t>& bytes, const std::string& name = "pkg.snesmod") {
    fs::path p = fs::path(tmp.path()) / name;
    EXPECT_TRUE(vtest::write_file(p.string(), bytes.data(), bytes.size()));
    return p;
  }
  // Installs and returns "" on success or the message.
  std::string install(const fs::path& file, bool replace = false) {
    std::string id, version, error;
    // last_id and last_version change on success alone; after a refusal they still hold the values
    // of the previous install.
    if (Corvane::install_archive_into(root, file, id, version, &error, replace)) {
      last_id = id;
      last_version = version;
      return "";
    }
    // An empty message would be returned as "" and read as success by the caller, so a refusal
    // without a text has to fail here.
    EXPECT_FALSE(error.empty());
    return error;
  }
  std::string install(const Builder& b, bool replace = false) { return install(archive(b.build()), replace); }

  vtest::TempDir tmp;
  fs::path root;
  std::string last_id, last_version;
};

}  // namespace

TEST(ArchiveNames, TheNameRule) {
  struct Case {
    std::string name;
    const char* normalized;  // null: refused
  };
  // "." and ".." are resolved in the middle of a name but refused at its end, as is a trailing
  // slash. In "a/b/../../c" the two steps back cancel b and a, which leaves "c"; in "a/../../b"
  // the second step would leave the root, so the name is refused even though it comes back down.
  // "..." is an ordinary name. Leading slashes or backslashes, drive prefixes and control
  // characters are refused, and the length limit is 512 characters.
  const std::vector<Case> cases = {
      {"manifest.toml", "manifest.toml"},
      {"a/b/c.bin", "a/b/c.bin"},
      {"a/../b", "b"},
      {"./a", "a"},
      {"a/./b", "a/b"},
      {"a//b", "a/b"},
      {"a/b/../../c", "c"},
      {"...", "..."},
      {"", nullptr},
      {"../evil", nullptr},
      {"/abs", nullptr},
      {"\\abs", nullptr},
      {"C:x", nullptr},
      {"z:", nullptr},
      {"a/..", nullptr},
      {"a/b/..", nullptr},
      {"a/.", nullptr},
      {"a/", nullptr},
      {"a/./", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"a/../../b", nullptr},
      {std::string("a\0b", 3), nullptr},
      {"a\nb", nullptr},
      {"tab\there", nullptr},
      {std::string(512, 'x'), "x"},
      {std::string(513, 'x'), nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    bool ok = Corvane::normalize_archive_name(c.name, &out);
    EXPECT_EQ(ok, c.normalized != nullptr) << "'" << c.name << "'";
    // The two functions must agree on each row, or a name could pass one check and be refused by
    // the other.
    EXPECT_EQ(Corvane::safe_archive_name(c.name), ok) << c.name;
    // "x" in the table marks the 512-character name, which has to be accepted but whose output is
    // not compared.
    if (ok && std::string(c.normalized) != "x") {
      EXPECT_EQ(out, c.normalized);
    }
  }
}

TEST(ArchiveNames, ReadFile) {
  vtest::TempDir dir;
  std::vector<uint8_t> bytes{1, 2, 3};
  std::string error;
  EXPECT_FALSE(Corvane::read_file(dir.file("missing"), bytes, &error));
  EXPECT_EQ(error, "cannot open " + dir.file("missing"));
  // Some platforms let a folder be opened as a stream and fail at the first read; the caller is to
  // get the same message as for a missing file.
  EXPECT_FALSE(Corvane::read_file(dir.path(), bytes, &error));  // a folder
  EXPECT_EQ(error, "cannot open " + dir.path());
  // The explicit length of 6 keeps the NUL and the byte after it. The carriage return has to
  // survive as well, so the file must be read in binary mode.
  std::string data("a\r\nb\0c", 6);
  ASSERT_TRUE(vtest::write_file(dir.file("f"), data.data(), data.size()));
  ASSERT_TRUE(Corvane::read_file(dir.file("f"), bytes, nullptr));
  EXPECT_EQ(ziptest::text_of(bytes), data);
  ASSERT_TRUE(vtest::write_file(dir.file("empty"), "", 0));
  // bytes still holds the six bytes of the previous read, so an empty result shows that the vector
  // is replaced and not appended to.
  ASSERT_TRUE(Corvane::read_file(dir.file("empty"), bytes, nullptr));
  EXPECT_TRUE(bytes.empty());
}

TEST_F(Installer, InfoZipArchivesInstall) {
  // A package folder with nested files, an empty folder and binary content.
  fs::path src = fs::path(tmp.path()) / "src";
  write_text(src / "manifest.toml", manifest("demo.pkg", "1.2.0"));
  std::string big;
  // About 650 KB of repeating text, far more than deflate's 32 KB window, so the inflater has to
  // work across many windows.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i % 97) + " of the translation table\n";
  write_text(src / "translations" / "table.toml", big);
  std::string binary;
  // The cast keeps the low 8 bits, which gives bytes over the whole range, NUL included.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) >> 3);
  write_text(src / "gfx" / "deep" / "tiles.bin", binary);
  write_text(src / "empty.txt", "");
  write_text(src / "\xC3\xBC" "bersetzung.txt", "utf-8 name");  // a name outside ASCII
  // A folder without files reaches the archive through its directory entry alone, so it tests that
  // such entries create folders.
  fs::create_directories(src / "nothing-here");
  const auto expected = tree(src);

  struct Variant {
    const char* label;
    std::string command;
  };
  const std::string q = vtest::shell_quote(src.string());
  // The archive comment follows the end record, so the reader cannot expect that record in the
  // last 22 bytes and has to search backwards for it.
  const std::string comment(1000, 'c');
  const std::vector<Variant> variants = {
      {"zip -0", "cd " + q + " && zip -q -0 -r OUT ."},
      {"zip -9 with directory entries", "cd " + q + " && zip -q -9 -r OUT ."},
      {"zip -z with a 1000-byte comment", "cd " + q + " && printf '%s' " + comment + " | zip -q -9 -r -z OUT ."},
      {"zip to a pipe (data descriptors)", "cd " + q + " && zip -q -9 -r - . | cat > OUT"},
  };
  int n = 0;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.label);
    fs::path out = fs::path(tmp.path()) / ("z" + std::to_string(n++) + ".snesmod");
    std::string cmd = v.command;
    cmd.replace(cmd.find("OUT"), 3, vtest::shell_quote(out.string()));
    ASSERT_EQ(vtest::run_command(cmd + " 2>&1"), 0) << cmd;
    // n was already incremented when the output was named, so 4 means the fourth variant. Flag bit
    // 3, value 8, says that sizes and checksum follow the data.
    if (n == 4) {  // the pipe: every file entry carries the data-descriptor flag
      std::string flags;
      ASSERT_EQ(vtest::run_python("import sys, zipfile\nprint(sorted({i.flag_bits & 8 for i in "
                                  "zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir()}))",
                                  {out.string()}, &flags),
                0);
      // The script prints the set of distinct values, so "[8]" means that no file entry lacks the
      // flag.
      EXPECT_EQ(flags, "[8]\n");
    }
    // The variants all carry demo.pkg 1.2.0; without this, the second would be refused as already
    // installed.
    fs::remove_all(root / "packages");
    ASSERT_EQ(install(out), "");
    EXPECT_EQ(last_id, "demo.pkg");
    EXPECT_EQ(last_version, "1.2.0");
    auto got = tree(root / "packages" / "demo.pkg" / "1.2.0");
    EXPECT_EQ(got, expected);
  }
}

TEST_F(Installer, DeflatedAndStoredEntriesFromTheBuilder) {
  Builder b;
  // The 8 is ZIP's number for deflate. A backslash inside a name separates folders, although a
  // leading one is refused, and names are resolved before use: "a/../b.txt" becomes "b.txt".
  b.add("manifest.toml", manifest("b.pkg", "1.0"), 8)
      .dir("sub/")
      .add("sub\\x.bin", "backslash separated", 8)
      .add("a/../b.txt", "lands as b")
      .add("./c/./d.txt", "dotted", 8)
      .add("empty.bin", "", 8);
  // Index 1 is "sub/" and index 2 is "sub\x.bin". The flag must not upset the reader, since the
  // central directory carries the sizes too.
  b.entries[1].flags = 8;  // data descriptor on a directory
  b.entries[2].flags = 8;  // and on a deflated file
  ASSERT_EQ(install(b), "");
  fs::path dir = root / "packages" / "b.pkg" / "1.0";
  EXPECT_EQ(read_text(dir / "sub" / "x.bin"), "backslash separated");
  EXPECT_EQ(read_text(dir / "b.txt"), "lands as b");
  // The folder that ".." cancels must not be created on the way.
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read_text(dir / "c" / "d.txt"), "dotted");
  EXPECT_TRUE(fs::exists(dir / "empty.bin"));
  EXPECT_EQ(fs::file_size(dir / "empty.bin"), 0u);
}

TEST_F(Installer, RefusedArchives) {
  const std::string m = manifest("r.pkg", "1.0");
  // Starts from an archive that is otherwise valid and lets the case damage one thing. Index 0 is
  // the manifest and index 1 the deflated data.bin, which is why the edits below address
  // entries[1] and entries added by a case start at index 2.
  auto with = [&](std::function<void(Builder&)> edit) {
    Builder b;
    b.add("manifest.toml", m).add("data.bin", "payload bytes", 8);
    edit(b);
    return b;
  };
  struct Case {
    const char* label;
    Builder builder;
    std::string message;
  };
  std::vector<Case> cases;
  // The message quotes the name as it stands in the archive, not its resolved form.
  for (const char* bad : {"../evil", "/abs", "C:x", "a/..", "a/./", "a/b/../../../x"}) {
    cases.push_back({bad, with([&](Builder& b) { b.add(bad, "x"); }), std::string("unsafe ZIP path: ") + bad});
  }
  // The length of 11 carries the name past its NUL. A reader that stopped there would see the
  // harmless "ok"; the message shows the NUL as '?' and the rest in full.
  cases.push_back({"NUL in a name", with([](Builder& b) { b.add(std::string("ok\0/../../x", 11), "x"); }),
                   "unsafe ZIP path: ok?/../../x"});
  cases.push_back({"Manifest.toml only", [&] {
                     Builder b;
                     b.add("Manifest.toml", m);
                     return b;
                   }(),
                   "archive has no root manifest.toml"});
  cases.push_back({"manifest in a folder", [&] {
                     Builder b;
                     b.add("pkg/manifest.toml", m);
                     return b;
                   }(),
                   "archive has no root manifest.toml"});
  cases.push_back({"manifest as a directory entry", [&] {
                     Builder b;
                     b.dir("manifest.toml/");
                     return b;
                   }(),
                   "archive has no root manifest.toml"});
  cases.push_back({"no entries", Builder{}, "archive has no root manifest.toml"});
  // Bit 0 of the flags marks an encrypted entry.
  cases.push_back({"encrypted", with([](Builder& b) { b.entries[1].flags = 1; }),
                   "encrypted ZIP entries are not supported"});
  cases.push_back({"method 12", with([](Builder& b) { b.entries[1].method = 12; }),
                   "ZIP compression method is not supported"});
  cases.push_back({"too many entries", with([](Builder& b) { b.count_override = 4097; }),
                   "ZIP central directory is invalid"});
  cases.push_back({"directory past the end", with([](Builder& b) { b.cd_offset_override = 0xFFFFFFF0; }),
                   "ZIP central directory is invalid"});
  // Unlike 4097, a count of 3 passes the check on the number itself; the reader then finds two
  // records and fails at the third.
  cases.push_back({"count beyond the records", with([](Builder& b) { b.count_override = 3; }),
                   "ZIP entry record is invalid"});
  // The announced sizes add up to 0x0FFFFFFF + 0x10 = 0x1000000F, 15 bytes over 256 MiB, while the
  // archive itself stays tiny. The refusal has to come from the announcements, before anything is
  // expanded.
  cases.push_back({"expanded size", with([](Builder& b) {
                     b.entries[1].uncompressed_override = 0x0FFFFFFF;
                     b.add("more.bin", "12");
                     b.entries[2].uncompressed_override = 0x10;
                   }),
                   "expanded archive exceeds the size limit"});
  // Sizes and offsets whose 32-bit sums wrap around must still be caught.
  cases.push_back({"payload past the end", with([](Builder& b) { b.entries[1].compressed_override = 0xFFFFFFF0; }),
                   "ZIP entry payload is invalid"});
  // A local header has 30 fixed bytes: 0xFFFFFFF0 + 30 is 0x10000000E, which wraps to 14 in 32
  // bits and would look like a place inside the archive.
  cases.push_back({"local header past the end", with([](Builder& b) { b.entries[1].offset_override = 0xFFFFFFF0; }),
                   "ZIP local entry is invalid"});
  cases.push_back({"local header points at another entry's", with([](Builder& b) {
                     b.entries[1].method = 0;  // would read the manifest's bytes as its own
                     b.entries[1].offset_override = 0;
                   }),
                   "ZIP entry data overlaps another entry: data.bin"});
  // A stored entry is copied as it is, so both sizes must agree; here 13 bytes are present and 5
  // are announced.
  cases.push_back({"stored size mismatch", with([](Builder& b) {
                     b.entries[1].method = 0;
                     b.entries[1].uncompressed_override = 5;
                   }),
                   "stored ZIP entry has inconsistent size"});
  // The low three bits of 0x07 announce a final block of type 3, which deflate reserves, so
  // inflating fails at the first block.
  cases.push_back({"bad deflate", with([](Builder& b) {
                     b.entries[1].has_payload_override = true;
                     b.entries[1].payload_override = {0x07, 0, 0, 0};
                   }),
                   "cannot inflate ZIP entry: data.bin"});
  // The stream yields 13 bytes where 4 are announced. Output must stop at the announced size, or
  // the limit on the expanded total could be passed.
  cases.push_back({"deflate longer than announced", with([](Builder& b) {
                     b.entries[1].uncompressed_override = 4;
                   }),
                   "cannot inflate ZIP entry: data.bin"});
  // Sizes and stream are in order here, so the CRC-32 comparison is what has to catch it.
  cases.push_back({"checksum", with([](Builder& b) { b.entries[1].bad_crc = true; }),
                   "ZIP entry checksum failed: data.bin"});
  cases.push_back({"broken manifest", [&] {
                     Builder b;
                     b.add("manifest.toml", "format_version = 2\n");
                     return b;
                   }(),
                   ""});  // the reader's message, checked loosely below
  // The version becomes a folder name below packages/r.pkg, so it goes through the same rule as
  // entry names; "../x" would otherwise end up beside that folder.
  cases.push_back({"version ../x", [&] {
                     Builder b;
                     b.add("manifest.toml", manifest("r.pkg", "../x"));
                     return b;
                   }(),
                   "unsafe ZIP path: ../x"});
  cases.push_back({"version ..", [&] {
                     Builder b;
                     b.add("manifest.toml", manifest("r.pkg", ".."));
                     return b;
                   }(),
                   "unsafe ZIP path: .."});
  // In a version a backslash is refused outright, whereas inside an entry name it is taken as a
  // separator.
  cases.push_back({"version with a backslash", [&] {
                     Builder b;
                     b.add("manifest.toml", manifest("r.pkg", "1\\\\0"));
                     return b;
                   }(),
                   "unsafe ZIP path: 1\\0"});
  cases.push_back({"the engine-owned id", [&] {
                     Builder b;
                     b.add("manifest.toml", manifest("corvane.diagnostics.coverage", "1.0.0"));
                     return b;
                   }(),
                   "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."});
  // Order matters: "d/" comes first, so a folder already stands where the file would be written.
  cases.push_back({"file over a directory", with([](Builder& b) {
                     b.dir("d/");
                     b.add("d", "x");
                   }),
                   "cannot extract archive entry: d"});
  // "f" exists as a file by the time "f/g" needs it as a folder. The part after the colon is the
  // system's own error text.
  cases.push_back({"directory under a file", with([](Builder& b) {
                     b.add("f", "x");
                     b.add("f/g", "y");
                   }),
                   "cannot create archive parent directory: Not a directory"});

  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string msg = install(c.builder);
    if (c.message.empty()) EXPECT_NE(msg, "");
    else EXPECT_EQ(msg, c.message);
    // Checked for each case, because the later ones pass the directory checks and fail when
    // entries are already being extracted; a half-written package must not become visible.
    EXPECT_FALSE(fs::exists(root / "packages" / "r.pkg"));
    EXPECT_FALSE(fs::exists(root / "packages" / "corvane.diagnostics.coverage"));
    EXPECT_TRUE(leftovers(root).empty());
    // Nothing appeared beside the mods root either.
    EXPECT_FALSE(fs::exists(fs::path(tmp.path()) / "evil"));
    EXPECT_FALSE(fs::exists(fs::path(tmp.path()) / "x"));
  }
}

// Small archives aimed at the installer's memory and time, built by
// tests/mods/hostile_archives.py with zipfile and zlib: each is refused with its
// message before it costs more than its own size, and leaves nothing behind.
TEST_F(Installer, HostileArchivesFromThePythonScript) {
  const fs::path out = fs::path(tmp.path()) / "hostile";
  const std::string script = std::string(VANTARIS_SOURCE_DIR) + "/tests/mods/hostile_archives.py";
  std::string log;
  // The script's output is kept and shown on failure, so a missing python3 or a fault in the
  // script is told apart from an installer failure.
  ASSERT_EQ(vtest::run_command("python3 " + vtest::shell_quote(script) + " " + vtest::shell_quote(out.string()) +
                                   " 2>&1",
                               &log),
            0)
      << log;
  // The deflated 64 MiB manifest is a small file, as in the report.
  EXPECT_LT(fs::file_size(out / "huge-manifest.snesmod"), 200u * 1024);
  EXPECT_LT(fs::file_size(out / "shared-stream.snesmod"), 600u * 1024);
  struct Case {
    const char* file;
    std::string message;
  };
  // Duplicates are judged by the resolved name: "x/../manifest.toml" is manifest.toml again and
  // "data/./a.bin" is data/a.bin. If both were accepted, the manifest that was checked could
  // differ from the one that ends up on disk. The section limits concern the count of rows in a
  // manifest whose file size may still be allowed.
  const std::vector<Case> cases = {
      {"huge-manifest.snesmod", "manifest is too large (at most 4 MiB)"},
      {"rows-resource.snesmod", "manifest has too many [[resource]] sections (at most 4096)"},
      {"rows-plugin.snesmod", "manifest has too many [[plugin]] sections (at most 4096)"},
      {"rows-option.choice.snesmod", "manifest has too many [[option.choice]] sections (at most 4096)"},
      {"shared-stream.snesmod", "ZIP entry data overlaps another entry: empty-001.bin"},
      {"overrun.snesmod", "ZIP entry data overlaps another entry: b.bin"},
      {"two-manifests.snesmod", "duplicate ZIP path: x/../manifest.toml"},
      {"two-files.snesmod", "duplicate ZIP path: data/./a.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(install(out / c.file), c.message);
    EXPECT_FALSE(fs::exists(root / "packages" / "hostile.pkg"));
    EXPECT_TRUE(leftovers(root).empty());
  }
}

TEST_F(Installer, RefusedFiles) {
  EXPECT_EQ(install(archive(Builder().add("manifest.toml", manifest("e.pkg", "1")).build(), "pkg.zip")),
            "SNES mod archives must use the .snesmod extension");
  // The extension is compared with its case, so the upper-case form is refused as well.
  EXPECT_EQ(install(archive(Builder().add("manifest.toml", manifest("e.pkg", "1")).build(), "pkg.SNESMOD")),
            "SNES mod archives must use the .snesmod extension");
  fs::path missing = fs::path(tmp.path()) / "missing.snesmod";
  EXPECT_EQ(install(missing), "cannot open " + missing.string());
  // Four bytes are less than the 22 of an end record, so this fails before any search. The 100
  // zero bytes of the next case are long enough and fail in the search itself.
  EXPECT_EQ(install(archive({'P', 'K', 5, 6})), "not a ZIP archive");
  EXPECT_EQ(install(archive(std::vector<uint8_t>(100, 0))), "ZIP end record is missing");
  // The end record is searched backwards across a maximal comment, no further.
  Builder b;
  b.add("manifest.toml", manifest("e.pkg", "1"));
  std::vector<uint8_t> bytes = b.build();
  std::vector<uint8_t> padded = bytes;
  // 65535 is the largest comment a 16-bit length can state. The 'z' pushed further down puts the
  // end record one byte beyond the search.
  padded.insert(padded.end(), 65535, 'z');
  EXPECT_EQ(install(archive(padded)), "");
  // Clears the first install, so the next attempt can be refused for its padding alone.
  fs::remove_all(root / "packages");
  padded.push_back('z');
  EXPECT_EQ(install(archive(padded)), "ZIP end record is missing");
}

TEST_F(Installer, AlreadyInstalledOrReplaced) {
  Builder first;
  first.add("manifest.toml", manifest("same.pkg", "2.0", "First")).add("old.txt", "old");
  Builder second;
  second.add("manifest.toml", manifest("same.pkg", "2.0", "Second")).add("new.txt", "new", 8);
  ASSERT_EQ(install(first), "");
  fs::path dir = root / "packages" / "same.pkg" / "2.0";
  // A refusal must leave the installed folder as it was: the old file stays and nothing of the new
  // archive is mixed in.
  EXPECT_EQ(install(second), "same.pkg 2.0 is already installed");
  EXPECT_EQ(read_text(dir / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  EXPECT_EQ(install(second, true), "");
  // Replacing swaps the whole folder. Extracting over the old one would have left old.txt beside
  // new.txt.
  EXPECT_FALSE(fs::exists(dir / "old.txt"));
  EXPECT_EQ(read_text(dir / "new.txt"), "new");
  // Other versions are never touched.
  Builder other;
  other.add("manifest.toml", manifest("same.pkg", "3.0"));
  ASSERT_EQ(install(other, true), "");
  EXPECT_EQ(read_text(dir / "new.txt"), "new");
}

TEST_F(Installer, RemovalChecksItsArguments) {
  ASSERT_EQ(install(Builder().add("manifest.toml", manifest("gone.pkg", "1.0"))), "");
  // Something that an unchecked "../.." would reach.
  write_text(fs::path(tmp.path()) / "precious.txt", "keep");
  std::string error;
  // Unsafe names, a malformed id and a version that is not installed give the same message. The
  // empty version matters because the path would then end at the id's folder, and removal would
  // take all of its versions.
  for (auto [id, version] : std::vector<std::pair<std::string, std::string>>{
           {"gone.pkg", "../.."}, {"gone.pkg", ".."}, {"..", "1.0"}, {"Gone.pkg", "1.0"}, {"gone.pkg", "a/b"},
           {"gone.pkg", ""}, {"gone.pkg", "9.9"}}) {
    EXPECT_FALSE(Corvane::remove_installed_package(root, id, version, &error)) << id << " " << version;
    EXPECT_EQ(error, "Cannot remove package version.");
  }
  EXPECT_EQ(read_text(fs::path(tmp.path()) / "precious.txt"), "keep");
  EXPECT_TRUE(fs::exists(root / "packages" / "gone.pkg" / "1.0" / "manifest.toml"));
  EXPECT_TRUE(Corvane::remove_installed_package(root, "gone.pkg", "1.0", &error));
  EXPECT_FALSE(fs::exists(root / "packages" / "gone.pkg" / "1.0"));
}

// The blob entry point on an initialised runtime.
class Blob : public Installer {
 protected:
  void SetUp() override {
    // The base class creates root, which the runtime is then initialised on, so this order must
    // stay.
    Installer::SetUp();
    ASSERT_TRUE(Corvane::mod_runtime_initialize(root, "kesh-jp", kRomSha));
  }
  void TearDown() override {
    Installer::TearDown();
    // The runtime outlives the fixture; left as it is, it would still describe a mods root that
    // belonged to this test.
    Corvane::runtime() = Corvane::Runtime{};
  }
  static std::string hex_sha(const std::vector<uint8_t>& bytes) {
    uint8_t d[32];
    sha256_compute(bytes.data(), bytes.size(), d);
    char h[65];
    digest_to_hex(d, 32, h);
    return h;
  }
  // The package the guest asked for.
  int send(const std::vector<uint8_t>& bytes, const std::string& digest) {
    // Passes the raw result on: 1 for success and 0 for a refusal, with the reason in error.
    return snes_mod_runtime_install_blob_c(bytes.data(), static_cast<uint32_t>(bytes.size()), digest.c_str(),
                                           want_id.c_str(), want_version.c_str(), id, sizeof id, version,
                                           sizeof version, error, sizeof error);
  }
  // Fits the net.pkg 1.0 archive that several tests send. A test that sends something else must
  // change these first, or the blob is refused as the wrong package.
  std::string want_id = "net.pkg", want_version = "1.0";
  // These start uninitialised and are kept between sends, so finding id empty after a refusal
  // shows that the entry point itself cleared it.
  char id[96], version[32], error[256];
};

TEST_F(Blob, DigestIsCheckedIgnoringCase) {
  std::vector<uint8_t> bytes = Builder().add("manifest.toml", manifest("net.pkg", "1.0")).add("f", "v1").build();
  std::string digest = hex_sha(bytes);
  // One changed byte: refused, nothing written.
  std::vector<uint8_t> changed = bytes;
  // Flips a single bit in the middle and leaves the size alone, so the digest is what gives the
  // change away.
  changed[changed.size() / 2] ^= 0x20;
  EXPECT_EQ(send(changed, digest), 0);
  EXPECT_STREQ(error, "the package that arrived is not the one the host sent (digest mismatch); nothing was installed");
  EXPECT_STREQ(id, "");
  EXPECT_FALSE(fs::exists(root / "packages" / "net.pkg"));

  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  ASSERT_EQ(send(bytes, upper), 1) << error;
  EXPECT_STREQ(id, "net.pkg");
  EXPECT_STREQ(version, "1.0");
  EXPECT_STREQ(error, "");
  Corvane::Runtime& rt = Corvane::runtime();
  // A blob install also selects the version it brought, with no separate step by the caller.
  EXPECT_EQ(rt.selections["net.pkg"].version, "1.0");
  EXPECT_EQ(rt.installed.count("net.pkg"), 1u);

  // The same version again replaces it (the launcher path refuses instead).
  std::vector<uint8_t> v2 = Builder().add("manifest.toml", manifest("net.pkg", "1.0")).add("f", "v2", 8).build();
  // The same bytes take both routes: install() leaves replace off and is refused, which keeps "v1"
  // on disk, and the blob route then replaces it.
  EXPECT_EQ(install(archive(v2)), "net.pkg 1.0 is already installed");
  ASSERT_EQ(send(v2, hex_sha(v2)), 1) << error;
  EXPECT_EQ(read_text(root / "packages" / "net.pkg" / "1.0" / "f"), "v2");
}

TEST_F(Blob, ArgumentsAndFailures) {
  std::vector<uint8_t> bytes = Builder().add("manifest.toml", manifest("net.pkg", "1.0")).build();
  // A null pointer is refused even with a size of 10, and so is an empty buffer. Both calls carry
  // a digest, so it is the missing data that is reported.
  EXPECT_EQ(snes_mod_runtime_install_blob_c(nullptr, 10, "ab", "net.pkg", "1.0", id, sizeof id, version, sizeof version,
                                            error, sizeof error),
            0);
  EXPECT_STREQ(error, "nothing was received");
  EXPECT_EQ(send({}, "ab"), 0);
  EXPECT_STREQ(error, "nothing was received");
  EXPECT_EQ(send(bytes, ""), 0);
  EXPECT_STREQ(error, "refusing to install without a digest to check against");
  // The id and version outputs may be null with capacity 0. The error capacity of 8 leaves room
  // for 7 characters and the terminator.
  EXPECT_EQ(snes_mod_runtime_install_blob_c(bytes.data(), 5, nullptr, "net.pkg", "1.0", nullptr, 0, nullptr, 0, error, 8),
            0);
  EXPECT_STREQ(error, "refusin");  // cut to the capacity

  // A well-formed digest over a bad archive: the installer's message.
  std::vector<uint8_t> bad = Builder().add("../evil", "x").add("manifest.toml", manifest("net.pkg", "1.0")).build();
  // A matching digest says that the bytes arrived as sent, not that they are acceptable; the
  // archive checks still apply in full.
  EXPECT_EQ(send(bad, hex_sha(bad)), 0);
  EXPECT_STREQ(error, "unsafe ZIP path: ../evil");

  Corvane::runtime().initialized = false;
  EXPECT_EQ(send(bytes, hex_sha(bytes)), 0);
  EXPECT_STREQ(error, "mod runtime is not initialized");
  EXPECT_FALSE(fs::exists(root / "packages" / "net.pkg"));
}

// A host answers a request for net.pkg 1.0 with an archive of another package
// (its digest the true one): refused once its manifest is read, before the
// installed package it names is moved, so the guest's own copy stays as it was
// and nothing of the refused one is left.
TEST_F(Blob, OnlyThePackageAskedForIsInstalled) {
  Corvane::Runtime& rt = Corvane::runtime();
  const fs::path victim = root / "packages" / "victim.pkg" / "1.0";
  write_text(victim / "manifest.toml", manifest("victim.pkg", "1.0"));
  write_text(victim / "f", "mine");
  const fs::path other_version = root / "packages" / "net.pkg" / "2.0";
  write_text(other_version / "manifest.toml", manifest("net.pkg", "2.0"));
  write_text(other_version / "f", "mine");
  std::string message;
  // The folders were written behind the runtime's back, so it has to scan before the packages can
  // be selected and put at risk by an install.
  ASSERT_TRUE(Corvane::scan(rt, &message)) << message;
  rt.selections["victim.pkg"].version = "1.0";
  // Versions are compared as text, so 1.0 does not satisfy a request for 1.00. Both the wanted id
  // and the wanted version must be given, and if one is empty the blob is refused for that before
  // the contents are compared.
  struct Case {
    const char* id;
    const char* version;
    const char* want_id;
    const char* want_version;
    const char* error;
  } cases[] = {
      {"victim.pkg", "1.0", "net.pkg", "1.0",
       "the package that arrived is victim.pkg@1.0, not the net.pkg@1.0 that was asked for; nothing was installed"},
      {"net.pkg", "2.0", "net.pkg", "1.0",
       "the package that arrived is net.pkg@2.0, not the net.pkg@1.0 that was asked for; nothing was installed"},
      {"victim.pkg", "1.0", "victim.pkg", "1.00",
       "the package that arrived is victim.pkg@1.0, not the victim.pkg@1.00 that was asked for; nothing was "
       "installed"},
      {"victim.pkg", "1.0", "", "1.0", "refusing to install without knowing which package was asked for"},
      {"victim.pkg", "1.0", "victim.pkg", "", "refusing to install without knowing which package was asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "@" + c.version + " for " + c.want_id + "@" + c.want_version);
    std::vector<uint8_t> bytes = Builder().add("manifest.toml", manifest(c.id, c.version)).add("f", "evil").build();
    want_id = c.want_id;
    want_version = c.want_version;
    // The digest is the true one of these bytes, so the digest check passes and the refusal has to
    // come from the comparison with what was asked for.
    EXPECT_EQ(send(bytes, hex_sha(bytes)), 0);
    EXPECT_STREQ(error, c.error);
    EXPECT_STREQ(id, "");
    EXPECT_EQ(read_text(victim / "f"), "mine");
    EXPECT_EQ(read_text(other_version / "f"), "mine");
    EXPECT_FALSE(fs::exists(root / "packages" / "net.pkg" / "1.0"));
    EXPECT_EQ(rt.selections["victim.pkg"].version, "1.0");
    // count() is used because operator[] would insert the very entry whose absence is being
    // checked.
    EXPECT_EQ(rt.selections.count("net.pkg"), 0u);
    EXPECT_TRUE(leftovers(root).empty());
  }
  // Null names are refused like empty ones.
  std::vector<uint8_t> bytes = Builder().add("manifest.toml", manifest("net.pkg", "1.0")).build();
  const std::string digest = hex_sha(bytes);
  EXPECT_EQ(snes_mod_runtime_install_blob_c(bytes.data(), uint32_t(bytes.size()), digest.c_str(), nullptr, nullptr,
                                            id, sizeof id, version, sizeof version, error, sizeof error),
            0);
  EXPECT_STREQ(error, "refusing to install without knowing which package was asked for");
}

TEST_F(Blob, RescanFailureIsReportedAsInstalled) {
  std::vector<uint8_t> bytes = Builder().add("manifest.toml", manifest("net.pkg", "4.0")).build();
  // The archive holds 4.0, so the request has to name it too; otherwise the send would be refused
  // before the re-scan that this test is about.
  want_version = "4.0";
  // Another package on disk breaks after start-up: the real re-scan stops there.
  write_text(root / "packages" / "broken.pkg" / "1.0" / "manifest.toml", "not a manifest\n");
  // The result is 0 although the package has been published, so 0 alone does not mean that nothing
  // changed. Here the filled id and version tell a caller that the files are in place.
  EXPECT_EQ(send(bytes, hex_sha(bytes)), 0);
  EXPECT_STREQ(error, "installed, but the mod catalog could not be re-read: invalid manifest line 1");
  // The package is on disk and the caller learns which one.
  EXPECT_STREQ(id, "net.pkg");
  EXPECT_STREQ(version, "4.0");
  EXPECT_TRUE(fs::exists(root / "packages" / "net.pkg" / "4.0" / "manifest.toml"));
}

// The host exports a package, a guest installs the blob: the real re-scan finds
// it, the validation sees it selected, and the guest's package digest of the
// installed folder is the digest of the bytes that travelled.
TEST_F(Blob, InstalledBlobHasTheDigestOfTheExport) {
  Corvane::Runtime& rt = Corvane::runtime();
  vtest::TempDir host;
  const fs::path host_root = fs::path(host.path()) / "mods";
  const fs::path pkg = host_root / "packages" / "trip.pkg" / "2.1";
  write_text(pkg / "manifest.toml", manifest("trip.pkg", "2.1"));
  write_text(pkg / "gfx" / "tiles.bin", std::string(5000, 'g'));
  write_text(pkg / "text" / "ja.toml", "[[entry]]\n");
  // There is one runtime per process, so host and guest take turns in it: the guest's state is
  // parked here and rt, a reference to the global object, starts anew for the host.
  Corvane::Runtime guest = std::move(rt);
  rt = Corvane::Runtime{};
  ASSERT_TRUE(Corvane::mod_runtime_initialize(host_root, "kesh-jp", kRomSha));
  uint8_t* blob = nullptr;
  int32_t blob_size = 0;
  char exported[65];
  ASSERT_EQ(snes_mod_runtime_export_package_c("trip.pkg", "2.1", &blob, &blob_size, exported, sizeof exported, error,
                                              sizeof error),
            1)
      << error;
  // Copied before the release, since the blob belongs to the exporter's allocation and must be
  // given back through its own free function.
  std::vector<uint8_t> bytes(blob, blob + blob_size);
  snes_mod_runtime_free_blob_c(blob);
  // Without this the blob would be installed into the host's root, where the package already
  // exists, and the test would show nothing about a transfer.
  rt = std::move(guest);

  want_id = "trip.pkg";
  want_version = "2.1";
  ASSERT_EQ(send(bytes, exported), 1) << error;
  EXPECT_EQ(hex_sha(bytes), exported);
  ASSERT_EQ(rt.installed.count("trip.pkg"), 1u);
  EXPECT_EQ(rt.installed["trip.pkg"].count("2.1"), 1u);
  EXPECT_EQ(rt.selections["trip.pkg"].version, "2.1");
  EXPECT_TRUE(rt.validation.ok);
  char digest[65];
  ASSERT_EQ(snes_mod_runtime_package_digest_c("trip.pkg", "2.1", digest, sizeof digest), 1);
  // Packing the installed folder has to give the exported archive byte for byte, so nothing that
  // differs between the two sides, such as the root path, may enter it. A pin made from the host's
  // digest thus matches on the guest.
  EXPECT_STREQ(digest, exported);
  EXPECT_EQ(tree(root / "packages" / "trip.pkg" / "2.1"), tree(pkg));
}

TEST_F(Blob, InstallForgetsCachedDigests) {
  Corvane::Runtime& rt = Corvane::runtime();
  // Entries are keyed "id@version" and are planted by hand. The install has to drop both of its
  // own, or the old answers would be given for the new files, and must leave those of other
  // packages alone.
  rt.digest_cache["net.pkg@1.0"] = "stale";
  rt.manifest_only_cache["net.pkg@1.0"] = true;
  rt.digest_cache["other.pkg@1.0"] = "kept";
  std::vector<uint8_t> bytes = Builder().add("manifest.toml", manifest("net.pkg", "1.0")).build();
  ASSERT_EQ(send(bytes, hex_sha(bytes)), 1) << error;
  // A count of 0 also shows that the install forgets the digest without computing a new one; that
  // is left to the next request.
  EXPECT_EQ(rt.digest_cache.count("net.pkg@1.0"), 0u);
  EXPECT_EQ(rt.manifest_only_cache.count("net.pkg@1.0"), 0u);
  EXPECT_EQ(rt.digest_cache["other.pkg@1.0"], "kept");
}
