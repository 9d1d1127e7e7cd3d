// The executable's entry. Each build of the program compiles this file with
// its own generated "corvane_build_identity.h": the ROM digests it expects and
// the default ROM file name.
#include "corvane_build_identity.h"
#include "game/program.h"

int main(int argc, char** argv) {
  static const CorvaneBuildIdentity kIdentity = {CORVANE_BUILD_ROM_CRC32, CORVANE_BUILD_ROM_SHA256,
                                                 CORVANE_BUILD_DEFAULT_ROM};
  return corvane_main(argc, argv, &kIdentity);
}
