#include "cli/PeiCommand.h"

#include <charconv>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <ostream>

#include "core/EfiStatus.h"
#include "image/PeFile.h"
#include "core/Guid.h"
#include "pei/PeiFoundation.h"
#include "pei/StatusCodeLogReader.h"

namespace corvane::sim::cli {
namespace {

struct Report {
  uint32_t type = 0, value = 0, instance = 0;
};

struct Options {
  PeiConfig config;
  std::vector<Report> reports;
  bool json = false;
  std::vector<std::string> images;
};

struct UsageError {
  std::string message;
};

// Decimal or 0x hexadecimal, 32 bits.
uint32_t Number32(const std::string &what, const std::string &text) {
  int base = 10;
  std::string_view digits = text;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      value > UINT32_MAX) {
    throw UsageError{
        fmt::format("{}: \"{}\" is not a 32-bit number (decimal or 0x hex)", what, text)};
  }
  return static_cast<uint32_t>(value);
}

Report ParseReport(const std::string &text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    parts.push_back(text.substr(start, comma - start));
  }
  parts.push_back(text.substr(start));
  if (parts.size() < 2 || parts.size() > 3) {
    throw UsageError{fmt::format("--report \"{}\": expected TYPE,VALUE[,INSTANCE]", text)};
  }
  Report r;
  r.type = Number32("--report TYPE", parts[0]);
  r.value = Number32("--report VALUE", parts[1]);
  if (parts.size() == 3) r.instance = Number32("--report INSTANCE", parts[2]);
  return r;
}

Options Parse(const std::vector<std::string> &args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto value = [&]() -> const std::string & {
      if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
      return args[++i];
    };
    if (a == "--host-bridge") {
      const std::string &v = value();
      if (v == "440fx") {
        o.config.machine.hostBridge = HostBridge::I440fx;
      } else if (v == "q35") {
        o.config.machine.hostBridge = HostBridge::Q35;
      } else {
        throw UsageError{fmt::format("--host-bridge \"{}\": expected 440fx or q35", v)};
      }
    } else if (a == "--no-debug-console") {
      o.config.machine.debugConsolePresent = false;
    } else if (a == "--report") {
      o.reports.push_back(ParseReport(value()));
    } else if (a == "--json") {
      o.json = true;
    } else if (a.starts_with("-")) {
      throw UsageError{fmt::format("unknown option {}", a)};
    } else {
      o.images.push_back(a);
    }
  }
  if (o.images.empty()) throw UsageError{"no image given"};
  return o;
}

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

nlohmann::json OutcomeJson(const Outcome &o) {
  switch (o.kind) {
    case OutcomeKind::Completed:
    case OutcomeKind::Running:
      return {{"kind", "completed"}};
    case OutcomeKind::Halted:
      return {{"kind", "halted"}, {"assertion", o.assertion}, {"detail", o.detail}};
    case OutcomeKind::Exited:
      return {{"kind", "exited"}, {"code", o.exitCode}, {"detail", o.detail}};
    case OutcomeKind::Fault:
    case OutcomeKind::OutOfBudget:
      return {{"kind", "fault"}, {"detail", o.detail}};
  }
  return {};
}

std::string WithName(uint32_t code, const std::string &name) {
  return name.empty() ? fmt::format("0x{:08X}", code) : fmt::format("0x{:08X} ({})", code, name);
}

void PrintText(std::ostream &out, PeiFoundation &pei,
               const std::vector<std::pair<Report, EFI_STATUS>> &reports) {
  Machine &m = pei.machine();
  out << "debug console:\n";
  std::string text = m.console().text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << "  " << line << "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const Outcome &o = m.outcome();
  out << "outcome: " << (o.kind == OutcomeKind::Running ? "completed" : o.describe()) << "\n";
  if (o.kind == OutcomeKind::Halted && !o.assertion.empty())
    out << "assertion: " << o.assertion << "\n";
  out << "entries:\n";
  for (const EntryStatus &e : pei.entries()) {
    out << fmt::format("  {}: {} (0x{:X})\n", e.image, EfiStatusName(e.status), e.status);
  }
  if (!reports.empty()) {
    out << "reports:\n";
    for (const auto &[r, status] : reports) {
      out << fmt::format("  type 0x{:08X} value 0x{:08X} instance {}: {}\n", r.type, r.value,
                         r.instance, EfiStatusName(status));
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
  out << "instructions: " << m.instructionCount() << "\n";
}

void PrintJson(std::ostream &out, PeiFoundation &pei,
               const std::vector<std::pair<Report, EFI_STATUS>> &reports) {
  Machine &m = pei.machine();
  nlohmann::json j;
  j["debug_console"] = m.console().text();
  j["outcome"] = OutcomeJson(m.outcome());
  j["entries"] = nlohmann::json::array();
  for (const EntryStatus &e : pei.entries())
    j["entries"].push_back({{"image", e.image}, {"status", e.status}});
  j["reports"] = nlohmann::json::array();
  for (const auto &[r, status] : reports) {
    j["reports"].push_back(
        {{"type", r.type}, {"value", r.value}, {"instance", r.instance}, {"status", status}});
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
  j["instructions"] = m.instructionCount();
  // Bytes that are not UTF-8 (a guest may print anything) are replaced, not fatal.
  out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace

const char *PeiCommandUsage() {
  return "usage: fwsim pei [--host-bridge 440fx|q35] [--no-debug-console]\n"
         "                 [--report TYPE,VALUE[,INSTANCE]]... [--json] IMAGE...\n";
}

int RunPeiCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  Options o;
  try {
    o = Parse(args);
  } catch (const UsageError &e) {
    err << "fwsim pei: " << e.message << "\n" << PeiCommandUsage();
    return 2;
  }
  std::optional<PeiFoundation> pei;
  try {
    pei.emplace(o.config);
    for (const std::string &path : o.images) {
      if (!std::filesystem::is_regular_file(path)) {
        err << "fwsim pei: cannot read image " << path << ": no such file\n";
        return 2;
      }
    }
    pei->Dispatch(o.images);
  } catch (const SimError &e) {
    err << "fwsim pei: " << e.what() << "\n";
    return 2;
  } catch (const image::ImageError &e) {
    err << "fwsim pei: " << e.what() << "\n";
    return 2;
  }
  std::vector<std::pair<Report, EFI_STATUS>> reported;
  for (const Report &r : o.reports) {
    if (pei->machine().outcome().kind != OutcomeKind::Completed) break;
    reported.emplace_back(r, pei->ReportStatusCode(r.type, r.value, r.instance));
  }
  if (o.json) {
    PrintJson(out, *pei, reported);
  } else {
    PrintText(out, *pei, reported);
  }
  return pei->machine().outcome().kind == OutcomeKind::Completed ? 0 : 1;
}

}  // namespace corvane::sim::cli
