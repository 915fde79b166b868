// SPDX-License-Identifier: BSD-2-Clause
#include "cli/PeiCommand.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <memory>
#include <ostream>

#include "cli/CommandLine.h"
#include "cli/ConsoleText.h"
#include "cli/MachineOptions.h"
#include "cli/MemoryReport.h"
#include "cli/Numbers.h"
#include "cli/OutcomeReport.h"
#include "cli/PlatformReport.h"
#include "cli/PathCheck.h"
#include "cli/RunnableImage.h"
#include "cli/S3Report.h"
#include "cli/ServiceFaultOption.h"
#include "core/EfiStatus.h"
#include "image/PeFile.h"
#include "core/Guid.h"
#include "pei/PeiFoundation.h"
#include "pei/StatusCodeLogReader.h"

namespace corvane::sim::cli {
namespace {

// PEI modules are built as boot service drivers.
constexpr uint16_t kPeiSubsystem = image::kSubsystemEfiBootServiceDriver;

struct Report {
  uint32_t type = 0, value = 0, instance = 0;
};

// A --report as delivered: the status of its last delivery and how many
// deliveries it had (--repeat delivers the list several times over).
struct Delivered {
  Report report;
  EFI_STATUS status = EFI_SUCCESS;
  uint64_t count = 0;
};

struct Options {
  PeiConfig config;
  std::vector<Report> reports;
  uint64_t repeat = 1;
  bool json = false;
  bool trace = false;
  std::string s3Scenario;  // --s3: resume as on an S3 boot after dispatch
  std::vector<ServiceFault> faults;
  std::vector<std::string> images;
};

// Reads one part of a --report value. The limit passed to ParseNumber keeps the result within 32
// bits, so the cast below loses nothing, and the error names the part at fault, as in "--report
// VALUE".
uint32_t ReportField(const char *what, const std::string &text) {
  std::optional<uint64_t> value = ParseNumber(text, UINT32_MAX);
  if (!value) {
    throw OptionError(std::string("--report ") + what, NotANumberMessage(text, 32));
  }
  return static_cast<uint32_t>(*value);
}

// Splits at every comma and keeps empty parts, so "3,,1" counts as three parts and its empty VALUE
// is left for ReportField to judge. "1,2" leaves instance at its default of 0, and "1,2,3,4" is
// refused for having four parts.
Report ParseReport(const std::string &text) {
  std::vector<std::string> parts;
  size_t start = 0;
  // For "0x1,0x2" the first comma is at 3, so "0x1" is stored and start becomes 4. The next search
  // finds nothing and the loop ends with "0x2" still to be taken.
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    parts.push_back(text.substr(start, comma - start));
  }
  // The text after the last comma, or the whole text when there is none. A lone "7" therefore
  // gives one part and is refused by the count below.
  parts.push_back(text.substr(start));
  if (parts.size() < 2 || parts.size() > 3) {
    throw OptionError("--report", fmt::format("\"{}\": expected TYPE,VALUE[,INSTANCE]", text));
  }
  Report r;
  r.type = ReportField("TYPE", parts[0]);
  r.value = ReportField("VALUE", parts[1]);
  if (parts.size() == 3) r.instance = ReportField("INSTANCE", parts[2]);
  return r;
}

// The match is exact and case-sensitive, so "Q35" is refused.
HostBridge ParseHostBridge(const std::string &text) {
  if (text == "440fx") return HostBridge::I440fx;
  if (text == "q35") return HostBridge::Q35;
  throw OptionError("--host-bridge", fmt::format("\"{}\": expected 440fx or q35", text));
}

// PrintText shows the numeric type beside this name, so a type that falls to the default can still
// be identified.
const char *HobTypeName(uint16_t type) {
  switch (type) {
    case EFI_HOB_TYPE_HANDOFF:
      return "handoff";
    case EFI_HOB_TYPE_MEMORY_ALLOCATION:
      return "memory allocation";
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR:
      return "resource descriptor";
    case EFI_HOB_TYPE_GUID_EXTENSION:
      return "GUID extension";
    case EFI_HOB_TYPE_FV:
      return "firmware volume";
    case EFI_HOB_TYPE_CPU:
      return "CPU";
    case EFI_HOB_TYPE_MEMORY_POOL:
      return "memory pool";
    case EFI_HOB_TYPE_END_OF_HOB_LIST:
      return "end of list";
    default:
      return "unknown";
  }
}

std::string WithName(uint32_t code, const std::string &name) {
  return name.empty() ? fmt::format("0x{:08X}", code) : fmt::format("0x{:08X} ({})", code, name);
}

void PrintText(std::ostream &out, PeiFoundation &pei, const std::vector<Delivered> &reports,
               const s3::S3Platform *s3) {
  Machine &m = pei.machine();
  PrintConsoleIndented(out, "debug console", m.console().text());
  const Outcome &o = m.outcome();
  if (std::optional<s3::Wake> wake = s3 ? s3->wake() : std::nullopt) {
    out << "outcome: " << WakeText(*wake) << "\n";
  } else {
    out << "outcome: " << OutcomeText(o) << "\n";
  }
  if (o.kind == OutcomeKind::Halted && !o.assertion.empty())
    out << "assertion: " << o.assertion << "\n";
  out << "entries:\n";
  for (const EntryStatus &e : pei.entries()) {
    out << fmt::format("  {}: {} (0x{:X})\n", e.image, EfiStatusName(e.status), e.status);
  }
  if (!reports.empty()) {
    out << "reports:\n";
    for (const auto &[r, status, count] : reports) {
      out << fmt::format("  type 0x{:08X} value 0x{:08X} instance {}: {}{}\n", r.type, r.value,
                         r.instance, EfiStatusName(status),
                         count == 1 ? "" : fmt::format(" ({} times)", count));
    }
  }
  out << "hobs:\n";
  for (const HobView &h : pei.Hobs()) {
    out << fmt::format("  0x{:08x} type 0x{:04X} ({}) length {}{}\n", h.address.value, h.type,
                       HobTypeName(h.type), h.length, h.name ? " " + FormatGuid(*h.name) : "");
  }
  if (std::optional<StatusCodeLogView> log = ReadStatusCodeLog(pei)) {
    out << fmt::format("status code log: wrap_count {}, next_slot {}, slot_count {}\n",
                       log->wrapCount, log->nextSlot, log->slotCount);
    for (const StatusCodeRecord &r : log->OldestFirst()) {
      out << fmt::format("  slot {:2}: type {} value {} instance {}\n", r.slot,
                         WithName(r.type, StatusCodeTypeName(r.type)),
                         WithName(r.value, StatusCodeValueName(r.value)), r.instance);
    }
  } else {
    out << "status code log: none\n";
  }
  PrintPciWrites(out, m.pci());
  if (s3) PrintS3Story(out, m, *s3);
  out << "instructions: " << m.instructionCount() << "\n";
}

void PrintJson(std::ostream &out, PeiFoundation &pei, const std::vector<Delivered> &reports,
               bool trace, const s3::S3Platform *s3) {
  Machine &m = pei.machine();
  nlohmann::json j;
  j["debug_console"] = m.console().text();
  std::optional<s3::Wake> wake = s3 ? s3->wake() : std::nullopt;
  j["outcome"] =
      wake ? nlohmann::json{{"kind", "woke"}, {"wake", WakeJson(*wake)}} : OutcomeJson(m.outcome());
  j["entries"] = nlohmann::json::array();
  for (const EntryStatus &e : pei.entries())
    j["entries"].push_back(StatusJson(e.status, {{"image", e.image}}));
  j["reports"] = nlohmann::json::array();
  for (const auto &[r, status, count] : reports) {
    j["reports"].push_back(StatusJson(
        status,
        {{"type", r.type},
         {"value", r.value},
         {"instance", r.instance},
         {"caller_id", nullptr},  // a report given on the command line has no caller
         {"count", count}}));
  }
  j["hobs"] = nlohmann::json::array();
  for (const HobView &h : pei.Hobs()) {
    nlohmann::json hob = {{"type", h.type}, {"length", h.length}};
    if (h.name) hob["guid"] = FormatGuid(*h.name);
    j["hobs"].push_back(hob);
  }
  if (std::optional<StatusCodeLogView> log = ReadStatusCodeLog(pei)) {
    nlohmann::json records = nlohmann::json::array();
    for (const StatusCodeRecord &r : log->slots) {
      records.push_back(
          {{"slot", r.slot}, {"type", r.type}, {"value", r.value}, {"instance", r.instance}});
    }
    j["status_log"] = {{"wrap_count", log->wrapCount},
                       {"next_slot", log->nextSlot},
                       {"slot_count", log->slotCount},
                       {"records", records}};
  } else {
    j["status_log"] = nullptr;
  }
  if (s3) {
    j["s3"] = S3Json(*s3);
    j["stacks"] = StacksJson(m);
  }
  j["instructions"] = m.instructionCount();
  j["memory"] = MemoryJson(m);
  j["pci"] = PciJson(m.pci());
  j["msrs"] = MsrJson(m.msrs());
  if (trace) PutCalls(j, pei.log());
  // Bytes that are not UTF-8 (a guest may print anything) are replaced, not fatal.
  out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

int RunPei(const Options &o, std::ostream &out, std::ostream &err) {
  if (o.images.empty()) throw UsageError("no image given");
  for (const std::string &path : o.images) CheckRunnableImage(path, kPeiSubsystem);
  std::optional<s3::S3Scenario> scenario;
  if (!o.s3Scenario.empty()) {
    CheckFileOption("--s3", o.s3Scenario, FileUse::Input);
    try {
      scenario = s3::LoadScenario(o.s3Scenario);
    } catch (const s3::ScenarioError &e) {
      err << "fwsim pei: --s3 " << e.what() << "\n";
      return kExitUsage;
    }
  }
  std::optional<PeiFoundation> pei;
  std::unique_ptr<s3::S3Platform> s3;
  try {
    pei.emplace(o.config);
    InjectServiceFaults(pei->tables(), o.faults);
    if (o.trace && !o.json) {
      pei->log().onCall = [&out](const CallRecord &r) { out << "call: " << r.Format() << "\n"; };
    }
    if (scenario) s3 = std::make_unique<s3::S3Platform>(*pei, *scenario);
    pei->Dispatch(o.images);
  } catch (const s3::ScenarioError &e) {
    err << "fwsim pei: --s3 " << o.s3Scenario << ": " << e.what() << "\n";
    return kExitUsage;
  } catch (const SimError &e) {
    err << "fwsim pei: " << e.what() << "\n";
    return kExitUsage;
  } catch (const image::ImageError &e) {
    err << "fwsim pei: " << e.what() << "\n";
    return kExitUsage;
  }
  std::vector<Delivered> reported;
  auto running = [&] { return pei->machine().outcome().kind == OutcomeKind::Completed; };
  for (uint64_t round = 0; round < o.repeat && running(); ++round) {
    for (size_t i = 0; i < o.reports.size() && running(); ++i) {
      const Report &r = o.reports[i];
      if (round == 0) reported.push_back({r});
      reported[i].status = pei->ReportStatusCode(r.type, r.value, r.instance);
      ++reported[i].count;
      // Only the calls array reads the log afterwards (the text trace prints
      // each call as it ends): millions of reports keep no records otherwise.
      if (!(o.trace && o.json)) pei->log().Clear();
    }
  }
  // On an S3 boot the PEI phase's hand-off code calls S3RestoreConfig2 last.
  if (s3 && pei->machine().outcome().kind == OutcomeKind::Completed) s3->Resume();
  if (o.json) {
    PrintJson(out, *pei, reported, o.trace, s3.get());
  } else {
    PrintText(out, *pei, reported, s3.get());
  }
  if (s3) return s3->wake() ? kExitSuccess : kExitStopped;
  return pei->machine().outcome().kind == OutcomeKind::Completed ? kExitSuccess : kExitStopped;
}

}  // namespace

CommandBody DeclarePeiCommand(OptionSet &options) {
  auto o = std::make_shared<Options>();
  options.Text(
      "--host-bridge",
      [o](const std::string &text) { o->config.machine.hostBridge = ParseHostBridge(text); },
      "the chipset of the simulated machine: 440fx (default) or q35", "440fx|q35");
  options.Texts(
      "--report",
      [o](const std::vector<std::string> &texts) {
        for (const std::string &t : texts) o->reports.push_back(ParseReport(t));
      },
      "after dispatch, report this status code through ReportStatusCode (numbers decimal "
      "or 0x hex, INSTANCE 0 when left out); may be repeated",
      "TYPE,VALUE[,INSTANCE]");
  options.Number("--repeat", o->repeat,
                 "deliver the --report list this many times over, in order (default 1)");
  DeclareMachineOptions(options, o->config.machine);
  DeclareMemoryCheckOptions(options, o->config.machine);
  options.Text(
      "--interrupts",
      [o](const std::string &text) {
        if (text != "on" && text != "off")
          throw OptionError("--interrupts", fmt::format("\"{}\": expected on or off", text));
        o->config.machine.interruptsOnEntry = text == "on";
      },
      "the interrupt flag with which every module's entry point and every call into the "
      "modules starts (default off); an S3 scenario's \"interrupts\" key sets it for "
      "S3RestoreConfig2",
      "on|off");
  options.Flag("--trace", o->trace, "print every PEI service call with its arguments and result");
  DeclareServiceFaultOption(
      options, o->faults, NaturalFailure,
      "make a service fail, on every call or on its N-th, with STATUS (a name or number; "
      "repeatable; without one, the service's natural error: EFI_NOT_FOUND for LocatePpi, "
      "EFI_OUT_OF_RESOURCES for InstallPpi, CreateHob and AllocatePool, EFI_DEVICE_ERROR for "
      "the rest): the PEI services (InstallPpi, ReInstallPpi, LocatePpi, GetBootMode, "
      "SetBootMode, GetHobList, CreateHob, AllocatePool, ReportStatusCode, ...) and, with --s3, "
      "the members of the SMRAM and SMM PPIs (Open, Close, Lock, Communicate)");
  options.Text("--s3", o->s3Scenario,
               "after dispatch (and the reports), resume as on an S3 boot: lay out the "
               "platform of this scenario before dispatch, then call S3RestoreConfig2 "
               "(docs/s3-scenarios.md)",
               "SCENARIO.json");
  options.Flag("--json", o->json, "print one JSON object instead of text");
  options.Positionals("IMAGE", o->images, "PEI module images, dispatched in the order given",
                      "FILE");
  return [o](std::ostream &out, std::ostream &err) { return RunPei(*o, out, err); };
}

const Command kPeiCommand = {"pei", "dispatch PEI modules in a simulated PEI phase",
                             &DeclarePeiCommand};

int RunPeiCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  return RunCommand(kPeiCommand, args, out, err);
}

}  // namespace corvane::sim::cli
