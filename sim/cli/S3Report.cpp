// SPDX-License-Identifier: BSD-2-Clause
#include "cli/S3Report.h"

#include <fmt/format.h>

#include "cli/OutcomeReport.h"
#include "core/Guid.h"
#include "core/MemoryLayout.h"
#include "s3/S3Layout.h"

namespace corvane::sim::cli {
namespace {

using nlohmann::json;

// Turns what a simulated S3 resume recorded into report output, as JSON and as text. S3Json builds
// the main object from the platform's observations and hands the executor and SMM resume visits to
// ExecutorJson and SmmResumeJson, which both describe the processor state through EntryStateJson.
// WakeJson and WakeText give one wake in the two forms. StacksJson and PrintS3Story both name
// stacks through StackName, so a stack has the same name in either output. Nothing is kept between
// calls.
json EntryStateJson(const s3::EntryState &s) {
  return WithHexTwins({{"mode", s.mode},
                       {"cs", s.cs},
                       {"cs_bits", s.csBits},
                       {"cr0", s.cr0},
                       {"cr3", s.cr3},
                       {"efer", s.efer},
                       {"sp", s.sp},
                       {"interrupts", s.interrupts}},
                      {"sp"});
}

json ExecutorJson(const s3::ExecutorVisit &v) {
  // A visit that did not happen gives the entered key alone, so a reader of the report must test
  // it before looking for the others.
  if (!v.entered) return {{"entered", false}};
  // The last list names the keys that get hex twins. The idtr base needs a call of its own because
  // it sits in a nested object. wroteRealModeTransfer is dereferenced only when it holds a value
  // and is reported as null otherwise.
  return WithHexTwins(
      {{"entered", true},
       {"state", EntryStateJson(v.state)},
       {"stack_top", v.stackTop},
       {"arguments", {v.context1, v.context2}},
       {"return_cs", v.returnCs},
       {"return_entry_point", v.returnEntryPoint},
       {"return_stack_pointer", v.returnStackPointer},
       {"idtr", WithHexTwins({{"limit", v.idtrLimit}, {"base", v.idtrBase}}, {"base"})},
       {"idtr_current", v.idtrCurrent},
       {"wrote_return_status", v.wroteReturnStatus},
       {"wrote_real_mode_transfer",
        v.wroteRealModeTransfer ? json(*v.wroteRealModeTransfer) : json(nullptr)},
       {"problems", v.problems}},
      {"stack_top", "return_entry_point", "return_stack_pointer"});
}

json SmmResumeJson(const s3::SmmResumeVisit &v) {
  if (!v.entered) return {{"entered", false}};
  return WithHexTwins({{"entered", true},
                       {"signature", s3::SignatureText(v.signature)},
                       {"state", EntryStateJson(v.state)},
                       {"stack_top", v.stackTop},
                       {"expected_cr3", v.expectedCr3},
                       {"arguments", {v.arg1, v.arg2}},
                       {"return_cs", v.returnCs},
                       {"return_entry_point", v.returnEntryPoint},
                       {"return_stack_pointer", v.returnStackPointer},
                       {"return_contexts", {v.returnContext1, v.returnContext2}},
                       {"problems", v.problems}},
                      {"stack_top", "expected_cr3", "return_entry_point", "return_stack_pointer"});
}

// Tells a stack by where its top lies. The known stacks are tested in turn and the first match
// wins; a top near none of them is reported as pei.
std::string StackName(uint64_t top) {
  // Accepts a top from stackTop - size up to stackTop, both ends included: with stackTop 0x9000
  // and size 0x1000, 0x8000 and 0x9000 match and 0x9008 does not. Adding size to top, rather than
  // subtracting it from stackTop, keeps the unsigned bound from wrapping below zero.
  auto near = [top](uint64_t stackTop, uint64_t size) {
    return top <= stackTop && top + size >= stackTop;
  };
  // near wants the high end of the region, hence base plus size.
  if (near(s3::layout::kBootScriptStack + s3::layout::kBootScriptStackSize,
           s3::layout::kBootScriptStackSize))
    return "boot_script";
  if (near(s3::layout::kSmmResumeStack + s3::layout::kSmmResumeStackSize,
           s3::layout::kSmmResumeStackSize))
    return "smm_resume";
  if (near(s3::layout::kRealModeTransferData + 0x1000, 0x1000)) return "real_mode_transfer";
  return "pei";
}

}  // namespace

json WakeJson(const s3::Wake &w) {
  return WithHexTwins({{"mode", w.mode},
                       {"vector", w.vector},
                       {"vector_name", w.vectorName},
                       {"cs", w.cs},
                       {"cs_bits", w.csBits},
                       {"ds", w.ds},
                       {"es", w.es},
                       {"ss", w.ss},
                       {"fs", w.fs},
                       {"gs", w.gs},
                       {"gdtr", WithHexTwins({{"base", w.gdtrBase}, {"limit", w.gdtrLimit}},
                                             {"base"})},
                       {"cr0", w.cr0},
                       {"efer", w.efer},
                       {"esp", w.esp},
                       {"interrupts", w.interrupts}},
                      {"vector", "esp"});
}

std::string WakeText(const s3::Wake &w) {
  // The arguments fill the placeholders by position, so both must change together. Only the
  // register's label depends on the mode: the value is w.esp for SP as well. The line carries no
  // newline.
  return fmt::format(
      "woke: {} at the {} 0x{:x}, CS 0x{:x} ({}-bit), {}, CR0 0x{:x}, EFER 0x{:x}, "
      "{} 0x{:x}, interrupts {}",
      w.mode, w.vectorName, w.vector, w.cs, w.csBits, s3::DataSegmentsText(w), w.cr0, w.efer,
      w.mode == "real16" ? "SP" : "ESP", w.esp, w.interrupts ? "on" : "off");
}

json S3Json(const s3::S3Platform &p) {
  const s3::S3Observations &o = p.observations();
  json j;
  // The lists filled by loops start as explicit arrays because a default json value is null: a run
  // without entries then reports [] instead of null.
  j["apic_commands"] = json::array();
  for (const InterruptCommand &c : p.apicCommands()) {
    j["apic_commands"].push_back({{"mode", c.mode == ApicMode::X2Apic ? "x2apic" : "xapic"},
                                  {"icr_low", c.low},
                                  {"destination", c.destination}});
  }
  j["smram"] = json::array();
  for (const s3::SmramCall &c : o.smram)
    j["smram"].push_back(StatusJson(c.status, {{"op", c.op}, {"index", c.index}}));
  j["smm_messages"] = json::array();
  for (const s3::SmmMessage &m : o.smmMessages) {
    j["smm_messages"].push_back(StatusJson(
        m.status,
        {{"guid", FormatGuid(m.guid)}, {"message_length", m.messageLength}, {"size", m.size}}));
  }
  j["ppis_installed"] = json::array();
  for (const EFI_GUID &g : o.ppisInstalled) j["ppis_installed"].push_back(FormatGuid(g));
  j["status_codes"] = json::array();
  // statusCodes and statusCodeOrigins are parallel: entry i of one belongs to entry i of the
  // other, so the origins must be at least as many as the codes.
  for (size_t i = 0; i < o.statusCodes.size(); ++i) {
    const auto &[type, value] = o.statusCodes[i];
    const s3::StatusCodeOrigin &from = o.statusCodeOrigins[i];
    j["status_codes"].push_back(
        {{"type", type},
         {"value", value},
         {"instance", from.instance},
         {"caller_id", from.callerId ? json(FormatGuid(*from.callerId)) : json(nullptr)}});
  }
  j["called_with_interrupts"] = p.calledWithInterrupts();
  j["executor"] = ExecutorJson(o.executor);
  j["smm_resume"] = SmmResumeJson(o.smmResume);
  // Same shape as the two visits above: the arguments appear only when the transfer was entered.
  j["real_mode_transfer"] =
      o.realModeTransfer.entered
          ? json{{"entered", true},
                 {"arguments", {o.realModeTransfer.vector, o.realModeTransfer.second}}}
          : json{{"entered", false}};
  j["resume_instructions"] = p.resumeInstructions();
  j["story"] = o.story;
  return j;
}

json StacksJson(Machine &machine) {
  json stacks = json::array();
  for (const StackUse &s : machine.stacks()) {
    stacks.push_back(WithHexTwins(
        {{"name", StackName(s.top)}, {"top", s.top}, {"lowest", s.lowest}, {"bytes", s.bytes()}},
        {"top", "lowest"}));
  }
  return stacks;
}

void PrintS3Story(std::ostream &out, Machine &machine, const s3::S3Platform &p) {
  out << "S3 resume:\n";
  for (const std::string &line : p.observations().story) out << "  " << line << "\n";
  out << fmt::format("  instructions from S3RestoreConfig2: {}\n", p.resumeInstructions());
  out << "stacks:\n";
  for (const StackUse &s : machine.stacks()) {
    // The name column is 18 wide, the length of real_mode_transfer, so the columns line up for all
    // of StackName's results. 08x is a minimum width: 0xc50000 prints as 0x00c50000, and an
    // address above 4 GiB simply takes more digits.
    out << fmt::format("  {:<18} top 0x{:08x}, deepest 0x{:08x}: {} bytes\n", StackName(s.top),
                       s.top, s.lowest, s.bytes());
  }
}

}  // namespace corvane::sim::cli
