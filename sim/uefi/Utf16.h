// SPDX-License-Identifier: BSD-2-Clause
// UTF-16 text as the UEFI interfaces carry it, shown to people as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace corvane::sim::uefi {

// Unpaired surrogates become U+FFFD; every other unit is kept.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace corvane::sim::uefi
