// SPDX-License-Identifier: BSD-2-Clause
#include "cli/DxeCommand.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/BrowseTerminal.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleText.h"
#include "cli/DxeOptions.h"
#include "cli/MachineOptions.h"
#include "cli/MemoryReport.h"
#include "cli/OutcomeReport.h"
#include "cli/PathCheck.h"
#include "cli/RunnableImage.h"
#include "cli/ServiceFaultOption.h"
#include "cli/VariableStoreOption.h"
#include "core/EfiStatus.h"
#include "core/Guid.h"
#include "dxe/DxePlatform.h"
#include "dxe/FormPicture.h"
#include "dxe/FormScreen.h"
#include "dxe/HiiLayout.h"
#include "image/PeFile.h"
#include "uefi/Utf16.h"

namespace corvane::sim::cli {

namespace {

using dxe::DxeScenario;
using dxe::GopSpec;

// A call into the driver's configuration access protocol that the user
// asked for, made after the --select and --action steps.
struct DriverCall {
  std::string function;             // "ExtractConfig", "RouteConfig", "Callback"
  std::optional<std::string> text;  // the string passed; none: NULL
  CallbackCall callback;            // Callback only
};

// What a driver call gave back.
struct DriverAnswer {
  // Kept with the answer so that the reports can show what was passed and pick the fields that
  // suit the function.
  DriverCall call;
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<std::string> results;     // ExtractConfig
  std::optional<size_t> progress;         // index into the string passed
  std::optional<uint64_t> actionRequest;  // Callback
  uint64_t instructions = 0;
};

// What the command line asked for. The readers set up in DeclareDxeCommand fill it during parsing,
// PrepareScenario completes the scenario, and RunDxe works from the result. The order between
// options of different names is not kept here; it comes from OptionSet::GivenInOrder.
struct Options {
  DxeScenario scenario;
  std::vector<std::string> selects, actions, extracts, routes, callbacks;
  // Kept apart from the scenario until PrepareScenario, because --gop-query-fails may come before
  // the --gop-later it refers to.
  std::optional<QueryFailure> queryFails;
  bool trace = false;
  bool json = false;
  bool browse = false;
  // An empty path means that the option was not given.
  std::string screenshot, font, dumpPackages;
};

// The text of --extract-config and --route-config that stands for a NULL
// string (an empty string is passed as one).
constexpr const char *kNullText = "NULL";

// The boot font next to the build's fwsim: build/bin/fwsim and
// build/kernel/brix-light18.psf.
std::filesystem::path DefaultFont() {
  std::error_code ec;
  // With the error_code overload a failure does not throw; the font is then looked up by its bare
  // name in the current directory.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "brix-light18.psf";
  // The first parent_path drops the program's name and the second its directory: build/bin/fwsim
  // becomes build/bin, then build.
  return self.parent_path().parent_path() / "kernel" / "brix-light18.psf";
}

// Two lowercase digits for a byte, high half first, with no separator: the bytes 0x01 0xab give
// "01ab".
std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// The same digits with a space between bytes, so 0x01 0xab gives "01 ab"; no bytes give an empty
// string.
std::string Spaced(std::span<const uint8_t> bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ' ';
    text += Hex(bytes.subspan(i, 1));
  }
  return text;
}

// Reads the form the browser is showing, so the browser must have one open; PrintJson checks that
// before it calls.
nlohmann::json FormJson(const dxe::FormBrowser &b) {
  nlohmann::json questions = nlohmann::json::array();
  for (const dxe::IfrQuestion &q : b.form().questions) {
    nlohmann::json j = {{"id", q.id},
                        {"kind", dxe::QuestionKindName(q.kind)},
                        {"prompt", b.Text(q.prompt)},
                        {"help", b.Text(q.help)},
                        {"read_only", q.readOnly()},
                        {"value", nullptr}};
    // The value stays null when the browser has neither a string nor a number for the question. If
    // it had both, the number would stand, as it is written last.
    if (const auto text = b.StringValue(q)) j["value"] = *text;
    if (const auto number = b.NumberValue(q)) j["value"] = *number;
    if (q.kind == dxe::QuestionKind::OneOf) {
      nlohmann::json options = nlohmann::json::array();
      for (const dxe::IfrOption &o : q.options)
        options.push_back({{"text", b.Text(o.text)}, {"value", o.value}});
      // Only a one-of question gets this key, so a reader of the report has to test for it or go
      // by "kind".
      j["options"] = options;
    }
    questions.push_back(j);
  }
  return {{"title", b.Text(b.formSet().title)},
          {"form_title", b.Text(b.form().title)},
          {"language", b.language()},
          {"questions", questions},
          {"text", b.Render()}};
}

// Gives the same keys with or without a browser, so that a reader can index the arrays without a
// check. The exception is action_request_name, which is there only along with an action request.
nlohmann::json BrowserJson(const dxe::FormBrowser *b, const std::string &error) {
  nlohmann::json j = {{"requests", nlohmann::json::array()},
                      {"results", nlohmann::json::array()},
                      {"configurations", nlohmann::json::array()},
                      {"exchanges", nlohmann::json::array()},
                      {"action_request", nullptr},
                      {"error", error.empty() ? nlohmann::json() : nlohmann::json(error)}};
  if (b == nullptr) return j;
  for (const dxe::BrowserExchange &e : b->exchanges()) {
    if (e.function == "ExtractConfig") {
      j["requests"].push_back(e.sent);
      // One result is added for one request, a failed one as null, so requests[i] and results[i]
      // belong together. Skipping the failures would shift the later results.
      j["results"].push_back(EFI_ERROR(e.status) ? nlohmann::json() : nlohmann::json(e.received));
    }
    if (e.function == "RouteConfig") j["configurations"].push_back(e.sent);
    nlohmann::json x = StatusJson(
        e.status, {{"function", e.function},
                   {"sent", e.sent},
                   {"received", e.received},
                   {"progress", e.progress ? nlohmann::json(*e.progress) : nlohmann::json()},
                   {"instructions", e.instructions}});
    // The full record in order, whatever the function; the requests, results and configurations
    // arrays above repeat parts of it by kind.
    j["exchanges"].push_back(x);
  }
  if (b->actionRequest()) {
    j["action_request"] = *b->actionRequest();
    j["action_request_name"] = dxe::ActionRequestName(*b->actionRequest());
  }
  return j;
}

// The keys depend on the function: a Callback has its action, question, value and action request,
// the other two have the string sent and the progress, and "results" is there for ExtractConfig
// alone.
nlohmann::json DriverCallsJson(const std::vector<DriverAnswer> &answers) {
  nlohmann::json calls = nlohmann::json::array();
  for (const DriverAnswer &a : answers) {
    nlohmann::json j =
        StatusJson(a.status, {{"function", a.call.function}, {"instructions", a.instructions}});
    if (a.call.function == "Callback") {
      j["action"] = a.call.callback.action;
      j["question"] = a.call.callback.question;
      j["value"] = a.call.callback.value;
      j["action_request"] = a.actionRequest ? nlohmann::json(*a.actionRequest) : nlohmann::json();
      if (a.actionRequest) j["action_request_name"] = dxe::ActionRequestName(*a.actionRequest);
    } else {
      // A null here means that a NULL pointer was passed, while "" means an empty string.
      j["sent"] = a.call.text ? nlohmann::json(*a.call.text) : nlohmann::json();
      j["progress"] = a.progress ? nlohmann::json(*a.progress) : nlohmann::json();
      if (a.call.function == "ExtractConfig")
        j["results"] = a.results ? nlohmann::json(*a.results) : nlohmann::json();
    }
    calls.push_back(j);
  }
  return calls;
}

// One line for the text report. A Callback with action 1, question 5 and value 2 starts "driver:
// Callback(Action=1 QuestionId=5 Value=2) -> ", followed by the status name and then the parts
// that the answer has.
std::string DriverCallText(const DriverAnswer &a) {
  std::string line = "driver: " + a.call.function + "(";
  if (a.call.function == "Callback") {
    line += fmt::format("Action={} QuestionId={} Value={}", a.call.callback.action,
                        a.call.callback.question, a.call.callback.value);
  } else {
    // The quotes keep an empty string, shown as "", apart from a null pointer, shown as NULL.
    line += a.call.text ? "\"" + *a.call.text + "\"" : "NULL";
  }
  line += ") -> " + EfiStatusName(a.status);
  if (a.progress) line += fmt::format(", Progress at {}", *a.progress);
  if (a.results) line += ", Results " + *a.results;
  if (a.actionRequest)
    line += std::string(", ActionRequest ") + dxe::ActionRequestName(*a.actionRequest);
  return line + "\n";
}

// A PEI module and a DXE driver look alike to the loader: both are PE32+
// boot service drivers (subsystem 11), and nothing in the headers tells a
// PEI entry (FileHandle, PeiServices) from a DXE one (ImageHandle,
// SystemTable). What does tell them apart is the first thing a PEI module
// does, before it has called a single boot service: it looks up the PEI
// services table, which no DXE platform provides. A module that finds it
// through the support library halts on the null pointer (its assertion
// names PeiServices); one that takes its second argument as the table reads
// the system table's signature as a pointer, and faults at that address
// plus a service's offset. Either run is refused as a usage error.
void RefusePeiModule(const dxe::DxeRun &run, dxe::DxePlatform &dxe, const std::string &image) {
  const Outcome &outcome = run.outcome;
  // An entry that returned, or a single recorded service call, already rules out the pattern
  // described above, so the texts of the outcome are looked at only when both are missing.
  if (run.entry || !dxe.uefi().log().records().empty()) return;
  std::string why;
  if (outcome.kind == OutcomeKind::Halted &&
      outcome.assertion.find("PeiServices") != std::string::npos) {
    why = "halted at once on a null PEI services pointer (" + outcome.assertion + ")";
  } else if (outcome.kind == OutcomeKind::Fault &&
             outcome.detail.find(fmt::format("0x{:x}", EFI_SYSTEM_TABLE_SIGNATURE >> 16)) !=
                 std::string::npos) {
    // The shift drops the signature's low 16 bits, where a service's offset is added. The search
    // thus matches the leading digits of the faulting address, whichever service the module was
    // after.
    why = "took the system table for the PEI services table and faulted on its signature (" +
          outcome.detail + ")";
  } else {
    return;
  }
  // The message names the command that does run such an image. RunBody turns the exception into
  // exit code 2.
  throw UsageError(image + " is a PEI module, not a DXE driver: its entry " + why +
                   "; run it with fwsim pei");
}

// The type Callback passes for a question: the form's, or undefined for a
// question the form does not have.
uint8_t CallbackType(const dxe::FormBrowser *browser, uint16_t question) {
  // Without a browser there is no form to look the question up in.
  if (browser == nullptr) return EFI_IFR_TYPE_UNDEFINED;
  for (const dxe::IfrQuestion &q : browser->form().questions) {
    if (q.id != question) continue;
    switch (q.kind) {
      case dxe::QuestionKind::Action:
        return EFI_IFR_TYPE_ACTION;
      case dxe::QuestionKind::String:
        return EFI_IFR_TYPE_STRING;
      default:
        // The remaining kinds are passed as a number of the question's width in bytes: width 2
        // gives NUM_SIZE_16, and a width other than 1, 2 or 4 gives NUM_SIZE_64.
        return q.width() == 1   ? EFI_IFR_TYPE_NUM_SIZE_8
               : q.width() == 2 ? EFI_IFR_TYPE_NUM_SIZE_16
               : q.width() == 4 ? EFI_IFR_TYPE_NUM_SIZE_32
                                : EFI_IFR_TYPE_NUM_SIZE_64;
    }
  }
  return EFI_IFR_TYPE_UNDEFINED;
}

// Makes one call into the driver and gathers what it gave back. The function's name picks the
// path: "Callback" is handled first, "ExtractConfig" next, and anything else goes to RouteConfig,
// so a new name in DriverCalls needs a branch here too.
DriverAnswer CallDriver(dxe::GuestConfigAccess &access, const dxe::FormBrowser *browser,
                        const DriverCall &call) {
  // Only the call is set; the other members keep their defaults, so an optional left alone below
  // means that the driver gave no such answer.
  DriverAnswer a{call};
  if (call.function == "Callback") {
    const CallbackCall &c = call.callback;
    const auto answer =
        access.Callback(c.action, c.question, CallbackType(browser, c.question), c.value);
    a.status = answer.status;
    a.instructions = answer.instructions;
    // The action request counts only when the driver returned success; after an error it is left
    // out of the report.
    if (!EFI_ERROR(a.status)) a.actionRequest = answer.actionRequest;
    return a;
  }
  const std::u16string text = call.text ? uefi::Utf8ToUtf16(*call.text) : std::u16string();
  // The pointer refers to the local string above, which has to live until the call returns. An
  // empty string gives a valid pointer to empty text, and only a missing one gives nullptr.
  const std::u16string *given = call.text ? &text : nullptr;
  const auto answer =
      call.function == "ExtractConfig" ? access.ExtractConfig(given) : access.RouteConfig(given);
  a.status = answer.status;
  a.instructions = answer.instructions;
  a.progress = answer.progress;  // none for NULL: there is no string to point into
  // Results are kept on success only, whereas the progress above is kept after a failure too, as
  // it tells how far into the string the driver got.
  if (call.function == "ExtractConfig" && !EFI_ERROR(a.status))
    a.results = uefi::Utf16ToUtf8(answer.text);
  return a;
}

// The driver calls in the order their options were given.
std::vector<DriverCall> DriverCalls(const Options &o, const OptionSet &options) {
  // The parser keeps the values of the three options in separate lists, so the common order is
  // rebuilt from the option names with one index for each list. "--route-config A --extract-config
  // NULL --route-config B" gives RouteConfig(A), ExtractConfig(NULL), RouteConfig(B).
  std::vector<DriverCall> calls;
  size_t extract = 0, route = 0, callback = 0;
  auto text = [](const std::string &t) {
    return t == kNullText ? std::nullopt : std::optional<std::string>(t);
  };
  // Names of other options are in this list as well and match none of the tests. A matching name
  // moves its index on by one, so the n-th occurrence takes the n-th value.
  for (const std::string &given : options.GivenInOrder()) {
    if (given == "--extract-config")
      calls.push_back({"ExtractConfig", text(o.extracts.at(extract++))});
    if (given == "--route-config") calls.push_back({"RouteConfig", text(o.routes.at(route++))});
    if (given == "--callback")
      calls.push_back({"Callback", std::nullopt, ParseCallbackCall(o.callbacks.at(callback++))});
  }
  return calls;
}

// Step 1: the scenario from the options, every file checked.
void PrepareScenario(Options &o, const OptionSet &options) {
  DxeScenario &s = o.scenario;
  // The parser does not insist on IMAGE, so a missing image is refused here, before its file is
  // looked at.
  if (s.image.empty()) throw UsageError("no image given");
  CheckRunnableImage(s.image, image::kSubsystemEfiBootServiceDriver);
  if (s.variableFile) CheckFileOption("--variables", s.variableFile->string(), FileUse::Store);
  if (!o.screenshot.empty()) {
    CheckFileOption("--screenshot", o.screenshot, FileUse::Output);
    // The font matters only to the screenshot: without --screenshot a --font path is neither
    // checked here nor loaded in RunDxe.
    if (!o.font.empty()) CheckFileOption("--font", o.font, FileUse::Input);
  }
  if (!o.dumpPackages.empty()) CheckFileOption("--dump-packages", o.dumpPackages, FileUse::Output);
  if (o.queryFails) {
    // This test has to come before the assignment below, which reads through the optional
    // gopLater. With "later:1" the failing mode goes to the second graphics protocol, with "1" to
    // the first.
    if (o.queryFails->later && !s.gopLater)
      throw UsageError("--gop-query-fails later:N needs a --gop-later");
    (o.queryFails->later ? s.gopLater->queryFails : s.gop.queryFails) = o.queryFails->mode;
  }
  // The selects and actions are in two lists; the option names in order let them be merged into
  // one sequence of steps.
  s.steps = ParseBrowserSteps(options.GivenInOrder(), o.selects, o.actions);
  // Done before the platform is built, so that a failed check costs no run.
  if (o.browse) CheckTerminal();
}

// Turns what a step throws into a refusal (exit 2) with its message;
// Ctrl-C and refusals pass as they are.
template <typename Step>
auto Refusing(const std::string &image, Step step) {
  try {
    // Returning the call itself lets one template serve steps with a result and steps that return
    // nothing.
    return step();
  } catch (const UsageError &) {
    // UsageError is a runtime_error too, so it needs a handler ahead of the general one to pass as
    // it is.
    throw;
  } catch (const image::ImageError &e) {
    // Only image errors get the image's path in front; the other messages are passed on as they
    // stand.
    throw UsageError(image + ": " + e.what());
  } catch (const std::runtime_error &e) {
    // Interrupted is not a runtime_error, so no handler here takes it, and it reaches RunBody,
    // which returns exit code 130 for it.
    throw UsageError(e.what());
  }
}

// What the run left, for the report.
struct DxeResult {
  dxe::DxeRun run;
  std::vector<DriverAnswer> driverCalls;
};

// Step 2: the run, with the driver calls and the terminal's session after
// the browser's steps.
DxeResult RunScenario(Options &o, const OptionSet &options, std::unique_ptr<dxe::DxePlatform> &dxe,
                      std::ostream &out) {
  DxeScenario &s = o.scenario;
  DxeResult result;
  // Worked out before the platform exists, so that a value refused while the list is built stops
  // the command before the driver starts.
  const std::vector<DriverCall> calls = DriverCalls(o, options);
  if (o.browse || !calls.empty()) {
    // Set before the platform is constructed from the scenario. The lambda refers to this
    // function's locals, so it can be called only until this function returns, which covers the
    // Run below.
    s.frontEnd = [&](dxe::FormBrowser &browser) {
      // The driver calls are skipped as well then, so the report shows none of them.
      if (browser.closed()) return;  // an --action step already left the form
      for (const DriverCall &call : calls) {
        result.driverCalls.push_back(CallDriver(*dxe->configAccess(), &browser, call));
        // A call can halt or fault the machine. Its answer is already stored and will be reported,
        // but the calls after it and the terminal session are dropped.
        if (dxe->machine().stopped()) return;
      }
      if (!o.browse) return;
      // The session gets a way to ask whether the machine has stopped, since what the user does in
      // the form can run driver code.
      dxe::FormSession session(browser, [&dxe] { return dxe->machine().stopped(); });
      BrowseInTerminal(session);
    };
  }
  // Stored through the caller's pointer: the front end above reaches the platform through it
  // during the run, and RunDxe needs the platform afterwards for the reports.
  dxe = std::make_unique<dxe::DxePlatform>(s);
  // With --json the calls are added to the report by PutCalls instead; lines printed during the
  // run would break the single JSON object.
  if (o.trace && !o.json) {
    dxe->uefi().log().onCall = [&out](const uefi::CallRecord &r) {
      out << "call: " << r.Format() << "\n";
    };
  }
  result.run = dxe->Run();
  return result;
}

// What the driver left allocated once it was unloaded is a leak.
std::string UnloadedImage(dxe::DxePlatform &dxe, const dxe::DxeRun &run) {
  // Only the presence of a status is tested, so an Unload that returned an error counts as well.
  // Without an Unload call, what is still allocated is not put down to the image.
  return run.unload && dxe.image() ? dxe.image()->name : "";
}

void PrintJson(std::ostream &out, const Options &o, dxe::DxePlatform &dxe, const DxeResult &r) {
  const dxe::DxeRun &run = r.run;
  dxe::FormBrowser *browser = dxe.browser();
  // A browser can exist without an open form, for example after an action left it, so both are
  // tested before FormJson reads the form.
  const bool formOpen = browser != nullptr && browser->isOpen();
  nlohmann::json pcd = nlohmann::json::array();
  for (const dxe::PcdSet &set : dxe.pcd().sets())
    pcd.push_back(StatusJson(set.status, {{"token", set.token}, {"value", set.value}}));
  nlohmann::json variables = nlohmann::json::array();
  for (const uefi::Variable &v : dxe.uefi().variables().variables())
    variables.push_back({{"name", uefi::Utf16ToUtf8(v.name)},
                         {"guid", FormatGuid(v.vendor)},
                         {"attributes", v.attributes},
                         {"data", Hex(v.data)}});
  nlohmann::json entry = nullptr;
  // Stays null when the entry point did not return, which a reader can tell from an entry that
  // returned an error status.
  if (run.entry) {
    entry = StatusJson(*run.entry);
    entry["instructions"] = run.entryInstructions;
    entry["stack"] = run.entryStack;
  }
  // These keys are in the object whatever happened, with null for a part that did not take place.
  // The driver calls and the trace are added below only when there are calls to list or --trace
  // was given.
  nlohmann::json j = {{"image", o.scenario.image},
                      {"debug_console", dxe.machine().console().text()},
                      {"outcome", OutcomeJson(run.outcome)},
                      {"entry", entry},
                      {"pcd_sets", pcd},
                      {"variables", variables},
                      {"form", formOpen ? FormJson(*browser) : nlohmann::json()},
                      {"browser", BrowserJson(browser, run.browserError)},
                      {"unload", run.unload ? StatusJson(*run.unload) : nlohmann::json()},
                      {"gop_notify_instructions", run.gopInstructions},
                      {"instructions", run.instructions},
                      {"memory", MemoryJson(dxe.machine(), UnloadedImage(dxe, run))}};
  if (!r.driverCalls.empty()) j["driver_calls"] = DriverCallsJson(r.driverCalls);
  if (o.trace) PutCalls(j, dxe.uefi().log());
  // The guest can write bytes that are not valid UTF-8. With the replace handler they become
  // replacement characters; the default handler would throw and the report would be lost.
  out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// The text form of the same run, shorter than the JSON: it has no question list and no action
// request of the browser, and RunDxe prints the browser's error to the error stream.
void PrintText(std::ostream &out, dxe::DxePlatform &dxe, const DxeResult &r) {
  const dxe::DxeRun &run = r.run;
  dxe::FormBrowser *browser = dxe.browser();
  PrintConsole(out, "debug console", dxe.machine().console().text());
  out << "outcome: " << OutcomeText(run.outcome) << "\n";
  out << "entry: " << (run.entry ? EfiStatusName(*run.entry) : "did not return") << "\n";
  out << "pcd sets:";
  if (dxe.pcd().sets().empty()) out << " none";
  for (const dxe::PcdSet &set : dxe.pcd().sets())
    out << " " << set.token << "=" << set.value << " (" << EfiStatusName(set.status) << ")";
  out << "\n";
  if (browser != nullptr && browser->isOpen()) out << "form:\n" << browser->Render();
  // The exchanges are listed even when the form has been closed, since they show how it came to
  // that.
  if (browser != nullptr) {
    for (const dxe::BrowserExchange &e : browser->exchanges())
      out << "browser: " << e.function << "(" << e.sent << ") -> " << EfiStatusName(e.status)
          << (e.received.empty() ? "" : " " + e.received) << "\n";
  }
  for (const DriverAnswer &a : r.driverCalls) out << DriverCallText(a);
  out << "variables:\n";
  // The attributes are printed in hex and the stream is set back to decimal right after, or the
  // instruction count below would come out in hex.
  for (const uefi::Variable &v : dxe.uefi().variables().variables())
    out << "  " << uefi::Utf16ToUtf8(v.name) << " " << FormatGuid(v.vendor) << " attributes 0x"
        << std::hex << v.attributes << std::dec << ": " << Spaced(v.data) << "\n";
  if (run.unload) out << "unload: " << EfiStatusName(*run.unload) << "\n";
  out << "instructions: " << run.instructions << "\n";
  PrintMemory(out, dxe.machine(), UnloadedImage(dxe, run));
}

// Step 3: the package lists as the HII database holds them at the end of
// the run (the GOP's update of the form included), as ExportPackageLists
// gives them for every handle, when asked for.
void WritePackageLists(const std::string &path, dxe::DxePlatform &dxe) {
  std::vector<uint8_t> bytes;
  const EFI_STATUS status = dxe.packageLists().Export(0, bytes);
  // Tested before the file is opened, so that a database without package lists does not leave an
  // empty file written here.
  if (EFI_ERROR(status) || bytes.empty())
    throw UsageError("--dump-packages: the database holds no package list");
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the test below also catches a failure that shows up
  // only then, such as a full disk, besides a failed open or write.
  file.close();
  if (!file) throw UsageError("--dump-packages: cannot write " + path);
}

// Step 3: the picture of the form, when asked for.
void WriteScreenshot(const Options &o, dxe::DxePlatform &dxe, const dxe::Psf1Font &font) {
  dxe::FormBrowser *browser = dxe.browser();
  // Drawing needs an open form. RunDxe decides whether a missing one is a refusal or the result of
  // a driver that stopped early.
  if (browser == nullptr || !browser->isOpen())
    throw UsageError("--screenshot: the driver published no form to draw");
  dxe::WriteFormPicture(dxe.uefi(), dxe::FormSession(*browser).Draw(), font, o.screenshot);
}

int RunDxe(Options &o, const OptionSet &options, std::ostream &out, std::ostream &err) {
  const std::string &image = o.scenario.image;
  // The options and files are checked first, so that a bad path is refused before the driver has
  // run.
  Refusing(image, [&] { PrepareScenario(o, options); });
  std::optional<dxe::Psf1Font> font;
  // The font is loaded before the run for the same reason; from here on, a font that is set means
  // that a screenshot was asked for.
  if (!o.screenshot.empty()) {
    font = Refusing(image, [&] {
      return dxe::LoadPsf1Font(o.font.empty() ? DefaultFont() : std::filesystem::path(o.font));
    });
  }
  // Declared outside the step because the picture, the package dump and the report below read the
  // platform after the run.
  std::unique_ptr<dxe::DxePlatform> dxe;
  const DxeResult result = Refusing(image, [&] { return RunScenario(o, options, dxe, out); });
  const dxe::DxeRun &run = result.run;
  // Comes before the picture and the report, or a PEI module would be reported as a driver without
  // a form.
  RefusePeiModule(run, *dxe, image);
  if (font) {
    try {
      Refusing(image, [&] { WriteScreenshot(o, *dxe, *font); });
    } catch (const UsageError &) {
      // A driver that stopped before it had a form: the stop is the news.
      if (run.outcome.stopped() && !(dxe->browser() && dxe->browser()->isOpen())) {
        err << "fwsim dxe: --screenshot: the driver published no form to draw\n";
        return kExitStopped;
      }
      // Reached when the driver was not stopped, or when it had an open form and the picture
      // itself failed: that is a refusal, exit code 2.
      throw;
    }
  }
  // The files are written before the report, so a failure here leaves the output without a report,
  // and under --json WithUsageJson can still print its error object there.
  if (!o.dumpPackages.empty()) WritePackageLists(o.dumpPackages, *dxe);
  if (o.json) {
    PrintJson(out, o, *dxe, result);
  } else {
    PrintText(out, *dxe, result);
  }
  // The report is already out at this point, so the error goes to the error stream alone. A
  // stopped run keeps exit code 1 even with a browser error; otherwise the error makes it 2.
  if (!run.browserError.empty()) {
    err << "fwsim dxe: " << run.browserError << "\n";
    if (!run.outcome.stopped()) return kExitUsage;
  }
  return run.outcome.stopped() ? kExitStopped : kExitSuccess;
}

}  // namespace

CommandBody DeclareDxeCommand(OptionSet &options) {
  // Shared by the readers below and the returned body. Options bound directly to a member hold a
  // plain reference, so the object has to stay alive through parsing, which the returned body
  // ensures.
  auto o = std::make_shared<Options>();
  DxeScenario &s = o->scenario;
  options.Text(
      "--variables", [o](const std::string &path) { o->scenario.variableFile = path; },
      "keep the variable store in FILE between runs (created when missing)", "FILE");
  DeclareVariableStoreSize(options, s.variableStoreSize);
  DeclareMachineOptions(options, s.machine);
  DeclareMemoryCheckOptions(options, s.machine);
  options.Texts(
      "--set-variable",
      [o](const std::vector<std::string> &all) {
        // The reader gets the values of the repeated option together, so it appends them in the
        // order given.
        for (const std::string &text : all)
          o->scenario.setVariables.push_back(ParseVariableSeed(text));
      },
      "store a variable before the run, as another tool would have (repeatable; HEXBYTES may "
      "be empty)",
      "NAME,GUID,ATTRIBUTES,HEXBYTES");
  options.Text(
      "--gop",
      [o](const std::string &text) { o->scenario.gop.modes = ParseGopModeList("--gop", text); },
      "the modes of the graphics output protocol, or none for MaxMode 0 (default "
      "1024x768,640x480,800x600)",
      "WxH[/PPS],...|none");
  options.Text(
      "--gop-when", [o](const std::string &text) { o->scenario.gopWhen = ParseGopWhen(text); },
      "when the graphics output protocol is installed: before the driver starts, after its "
      "entry (default), or never",
      "before|after-entry|never");
  options.Text(
      "--gop-later",
      [o](const std::string &text) {
        // The second protocol starts without a failing mode; PrepareScenario fills that in. Having
        // a value here at all is what "later:N" is checked against.
        o->scenario.gopLater = GopSpec{ParseGopModeList("--gop-later", text), std::nullopt};
      },
      "a second graphics output protocol with these modes, installed after the first",
      "WxH,...|none");
  options.Text(
      "--gop-query-fails",
      [o](const std::string &text) { o->queryFails = ParseQueryFailure(text); },
      "QueryMode fails for mode N: of the first graphics output protocol, or with later:N of "
      "the one --gop-later installs",
      "N|later:N");
  options.Text(
      "--languages", [o](const std::string &text) { o->scenario.languages = ParseLanguages(text); },
      "the languages of the driver's registered package list, in order (a new one starts as "
      "a copy of the first), e.g. en-US,x-UEFI-ns,fr-FR",
      "LIST");
  options.Texts(
      "--pcd",
      [o](const std::vector<std::string> &all) {
        for (const std::string &text : all) {
          const auto [token, value] = ParsePcdEntry(text);
          // A later entry for the same token replaces the earlier one: "--pcd 34=1 --pcd 34=2"
          // starts token 34 with 2.
          o->scenario.pcd[token] = value;
        }
      },
      "a dynamic 32-bit entry of the configuration database and its start value (repeatable; "
      "tokens 34 and 35 are there with 0)",
      "TOKEN=VALUE");
  DeclareServiceFaultOption(
      options, o->scenario.faults, dxe::DefaultFailure,
      "make a service fail, on every call or on its N-th, with STATUS (a name or number; "
      "repeatable): GetVariable, SetVariable, NewPackageList, NewString, SetString, "
      "GetLanguages, ExportPackageLists, UpdatePackageList, BlockToConfig, ConfigToBlock, "
      "Set32, "
      "CreateEvent, RegisterProtocolNotify, InstallMultipleProtocolInterfaces, "
      "UninstallMultipleProtocolInterfaces, SignalEvent, CloseEvent, LocateProtocol, "
      "HandleProtocol, AllocatePool, FreePool");
  options.Texts("--select", o->selects,
                "pick OPTION in the one-of question PROMPT (repeatable, in order with --action)",
                "\"PROMPT=OPTION\"");
  options.Texts("--action", o->actions,
                "select the action question PROMPT: Callback and what it asks (repeatable)",
                "\"PROMPT\"");
  // This and the next two options store plain text; DriverCalls interprets it and puts the three
  // lists into one order.
  options.Texts("--extract-config", o->extracts,
                "after the steps, call the driver's ExtractConfig with REQUEST (NULL for a null "
                "pointer) and report the results, Progress and status (repeatable, in order "
                "with --route-config and --callback)",
                "REQUEST");
  options.Texts("--route-config", o->routes,
                "after the steps, call the driver's RouteConfig with CONFIG (NULL for a null "
                "pointer) and report Progress and status",
                "CONFIG");
  options.Texts("--callback", o->callbacks,
                "after the steps, call the driver's Callback: ACTION a name (changing, changed, "
                "retrieve, form-open, form-close, submitted) or number, QUESTION its id, VALUE "
                "the question's value (default 0)",
                "ACTION,QUESTION[,VALUE]");
  // RunBody looks this flag up by the name given in kDxeCommand, so the two spellings have to stay
  // the same.
  options.Flag("--browse", o->browse,
               "open the form in the terminal after the --select and --action steps: arrow keys "
               "move, Enter opens a list, picks or runs an action, Esc closes the list or leaves");
  options.Text("--screenshot", o->screenshot,
               "draw the form's setup screen at the end of the run into a framebuffer and "
               "write it as a PNG",
               "FILE.png");
  options.Text("--font", o->font,
               "the PSF1 font of --screenshot (default: kernel/brix-light18.psf in the build "
               "directory fwsim lives in)",
               "FILE");
  options.Text("--dump-packages", o->dumpPackages,
               "write the package lists as the HII database holds them at the end of the run "
               "(after the GOP's update of the form), as ExportPackageLists gives them",
               "FILE");
  options.Flag("--unload", s.unload, "call the driver's Unload function at the end");
  options.Flag("--trace", o->trace, "print every service call with its arguments and result");
  options.Flag("--json", o->json, "print one JSON object instead of text");
  options.Text("IMAGE", s.image, "the DXE driver image (subsystem 11)", "FILE");
  // The body keeps a reference to the option set, from which it reads the order of the options, so
  // the CommandLine that owns the set must still exist when the body runs.
  return
      [o, &options](std::ostream &out, std::ostream &err) { return RunDxe(*o, options, out, err); };
}

// The last member names the interactive flag: with --browse and no --timeout, RunBody lifts the
// time limit.
const Command kDxeCommand = {"dxe",
                             "start a DXE driver on the simulated DXE platform and browse its form",
                             &DeclareDxeCommand, "--browse"};

int RunDxeCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  return RunCommand(kDxeCommand, args, out, err);
}

}  // namespace corvane::sim::cli
