// A separate process for the account tests: starts the account layer on the
// lobby of VORN_LOBBY_URL with the secret file named by its argument, lets the
// session job run, and prints what the player would see. The session token
// itself is never printed, only whether there is one.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "net/lobby/vorn_account.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: account_probe SECRET_FILE\n");
    return 2;
  }
  vorn_account_set_secret_path(argv[1]);
  vorn_account_init(getenv("VORN_LOBBY_URL"));
  vorn_account_pump();
  for (int i = 0; i < 2000 && vorn_account_state() == VORN_ACCOUNT_WORKING; ++i) usleep(10000);
  printf("state=%d handle=%s username=%s session=%s error=%s\n", vorn_account_state(), vorn_account_handle(),
         vorn_account_username(), vorn_account_session()[0] ? "yes" : "no", vorn_account_error());
  vorn_account_shutdown();
  return 0;
}
