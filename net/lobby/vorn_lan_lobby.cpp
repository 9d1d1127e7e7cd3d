// The shared LAN lobby file "VORN_LAN_LOBBY_3": writing, reading (versions 1
// to 3) and the seat rewrites.
#include "net/lobby/vorn_lan_lobby.h"

#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "net/lobby/vorn_lan_text.h"
#include "platform/platform.h"

namespace {

using vorn_lan::copy_cut;
using vorn_lan::field_text;
using vorn_lan::LineCursor;

// The whole header line is compared, and the version decides how many lines the reader insists on:
// 10 for version 1, 11 for version 2, and 13 plus three optional ones for version 3.
const char kHeader1[] = "VORN_LAN_LOBBY_1";
const char kHeader2[] = "VORN_LAN_LOBBY_2";
const char kHeader3[] = "VORN_LAN_LOBBY_3";
// A lobby file is a little over a kilobyte; only this much of a file is
// looked at, so a huge one cannot make a reader slow.
const size_t kReadLimit = 64 * 1024;

// One line into a buffer of the given size (the rest of a longer line is
// skipped), trailing "\r" and "\n" stripped; false at the end of the file.
bool read_field(LineCursor* file, char* buf, size_t size) {
  std::string_view line;
  if (!vorn_lan::next_line(file, &line)) {
    // Emptied so that a field missing at the end of the file reads as "" even where the caller
    // ignores the result.
    buf[0] = '\0';
    return false;
  }
  copy_cut(buf, size, line);
  return true;
}

template <size_t N>
bool read_field(LineCursor* file, char (&buf)[N]) {
  return read_field(file, buf, N);
}

// Fields have no names in the file, only positions, so this order must match the reads in
// vorn_lan_lobby_read. The header is always version 3, so a join or seat change on a version 1 or
// 2 file also upgrades it.
int write_lobby(const char* path, const VornLanRoom* room) {
  if (!path || !path[0] || !room) return VORN_LAN_ERR;
  std::string t;
  auto line = [&t](std::string_view s) {
    // A line break inside a name would push every later field down one line; "A\nB" is written as
    // "A B".
    t += vorn_lan::one_line(s);
    t += '\n';
  };
  line(kHeader3);
  line(field_text(room->room_name));
  line(field_text(room->game_name));
  line(field_text(room->game_version));
  line(field_text(room->host_endpoint));
  line(field_text(room->host_player_name));
  line(field_text(room->guest_player_name));
  line(field_text(room->password));
  line(room->started ? "1" : "0");
  line(room->host_seat == 1 ? "1" : "0");
  line(std::to_string(vorn_lan::clamp_input_delay(room->input_delay)));
  line(room->rollback ? "1" : "0");
  // An unset prediction of 0 is written as 4, and 20 as 16.
  line(std::to_string(vorn_lan::wire_prediction(room->prediction)));
  line(std::to_string(room->session_id));
  line(std::to_string(room->session_variant));
  line(field_text(room->mod_plan));
  // Written beside the target and moved over it, so readers see the old file
  // or the new one, never a torn one. The file holds the room password: a new
  // one is its owner's alone; one a user opened to others on purpose keeps that.
  return plat_write_file_durable_new_private(path, t.data(), t.size()) ? VORN_LAN_OK : VORN_LAN_ERR;
}

}  // namespace

extern "C" {

int vorn_lan_lobby_publish(const char* path, const VornLanRoom* room) {
  // Only these three texts are required. A bad path is caught later by write_lobby, so an
  // incomplete room is reported first.
  if (!room || !room->game_name[0] || !room->game_version[0] || !room->host_endpoint[0]) return VORN_LAN_IDENTITY;
  VornLanRoom r = *room;
  r.started = room->started ? 1 : 0;
  r.host_seat = room->host_seat == 1 ? 1 : 0;
  r.input_delay = vorn_lan::clamp_input_delay(room->input_delay);
  r.rollback = room->rollback ? 1 : 0;
  r.prediction = vorn_lan::wire_prediction(room->prediction);
  return write_lobby(path, &r);
}

// Fills a local room and copies it to out only after every check has passed, so a failed read
// leaves the caller's room as it was.
int vorn_lan_lobby_read(const char* path, const char* game_filter, const char* version_filter, VornLanRoom* out) {
  if (!path || !path[0] || !out) return VORN_LAN_ERR;
  std::vector<uint8_t> head(kReadLimit);
  size_t got = 0;
  if (!plat_read_file_head(path, head.data(), head.size(), &got)) return VORN_LAN_ERR;
  // The cursor and the lines cut from it point into head, which must therefore outlive all the
  // parsing.
  LineCursor file = vorn_lan::line_cursor(head.data(), got);

  VornLanRoom r;
  // Versions 1 and 2 carry no session id, variant or mod plan; those stay zero from here.
  memset(&r, 0, sizeof r);
  char header[32], started[16], seat[16], num[16];
  // The && chain reads strictly in file order and stops at the first missing line. A file of fewer
  // than ten lines thus gives VORN_LAN_ERR before its header is even compared.
  bool all = read_field(&file, header) && read_field(&file, r.room_name) && read_field(&file, r.game_name) &&
             read_field(&file, r.game_version) && read_field(&file, r.host_endpoint) &&
             read_field(&file, r.host_player_name) && read_field(&file, r.guest_player_name) &&
             read_field(&file, r.password) && read_field(&file, started) && read_field(&file, seat);
  if (!all) return VORN_LAN_ERR;

  // Values for the versions that lack these lines: version 1 keeps all three, version 2 replaces
  // only the input delay.
  r.input_delay = 2;
  r.rollback = 0;
  r.prediction = 4;
  const bool v3 = strcmp(header, kHeader3) == 0;
  if (v3 || strcmp(header, kHeader2) == 0) {
    if (!read_field(&file, num)) return VORN_LAN_ERR;
    // Text without a number reads as 0 and becomes 2; "99" becomes 20.
    r.input_delay = vorn_lan::clamp_input_delay(vorn_lan::leading_int(num));
  }
  if (v3) {
    if (!read_field(&file, num)) return VORN_LAN_ERR;
    r.rollback = vorn_lan::leading_int(num) != 0 ? 1 : 0;
    if (!read_field(&file, num)) return VORN_LAN_ERR;
    r.prediction = vorn_lan::clamp_i32(vorn_lan::leading_int(num), 2, 16);
    // From here on a missing line is no error, so a version 3 file may end after the prediction.
    if (read_field(&file, num)) r.session_id = vorn_lan::leading_uint(num);
    if (read_field(&file, num)) r.session_variant = vorn_lan::leading_int(num);
    read_field(&file, r.mod_plan);
  }

  const bool known = v3 || strcmp(header, kHeader2) == 0 || strcmp(header, kHeader1) == 0;
  if (!known || !r.host_endpoint[0]) return VORN_LAN_IDENTITY;
  if (game_filter && game_filter[0] && strcmp(game_filter, r.game_name) != 0) return VORN_LAN_IDENTITY;
  if (version_filter && version_filter[0] && strcmp(version_filter, r.game_version) != 0) return VORN_LAN_IDENTITY;
  // Only the exact text "1" counts as set; "01" or "1 " reads as 0.
  r.started = strcmp(started, "1") == 0 ? 1 : 0;
  r.host_seat = strcmp(seat, "1") == 0 ? 1 : 0;
  *out = r;
  return VORN_LAN_OK;
}

int vorn_lan_lobby_join(const char* path, const char* game_filter, const char* version_filter, const char* password,
                        const char* player_name, VornLanRoom* out) {
  VornLanRoom r;
  int rc = vorn_lan_lobby_read(path, game_filter, version_filter, &r);
  if (rc != VORN_LAN_OK) return rc;
  // Tested before the seat, so a wrong password gives VORN_LAN_PASSWORD even when the room is
  // full.
  if (!vorn_lan::field_equals(r.password, vorn_lan::text_of(password))) return VORN_LAN_PASSWORD;
  // The guest name doubles as the seat's occupied flag; there is no separate one.
  if (r.guest_player_name[0]) return VORN_LAN_FULL;
  std::string name = vorn_lan::one_line(vorn_lan::text_of(player_name));
  copy_cut(r.guest_player_name, name);
  // An empty name would leave the seat looking free to the next guest, hence the fallback.
  if (!r.guest_player_name[0]) copy_cut(r.guest_player_name, "Player");
  r.started = 0;
  rc = write_lobby(path, &r);
  if (rc != VORN_LAN_OK) return rc;
  // Filled only once the file is written, so out never shows a seat that was not stored.
  if (out) *out = r;
  return VORN_LAN_OK;
}

int vorn_lan_lobby_leave(const char* path, int remove) {
  if (!path || !path[0]) return VORN_LAN_ERR;
  // Removal does not read the file first, so it also works on one that is no valid lobby.
  if (remove) return plat_remove_file(path) ? VORN_LAN_OK : VORN_LAN_ERR;
  VornLanRoom r;
  // Every read failure, a foreign or unknown file included, is folded into VORN_LAN_ERR here,
  // while the other rewrites pass the reader's code on.
  if (vorn_lan_lobby_read(path, nullptr, nullptr, &r) != VORN_LAN_OK) return VORN_LAN_ERR;
  r.guest_player_name[0] = '\0';
  r.started = 0;
  return write_lobby(path, &r);
}

// The same rewrite as a guest leaving: the file stays and its seat becomes free.
int vorn_lan_lobby_kick(const char* path) { return vorn_lan_lobby_leave(path, 0); }

// Reads the whole room and writes it back with one field changed, so the other fields survive. No
// filters are passed, so a room of any game is accepted.
int vorn_lan_lobby_set_started(const char* path, int started) {
  VornLanRoom r;
  int rc = vorn_lan_lobby_read(path, nullptr, nullptr, &r);
  if (rc != VORN_LAN_OK) return rc;
  r.started = started ? 1 : 0;
  return write_lobby(path, &r);
}

int vorn_lan_lobby_set_host_slot(const char* path, int host_slot) {
  VornLanRoom r;
  int rc = vorn_lan_lobby_read(path, nullptr, nullptr, &r);
  if (rc != VORN_LAN_OK) return rc;
  r.host_seat = host_slot == 1 ? 1 : 0;
  // Changing seats takes back a start, which must then be set again.
  r.started = 0;
  return write_lobby(path, &r);
}

}  // extern "C"
