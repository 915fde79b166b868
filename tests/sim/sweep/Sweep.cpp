// SPDX-License-Identifier: BSD-2-Clause
#include "Sweep.h"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/ChildRun.h"
#include "core/EfiStatus.h"

namespace corvane::test {

// Runs a scenario once to count its injectable service calls, then once more per call with that
// call failing, and tallies how each run ended. RunInChild isolates every run in a child process
// and carries the ending and the fault plan's findings back as JSON. Sweep sorts these into
// counts, assertions, messages and undefined endings, while scenarios can use ClassifyStop to
// judge a stopped machine. FormatTable and Describe turn the results into text. The order of the
// Ending values is shared by the JSON, the counts and the table columns, so they have to stay in
// step.
const char *EndingName(Ending ending) {
  switch (ending) {
    case Ending::Completed:
      return "completed";
    case Ending::Degraded:
      return "degraded";
    case Ending::ErrorReturned:
      return "error returned";
    case Ending::FatalMessage:
      return "fatal message";
    case Ending::Assertion:
      return "assertion";
    case Ending::Undefined:
      return "undefined";
  }
  return "?";
}

namespace {

// A run's ending as the child reports it, with what its plan saw.
struct ChildEnding {
  RunEnding ending;
  // Stays 0 when the child sent no result, which Sweep uses to tell a lost run from one that ended
  // early.
  unsigned injectable = 0;
  std::vector<std::string> calls;
  // The service whose call was made to fail; empty if the run ended before reaching it.
  std::string failed;
  EFI_STATUS failedWith = 0;
};

// A run longer than this is stopped (the slowest runs take well under a second).
constexpr uint32_t kRunSeconds = 60;

ChildEnding RunInChild(const SweepScenario &scenario, std::optional<unsigned> failCall,
                       const std::string &reference) {
  // The body runs in the child, so what it changes in memory is lost to the parent. Everything
  // Sweep needs has to go through this JSON.
  auto body = [&](std::ostream &out, std::ostream &) {
    sim::FaultPlan plan = failCall ? sim::FaultPlan(*failCall) : sim::FaultPlan();
    RunEnding e;
    try {
      e = scenario.run(plan, reference);
    } catch (const std::exception &ex) {
      e = {Ending::Undefined, fmt::format("the simulator failed: {}", ex.what())};
    }
    nlohmann::json j = {{"kind", static_cast<int>(e.kind)}, {"detail", e.detail},
                        {"reference", e.reference},       {"injectable", plan.injectable()},
                        {"calls", plan.calls()},          {"failed", plan.failed()},
                        {"failed_with", plan.failedWith()}};
    // Text from a module need not be valid UTF-8. Replacing bad bytes keeps dump from throwing and
    // losing the result.
    out << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
  };
  std::ostringstream out, err;
  const int code = sim::cli::RunInChild(
      body, {.json = true, .limits = {.timeoutSeconds = kRunSeconds}}, out, err);
  ChildEnding c;
  // Output cut short by a crash parses to a discarded value, which is not an object, and so falls
  // through to the failure path.
  nlohmann::json j = nlohmann::json::parse(out.str(), nullptr, /*allow_exceptions=*/false);
  if (code == 0 && j.is_object() && j.contains("kind")) {
    c.ending = {static_cast<Ending>(j["kind"].get<int>()), j["detail"], j["reference"]};
    c.injectable = j["injectable"];
    c.calls = j["calls"].get<std::vector<std::string>>();
    c.failed = j["failed"];
    c.failedWith = j["failed_with"];
    return c;
  }
  // The child died or was stopped at the limit: its report says how.
  std::string how = out.str();
  // Takes the detail from the child runner's report if there is one, and the raw output otherwise.
  if (j.is_object() && j.contains("outcome")) how = j["outcome"].value("detail", how);
  c.ending = {Ending::Undefined, fmt::format("the emulator failed: {}", how)};
  return c;
}

}  // namespace

RunEnding ClassifyStop(const sim::Outcome &outcome, const std::set<std::string> &expected,
                       bool bareHalt) {
  // This includes a completed outcome, so a scenario has to deal with its successful endings
  // before calling here.
  if (outcome.kind != sim::OutcomeKind::Halted) return {Ending::Undefined, outcome.Describe()};
  if (outcome.assertion.empty()) {
    if (bareHalt && outcome.detail.find("HaltForDebugger") != std::string::npos) {
      return {Ending::Assertion, "HaltForDebugger without an assertion line"};
    }
    return {Ending::Undefined, outcome.Describe()};
  }
  const std::string key = sim::AssertionKey(outcome.assertion);
  // The detail is the key and not the full line, so repeated halts on one assertion collapse into
  // one entry of the result's set.
  if (expected.contains(key)) return {Ending::Assertion, key};
  return {Ending::Undefined, "unexpected assertion: " + outcome.Describe()};
}

SweepResult Sweep(const SweepScenario &scenario) {
  SweepResult result{.scenario = scenario.name};
  const ChildEnding counting = RunInChild(scenario, std::nullopt, "");
  result.baseline = counting.ending;
  result.calls = counting.injectable;
  result.services = counting.calls;
  // Without a sound baseline neither the call count nor the reference can be relied on, so no
  // faults are injected and runs stays 0. A baseline with any other ending, even an assertion, is
  // swept.
  if (result.baseline.kind == Ending::Undefined) {
    result.undefined.push_back("the run without faults ended undefined: " + result.baseline.detail);
    return result;
  }
  for (unsigned k = 1; k <= result.calls; ++k) {
    const ChildEnding run = RunInChild(scenario, k, result.baseline.reference);
    const RunEnding &ending = run.ending;
    ++result.runs;
    ++result.counts[static_cast<size_t>(ending.kind)];
    std::string call;
    // The label has three cases. For k = 7 it names the failed service and status if the plan
    // reports them. If the child sent no result, it borrows services[6] from the baseline, as k
    // counts from 1. Otherwise the run ended before its seventh call.
    if (!run.failed.empty()) {
      call = fmt::format("call {} ({} -> {})", k, run.failed, sim::EfiStatusName(run.failedWith));
    } else if (run.injectable == 0 && k <= result.services.size()) {
      call = fmt::format("call {} ({}, as the run without faults made it)", k,
                         result.services[k - 1]);
    } else {
      call = fmt::format("call {} (never reached)", k);
    }
    switch (ending.kind) {
      case Ending::Assertion:
        result.assertions.insert(ending.detail);
        break;
      case Ending::Degraded:
      case Ending::FatalMessage:
      case Ending::ErrorReturned:
        result.messages.insert(ending.detail);
        break;
      case Ending::Undefined:
        result.undefined.push_back(call + ": " + ending.detail);
        break;
      // Counted above but otherwise not recorded: the scenario got through despite the fault.
      case Ending::Completed:
        break;
    }
  }
  return result;
}

std::string FormatTable(const std::vector<SweepResult> &results) {
  std::string out = fmt::format("{:<40} {:>5} {:>5}", "scenario", "calls", "runs");
  for (size_t i = 0; i < kEndingKinds; ++i) {
    // The width 14 fits the longest name, "error returned"; the rows below use the same widths to
    // stay aligned.
    out += fmt::format(" {:>14}", EndingName(static_cast<Ending>(i)));
  }
  out += '\n';
  for (const SweepResult &r : results) {
    out += fmt::format("{:<40} {:>5} {:>5}", r.scenario, r.calls, r.runs);
    for (unsigned n : r.counts) out += fmt::format(" {:>14}", n);
    out += '\n';
  }
  return out;
}

std::string Describe(const SweepResult &r) {
  std::string out = FormatTable({r});
  out += fmt::format("without faults: {} {}\n", EndingName(r.baseline.kind), r.baseline.detail);
  // Groups the baseline's calls by service, so three AllocatePool calls print as "AllocatePool
  // x3,". The map also sorts them by name.
  std::map<std::string, unsigned> byService;
  for (const std::string &s : r.services) ++byService[s];
  out += "calls:";
  for (const auto &[service, n] : byService) out += fmt::format(" {} x{},", service, n);
  out += "\n";
  for (const std::string &a : r.assertions) out += "assertion: " + a + "\n";
  for (const std::string &m : r.messages) out += "message: " + m + "\n";
  for (const std::string &u : r.undefined) out += "UNDEFINED " + u + "\n";
  return out;
}

}  // namespace corvane::test
