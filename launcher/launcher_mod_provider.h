// The launcher's mod provider table and the records it fills: the one
// definition shared by the launcher (which calls the table), the mod runtime
// (which implements it) and the game program (which hands it over in
// RecompLauncherCConfig.mod_provider).
//
// Conventions of every slot and record:
// - Every function slot takes the table's `ctx` word first. Package, feature,
//   option and resource ids are NUL-terminated texts (the launcher passes the id
//   field found at the start of the matching record).
// - A slot that fails returns 0 and leaves its message for the `error` slot.
// - Any slot may be NULL ("not offered"); the launcher tests each before use.
// - Records are zeroed by the caller and again, whole, by the provider before it
//   fills them; texts are cut to their field width and always terminated.
// - The table is read-only to the launcher and must outlive the launcher run.
#pragma once
#include "launcher/launcher_c_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// One link inside an author text.
typedef struct RecompLauncherCModAuthorLink {
  char label[64];  // a substring of the author text shown as the link
  char url[256];   // the link target
} RecompLauncherCModAuthorLink;

// One package (its selected version) as the package list shows it.
typedef struct RecompLauncherCModPackage {
  char id[96];
  char version[32];  // the selected version
  char name[128];
  char author[96];
  RecompLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char license[64];        // shown as "License: %s" when not empty
  char source_label[128];  // label of the project link ("Project page" when empty)
  char source_url[256];    // project link target; no link when empty
  char status[256];        // "Enabled", "Installed" or "Needs attention"
  int32_t enabled;         // some feature of the selected version is on
  int32_t option_count;    // options declared by the package's features
  int32_t removable;       // 0 for the engine-owned package
  int32_t needs_attention; // the current validation has a diagnostic for it
} RecompLauncherCModPackage;

// One feature of a package's selected version.
typedef struct RecompLauncherCModFeature {
  char id[96];
  char package_id[96];
  char version[32];
  char package_name[128];
  char name[128];
  char author[96];
  RecompLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char source_label[128];
  char source_url[256];
  char group[96];   // shown beside the name; the list is grouped by it
  char status[256]; // "Enabled", "Disabled", "Needs attention", or "Capturing (...)"
  int32_t enabled;  // stored selection, else the feature's default
  int32_t option_count;
  int32_t needs_attention;
  int32_t camera_controls;  // the feature adds live camera input
  int32_t concealable;      // listed only while enabled (never when the table conceals)
  int32_t stage;            // 0 none, 1 experimental ("EXP"), 2 developer ("DEV")
} RecompLauncherCModFeature;

enum {
  RECOMP_MOD_OPTION_BOOLEAN = 0,  // a check box, on when value is "true"
  RECOMP_MOD_OPTION_CHOICE = 1,   // choices come through the choice slots
  RECOMP_MOD_OPTION_INTEGER = 2,  // between min and max in steps of step
  RECOMP_MOD_OPTION_TEXT = 3,     // free text
};

// One option of a feature (or of a package, which this program never has).
typedef struct RecompLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];  // the option's tooltip
  // The option's type word from its manifest ("boolean", "choice", "integer").
  // The features screen starts a new heading wherever this text changes from
  // one option to the next.
  char type[96];
  char value[128];          // effective value
  char default_value[128];  // declared default
  int32_t kind;             // RECOMP_MOD_OPTION_*
  int64_t min;
  int64_t max;
  int64_t step;
  int32_t choice_count;
  int32_t read_only;  // drawn disabled, changes never sent
} RecompLauncherCModOption;

// One choice of a choice option.
typedef struct RecompLauncherCModChoice {
  char value[128];  // stored as the option's value
  char label[128];  // shown; value is shown when empty
} RecompLauncherCModChoice;

// One installed version of a package.
typedef struct RecompLauncherCModVersion {
  char version[32];
  int32_t selected;
  int32_t removable;  // not the selected version, or selected with no feature enabled
} RecompLauncherCModVersion;

// One file, folder or ROM a feature needs.
typedef struct RecompLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];             // the path currently chosen
  char status[256];            // the resource check's status text
  char file_patterns[128];     // comma-separated picker patterns
  char file_description[128];  // the picker's description of those files
  int32_t required;
  int32_t valid;               // the chosen path passed the resource check
  char format[64];             // "directory" or "folder" mean a folder
} RecompLauncherCModResource;

enum { RECOMP_MOD_DIAGNOSTIC_ERROR = 2 };

// One validation message (also the record of a package that failed to load).
typedef struct RecompLauncherCModDiagnostic {
  int32_t severity;          // RECOMP_MOD_DIAGNOSTIC_ERROR
  char subject[192];         // the diagnostic's key, shown as "Resource: %s"
  char message[512];
  char related_package[96];  // another package involved
  char related_feature[96];  // and its feature ("Also involved: ..." when set)
} RecompLauncherCModDiagnostic;

// The provider table: 34 pointer-sized slots in this order.
typedef struct RecompLauncherCModProvider {
  void* ctx;  // 0: passed first to every slot
  int (*package_count)(void* ctx);                                               // 1
  int (*package_get)(void* ctx, int index, RecompLauncherCModPackage* out);      // 2
  int (*option_get)(void* ctx, const char* package_id, int index, RecompLauncherCModOption* out);  // 3
  int (*choice_get)(void* ctx, const char* package_id, const char* option_id, int index,
                    RecompLauncherCModChoice* out);                              // 4
  int (*version_count)(void* ctx, const char* package_id);                       // 5
  int (*version_get)(void* ctx, const char* package_id, int index, RecompLauncherCModVersion* out);  // 6
  int (*install)(void* ctx, const char* archive_path);                           // 7
  int (*remove)(void* ctx, const char* package_id, const char* version);         // 8
  int (*enable)(void* ctx, const char* package_id, int on);                      // 9
  int (*select)(void* ctx, const char* package_id, const char* version);         // 10
  int (*set_option)(void* ctx, const char* package_id, const char* option_id, const char* value);  // 11
  // 12: commits the launch plan for the ROM; runs on the UI thread at PLAY, or on
  // the commit job's worker thread when the provider offers background preparation.
  int (*commit)(void* ctx, const char* rom_path);
  // 13: the last error text; valid until the next provider call.
  const char* (*error)(void* ctx);
  int (*feature_count)(void* ctx);                                               // 14
  int (*feature_get)(void* ctx, int index, RecompLauncherCModFeature* out);      // 15
  int (*feature_option_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                            RecompLauncherCModOption* out);                      // 16
  int (*feature_choice_get)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                            int index, RecompLauncherCModChoice* out);           // 17
  int (*feature_enable)(void* ctx, const char* package_id, const char* feature_id, int on);  // 18
  int (*feature_set_option)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                            const char* value);                                  // 19
  int (*diagnostic_count)(void* ctx, const char* package_id, const char* feature_id);  // 20
  int (*diagnostic_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                        RecompLauncherCModDiagnostic* out);                      // 21
  const char* archive_extension;    // 22: ".snesmod"
  const char* archive_description;  // 23: the install picker's filter label
  // 24: non-zero when the selection was committed for a netplay match; called
  // before a lobby launch and before a launch-record hand-off.
  int (*commit_for_netplay)(void* ctx, const char* rom_path);
  int (*feature_resource_count)(void* ctx, const char* package_id, const char* feature_id);  // 25
  int (*feature_resource_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                              RecompLauncherCModResource* out);                  // 26
  int (*feature_resource_set_path)(void* ctx, const char* package_id, const char* feature_id,
                                   const char* resource_id, const char* path);  // 27 (empty path clears)
  int (*failed_package_count)(void* ctx);                                        // 28
  int (*failed_package_get)(void* ctx, int index, RecompLauncherCModDiagnostic* out);  // 29
  // 30: two 32-bit halves of one slot.
  int32_t conceal_features;    // non-zero hides concealable features from the lists
  int32_t background_prepare;  // non-zero lets the launcher prepare and commit in the background
  // 31: 0 = the launcher runs `commit` on its worker thread, 1 = preparation
  // finished, other values = failure with the message in `error`.
  int (*prepare_begin)(void* ctx, const char* rom_path);
  // 32: a value that changes whenever the content to prepare changes.
  uint64_t (*selection_fingerprint)(void* ctx);
  void* reserved_slot33;  // 33: not read by the launcher
} RecompLauncherCModProvider;

enum { RECOMP_MOD_PROVIDER_SLOTS = 34 };

#define RECOMP_MOD_PROVIDER_SLOT(field) (offsetof(RecompLauncherCModProvider, field) / sizeof(void*))

RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCModAuthorLink) == 320, "author link is 320 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCModPackage) == 4148, "package record is 4,148 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCModFeature) == 4412, "feature record is 4,412 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCModOption) == 1128, "option record is 1,128 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCModOption, min) == 1096, "option min follows kind and padding");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCModChoice) == 256, "choice record is 256 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCModVersion) == 40, "version record is 40 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCModResource) == 2344, "resource record is 2,344 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCModDiagnostic) == 900, "diagnostic record is 900 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCModProvider) == RECOMP_MOD_PROVIDER_SLOTS * sizeof(void*),
                              "provider table is 34 pointer slots");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_MOD_PROVIDER_SLOT(error) == 13, "error is slot 13");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_MOD_PROVIDER_SLOT(archive_extension) == 22, "archive extension is slot 22");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_MOD_PROVIDER_SLOT(failed_package_get) == 29, "failed package get is slot 29");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCModProvider, conceal_features) == 30 * sizeof(void*),
                              "conceal_features is the first half of slot 30");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCModProvider, background_prepare) == 30 * sizeof(void*) + 4,
                              "background_prepare is the second half of slot 30");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_MOD_PROVIDER_SLOT(prepare_begin) == 31, "prepare_begin is slot 31");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_MOD_PROVIDER_SLOT(reserved_slot33) == 33, "the reserved slot is 33");

#ifdef __cplusplus
}
#endif
