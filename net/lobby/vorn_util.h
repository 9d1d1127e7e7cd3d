// Small helpers of the lobby client's account code: opening the sign-in page.
// The digests it uses (SHA-1, SHA-256, HMAC-SHA256) are in platform/digest.h.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the browser was asked to open the URL. Only "http://" and "https://"
// addresses are opened; anything else is refused with a log line.
int vorn_open_url(const char* url);

#ifdef __cplusplus
}
#endif
