// The tool outlives its emulator: command bodies run in a child process that
// may crash or be stopped at the wall-clock limit, and the report says so.
// First the guard itself over bodies that misbehave on purpose, then guest
// code of a few bytes on the real simulator.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "PeBuilder.h"
#include "cli/ChildRun.h"
#include "cli/PeiCommand.h"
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

TEST(ChildRun, ADeadChildLeavesAnEmulatorFailureReport) {
  auto crash = [](std::ostream &out, std::ostream &) {
    Progress(0x1000800, 1234, "Loading\r\nkernel\r\n");
    out << "never seen";
    std::cerr << "tcg fatal error\n";
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    return 0;
  };
  CommandRun json = InChild(crash, {.json = true});
  EXPECT_EQ(json.code, 1);
  nlohmann::json j = json.json();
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

  CommandRun text = InChild(crash, {});
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.out,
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
  EXPECT_EQ(j["outcome"]["kind"], "timeout");
  EXPECT_EQ(j["outcome"]["address"], 0x4000);
  EXPECT_EQ(j["outcome"]["detail"],
            "wall-clock limit of 1 s reached; the emulator did not stop within 1 s and was "
            "killed after 77 instructions, last at 0x4000");
}

// Guest code in a PEI module's entry point (the image is otherwise BuildPe's).
std::string GuestImage(const std::string &name, const std::vector<uint8_t> &code) {
  std::vector<uint8_t> bytes = BuildPe({.subsystem = 11});
  std::copy(code.begin(), code.end(), bytes.begin() + PeLayout::kTextRaw);
  const std::string path = testing::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

CommandRun Pei(const std::vector<std::string> &args) {
  std::ostringstream out, err;
  int code = sim::cli::RunPeiCommand(args, out, err);
  return {code, out.str(), err.str()};
}

// Guests that take Unicorn down: a far jump with a register operand after a
// block that runs, and a store into the page being executed (the zeros after
// the jump run as `add [rax], al` with RAX at them). Each ends the run as an
// emulator failure, or as a fault where the simulator catches it first.
TEST(FwsimGuard, GuestsThatCrashTheEmulatorEndTheRunWithExitOne) {
  struct Case {
    const char *name;
    std::vector<uint8_t> code;
  };
  const Case kCases[] = {
      {"far-jump-register.efi", {0xEB, 0x00, 0xFF, 0xEE}},  // jmp $+2; jmp far rsi
      {"store-into-code.efi",
       {0x48, 0x8D, 0x05, 0x10, 0x00, 0x00, 0x00, 0xFF, 0xE0}},  // lea rax, [rip+16]; jmp rax
  };
  for (const Case &c : kCases) {
    CommandRun r = Pei({"--json", "--timeout", "2", GuestImage(c.name, c.code)});
    EXPECT_EQ(r.code, 1) << c.name << ": " << r.out << r.err;
    nlohmann::json j = r.json();
    const std::string kind = j["outcome"]["kind"];
    EXPECT_TRUE(kind == "emulator_failure" || kind == "fault") << c.name << ": " << r.out;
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
