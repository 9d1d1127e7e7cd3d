// romrun: runs a ROM headless through a frame driver and writes the last frame
// as PNG and work RAM as a binary file; with a reference image it prints
// "match" or the differing pixels and the picture rows that hold them.
//
//   romrun ROM [-n FRAMES] [-d generic|beam] [-o PICTURE.png] [-w WRAM.bin] [-r REFERENCE [-t TOLERANCE]]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/tools/romrun_session.h"

namespace {

// Returns 2, the exit status for a bad command line. main also exits with 1 when a file or the ROM
// fails, and 3 when the picture differs or the reference can't be compared.
int usage() {
  fprintf(stderr, "usage: romrun ROM [-n FRAMES] [-d generic|beam] [-o PICTURE.png] [-w WRAM.bin] [-r REFERENCE [-t TOLERANCE]]\n");
  return 2;
}

// Whole file, at most 16 MiB.
bool read_all(const char* path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    out->insert(out->end(), buf, buf + n);
    // Checked after each chunk is added, so exactly 16 MiB still passes and memory use stays
    // within one chunk of the limit. On failure out holds a partial file that callers must not
    // use.
    if (out->size() > (16u << 20)) {
      fclose(f);
      return false;
    }
  }
  fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const char* rom_path = nullptr;
  const char* png = nullptr;
  const char* wram = nullptr;
  const char* reference = nullptr;
  int tolerance = 0;
  long frames = 60;
  romrun::Driver driver = romrun::Driver::kGeneric;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    // An option that takes a value matches only when another argument follows. A trailing "-o"
    // therefore falls through to the '-' test below and prints the usage, as do an unknown option
    // and a second ROM name.
    const bool has_value = i + 1 < argc;
    if (!strcmp(a, "-n") && has_value) {
      char* end = nullptr;
      frames = strtol(argv[++i], &end, 10);
      // *end is non-zero when text follows the digits, so "60x" is refused. Zero frames are
      // allowed and leave the picture black, as the session created it.
      if (!end || *end || frames < 0 || frames > 10000000) {
        fprintf(stderr, "romrun: bad frame count '%s'\n", argv[i]);
        return 2;
      }
    } else if (!strcmp(a, "-d") && has_value) {
      const char* d = argv[++i];
      if (!strcmp(d, "generic")) driver = romrun::Driver::kGeneric;
      else if (!strcmp(d, "beam")) driver = romrun::Driver::kBeam;
      else {
        fprintf(stderr, "romrun: unknown driver '%s' (generic or beam)\n", d);
        return 2;
      }
    } else if (!strcmp(a, "-o") && has_value) {
      png = argv[++i];
    } else if (!strcmp(a, "-t") && has_value) {
      tolerance = atoi(argv[++i]);
    } else if (!strcmp(a, "-r") && has_value) {
      reference = argv[++i];
    } else if (!strcmp(a, "-w") && has_value) {
      wram = argv[++i];
    } else if (a[0] == '-' || rom_path) {
      return usage();
    } else {
      rom_path = a;
    }
  }
  if (!rom_path) return usage();
  std::vector<uint8_t> rom;
  if (!read_all(rom_path, &rom)) {
    fprintf(stderr, "romrun: cannot read %s (missing, unreadable or larger than 16 MiB)\n", rom_path);
    return 1;
  }
  romrun::Session session;
  std::string error;
  if (!session.open(rom, driver, &error)) {
    fprintf(stderr, "romrun: %s: %s\n", rom_path, error.c_str());
    return 1;
  }
  const uint64_t t0 = plat_monotonic_ns();
  // Every frame is run with input word 0 and drawn, so the rate printed below covers both
  // emulation and drawing.
  for (long i = 0; i < frames; i++) session.frame(0);
  const double s = (double)(plat_monotonic_ns() - t0) / 1e9;
  fprintf(stderr, "romrun: %ld frames in %.3f s (%.1f fps)\n", frames, s, s > 0 ? frames / s : 0.0);
  int rc = 0;
  if (png && !session.write_png(png)) {
    // A failed write is remembered in rc but does not end the run, so the work RAM dump and the
    // comparison still take place.
    fprintf(stderr, "romrun: cannot write %s\n", png);
    rc = 1;
  }
  if (wram) {
    FILE* w = fopen(wram, "wb");
    // 0x20000 bytes are the 128 KiB of work RAM.
    if (!w || fwrite(session.wram(), 1, 0x20000, w) != 0x20000) {
      fprintf(stderr, "romrun: cannot write %s\n", wram);
      rc = 1;
    }
    if (w) fclose(w);
  }
  if (reference) {
    std::vector<uint8_t> ref;
    if (!read_all(reference, &ref)) {
      fprintf(stderr, "romrun: cannot read %s\n", reference);
      return 1;
    }
    std::string why;
    std::vector<int> rows;
    const long diff = session.differing_pixels(ref, &why, tolerance, &rows);
    // A negative count means there was nothing to compare with. It is reported apart from a
    // difference, though both exit with 3.
    if (diff < 0) {
      printf("reference: %s\n", why.c_str());
      return 3;
    }
    if (diff) {
      printf("differs: %ld pixels on %zu rows:", diff, rows.size());
      // Joins consecutive rows into ranges: j runs to the last row of the unbroken series starting
      // at i, and i then jumps there. Rows 3, 4, 5, 9 print as " 3-5 9". This relies on the rows
      // being ascending and free of duplicates.
      for (size_t i = 0; i < rows.size(); i++) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) j++;
        if (j > i) printf(" %d-%d", rows[i], rows[j]);
        else printf(" %d", rows[i]);
        i = j;
      }
      printf("\n");
    } else {
      printf("match\n");
    }
    // An earlier write error keeps its status 1; otherwise a difference gives 3.
    if (diff) rc = rc ? rc : 3;
  }
  return rc;
}
