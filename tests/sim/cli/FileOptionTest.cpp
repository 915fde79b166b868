// SPDX-License-Identifier: BSD-2-Clause
// Every file option of every fwsim command is checked the same way before
// the run: what cannot serve (a directory, a FIFO, a device, a missing
// input, a new file in a missing folder, a read-only store) is refused with
// exit 2 naming the option and the path, and nothing is read or written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CommandRun.h"
#include "cli/DxeCommand.h"
#include "cli/PeiCommand.h"
#include "cli/UefiCommand.h"
#include "image/HostFile.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using sim::FileUse;

const std::string kImages = CORVANE_IMAGE_DIR;

CommandRun Fwsim(const std::vector<std::string> &args) {
  const sim::cli::Command commands[] = {sim::cli::kPeiCommand, sim::cli::kUefiCommand,
                                        sim::cli::kDxeCommand};
  return RunCaptured(
      "",
      [&](const std::vector<std::string> &words, std::ostream &out, std::ostream &err) {
        return sim::cli::RunFwsim(commands, words, out, err);
      },
      args);
}

struct FileOptions : ::testing::Test {
  fs::path dir = fs::path(testing::TempDir()) / ("file-options-" + std::to_string(getpid()));
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FileOptions, EveryFileOptionRefusesWhatCannotServeIt) {
  struct Option {
    std::string command, option;
    FileUse use;
    std::vector<std::string> others;  // the rest of a command line that would run
  };
  const std::string router = kImages + "/status-router.efi";
  const std::string setup = kImages + "/display-setup.efi";
  const std::string loader = kImages + "/loader.efi";
  const std::string font = (dir / "font.psf").string();
  std::ofstream(font) << "PSF";
  const Option kOptions[] = {
      {"pei", "--s3", FileUse::Input, {router}},
      {"uefi", "--variables", FileUse::Store, {loader}},
      {"uefi", "--screenshot", FileUse::Output, {loader}},
      {"dxe", "--variables", FileUse::Store, {setup}},
      {"dxe", "--screenshot", FileUse::Output, {setup}},
      {"dxe", "--font", FileUse::Input, {"--screenshot", (dir / "s.png").string(), setup}},
  };
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path readOnly = dir / "read-only";
  std::ofstream(readOnly) << "kept";
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
  struct Bad {
    std::string path, problem;
    bool refusedFor[3];  // Input, Output, Store
  };
  const Bad kBad[] = {
      {dir.string(), "is a directory, not a file", {true, true, true}},
      {fifo.string(), "is not a regular file (a FIFO, socket or device)", {true, true, true}},
      {"/dev/zero", "is not a regular file (a FIFO, socket or device)", {true, true, true}},
      {(dir / "missing").string(), "does not exist", {true, false, false}},
      {(dir / "no" / "file").string(), "is in a folder that does not exist", {true, true, true}},
      {readOnly.string(), "is read-only", {false, false, true}},
  };
  for (const Option &o : kOptions) {
    for (const Bad &b : kBad) {
      if (!b.refusedFor[static_cast<int>(o.use)]) continue;
      std::vector<std::string> args = {o.command, o.option, b.path};
      args.insert(args.end(), o.others.begin(), o.others.end());
      const CommandRun r = Fwsim(args);
      const std::string expected = o.option + " " + b.path + " " +
                                   (o.use == FileUse::Input && b.problem.starts_with("is in a")
                                        ? "does not exist"
                                        : b.problem);
      EXPECT_EQ(r.code, 2) << o.command << " " << o.option << " " << b.path << "\n" << r.err;
      EXPECT_NE(r.err.find(expected), std::string::npos)
          << "\"" << expected << "\" not in: " << r.err;
      EXPECT_EQ(r.out, "") << "nothing ran";
    }
  }
  std::ifstream kept(readOnly);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

// A store reached through a symbolic link is committed where the link
// points: the link stays a link and the target holds the new store.
TEST_F(FileOptions, StoreThroughALinkUpdatesTheTarget) {
  fs::create_directories(dir / "real");
  const fs::path target = dir / "real" / "vars";
  const fs::path link = dir / "vars-link";
  fs::create_symlink(fs::path("real") / "vars", link);
  const CommandRun r = Fwsim({"dxe", "--variables", link.string(), "--select",
                              "Change Preferred Resolution for Next Boot=640x480", "--action",
                              "Commit Changes and Exit", kImages + "/display-setup.efi"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(link));
  ASSERT_TRUE(fs::is_regular_file(target));
  EXPECT_GT(fs::file_size(target), 8u);
  for (const auto &entry : fs::directory_iterator(dir / "real"))
    EXPECT_EQ(entry.path(), target) << "no temporary file left beside the target";
}

// Reads are bounded: a file larger than the limit is refused without being
// read whole, and one at the limit is read.
TEST(HostFile, ReadsAreBoundedByTheirLimit) {
  const std::string path = WriteTempFile("bounded", std::vector<uint8_t>(100, 7));
  EXPECT_EQ(sim::ReadHostFile(path, 100, "store").size(), 100u);
  try {
    sim::ReadHostFile(path, 99, "store");
    FAIL() << "a file over the limit was read";
  } catch (const sim::HostFileError &e) {
    EXPECT_EQ(std::string(e.what()),
              "store " + path + " is 100 bytes, more than the 99 bytes read from such a file");
  }
  EXPECT_THROW(sim::ReadHostFile("/dev/zero", 1 << 20, "font"), sim::HostFileError);
}

}  // namespace
}  // namespace corvane::test
