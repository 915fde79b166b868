// SPDX-License-Identifier: BSD-2-Clause
// The fault-injection sweep: a scenario runs once with a counting fault plan
// to learn how many calls to services that can fail it makes (N), then once
// for each k = 1..N with call k failing with its natural error. Each run is
// classified by how it ended; the sweep keeps the counts, the assertions
// and fatal messages seen, and every undefined ending with the call that
// led to it.
//
//   SweepResult r = Sweep({"loader boots the demo kernel", RunLoader});
//   EXPECT_TRUE(r.undefined.empty()) << Describe(r);
#pragma once

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/FaultPlan.h"
#include "core/Outcome.h"

namespace corvane::test {

enum class Ending {
  Completed,      // the scenario did all it set out to do
  Degraded,       // it did, without an optional part, after the message saying so
  ErrorReturned,  // a module gave an error status back, as it is written to
  FatalMessage,   // a module printed one of its fatal messages and stopped
  Assertion,      // a halt on one of the assertions the scenario expects
  Undefined,      // anything else: a fault, an emulator failure, a timeout, an
                  // unexpected assertion, or a half-done result
};
inline constexpr size_t kEndingKinds = 6;
const char *EndingName(Ending ending);  // "completed", "error returned", ...

struct RunEnding {
  Ending kind = Ending::Undefined;
  std::string detail;  // the assertion, the message, or what was undefined
  // What the run without faults leaves for the runs with faults to be
  // compared with (the loader's kernel report); "" for most scenarios.
  std::string reference;
};

struct SweepScenario {
  std::string name;
  // One run from a fresh platform, with the plan set on its services before
  // the first call it sweeps. `reference` is the run without faults' own
  // reference, "" in that run itself.
  std::function<RunEnding(sim::FaultPlan &plan, const std::string &reference)> run;
};

struct [[nodiscard]] SweepResult {
  std::string scenario;
  unsigned calls = 0;  // injectable calls in the run without faults
  unsigned runs = 0;   // runs with one call failing
  RunEnding baseline;
  std::vector<std::string> services;  // the injectable calls of the run without faults
  std::array<unsigned, kEndingKinds> counts{};
  std::set<std::string> assertions;    // the ASSERT lines runs halted on
  std::set<std::string> messages;      // fatal messages and error statuses seen
  std::vector<std::string> undefined;  // "call 7 (AllocatePool -> EFI_OUT_OF_RESOURCES): ..."
};

// Every run is made in a child process, as fwsim runs its commands: an
// emulator that takes its process down, or a run past the wall-clock limit,
// is an undefined ending of that run ("the emulator failed: ...") and the
// sweep goes on.
SweepResult Sweep(const SweepScenario &scenario);

// Classifies the outcomes every scenario shares. A halt on an assertion in
// `expected` (by AssertionKey) is defined; so is a halt without an assertion
// line in HaltForDebugger when `bareHalt` allows it (a module that halts on
// purpose). A fault, a budget run out, a run still going and any other halt
// are undefined.
RunEnding ClassifyStop(const sim::Outcome &outcome, const std::set<std::string> &expected,
                       bool bareHalt = false);

// The table: scenario, calls, runs, outcomes by kind; one row per result.
std::string FormatTable(const std::vector<SweepResult> &results);
// A result with its undefined endings, for a failing test.
std::string Describe(const SweepResult &result);

}  // namespace corvane::test
