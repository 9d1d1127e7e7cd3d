// The Mods view's pieces: the ROM patch section, the installed-packages and
// features screens, their option editors, the resource pickers, the lobby's
// mod plan and mod files, and the folder URLs of "Open folder".
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_netplay_table.h"
#include "launcher/ui/launcher_lobby_mods_ui.h"
#include "launcher/ui/launcher_netplay_ui.h"
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

// ---- Shared by both screens (launcher_mods_view.cpp) ----

// The provider's error text or the fallback (never null).
const char* mod_provider_error_text(const RecompLauncherCModProvider* provider);
// Text in a colour, wrapped at the window's edge (wrap 0) or wrap pixels from
// the cursor, and seen by the item log.
void mod_wrapped_text(const LauncherColor& color, const char* text, float wrap = 0.0f);
// A tooltip for the last item while it is hovered (also when disabled).
void mod_hover_tip(const char* text, float wrap = 0.0f);
// A feature's resource from the provider, its texts terminated within their fields.
bool mod_resource_get(const RecompLauncherCModProvider* provider, const std::string& package_id,
                      const std::string& feature_id, int index, RecompLauncherCModResource* resource);
// The search rule: empty search, or a case-blind (ASCII) substring of
// "name id author description".
bool mod_text_matches(const char* search, const RecompLauncherCModPackage* package);
// "by: " and the author text with its link labels drawn as links.
void draw_linkified_mod_author(const char* author, const RecompLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme& theme);
// "Source: " and a link to a project page (label "Project page" when empty).
void draw_mod_source_link(const char* label, const char* url, const LauncherTheme& theme);
// Opens a link from a manifest: only http:// and https:// addresses are handed
// to the desktop; false (and nothing opened) for any other scheme.
bool mod_open_web_link(const char* url);
bool mod_link_openable(const char* url);
// The option editors; each returns whether the value (128 bytes) changed.
bool draw_mod_text_option(const RecompLauncherCModOption* option, char* value);
bool draw_mod_integer_option(const RecompLauncherCModOption* option, char* value);
// The choice editor; get_choice fills a zeroed record for an index.
bool draw_mod_choice_option(const RecompLauncherCModOption* option, char* value,
                            const std::function<bool(int, RecompLauncherCModChoice*)>& get_choice);
// The value an integer option shows for its stored text: base-10, the minimum
// when it does not parse, 0 for the empty text.
int64_t mod_integer_value(const RecompLauncherCModOption* option, const char* text);
// A number clamped to [min, max] and snapped down to the step grid from min.
int64_t mod_integer_commit(const RecompLauncherCModOption* option, int64_t number);
// The archive extension and picker label, with their fallbacks.
const char* mod_archive_extension(const RecompLauncherCModProvider* provider);
const char* mod_archive_description(const RecompLauncherCModProvider* provider);
// The Install button's pick: the installation and its status line.
void mod_install_pick(LauncherModel* model);
// Removal of a package version; on success the selection moves up by one.
void mod_remove_package(LauncherModel* model, const char* package_id, const char* version);

void draw_rom_patch(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);

// ---- The features screen (launcher_mod_features.cpp) ----

struct ModFeatureListItem {
  int index;
  RecompLauncherCModFeature record;
};

// The five slots the features screen needs.
bool mod_feature_mode(const RecompLauncherCModProvider* provider);
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
// Whether a listed feature is shown for a search text.
bool mod_feature_matches(const char* search, const RecompLauncherCModFeature* feature);
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
// "Disable all": all or nothing as far as the provider lets it.
void mod_disable_all_features(LauncherModel* model);
// The picker patterns of a comma-separated list (empty pieces dropped).
std::vector<std::string> mod_resource_patterns(const char* list);
bool mod_resource_is_folder(const RecompLauncherCModResource* resource);
using ModResourceDone = std::function<void(const char* path, bool ok)>;
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const RecompLauncherCModResource* resource, ModResourceDone done);
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id, const char* feature_id,
                                  int first_index);
void draw_mod_feature_diagnostics(const RecompLauncherCModProvider* provider, const LauncherTheme& theme,
                                  const RecompLauncherCModFeature* feature);
void draw_mod_feature_option(LauncherModel* model, const RecompLauncherCModFeature* feature,
                             const RecompLauncherCModOption* option);
// "Open folder" of a folder resource: the status line says what happened.
void mod_open_resource_folder(LauncherModel* model, const RecompLauncherCModResource* resource);

// ---- The lobby's mods (launcher_lobby_mods.cpp; the room's interface is in
// launcher_lobby_mods_ui.h) ----

// Forgets what the "Mod files needed" prompt has seen (a new room, tests).
void lobby_files_prompt_reset(void);
bool lobby_files_prompt_open(void);

// ---- Folder URLs (launcher_folder_url.cpp) ----

// The file: URL of an existing folder; false with the reason in error.
bool launcher_directory_url(const char* path, std::string* url, std::string* error);
// The URL text of an absolute path (no check).
std::string launcher_directory_path_url(const std::string& path);
