// Shared pieces of the launcher's plain C interface: the compile-time layout
// check used by every record header and the progress callback that every
// background-job hook receives.
//
// The records of these headers cross between separately written parts of the
// program (game program, launcher, mod runtime, netplay bridge) as raw memory,
// so each header pins its sizes and offsets with static assertions that hold
// in C11 and C++ alike.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define RECOMP_LAUNCHER_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define RECOMP_LAUNCHER_ALIGNOF(type) alignof(type)
#else
#define RECOMP_LAUNCHER_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define RECOMP_LAUNCHER_ALIGNOF(type) _Alignof(type)
#endif

// The tables are laid out in pointer-sized slots of 8 bytes; the program is
// built for 64-bit targets only.
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(void*) == 8, "the launcher records assume 64-bit pointers");

#ifdef __cplusplus
extern "C" {
#endif

// Progress report of a background job (user pointer of the job, fraction 0..1,
// text or NULL). A fraction below 0 carries text only.
typedef void (*RecompLauncherProgressFn)(void* user, float fraction, const char* text);

// Capacities of the text buffers the launcher hands to job hooks.
enum {
  RECOMP_LAUNCHER_PATH_CAP = 512,   // out path buffers of the prepare / rebuild hooks
  RECOMP_LAUNCHER_ERROR_CAP = 256,  // error text buffers of every hook
};

#ifdef __cplusplus
}
#endif
