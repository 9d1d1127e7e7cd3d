// Runs a program under a seccomp filter that ends it, with SIGSYS, the moment
// it asks the kernel for a UDP socket (an IPv4 or IPv6 datagram socket of any
// protocol and flags): a test that offline play opens no network then sees
// every such call itself, however briefly the socket would have lived, where
// a look at the process's open sockets sees only the ones open at that look.
// The filter goes with the program across exec and into every thread and
// child it makes; all other calls pass untouched.
//
// Usage: no_udp_exec PROGRAM [ARGUMENT...]   (PROGRAM is run by its path)
#include <seccomp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: no_udp_exec PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) {
    fprintf(stderr, "no_udp_exec: seccomp_init failed\n");
    return 125;
  }
  int rc = 0;
  // The type's low bits name it; SOCK_NONBLOCK and SOCK_CLOEXEC ride above them.
  for (int domain : {AF_INET, AF_INET6}) {
    if (rc == 0)
      rc = seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, SCMP_SYS(socket), 2, SCMP_A0(SCMP_CMP_EQ, (scmp_datum_t)domain),
                            SCMP_A1(SCMP_CMP_MASKED_EQ, 0xF, (scmp_datum_t)SOCK_DGRAM));
  }
  if (rc == 0) rc = seccomp_load(ctx);  // sets no_new_privs itself
  seccomp_release(ctx);
  if (rc != 0) {
    fprintf(stderr, "no_udp_exec: cannot install the filter: %s\n", strerror(-rc));
    return 125;
  }
  execv(argv[1], argv + 1);
  fprintf(stderr, "no_udp_exec: cannot run %s\n", argv[1]);
  return 126;
}
