// SPDX-License-Identifier: BSD-2-Clause
// fwsim run as a process of its own with --gdb, and a small GDB remote
// client of ours that talks to its stub.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InspectFixture.h"
#include "inspect/GdbPackets.h"

namespace corvane::test {

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `fwsim ARGS --gdb 0 --gdb-wait --gdb-commands FILE` (without --gdb-wait
// when asked), its output in files of the test's temporary folder.
class FwsimUnderDebugger {
 public:
  FwsimUnderDebugger(const std::string &name, std::vector<std::string> args, bool wait = true)
      : dir_(PrivateTempDir(name)) {
    commands_ = dir_ + "/session.lldb";
    args.insert(args.begin() + 1, {"--gdb", "0", "--gdb-commands", commands_});
    if (wait) args.insert(args.begin() + 1, "--gdb-wait");
    args.insert(args.begin(), CORVANE_FWSIM);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (dir_ + "/out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, (dir_ + "/err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
  }
  ~FwsimUnderDebugger() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The port from the stub's line on stderr, once the command file is written.
  std::optional<uint16_t> WaitForStub() {
    const std::regex line(R"(gdb stub on 127\.0\.0\.1:(\d+);)");
    for (int i = 0; i < 1200; ++i) {  // 30 s: a loaded machine starts the child slowly
      std::smatch m;
      const std::string err = ReadFile(dir_ + "/err.txt");
      if (std::regex_search(err, m, line) && err.find("lldb-14 -s " + commands_) != std::string::npos)
        return static_cast<uint16_t>(std::stoi(m[1]));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return std::nullopt;
  }

  // The exit code, or nothing when it has not ended within the time.
  std::optional<int> Wait(int seconds = 20) {
    for (int i = 0; i < seconds * 50; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  std::string out() const { return ReadFile(dir_ + "/out.txt"); }
  std::string err() const { return ReadFile(dir_ + "/err.txt"); }
  const std::string &commands() const { return commands_; }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_, commands_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A client that sends packets and reads replies, acknowledging as the
// protocol asks.
class GdbClient {
 public:
  explicit GdbClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  ~GdbClient() { Close(); }
  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  void SendRaw(const std::string &bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // The next item from the stub: "+", "-", or a packet's payload ("$" first).
  std::optional<std::string> Next(int timeoutMs = 30000) {
    for (;;) {
      if (auto in = reader_.Next()) {
        using K = sim::inspect::Incoming::Kind;
        if (in->kind == K::Ack) return "+";
        if (in->kind == K::Nak) return "-";
        if (in->kind == K::BadChecksum) return "bad checksum: " + in->payload;
        if (in->kind == K::Packet) {
          SendRaw("+");
          return "$" + in->payload;
        }
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) != 1) return std::nullopt;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }

  // Sends a packet and gives the reply's payload (after the stub's "+"),
  // skipping console output packets ("O...") into `console`.
  std::string Ask(const std::string &payload) {
    SendRaw(sim::inspect::Frame(payload));
    for (;;) {
      std::optional<std::string> item = Next();
      if (!item) return "(no reply)";
      if (*item == "+") continue;
      if (item->starts_with("$O") && *item != "$OK") {
        auto text = sim::inspect::FromHex(item->substr(2));
        if (text) console.append(text->begin(), text->end());
        continue;
      }
      return item->substr(1);
    }
  }

  std::string console;

 private:
  int fd_ = -1;
  bool connected_ = false;
  sim::inspect::PacketReader reader_;
};

}  // namespace corvane::test
