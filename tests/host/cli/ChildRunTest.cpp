// SPDX-License-Identifier: BSD-2-Clause
// The guard around every fwsim command body, over bodies that misbehave on
// purpose: one that ends passes through, one that dies leaves the
// emulator_failure report, one that ignores the wall-clock limit is killed.
// The reports the guard writes for those are the published ending schema's.
// Guests that do this on the real simulator: tests/sim/cli/GuardTest.cpp.
#include <gtest/gtest.h>

#include <signal.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ReportSchema.h"
#include "cli/ChildRun.h"
#include "core/RunWatch.h"

namespace corvane::test {
namespace {

using sim::gRunWatch;
using sim::cli::ChildRun;
using sim::cli::CommandBody;
using sim::cli::RunInChild;

struct CommandRun {
  int code;
  std::string out, err;
  nlohmann::json json() const { return nlohmann::json::parse(out); }
};

CommandRun InChild(const CommandBody &body, const ChildRun &run) {
  std::ostringstream out, err;
  int code = RunInChild(body, run, out, err);
  return {code, out.str(), err.str()};
}

// What a run would have published before its emulator gave out.
void Progress(uint64_t address, uint64_t instructions, const std::string &console) {
  for (char c : console) gRunWatch->NoteConsoleByte(static_cast<uint8_t>(c));
  gRunWatch->NoteBlock(address, instructions);
}

TEST(ChildRun, ABodyThatEndsPassesItsOutputErrorsAndCodeThrough) {
  CommandRun r = InChild(
      [](std::ostream &out, std::ostream &err) {
        out << "report\n";
        err << "warning\n";
        return 1;
      },
      {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "report\n");
  EXPECT_EQ(r.err, "warning\n");
}

// What the child wrote before it died comes first (a --trace line), then the report.
TEST(ChildRun, ADeadChildLeavesAnEmulatorFailureReport) {
  auto crash = [](const char *written) {
    return [written](std::ostream &out, std::ostream &) {
      Progress(0x1000800, 1234, "Loading\r\nkernel\r\n");
      out << written;
      std::cerr << "tcg fatal error\n";
      signal(SIGSEGV, SIG_DFL);
      raise(SIGSEGV);
      return 0;
    };
  };
  CommandRun json = InChild(crash(""), {.json = true});
  EXPECT_EQ(json.code, 1);
  nlohmann::json j = json.json();
  EXPECT_EQ(SchemaErrors(j, "ending"), std::vector<std::string>{});
  EXPECT_EQ(j["outcome"]["kind"], "emulator_failure");
  EXPECT_EQ(j["outcome"]["signal"], SIGSEGV);
  EXPECT_EQ(j["outcome"]["address"], 0x1000800);
  EXPECT_EQ(j["outcome"]["instructions"], 1234);
  EXPECT_EQ(j["instructions"], 1234);
  EXPECT_EQ(j["debug_console"], "Loading\r\nkernel\r\n");
  EXPECT_EQ(j["outcome"]["detail"],
            "the emulator died of SIGSEGV (signal 11) after 1234 instructions, last at "
            "0x1000800 (it said \"tcg fatal error\")");
  EXPECT_EQ(json.err, "tcg fatal error\n");

  CommandRun text = InChild(crash("call: InstallPpi(...) -> EFI_SUCCESS\n"), {});
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.out,
            "call: InstallPpi(...) -> EFI_SUCCESS\n"
            "debug console:\n  Loading\n  kernel\n"
            "outcome: emulator_failure: the emulator died of SIGSEGV (signal 11) after 1234 "
            "instructions, last at 0x1000800 (it said \"tcg fatal error\")\n"
            "instructions: 1234\n");
}

// A child stuck where no block runs (inside the emulator) never sees the
// request to stop: it is killed after the grace.
TEST(ChildRun, AChildThatIgnoresTheLimitIsKilledAsATimeout) {
  CommandRun r = InChild(
      [](std::ostream &, std::ostream &) {
        Progress(0x4000, 77, "");
        for (;;) pause();
        return 0;
      },
      {.json = true, .limits = {.timeoutSeconds = 1}});
  EXPECT_EQ(r.code, 1);
  nlohmann::json j = r.json();
  EXPECT_EQ(SchemaErrors(j, "ending"), std::vector<std::string>{});
  EXPECT_EQ(j["outcome"]["kind"], "timeout");
  EXPECT_EQ(j["outcome"]["address"], 0x4000);
  EXPECT_EQ(j["outcome"]["detail"],
            "wall-clock limit of 1 s reached; the emulator did not stop within 1 s and was "
            "killed after 77 instructions, last at 0x4000");
}

}  // namespace
}  // namespace corvane::test
