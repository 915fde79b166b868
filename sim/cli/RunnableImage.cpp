// SPDX-License-Identifier: BSD-2-Clause
#include "cli/RunnableImage.h"

#include "cli/Command.h"
#include "image/ImageCheck.h"
#include "image/PeFile.h"

namespace corvane::sim::cli {

void CheckRunnableImage(const std::string &path, uint16_t subsystem) {
  std::vector<uint8_t> bytes;
  try {
    bytes = image::ReadImageFile(path);  // its messages name the path
  } catch (const image::ImageError &e) {
    throw UsageError(e.what());
  }
  std::vector<std::string> problems;
  try {
    problems = image::CheckRunnable(image::ParsePeFile(bytes), subsystem);
  } catch (const image::ImageError &e) {
    // The parser is given bytes alone and cannot name the file, so the path is added here.
    throw UsageError(path + ": " + e.what());
  }
  if (!problems.empty()) throw UsageError(path + ": " + problems.front());
}

}  // namespace corvane::sim::cli
