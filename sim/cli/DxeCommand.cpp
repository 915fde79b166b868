#include "cli/DxeCommand.h"

#include <filesystem>
#include <iostream>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/BrowseTerminal.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleText.h"
#include "cli/MachineOptions.h"
#include "cli/Numbers.h"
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
#include "image/PeFile.h"
#include "uefi/GraphicsOutput.h"
#include "uefi/Utf16.h"

namespace corvane::sim::cli {

namespace {

using dxe::BrowserStep;
using dxe::DxeScenario;
using dxe::GopSpec;
using dxe::GopWhen;

struct Options {
  DxeScenario scenario;
  std::vector<std::string> selects, actions;
  std::optional<uint32_t> queryFails;
  bool trace = false;
  bool json = false;
  bool browse = false;
  std::string screenshot, font;
};

// Ctrl-C in --browse, as a shell reports a command that SIGINT ended.
constexpr int kExitInterrupted = 130;

// The longest language tag --languages takes: tags of that length still fit
// every buffer the platform reads a tag back into.
constexpr size_t kMaxLanguageTag = 64;

// The boot font next to the build's fwsim: build/bin/fwsim and
// build/kernel/brix-light18.psf.
std::filesystem::path DefaultFont() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "brix-light18.psf";
  return self.parent_path().parent_path() / "kernel" / "brix-light18.psf";
}

std::vector<uefi::GopModeSpec> GopModes(const std::string &option, const std::string &text) {
  if (text == "none") return {};
  try {
    return uefi::ParseGopModes(text);
  } catch (const std::invalid_argument &e) {
    throw OptionError(option, e.what());
  }
}

std::vector<uint8_t> HexBytes(const std::string &text, const std::string &what) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != ':') digits += c;
  if (digits.size() % 2 != 0 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw OptionError(what, "\"" + text + "\" is not a run of hex byte pairs");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

dxe::VariableSeed Seed(const std::string &text) {
  const char *option = "--set-variable";
  std::vector<std::string> parts;
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = text.find(',', at);
    if (comma == std::string::npos)
      throw OptionError(option, "\"" + text + "\" is not NAME,GUID,ATTRIBUTES,HEXBYTES");
    parts.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  parts.push_back(text.substr(at));
  dxe::VariableSeed v;
  v.name = uefi::Utf8ToUtf16(parts[0]);
  if (v.name.empty()) throw OptionError(option, "the variable has no name");
  const std::optional<EFI_GUID> guid = ParseGuid(parts[1]);
  if (!guid) throw OptionError(option, "\"" + parts[1] + "\" is not a GUID");
  v.vendor = *guid;
  const std::optional<uint64_t> attributes = ParseNumber(parts[2], 0xFFFFFFFF);
  if (!attributes) throw OptionError(option, NotANumberMessage(parts[2], 32));
  v.attributes = static_cast<uint32_t>(*attributes);
  v.data = HexBytes(parts[3], option);
  return v;
}

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Spaced(std::span<const uint8_t> bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ' ';
    text += Hex(bytes.subspan(i, 1));
  }
  return text;
}

nlohmann::json FormJson(const dxe::FormBrowser &b) {
  nlohmann::json questions = nlohmann::json::array();
  for (const dxe::IfrQuestion &q : b.form().questions) {
    nlohmann::json j = {{"id", q.id},
                        {"kind", dxe::QuestionKindName(q.kind)},
                        {"prompt", b.Text(q.prompt)},
                        {"help", b.Text(q.help)},
                        {"read_only", q.readOnly()},
                        {"value", nullptr}};
    if (const auto text = b.StringValue(q)) j["value"] = *text;
    if (const auto number = b.NumberValue(q)) j["value"] = *number;
    if (q.kind == dxe::QuestionKind::OneOf) {
      nlohmann::json options = nlohmann::json::array();
      for (const dxe::IfrOption &o : q.options)
        options.push_back({{"text", b.Text(o.text)}, {"value", o.value}});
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
      j["results"].push_back(EFI_ERROR(e.status) ? nlohmann::json() : nlohmann::json(e.received));
    }
    if (e.function == "RouteConfig") j["configurations"].push_back(e.sent);
    nlohmann::json x = StatusJson(
        e.status, {{"function", e.function},
                   {"sent", e.sent},
                   {"received", e.received},
                   {"progress", e.progress ? nlohmann::json(*e.progress) : nlohmann::json()},
                   {"instructions", e.instructions}});
    j["exchanges"].push_back(x);
  }
  if (b->actionRequest()) {
    j["action_request"] = *b->actionRequest();
    j["action_request_name"] = dxe::ActionRequestName(*b->actionRequest());
  }
  return j;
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
  if (run.entry || !dxe.uefi().log().records().empty()) return;
  std::string why;
  if (outcome.kind == OutcomeKind::Halted &&
      outcome.assertion.find("PeiServices") != std::string::npos) {
    why = "halted at once on a null PEI services pointer (" + outcome.assertion + ")";
  } else if (outcome.kind == OutcomeKind::Fault &&
             outcome.detail.find(fmt::format("0x{:x}", EFI_SYSTEM_TABLE_SIGNATURE >> 16)) !=
                 std::string::npos) {
    why = "took the system table for the PEI services table and faulted on its signature (" +
          outcome.detail + ")";
  } else {
    return;
  }
  throw UsageError(image + " is a PEI module, not a DXE driver: its entry " + why +
                   "; run it with fwsim pei");
}

int RunDxe(Options &o, const OptionSet &options, std::ostream &out, std::ostream &err) {
  DxeScenario &s = o.scenario;
  if (s.image.empty()) throw UsageError("no image given");
  CheckRunnableImage(s.image, image::kSubsystemEfiBootServiceDriver);
  if (s.variableFile) CheckFileOption("--variables", s.variableFile->string(), FileUse::Store);
  if (!o.screenshot.empty()) {
    CheckFileOption("--screenshot", o.screenshot, FileUse::Output);
    if (!o.font.empty()) CheckFileOption("--font", o.font, FileUse::Input);
  }
  s.gop.queryFails = o.queryFails;
  // --select and --action steps in the order they were given.
  size_t select = 0, action = 0;
  for (const std::string &given : options.GivenInOrder()) {
    if (given == "--select") {
      const std::string &text = o.selects.at(select++);
      const size_t eq = text.rfind('=');
      if (eq == std::string::npos || eq == 0)
        throw UsageError("--select \"" + text + "\" is not PROMPT=OPTION");
      s.steps.push_back({BrowserStep::Kind::Select, text.substr(0, eq), text.substr(eq + 1)});
    } else if (given == "--action") {
      s.steps.push_back({BrowserStep::Kind::Action, o.actions.at(action++), ""});
    }
  }

  std::optional<dxe::Psf1Font> font;
  try {
    if (o.browse) CheckTerminal();
    if (!o.screenshot.empty())
      font = dxe::LoadPsf1Font(o.font.empty() ? DefaultFont() : std::filesystem::path(o.font));
  } catch (const std::runtime_error &e) {
    err << "fwsim dxe: " << e.what() << "\n";
    return kExitUsage;
  }
  std::unique_ptr<dxe::DxePlatform> dxe;
  if (o.browse) {
    s.frontEnd = [&dxe](dxe::FormBrowser &browser) {
      if (browser.closed()) return;  // an --action step already left the form
      dxe::FormSession session(browser, [&dxe] { return dxe->machine().stopped(); });
      BrowseInTerminal(session);
    };
  }
  try {
    dxe = std::make_unique<dxe::DxePlatform>(s);
  } catch (const std::exception &e) {
    err << "fwsim dxe: " << e.what() << "\n";
    return kExitUsage;
  }
  if (o.trace && !o.json) {
    dxe->uefi().log().onCall = [&out](const uefi::CallRecord &r) {
      out << "call: " << r.Format() << "\n";
    };
  }
  dxe::DxeRun run;
  try {
    run = dxe->Run();
  } catch (const Interrupted &e) {
    err << "fwsim dxe: " << e.what() << "\n";
    return kExitInterrupted;
  } catch (const image::ImageError &e) {
    err << "fwsim dxe: " << s.image << ": " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception &e) {
    err << "fwsim dxe: " << e.what() << "\n";
    return kExitUsage;
  }

  RefusePeiModule(run, *dxe, s.image);

  dxe::FormBrowser *browser = dxe->browser();
  const bool formOpen = browser != nullptr && browser->open();
  if (font) {
    if (!formOpen) {
      err << "fwsim dxe: --screenshot: the driver published no form to draw\n";
      return run.outcome.stopped() ? kExitStopped : kExitUsage;
    }
    try {
      dxe::WriteFormPicture(dxe->uefi(), dxe::FormSession(*browser).Draw(), *font, o.screenshot);
    } catch (const std::runtime_error &e) {
      err << "fwsim dxe: " << e.what() << "\n";
      return kExitUsage;
    }
  }
  if (o.json) {
    nlohmann::json pcd = nlohmann::json::array();
    for (const dxe::PcdSet &set : dxe->pcd().sets())
      pcd.push_back(StatusJson(set.status, {{"token", set.token}, {"value", set.value}}));
    nlohmann::json variables = nlohmann::json::array();
    for (const uefi::Variable &v : dxe->uefi().variables().variables())
      variables.push_back({{"name", uefi::Utf16ToUtf8(v.name)},
                           {"guid", FormatGuid(v.vendor)},
                           {"attributes", v.attributes},
                           {"data", Hex(v.data)}});
    nlohmann::json entry = nullptr;
    if (run.entry) {
      entry = StatusJson(*run.entry);
      entry["instructions"] = run.entryInstructions;
      entry["stack"] = run.entryStack;
    }
    nlohmann::json j = {{"image", s.image},
                        {"debug_console", dxe->machine().console().text()},
                        {"outcome", OutcomeJson(run.outcome)},
                        {"entry", entry},
                        {"pcd_sets", pcd},
                        {"variables", variables},
                        {"form", formOpen ? FormJson(*browser) : nlohmann::json()},
                        {"browser", BrowserJson(browser, run.browserError)},
                        {"unload", run.unload ? StatusJson(*run.unload) : nlohmann::json()},
                        {"gop_notify_instructions", run.gopInstructions},
                        {"instructions", run.instructions}};
    if (o.trace) {
      nlohmann::json calls = nlohmann::json::array();
      for (const auto &r : dxe->uefi().log().records()) calls.push_back(r.ToJson());
      j["calls"] = calls;
    }
    out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    PrintConsole(out, "debug console", dxe->machine().console().text());
    out << "outcome: " << OutcomeText(run.outcome) << "\n";
    out << "entry: " << (run.entry ? EfiStatusName(*run.entry) : "did not return") << "\n";
    out << "pcd sets:";
    if (dxe->pcd().sets().empty()) out << " none";
    for (const dxe::PcdSet &set : dxe->pcd().sets())
      out << " " << set.token << "=" << set.value << " (" << EfiStatusName(set.status) << ")";
    out << "\n";
    if (formOpen) out << "form:\n" << browser->Render();
    if (browser != nullptr) {
      for (const dxe::BrowserExchange &e : browser->exchanges())
        out << "browser: " << e.function << "(" << e.sent << ") -> " << EfiStatusName(e.status)
            << (e.received.empty() ? "" : " " + e.received) << "\n";
    }
    out << "variables:\n";
    for (const uefi::Variable &v : dxe->uefi().variables().variables())
      out << "  " << uefi::Utf16ToUtf8(v.name) << " " << FormatGuid(v.vendor) << " attributes 0x"
          << std::hex << v.attributes << std::dec << ": " << Spaced(v.data) << "\n";
    if (run.unload) out << "unload: " << EfiStatusName(*run.unload) << "\n";
    out << "instructions: " << run.instructions << "\n";
  }
  if (!run.browserError.empty()) {
    err << "fwsim dxe: " << run.browserError << "\n";
    if (!run.outcome.stopped()) return kExitUsage;
  }
  return run.outcome.stopped() ? kExitStopped : kExitSuccess;
}

}  // namespace

CommandBody DeclareDxeCommand(OptionSet &options) {
  auto o = std::make_shared<Options>();
  DxeScenario &s = o->scenario;
  options.Text(
      "--variables", [o](const std::string &path) { o->scenario.variableFile = path; },
      "keep the variable store in FILE between runs (created when missing)", "FILE");
  DeclareVariableStoreSize(options, o->scenario.variableStoreSize);
  DeclareMachineOptions(options, o->scenario.machine);
  options.Texts(
      "--set-variable",
      [o](const std::vector<std::string> &all) {
        for (const std::string &text : all) o->scenario.setVariables.push_back(Seed(text));
      },
      "store a variable before the run, as another tool would have (repeatable; HEXBYTES may "
      "be empty)",
      "NAME,GUID,ATTRIBUTES,HEXBYTES");
  options.Text(
      "--gop", [o](const std::string &text) { o->scenario.gop.modes = GopModes("--gop", text); },
      "the modes of the graphics output protocol, or none for MaxMode 0 (default "
      "1024x768,640x480,800x600)",
      "WxH[/PPS],...|none");
  options.Text(
      "--gop-when",
      [o](const std::string &text) {
        if (text == "before") {
          o->scenario.gopWhen = GopWhen::Before;
        } else if (text == "after-entry") {
          o->scenario.gopWhen = GopWhen::AfterEntry;
        } else if (text == "never") {
          o->scenario.gopWhen = GopWhen::Never;
        } else {
          throw OptionError("--gop-when", "\"" + text + "\" is not before, after-entry or never");
        }
      },
      "when the graphics output protocol is installed: before the driver starts, after its "
      "entry (default), or never",
      "before|after-entry|never");
  options.Text(
      "--gop-later",
      [o](const std::string &text) {
        o->scenario.gopLater = GopSpec{GopModes("--gop-later", text), std::nullopt};
      },
      "a second graphics output protocol with these modes, installed after the first",
      "WxH,...|none");
  options.Text(
      "--gop-query-fails",
      [o](const std::string &text) {
        const std::optional<uint64_t> mode = ParseNumber(text, 0xFFFFFFFF);
        if (!mode) throw OptionError("--gop-query-fails", NotANumberMessage(text, 32));
        o->queryFails = static_cast<uint32_t>(*mode);
      },
      "QueryMode of the first graphics output protocol fails for mode N", "N");
  options.Text(
      "--languages",
      [o](const std::string &text) {
        std::vector<std::string> tags;
        size_t at = 0;
        while (at <= text.size()) {
          const size_t end = std::min(text.find_first_of(",;", at), text.size());
          if (end == at) throw OptionError("--languages", "an empty language tag");
          if (end - at > kMaxLanguageTag)
            throw OptionError("--languages", fmt::format("the tag \"{}...\" is longer than {} "
                                                         "characters",
                                                         text.substr(at, 16), kMaxLanguageTag));
          tags.push_back(text.substr(at, end - at));
          at = end + 1;
        }
        o->scenario.languages = tags;
      },
      "the languages of the driver's registered package list, in order (a new one starts as "
      "a copy of the first), e.g. en-US,x-UEFI-ns,fr-FR",
      "LIST");
  options.Texts(
      "--pcd",
      [o](const std::vector<std::string> &all) {
        for (const std::string &text : all) {
          const size_t eq = text.find('=');
          const auto token = ParseNumber(text.substr(0, eq), UINT64_MAX);
          const auto value =
              eq == std::string::npos ? std::nullopt : ParseNumber(text.substr(eq + 1), 0xFFFFFFFF);
          if (!token || !value)
            throw OptionError("--pcd", "\"" + text + "\" is not TOKEN=VALUE (32-bit)");
          o->scenario.pcd[*token] = static_cast<uint32_t>(*value);
        }
      },
      "a dynamic 32-bit entry of the configuration database and its start value (repeatable; "
      "tokens 34 and 35 are there with 0)",
      "TOKEN=VALUE");
  options.Texts(
      "--fail",
      [o](const std::vector<std::string> &all) {
        for (const std::string &text : all) {
          try {
            o->scenario.faults.push_back(ParseServiceFault(text));
          } catch (const std::invalid_argument &e) {
            throw OptionError("--fail", e.what());
          }
        }
      },
      "make a service fail, on every call or on its N-th, with STATUS (a name or number; "
      "repeatable): GetVariable, SetVariable, NewPackageList, NewString, SetString, "
      "GetLanguages, ExportPackageLists, UpdatePackageList, BlockToConfig, ConfigToBlock, "
      "Set32, "
      "CreateEvent, RegisterProtocolNotify, InstallMultipleProtocolInterfaces, "
      "UninstallMultipleProtocolInterfaces, SignalEvent, CloseEvent, LocateProtocol, "
      "HandleProtocol, AllocatePool, FreePool",
      "SERVICE[#N][=STATUS]");
  options.Texts("--select", o->selects,
                "pick OPTION in the one-of question PROMPT (repeatable, in order with --action)",
                "\"PROMPT=OPTION\"");
  options.Texts("--action", o->actions,
                "select the action question PROMPT: Callback and what it asks (repeatable)",
                "\"PROMPT\"");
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
  options.Flag("--unload", s.unload, "call the driver's Unload function at the end");
  options.Flag("--trace", o->trace, "print every service call with its arguments and result");
  options.Flag("--json", o->json, "print one JSON object instead of text");
  options.Text("IMAGE", s.image, "the DXE driver image (subsystem 11)", "FILE");
  return
      [o, &options](std::ostream &out, std::ostream &err) { return RunDxe(*o, options, out, err); };
}

const Command kDxeCommand = {"dxe",
                             "start a DXE driver on the simulated DXE platform and browse its form",
                             &DeclareDxeCommand, "--browse"};

int RunDxeCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  return RunCommand(kDxeCommand, args, out, err);
}

}  // namespace corvane::sim::cli
