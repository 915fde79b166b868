// SPDX-License-Identifier: BSD-2-Clause
#include "s3/S3Platform.h"

#include <cstddef>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Pi/PiStatusCode.h"
#include "Ppi/MmAccess.h"
#include "Ppi/S3Resume2.h"
#include "sleep-resume/S3ResumeRecords.h"
#include "core/EfiStatus.h"
#include "core/Guid.h"
#include "s3/S3Names.h"

namespace corvane::sim::s3 {
namespace {

// Assembles the sleeping platform around the PEI foundation, runs one S3RestoreConfig2 call in it
// and records what happened. The constructor builds the models in order of dependency; their
// callbacks and the trace listener fill observations_ and report through Tell, which puts pending
// interrupt commands into the story ahead of each new line. resuming_ marks the span of the guest
// call, and trace events outside it are ignored. TakeSnapshot and RestoreSnapshot keep the
// host-side state in step with the foundation's own snapshot, so that Resume can be run again.
constexpr uint32_t kIcrAllExcludingSelf = 0x000C4200;
constexpr uint32_t kX2ApicFeature = 1u << 21;  // leaf 1 ECX

}  // namespace

S3Platform::S3Platform(PeiFoundation &pei, S3Scenario scenario)
    : pei_(pei), scenario_(std::move(scenario)) {
  Machine &m = pei_.machine();
  GuestMemory &mem = m.memory();
  // The fixed ranges are claimed before the models are built. A range already in use ends
  // construction with a SimError instead of letting two users share the memory.
  for (const layout::Range &r : layout::kPlatformRanges) {
    if (!mem.AllocateAt(GuestAddress(r.base), r.size)) {
      throw SimError(fmt::format("S3 platform: 0x{:x}..0x{:x} is not free guest memory", r.base,
                                 r.base + r.size));
    }
  }
  // The order from here on follows the addresses: the executor needs the transfer's entry, the
  // resume records need the executor's entry, and the lock boxes are laid out from the records.
  realModeTransfer_ = std::make_unique<RealModeTransfer>(m);
  executor_ = std::make_unique<BootScriptExecutor>(
      m, scenario_.executor, realModeTransfer_->entry(), GuestAddress(layout::kAcpiS3Context),
      [this](const ExecutorVisit &v) {
        observations_.executor = v;
        TellRestoredBoxes();
        std::string rmt = v.wroteRealModeTransfer
                              ? fmt::format("RealModeTransfer 0x{:x}", *v.wroteRealModeTransfer)
                              : std::string("no RealModeTransfer");
        Tell(fmt::format(
            "boot script executor entered in {} (CS 0x{:x}), interrupts {}, "
            "RSP = stack top - {}, "
            "ReturnCs 0x{:x}, Idtr {:x}:{:x}{}; wrote ReturnStatus 0x{:x} and {}; "
            "returning into 0x{:x} on 0x{:x}",
            v.state.mode, v.state.cs, v.state.interrupts ? "on" : "off", v.stackTop - v.state.sp,
            v.returnCs, v.idtrLimit, v.idtrBase, v.idtrCurrent ? " (current)" : " (not current)",
            v.wroteReturnStatus, rmt, v.returnEntryPoint, v.returnStackPointer));
        for (const std::string &p : v.problems) Tell("  executor entry problem: " + p);
      });
  records_ = PrepareResumeRecords(mem, scenario_, executor_->entry());
  lockBoxes_ = std::make_unique<LockBoxWriter>(mem, scenario_, records_);
  ConfigureProcessor();
  if (scenario_.smm) InstallSmm();
  // The witness gets functions rather than values because both answers change later: resuming_
  // turns true in Resume, and the transfer's visit is filled when the guest enters it.
  wakingVectors_ = std::make_unique<WakingVectors>(
      m, scenario_.facs,
      WakeWitness{.resuming = [this] { return resuming_; },
                  .realModeTransferred = [this] { return realModeTransfer_->visit().entered; }});
  m.AddTraceListener([this](const TraceEvent &e) { OnTrace(e); });
}

void S3Platform::ConfigureProcessor() {
  Machine &m = pei_.machine();
  const ApicSpec &a = scenario_.apic;
  // Without an initial ID of its own the scenario's APIC ID serves for both, so the local APIC and
  // CPUID agree by default.
  uint32_t initialId = a.initialId.value_or(a.id);
  // Starts from the present configuration, so fields that the scenario does not set keep their
  // values.
  LocalApicConfig apic = m.apic().config();
  apic.x2apic = a.mode == ApicMode::X2Apic;
  apic.id = a.id;
  apic.deliveryPendingReads = a.deliveryPendingReads;
  m.apic().Configure(apic);
  // CPUID leaf 1 of the default processor, with the scenario's family and initial APIC ID.
  CpuidResult leaf1 = m.cpuid().Get(1, 0);
  // Replaces bits 8 to 11 only: 0x000306A9 with family 0xF becomes 0x00030FA9. A family wider than
  // 4 bits would spill into the neighbouring fields; the scenario parser refuses one.
  leaf1.eax = (leaf1.eax & ~0xF00u) | (a.family << 8);
  // This field has room for 8 bits, so an initial ID of 0x123 shows as 0x23 here and in full in
  // leaf 0xB.
  leaf1.ebx = (leaf1.ebx & 0x00FFFFFF) | ((initialId & 0xFF) << 24);
  // The bit is set or cleared explicitly, so the default processor's value cannot contradict the
  // APIC mode chosen above.
  leaf1.ecx = apic.x2apic ? leaf1.ecx | kX2ApicFeature : leaf1.ecx & ~kX2ApicFeature;
  m.cpuid().Set(1, 0, leaf1);
  // Leaf 0xB, subleaf 0: one logical processor at the SMT level, the full initial ID.
  m.cpuid().Set(0xB, 0, {.eax = 0, .ebx = 1, .ecx = 0x100, .edx = initialId});
}

// Must run only when the scenario has an smm part, which is dereferenced unchecked. The resume
// code is built first because the descriptor HOB carries the value of its record.
void S3Platform::InstallSmm() {
  Machine &m = pei_.machine();
  const SmmSpec &smm = *scenario_.smm;
  smmResume_ = std::make_unique<SmmResumeCode>(
      m, smm, records_.acpiS3Context, [this](const SmmResumeVisit &v) {
        observations_.smmResume = v;
        TellRestoredBoxes();
        Tell(fmt::format(
            "SMM resume code ({}) entered in {} (CS 0x{:x}, {}-bit), interrupts {}, "
            "CR3 0x{:x}, "
            "SP = stack top - {}, arguments 0x{:x}, 0x{:x}; returning into 0x{:x} "
            "(0x{:x}, 0x{:x}) on 0x{:x}",
            SignatureText(v.signature), v.state.mode, v.state.cs, v.state.csBits,
            v.state.interrupts ? "on" : "off", v.state.cr3, v.stackTop - v.state.sp, v.arg1, v.arg2,
            v.returnEntryPoint, v.returnContext1, v.returnContext2, v.returnStackPointer));
        for (const std::string &p : v.problems) Tell("  SMM resume entry problem: " + p);
      });
  // CpuStart carries the resume record's address, while PhysicalStart and PhysicalSize describe
  // the SMRAM range itself.
  EFI_MMRAM_DESCRIPTOR descriptor{.PhysicalStart = layout::kSmram,
                                  .CpuStart = smmResume_->record().value,
                                  .PhysicalSize = layout::kSmramSize,
                                  .RegionState = EFI_MMRAM_CLOSED | EFI_CACHEABLE};
  pei_.CreateGuidHob(ACPI_S3_POINTER_GUID,
                     std::span(reinterpret_cast<const uint8_t *>(&descriptor), sizeof(descriptor)));
  // With the PPI switched off smramAccess_ stays null, which is why the snapshot methods test it
  // before use.
  if (smm.accessPpi) {
    smramAccess_ = std::make_unique<SmramAccess>(pei_, smm.regions, [this](const SmramCall &c) {
      observations_.smram.push_back(c);
      Tell(fmt::format("SMRAM {} region {}: {}", c.op, c.index, EfiStatusName(c.status)));
    });
    smramAccess_->Install();
  }
  if (smm.communicationPpi) {
    smmCommunication_ = std::make_unique<SmmCommunication>(
        pei_, smm.communicateStatus, [this](const SmmMessage &msg) {
          observations_.smmMessages.push_back(msg);
          Tell(fmt::format("SMM signal {}: MessageLength {}, size {}: {}", GuidName(msg.guid),
                           msg.messageLength, msg.size, EfiStatusName(msg.status)));
        });
    smmCommunication_->Install();
  }
}

const std::vector<InterruptCommand> &S3Platform::apicCommands() const {
  return pei_.machine().apic().commands();
}

// The AllocatePool that pool_fails puts into the services table, made once.
GuestAddress S3Platform::FailingPool() {
  // A null address means not made yet. Later calls return the same function, so FailPool creates
  // nothing new if TakeSnapshot has already come through here.
  if (failingPool_.isNull()) {
    failingPool_ = pei_.HostFunction("PeiServices.AllocatePool (exhausted)",
                                     [](ServiceCall &) { return EFI_OUT_OF_RESOURCES; });
  }
  return failingPool_;
}

// The foundation's pool is exhausted: AllocatePool in the services table
// answers EFI_OUT_OF_RESOURCES from now on.
void S3Platform::FailPool() {
  // Only the pointer in the guest's table changes: a caller that looks AllocatePool up there from
  // now on reaches the failing function.
  pei_.memory().Write<uint64_t>(pei_.servicesTable() + offsetof(EFI_PEI_SERVICES, AllocatePool),
                                FailingPool().value);
  Tell("AllocatePool fails from now on (pool_fails)");
}

// Adds a line to the story after writing out what came before it. An empty line adds no text and
// only brings the interrupt commands up to date.
void S3Platform::Tell(std::string line) {
  // The in-place restore happens before anything else the story tells of.
  if (resuming_ && !toldBoxes_ && !line.empty()) {
    // Starts true, so a layout without in-place boxes counts as restored and the first line told
    // during the call is preceded by "none".
    bool all = true;
    for (size_t i = 0; i < lockBoxes_->boxes().size(); ++i) {
      const LaidOutBox &b = lockBoxes_->boxes()[i];
      if (b.restoresInPlace() && !lockBoxes_->Restored(i)) all = false;
    }
    if (all) TellRestoredBoxes();
  }
  // SMIs are recorded by the local APIC; they go into the story where they happened.
  const std::vector<InterruptCommand> &commands = apicCommands();
  // toldCommands_ counts the commands already in the story, so none is told twice. With 3 recorded
  // and 1 told, this adds indexes 1 and 2.
  for (; toldCommands_ < commands.size(); ++toldCommands_) {
    const InterruptCommand &c = commands[toldCommands_];
    observations_.story.push_back(fmt::format(
        "{} interrupt command 0x{:08X}, destination 0x{:x}: {}",
        c.mode == ApicMode::X2Apic ? "x2APIC" : "xAPIC", c.low, c.destination,
        c.low == kIcrAllExcludingSelf ? "SMI to every other processor" : "SMI to this processor"));
  }
  if (!line.empty()) observations_.story.push_back(std::move(line));
}

// Which in-place boxes are back where they were saved from, told once: when
// the first outside image is entered, or at the end of the run.
void S3Platform::TellRestoredBoxes() {
  if (toldBoxes_) return;
  // Has to be set before Tell is called below. Tell comes back here while the boxes are untold,
  // and the two would call each other without end.
  toldBoxes_ = true;
  std::vector<std::string> restored, missing;
  const std::vector<LaidOutBox> &boxes = lockBoxes_->boxes();
  for (size_t i = 0; i < boxes.size(); ++i) {
    const LaidOutBox &b = boxes[i];
    if (!b.restoresInPlace()) continue;
    // A box that is not a standard one is named by its GUID, so an in-place box of that kind must
    // have one.
    std::string name = b.standard ? StandardBoxName(*b.standard) : FormatGuid(*b.guid);
    (lockBoxes_->Restored(i) ? restored : missing)
        .push_back(fmt::format("{} at 0x{:x} ({} bytes)", name, b.from, b.size));
  }
  Tell(fmt::format("lock boxes restored in place: {}",
                   restored.empty() ? "none" : fmt::format("{}", fmt::join(restored, ", "))));
  if (!missing.empty()) Tell(fmt::format("not restored: {}", fmt::join(missing, ", ")));
}

// Picks status codes and accepted PPI installations out of the machine's trace. The first check
// keeps out what happens during dispatch, so those installations are not credited to the resume.
void S3Platform::OnTrace(const TraceEvent &e) {
  if (!resuming_) return;
  if (e.kind == TraceKind::StatusCode) {
    // The arguments are type, value, instance and the CallerId pointer, in that order. The first
    // three are cut to 32 bits; the pointer keeps its full width for the read below.
    uint32_t type = static_cast<uint32_t>(e.args[0]), value = static_cast<uint32_t>(e.args[1]);
    observations_.statusCodes.emplace_back(type, value);
    StatusCodeOrigin origin{.instance = static_cast<uint32_t>(e.args[2])};
    if (e.args[3] != 0) {
      try {
        origin.callerId = pei_.memory().Read<EFI_GUID>(GuestAddress(e.args[3]));
      } catch (const GuestMemoryError &) {
        // A CallerId outside guest memory names no caller; the code still counts.
      }
    }
    // Pushed even when no caller could be read, so that index i here and in statusCodes means the
    // same event.
    observations_.statusCodeOrigins.push_back(origin);
    Tell(fmt::format("status code 0x{:08X} / 0x{:08X}: {}", type, value,
                     StatusCodeMeaning(type, value)));
    return;
  }
  // The foundation tells each PPI of a list it accepted; a refused list installs nothing.
  if (e.kind == TraceKind::Note && e.name == kPpiInstalledNote) {
    EFI_GUID guid = InstalledPpiGuid(e);
    observations_.ppisInstalled.push_back(guid);
    Tell(fmt::format("PPI installed: {}", GuidName(guid)));
  }
}

void S3Platform::Resume() {
  Machine &m = pei_.machine();
  std::optional<LocatedPpi> ppi = pei_.LocatePpi(EFI_PEI_S3_RESUME2_PPI_GUID);
  if (!ppi) {
    m.Stop(OutcomeKind::Fault, "no EFI_PEI_S3_RESUME2_PPI was installed: nothing to resume with");
    return;
  }
  if (scenario_.poolFails) FailPool();
  // The function pointer is read out of the installed PPI in guest memory, as a guest caller would
  // find it.
  GuestAddress member(
      pei_.memory().Read<uint64_t>(ppi->ppi + offsetof(EFI_PEI_S3_RESUME2_PPI, S3RestoreConfig2)));
  // The scenario's key overrides the command's entry state for this call only.
  const bool commandInterrupts = m.config().interruptsOnEntry;
  calledWithInterrupts_ = scenario_.interrupts.value_or(commandInterrupts);
  m.SetInterruptsOnEntry(calledWithInterrupts_);
  Tell(fmt::format("S3RestoreConfig2 called at {}, interrupts {}", m.Describe(member),
                   calledWithInterrupts_ ? "on" : "off"));
  // Raised after the opening line, so that line does not trigger a check of the boxes, and before
  // the call, so the listener and the waking vectors see all of it.
  resuming_ = true;
  uint64_t before = m.instructionCount();
  GuestCallResult r = m.Call(member, {ppi->ppi.value});
  m.SetInterruptsOnEntry(commandInterrupts);
  resuming_ = false;
  // The counter is not reset for the call, so the difference leaves out instructions run before
  // it, such as dispatch.
  resumeInstructions_ = m.instructionCount() - before;
  RealModeTransferVisit transfer = realModeTransfer_->visit();
  if (transfer.entered) {
    observations_.realModeTransfer = transfer;
    // Splits the linear vector into segment and offset: 0x9A123 prints as 9A12:0003, and 0x9A12 *
    // 16 + 3 gives the vector back.
    Tell(fmt::format("real-mode transfer entered with 0x{:x}, 0x{:x}: jump to {:04X}:{:04X}",
                     transfer.vector, transfer.second, transfer.vector >> 4,
                     transfer.vector & 0xF));
  }
  // Any return is a fault here, even with EFI_SUCCESS, because a resume that works leaves through
  // a waking vector and never comes back to its caller.
  if (r.returned) {
    m.Stop(OutcomeKind::Fault,
           fmt::format("S3RestoreConfig2 returned {} without waking the operating system",
                       EfiStatusName(r.value)));
  }
  TellRestoredBoxes();
  if (std::optional<Wake> w = wake()) {
    Tell(
        fmt::format("woke at the {} 0x{:x} in {}: CS 0x{:x} ({}-bit), {}, CR0 0x{:x}, "
                    "EFER 0x{:x}, {} 0x{:x}, interrupts {}",
                    w->vectorName, w->vector, w->mode, w->cs, w->csBits, DataSegmentsText(*w),
                    w->cr0, w->efer,
                    w->mode == "real16" ? "SP" : "ESP", w->esp, w->interrupts ? "on" : "off"));
  } else {
    Tell(fmt::format("no wake: {}", m.outcome().Describe()));
  }
}

void S3Platform::TakeSnapshot() {
  // The failing pool's thunk is made now: host functions made after the
  // snapshot would outlive its restore.
  if (scenario_.poolFails) FailingPool();
  pei_.TakeSnapshot();
  Machine &m = pei_.machine();
  // These objects live on the host, so they are copied by value beside the foundation's snapshot.
  // The optional members stay empty for models that the scenario left out.
  saved_ = Saved{.observations = observations_,
                 .executor = executor_->visit(),
                 .smmResume = smmResume_ ? std::optional(smmResume_->visit()) : std::nullopt,
                 .smram = smramAccess_ ? std::optional(smramAccess_->state()) : std::nullopt,
                 .apic = m.apic().Save(),
                 .msrs = m.msrs(),
                 .pci = m.pci(),
                 .calledWithInterrupts = calledWithInterrupts_,
                 .toldCommands = toldCommands_,
                 .toldBoxes = toldBoxes_,
                 .resumeInstructions = resumeInstructions_};
}

size_t S3Platform::RestoreSnapshot() {
  if (!saved_) throw SimError("no snapshot of the S3 platform to restore");
  const size_t pages = pei_.RestoreSnapshot();
  Machine &m = pei_.machine();
  // Copied rather than moved out of saved_, so the same snapshot can be restored as often as
  // needed.
  observations_ = saved_->observations;
  executor_->RestoreVisit(saved_->executor);
  // smmResume_ is created only during construction, so if it exists now it existed at the snapshot
  // and the saved visit is present. The same holds for smramAccess_ below.
  if (smmResume_) smmResume_->RestoreVisit(*saved_->smmResume);
  if (smramAccess_) smramAccess_->Restore(*saved_->smram);
  m.apic().Restore(saved_->apic);
  m.msrs() = saved_->msrs;
  m.pci() = saved_->pci;
  calledWithInterrupts_ = saved_->calledWithInterrupts;
  // This is a position in the APIC's command list, so it goes back together with the APIC state.
  // Left too high, it would make Tell pass over commands of the next run.
  toldCommands_ = saved_->toldCommands;
  toldBoxes_ = saved_->toldBoxes;
  resumeInstructions_ = saved_->resumeInstructions;
  // Not part of Saved, since a snapshot belongs between calls. The reset also covers a Resume that
  // was left by an exception before it lowered the flag.
  resuming_ = false;
  return pages;
}

}  // namespace corvane::sim::s3
