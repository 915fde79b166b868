// SPDX-License-Identifier: BSD-2-Clause
#include "cli/ChildRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <streambuf>
#include <system_error>

#include "cli/CommandLine.h"
#include "cli/ConsoleText.h"
#include "cli/OutcomeReport.h"
#include "cli/TerminalScreen.h"
#include "cli/WriteAll.h"
#include "core/BlockCoverage.h"
#include "core/RunWatch.h"

namespace corvane::sim::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long a child asked to end its run has before it is killed.
constexpr auto kGrace = std::chrono::seconds(1);

[[noreturn]] void Fail(const char *what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// What both processes share, mapped before the fork: the machine's watch
// page, and the body's exit code once it has returned and its output is out.
struct Shared {
  RunWatchPage watch;
  std::atomic<int32_t> code{0};
  std::atomic<uint32_t> finished{0};
};

class SharedMapping {
 public:
  SharedMapping() {
    void *p =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) Fail("mapping the run watch page");
    shared_ = new (p) Shared;
  }
  ~SharedMapping() { munmap(shared_, sizeof(Shared)); }
  SharedMapping(const SharedMapping &) = delete;
  SharedMapping &operator=(const SharedMapping &) = delete;
  Shared &operator*() const { return *shared_; }
  Shared *operator->() const { return shared_; }

 private:
  Shared *shared_;
};

class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) Fail("creating a pipe to the child");
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void CloseRead() { Close(fds_[0]); }
  void CloseWrite() { Close(fds_[1]); }

 private:
  static void Close(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// The child's output, written to the pipe as it comes (a --trace line is
// seen as it happens, and is not lost when the emulator dies later).
class PipeBuffer : public std::streambuf {
 public:
  explicit PipeBuffer(int fd) : fd_(fd) {}
  bool failed() const { return failed_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char *data, std::streamsize size) override {
    if (!WriteAll(fd_, data, static_cast<size_t>(size))) {
      failed_ = true;
      return 0;
    }
    return size;
  }

 private:
  int fd_;
  bool failed_ = false;
};

// The child: the body with the watch page in place. Its output and what it
// writes to err (and what the emulator writes to stderr) go to the parent as
// they come; its exit code goes into the shared mapping when it is done.
[[noreturn]] void RunChild(const CommandBody &body, Shared &shared, Pipe &report, Pipe &errors,
                           pid_t parent) {
  // An emulator left behind by a watcher that is gone would spin for nothing.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  report.CloseRead();
  errors.CloseRead();
  if (dup2(errors.writeEnd(), STDERR_FILENO) < 0) _exit(1);
  signal(SIGPIPE, SIG_IGN);
  gRunWatch = &shared.watch;
  PipeBuffer buffer(report.writeEnd());
  std::ostream out(&buffer);
  const int code = body(out, std::cerr);
  WriteEnvironmentBlockTally();  // _exit below runs no exit handlers
  std::cerr.flush();
  if (buffer.failed()) _exit(1);
  shared.code.store(code);
  shared.finished.store(1);
  _exit(0);
}

// What the parent gathered while the child ran.
struct Gathered {
  std::string errors;
  bool killed = false;  // at the wall-clock limit, after the grace
};

// Reads both pipes until the child closes them, asking the child to stop
// at the limit and killing it when it has not within the grace.
Gathered Gather(pid_t child, int reportFd, int errorsFd, RunWatchPage &page,
                const ChildLimits &limits, std::ostream &out, std::ostream &err) {
  Gathered g;
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (limits.timeoutSeconds != 0) deadline = start + std::chrono::seconds(limits.timeoutSeconds);
  bool asked = false;
  pollfd fds[2] = {{reportFd, POLLIN, 0}, {errorsFd, POLLIN, 0}};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        if (asked) {
          kill(child, SIGKILL);
          g.killed = true;
          break;
        }
        page.stopRequested.store(1, std::memory_order_relaxed);
        asked = true;
        deadline = Clock::now() + kGrace;
        continue;
      }
      timeout = static_cast<int>(left) + 1;
    }
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) Fail("waiting for the child");
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      if (i == 0) {
        out.write(buffer, n);
      } else {
        g.errors.append(buffer, static_cast<size_t>(n));
        err.write(buffer, n);
      }
    }
  }
  return g;
}

// The signals that end the tool go to the child first, so that it puts back
// what it holds (the terminal of --browse) before it ends; the parent then
// ends by the same signal, once the child is gone.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gEndingSignal = 0;

void ForwardToChild(int signal) {
  gEndingSignal = signal;
  if (gChild > 0) kill(static_cast<pid_t>(gChild), signal);
}

// Forwards the ending signals to Child for the scope's life.
class SignalForwarding {
 public:
  explicit SignalForwarding(pid_t child) {
    gChild = child;
    gEndingSignal = 0;
    struct sigaction forward {};
    forward.sa_handler = ForwardToChild;
    sigemptyset(&forward.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      sigaction(kEndingSignals[i], &forward, &previous_[i]);
  }
  ~SignalForwarding() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      sigaction(kEndingSignals[i], &previous_[i], nullptr);
    gChild = 0;
  }
  SignalForwarding(const SignalForwarding &) = delete;
  SignalForwarding &operator=(const SignalForwarding &) = delete;

 private:
  struct sigaction previous_[std::size(kEndingSignals)] = {};
};

// The terminal as it was before a child that may take it started.
class TerminalState {
 public:
  // Nothing when stdin is not a terminal.
  static std::optional<TerminalState> Save() {
    TerminalState t;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &t.mode_) != 0) return std::nullopt;
    return t;
  }
  // Puts the mode back and leaves the alternate screen with the cursor shown
  // (harmless on a terminal that was never switched).
  void Restore() const {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode_);
    const int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
    if (tty < 0) return;
    WriteAll(tty, kLeaveScreen, sizeof kLeaveScreen - 1);
    close(tty);
  }

 private:
  struct termios mode_ {};
};

int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) Fail("waiting for the child");
  }
  return status;
}

std::string LastLine(const std::string &text) {
  size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  size_t start = text.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end + 1 - start);
}

std::string SignalName(int signal) {
  const char *abbrev = sigabbrev_np(signal);
  return abbrev ? std::string("SIG") + abbrev : fmt::format("signal {}", signal);
}

// How a child that left no report ended, for the report made here.
struct Ending {
  const char *kind;  // "emulator_failure" or "timeout"
  int signal = 0;    // emulator_failure: the signal that ended the child, or 0
  std::string detail;
};

Ending EndingOf(const Gathered &g, int status, const RunWatchPage &page,
                const ChildLimits &limits) {
  const uint64_t address = page.lastAddress.load(std::memory_order_relaxed);
  const uint64_t instructions = page.instructions.load(std::memory_order_relaxed);
  const std::string where =
      fmt::format("after {} instructions, last at 0x{:x}", instructions, address);
  if (g.killed) {
    return {"timeout", 0,
            fmt::format("wall-clock limit of {} s reached; the emulator did not stop within {} s "
                        "and was killed {}",
                        limits.timeoutSeconds, kGrace.count(), where)};
  }
  std::string how;
  int signal = 0;
  if (WIFSIGNALED(status)) {
    signal = WTERMSIG(status);
    how = fmt::format("died of {} (signal {})", SignalName(signal), signal);
  } else {
    how = fmt::format("ended with exit status {} before its report", WEXITSTATUS(status));
  }
  std::string detail = fmt::format("the emulator {} {}", how, where);
  if (std::string said = LastLine(g.errors); !said.empty())
    detail += fmt::format(" (it said \"{}\")", said);
  return {"emulator_failure", signal, detail};
}

void PrintEnding(std::ostream &out, const Ending &e, const RunWatchPage &page, bool json) {
  const uint64_t address = page.lastAddress.load(std::memory_order_relaxed);
  const uint64_t instructions = page.instructions.load(std::memory_order_relaxed);
  const std::string console = page.ConsoleText();
  if (json) {
    nlohmann::json outcome = {{"kind", e.kind}};
    if (std::string(e.kind) == "emulator_failure") outcome["signal"] = e.signal;
    outcome["address"] = address;
    outcome["instructions"] = instructions;
    outcome["detail"] = e.detail;
    nlohmann::json j = {{"debug_console", console},
                        {"outcome", WithHexTwins(outcome, {"address"})},
                        {"instructions", instructions}};
    out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return;
  }
  PrintConsoleIndented(out, "debug console", console);
  out << "outcome: " << e.kind << ": " << e.detail << "\n";
  out << "instructions: " << instructions << "\n";
}

}  // namespace

std::shared_ptr<ChildLimits> DeclareChildOptions(OptionSet &options) {
  auto limits = std::make_shared<ChildLimits>();
  options.Number("--timeout", limits->timeoutSeconds,
                 fmt::format("end the run after this many seconds of wall-clock time (outcome "
                             "timeout, exit 1); 0 for no limit; default {}",
                             kDefaultTimeoutSeconds),
                 "SECONDS");
  return limits;
}

int RunInChild(const CommandBody &body, const ChildRun &run, std::ostream &out, std::ostream &err) {
  std::optional<TerminalState> terminal;
  if (run.terminal) terminal = TerminalState::Save();
  SharedMapping shared;
  RunWatchPage &page = shared->watch;
  page.timeoutSeconds = run.limits.timeoutSeconds;
  Pipe report, errors;
  // Nothing buffered in this process may be written twice.
  out.flush();
  err.flush();
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) Fail("starting the child that runs the emulator");
  if (child == 0) RunChild(body, *shared, report, errors, parent);
  report.CloseWrite();
  errors.CloseWrite();
  int status = 0;
  Gathered g;
  {
    SignalForwarding forwarding(child);
    g = Gather(child, report.readEnd(), errors.readEnd(), page, run.limits, out, err);
    status = WaitFor(child);
  }
  if (const int signal = gEndingSignal; signal != 0) {
    // Ended from outside: as without a child, by that signal.
    out.flush();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  if (!g.killed && WIFEXITED(status) && WEXITSTATUS(status) == 0 && shared->finished.load())
    return shared->code.load();
  if (terminal) terminal->Restore();
  PrintEnding(out, EndingOf(g, status, page, run.limits), page, run.json);
  // A sanitizer's report in the child ends it with its own exit status (70).
  if (!g.killed && WIFEXITED(status) && WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
  return kExitStopped;
}

}  // namespace corvane::sim::cli
