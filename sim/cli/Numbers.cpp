// SPDX-License-Identifier: BSD-2-Clause
#include "cli/Numbers.h"

#include <charconv>
#include <fmt/format.h>

namespace corvane::sim::cli {

std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  const char *end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value, base);
  // "0x" alone leaves empty text, "12x" stops before the end, and a value beyond 64 bits sets ec.
  if (text.empty() || ec != std::errc() || stop != end || value > max) return std::nullopt;
  return value;
}

std::string NotANumberMessage(std::string_view text, unsigned bits) {
  return fmt::format("\"{}\" is not a {}-bit number (decimal or 0x hex)", text, bits);
}

std::string NumberAboveMessage(std::string_view text, uint64_t max) {
  return fmt::format("\"{}\" is not a number from 0 to {} (decimal or 0x hex)", text, max);
}

}  // namespace corvane::sim::cli
