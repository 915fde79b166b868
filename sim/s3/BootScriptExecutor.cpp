// SPDX-License-Identifier: BSD-2-Clause
#include "s3/BootScriptExecutor.h"

#include <cstddef>
#include <fmt/format.h>

#include "sleep-resume/S3ResumeRecords.h"
#include "s3/Processor.h"

namespace corvane::sim::s3 {

// Plays the boot script executor from the host, so that the module's hand-over to it and the way
// back can be observed. The constructor registers an entry point and a return trap; when the guest
// arrives, Enter records the processor state and arguments in visit_, checks them, fills in the
// resume record, tells the listener and sends control back into the module. Mismatches are
// gathered as text in the visit and the run goes on, except when the resume record can't be read,
// which stops the machine.
BootScriptExecutor::BootScriptExecutor(Machine &machine, ExecutorSpec spec,
                                       GuestAddress realModeTransfer, GuestAddress acpiS3Context,
                                       Listener listener)
    : machine_(machine),
      spec_(spec),
      realModeTransfer_(realModeTransfer),
      acpiS3Context_(acpiS3Context),
      listener_(std::move(listener)) {
  // The handler captures this, so the object must stay at its address for as long as the guest can
  // call the entry.
  entry_ = machine_.services().Register("BootScriptExecutor.Entry",
                                        [this](ServiceCall &c) { return Enter(c); });
  returned_ = RegisterReturnTrap(machine_, "BootScriptExecutor.ReturnEntryPointReturned",
                                 "S3ResumeBootOs returned to the boot script executor");
}

uint64_t BootScriptExecutor::Enter(ServiceCall &c) {
  ExecutorVisit &v = visit_;
  v.entered = true;
  v.state = ReadEntryState(machine_);
  v.context1 = c.arg(0);
  v.context2 = c.arg(1);
  GuestMemory &mem = c.memory();
  auto context = mem.Read<AcpiS3Context>(acpiS3Context_);
  // The stack grows down, so its top is base plus size: base 0x1000 and size 0x2000 give 0x3000.
  v.stackTop = context.BootScriptStackBase + context.BootScriptStackSize;
  CheckSwitchStackEntry(v.state.sp, v.stackTop, v.problems);
  CheckFirstArgument(v.context1, acpiS3Context_, v.problems);
  // This test must come before the record is read below; the listener is told before the stop, so
  // it still gets the visit with its problem.
  if (v.context2 == 0 || !mem.IsMapped(GuestAddress(v.context2), sizeof(PeiS3ResumeState))) {
    v.problems.push_back(
        fmt::format("second argument 0x{:x} is no PeiS3ResumeState record", v.context2));
    listener_(v);
    c.machine().Stop(OutcomeKind::Fault,
                     fmt::format("boot script executor entered without a PeiS3ResumeState "
                                 "(second argument 0x{:x})",
                                 v.context2));
    return 0;
  }
  GuestAddress record(v.context2);
  auto state = mem.Read<PeiS3ResumeState>(record);
  v.returnCs = state.ReturnCs;
  v.returnEntryPoint = state.ReturnEntryPoint;
  v.returnStackPointer = state.ReturnStackPointer;
  v.idtrLimit = state.Idtr.Limit;
  v.idtrBase = state.Idtr.Base;
  DescriptorTableState idtr = machine_.State().idtr;
  v.idtrCurrent = state.Idtr.Base == idtr.base && state.Idtr.Limit == idtr.limit;
  if (!v.idtrCurrent) {
    v.problems.push_back(fmt::format("Idtr {:x}:{:x} is not the processor's IDT", state.Idtr.Limit,
                                     state.Idtr.Base));
  }
  CheckReturnStack(state.ReturnStackPointer, v.problems);

  // Results go into guest memory before control does, because the module resumes with this record.
  mem.Write<uint64_t>(record + offsetof(PeiS3ResumeState, ReturnStatus), spec_.returnStatus);
  v.wroteReturnStatus = spec_.returnStatus;
  if (spec_.writesRealModeTransfer) {
    mem.Write<uint64_t>(record + offsetof(PeiS3ResumeState, RealModeTransfer),
                        realModeTransfer_.value);
    v.wroteRealModeTransfer = realModeTransfer_.value;
  }
  listener_(v);
  // Comes last, after the listener has the finished visit; the return address and stack come from
  // the copy read above.
  ReturnIntoModule(machine_, "boot script executor", state.ReturnEntryPoint, v.context1, v.context2,
                   state.ReturnStackPointer, returned_);
  return 0;
}

}  // namespace corvane::sim::s3
