// The test lobby server (tests/net/lobby/server) as a fixture for C++ tests: it
// starts the server on free ports of 127.0.0.1 with a test CA, optionally with a
// coturn for TURN credentials, talks to its control route, reads its violation
// log, and starts client processes with the environment that points them at it.
// tests/net/lobby/README.md describes the control route's actions and knobs.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace icetest {
class TurnServer;
}
namespace vtest {
class TempDir;
}

namespace lobbytest {

// The certificate the TLS port presents. Clients are always told to trust the
// test CA (client_environment), so only kGood verifies.
enum class CertKind { kGood, kOtherCa, kExpired, kWrongHost };

struct LobbyServerOptions {
  bool turn = false;                      // start coturn and hand its user out as TURN credentials
  CertKind cert = CertKind::kGood;
  std::vector<std::string> python_flags;  // interpreter flags before the script (a test of the start-up uses "-S")
  std::vector<std::string> extra_args;    // further server arguments
};

// A process the fixture started; its standard output and error go to one file.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, std::string log_path) : pid_(pid), log_path_(std::move(log_path)) {}
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (128 + the signal for a killed one), or -1 when it still runs
  // after timeout_ms; it is then left running.
  int wait(int timeout_ms);
  // SIGTERM to its process group, SIGKILL after grace_ms; the exit status.
  int stop(int grace_ms = 2000);
  std::string output() const;
  const std::string& log_path() const { return log_path_; }

 private:
  pid_t pid_;
  int status_ = -1;
  std::string log_path_;
};

class LobbyServer {
 public:
  LobbyServer();
  ~LobbyServer();
  LobbyServer(const LobbyServer&) = delete;
  LobbyServer& operator=(const LobbyServer&) = delete;

  // Starts the server and waits until every port is bound; "" on success, else
  // why not (with the server's own words when it ended early).
  std::string start(const LobbyServerOptions& options = {});
  // Stops the server (and coturn); the logs stay readable.
  void stop();
  bool running() const;

  int port() const { return port_; }          // WebSocket, account and control routes, plain
  int tls_port() const { return tls_port_; }  // the same over TLS
  int probe_port() const { return probe_port_; }
  int relay_port() const { return relay_port_; }
  int turn_port() const;  // 0 without TURN
  std::string url() const;      // ws://127.0.0.1:<port>/
  std::string tls_url() const;  // wss://localhost:<tls port>/ (the certificate names localhost and 127.0.0.1)
  const std::string& ca_file() const { return ca_file_; }

  // POST /test/control with a JSON request: the HTTP status (-1 when the server
  // cannot be reached), the JSON answer in *answer.
  int control(const std::string& request, std::string* answer = nullptr) const;
  // Lines of the violation log, one JSON object each; empty for a sound run.
  std::vector<std::string> violations() const;
  // Every message in and out, one JSON object a line (also after stop).
  std::vector<std::string> events() const;
  std::string log() const;

  // VORN_LOBBY_URL, VORN_TLS_CA_FILE, VORN_HOST_RELAY_NO_ROUTER=1 and
  // VORN_ICE_DEFAULT_BIND=127.0.0.1, as NAME=value texts.
  std::vector<std::string> client_environment(bool tls) const;
  // Starts argv with the caller's environment, client_environment(tls) and extra
  // NAME=value texts; null when it cannot be started.
  std::unique_ptr<ChildProcess> start_client(const std::vector<std::string>& argv, bool tls = false,
                                             const std::vector<std::string>& extra_env = {}) const;

 private:
  std::unique_ptr<vtest::TempDir> dir_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<icetest::TurnServer> turn_;
  int port_ = 0, tls_port_ = 0, probe_port_ = 0, relay_port_ = 0;
  std::string ca_file_;
  mutable int clients_ = 0;
};

}  // namespace lobbytest
