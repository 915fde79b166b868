// SPDX-License-Identifier: BSD-2-Clause
// The sleep resume module: at every boot it makes the ACPI power-management
// block usable, stamps the lock box area and installs EFI_PEI_S3_RESUME2_PPI.
// On an S3 resume that PPI's S3RestoreConfig2 runs one way to the operating
// system's waking vector:
//
//   S3RestoreConfig2 (S3Resume.cpp)            lock boxes, SMM resume hand-off
//     -> S3ResumeExecuteBootScript (BootScript.cpp)   SMIs, SMRAM, executor
//       -> boot script executor (outside)
//         -> S3ResumeBootOs (WakingVector.cpp)         FACS, waking vector
//
// The processor and local APIC primitives are in Processor.cpp and
// LocalApic.cpp; the code that leaves long mode or changes CS is in
// x64/ModeSwitch.cpp behind ModeSwitch.h.
#pragma once

#include "Base.h"
#include "Debug.h"
#include "Pi/PiPeiServices.h"
#include "Ppi/S3Resume2.h"
#include "S3ResumeRecords.h"

// The assertion that marks a place the code must never reach. Its text is
// part of the console output, so it stays exactly as written.
// clang-format off
#define ASSERT_UNREACHABLE() ASSERT(((BOOLEAN)(0==1)))
// clang-format on

// GUIDs (ResumeGuids.cpp).
extern const EFI_GUID SleepResumeCallerId;
extern const EFI_GUID gEfiPeiS3Resume2PpiGuid;
extern const EFI_GUID gEfiPeiMmAccessPpiGuid;
extern const EFI_GUID gEfiPeiMmCommunicationPpiGuid;
extern const EFI_GUID gEfiEndOfPeiSignalPpiGuid;
extern const EFI_GUID gAcpiS3PointerGuid;
extern const EFI_GUID gAcpiS3ContextBoxGuid;
extern const EFI_GUID gExecutorPointerBoxGuid;
extern const EFI_GUID gExecutorContextBoxGuid;
extern const EFI_GUID gS3SmmInitDoneGuid;
extern const EFI_GUID gEndOfS3ResumeGuid;
extern const EFI_GUID gBootScriptReplayedPpiGuid;

// Entry and context (S3Resume.cpp).
extern "C" EFI_STATUS EFIAPI SleepResumeEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                              CONST EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This);
// Reports one status code through the PEI foundation with SleepResumeCallerId;
// codes outside the progress, error and debug classes give EFI_UNSUPPORTED.
EFI_STATUS ReportResumeCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);

// The codes the module reports.
#define RESUME_CODE_ERROR_MAJOR (EFI_ERROR_CODE | EFI_ERROR_MAJOR)
#define RESUME_CODE_ERROR_MINOR (EFI_ERROR_CODE | EFI_ERROR_MINOR)
#define RESUME_CODE_S3_RESUME_FAILED (EFI_SOFTWARE_PEI_MODULE | EFI_SW_PEI_EC_S3_RESUME_FAILED)
#define RESUME_CODE_S3_BOOT_SCRIPT (EFI_SOFTWARE_PEI_MODULE | EFI_SW_PEI_PC_S3_BOOT_SCRIPT)
#define RESUME_CODE_BOOT_SCRIPT_ERROR (EFI_SOFTWARE_PEI_MODULE | EFI_SW_PEI_EC_S3_BOOT_SCRIPT_ERROR)
#define RESUME_CODE_OS_WAKE (EFI_SOFTWARE_PEI_MODULE | EFI_SW_PEI_PC_OS_WAKE)
#define RESUME_CODE_OS_WAKE_ERROR (EFI_SOFTWARE_PEI_MODULE | EFI_SW_PEI_EC_S3_OS_WAKE_ERROR)

// Boot script and SMM handshake (BootScript.cpp). Entered directly or by the
// SMM resume code through SmmS3ResumeRecord.ReturnEntryPoint; never returns.
VOID EFIAPI S3ResumeExecuteBootScript(struct AcpiS3Context *AcpiS3Context,
                                      EfiBootScriptExecutorVariable *EfiBootScriptExecutorVariable);
// Sends an empty SMM communication message for HandlerType (any alignment).
// Failures are reported on the debug console only.
void SignalSmmHandler(CONST EFI_GUID *HandlerType);

// Waking vector (WakingVector.cpp). Entered by the boot script executor
// through PeiS3ResumeState.ReturnEntryPoint; never returns.
VOID EFIAPI S3ResumeBootOs(struct AcpiS3Context *AcpiS3Context, PeiS3ResumeState *PeiS3ResumeState);

// ACPI power-management timer (AcpiTimer.cpp): programs and enables the PM
// I/O base of the host bridge's chipset. EFI_UNSUPPORTED for an unknown one.
RETURN_STATUS AcpiTimerLibConstructor();

// Lock boxes (LockBox.cpp).
void InitLockBoxStorage();
EFI_STATUS RestoreLockBox(CONST EFI_GUID *Guid, VOID *Buffer, UINT64 *Length);
EFI_STATUS RestoreAllLockBoxInPlace();

// Processor primitives (Processor.cpp).
typedef VOID(EFIAPI *SWITCH_STACK_ENTRY_POINT)(VOID *Context1, VOID *Context2);
// Calls EntryPoint(Context1, Context2) with the stack starting at NewStack (a
// multiple of 16). Does not return.
void SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                 VOID *NewStack);
// The long-mode entry of a 32-bit module; in this 64-bit module only its
// checks and the assertion that it cannot be used.
void X86EnablePaging64(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                       UINT64 NewStack);
// ResumeGdt (ResumeGdt.cpp) and its loading: LoadResumeGdt loads the table and
// the data selector into DS, ES, FS, GS and SS with the interrupt flag left as
// it is; LoadResumeGdtWithInterruptsDisabled does the same with interrupts
// disabled around it and the earlier interrupt state restored.
extern UINT64 ResumeGdt[9];
void LoadResumeGdt();
void LoadResumeGdtWithInterruptsDisabled();
// 32-bit memory-mapped register access; Address must be a multiple of 4.
UINT32 MmioRead32(UINTN Address);
UINT32 MmioWrite32(UINTN Address, UINT32 Value);

// Leaves long mode and jumps to a 32-bit protected-mode entry with paging off
// (EnterProtectedMode32), or calls one with two 32-bit stack arguments
// (CallProtectedMode32): interrupts disabled, ResumeGdt with the data
// selectors, then the mode change of ModeSwitch.h. Neither returns.
void EnterProtectedMode32(UINT32 EntryPoint, UINT32 StackTop);
void CallProtectedMode32(UINT32 EntryPoint, UINT32 StackTop, UINT32 Context1, UINT32 Context2);

// Local APIC (LocalApic.cpp).
#define LOCAL_APIC_MODE_XAPIC 0x1
#define LOCAL_APIC_MODE_X2APIC 0x2
#define LOCAL_APIC_DEFAULT_BASE 0xFEE00000ULL
#define LOCAL_APIC_ICR_SMI_ALL_EXCLUDING_SELF 0x000C4200u
#define LOCAL_APIC_ICR_SMI 0x00004200u
UINT64 LocalApicBase();
UINTN LocalApicMode();
UINT32 LocalApicId();
void SendLocalApicIpi(UINT32 IcrLow, UINT32 ApicId);
// SMI to every other processor, and to the current one.
void SendSmiIpiAllExcludingSelf();
void SendSmiIpiToSelf();
