// SPDX-License-Identifier: BSD-2-Clause
// The middle of the resume: the SMM side's part finished (SMIs, SMRAM closed
// and locked, S3SmmInitDone), ResumeGdt loaded, the PeiS3ResumeState record
// prepared, and the switch to the boot script executor, which comes back into
// S3ResumeBootOs. Also SignalSmmHandler, the empty SMM message for a handler.
#include "SleepResume.h"

#include "Arch.h"
#include "Hob.h"
#include "Memory.h"
#include "Ppi/MmAccess.h"
#include "Ppi/MmCommunication.h"

namespace {

constinit const EFI_PEI_PPI_DESCRIPTOR mS3SmmInitDoneList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&gS3SmmInitDoneGuid), NULL};

EFI_PEI_SERVICES **MutablePeiServices() {
  return const_cast<EFI_PEI_SERVICES **>(PeiServicesPointer());
}

// Calls Member(PeiServices, MmAccess, Index) for Index 0, 1, 2, ... until it
// fails: the first index past the last region. The member is fetched afresh
// for every call.
void ForEachSmramRegion(EFI_PEI_MM_ACCESS_PPI *MmAccess,
                        EFI_PEI_MM_CLOSE EFI_PEI_MM_ACCESS_PPI::*Member) {
  for (UINTN Index = 0;; Index++) {
    EFI_PEI_MM_CLOSE Operation = MmAccess->*Member;
    if (EFI_ERROR(Operation(MutablePeiServices(), MmAccess, Index))) {
      break;
    }
  }
}

void CloseAndLockSmram() {
  EFI_PEI_MM_ACCESS_PPI *MmAccess = NULL;
  if (EFI_ERROR(PeiLocatePpi(&gEfiPeiMmAccessPpiGuid, reinterpret_cast<VOID **>(&MmAccess)))) {
    return;
  }
  DEBUG((DEBUG_LEVEL_INFO, "Close all SMRAM regions before executing boot script\n"));
  ForEachSmramRegion(MmAccess, &EFI_PEI_MM_ACCESS_PPI::Close);
  DEBUG((DEBUG_LEVEL_INFO, "Lock all SMRAM regions before executing boot script\n"));
  ForEachSmramRegion(MmAccess, &EFI_PEI_MM_ACCESS_PPI::Lock);
}

// The SMM side's part of the resume, on platforms with an SMRAM descriptor HOB.
void FinishSmmResume() {
  SendSmiIpiAllExcludingSelf();
  SendSmiIpiToSelf();
  CloseAndLockSmram();

  DEBUG((DEBUG_LEVEL_INFO, "Signal S3SmmInitDone\n"));
  EFI_STATUS Status = PeiInstallPpi(&mS3SmmInitDoneList);
  ASSERT_EFI_ERROR(Status);
  SignalSmmHandler(&gS3SmmInitDoneGuid);
}

PeiS3ResumeState *AllocateResumeState() {
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesPointer();
  VOID *Buffer = NULL;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, sizeof(PeiS3ResumeState), &Buffer))) {
    return NULL;
  }
  return static_cast<PeiS3ResumeState *>(Buffer);
}

}  // namespace

VOID EFIAPI
S3ResumeExecuteBootScript(struct AcpiS3Context *AcpiS3Context,
                          EfiBootScriptExecutorVariable *EfiBootScriptExecutorVariable) {
  DEBUG((DEBUG_LEVEL_INFO, "S3ResumeExecuteBootScript()\n"));

  if (FirstGuidHob(&gAcpiS3PointerGuid) != NULL) {
    FinishSmmResume();
  }

  LoadResumeGdtWithInterruptsDisabled();

  PeiS3ResumeState *PeiS3ResumeState = AllocateResumeState();
  if (PeiS3ResumeState == NULL) {
    ReportResumeCode(RESUME_CODE_ERROR_MAJOR, RESUME_CODE_S3_RESUME_FAILED);
    ASSERT_UNREACHABLE();
    HaltForDebugger();
    return;
  }
  // Cleared, so that an executor that writes nothing leaves zeros behind
  // rather than whatever the pool held.
  ZeroBytes(PeiS3ResumeState, sizeof(*PeiS3ResumeState));
  DEBUG((DEBUG_LEVEL_INFO, "PeiS3ResumeState - %x\r\n", reinterpret_cast<UINTN>(PeiS3ResumeState)));

  // The executor comes back on a stack inside this frame.
  alignas(16) UINT8 ReturnStackMark[16];
  IA32_DESCRIPTOR Idtr;
  AsmReadIdtr(&Idtr);
  PeiS3ResumeState->ReturnCs = PEI_S3_RESUME_STATE_RETURN_CS;
  PeiS3ResumeState->ReturnEntryPoint = reinterpret_cast<UINTN>(&S3ResumeBootOs);
  PeiS3ResumeState->ReturnStackPointer = reinterpret_cast<UINTN>(ReturnStackMark);
  PeiS3ResumeState->Idtr = Idtr;

  ReportResumeCode(EFI_PROGRESS_CODE, RESUME_CODE_S3_BOOT_SCRIPT);
  DEBUG((DEBUG_LEVEL_INFO, "transfer control to Standalone Boot Script Executor\r\n"));
  SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(
                  EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint),
              AcpiS3Context, PeiS3ResumeState,
              reinterpret_cast<VOID *>(AcpiS3Context->BootScriptStackBase +
                                       AcpiS3Context->BootScriptStackSize));
  HaltForDebugger();
}

void SignalSmmHandler(CONST EFI_GUID *HandlerType) {
  DEBUG((DEBUG_LEVEL_INFO, "Signal %g to SMM - Enter\n", HandlerType));

  SmmSignalMessage Message;
  auto *HeaderGuid = reinterpret_cast<UINT8 *>(&Message.HeaderGuid);
  StoreU64(HeaderGuid, LoadU64(HandlerType));
  StoreU64(HeaderGuid + 8, LoadU64(reinterpret_cast<const UINT8 *>(HandlerType) + 8));
  Message.MessageLength = 0;
  UINTN CommSize = SMM_SIGNAL_MESSAGE_SIZE;

  EFI_PEI_MM_COMMUNICATION_PPI *MmCommunication = NULL;
  EFI_STATUS Status =
      PeiLocatePpi(&gEfiPeiMmCommunicationPpiGuid, reinterpret_cast<VOID **>(&MmCommunication));
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "Locate Smm Communicate Ppi failed (%r)!\n", Status));
    return;
  }
  Status = MmCommunication->Communicate(MmCommunication, &Message, &CommSize);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "SmmCommunicationPpi->Communicate return failure (%r)!\n", Status));
  }
  DEBUG((DEBUG_LEVEL_INFO, "Signal %g to SMM - Exit (%r)\n", HandlerType, Status));
}
