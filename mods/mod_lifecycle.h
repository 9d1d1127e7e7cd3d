// The mod runtime's life around one play: initialisation from the mods folder,
// the commit of the launch plan, and activation of the committed plug-ins.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A null root means "mods"; a null target or digest an empty text.
int snes_mod_runtime_initialize_c(const char* root, const char* target_id, const char* rom_sha256);
// A null ROM path means no ROM check.
int snes_mod_runtime_commit_c(const char* rom_path);
void snes_mod_runtime_activate_plugins_c(void);

#ifdef __cplusplus
}

#include <filesystem>
#include <string>
#include <string_view>

namespace Corvane {

// Starts the runtime afresh for a mods root, a target identity and the stock
// ROM's SHA-256 (64 lower-case hex digits).
bool mod_runtime_initialize(const std::filesystem::path& root, std::string_view target_id,
                            std::string_view rom_sha256, std::string* error = nullptr);
// Checks the ROM (when a path is given), the selection and its MSU-1 packs;
// then points CORVANE_MSU1 at the pack (or removes it), saves the state file,
// makes the validation the committed plan and declares the variants. A refused
// commit changes none of these. Succeeds without doing anything when not
// initialised.
bool mod_runtime_commit(const std::filesystem::path& rom_path, std::string* error = nullptr);
// Empties the per-activation callback lists, runs the reset callbacks, then the
// activation function of every committed plug-in.
void mod_runtime_activate_plugins();

}  // namespace Corvane
#endif
