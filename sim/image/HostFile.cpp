// SPDX-License-Identifier: BSD-2-Clause
#include "image/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

namespace corvane::sim {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> KindProblem(const struct stat &st) {
  if (S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return "is a directory, not a file";
  return "is not a regular file (a FIFO, socket or device)";
}

// Writable as an ordinary user would find it: root's access() says yes to
// every file, so a file without any write permission counts as read-only too.
bool Writable(const std::string &path, const struct stat &st) {
  return ::access(path.c_str(), W_OK) == 0 && (st.st_mode & 0222) != 0;
}

}  // namespace

std::optional<std::string> FileProblem(const std::string &path, FileUse use) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (auto kind = KindProblem(st)) return kind;
    if (use == FileUse::Store && !Writable(path, st)) return "is read-only";
    return std::nullopt;
  }
  if (errno != ENOENT) return fmt::format("cannot be reached ({})", std::strerror(errno));
  if (use == FileUse::Input) return "does not exist";
  // A new file: its folder must be there. A dangling link names the folder
  // of its target.
  std::error_code ec;
  fs::path target = fs::path(use == FileUse::Store ? StoreTarget(path) : path);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec)) return "is in a folder that does not exist";
  return std::nullopt;
}

std::vector<uint8_t> ReadHostFile(const std::string &path, uint64_t limit, std::string_view what) {
  auto fail = [&](const std::string &why) {
    return HostFileError(fmt::format("{} {} {}", what, path, why));
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer before it is refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw fail("does not exist");
    throw fail(fmt::format("cannot be opened ({})", std::strerror(errno)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw fail(fmt::format("cannot be read ({})", std::strerror(errno)));
  if (auto kind = KindProblem(st)) throw fail(*kind);
  if (static_cast<uint64_t>(st.st_size) > limit) {
    throw fail(fmt::format("is {} bytes, more than the {} bytes read from such a file",
                           st.st_size, limit));
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // The size may change under the read: never read past the limit.
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > limit) break;
      bytes.resize(std::min<uint64_t>(limit + 1, bytes.size() + 4096));
    }
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fail(fmt::format("cannot be read ({})", std::strerror(errno)));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done > limit) {
    throw fail(fmt::format("is more than the {} bytes read from such a file", limit));
  }
  bytes.resize(done);
  return bytes;
}

std::string StoreTarget(const std::string &path) {
  fs::path at = path;
  // A chain of links, each relative to its own folder; a loop ends at the
  // limit and is left to the write to report.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) break;
    fs::path next = fs::read_symlink(at, ec);
    if (ec) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at.string();
}

}  // namespace corvane::sim
