#include "cli/OutcomeReport.h"

#include "core/EfiStatus.h"

namespace corvane::sim::cli {

// The kind's own name, but a run still "running" when its report is made
// has completed what it was asked.
const char *OutcomeWord(OutcomeKind kind) {
  return kind == OutcomeKind::Running ? "completed" : OutcomeKindName(kind);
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
