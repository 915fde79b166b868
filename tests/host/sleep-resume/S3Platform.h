// SPDX-License-Identifier: BSD-2-Clause
// The S3 platform around the sleep resume module's logic in host tests: the
// fake PEI foundation with pool and a recording status code PPI, the lock box
// area at its fixed address, the ACPI S3 context, the executor's record and a
// FACS in host memory, a boot script executor, SMRAM access and SMM
// communication providers, an SMM resume record and resume code, and the
// executor's real-mode transfer. Every one records what the module did to it.
//
// Run() dispatches the module and calls S3RestoreConfig2 the way the PEI
// phase's hand-off code does, and tells how the resume ended.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeMachine.h"
#include "FakeModeSwitch.h"
#include "FakePeiFoundation.h"
#include "Ppi/MmAccess.h"
#include "Ppi/MmCommunication.h"
#include "Ppi/StatusCode.h"
#include "S3ResumeRecords.h"

// The lock box storage area at LOCK_BOX_STORAGE_ADDRESS, mapped into the test
// process once. Boxes are added in slot order.
class LockBoxArea {
 public:
  LockBoxArea();  // maps the area (once) and clears it
  LockBoxStorage &Storage();
  LockBoxEntry &Slot(size_t Index) { return Storage().Slots[Index]; }
  // Fills the next free slot; gives its index.
  size_t Add(const EFI_GUID &Guid, const void *SavedFrom, const void *SavedCopy, UINT32 Size,
             UINT64 Attributes);
  size_t Used() const { return Used_; }
  // The bytes just past the last slot, up to the end of the mapping.
  UINT8 *PastTheSlots();

 private:
  size_t Used_ = 0;
};

struct ReportedCode {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  bool FromModule;  // CallerId was SleepResumeCallerId, no data
};

struct SmramOperation {
  std::string Op;  // "open", "close", "lock"
  UINTN Index;
  bool Failed;
};

struct SmmMessage {
  EFI_GUID Guid;
  UINTN MessageLength;
  UINTN Size;
};

// What the boot script executor and the SMM resume code saw when entered.
struct ExecutorEntry {
  UINTN Context1;
  UINTN Context2;
  PeiS3ResumeState State;  // as it was at entry
};

struct SmmResumeEntry {
  UINTN Context1;
  UINTN Context2;
  UINT16 Cs;
  UINTN Cr3;
};

struct [[nodiscard]] ResumeOutcome {
  enum Kind { Returned, LeftLongMode32, RealMode16, Halted } How = Returned;
  EFI_STATUS Status = EFI_SUCCESS;  // Returned
  LeftLongMode Transfer{};          // LeftLongMode32
  UINT32 RealModeVector = 0;        // RealMode16
  UINT32 RealModeSecond = 0;
  std::string Assertion;  // Halted on an assertion; empty for a bare halt
};

class S3Platform {
 public:
  S3Platform();
  ~S3Platform();

  // The standard world: the four boxes, a FACS with a 32-bit vector, no SMM.
  FakePeiFoundation Foundation;
  LockBoxArea LockBoxes;

  AcpiS3Context Context{};       // where the context lives (restored in place)
  AcpiS3Context SavedContext{};  // the lock box's copy
  UINT64 SavedContextAddress = 0;
  EfiBootScriptExecutorVariable Executor{};
  EfiBootScriptExecutorVariable SavedExecutor{};
  UINT64 SavedExecutorAddress = 0;
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE Facs{};
  alignas(16) std::array<UINT8, 4096> ExecutorStack{};

  // Boxes of the standard world, added by AddStandardLockBoxes() in this
  // order: context pointer, context, executor pointer, executor context.
  void AddStandardLockBoxes();

  // SMM: the SMRAM descriptor HOB naming Record; the SMRAM access provider
  // with Regions regions; the SMM communication provider.
  void AddSmramHob(UINT64 Signature);
  SmmS3ResumeRecord Record{};
  alignas(16) std::array<UINT8, 4096> SmmStack{};
  void InstallMmAccess(UINTN Regions = 3);
  void InstallMmCommunication(EFI_STATUS Result = EFI_SUCCESS);

  // The status code PPI that records every code (installed by the
  // constructor unless NoStatusCodePpi is set before Run()).
  bool NoStatusCodePpi = false;
  EFI_STATUS StatusCodeResult = EFI_SUCCESS;
  void InstallStatusCodePpi();

  // The executor's behaviour.
  UINT64 ExecutorReturnStatus = 0;
  bool ExecutorWritesRealModeTransfer = true;

  bool FailPool = false;

  // Records.
  std::vector<ReportedCode> Codes;
  std::vector<SmramOperation> Smram;
  std::vector<SmmMessage> Messages;
  std::optional<ExecutorEntry> ExecutorEntered;
  std::optional<SmmResumeEntry> SmmResumeEntered;
  std::vector<std::string> InstalledPpis() const;  // GUID texts, in order

  // Dispatches the module, then calls S3RestoreConfig2.
  ResumeOutcome Run();
  // Calls the installed PPI's S3RestoreConfig2 only (the module is dispatched).
  ResumeOutcome Resume();

  static S3Platform &Current();

 private:
  static EFI_STATUS EFIAPI AllocatePool(CONST EFI_PEI_SERVICES **, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI ReportStatusCodeHandler(CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                                                   EFI_STATUS_CODE_VALUE, UINT32, CONST EFI_GUID *,
                                                   CONST EFI_STATUS_CODE_DATA *);
  static EFI_STATUS EFIAPI MmOpen(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN);
  static EFI_STATUS EFIAPI MmClose(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN);
  static EFI_STATUS EFIAPI MmLock(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN);
  static EFI_STATUS EFIAPI Communicate(CONST EFI_PEI_MM_COMMUNICATION_PPI *, VOID *, UINTN *);
  static VOID EFIAPI ExecutorEntryPoint(VOID *Context1, VOID *Context2);
  static VOID EFIAPI SmmResumeEntryPoint(VOID *Context1, VOID *Context2);
  static VOID EFIAPI RealModeTransfer(UINT32 Vector, UINT32 Second);
  EFI_STATUS SmramCall(const char *Op, UINTN Index);

  std::vector<std::unique_ptr<UINT8[]>> Pool_;
  UINTN SmramRegions_ = 0;
  EFI_STATUS CommunicateResult_ = EFI_SUCCESS;
  EFI_PEI_PROGRESS_CODE_PPI StatusCodePpi_{};
  EFI_PEI_MM_ACCESS_PPI MmAccess_{};
  EFI_PEI_MM_COMMUNICATION_PPI MmCommunication_{};
  EFI_GUID StatusCodeGuid_ = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;
  EFI_GUID MmAccessGuid_ = EFI_PEI_MM_ACCESS_PPI_GUID;
  EFI_GUID MmCommunicationGuid_ = EFI_PEI_MM_COMMUNICATION_PPI_GUID;
  EFI_PEI_PPI_DESCRIPTOR StatusCodeDescriptor_{};
  EFI_PEI_PPI_DESCRIPTOR MmAccessDescriptor_{};
  EFI_PEI_PPI_DESCRIPTOR MmCommunicationDescriptor_{};
  // An IDT whose neighbour holds no services pointer: the executor leaves it
  // loaded, as a real executor leaves its own.
  alignas(16) std::array<UINT64, 4> ExecutorIdt_{};
};

// Thrown from the fake machine's halt: the resume stopped there.
struct HaltedHere {};

// The GUID text of a module GUID, for comparisons with InstalledPpis().
std::string GuidName(const EFI_GUID &Guid);
