// SPDX-License-Identifier: BSD-2-Clause
// The module's entry point, the S3 resume PPI and its S3RestoreConfig2: the
// resume context recovered from the lock boxes, the SMM resume hand-off where
// the platform has an SMM resume record, then the boot script. Also the
// module's status code reporting.
#include "SleepResume.h"

#include "Arch.h"
#include "Hob.h"
#include "ModeSwitch.h"
#include "Ppi/MmAccess.h"

namespace {

const EFI_PEI_S3_RESUME2_PPI mS3ResumePpi = {S3RestoreConfig2};

constinit const EFI_PEI_PPI_DESCRIPTOR mS3ResumePpiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&gEfiPeiS3Resume2PpiGuid),
    const_cast<EFI_PEI_S3_RESUME2_PPI *>(&mS3ResumePpi)};

// The status code classes this module reports.
constexpr EFI_STATUS_CODE_TYPE kEnabledCodeClasses[] = {EFI_PROGRESS_CODE, EFI_ERROR_CODE,
                                                        EFI_DEBUG_CODE};

EFI_PEI_SERVICES **MutablePeiServices() {
  return const_cast<EFI_PEI_SERVICES **>(PeiServicesPointer());
}

void OpenSmramRegions() {
  EFI_PEI_MM_ACCESS_PPI *MmAccess = NULL;
  if (EFI_ERROR(PeiLocatePpi(&gEfiPeiMmAccessPpiGuid, reinterpret_cast<VOID **>(&MmAccess)))) {
    return;
  }
  // The first index past the last region ends the loop with an error.
  for (UINTN Index = 0;; Index++) {
    if (EFI_ERROR(MmAccess->Open(MutablePeiServices(), MmAccess, Index))) {
      break;
    }
  }
}

void PrintSmmS3ResumeRecord(const SmmS3ResumeRecord *Record) {
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 Signature                = %x\n", Record->Signature));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 Stack Base               = %x\n", Record->StackBase));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 Stack Size               = %x\n", Record->StackSize));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 Resume Entry Point       = %x\n", Record->ResumeEntryPoint));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 CR0                      = %x\n", Record->Cr0));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 CR3                      = %x\n", Record->Cr3));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 CR4                      = %x\n", Record->Cr4));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 Return CS                = %x\n", (UINTN)Record->ReturnCs));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 Return Entry Point       = %x\n", Record->ReturnEntryPoint));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 Return Context1          = %x\n", Record->ReturnContext1));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 Return Context2          = %x\n", Record->ReturnContext2));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 Return Stack Pointer     = %x\n", Record->ReturnStackPointer));
  DEBUG((DEBUG_LEVEL_INFO, "SMM S3 Smst                     = %x\n", Record->Smst));
}

// The SMM resume hand-off: SMRAM opened, the return fields written, then the
// SMM resume code entered in the mode its signature names. It comes back into
// S3ResumeExecuteBootScript on ReturnStackPointer. Returns FALSE for a record
// whose signature names neither mode; TRUE only when a transfer came back,
// which its own assertion has reported.
BOOLEAN HandOffToSmmResume(EFI_HOB_GUID_TYPE *SmramHob, struct AcpiS3Context *AcpiS3Context,
                           EfiBootScriptExecutorVariable *EfiBootScriptExecutorVariable,
                           UINTN ReturnStackPointer) {
  OpenSmramRegions();

  auto *Descriptor = static_cast<EFI_MMRAM_DESCRIPTOR *>(GuidHobData(SmramHob));
  auto *Record = reinterpret_cast<SmmS3ResumeRecord *>(Descriptor->CpuStart);
  Record->ReturnCs = AsmReadCs();
  Record->ReturnEntryPoint = reinterpret_cast<UINTN>(&S3ResumeExecuteBootScript);
  Record->ReturnContext1 = reinterpret_cast<UINTN>(AcpiS3Context);
  Record->ReturnContext2 = reinterpret_cast<UINTN>(EfiBootScriptExecutorVariable);
  Record->ReturnStackPointer = ReturnStackPointer;
  PrintSmmS3ResumeRecord(Record);

  UINT64 StackTop = Record->StackBase + Record->StackSize;
  if (Record->Signature == SMM_S3_RESUME_SMM_32) {
    // 32-bit SMM resume code: out of long mode, then ResumeEntryPoint(
    // AcpiS3Context, 0) with both arguments on its stack.
    CallProtectedMode32(static_cast<UINT32>(Record->ResumeEntryPoint),
                        static_cast<UINT32>(StackTop),
                        static_cast<UINT32>(reinterpret_cast<UINTN>(AcpiS3Context)), 0);
    ASSERT_UNREACHABLE();
    return TRUE;
  }
  if (Record->Signature == SMM_S3_RESUME_SMM_64) {
    // 64-bit SMM resume code: ResumeGdt and its data selectors, the SMM page
    // tables with paging left on (clearing CR0.PG in long mode faults), CS on
    // the 64-bit selector of ResumeGdt, then the SMM stack.
    LoadResumeGdtWithInterruptsDisabled();
    AsmWriteCr3(Record->Cr3);
    AsmLoadCodeSelector(RESUME_GDT_CODE64_SELECTOR);
    SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(Record->ResumeEntryPoint), AcpiS3Context,
                NULL, reinterpret_cast<VOID *>(StackTop));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

EFI_STATUS ReportResumeCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  BOOLEAN Enabled = FALSE;
  for (EFI_STATUS_CODE_TYPE Class : kEnabledCodeClasses) {
    if ((Type & EFI_STATUS_CODE_TYPE_MASK) == Class) {
      Enabled = TRUE;
    }
  }
  if (!Enabled) {
    return EFI_UNSUPPORTED;
  }
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesPointer();
  EFI_STATUS Status =
      (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, 0, &SleepResumeCallerId, NULL);
  if (Status == EFI_NOT_AVAILABLE_YET) {
    return EFI_SUCCESS;
  }
  return Status;
}

extern "C" EFI_STATUS EFIAPI SleepResumeEntry(EFI_PEI_FILE_HANDLE /*FileHandle*/,
                                              CONST EFI_PEI_SERVICES **PeiServices) {
  RETURN_STATUS Status = AcpiTimerLibConstructor();
  ASSERT_RETURN_ERROR(Status);
  if (RETURN_ERROR(Status)) {
    // Only reached when a debugger released the halt: the module stays out.
    return Status;
  }

  InitLockBoxStorage();

  Status = (*PeiServices)->InstallPpi(PeiServices, &mS3ResumePpiList);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI * /*This*/) {
  DEBUG((DEBUG_LEVEL_INFO, "Enter S3 PEIM\r\n"));

  UINT64 AcpiS3ContextAddress = 0;
  UINT64 ExecutorVariableAddress = 0;

  UINT64 Length = sizeof(AcpiS3ContextAddress);
  EFI_STATUS Status = RestoreLockBox(&gAcpiS3PointerGuid, &AcpiS3ContextAddress, &Length);
  ASSERT_EFI_ERROR(Status);
  Status = RestoreLockBox(&gAcpiS3ContextBoxGuid, NULL, NULL);
  ASSERT_EFI_ERROR(Status);
  auto *AcpiS3Context = reinterpret_cast<struct AcpiS3Context *>(AcpiS3ContextAddress);
  ASSERT(AcpiS3Context != NULL);
  if (AcpiS3Context == NULL) {
    // Only reached when a debugger released the halt: there is no context.
    return EFI_NOT_FOUND;
  }

  Length = sizeof(ExecutorVariableAddress);
  Status = RestoreLockBox(&gExecutorPointerBoxGuid, &ExecutorVariableAddress, &Length);
  ASSERT_EFI_ERROR(Status);
  Status = RestoreLockBox(&gExecutorContextBoxGuid, NULL, NULL);
  ASSERT_EFI_ERROR(Status);
  auto *EfiBootScriptExecutorVariable =
      reinterpret_cast<struct EfiBootScriptExecutorVariable *>(ExecutorVariableAddress);
  ASSERT(EfiBootScriptExecutorVariable != NULL);
  if (EfiBootScriptExecutorVariable == NULL) {
    return EFI_NOT_FOUND;
  }

  // Without a FACS there is no waking vector to show; the FACS is checked
  // properly only before the wake.
  auto *Facs =
      reinterpret_cast<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *>(AcpiS3Context->AcpiFacsTable);
  UINT32 WakingVector = Facs != NULL ? Facs->FirmwareWakingVector : 0;
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context = %x\n", AcpiS3ContextAddress));
  DEBUG((DEBUG_LEVEL_INFO, "Waking Vector = %x\n", (UINTN)WakingVector));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->AcpiFacsTable = %x\n", AcpiS3Context->AcpiFacsTable));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->IdtrProfile = %x\n", AcpiS3Context->IdtrProfile));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->S3NvsPageTableAddress = %x\n",
         AcpiS3Context->S3NvsPageTableAddress));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->S3DebugBufferAddress = %x\n",
         AcpiS3Context->S3DebugBufferAddress));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->BootScriptStackBase = %x\n",
         AcpiS3Context->BootScriptStackBase));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->BootScriptStackSize = %x\n",
         AcpiS3Context->BootScriptStackSize));
  DEBUG((DEBUG_LEVEL_INFO, "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %x\n",
         EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint));

  // Every in-place box, the two above among them, is restored again here.
  RestoreAllLockBoxInPlace();

  EFI_HOB_GUID_TYPE *SmramHob = FirstGuidHob(&gAcpiS3PointerGuid);
  if (SmramHob != NULL) {
    // The SMM resume code comes back on a stack inside this frame.
    alignas(16) UINT8 ReturnStackMark[16];
    if (HandOffToSmmResume(SmramHob, AcpiS3Context, EfiBootScriptExecutorVariable,
                           reinterpret_cast<UINTN>(ReturnStackMark))) {
      return EFI_SUCCESS;
    }
  }

  S3ResumeExecuteBootScript(AcpiS3Context, EfiBootScriptExecutorVariable);
  return EFI_SUCCESS;
}
