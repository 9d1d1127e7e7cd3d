/*
 * Tests local UDP ports by binding a socket and closing it again, and reads or rewrites the port
 * in "host:port" text. The guest functions build on the port search, which calls the single-port
 * test for each candidate. As the socket is closed before returning, a result says only that the
 * port was free at that moment. No state is kept between calls.
 */
#include "launcher/netplay/launcher_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int launcher_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  // Plain BSD sockets: no start-up call, no socket options (an address in use
  // by another socket must make the bind fail).
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons((uint16_t)port);
  int ok = bind(fd, (const sockaddr*)&addr, sizeof addr) == 0;
  close(fd);
  return ok ? 1 : 0;
}

int launcher_udp_find_free_port(int start, int count) {
  if (start < 1 || start > 65535) start = LAUNCHER_UDP_DEFAULT_PORT;
  if (count <= 0) count = LAUNCHER_UDP_RANGE;
  for (int i = 0; i < count; i++) {
    int p = start + i;
    // A start of 65530 with a count of 32 tries six ports, 65530 to 65535, and then gives up.
    if (p > 65535) break;
    if (launcher_udp_port_available(p)) return p;
  }
  return -1;
}

int launcher_udp_prepare_guest_bind(char* buffer, size_t capacity) {
  return launcher_udp_prepare_guest_bind_from(buffer, capacity, LAUNCHER_UDP_GUEST_FIRST);
}

int launcher_udp_prepare_guest_bind_from(char* buffer, size_t capacity, int first) {
  if (!buffer || capacity < 16) return -1;
  if (first < 1 || first > 65535) first = LAUNCHER_UDP_GUEST_FIRST;
  int port = launcher_udp_find_free_port(first, LAUNCHER_UDP_RANGE);
  if (port < 0) return -1;
  char text[32];
  int n = std::snprintf(text, sizeof text, "0.0.0.0:%d", port);
  if (n < 0 || (size_t)n >= capacity) return -1;
  std::memcpy(buffer, text, (size_t)n + 1);
  return 0;
}

int launcher_endpoint_port(const char* endpoint) {
  if (!endpoint || !*endpoint) return LAUNCHER_UDP_DEFAULT_PORT;
  const char* colon = std::strrchr(endpoint, ':');
  if (!colon || !colon[1]) return LAUNCHER_UDP_DEFAULT_PORT;
  // Digits end at the first other character: "host:80x" gives 80, while "host:x" leaves 0 and so
  // falls back to the default.
  long value = 0;
  for (const char* p = colon + 1; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    if (value > 65535) return LAUNCHER_UDP_DEFAULT_PORT;  // stop before the number can overflow
  }
  return (value >= 1 && value <= 65535) ? (int)value : LAUNCHER_UDP_DEFAULT_PORT;
}

int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port) {
  if (!endpoint || capacity < 4 || port < 1 || port > 65535) return -1;
  // The host is copied out because the new text is printed over the same buffer it came from.
  char host[64];
  // Bounded by the capacity, so a buffer without a terminator is not read past its end.
  size_t len = strnlen(endpoint, capacity);
  const char* colon = nullptr;
  for (size_t i = 0; i < len; i++)
    if (endpoint[i] == ':') colon = endpoint + i;
  size_t host_len = colon ? (size_t)(colon - endpoint) : len;
  if (host_len > sizeof host - 1) host_len = sizeof host - 1;
  std::memcpy(host, endpoint, host_len);
  host[host_len] = 0;
  if (!host[0]) std::snprintf(host, sizeof host, "0.0.0.0");
  int n = std::snprintf(endpoint, capacity, "%s:%d", host, port);
  return (n < 0 || (size_t)n >= capacity) ? -1 : 0;
}
