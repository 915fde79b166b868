#include "core/Outcome.h"

#include <fmt/format.h>

namespace corvane::sim {

std::string ToString(GuestAddress address) { return fmt::format("0x{:x}", address.value); }

const char *OutcomeKindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Running:
      return "running";
    case OutcomeKind::Completed:
      return "completed";
    case OutcomeKind::Halted:
      return "halted";
    case OutcomeKind::Exited:
      return "exited";
    case OutcomeKind::Fault:
      return "fault";
    case OutcomeKind::OutOfBudget:
      return "out of budget";
    case OutcomeKind::Arrived:
      return "arrived";
  }
  return "unknown";
}

std::string Outcome::describe() const {
  std::string text = OutcomeKindName(kind);
  if (kind == OutcomeKind::Exited) text += fmt::format(" with code {}", exitCode);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace corvane::sim
