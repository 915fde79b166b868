// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "CommandRun.h"
#include "cli/PeiCommand.h"

namespace corvane::test {
namespace {

const std::string kImages = CORVANE_IMAGE_DIR;
const std::string kRouter = kImages + "/status-router.efi";
const std::string kRecorder = kImages + "/status-recorder.efi";

CommandRun Fwsim(const std::vector<std::string> &args) {
  return RunCaptured("pei", sim::cli::RunPeiCommand, args);
}

// `message` is a fragment that must occur somewhere in the error stream, so the wording around it
// may change without breaking a case.
struct ArgumentCase {
  std::vector<std::string> args;
  const char *message;
};

TEST(FwsimPei, BadArgumentsExitWithTwoAndNameTheProblem) {
  const ArgumentCase cases[] = {
      {{}, "no image given"},
      {{"--frobnicate", kRouter}, "unknown option --frobnicate"},
      {{"--host-bridge", "pc", kRouter}, "--host-bridge: \"pc\": expected 440fx or q35"},
      {{"--host-bridge"}, "--host-bridge: 1 required 440fx|q35 missing"},
      {{"--report", "1", kRouter}, "--report: \"1\": expected TYPE,VALUE[,INSTANCE]"},
      {{"--report", "1,2,3,4", kRouter}, "expected TYPE,VALUE[,INSTANCE]"},
      {{"--report", "0x1,zz", kRouter}, "--report VALUE: \"zz\" is not a 32-bit number"},
      {{"--report", "1,0x100000000", kRouter}, "\"0x100000000\" is not a 32-bit number"},
      {{"--report", "1,-1", kRouter}, "\"-1\" is not a 32-bit number"},
      {{"--report", "1,2,4294967296", kRouter}, "\"4294967296\" is not a 32-bit number"},
      {{"--fail", "LocatePpi#0", kRouter}, "--fail: call numbers count from 1, not 0"},
      {{"--fail", "=EFI_NOT_FOUND", kRouter}, "--fail: no service named"},
      {{"/nonexistent/x.efi"}, "cannot open image file /nonexistent/x.efi: no such file"},
      {{testing::TempDir()}, "is a directory, not a file"},
  };
  for (const ArgumentCase &c : cases) {
    CommandRun r = Fwsim(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << "expected \"" << c.message << "\" in: " << r.err;
  }
}

TEST(FwsimPei, MalformedImageExitsWithTwoNamingTheFault) {
  std::string path = testing::TempDir() + "/not-an-image.efi";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the command opens the file. The text is 78 bytes, more than the 64 of a DOS header, so the
  // magic check is what rejects it, not a length check.
  std::ofstream(path)
      << "plain text, not a PE file at all, but long enough for a DOS header check......";
  CommandRun r = Fwsim({path});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("bad DOS magic"), std::string::npos) << r.err;
}

TEST(FwsimPei, JsonReportsTheLogAfterRouterAndRecorderWrap) {
  std::vector<std::string> args{"--json"};
  for (uint32_t i = 1; i <= 86; ++i) {
    args.push_back("--report");
    args.push_back("0x1," + std::to_string(0x03031000 + i) + "," + std::to_string(i));
  }
  args.push_back(kRouter);
  args.push_back(kRecorder);
  CommandRun r = Fwsim(args);
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["outcome"], (nlohmann::json{{"kind", "completed"}}));
  EXPECT_EQ(j["debug_console"], "");
  ASSERT_EQ(j["entries"].size(), 2u);
  EXPECT_EQ(j["entries"][0],
            (nlohmann::json{
                {"image", "status-router.efi"}, {"status", 0}, {"status_name", "EFI_SUCCESS"}}));
  EXPECT_EQ(j["entries"][1]["image"], "status-recorder.efi");
  ASSERT_EQ(j["reports"].size(), 86u);
  EXPECT_EQ(j["reports"][85]["status"], 0);
  EXPECT_EQ(j["reports"][85]["status_name"], "EFI_SUCCESS");
  ASSERT_EQ(j["hobs"].size(), 4u);
  EXPECT_EQ(j["hobs"][0], (nlohmann::json{{"type", 1}, {"length", 56}}));
  EXPECT_EQ(j["hobs"][2],
            (nlohmann::json{
                {"type", 4}, {"length", 1056}, {"guid", "060CC026-4C0D-4DDA-8F41-595FEF00A502"}}));
  EXPECT_EQ(j["hobs"][3]["type"], 0xFFFF);
  const nlohmann::json &log = j["status_log"];
  EXPECT_EQ(log["wrap_count"], 1);
  EXPECT_EQ(log["next_slot"], 1);
  EXPECT_EQ(log["slot_count"], 85);
  ASSERT_EQ(log["records"].size(), 85u);
  EXPECT_EQ(
      log["records"][0],
      (nlohmann::json{{"slot", 0}, {"type", 1}, {"value", 0x03031000 + 86}, {"instance", 86}}));
  EXPECT_EQ(log["records"][84]["instance"], 85);
  EXPECT_GT(j["instructions"].get<uint64_t>(), 0u);
}

// The PM block's programming at sleep-resume's entry, on both chipsets: the
// PCI writes in order and the final value of each register touched, in the
// JSON and in the text.
TEST(FwsimPei, ReportShowsThePmTimerProgramming) {
  struct Case {
    const char *bridge, *function;
    unsigned base, enable;
    uint32_t baseValue, enableValue;
  };
  const Case kCases[] = {{"440fx", "0:1.3", 0x40, 0x80, 0xB001, 0x01},
                         {"q35", "0:31.0", 0x40, 0x44, 0x0601, 0x80}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.bridge);
    const std::string image = kImages + "/sleep-resume.efi";
    const CommandRun json = Fwsim({"--json", "--host-bridge", c.bridge, image});
    ASSERT_EQ(json.code, 0) << json.err << json.out;
    const nlohmann::json pci = json.json()["pci"];
    std::vector<nlohmann::json> writes;
    for (const auto &a : pci["accesses"])
      if (a["op"] == "write") writes.push_back(a);
    ASSERT_EQ(writes.size(), 2u) << pci;
    const auto row = [&](unsigned reg, unsigned width, uint32_t value) {
      return nlohmann::json{
          {"function", c.function}, {"register", reg}, {"width", width}, {"value", value}};
    };
    const auto write = [&](unsigned reg, unsigned width, uint32_t value) {
      nlohmann::json j = row(reg, width, value);
      j["op"] = "write";
      return j;
    };
    EXPECT_EQ(writes[0], write(c.base, 4, c.baseValue));
    EXPECT_EQ(writes[1], write(c.enable, 1, c.enableValue));
    const auto &registers = pci["registers"];
    EXPECT_NE(std::find(registers.begin(), registers.end(), row(c.base, 4, c.baseValue)),
              registers.end())
        << registers;
    EXPECT_EQ(pci["address_register"], 0);
    const CommandRun text = Fwsim({"--host-bridge", c.bridge, image});
    EXPECT_NE(text.out.find(fmt::format("pci register: {} 0x{:02x} = 0x{:08x}\n", c.function,
                                        c.base, c.baseValue)),
              std::string::npos)
        << text.out;
  }
}

// With no router loaded the recorder's PPI lookup fails with Not Found and its assertion halts the
// guest. The entry point never returns, so `entries` is empty, and there is no log to report.
TEST(FwsimPei, RecorderAloneHaltsQuotingItsAssertion) {
  CommandRun r = Fwsim({"--json", kRecorder});
  EXPECT_EQ(r.code, 1);
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["outcome"]["kind"], "halted");
  std::string assertion = j["outcome"]["assertion"];
  EXPECT_TRUE(assertion.starts_with("ASSERT ")) << assertion;
  EXPECT_TRUE(assertion.ends_with("): !EFI_ERROR (Status)")) << assertion;
  // The console holds two lines about the failure. The outcome quotes the one starting with
  // "ASSERT ", and the status itself is found only in the ASSERT_EFI_ERROR line.
  EXPECT_NE(j["debug_console"].get<std::string>().find("ASSERT_EFI_ERROR (Status = Not Found)"),
            std::string::npos);
  EXPECT_TRUE(j["entries"].empty());
  EXPECT_TRUE(j["status_log"].is_null());

  CommandRun text = Fwsim({kRecorder});
  EXPECT_EQ(text.code, 1);
  EXPECT_NE(text.out.find("outcome: halted"), std::string::npos) << text.out;
}

// Without a debug console no ASSERT line says what failed, so the halt names
// where: the halt loop and the recorder's line that called the assertion.
TEST(FwsimPei, RecorderHaltWithoutDebugConsoleNamesItsSourceLine) {
  CommandRun r = Fwsim({"--json", "--no-debug-console", kRecorder});
  EXPECT_EQ(r.code, 1);
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["outcome"]["kind"], "halted");
  std::string detail = j["outcome"]["detail"];
  EXPECT_TRUE(
      std::regex_search(detail, std::regex(R"(\(HaltForDebugger\+0x[0-9a-f]+, firmware/support/)")))
      << detail;
  EXPECT_TRUE(std::regex_search(
      detail, std::regex(R"(called from status-recorder\.efi\+0x[0-9a-f]+ \([^,]+, )"
                         R"(firmware/status-recorder/StatusRecorder\.cpp:[1-9][0-9]*\))")))
      << detail;
}

TEST(FwsimPei, TextListsEntriesHobsAndTheLogOldestFirst) {
  CommandRun r = Fwsim(
      {"--report", "1,0x03031006", "--report", "0x80000002,0x03030000,2", kRouter, kRecorder});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("status-router.efi: EFI_SUCCESS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status code log: wrap_count 0, next_slot 2, slot_count 85"),
            std::string::npos)
      << r.out;
  size_t first = r.out.find(
      "slot  0: type 0x00000001 (EFI_PROGRESS_CODE) value 0x03031006 (EFI_SOFTWARE_PEI_MODULE)");
  size_t second =
      r.out.find("slot  1: type 0x80000002 (EFI_ERROR_CODE | EFI_ERROR_MAJOR) value 0x03030000");
  // Both positions are checked before they are compared: npos is the largest size_t, so a missing
  // second line would otherwise pass the "less than" test.
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(second, std::string::npos) << r.out;
  EXPECT_LT(first, second);
}

// --fail as fwsim dxe has it: the router's second InstallPpi fails with
// that service's natural error, the log marks the call injected, and the
// router halts on the failure; a status named on the command line is the
// one the module gets.
TEST(FwsimPei, FailedServiceShowsInTheTraceAndTheOutcome) {
  const CommandRun r = Fwsim({"--json", "--trace", "--fail", "InstallPpi#2", kRouter});
  EXPECT_EQ(r.code, 1) << r.err;
  const nlohmann::json j = r.json();
  EXPECT_EQ(j["outcome"]["kind"], "halted") << r.out;
  std::vector<nlohmann::json> installs;
  for (const auto &call : j["calls"])
    if (call["service"] == "PeiServices.InstallPpi") installs.push_back(call);
  ASSERT_EQ(installs.size(), 2u) << r.out;
  EXPECT_FALSE(installs[0]["result"].contains("Injected"));
  EXPECT_EQ(installs[1]["result"]["Injected"], "failure");
  EXPECT_EQ(installs[1]["status_name"], "EFI_OUT_OF_RESOURCES");

  const CommandRun named = Fwsim({"--trace", "--fail", "LocatePpi=EFI_ACCESS_DENIED", kRouter});
  EXPECT_NE(named.out.find("call: PeiServices.LocatePpi() -> EFI_ACCESS_DENIED {Injected=failure}"),
            std::string::npos)
      << named.out;
}

TEST(FwsimPei, TraceListsTheModulesServiceCallsInOrder) {
  CommandRun json = Fwsim({"--trace", "--json", kRouter, kRecorder});
  ASSERT_EQ(json.code, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  ASSERT_TRUE(j["calls"].is_array());
  std::vector<std::string> services;
  for (const auto &call : j["calls"]) services.push_back(call["service"]);
  // The router's table and PPIs, then the recorder finding the handler PPI.
  const std::vector<std::string> kFirst = {"PeiServices.CreateHob", "PeiServices.InstallPpi",
                                           "PeiServices.LocatePpi", "PeiServices.InstallPpi",
                                           "PeiServices.LocatePpi"};
  ASSERT_GE(services.size(), kFirst.size()) << json.out;
  EXPECT_EQ(std::vector<std::string>(services.begin(), services.begin() + 5), kFirst);
  EXPECT_EQ(j["calls"][4]["args"]["Guid"], "EFI_PEI_RSC_HANDLER_PPI");
  EXPECT_EQ(j["calls"][4]["status"], "EFI_SUCCESS");
  EXPECT_EQ(j["calls"][4]["status_name"], "EFI_SUCCESS");
  EXPECT_EQ(j["calls"][4]["status_code"], 0);
  EXPECT_FALSE(nlohmann::json::parse(Fwsim({"--json", kRouter}).out).contains("calls"));
  EXPECT_FALSE(j.contains("calls_left_out"));

  // Rows of one service beyond the log's cap are counted, not listed: each
  // report goes through the recorder's handler, which finds its log HOB.
  CommandRun many = Fwsim({"--trace", "--json", "--report", "1,2", "--repeat", "1005", kRouter,
                           kRecorder});
  ASSERT_EQ(many.code, 0) << many.err;
  const nlohmann::json m = nlohmann::json::parse(many.out);
  size_t hobLists = 0;
  for (const auto &call : m["calls"]) hobLists += call["service"] == "PeiServices.GetHobList";
  EXPECT_EQ(hobLists, 1000u);
  EXPECT_GT(m["calls_left_out"]["PeiServices.GetHobList"].get<uint64_t>(), 1000u);

  CommandRun text = Fwsim({"--trace", kRouter});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("call: ")) << text.out;
  EXPECT_NE(text.out.find("call: PeiServices.InstallPpi("), std::string::npos) << text.out;
}

}  // namespace
}  // namespace corvane::test
