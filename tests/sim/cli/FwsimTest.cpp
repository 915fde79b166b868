// fwsim as a whole: help for the tool and for each command, the command word,
// and each command refusing images of a subsystem it does not run.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/PeiCommand.h"
#include "cli/UefiCommand.h"

namespace corvane::test {
namespace {

const std::string kImages = CORVANE_IMAGE_DIR;

struct CommandRun {
  int code;
  std::string out, err;
};

CommandRun Fwsim(const std::vector<std::string> &args) {
  const sim::cli::Command commands[] = {sim::cli::kPeiCommand, sim::cli::kUefiCommand};
  std::ostringstream out, err;
  int code = sim::cli::RunFwsim(commands, args, out, err);
  return {code, out.str(), err.str()};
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
        "--report TYPE,VALUE[,INSTANCE]", "--json", "IMAGE"}},
      {{"uefi", "-h"},
       {"Usage: fwsim uefi", "--volume DIR", "--gop WxH", "--gop-mode N", "--no-gop",
        "--screenshot FILE.png", "--variables FILE", "--trace", "--json", "IMAGE"}},
  };
  for (const Case &c : kCases) {
    CommandRun r = Fwsim(c.args);
    EXPECT_EQ(r.code, 0) << c.args[0] << r.err;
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

}  // namespace
}  // namespace corvane::test
