// The player's moderation list: other players, by the opaque account id the
// lobby server gives them, whose chat is hidden (ignored) or who are hidden
// everywhere and kept out of matchmaking (blocked). Kept in moderation.ini in
// the program's folder; every change is written back at once. Process-wide
// state, main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { RECOMP_MODERATION_NONE = 0, RECOMP_MODERATION_IGNORED = 1, RECOMP_MODERATION_BLOCKED = 2 };
enum { RECOMP_MODERATION_MAX = 512, RECOMP_MODERATION_ID_MAX = 39, RECOMP_MODERATION_NAME_MAX = 63 };

typedef struct RecompModerationEntry {
  char id[RECOMP_MODERATION_ID_MAX + 1];
  char name[RECOMP_MODERATION_NAME_MAX + 1];
  int32_t level;  // RECOMP_MODERATION_*
} RecompModerationEntry;

// Empties the list and reads "<folder>/moderation.ini" ("." for a null or empty
// folder). A missing file gives an empty list that the first change creates; a
// file that exists but cannot be read leaves saving off, so it is never
// replaced by a list that lost its entries.
void recomp_moderation_load(const char* folder);
// Writes the file through the durable replace: 0, or -1 before a load or when
// the file cannot be written (the list in memory keeps its changes).
int recomp_moderation_save(void);
// Level of the id (exact comparison), 0 when absent or for a null or empty id.
int recomp_moderation_level(const char* id);
int recomp_moderation_is_ignored(const char* id);  // any level (blocked counts)
int recomp_moderation_is_blocked(const char* id);
// Sets the level (0 removes the entry, moving the last one into its place) and
// saves. A non-empty name replaces the stored label. Ids that would not read
// back as themselves (control bytes, '=', a leading '[', '#' or ';', blanks at
// either end) are refused, and names are stored with CR, LF, '=', '[' and ']'
// as blanks, so nothing another player chose can add lines to the file.
void recomp_moderation_set(const char* id, const char* name, int level);
int recomp_moderation_count(void);
// Copies entry index into the buffers that are given (cut to their
// capacities); 1, or 0 for an index outside the list.
int recomp_moderation_get(int index, char* id, size_t id_cap, char* name, size_t name_cap, int* level);
// The blocked ids joined by ';' in list order. Copies whole ids while they fit
// (the buffer is emptied first); returns the length the whole list needs.
size_t recomp_moderation_blocked_list(char* out, size_t cap);
// The comment header every written file starts with.
extern const char kRecompModerationHeader[];

#ifdef __cplusplus
}
#endif
