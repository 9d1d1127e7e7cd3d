// The console profiles: one constant row per console family the launcher
// serves, with its inputs, pictures, panels and rules, and the choice of a row
// from the configuration's console name.
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"

namespace {

// The number beside each name equals the entry's position, 0 to 11, and the grid tables further
// down refer to buttons by these numbers. Keep both in step when adding or reordering a button, or
// a grid cell will point at another one.
constexpr LauncherButton kSnesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                           {"A", 4},  {"B", 5},    {"X", 6},     {"Y", 7},
                                           {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
// The digital buttons take 0 to 15 and the two sticks 16 to 23, one entry for each direction, so a
// stick direction is listed like any other button.
constexpr LauncherButton kPsxButtons[] = {
    {"Up", 0},          {"Down", 1},          {"Left", 2},           {"Right", 3},          {"Triangle", 4},
    {"Circle", 5},      {"Cross", 6},         {"Square", 7},         {"L1", 8},             {"L2", 9},
    {"R1", 10},         {"R2", 11},           {"L3", 12},            {"R3", 13},            {"Start", 14},
    {"Select", 15},     {"L-Stick Up", 16},   {"L-Stick Down", 17},  {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20}, {"R-Stick Down", 21}, {"R-Stick Left", 22},  {"R-Stick Right", 23}};
// The order differs from the other tables: A, B, Z and Start come before the D-pad. That is why
// kN64Grid cannot simply count upwards.
constexpr LauncherButton kN64Buttons[] = {
    {"A", 0},           {"B", 1},          {"Z", 2},           {"Start", 3},       {"D-Pad Up", 4},
    {"D-Pad Down", 5},  {"D-Pad Left", 6}, {"D-Pad Right", 7}, {"L", 8},           {"R", 9},
    {"C-Up", 10},       {"C-Down", 11},    {"C-Left", 12},     {"C-Right", 13},    {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17}};
// X, Y, Z and Mode must stay last, since the 3-button pad mode is the first eight entries, Up to
// Start.
constexpr LauncherButton kGenesisButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                              {"A", 4},  {"B", 5},    {"C", 6},     {"Start", 7},
                                              {"X", 8},  {"Y", 9},    {"Z", 10},    {"Mode", 11}};
constexpr LauncherButton kGbaButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
                                          {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9}};
constexpr LauncherButton kEightButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                            {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
constexpr LauncherButton kNdsButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                          {"A", 4},  {"B", 5},    {"X", 6},     {"Y", 7},
                                          {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};

// The 8 and 12 follow kGenesisButtons: eight entries end at Start, and twelve take in X, Y, Z and
// Mode. Change them together with that table.
constexpr LauncherPadMode kGenesisPadModes[] = {{0, "3-Button", 0, 8, 0}, {1, "6-Button", 0, 12, 0}};

// Twelve cells for the 3 by 4 grid in snes_row(), in plain table order.
constexpr int32_t kSnesGrid[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Eighteen cells for the 3 by 6 grid in n64_row(). The D-pad (4 to 7) leads, then A, B, Z and
// Start (0 to 3), the stick, the C buttons, and L and R (8, 9) at the end. Each number from 0 to
// 17 appears once.
constexpr int32_t kN64Grid[] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};

// Panel lists: which registry panels each console's pages show.
const char* const kPanelsDashboardCommon[] = {"game", "controller", nullptr};
const char* const kPanelsDashboardZor[] = {"game", "controller", "save", nullptr};
const char* const kPanelsDashboardN64[] = {"game", "controller", "tpak", nullptr};
const char* const kPanelsDashboardNds[] = {"game", "controller", "identity", nullptr};
// A settings list that names "hotkeys" goes with a row that sets a hotkey mask; the rows without
// that panel leave the mask at zero.
const char* const kPanelsSettingsSnes[] = {"video", "audio", "hotkeys", nullptr};
const char* const kPanelsSettingsZor[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kPanelsSettingsN64[] = {"video", "audio", nullptr};
const char* const kPanelsSettingsGenesis[] = {"video", "audio", nullptr};
const char* const kPanelsSettingsGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kPanelsSettingsNes[] = {"video", "audio", "system", nullptr};
const char* const kPanelsSettingsGb[] = {"video", "audio", nullptr};
const char* const kPanelsSettingsNds[] = {"video", "audio", "input", nullptr};
// Master System / Game Gear and Virtual Boy.
const char* const kPanelsSettingsStub[] = {"video", "audio", "hotkeys", nullptr};
// The Row constructor gives this list to each row, so no row function sets it.
const char* const kPanelsControllerCommon[] = {"controller_config", nullptr};

// This list has no null at its end, unlike the panel lists. Its length travels with it as
// screen_kind_count, which screen_kinds() takes from the array.
const char* const kGbaScreenKinds[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
// Shared by the Game Boy and Game Boy Color rows, so a change here reaches both.
const char* const kGbScreenKinds[] = {"DMG",           "Game Boy Pocket",  "Game Boy Light",
                                      "Black & White", "Amber (Phosphor)", "Super Game Boy",
                                      "Super Game Boy (No Border)"};

// The pattern tables carry no null terminator either; roms() stores their length. The label text
// given to roms() is separate, so a new extension has to be added there by hand.
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char* const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char* const kNesPatterns[] = {"*.nes"};
const char* const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const kNdsPatterns[] = {"*.nds", "*.srl"};

// The row keeps only a pointer to this list and no count, so the closing null is what marks its
// end.
const char* const kNesRenderers[] = {"Accelerated", "Software", nullptr};

// Takes the array by reference, so passing a plain pointer fails to compile instead of giving a
// wrong count. For kGenesisPadModes it yields 2.
template <typename T, size_t N>
constexpr int32_t count_of(const T (&)[N]) {
  return (int32_t)N;
}

// Builds one row; the fields the table leaves at dash are zero.
struct Row {
  // Setters write into this member and each returns the Row, so calls chain. Each one sets its own
  // fields, which leaves their order free. The profile stores pointers, not copies, so whatever is
  // passed in must have static storage, as the tables above and string literals do.
  LauncherSystemProfile p{};
  constexpr Row(const char* tag, const char* console, const char* asset, const char* medium) {
    p.tag = tag;
    p.console_name = console;
    p.asset_tag = asset;
    p.medium_noun = medium;
    p.controller_panels = kPanelsControllerCommon;
  }
  // N is deduced from the table, so the stored count cannot drift from it: kPsxButtons gives 24
  // and kEightButtons gives 8.
  template <size_t N>
  constexpr Row& buttons(const LauncherButton (&b)[N]) {
    p.buttons = b;
    p.button_count = (int32_t)N;
    return *this;
  }
  // The analog and digital pictures are optional and stay null; the PlayStation row is the one
  // that supplies them.
  constexpr Row& images(const char* pad, const char* analog = nullptr, const char* digital = nullptr) {
    p.pad_image = pad;
    p.pad_analog_image = analog;
    p.pad_digital_image = digital;
    return *this;
  }
  constexpr Row& players(int32_t max, int32_t key_columns, int32_t pad_binds_shown) {
    p.max_players = max;
    p.key_columns = key_columns;
    p.pad_binds_shown = pad_binds_shown;
    return *this;
  }
  // N is not stored, so rows * columns has to equal the array length: 3 * 4 = 12 for SNES and 3 *
  // 6 = 18 for N64.
  template <size_t N>
  constexpr Row& grid(const int32_t (&g)[N], int32_t rows, int32_t columns) {
    p.grid = g;
    p.grid_rows = rows;
    p.grid_columns = columns;
    return *this;
  }
  constexpr Row& save(int32_t kind, int32_t slots) {
    p.save_kind = kind;
    p.card_slots = slots;
    return *this;
  }
  // Both lists must end in a null pointer, because no length is kept for them.
  constexpr Row& panels(const char* const* dashboard, const char* const* settings) {
    p.dashboard_panels = dashboard;
    p.settings_panels = settings;
    return *this;
  }
  template <size_t N>
  constexpr Row& roms(const char* const (&patterns)[N], const char* label) {
    p.rom_patterns = patterns;
    p.rom_pattern_count = (int32_t)N;
    p.rom_filter_label = label;
    return *this;
  }
  template <size_t N>
  constexpr Row& screen_kinds(const char* const (&names)[N]) {
    p.screen_kind_names = names;
    p.screen_kind_count = (int32_t)N;
    return *this;
  }
  // A row that never calls this has a mask of zero, as N64, Genesis, NES, Game Boy and DS do.
  constexpr Row& hotkeys(uint32_t mask) {
    p.hotkey_mask = mask;
    return *this;
  }
  constexpr Row& brand(const char* brand, const char* wordmark = nullptr) {
    p.brand_image = brand;
    p.wordmark_image = wordmark;
    return *this;
  }
  // Lets the row functions end with "return r;" although they return a profile. The copy stays
  // valid after the Row is gone because its pointers lead to static data.
  constexpr operator LauncherSystemProfile() const { return p; }
};

// The tag is "zor" while the asset tag is "psx", so launcher_profile_by_tag() finds this row by
// "zor" and returns null for "psx". Fields that have no setter in Row, such as the multitap flag,
// are written through r.p.
constexpr LauncherSystemProfile psx_row() {
  Row r("zor", "PLAYSTATION", "psx", "Disc");
  r.buttons(kPsxButtons).images("pad.tga", "pad_analog.tga", "pad_digital.tga").players(8, 2, 0);
  r.save(LAUNCHER_SAVE_CARDS, 2).panels(kPanelsDashboardZor, kPanelsSettingsZor).hotkeys(0x2C391).brand("brand_zor.tga");
  r.roms(kPsxPatterns, "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)");
  r.p.multitap_flag = 1;
  r.p.media_kind = LAUNCHER_MEDIA_DISC;
  return r;
}

constexpr LauncherSystemProfile n64_row() {
  Row r("n64", "NINTENDO 64", "n64", "ROM");
  r.buttons(kN64Buttons).images("pad_n64.tga").players(4, 1, 1).grid(kN64Grid, 3, 6);
  r.save(LAUNCHER_SAVE_BATTERY, 1).panels(kPanelsDashboardN64, kPanelsSettingsN64).brand("", "wordmark_n64.tga");
  r.roms(kN64Patterns, "N64 ROM (.z64 .n64 .v64)");
  r.p.fixed_pak_ports = 1;
  return r;
}

constexpr LauncherSystemProfile genesis_row() {
  Row r("genesis", "SEGA GENESIS", "genesis", "ROM");
  r.buttons(kGenesisButtons).images("pad_genesis.tga").players(4, 1, 1);
  r.save(LAUNCHER_SAVE_BATTERY, 1).panels(kPanelsDashboardCommon, kPanelsSettingsGenesis).brand("brand_genesis.tga");
  r.roms(kGenesisPatterns, "Sega Genesis ROM (.bin/.md/.gen/.smd)");
  r.p.multitap_flag = 1;
  r.p.pad_modes = kGenesisPadModes;
  r.p.pad_mode_count = count_of(kGenesisPadModes);
  r.p.ws_cells_supported = 1;
  return r;
}

constexpr LauncherSystemProfile nes_row() {
  Row r("nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM");
  r.buttons(kEightButtons).images("pad_nes.tga").players(4, 0, 0);
  r.save(LAUNCHER_SAVE_BATTERY, 1).panels(kPanelsDashboardCommon, kPanelsSettingsNes).brand("brand_nes.tga");
  r.roms(kNesPatterns, "NES ROM (.nes)");
  r.p.fixed_audio_rate = 1;
  r.p.renderer_names = kNesRenderers;
  return r;
}

// One builder serves two rows. The flag picks the names, pictures and ROM label, while buttons,
// panels, screen kinds and file patterns are the same for both.
constexpr LauncherSystemProfile gb_row(bool color) {
  Row r(color ? "gbc" : "gb", color ? "GAME BOY COLOR" : "GAME BOY", color ? "gbc" : "gb", "ROM");
  r.buttons(kEightButtons).images(color ? "pad_gbc.tga" : "pad_gb.tga").players(1, 2, 0);
  r.save(LAUNCHER_SAVE_BATTERY, 1).panels(kPanelsDashboardCommon, kPanelsSettingsGb).screen_kinds(kGbScreenKinds);
  r.roms(kGbPatterns, color ? "Game Boy Color ROM (.gbc/.gb)" : "Game Boy ROM (.gb/.gbc)");
  r.brand(color ? "brand_gbc.tga" : "brand_gb.tga");
  return r;
}

// The reduced row for consoles without a builder of their own. It borrows the SNES buttons and
// leaves the save kind, asset tag, brand and ROM patterns at zero or null, so readers of those
// fields must accept a null pattern list with a count of 0.
constexpr LauncherSystemProfile plain_row(const char* tag, const char* console, uint32_t hotkey_mask) {
  Row r(tag, console, nullptr, "ROM");
  r.buttons(kSnesButtons).images("pad.tga").players(2, 0, 0).panels(kPanelsDashboardCommon, kPanelsSettingsStub).hotkeys(hotkey_mask);
  return r;
}

// The mask 0xC7FF is the 0x7FF of the plain rows with bits 14 and 15 added.
constexpr LauncherSystemProfile snes_row() {
  Row r("snes", "SUPER NINTENDO", nullptr, "ROM");
  r.buttons(kSnesButtons).images("pad.tga").players(2, 1, 1).grid(kSnesGrid, 3, 4);
  r.save(LAUNCHER_SAVE_BATTERY, 1).panels(kPanelsDashboardCommon, kPanelsSettingsSnes).hotkeys(0xC7FF);
  r.roms(kSnesPatterns, "SNES ROM (.sfc .smc .fig .swc)");
  return r;
}

constexpr LauncherSystemProfile gba_row() {
  Row r("gba", "GAME BOY ADVANCE", "gba", "ROM");
  r.buttons(kGbaButtons).images("pad_gba.tga").players(1, 0, 0);
  r.save(LAUNCHER_SAVE_BATTERY, 1).panels(kPanelsDashboardCommon, kPanelsSettingsGba).hotkeys(0x3F5).screen_kinds(kGbaScreenKinds);
  r.roms(kGbaPatterns, "Game Boy Advance ROM (.gba)");
  return r;
}

// There is no save() call, so save_kind and card_slots both stay 0.
constexpr LauncherSystemProfile nds_row() {
  Row r("nds", "NINTENDO DS", "nds", "ROM");
  r.buttons(kNdsButtons).images("pad_nds.tga").players(1, 0, 0).panels(kPanelsDashboardNds, kPanelsSettingsNds);
  r.roms(kNdsPatterns, "Nintendo DS ROM (.nds .srl)").brand("brand_nds.tga");
  r.p.fixed_audio_rate = 1;
  return r;
}

// These values index kSystemProfiles, so their order must match the table's order exactly. A new
// row goes at the same place in both, with LAUNCHER_PROFILE_COUNT raised to suit.
enum { kRowSnes, kRowPsx, kRowN64, kRowGenesis, kRowGba, kRowNes, kRowGbc, kRowGb, kRowNds, kRowSmsgg, kRowVb };

// Console names and the row each picks, in the order they are tried.
struct NameRule {
  const char* name;
  int row;
};
// The first match wins. Several names may share a row, as the four NES and Famicom names do, and a
// name that is absent here falls to the option checks in launcher_profile_for_config().
constexpr NameRule kNameRules[] = {
    {"PLAYSTATION", kRowPsx},
    {"SUPER NINTENDO", kRowSnes},
    {"NINTENDO 64", kRowN64},
    {"SEGA GENESIS", kRowGenesis},
    {"GENESIS", kRowGenesis},
    {"GAME BOY ADVANCE", kRowGba},
    {"NINTENDO ENTERTAINMENT SYSTEM", kRowNes},
    {"NINTENDO", kRowNes},
    {"FAMICOM", kRowNes},
    {"FAMICOM DISK SYSTEM", kRowNes},
    {"GAME BOY COLOR", kRowGbc},
    {"GAME BOY", kRowGb},
    {"NINTENDO DS", kRowNds},
    {"MASTER SYSTEM", kRowSmsgg},
    {"VIRTUAL BOY", kRowVb},
};

}  // namespace

// constinit makes the build fail unless every row is computed at compile time, so the table is
// ready before any other static initialiser runs. It must be filled completely: a missing row
// would have a null tag, which launcher_profile_by_tag() passes to strcmp.
constinit const LauncherSystemProfile kSystemProfiles[LAUNCHER_PROFILE_COUNT] = {
    snes_row(), psx_row(),     n64_row(),    genesis_row(),
    gba_row(),  nes_row(),     gb_row(true), gb_row(false),
    nds_row(),  plain_row("smsgg", "MASTER SYSTEM", 0x7FF), plain_row("vb", "VIRTUAL BOY", 0x7FF),
};

// The result is never null and points into the static table, so callers neither check nor free it.
// The name rules come first, then the options the configuration asks for, and SNES is the last
// resort.
const LauncherSystemProfile* launcher_profile_for_config(const RecompLauncherCConfig* config) {
  const char* name = config ? config->console_name : nullptr;
  // Past this line config is known to be non-null, since a null config gives a null name. The
  // option checks below depend on that.
  if (!name || !*name) return &kSystemProfiles[kRowSnes];
  for (const NameRule& rule : kNameRules)
    if (equal(name, rule.name)) return &kSystemProfiles[rule.row];
  // An unknown console that asks for disc-console options is served like one.
  if (config->pad_modes_offered || config->window_size_offered || config->renderer_offered ||
      config->supersampling_offered || config->bios_offered)
    return &kSystemProfiles[kRowPsx];
  return &kSystemProfiles[kRowSnes];
}

// Compares the whole tag with case, so "gb" does not match the "gbc" row. Unlike the choice by
// configuration there is no fallback: a null or unknown tag gives null, and the caller has to
// handle it.
const LauncherSystemProfile* launcher_profile_by_tag(const char* tag) {
  if (!tag) return nullptr;
  for (const LauncherSystemProfile& p : kSystemProfiles)
    if (std::strcmp(p.tag, tag) == 0) return &p;
  return nullptr;
}
