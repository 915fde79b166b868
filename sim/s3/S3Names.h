// SPDX-License-Identifier: BSD-2-Clause
// Names for the story of an S3 resume: the GUIDs and status codes of the
// resume path as a firmware engineer calls them.
#pragma once

#include <cstdint>
#include <string>

#include "Base.h"

namespace corvane::sim::s3 {

// "S3SmmInitDone {8F9D4825-...}", or the GUID alone when it is not one of ours.
std::string GuidName(const EFI_GUID &guid);
// "progress: boot script about to run", "major error: OS wake failed", ...
std::string StatusCodeMeaning(uint32_t type, uint32_t value);

}  // namespace corvane::sim::s3
