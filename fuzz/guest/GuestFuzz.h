// SPDX-License-Identifier: BSD-2-Clause
// What the guest targets share: the edge counters libFuzzer reads as extra
// counters (the guest's own edges inside the images, from the machine's
// coverage), and how a finding ends an execution so that libFuzzer keeps the
// input. A guest target runs the real images in the simulator from a snapshot
// taken after its set-up; each execution restores it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/Machine.h"

namespace corvane::fuzz {

inline constexpr size_t kGuestEdges = 1 << 15;
extern uint8_t gGuestEdges[kGuestEdges];

// Adds an execution's guest instructions to the process's sum, which is
// printed at exit as "guest instructions: N" (the bench's guest speed under
// the fuzzer).
void CountGuestInstructions(uint64_t instructions);

// Prints "guest finding: what" and aborts: libFuzzer saves the input.
[[noreturn]] void Finding(const std::string &what);

// A stop of the machine: nothing when it has not stopped, true for a halt on
// one of the designed assertions ("file: condition", the line left out),
// otherwise a finding.
bool StoppedAsDesigned(const sim::Machine &machine, const std::set<std::string> &designed);

// libFuzzer's entry for a target class: the one Target is made (its set-up
// and snapshot) at the first input, and Target::Run(data, size) runs each.
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
//     return corvane::fuzz::RunGuestTarget<corvane::fuzz::Target>(data, size);
//   }
template <typename Target>
int RunGuestTarget(const uint8_t *data, size_t size) {
  static Target target;
  target.Run(data, size);
  return 0;
}

}  // namespace corvane::fuzz
