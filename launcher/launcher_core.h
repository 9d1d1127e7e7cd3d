// The launcher core in one include: the model and every operation on it.
#pragma once
#include "launcher/launcher_binds.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_game_file.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_memcard.h"
#include "launcher/launcher_mod_rules.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_options.h"
#include "launcher/launcher_peripherals.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_rom_patch.h"
