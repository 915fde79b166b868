// SPDX-License-Identifier: BSD-2-Clause
#include "GuestFuzz.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::fuzz {

__attribute__((section("__libfuzzer_extra_counters"))) uint8_t gGuestEdges[kGuestEdges];

namespace {
uint64_t gInstructions = 0;
}  // namespace

void CountGuestInstructions(uint64_t instructions) {
  static const bool printed = std::atexit([] {
    std::fprintf(stderr, "guest instructions: %llu\n",
                 static_cast<unsigned long long>(gInstructions));
  }) == 0;
  (void)printed;
  gInstructions += instructions;
}

void Finding(const std::string &what) {
  std::fprintf(stderr, "guest finding: %s\n", what.c_str());
  std::abort();
}

bool StoppedAsDesigned(const sim::Machine &machine, const std::set<std::string> &designed) {
  if (!machine.stopped()) return false;
  const sim::Outcome &o = machine.outcome();
  if (o.kind == sim::OutcomeKind::Halted && !o.assertion.empty()) {
    if (designed.contains(sim::AssertionKey(o.assertion))) return true;
  }
  Finding(o.Describe());
}

}  // namespace corvane::fuzz
