// Random datagrams into the decoder: it must never read out of bounds, and
// whatever it accepts must respect the protocol's limits and keep its check word.
#include <stdint.h>
#include <string.h>

#include "net/transport/vorn_proto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VornMsg m;  // large; keep it off the stack
  if (vorn_proto_decode(data, size, VORN_PROTO_MAGIC, &m) != 0) return 0;
  if (size < 18 || size > 65536 * 2) __builtin_trap();
  if (vorn_proto_checksum(data, size - 4) !=
      ((uint32_t)data[size - 4] | (uint32_t)data[size - 3] << 8 | (uint32_t)data[size - 2] << 16 |
       (uint32_t)data[size - 1] << 24))
    __builtin_trap();
  if (m.input_count > VORN_PROTO_MAX_RECORDS || m.ack_count > VORN_PROTO_MAX_ACKS ||
      m.chunk_length > VORN_PROTO_MAX_CHUNK || m.seal_row_count > VORN_PROTO_MAX_SEAL_ROWS ||
      m.modset_length > VORN_PROTO_MAX_MODSET_TEXT || m.modset_ack_length > VORN_PROTO_MAX_MODSET_ACK_TEXT)
    __builtin_trap();
  for (int i = 0; i < m.input_count; i++)
    if (m.inputs[i].length > VORN_PROTO_MAX_RECORD_DATA) __builtin_trap();
  if (m.modset_text[m.modset_length] != 0 || m.modset_ack_text[m.modset_ack_length] != 0) __builtin_trap();
  // Re-tagging a control message must keep it decodable.
  if (vorn_proto_is_rb_control(m.type) && size <= 1198) {
    uint8_t buf[1200];
    memcpy(buf, data, size);
    int n = vorn_proto_tag_rb_epoch(buf, size, sizeof buf, 0x1234);
    if (n != (int)size + 2) __builtin_trap();
  }
  return 0;
}
