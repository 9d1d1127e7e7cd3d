// UTF-8 helpers shared by every reader and writer of outside text.
#pragma once
#include <stddef.h>
#include <stdint.h>

// One UTF-8 character at s (avail bytes there): its length with its code point
// in *cp (may be null), or 0 when the bytes there start no valid character.
size_t plat_utf8_decode(const unsigned char* s, size_t avail, uint32_t* cp);
// The length of text[0..len) without a character cut off at its end.
size_t plat_utf8_whole(const char* text, size_t len);
// src copied into dst (cap bytes, always terminated when cap > 0) with every
// byte that starts no valid character left out and no character cut at the
// end: the length written.
size_t plat_utf8_clean(char* dst, size_t cap, const char* src);
