// SPDX-License-Identifier: BSD-2-Clause
// Numbers on fwsim's command line: decimal or 0x hexadecimal, unsigned, and
// refused when they do not fit the field they are for (4294967297 is not a
// 32-bit mode number 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::sim::cli {

// The value of text, or nothing when it is not a number up to max.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max);

// "\"4294967297\" is not a 32-bit number (decimal or 0x hex)"
std::string NotANumberMessage(std::string_view text, unsigned bits);

// "\"99999999\" is not a number from 0 to 16777216 (decimal or 0x hex)"
std::string NumberAboveMessage(std::string_view text, uint64_t max);

}  // namespace corvane::sim::cli
