// SPDX-License-Identifier: BSD-2-Clause
// PI names for status code types and values, for reports of the PEI phase
// and of the S3 resume path.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::sim {

// "EFI_PROGRESS_CODE", "EFI_ERROR_CODE | EFI_ERROR_MAJOR", or "" when unknown.
std::string StatusCodeTypeName(uint32_t type);
// "EFI_SOFTWARE_PEI_MODULE", "EFI_SOFTWARE", or "" when the class is unknown.
std::string StatusCodeValueName(uint32_t value);

}  // namespace corvane::sim
