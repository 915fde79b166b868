// SPDX-License-Identifier: BSD-2-Clause
// The real images these tests run, and a folder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace corvane::test {

inline const std::string kImages = CORVANE_IMAGE_DIR;
inline const std::string kRouter = kImages + "/status-router.efi";
inline const std::string kRecorder = kImages + "/status-recorder.efi";
inline const std::string kSleepResume = kImages + "/sleep-resume.efi";

// A new folder under the temporary folder: several builds of the project
// run these tests at once on one machine, so no two runs share a path.
inline std::string PrivateTempDir(const std::string &name) {
  std::string pattern = testing::TempDir() + "/" + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
  return pattern;
}

}  // namespace corvane::test
