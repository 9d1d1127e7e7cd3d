// The client's readers of server messages fed with message texts, as the
// client's own handler feeds them: each text parsed once by the client's JSON
// reader, the fields then read from the parsed objects. Tests and fuzz targets
// write messages as text; these forms spare each of them the parsing.
#pragma once
#include <string>

#include "net/lobby/lobby_internal.h"

namespace lobbytest {

// One message text parsed, its top-level object logged under kind.
struct Parsed {
  explicit Parsed(const char* text, const char* kind = "test") : doc(text), obj(doc.root(kind)) {}
  explicit Parsed(const std::string& text, const char* kind = "test") : Parsed(text.c_str(), kind) {}
  operator const JsonObj&() const { return obj; }
  JsonDoc doc;
  JsonObj obj;
};

}  // namespace lobbytest

inline int parse_mod_pkg_array(const char* text, const char* key, VornModRow* rows) {
  return parse_mod_pkg_array(lobbytest::Parsed(text ? text : ""), key, rows);
}
inline void parse_match_caps_object(const char* text, VornMatchCaps* caps) {
  parse_match_caps_object(lobbytest::Parsed(text ? text : ""), caps);
}
inline int parse_seat_array(const char* text, const char* key, int spectator, int first_row) {
  return parse_seat_array(lobbytest::Parsed(text, "lobby_update"), key, spectator, first_row);
}
inline int parse_slots_array(const char* text) { return parse_slots_array(lobbytest::Parsed(text, "lobby_update")); }
inline void ingest_match_caps_from_json(const char* text) {
  ingest_match_caps_from_json(lobbytest::Parsed(text, "launch"));
}
inline void lobby_snapshot_ingest(const char* text, LobbySnapshotKind kind) {
  lobby_snapshot_ingest(lobbytest::Parsed(text, kind == kLobbySnapshotCreated  ? "created"
                                                : kind == kLobbySnapshotJoined ? "joined"
                                                                               : "lobby_update"),
                        kind);
}
inline int lobby_launch_ingest(const char* text) { return lobby_launch_ingest(lobbytest::Parsed(text, "launch")); }
inline void lobby_list_ingest(const char* text) { lobby_list_ingest(lobbytest::Parsed(text, "lobby_list")); }
inline void automatch_on_rulesets_ok(const char* text) {
  automatch_on_rulesets_ok(lobbytest::Parsed(text, "automatch_rulesets_ok"));
}
inline void automatch_on_queued(const char* text) { automatch_on_queued(lobbytest::Parsed(text, "automatch_queued")); }
inline void automatch_on_status(const char* text) { automatch_on_status(lobbytest::Parsed(text, "automatch_status")); }
inline void automatch_on_found(const char* text) { automatch_on_found(lobbytest::Parsed(text, "automatch_found")); }
inline void automatch_on_accept_ok(const char* text) {
  automatch_on_accept_ok(lobbytest::Parsed(text, "automatch_accept_ok"));
}
inline void automatch_on_requeue(const char* text) {
  automatch_on_requeue(lobbytest::Parsed(text, "automatch_requeue"));
}
inline void automatch_ingest_probe(const char* text) { automatch_ingest_probe(lobbytest::Parsed(text, "probe")); }
inline int automatch_first_pool(const char* text) { return automatch_first_pool(lobbytest::Parsed(text, "titles")); }
