// The blank memory-card image the launcher writes when the user creates a new
// card: 128 KiB, 16 blocks of 64 frames of 128 bytes; block 0 holds the header
// frame, the directory (every block free), the broken-sector list and a copy of
// the header; blocks 1-15 are erased (0xFF).
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { LARKSPUR_MEMCARD_SIZE = 131072, LARKSPUR_MEMCARD_FRAME = 128 };

// Fills image (LARKSPUR_MEMCARD_SIZE bytes) with a blank card.
void larkspur_memcard_build(uint8_t* image);
// Writes a blank card at path, replacing any file there (durably: a failed
// write leaves the old file whole). 0 when written, -1 for a NULL or empty
// path or a failed write.
int larkspur_memcard_format_file(const char* path);
