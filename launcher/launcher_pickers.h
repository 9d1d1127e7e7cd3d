// Native file pickers of the launcher core.
#pragma once

// Runs the picker self-test when LARKSPUR_PICKER_SELFTEST asks for it; true
// when it ran (the launcher then ends without a window).
bool launcher_file_picker_selftest(void);
