/*
 * Runs a scenario repeatedly under fault plans and turns the endings into counts, message sets and
 * text. Sweep drives everything: its first run supplies the number of calls, which bounds the loop
 * of failing runs that follows. Scenarios can hand a stopped simulator to ClassifyStop, which
 * matches assertions through AssertionKey. FormatTable and Describe only read finished results.
 */
#include "Sweep.h"

#include <fmt/format.h>

#include <exception>

#include "core/EfiStatus.h"

namespace corvane::test {

// With no default case, a compiler that warns about unhandled enumerators points here when Ending
// grows. A value outside the enum yields "?".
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

// An exception derived from std::exception becomes an Undefined ending, so one broken run is
// recorded and the sweep goes on to the next call.
RunEnding RunOnce(const SweepScenario &scenario, sim::FaultPlan &plan) {
  try {
    return scenario.run(plan);
  } catch (const std::exception &e) {
    return {Ending::Undefined, fmt::format("the simulator failed: {}", e.what())};
  }
}

}  // namespace

std::string AssertionKey(const std::string &line) {
  std::string text = line.starts_with("ASSERT ") ? line.substr(7) : line;
  const size_t open = text.find('(');
  // Takes the first "): " after the opening parenthesis, so parentheses within the condition
  // survive. "ASSERT a/Hob.cpp(41): x" loses 7 characters, then open is 9 and close is 12, giving
  // "a/Hob.cpp: x".
  const size_t close = text.find("): ", open);
  if (open == std::string::npos || close == std::string::npos) return text;
  return text.substr(0, open) + ": " + text.substr(close + 3);
}

RunEnding ClassifyStop(const sim::Outcome &outcome, const std::set<std::string> &expected,
                       bool bareHalt) {
  if (outcome.kind != sim::OutcomeKind::Halted) return {Ending::Undefined, outcome.describe()};
  if (outcome.assertion.empty()) {
    // Reached only when no assertion line was captured, so bareHalt never excuses an unexpected
    // assertion.
    if (bareHalt && outcome.detail.find("HaltForDebugger") != std::string::npos) {
      return {Ending::Assertion, "HaltForDebugger without an assertion line"};
    }
    return {Ending::Undefined, outcome.describe()};
  }
  const std::string key = AssertionKey(outcome.assertion);
  if (expected.contains(key)) return {Ending::Assertion, key};
  return {Ending::Undefined, "unexpected assertion: " + outcome.describe()};
}

SweepResult Sweep(const SweepScenario &scenario) {
  SweepResult result{.scenario = scenario.name};
  sim::FaultPlan counting;
  result.baseline = RunOnce(scenario, counting);
  result.calls = counting.injectable();
  result.services = counting.calls();
  // Without a defined baseline the loop is skipped: runs and counts stay zero, while calls and
  // services are already filled in.
  if (result.baseline.kind == Ending::Undefined) {
    result.undefined.push_back("the run without faults ended undefined: " + result.baseline.detail);
    return result;
  }
  // Calls are numbered from 1, and each run gets its own plan so that no state carries over
  // between faults.
  for (unsigned k = 1; k <= result.calls; ++k) {
    sim::FaultPlan plan(k);
    const RunEnding ending = RunOnce(scenario, plan);
    ++result.runs;
    // The enum value is the array index, so kEndingKinds must cover every Ending. The baseline is
    // not counted, so the counts add up to runs.
    ++result.counts[static_cast<size_t>(ending.kind)];
    const std::string call = plan.failed().empty()
                                 ? fmt::format("call {} (never reached)", k)
                                 : fmt::format("call {} ({} -> {})", k, plan.failed(),
                                               sim::EfiStatusName(plan.failedWith()));
    // Assertions and messages go into sets, which merge repeats; undefined endings go into a
    // vector, one entry per failing call.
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
      case Ending::Completed:
        break;
    }
  }
  return result;
}

std::string FormatTable(const std::vector<SweepResult> &results) {
  std::string out = fmt::format("{:<40} {:>5} {:>5}", "scenario", "calls", "runs");
  // Columns follow enum order, as counts does, which keeps headings above their numbers.
  for (size_t i = 0; i < kEndingKinds; ++i) {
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
  // Groups the baseline's calls by name in sorted order: A, B, A prints as " A x2, B x1,".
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
