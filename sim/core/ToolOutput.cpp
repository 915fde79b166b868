// SPDX-License-Identifier: BSD-2-Clause
#include "core/ToolOutput.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace corvane::sim {

// Forks a child that tries the tools in turn with its stdout on a pipe, while the parent collects
// the output and accepts it only after a normal exit with status 0.
std::optional<std::string> RunTool(const std::filesystem::path &folder,
                                   std::initializer_list<const char *> tools,
                                   const std::vector<std::string> &args) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::vector<char *> argv(args.size() + 2, nullptr);
    for (size_t i = 0; i < args.size(); ++i) argv[i + 1] = const_cast<char *>(args[i].c_str());
    // execvp returns only on failure, so reaching the next round means this tool could not be
    // started.
    for (const char *tool : tools) {
      argv[0] = const_cast<char *>(tool);
      execvp(tool, argv.data());
    }
    _exit(127);
  }
  // The parent must drop its write end, or read would never see end of file. Reading to the end
  // before waitpid keeps a child with much output from blocking on a full pipe.
  close(fds[1]);
  std::string out;
  std::array<char, 4096> buffer;
  ssize_t n;
  while ((n = read(fds[0], buffer.data(), buffer.size())) > 0) out.append(buffer.data(), n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace corvane::sim
