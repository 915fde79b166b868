#include "cli/OutcomeReport.h"

#include "core/EfiStatus.h"

namespace corvane::sim::cli {

const char *OutcomeWord(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Running:
    case OutcomeKind::Completed:
      return "completed";
    case OutcomeKind::Returned:
      return "returned";
    case OutcomeKind::Halted:
      return "halted";
    case OutcomeKind::Exited:
      return "exited";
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
  return "fault";
}

nlohmann::json OutcomeJson(const Outcome &outcome) {
  nlohmann::json j = {{"kind", OutcomeWord(outcome.kind)}};
  switch (outcome.kind) {
    case OutcomeKind::Running:
    case OutcomeKind::Completed:
      if (!outcome.detail.empty()) j["detail"] = outcome.detail;
      return j;
    case OutcomeKind::Returned:
      j["status"] = outcome.status;
      j["status_name"] = EfiStatusName(outcome.status);
      if (!outcome.detail.empty()) j["detail"] = outcome.detail;
      return j;
    case OutcomeKind::Halted:
      j["assertion"] = outcome.assertion;
      break;
    case OutcomeKind::Exited:
      j["code"] = outcome.exitCode;
      break;
    default:
      break;
  }
  j["detail"] = outcome.detail;
  return j;
}

std::string OutcomeText(const Outcome &outcome) {
  if (outcome.kind == OutcomeKind::Running) return "completed";
  return outcome.describe();
}

}  // namespace corvane::sim::cli
