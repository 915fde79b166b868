// SPDX-License-Identifier: BSD-2-Clause
// The boot script executor, as the resume module meets it: entered through
// SwitchStack with the ACPI S3 context and the PeiS3ResumeState record, it
// checks and records that entry, writes ReturnStatus and RealModeTransfer
// (unless the scenario says it writes nothing there) and comes back by
// calling ReturnEntryPoint(AcpiS3Context, PeiS3ResumeState) on
// ReturnStackPointer in 64-bit mode. Replaying a boot script is not modelled.
#pragma once

#include <functional>

#include "core/Machine.h"
#include "s3/S3Observations.h"
#include "s3/S3Scenario.h"

namespace corvane::sim::s3 {

class BootScriptExecutor {
 public:
  using Listener = std::function<void(const ExecutorVisit &)>;
  BootScriptExecutor(Machine &machine, ExecutorSpec spec, GuestAddress realModeTransfer,
                     GuestAddress acpiS3Context, Listener listener);
  // BootScriptExecutorEntrypoint of the executor's record.
  GuestAddress entry() const { return entry_; }
  // What it saw so far, and putting that back (the platform's snapshot).
  const ExecutorVisit &visit() const { return visit_; }
  void RestoreVisit(const ExecutorVisit &visit) { visit_ = visit; }

 private:
  uint64_t Enter(ServiceCall &c);

  Machine &machine_;
  ExecutorSpec spec_;
  GuestAddress realModeTransfer_;
  GuestAddress acpiS3Context_;
  Listener listener_;
  GuestAddress entry_;
  GuestAddress returned_;
  ExecutorVisit visit_;
};

}  // namespace corvane::sim::s3
