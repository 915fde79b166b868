// SPDX-License-Identifier: BSD-2-Clause
// `fwsim uefi` on the real loader: exit codes by how the run ended, the JSON
// object's keys, and the messages for arguments it cannot use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>

#include "ReportSchema.h"
#include "TestKernel.h"
#include "cli/UefiCommand.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// Runs the command inside the test process, with string streams in place of stdout and stderr, and
// checks the exit code, the JSON and the messages. A Volume is a temporary folder filled with the
// case's files and handed over with --volume; its destructor deletes the folder, so it has to
// outlive the run that uses it. The process id keeps folders of parallel test processes apart, the
// counter those within one process. The codes expected are 0 for a run that came to an end, 1 for
// a fault in the guest and 2 for arguments or host files that cannot be used.
struct Volume {
  explicit Volume(std::vector<VolumeFile> files) {
    path = fs::temp_directory_path() /
           ("fwsim-uefi-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path);
    for (const VolumeFile &f : files) {
      std::ofstream(path / f.path, std::ios::binary)
          .write(reinterpret_cast<const char *>(f.bytes.data()),
                 static_cast<std::streamsize>(f.bytes.size()));
    }
  }
  ~Volume() { fs::remove_all(path); }
  fs::path path;
  static inline unsigned counter = 0;
};

struct Result {
  int code;
  std::string out, err;
};

Result Fwsim(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int code = sim::cli::RunUefiCommand(args, out, err);
  ExpectReportMatchesSchema("uefi", args, code, out.str());
  return {code, out.str(), err.str()};
}

TEST(FwsimUefi, ExitCodeSaysHowTheRunEnded) {
  // A kernel whose first instruction is ud2: the run faults inside it.
  const std::vector<uint8_t> faulting = ElfBuilder()
                                            .entry(kKernelBase)
                                            .segment({.paddr = kKernelBase, .bytes = {0x0F, 0x0B}})
                                            .build();
  // mov eax, kKernelBase + 0x800; jmp rax: the zeros there run as add [rax], al,
  // a store into the code being run, which would take the emulator down.
  const std::vector<uint8_t> storingIntoCode =
      ElfBuilder()
          .entry(kKernelBase)
          .segment({.paddr = kKernelBase,
                    .bytes = {0xB8, 0x00, 0x08, 0x00, 0x01, 0xFF, 0xE0},
                    .memsz = 0x1000})
          .build();
  // The mov above spells its operand out as the bytes 00 08 00 01, little-endian for 0x01000800,
  // which is kKernelBase + 0x800. With another base the jump would miss the segment.
  static_assert(kKernelBase == 0x1000000);
  struct Case {
    const char *name;
    std::vector<VolumeFile> files;
    std::vector<std::string> options;
    int code;
    const char *kind;
  };
  // Code 0 says only that the run ended in an orderly way: a loader that returns an error status,
  // as on the empty volume, gets 0 as well.
  const std::vector<Case> cases = {
      {"kernel writes the exit port", {{"kernel.elf", TestKernel().build()}}, {}, 0, "exited"},
      {"kernel returns",
       {{"kernel.elf", TestKernel(true).build()}},
       {"--gop-mode", "0x1"},
       0,
       "returned"},
      {"loader stops with an error status", {}, {}, 0, "returned"},
      {"kernel faults", {{"kernel.elf", faulting}}, {}, 1, "fault"},
      {"kernel stores into its own code", {{"kernel.elf", storingIntoCode}}, {}, 1, "fault"},
  };
  for (const Case &c : cases) {
    // Declared inside the loop, so each case starts with a fresh folder and no kernel.elf is left
    // over from the row before.
    Volume volume(c.files);
    std::vector<std::string> args = {"--volume", volume.path.string(), "--json", "--trace"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(CORVANE_LOADER_IMAGE);
    const Result r = Fwsim(args);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out << r.err;
    // parse throws on anything but one complete JSON document, so this also checks that nothing
    // else is written to out.
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["outcome"]["kind"], c.kind) << c.name;
    // The console is reported for faulting runs too, not just for those that end well.
    EXPECT_TRUE(j["console"].get<std::string>().starts_with(Printed(kBanner))) << c.name;
    EXPECT_GT(j["instructions"].get<uint64_t>(), 0u) << c.name;
    ASSERT_TRUE(j["calls"].is_array()) << c.name;
    // The first open in the log is the kernel's in every row. The empty volume has one too,
    // because the attempt is logged even though the file is missing.
    const auto &open = *std::find_if(j["calls"].begin(), j["calls"].end(), [](const auto &call) {
      return call["service"] == "EFI_FILE_PROTOCOL.Open";
    });
    EXPECT_EQ(open["path"], "\\kernel.elf") << c.name;
    // kind is a char pointer; without the std::string the comparison would be between addresses,
    // not text.
    if (std::string(c.kind) == "exited") {
      EXPECT_EQ(j["outcome"]["code"], kKernelExitCode);
      EXPECT_EQ(j["debug_console"], kKernelMarker);
    }
  }
}

// An application that ends through Exit: the status it gave Exit is its
// result, in the text and in the JSON, not the result of the Exit call.
TEST(FwsimUefi, TheStatusGivenToExitIsTheResult) {
  const Result text = Fwsim({CORVANE_EXIT_APP_IMAGE});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("outcome: returned EFI_BUFFER_TOO_SMALL\n"), std::string::npos)
      << text.out;
  const Result json = Fwsim({"--json", CORVANE_EXIT_APP_IMAGE});
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["outcome"]["kind"], "returned");
  EXPECT_EQ(j["outcome"]["status_name"], "EFI_BUFFER_TOO_SMALL");
}

// The loader frees nothing by design: what it keeps is its, by image, and
// without checking there is no report.
TEST(FwsimUefi, MemoryReportGivesWhatEachImageStillHolds) {
  Volume volume({{"kernel.elf", TestKernel().build()}});
  for (const bool checked : {true, false}) {
    std::vector<std::string> args = {"--volume", volume.path.string(), "--json"};
    if (!checked) args.push_back("--no-check-memory");
    args.push_back(CORVANE_LOADER_IMAGE);
    const Result r = Fwsim(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto memory = nlohmann::json::parse(r.out)["memory"];
    if (!checked) {
      EXPECT_TRUE(memory.is_null()) << memory;
      continue;
    }
    ASSERT_EQ(memory["live"].size(), 1u) << memory;
    EXPECT_EQ(memory["live"][0]["image"], "loader.efi");
    EXPECT_GT(memory["live"][0]["blocks"].get<uint64_t>(), 0u);
    EXPECT_GT(memory["live"][0]["bytes"].get<uint64_t>(), 0u);
  }
}

// --fail as fwsim dxe has it: every Read of the kernel file fails with
// the file's natural error, the log marks each injected, and the loader
// gives up before it enters the kernel.
TEST(FwsimUefi, FailedServiceShowsInTheTraceAndTheOutcome) {
  Volume volume({{"kernel.elf", TestKernel().build()}});
  const Result r = Fwsim(
      {"--volume", volume.path.string(), "--json", "--trace", "--fail", "Read", CORVANE_LOADER_IMAGE});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["outcome"]["kind"], "returned") << r.out;
  EXPECT_NE(j["outcome"]["status_name"], "EFI_SUCCESS");
  unsigned reads = 0;
  for (const auto &call : j["calls"]) {
    if (call["service"] != "EFI_FILE_PROTOCOL.Read") continue;
    ++reads;
    EXPECT_EQ(call["result"]["Injected"], "failure") << call;
    EXPECT_EQ(call["status_name"], "EFI_DEVICE_ERROR") << call;
  }
  EXPECT_GE(reads, 1u) << r.out;
  EXPECT_NE(j["debug_console"], kKernelMarker);
}

TEST(FwsimUefi, ArgumentsItCannotUseAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  const Case kCases[] = {
      {{}, "no image given"},
      {{"--gop", "1024x768/1000", CORVANE_LOADER_IMAGE},
       "fewer pixels per scanline than its width"},
      {{"--gop", "800x600", "--gop-mode", "1", CORVANE_LOADER_IMAGE},
       "--gop-mode 1 is out of range: there are 1 modes"},
      {{"--volume", "/nonexistent/folder", CORVANE_LOADER_IMAGE},
       "--volume /nonexistent/folder is not a folder"},
      {{"--frobnicate", CORVANE_LOADER_IMAGE}, "unknown option --frobnicate"},
      {{"--gop-mode", "4294967297", CORVANE_LOADER_IMAGE},
       "--gop-mode: \"4294967297\" is not a 32-bit number (decimal or 0x hex)"},
      {{"--gop-mode", "010", CORVANE_LOADER_IMAGE}, "--gop-mode 10 is out of range"},
      {{"--gop-mode"}, "--gop-mode: 1 required N missing"},
      {{"/nonexistent/app.efi"}, "cannot open image file /nonexistent/app.efi: no such file"},
      {{CORVANE_LOADER_IMAGE, CORVANE_LOADER_IMAGE}, "unexpected argument"},
      {{"--fail", "Read=EFI_NOPE", CORVANE_LOADER_IMAGE},
       "--fail: status \"EFI_NOPE\" is not a 64-bit number (decimal or 0x hex) nor a status name"},
  };
  for (const Case &c : kCases) {
    const Result r = Fwsim(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(FwsimUefi, JsonReplacesBytesThatAreNotUtf8) {
  ElfSegment segment = KernelSegment();
  // The marker is the single byte 0xFF, which occurs nowhere in valid UTF-8, so the debug console
  // cannot go into JSON as it is.
  segment.bytes = KernelCode(kKernelBase, kKernelData, "\xff", false, kKernelExitCode);
  Volume volume({{"kernel.elf", ElfBuilder().entry(kKernelBase).segment(segment).build()}});
  const fs::path image = volume.path / "loader-\xff.efi";
  // The copy's name carries the same byte, which brings the image path into the test as a second
  // source of invalid text.
  fs::copy_file(CORVANE_LOADER_IMAGE, image);
  const Result r = Fwsim({"--volume", volume.path.string(), "--json", image.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["outcome"]["kind"], "exited");
  // EF BF BD is the UTF-8 encoding of U+FFFD, so one bad byte turns into three.
  EXPECT_EQ(j["debug_console"], "\xEF\xBF\xBD") << "U+FFFD for the byte 0xFF";
  EXPECT_TRUE(j["image"].get<std::string>().ends_with("loader-\xEF\xBF\xBD.efi"));
}

// A store or screenshot path that is not a file is refused before the run; a
// screenshot that cannot be written fails the command after it.
TEST(FwsimUefi, StoreAndScreenshotThatCannotBeWrittenAreErrors) {
  Volume volume({{"kernel.elf", TestKernel().build()}});
  const fs::path fifo = volume.path / "store.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = volume.path.string();
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case kCases[] = {
      {{"--variables", dir}, "--variables " + dir + " is a directory, not a file"},
      {{"--variables", fifo.string()}, "is not a regular file (a FIFO, socket or device)"},
      {{"--screenshot", dir}, "--screenshot " + dir + " is a directory, not a file"},
      {{"--screenshot", dir + "/no-such-folder/screen.png"}, "is in a folder that does not exist"},
  };
  for (const Case &c : kCases) {
    std::vector<std::string> args = {"--volume", dir};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(CORVANE_LOADER_IMAGE);
    const Result r = Fwsim(args);
    EXPECT_EQ(r.code, 2) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace corvane::test
