// Asks the desktop to open a URL in the user's browser.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Starts the desktop's URL opener (xdg-open, or the program named by the
// environment variable VORN_URL_OPENER) with the URL as its only argument — no
// shell is involved — and waits for it. 1 when the opener reported success.
int plat_open_url(const char* url);

#ifdef __cplusplus
}
#endif
