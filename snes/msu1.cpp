// MSU-1 state, registers, files and the track mixer. Register access (main
// thread) and mixing (audio thread) both hold the APU lock.
#include "snes/msu1.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "platform/dir_list.h"
#include "platform/platform.h"
#include "runtime/apu_sync.h"
#include "runtime/audio_output.h"

namespace {

// Plays music tracks and serves a data file for a game that drives eight registers. Initialisation
// reads the environment and either takes a base path from it or waits for the ROM path; until a
// base is known, registers read 0 and writes are dropped. Writing the track number's high byte
// opens the track, and a later control write starts it. The mixer then reads frames from the file,
// resamples them to the output rate and adds them to the host's samples. Registers and mixer share
// one state block, guarded by the APU lock.
struct Msu1State {
  uint8_t enabled;
  // Set when the variable holds a keyword instead of a path; msu1_set_rom_path then supplies the
  // base.
  uint8_t awaitingRomPath;
  uint8_t baseKnown;
  char basePath[MSU1_BASE_CAPACITY];
  FILE* trackFile;
  // Counted in stereo frames of 4 bytes from dataStart, not in bytes.
  uint32_t loopPoint;
  // 8 behind a recognised header, 0 for a file of bare samples.
  uint32_t dataStart;
  uint8_t playing;
  uint8_t repeat;
  uint8_t trackMissing;
  uint8_t volume;
  uint16_t trackNumber;
  FILE* dataFile;
  // Limits the data file to one open attempt per session, so a missing file does not cost an fopen
  // on each register read.
  uint8_t dataFileTried;
  // Little-endian; the seek happens when byte 3 is written.
  uint8_t seekAddress[4];
};

const uint8_t kMsuId[6] = {'S', '-', 'M', 'S', 'U', '1'};
constexpr int kMaxCarry = 8;

Msu1State s_msu;
Msu1TrackResolver s_track_resolver = nullptr;
void* s_track_context = nullptr;

// Position of the next output sample, in source frames counted from the first carried frame.
double s_mix_phase = 0;
int16_t* s_mix_buf = nullptr;  // interleaved L, R source frames
size_t s_mix_buf_cap = 0;      // in frames
// Source frames already read from the file but still needed by the next block; they cannot be read
// again without seeking.
int16_t s_mix_carry[kMaxCarry * 2];
int s_mix_carry_count = 0;

struct LockGuard {
  LockGuard() { RtlApuLock(); }
  ~LockGuard() { RtlApuUnlock(); }
};

bool equals_nocase(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
  // The loop stops at the first terminator, so this is true only if both strings end together:
  // "on" does not match "one".
  return *a == *b;
}

// Copies text into the base; false (base unchanged) when it would not fit.
bool set_base(const char* text, size_t length) {
  // The comparison is >= to leave room for the terminator, so the longest base has 1023
  // characters.
  if (length >= sizeof s_msu.basePath) return false;
  memcpy(s_msu.basePath, text, length);
  s_msu.basePath[length] = 0;
  return true;
}

void close_track() {
  if (s_msu.trackFile) fclose(s_msu.trackFile);
  s_msu.trackFile = nullptr;
}

// Opens the data file on first use. Returns null when the open failed or the path would have been
// cut short.
FILE* data_file() {
  if (!s_msu.dataFileTried) {
    s_msu.dataFileTried = 1;
    char path[MSU1_PATH_CAPACITY];
    const int n = snprintf(path, sizeof path, "%s.msu", s_msu.basePath);
    if (n > 0 && (size_t)n < sizeof path) s_msu.dataFile = fopen(path, "rb");
  }
  return s_msu.dataFile;
}

// Expects the APU lock to be held, as msu1_write does. Selecting a track stops playback and drops
// the old track's carried frames, so none of them leak into the new one.
void load_track() {
  close_track();
  s_msu.playing = 0;
  s_msu.trackMissing = 0;
  s_mix_phase = 0;
  s_mix_carry_count = 0;

  char path[MSU1_PATH_CAPACITY];
  bool usable = false;
  if (s_track_resolver) {
    // The resolver's answer counts only if it returns true and leaves a non-empty, terminated
    // string in the buffer.
    memset(path, 0, sizeof path);
    usable = s_track_resolver(s_track_context, s_msu.basePath, s_msu.trackNumber, path, sizeof path) && path[0] &&
             memchr(path, 0, sizeof path) != nullptr;
  } else {
    // Base "game" and track 5 give "game-5.pcm".
    const int n = snprintf(path, sizeof path, "%s-%u.pcm", s_msu.basePath, (unsigned)s_msu.trackNumber);
    usable = n > 0 && (size_t)n < sizeof path;  // never a shortened name
  }
  FILE* f = usable ? fopen(path, "rb") : nullptr;
  if (!f) {
    s_msu.trackMissing = 1;
    return;
  }
  uint8_t header[8];
  if (fread(header, 1, 8, f) == 8 && memcmp(header, "MSU1", 4) == 0) {
    s_msu.loopPoint = (uint32_t)header[4] | ((uint32_t)header[5] << 8) | ((uint32_t)header[6] << 16) |
                      ((uint32_t)header[7] << 24);
    s_msu.dataStart = 8;
  } else {
    s_msu.loopPoint = 0;
    s_msu.dataStart = 0;
    // Without the header those eight bytes are sound, so playback has to start from the beginning
    // again.
    rewind(f);
  }
  s_msu.trackFile = f;
}

struct PrefixCount {
  char prefix[MSU1_BASE_CAPACITY];
  int count;
};

// Tallies up to 16 different prefixes. Once the table is full new prefixes are ignored, while
// known ones go on being counted.
struct DirScan {
  PrefixCount entries[16];
  int used;
};

// "prefix-digits.pcm" (any case for the extension) gives its prefix.
bool track_prefix(const char* name, size_t* prefix_len) {
  const size_t len = strlen(name);
  // The shortest accepted name has seven characters, such as "a-1.pcm".
  if (len <= 6 || !equals_nocase(name + len - 4, ".pcm")) return false;
  size_t i = len - 4;
  if (!isdigit((unsigned char)name[i - 1])) return false;
  while (i > 0 && isdigit((unsigned char)name[i - 1])) i--;
  // After the digits are skipped, i is the index of the first one. Requiring at least 2 leaves
  // room for the dash and a prefix of one character or more, so "-12.pcm" is refused.
  if (i < 2 || name[i - 1] != '-') return false;
  *prefix_len = i - 1;
  return *prefix_len < MSU1_BASE_CAPACITY;
}

int scan_entry(const char* name, void* context) {
  DirScan* scan = (DirScan*)context;
  size_t plen = 0;
  if (!track_prefix(name, &plen)) return 1;
  for (int i = 0; i < scan->used; i++) {
    PrefixCount& e = scan->entries[i];
    if (strlen(e.prefix) == plen && memcmp(e.prefix, name, plen) == 0) {
      e.count++;
      return 1;
    }
  }
  if (scan->used < 16) {
    PrefixCount& e = scan->entries[scan->used++];
    memcpy(e.prefix, name, plen);
    e.prefix[plen] = 0;
    e.count = 1;
  }
  return 1;
}

}  // namespace

extern "C" {

int msu1_init(void) {
  // Shutdown zeroes the state, so the default volume has to be set after it.
  msu1_shutdown();
  s_msu.volume = 255;
  const char* env = getenv("CORVANE_MSU1");
  if (!env || !env[0]) return 0;
  s_msu.enabled = 1;
  if (equals_nocase(env, "1") || equals_nocase(env, "on") || equals_nocase(env, "auto") ||
      equals_nocase(env, "true")) {
    s_msu.awaitingRomPath = 1;
    printf("[MSU-1] enabled: base='%s'\n", "(awaiting ROM path)");
  } else if (set_base(env, strlen(env))) {
    s_msu.baseKnown = 1;
    msu_resolve_base_if_dir();
    printf("[MSU-1] enabled: base='%s'\n", s_msu.basePath);
  } else {
    printf("[MSU-1] base path longer than %d characters; MSU-1 stays off\n", MSU1_BASE_CAPACITY - 1);
  }
  fflush(stdout);
  return 1;
}

// The first usable path wins: once a base is known, later calls change nothing.
void msu1_set_rom_path(const char* path) {
  if (!s_msu.enabled || !s_msu.awaitingRomPath || s_msu.baseKnown || !path || !path[0]) return;
  size_t len = strlen(path);
  const char* slash = nullptr;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') slash = p;
  const char* dot = strrchr(path, '.');
  // The extension is cut only if the dot lies in the last path component: "/roms/game.sfc" becomes
  // "/roms/game", while "/roms.v1/game" stays whole.
  if (dot && (!slash || dot > slash)) len = (size_t)(dot - path);
  if (!set_base(path, len)) {
    printf("[MSU-1] ROM path longer than %d characters; MSU-1 stays off\n", MSU1_BASE_CAPACITY - 1);
    fflush(stdout);
    return;
  }
  s_msu.baseKnown = 1;
}

void msu_resolve_base_if_dir(void) {
  if (!plat_is_dir(s_msu.basePath)) return;
  char dir[MSU1_BASE_CAPACITY];
  memcpy(dir, s_msu.basePath, sizeof dir);
  size_t len = strlen(dir);
  while (len > 1 && (dir[len - 1] == '/' || dir[len - 1] == '\\')) dir[--len] = 0;
  DirScan* scan = (DirScan*)calloc(1, sizeof(DirScan));
  if (!scan) return;
  plat_list_dir(dir, scan_entry, scan);
  // The prefix with the most tracks is chosen; on a tie the strict comparison keeps the one listed
  // first.
  int best = -1;
  for (int i = 0; i < scan->used; i++)
    if (best < 0 || scan->entries[i].count > scan->entries[best].count) best = i;
  if (best >= 0) {
    char base[MSU1_BASE_CAPACITY];
    const int n = snprintf(base, sizeof base, "%s/%s", dir, scan->entries[best].prefix);
    // The base changes only when the joined path fits whole; otherwise it stays the directory.
    if (n > 0 && (size_t)n < sizeof base) {
      memcpy(s_msu.basePath, base, (size_t)n + 1);
      printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", s_msu.basePath, scan->entries[best].count);
      fflush(stdout);
    }
  }
  free(scan);
}

// A null resolver brings back the built-in file names. The change applies from the next track
// load.
void msu1_set_track_resolver(Msu1TrackResolver fn, void* context) {
  LockGuard lock;
  s_track_resolver = fn;
  s_track_context = fn ? context : nullptr;
}

bool msu1_enabled(void) { return s_msu.enabled && s_msu.baseKnown; }

const char* msu1_base_path(void) { return s_msu.baseKnown ? s_msu.basePath : ""; }

uint8_t msu1_read(uint32_t address) {
  LockGuard lock;
  if (!msu1_enabled()) return 0;
  const uint32_t r = address & 7;
  if (r == 0)
    return (uint8_t)((s_msu.repeat << 5) | (s_msu.playing << 4) | (s_msu.trackMissing << 3) | 1);
  if (r == 1) {
    FILE* f = data_file();
    if (!f) return 0;
    // Each read advances the file by one byte; past the end it gives 0.
    const int c = fgetc(f);
    return c == EOF ? 0 : (uint8_t)c;
  }
  // Registers 2 to 7 map to the six identifier bytes.
  return kMsuId[r - 2];
}

void msu1_write(uint32_t address, uint8_t value) {
  LockGuard lock;
  if (!msu1_enabled()) return;
  switch (address & 7) {
    case 0:
    case 1:
    case 2: s_msu.seekAddress[address & 7] = value; break;
    case 3: {
      s_msu.seekAddress[3] = value;
      if (FILE* f = data_file()) {
        const uint32_t at = (uint32_t)s_msu.seekAddress[0] | ((uint32_t)s_msu.seekAddress[1] << 8) |
                            ((uint32_t)s_msu.seekAddress[2] << 16) | ((uint32_t)s_msu.seekAddress[3] << 24);
        fseeko(f, (off_t)at, SEEK_SET);
      }
      break;
    }
    // Clears the high byte as well, so the low byte must be written first and the high byte, which
    // loads the track, second.
    case 4: s_msu.trackNumber = value; break;
    case 5:
      s_msu.trackNumber = (uint16_t)((s_msu.trackNumber & 0xFF) | (value << 8));
      load_track();
      break;
    case 6: s_msu.volume = value; break;
    default:
      // Register 7: bit 0 plays, bit 1 repeats. Clearing bit 0 pauses, since the file position and
      // carried frames are kept.
      s_msu.repeat = (value >> 1) & 1;
      s_msu.playing = ((value & 1) && s_msu.trackFile && !s_msu.trackMissing) ? 1 : 0;
      break;
  }
}

void msu1_mix(int16_t* out, int n) {
  if (n <= 0 || !out || !msu1_enabled() || !s_msu.playing || !s_msu.trackFile) return;
  const double rate = RtlAudioOutputRate();
  const double step = rate < 1 ? 1.0 : MSU1_TRACK_RATE / rate;
  // Source position of the block's last output sample. Two frames beyond its whole part are enough
  // to interpolate: at 48000 Hz the step is 0.91875, so 512 samples from phase 0 end at 469.48 and
  // need 471 frames.
  double cd = (double)(n - 1) * step + s_mix_phase;
  const size_t c = cd > 0 ? (size_t)cd : 0;
  const size_t need = c + 2;
  if (need > s_mix_buf_cap) {
    int16_t* grown = (int16_t*)realloc(s_mix_buf, need * 2 * sizeof(int16_t));
    // A failed realloc leaves the old buffer valid; this block is skipped and the track does not
    // advance.
    if (!grown) return;
    s_mix_buf = grown;
    s_mix_buf_cap = need;
  }
  size_t have = (size_t)s_mix_carry_count < need ? (size_t)s_mix_carry_count : need;
  memcpy(s_mix_buf, s_mix_carry, have * 2 * sizeof(int16_t));
  auto read_frames = [&](size_t from, size_t count) -> size_t {
    uint8_t bytes[4 * 256];
    size_t got = 0;
    while (got < count) {
      const size_t chunk = count - got < 256 ? count - got : 256;
      const size_t r = fread(bytes, 4, chunk, s_msu.trackFile);
      for (size_t i = 0; i < r; i++) {
        s_mix_buf[2 * (from + got + i)] = (int16_t)(bytes[4 * i] | (bytes[4 * i + 1] << 8));
        s_mix_buf[2 * (from + got + i) + 1] = (int16_t)(bytes[4 * i + 2] | (bytes[4 * i + 3] << 8));
      }
      got += r;
      // A short read means the end of the file or an error; a trailing partial frame is not
      // counted.
      if (r < chunk) break;
    }
    return got;
  };
  have += read_frames(have, need - have);
  if (have < need) {
    if (s_msu.repeat) {
      // A loop section shorter than the block is read as often as it takes; an
      // empty one (or a failed seek) ends playback.
      const off_t loop = (off_t)s_msu.dataStart + (off_t)s_msu.loopPoint * 4;
      // With dataStart 8, loop point 1000 seeks to byte 4008. A successful seek also clears the
      // end-of-file mark.
      while (have < need && fseeko(s_msu.trackFile, loop, SEEK_SET) == 0) {
        const size_t got = read_frames(have, need - have);
        if (got == 0) break;
        have += got;
      }
      if (have < need) s_msu.playing = 0;
    } else {
      s_msu.playing = 0;
    }
    // Silences the tail, which would otherwise replay frames left from an earlier block.
    if (have < need) memset(s_mix_buf + 2 * have, 0, (need - have) * 2 * sizeof(int16_t));
  }
  // At volume 0 the mixing is skipped, but the position still advances, so a muted track keeps its
  // time.
  if (s_msu.volume != 0) {
    const size_t last = c + 1;
    for (int j = 0; j < n; j++) {
      const double p = j * step + s_mix_phase;
      const size_t k = (size_t)p;
      const double f = p - (double)k;
      const int16_t* a = s_mix_buf + 2 * (k < last ? k : last);
      const int16_t* b = s_mix_buf + 2 * (k + 1 < last ? k + 1 : last);
      for (int ch = 0; ch < 2; ch++) {
        const int value = (int)(a[ch] + (b[ch] - a[ch]) * f);
        // Volume 255 leaves the sample unchanged; 128 turns 1000 into 501. The sum is then clamped
        // to 16 bits instead of wrapping.
        int v = out[2 * j + ch] + value * s_msu.volume / 255;
        out[2 * j + ch] = (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
      }
    }
  }
  // Continues the 48000 Hz case: the end is 470.4, so 470 frames are used, one is carried and the
  // phase becomes 0.4.
  const double end = n * step + s_mix_phase;
  size_t used = (size_t)end;
  // With steps above 2 the next block can start beyond the frames read; the excess then stays in
  // the phase, so no time is lost.
  if (used > need) used = need;
  size_t carry = need - used;
  if (carry > (size_t)kMaxCarry) carry = kMaxCarry;
  memcpy(s_mix_carry, s_mix_buf + 2 * used, carry * 2 * sizeof(int16_t));
  s_mix_carry_count = (int)carry;
  s_mix_phase = end - (double)used;
}

// The track resolver lives outside the cleared state and stays installed.
void msu1_shutdown(void) {
  RtlApuLock();
  close_track();
  if (s_msu.dataFile) fclose(s_msu.dataFile);
  memset(&s_msu, 0, sizeof s_msu);
  s_mix_phase = 0;
  s_mix_carry_count = 0;
  RtlApuUnlock();
}

}  // extern "C"
