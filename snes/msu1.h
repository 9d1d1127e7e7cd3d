// MSU-1: a byte-stream data file and CD-quality music tracks behind eight
// registers at $2000-$2007, mixed into the host's audio output. Off unless the
// environment variable CORVANE_MSU1 is set (a pack path, or "1", "on", "auto" or
// "true" for the data beside the ROM).
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MSU1_BASE_CAPACITY 1024
#define MSU1_PATH_CAPACITY 1056
#define MSU1_TRACK_RATE 44100.0

// The host's track resolver: the path of a track into out (capacity bytes);
// true when it wrote one.
typedef bool (*Msu1TrackResolver)(void* context, const char* base, uint16_t track, char* out, size_t capacity);

// Reads CORVANE_MSU1 (closing whatever an earlier session left open); 1 when
// MSU-1 is on, 0 when it is off.
int msu1_init(void);
void msu1_set_rom_path(const char* path);
void msu_resolve_base_if_dir(void);
void msu1_set_track_resolver(Msu1TrackResolver fn, void* context);
bool msu1_enabled(void);
uint8_t msu1_read(uint32_t address);
void msu1_write(uint32_t address, uint8_t value);
// Adds the playing track into count interleaved stereo frames; the caller holds
// the APU lock.
void msu1_mix(int16_t* frames, int count);

// The current base path ("" when unknown), for diagnostics and tests.
const char* msu1_base_path(void);
// Closes the track and data files and turns MSU-1 off.
void msu1_shutdown(void);

#ifdef __cplusplus
}
#endif
