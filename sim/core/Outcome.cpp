// SPDX-License-Identifier: BSD-2-Clause
#include "core/Outcome.h"

#include <fmt/format.h>

#include "core/EfiStatus.h"

namespace corvane::sim {

std::string ToString(GuestAddress address) { return fmt::format("0x{:x}", address.value); }

const char *OutcomeKindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Running:
      return "running";
    case OutcomeKind::Completed:
      return "completed";
    case OutcomeKind::Returned:
      return "returned";
    case OutcomeKind::Exited:
      return "exited";
    case OutcomeKind::Halted:
      return "halted";
    case OutcomeKind::Fault:
      return "fault";
    case OutcomeKind::OutOfBudget:
      return "out_of_budget";
    case OutcomeKind::Arrived:
      return "arrived";
    case OutcomeKind::Woke:
      return "woke";
    case OutcomeKind::Timeout:
      return "timeout";
  }
  return "unknown";
}

std::string Outcome::Describe() const {
  std::string text = OutcomeKindName(kind);
  if (kind == OutcomeKind::Returned) text += " " + EfiStatusName(status);
  if (kind == OutcomeKind::Exited) text += fmt::format(" with code {}", exitCode);
  if (kind == OutcomeKind::Woke) text += fmt::format(" at 0x{:x}", address.value);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

std::string AssertionKey(const std::string &line) {
  std::string text = line.starts_with("ASSERT ") ? line.substr(7) : line;
  const size_t open = text.find('(');
  const size_t close = text.find("): ", open);
  if (open == std::string::npos || close == std::string::npos) return text;
  return text.substr(0, open) + ": " + text.substr(close + 3);
}

}  // namespace corvane::sim
