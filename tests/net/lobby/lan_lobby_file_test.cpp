// The shared LAN lobby file in a temporary folder: what is written, what older
// and damaged files read as, the seat rewrites, and two processes meeting
// through one file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "net/lobby/vorn_lan_lobby.h"
#include "platform/platform.h"
#include "tests/net/lobby/lan_test_util.h"
#include "tests/net/transport/support/peer_process.h"
#include "tests/support/test_support.h"

namespace {

using Lines = std::vector<std::string>;

// The values are picked to catch narrow parsing: 4000000000 is above the signed 32-bit maximum of
// 2147483647, and the variant is negative. Tests that join without a password clear it first.
VornLanRoom sample_room() {
  VornLanRoom r = lantest::sample_room("192.168.1.5:7777");
  snprintf(r.password, sizeof r.password, "pw");
  r.session_id = 4000000000u;
  r.session_variant = -2;
  return r;
}

// Each test gets a fresh fixture and so a folder of its own, where the lobby file does not exist
// until the test publishes or puts one.
class LanLobbyFile : public testing::Test {
 protected:
  // Returns the bytes as they are on disk, so tests can compare line ends exactly.
  std::string text() const {
    std::vector<uint8_t> b = vtest::read_file(path_);
    return std::string(b.begin(), b.end());
  }
  // A failed ASSERT leaves only this helper, not the calling test, which would then run on with
  // the old file or none.
  void put(const std::string& t) { ASSERT_TRUE(vtest::write_file(path_, t.data(), t.size())); }
  int read(VornLanRoom* r, const char* game = nullptr, const char* version = nullptr) {
    return vorn_lan_lobby_read(path_.c_str(), game, version, r);
  }
  // A file of the given lines, each ending in "\n".
  static std::string file_of(const Lines& lines) {
    std::string t;
    for (const std::string& l : lines) t += l + "\n";
    return t;
  }
  static Lines v3_lines() {
    return {"VORN_LAN_LOBBY_3", "Den", "Vantaris", "1.0", "192.168.1.5:7777", "Ann", "", "pw",
            "0",                "0",   "3",        "1",   "6",                "9",   "-2", "plan"};
  }
  // Must stay declared before path_, whose initializer calls it; members are initialized in
  // declaration order.
  vtest::TempDir dir_;
  std::string path_ = dir_.file("netplay_lan_lobby.txt");
};

// The file holds the room password: a new one is its owner's alone, whatever
// the umask, also when a join writes it.
TEST_F(LanLobbyFile, ANewFileIsReadableByItsOwnerOnly) {
  const VornLanRoom room = sample_room();
  // With a mask of 0 the system strips no permission bits, so a private file can only come from
  // the mode that publish itself asks for.
  const mode_t old_mask = umask(0);
  const int published = vorn_lan_lobby_publish(path_.c_str(), &room);
  const std::string joined_path = dir_.file("joined.txt");
  VornLanRoom r = sample_room();
  // No password here, so that the join at the end can pass an empty one.
  r.password[0] = 0;
  const int wrote = vorn_lan_lobby_publish(joined_path.c_str(), &r);
  // The mask belongs to the whole process, so it is put back before any ASSERT can return early
  // and leave it open for later tests.
  umask(old_mask);
  ASSERT_EQ(published, 0);
  ASSERT_EQ(wrote, 0);
  EXPECT_EQ(plat_file_is_private(path_.c_str()), 1);
  // Removed so that the second publish has to create the file again, not replace one that is
  // already private.
  ASSERT_EQ(remove(path_.c_str()), 0);
  const mode_t mask = umask(0);
  const int again = vorn_lan_lobby_publish(path_.c_str(), &room);
  umask(mask);
  ASSERT_EQ(again, 0);
  EXPECT_EQ(plat_file_is_private(path_.c_str()), 1);
  // The join rewrites the file under the ordinary mask, and the result must be as private as a
  // published one.
  ASSERT_EQ(vorn_lan_lobby_join(joined_path.c_str(), "Vantaris", "1.0", "", "Bo", nullptr), 0);
  EXPECT_EQ(plat_file_is_private(joined_path.c_str()), 1);
}

TEST_F(LanLobbyFile, PublishWritesSixteenLines) {
  VornLanRoom r = sample_room();
  // Any nonzero value counts as started and is written as "1", which the ninth line below shows.
  r.started = 5;
  r.host_seat = 1;
  ASSERT_EQ(vorn_lan_lobby_publish(path_.c_str(), &r), 0);
  // Pins the format byte for byte. The empty line after "Ann" is the free guest seat.
  EXPECT_EQ(text(),
            "VORN_LAN_LOBBY_3\nDen\nVantaris\n1.0\n192.168.1.5:7777\nAnn\n\npw\n1\n1\n3\n1\n6\n4000000000\n-2\na@1;b@2\n");
  // The temporary file used for writing must be gone after a successful publish.
  EXPECT_FALSE(plat_file_exists((path_ + ".tmp").c_str()));
  VornLanRoom back;
  ASSERT_EQ(read(&back), 0);
  EXPECT_EQ(back.session_id, 4000000000u);
  EXPECT_EQ(back.session_variant, -2);
  EXPECT_EQ(back.started, 1);
  EXPECT_EQ(back.host_seat, 1);
  EXPECT_STREQ(back.mod_plan, "a@1;b@2");
  EXPECT_STREQ(back.password, "pw");
}

TEST_F(LanLobbyFile, NumbersAreWrittenInRange) {
  // The lineN members count file lines from 1, so line13 is compared with l[12]. In the third row
  // prediction 40 is cut to 16 and delay 99 to 20, while seat 2 becomes 0 because only 1 names the
  // other seat. Predictions 0 and 1 are both written as the default 4, but 2 is kept.
  struct Case {
    int32_t prediction, delay, rollback, seat;
    const char* line13;
    int32_t read_prediction;
    const char* line11;
    const char* line12;
    const char* line10;
  } cases[] = {
      {0, 3, 0, 0, "4", 4, "3", "0", "0"},     {1, 0, 7, 1, "4", 4, "2", "1", "1"},
      {40, 99, 1, 2, "16", 16, "20", "1", "0"}, {2, 20, 0, -1, "2", 2, "20", "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prediction);
    VornLanRoom r = sample_room();
    r.prediction = c.prediction;
    r.input_delay = c.delay;
    r.rollback = c.rollback;
    r.host_seat = c.seat;
    ASSERT_EQ(vorn_lan_lobby_publish(path_.c_str(), &r), 0);
    Lines l = vtest::split_lines(text());
    // An ASSERT, because the indexing below would run past a shorter vector.
    ASSERT_EQ(l.size(), 16u);
    EXPECT_EQ(l[12], c.line13);
    EXPECT_EQ(l[10], c.line11);
    EXPECT_EQ(l[11], c.line12);
    EXPECT_EQ(l[9], c.line10);
    VornLanRoom back;
    ASSERT_EQ(read(&back), 0);
    EXPECT_EQ(back.prediction, c.read_prediction);
  }
}

TEST_F(LanLobbyFile, TextFieldsStayOnTheirLines) {
  VornLanRoom r = sample_room();
  // A raw line break in a name would push every later field down one line. Each "\n" or "\r"
  // becomes one space, which is why the expected name ends in a blank.
  snprintf(r.room_name, sizeof r.room_name, "Ann's\nden\r");
  snprintf(r.mod_plan, sizeof r.mod_plan, "a@1\nb@2");
  ASSERT_EQ(vorn_lan_lobby_publish(path_.c_str(), &r), 0);
  Lines l = vtest::split_lines(text());
  ASSERT_EQ(l.size(), 16u);
  EXPECT_EQ(l[1], "Ann's den ");
  EXPECT_EQ(l[15], "a@1 b@2");
}

// Separates the two failures: -4 for a missing room or an empty required field, -1 for a path that
// can't be written.
TEST_F(LanLobbyFile, PublishNeedsGameVersionAndEndpoint) {
  EXPECT_EQ(vorn_lan_lobby_publish(path_.c_str(), nullptr), -4);
  for (int field = 0; field < 3; field++) {
    VornLanRoom r = sample_room();
    // Empties one required field per pass in an otherwise valid room, so each is shown to be
    // enough for a refusal.
    char* f = field == 0 ? r.game_name : field == 1 ? r.game_version : r.host_endpoint;
    f[0] = '\0';
    EXPECT_EQ(vorn_lan_lobby_publish(path_.c_str(), &r), -4) << field;
  }
  // A refused publish must not leave even an empty file behind.
  EXPECT_FALSE(plat_file_exists(path_.c_str()));
  VornLanRoom r = sample_room();
  EXPECT_EQ(vorn_lan_lobby_publish("", &r), -1);
  // Publish doesn't create missing folders.
  EXPECT_EQ(vorn_lan_lobby_publish(dir_.file("no/such/folder/x.txt").c_str(), &r), -1);
}

TEST_F(LanLobbyFile, OlderAndShorterFiles) {
  // Rows with a nonzero result stop after the result check, so their remaining zeros are only
  // fillers. A file that ends before its version's required lines gives -1; an unknown header or
  // an empty endpoint gives -4. Numbers are read from their leading digits, so "7 ticks" is 7, and
  // then limited: delay "30" reads as 20. Prediction "1" reads as 2 here, though publish writes 4
  // for a 1.
  struct Case {
    const char* what;
    Lines lines;
    int result;
    int32_t delay, rollback, prediction;
    uint32_t session_id;
    int32_t variant;
    const char* plan;
  } cases[] = {
      {"version 1, ten lines",
       {"VORN_LAN_LOBBY_1", "Den", "Vantaris", "1.0", "192.168.1.5:7777", "Ann", "", "", "0", "0"},
       0, 2, 0, 4, 0, 0, ""},
      {"version 1 ignores line 11",
       {"VORN_LAN_LOBBY_1", "Den", "Vantaris", "1.0", "192.168.1.5:7777", "Ann", "", "", "0", "0", "9"},
       0, 2, 0, 4, 0, 0, ""},
      {"version 2", {"VORN_LAN_LOBBY_2", "Den", "Vantaris", "1.0", "e:1", "Ann", "", "", "0", "0", "7 ticks"}, 0, 7, 0, 4, 0, 0, ""},
      {"version 2 without line 11", {"VORN_LAN_LOBBY_2", "Den", "Vantaris", "1.0", "e:1", "Ann", "", "", "0", "0"}, -1, 0, 0, 0, 0, 0, ""},
      {"version 3 ending after line 13",
       {"VORN_LAN_LOBBY_3", "Den", "Vantaris", "1.0", "e:1", "Ann", "", "", "0", "0", "30", "2", "1"},
       0, 20, 1, 2, 0, 0, ""},
      {"version 3 without line 13",
       {"VORN_LAN_LOBBY_3", "Den", "Vantaris", "1.0", "e:1", "Ann", "", "", "0", "0", "3", "1"}, -1, 0, 0, 0, 0, 0, ""},
      {"nine lines", {"VORN_LAN_LOBBY_3", "Den", "Vantaris", "1.0", "e:1", "Ann", "", "", "0"}, -1, 0, 0, 0, 0, 0, ""},
      {"version 4", {"VORN_LAN_LOBBY_4", "Den", "Vantaris", "1.0", "e:1", "Ann", "", "", "0", "0", "3", "1", "6", "1", "1", "p"},
       -4, 0, 0, 0, 0, 0, ""},
      {"no endpoint", {"VORN_LAN_LOBBY_3", "Den", "Vantaris", "1.0", "", "Ann", "", "", "0", "0", "3", "1", "6"}, -4, 0, 0, 0, 0, 0, ""},
      {"header with a trailing blank", {"VORN_LAN_LOBBY_3 ", "Den", "Vantaris", "1.0", "e:1", "Ann", "", "", "0", "0", "3", "1", "6"},
       -4, 0, 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(file_of(c.lines));
    VornLanRoom r;
    // Filled with a pattern, so a field that the reader forgets to default shows up as a wild
    // number and not as a plausible zero.
    memset(&r, 0x5A, sizeof r);
    ASSERT_EQ(read(&r), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(r.input_delay, c.delay);
    EXPECT_EQ(r.rollback, c.rollback);
    EXPECT_EQ(r.prediction, c.prediction);
    EXPECT_EQ(r.session_id, c.session_id);
    EXPECT_EQ(r.session_variant, c.variant);
    EXPECT_STREQ(r.mod_plan, c.plan);
  }
}

TEST_F(LanLobbyFile, FlagsMustBeExactlyOne) {
  // Only the exact text "1" sets a flag: "1 " and "01" both read as 0. "1\r" still counts, because
  // a carriage return at the line's end is dropped as part of a Windows line end.
  struct Case {
    const char* line9;
    const char* line10;
    int32_t started, seat;
  } cases[] = {{"1", "1", 1, 1}, {"1 ", "1\r", 0, 1}, {"01", "2", 0, 0}, {"", "yes", 0, 0}};
  for (const Case& c : cases) {
    Lines l = v3_lines();
    l[8] = c.line9;
    l[9] = c.line10;
    put(file_of(l));
    VornLanRoom r;
    ASSERT_EQ(read(&r), 0);
    EXPECT_EQ(r.started, c.started) << "'" << c.line9 << "'";
    EXPECT_EQ(r.host_seat, c.seat) << "'" << c.line10 << "'";
  }
}

TEST_F(LanLobbyFile, LinesAreCutToTheirBuffers) {
  Lines l = v3_lines();
  // 200 characters go into a buffer that keeps 95 and the terminator. The reader has to skip the
  // other 105 up to the line's end, or they would be taken for the next field.
  l[1] = std::string(200, 'r');
  l[7] = std::string(100, 'p');
  l[13] = "123456789012345678901234";  // 16-byte buffer: 15 digits kept
  l[15] = std::string(700, 'm');
  std::string t;
  // Windows line ends here, so cutting and carriage-return removal are tried together.
  for (const std::string& s : l) t += s + "\r\n";
  put(t);
  VornLanRoom r;
  ASSERT_EQ(read(&r), 0);
  EXPECT_EQ(std::string(r.room_name), std::string(95, 'r'));
  EXPECT_EQ(std::string(r.password), std::string(63, 'p'));
  EXPECT_EQ(r.session_id, 4294967295u);  // 15 digits, saturated
  EXPECT_EQ(std::string(r.mod_plan), std::string(511, 'm'));
  EXPECT_STREQ(r.game_name, "Vantaris");  // the skipped rest did not shift later lines
}

TEST_F(LanLobbyFile, FiltersMustMatchExactly) {
  put(file_of(v3_lines()));
  VornLanRoom r;
  // A prefix of the name and a longer name both fail, so neither side may be compared by length of
  // the other.
  EXPECT_EQ(read(&r, "Vant"), -4);
  EXPECT_EQ(read(&r, "Vantaris2"), -4);
  EXPECT_EQ(read(&r, "Vantaris", "1"), -4);
  // An empty filter means the same as a null one: that field isn't compared.
  EXPECT_EQ(read(&r, ""), 0);
  EXPECT_EQ(read(&r, "Vantaris", "1.0"), 0);
  EXPECT_EQ(read(&r, nullptr, ""), 0);
  // A missing file and null arguments give -1, apart from the -4 of a room that was read but
  // doesn't match.
  EXPECT_EQ(vorn_lan_lobby_read(dir_.file("missing.txt").c_str(), nullptr, nullptr, &r), -1);
  EXPECT_EQ(vorn_lan_lobby_read(nullptr, nullptr, nullptr, &r), -1);
  EXPECT_EQ(vorn_lan_lobby_read(path_.c_str(), nullptr, nullptr, nullptr), -1);
}

TEST_F(LanLobbyFile, JoiningTakesTheSeatOnce) {
  VornLanRoom r = sample_room();
  // Set so that the successful join below can be seen to clear it.
  r.started = 1;
  ASSERT_EQ(vorn_lan_lobby_publish(path_.c_str(), &r), 0);
  EXPECT_EQ(vorn_lan_lobby_join(path_.c_str(), "Vantaris", "1.0", "wrong", "Bo", nullptr), -3);
  // A null password is treated as a wrong one when the room has a password.
  EXPECT_EQ(vorn_lan_lobby_join(path_.c_str(), "Vantaris", "1.0", nullptr, "Bo", nullptr), -3);
  EXPECT_EQ(vorn_lan_lobby_join(path_.c_str(), "Vantaris", "2.0", "pw", "Bo", nullptr), -4);
  VornLanRoom got;
  // The player name gets the same line-break cleaning as the published fields, in the returned
  // record as well as in the file.
  ASSERT_EQ(vorn_lan_lobby_join(path_.c_str(), "Vantaris", "1.0", "pw", "Bo\nX", &got), 0);
  EXPECT_STREQ(got.guest_player_name, "Bo X");
  EXPECT_EQ(got.started, 0);
  // The right password doesn't help once the seat is taken: -2.
  EXPECT_EQ(vorn_lan_lobby_join(path_.c_str(), "Vantaris", "1.0", "pw", "Cy", nullptr), -2);
  VornLanRoom back;
  ASSERT_EQ(read(&back), 0);
  EXPECT_STREQ(back.guest_player_name, "Bo X");
  EXPECT_EQ(back.started, 0);
  // The join rewrites the whole file, so fields it has no business with must come through
  // unchanged.
  EXPECT_EQ(back.session_id, 4000000000u);
  EXPECT_STREQ(back.mod_plan, "a@1;b@2");
}

// An empty guest line is how the file marks a free seat, so a nameless guest must be given some
// name or the next join would take the seat again.
TEST_F(LanLobbyFile, JoinWithoutANameSitsAsPlayer) {
  VornLanRoom r = sample_room();
  r.password[0] = '\0';
  ASSERT_EQ(vorn_lan_lobby_publish(path_.c_str(), &r), 0);
  ASSERT_EQ(vorn_lan_lobby_join(path_.c_str(), nullptr, nullptr, nullptr, "", nullptr), 0);
  VornLanRoom back;
  ASSERT_EQ(read(&back), 0);
  EXPECT_STREQ(back.guest_player_name, "Player");
}

TEST_F(LanLobbyFile, SeatRewrites) {
  VornLanRoom r = sample_room();
  snprintf(r.guest_player_name, sizeof r.guest_player_name, "Bo");
  ASSERT_EQ(vorn_lan_lobby_publish(path_.c_str(), &r), 0);
  VornLanRoom back;

  // As in publish, any nonzero value is stored as 1.
  ASSERT_EQ(vorn_lan_lobby_set_started(path_.c_str(), 7), 0);
  ASSERT_EQ(read(&back), 0);
  EXPECT_EQ(back.started, 1);
  // Changing the host's seat also clears the started flag set just before.
  ASSERT_EQ(vorn_lan_lobby_set_host_slot(path_.c_str(), 1), 0);
  ASSERT_EQ(read(&back), 0);
  EXPECT_EQ(back.host_seat, 1);
  EXPECT_EQ(back.started, 0);
  // Only 1 selects the second seat; 2 falls back to 0.
  ASSERT_EQ(vorn_lan_lobby_set_host_slot(path_.c_str(), 2), 0);
  ASSERT_EQ(read(&back), 0);
  EXPECT_EQ(back.host_seat, 0);

  // Started again first, so the kick can be shown to clear both the guest and the flag while the
  // host's name stays.
  ASSERT_EQ(vorn_lan_lobby_set_started(path_.c_str(), 1), 0);
  ASSERT_EQ(vorn_lan_lobby_kick(path_.c_str()), 0);
  ASSERT_EQ(read(&back), 0);
  EXPECT_STREQ(back.guest_player_name, "");
  EXPECT_EQ(back.started, 0);
  EXPECT_STREQ(back.host_player_name, "Ann");

  // Succeeds only because the kick freed the seat.
  ASSERT_EQ(vorn_lan_lobby_join(path_.c_str(), nullptr, nullptr, "pw", "Cy", nullptr), 0);
  // With 0 the guest leaves: the seat is emptied and the file stays. With 1, below, the host
  // leaves and the file is removed.
  ASSERT_EQ(vorn_lan_lobby_leave(path_.c_str(), 0), 0);
  ASSERT_EQ(read(&back), 0);
  EXPECT_STREQ(back.guest_player_name, "");
  ASSERT_EQ(vorn_lan_lobby_leave(path_.c_str(), 1), 0);
  EXPECT_FALSE(plat_file_exists(path_.c_str()));
  // With the file gone, each kind of change reports -1, the host's second leave included.
  EXPECT_EQ(vorn_lan_lobby_leave(path_.c_str(), 1), -1);
  EXPECT_EQ(vorn_lan_lobby_leave(path_.c_str(), 0), -1);
  EXPECT_EQ(vorn_lan_lobby_kick(path_.c_str()), -1);
  EXPECT_EQ(vorn_lan_lobby_set_started(path_.c_str(), 1), -1);
  EXPECT_EQ(vorn_lan_lobby_leave("", 0), -1);
  EXPECT_EQ(vorn_lan_lobby_leave(nullptr, 1), -1);
}

TEST_F(LanLobbyFile, TwoProcessesMeetThroughTheFile) {
  VornLanRoom r = sample_room();
  ASSERT_EQ(vorn_lan_lobby_publish(path_.c_str(), &r), 0);
  // The trailing blank in the failure answers is real: the child prints "result %d %s" with an
  // empty endpoint unless the join gave 0.
  struct Step {
    const char* password;
    const char* answer;
  } steps[] = {{"wrong", "result -3 "}, {"pw", "result 0 192.168.1.5:7777"}, {"pw", "result -2 "}};
  // Each pass starts a new child, so the file is all that carries over. The last two use identical
  // arguments, yet the second of them gets -2 because the first has taken the seat.
  for (const Step& s : steps) {
    reachtest::PeerProcess guest;
    ASSERT_EQ(guest.start({LAN_PEER_PATH, "join-file", path_, "Vantaris", "1.0", s.password, "Bo"}), "");
    std::string line;
    // The timeout keeps a stuck child from hanging the test.
    ASSERT_TRUE(guest.read_line(&line, 10000));
    EXPECT_EQ(line, s.answer);
  }
  VornLanRoom back;
  ASSERT_EQ(read(&back, "Vantaris", "1.0"), 0);
  EXPECT_STREQ(back.guest_player_name, "Bo");
}

}  // namespace
