// Room pictures a sound server could send, built from fuzzed member names and
// mod offers: each "lobby_update" is valid JSON within the server's limits
// (12 members, seats inside the room, names of 63 bytes, offers of 16 rows
// and 2,048 bytes), its keys in an order and its strings in an escaping the
// input picks. The client must read back every row, every mod row and its own
// seat exactly as they were written; the expected values are the ones the
// writer chose, never the client's.
//
// Input: a stream of choices; every read past its end yields zeros.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "net/lobby/lobby_internal.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The fuzzer's bytes, handed out as choices.
struct Choices {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  int below(int bound) { return bound > 0 ? byte() % bound : 0; }
  bool flag() { return byte() & 1; }
};

// A text of at most `cap` bytes of well-formed UTF-8 without NUL, from the
// input: each choice is one code point of a class the input picks.
std::string fuzzed_text(Choices& c, size_t cap, bool controls) {
  std::string out;
  const int len = c.below(48);
  for (int i = 0; i < len; i++) {
    uint32_t cp;
    switch (c.below(6)) {
      case 0: cp = controls ? 1 + (uint32_t)c.below(31) : (uint32_t)' '; break;
      case 1: cp = "\"\\/{}[]:,"[c.below(9)]; break;
      case 2: cp = 0x80 + (uint32_t)c.byte() * 7; break;                        // two bytes
      case 3: cp = 0x800 + (uint32_t)(c.byte() << 8 | c.byte()) % 0xD000; break;  // three, below the surrogates
      case 4: cp = 0x10000 + (uint32_t)(c.byte() << 8 | c.byte()) * 16; break;  // four
      default: cp = 0x20 + (uint32_t)c.below(95); break;
    }
    char b[4];
    size_t k;
    if (cp < 0x80) {
      b[0] = (char)cp;
      k = 1;
    } else if (cp < 0x800) {
      b[0] = (char)(0xC0 | cp >> 6);
      b[1] = (char)(0x80 | (cp & 0x3F));
      k = 2;
    } else if (cp < 0x10000) {
      b[0] = (char)(0xE0 | cp >> 12);
      b[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
      b[2] = (char)(0x80 | (cp & 0x3F));
      k = 3;
    } else {
      b[0] = (char)(0xF0 | cp >> 18);
      b[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
      b[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
      b[3] = (char)(0x80 | (cp & 0x3F));
      k = 4;
    }
    if (out.size() + k > cap) break;
    out.append(b, k);
  }
  return out;
}

// A JSON string of `s`, each character written raw or as \u escapes as the
// input picks (controls, quotes and backslashes always escaped). Never
// shorter than the client's own compact form of it.
std::string quote(Choices& c, const std::string& s) {
  std::string out = "\"";
  char hex[16];
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = (unsigned char)s[i];
    const size_t k = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t cp = k == 1 ? b : b & (0xFF >> (k + 1));
    for (size_t j = 1; j < k; j++) cp = cp << 6 | ((unsigned char)s[i + j] & 0x3F);
    const bool escape = cp < 0x20 || cp == '"' || cp == '\\' || c.below(4) == 0;
    if (!escape) {
      out.append(s, i, k);
    } else if (cp == '"' || cp == '\\' || (cp == '/' && c.flag())) {
      out += '\\';
      out += (char)cp;
    } else if (cp < 0x10000) {
      snprintf(hex, sizeof hex, c.flag() ? "\\u%04x" : "\\u%04X", (unsigned)cp);
      out += hex;
    } else {
      const uint32_t v = cp - 0x10000;
      snprintf(hex, sizeof hex, "\\u%04X\\u%04x", (unsigned)(0xD800 + (v >> 10)), (unsigned)(0xDC00 + (v & 0x3FF)));
      out += hex;
    }
    i += k;
  }
  return out + "\"";
}

// An object of the given members in the order the input picks, with now and
// then an extra member that holds the same keys one level down.
using Members = std::vector<std::pair<std::string, std::string>>;
std::string object(Choices& c, Members m) {
  for (size_t i = m.size(); i > 1; i--) std::swap(m[i - 1], m[(size_t)c.below((int)i)]);
  if (c.below(4) == 0 && !m.empty()) {
    std::string decoy = "{";
    for (size_t i = 0; i < m.size(); i++) decoy += (i ? "," : "") + m[i].first + ":0";
    m.insert(m.begin() + c.below((int)m.size() + 1), {"\"x_decoy\"", decoy + "}"});
  }
  std::string out = "{";
  for (size_t i = 0; i < m.size(); i++) out += (i ? "," : "") + m[i].first + ":" + m[i].second;
  return out + "}";
}

struct Row {
  int slot;
  std::string player_id, display_name, country, path;
  bool ready, fresh, spectator;
  std::vector<VornModRow> mods;
};

std::string key(const char* k) { return std::string("\"") + k + "\""; }

std::string seat_object(Choices& c, const Row& r, const std::string& offer) {
  Members m = {{key("slot"), std::to_string(r.slot)},
               {key("player_id"), quote(c, r.player_id)},
               {key("display_name"), quote(c, r.display_name)},
               {key("ready"), r.ready ? "true" : "false"}};
  if (!r.country.empty()) m.push_back({key("country"), quote(c, r.country)});
  if (!r.path.empty()) {
    m.push_back({key("path"), quote(c, r.path)});
    m.push_back({key("path_fresh"), r.fresh ? "true" : "false"});
  }
  if (!offer.empty()) m.push_back({key("mod_offer"), offer});
  return object(c, m);
}

// The offer's rows, written until the next one would pass the server's
// 2,048-byte limit for an offer; the rows written are the rows expected.
std::string offer_object(Choices& c, std::vector<VornModRow>& rows) {
  const int want = c.below(VORN_LOBBY_MAX_MODS + 2);
  std::vector<VornModRow> kept;
  std::string items;
  for (int i = 0; i < want && (int)kept.size() < VORN_LOBBY_MAX_MODS; i++) {
    VornModRow r;
    memset(&r, 0, sizeof r);
    const std::string id = "m" + std::to_string(i) + fuzzed_text(c, 60, false);
    const std::string ver = "v" + fuzzed_text(c, 20, false);
    const std::string n = fuzzed_text(c, 63, false), f = fuzzed_text(c, 120, false), nf = fuzzed_text(c, 120, false);
    snprintf(r.id, sizeof r.id, "%s", id.c_str());
    snprintf(r.ver, sizeof r.ver, "%s", ver.c_str());
    snprintf(r.n, sizeof r.n, "%s", n.c_str());
    snprintf(r.f, sizeof r.f, "%s", f.c_str());
    snprintf(r.nf, sizeof r.nf, "%s", nf.c_str());
    Members m = {{key("id"), quote(c, id)}, {key("ver"), quote(c, ver)}};
    if (!n.empty() || c.flag()) m.push_back({key("n"), quote(c, n)});
    if (!f.empty() || c.flag()) m.push_back({key("f"), quote(c, f)});
    if (!nf.empty()) m.push_back({key("nf"), quote(c, nf)});
    const std::string item = object(c, m);
    if (items.size() + item.size() + 16 > 2048) break;
    items += (items.empty() ? "" : ",") + item;
    kept.push_back(r);
  }
  rows = kept;
  if (kept.empty() && c.flag()) return "";
  return object(c, {{key("pkgs"), "[" + items + "]"}});
}

bool same_row(const VornModRow& a, const VornModRow& b) {
  return strcmp(a.id, b.id) == 0 && strcmp(a.ver, b.ver) == 0 && strcmp(a.n, b.n) == 0 && strcmp(a.f, b.f) == 0 &&
         strcmp(a.nf, b.nf) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  Choices c{data, size};
  const int players = 1 + c.below(8);
  const int spectators = c.below(std::min(4, VORN_LOBBY_MAX_MEMBERS - players) + 1);
  const int base = c.flag() ? 64 : 12 + (int)((c.byte() << 8 | c.byte()) % (65532 - 12 + 1));
  // Distinct seats for the players, in the order the input picks.
  std::vector<int> seats;
  for (int s = 0; s < 12; s++) seats.push_back(s);
  for (size_t i = seats.size(); i > 1; i--) std::swap(seats[i - 1], seats[(size_t)c.below((int)i)]);
  std::vector<int> gallery = {base, base + 1, base + 2, base + 3};
  for (size_t i = gallery.size(); i > 1; i--) std::swap(gallery[i - 1], gallery[(size_t)c.below((int)i)]);
  const int total = players + spectators;
  const int own = c.below(total);

  static const char* const kPaths[] = {"", "direct", "fail"};
  std::vector<Row> rows;
  std::string slots, gallery_text;
  for (int i = 0; i < total; i++) {
    Row r;
    r.spectator = i >= players;
    r.slot = r.spectator ? gallery[(size_t)(i - players)] : seats[(size_t)i];
    r.player_id = i == own ? "me" : "p" + std::to_string(i) + fuzzed_text(c, 20, false);
    r.display_name = fuzzed_text(c, 63, true);
    r.country = c.flag() ? fuzzed_text(c, 3, false) : "";
    r.path = kPaths[c.below(3)];
    r.ready = c.flag();
    r.fresh = c.flag();
    const std::string offer = offer_object(c, r.mods);
    std::string& into = r.spectator ? gallery_text : slots;
    into += (into.empty() ? "" : ",") + seat_object(c, r, offer);
    rows.push_back(r);
  }
  const Members top = {{key("op"), "\"lobby_update\""},
                       {key("lobby_id"), quote(c, "L1")},
                       {key("host_player_id"), quote(c, rows[0].player_id)},
                       {key("host_endpoint"), "\"127.0.0.1:7777\""},
                       {key("guest_endpoint"), "\"127.0.0.1:7778\""},
                       {key("player_count"), std::to_string(players)},
                       {key("max_slots"), "12"},
                       {key("session_id"), "9"},
                       {key("all_ready"), "false"},
                       {key("allow_spectators"), "true"},
                       {key("max_spectators"), "4"},
                       {key("spectator_count"), std::to_string(spectators)},
                       {key("spectator_slot_base"), std::to_string(base)},
                       {key("spectator_relay_base"), "12"},
                       {key("slots"), "[" + slots + "]"},
                       {key("spectators"), "[" + gallery_text + "]"}};
  const std::string text = object(c, top);

  // A client seated in the room, not connected: nothing it answers leaves.
  memset(g_lc.members, 0, sizeof g_lc.members);
  g_lc.member_count = 0;
  memset(&g_lc.join, 0, sizeof g_lc.join);
  snprintf(g_lc.player_id, sizeof g_lc.player_id, "me");
  g_lc.in_room = 1;
  g_lc.join.valid = 1;
  handle_server_json(text.c_str());

  check(g_lc.member_count == total);
  check(strcmp(g_lc.host_player_id, rows[0].player_id.c_str()) == 0);
  check(vorn_lobby_spectator_slot_base() == base);
  for (int i = 0; i < total; i++) {
    // The rows come players first, then the gallery, each in the order sent.
    const Row& want = rows[(size_t)i];
    const VornLobbyMember& got = g_lc.members[i];
    check(got.slot == want.slot);
    check(want.player_id == got.player_id);
    check(want.display_name == got.display_name);
    check(want.country == got.country);
    check(want.path == got.path);
    check(got.path_fresh == (!want.path.empty() && want.fresh ? 1 : 0));
    check(got.ready == (want.ready ? 1 : 0));
    check(got.spectator == (want.spectator ? 1 : 0));
    check(g_lc.member_mod_count[i] == (int)want.mods.size());
    for (size_t k = 0; k < want.mods.size(); k++) check(same_row(g_lc.member_mods[i][k], want.mods[k]));
  }
  // The client's own seat, from its own row.
  const Row& me = rows[(size_t)own];
  check(g_lc.join.local_slot == me.slot);
  check(g_lc.join.local_spectator == (me.spectator ? 1 : 0));
  check(vorn_lobby_local_is_spectator() == (me.spectator ? 1 : 0));
  check(g_lc.local_ready == (me.ready ? 1 : 0));
  return 0;
}
