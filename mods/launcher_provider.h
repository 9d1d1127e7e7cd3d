// The mod runtime's side of the launcher's mod provider table: every callback of
// `Corvane::provider` over the one runtime. Queries fill the launcher's records
// from the installed packages and the current validation; actions change the
// player's selection in memory (saved to "state.toml" only by a commit), install
// and remove packages, and re-validate at once so the launcher always shows
// current statuses.
//
// Every callback takes the table's user pointer first and ignores it. Failures
// return 0; those the player must understand leave their text in the runtime's
// last error, and every action that succeeds clears it.
#pragma once
#include "launcher/launcher_mod_provider.h"

#ifdef __cplusplus
extern "C" {
#endif

// The address of the provider table once the runtime is initialised, else null.
const RecompLauncherCModProvider* snes_mod_runtime_launcher_provider_c(void);

#ifdef __cplusplus
}

namespace Corvane {

struct Package;
struct Feature;

// The table handed to the launcher; constant for the whole process.
extern const RecompLauncherCModProvider provider;

int provider_package_count(void* user);
int provider_package_get(void* user, int index, RecompLauncherCModPackage* out);
int provider_option_get(void* user, const char* package_id, int index, RecompLauncherCModOption* out);
int provider_choice_get(void* user, const char* package_id, const char* option_id, int index,
                        RecompLauncherCModChoice* out);
int provider_version_count(void* user, const char* package_id);
int provider_version_get(void* user, const char* package_id, int index, RecompLauncherCModVersion* out);
int provider_install(void* user, const char* archive_path);
int provider_remove(void* user, const char* package_id, const char* version);
int provider_enable(void* user, const char* package_id, int on);
int provider_select(void* user, const char* package_id, const char* version);
int provider_set_option(void* user, const char* package_id, const char* option_id, const char* value);
int provider_commit(void* user, const char* rom_path);
const char* provider_error(void* user);
int provider_feature_count(void* user);
int provider_feature_get(void* user, int index, RecompLauncherCModFeature* out);
int provider_feature_option_get(void* user, const char* package_id, const char* feature_id, int index,
                                RecompLauncherCModOption* out);
int provider_feature_choice_get(void* user, const char* package_id, const char* feature_id, const char* option_id,
                                int index, RecompLauncherCModChoice* out);
// Also used by the netplay mod-set adoption to switch features and set values.
int provider_feature_enable(void* user, const char* package_id, const char* feature_id, int on);
int provider_feature_set_option(void* user, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value);
int provider_diagnostic_count(void* user, const char* package_id, const char* feature_id);
int provider_diagnostic_get(void* user, const char* package_id, const char* feature_id, int index,
                            RecompLauncherCModDiagnostic* out);
int provider_feature_resource_count(void* user, const char* package_id, const char* feature_id);
int provider_feature_resource_get(void* user, const char* package_id, const char* feature_id, int index,
                                  RecompLauncherCModResource* out);
int provider_feature_resource_set_path(void* user, const char* package_id, const char* feature_id,
                                       const char* resource_id, const char* path);

// Switches off every other enabled feature (of any selected package, this one's
// included) that names a plug-in the just-enabled feature also names; each
// switched-off feature becomes an explicit choice of off.
void deselect_plugin_rivals(const Package& package, const Feature& feature);

}  // namespace Corvane
#endif
