// A helper program for the crash-report tests: the drill ends its process, so it
// runs here. "crash_drill_child <frames>" calls the drill once per frame,
// announcing each call on standard error first, and says "survived" when the
// drill let every frame pass.
#include <stdio.h>
#include <stdlib.h>

#include "game/crash_report.h"

int main(int argc, char** argv) {
  int frames = argc > 1 ? atoi(argv[1]) : 200;
  for (int i = 1; i <= frames; i++) {
    fprintf(stderr, "tick %d\n", i);
    host_report_crash_test_tick();
  }
  fprintf(stderr, "survived\n");
  return 0;
}
