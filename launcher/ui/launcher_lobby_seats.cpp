// The lobby room's seat tables: one row per seat or spectator place with its
// player, status and latency, the host's kick button, and drag and drop (the
// host moves players, a guest moves itself or asks another player to swap).
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/lm_text.h"
#include "launcher/ui/launcher_chat_ui.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_lobby_mods_ui.h"
#include "launcher/ui/launcher_netplay_internal.h"

namespace {

// Drag source and drop target must use the same type string, because ImGui only hands over a
// payload whose type matches. The data behind it is one int, the slot number over all groups.
constexpr const char* kPayload = "NETPLAY_MEMBER_SLOT";
// The kick box relies on this height: 4 above, 34 for the box and 4 below make 42.
constexpr float kRowH = 42;
constexpr float kDisabledGlyphAlpha = 0.35f;

// Takes the row's top from the caller, since the cursor's y has moved by the time later cells are
// drawn. With a line height of 16 the text starts 13 below top; x stays as it is.
void centred(const LauncherColor& c, const char* text, float top) {
  ImGui::SetCursorPosY(top + (kRowH - ImGui::GetTextLineHeight()) / 2);
  np_label(c, text);
}

// The first matching test wins, so the order is the priority: a guest who is ready but lacks one
// mod still reads "Needs mods". Each branch sets the colour and returns an English key, which the
// caller passes through np_T.
const char* status_of(const RecompLauncherCNetplayMember& r, bool present, bool spectator, const LauncherTheme& t,
                      const LauncherColor** colour) {
  if (!present) return *colour = &t.text_dim, "Waiting";
  if (r.host) return *colour = &t.good, "Host";
  if (spectator) return *colour = &t.text_dim, "Watching";
  if (r.mods_known && r.mods_missing > 0) return *colour = &t.warn, "Needs mods";
  if (r.mods_known && r.files_missing > 0) return *colour = &t.warn, "Needs files";
  if (r.ready) return *colour = &t.good, "Connected";
  return *colour = &t.warn, "Not ready";
}

// A missing callback counts as a refusal.
bool host_spectate_ok(const RecompLauncherCNetplayCallbacks* np, int member_index) {
  return np->cb_host_spectate_allowed && np->cb_host_spectate_allowed(np->user, member_index) != 0;
}

}  // namespace

// Slots are numbered across all groups, so a group with base 8 has its row 2 at slot 10. The
// host's direct move is tried first, then the paths for one's own seat: a swap request if the
// target is taken, a plain move if it is free. The caller must pass a row inside the target group.
void np_seat_drop(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np, const NpSeatGroup* groups,
                  int group_count, int group, int row, int source_slot) {
  const NpSeatGroup& tg = groups[group];
  int T = tg.base + row;
  int sg = -1;
  // Each group covers base up to, but not including, base + count. A slot in no group leaves sg at
  // -1, and the return below then keeps it from being used as an index.
  for (int g = 0; g < group_count; g++)
    if (source_slot >= groups[g].base && source_slot < groups[g].base + groups[g].count) sg = g;
  if (sg < 0 || source_slot == T) return;
  const NpSeatGroup& src = groups[sg];
  const RecompLauncherCNetplayMember& s = src.rows[source_slot - src.base];
  const RecompLauncherCNetplayMember& target = tg.rows[row];
  bool target_taken = tg.present[row];
  bool crossing = src.spectator || tg.spectator;
  bool own = s.local != 0;
  bool host = np->cb_is_host && np->cb_is_host(np->user) != 0;
  auto name = np_name(s.name);
  auto tname = np_name(target.name);
  // The host moves others without asking. Its own seat takes this path only between a player and a
  // spectator table, and only if the room allows it; within one table it goes on to the swap or
  // move below. A nonzero result means failure.
  if (host && np->cb_move_member && (!own || (crossing && host_spectate_ok(np, source_slot)))) {
    if (np->cb_move_member(np->user, source_slot, T) != 0)
      std::snprintf(m->np_status, sizeof m->np_status, np_T("Could not move %s to %s%d."), (const char*)name, tg.prefix,
                    row + 1);
    return;
  }
  if (!own) return;  // a guest never moves other players; a host without the move slot cannot
  // Only a drop between tables reports a missing swap callback as "taken"; within one table the
  // drop then does nothing. A request that was sent leaves the status text alone.
  auto ask_swap = [&](bool report_missing) {
    if (!np->cb_seat_swap_request) {
      if (report_missing) std::snprintf(m->np_status, sizeof m->np_status, np_T("%s%d is taken."), tg.prefix, row + 1);
      return;
    }
    if (np->cb_seat_swap_request(np->user, T) != 0)
      std::snprintf(m->np_status, sizeof m->np_status, np_T("Could not ask %s to swap seats."), (const char*)tname);
  };
  // A missing callback and a refused move give the same message.
  auto move_self = [&]() {
    if (!np->cb_seat_move_self || np->cb_seat_move_self(np->user, T) != 0)
      std::snprintf(m->np_status, sizeof m->np_status, np_T("Could not move to %s%d (seat refused by the host)."),
                    tg.prefix, row + 1);
  };
  if (crossing) {
    // The host can end up among the spectators in two ways: by dropping itself there, or by a swap
    // with a spectator who drops onto the host's seat. Both are stopped before any request goes
    // out.
    bool host_into_spectators = s.host && tg.spectator;
    bool spectator_onto_host = src.spectator && target_taken && target.host;
    if ((host_into_spectators || spectator_onto_host) && !host_spectate_ok(np, source_slot)) {
      lm::copy(m->np_status, np_T("This room cannot run the match with the host in the spectator table."));
      return;
    }
    if (target_taken) ask_swap(true);
    else move_self();
    return;
  }
  if (target_taken) ask_swap(false);
  else move_self();
}

// Draws rows first to last - 1, cut off at the group's count, so one group can be spread over
// several tables. With a count of 5, first 4 and last 8 draw a single row, still numbered 5 within
// its group.
void draw_lobby_seats(const LauncherTheme& t, const NpSeatGroup* groups, LauncherModel* m,
                      const RecompLauncherCNetplayCallbacks* np, int group_count, const LobbySnapshot& snap,
                      float line_h, const char* table_id, const char* title, int group, int first, int last) {
  (void)line_h;
  const NpSeatGroup& g = groups[group];
  if (title) np_label(t.text_dim, title);
  // EndTable may only be called when BeginTable returned true, hence the plain return.
  if (!ImGui::BeginTable(table_id, 6,
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp))
    return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
  ImGui::TableSetupColumn(np_T("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(np_T(g.spectator ? "Spectator" : "Player"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
  ImGui::TableSetupColumn(np_T("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn(np_T("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn(np_T("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
  for (int c = 0; c < 6; c++) {
    ImGui::TableSetColumnIndex(c);
    const char* name = ImGui::TableGetColumnName(c);
    ImGui::TableHeader(name);
    // The rectangle belongs to the item submitted last, so this has to follow its header directly.
    // Column 0 is left out, as its name is only an ID.
    if (c) ui_log_item(name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  }
  bool host = snap.is_host;
  for (int i = first; i < last && i < g.count; i++) {
    const RecompLauncherCNetplayMember& r = g.rows[i];
    bool present = g.present[i];
    int slot = g.base + i;
    char seat[16];
    std::snprintf(seat, sizeof seat, "%s%d", g.prefix, i + 1);
    auto name = np_name(r.name);
    // The rows reuse the same widget names; the slot number keeps their IDs apart.
    ImGui::PushID(slot);
    ImGui::TableNextRow(0, kRowH);
    ImGui::TableNextColumn();
    float top = ImGui::GetCursorPosY();
    // Submitted first and across all columns, so the whole row accepts a drop. AllowOverlap lets
    // the handle, menu and kick button drawn over it later still take the mouse.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap, ImVec2(0, kRowH));
    if (ImGui::BeginDragDropTarget()) {
      if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayload)) {
        int from = 0;
        // The size is checked before the copy, so exactly one int is read.
        if (p->DataSize == (int)sizeof from) {
          std::memcpy(&from, p->Data, sizeof from);
          np_seat_drop(m, np, groups, group_count, group, i, from);
        }
      }
      ImGui::EndDragDropTarget();
    }
    // Column 0: the drag handle.
    ImGui::SetCursorPosY(top);
    // A host with the move callback can drag any present player. Everyone else can drag only their
    // own row, and only if moving or swapping is possible.
    bool draggable = present && ((host && np->cb_move_member) ||
                                 (r.local && (np->cb_seat_move_self || np->cb_seat_swap_request)));
    ImVec2 h0 = ImGui::GetCursorScreenPos();
    // Submitted for fixed rows too, which keeps the layout equal; those just get a fainter grip
    // and no drag source.
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, kRowH));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImU32 grip = theme_u32(draggable ? t.text_dim : t.border);
    float cx = h0.x + 14, cy = h0.y + kRowH / 2;
    for (int k = -1; k <= 1; k++)
      dl->AddLine(ImVec2(cx - 7, cy + 4.0f * k), ImVec2(cx + 7, cy + 4.0f * k), grip, 1.5f);
    if (draggable) {
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        // ImGui copies the payload, so the address of a loop variable is fine here.
        ImGui::SetDragDropPayload(kPayload, &slot, sizeof slot);
        ImGui::TextUnformatted(seat);
        ImGui::SameLine(0, 28);
        ImGui::TextUnformatted(name);
        ImGui::SameLine(0, 28);
        ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.good));
        ImGui::TextUnformatted(np_T(r.host ? "Host" : (g.spectator ? "Watching" : "Connected")));
        ImGui::PopStyleColor();
        ImGui::EndDragDropSource();
      }
    }
    ImGui::TableNextColumn();
    centred(t.text, seat, top);
    ImGui::TableNextColumn();
    if (present) {
      ImGui::SetCursorPosY(top + (kRowH - ImGui::GetTextLineHeight()) / 2);
      auto country = np_text(r.country);
      np_draw_country_flag(t, country);
      char shown[96];
      // The converted text is for drawing only; the player menu below gets the name as it came.
      emoji_display(name, shown, sizeof shown);
      np_label(t.text, shown);
      if (!r.local) np_player_menu(m, t, np_text(r.account), name, nullptr);
    } else {
      centred(t.text_dim, np_T(g.spectator ? "Open seat" : "Open slot"), top);
    }
    ImGui::TableNextColumn();
    const LauncherColor* colour = &t.text;
    const char* status = status_of(r, present, g.spectator, t, &colour);
    centred(*colour, np_T(status), top);
    if (present) {
      std::string hover;
      // Follows the order of status_of, so the hint fits the status shown. A guest with missing
      // mods matches neither of the next two branches and gets the BIOS line if that is known.
      if (g.spectator) hover = np_T("Runs the match in sync. Its controllers do not reach the game.");
      else if (!r.host && !r.ready && !(r.mods_known && (r.mods_missing > 0 || r.files_missing > 0)))
        hover = np_T("Has not selected their copy of the game yet.");
      else if (!r.host && r.mods_known && r.mods_missing == 0 && r.files_missing > 0)
        hover = std::string(np_T("Has to select: ")) + lobby_files_labels(m, np_text(r.files));
      else if (r.bios_known)
        hover = std::string("BIOS: ") + (r.uses_openbios ? "OpenBIOS" : "SCPH-1001") +
                (r.has_scph_dump ? "" : " (no SCPH dump)");
      np_hover(hover.c_str());
    }
    ImGui::TableNextColumn();
    // A negative latency means there is no value to show. One's own row gets the dash as well.
    if (present && !r.local && r.latency_ms >= 0) {
      char ms[24];
      np_latency_text(r.latency_ms, false, ms, sizeof ms);
      centred(t.text, ms, top);
    } else {
      centred(t.text_dim, "\xE2\x80\x94", top);
    }
    ImGui::TableNextColumn();
    // Only the host kicks, and only somebody else: a guest's view, the host's
    // own row and an empty seat have no kick box at all.
    if (host && present && !r.host && !r.local) {
      float cw = ImGui::GetContentRegionAvail().x;
      // Centres the 34 wide box: 40 of free width gives an offset of 3. In a narrower cell the
      // offset is 0, never negative.
      ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (cw > 34 ? (cw - 34) / 2 : 0), top + 4));
      const char* boot = "\xF0\x9F\xA5\xBE";
      char glyph[16];
      emoji_display(boot, glyph, sizeof glyph);
      ImVec2 ts = ImGui::CalcTextSize(glyph);
      if (host && np->cb_kick_member) {
        if (ImGui::Button("##kick", ImVec2(34, 34))) np->cb_kick_member(np->user, slot);
        ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        // The button's label is hidden, so the glyph is painted over it from its rectangle. Edges
        // at 100 and 134 with a glyph 20 wide put it at 107, leaving 7 on both sides.
        dl->AddText(ImVec2((a.x + b.x - ts.x) / 2, (a.y + b.y - ts.y) / 2), theme_u32(t.text), glyph);
        np_hover(np_T("Kick player"));
      } else {
        // The corner is read before Dummy moves the cursor on. The box takes the same space as the
        // real button.
        ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + 34, a.y + 34);
        ImGui::Dummy(ImVec2(34, 34));
        dl->AddRect(a, b, theme_u32(t.border), 4);
        // A colour glyph keeps its colours whatever the text colour; only the
        // alpha dims it, as far as the disabled text is dimmed.
        dl->AddText(ImVec2((a.x + b.x - ts.x) / 2, (a.y + b.y - ts.y) / 2), theme_u32(t.text_dim, kDisabledGlyphAlpha),
                    glyph);
        ui_log_item("##kick_off", a, b);
        np_hover(np_T("Kick unavailable"));
      }
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}
