// SPDX-License-Identifier: BSD-2-Clause
// The values of `fwsim dxe`'s options, read into the DXE scenario. Each
// reader throws OptionError (cli/CommandLine.h) naming the option and what
// is wrong with the value; DxeCommand.cpp declares the options on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dxe/DxePlatform.h"
#include "uefi/GraphicsOutput.h"

namespace corvane::sim::cli {

// "1024x768,800x600/832": the modes of a graphics output protocol; "none"
// is a protocol with no modes (MaxMode 0).
std::vector<uefi::GopModeSpec> ParseGopModeList(const std::string &option, const std::string &text);

// "before", "after-entry" or "never".
dxe::GopWhen ParseGopWhen(const std::string &text);

// "N" fails QueryMode of the first graphics output protocol for mode N,
// "later:N" that of the one --gop-later installs.
struct QueryFailure {
  bool later = false;
  uint32_t mode = 0;
};
QueryFailure ParseQueryFailure(const std::string &text);

// "en-US,x-UEFI-ns;fr-FR": tags separated by commas or semicolons, none
// empty or longer than kMaxLanguageTag.
inline constexpr size_t kMaxLanguageTag = 64;
std::vector<std::string> ParseLanguages(const std::string &text);

// "TOKEN=VALUE", a 64-bit token and a 32-bit value.
std::pair<uint64_t, uint32_t> ParsePcdEntry(const std::string &text);

// "NAME,GUID,ATTRIBUTES,HEXBYTES" (HEXBYTES may be empty and hold spaces or
// colons between the pairs).
dxe::VariableSeed ParseVariableSeed(const std::string &text);

// The --select ("PROMPT=OPTION", split at the last '=') and --action
// ("PROMPT") steps in the order the options were given: ORDER holds the
// option names as given, of which only --select and --action count.
std::vector<dxe::BrowserStep> ParseBrowserSteps(const std::vector<std::string> &order,
                                                const std::vector<std::string> &selects,
                                                const std::vector<std::string> &actions);

// "ACTION,QUESTION[,VALUE]": a browser action (a number, or changing,
// changed, retrieve, form-open, form-close, submitted), a question id and a
// value of up to 64 bits for the question (0 when left out).
struct CallbackCall {
  uint64_t action = 0;
  uint16_t question = 0;
  uint64_t value = 0;
};
CallbackCall ParseCallbackCall(const std::string &text);

}  // namespace corvane::sim::cli
