// SPDX-License-Identifier: BSD-2-Clause
// An instruction trace of a run (fwsim --trace-instructions FILE): every
// executed instruction with its address, image, symbol and source line, its
// disassembly (Capstone) and the registers it changed:
//
//   1  0x111127 status-recorder.efi+0x1127 (RecordStatusCode, .../StatusRecorder.cpp:52)  push rsi  ; rsp=0x3effb60
//
// An address range or an image limits what is written; --trace-from starts
// at a function's first instruction; the trace stops after `limit`
// instructions with a last line that says so. Tracing hooks every
// instruction in the range, so it is slow: for looking, not for measuring.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvane::sim {
class Machine;
}

namespace corvane::sim::inspect {

struct InstructionTraceOptions {
  std::string path;
  std::optional<std::pair<uint64_t, uint64_t>> range;  // first, last (inclusive)
  std::string image;                                   // file name, e.g. "status-router.efi"
  std::string from;                                    // a function's name
  uint64_t limit = 100'000;
};

class InstructionTrace {
 public:
  // Opens the file; throws SimError when it cannot.
  explicit InstructionTrace(InstructionTraceOptions options);
  ~InstructionTrace();
  InstructionTrace(const InstructionTrace &) = delete;
  InstructionTrace &operator=(const InstructionTrace &) = delete;

  void Attach(Machine &machine);
  // Writes the last instruction's line; "" or why the trace is empty
  // ("--trace-from RecordStatusCode was never reached").
  std::string Finish();
  uint64_t written() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace corvane::sim::inspect
