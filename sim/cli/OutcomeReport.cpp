// SPDX-License-Identifier: BSD-2-Clause
#include "cli/OutcomeReport.h"

#include "core/CallLog.h"
#include "core/EfiStatus.h"

namespace corvane::sim::cli {

// The kind's own name, but a run still "running" when its report is made
// has completed what it was asked.
const char *OutcomeWord(OutcomeKind kind) {
  return kind == OutcomeKind::Running ? "completed" : OutcomeKindName(kind);
}

nlohmann::json StatusJson(EFI_STATUS status, nlohmann::json fields) {
  fields["status"] = status;
  fields["status_name"] = EfiStatusName(status);
  return fields;
}

nlohmann::json WithHexTwins(nlohmann::json j, std::initializer_list<const char *> keys) {
  for (const char *key : keys) {
    if (!j.contains(key)) continue;
    const nlohmann::json &n = j[key];
    if (n.is_number_unsigned() || (n.is_number_integer() && n.get<int64_t>() >= 0))
      j[std::string(key) + "_hex"] = Hex(j[key].get<uint64_t>());
  }
  return j;
}

nlohmann::json OutcomeJson(const Outcome &outcome) {
  nlohmann::json j = {{"kind", OutcomeWord(outcome.kind)}};
  switch (outcome.kind) {
    case OutcomeKind::Running:
    case OutcomeKind::Completed:
      if (!outcome.detail.empty()) j["detail"] = outcome.detail;
      return j;
    case OutcomeKind::Returned:
      j.update(StatusJson(outcome.status));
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
  return outcome.Describe();
}

void PutCalls(nlohmann::json &report, const CallLog &log) {
  report["calls"] = log.ToJson();
  if (!log.leftOut().empty()) report["calls_left_out"] = log.leftOut();
}

}  // namespace corvane::sim::cli
