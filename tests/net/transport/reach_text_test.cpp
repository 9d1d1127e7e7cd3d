// The router stages' text and datagram routines, and the small HTTP client
// against a loopback server the test drives by hand.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/transport/vorn_http.h"
#include "net/transport/vorn_upnp.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

// The table pins the header match: the name may be in either case but must start its line and be
// followed directly by the colon, so "X-LOCATION", "LOCATIONS" and "LOCATION :" miss. Blanks
// around the value are trimmed, a last line without a line end still counts, and an empty value is
// passed over for the next LOCATION.
TEST(ReachText, SsdpLocation) {
  struct Case {
    const char* answer;
    int found;
    const char* value;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nST: x\r\nLOCATION: http://10.0.0.1:5000/d.xml\r\n\r\n", 1, "http://10.0.0.1:5000/d.xml"},
      {"HTTP/1.1 200 OK\r\nlocation:\t  http://a/b \t\r\n", 1, "http://a/b"},
      {"HTTP/1.1 200 OK\r\nLocation: http://a/last", 1, "http://a/last"},
      {"HTTP/1.1 200 OK\r\nLOCATION:   \r\nLOCATION: http://second/\r\n", 1, "http://second/"},
      {"HTTP/1.1 200 OK\r\nX-LOCATION: http://a/\r\n", 0, ""},
      {"HTTP/1.1 200 OK\r\nLOCATIONS: http://a/\r\n", 0, ""},
      {"HTTP/1.1 200 OK\r\nLOCATION : http://a/\r\n", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Seeded with text so that a miss has to write an empty string; leaving the buffer untouched
    // would fail the comparison.
    char out[64] = "junk";
    EXPECT_EQ(vorn_hr_ssdp_location(c.answer, out, sizeof out), c.found);
    EXPECT_STREQ(out, c.value);
  }
  char small[8];
  EXPECT_EQ(vorn_hr_ssdp_location("LOCATION: http://long.example/", small, sizeof small), 1);
  EXPECT_STREQ(small, "http://");
}

// Elements are matched by local name, so an "m:" prefix and attributes are ignored, while a longer
// name or a closing tag is not a match. An empty element is found with empty text, and missing end
// tags let the text run to the end of the input. A start tag that never reaches its ">" is not
// found.
TEST(ReachText, XmlText) {
  struct Case {
    const char* xml;
    const char* name;
    int found;
    const char* text;
  } cases[] = {
      {"<a><NewExternalIPAddress>1.2.3.4</NewExternalIPAddress></a>", "NewExternalIPAddress", 1, "1.2.3.4"},
      {"<m:NewExternalIPAddress xmlns:m=\"x\">5.6.7.8</m:NewExternalIPAddress>", "NewExternalIPAddress", 1,
       "5.6.7.8"},
      {"<URLBaseX>no</URLBaseX><URLBase>http://b/</URLBase>", "URLBase", 1, "http://b/"},
      {"</controlURL><controlURL>/c</controlURL>", "controlURL", 1, "/c"},
      {"<controlURL/><x>y</x>", "controlURL", 1, ""},
      {"<a>no such element</a>", "controlURL", 0, ""},
      {"<controlURL>unterminated", "controlURL", 1, "unterminated"},
      {"<controlURL", "controlURL", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    char out[64] = "junk";
    EXPECT_EQ(vorn_hr_xml_text(c.xml, c.name, out, sizeof out), c.found);
    EXPECT_STREQ(out, c.text);
  }
}

// A leading slash resolves against the host, anything else relative against the base's directory:
// with /desc/root.xml, "ctl/IP" becomes /desc/ctl/IP. A base without a path gains the missing
// slash. A full URL ignores the base, and with an empty or null base the input comes back as it
// is, still with result 1.
TEST(ReachText, AbsoluteUrl) {
  struct Case {
    const char* url;
    const char* base;
    const char* out;
  } cases[] = {
      {"/ctl/IP", "http://10.0.0.1:5000/desc/root.xml", "http://10.0.0.1:5000/ctl/IP"},
      {"ctl/IP", "http://10.0.0.1:5000/desc/root.xml", "http://10.0.0.1:5000/desc/ctl/IP"},
      {"ctl", "http://10.0.0.1:5000", "http://10.0.0.1:5000/ctl"},
      {"http://10.0.0.9/x", "http://10.0.0.1/", "http://10.0.0.9/x"},
      {"/x", "", "/x"},
      {"/x", nullptr, "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    char out[128];
    EXPECT_EQ(vorn_hr_absolute_url(c.url, c.base, out, sizeof out), 1);
    EXPECT_STREQ(out, c.out);
  }
}

// Smallest service element the lookup needs. The strings go in unescaped, and joining two results
// sets their document order, which the preference cases depend on.
std::string service(const char* type, const char* ctl) {
  return std::string("<service><serviceType>") + type + "</serviceType><controlURL>" + ctl +
         "</controlURL></service>";
}

// Preference goes by service type, not by position, so each "beats" case puts the less wanted
// service first. The type ending in ":10" guards against a prefix match on ":1". Control URLs are
// made absolute against the description's address, /d/root.xml, so "ppp" gives /d/ppp but "/two"
// gives /two, unless a URLBase takes its place.
TEST(ReachText, IgdControlUrlPrefersServiceTypesInOrder) {
  const char* ip2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
  const char* ip1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
  const char* ppp1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";
  struct Case {
    const char* name;
    std::string xml;
    int found;
    const char* ctl;
    const char* type;
  } cases[] = {
      {"IP:2 beats an earlier IP:1", service(ip1, "/one") + service(ip2, "/two"), 1, "http://r:1/two", ip2},
      {"IP:1 beats an earlier PPP:1", service(ppp1, "/ppp") + service(ip1, "/one"), 1, "http://r:1/one", ip1},
      {"PPP:1 alone", service("urn:x:service:Other:1", "/o") + service(ppp1, "ppp"), 1, "http://r:1/d/ppp", ppp1},
      {"empty control URL skipped", service(ip1, "") + service(ip1, "/b"), 1, "http://r:1/b", ip1},
      {"type must match exactly", service("urn:schemas-upnp-org:service:WANIPConnection:10", "/x"), 0, "", ""},
      {"URLBase replaces the base", "<URLBase>http://base:2/</URLBase>" + service(ip1, "c"), 1, "http://base:2/c",
       ip1},
      {"no WAN service", service("urn:x:service:Layer3Forwarding:1", "/l3"), 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs start dirty: when no service fits, the control URL and the type must each come
    // back empty.
    char ctl[128] = "junk", type[96] = "junk";
    EXPECT_EQ(vorn_hr_igd_control_url(c.xml.c_str(), "http://r:1/d/root.xml", ctl, sizeof ctl, type, sizeof type),
              c.found);
    EXPECT_STREQ(ctl, c.ctl);
    EXPECT_STREQ(type, c.type);
  }
}

// Compares the whole envelope byte for byte, so argument order, the empty argument's element and
// the closing line end are all fixed.
TEST(ReachText, SoapEnvelope) {
  const VornSoapArg args[] = {{"NewRemoteHost", ""}, {"NewExternalPort", "7777"}};
  char out[512];
  ASSERT_EQ(vorn_hr_soap_body("urn:s:1", "DeletePortMapping", args, 2, out, sizeof out), 1);
  EXPECT_STREQ(out,
               "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:DeletePortMapping "
               "xmlns:u=\"urn:s:1\"><NewRemoteHost></NewRemoteHost><NewExternalPort>7777</NewExternalPort>"
               "</u:DeletePortMapping></s:Body></s:Envelope>\r\n");
  // The exact size is the text plus its NUL. One byte less must be refused with 0, not cut as the
  // LOCATION reader does, since a shortened envelope would be broken XML.
  size_t need = strlen(out) + 1;
  EXPECT_EQ(vorn_hr_soap_body("urn:s:1", "DeletePortMapping", args, 2, out, need), 1);
  EXPECT_EQ(vorn_hr_soap_body("urn:s:1", "DeletePortMapping", args, 2, out, need - 1), 0);
}

TEST(ReachText, NatPmpRequestsAndAnswers) {
  uint8_t req[12];
  // Multi-byte fields go out high byte first: 7777 is 0x1E61, sent for both the internal and the
  // suggested external port, and the 7200 s lifetime is 0x1C20. The opcode byte 1 asks for a UDP
  // mapping.
  vorn_hr_natpmp_mapping_request(req, 7777, 7777, 7200);
  const uint8_t want[12] = {0, 1, 0, 0, 0x1E, 0x61, 0x1E, 0x61, 0, 0, 0x1C, 0x20};
  EXPECT_EQ(memcmp(req, want, 12), 0);

  // An answer's opcode is the request's plus 128, so 129 answers the UDP request and 130 a TCP
  // one, which must be refused. The port wanted is the external one in bytes 10 and 11, 0xA028 or
  // 41000, not the internal 7777 before it.
  struct MapCase {
    const char* name;
    std::basic_string<uint8_t> answer;
    int ok;
    uint16_t port, result;
  } maps[] = {
      {"success", {0, 129, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0xA0, 0x28, 0, 0, 0x1C, 0x20}, 1, 41000, 0},
      {"result 2", {0, 129, 0, 2, 0, 0, 0, 1, 0x1E, 0x61, 0xA0, 0x28, 0, 0, 0x1C, 0x20}, 0, 0, 2},
      {"short", {0, 129, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0xA0, 0x28, 0, 0, 0x1C}, 0, 0, 0xFFFF},
      {"TCP answer", {0, 130, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0xA0, 0x28, 0, 0, 0x1C, 0x20}, 0, 0, 0xFFFF},
      {"version 1", {1, 129, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0xA0, 0x28, 0, 0, 0x1C, 0x20}, 0, 0, 0xFFFF},
  };
  for (const auto& m : maps) {
    SCOPED_TRACE(m.name);
    // 0xFFFF marks an answer that gave no usable result code. It lets a caller tell a router's
    // refusal, such as result 2, from a datagram that was short or of the wrong kind.
    uint16_t port = 0, result = 0xFFFF;
    EXPECT_EQ(vorn_hr_natpmp_parse_mapping(m.answer.data(), m.answer.size(), &port, &result), m.ok);
    EXPECT_EQ(port, m.port);
    EXPECT_EQ(result, m.result);
  }

  struct AddrCase {
    const char* name;
    std::basic_string<uint8_t> answer;
    int ok;
    const char* address;
  } addrs[] = {
      {"success", {0, 128, 0, 0, 0, 0, 0, 9, 198, 51, 100, 9}, 1, "198.51.100.9"},
      {"no external address", {0, 128, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0}, 0, ""},
      {"result 3", {0, 128, 0, 3, 0, 0, 0, 9, 198, 51, 100, 9}, 0, ""},
      {"short", {0, 128, 0, 0, 0, 0, 0, 9, 198, 51, 100}, 0, ""},
  };
  for (const auto& a : addrs) {
    SCOPED_TRACE(a.name);
    // 16 bytes fit the longest dotted address, 15 characters, and its NUL.
    char out[16] = "";
    EXPECT_EQ(vorn_hr_natpmp_parse_address(a.answer.data(), a.answer.size(), out, sizeof out), a.ok);
    EXPECT_STREQ(out, a.address);
  }
}

// The splitter accepts bare newlines and an answer that stops before the blank line, which then
// has an empty body. A status cut to two digits or a wrong protocol name fails.
TEST(ReachText, HttpAnswerReaders) {
  struct Split {
    const char* text;
    int ok, status;
    const char* body;
  } splits[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n<x/>", 1, 200, "<x/>"},
      {"HTTP/1.0 500 Internal\n\nerr", 1, 500, "err"},
      {"HTTP/1.1 204 No Content\r\n", 1, 204, ""},
      {"HTTP/1.1 20", 0, 0, ""},
      {"XTTP/1.1 200 OK\r\n\r\n", 0, 0, ""},
  };
  for (const auto& s : splits) {
    SCOPED_TRACE(s.text);
    int status = 0;
    const char* body = nullptr;
    size_t blen = 0;
    EXPECT_EQ(vorn_hr_http_split(s.text, strlen(s.text), &status, &body, &blen), s.ok);
    // The outputs are looked at only on success; after a refusal the body pointer may still be
    // null, and a string must not be built from it.
    if (s.ok) {
      EXPECT_EQ(status, s.status);
      EXPECT_EQ(std::string(body, blen), s.body);
    }
  }
  // This function reports 0 for success and -1 for failure, unlike the 1 and 0 of the readers
  // above. Port 80 and path "/" are filled in when absent; port 0, 65536, a non-numeric port, an
  // empty host and other schemes are refused.
  struct Url {
    const char* url;
    int ok;
    const char* host;
    uint16_t port;
    const char* path;
  } urls[] = {
      {"http://10.0.0.1:5000/a/b.xml", 0, "10.0.0.1", 5000, "/a/b.xml"},
      {"http://router", 0, "router", 80, "/"},
      {"http://h:0/", -1, "", 0, ""},
      {"http://h:65536/", -1, "", 0, ""},
      {"http://:80/", -1, "", 0, ""},
      {"https://h/", -1, "", 0, ""},
      {"http://h:x/", -1, "", 0, ""},
  };
  for (const auto& u : urls) {
    SCOPED_TRACE(u.url);
    char host[128] = "", path[512] = "";
    uint16_t port = 0;
    EXPECT_EQ(vorn_http_split_url(u.url, host, sizeof host, &port, path, sizeof path), u.ok);
    if (u.ok == 0) {
      EXPECT_STREQ(host, u.host);
      EXPECT_EQ(port, u.port);
      EXPECT_STREQ(path, u.path);
    }
  }
  uint64_t hl = 0, cl = 0;
  const char head[] = "HTTP/1.1 200 OK\r\ncontent-length: 12\r\n\r\nbody";
  EXPECT_EQ(vorn_http_scan_header(head, strlen(head), &hl, &cl), 1);
  // The header length includes the blank line, so only the 4 bytes of "body" are left over.
  EXPECT_EQ(hl, strlen(head) - 4);
  EXPECT_EQ(cl, 12u);
  // 20 bytes end inside the second line, before the blank line: 0 means the header is still
  // incomplete.
  EXPECT_EQ(vorn_http_scan_header(head, 20, &hl, &cl), 0);
  const char huge[] = "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999999\r\n\r\n";
  EXPECT_EQ(vorn_http_scan_header(huge, strlen(huge), &hl, &cl), 1);
  EXPECT_LT(cl, UINT64_MAX / 2);  // no wrap when added to the header length
  int32_t status = 0;
  EXPECT_EQ(vorn_http_status_line("HTTP/1.1 404 Not Found", 22, &status), 1);
  EXPECT_EQ(status, 404);
  // The status must be exactly three digits; reading 4040 as 404 would be wrong. The next case
  // lacks the version after the slash.
  EXPECT_EQ(vorn_http_status_line("HTTP/1.1 4040", 13, &status), 0);
  EXPECT_EQ(vorn_http_status_line("HTTP/ 200", 9, &status), 0);
}

// A loopback TCP listener the test answers from by hand.
struct Listener {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  // The port is left at 0 so the kernel picks a free one, and getsockname reads it back; a fixed
  // port could clash with another process.
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// Pumps until the client leaves the working states or the event deadline
// passes; the state it ended in.
int pump_until_settled(VornHttpClient* c) {
  // Starts from the current state so there is a value to return whatever the wait does.
  int st = c->state;
  vtest::wait_until([&] {
    st = vorn_http_pump(c);
    return st == VORN_HTTP_DONE || st == VORN_HTTP_FAILED;
  });
  return st;
}

// Accepts the client's connection and reads its request.
int accept_request(const Listener& l, VornHttpClient* c, std::string* request) {
  int conn = -1;
  // Client and server share one thread, so the client has to be pumped between short polls. 500
  // rounds of 2 ms bound the wait to about a second.
  for (int i = 0; i < 500 && conn < 0; i++) {
    vorn_http_pump(c);
    pollfd p{l.fd, POLLIN, 0};
    if (poll(&p, 1, 2) == 1) conn = accept(l.fd, nullptr, nullptr);
  }
  // Stops at the end of the header, so a body may be only partly read and the caller must collect
  // the rest. The string has to come in without an old request, or the loop ends at once.
  for (int i = 0; i < 500 && request->find("\r\n\r\n") == std::string::npos; i++) {
    vorn_http_pump(c);
    char buf[4096];
    // Must not block: the request may not have been sent yet, and only the next pump would send
    // it.
    ssize_t n = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) request->append(buf, size_t(n));
    else usleep(2000);
  }
  return conn;
}

TEST(ReachHttp, RequestTextsAndAnswerEnds) {
  // The clients' 3 s deadlines are DeadlinesAndRefusals' to test: the clock
  // stands still here, so a loaded machine cannot run them out.
  vorn_os_test_clock_set(1000);
  Listener l;
  VornHttpClient c;
  vorn_http_init(&c);
  struct Case {
    const char* name;
    // Received counts header and body together: 38 + 5 = 43 for the first case, 21 + 7 = 28 for
    // the second. The 70000-byte body is cut so that the total is 65535.
    std::string answer;
    bool close_after;
    int state, status;
    size_t received;
  } cases[] = {
      {"Content-Length ends the answer", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, VORN_HTTP_DONE,
       200, 43},
      {"closing ends the answer", "HTTP/1.1 500 Oops\r\n\r\npartial", true, VORN_HTTP_DONE, 500, 28},
      {"malformed status line", "HTTP/1.1 OK\r\n\r\n", true, VORN_HTTP_FAILED, 0, 0},
      {"a long body is cut", "HTTP/1.1 200 OK\r\n\r\n" + std::string(70000, 'b'), true, VORN_HTTP_DONE, 200, 65535},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(vorn_http_begin(&c, l.url("/desc.xml").c_str(), nullptr, nullptr, 3000), 0);
    std::string req;
    int conn = accept_request(l, &c, &req);
    ASSERT_GE(conn, 0);
    EXPECT_EQ(req, "GET /desc.xml HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(l.port) +
                       "\r\nUser-Agent: tidewire\r\nAccept: text/xml\r\nConnection: close\r\n\r\n");
    size_t off = 0;
    while (off < k.answer.size()) {
      // Sending without blocking and pumping in between keeps the long answer from stalling once
      // the socket buffers fill, as the reader runs in this same thread. MSG_NOSIGNAL turns a
      // closed peer into an error instead of a SIGPIPE.
      ssize_t n = send(conn, k.answer.data() + off, k.answer.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) off += size_t(n);
      else if (errno != EAGAIN && errno != EWOULDBLOCK) break;  // the client stopped reading
      vorn_http_pump(&c);
    }
    // Here the close is what ends the answer, so it has to come before the wait.
    if (k.close_after) close(conn);
    EXPECT_EQ(pump_until_settled(&c), k.state);
    if (k.state == VORN_HTTP_DONE) {
      EXPECT_EQ(c.status, k.status);
      EXPECT_EQ(c.received, k.received);
      // The stored answer stays NUL-terminated even at the cut, as the text readers expect.
      EXPECT_EQ(c.response[c.received], 0);
    }
    // Closed only after the client has settled; an earlier close would end the answer by itself
    // and hide a Content-Length that was ignored.
    if (!k.close_after) close(conn);
  }

  // A SOAP POST carries the action and the body's length.
  ASSERT_EQ(vorn_http_begin(&c, l.url("/ctl").c_str(), "urn:s:1#GetExternalIPAddress", "<b/>", 3000), 0);
  std::string req;
  int conn = accept_request(l, &c, &req);
  // The 8 is the 4-byte blank-line mark plus the 4 bytes of "<b/>", which may arrive after the
  // header.
  for (int i = 0; i < 200 && req.size() < req.find("\r\n\r\n") + 8; i++) {
    char buf[64];
    ssize_t n = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) req.append(buf, size_t(n));
    else usleep(2000);
  }
  // The action is passed in bare and must go out in quotes.
  EXPECT_EQ(req, "POST /ctl HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(l.port) +
                     "\r\nUser-Agent: tidewire\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: "
                     "\"urn:s:1#GetExternalIPAddress\"\r\nContent-Length: 4\r\nConnection: close\r\n\r\n<b/>");
  close(conn);
  vorn_http_free(&c);
  vorn_os_test_clock_release();
}

TEST(ReachHttp, DeadlinesAndRefusals) {
  Listener l;
  VornHttpClient c;
  vorn_http_init(&c);
  // Set before the request begins, so that its deadline falls at 1000 + 500 = 1500.
  vorn_os_test_clock_set(1000);
  // The header arrived but the body never ends: the deadline completes it.
  ASSERT_EQ(vorn_http_begin(&c, l.url("/").c_str(), nullptr, nullptr, 500), 0);
  std::string req;
  int conn = accept_request(l, &c, &req);
  const char part[] = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
  send(conn, part, strlen(part), MSG_NOSIGNAL);
  // The clock may move only after the partial answer has been read; otherwise the deadline could
  // strike with no header in hand, which is the failure case below.
  ASSERT_TRUE(vtest::wait_until([&] {
    vorn_http_pump(&c);
    return c.received == strlen(part);
  })) << "the client did not read the part that was sent";
  EXPECT_EQ(c.state, VORN_HTTP_RECEIVING);
  // Exactly the deadline, not past it: reaching 1500 already counts as expired.
  vorn_os_test_clock_set(1500);
  EXPECT_EQ(vorn_http_pump(&c), VORN_HTTP_DONE);
  EXPECT_EQ(c.status, 200);
  close(conn);

  // Nothing at all by the deadline: failed.
  vorn_os_test_clock_set(2000);
  ASSERT_EQ(vorn_http_begin(&c, l.url("/").c_str(), nullptr, nullptr, 500), 0);
  // Without this, accept_request would find the previous request's blank line and return before
  // reading the new one.
  req.clear();
  // Connecting and taking the request first makes the missing answer the cause of the failure, not
  // the connect.
  conn = accept_request(l, &c, &req);
  vorn_os_test_clock_set(2500);
  EXPECT_EQ(vorn_http_pump(&c), VORN_HTTP_FAILED);
  close(conn);
  vorn_os_test_clock_release();

  // Nobody listening: the connect fails.
  uint16_t port = l.port;
  close(l.fd);
  // Keeps the destructor from closing a descriptor number that may have been reused since.
  l.fd = -1;
  // Begin still succeeds here; the refused connect shows up only while pumping.
  ASSERT_EQ(vorn_http_begin(&c, ("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), nullptr, nullptr, 2000),
            0);
  EXPECT_EQ(pump_until_settled(&c), VORN_HTTP_FAILED);
  // Bad URLs never start.
  EXPECT_EQ(vorn_http_begin(&c, "ftp://127.0.0.1/", nullptr, nullptr, 100), -1);
  EXPECT_EQ(vorn_http_begin(&c, "http://0.0.0.0:80/", nullptr, nullptr, 100), -1);
  // The request before this ended in FAILED, so a refused begin also puts the client back to idle.
  EXPECT_EQ(c.state, VORN_HTTP_IDLE);
  vorn_http_free(&c);
}

}  // namespace
