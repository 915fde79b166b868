// SPDX-License-Identifier: BSD-2-Clause
// The tool outlives its emulator: guest code of a few bytes that takes
// Unicorn down, or never ends, ends the fwsim run with exit code 1 and a
// report that says so (the guard itself: tests/host/cli/ChildRunTest.cpp).
#include <gtest/gtest.h>

#include "CommandRun.h"
#include "PeBuilder.h"
#include "cli/PeiCommand.h"

namespace corvane::test {
namespace {

// Guest code in a PEI module's entry point (the image is otherwise BuildPe's).
std::string GuestImage(const std::string &name, const std::vector<uint8_t> &code) {
  std::vector<uint8_t> bytes = BuildPe({.subsystem = 11});
  std::copy(code.begin(), code.end(), bytes.begin() + PeLayout::kTextRaw);
  return WriteTempFile(name, bytes);
}

CommandRun Pei(const std::vector<std::string> &args) {
  return RunCaptured("pei", sim::cli::RunPeiCommand, args);
}

// Guests that take Unicorn down: a far jump with a register operand after a
// block that runs, and a store into the page being executed (the zeros after
// the jump run as `add [rax], al` with RAX at them). The first ends the run as
// an emulator failure; the simulator catches the second first, as a fault.
TEST(FwsimGuard, GuestsThatCrashTheEmulatorEndTheRunWithExitOne) {
  struct Case {
    const char *name;
    std::vector<uint8_t> code;
    const char *kind;
  };
  const Case kCases[] = {
      {"far-jump-register.efi",
       {0xEB, 0x00, 0xFF, 0xEE},
       "emulator_failure"},  // jmp $+2; jmp far rsi
      {"store-into-code.efi",
       {0x48, 0x8D, 0x05, 0x10, 0x00, 0x00, 0x00, 0xFF, 0xE0},  // lea rax, [rip+16]; jmp rax
       "fault"},
  };
  for (const Case &c : kCases) {
    CommandRun r = Pei({"--json", "--timeout", "2", GuestImage(c.name, c.code)});
    EXPECT_EQ(r.code, 1) << c.name << ": " << r.out << r.err;
    nlohmann::json j = r.json();
    EXPECT_EQ(j["outcome"]["kind"], c.kind) << c.name << ": " << r.out;
    EXPECT_TRUE(j.contains("debug_console") && j.contains("instructions")) << r.out;
  }
}

// A loop that makes progress (a store and a count each turn) is no halt and
// far from its budget: the wall-clock limit ends it, and the report is the
// command's own.
TEST(FwsimGuard, AnEndlessLoopEndsAtTheWallClockLimit) {
  // mov [rsp-8], rax; inc rax; jmp back
  const std::string image =
      GuestImage("endless.efi", {0x48, 0x89, 0x44, 0x24, 0xF8, 0x48, 0xFF, 0xC0, 0xEB, 0xF6});
  CommandRun r = Pei({"--json", "--timeout", "1", image});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  nlohmann::json j = r.json();
  EXPECT_EQ(j["outcome"]["kind"], "timeout") << r.out;
  EXPECT_NE(j["outcome"]["detail"].get<std::string>().find(
                "wall-clock limit of 1 s reached at endless.efi+0x"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(j.contains("hobs")) << "the command's own report: " << r.out;

  CommandRun text = Pei({"--timeout", "1", image});
  EXPECT_EQ(text.code, 1);
  EXPECT_NE(text.out.find("outcome: timeout: wall-clock limit of 1 s reached at endless.efi+0x"),
            std::string::npos)
      << text.out;
}

}  // namespace
}  // namespace corvane::test
