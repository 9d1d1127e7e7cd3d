// The code-generation host on its own: project root, the build-tools pack
// (fake curl, zips made by Python's zipfile and by Info-ZIP zip), the
// generator run (a fake generator script) and the rebuild script under /bin/sh.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/exe_paths.h"
#include "launcher/codegen/codegen_internal.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "platform/digest.h"
#include "platform/platform.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/test_support.h"

namespace {

// A file that is missing or can't be opened gives an empty string, not an error. The polling and
// /proc helpers further down rely on that. Reading through the stream buffer goes to the end of
// the file without asking for its size, which /proc reports as 0.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The path must contain a slash, because the text before the last one is the folder that gets
// created. The final chmod sets the exact mode whatever the umask is, which matters for tests
// about write permission. A failed ASSERT leaves only this helper, not the calling test.
void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
  plat_mkdirs(path.substr(0, path.find_last_of('/')).c_str());
  ASSERT_TRUE(vtest::write_file(path, text.data(), text.size())) << path;
  chmod(path.c_str(), mode);
}

// Hashes the bytes as they are on disk, so call it after the file is complete. 32 digest bytes
// become 64 hex digits, and the 65th character of the buffer is the terminator.
std::string sha256_hex_of(const std::string& path) {
  std::vector<uint8_t> data = vtest::read_file(path);
  uint8_t d[32];
  sha256_compute(data.data(), data.size(), d);
  char hex[65];
  digest_to_hex(d, 32, hex);
  return hex;
}

// A project tree: generator script and marker, every folder 0755.
void make_project(const std::string& root) {
  put(root + "/corvane/corvane_cli.py", "# generator\n");
  put(root + "/recomp/bank00.cfg", "bank 0\n");
  // The empty string stands for the root itself. Modes are set outright because the root check
  // looks at the write bits of these folders, so a stray umask would otherwise change the outcome.
  for (const char* d : {"", "/corvane", "/recomp"}) chmod((root + d).c_str(), 0755);
}

// Sets a variable for one scope, for this process and for the children it starts. Scopes of the
// same variable can be nested: the inner one ends first and puts the outer value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    // Unset and set-but-empty are kept apart, so a variable that did not exist is removed again
    // rather than left as an empty string.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Changes the working folder of the whole process until the scope ends. The root search starts
// there, so a test picks its starting point by creating one of these.
struct Cwd {
  explicit Cwd(const std::string& dir) {
    char buf[4096];
    old = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // Goes back so that the next test does not start inside this one's temporary tree. The cast and
  // the negation only quiet the compiler's unused-result warning.
  ~Cwd() { (void)!chdir(old.c_str()); }
  std::string old;
};

// The braces zero every field that is not assigned here. Tests that need checksums or another
// display name change their own copy and call apply again.
CorvaneCodegenHostConfig host_config() {
  CorvaneCodegenHostConfig c{};
  c.display = "Vantaris";
  c.cmake_target = "VantarisCorvane";
  c.exe_name = "VantarisCorvane";
  return c;
}

// Gives each test a temporary tree and a host cut off from the machine's own setup. Tests change
// cfg_, the environment or the working folder, then call apply, which runs the host's wiring
// afresh.
class CodegenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files made by a test get no group or other write bit by default. The private-group test
    // switches to 002 for a moment and then returns to this value.
    umask(022);
    cfg_ = host_config();
    // Nothing of the machine's own tools or pack takes part.
    for (const char* v : {"CORVANE_PROJECT_ROOT", "CORVANE_BUILD_DIR", "HALVARD_TOOLCHAIN_DIR", "HALVARD_DATA_HOME",
                          "LOCALAPPDATA", "XDG_DATA_HOME", "CMAKE", "PYTHON", "CORVANE_NO_HANDOFF",
                          "CORVANE_SETUP_HANDOFF"})
      unsetenv(v);
    // Anything looked up below the home folder lands in the temporary tree too, and the pack cache
    // gets a fixed place there that tests can inspect.
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("HALVARD_TOOLCHAIN_CACHE", T("cache").c_str(), 1);
    // The executable seems to live beside the project, not inside it. A search upwards from it
    // therefore misses T("proj"), and only the working folder or a variable can lead there unless
    // a test overrides this path.
    corvane_exe_path_set_override(T("elsewhere/VantarisCorvane").c_str());
  }
  // The override is global to the process, so it must not outlive the temporary folder it points
  // into.
  void TearDown() override { corvane_exe_path_set_override(nullptr); }
  std::string T(const std::string& name) const { return dir_.file(name); }
  // Wires the host; true when code generation was offered.
  bool apply(RecompLauncherCConfig* config) {
    // Callers pass uninitialised or reused structs. Clearing first means that a value seen
    // afterwards comes from this call and not from the one before.
    std::memset(config, 0, sizeof *config);
    corvane_codegen_host_apply(config, &cfg_);
    return config->codegen_present != 0;
  }
  vtest::TempDir dir_;
  CorvaneCodegenHostConfig cfg_;
};

// ---- Project root ----

using CodegenRoot = CodegenTest;

TEST_F(CodegenRoot, WorkingFolderSevenLevelsBelowFindsTheRootEightDoesNot) {
  const std::string root = T("proj");
  make_project(root);
  std::string deep = root;
  for (int i = 1; i <= 8; i++) {
    // Each pass goes one folder deeper. At level 7 the root is seven parents up and still found;
    // at level 8 it is one step out of reach. The search thus covers the starting folder and seven
    // above it.
    deep += "/d" + std::to_string(i);
    plat_mkdirs(deep.c_str());
    RecompLauncherCConfig config;
    // Declared inside the loop so that the old folder is restored before the next pass enters the
    // deeper one.
    Cwd cwd(deep);
    EXPECT_EQ(apply(&config), i <= 7) << "level " << i;
    if (i <= 7) {
      EXPECT_STREQ(g_host.project_root, root.c_str());
    }
  }
}

TEST_F(CodegenRoot, ExecutableFolderSevenLevelsBelowFindsTheRootEightDoesNot) {
  const std::string root = T("proj");
  make_project(root);
  // From "/" the working-folder search finds no project, so a hit below can only come from the
  // executable's path.
  Cwd cwd("/");
  std::string deep = root;
  for (int i = 1; i <= 8; i++) {
    deep += "/e" + std::to_string(i);
    plat_mkdirs(deep.c_str());
    // Only the folder exists; no file is created at this path. The search needs the location, not
    // a real executable.
    corvane_exe_path_set_override((deep + "/VantarisCorvane").c_str());
    RecompLauncherCConfig config;
    EXPECT_EQ(apply(&config), i <= 7) << "level " << i;
  }
}

TEST_F(CodegenRoot, OnlyARootNobodyElseCanWriteCounts) {
  const std::string root = T("proj");
  make_project(root);
  Cwd cwd(root);
  RecompLauncherCConfig config;
  // The untouched tree has to be accepted first, otherwise the refusals below would prove nothing.
  // The two labels are those of the mode that can also rebuild.
  ASSERT_TRUE(apply(&config));
  EXPECT_STREQ(config.prepare_button_label, "Generate & rebuild…");
  EXPECT_STREQ(config.setup_generate_step_label, "2. Generate C sources & rebuild");
  struct Case {
    const char* what;
    std::string path;
    mode_t mode;
    std::string reason;
  } cases[] = {{"world-writable marker", root + "/recomp/bank00.cfg", 0646,
                root + "/recomp/bank00.cfg is writable by every user"},
               {"world-writable generator", root + "/corvane/corvane_cli.py", 0646,
                root + "/corvane/corvane_cli.py is writable by every user"},
               {"world-writable recomp folder", root + "/recomp", 0777, root + "/recomp is writable by every user"},
               {"world-writable root", root, 0757, root + " is writable by every user"}};
  // Each case spoils one path, expects the refusal with its exact reason, then restores the path
  // and expects acceptance again. That ties the refusal to that single mode. 0646 and 0757 give
  // write permission to others but not to the group, so the group rule can't be what refuses them.
  for (const Case& c : cases) {
    struct stat st;
    // The old mode is needed to restore the path later, so a failed stat ends the test before
    // anything is changed.
    ASSERT_EQ(stat(c.path.c_str(), &st), 0);
    chmod(c.path.c_str(), c.mode);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(apply(&config)) << c.what;
    std::string err = ::testing::internal::GetCapturedStderr();
    // The newline is part of the expected text, so the reason must end there and nothing may
    // follow it on the line.
    EXPECT_NE(err.find("corvane-codegen: not using " + root + " as the project root: " + c.reason + "\n"),
              std::string::npos)
        << c.what << ": " << err;
    // st_mode also carries the file type; the mask keeps just the permission bits that chmod
    // takes.
    chmod(c.path.c_str(), st.st_mode & 07777);
    EXPECT_TRUE(apply(&config)) << c.what << " restored";
  }
  // A symlinked marker: the file it points to is fine, the link is not.
  put(T("real_bank00.cfg"), "bank 0\n");
  // symlink fails when the name already exists, so the real marker has to go first.
  unlink((root + "/recomp/bank00.cfg").c_str());
  ASSERT_EQ(symlink(T("real_bank00.cfg").c_str(), (root + "/recomp/bank00.cfg").c_str()), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(apply(&config));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(root + "/recomp/bank00.cfg is a symbolic link\n"),
            std::string::npos);
}

// A tree unpacked or cloned under umask 002 (the default for a user with a
// private group): its group write bit is the user's own group's.
TEST_F(CodegenRoot, GroupWritableTreeOfTheUsersPrivateGroupCounts) {
  struct group* gr = getgrgid(getgid());
  struct passwd* pw = getpwuid(getuid());
  ASSERT_TRUE(gr && pw);
  // A private group is recognised by having the same name as the user. Without one the tree would
  // belong to a shared group, and the acceptance tested here would not apply.
  if (std::string(gr->gr_name) != pw->pw_name) GTEST_SKIP() << "this user has no private group";
  const std::string root = T("proj");
  umask(002);
  put(root + "/corvane/corvane_cli.py", "# generator\n", 0664);
  put(root + "/recomp/bank00.cfg", "bank 0\n", 0664);
  for (const char* d : {"", "/corvane", "/recomp"}) chmod((root + d).c_str(), 0775);
  umask(022);
  Cwd cwd(root);
  RecompLauncherCConfig config;
  EXPECT_TRUE(apply(&config));

  // The same tree in another group: that group's members could change the
  // generator, so the tree is refused, and said so.
  ASSERT_EQ(vtest::run_command("chgrp -R 65534 " + vtest::shell_quote(root) + " 2>/dev/null"), 0)
      << "cannot give the tree to another group";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(apply(&config));
  std::string err = ::testing::internal::GetCapturedStderr();
  // The expected text stops before the group's name, since group 65534 is called differently from
  // system to system.
  EXPECT_NE(err.find("corvane-codegen: not using " + root + " as the project root: " + root + " is writable by the group "),
            std::string::npos)
      << err;
}

// The setup wizard is forced only while the game's sources are missing or the
// force-setup variable is on: a rebuilt game in its project root opens on the
// dashboard with the embedding's own values.
TEST_F(CodegenRoot, SetupIsForcedOnlyWithoutSourcesOrWhenAsked) {
  const std::string root = T("proj");
  make_project(root);
  Cwd cwd(root);
  RecompLauncherCConfig config;
  ASSERT_TRUE(apply(&config));
  EXPECT_EQ(config.setup_forced, 1);
  EXPECT_EQ(config.setup_mode, 1);
  // This one file is what tells the host that the sources exist: adding it turns both setup values
  // from 1 to 0 with nothing else changed.
  put(root + "/src/gen/dispatch_v2.c", "/* generated */\n");
  ASSERT_TRUE(apply(&config));
  EXPECT_EQ(config.setup_forced, 0);
  EXPECT_EQ(config.setup_mode, 0);
  EXPECT_EQ(corvane_codegen_host_sources_missing(&cfg_), 0);
  {
    ScopedEnv force("CORVANE_FORCE_SETUP", "1");
    ASSERT_TRUE(apply(&config));
    EXPECT_EQ(config.setup_forced, 1);
    EXPECT_EQ(config.setup_mode, 1);
  }
  {
    // The value counts, not the mere presence of the variable: "0" leaves the wizard unforced.
    ScopedEnv off("CORVANE_FORCE_SETUP", "0");
    ASSERT_TRUE(apply(&config));
    EXPECT_EQ(config.setup_forced, 0);
  }
  // The rebuilt executable itself, started in the root: no hand-off, no wizard.
  put(root + "/build/VantarisCorvane", "#!/bin/sh\n", 0755);
  // Now both the executable's folder and the working folder lead to the same root, as they do
  // after a rebuild.
  corvane_exe_path_set_override((root + "/build/VantarisCorvane").c_str());
  ASSERT_TRUE(apply(&config));
  EXPECT_EQ(config.setup_forced, 0);
  EXPECT_EQ(config.setup_mode, 0);
  EXPECT_EQ(config.codegen_present, 1);
}

TEST_F(CodegenRoot, VariableWithoutTheMarkerIsIgnoredAndTheSearchGoesOn) {
  const std::string root = T("proj");
  make_project(root);
  // This folder has the generator but no recomp/bank00.cfg, so the variable points at half a
  // project. The host must go on to the working folder instead of giving up.
  put(T("half/corvane/corvane_cli.py"), "#\n");
  ScopedEnv env("CORVANE_PROJECT_ROOT", T("half"));
  Cwd cwd(root);
  RecompLauncherCConfig config;
  ASSERT_TRUE(apply(&config));
  EXPECT_STREQ(g_host.project_root, root.c_str());
}

TEST_F(CodegenRoot, TooLongBuildFolderIsManualMode) {
  const std::string root = T("proj");
  make_project(root);
  Cwd cwd(root);
  // 1200 characters are too many for a build folder. Generation is still offered, but the rebuild
  // callback stays null and the button no longer promises a rebuild.
  ScopedEnv env("CORVANE_BUILD_DIR", std::string(1200, 'b'));
  RecompLauncherCConfig config;
  ASSERT_TRUE(apply(&config));
  EXPECT_STREQ(config.prepare_button_label, "Generate sources…");
  EXPECT_EQ(config.rebuild, nullptr);
  EXPECT_EQ(config.setup_mode, 1);
}

// ---- Text readers ----

TEST(CodegenText, VersionPairs) {
  // Parts compare as numbers, so 1.4 is older than 1.10 although it sorts after it as text. When
  // one version runs out of parts, the longer one is newer: 1.2 to 1.2.0 gives 1, the reverse
  // gives 0. Text that is not a version, such as "beta" or "1..2", gives 0 on either side. The
  // fourteen-digit part must not upset the comparison, where the first part, 1 against 2, already
  // decides.
  struct {
    const char *installed, *latest;
    int newer;
  } cases[] = {{"1.4", "v1.10", 1}, {"1.2", "1.2.0", 1}, {"2.0", "1.9.9", 0}, {"1.0", "beta", 0},
               {"beta", "1.0", 0},  {"V3", "v3", 0},     {"", "", 0},         {"1.2.3", "1.2.3", 0},
               {"1.2.0", "1.2", 0}, {"9", "10", 1},      {"1..2", "1..3", 0}, {"1.99999999999999", "2", 1}};
  for (const auto& c : cases) EXPECT_EQ(cg_version_newer(c.installed, c.latest), c.newer) << c.installed << " vs " << c.latest;
}

TEST(CodegenText, JsonKeysOutsideStringsAndEscapes) {
  char out[64];
  // The first tag_name is inside the message text behind escaped quotes. A plain text search would
  // return x; the reader has to skip strings as a whole to reach v1.2.
  EXPECT_TRUE(json_get_string(R"({"message":"a \"tag_name\":\"x\"","tag_name":"v1.2"})", "tag_name", out, sizeof out));
  EXPECT_STREQ(out, "v1.2");
  EXPECT_TRUE(json_get_string(R"({"m":"a\tb\u0041\u00e9\u12"})", "m", out, sizeof out));
  EXPECT_STREQ(out, "a\tbA??");
  EXPECT_FALSE(json_get_string(R"({"m":""})", "m", out, sizeof out));
  EXPECT_FALSE(json_get_string(R"({"m":5})", "m", out, sizeof out));
  // A value too long for the buffer is cut and still counts as found: size 4 leaves three
  // characters and the terminator.
  EXPECT_TRUE(json_get_string(R"({"m":"abcdefgh"})", "m", out, 4));
  EXPECT_STREQ(out, "abc");
  EXPECT_FLOAT_EQ(cg_json_pct(R"({"event":"phase","pct":0.42})"), 0.42f);
  // -1 means that no usable number was found: here the key is only inside a string, and in the
  // next line its value is not a number.
  EXPECT_FLOAT_EQ(cg_json_pct(R"({"event":"phase","message":"\"pct\":0.9"})"), -1.0f);
  EXPECT_FLOAT_EQ(cg_json_pct(R"({"pct":"x"})"), -1.0f);
}

// ---- The pack ----

class CodegenToolchain : public CodegenTest {
 protected:
  void SetUp() override {
    CodegenTest::SetUp();
    make_project(T("proj"));
    // Held by pointer, like the PATH change below, so that TearDown can undo both at a chosen
    // moment.
    cwd_ = std::make_unique<Cwd>(T("proj"));
    // PATH: the fake curl and the shell tools it needs, no cmake anywhere.
    const std::string bin = T("fakebin");
    plat_mkdirs(bin.c_str());
    for (const char* tool : {"sh", "cp", "cat", "sleep", "python3", "env"}) {
      std::string real = std::string("/usr/bin/") + tool;
      (void)!symlink(real.c_str(), (bin + "/" + tool).c_str());
    }
    // This curl writes its arguments one per line, so tests can compare the command exactly. It
    // then walks the arguments to find the one after -o, and either exits with FAKE_CURL_EXIT or
    // copies FAKE_CURL_FILE there. No network is involved.
    put(bin + "/curl",
        "#!/bin/sh\n"
        "printf '%s\\n' \"$@\" > \"$FAKE_CURL_ARGS\"\n"
        "out=\n"
        "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
        "[ -n \"$FAKE_CURL_EXIT\" ] && exit \"$FAKE_CURL_EXIT\"\n"
        "cp \"$FAKE_CURL_FILE\" \"$out\"\n",
        0755);
    // PATH is replaced, not extended. With no cmake in that folder, a cmake that the host finds
    // must come from a pack.
    path_ = std::make_unique<ScopedEnv>("PATH", bin);
    args_ = std::make_unique<ScopedEnv>("FAKE_CURL_ARGS", T("curl_args.txt"));
    RecompLauncherCConfig config;
    // Wiring the host here fills g_host from T("proj"), so the tests can call the host_ functions
    // directly.
    ASSERT_TRUE(apply(&config));
  }
  void TearDown() override {
    // PATH and the working folder go back first, while the temporary tree still exists. The pack
    // settings are global and are replaced so that a pin made by one test does not reach the next.
    path_.reset();
    cwd_.reset();
    corvane_codegen_set_pack_settings_for_tests("", "", "", "");
    CodegenTest::TearDown();
  }
  // A pack zipped by Python's zipfile: entries (name, content, mode).
  std::string zip_python(const std::string& name, const std::string& spec) {
    std::string path = T(name);
    // Rows are separated by semicolons and fields by bars, so names and contents can hold neither.
    // The mode is octal and goes into the upper 16 bits of the attributes, where Unix zips keep
    // it: 100755 is a regular file with rwxr-xr-x, 120777 a symbolic link. The content is written
    // 50 times over, which gives the deflate step something to compress.
    std::string script =
        "import sys, zipfile\n"
        "out, spec = sys.argv[1], sys.argv[2]\n"
        "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for row in spec.split(';'):\n"
        "        if not row: continue\n"
        "        n, mode, data = row.split('|')\n"
        "        i = zipfile.ZipInfo(n)\n"
        "        i.create_system = 3\n"
        "        i.external_attr = int(mode, 8) << 16\n"
        "        i.compress_type = zipfile.ZIP_DEFLATED\n"
        "        z.writestr(i, data * 50)\n";
    EXPECT_EQ(vtest::run_python(script, {path, spec}), 0);
    return path;
  }
  // The digest is taken from the zip as it is now, so call this again after building another zip,
  // even under the same name.
  void pin(const std::string& zip) {
    corvane_codegen_set_pack_settings_for_tests("https://packs.test/cmake-clang-v1-linux-x64.zip", sha256_hex_of(zip).c_str(),
                                                "1.0", nullptr);
  }
  std::unique_ptr<Cwd> cwd_;
  std::unique_ptr<ScopedEnv> path_, args_;
};

// Everything sits below one folder, top/, as in many release archives. The text ends without a
// semicolon, so a test can append a further row that starts with one.
const char* kPackSpec =
    "top/bin/cmake|100755|#!/bin/sh\n;top/bin/clang|100755|#!/bin/sh\n;top/python/bin/python3|100755|#!/bin/sh\n;"
    "top/halvard-toolchain.json|100644|{\"version\":\"1.0\"};top/share/doc.txt|100644|docs ";

TEST_F(CodegenToolchain, DownloadedPackWithATopFolderIsFoundAndMatchesTheZip) {
  std::string zip = zip_python("pack.zip", kPackSpec);
  pin(zip);
  ScopedEnv file("FAKE_CURL_FILE", zip);
  char error[256] = "";
  std::vector<std::string> seen;
  // The lambda captures nothing and so converts to a plain C callback. The vector travels through
  // the user pointer, and a null text is stored as an empty string.
  auto progress = [](void* user, float, const char* text) {
    static_cast<std::vector<std::string>*>(user)->push_back(text ? text : "");
  };
  ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, progress, &seen), 1) << error;
  EXPECT_EQ(seen.front(), "Downloading portable cmake/clang (this is large; one time per machine)…");
  EXPECT_EQ(seen.back(), "Toolchain ready");
  // The pack was unpacked into cache/latest, but its root is one level lower, where bin/cmake is.
  // The host must find that folder by itself.
  EXPECT_STREQ(g_host.toolchain_root, T("cache/latest/top").c_str());
  EXPECT_STREQ(g_host.cmake, T("cache/latest/top/bin/cmake").c_str());
  EXPECT_STREQ(g_host.python, T("cache/latest/top/python/bin/python3").c_str());
  std::string args = slurp(T("curl_args.txt"));
  // The whole command is compared, in order. --proto =https keeps curl to HTTPS, and the two speed
  // options make it give up when it gets less than 1024 bytes a second for 60 seconds.
  EXPECT_EQ(args, "-fsSL\n--proto\n=https\n--retry\n3\n--retry-delay\n2\n--connect-timeout\n30\n--speed-limit\n1024\n"
                  "--speed-time\n60\n-o\n" + T("cache/dl/cmake-clang-v1-linux-x64.zip") +
                      "\nhttps://packs.test/cmake-clang-v1-linux-x64.zip\n");
  // The downloaded zip is removed once it is installed, unlike a zip the user picked.
  EXPECT_FALSE(plat_file_exists(T("cache/dl/cmake-clang-v1-linux-x64.zip").c_str()));
  // What was unpacked is what zipfile put in: names, sizes, CRC-32s and modes.
  std::string check =
      "import sys, zipfile, zlib, os, stat\n"
      "z = zipfile.ZipFile(sys.argv[1]); root = sys.argv[2]; bad = 0\n"
      "for i in z.infolist():\n"
      "    p = os.path.join(root, i.filename)\n"
      "    data = open(p, 'rb').read()\n"
      "    want = 0o755 if (i.external_attr >> 16) & 0o111 else 0o644\n"
      "    if len(data) != i.file_size or zlib.crc32(data) != i.CRC or stat.S_IMODE(os.stat(p).st_mode) != want:\n"
      "        print('mismatch', i.filename); bad = 1\n"
      "sys.exit(bad)\n";
  std::string out;
  // The script exits with 1 after a mismatch and prints the names. Modes are reduced to two: 0755
  // if the zip has any execute bit for the entry, otherwise 0644.
  EXPECT_EQ(vtest::run_python(check, {zip, T("cache/latest")}, &out), 0) << out;
  // Activation twice keeps one copy of each PATH entry.
  activate_toolchain();
  activate_toolchain();
  std::string path;
  for (const std::string& e : cg_tool_env())
    if (e.rfind("PATH=", 0) == 0) path = e;
  // The pack's folders come before the inherited PATH, so its tools win over those of the same
  // name on the machine. A second activation must not add them again.
  EXPECT_EQ(path, "PATH=" + T("cache/latest/top/python") + ":" + T("cache/latest/top/python/bin") + ":" +
                      T("cache/latest/top/bin") + ":" + T("fakebin"));
  EXPECT_EQ(getenv("CC"), nullptr) << "the launcher's own environment stays as it was";
}

TEST_F(CodegenToolchain, InfoZipPackFromAPickedFile) {
  const std::string src = T("zipsrc");
  put(src + "/bin/cmake", "#!/bin/sh\n", 0755);
  put(src + "/bin/clang", "#!/bin/sh\n", 0755);
  put(src + "/python/bin/python3", "#!/bin/sh\n", 0755);
  put(src + "/env.sh", "# env\n");
  std::string zip = T("infozip.zip");
  // zip is called by its full path because the fixture's PATH does not contain it. With -r it also
  // stores entries for the folders themselves, which the Python-made packs lack.
  ASSERT_EQ(vtest::run_command("cd " + vtest::shell_quote(src) + " && /usr/bin/zip -qr " + vtest::shell_quote(zip) + " ."),
            0);
  pin(zip);
  char error[256] = "";
  ASSERT_EQ(host_ensure_toolchain_with_progress(0, zip.c_str(), error, sizeof error, nullptr, nullptr), 1) << error;
  // This zip has no top folder, so the install folder itself is the pack's root.
  EXPECT_STREQ(g_host.toolchain_root, T("cache/offline").c_str());
  EXPECT_TRUE(plat_file_exists(zip.c_str())) << "a picked zip stays";
  struct stat st;
  ASSERT_EQ(stat(T("cache/offline/bin/cmake").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(T("cache/offline/env.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(CodegenToolchain, RefusedZipsWriteNothingOutsideStaging) {
  struct Case {
    const char* what;
    std::string spec;
    const char* message;  // start of the error
    bool right_digest;
  } cases[] = {
      {"no bin/cmake", "top/bin/ninja|100755|x;top/readme|100644|r", "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).", true},
      {"wrong digest", kPackSpec, "The toolchain zip does not match this build's pinned SHA-256", false},
      {"parent escape", std::string(kPackSpec) + ";../evil|100644|e", "Failed to extract the toolchain zip", true},
      {"absolute name", std::string(kPackSpec) + ";/abs|100644|e", "Failed to extract the toolchain zip", true},
      {"symlink entry", std::string(kPackSpec) + ";top/bin/link|120777|/etc/passwd", "Failed to extract the toolchain zip (link", true},
      {"device entry", std::string(kPackSpec) + ";top/dev|020644|x", "Failed to extract the toolchain zip (link", true},
  };
  // In every case but the wrong digest, the pin matches the zip. The refusal then has to come from
  // looking at the entries, not from the digest check that comes before it.
  for (const Case& c : cases) {
    std::string zip = zip_python("bad.zip", c.spec);
    if (c.right_digest) pin(zip);
    else corvane_codegen_set_pack_settings_for_tests(nullptr, std::string(64, 'a').c_str(), nullptr, nullptr);
    char error[256] = "";
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, zip.c_str(), error, sizeof error, nullptr, nullptr), 0) << c.what;
    // rfind with position 0 only matches at the start, so this compares the beginning of the
    // message and leaves its tail open.
    EXPECT_EQ(std::string(error).rfind(c.message, 0), 0u) << c.what << ": " << error;
    EXPECT_FALSE(plat_file_exists(T("evil").c_str())) << c.what;
    EXPECT_FALSE(plat_file_exists("/abs")) << c.what;
    // Neither the final folder nor the staging folder may remain, so a later start can't mistake a
    // half-unpacked pack for an installed one.
    EXPECT_FALSE(plat_is_dir(T("cache/offline").c_str())) << c.what;
    EXPECT_FALSE(plat_is_dir(T("cache/offline.staging").c_str())) << c.what;
  }
  // No pin at all: no install, whatever the zip.
  std::string zip = zip_python("good.zip", kPackSpec);
  corvane_codegen_set_pack_settings_for_tests(nullptr, "", nullptr, nullptr);
  char error[256] = "";
  EXPECT_EQ(host_ensure_toolchain_with_progress(0, zip.c_str(), error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "This build has no pinned SHA-256 for the toolchain pack, so no pack can be installed.");
}

TEST_F(CodegenToolchain, DownloadFailuresAndNoDownload) {
  std::string zip = zip_python("pack.zip", kPackSpec);
  pin(zip);
  char error[256] = "";
  {
    // With -f, curl exits with 22 when the server answers with an HTTP error. The host passes the
    // number on in its message.
    ScopedEnv fail("FAKE_CURL_EXIT", "22");
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error,
                 "Toolchain download failed (curl exit 22). Check your network, or pick a cmake-clang-v1 zip you "
                 "downloaded.");
  }
  // Neither a download nor a zip is allowed here, so the host can only look for existing tools.
  // The part in brackets is the reason that search failed.
  EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error,
               "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set "
               "HALVARD_TOOLCHAIN_DIR. (cmake was not found (no toolchain pack, none on PATH).)");
  // The address is plain http, so the download is turned down with a message of its own instead of
  // being tried.
  corvane_codegen_set_pack_settings_for_tests("http://packs.test/x.zip", nullptr, nullptr, nullptr);
  EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "This build has no HTTPS address for the cmake-clang-v1 pack; pick a zip instead.");
}

TEST_F(CodegenToolchain, UpdateOfferedOnlyForThePinnedVersion) {
  std::string zip = zip_python("pack.zip", kPackSpec);
  pin(zip);
  char error[256] = "";
  ASSERT_EQ(host_ensure_toolchain_with_progress(0, zip.c_str(), error, sizeof error, nullptr, nullptr), 1) << error;
  // The name field holds an escaped tag_name of v9, which must not be taken for the release's
  // version.
  put(T("latest.json"), R"({"name":"x \"tag_name\":\"v9\"","tag_name":"v1.10"})");
  ScopedEnv file("FAKE_CURL_FILE", T("latest.json"));
  corvane_codegen_set_pack_settings_for_tests(nullptr, nullptr, "1.10", "https://packs.test/releases/latest");
  char installed[64], latest[64];
  // Installed is 1.0 and the release is v1.10, which is also the pinned version, so the update is
  // offered. The leading v does not matter when versions are compared, but it stays in the text
  // handed back.
  EXPECT_EQ(host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 1);
  EXPECT_STREQ(installed, "1.0");
  EXPECT_STREQ(latest, "v1.10");
  EXPECT_NE(slurp(T("curl_args.txt")).find("--proto\n=https\n--connect-timeout\n5\n--max-time\n15\n"),
            std::string::npos);
  // The release is still v1.10 and newer than the installed pack, but this build now pins 1.9. Its
  // pin would not fit the newer zip, so nothing is offered.
  corvane_codegen_set_pack_settings_for_tests(nullptr, nullptr, "1.9", nullptr);
  EXPECT_EQ(host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 0);
}

// ---- The generator ----

class CodegenGenerate : public CodegenToolchain {
 protected:
  // A pack whose python runs the fake generator under /bin/sh.
  void install_pack(const std::string& generator) {
    std::string spec = std::string(kPackSpec);
    std::string zip = zip_python("pack.zip", spec);
    pin(zip);
    char error[256] = "";
    ASSERT_EQ(host_ensure_toolchain_with_progress(0, zip.c_str(), error, sizeof error, nullptr, nullptr), 1) << error;
    // Replaced after the install, since the pin covers the zip's contents. This python hands its
    // arguments to /bin/sh, so the generator can be a shell script. exec keeps the same process
    // id.
    put(T("cache/offline/top/python/bin/python3"), "#!/bin/sh\nexec /bin/sh \"$@\"\n", 0755);
    // No execute bit is needed, because the file is passed to the interpreter as an argument.
    put(T("proj/corvane/corvane_cli.py"), generator, 0644);
  }
  struct Report {
    float f;
    std::string text;
  };
  // Static, so that it fits the C callback type; the vector of reports comes in through the user
  // pointer.
  static void collect(void* user, float f, const char* text) {
    static_cast<std::vector<Report>*>(user)->push_back({f, text ? text : ""});
  }
};

TEST_F(CodegenGenerate, ArgumentsProgressAndSuccess) {
  // The generator runs in the project root, so "../" is the temporary folder. Its lines cover the
  // forms of output: a phase with a number, a phase with a message, an empty log message, a log
  // message, and plain text with no newline at the end.
  install_pack(
      "printf '%s\\n' \"$0\" \"$@\" > ../argv.txt\n"
      "pwd > ../cwd.txt\n"
      "echo '{\"event\":\"phase\",\"phase\":\"scan\",\"pct\":0.42}'\n"
      "echo '{\"event\":\"phase\",\"message\":\"Emitting\"}'\n"
      "echo '{\"event\":\"log\",\"message\":\"\"}'\n"
      "echo '{\"event\":\"log\",\"message\":\"wrote bank00.c\"}'\n"
      "printf 'plain line without end'\n");
  cfg_.expected_crc32 = "1234abcd";
  cfg_.expected_sha256 = "ff00";
  RecompLauncherCConfig config;
  ASSERT_TRUE(apply(&config));
  std::vector<Report> reports;
  char out[512] = "", error[256] = "";
  ASSERT_EQ(host_prepare_generate("/roms/game (1).sfc", out, sizeof out, error, sizeof error, collect, &reports), 1)
      << error;
  EXPECT_STREQ(out, "/roms/game (1).sfc");
  const std::string root = T("proj");
  // The ROM path with its space and brackets must arrive as one argument. Both checksums appear
  // here because cfg_ sets them.
  std::vector<std::string> want = {T("proj/corvane/corvane_cli.py"), "generate", "--project-root", root, "--rom",
                                   "/roms/game (1).sfc", "--cfg-dir", "recomp", "--out-dir", "src/gen", "--funcs-h",
                                   "recomp/funcs.h", "--expected-crc32", "1234abcd", "--expected-sha256", "ff00",
                                   "--json-progress"};
  std::string joined;
  for (const std::string& a : want) joined += a + "\n";
  EXPECT_EQ(slurp(T("argv.txt")), joined);
  EXPECT_EQ(slurp(T("cwd.txt")), root + "\n");
  ASSERT_GE(reports.size(), 5u);
  EXPECT_EQ(reports[0].text, "Starting corvane generate…");
  // A phase without a message is reported by its phase name, and one without pct carries -1. The
  // empty log message produces no report, which is why "wrote bank00.c" comes straight after
  // "Emitting".
  EXPECT_FLOAT_EQ(reports[1].f, 0.42f);
  EXPECT_EQ(reports[1].text, "scan");
  EXPECT_FLOAT_EQ(reports[2].f, -1.0f);
  EXPECT_EQ(reports[2].text, "Emitting");
  EXPECT_EQ(reports[3].text, "wrote bank00.c");
  EXPECT_EQ(reports.back().text, "Generate complete");
  std::string log = slurp(T("proj/build/corvane_rebuild.log"));
  EXPECT_NE(log.find("==== corvane generate ===="), std::string::npos);
  EXPECT_NE(log.find("wrote bank00.c\n"), std::string::npos);
  // The last line had no newline when the generator ended. It must still reach the log, and with a
  // newline added.
  EXPECT_NE(log.find("plain line without end\n"), std::string::npos);
  EXPECT_EQ(log.find("scan"), std::string::npos) << "phase lines stay out of the log";
}

TEST_F(CodegenGenerate, ExitCodesAndTheErrorRing) {
  install_pack(
      "for i in 1 2 3 4 5 6 7 8; do echo \"error: step $i\"; done\n"
      "echo 'obj still dirty after 100 tries'\n"
      "exit ${FAKE_GEN_EXIT:-2}\n");
  RecompLauncherCConfig config;
  cfg_.funcs_h = "";
  ASSERT_TRUE(apply(&config));
  char out[512], error[512];
  ASSERT_EQ(host_prepare_generate("/g.sfc", out, sizeof out, error, sizeof error, nullptr, nullptr), 0);
  // Eight error lines were printed and six are kept, oldest first: steps 1 and 2 have dropped out,
  // so index 0 is step 3 and index 5 is step 8.
  ASSERT_EQ(cg_step_error_count(), 6);
  EXPECT_STREQ(cg_step_error(0), "error: step 3");
  EXPECT_STREQ(cg_step_error(5), "error: step 8");
  // The message names the exit code, adds advice because of the "still dirty" line, then gives the
  // last two errors with the newest first, and ends with the log's path.
  EXPECT_EQ(std::string(error),
            "corvane generate failed (exit 2).\nFiles in this folder are dated in the future (zip from another time "
            "zone). In this folder run: find . -exec touch {} +\nerror: step 8\nerror: step 7\nLog: " +
                T("proj/build/corvane_rebuild.log"));
  ScopedEnv three("FAKE_GEN_EXIT", "3");
  // Exit code 3 means a ROM that failed verification. Its message replaces the general one, so
  // neither the ring nor the log is mentioned.
  ASSERT_EQ(host_prepare_generate("/g.sfc", out, sizeof out, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "ROM verification failed (wrong dump).");
  EXPECT_EQ(host_prepare_generate("", out, sizeof out, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "No ROM selected.");
}

// ---- Closing the launcher during a job ----

// Counts the running processes (a zombie waiting for its parent is gone) for
// which `counts` answers true, given the process's number and its process group.
int live_processes(const std::function<bool(const std::string& pid, long group)>& counts) {
  int live = 0;
  std::string listing;
  vtest::run_command("ls /proc", &listing);
  std::istringstream names(listing);
  std::string name;
  while (names >> name) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = slurp("/proc/" + name + "/stat");
    // The line reads "number (name) state parent group". The name may itself contain spaces and
    // brackets, so the fields are counted from the last closing bracket; paren + 2 skips it and
    // the space. A process that ended after the listing gives an empty text and is passed over.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (state != 'Z' && counts(name, pgrp)) live++;
  }
  return live;
}

int live_in_group(pid_t group) {
  // A missing gen.pid is read as 0. Kernel threads have process group 0, so searching for it would
  // count them.
  if (group <= 0) return 0;
  return live_processes([&](const std::string&, long pgrp) { return pgrp == group; });
}

// Running processes one of whose arguments is `arg`.
int live_with_argument(const std::string& arg) {
  return live_processes([&](const std::string& pid, long) {
    std::istringstream args(slurp("/proc/" + pid + "/cmdline"));
    std::string a;
    // The kernel separates arguments with zero bytes. Comparing whole arguments avoids counting a
    // process that merely has the text inside a longer one.
    while (std::getline(args, a, '\0'))
      if (a == arg) return true;
    return false;
  });
}

// Every file below dir with its size and modification time, one line each.
std::string tree_state(const std::string& dir) {
  // Sorted because find gives no fixed order. A folder that does not exist gives an empty text, so
  // "never created" compares equal before and after.
  std::string out;
  vtest::run_command("find " + vtest::shell_quote(dir) + " -printf '%p %s %T@\\n' 2>/dev/null | sort", &out);
  return out;
}

class CodegenClose : public CodegenGenerate {
 protected:
  void SetUp() override {
    CodegenGenerate::SetUp();
    // The cancel request belongs to the whole process. One left over from an earlier test would
    // stop this test's job before it began.
    launcher_jobs_reset_cancel();
  }
  void TearDown() override {
    // The job is stopped first, while the model and the host's folders still exist. Clearing the
    // request comes after that, so that it can't let a running job carry on.
    launcher_jobs_shutdown();
    launcher_jobs_reset_cancel();
    CodegenGenerate::TearDown();
  }
  // The launcher's model as the setup build opens it, wired to the host.
  LauncherModel* model() {
    // config_ is a member, not a local, so it lives as long as the model that was set up with its
    // address.
    apply(&config_);
    model_.reset(new LauncherModel());
    return launcher_model_init(model_.get(), nullptr, &config_, nullptr);
  }
  // Closes the launcher 0.3 s after the job started: the shutdown returns
  // within a second; what it says is how long it took.
  std::chrono::steady_clock::duration close_after_300ms(LauncherModel* m) {
    EXPECT_TRUE(m->job_running) << m->job_error;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    launcher_jobs_shutdown();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(1));
    return took;
  }
  // Nothing below dir changes once the shutdown has returned.
  void expect_still(const std::string& dir, const std::string& before) {
    // 1.2 seconds is longer than the slow generator's first sleep, so a generator that survived
    // the shutdown would have had time to write late.txt.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(tree_state(dir), before);
  }
  // A generator that says it runs (its process group in gen.pid), then keeps
  // its own child waiting and writes late.txt if it outlives a second.
  void slow_generator() {
    // $$ is the shell's process id. The tests use it as a group number, which holds when the
    // generator leads its own process group. The sleep in the background is a grandchild that only
    // goes away early if the whole group is ended.
    install_pack(
        "echo $$ > ../gen.pid\n"
        "sleep 1\n"
        "echo late > ../late.txt\n"
        "sleep 60 &\n"
        "wait\n");
  }
  // Waits (at most 10 s) for a file that is written as one line.
  bool wait_for_line(const std::string& path) {
    // The shell creates the file before echo writes to it, so existing is not enough. The closing
    // newline shows that the number is complete.
    auto done = [&] {
      std::string text = slurp(path);
      return !text.empty() && text.back() == '\n';
    };
    for (int i = 0; i < 1000 && !done(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
  pid_t generator_group() { return (pid_t)std::atol(slurp(T("gen.pid")).c_str()); }
  RecompLauncherCConfig config_;
  std::unique_ptr<LauncherModel> model_;
};

TEST_F(CodegenClose, CancelEndsTheRunningGeneratorAndItsChildren) {
  slow_generator();
  RecompLauncherCConfig config;
  ASSERT_TRUE(apply(&config));
  char out[512], error[256] = "";
  int result = -1;
  // The call blocks until the generator ends, so it runs on a thread of its own while the test
  // cancels from outside. error and result are read only after the join.
  std::thread worker([&] { result = host_prepare_generate("/g.sfc", out, sizeof out, error, sizeof error, nullptr, nullptr); });
  // Cancelling only once the generator has announced itself makes this the case of a running
  // child; the next test covers a cancel that comes first.
  ASSERT_TRUE(wait_for_line(T("gen.pid")));
  corvane_codegen_host_cancel();
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(error, "Cancelled.");
  EXPECT_EQ(live_in_group(generator_group()), 0);
  EXPECT_FALSE(plat_file_exists(T("late.txt").c_str()));
}

TEST_F(CodegenClose, ACancelBeforeTheFirstChildStartsStartsNone) {
  slow_generator();
  RecompLauncherCConfig config;
  ASSERT_TRUE(apply(&config));
  corvane_codegen_host_cancel();
  char out[512], error[256] = "";
  EXPECT_EQ(host_prepare_generate("/g.sfc", out, sizeof out, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "Cancelled.");
  EXPECT_FALSE(plat_file_exists(T("gen.pid").c_str())) << "the generator never ran";

  // The same through the launcher: a close right after the job started.
  LauncherModel* m = model();
  put(T("game.sfc"), "G");
  launcher_model_start_prepare_disc(m, T("game.sfc").c_str());
  auto start = std::chrono::steady_clock::now();
  launcher_jobs_shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Whether the generator got going before the shutdown is a matter of timing. Both outcomes are
  // fine, as long as nothing of it is left running.
  if (plat_file_exists(T("gen.pid").c_str())) {
    EXPECT_EQ(live_in_group(generator_group()), 0);
  }
  expect_still(T("proj"), tree_state(T("proj")));
  EXPECT_FALSE(plat_file_exists(T("late.txt").c_str()));
}

TEST_F(CodegenClose, TheGeneratorJob) {
  slow_generator();
  LauncherModel* m = model();
  put(T("game.sfc"), "G");
  launcher_model_start_prepare_disc(m, T("game.sfc").c_str());
  close_after_300ms(m);
  if (plat_file_exists(T("gen.pid").c_str())) {
    EXPECT_EQ(live_in_group(generator_group()), 0);
  }
  expect_still(T("proj"), tree_state(T("proj")));
  EXPECT_FALSE(plat_file_exists(T("late.txt").c_str()));
}

TEST_F(CodegenClose, ThePickedPackInstall) {
  // A large picked pack (sparse: no disk behind it) whose check alone takes
  // seconds; the pin is any digest.
  const std::string zip = T("big-pack.zip");
  put(zip, "PK");
  // Extends the two-byte file to 384 MiB without using the disk for it. The digest still has to
  // read all of it, so the close 0.3 seconds later falls in the middle of the check.
  ASSERT_EQ(truncate(zip.c_str(), (off_t)384 << 20), 0);
  corvane_codegen_set_pack_settings_for_tests(nullptr, std::string(64, 'a').c_str(), nullptr, nullptr);
  LauncherModel* m = model();
  m->toolchain_download = false;
  lm::copy(m->toolchain_zip_path, zip.c_str());
  launcher_model_start_ensure_toolchain(m);
  // Taken while the job is already running: checking a picked zip must not write anything to the
  // cache, so the state has to be the same after the close.
  const std::string before = tree_state(T("cache"));
  close_after_300ms(m);
  expect_still(T("cache"), before);
  EXPECT_FALSE(plat_is_dir(T("cache/offline").c_str()));
  EXPECT_FALSE(plat_is_dir(T("cache/offline.staging").c_str()));
}

TEST_F(CodegenClose, AStalledDownload) {
  // The release host: a loopback server that accepts and never answers.
  const std::string bin = T("realbin");
  plat_mkdirs(bin.c_str());
  ASSERT_TRUE(plat_file_exists("/usr/bin/curl")) << "curl is a declared dependency";
  for (const char* tool : {"curl", "sh"}) (void)!symlink((std::string("/usr/bin/") + tool).c_str(), (bin + "/" + tool).c_str());
  // Puts the real curl in front of the test in place of the fixture's fake one, for this test
  // only.
  ScopedEnv path("PATH", bin);
  // Close-on-exec keeps the socket out of curl and any other child, so the server belongs to this
  // process alone.
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, (sockaddr*)&addr, sizeof addr), 0);
  // The port was left at 0, so the system picks a free one and getsockname reads it back. The
  // kernel completes connections up to the backlog without accept, so curl connects and then waits
  // for a TLS reply that never comes.
  ASSERT_EQ(listen(server, 8), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(server, (sockaddr*)&addr, &len), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/cmake-clang-v1-linux-x64.zip";
  corvane_codegen_set_pack_settings_for_tests(url.c_str(), std::string(64, 'a').c_str(), nullptr, nullptr);
  LauncherModel* m = model();
  m->toolchain_download = true;
  launcher_model_start_ensure_toolchain(m);
  // The download has begun (curl's connection is queued at the server).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string before = tree_state(T("cache"));
  auto start = std::chrono::steady_clock::now();
  launcher_jobs_shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The address includes the port and is a whole argument of the curl command, so it identifies
  // this test's download among the machine's processes.
  EXPECT_EQ(live_with_argument(url), 0) << "no curl left";
  expect_still(T("cache"), before);
  close(server);
}

TEST_F(CodegenClose, UnpackingStopsBetweenEntriesAndLeavesNoStaging) {
  // Many small entries: unpacking takes long enough to be cancelled midway.
  std::string zip = T("many.zip");
  ASSERT_EQ(vtest::run_python("import sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                              "    z.writestr('top/bin/cmake', '#!/bin/sh\\n')\n"
                              "    for i in range(20000): z.writestr('top/share/f%d' % i, 'x')\n",
                              {zip}),
            0);
  pin(zip);
  char error[256] = "";
  int result = -1;
  // extract_zip is called directly, without the digest check, on a thread of its own so that it
  // can be interrupted.
  std::thread worker([&] { result = extract_zip(zip.c_str(), T("cache/offline").c_str(), error, sizeof error); });
  const std::string staging = T("cache/offline.staging");
  // The staging folder appearing is the sign that unpacking has begun. The loop also ends when the
  // call has already returned, or after 20000 waits of 200 microseconds, about 4 seconds.
  for (int i = 0; i < 20000 && !plat_is_dir(staging.c_str()) && result < 0; i++)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  launcher_jobs_request_cancel();
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(error, "Cancelled.");
  EXPECT_FALSE(plat_is_dir(staging.c_str()));
  EXPECT_FALSE(plat_is_dir(T("cache/offline").c_str()));
}

// ---- The rebuild script ----

using CodegenRebuild = CodegenGenerate;

TEST_F(CodegenRebuild, QuotedValuesComeBackByteIdentical) {
  const char* values[] = {"it's", "100% done", "$(touch pwned)", "two  blanks\tand tab", "'", "", "a\\b\"c`d`",
                          "line\nbreak"};
  for (const char* v : values) {
    // A quote inside single quotes has to be closed, escaped and reopened: it's becomes 'it'\''s'.
    // printf '%s' adds no newline, so the output can be compared byte for byte.
    std::string script = "X=" + cg_sh_quote(v) + "\nprintf '%s' \"$X\"\n";
    std::string out;
    put(T("q.sh"), script);
    // Run inside the temporary folder, so that if $(touch pwned) were ever executed, its file
    // would appear where the check after the loop looks.
    EXPECT_EQ(vtest::run_command("cd " + vtest::shell_quote(T("")) + " && /bin/sh " + vtest::shell_quote(T("q.sh")), &out), 0);
    EXPECT_EQ(out, v);
  }
  EXPECT_FALSE(plat_file_exists(T("pwned").c_str()));
}

TEST_F(CodegenRebuild, ScriptConfiguresOnceAppendsTheLogAndStartsTheGame) {
  install_pack("exit 0\n");
  // The fake cmake: a configure writes the cache, a build writes the game.
  put(T("cache/offline/top/bin/cmake"),
      "#!/bin/sh\n"
      "echo \"cmake $*\" >> \"$FAKE_CMAKE_LOG\"\n"
      "case \"$1\" in\n"
      "  -S) : > \"$4/CMakeCache.txt\" ;;\n"
      "  --build) echo 'building...'\n"
      "    printf '#!/bin/sh\\npwd > \"%s\"\\necho \"$*\" >> \"%s\"\\n' \"$FAKE_STARTED\" \"$FAKE_STARTED\" > \"$2/VantarisCorvane\"\n"
      "    chmod 755 \"$2/VantarisCorvane\" ;;\n"
      "esac\n",
      0755);
  // A quote, a command substitution and a percent sign: the name must survive both the assignment
  // in the script and the printing of it.
  cfg_.display = "Van'taris $(x) 100%";
  RecompLauncherCConfig config;
  ASSERT_TRUE(apply(&config));
  char out[512] = "", error[256] = "";
  // The host does not build anything here. It writes the helper script and returns its path, and
  // the test runs that script itself, as would happen after the launcher has closed.
  ASSERT_EQ(host_rebuild_game("", out, sizeof out, error, sizeof error, nullptr, nullptr), 1) << error;
  EXPECT_EQ(std::string(out), T("proj/build/recomp_deferred_rebuild.sh"));
  put(T("proj/build/corvane_rebuild.log"), "earlier\n");
  const std::string env = "FAKE_CMAKE_LOG=" + vtest::shell_quote(T("cmake.log")) +
                          " FAKE_STARTED=" + vtest::shell_quote(T("started.txt")) + " PATH=/usr/bin:/bin";
  // Descriptor 3 at its end already: the wait is over at once.
  std::string script = slurp(out);
  EXPECT_NE(script.find("DISPLAY_NAME='Van'\\''taris $(x) 100%'\n"), std::string::npos);
  // The first run finds no CMakeCache.txt and configures; the second finds it and goes straight to
  // the build.
  for (int run = 0; run < 2; run++) {
    std::string text;
    ASSERT_EQ(vtest::run_command("cd / && env " + env + " /bin/sh " + vtest::shell_quote(out) + " 3</dev/null", &text), 0)
        << text;
    EXPECT_NE(text.find("Starting Van'taris $(x) 100%..."), std::string::npos) << text;
  }
  // The game is started from the project root, although the script was run from "/", and it gets
  // --launcher as its only argument.
  EXPECT_EQ(slurp(T("started.txt")), T("proj") + "\n--launcher\n");
  std::string cmake_log = slurp(T("cmake.log"));
  // The first and the last match are at the same place, so the configure command appears no more
  // than once after two runs.
  EXPECT_EQ(cmake_log.find("cmake -S"), cmake_log.rfind("cmake -S")) << "configured once: " << cmake_log;
  EXPECT_NE(cmake_log.find("--build " + T("proj/build") + " --parallel --target VantarisCorvane"), std::string::npos);
  std::string log = slurp(T("proj/build/corvane_rebuild.log"));
  EXPECT_EQ(log.rfind("earlier\n", 0), 0u);
  EXPECT_NE(log.find("building..."), std::string::npos);
  // A failing build keeps its status and starts nothing.
  put(T("cache/offline/top/bin/cmake"), "#!/bin/sh\necho broken\nexit 7\n", 0755);
  unlink(T("started.txt").c_str());
  std::string text;
  // The 7 comes from cmake itself: the script logs the output but must still end with the build's
  // status, not with that of the logging.
  EXPECT_EQ(vtest::run_command("cd / && env " + env + " /bin/sh " + vtest::shell_quote(out) + " 3</dev/null", &text), 7);
  EXPECT_FALSE(plat_file_exists(T("started.txt").c_str()));
}

// The helper started with no descriptor 3 (by hand, or by a desktop that
// closed it): it waits for the parent's process id to end, then builds.
TEST_F(CodegenRebuild, WithoutDescriptorThreeItWaitsForTheParentThenBuilds) {
  install_pack("exit 0\n");
  put(T("cache/offline/top/bin/cmake"),
      "#!/bin/sh\n"
      "case \"$1\" in\n"
      "  -S) : > \"$4/CMakeCache.txt\" ;;\n"
      "  --build) printf '#!/bin/sh\\necho started > \"%s\"\\n' \"$FAKE_STARTED\" > \"$2/VantarisCorvane\"\n"
      "    chmod 755 \"$2/VantarisCorvane\" ;;\n"
      "esac\n",
      0755);
  RecompLauncherCConfig config;
  ASSERT_TRUE(apply(&config));
  char out[512] = "", error[256] = "";
  ASSERT_EQ(host_rebuild_game("", out, sizeof out, error, sizeof error, nullptr, nullptr), 1) << error;
  // The parent: a process that ends 0.6 s from now.
  std::string pid;
  // The output of sleep is redirected, so it does not hold the pipe open and the command returns
  // at once with just the process id.
  ASSERT_EQ(vtest::run_command("sleep 0.6 >/dev/null 2>&1 & echo $!", &pid), 0);
  // The script the host wrote waits for this test process, which would not end. It is written
  // again with the id of the short-lived one.
  put(out, cg_rebuild_script(std::atol(pid.c_str())), 0644);
  std::string text;
  auto start = std::chrono::steady_clock::now();
  // "3<&-" closes descriptor 3 for the script, so it has to fall back on watching the process id.
  int status = vtest::run_command("cd / && env FAKE_STARTED=" + vtest::shell_quote(T("started.txt")) +
                                      " PATH=/usr/bin:/bin /bin/sh " + vtest::shell_quote(out) + " 3<&- 2>&1",
                                  &text);
  EXPECT_EQ(status, 0) << text;
  // The limit is 500 and not 600 ms, because the sleep had already begun when the clock was read.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "it waited for the parent";
  EXPECT_NE(text.find("Configuring..."), std::string::npos) << text;
  EXPECT_EQ(slurp(T("started.txt")), "started\n");
}

// A configure that fails: its whole output is in the log, and a message box
// (zenity) names the log and shows its last lines. Without a box the failure
// waits in a note for the next start of the launcher, which shows it.
TEST_F(CodegenRebuild, AFailedConfigureIsLoggedAndShown) {
  install_pack("exit 0\n");
  // One line goes to the error stream and one to the normal output, so the log is only complete if
  // the script captures both.
  put(T("cache/offline/top/bin/cmake"),
      "#!/bin/sh\necho 'CMake Error at CMakeLists.txt:3 (find_package): SDL3 not found' >&2\necho 'Configuring "
      "incomplete, errors occurred!'\nexit 1\n",
      0755);
  RecompLauncherCConfig config;
  ASSERT_TRUE(apply(&config));
  char out[512] = "", error[256] = "";
  ASSERT_EQ(host_rebuild_game("", out, sizeof out, error, sizeof error, nullptr, nullptr), 1) << error;
  const std::string log = T("proj/build/corvane_rebuild.log"), note = T("proj/build/corvane_rebuild_failed.txt");
  vtest::FakeZenity zenity;
  std::string text;
  // The zenity stand-in first on PATH, then the shell tools the script uses.
  const std::string sh = "cd / && PATH=\"$PATH:/usr/bin:/bin\" ";
  // The script returns the failed configure's status of 1 even though it has shown a box in
  // between.
  EXPECT_EQ(vtest::run_command(sh + "/bin/sh " + vtest::shell_quote(out) + " 3</dev/null 2>&1", &text), 1) << text;
  std::string logged = slurp(log);
  EXPECT_NE(logged.find("CMake Error at CMakeLists.txt:3 (find_package): SDL3 not found\n"), std::string::npos)
      << logged << text;
  EXPECT_NE(logged.find("Configuring incomplete, errors occurred!\n"), std::string::npos);
  ASSERT_EQ(zenity.calls().size(), 1u);
  const std::vector<std::string> box = zenity.calls()[0];
  EXPECT_EQ(box[0], "--error");
  EXPECT_EQ(box[2], "--title=Vantaris");
  EXPECT_EQ(box[3].rfind("--text=Configure failed. Fix the errors in the log, then retry.\n\nLog: " + log + "\n\n", 0),
            0u)
      << box[3];
  EXPECT_NE(box[3].find("SDL3 not found\nConfiguring incomplete, errors occurred!"), std::string::npos) << box[3];
  EXPECT_FALSE(plat_file_exists(note.c_str())) << "shown, so no note";

  // No display: the note, then the next start shows it in a box and drops it.
  EXPECT_EQ(vtest::run_command(sh + "env -u DISPLAY -u WAYLAND_DISPLAY /bin/sh " + vtest::shell_quote(out) +
                                   " 3</dev/null >/dev/null 2>&1"),
            1);
  EXPECT_EQ(zenity.calls().size(), 1u);
  std::string kept = slurp(note);
  EXPECT_EQ(kept.rfind("Configure failed. Fix the errors in the log, then retry.\n\nLog: " + log, 0), 0u) << kept;
  ::testing::internal::CaptureStderr();
  // Wiring the host is what counts as the next start. It prints the note, shows it as a warning
  // box and deletes it, so a failure is announced once.
  ASSERT_TRUE(apply(&config));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("corvane-codegen: the last rebuild failed:\nConfigure failed."), std::string::npos) << err;
  ASSERT_EQ(zenity.calls().size(), 2u);
  EXPECT_EQ(zenity.calls()[1][0], "--warning");
  EXPECT_EQ(zenity.calls()[1][2], "--title=Vantaris - rebuild failed");
  EXPECT_NE(zenity.calls()[1][3].find("SDL3 not found"), std::string::npos);
  EXPECT_FALSE(plat_file_exists(note.c_str()));
}

}  // namespace
