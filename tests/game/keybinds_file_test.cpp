// keybinds.ini: the file written when none exists (against a golden copy, its
// header measured by Python), reading sections, names and aliases, writing back
// extra players, and the two pad-word bit orders.
#include <SDL3/SDL_scancode.h>
#include <SDL3/SDL_keyboard.h>
#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "game/keybinds_file.h"
#include "tests/game/config_fixture.h"

namespace {

class KeybindsFile : public cfgtest::ConfigDir {
 protected:
  // keybinds_init with what it printed on standard output.
  std::string init(const char* path = nullptr) {
    ::testing::internal::CaptureStdout();
    keybinds_init(path);
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

std::string golden() {
  std::vector<uint8_t> data = vtest::read_file(std::string(VANTARIS_SOURCE_DIR) + "/tests/game/data/keybinds_default.ini");
  return std::string(data.begin(), data.end());
}

TEST_F(KeybindsFile, NoFileWritesTheDefaults) {
  EXPECT_EQ(init(), "[Keybinds] Wrote keybinds.ini\n");
  std::string written = get("keybinds.ini");
  EXPECT_EQ(written, golden());

  std::string out;
  int status = vtest::run_python(
      "import sys\n"
      "t = open(sys.argv[1], encoding='ascii').read()\n"
      "print(len(t[:t.index('[player1]')]))\n"
      "print(' '.join(l[1:-1] for l in t.splitlines() if l.startswith('[')))\n"
      "print('|'.join(l.split(' = ')[1] for l in t.split('[player2]')[0].splitlines() if ' = ' in l))\n",
      {dir_.file("keybinds.ini")}, &out);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string header_len, sections, keys;
  std::getline(lines, header_len);
  std::getline(lines, sections);
  std::getline(lines, keys);
  EXPECT_EQ(header_len, "497");
  EXPECT_EQ(sections, "player1 player2");
  // The written names are SDL's own: its scancode lookup maps them back.
  const int expected[12] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};
  std::istringstream names(keys);
  std::string name;
  for (int i = 0; i < 12; i++) {
    ASSERT_TRUE(std::getline(names, name, '|'));
    EXPECT_EQ((int)SDL_GetScancodeFromName(name.c_str()), expected[i]) << name;
    EXPECT_EQ(keybinds_get_button(1, i), (uint32_t)expected[i]);
    EXPECT_EQ(keybinds_get_button(2, i), (uint32_t)expected[i]);
  }
  // Read back, the same file loads and is left as it was.
  EXPECT_EQ(init(), "[Keybinds] Loaded keybinds.ini\n");
  EXPECT_EQ(get("keybinds.ini"), golden());
}

TEST_F(KeybindsFile, FileBesideTheGivenPath) {
  ASSERT_EQ(mkdir(dir_.file("game").c_str(), 0755), 0);
  std::string exe = dir_.file("game") + "/VantarisCorvane";
  init(exe.c_str());
  EXPECT_EQ(std::string(keybinds_path()), dir_.file("game") + "/keybinds.ini");
  EXPECT_EQ(get("game/keybinds.ini"), golden());
  init("no-folder-part");
  EXPECT_STREQ(keybinds_path(), "keybinds.ini");
  std::string too_long = std::string(499, 'd') + "/x";
  init(too_long.c_str());
  EXPECT_STREQ(keybinds_path(), "keybinds.ini");
}

struct ReadCase {
  const char* name;
  std::string text;
  int player;
  int button;  // index into a, b, x, y, l, r, start, select, up, down, left, right
  uint32_t scancode;
};

TEST_F(KeybindsFile, ReadingSectionsNamesAndAliases) {
  const ReadCase cases[] = {
      {"a capital P names no player", "[Player1]\na = q\n", 1, 0, SDL_SCANCODE_X},
      {"lines before a section are ignored", "a = q\n[player1]\n", 1, 0, SDL_SCANCODE_X},
      {"button names are folded", "[player1]\n  A =  q  \n", 1, 0, SDL_SCANCODE_Q},
      {"text after the bracket is ignored", "[player2] trailing\nSTART = Tab\n", 2, 6, SDL_SCANCODE_TAB},
      {"enter binds Return", "[player1]\nstart = enter\n", 1, 6, SDL_SCANCODE_RETURN},
      {"lshift binds Left Shift", "[player1]\nselect = lshift\n", 1, 7, SDL_SCANCODE_LSHIFT},
      {"aliases are folded", "[player1]\nselect = RCTRL\n", 1, 7, SDL_SCANCODE_RCTRL},
      {"esc", "[player1]\nb = Esc\n", 1, 1, SDL_SCANCODE_ESCAPE},
      {"None unbinds", "[player1]\nup = None\n", 1, 8, 0},
      {"an empty key unbinds", "[player1]\nup =\n", 1, 8, 0},
      {"an unknown key unbinds", "[player1]\nup = Nowhere\n", 1, 8, 0},
      {"SDL's names", "[player1]\nl = Left Ctrl\n", 1, 4, SDL_SCANCODE_LCTRL},
      {"comments", "[player1]\n# a = q\n; b = q\n", 1, 0, SDL_SCANCODE_X},
      {"an unknown button is ignored", "[player1]\nturbo = q\n", 1, 0, SDL_SCANCODE_X},
      {"an unknown section stops the one before", "[player1]\n[extra]\na = q\n", 1, 0, SDL_SCANCODE_X},
      {"a player without a section keeps the defaults", "[player1]\na = q\n", 2, 0, SDL_SCANCODE_X},
      {"players 3 to 8 start unbound", "", 3, 0, 0},
      {"player 8", "[player8]\nright = 9\n", 8, 11, SDL_SCANCODE_9},
      {"CR LF", "[player1]\r\na = q\r\n", 1, 0, SDL_SCANCODE_Q},
      // A line is read 255 characters at a time: the rest of a longer one reads
      // as a line of its own.
      {"long lines", "[player1]\n#" + std::string(254, 'x') + "b = q\n", 1, 1, SDL_SCANCODE_Q},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    put("keybinds.ini", c.text);
    EXPECT_EQ(init(), "[Keybinds] Loaded keybinds.ini\n");
    EXPECT_EQ(keybinds_get_button(c.player, c.button), c.scancode);
  }
}

TEST_F(KeybindsFile, ExtraPlayersAreWrittenBack) {
  std::string p5 = "[player5]\n";
  for (const char* b : {"a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right"})
    p5 += std::string(b) + " = None\n";
  put("keybinds.ini", "[player1]\na = q\n" + p5 + "[player7]\nup = 8\n");
  init();
  ASSERT_EQ(keybinds_save(), 1);
  std::string text = get("keybinds.ini");
  EXPECT_EQ(text.compare(0, 497, golden(), 0, 497), 0);
  std::string expected_p5 = "[player5]\n";
  for (const char* b : {"a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right"}) {
    char line[32];
    snprintf(line, sizeof line, "%-7s = None\n", b);
    expected_p5 += line;
  }
  EXPECT_NE(text.find(expected_p5 + "\n[player7]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[player1]\na       = Q\n"), std::string::npos);
  EXPECT_NE(text.find("up      = 8\n"), std::string::npos);
  EXPECT_EQ(text.find("[player3]"), std::string::npos);
  EXPECT_EQ(text.find("[player6]"), std::string::npos);

  // A player given a key gets a section even when the file had none.
  keybinds_set_button(4, 2, SDL_SCANCODE_K);
  keybinds_set_button(4, 12, SDL_SCANCODE_K);  // no such button: ignored
  keybinds_set_button(9, 0, SDL_SCANCODE_K);   // no such player: ignored
  ASSERT_EQ(keybinds_save(), 1);
  EXPECT_NE(get("keybinds.ini").find("[player4]\na       = None\nb       = None\nx       = K\n"), std::string::npos);
  keybinds_reset_player(1);
  EXPECT_EQ(keybinds_get_button(1, 0), (uint32_t)SDL_SCANCODE_X);
  EXPECT_EQ(keybinds_button_count(), 12);
  EXPECT_STREQ(keybinds_button_name(11), "right");
  EXPECT_STREQ(keybinds_button_name(12), "?");
  EXPECT_STREQ(keybinds_button_name(-1), "?");
  EXPECT_EQ(keybinds_get_button(1, 12), 0u);
  EXPECT_EQ(keybinds_get()[3].x, (uint32_t)SDL_SCANCODE_K);
}

TEST_F(KeybindsFile, AFileThatCannotBeReadIsLeftAlone) {
  ASSERT_EQ(mkdir(dir_.file("keybinds.ini").c_str(), 0755), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(init(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Keybinds] Unable to read keybinds.ini; using the built-in keys\n");
  EXPECT_EQ(keybinds_get_button(1, 0), (uint32_t)SDL_SCANCODE_X);
  EXPECT_EQ(keybinds_save(), 0);
  struct stat st;
  ASSERT_EQ(stat(dir_.file("keybinds.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(KeybindsFile, PadWordsInBothBitOrders) {
  init();
  keybinds_set_button(2, 0, SDL_SCANCODE_K);  // player 2's A on K
  struct Bit {
    SDL_Scancode key;
    int runner_bit;  // B Y Select Start Up Down Left Right A X L R
    int joypad_bit;  // R L X A Right Left Down Up Start Select Y B
  } bits[] = {
      {SDL_SCANCODE_Z, 0, 11},      {SDL_SCANCODE_A, 1, 10},     {SDL_SCANCODE_RSHIFT, 2, 9},
      {SDL_SCANCODE_RETURN, 3, 8},  {SDL_SCANCODE_UP, 4, 7},     {SDL_SCANCODE_DOWN, 5, 6},
      {SDL_SCANCODE_LEFT, 6, 5},    {SDL_SCANCODE_RIGHT, 7, 4},  {SDL_SCANCODE_X, 8, 3},
      {SDL_SCANCODE_S, 9, 2},       {SDL_SCANCODE_C, 10, 1},     {SDL_SCANCODE_V, 11, 0},
  };
  bool state[SDL_SCANCODE_COUNT] = {};
  for (const Bit& b : bits) {
    SCOPED_TRACE(b.key);
    memset(state, 0, sizeof state);
    state[b.key] = true;
    EXPECT_EQ(keybinds_read_player_runner(state, 1), 1u << b.runner_bit);
    EXPECT_EQ(keybinds_read_player(state, 1), 1u << b.joypad_bit);
    // Players outside 2..8 read player 1's keys.
    EXPECT_EQ(keybinds_read_player_runner(state, 0), 1u << b.runner_bit);
    EXPECT_EQ(keybinds_read_player_runner(state, 9), 1u << b.runner_bit);
  }
  memset(state, 0, sizeof state);
  state[SDL_SCANCODE_X] = state[SDL_SCANCODE_RIGHT] = true;
  EXPECT_EQ(keybinds_read_player_runner(state, 1), 0x180);
  EXPECT_EQ(keybinds_read_player_runner(state, 2), 0x080);  // player 2's A moved to K
  state[SDL_SCANCODE_K] = true;
  EXPECT_EQ(keybinds_read_player_runner(state, 2), 0x180);
  EXPECT_EQ(keybinds_read_player(state, 2), 0x018);
  EXPECT_EQ(keybinds_read_player_runner(state, 3), 0);  // players 3-8 start unbound
  EXPECT_EQ(keybinds_read_player_runner(nullptr, 1), 0);
  // A scancode beyond SDL's table is never looked up in the state.
  keybinds_set_button(1, 0, 100000);
  EXPECT_EQ(keybinds_read_player_runner(state, 1), 0x080);
}

}  // namespace
