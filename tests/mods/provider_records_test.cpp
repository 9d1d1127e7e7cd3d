// The launcher's mod records: their layout as a C compiler sees it, checked
// field by field against the widths the records are defined with, and what the
// provider leaves in them (cut texts, zero where it fills nothing).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/mods/provider_fixture.h"
#include "tests/mods/provider_records_c11.h"

// These totals pin the layout for the C++ compiler, while the test below compares single fields as
// C sees them. A width change that moves a total stops the build here, before any test runs. The
// Package total, for example, is 2,912 bytes of texts and links up to author_link_count, then
// 1,236 more, which gives 4,148.
static_assert(sizeof(RecompLauncherCModAuthorLink) == 320);
static_assert(sizeof(RecompLauncherCModPackage) == 4148);
static_assert(sizeof(RecompLauncherCModFeature) == 4412);
static_assert(sizeof(RecompLauncherCModOption) == 1128);
static_assert(sizeof(RecompLauncherCModChoice) == 256);
static_assert(sizeof(RecompLauncherCModResource) == 2344);
static_assert(sizeof(RecompLauncherCModVersion) == 40);
static_assert(sizeof(RecompLauncherCModDiagnostic) == 900);
static_assert(sizeof(RecompLauncherCModProvider) == 272);

namespace Corvane::modtest {
namespace {

// One expected field. The name is the key that is matched against the C table, so it must be
// spelled like the record's member. The alignment is given by hand because a char array of any
// width aligns to 1, which the size alone cannot tell.
struct Field {
  const char* name;
  size_t size;
  size_t align;
};

constexpr size_t kLinks = 8 * 320;  // author links: chars only, alignment 1

Field text(const char* name, size_t n) { return {name, n, 1}; }
Field i32(const char* name) { return {name, 4, 4}; }
Field i64(const char* name) { return {name, 8, 8}; }
// Pointers are taken as 8 bytes wide, so these expectations hold for 64-bit targets only.
Field ptr(const char* name) { return {name, 8, 8}; }

// The records as defined: fields in order with their widths; offsets follow
// from natural alignment.
const std::map<std::string, std::vector<Field>>& definitions() {
  // Built once and handed out by reference. The layout test compares a find() result with the
  // end() of a second call, which is valid only because both calls reach the same map.
  static const std::map<std::string, std::vector<Field>> defs = {
      {"RecompLauncherCModAuthorLink", {text("label", 64), text("url", 256)}},
      {"RecompLauncherCModPackage",
       {text("id", 96), text("version", 32), text("name", 128), text("author", 96), text("author_links", kLinks),
        i32("author_link_count"), text("description", 512), text("license", 64), text("source_label", 128),
        text("source_url", 256), text("status", 256), i32("enabled"), i32("option_count"), i32("removable"),
        i32("needs_attention")}},
      {"RecompLauncherCModFeature",
       {text("id", 96), text("package_id", 96), text("version", 32), text("package_name", 128), text("name", 128),
        text("author", 96), text("author_links", kLinks), i32("author_link_count"), text("description", 512),
        text("source_label", 128), text("source_url", 256), text("group", 96), text("status", 256), i32("enabled"),
        i32("option_count"), i32("needs_attention"), i32("camera_controls"), i32("concealable"), i32("stage")}},
      {"RecompLauncherCModOption",
       {text("id", 96), text("label", 128), text("description", 512), text("type", 96), text("value", 128),
        text("default_value", 128), i32("kind"), i64("min"), i64("max"), i64("step"), i32("choice_count"),
        i32("read_only")}},
      {"RecompLauncherCModChoice", {text("value", 128), text("label", 128)}},
      {"RecompLauncherCModResource",
       {text("id", 96), text("label", 128), text("description", 512), text("path", 1024), text("status", 256),
        text("file_patterns", 128), text("file_description", 128), i32("required"), i32("valid"),
        text("format", 64)}},
      {"RecompLauncherCModVersion", {text("version", 32), i32("selected"), i32("removable")}},
      {"RecompLauncherCModDiagnostic",
       {i32("severity"), text("subject", 192), text("message", 512), text("related_package", 96),
        text("related_feature", 96)}},
      {"RecompLauncherCModProvider",
       {ptr("ctx"), ptr("package_count"), ptr("package_get"), ptr("option_get"), ptr("choice_get"),
        ptr("version_count"), ptr("version_get"), ptr("install"), ptr("remove"), ptr("enable"), ptr("select"),
        ptr("set_option"), ptr("commit"), ptr("error"), ptr("feature_count"), ptr("feature_get"),
        ptr("feature_option_get"), ptr("feature_choice_get"), ptr("feature_enable"), ptr("feature_set_option"),
        ptr("diagnostic_count"), ptr("diagnostic_get"), ptr("archive_extension"), ptr("archive_description"),
        ptr("commit_for_netplay"), ptr("feature_resource_count"), ptr("feature_resource_get"),
        ptr("feature_resource_set_path"), ptr("failed_package_count"), ptr("failed_package_get"),
        i32("conceal_features"), i32("background_prepare"), ptr("prepare_begin"), ptr("selection_fingerprint"),
        ptr("reserved_slot33")}},
  };
  return defs;
}

struct Placed {
  size_t offset, size;
};

// Places fields in order, the way a C compiler does: each offset is rounded up to the field's
// alignment, and the total to the largest alignment seen. In the Option record kind ends at 1092,
// so min goes to (1092 + 7) / 8 * 8 = 1096 and four bytes of padding lie between them.
std::map<std::string, Placed> lay_out(const std::vector<Field>& fields, size_t* total) {
  std::map<std::string, Placed> out;
  size_t at = 0, align = 1;
  for (const Field& f : fields) {
    at = (at + f.align - 1) / f.align * f.align;
    // Keyed by name, so a name may occur only once within a record; a second one would overwrite
    // the first offset.
    out[f.name] = {at, f.size};
    at += f.size;
    align = std::max(align, f.align);
  }
  *total = (at + align - 1) / align * align;
  return out;
}

class ModProviderRecords : public ProviderTest {};

// Walks the rows reported from C, finds each record's definition and compares offset and size with
// what lay_out computes. The count per record at the end catches the opposite gap, a defined field
// that C never reported.
TEST_F(ModProviderRecords, EveryFieldSitsWhereItsDefinitionPutsIt) {
  size_t count = 0;
  const ModRecordFieldC11* c = mod_records_c11_fields(&count);
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < count; ++i) {
    auto def = definitions().find(c[i].record);
    // An unknown record has to end the test here, since def is dereferenced next.
    ASSERT_NE(def, definitions().end()) << c[i].record;
    size_t total = 0;
    const auto placed = lay_out(def->second, &total);
    SCOPED_TRACE(std::string(c[i].record) + "." + c[i].field);
    // An empty field name marks the row for the whole record. It is compared with the rounded
    // total and is not counted as a field.
    if (!*c[i].field) {
      EXPECT_EQ(c[i].size, total);
      continue;
    }
    auto f = placed.find(c[i].field);
    ASSERT_NE(f, placed.end());
    EXPECT_EQ(c[i].offset, f->second.offset);
    EXPECT_EQ(c[i].size, f->second.size);
    ++seen[c[i].record];
  }
  // Every defined field was compared.
  for (const auto& [record, fields] : definitions()) EXPECT_EQ(seen[record], fields.size()) << record;
  // The table's slots are 8 bytes each; slot 30 holds two 32-bit flags.
  size_t total = 0;
  const auto slots = lay_out(definitions().at("RecompLauncherCModProvider"), &total);
  // Thirty pointers, one slot for the two flags and three more pointers make 34 slots, or 272
  // bytes.
  EXPECT_EQ(total, 34u * 8u);
  EXPECT_EQ(slots.at("conceal_features").offset, 30u * 8u);
  EXPECT_EQ(slots.at("background_prepare").offset, 30u * 8u + 4u);
  EXPECT_EQ(slots.at("reserved_slot33").offset, 33u * 8u);
}

std::string manifest_text(const std::string& id, const std::string& version, const std::string& top,
                          const std::string& body) {
  // The text in top must come before the [[target]] header, because in TOML a key belongs to the
  // last table opened above it. The body follows the target and therefore has to open its own
  // tables. Values are pasted in unescaped, so they must not contain quotes or backslashes.
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"Pack\"\n" + top +
         "[[target]]\ngame_id = \"kesh-jp\"\nrom_sha256 = \"" + kSha + "\"\n" + body;
}

TEST_F(ModProviderRecords, LongTextsAreCutAndUnfilledFieldsAreZero) {
  // Chosen around the field widths: 600 characters overflow the 512-byte descriptions and 40
  // overflow the 32-byte versions, while 200 fit. A cut text keeps width minus one characters, 511
  // or 31, which leaves room for the terminating zero.
  const std::string long_text(600, 'd'), short_text(200, 's'), version(40, '7');
  const std::string body =
      "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\ndescription = \"" + long_text +
      "\"\n"
      "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\ndefault = 5\n"
      "min = 0\nmax = 10\ndescription = \"" + long_text + "\"\n"
      "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
      "[[option.choice]]\nvalue = \"a\"\nlabel = \"Choice A\"\n"
      "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\ndescription = \"" + short_text + "\"\n";
  install_manifest(root(), "long", version, manifest_text("long", version, "description = \"" + long_text +
                                                                               "\"\nauthor = \"Ann\"\n", body));
  install_manifest(root(), "short", "1.0", manifest_text("short", "1.0", "description = \"" + short_text + "\"\n",
                                                         "[[feature]]\nid = \"main\"\nname = \"M\"\n"));
  // A failed ASSERT inside start() only leaves start(), so the wrapper is what stops this test
  // before it uses a null table.
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(p->package_count(p->ctx), 2);

  const RecompLauncherCModPackage pkg = package_at(0);
  EXPECT_STREQ(pkg.id, "long");
  EXPECT_EQ(std::string(pkg.description), long_text.substr(0, 511));
  EXPECT_EQ(std::string(pkg.version), version.substr(0, 31));
  EXPECT_STREQ(pkg.author, "Ann");
  // An author name alone yields no links: the whole array and its count must be zero although the
  // record came in full of 0xFF.
  EXPECT_TRUE(all_zero_bytes(pkg.author_links, sizeof pkg.author_links));
  EXPECT_EQ(pkg.author_link_count, 0);
  EXPECT_TRUE(all_zero(pkg.source_label));
  EXPECT_TRUE(all_zero(pkg.source_url));
  // "long" and its terminator take 5 bytes, so the other 91 of the 96 are checked.
  EXPECT_TRUE(all_zero_bytes(pkg.id + 5, sizeof pkg.id - 5));  // after the text, zeros
  EXPECT_EQ(pkg.option_count, 2);
  EXPECT_EQ(package_at(1).description, short_text);

  RecompLauncherCModFeature f = feature_of("long", "main");
  EXPECT_EQ(std::string(f.description), long_text.substr(0, 511));
  EXPECT_EQ(std::string(f.version), version.substr(0, 31));
  EXPECT_STREQ(f.package_name, "Pack");
  // The manifest names no group, so this is the provider's default.
  EXPECT_STREQ(f.group, "General");
  EXPECT_TRUE(all_zero_bytes(f.author_links, sizeof f.author_links));
  EXPECT_EQ(f.author_link_count, 0);
  EXPECT_TRUE(all_zero(f.source_label));
  EXPECT_TRUE(all_zero(f.source_url));
  EXPECT_EQ(f.camera_controls, 0);
  EXPECT_EQ(f.stage, 0);
  EXPECT_EQ(f.concealable, 0);

  RecompLauncherCModVersion v = version_at("long", 0);
  EXPECT_EQ(std::string(v.version), version.substr(0, 31));
  EXPECT_EQ(v.selected, 1);

  // Filled in place, not through a helper that returns a copy: the padding is examined below, and
  // copying a struct need not preserve padding bytes.
  auto o = dirty<RecompLauncherCModOption>();
  ASSERT_EQ(p->feature_option_get(p->ctx, "long", "main", 0, &o), 1);
  EXPECT_EQ(std::string(o.description), long_text.substr(0, 511));
  EXPECT_STREQ(o.type, "integer");
  EXPECT_EQ(o.read_only, 0);
  // The padding between kind and min is cleared with the rest.
  const size_t kind_end = offsetof(RecompLauncherCModOption, kind) + sizeof o.kind;
  EXPECT_TRUE(all_zero_bytes(reinterpret_cast<const char*>(&o) + kind_end,
                             offsetof(RecompLauncherCModOption, min) - kind_end));

  auto choice = dirty<RecompLauncherCModChoice>();
  ASSERT_EQ(p->feature_choice_get(p->ctx, "long", "main", "mode", 0, &choice), 1);
  EXPECT_STREQ(choice.label, "Choice A");
  EXPECT_TRUE(all_zero_bytes(choice.value + 2, sizeof choice.value - 2));

  auto r = dirty<RecompLauncherCModResource>();
  ASSERT_EQ(p->feature_resource_get(p->ctx, "long", "main", 0, &r), 1);
  EXPECT_EQ(r.description, short_text);
  // No file was chosen for this resource, which also causes the diagnostic checked below.
  EXPECT_TRUE(all_zero(r.path));

  // The resource has no file: one diagnostic, whose related ids stay empty.
  ASSERT_EQ(p->diagnostic_count(p->ctx, "long", "main"), 1);
  auto d = dirty<RecompLauncherCModDiagnostic>();
  ASSERT_EQ(p->diagnostic_get(p->ctx, "long", "main", 0, &d), 1);
  EXPECT_EQ(d.severity, 2);
  EXPECT_STREQ(d.subject, "resource:rom");
  EXPECT_TRUE(all_zero(d.related_package));
  EXPECT_TRUE(all_zero(d.related_feature));
}

}  // namespace
}  // namespace Corvane::modtest
