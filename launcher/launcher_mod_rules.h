// The rules the launcher screens share for listing mod features and packages
// (a provider may ask to conceal the features it marks concealable), and the
// single lookup every user-visible launcher string passes through.
#pragma once
#include <stdint.h>

#include "launcher/launcher_mod_provider.h"

// The interface language: always "en" in this build.
const char* launcher_i18n_language(void);
// The text to draw for a label (unchanged in this build); "" for NULL, never NULL.
const char* launcher_i18n_text(const char* text);

// The feature is concealable and the provider conceals (both present).
bool launcher_mod_feature_concealed(const RecompLauncherCModProvider* provider, const RecompLauncherCModFeature* feature);
// Whether a feature is listed: ordinary features always; concealable ones never
// while the provider conceals, otherwise only while enabled (so a feature left
// on can still be switched off).
bool launcher_mod_feature_listed(const RecompLauncherCModProvider* provider, const RecompLauncherCModFeature* feature);
// Whether a package is listed: unless the provider conceals, always; while it
// conceals, when it has an ordinary feature or no feature at all.
bool launcher_mod_package_listed(const RecompLauncherCModProvider* provider, const char* package_id);
// How many of the provider's features the feature rule lists.
int32_t launcher_mod_listed_feature_count(const RecompLauncherCModProvider* provider);
