// SPDX-License-Identifier: BSD-2-Clause
// `fwsim dxe` on the real image: the JSON report's keys, the exit codes and
// the messages for what it refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstring>
#include <fstream>
#include <sstream>

#include "DxeFixture.h"
#include "ReportSchema.h"
#include "cli/DxeCommand.h"

namespace corvane::sim::cli {
namespace {

// Each test passes an argument list to Fwsim, which calls RunDxeCommand in this process with two
// string streams, hands the output to the report schema check and returns exit code and texts as
// one Result. With --json the tests parse `out` and look into the report; without it they search
// the text. Runs share state through files that a test names itself: a --variables store carries a
// commit into the next run, and --dump-packages files are read back afterwards. Exit code 0 means
// the run came to its end, even if a driver call returned an error; 1 means that the guest halted
// or ran out of budget; 2 means that the command refused the request or the image.
struct Result {
  int code;
  std::string out, err;
};

// The arguments start after the command's name, so an empty list stands for a bare `fwsim dxe`.
// The streams are local: each call starts with empty output, and a test can run the command
// several times. Refused runs pass through the schema check too, with their arguments and exit
// code.
Result Fwsim(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int code = RunDxeCommand(args, out, err);
  test::ExpectReportMatchesSchema("dxe", args, code, out.str());
  return {code, out.str(), err.str()};
}

TEST(FwsimDxe, JsonHasEveryKeyOfTheReport) {
  // One path for both runs: the first stores the choice there, and the second has to find it.
  dxe::test::TempFile store("fwsim-dxe");
  const Result r = Fwsim({"--json", "--trace", "--unload", "--variables", store.path.string(),
                          "--select", "Change Preferred Resolution for Next Boot=800x600",
                          "--action", "Commit Changes and Exit", CORVANE_DISPLAY_SETUP_IMAGE});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  for (const char *key : {"debug_console", "outcome", "entry", "pcd_sets", "variables", "form",
                          "browser", "unload", "calls", "instructions"})
    EXPECT_TRUE(j.contains(key)) << key;
  EXPECT_EQ(j["outcome"]["kind"], "completed");
  EXPECT_EQ(j["entry"]["status"], 0);
  EXPECT_EQ(j["unload"]["status"], 0);
  EXPECT_EQ(j["form"]["title"], "ZELVOR Platform Configuration");
  const nlohmann::json &questions = j["form"]["questions"];
  // An ASSERT, because the questions are then indexed through a const json, whose operator[] does
  // no bounds check.
  ASSERT_EQ(questions.size(), 4u);
  EXPECT_EQ(questions[0]["kind"], "string");
  EXPECT_EQ(questions[0]["value"], "800x600") << "read again after the commit";
  EXPECT_EQ(questions[1]["kind"], "one-of");
  // An option's value is its place in the list counted from 0, so 800x600 at index 2 is the value
  // 2 expected below.
  EXPECT_EQ(questions[1]["options"][2]["text"], "800x600");
  EXPECT_EQ(questions[1]["value"], 2) << "the value selected before the commit";
  for (const char *key : {"requests", "results", "configurations", "action_request"})
    EXPECT_TRUE(j["browser"].contains(key)) << key;
  // 4 is EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT, the request that the driver's callback
  // returns for the commit question.
  EXPECT_EQ(j["browser"]["action_request"], 4);
  EXPECT_EQ(j["browser"]["configurations"].size(), 1u);
  ASSERT_EQ(j["variables"].size(), 1u);
  EXPECT_EQ(j["variables"][0]["name"], "PlatformConfig");
  // Non-volatile, boot service and runtime access: 1 + 2 + 4.
  EXPECT_EQ(j["variables"][0]["attributes"], 7);
  // Two little-endian 32-bit numbers, width before height: 20 03 00 00 is 0x320 = 800, and 58 02
  // 00 00 is 0x258 = 600.
  EXPECT_EQ(j["variables"][0]["data"], "2003000058020000");

  // No --select and no --action here, so the PCD values below can only come from the variable that
  // the first run left in the store.
  const Result second =
      Fwsim({"--json", "--variables", store.path.string(), CORVANE_DISPLAY_SETUP_IMAGE});
  const nlohmann::json k = nlohmann::json::parse(second.out);
  ASSERT_EQ(k["pcd_sets"].size(), 2u);
  EXPECT_EQ(k["pcd_sets"][0]["token"], 34);
  EXPECT_EQ(k["pcd_sets"][0]["value"], 800);
  EXPECT_EQ(k["pcd_sets"][1]["token"], 35);
  EXPECT_EQ(k["pcd_sets"][1]["value"], 600);
}

// A store too small for PlatformConfig (30 bytes of name, 8 of data): the
// driver's SetVariable fails as on a full flash store, and RouteConfig says so.
TEST(FwsimDxe, AFullVariableStoreFailsTheCommit) {
  // One byte short of what the variable needs: 14 characters and a terminator in UTF-16 are 30
  // bytes, and two 32-bit numbers are 8, together 38.
  const Result r = Fwsim({"--json", "--variable-store-size", "37", "--select",
                          "Change Preferred Resolution for Next Boot=640x480", "--action",
                          "Commit Changes and Exit", CORVANE_DISPLAY_SETUP_IMAGE});
  // The failed commit is a finding in the report, not a failure of the run, so the exit code stays
  // 0.
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_TRUE(j["variables"].empty());
  // RouteConfig is the last exchange because a failed commit is not followed by another read of
  // the form.
  const nlohmann::json &route = j["browser"]["exchanges"].back();
  EXPECT_EQ(route["function"], "RouteConfig");
  EXPECT_EQ(route["status_name"], "EFI_OUT_OF_RESOURCES");
  // A commit that failed leaves the form as it was: nothing new is pending.
  EXPECT_EQ(j["form"]["questions"][0]["value"], "Unset");
  // The other side of the limit: the same steps with one byte more must store the variable, which
  // shows that the size alone made the first run fail.
  const Result fits = Fwsim({"--json", "--variable-store-size", "38", "--select",
                             "Change Preferred Resolution for Next Boot=640x480", "--action",
                             "Commit Changes and Exit", CORVANE_DISPLAY_SETUP_IMAGE});
  EXPECT_EQ(nlohmann::json::parse(fits.out)["variables"].size(), 1u) << "38 bytes just fit";
}

TEST(FwsimDxe, HaltIsExitOne) {
  // The stored choice is what makes the fault strike: without a PlatformConfig variable the
  // driver's entry sets no PCD, so Set32 would not be called and nothing would halt.
  const Result r = Fwsim({"--set-variable",
                          "PlatformConfig,7235C51C-0C80-4CAB-87AC-3B084A6304B1,7,0005000000040000",
                          "--fail", "Set32", CORVANE_DISPLAY_SETUP_IMAGE});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("!RETURN_ERROR (PcdStatus)"), std::string::npos) << r.out;

  // The machine's own limits, as on every command.
  const Result starved =
      Fwsim({"--json", "--budget", "1000", "--no-debug-console", CORVANE_DISPLAY_SETUP_IMAGE});
  // A run that was cut short still writes a whole report, so its JSON can be parsed beside the
  // exit code 1.
  EXPECT_EQ(starved.code, 1);
  EXPECT_EQ(nlohmann::json::parse(starved.out)["outcome"]["kind"], "out_of_budget");
}

// The driver author's calls, made after the steps with the user's own
// strings: NULL, header-only, one block, malformed; the answers with their
// Progress offsets and statuses, in the order given.
TEST(FwsimDxe, DriverCallsReportAnswerProgressAndStatus) {
  // The routing header in the HII string format. GUID holds the 16 bytes in memory order, so
  // 7235C51C-0C80-4CAB-... begins with 1cc53572 800c ab4c, while NAME gives each character as four
  // hex digits.
  const std::string header =
      "GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=004d00610069006e0046006f0072006d0053007400610074"
      "0065&PATH=01041400dfc5dcd907405e4390988970935504b27fff0400";
  // Numbers in the string are hexadecimal: offset 0x20 and width 4 cover bytes 32 to 35, the last
  // four of the 0x24-byte storage.
  const std::string block = header + "&OFFSET=0020&WIDTH=0004";
  // The order of the options is part of the test. The block is extracted once before and once
  // after the RouteConfig that writes 1 to it, so the third and the eighth answer must differ in
  // their value.
  const Result r =
      Fwsim({"--json", "--extract-config", "NULL", "--extract-config", header, "--extract-config",
             block, "--extract-config", header + "&OFFSET=zz", "--route-config", "NULL",
             "--route-config", block + "&VALUE=00000001", "--callback", "changed,3",
             "--extract-config", block, CORVANE_DISPLAY_SETUP_IMAGE});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json calls = nlohmann::json::parse(r.out)["driver_calls"];
  // An ASSERT, since the loop below uses the index of a call to index kExpected, which has eight
  // rows.
  ASSERT_EQ(calls.size(), 8u) << r.out;
  // Progress is an offset in characters from the start of the sent string, and its full length
  // when all of it was taken. For the good RouteConfig that is the block plus "&VALUE=00000001", 7
  // + 8 = 15 characters. The type is json so that nullptr can stand for a null in the report
  // beside the numbers.
  const struct {
    const char *function, *status;
    nlohmann::json progress;
  } kExpected[] = {
      {"ExtractConfig", "EFI_SUCCESS", nullptr},  // NULL: no string to point into
      {"ExtractConfig", "EFI_SUCCESS", header.size()},
      {"ExtractConfig", "EFI_SUCCESS", block.size()},
      {"ExtractConfig", "EFI_INVALID_PARAMETER", header.size()},  // at the '&' before OFFSET=zz
      {"RouteConfig", "EFI_INVALID_PARAMETER", nullptr},
      {"RouteConfig", "EFI_SUCCESS", block.size() + 15},
      {"Callback", "EFI_SUCCESS", nullptr},
      {"ExtractConfig", "EFI_SUCCESS", block.size()},
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i]["function"], kExpected[i].function);
    EXPECT_EQ(calls[i]["status_name"], kExpected[i].status);
    // Callback has no Progress parameter, so its row's null is only a filler and is not compared.
    if (calls[i]["function"] != "Callback") EXPECT_EQ(calls[i]["progress"], kExpected[i].progress);
  }
  // A NULL argument is reported as null and not as the text "NULL", although the option spells it
  // that way.
  EXPECT_TRUE(calls[0]["sent"].is_null());
  // The whole storage for NULL and for the header alone; one block for a block.
  EXPECT_EQ(calls[0]["results"], calls[1]["results"]);
  // WIDTH=0024 is hexadecimal: one block of 36 bytes from offset 0, the whole storage.
  EXPECT_NE(calls[1]["results"].get<std::string>().find("&OFFSET=0000&WIDTH=0024&VALUE="),
            std::string::npos);
  EXPECT_EQ(calls[2]["results"], block + "&VALUE=00000000");
  // A malformed request gets no results at all, not those of the part before the error.
  EXPECT_TRUE(calls[3]["results"].is_null());
  // RouteConfig changed the driver's copy: the later ExtractConfig reads it back.
  EXPECT_EQ(calls[7]["results"], block + "&VALUE=00000001");
  EXPECT_EQ(calls[6]["question"], 3);
  EXPECT_EQ(calls[6]["action_request_name"], "EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT");

  // Without --json each driver call is a line of text; the newline in the expected string makes
  // sure that nothing follows the status.
  const Result text = Fwsim({"--route-config", "NULL", CORVANE_DISPLAY_SETUP_IMAGE});
  EXPECT_NE(text.out.find("driver: RouteConfig(NULL) -> EFI_INVALID_PARAMETER\n"),
            std::string::npos)
      << text.out;
}

// --gop-query-fails can name the GOP that --gop-later installs (which the
// driver queries when the first has no modes).
TEST(FwsimDxe, QueryFailureOfTheLaterGop) {
  const Result r = Fwsim({"--json", "--trace", "--gop", "none", "--gop-later", "800x600",
                          "--gop-query-fails", "later:0", CORVANE_DISPLAY_SETUP_IMAGE});
  // The driver treats the failed query as having no usable list and runs on, so this is no error
  // of the run.
  ASSERT_EQ(r.code, 0) << r.err;
  int failed = 0;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  // The trace puts the protocol's name before the function, as in
  // EFI_GRAPHICS_OUTPUT_PROTOCOL.QueryMode, so the end of the name is compared.
  for (const nlohmann::json &c : j["calls"])
    if (c["service"].get<std::string>().ends_with("QueryMode") && c["status"] == "EFI_DEVICE_ERROR")
      ++failed;
  // The later GOP has one mode, hence one failed query. 0 would mean that the fault missed this
  // GOP, 2 that the driver asked again.
  EXPECT_EQ(failed, 1) << r.out;
}

// display-setup passes no Attributes pointer to GetVariable, so the trace
// shows none: it shows what the guest received.
TEST(FwsimDxe, GetVariableTraceShowsAttributesOnlyWhenAsked) {
  // The variable has to exist beforehand, or no GetVariable of PlatformConfig would succeed and
  // there would be no result to look at.
  const Result r = Fwsim({"--json", "--trace", "--set-variable",
                          "PlatformConfig,7235C51C-0C80-4CAB-87AC-3B084A6304B1,7,2003000058020000",
                          CORVANE_DISPLAY_SETUP_IMAGE});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  int read = 0;
  for (const nlohmann::json &c : j["calls"]) {
    if (!c["service"].get<std::string>().ends_with("GetVariable") || c["status"] != "EFI_SUCCESS")
      continue;
    ++read;
    EXPECT_EQ(c["result"]["DataSize"], 8);
    EXPECT_FALSE(c["result"].contains("Attributes")) << c;
  }
  // Keeps the test from passing on an empty trace, where the checks in the loop would not run.
  EXPECT_GE(read, 1) << r.out;
}

// The package list as the database holds it at the end: one list whose
// header counts the whole file, closed by the end package; the GOP's
// update of the form is in it (without a GOP the form has fewer bytes).
TEST(FwsimDxe, DumpPackagesWritesTheDatabasesListAfterTheGopUpdate) {
  dxe::test::TempFile withGop("fwsim-dxe-packages-gop"), withoutGop("fwsim-dxe-packages-none");
  // The GOP is left at its default here and comes after the driver's entry, so the driver has
  // updated its form by the time the packages are written.
  ASSERT_EQ(Fwsim({"--dump-packages", withGop.path.string(), CORVANE_DISPLAY_SETUP_IMAGE}).code, 0);
  ASSERT_EQ(Fwsim({"--gop-when", "never", "--dump-packages", withoutGop.path.string(),
                   CORVANE_DISPLAY_SETUP_IMAGE})
                .code,
            0);
  // Binary mode and stream buffer iterators keep each byte as it is; formatted reading would skip
  // those that look like white space.
  auto read = [](const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
  };
  const std::vector<uint8_t> bytes = read(withGop.path);
  // The list header takes 20 bytes and the end package 4, so more than 24 means that there is a
  // package between them.
  ASSERT_GT(bytes.size(), 24u);
  uint32_t length = 0;
  // The header is a 16-byte GUID followed by the 32-bit length of the whole list, header and end
  // package included.
  std::memcpy(&length, bytes.data() + 16, 4);
  EXPECT_EQ(length, bytes.size());
  // A package header has 24 bits of length and 8 bits of type: length 4, just the header itself,
  // and type 0xDF, the end package.
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()),
            (std::vector<uint8_t>{0x04, 0x00, 0x00, 0xDF}));
  EXPECT_GT(bytes.size(), read(withoutGop.path).size());
}

TEST(FwsimDxe, RefusalsAreExitTwoWithTheReason) {
  // Number cases sit just past their limits: 16777217 is the maximum plus one, 4294967296 is 2^32,
  // and 4294967297 would become a valid 1 if it were cut to 32 bits. Some refusals come from the
  // arguments alone, others only from running the image, such as an option that the form lacks or
  // a PEI module's entry. The latter give 2 as well, even where the entry halted, unlike a halt of
  // a DXE driver.
  const struct {
    std::vector<std::string> args;
    // A part of the expected error text, searched for anywhere in stderr.
    const char *message;
  } cases[] = {
      {{"--gop-when", "soon", CORVANE_DISPLAY_SETUP_IMAGE}, "is not before, after-entry or never"},
      {{"--gop", "800y600", CORVANE_DISPLAY_SETUP_IMAGE}, "800y600"},
      {{"--gop", "2147380029x2147587272", CORVANE_DISPLAY_SETUP_IMAGE},
       "--gop: graphics mode \"2147380029x2147587272\": the width \"2147380029\" is not a "
       "number from 1 to 65535"},
      {{"--gop=-1x-1", CORVANE_DISPLAY_SETUP_IMAGE}, "the width \"-1\" is not a number"},
      {{"--gop-later", "640x480,1x70000", CORVANE_DISPLAY_SETUP_IMAGE},
       "--gop-later: graphics mode \"1x70000\": the height"},
      {{"--languages", "en-US," + std::string(256, 'a'), CORVANE_DISPLAY_SETUP_IMAGE},
       "--languages: the tag \"aaaaaaaaaaaaaaaa...\" is longer than 64 characters"},
      {{"--variable-store-size", "16777217", CORVANE_DISPLAY_SETUP_IMAGE},
       "--variable-store-size: \"16777217\" is not a number from 0 to 16777216"},
      {{"--fail", "Set32#0", CORVANE_DISPLAY_SETUP_IMAGE}, "count from 1"},
      {{"--fail", "Set32#4294967296", CORVANE_DISPLAY_SETUP_IMAGE},
       "--fail: call number \"4294967296\" is not a 32-bit number"},
      {{"--fail", "Set32#4294967297", CORVANE_DISPLAY_SETUP_IMAGE},
       "--fail: call number \"4294967297\" is not a 32-bit number"},
      {{"--fail", "Set32=0x10000000000000000", CORVANE_DISPLAY_SETUP_IMAGE},
       "--fail: status \"0x10000000000000000\" is not a 64-bit number"},
      {{"--fail", "Set32=EFI_NOPE", CORVANE_DISPLAY_SETUP_IMAGE}, "EFI_NOPE"},
      {{"--set-variable", "PlatformConfig,nope,7,00", CORVANE_DISPLAY_SETUP_IMAGE},
       "is not a GUID"},
      {{"--pcd", "34", CORVANE_DISPLAY_SETUP_IMAGE}, "TOKEN=VALUE"},
      {{"--select", "no equals sign", CORVANE_DISPLAY_SETUP_IMAGE}, "is not PROMPT=OPTION"},
      {{"--select", "Change Preferred Resolution for Next Boot=1x1", CORVANE_DISPLAY_SETUP_IMAGE},
       "has no option \"1x1\""},
      {{"--action", "Reset", CORVANE_DISPLAY_SETUP_IMAGE}, "no action question \"Reset\""},
      {{CORVANE_IMAGE_DIR "/loader.efi"}, "subsystem"},
      {{"--gop-query-fails", "later:0", CORVANE_DISPLAY_SETUP_IMAGE},
       "--gop-query-fails later:N needs a --gop-later"},
      {{"--callback", "changed", CORVANE_DISPLAY_SETUP_IMAGE}, "is not ACTION,QUESTION[,VALUE]"},
      // PEI modules have the driver's subsystem; their entries give them away.
      {{CORVANE_IMAGE_DIR "/status-router.efi"},
       "status-router.efi is a PEI module, not a DXE driver: its entry halted at once on a null "
       "PEI services pointer (ASSERT "},
      {{"--json", CORVANE_IMAGE_DIR "/sleep-resume.efi"},
       "sleep-resume.efi is a PEI module, not a DXE driver: its entry took the system table for "
       "the PEI services table"},
      {{}, "no image given"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = Fwsim(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace corvane::sim::cli
