// SPDX-License-Identifier: BSD-2-Clause
#include "cli/DxeOptions.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "Protocol/HiiConfigAccess.h"
#include "cli/CommandLine.h"
#include "cli/Numbers.h"
#include "core/Guid.h"
#include "uefi/Utf16.h"

namespace corvane::sim::cli {
namespace {

// TEXT cut at each of SEPARATORS, empty parts kept.
std::vector<std::string> Split(const std::string &text, const char *separators) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (true) {
    const size_t end = text.find_first_of(separators, at);
    parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return parts;
    at = end + 1;
  }
}

uint64_t NumberPart(const char *option, const std::string &text, uint64_t max, int bits) {
  const std::optional<uint64_t> n = ParseNumber(text, max);
  if (!n) throw OptionError(option, NotANumberMessage(text, bits));
  return *n;
}

std::vector<uint8_t> HexBytes(const std::string &text, const char *option) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != ':') digits += c;
  if (digits.size() % 2 != 0 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw OptionError(option, "\"" + text + "\" is not a run of hex byte pairs");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

uint64_t BrowserAction(const std::string &text) {
  static const std::pair<const char *, uint64_t> kActions[] = {
      {"changing", EFI_BROWSER_ACTION_CHANGING},     {"changed", EFI_BROWSER_ACTION_CHANGED},
      {"retrieve", EFI_BROWSER_ACTION_RETRIEVE},     {"form-open", EFI_BROWSER_ACTION_FORM_OPEN},
      {"form-close", EFI_BROWSER_ACTION_FORM_CLOSE}, {"submitted", EFI_BROWSER_ACTION_SUBMITTED},
  };
  for (const auto &[name, action] : kActions)
    if (text == name) return action;
  if (const std::optional<uint64_t> n = ParseNumber(text, UINT64_MAX)) return *n;
  throw OptionError("--callback", "\"" + text +
                                      "\" is not an action: changing, changed, retrieve, "
                                      "form-open, form-close, submitted or a number");
}

}  // namespace

std::vector<uefi::GopModeSpec> ParseGopModeList(const std::string &option,
                                                const std::string &text) {
  if (text == "none") return {};
  try {
    return uefi::ParseGopModes(text);
  } catch (const std::invalid_argument &e) {
    throw OptionError(option, e.what());
  }
}

dxe::GopWhen ParseGopWhen(const std::string &text) {
  if (text == "before") return dxe::GopWhen::Before;
  if (text == "after-entry") return dxe::GopWhen::AfterEntry;
  if (text == "never") return dxe::GopWhen::Never;
  throw OptionError("--gop-when", "\"" + text + "\" is not before, after-entry or never");
}

QueryFailure ParseQueryFailure(const std::string &text) {
  const bool later = text.starts_with("later:");
  const std::string mode = later ? text.substr(6) : text;
  return {later, static_cast<uint32_t>(NumberPart("--gop-query-fails", mode, 0xFFFFFFFF, 32))};
}

std::vector<std::string> ParseLanguages(const std::string &text) {
  std::vector<std::string> tags = Split(text, ",;");
  for (const std::string &tag : tags) {
    if (tag.empty()) throw OptionError("--languages", "an empty language tag");
    if (tag.size() > kMaxLanguageTag)
      throw OptionError("--languages", fmt::format("the tag \"{}...\" is longer than {} characters",
                                                   tag.substr(0, 16), kMaxLanguageTag));
  }
  return tags;
}

std::pair<uint64_t, uint32_t> ParsePcdEntry(const std::string &text) {
  const size_t eq = text.find('=');
  const auto token = ParseNumber(text.substr(0, eq), UINT64_MAX);
  const auto value =
      eq == std::string::npos ? std::nullopt : ParseNumber(text.substr(eq + 1), 0xFFFFFFFF);
  if (!token || !value) throw OptionError("--pcd", "\"" + text + "\" is not TOKEN=VALUE (32-bit)");
  return {*token, static_cast<uint32_t>(*value)};
}

dxe::VariableSeed ParseVariableSeed(const std::string &text) {
  const char *option = "--set-variable";
  std::vector<std::string> parts = Split(text, ",");
  if (parts.size() < 4)
    throw OptionError(option, "\"" + text + "\" is not NAME,GUID,ATTRIBUTES,HEXBYTES");
  // The bytes are the rest of the text, commas and all: they are refused there.
  const size_t bytesAt = parts[0].size() + parts[1].size() + parts[2].size() + 3;
  dxe::VariableSeed v;
  v.name = uefi::Utf8ToUtf16(parts[0]);
  if (v.name.empty()) throw OptionError(option, "the variable has no name");
  const std::optional<EFI_GUID> guid = ParseGuid(parts[1]);
  if (!guid) throw OptionError(option, "\"" + parts[1] + "\" is not a GUID");
  v.vendor = *guid;
  v.attributes = static_cast<uint32_t>(NumberPart(option, parts[2], 0xFFFFFFFF, 32));
  v.data = HexBytes(text.substr(bytesAt), option);
  return v;
}

std::vector<dxe::BrowserStep> ParseBrowserSteps(const std::vector<std::string> &order,
                                                const std::vector<std::string> &selects,
                                                const std::vector<std::string> &actions) {
  std::vector<dxe::BrowserStep> steps;
  size_t select = 0, action = 0;
  for (const std::string &given : order) {
    if (given == "--select") {
      const std::string &text = selects.at(select++);
      const size_t eq = text.rfind('=');
      if (eq == std::string::npos || eq == 0)
        throw OptionError("--select", "\"" + text + "\" is not PROMPT=OPTION");
      steps.push_back({dxe::BrowserStep::Kind::Select, text.substr(0, eq), text.substr(eq + 1)});
    } else if (given == "--action") {
      steps.push_back({dxe::BrowserStep::Kind::Action, actions.at(action++), ""});
    }
  }
  return steps;
}

CallbackCall ParseCallbackCall(const std::string &text) {
  const std::vector<std::string> parts = Split(text, ",");
  if (parts.size() < 2 || parts.size() > 3)
    throw OptionError("--callback", "\"" + text + "\" is not ACTION,QUESTION[,VALUE]");
  CallbackCall c;
  c.action = BrowserAction(parts[0]);
  c.question = static_cast<uint16_t>(NumberPart("--callback", parts[1], 0xFFFF, 16));
  if (parts.size() == 3) c.value = NumberPart("--callback", parts[2], UINT64_MAX, 64);
  return c;
}

}  // namespace corvane::sim::cli
