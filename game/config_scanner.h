// The host's own reader of config.ini: one key of one section looked up on
// demand, straight from the file (start-up and the launcher hand-off read their
// video, emulation and controller settings this way).
//
// Rules: lines of up to 511 bytes (the rest of a longer line is dropped);
// leading blanks and tabs skipped; a line beginning with '[' opens a section,
// the wanted one when the line begins with the given header text ignoring case
// over the header's length (so "[video] ; x" opens "[Video]"); inside it, lines
// beginning with '#' or ';' and lines without '=' are skipped; the key is the
// text before the first '=' less trailing blanks, compared ignoring case; the
// first matching line answers. No includes, no config.local.ini, and nothing
// after a value is a comment.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The config.ini every host reader uses, worked out once per process:
// "config.ini" when it opens for reading, else "../config.ini" when that
// opens, else "config.ini".
const char* game_config_resolved_path(void);
// Forgets the resolved path so the next use works it out again (for a working
// folder that changed, and for tests).
void game_config_path_reset(void);

// The integer after '=' (atoi-like, 0 for text that is not a number, clamped to
// int), or `default_value` when the file or the key is missing.
int game_config_int(const char* header, const char* key, int default_value);
// Copies the value (blanks and tabs before it, blanks, tabs, CRs and LFs after it
// removed) into out, cut to capacity - 1 and terminated. 1 when a non-empty
// value was stored, else 0 with an empty text.
int game_config_str(const char* header, const char* key, char* out, size_t capacity);

// The old numeric form of [Video] Renderer: 0 "auto", 1 "direct3d11",
// 2 "direct3d", 3 "opengl", 4 "software".
extern const char* const kGameRendererLegacy[5];
// The name a numeric [Video] Renderer value stands for (larger numbers "auto").
const char* GameRendererLegacyName(const char* numeric_value);

#ifdef __cplusplus
}
#endif
