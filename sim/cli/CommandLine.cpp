// SPDX-License-Identifier: BSD-2-Clause
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>

#include "cli/Numbers.h"

namespace corvane::sim::cli {
namespace {

// A reader's OptionError becomes the error CLI11 reports for a value it
// refuses itself, so that parsing ends the same way for both.
template <typename Value>
std::function<void(const Value &)> RefusingAsCli(std::function<void(const Value &)> read) {
  // The reader is moved into the returned function, which CLI11 calls while Parse runs, so a
  // refused value stops the parse.
  return [read = std::move(read)](const Value &value) {
    try {
      read(value);
    } catch (const OptionError &e) {
      // The message already starts with the option's name, so the one-argument form is used;
      // AddNumber's two-argument form puts the name in front itself. Exceptions of other types
      // pass through unchanged.
      throw CLI::ValidationError(e.what());
    }
  };
}

}  // namespace

void OptionSet::Flag(const std::string &name, bool &target, const std::string &help) {
  app_->add_flag(name, target, help);
}

void OptionSet::Flag(const std::string &name, std::function<void()> given,
                     const std::string &help) {
  app_->add_flag_callback(name, std::move(given), help);
}

void OptionSet::Text(const std::string &name, std::string &target, const std::string &help,
                     const std::string &value) {
  app_->add_option(name, target, help)->type_name(value);
}

void OptionSet::Text(const std::string &name, std::function<void(const std::string &)> read,
                     const std::string &help, const std::string &value) {
  app_->add_option_function<std::string>(name, RefusingAsCli(std::move(read)), help)
      ->type_name(value);
}

void OptionSet::Texts(const std::string &name, std::vector<std::string> &target,
                      const std::string &help, const std::string &value) {
  // Without allow_extra_args(false) a vector option would also take the words that follow its
  // value: in "--action PROMPT driver.efi" the image would be lost to --action.
  app_->add_option(name, target, help)->type_name(value)->allow_extra_args(false);
}

void OptionSet::Texts(const std::string &name,
                      std::function<void(const std::vector<std::string> &)> read,
                      const std::string &help, const std::string &value) {
  app_->add_option_function<std::vector<std::string>>(name, RefusingAsCli(std::move(read)), help)
      ->type_name(value)
      ->allow_extra_args(false);
}

void OptionSet::Positionals(const std::string &name, std::vector<std::string> &target,
                            const std::string &help, const std::string &value) {
  app_->add_option(name, target, help)->type_name(value);
}

void OptionSet::AddNumber(const std::string &name, std::function<void(uint64_t)> store,
                          uint64_t max, std::function<std::string(const std::string &)> refusal,
                          const std::string &help, const std::string &value) {
  // Error messages use the name up to the first comma: "-n,--name" gives "-n", and "--budget",
  // which has no comma, is kept whole.
  const std::string option = name.substr(0, name.find(','));
  app_->add_option_function<std::string>(
          name,
          [store = std::move(store), option, max, refusal](const std::string &text) {
            std::optional<uint64_t> n = ParseNumber(text, max);
            if (!n) throw CLI::ValidationError(option, refusal(text));
            // Only a number within max gets here, so the narrowing cast in Number loses nothing:
            // for a uint8_t target, 256 is refused before store runs.
            store(*n);
          },
          help)
      ->type_name(value);
}

void OptionSet::NumberUpTo(const std::string &name, uint64_t &target, uint64_t max,
                           const std::string &help, const std::string &value) {
  // The target is held by reference and written during Parse, so it must outlive the parsing.
  AddNumber(
      name, [&target](uint64_t n) { target = n; }, max,
      [max](const std::string &text) { return NumberAboveMessage(text, max); }, help, value);
}

bool OptionSet::Given(const std::string &name) const {
  const CLI::Option *option = app_->get_option_no_throw(name);
  return option != nullptr && option->count() > 0;
}

std::vector<std::string> OptionSet::GivenInOrder() const {
  std::vector<std::string> names;
  // An option given twice is in the parse order twice, which lets a caller match the n-th
  // occurrence with the n-th stored value.
  for (const CLI::Option *option : app_->parse_order()) names.push_back(option->get_name());
  return names;
}

CommandLine::CommandLine(const std::string &description, const std::string &name)
    : app_(std::make_unique<CLI::App>(description, name)) {
  app_->allow_extras();
  // The program's own set has to be added first, because options() returns the front element.
  options_.push_back(std::make_unique<OptionSet>(*app_));
}

// Defined here because CLI::App is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
CommandLine::~CommandLine() = default;

OptionSet &CommandLine::AddSubcommand(const std::string &name, const std::string &summary) {
  CLI::App *sub = app_->add_subcommand(name, summary);
  sub->allow_extras();
  // app_ owns the subcommand; this pointer's index is what Parse returns as
  // ParsedLine::subcommand.
  subcommands_.push_back(sub);
  options_.push_back(std::make_unique<OptionSet>(*sub));
  // The reference stays valid when more subcommands are added, since the vector moves only the
  // unique_ptrs.
  return *options_.back();
}

ParsedLine CommandLine::Parse(const std::vector<std::string> &words) {
  ParsedLine line;
  // CLI11 takes the words last first.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app_->parse(reversed);
  } catch (const CLI::CallForHelp &) {
    // CallForHelp derives from ParseError, so its handler has to come first or a request for help
    // would be reported as an error.
    line.help = app_->help();
    return line;
  } catch (const CLI::ParseError &e) {
    // No return here: the search below still finds the subcommand, so that the caller can name it
    // in the error message.
    line.error = e.what();
  }
  const CLI::App *named = app_.get();
  for (size_t i = 0; i < subcommands_.size(); ++i) {
    if (!subcommands_[i]->parsed()) continue;
    line.subcommand = i;
    named = subcommands_[i];
    break;
  }
  if (line.error.empty()) line.leftOver = named->remaining();
  return line;
}

}  // namespace corvane::sim::cli
