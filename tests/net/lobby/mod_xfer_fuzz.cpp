// What a host puts on the mod transfer link, as the guest takes it: any number
// of blobs of any size and content, the first read as the header and the next
// as the package, with a recording install hook.
//
// Input: blobs, each a little-endian u16 length and that many bytes; a blob
// whose length byte pair has its top bit set starts a fresh request with no mod
// id named, so the header's id is adopted.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

namespace {

int s_installs = 0;

int no_send(void*, const char*, int, int, const char*) { return 0; }

int record_install(const void* blob, uint32_t length, const char* sha, const char* want_id, const char* want_ver,
                   char* id, char* ver, char* error, void*) {
  // Touches every byte it was given, so a wrong length shows under the sanitizers.
  const uint8_t* p = static_cast<const uint8_t*>(blob);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; i++) sum += p[i];
  s_installs += int(sum & 1) + int(strlen(sha) == 64) + int(strlen(want_id) + strlen(want_ver) > 0);
  // Every other install names a package other than the one asked for.
  snprintf(id, 96, "%s", (sum & 4) ? "other" : want_id);
  snprintf(ver, 32, "%s", want_ver);
  error[0] = 0;
  return (sum & 3) ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The transfer logs every blob; the fuzzer's own output stays readable.
  if (!freopen("/dev/null", "w", stderr)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LobbyModTransfer t;
  memset(&t, 0, sizeof t);
  LobbyModXferSide side = {&t, no_send, nullptr, nullptr, 0};
  vorn_lobby_set_mod_transfer_hooks(nullptr, nullptr, record_install, nullptr);
  size_t at = 0;
  while (at + 2 <= size) {
    const uint16_t word = uint16_t(data[at] | data[at + 1] << 8);
    at += 2;
    const bool fresh = (word & 0x8000) != 0;
    size_t n = word & 0x7FFF;
    if (n > size - at) n = size - at;
    if (!t.in_flight || fresh) {
      mod_xfer_reset_on(&side);
      t.in_flight = 1;
      t.progress = 0;
      snprintf(t.mod_id, sizeof t.mod_id, "%s", fresh ? "" : "pkg");
    }
    mod_xfer_receive_blob_on(&side, data + at, n);
    at += n;
  }
  mod_xfer_reset_on(&side);
  return 0;
}
