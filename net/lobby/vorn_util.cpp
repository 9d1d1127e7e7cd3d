/*
 * Screens a URL's scheme before the platform opener sees it; either failure logs to stderr and
 * returns 0.
 */
#include "net/lobby/vorn_util.h"

#include <stdio.h>
#include <string.h>

#include "platform/url_open.h"

extern "C" int vorn_open_url(const char* url) {
  if (!url || (strncmp(url, "http://", 7) != 0 && strncmp(url, "https://", 8) != 0)) {
    fprintf(stderr, "vorn_account: refusing to open a non-http(s) URL\n");
    return 0;
  }
  if (!plat_open_url(url)) {
    fprintf(stderr, "vorn_account: could not launch a browser; visit:\n  %s\n", url);
    return 0;
  }
  return 1;
}
