// SPDX-License-Identifier: BSD-2-Clause
// fwsim --trace-instructions on the real PEI modules: from a function, by
// image, bounded, and the options it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "InspectFixture.h"
#include "cli/PeiCommand.h"

namespace corvane::test {
namespace {


// The instruction lines of a trace (not its header), and its last line.
std::vector<std::string> TraceLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // Lines starting with "#" are dropped; everything else stays, including a closing note about the
  // limit. A file that cannot be opened gives an empty list, which the callers' size checks then
  // report.
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("#")) lines.push_back(line);
  }
  return lines;
}

// Runs the router and the recorder with tracing held back until RecordStatusCode is reached, then
// checks the first line, the closing note and the source paths in between.
TEST(FwsimTrace, FromAFunctionEachInstructionWithSourceDisassemblyAndChangedRegisters) {
  const std::string path = PrivateTempDir("trace") + "/from.trace";
  const CommandRun run =
      RunCaptured("pei", sim::cli::RunPeiCommand,
                  {"--trace-instructions", path, "--trace-from", "RecordStatusCode",
                   "--trace-limit", "12", "--report", "1,2", kRouter, kRecorder});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::vector<std::string> lines = TraceLines(path);
  // Twelve instructions plus the closing note make 13 lines. This has to be an ASSERT, because
  // lines[0] and lines.back() below need a list that is not empty.
  ASSERT_EQ(lines.size(), 13u);
  // The first traced line must be the function's own first instruction, a push. A push lowers rsp,
  // so rsp has to show up among the changed registers.
  for (const char *part : {"status-recorder.efi+0x", " (RecordStatusCode, ",
                           "/firmware/status-recorder/StatusRecorder.cpp:", "  push ", "; rsp=0x"})
    EXPECT_NE(lines[0].find(part), std::string::npos) << part << " missing from " << lines[0];
  EXPECT_EQ(lines.back(), "(trace limit of 12 instructions reached)");
  // The trace follows calls into the support library the recorder carries.
  bool support = false;
  for (const std::string &l : lines) support |= l.find("/firmware/support/") != std::string::npos;
  EXPECT_TRUE(support);
}

TEST(FwsimTrace, AnImageFilterKeepsOnlyThatImagesInstructions) {
  const std::string path = PrivateTempDir("trace") + "/router.trace";
  const CommandRun run = RunCaptured(
      "pei", sim::cli::RunPeiCommand,
      {"--trace-instructions", path, "--trace-only", "status-router.efi", kRouter, kRecorder});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> lines = TraceLines(path);
  // The loop below would pass on an empty trace, so a minimum count has to come first.
  EXPECT_GT(lines.size(), 100u);
  // Every line kept must name the router's image, so an instruction of the recorder fails here,
  // and so would a closing note about a limit.
  for (const std::string &l : lines) ASSERT_NE(l.find("status-router.efi+0x"), std::string::npos) << l;
}

TEST(FwsimTrace, OptionsItCannotUseAreUsageErrors) {
  const std::string path = PrivateTempDir("trace") + "/bad.trace";
  // Each message is searched for as a part of stderr, so other text around it does not matter. In
  // the first case the range runs from 16 down to 5.
  const struct {
    std::vector<std::string> options;
    const char *message;
  } cases[] = {
      {{"--trace-only", "0x10-0x5"}, "--trace-only: \"0x10-0x5\" ends before it starts"},
      {{"--trace-only", "0x10-zz"}, "--trace-only: \"0x10-zz\" is not FIRST-LAST in hex"},
      {{"--trace-from", "NoSuchFunction"}, "--trace-from NoSuchFunction was never reached"},
  };
  // The arguments are built afresh for each case, with the image after the options, so that no
  // case inherits another's.
  for (const auto &c : cases) {
    std::vector<std::string> args = {"--trace-instructions", path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(kRouter);
    const CommandRun run = RunCaptured("pei", sim::cli::RunPeiCommand, args);
    EXPECT_EQ(run.code, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Opening a file for writing does not create its parent folders, so this path fails because its
  // folder is absent, whatever the options say.
  const CommandRun unwritable =
      RunCaptured("pei", sim::cli::RunPeiCommand,
                  {"--trace-instructions", "/nonexistent/dir/t.trace", kRouter});
  EXPECT_EQ(unwritable.code, 2);
  EXPECT_NE(unwritable.err.find("cannot write /nonexistent/dir/t.trace"), std::string::npos)
      << unwritable.err;
}

}  // namespace
}  // namespace corvane::test
