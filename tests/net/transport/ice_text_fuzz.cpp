// Peer-controlled ICE text: description filter, candidate reading, round-trip
// datagrams, the holding area, and incoming signals applied to an agent on the
// scripted engine.
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/transport/ice_agent.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "net/transport/ice_probe.h"

// The low two bits of the first byte pick one of four targets, its upper six bits give that target
// a small parameter, and the remaining bytes become the text. No result is compared with an
// expected one, so an input fails only by a crash, a hang or a sanitizer report. The agent case
// resets the scripted engine before and after its run, so that one input does not start from what
// another left behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (mode % 4) {
    case 0: {
      static char out[4096];
      vorn_ice_sdp_filter_relay(text.c_str(), out, sizeof out);
      // The same text again with a capacity of 1 to 64 bytes, to cut the output at many points:
      // mode 0x10 gives 1 + 4 = 5.
      vorn_ice_sdp_filter_relay(text.c_str(), out, 1 + (mode >> 2));
      break;
    }
    case 1:
      vorn_ice_candidate_kind(text.c_str());
      vorn_ice_candidate_is_public(text.c_str());
      break;
    case 2: {
      char kind;
      uint64_t t;
      uint32_t h;
      if (vorn_ice_rtt_parse(text.data(), text.size(), &kind, &t, &h) == 0) vorn_ice_rtt_sample(t, h, t + (mode >> 2));
      break;
    }
    case 3: {
      // A sequence of signals: each is a type byte, a flag byte, a length byte and text.
      vorn_ice_fake_reset();
      VornIceConfig c;
      memset(&c, 0, sizeof c);
      c.turn_host = "t";
      c.turn_user = "u";
      c.turn_pass = "p";
      c.force_relay = (mode >> 2) & 1;
      c.gather_at_start = (mode >> 3) & 1;
      VornIceAgent* a = vorn_ice_agent_create_with_backend(vorn_ice_backend_fake(), &c, nullptr, nullptr);
      VornSigHold hold;
      memset(&hold, 0, sizeof hold);
      size_t i = 0;
      static VornIceSignal s;
      while (a && i + 3 <= text.size()) {
        memset(&s, 0, sizeof s);
        s.type = uint8_t(text[i]) % 8;
        s.flag = uint8_t(text[i + 1]);
        size_t n = uint8_t(text[i + 2]);
        i += 3;
        // A length byte that reaches past the input is cut to what is left, so the last signal is
        // still delivered.
        if (n > text.size() - i) n = text.size() - i;
        memcpy(s.text, text.data() + i, n);
        i += n;
        vorn_ice_agent_push_signal(a, &s);
        vorn_ice_agent_poll(a);
        char peer[2] = {char('a' + s.flag % 10), 0};
        vorn_sig_hold_push(&hold, peer, int32_t(n), &s, s.flag);
        vorn_sig_hold_expire(&hold, 128, 64);
        if (s.type == 7) vorn_ice_agent_restart_force_relay(a);
      }
      vorn_ice_agent_remote_only_private(a);
      vorn_sig_hold_clear(&hold);
      vorn_ice_agent_destroy(a);
      vorn_ice_fake_reset();
      break;
    }
  }
  return 0;
}
