// SPDX-License-Identifier: BSD-2-Clause
// fwsim as a whole: help for the tool and for each command, the command word,
// and each command refusing images of a subsystem it does not run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "CommandRun.h"
#include "PeBuilder.h"
#include "cli/PeiCommand.h"
#include "cli/UefiCommand.h"

namespace corvane::test {
namespace {

// The tests call the tool's entry function in process and look at its exit code and captured
// streams: 0 with nothing on the error stream for help, 2 with a message for a refusal. Most go
// through tables of command lines, with expected texts matched as substrings because paths differ
// from run to run.
const std::string kImages = CORVANE_IMAGE_DIR;

CommandRun Fwsim(const std::vector<std::string> &args) {
  const sim::cli::Command commands[] = {sim::cli::kPeiCommand, sim::cli::kUefiCommand};
  return RunCaptured(
      "",
      [&](const std::vector<std::string> &words, std::ostream &out, std::ostream &err) {
        return sim::cli::RunFwsim(commands, words, out, err);
      },
      args);
}

TEST(Fwsim, HelpListsEveryOptionAndExitsZero) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> listed;
  };
  const Case kCases[] = {
      {{"--help"}, {"pei", "uefi"}},
      {{"pei", "--help"},
       {"Usage: fwsim pei", "--host-bridge 440fx|q35", "--no-debug-console",
        "--report TYPE,VALUE[,INSTANCE]", "--trace", "--json", "IMAGE"}},
      {{"uefi", "-h"},
       {"Usage: fwsim uefi", "--volume DIR", "--gop WxH", "--gop-mode N", "--no-gop",
        "--screenshot FILE.png", "--variables FILE", "--trace", "--json", "IMAGE"}},
  };
  for (const Case &c : kCases) {
    CommandRun r = Fwsim(c.args);
    EXPECT_EQ(r.code, 0) << c.args[0] << r.err;
    // Help that was asked for belongs on the output; an empty error stream shows that it is not
    // treated as a usage error.
    EXPECT_EQ(r.err, "");
    for (const std::string &word : c.listed) {
      EXPECT_NE(r.out.find(word), std::string::npos) << "no \"" << word << "\" in:\n" << r.out;
    }
  }
}

TEST(Fwsim, CommandWordsAndImagesOfTheWrongKindExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  // The word dxe is refused because the table in Fwsim does not hold it. The last two cases give
  // each command an image meant for the other: subsystem 10 to pei and 11 to uefi.
  const Case kCases[] = {
      {{}, "fwsim: no command given"},
      {{"dxe"}, "fwsim: unknown command dxe"},
      {{"pei", "--frobnicate"}, "fwsim pei: unknown option --frobnicate"},
      {{"pei", kImages + "/loader.efi"},
       "loader.efi: subsystem 10 (EFI application), expected 11 (EFI boot service driver)"},
      {{"uefi", kImages + "/status-router.efi"},
       "status-router.efi: subsystem 11 (EFI boot service driver), expected 10 (EFI application)"},
  };
  for (const Case &c : kCases) {
    CommandRun r = Fwsim(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << " not in: " << r.err;
  }
}

TEST(Fwsim, VersionNamesTheReleaseAndTheRevision) {
  CommandRun r = Fwsim({"--version"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex(R"(fwsim [0-9]+\.[0-9]+\.[0-9]+ \(git ([0-9a-f]{12}(-dirty)?|unknown)\)\n)")))
      << r.out;
  EXPECT_EQ(Fwsim({"--version", "pei"}).code, 2);  // --version is the tool's, not a command's
}

// With --json a refusal is a JSON object on stdout as well as the message on
// stderr, wherever it is found: in the words, in an option's value, in the
// image.
TEST(Fwsim, UsageErrorsWithJsonAreAnErrorObject) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  const Case kCases[] = {
      {{"--json"}, "unknown option --json"},  // the tool's own words, before a command
      {{"pei", "--json", "--frobnicate"}, "unknown option --frobnicate"},
      {{"pei", "--json", "--budget", "x", kImages + "/status-router.efi"}, "--budget"},
      {{"pei", "--json"}, "no image given"},
      {{"uefi", "--json", kImages + "/status-router.efi"}, "expected 10 (EFI application)"},
      {{"uefi", "--json", "--gop", "none", "--gop-mode", "1", kImages + "/loader.efi"},
       "--gop none cannot go with --gop-mode"},
  };
  for (const Case &c : kCases) {
    CommandRun r = Fwsim(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << c.message << ": " << r.out;
    EXPECT_EQ(j["error"]["kind"], "usage");
    const std::string message = j["error"]["message"];
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_FALSE(message.starts_with("fwsim")) << message;
  }
  // Without --json stdout stays empty.
  EXPECT_EQ(Fwsim({"pei", "--frobnicate"}).out, "");
}

// Overwrites 32 bits at file offset at and leaves the rest as BuildPe made it, so each image
// differs in a single field.
std::vector<uint8_t> Patched(uint16_t subsystem, uint32_t at, uint32_t value) {
  std::vector<uint8_t> bytes = BuildPe({.subsystem = subsystem});
  Put<uint32_t>(bytes, at, value);
  return bytes;
}

// Images that parse but cannot be started are refused before anything runs,
// as pecheck refuses them; so is a path that is not a regular file.
TEST(Fwsim, ImagesThatCannotStartAreRefusedAsPecheckRefusesThem) {
  using L = PeLayout;
  // A FIFO left by an earlier run would make mkfifo fail, so it is removed first.
  const std::string fifo = testing::TempDir() + "/fwsim-image-fifo";
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string command, path;
    const char *message;
  };
  // Each patched image has the subsystem its command expects, so the refusal must come from the
  // patched field and not from the subsystem check. Offset 16 in a section header is the size of
  // its raw data. Nobody writes to the FIFO, so a command that opened it for plain reading would
  // hang instead of refusing it.
  const Case kCases[] = {
      {"uefi", WriteTempFile("entry-in-data.efi", Patched(10, L::kEntryPoint, 0x2010)),
       "entry point RVA 0x2010 lies outside every executable section"},
      {"pei", WriteTempFile("entry-outside.efi", Patched(11, L::kEntryPoint, 0x9000)),
       "entry point RVA 0x9000 lies outside every executable section"},
      {"uefi", WriteTempFile("no-code-bytes.efi", Patched(10, L::Section(1) + 16, 0)),
       "code section 1 (.text) at RVA 0x1000 has raw size 0"},
      {"pei", fifo, "is not a regular file (a FIFO, socket or device)"},
      {"uefi", testing::TempDir(), "is a directory, not a file"},
  };
  for (const Case &c : kCases) {
    CommandRun r = Fwsim({c.command, c.path});
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << " not in: " << r.err;
  }
  std::filesystem::remove(fifo);
}

TEST(Fwsim, OutputThatCannotBeWrittenFailsTheCommand) {
  const sim::cli::Command commands[] = {sim::cli::kPeiCommand};
  std::ostringstream out, err;
  // With badbit set every write to the stream fails, which stands for a full disk or a closed
  // pipe. The image is of the right kind, and the message checked below tells this exit code 2
  // from a refused image.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(sim::cli::RunFwsim(commands, {"pei", kImages + "/status-router.efi"}, out, err), 2);
  EXPECT_NE(err.str().find("fwsim pei: cannot write the output"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace corvane::test
