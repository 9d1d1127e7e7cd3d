// The launcher's SNES keybinds.ini: the file written when none exists (against
// a golden copy, measured again by Python), the reading rules and aliases, the
// whole rewrite, an unreadable file left alone, and the pad word.
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "launcher/binds/larkspur_keybinds.h"
#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::get;
using lmtest::put;

class LauncherKeybinds : public ::testing::Test {
 protected:
  void SetUp() override {
    larkspur_keybinds_reset_player(1);
    larkspur_keybinds_reset_player(2);
  }
  // larkspur_keybinds_init with what it printed on standard output.
  std::string init(const char* path, int* result = nullptr) {
    ::testing::internal::CaptureStdout();
    int r = larkspur_keybinds_init(path);
    fflush(stdout);
    if (result) *result = r;
    return ::testing::internal::GetCapturedStdout();
  }
  std::string golden() const {
    return get(std::string(VANTARIS_SOURCE_DIR) + "/tests/launcher/binds/data/snes_keybinds_default.ini");
  }
  lmtest::Sandbox box_;
};

TEST_F(LauncherKeybinds, NoFileWritesTheDefaults) {
  std::string path = box_.work("keybinds.ini");
  int r = 0;
  EXPECT_EQ(init(nullptr, &r), "[Keybinds] Wrote keybinds.ini\n");
  EXPECT_EQ(r, 1);
  std::string written = get(path);
  EXPECT_EQ(written, golden());

  // An independent reading: the header is 638 characters, both sections list
  // all sixteen buttons, and the names map back to the default scancodes.
  std::string out;
  int status = vtest::run_python(
      "import sys\n"
      "t = open(sys.argv[1], encoding='ascii').read()\n"
      "print(len(t[:t.index('[player1]')]))\n"
      "secs = t.split('[player2]')\n"
      "print(' '.join(str(sum(1 for l in s.splitlines() if ' = ' in l)) for s in secs))\n"
      "print('|'.join(l.split(' = ')[1] for l in secs[0].splitlines() if ' = ' in l))\n",
      {path}, &out);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string header_len, counts, keys;
  std::getline(lines, header_len);
  std::getline(lines, counts);
  std::getline(lines, keys);
  EXPECT_EQ(header_len, "638");
  EXPECT_EQ(counts, "16 16");
  const int expected[16] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
  std::istringstream names(keys);
  std::string name;
  for (int i = 0; i < 16; i++) {
    ASSERT_TRUE(std::getline(names, name, '|'));
    EXPECT_EQ(expected[i] ? (int)SDL_GetScancodeFromName(name.c_str()) : 0, expected[i]) << name;
    EXPECT_EQ(larkspur_keybinds_get_button(1, i), (uint32_t)expected[i]);
    EXPECT_EQ(larkspur_keybinds_get_button(2, i), (uint32_t)expected[i]);
  }
  // Loading that file again reads it, and writes nothing.
  EXPECT_EQ(init(nullptr), "[Keybinds] Loaded keybinds.ini\n");
}

TEST_F(LauncherKeybinds, ReadingRules) {
  std::string path = box_.work("dir/keybinds.ini");
  mkdir(box_.work("dir").c_str(), 0755);
  std::string long_value(300, 'y');
  ASSERT_TRUE(put(path,
                  "; comment\n"
                  "a = Q\n"  // outside a section: ignored
                  "[Player1]\n"
                  "b = W\n"                     // not a player section: ignored
                  "[player1] trailing words\n"  // nothing after ']' matters
                  "  START=return  \n"          // any case, no blanks, SDL's name in lower case
                  "x = enter\n"                 // an alias
                  "y =\n"                       // empty: unbound
                  "l = None\n"
                  "r = NoSuchKey\n"
                  "up\n"  // no '='
                  "bogus = T\n"
                  "down = " +
                      long_value +
                      "\n"
                      "left = F\n"
                      "[controller]\n"
                      "right = G\n"
                      "[player2]\n"
                      "select = lshift\n"
                      "l2 = Escape\n"));
  EXPECT_EQ(init((box_.work("dir") + "/game.sfc").c_str()), "[Keybinds] Loaded " + path + "\n");
  EXPECT_EQ(larkspur_keybinds_get_button(1, 0), 27u);  // a keeps X
  EXPECT_EQ(larkspur_keybinds_get_button(1, 1), 29u);  // b keeps Z
  EXPECT_EQ(larkspur_keybinds_get_button(1, 6), 40u);  // start = Return
  EXPECT_EQ(larkspur_keybinds_get_button(1, 2), 40u);  // x = enter = Return
  EXPECT_EQ(larkspur_keybinds_get_button(1, 3), 0u);
  EXPECT_EQ(larkspur_keybinds_get_button(1, 4), 0u);
  EXPECT_EQ(larkspur_keybinds_get_button(1, 5), 0u);
  EXPECT_EQ(larkspur_keybinds_get_button(1, 8), 82u);  // up keeps its default
  EXPECT_EQ(larkspur_keybinds_get_button(1, 9), 81u);  // the over-long line is skipped whole
  EXPECT_EQ(larkspur_keybinds_get_button(1, 10), (uint32_t)SDL_SCANCODE_F);
  EXPECT_EQ(larkspur_keybinds_get_button(1, 11), 79u);  // [controller]'s key is not player 1's
  EXPECT_EQ(larkspur_keybinds_get_button(2, 7), 225u);
  EXPECT_EQ(larkspur_keybinds_get_button(2, 12), 41u);
  EXPECT_EQ(larkspur_keybinds_get_button(0, 7), 229u);  // any player but 2 is player 1
  EXPECT_EQ(larkspur_keybinds_get_button(1, 16), 0u);
  EXPECT_STREQ(larkspur_keybinds_button_name(15), "r3");
  EXPECT_STREQ(larkspur_keybinds_button_name(16), "?");

  // The rewrite lists every button of both players; unbound ones read "None".
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(larkspur_keybinds_save(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + path + "\n");
  std::string text = get(path);
  EXPECT_EQ(text.rfind(golden().substr(0, 638), 0), 0u);
  EXPECT_NE(text.find("[player1]\na       = X\nb       = Z\nx       = Return\ny       = None\nl       = None\n"
                      "r       = None\nstart   = Return\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[player2]\na       = X\n"), std::string::npos);
  EXPECT_NE(text.find("select  = Left Shift\n"), std::string::npos);
  EXPECT_NE(text.find("l2      = Escape\nr2      = E\nl3      = None\nr3      = None\n\n"), std::string::npos);
  EXPECT_EQ(text.find("[controller]"), std::string::npos);
}

TEST_F(LauncherKeybinds, WhereTheFileGoes) {
  struct Case {
    const char* path;
    const char* file;
  } cases[] = {
      {nullptr, "keybinds.ini"}, {"", "keybinds.ini"}, {"game.sfc", "keybinds.ini"}, {"a\\b.sfc", "a\\keybinds.ini"}};
  for (const Case& c : cases) {
    init(c.path);
    EXPECT_STREQ(larkspur_keybinds_path(), c.file) << (c.path ? c.path : "(null)");
  }
  std::string deep(498, 'd');
  init((deep + "/x.sfc").c_str());
  EXPECT_STREQ(larkspur_keybinds_path(), "keybinds.ini");
  std::string fits(496, 'd');
  init((fits + "/x.sfc").c_str());  // a folder part of 497 characters
  EXPECT_EQ(std::string(larkspur_keybinds_path()), fits + "/keybinds.ini");
}

TEST_F(LauncherKeybinds, AnUnreadableFileIsNeverReplaced) {
  // A folder stands where the file would be: it can be neither read nor replaced.
  ASSERT_EQ(mkdir(box_.work("keybinds.ini").c_str(), 0755), 0);
  ::testing::internal::CaptureStderr();
  int r = 1;
  EXPECT_EQ(init(nullptr, &r), "");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unable to read keybinds.ini"), std::string::npos);
  EXPECT_EQ(r, 0);
  larkspur_keybinds_set_button(1, 0, SDL_SCANCODE_J);
  EXPECT_EQ(larkspur_keybinds_save(), 0);
  struct stat st {};
  ASSERT_EQ(stat(box_.work("keybinds.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(LauncherKeybinds, PadWord) {
  bool state[SDL_SCANCODE_COUNT] = {};
  EXPECT_EQ(larkspur_keybinds_read_player(nullptr, 1), 0);
  // Unbinding a button leaves scancode 0, and the state's first flag never counts.
  larkspur_keybinds_set_button(1, 0, 0);
  state[0] = true;
  EXPECT_EQ(larkspur_keybinds_read_player(state, 1), 0);
  struct Press {
    SDL_Scancode key;
    uint16_t bit;
  } presses[] = {{SDL_SCANCODE_Z, 1u << 11},     {SDL_SCANCODE_A, 1u << 10},    {SDL_SCANCODE_RSHIFT, 1u << 9},
                 {SDL_SCANCODE_RETURN, 1u << 8}, {SDL_SCANCODE_UP, 1u << 7},    {SDL_SCANCODE_DOWN, 1u << 6},
                 {SDL_SCANCODE_LEFT, 1u << 5},   {SDL_SCANCODE_RIGHT, 1u << 4}, {SDL_SCANCODE_S, 1u << 2},
                 {SDL_SCANCODE_C, 1u << 1},      {SDL_SCANCODE_V, 1u << 0},     {SDL_SCANCODE_Q, 0}};
  for (const Press& p : presses) {
    bool s[SDL_SCANCODE_COUNT] = {};
    s[p.key] = true;
    EXPECT_EQ(larkspur_keybinds_read_player(s, 1), p.bit) << SDL_GetScancodeName(p.key);
  }
  larkspur_keybinds_set_button(2, 0, SDL_SCANCODE_X);
  bool s[SDL_SCANCODE_COUNT] = {};
  s[SDL_SCANCODE_X] = true;
  EXPECT_EQ(larkspur_keybinds_read_player(s, 2), 1u << 3);
  EXPECT_EQ(larkspur_keybinds_read_player(s, 1), 0);
  // A code beyond the state array (a mouse button) is never looked up.
  larkspur_keybinds_set_button(1, 1, 513);
  EXPECT_EQ(larkspur_keybinds_read_player(s, 1), 0);
}

}  // namespace
