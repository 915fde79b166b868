// The real images these tests run.
#pragma once

#include <string>

namespace corvane::test {

inline const std::string kImages = CORVANE_IMAGE_DIR;
inline const std::string kRouter = kImages + "/status-router.efi";
inline const std::string kRecorder = kImages + "/status-recorder.efi";
inline const std::string kSleepResume = kImages + "/sleep-resume.efi";

}  // namespace corvane::test
