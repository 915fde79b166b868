// SPDX-License-Identifier: BSD-2-Clause
#include "HostVolume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "Utf16.h"

namespace fs = std::filesystem;

namespace corvane::sim::uefi {

std::string ShowVolumePath(const VolumePath &path) {
  if (path.empty()) return "\\";
  std::string out;
  for (const std::string &c : path) out += "\\" + c;
  return out;
}

// The root is made canonical once, with links resolved, because inside() compares it component by
// component with other canonical paths.
HostVolume::HostVolume(const fs::path &root) {
  std::error_code ec;
  root_ = fs::canonical(root, ec);
  if (ec || !fs::is_directory(root_)) {
    throw std::invalid_argument("volume folder " + root.string() + " is not a readable folder");
  }
}

// Compares whole components, not characters: with the root /srv/vol, the path /srv/volume/x
// differs at the second name, though its text begins the same. The root itself counts as inside.
bool HostVolume::inside(const fs::path &canonical) const {
  auto [rootEnd, candidate] =
      std::mismatch(root_.begin(), root_.end(), canonical.begin(), canonical.end());
  return rootEnd == root_.end();
}

// Works in two stages: first the UEFI path is reduced to a list of names without touching the
// host, then the host path built from it is made canonical and checked. An empty uefiPath gives
// the base itself.
std::optional<ResolvedPath> HostVolume::Resolve(const VolumePath &base,
                                                std::u16string_view uefiPath,
                                                PathRefusal *refusal) const {
  auto refuse = [&](EFI_STATUS status, std::string reason) -> std::optional<ResolvedPath> {
    if (refusal != nullptr) *refusal = PathRefusal{status, std::move(reason)};
    return std::nullopt;
  };

  VolumePath path = base;
  std::u16string_view rest = uefiPath;
  // A leading backslash makes the path absolute, so the base is dropped.
  if (!rest.empty() && rest.front() == u'\\') {
    path.clear();
  }
  while (!rest.empty()) {
    const size_t cut = rest.find(u'\\');
    const std::u16string_view part = rest.substr(0, cut);
    rest = cut == std::u16string_view::npos ? std::u16string_view{} : rest.substr(cut + 1);
    // Doubled and trailing backslashes give empty parts: "\EFI\\BOOT\" yields EFI and BOOT.
    if (part.empty() || part == u".") continue;
    // Removes the last name from the list before links are followed, so ".." after a linked folder
    // leads back to the folder that holds the link, not to the parent of its target.
    if (part == u"..") {
      if (path.empty()) return refuse(EFI_NOT_FOUND, "\"..\" leaves the volume");
      path.pop_back();
      continue;
    }
    for (char16_t c : part) {
      // A host separator or a control character cannot be part of a file
      // name on the volume; refusing them keeps host paths out.
      if (c == u'/' || c < 0x20) return refuse(EFI_NOT_FOUND, "invalid character in file name");
    }
    path.push_back(Utf16ToUtf8(part));
  }

  fs::path host = root_;
  for (const std::string &c : path) host /= c;
  std::error_code ec;
  // canonical follows links and fails for a missing file, so the check after it sees the real
  // target.
  const fs::path canonical = fs::canonical(host, ec);
  if (ec) return refuse(EFI_NOT_FOUND, "no such file");
  if (!inside(canonical)) return refuse(EFI_NOT_FOUND, "symbolic link leads out of the volume");
  const bool directory = fs::is_directory(canonical, ec);
  if (!directory && !fs::is_regular_file(canonical, ec))
    return refuse(EFI_NOT_FOUND, "not a file or folder");
  // path keeps the names the guest used, while hostPath is the target with links resolved.
  return ResolvedPath{path, canonical, directory};
}

// Leaves -1 in the source, so that the descriptor is closed by one owner only.
HostFile::HostFile(HostFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

HostFile &HostFile::operator=(HostFile &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

HostFile::~HostFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because pread may deliver fewer bytes than asked. It takes an explicit offset, so reads
// share no file position. After a false return, out may be partly filled; an empty out succeeds
// without a read.
bool HostFile::Read(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<HostFile> HostVolume::Open(const ResolvedPath &file, std::string *reason) const {
  auto refuse = [&](const char *what) -> std::optional<HostFile> {
    if (reason != nullptr) *reason = std::string(what) + ": " + std::strerror(errno);
    return std::nullopt;
  };
  const int fd = ::open(file.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse("cannot open the host file");
  struct stat st {};
  // Tests the opened descriptor rather than the path, since the host may have changed the file
  // after Resolve.
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    // close may overwrite errno, which refuse turns into text. When fstat succeeded there is no
    // error to keep, so EINVAL stands for "not a regular file".
    const int saved = stated ? EINVAL : errno;
    ::close(fd);
    errno = saved;
    return refuse("cannot read the host file");
  }
  return HostFile(fd, static_cast<uint64_t>(st.st_size));
}

std::vector<DirectoryEntry> HostVolume::List(const ResolvedPath &directory) const {
  std::vector<DirectoryEntry> out;
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(directory.hostPath, ec)) {
    const fs::path canonical = fs::canonical(e.path(), ec);
    // Skips dangling links as well, since canonical fails for them.
    if (ec || !inside(canonical)) continue;
    DirectoryEntry entry;
    // The name is the entry's own, even for a link; the type and size below come from its target.
    entry.name = e.path().filename().string();
    entry.directory = fs::is_directory(canonical, ec);
    if (!entry.directory) {
      if (!fs::is_regular_file(canonical, ec)) continue;
      entry.size = fs::file_size(canonical, ec);
    }
    out.push_back(entry);
  }
  // The host gives entries in no set order; sorting makes listings repeatable. The comparison is
  // by character value, so "B" comes before "a".
  std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
  return out;
}

}  // namespace corvane::sim::uefi
