// Player accounts of the online lobby: sign-in in the user's browser, the
// netplay secret kept in a file only the user may read, the session token
// proven with it, the player's handle, and signing out.
//
// Every request is an HTTP/1.1 POST of JSON to the lobby's host and port, made
// on a worker thread, one job at a time. A "wss://" lobby is reached over
// verified TLS (vorn_tls.h), so the secret and the proofs never travel in the
// clear there; a "ws://" lobby over plain HTTP. The main thread starts jobs and
// reads the results through the getters; a job hands its results over under
// the account lock when it ends, so a getter never sees half of one.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// States of vorn_account_state.
enum {
  VORN_ACCOUNT_NONE = 0,
  VORN_ACCOUNT_WORKING = 1,
  VORN_ACCOUNT_SIGNED_IN = 2,
  VORN_ACCOUNT_ERROR = 3,
};

// Where the secret file lives (511 characters); null or empty: "netplay_secret"
// in the working directory.
void vorn_account_set_secret_path(const char* path);
// Takes host and port (and TLS for "wss://") from the lobby URL; the first call
// also reads the secret file.
void vorn_account_init(const char* lobby_url);
// Starts the session job once per process, when a secret is known.
void vorn_account_pump(void);
// 1 unless the server said it offers no browser sign-in.
int vorn_account_available(void);
// Starts a browser sign-in (cancelling a running sign-in or session job first,
// waiting up to 2 s for it): 0 started, -1 refused.
int vorn_account_login_begin(void);
int vorn_account_state(void);
// Texts of the account; each stays valid on the calling thread until the same
// getter is called again there.
const char* vorn_account_handle(void);
const char* vorn_account_username(void);
const char* vorn_account_error(void);
const char* vorn_account_session(void);
// Revokes the secret on the server and forgets it: 0 started, -1 when a job
// runs or the worker cannot start.
int vorn_account_sign_out(void);
// Asks for a new handle and waits up to 4 s: 0 done, -1 refused, failed or
// not finished in time (the error text says which).
int vorn_account_set_handle(const char* handle);
// Stops a running job (waiting for it to end) and returns the account layer to
// its state at start: the next vorn_account_init reads the secret file again
// and the next pump may start a session. For a clean exit.
void vorn_account_shutdown(void);

#ifdef __cplusplus
}
#endif
