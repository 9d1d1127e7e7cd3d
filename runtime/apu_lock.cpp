// The one APU lock: guards the audio processor, the DSP output ring, the audio
// renderer and the mod audio mixer, shared by the frame loop, snapshots, the
// register path and the audio callback thread. Recursive, because the machine's
// port read takes it and may be reached from code that already holds it.
#include <mutex>

#include "runtime/apu_sync.h"

namespace {

// Created on first use; a function-local static is initialised exactly once
// even when two threads arrive first together. Never destroyed.
std::recursive_mutex& apu_mutex() {
  static std::recursive_mutex* s_mutex = new std::recursive_mutex();
  return *s_mutex;
}

}  // namespace

extern "C" {

void RtlApuLock(void) { apu_mutex().lock(); }
void RtlApuUnlock(void) { apu_mutex().unlock(); }

}  // extern "C"
