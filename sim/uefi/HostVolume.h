// SPDX-License-Identifier: BSD-2-Clause
// A read-only volume over a folder of the host: resolves UEFI paths
// (backslash-separated, relative to an open directory or, with a leading
// backslash, to the root) to host files, and keeps every resolved path inside
// the folder: ".." above the root, names that carry a host separator, and
// symbolic links that lead out of the folder are all refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Uefi/UefiSpec.h"

namespace corvane::sim::uefi {

// A place on the volume: the path components from the root ("" components
// never occur; the root itself has none).
using VolumePath = std::vector<std::string>;

std::string ShowVolumePath(const VolumePath &path);  // "\EFI\BOOT", "\" for the root

struct ResolvedPath {
  VolumePath path;
  std::filesystem::path hostPath;
  bool directory = false;
};

struct PathRefusal {
  EFI_STATUS status = EFI_NOT_FOUND;
  std::string reason;  // for the trace: "no such file", "leaves the volume", ...
};

struct DirectoryEntry {
  std::string name;
  bool directory = false;
  uint64_t size = 0;
};

// A file of the volume open for reading: bytes are read from the host on
// demand, so a large file costs neither the time nor the memory of its size.
class HostFile {
 public:
  HostFile(HostFile &&other) noexcept;
  HostFile &operator=(HostFile &&other) noexcept;
  HostFile(const HostFile &) = delete;
  HostFile &operator=(const HostFile &) = delete;
  ~HostFile();

  uint64_t size() const { return size_; }
  // Reads out.size() bytes at offset (the caller keeps inside the file).
  // False when the host read fails or ends early.
  bool Read(uint64_t offset, std::span<uint8_t> out) const;

 private:
  friend class HostVolume;
  HostFile(int fd, uint64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  uint64_t size_ = 0;
};

class HostVolume {
 public:
  // Throws std::invalid_argument when root is not a readable folder.
  explicit HostVolume(const std::filesystem::path &root);

  // Resolves a UEFI path against the directory base. On success the result
  // names an existing file or directory inside the folder.
  std::optional<ResolvedPath> Resolve(const VolumePath &base, std::u16string_view uefiPath,
                                      PathRefusal *refusal = nullptr) const;

  // Opens a file of the volume for reading (the path came from resolve). When
  // the host refuses, nullopt, with the reason for the trace in *reason.
  std::optional<HostFile> Open(const ResolvedPath &file, std::string *reason = nullptr) const;
  // The entries of a directory, sorted by name, symbolic links that leave the
  // folder left out.
  std::vector<DirectoryEntry> List(const ResolvedPath &directory) const;

  const std::filesystem::path &root() const { return root_; }

 private:
  bool inside(const std::filesystem::path &canonical) const;

  std::filesystem::path root_;  // canonical
};

}  // namespace corvane::sim::uefi
