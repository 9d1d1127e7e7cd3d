// Thread names, per-thread CPU time and the host facts the logs print.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "platform/host_info.h"
#include "platform/thread.h"

namespace {

// Sets and reads the name on a short-lived thread, so the caller's thread keeps its own; join()
// guarantees that the write to seen is finished before it is returned.
std::string name_of_thread_named(const char* name) {
  std::string seen;
  std::thread t([&] {
    plat_thread_set_name(name);
    char buf[64] = "";
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  });
  t.join();
  return seen;
}

TEST(PlatformThread, NamesAreCutToTheSystemLimit) {
  EXPECT_EQ(plat_thread_name_limit(), 15u);
  EXPECT_EQ(name_of_thread_named("kesh-diag-log"), "kesh-diag-log");
  // 18 characters go in and 15 come back; Linux keeps 15 plus the terminator and
  // pthread_setname_np refuses longer names outright.
  EXPECT_EQ(name_of_thread_named("snes-replay-writer"), "snes-replay-wri");
  EXPECT_EQ(name_of_thread_named("exactly-15-char"), "exactly-15-char");
  plat_thread_set_name(nullptr);  // ignored
}

TEST(PlatformThread, CpuTimeGrowsWithWork) {
  const double before = plat_thread_cpu_ms();
  ASSERT_GE(before, 0);
  // volatile keeps the compiler from dropping the loop whose result goes unused.
  volatile uint64_t x = 1;
  double after = before;
  // The round limit turns a clock that stands still into a failed expectation instead of a hang.
  for (int round = 0; round < 1000 && after - before < 5; round++) {
    for (int i = 0; i < 1000000; i++) x = x * 6364136223846793005ull + 1;
    after = plat_thread_cpu_ms();
  }
  EXPECT_GE(after - before, 5);
}

TEST(PlatformThread, HostFacts) {
  EXPECT_STREQ(plat_os_name(), "linux");
  EXPECT_GE(plat_logical_cpu_count(), 1);
  EXPECT_GT(plat_system_ram_mb(), 0);
}

}  // namespace
