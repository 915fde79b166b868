// SPDX-License-Identifier: BSD-2-Clause
// The end of the resume: back from the boot script executor, the PEI IDT
// restored, the FACS checked, the end-of-PEI and EndOfS3Resume signals, and
// the transfer to the operating system's waking vector: 32-bit protected mode
// with paging off for XFirmwareWakingVector, the executor's real-mode transfer
// for FirmwareWakingVector. A 64-bit wake is not supported.
#include "SleepResume.h"

#include "Arch.h"
#include "Hob.h"

namespace {

constinit const EFI_PEI_PPI_DESCRIPTOR mBootScriptReplayedList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&gBootScriptReplayedPpiGuid), NULL};

constinit const EFI_PEI_PPI_DESCRIPTOR mEndOfPeiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&gEfiEndOfPeiSignalPpiGuid), NULL};

// The temporary stack of a 32-bit waking vector.
constexpr UINTN kWakeStackSize = 0x80;

using Facs = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE;

BOOLEAN FacsUsable(const Facs *Table) {
  if (Table == NULL || Table->Signature != EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE) {
    return FALSE;
  }
  return (Table->FirmwareWakingVector != 0 || Table->XFirmwareWakingVector != 0) ? TRUE : FALSE;
}

BOOLEAN OsAsksFor64BitWake(const Facs *Table) {
  return (Table->Version == EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_VERSION_64BIT_WAKE &&
          (Table->Flags & EFI_ACPI_64BIT_WAKE_SUPPORTED_F) != 0 &&
          (Table->OspmFlags & EFI_ACPI_OSPM_64BIT_WAKE_F) != 0)
             ? TRUE
             : FALSE;
}

void StopWithOsWakeError() {
  ReportResumeCode(RESUME_CODE_ERROR_MAJOR, RESUME_CODE_OS_WAKE_ERROR);
  HaltForDebugger();
}

}  // namespace

VOID EFIAPI S3ResumeBootOs(struct AcpiS3Context *AcpiS3Context,
                           PeiS3ResumeState *PeiS3ResumeState) {
  // First of all: the services table pointer lives beside the PEI IDT.
  IA32_DESCRIPTOR Idtr = PeiS3ResumeState->Idtr;
  AsmWriteIdtr(&Idtr);

  if (PeiS3ResumeState->ReturnStatus != 0) {
    ReportResumeCode(RESUME_CODE_ERROR_MINOR, RESUME_CODE_BOOT_SCRIPT_ERROR);
  }

  EFI_STATUS Status = PeiInstallPpi(&mBootScriptReplayedList);
  ASSERT_EFI_ERROR(Status);

  auto *Table = reinterpret_cast<const Facs *>(AcpiS3Context->AcpiFacsTable);
  if (!FacsUsable(Table)) {
    StopWithOsWakeError();
    return;
  }

  Status = PeiInstallPpi(&mEndOfPeiList);
  ASSERT_EFI_ERROR(Status);

  DEBUG((DEBUG_LEVEL_INFO, "Signal EndOfS3Resume\n"));
  SignalSmmHandler(&gEndOfS3ResumeGuid);

  ReportResumeCode(EFI_PROGRESS_CODE, RESUME_CODE_OS_WAKE);

  alignas(16) UINT8 WakeStack[kWakeStackSize];
  if (Table->XFirmwareWakingVector != 0) {
    UINTN WakeStackTop = reinterpret_cast<UINTN>(WakeStack) + sizeof(WakeStack);
    DEBUG((DEBUG_LEVEL_INFO, "%a() Stack Base: 0x%x, Stack Size: 0x%x\n", "S3ResumeBootOs",
           WakeStackTop, kWakeStackSize));
    if (OsAsksFor64BitWake(Table)) {
      DEBUG((DEBUG_LEVEL_INFO, "Transfer to 64bit OS waking vector - %x\r\n",
             Table->XFirmwareWakingVector));
      ReportResumeCode(RESUME_CODE_ERROR_MAJOR, RESUME_CODE_OS_WAKE_ERROR);
      DEBUG(
          (DEBUG_LEVEL_ERROR, "Unsupported for 32bit DXE transfer to 64bit OS waking vector!\r\n"));
      ASSERT_UNREACHABLE();
      HaltForDebugger();
      return;
    }
    DEBUG((DEBUG_LEVEL_INFO, "Transfer to 32bit OS waking vector - %x\r\n",
           Table->XFirmwareWakingVector));
    if (Table->XFirmwareWakingVector > 0xFFFFFFFFULL) {
      // A 32-bit jump cannot reach it; a truncated one would land elsewhere.
      StopWithOsWakeError();
      return;
    }
    EnterProtectedMode32(static_cast<UINT32>(Table->XFirmwareWakingVector),
                         static_cast<UINT32>(WakeStackTop));
  } else {
    DEBUG((DEBUG_LEVEL_INFO, "Transfer to 16bit OS waking vector - %x\r\n",
           (UINTN)Table->FirmwareWakingVector));
    if (PeiS3ResumeState->RealModeTransfer == 0) {
      // The executor gave no real-mode transfer routine: nothing to call.
      StopWithOsWakeError();
      return;
    }
    auto RealModeTransfer =
        reinterpret_cast<PEI_S3_REAL_MODE_TRANSFER>(PeiS3ResumeState->RealModeTransfer);
    RealModeTransfer(Table->FirmwareWakingVector, 0);
  }

  // A transfer came back.
  StopWithOsWakeError();
}
