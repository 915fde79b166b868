// SPDX-License-Identifier: BSD-2-Clause
#include "core/SourceLines.h"

#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/Image.h"
#include "core/ToolOutput.h"

namespace corvane::sim {

namespace {

namespace fs = std::filesystem;

// Runs llvm-symbolizer in the image's folder, where the image's debug record
// expects its PDB.
std::string RunSymbolizer(const fs::path &folder, const std::string &image, uint64_t address) {
  return RunTool(folder, {"llvm-symbolizer", "llvm-symbolizer-14"},
                 {"--obj=" + image, fmt::format("0x{:x}", address)})
      .value_or("");
}

// The second line of the symbolizer's answer is "FILE:LINE:COLUMN"; the
// column goes, and a path inside the source tree is shown from its root.
std::string FileLine(const std::string &answer) {
  size_t first = answer.find('\n');
  if (first == std::string::npos) return "";
  std::string line = answer.substr(first + 1, answer.find('\n', first + 1) - first - 1);
  if (line.empty() || line.starts_with("??")) return "";
  size_t column = line.rfind(':');
  if (column == std::string::npos) return "";
  line.resize(column);
  if (line.ends_with(":0")) return "";
  for (const char *root : {"/firmware/", "/tests/", "/sim/", "/boot/", "/examples/"}) {
    if (size_t at = line.rfind(root); at != std::string::npos) return line.substr(at + 1);
  }
  return line;
}

// The image (path, size, modification time), its debug information's
// modification time and the address.
using FileLineKey = std::tuple<std::string, uintmax_t, int64_t, int64_t, uint64_t>;

// Asks the symbolizer about address in image once per key (with debugFile,
// the PDB or the file itself, standing for the debug information's age).
std::string CachedFileLine(const fs::path &image, const fs::path &debugFile, uint64_t address) {
  std::error_code ec;
  const fs::file_time_type debugTime = fs::last_write_time(debugFile, ec);
  if (ec) return "";  // no debug information
  const fs::file_time_type imageTime = fs::last_write_time(image, ec);
  if (ec) return "";
  const uintmax_t imageSize = fs::file_size(image, ec);
  if (ec) return "";
  const FileLineKey key{image.string(), imageSize, imageTime.time_since_epoch().count(),
                        debugTime.time_since_epoch().count(), address};

  static std::mutex mutex;
  static std::map<FileLineKey, std::string> known;
  const std::lock_guard lock(mutex);
  if (auto it = known.find(key); it != known.end()) return it->second;
  std::string line =
      FileLine(RunSymbolizer(image.parent_path(), image.filename().string(), address));
  known.emplace(key, line);
  return line;
}

}  // namespace

std::string SourceLineAt(const LoadedImage &img, uint32_t rva) {
  if (img.path.empty()) return "";
  std::error_code ec;
  const fs::path image = fs::absolute(img.path, ec);
  if (ec) return "";
  fs::path pdb = image;
  pdb.replace_extension(".pdb");
  return CachedFileLine(image, pdb, img.pe.imageBase + rva);
}

std::string SourceLineInFile(const std::filesystem::path &file, uint64_t address) {
  std::error_code ec;
  const fs::path image = fs::absolute(file, ec);
  if (ec) return "";
  return CachedFileLine(image, image, address);
}

}  // namespace corvane::sim
