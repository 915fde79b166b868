// Numbers on fwsim's command line: decimal or 0x hexadecimal, unsigned, and
// refused when they do not fit the field they are for (4294967297 is not a
// 32-bit mode number 1).
#pragma once

#include <CLI/App.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::sim::cli {

// The value of text, or nothing when it is not a number up to max.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max);

// "\"4294967297\" is not a 32-bit number (decimal or 0x hex)"
std::string NotANumberMessage(std::string_view text, unsigned bits);

// Declares an option NAME whose value is such a number, stored in target.
template <typename T>
CLI::Option *AddNumberOption(CLI::App &app, const std::string &name, T &target,
                             const std::string &description) {
  const std::string option = name.substr(0, name.find(','));
  return app
      .add_option_function<std::string>(
          name,
          [&target, option](const std::string &text) {
            std::optional<uint64_t> value = ParseNumber(text, std::numeric_limits<T>::max());
            if (!value) {
              throw CLI::ValidationError(option, NotANumberMessage(text, sizeof(T) * 8));
            }
            target = static_cast<T>(*value);
          },
          description)
      ->type_name("N");
}

}  // namespace corvane::sim::cli
