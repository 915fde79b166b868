// SPDX-License-Identifier: BSD-2-Clause
// The SMM side's S3 resume code and its record. The record (SmmS3ResumeRecord)
// lies at the CpuStart of the SMRAM descriptor HOB with the scenario's
// signature, an entry point, a stack and a page table root of its own.
//
// "SMMS3_64": the entry is a host routine entered in 64-bit mode.
// "SMMS3_32": the entry is guest code entered in 32-bit protected mode; it
// saves the state it was entered in, goes back to long mode on the record's
// page tables and then reaches the same host routine.
// Either way the routine records and checks that entry (mode, CS, CR3, stack,
// arguments) and returns into ReturnEntryPoint(ReturnContext1,
// ReturnContext2) on ReturnStackPointer in 64-bit mode, as the module asks.
#pragma once

#include <functional>

#include "core/Machine.h"
#include "s3/S3Observations.h"
#include "s3/S3Scenario.h"

namespace corvane::sim::s3 {

class SmmResumeCode {
 public:
  using Listener = std::function<void(const SmmResumeVisit &)>;
  // Writes the record, its page tables and the 32-bit entry code.
  SmmResumeCode(Machine &machine, const SmmSpec &spec, GuestAddress acpiS3Context,
                Listener listener);
  GuestAddress record() const { return record_; }
  // What it saw so far, and putting that back (the platform's snapshot).
  const SmmResumeVisit &visit() const { return visit_; }
  void RestoreVisit(const SmmResumeVisit &visit) { visit_ = visit; }

 private:
  void PlaceProtectedModeEntry();
  uint64_t EnterLongMode(ServiceCall &c);
  uint64_t EnterFromProtectedMode(ServiceCall &c);
  void Check(SmmResumeVisit &v);
  void Return(SmmResumeVisit &v);

  Machine &machine_;
  SmmSpec spec_;
  GuestAddress acpiS3Context_;
  Listener listener_;
  GuestAddress record_;
  GuestAddress entry64_;
  GuestAddress backInLongMode_;
  GuestAddress returned_;
  SmmResumeVisit visit_;
};

}  // namespace corvane::sim::s3
