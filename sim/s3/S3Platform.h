// SPDX-License-Identifier: BSD-2-Clause
// The S3 resume platform around the PEI foundation: everything the platform
// left in place before sleep (lock boxes, FACS, resume records, the SMRAM
// descriptor HOB and the SMM resume record, the SMRAM access and SMM
// communication PPIs, the local APIC and CPUID), the outside images the
// resume path enters (boot script executor, real-mode transfer, SMM resume
// code) and the waking vectors it ends at.
//
//   PeiFoundation pei;
//   S3Platform s3(pei, LoadScenario("examples/s3/smm64-32bit-wake.json"));
//   pei.Dispatch({router, recorder, sleepResume});
//   s3.Resume();              // S3RestoreConfig2, as the PEI phase's hand-off code calls it
//   s3.wake();                // how the operating system was entered, if it was
#pragma once

#include <memory>
#include <optional>

#include "pei/PeiFoundation.h"
#include "s3/BootScriptExecutor.h"
#include "s3/LockBoxWriter.h"
#include "s3/RealModeTransfer.h"
#include "s3/S3Observations.h"
#include "s3/S3Scenario.h"
#include "s3/SmmCommunication.h"
#include "s3/SmmResumeCode.h"
#include "s3/SmramAccess.h"
#include "s3/WakingVectors.h"

namespace corvane::sim::s3 {

class S3Platform {
 public:
  // Lays out the platform; call before dispatch. Throws ScenarioError when
  // the scenario cannot be laid out (an address outside RAM).
  S3Platform(PeiFoundation &pei, S3Scenario scenario);

  // What the PEI phase's hand-off code does on an S3 boot: locate
  // EFI_PEI_S3_RESUME2_PPI and call S3RestoreConfig2. Returns when the run
  // has ended; the machine's outcome says how.
  void Resume();

  const S3Observations &observations() const { return observations_; }
  const LockBoxWriter &lockBoxes() const { return *lockBoxes_; }
  std::optional<Wake> wake() const { return wakingVectors_->Reached(); }
  // The interrupt flag S3RestoreConfig2 was called with.
  bool calledWithInterrupts() const { return calledWithInterrupts_; }
  const std::vector<InterruptCommand> &apicCommands() const;
  // Guest instructions from the call of S3RestoreConfig2 to the end of the run.
  uint64_t resumeInstructions() const { return resumeInstructions_; }

  // The foundation's snapshot (PeiFoundation::TakeSnapshot) with the
  // platform's own state beside it: what its models saw, the SMRAM regions'
  // states, the local APIC, the MSRs and PCI configuration. Taken between dispatch and Resume, a
  // restore makes the next Resume run as the first did. RestoreSnapshot gives
  // the pages the machine put back.
  void TakeSnapshot();
  size_t RestoreSnapshot();

 private:
  void ConfigureProcessor();
  void InstallSmm();
  void FailPool();
  GuestAddress FailingPool();
  void OnTrace(const TraceEvent &event);
  void Tell(std::string line);
  void TellRestoredBoxes();

  PeiFoundation &pei_;
  S3Scenario scenario_;
  S3Observations observations_;
  std::unique_ptr<RealModeTransfer> realModeTransfer_;
  std::unique_ptr<BootScriptExecutor> executor_;
  ResumeRecords records_;
  std::unique_ptr<LockBoxWriter> lockBoxes_;
  std::unique_ptr<SmmResumeCode> smmResume_;
  std::unique_ptr<SmramAccess> smramAccess_;
  std::unique_ptr<SmmCommunication> smmCommunication_;
  std::unique_ptr<WakingVectors> wakingVectors_;
  struct Saved {
    S3Observations observations;
    ExecutorVisit executor;
    std::optional<SmmResumeVisit> smmResume;
    std::optional<SmramAccess::State> smram;
    LocalApic::State apic;
    MsrTable msrs;
    PciConfig pci;
    bool calledWithInterrupts;
    size_t toldCommands;
    bool toldBoxes;
    uint64_t resumeInstructions;
  };
  std::optional<Saved> saved_;
  GuestAddress failingPool_;  // AllocatePool as pool_fails makes it
  bool resuming_ = false;
  bool calledWithInterrupts_ = false;
  size_t toldCommands_ = 0;
  bool toldBoxes_ = false;
  uint64_t resumeInstructions_ = 0;
};

}  // namespace corvane::sim::s3
