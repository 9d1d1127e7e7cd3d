// Netplay mod sets on mods roots on disk: the effective set (against an
// independent Python model), the check codes, adoption and the temporary
// selection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mods/launcher_provider.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_sets.h"
#include "mods/mod_state.h"
#include "mods/cosmetic_allowlist.h"
#include "tests/mods/mod_fixture.h"

namespace Corvane::modtest {
namespace {

namespace fs = std::filesystem;

// The first call passes no buffer and only learns the length n, which leaves out the closing zero.
// The second gets n + 1 bytes and must report the same n. The string is then built up to the first
// zero byte, so the buffer has to come back terminated.
std::string effective() {
  const int n = snes_mod_runtime_effective_set_c(nullptr, 0);
  std::vector<char> buffer(static_cast<size_t>(n) + 1, 'x');
  EXPECT_EQ(snes_mod_runtime_effective_set_c(buffer.data(), static_cast<uint32_t>(buffer.size())), n);
  return std::string(buffer.data());
}

struct Outcome {
  int code;
  std::string message;
};

// The buffer is one byte longer than the capacity the call is told, and starts full of 'x'. The
// returned message ends at the first zero byte, so a test with a small capacity sees exactly where
// the text was cut.
Outcome check(const char* host, uint32_t capacity = 160) {
  std::vector<char> message(capacity + 1, 'x');
  int code = snes_mod_runtime_check_set_c(host, message.data(), capacity);
  return {code, message.data()};
}

// Same buffer scheme as check(), but on success this call changes the live selection, so the order
// of calls within a test matters.
Outcome adopt(const char* host, uint32_t capacity = 160) {
  std::vector<char> message(capacity + 1, 'x');
  int code = snes_mod_runtime_adopt_set_c(host, message.data(), capacity);
  return {code, message.data()};
}

// The caller's text goes last because it may open [[option.choice]] tables, and any key after
// those would belong to the choice instead of the option. An empty rest declares an option with no
// type.
std::string option(const std::string& feature_id, const std::string& id, const std::string& rest) {
  return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id + "\"\n" + rest;
}

const std::string kLevel = "type = \"integer\"\ndefault = 3\nmin = 0\nmax = 10\n";
const std::string kMode =
    "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
    "[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n";

// Packages and state.toml have to be on disk before start(), which is the step that loads them
// into the runtime. Each test therefore installs first, then writes its state file if it needs
// one, then starts.
class ModSet : public RuntimeTest {
 protected:
  void add(const std::string& id, const std::string& version, const std::string& body) {
    install_manifest(root(), id, version, manifest(id, version, body));
  }
  // A failed ASSERT here only leaves this helper, not the test that called it. That is why callers
  // wrap it in ASSERT_NO_FATAL_FAILURE.
  void start() {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root(), "kesh-jp", kSha, &error)) << error;
  }
  // pkg 1.0 (main on with two options, extra off), other 2.0 (o on), and an
  // older pkg 0.9 that is not selected.
  void standard_root() {
    add("pkg", "1.0", feature("main", true) + option("main", "mode", kMode) + option("main", "level", kLevel) +
                          feature("extra", false));
    add("pkg", "0.9", feature("main", true));
    add("other", "2.0", feature("o", true));
    ASSERT_NO_FATAL_FAILURE(start());
  }
  fs::path state() const { return root() / "state.toml"; }
};

// The return value is the full length of the text, 7 for "(none)\n", whatever the capacity is. A
// caller can therefore detect a cut text by comparing the two.
TEST_F(ModSet, NoneBeforeInitialisationAndWithNothingOn) {
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(snes_mod_runtime_effective_set_c(buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "(none)\n");
  std::memset(buffer, 'x', sizeof buffer);
  // With capacity 1 there is room for the closing zero alone; the 'x' left in buffer[1] shows that
  // nothing was written past it.
  EXPECT_EQ(snes_mod_runtime_effective_set_c(buffer, 1), 7);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 'x');
  // Capacity 4 holds three characters and the zero.
  EXPECT_EQ(snes_mod_runtime_effective_set_c(buffer, 4), 7);
  EXPECT_STREQ(buffer, "(no");
  EXPECT_EQ(snes_mod_runtime_effective_set_c(nullptr, 16), 7);
  EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 0);
  // Nothing to adopt into: no state file appears anywhere.
  const fs::path cwd = fs::current_path();
  // The working directory moves to the test's own directory, so a state file written under a
  // relative path would turn up where the last check looks. It is restored before the results are
  // tested.
  fs::current_path(dir_.path());
  EXPECT_EQ(check("").code, 3);
  Outcome o = adopt("");
  fs::current_path(cwd);
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.message, "mod runtime is not initialized");
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "state.toml"));

  add("pkg", "1.0", feature("main", false) + feature("other", false));
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(effective(), "(none)\n");
}

// The options are declared as zeta, alpha, mid and must come out as alpha, mid, zeta. A stored
// value wins over the default even when it is empty, so alpha prints "alpha=" and not 3, while
// zeta, with neither type nor stored value, prints false.
TEST_F(ModSet, OptionsSortedByIdAndStoredValuesWritten) {
  add("pkg", "1.0",
      feature("main", true) + option("main", "zeta", "") + option("main", "alpha", kLevel) +
          option("main", "mid", kMode) + feature("plain", true) + feature("off", false));
  // Only main has a stored entry; plain is on and off is off through their manifest defaults.
  write_text(state(),
             "format_version = 1\n[[feature]]\npackage_id = \"pkg\"\nid = \"main\"\nenabled = true\n"
             "[feature.values]\nalpha = \"\"\nmid = \"b\"\n");
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(effective(), "pkg@1.0/main alpha= mid=b zeta=false\npkg@1.0/plain\n");
}

TEST_F(ModSet, MatchesAnIndependentModel) {
  add("alpha", "1.0", feature("one", true) + option("one", "mode", kMode) + option("one", "level", kLevel) +
                          option("one", "flag", "type = \"boolean\"\ndefault = true\n") + feature("two", false));
  // Newer than 1.0, but the state file selects 1.0, so neither the feature new nor the changed
  // default of one may show.
  add("alpha", "1.10", feature("one", false) + feature("new", true));
  add("beta", "2.0", feature("b", true) + option("b", "n", kLevel));
  add("beta", "3.0", feature("b", true) + feature("c", true));
  add("gamma", "0.1", feature("g", false) + option("g", "x", kMode));
  add("delta", "1.0",
      feature("d1", true) + feature("d2", true) + "[[feature]]\nid = \"look\"\nname = \"L\"\n"
                                                  "default_enabled = true\npresentation_only = true\n");
  // Each entry sets up one rule: an older version selected, an uninstalled one, a package that is
  // not there at all, an empty version, values stored blank, and features switched against their
  // manifest default in both directions.
  write_text(state(),
             "format_version = 1\n"
             "[[package]]\nid = \"alpha\"\nversion = \"1.0\"\n"
             "[[package]]\nid = \"beta\"\nversion = \"9.9\"\n"  // not installed: falls back, still recorded
             "[[package]]\nid = \"ghost\"\nversion = \"1.0\"\n"
             "[[package]]\nid = \"gamma\"\nversion = \"\"\n"
             "[[feature]]\npackage_id = \"alpha\"\nid = \"two\"\nenabled = true\n"
             "[feature.values]\n"
             "[[feature]]\npackage_id = \"alpha\"\nid = \"one\"\nenabled = true\n"
             "[feature.values]\nmode = \"b\"\nlevel = \"\"\n"
             "[[feature]]\npackage_id = \"gamma\"\nid = \"g\"\nenabled = true\n"
             "[feature.values]\nx = \"b\"\n"
             "[[feature]]\npackage_id = \"beta\"\nid = \"c\"\nenabled = false\n"
             "[[feature]]\npackage_id = \"delta\"\nid = \"d2\"\nenabled = false\n");
  std::string model;
  const std::string script = read_text(std::string(VANTARIS_SOURCE_DIR) + "/tests/mods/modset_model.py");
  ASSERT_FALSE(script.empty());
  // The model gets the mods root as its argument and runs before the runtime starts, so it works
  // from the files exactly as the test wrote them.
  ASSERT_EQ(vtest::run_python(script, {root().string()}, &model), 0);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string text = effective();
  EXPECT_EQ(text, model);
  // The fixture exercises what it claims to.
  EXPECT_NE(text.find("beta@9.9/b"), std::string::npos) << text;
  // flag comes from its default, level is stored blank and mode is stored as b. The blank is
  // printed as it stands, not replaced by the default 3.
  EXPECT_NE(text.find("alpha@1.0/one flag=true level= mode=b\n"), std::string::npos) << text;
  // An empty stored version selects the installed 0.1, and that number is what gets printed.
  EXPECT_NE(text.find("gamma@0.1/g x=b\n"), std::string::npos) << text;
  EXPECT_NE(text.find("delta@1.0/look\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ghost"), std::string::npos) << text;
}

// Code 0 means equal sets, 1 a missing package, 2 a missing version and 3 any other difference.
// Host lines are judged in order and the first problem decides: ghost before pkg/nope gives 1, the
// reverse order gives 3.
TEST_F(ModSet, CheckCodesAndMessages) {
  ASSERT_NO_FATAL_FAILURE(standard_root());
  const std::string local = effective();
  ASSERT_EQ(local, "other@2.0/o\npkg@1.0/main level=3 mode=a\n");
  // The general message, used when no single host line can be blamed but the two sets still are
  // not equal.
  const std::string differs = "your selection differs; match the host's";
  // Lines without "@" or "/" are skipped, not reported. An option token splits at its first "=",
  // so "level==3" asks for the value "=3". A carriage return is not stripped and becomes part of
  // the feature name.
  struct Case {
    std::string host;
    int code;
    std::string message;
  } cases[] = {
      {local, 0, ""},
      {local + "\n", 3, differs},
      {"", 3, differs},
      {"ghost@1/x\npkg@1.0/nope\n", 1, "missing mod: ghost"},
      {"pkg@1.0/nope\nghost@1/x\n", 3, "pkg has no feature nope"},
      {"pkg@9.9/main\n", 2, "pkg needs version 9.9"},
      {"pkg@0.9/main\nother@2.0/o\n", 3, differs},
      {"pkg@0.9/extra\n", 3, "pkg has no feature extra"},  // the host's version decides
      {"pkg@1.0/main level=3 junk mode=b\n", 3, differs},   // a token without "=" is ignored
      {"pkg@1.0/main mode=a b\n", 3, differs},              // a value with a blank: the rest is ignored
      {"pkg@1.0/main color=red\n", 3, "pkg has no option color"},
      {"pkg@1.0/main level=11\n", 3, "level=11 not available here"},
      {"pkg@1.0/main level==3\n", 3, "level==3 not available here"},
      {"pkg@1.0/main\r\n", 3, "pkg has no feature main\r"},
      {"(none)\nno at sign\nx@no slash\n\n", 3, differs},
      {"@1.0/main\n", 1, "missing mod: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Outcome o = check(c.host.c_str());
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.message, c.message);
  }
  EXPECT_EQ(check(nullptr).code, 3);
  EXPECT_EQ(check(nullptr).message, "no set supplied");
  // Capacity 8 leaves seven characters and the closing zero.
  EXPECT_EQ(check("ghost@1/x\n", 8).message, "missing");
  // The code does not depend on there being room for a message.
  EXPECT_EQ(snes_mod_runtime_check_set_c("ghost@1/x\n", nullptr, 0), 1);
  // A host text far larger than any buffer is read whole.
  std::string huge(200000, '\n');
  // The 200000 blank lines are skipped, so the code 1 can only come from the very last line.
  huge += "ghost@1/x\n";
  EXPECT_EQ(check(huge.c_str()).code, 1);
}

// The 5000-character value is not one of the choices of mode, yet it is listed as stored and makes
// the local text too long. Both calls then answer 4, whatever the host sent.
TEST_F(ModSet, LocalSetTooLargeToCompare) {
  add("pkg", "1.0", feature("main", true) + option("main", "mode", kMode));
  write_text(state(), "format_version = 1\n[[feature]]\npackage_id = \"pkg\"\nid = \"main\"\nenabled = true\n"
                      "[feature.values]\nmode = \"" + std::string(5000, 'v') + "\"\n");
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_GT(effective().size(), 4095u);
  const std::string before = read_text(state());
  // Both calls run while the list is being built, before the first pass of the loop, so the file
  // comparison after it covers the check and the adoption together.
  for (Outcome o : {check("pkg@1.0/main\n"), adopt("pkg@1.0/main\n")}) {
    EXPECT_EQ(o.code, 4);
    EXPECT_EQ(o.message, "local mod set too large to compare");
  }
  EXPECT_EQ(read_text(state()), before);
}

// The host's set leaves out other/o, which is on locally, so adopting has to switch features off
// as well as on. The result lists main before extra, as the manifest does, not alphabetically.
TEST_F(ModSet, AdoptionSwitchesToTheHostsSetAndSaves) {
  ASSERT_NO_FATAL_FAILURE(standard_root());
  const std::string host = "pkg@1.0/main level=7 mode=b\npkg@1.0/extra\n";
  EXPECT_EQ(check(host.c_str()).code, 3);
  Outcome o = adopt(host.c_str());
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(effective(), host);
  EXPECT_EQ(check(host.c_str()).code, 0);
  const std::string saved = read_text(state());
  // Values are saved as quoted text, even for an integer option.
  EXPECT_NE(saved.find("level = \"7\""), std::string::npos) << saved;
  // Equal sets: nothing to adopt, nothing written.
  fs::remove(state());
  // With the file removed, any write would bring it back, so its absence proves that an equal set
  // saves nothing.
  EXPECT_EQ(adopt(host.c_str()).code, 0);
  EXPECT_FALSE(fs::exists(state()));
  EXPECT_EQ(adopt(nullptr).message, "no set supplied");

  // An empty host set switches off everything that counts, and saves.
  o = adopt("");
  // An empty text is a valid set with no features, unlike a null pointer, which is refused.
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(effective(), "(none)\n");
  EXPECT_EQ(read_text(state()).find("enabled = true"), std::string::npos) << read_text(state());
}

TEST_F(ModSet, AdoptionTakesTheHostsVersionWithoutItsOtherDefaults) {
  add("pkg", "1.0", feature("main", true));
  add("pkg", "2.0", feature("main", false) + feature("bonus", true));
  write_text(state(), "format_version = 1\n[[package]]\nid = \"pkg\"\nversion = \"1.0\"\n");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(effective(), "pkg@1.0/main\n");
  EXPECT_EQ(adopt("pkg@2.0/main\n").code, 0);
  EXPECT_EQ(effective(), "pkg@2.0/main\n");
  EXPECT_EQ(runtime().selections["pkg"].version, "2.0");
}

TEST_F(ModSet, AdoptionThatCannotAdoptLeavesEverythingAsItWas) {
  ASSERT_NO_FATAL_FAILURE(standard_root());
  // Saved first, so that there is a file to compare with after each failed adoption.
  ASSERT_TRUE(save_state(runtime()));
  const std::string file = read_text(state());
  const std::string local = effective();
  const Validation validation = runtime().validation;
  struct Case {
    const char* host;
    int code;
    const char* message;
  } cases[] = {
      {"ghost@1.0/x\n", 1, "missing mod: ghost"},
      {"pkg@7.0/main\n", 2, "pkg needs version 7.0"},
      // Passes the check's first line, then fails part-way: nothing half-adopted stays.
      {"pkg@1.0/extra\npkg@1.0/nope\n", 3, "could not enable pkg/nope"},
      {"pkg@0.9/main\npkg@1.0/nope\n", 3, "could not enable pkg/nope"},
  };
  // The rows share one runtime, so each also relies on the one before having left nothing behind.
  // The last row names version 0.9 before it fails, which is why the selected version is checked
  // as well as the set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Outcome o = adopt(c.host);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(read_text(state()), file);
    EXPECT_EQ(effective(), local);
    EXPECT_EQ(runtime().selections["pkg"].version, "1.0");
    EXPECT_EQ(runtime().validation.diagnostics.size(), validation.diagnostics.size());
  }
  // The message is cut to the caller's capacity.
  EXPECT_EQ(adopt("ghost@1.0/x\n", 5).message, "miss");
}

// During a temporary selection the live choice and the saved one part ways: saving writes the
// choice held at the first begin, and ending returns to it. Resource paths are the exception, kept
// on both sides.
TEST_F(ModSet, TemporarySelectionKeepsTheSavedChoice) {
  add("pkg", "1.0", feature("main", true) + feature("extra", false) +
                        "[[resource]]\nfeature = \"main\"\nid = \"file\"\nlabel = \"F\"\nrequired = false\n");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(save_state(runtime()));
  const std::string begin_file = read_text(state());
  snes_mod_runtime_end_temporary_c();  // none active: nothing happens
  EXPECT_FALSE(runtime().temporary);

  EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
  ASSERT_EQ(provider_feature_enable(nullptr, "pkg", "extra", 1), 1);
  // extra is already on here. A new snapshot would take it in, and ending would then leave extra
  // on beside main.
  EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 1);  // the first snapshot stays
  EXPECT_EQ(adopt("pkg@1.0/extra\n").code, 0);
  EXPECT_EQ(effective(), "pkg@1.0/extra\n");
  EXPECT_EQ(read_text(state()), begin_file);  // saved, but the begin-time choice

  ASSERT_EQ(provider_feature_resource_set_path(nullptr, "pkg", "main", "file", "/picked/file.bin"), 1);
  // main is off in the live set after the adoption, yet the file must show it enabled, together
  // with the path just picked.
  ASSERT_TRUE(save_state(runtime()));
  const std::string with_path = read_text(state());
  EXPECT_NE(with_path.find("/picked/file.bin"), std::string::npos);
  EXPECT_NE(with_path.find("id = \"main\"\nenabled = true"), std::string::npos) << with_path;

  snes_mod_runtime_set_cosmetic_allow_c("pkg@1.0");
  // Forced to false so that the check below can tell whether ending commits the restored selection
  // again.
  runtime().committed.ok = false;
  snes_mod_runtime_end_temporary_c();
  EXPECT_FALSE(runtime().temporary);
  EXPECT_TRUE(runtime().saved_selections.empty());
  // Both the enabled extra and the adopted set are gone, while the path picked in between stays.
  EXPECT_EQ(effective(), "pkg@1.0/main\n");
  EXPECT_EQ(runtime().selections["pkg"].features["main"].resource_paths["file"], "/picked/file.bin");
  EXPECT_EQ(runtime().cosmetic_allow, "");
  EXPECT_TRUE(runtime().committed.ok);
  EXPECT_EQ(read_text(state()), with_path);  // ending writes nothing
}

}  // namespace
}  // namespace Corvane::modtest
