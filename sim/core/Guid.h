// SPDX-License-Identifier: BSD-2-Clause
// EFI_GUID helpers for the host side: comparison, the registry format, parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Base.h"

namespace corvane::sim {

bool GuidEqual(const EFI_GUID &a, const EFI_GUID &b);
// "060CC026-4C0D-4DDA-8F41-595FEF00A502"
std::string FormatGuid(const EFI_GUID &guid);
// Accepts the format above, with or without braces.
std::optional<EFI_GUID> ParseGuid(std::string_view text);

}  // namespace corvane::sim
