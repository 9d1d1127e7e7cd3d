// The generic pad-binds store: the gamepad bindings of a console whose runtime
// reads them from an input.ini-style file — a default mapping plus one mapping
// per physical controller (keyed by its SDL joystick GUID) with a display name,
// a user-named flag and a deadzone. A LarkPadBindsSpec describes a console's
// fields, defaults and file layout; the store itself knows no console.
//
// Every operation takes the pad description (LarkPadBindsSpec) and the file path (null: "input.ini" in the
// working folder), loads the file on first use (again on every call with a null
// path, or when the path changes) and rewrites it after every change. Other
// sections of the file are kept ahead of the store's own. Lines longer than
// 255 characters are skipped whole; a file that exists but cannot be read is
// never rewritten. User-interface thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  LARK_PAD_MAX_STORES = 4,
  LARK_PAD_MAX_FIELDS = 24,
  LARK_PAD_MAX_MAPS = 16,
  LARK_PAD_TOKEN_CAP = 48,  // tokens of at most 47 characters
  LARK_PAD_GUID_CAP = 40,
  LARK_PAD_NAME_CAP = 64,
};

typedef struct LarkPadBindsSpec {
  const char* const* field_names;            // lower case, one per bindable input
  const char* const* default_bindings;       // same length; an entry may be null (unbound)
  int32_t field_count;                       // at most 24 are used
  int32_t cardinal_count;                    // directional fields that take part in healing
  int32_t default_deadzone;                  // percentage
  int32_t name_column_width;                 // 0 or less: automatic
  const char* header_comment;                // written at the top of a new file, or null
  const char* const* legacy_probe_prefixes;  // null-terminated, or null
  int32_t first_cardinal_field;              // below 1 means 0
} LarkPadBindsSpec;

typedef struct LarkPadBindsMap {
  char guid[LARK_PAD_GUID_CAP];
  char name[LARK_PAD_NAME_CAP];
  int32_t name_custom;  // the user gave the name
  int32_t deadzone;     // 0..100
  char tokens[LARK_PAD_MAX_FIELDS][LARK_PAD_TOKEN_CAP];
  int32_t in_use;
} LarkPadBindsMap;

typedef struct LarkPadBindsStore {
  const LarkPadBindsSpec* desc;  // null: a free store
  char defaults[LARK_PAD_MAX_FIELDS][LARK_PAD_TOKEN_CAP];
  LarkPadBindsMap maps[LARK_PAD_MAX_MAPS];
  int32_t loaded;
  char path[1024];
} LarkPadBindsStore;

#ifdef __cplusplus
extern "C" {
#endif

void lark_pad_binds_init(const LarkPadBindsSpec* desc, const char* path);
void lark_pad_binds_remember(const LarkPadBindsSpec* desc, const char* path, const char* guid, const char* name,
                             int deadzone);
void lark_pad_binds_save_profile(const LarkPadBindsSpec* desc, const char* path, const char* guid, const char* name,
                                 int custom, int deadzone);
void lark_pad_binds_rename(const LarkPadBindsSpec* desc, const char* path, const char* guid, const char* name);
void lark_pad_binds_delete(const LarkPadBindsSpec* desc, const char* path, const char* guid);
// kind 1: SDL gamepad button `code`; kind 2: SDL gamepad axis `code`, "+" for a
// direction of 0 or more, "-" below; any other kind unbinds the field.
void lark_pad_binds_set(const LarkPadBindsSpec* desc, const char* path, const char* guid, int field, int kind, int code,
                        int direction);
void lark_pad_binds_reset(const LarkPadBindsSpec* desc, const char* path, const char* guid);
void lark_pad_binds_label(const LarkPadBindsSpec* desc, const char* path, const char* guid, int field, char* out,
                          size_t capacity);
int lark_pad_binds_known_count(const LarkPadBindsSpec* desc, const char* path);
int lark_pad_binds_known_at(const LarkPadBindsSpec* desc, const char* path, int index, char* guid_out,
                            size_t guid_capacity, char* name_out, size_t name_capacity);
void lark_pad_binds_name(const LarkPadBindsSpec* desc, const char* path, const char* guid, char* out, size_t capacity);
int lark_pad_binds_name_is_custom(const LarkPadBindsSpec* desc, const char* path, const char* guid);
int lark_pad_binds_deadzone(const LarkPadBindsSpec* desc, const char* path, const char* guid);
// The folder of `path` (through its last '/' or '\\') followed by `file_name`;
// the file name alone for a null path or one without a separator; empty for an
// empty file name.
void lark_pad_binds_sibling_path(const char* path, const char* file_name, char* out, size_t capacity);

// The name shown for a controller that has none of its own: "Controller %s"
// with the GUID when it is shorter than 8 characters, else "Controller …" and
// the GUID's last 8 characters.
void lark_pad_binds_fallback_name(const char* guid, char* out, size_t capacity);
// True for a name that says nothing of its own: empty, null or "Gamepad".
int lark_pad_binds_name_is_blank(const char* name);

// For tests: the store bound to this desc (null when none is), and every store
// freed (the process otherwise keeps them bound for its life).
const LarkPadBindsStore* lark_pad_binds_store_of(const LarkPadBindsSpec* desc);
void lark_pad_binds_reset_all_stores(void);

#ifdef __cplusplus
}
#endif
