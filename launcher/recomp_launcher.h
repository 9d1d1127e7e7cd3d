// The launcher's plain C interface in one include: the configuration record,
// the settings block with its config.ini bridge, the mod provider and netplay
// callback tables with their records, and the INI key writer.
#pragma once
#include "launcher/launcher_c_common.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_netplay_table.h"
#include "launcher/launcher_settings.h"
