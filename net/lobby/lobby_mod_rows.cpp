// Mod package rows and their JSON array form: a room's plan ("mod_plan"), a
// member's offer ("pkgs") and a refused join's missing packages ("mods") are
// each an array of small objects, one row per package on the client.
#include <string.h>

#include "net/lobby/lobby_internal.h"

namespace {

// Objects this long or longer (written compactly) are skipped whole.
constexpr size_t kMaxObject = 1024;

// Escaping capacities of the fields as written (each cut at capacity - 2 bytes).
constexpr size_t kEscId = 200, kEscVer = 72, kEscName = 132, kEscFiles = 388;

}  // namespace

int parse_mod_pkg_array(const JsonObj& obj, const char* key, VornModRow* rows) {
  if (!key || !rows) return 0;
  const JsonArr arr = obj.arr(key);
  int count = 0;
  char text[kMaxObject];
  for (int i = 0; i < arr.size() && count < VORN_LOBBY_MAX_MODS; i++) {
    const JsonObj o = arr.obj(i);
    // Measured as written compactly: a row that long is no package row.
    if (!o.valid() || o.text(text, sizeof text) == 0) continue;
    VornModRow row;
    memset(&row, 0, sizeof row);
    o.str("id", row.id, sizeof row.id);
    o.str("ver", row.ver, sizeof row.ver);
    o.str("n", row.n, sizeof row.n);
    o.str("f", row.f, sizeof row.f);
    o.str("nf", row.nf, sizeof row.nf);
    if (row.id[0] && row.ver[0]) rows[count++] = row;
  }
  return count;
}

uint32_t append_mod_pkg_array(char* buf, size_t cap, const char* key, const VornModRow* rows, int count) {
  if (!buf || cap < 8 || !key || (count > 0 && !rows)) {
    if (buf && cap) buf[0] = 0;
    return 0;
  }
  if (count > VORN_LOBBY_MAX_MODS) count = VORN_LOBBY_MAX_MODS;
  JsonWriter w(buf, cap);
  w.raw("\"");
  w.raw(key);
  w.raw("\":[");
  bool first = true;
  for (int i = 0; i < count; i++) {
    const VornModRow& r = rows[i];
    char id[kEscId], ver[kEscVer];
    // A row is written only when its id and version still say something once escaped.
    if (vorn_lobby_json_escape(r.id, id, sizeof id) == 0 || vorn_lobby_json_escape(r.ver, ver, sizeof ver) == 0)
      continue;
    char nf[kEscFiles];
    vorn_lobby_json_escape(r.nf, nf, sizeof nf);
    w.raw(first ? "{\"id\":\"" : ",{\"id\":\"");
    w.raw(id);
    w.raw("\",\"ver\":\"");
    w.raw(ver);
    w.raw("\",\"n\":");
    w.str(r.n, kEscName);
    w.raw(",\"f\":");
    w.str(r.f, kEscFiles);
    if (nf[0]) {
      w.raw(",\"nf\":\"");
      w.raw(nf);
      w.raw("\"");
    }
    w.raw("}");
    first = false;
  }
  w.raw("]");
  if (!w.ok()) {
    buf[0] = 0;
    return 0;
  }
  return (uint32_t)w.size();
}
