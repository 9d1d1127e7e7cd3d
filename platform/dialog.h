// Native dialogs: file selection (open, save, folder) and a warning box. The
// POSIX side runs zenity as a child process with an argument vector (never a
// shell), so file names and texts cannot change what runs; the warning box falls
// back to SDL's message box when zenity cannot run and the program has SDL loaded.
// Dialogs are modal: the calls return once the user has answered.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// A filter row of a file dialog: the label the user sees and the patterns it
// stands for, separated by blanks ("*.sfc *.smc").
typedef struct PlatFileFilter {
  const char* label;
  const char* patterns;
} PlatFileFilter;

enum { PLAT_DIALOG_OPEN = 0, PLAT_DIALOG_SAVE = 1, PLAT_DIALOG_DIRECTORY = 2 };

// Answers of plat_file_dialog.
enum { PLAT_DIALOG_CHOSEN = 1, PLAT_DIALOG_CANCELLED = 0, PLAT_DIALOG_FAILED = -1 };

// 1 when a graphical session is there to show dialogs on (DISPLAY or WAYLAND_DISPLAY).
int plat_display_available(void);
// 1 when the dialog program (zenity) is found on PATH.
int plat_dialog_available(void);

// Shows a file dialog of the given kind. filters may be null (count 0);
// initial_path (optional) is the folder or file it starts on. Returns
// PLAT_DIALOG_CHOSEN with the path in out, PLAT_DIALOG_CANCELLED when the user
// closed it (out empty), or PLAT_DIALOG_FAILED (out empty) when no dialog could
// be shown: no display (nothing is started then), no dialog program, any other
// exit of it, or a chosen path that does not fit in cap.
int plat_file_dialog(int kind, const char* title, const PlatFileFilter* filters, int filter_count,
                     const char* initial_path, char* out, size_t cap);

// Shows a modal warning box with an OK button. The text is shown as it is (no
// markup). Returns 1 when a box was shown, 0 when none could be (no display, or
// neither zenity nor SDL's box worked).
int plat_warning_box(const char* title, const char* text);

#ifdef __cplusplus
}
#endif
