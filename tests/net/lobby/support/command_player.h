// A player of the two-process lobby tests, as a process of its own driven by
// commands. The test appends commands, one a line, to a file; the process
// reads them while it pumps its client and answers each with one line
// "@<n> <what it found>" on standard output, n counting the commands from 1.
// This is the test's side; command_loop.h the process's.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/lobby/support/lobby_server_fixture.h"

namespace lobbytest {

class CommandPlayer {
 public:
  // Starts argv in the server's environment, the command file's path put in
  // at position file_at (by default right after the program).
  CommandPlayer(const LobbyServer& server, const std::string& dir, const std::string& name,
                std::vector<std::string> argv, const std::vector<std::string>& env = {}, size_t file_at = 1)
      : commands_(dir + "/" + name + ".commands") {
    std::ofstream(commands_).flush();
    argv.insert(argv.begin() + (std::ptrdiff_t)std::min(file_at, argv.size()), commands_);
    proc_ = server.start_client(argv, false, env);
  }
  ~CommandPlayer() {
    if (!proc_) return;
    std::ofstream(commands_, std::ios::app) << "quit\n";
    if (proc_->wait(5000) < 0) proc_->stop();
  }
  CommandPlayer(const CommandPlayer&) = delete;
  CommandPlayer& operator=(const CommandPlayer&) = delete;
  bool started() const { return proc_ != nullptr; }

  // Sends one command and waits for its answer (the text after "@n ").
  std::string ask(const std::string& command, int timeout_ms = 40000) {
    send(command);
    return answer(n_, timeout_ms);
  }
  // Sends a command without waiting; take its answer later with answer().
  void send(const std::string& command) {
    std::ofstream(commands_, std::ios::app) << command << "\n";
    ++n_;
  }
  std::string answer(int n, int timeout_ms = 40000) {
    const std::string tag = "@" + std::to_string(n) + " ";
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      const bool running = proc_->running();
      std::istringstream out(proc_->output());
      for (std::string line; std::getline(out, line);)
        if (line.rfind(tag, 0) == 0) return line.substr(tag.size());
      if (!running) break;
      usleep(10000);
    }
    ADD_FAILURE() << "no answer " << n << "; output:\n" << proc_->output();
    return "";
  }
  int count() const { return n_; }
  std::string output() const { return proc_ ? proc_->output() : ""; }

 private:
  std::string commands_;
  std::unique_ptr<ChildProcess> proc_;
  int n_ = 0;
};

}  // namespace lobbytest
