// A session on a scripted link: datagrams the test queues are what the
// transport receives, and everything the session sends is kept. The session is
// put straight into the state a test needs; time is the test clock.
#pragma once
#include <gtest/gtest.h>

#include "net/transport/vorn_proto.h"
#include "net/transport/vorn_session_internal.h"
#include "tests/net/transport/support/scripted_link.h"

namespace sesstest {

// The scripted link, with a message that cannot be queued failing the test.
struct FakeLink : nettest::ScriptedLink {
  void push(const uint8_t* msg, int n, int epoch = -1) {
    ASSERT_TRUE(ScriptedLink::push(msg, n, epoch)) << "message of " << n << " bytes, epoch " << epoch;
  }
};

}  // namespace sesstest
