/*
 * Checks the small validators and lookups of the package module without touching the disk: package
 * ids, digest texts, option values and resources. The tests are mostly tables in which each row
 * pairs an input with the expected verdict, and for option values also the exact message. The
 * tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "mods/mod_package.h"

namespace Corvane {
namespace {

// Dots are fine inside an id, even doubled, but not at either end. The longest valid id has 96
// characters. The row with a zero byte gives its length explicitly, since a plain literal would
// end at "nul" and be valid.
TEST(ModPackage, ValidId) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"kesh.localization", true}, {"a", true}, {"a..b", true}, {"0-9_x.y", true}, {std::string(96, 'a'), true},
      {"", false}, {".hidden", false}, {"trailing.", false}, {"Upper", false}, {"has space", false},
      {std::string(97, 'a'), false}, {"tab\tx", false}, {"slash/x", false}, {std::string("nul\0x", 5), false},
      {"\xc3\xa9", false}, {".", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_id(c.id), c.valid) << '"' << c.id << '"';
}

// Length and alphabet must both match: 64 or 40 digits, lower-case hex only. No text passes as
// both kinds.
TEST(ModPackage, DigestTexts) {
  const std::string sha256(64, 'a'), sha1(40, '0');
  struct Case {
    std::string text;
    bool sha256, sha1;
  } cases[] = {
      {sha256, true, false},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true, false},
      {std::string(63, 'a'), false, false},
      {std::string(65, 'a'), false, false},
      {std::string(64, 'A'), false, false},  // upper case is refused
      {std::string(63, 'a') + "g", false, false},
      {sha1, false, true},
      {std::string(39, '0') + "F", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_sha256(c.text), c.sha256) << c.text;
    EXPECT_EQ(valid_sha1(c.text), c.sha1) << c.text;
  }
}

// The label is fixed because the expected messages start with it. The defaults allow just 0 and 1.
Option make_option(int32_t kind, int64_t min = 0, int64_t max = 1, int64_t step = 1) {
  Option o;
  o.label = "Speed";
  o.kind = kind;
  o.min = min;
  o.max = max;
  o.step = step;
  return o;
}

TEST(ModPackage, OptionValues) {
  Option choice = make_option(kOptionChoice);
  choice.choices = {{"off", "Off"}, {"on", "On"}};
  Option no_choices = make_option(kOptionChoice);
  // Only 0, 5 and 10 fit: 3 is within the bounds but off the step, 15 is on the step but above the
  // maximum.
  Option range = make_option(kOptionInteger, 0, 10, 5);
  Option defaults = make_option(kOptionInteger);
  // A step of zero refuses even the minimum, so the step test must not divide by it.
  Option zero_step = make_option(kOptionInteger, 0, 10, 0);
  // The largest value lies 2^64 - 1 above the minimum, which is a multiple of 3, so it is valid;
  // one less is not. A signed 64-bit subtraction would overflow here.
  Option negative = make_option(kOptionInteger, INT64_MIN, INT64_MAX, 3);
  Option boolean = make_option(kOptionBoolean);
  // A kind outside the known ones is held to the boolean rule.
  Option odd_kind = make_option(7);
  const char* unknown = "Speed has an unknown choice";
  const char* range_msg = "Speed is outside its allowed range";
  const char* bool_msg = "Speed must be true or false";
  // Blanks around an integer are accepted, but choices and booleans must match exactly, including
  // case.
  struct Case {
    const Option* option;
    std::string value;
    const char* error;  // null = valid
  } cases[] = {
      {&choice, "on", nullptr},     {&choice, "off", nullptr},        {&choice, "On", unknown},
      {&choice, " on", unknown},    {&no_choices, "", unknown},       {&no_choices, "x", unknown},
      {&range, "0", nullptr},       {&range, " 5 ", nullptr},         {&range, "10", nullptr},
      {&range, "\t+5\n", nullptr},  {&range, "3", range_msg},         {&range, "15", range_msg},
      {&range, "-5", range_msg},    {&range, "5x", range_msg},        {&range, "", range_msg},
      {&range, "0x5", range_msg},   {&range, "99999999999999999999", range_msg},
      {&defaults, "0", nullptr},    {&defaults, "1", nullptr},        {&defaults, "2", range_msg},
      {&defaults, "-1", range_msg}, {&defaults, "false", range_msg},  {&zero_step, "0", range_msg},
      {&negative, "9223372036854775807", nullptr},  // (value - min) needs more than 64 bits
      {&negative, "9223372036854775806", range_msg},
      {&boolean, "true", nullptr},  {&boolean, "false", nullptr},     {&boolean, " true", bool_msg},
      {&boolean, "TRUE", bool_msg}, {&boolean, "1", bool_msg},        {&odd_kind, "false", nullptr},
      {&odd_kind, "x", bool_msg},
  };
  for (const Case& c : cases) {
    // The preset text shows that a valid value leaves the caller's error string alone.
    std::string error = "untouched";
    bool ok = validate_option_value(*c.option, c.value, &error);
    EXPECT_EQ(ok, c.error == nullptr) << "kind " << c.option->kind << " value '" << c.value << "'";
    EXPECT_EQ(error, c.error ? c.error : "untouched") << c.value;
  }
  EXPECT_FALSE(validate_option_value(choice, "x"));  // no error pointer
}

TEST(ModPackage, ResourceHelpers) {
  Package p;
  Resource folder, directory, file, other;
  folder.format = "folder";
  directory.format = "directory";
  // The capital letter makes this an ordinary file, as the format is compared with case.
  file.format = "Folder";
  folder.feature = "a";
  folder.id = "r";
  other.feature = "b";
  other.id = "r";
  // Both resources have the id "r", so only the feature tells them apart. The vector holds copies,
  // and the lookup must return the address of the package's own element.
  p.resources = {folder, other};
  EXPECT_TRUE(resource_is_directory(folder));
  EXPECT_TRUE(resource_is_directory(directory));
  EXPECT_FALSE(resource_is_directory(file));
  ASSERT_NE(find_resource(p, "b", "r"), nullptr);
  EXPECT_EQ(find_resource(p, "b", "r"), &p.resources[1]);
  EXPECT_EQ(find_resource(p, "c", "r"), nullptr);
  EXPECT_EQ(find_resource(p, "a", "x"), nullptr);
}

}  // namespace
}  // namespace Corvane
