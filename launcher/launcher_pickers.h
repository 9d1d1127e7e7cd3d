// Native file pickers of the launcher core: the desktop's own open-file,
// save-file and select-folder dialogs (platform/dialog.h), the extension check
// on a chosen file, and the picker self-test the entry runs on request.
//
// Every path goes into a caller buffer of the given size, which is emptied
// first. Results of the "try" forms: -1 bad buffer (null or size 0) or no
// dialog could run (no dialog program, no display, a failed run, or an answer
// longer than the buffer), 0 cancelled or refused, 1 picked. Main thread only;
// every dialog blocks until the user closes it.
#pragma once
#include <stddef.h>

// Whether desktop dialogs can be offered at all: the dialog program is on PATH.
bool launcher_native_file_picker_available(void);

// Open one existing file. title NULL or "" means "Select file"; the patterns
// ("*.sfc") and the filter label are given to the dialog only when count > 0.
// A chosen file whose extension no pattern allows is refused with a warning box.
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                           char* buf, size_t size);
// Save a file (title default "Save file"); no extension check.
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                                char* buf, size_t size);
// Choose a folder (title default "Select folder").
int launcher_try_pick_folder(const char* title, char* buf, size_t size);

// The same as booleans: true only when a path was picked.
bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                        char* buf, size_t size);
bool launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                             char* buf, size_t size);
bool launcher_pick_folder(const char* title, char* buf, size_t size);
// The game-file dialog: "Select game file", no patterns.
bool launcher_pick_rom(char* buf, size_t size);

// The extension rule of the open-file picker: true when the file-name part of
// path has an extension that some pattern ("*.cue", compared without case)
// names, or when some pattern is "*" or "*.*". Null or empty patterns are
// skipped; patterns not starting with '*' never match.
bool launcher_picker_extension_allowed(const char* path, const char* const* patterns, int count);

// Runs the picker self-test when LARKSPUR_PICKER_SELFTEST asks for it (set,
// non-empty, not "0" and not "false"); true when it ran (the launcher then ends
// without a window). It prints whether a desktop dialog program is there, the
// game-file pick's result, and whether the built-in browser would take over
// (yes when no dialog could run).
bool launcher_file_picker_selftest(void);
