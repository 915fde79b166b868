// SPDX-License-Identifier: BSD-2-Clause
// A GDB remote serial protocol stub for the machines of one fwsim run, on
// 127.0.0.1. The client (lldb-14 with the images' PDBs, or gdb for the
// machine level) stops, steps and inspects the guest; the run itself is the
// same as without it.
//
// The stub lives in the emulator's thread: it is served from inside the
// machine's hooks while the guest is stopped, and looks for a client or an
// interrupt (Ctrl-C) every few thousand blocks while it runs. With a client
// attached, every instruction passes an instruction hook that checks the
// breakpoints (Z0 and Z1 alike: nothing is written into guest code), the
// single step and pending watchpoint hits (Z2-Z4, memory hooks on their
// ranges, reported after the accessing instruction). Without a client the
// run pays only the polling block hook.
//
// Stop replies carry the reason: a breakpoint or a step (SIGTRAP), a
// watchpoint ("watch:ADDR"), an interrupt (SIGINT), a halt on an assertion
// or a fault (SIGTRAP/SIGSEGV with lldb's "reason:exception" and the
// machine's one-line description), a mode switch when `monitor mode-stops
// on` asked for them, and the end of the run ("W" with fwsim's exit code).
// A client that disconnects while the guest is stopped ends the run (the
// outcome names it); `D` detaches and lets the run go on; `k` ends it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace corvane::sim {
class Machine;
}

namespace corvane::sim::inspect {

struct GdbStubOptions {
  uint16_t port = 0;           // 0: a free port of the system's choosing
  bool waitForClient = false;  // before the first instruction, until a client attaches
  // The lldb command file to write once the run's images are loaded: it
  // creates the target, adds every image at its load address and connects.
  std::string lldbCommands;
};

class GdbStub {
 public:
  // Listens at once; throws SimError when it cannot.
  GdbStub(GdbStubOptions options, std::ostream &err);
  ~GdbStub();
  GdbStub(const GdbStub &) = delete;
  GdbStub &operator=(const GdbStub &) = delete;

  uint16_t port() const;
  // Serves this machine from now on (fwsim attaches every machine it builds).
  void Attach(Machine &machine);
  // The run is over: the client gets "W" with the exit code, then the
  // connection closes.
  void Finish(int exitCode);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace corvane::sim::inspect
