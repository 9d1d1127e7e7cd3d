// A C game program's use of the in-game menu, compiled as strict C11.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RuntimeUiC11Result {
  int created;
  int sections;
  int first_taken;  // result of the first menu press
  int volume_after_right;
  int changed_calls;
  int open_calls;
} RuntimeUiC11Result;

void runtime_ui_c11_run(RuntimeUiC11Result* out);

#ifdef __cplusplus
}
#endif
