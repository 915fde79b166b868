// A read-only volume over a folder of the host: resolves UEFI paths
// (backslash-separated, relative to an open directory or, with a leading
// backslash, to the root) to host files, and keeps every resolved path inside
// the folder: ".." above the root, names that carry a host separator, and
// symbolic links that lead out of the folder are all refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

class HostVolume {
 public:
  // Throws std::invalid_argument when root is not a readable folder.
  explicit HostVolume(const std::filesystem::path &root);

  // Resolves a UEFI path against the directory base. On success the result
  // names an existing file or directory inside the folder.
  std::optional<ResolvedPath> resolve(const VolumePath &base, std::u16string_view uefiPath,
                                      PathRefusal *refusal = nullptr) const;

  // Reads a whole file of the volume (the path came from resolve).
  std::vector<uint8_t> readFile(const ResolvedPath &file) const;
  // The entries of a directory, sorted by name, symbolic links that leave the
  // folder left out.
  std::vector<DirectoryEntry> list(const ResolvedPath &directory) const;

  const std::filesystem::path &root() const { return root_; }

 private:
  bool inside(const std::filesystem::path &canonical) const;

  std::filesystem::path root_;  // canonical
};

}  // namespace corvane::sim::uefi
