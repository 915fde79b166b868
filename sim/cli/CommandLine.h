// SPDX-License-Identifier: BSD-2-Clause
// The command lines of fwsim and pecheck: a program, its subcommands, and
// the options each declares through an OptionSet. CommandLine.cpp is the one
// file that parses them, on CLI11 (whose header costs seconds in every file
// that includes it); its help texts and error messages are CLI11's own.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Numbers.h"

namespace CLI {
class App;
}

namespace corvane::sim::cli {

// Thrown by an option's reader for a value it refuses; the message reads
// "OPTION: MESSAGE" ("--report VALUE: \"zz\" is not a 32-bit number ...").
class OptionError : public std::runtime_error {
 public:
  OptionError(const std::string &option, const std::string &message)
      : std::runtime_error(option + ": " + message) {}
};

// The options of one program or subcommand. NAME is "--name" (or "-n,--name")
// for an option, a word without dashes ("IMAGE") for a positional argument;
// VALUE is the placeholder the help shows for the value ("FILE", "N").
class OptionSet {
 public:
  explicit OptionSet(CLI::App &app) : app_(&app) {}

  // A flag, without a value.
  void Flag(const std::string &name, bool &target, const std::string &help);
  void Flag(const std::string &name, std::function<void()> given, const std::string &help);

  // One value, or one positional argument.
  void Text(const std::string &name, std::string &target, const std::string &help,
            const std::string &value);
  void Text(const std::string &name, std::function<void(const std::string &)> read,
            const std::string &help, const std::string &value);

  // An option that may be repeated, one value each time.
  void Texts(const std::string &name, std::vector<std::string> &target, const std::string &help,
             const std::string &value);
  void Texts(const std::string &name, std::function<void(const std::vector<std::string> &)> read,
             const std::string &help, const std::string &value);

  // Positional arguments, as many as given.
  void Positionals(const std::string &name, std::vector<std::string> &target,
                   const std::string &help, const std::string &value);

  // A number that fits T (cli/Numbers.h): decimal or 0x hex.
  template <typename T>
  void Number(const std::string &name, T &target, const std::string &help,
              const std::string &value = "N") {
    AddNumber(
        name, [&target](uint64_t n) { target = static_cast<T>(n); }, std::numeric_limits<T>::max(),
        [](const std::string &text) { return NotANumberMessage(text, sizeof(T) * 8); }, help,
        value);
  }

  // A number from 0 to MAX, decimal or 0x hex.
  void NumberUpTo(const std::string &name, uint64_t &target, uint64_t max, const std::string &help,
                  const std::string &value = "N");

  // Whether the option NAME was on the command line (false for one not declared).
  bool Given(const std::string &name) const;
  // The names of the options as they were given, one for each time.
  std::vector<std::string> GivenInOrder() const;

 private:
  void AddNumber(const std::string &name, std::function<void(uint64_t)> store, uint64_t max,
                 std::function<std::string(const std::string &)> refusal,
                 const std::string &help, const std::string &value);

  CLI::App *app_;
};

// What parsing the words gave.
struct [[nodiscard]] ParsedLine {
  // --help was asked for: the help of the program, or of its subcommand.
  std::optional<std::string> help;
  // The words cannot be parsed: why ("--budget: \"x\" is not a 64-bit number ...").
  std::string error;
  // The subcommand named (its place in the order they were added), if any.
  std::optional<size_t> subcommand;
  // The words no option took, in the subcommand named or else the program.
  std::vector<std::string> leftOver;
};

// A program's command line: words an option does not take are left over
// for the caller to judge, not refused.
class CommandLine {
 public:
  CommandLine(const std::string &description, const std::string &name);
  ~CommandLine();
  CommandLine(const CommandLine &) = delete;
  CommandLine &operator=(const CommandLine &) = delete;

  OptionSet &options() { return *options_.front(); }
  OptionSet &AddSubcommand(const std::string &name, const std::string &summary);

  // Parses the words after the program's name.
  ParsedLine Parse(const std::vector<std::string> &words);

 private:
  std::unique_ptr<CLI::App> app_;
  std::vector<CLI::App *> subcommands_;
  std::vector<std::unique_ptr<OptionSet>> options_;  // the program's first
};

}  // namespace corvane::sim::cli
