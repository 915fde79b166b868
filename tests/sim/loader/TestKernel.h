// SPDX-License-Identifier: BSD-2-Clause
// The kernel most loader tests boot: one PT_LOAD of two pages at 16 MiB whose code
// stores the RDI, RSI and RSP it was entered with, writes "KERNEL" to the
// debug console and ends the run through the exit port (or returns).
#pragma once

#include <string>

#include "ElfBuilder.h"
#include "LoaderFixture.h"
#include "PsfBuilder.h"

namespace corvane::test {

inline constexpr uint64_t kKernelBase = 0x1000000;
// RDI, RSI, RSP on entry, on a page of their own: stores into the page of the
// code that is running would make the emulator translate it again and again.
inline constexpr uint64_t kKernelData = kKernelBase + 0x1000;
inline constexpr const char *kKernelMarker = "KERNEL";
inline constexpr uint8_t kKernelExitCode = 0x31;

inline ElfSegment KernelSegment(bool returns = false) {
  ElfSegment s;
  s.paddr = kKernelBase;
  s.bytes = KernelCode(kKernelBase, kKernelData, kKernelMarker, returns, kKernelExitCode);
  s.memsz = 0x2000;
  return s;
}

inline ElfBuilder TestKernel(bool returns = false) {
  return ElfBuilder().entry(kKernelBase).segment(KernelSegment(returns));
}

inline std::vector<uint8_t> TestFont() { return PsfBuilder{.mode = 0, .charsize = 16}.build(); }

// A volume with this kernel and the test font.
inline LoaderScenario WithKernel(std::vector<uint8_t> kernel,
                                 std::vector<uint8_t> font = TestFont()) {
  LoaderScenario s;
  s.files.push_back({"kernel.elf", std::move(kernel)});
  if (!font.empty()) s.files.push_back({"brix-light18.psf", std::move(font)});
  return s;
}

inline bool KernelEntered(LoaderRun &r) {
  return r.debugConsole().find(kKernelMarker) != std::string::npos;
}

inline KernelEntryState EntryState(LoaderRun &r) {
  auto &mem = r.machine().memory();
  return {mem.Read<uint64_t>(sim::GuestAddress(kKernelData)),
          mem.Read<uint64_t>(sim::GuestAddress(kKernelData + 8)),
          mem.Read<uint64_t>(sim::GuestAddress(kKernelData + 16))};
}

inline bool EndsWith(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace corvane::test
