// Pick requests and the built-in file browser.
//
// Every screen that needs a file or a folder from the user describes it in one
// PickRequest and hands it to ui_pick, which asks the desktop's own dialog
// first and, when that dialog cannot run, shows the same request in a browser
// drawn with Dear ImGui. Either way the completion runs exactly once, with the
// chosen path or with null when the user cancelled.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

enum { PICK_OPEN_FILE = 0, PICK_SAVE_FILE = 1, PICK_FOLDER = 2 };

using PickDone = std::function<void(const char* path)>;

// Moved by value, never copied; destroyed by the receiver.
struct PickRequest {
  int kind = PICK_OPEN_FILE;
  std::string title;                  // empty: the kind's default
  std::vector<std::string> patterns;  // "*.sfc"; empty: every file
  std::string filter_label;           // "Battery save (.srm .sav)"; may be empty
  std::string start_path;             // file or folder the built-in browser opens at
  bool in_setup_wizard = false;       // the wizard draws the browser instead of the modal
  PickDone on_done;                   // chosen path, or null on cancel; may be empty
};

struct BuiltinPickerState {
  bool open = false;
  bool in_setup_wizard = false;
  bool focus_name = false;  // give the name field keyboard focus on the next frame
  int kind = PICK_OPEN_FILE;
  char title[96] = "Select file";
  char folder[1024] = "";  // the folder listed, edited directly by the folder field
  char name[1024] = "";    // open: a full path; save: a name or path
  char message[256] = "";  // the current hint or error line
  bool overwrite_armed = false;  // save: the user was warned that the file exists
  std::vector<std::string> patterns;
  std::string filter_label;
  PickDone on_done;
};

struct PickerEntry {
  std::string path;
  bool is_dir = false;
  std::string label;  // what the row shows: "[Folder] " for folders, then the name
};

extern BuiltinPickerState g_picker;
// The native dialog's answer.
extern char g_pick_buf[512];
// Set whenever a native dialog failed to run; never cleared.
extern bool g_native_picker_failed;

void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* filter_label,
                  PickDone on_done);
void ui_pick_folder(LauncherModel* model, const char* title, PickDone on_done);
// A game-file request (kind 0) without a completion; it starts at the current
// game file, else at RECOMP_DISC_HINT when that names a file.
PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool in_setup_wizard);
void open_builtin_picker(LauncherModel* model, PickRequest request);
// One frame of the open browser; in_popup: the host is a popup to close when
// the browser finishes.
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool in_popup);
// The launcher's modal host of the browser (not while the setup wizard hosts it).
void draw_builtin_picker_host(LauncherModel* model, const LauncherTheme& theme);
bool builtin_picker_matches(const char* path);
// Closes the browser, then runs its completion with the path (or null).
void builtin_picker_finish(const char* path);
// Drops an open browser without running its completion: the launcher run that
// asked (and the model its completion points to) has ended.
void builtin_picker_discard(void);

// ---- The browser's steps, as its widgets call them ----

// The folder's entries as the browser lists them: folders first, then the
// files the patterns allow, each group by lower-cased name. A folder that
// cannot be opened gives an empty list and, when no message shows,
// "Unable to open this folder.".
std::vector<PickerEntry> builtin_picker_listing(void);
// The same listing kept between frames: made again when the folder text or the
// request changes, when the folder's modification time moves, and every few
// seconds besides.
const std::vector<PickerEntry>& builtin_picker_entries(void);
// Drops the kept listing (a new request, or the browser closed).
void builtin_picker_forget_listing(void);
// Enter in the folder field.
void builtin_picker_folder_entered(void);
void builtin_picker_up(void);
void builtin_picker_home(void);
void builtin_picker_select(const PickerEntry& entry);
void builtin_picker_name_edited(void);
// The confirm button: true with the path to finish with, else false with the
// reason in the message line.
bool builtin_picker_confirm(std::string* path);
