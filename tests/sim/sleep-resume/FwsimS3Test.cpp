// SPDX-License-Identifier: BSD-2-Clause
// `fwsim pei --s3` on the shipped example scenarios: exit codes, the JSON
// keys and the story.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>

#include "ReportSchema.h"
#include "S3Fixture.h"
#include "cli/PeiCommand.h"
#include "s3/S3Layout.h"

namespace corvane::test {
namespace {

using nlohmann::json;

// The caller identity sleep-resume passes with every status code it reports.
constexpr const char *kSleepResumeCallerId = "89E549B0-7CFE-449D-9BA3-10D8B2312D71";

// One finished command: its exit code and the full text of its two output streams. The tests read
// JSON or the story from out and error messages from err.
struct CommandRun {
  int code;
  std::string out, err;
};

// Runs the command in this process and hands its arguments, exit code and standard output to
// ExpectReportMatchesSchema before returning, so a test that goes through here also puts its run
// to the schema check, whether it expects success or failure.
CommandRun Fwsim(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = sim::cli::RunPeiCommand(args, out, err);
  ExpectReportMatchesSchema("pei", args, code, out.str());
  return {code, out.str(), err.str()};
}

std::string Example(const std::string &name) {
  return std::string(CORVANE_SOURCE_DIR) + "/examples/s3/" + name;
}

// Names the status router and the recorder ahead of sleep-resume, the set with which the tests
// below look at both status_log and s3.status_codes. Several tests that need neither name
// sleep-resume alone.
CommandRun FwsimS3Json(const std::string &example) {
  return Fwsim({"--s3", Example(example), "--json", ImagePath("status-router.efi"),
                ImagePath("status-recorder.efi"), ImagePath("sleep-resume.efi")});
}

// Picks the values of the progress codes out of status_log, in the order of its records array, so
// a test can compare the whole sequence at once.
std::vector<uint64_t> ProgressCodes(const json &j) {
  std::vector<uint64_t> values;
  const json &log = j["status_log"];
  // Until the log wraps, only the slots below next_slot hold records: with wrap_count 0 and
  // next_slot 2, records 0 and 1 are read. After a wrap the slots have all been written, so
  // slot_count is the bound; next_slot would then cut records off.
  uint64_t count =
      log["wrap_count"] == 0 ? log["next_slot"].get<uint64_t>() : log["slot_count"].get<uint64_t>();
  for (uint64_t i = 0; i < count; ++i) {
    const json &r = log["records"][i];
    // Type 1 is a progress code. A record of another type, such as the 0x80000002 that
    // no-facs.json ends with, is left out.
    if (r["type"] == 1) values.push_back(r["value"]);
  }
  return values;
}

TEST(FwsimS3, Smm64ExampleWakesInThirtyTwoBitProtectedModeWithTheProgressCodesLogged) {
  CommandRun r = FwsimS3Json("smm64-32bit-wake.json");
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  json j = json::parse(r.out);
  const json &wake = j["outcome"]["wake"];
  EXPECT_EQ(j["outcome"]["kind"], "woke");
  EXPECT_EQ(wake["mode"], "protected32");
  EXPECT_EQ(wake["cs_bits"], 32);
  uint64_t cr0 = wake["cr0"], efer = wake["efer"];
  // The mask covers bit 31 (PG) and bit 0 (PE), so a result of 1 demands PE and rules out PG in
  // one comparison.
  EXPECT_EQ(cr0 & 0x80000001u, 1u) << "PE set, PG clear";
  // 0x500 is 0x100 (LME, bit 8) plus 0x400 (LMA, bit 10): long mode must be switched off as well
  // as inactive.
  EXPECT_EQ(efer & 0x500u, 0u) << "LME and LMA clear";
  // The whole list is compared, so a missing, extra or reordered progress code fails here.
  EXPECT_EQ(ProgressCodes(j), (std::vector<uint64_t>{0x03031005, 0x03031006}));
  for (const char *key : {"apic_commands", "smram", "smm_messages", "ppis_installed", "executor",
                          "smm_resume", "story"}) {
    EXPECT_TRUE(j["s3"].contains(key)) << key;
  }
  // One SMI command goes to the other processors and one to this processor.
  EXPECT_EQ(j["s3"]["apic_commands"].size(), 2u);
  EXPECT_EQ(j["s3"]["smram"][0],
            (json{{"op", "open"}, {"index", 0}, {"status", 0}, {"status_name", "EFI_SUCCESS"}}));
  // A message without data is just its header: a 16-byte GUID and an 8-byte length make 24 bytes.
  EXPECT_EQ(j["s3"]["smm_messages"][0]["size"], 24);
  EXPECT_TRUE(j["s3"]["smm_resume"]["entered"]);
  EXPECT_GE(j["stacks"].size(), 3u) << "the PEI stack, the SMM resume stack, the boot script stack";
}

// What one shipped scenario must end with. A null mode marks a scenario that halts and so has no
// wake to compare.
struct ExampleCase {
  const char *file;
  int code;
  const char *kind;
  const char *mode;  // of the wake
};

TEST(FwsimS3, EveryExampleEndsAsItsNameSays) {
  const ExampleCase cases[] = {
      {"no-smm-32bit-wake.json", 0, "woke", "protected32"},
      {"smm32-16bit-wake.json", 0, "woke", "real16"},
      {"x2apic-smm64-16bit-wake.json", 0, "woke", "real16"},
      {"script-error.json", 0, "woke", "protected32"},
      {"no-facs.json", 1, "halted", nullptr},
      {"64bit-wake-request.json", 1, "halted", nullptr},
  };
  // Holds the report of no-facs.json past the loop, where its status codes are looked at more
  // closely.
  json noFacs;
  for (const ExampleCase &c : cases) {
    CommandRun r = FwsimS3Json(c.file);
    EXPECT_EQ(r.code, c.code) << c.file << "\n" << r.err;
    // With exceptions turned off, bad JSON gives a discarded value instead of a throw, so the
    // assertion below can name the scenario that produced it.
    json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << c.file;
    EXPECT_EQ(j["outcome"]["kind"], c.kind) << c.file;
    if (c.mode) {
      EXPECT_EQ(j["outcome"]["wake"]["mode"], c.mode) << c.file;
    }
    // The file name is a C string pointer, so it is turned into a std::string to compare the
    // characters rather than the addresses.
    if (std::string(c.file) == "no-facs.json") noFacs = j;
  }
  // no-facs halts right after the OS-wake error code.
  const json &codes = noFacs["s3"]["status_codes"];
  // Must stop the test here, because back() on an empty array is undefined.
  ASSERT_FALSE(codes.empty());
  // Compares the whole object, so a key added to or dropped from a status code entry fails too.
  // Only the last entry is checked; others may come before it.
  EXPECT_EQ(codes.back(), (json{{"type", 0x80000002u},
                                 {"value", 0x03031004u},
                                 {"instance", 0},
                                 {"caller_id", kSleepResumeCallerId}}));
}

// The data segments and the descriptor table the operating system is entered
// with: the module's resume GDT and its 32-bit data selector for the 32-bit
// vector; for the 16-bit vector, real-mode selectors of 0 and the table the
// real-mode transfer loaded on its way down (never the module's).
TEST(FwsimS3, TheWakeGivesTheDataSelectorsAndTheGdtr) {
  // One expected register set. The single data value stands for five segment registers, and the
  // text is the matching part of the story, ending at "0x" so that the table's base address stays
  // open.
  struct WakeCase {
    const char *file;
    uint16_t data;  // DS, ES, SS, FS and GS
    uint16_t gdtrLimit;
    const char *text;
  };
  // Selector 0x18 is entry 3 of the table (0x18 / 8). A GDTR limit is the size in bytes less one,
  // so 0x47 is 72 bytes, or nine 8-byte entries, and 0x2F is 48 bytes, or six.
  const WakeCase cases[] = {
      {"smm64-32bit-wake.json", 0x18, 0x47,
       "DS 0x18, ES 0x18, SS 0x18, FS 0x18, GS 0x18, GDTR 0x47 at 0x"},
      {"smm32-16bit-wake.json", 0, 0x2F, "DS 0x0, ES 0x0, SS 0x0, FS 0x0, GS 0x0, GDTR 0x2f at 0x"},
  };
  for (const WakeCase &c : cases) {
    CommandRun r = FwsimS3Json(c.file);
    ASSERT_EQ(r.code, 0) << c.file << r.err;
    // Taken by value: the parsed document is a temporary that is gone at the end of this
    // statement, and a reference into it would dangle.
    const json wake = json::parse(r.out)["outcome"]["wake"];
    for (const char *key : {"ds", "es", "ss", "fs", "gs"})
      EXPECT_EQ(wake[key], c.data) << c.file << " " << key;
    EXPECT_EQ(wake["gdtr"]["limit"], c.gdtrLimit) << c.file;
    const uint64_t base = wake["gdtr"]["base"];
    // True when the base lies in the 0x1000 bytes that start at kRealModeTransferData.
    const bool transferTable = base >= sim::s3::layout::kRealModeTransferData &&
                               base < sim::s3::layout::kRealModeTransferData + 0x1000;
    // Checks both directions: a real16 wake must have its table in the transfer's data, and a
    // protected32 wake must have it somewhere else.
    EXPECT_EQ(transferTable, wake["mode"] == "real16") << c.file << " GDTR base " << base;

    // The same scenario again without --json, to see that the story gives the values the JSON
    // gave.
    CommandRun text = Fwsim({"--s3", Example(c.file), ImagePath("status-router.efi"),
                             ImagePath("status-recorder.efi"), ImagePath("sleep-resume.efi")});
    EXPECT_NE(text.out.find(c.text), std::string::npos) << c.text << " in:\n" << text.out;
  }
}

// Every status code of the resume path names its caller and instance, as
// the reports of a plain run have the same keys (with no caller).
TEST(FwsimS3, StatusCodesOfTheResumePathNameTheirCaller) {
  CommandRun r = FwsimS3Json("smm64-32bit-wake.json");
  ASSERT_EQ(r.code, 0) << r.err;
  const json codes = json::parse(r.out)["s3"]["status_codes"];
  // The size is fixed at two, so the loop below cannot pass by having nothing to look at.
  ASSERT_EQ(codes.size(), 2u) << codes;
  for (const json &code : codes) {
    EXPECT_EQ(code["caller_id"], kSleepResumeCallerId) << code;
    EXPECT_EQ(code["instance"], 0) << code;
  }
  // A report made from the command line as type, value and instance: the 2 must come back as the
  // instance, and as nobody named a caller, caller_id must be present but null.
  CommandRun plain = Fwsim({"--json", "--report", "1,0x03031005,2", ImagePath("status-router.efi")});
  ASSERT_EQ(plain.code, 0) << plain.err;
  const json report = json::parse(plain.out)["reports"][0];
  EXPECT_EQ(report["instance"], 2);
  EXPECT_TRUE(report["caller_id"].is_null()) << report;
}

TEST(FwsimS3, TheTextOutputTellsTheResumeAsAStory) {
  CommandRun r = Fwsim({"--s3", Example("smm64-32bit-wake.json"), ImagePath("sleep-resume.efi")});
  ASSERT_EQ(r.code, 0) << r.err;
  const char *steps[] = {"S3 resume:",
                         "S3RestoreConfig2 called",
                         "lock boxes restored in place",
                         "SMM resume code (SMMS3_64) entered in long64",
                         "SMI to every other processor",
                         "SMI to this processor",
                         "SMRAM close region 0",
                         "SMRAM lock region 0",
                         "PPI installed: S3SmmInitDone",
                         "SMM signal S3SmmInitDone",
                         "boot script executor entered",
                         "SMM signal EndOfS3Resume",
                         "woke at the x_waking_vector",
                         "stacks:"};
  // Each search starts where the previous step was found, which is what checks the order and not
  // just the presence of the steps.
  size_t at = 0;
  for (const char *step : steps) {
    size_t found = r.out.find(step, at);
    EXPECT_NE(found, std::string::npos) << "\"" << step << "\" in order in:\n" << r.out;
    // After a miss the position stays put. Storing npos would make the later searches fail as well
    // and hide which step is really absent.
    if (found != std::string::npos) at = found;
  }
}

// The trace names the PPIs the resume path looks up, as fwsim uefi names
// protocols.
TEST(FwsimS3, TheTraceNamesThePpisOfTheResumePath) {
  CommandRun r =
      Fwsim({"--s3", Example("smm64-32bit-wake.json"), "--trace", ImagePath("sleep-resume.efi")});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char *call :
       {"LocatePpi(Guid=EFI_PEI_MM_ACCESS_PPI, Instance=0) -> EFI_SUCCESS",
        "LocatePpi(Guid=EFI_PEI_MM_COMMUNICATION_PPI, Instance=0) -> EFI_SUCCESS"})
    EXPECT_NE(r.out.find(call), std::string::npos) << call << " in:\n" << r.out;
}

TEST(FwsimS3, AScenarioItCannotUseExitsWithTwo) {
  std::string bad = testing::TempDir() + "/bad-scenario.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the command reads it. The misspelt key has to be refused by its full path, not ignored.
  std::ofstream(bad) << R"({"facs": {"verison": 2}})";
  CommandRun r = Fwsim({"--s3", bad, ImagePath("sleep-resume.efi")});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("facs.verison: unknown key"), std::string::npos) << r.err;
  CommandRun missing = Fwsim({"--s3", "/nonexistent/s.json", ImagePath("sleep-resume.efi")});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("--s3 /nonexistent/s.json does not exist"), std::string::npos)
      << missing.err;
  // A value nested far too deep, or far too long, costs one short line.
  struct Hostile {
    std::string text, message;
  };
  // The long value must be cut in the message: of 100000 characters, 39 are quoted and "..."
  // stands for the rest.
  const Hostile kHostile[] = {
      {R"({"facs": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "nested deeper than 32 levels"},
      {R"({"facs": {"version": ")" + std::string(100000, 'x') + R"("}})",
       "facs.version: \"" + std::string(39, 'x') + "... is not a number"},
  };
  for (const Hostile &h : kHostile) {
    const std::string path = testing::TempDir() + "/hostile-scenario.json";
    std::ofstream(path) << h.text;
    CommandRun r = Fwsim({"--s3", path, ImagePath("sleep-resume.efi")});
    EXPECT_EQ(r.code, 2) << r.err.substr(0, 200);
    EXPECT_NE(r.err.find(h.message), std::string::npos) << r.err.substr(0, 200);
    // Bounds the whole error text, so a message that repeats the 100000-character input fails even
    // if it also contains the expected words.
    EXPECT_LT(r.err.size(), 300u);
  }
}

// --interrupts on: the entry state of every call, shown at each hand-over in
// the JSON and the story; the scenario's "interrupts" key wins for the resume.
TEST(FwsimS3, TheInterruptFlagOfTheCallerIsReportedAtEveryHandOver) {
  const std::vector<std::string> images = {ImagePath("status-router.efi"),
                                           ImagePath("status-recorder.efi"),
                                           ImagePath("sleep-resume.efi")};
  // Appends the three images after the options, so each call below lists only the options it
  // varies.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), images.begin(), images.end());
    return Fwsim(args);
  };
  CommandRun on = run({"--interrupts", "on", "--s3", Example("smm64-32bit-wake.json"), "--json"});
  ASSERT_EQ(on.code, 0) << on.err;
  json j = json::parse(on.out);
  EXPECT_EQ(j["s3"]["called_with_interrupts"], true);
  EXPECT_EQ(j["s3"]["smm_resume"]["state"]["interrupts"], true);
  EXPECT_EQ(j["s3"]["executor"]["state"]["interrupts"], true);
  // The caller had interrupts on, yet the operating system must be entered with them off.
  EXPECT_EQ(j["outcome"]["wake"]["interrupts"], false);

  CommandRun text = run({"--interrupts", "on", "--s3", Example("smm64-32bit-wake.json")});
  ASSERT_EQ(text.code, 0) << text.err;
  for (const char *line : {"S3RestoreConfig2 called at ", "SMM resume code (SMMS3_64) entered in ",
                           "boot script executor entered in "}) {
    size_t at = text.out.find(line);
    ASSERT_NE(at, std::string::npos) << line << " in:\n" << text.out;
    // Cuts out the one line of this hand-over, so that ", interrupts on" on a neighbouring line
    // cannot satisfy the check.
    const std::string rest = text.out.substr(at, text.out.find('\n', at) - at);
    EXPECT_NE(rest.find(", interrupts on"), std::string::npos) << rest;
  }
  const size_t woke = text.out.find("woke: protected32");
  ASSERT_NE(woke, std::string::npos) << text.out;
  EXPECT_EQ(text.out.substr(woke, text.out.find('\n', woke) - woke).ends_with(", interrupts off"),
            true)
      << text.out;

  const std::string off = testing::TempDir() + "/interrupts-off.json";
  // The scenario says off while the command line says on; the results below must follow the
  // scenario.
  std::ofstream(off) << R"({"interrupts": false, "smm": {}})";
  CommandRun keyed = run({"--interrupts", "on", "--s3", off, "--json"});
  ASSERT_EQ(keyed.code, 0) << keyed.err;
  json k = json::parse(keyed.out);
  EXPECT_EQ(k["s3"]["called_with_interrupts"], false);
  EXPECT_EQ(k["s3"]["executor"]["state"]["interrupts"], false);

  struct Bad {
    std::vector<std::string> args;
    std::string scenario, message;
  };
  // The first two cases are wrong on the command line with a usable scenario, the last two wrong
  // in the scenario with no option given. In JSON only true and false count: neither the string
  // "on" nor the number 1 is converted.
  const Bad kBad[] = {
      {{"--interrupts", "yes"}, "{}", "--interrupts: \"yes\": expected on or off"},
      {{"--interrupts", ""}, "{}", "--interrupts: \"\": expected on or off"},
      {{}, R"({"interrupts": "on"})", "interrupts: \"on\" is not true or false"},
      {{}, R"({"interrupts": 1})", "interrupts: 1 is not true or false"},
  };
  for (const Bad &b : kBad) {
    const std::string path = testing::TempDir() + "/interrupts-bad.json";
    std::ofstream(path) << b.scenario;
    std::vector<std::string> args = b.args;
    args.insert(args.end(), {"--s3", path, ImagePath("sleep-resume.efi")});
    CommandRun r = Fwsim(args);
    EXPECT_EQ(r.code, 2) << b.message;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
}

// A lock box of 4 GiB: with its ranges given it costs the host nothing
// (its bytes are never materialised); without them it is refused, naming the
// key, before anything is allocated.
TEST(FwsimS3, AHugeLockBoxIsCheckedBeforeAnythingIsAllocated) {
  const std::string path = testing::TempDir() + "/huge-box.json";
  // Left without its closing brace, so that the first file can add "from" and "copy" to the box
  // and the second can close it as it is. The size 0xFFFFFFFF is one byte short of 4 GiB.
  const std::string huge =
      R"({"guid": "11111111-2222-3333-4444-555555555555", "size": "0xFFFFFFFF")";
  std::ofstream(path) << R"({"lock_boxes": ["acpi_s3_pointer", "acpi_s3_context", )"
                      << R"("executor_pointer", "executor_context", )" << huge
                      << R"(, "from": "0x200000", "copy": "0x300000"}]})";
  const CommandRun ranged =
      Fwsim({"--s3", path, ImagePath("status-router.efi"), ImagePath("status-recorder.efi"),
             ImagePath("sleep-resume.efi")});
  // Only a refusal of the scenario is ruled out; how the resume itself ends is left open.
  EXPECT_NE(ranged.code, 2) << ranged.err;
  struct rusage children {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  // On Linux ru_maxrss is in KiB, so 1 << 20 means 1 GiB. The figure is that of the largest child
  // waited for so far, which includes children of earlier tests in the same process.
  EXPECT_LT(children.ru_maxrss, 1L << 20) << "KiB at the peak of a child: no 4 GiB buffer";

  std::ofstream(path) << R"({"lock_boxes": [)" << huge << "}]}";
  const CommandRun unranged = Fwsim({"--s3", path, ImagePath("sleep-resume.efi")});
  EXPECT_EQ(unranged.code, 2);
  EXPECT_NE(unranged.err.find("lock_boxes[0].size: 0xffffffff bytes do not fit in guest memory"),
            std::string::npos)
      << unranged.err;
}

}  // namespace
}  // namespace corvane::test
